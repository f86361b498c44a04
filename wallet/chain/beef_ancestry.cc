/*
 * Finds which members of a BEEF are ancestors of a transaction, which carry a BUMP, and where that
 * BUMP sits in the package. Both ancestorsOf overloads feed one depth-first walk that looks
 * members up by txid bytes, gathers their positions and makes hex text once the walk is over. A
 * member's BUMP is reached by position: its flag says there is one, and bumpIndexOf turns the flag
 * into an index into bumps. PackageTxids keeps a pointer to the package and a flag for each
 * position.
 */
#include "wallet/chain/beef_ancestry.h"

#include <algorithm>
#include <optional>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"

namespace qm::wallet::beef_ancestry {

std::string txidAt(const BEEF& beef, std::size_t position) {
  return bsv::toHex(beef.calculateTxid(beef.transactions.at(position)));
}

std::size_t bumpIndexOf(const BEEF& beef, std::size_t position) {
  // hasBump may be shorter than the transaction list; a position past its end counts as not
  // flagged.
  const bool flagged = position < beef.hasBump.size() && beef.hasBump[position];
  auto outOfRange = [&](std::uint64_t r) {
    return StateError("BUMP index " + std::to_string(r) + " of transaction " + std::to_string(position) +
                      " is out of range (" + std::to_string(beef.bumps.size()) + " BUMPs)");
  };
  // The package's own tables know the index of a txid's first position, so
  // a walk over every member does not count flags again for each.
  if (flagged && position < beef.transactions.size()) {
    std::optional<BeefTransactionEntry> entry;
    try {
      entry = beef.findTransactionByTxid(beef.txidOfMember(position));
    } catch (const std::exception&) {
      entry.reset();  // an inconsistent package: counted below
    }
    // A txid held twice is listed under its first position, so a later copy fails the index test
    // and is counted below, where it gets its own BUMP index.
    if (entry && entry->index == position && entry->bumpIndex) {
      if (*entry->bumpIndex >= beef.bumps.size()) throw outOfRange(*entry->bumpIndex);
      return static_cast<std::size_t>(*entry->bumpIndex);
    }
  }
  // With flags 1, 0, 1 and bumpIndexes 4, 2, position 2 has one set flag before it, so it takes
  // bumpIndexes[1], which is 2, and the package needs at least three BUMPs.
  std::size_t before = 0;
  const std::size_t flags = std::min(position, beef.hasBump.size());
  for (std::size_t i = 0; i < flags; ++i) {
    if (beef.hasBump[i]) ++before;
  }
  if (!flagged || before >= beef.bumpIndexes.size()) {
    throw StateError("Transaction " + std::to_string(position) + " has no BUMP index in the BEEF");
  }
  const std::uint64_t r = beef.bumpIndexes[before];
  if (r >= beef.bumps.size()) throw outOfRange(r);
  return static_cast<std::size_t>(r);
}

const BUMP& bumpOf(const BEEF& beef, std::size_t position) { return beef.bumps[bumpIndexOf(beef, position)]; }

namespace {

// The bytes of lower-case display-order txid text; none for any other text,
// which no member's txid text equals.
std::optional<Hash256> txidOfText(const std::string& text) {
  if (text.size() != 64) return std::nullopt;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  const Bytes bytes = bsv::fromHex(text);
  Hash256 txid{};
  std::copy(bytes.begin(), bytes.end(), txid.begin());
  return txid;
}

// Inputs name their parents in internal byte order, while the package's table is asked in display
// order.
Hash256 displayOrder(const Hash256& internal) {
  Hash256 display{};
  std::reverse_copy(internal.begin(), internal.end(), display.begin());
  return display;
}

// The walk behind ancestorsOf. Members are found through the package's own
// txid table, so no text is made for members the walk does not reach.
template <typename IsStop>
std::vector<BeefAncestor> walkAncestors(const BEEF& beef, const std::string& txid, const IsStop& isStop) {
  const std::optional<Hash256> subject = txidOfText(txid);
  auto positionOf = [&](const Hash256& display) -> std::optional<std::size_t> {
    const std::vector<std::size_t> held = beef.positionsOfTxid(display);
    return held.empty() ? std::nullopt : std::optional<std::size_t>(held.front());
  };
  std::vector<bool> seen(beef.transactions.size(), false);
  std::vector<std::size_t> ordered;
  std::vector<std::size_t> stack;
  if (subject) {
    if (const auto at = positionOf(*subject)) stack.push_back(*at);
  }
  while (!stack.empty()) {
    const std::size_t current = stack.back();
    stack.pop_back();
    const bsv::Transaction tx = bsv::Transaction::fromBytes(beef.transactions[current]);
    for (const bsv::TxInput& input : tx.inputs) {
      const Hash256 parent = displayOrder(input.prevout.txid);
      // The subject is skipped here because seen does not mark it; otherwise an input naming it
      // would list it as its own ancestor.
      if (subject && parent == *subject) continue;
      const auto at = positionOf(parent);
      if (!at || seen[*at]) continue;
      // Marked when found, not when popped, so a parent spent by several inputs is listed and
      // parsed once.
      seen[*at] = true;
      ordered.push_back(*at);
      // A stop member is already in ordered at this point; leaving it off the stack cuts off just
      // its own parents.
      if (!isStop(parent)) stack.push_back(*at);
    }
  }

  std::sort(ordered.begin(), ordered.end());
  std::vector<BeefAncestor> ancestors;
  ancestors.reserve(ordered.size());
  for (std::size_t position : ordered) {
    const bool proven = position < beef.hasBump.size() && beef.hasBump[position];
    ancestors.push_back(BeefAncestor{.txid = txidAt(beef, position),
                                     .rawHex = bsv::toHex(beef.transactions[position]),
                                     .bumpHex = proven ? bumpOf(beef, position).toHex() : std::string()});
  }
  return ancestors;
}

}  // namespace

bool PackageTxids::containsTxid(ByteView txid) const {
  if (txid.size() != 32) return false;
  // With several copies of one txid, it is enough that one of their positions was added.
  for (std::size_t position : beef_->positionsOfTxid(txid)) {
    if (position < held_.size() && held_[position]) return true;
  }
  return false;
}

bool PackageTxids::contains(const std::string& txid) const {
  const std::optional<Hash256> bytes = txidOfText(txid);
  return bytes && containsTxid(*bytes);
}

std::vector<BeefAncestor> ancestorsOf(const BEEF& beef, const std::string& txid, const std::set<std::string>& stop) {
  return walkAncestors(beef, txid, [&](const Hash256& parent) { return stop.contains(bsv::toHex(parent)); });
}

std::vector<BeefAncestor> ancestorsOf(const BEEF& beef, const std::string& txid, const PackageTxids& stop) {
  return walkAncestors(beef, txid, [&](const Hash256& parent) { return stop.containsTxid(parent); });
}

std::set<std::string> provenTxids(const BEEF& beef) {
  std::set<std::string> proven;
  for (std::size_t i = 0; i < beef.transactions.size() && i < beef.hasBump.size(); ++i) {
    if (beef.hasBump[i]) proven.insert(txidAt(beef, i));
  }
  return proven;
}

}  // namespace qm::wallet::beef_ancestry
