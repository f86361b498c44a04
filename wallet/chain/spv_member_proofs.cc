// The SPV actor's member proofs and the coverage of the unproven members:
// each proven member of a package against the stored header at its BUMP's
// height, every member of a BUMP walked at once.

#include <algorithm>
#include <utility>

#include "platform/bitcoin/bytes.h"
#include "wallet/chain/beef_ancestry.h"
#include "wallet/chain/spv_actor.h"

namespace qm::wallet {

// The header for the member's height must already be in the cache, as it is after a successful
// proof; `at` throws otherwise. Each BUMP is turned into hex on the first request and the text is
// reused for its other members. The method can be const because it fills the cache through a
// pointer.
ProvenTransaction SPVActor::MemberProofs::describe(const BEEF& beef, const ProvenMember& member) const {
  auto hex = cache->bumpHex.find(member.bumpIndex);
  if (hex == cache->bumpHex.end()) {
    hex = cache->bumpHex.emplace(member.bumpIndex, beef.bumps.at(member.bumpIndex).toHex()).first;
  }
  return ProvenTransaction{.txid = bsv::toHex(member.txid),
                           .bumpHex = hex->second,
                           .blockHeight = member.blockHeight,
                           .blockHash = cache->headers.at(member.blockHeight).second};
}

// Proves one member without waiting. An empty result means only that the header at the BUMP's
// height is not cached yet; a path that fails or gives another root throws `ProofRejected`.
std::optional<SPVActor::ProvenMember> SPVActor::proveWithCachedHeader(const BEEF& beef, std::size_t position,
                                                                      ProofCache& cache,
                                                                      std::optional<std::size_t> knownBumpIndex) {
  const std::size_t bumpIndex = knownBumpIndex ? *knownBumpIndex : beef_ancestry::bumpIndexOf(beef, position);
  const BUMP& bump = beef.bumps.at(bumpIndex);
  const std::int64_t height = bump.blockHeight();
  // One slot per BUMP saves the lookup by height for later members. The slots point into
  // `cache.headers`, so entries there must keep their address while further headers are added.
  if (cache.headerOfBump.size() != beef.bumps.size()) cache.headerOfBump.assign(beef.bumps.size(), nullptr);
  const std::pair<bsv::BlockHeader, std::string>* known = cache.headerOfBump[bumpIndex];
  if (known == nullptr) {
    const auto held = cache.headers.find(height);
    if (held == cache.headers.end()) return std::nullopt;
    known = cache.headerOfBump[bumpIndex] = &held->second;
  }
  const Hash256& txid = beef.txidOfMember(position);
  // The member's own BUMP must walk its txid to the header's root; a path
  // that does not compute proves nothing. The BUMP walks every member known
  // to use it at once, so the nodes they share are hashed once.
  std::optional<Hash256> root;
  // Only `proveMembers` fills `gathered`. With a cache made elsewhere, or for a member whose BUMP
  // index was unusable, the test fails and the member is walked alone below.
  if (position < cache.gathered.size() && cache.gathered[position]) {
    if (cache.rootAt.size() != beef.transactions.size()) {
      cache.rootAt.assign(beef.transactions.size(), std::nullopt);
      cache.bumpWalked.assign(beef.bumps.size(), false);
    }
    if (!cache.bumpWalked[bumpIndex]) {
      const std::vector<std::size_t>& members = cache.membersOfBump.at(bumpIndex);
      std::vector<Hash256> txids;
      txids.reserve(members.size());
      for (std::size_t p : members) txids.push_back(beef.txidOfMember(p));
      // The roots come back in the order of `txids`, so `roots[k]` belongs to `members[k]`. A
      // member whose path fails leaves its `rootAt` slot empty and is rejected on its own turn,
      // without spoiling the others.
      const auto roots = bump.computeMerkleRoots(txids);
      for (std::size_t k = 0; k < members.size(); ++k) {
        if (const auto* r = std::get_if<Hash256>(&roots[k])) cache.rootAt[members[k]] = *r;
      }
      // Set only after the walk has finished, so a walk that throws is not taken for a finished
      // one with empty roots.
      cache.bumpWalked[bumpIndex] = true;
    }
    root = cache.rootAt[position];
  } else {
    try {
      root = bump.computeMerkleRoot(txid);
    } catch (const BUMPException&) {
      // A path that cannot be computed is treated like a wrong root, so both end in the same
      // `ProofRejected`.
      root.reset();
    }
  }
  if (!root || *root != known->first.merkleRoot.bytes()) {
    throw ProofRejected("the BUMP of " + bsv::toHex(txid) + " does not match the header at height " +
                        std::to_string(height));
  }
  return ProvenMember{.txid = txid, .bumpIndex = bumpIndex, .blockHeight = height};
}

// Fetches the header if the cache lacks it, then proves the member. The package and cache are
// shared pointers taken by value, which keeps them alive while the coroutine is suspended.
Future<SPVActor::ProvenMember> SPVActor::verifyProvenMember(BeefPtr beef, std::size_t position, ProofCachePtr cache) {
  if (!cache) cache = std::make_shared<ProofCache>();
  const std::int64_t height = beef_ancestry::bumpOf(*beef, position).blockHeight();
  if (!cache->headers.contains(height)) {
    Future<bsv::BlockHeader> fetched = getBlockHeader(height);
    bsv::BlockHeader header = co_await fetched;
    // The hash has to be taken before `header` is moved into the cache on the next line.
    std::string hash = header.hash().toString();
    cache->headers.emplace(height, std::make_pair(std::move(header), std::move(hash)));
  }
  // The dereference relies on the header being cached by now, since a missing header is the one
  // case that gives an empty result.
  co_return *proveWithCachedHeader(*beef, position, *cache);
}

// Turns each way the proof can fail into a stored outcome, so one member's failure does not end
// the caller's loop. A missing header, a rejected proof and any other exception stay apart,
// because only a rejection can stop `proveMembers` early.
Future<SPVActor::MemberOutcome> SPVActor::tryVerifyMember(BeefPtr beef, std::size_t position, ProofCachePtr cache) {
  MemberOutcome outcome;
  MemberFailure failure;
  try {
    Future<ProvenMember> verified = verifyProvenMember(beef, position, cache);
    outcome.proven = co_await verified;
    co_return outcome;
  } catch (const HeaderUnavailable& e) {
    failure.unavailable = e;
  } catch (const ProofRejected& e) {
    failure.rejected = e.reason;
  } catch (...) {
    failure.other = std::current_exception();
  }
  outcome.failure = std::make_shared<const MemberFailure>(std::move(failure));
  co_return outcome;
}

// Works in two passes: the first assigns members to BUMPs, the second proves them in package
// order. `skip` leaves out one position, and the returned proofs share the cache so that
// `describe` can use it afterwards.
Future<SPVActor::MemberProofs> SPVActor::proveMembers(BeefPtr beef, std::optional<std::size_t> skip,
                                                      bool stopAtRejection) {
  auto cache = std::make_shared<ProofCache>();
  // Each member's entry in bumpIndexes is the count of flagged members
  // before it; the members each BUMP proves are gathered first so that it
  // walks them all at once.
  std::vector<std::pair<std::size_t, std::optional<std::size_t>>> members;  // position, BUMP
  members.reserve(static_cast<std::size_t>(std::count(beef->hasBump.begin(), beef->hasBump.end(), true)));
  cache->membersOfBump.resize(beef->bumps.size());
  {
    // Each BUMP's list sized once rather than grown member by member.
    std::vector<std::size_t> perBump(beef->bumps.size(), 0);
    for (std::uint64_t b : beef->bumpIndexes) {
      // An index beyond the BUMP list is ignored here and is not gathered below either.
      if (b < perBump.size()) ++perBump[b];
    }
    for (std::size_t b = 0; b < perBump.size(); ++b) cache->membersOfBump[b].reserve(perBump[b]);
  }
  cache->gathered.assign(beef->transactions.size(), false);
  std::size_t ordinal = 0;
  for (std::size_t p = 0; p < beef->transactions.size() && p < beef->hasBump.size(); ++p) {
    if (!beef->hasBump[p]) continue;
    // Counted before the skip test, so leaving a member out does not shift the entries of those
    // after it. With `hasBump` {true, false, true} and `bumpIndexes` {1, 0}, position 2 has entry
    // 1 and so BUMP 0, even when position 0 is skipped.
    const std::size_t entry = ordinal++;
    // An empty `skip` equals no position, so nothing is left out then.
    if (p == skip) continue;
    std::optional<std::size_t> bumpIndex;
    if (entry < beef->bumpIndexes.size() && beef->bumpIndexes[entry] < beef->bumps.size()) {
      bumpIndex = static_cast<std::size_t>(beef->bumpIndexes[entry]);
      cache->membersOfBump[*bumpIndex].push_back(p);
      cache->gathered[p] = true;
    }
    // A member without a usable index is still listed, so it gets an outcome instead of dropping
    // out silently.
    members.emplace_back(p, bumpIndex);
  }

  MemberProofs proofs{.cache = cache};
  proofs.outcomes.reserve(members.size());
  for (const auto& [p, bumpIndex] : members) {
    // Most members share a block with one proven before them: their header
    // is known and the proof needs no wait.
    MemberOutcome outcome;
    bool decided = true;
    try {
      outcome.proven = proveWithCachedHeader(*beef, p, *cache, bumpIndex);
      // Undecided means the header is not cached; only then is the waiting path taken, which
      // fetches it for the members that follow too.
      decided = outcome.proven.has_value();
    } catch (const ProofRejected& e) {
      outcome.failure = std::make_shared<const MemberFailure>(MemberFailure{.rejected = e.reason});
    } catch (...) {
      outcome.failure = std::make_shared<const MemberFailure>(MemberFailure{.other = std::current_exception()});
    }
    if (!decided) {
      Future<MemberOutcome> tried = tryVerifyMember(beef, p, cache);
      outcome = co_await tried;
    }
    const bool rejected = outcome.failure && outcome.failure->rejected.has_value();
    proofs.outcomes.emplace_back(p, std::move(outcome));
    // The list then ends with the rejected member, and later members have no outcome at all. An
    // unavailable header does not stop the loop.
    if (rejected && stopAtRejection) break;
  }
  co_return proofs;
}

namespace {

// The walk behind checkAncestorCoverage, over either kind of proven set.
template <typename Proven>
std::optional<std::string> coverageOf(const BEEF& beef, const std::string& subjectTxid, const Proven& proven) {
  // Walks from the subject back through its inputs and ends each path at a proven transaction. No
  // text means everything is covered; a proven subject is covered at once. `visited` keeps a
  // shared ancestor from being parsed twice and ends the walk even if transactions refer to each
  // other in a circle.
  std::set<std::string> visited;
  std::vector<std::string> stack{subjectTxid};
  while (!stack.empty()) {
    const std::string txid = std::move(stack.back());
    stack.pop_back();
    if (proven.contains(txid) || visited.contains(txid)) continue;
    visited.insert(txid);
    const auto entry = beef.findTransactionByTxid(bsv::fromHex(txid));
    if (!entry) return "Input transaction " + txid + " is neither in the BEEF nor proven";
    const bsv::Transaction tx = bsv::Transaction::fromBytes(entry->txData);
    // Without inputs there is no path back to a proven transaction, so the walk could otherwise
    // end here and pass as covered.
    if (tx.inputs.empty()) return "Unproven transaction " + txid + " has no inputs";
    // Reversed, so the first input is walked first.
    for (auto input = tx.inputs.rbegin(); input != tx.inputs.rend(); ++input) {
      stack.push_back(input->prevout.txidHex());
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> SPVActor::checkAncestorCoverage(const BEEF& beef, const std::string& subjectTxid,
                                                           const std::set<std::string>& proven) {
  return coverageOf(beef, subjectTxid, proven);
}

std::optional<std::string> SPVActor::checkAncestorCoverage(const BEEF& beef, const std::string& subjectTxid,
                                                           const beef_ancestry::PackageTxids& proven) {
  return coverageOf(beef, subjectTxid, proven);
}

}  // namespace qm::wallet
