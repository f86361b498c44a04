/*
 * Builds a block tree in memory and answers questions about its most-work branch. Every block
 * passes through add, which stores it by hash and indexes its transactions, while active_ lists
 * the current branch by height, pointing into that store. mineOn assembles, solves and adds a
 * block, then calls setActive if its branch has become the heaviest; mine, fork and extend all go
 * through it. Transactions made by build or handed to submit wait in mempool_ until a block takes
 * them. The proof methods look up where a transaction sits on the active branch, so their answers
 * can change after a reorganisation.
 */
#include "testing/regtest_chain.h"

#include <algorithm>
#include <set>

#include "platform/bitcoin/hashes.h"
#include "platform/bitcoin/merkle.h"
#include "platform/bitcoin/templates.h"
#include "platform/log/errors.h"
#include "wallet/model/hodlocker.h"

namespace qm::testing {

namespace {

// The regtest genesis header as published.
const char* const kGenesisHex =
    "0100000000000000000000000000000000000000000000000000000000000000000000003ba3edfd7a7b12b27ac72c3e67768f617fc81bc3888"
    "a51323a9fb8aa4b1e5e4adae5494dffff7f2002000000";

bsv::Uint256 workOf(std::uint32_t bits) { return bsv::workFromBits(bits); }

}  // namespace

// The private key is the SHA-256 of a fixed text ending in the number, so changing that text
// changes every key, address and txid derived from it.
RegtestKey RegtestKey::fromNumber(std::uint32_t n) {
  const std::string seed = "quillmoor regtest key " + std::to_string(n);
  const bsv::Hash256 secret = bsv::sha256(bsv::ByteView(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()));
  bsv::PrivateKey priv = bsv::PrivateKey::fromBytes(secret);
  bsv::PublicKey pub = priv.publicKey();
  const bsv::Hash160 hash = bsv::hash160(pub.serialize(true));
  return RegtestKey{priv, pub, hash, bsv::Address::p2pkh(hash, bsv::Network::testnet)};
}

RegtestChain::RegtestChain() {
  RegtestBlock genesis;
  genesis.header = bsv::BlockHeader::deserialize(bsv::fromHex(kGenesisHex));
  genesis.hash = genesis.header.hash().toString();
  genesis.height = 0;
  genesis.chainWork = workOf(genesis.header.bits);
  const RegtestBlock& added = add(std::move(genesis));
  // Genesis is put on the active list directly: setActive looks for a block the new branch shares
  // with the active chain, and there is none yet.
  active_.push_back(&added);
}

RegtestBlock& RegtestChain::add(RegtestBlock block) {
  // The block gets its own heap object, so the pointers in active_ and the references handed to
  // callers stay valid as the store grows.
  auto owned = std::make_unique<RegtestBlock>(std::move(block));
  RegtestBlock& ref = *owned;
  for (std::size_t i = 0; i < ref.transactions.size(); ++i) {
    const std::string txid = ref.transactions[i].txid();
    // A transaction that was submitted earlier is already known, and emplace then keeps the first
    // copy.
    known_.emplace(txid, ref.transactions[i]);
    // Appended rather than replaced, because the same transaction may be mined on several
    // branches.
    minedIn_[txid].emplace_back(ref.hash, i);
  }
  blocks_.emplace(ref.hash, std::move(owned));
  return ref;
}

const RegtestBlock& RegtestChain::at(std::int64_t height) const {
  if (height < 0 || height > tipHeight()) throw RangeError("no active block at height " + std::to_string(height));
  return *active_[static_cast<std::size_t>(height)];
}

const RegtestBlock& RegtestChain::block(const std::string& hash) const {
  auto it = blocks_.find(hash);
  if (it == blocks_.end()) throw RangeError("unknown block " + hash);
  return *it->second;
}

std::vector<bsv::BlockHeader> RegtestChain::headers(std::int64_t from, std::int64_t to) const {
  std::vector<bsv::BlockHeader> out;
  // The range is clipped to the chain: with the tip at 3, asking for -5 to 100 gives heights 0 to
  // 3. A reversed range gives an empty list.
  for (std::int64_t h = std::max<std::int64_t>(from, 0); h <= std::min(to, tipHeight()); ++h) {
    out.push_back(at(h).header);
  }
  return out;
}

std::vector<bsv::BlockHeader> RegtestChain::branchHeaders(const std::string& tipHash, std::int64_t from) const {
  std::vector<bsv::BlockHeader> out;
  const RegtestBlock* b = &block(tipHash);
  // Walks from the tip towards genesis, so the headers are collected newest first and reversed at
  // the end. A `from` above the tip's height gives an empty list.
  while (b->height >= from) {
    out.push_back(b->header);
    if (b->height == 0) break;
    b = &block(b->header.prevBlock.toString());
  }
  std::reverse(out.begin(), out.end());
  return out;
}

void RegtestChain::setActive(const RegtestBlock& newTip) {
  // Walk back from the new tip to where it meets the active chain.
  std::vector<const RegtestBlock*> branch;
  const RegtestBlock* b = &newTip;
  // The height test comes first because the new branch may be taller than the active list.
  // Comparing pointers is enough, as each block is stored once.
  while (!(b->height <= tipHeight() && active_[static_cast<std::size_t>(b->height)] == b)) {
    branch.push_back(b);
    b = &block(b->header.prevBlock.toString());
  }
  // Cuts the list just after the shared block, then appends the branch oldest first. With active
  // heights 0 to 5 and a branch leaving at 3 with blocks at 4, 5 and 6, four entries are kept and
  // three added, so the tip height becomes 6. Transactions of the dropped blocks stay known but do
  // not go back to the mempool.
  active_.resize(static_cast<std::size_t>(b->height) + 1);
  for (auto it = branch.rbegin(); it != branch.rend(); ++it) active_.push_back(*it);
}

std::uint32_t RegtestChain::medianTimePast(const std::string& hash) const {
  std::vector<std::uint32_t> times;
  const RegtestBlock* b = &block(hash);
  for (int i = 0; i < 11; ++i) {
    times.push_back(b->header.timestamp);
    if (b->height == 0) break;
    b = &block(b->header.prevBlock.toString());
  }
  std::sort(times.begin(), times.end());
  // With eleven times this is the sixth smallest. Near genesis there are fewer, and for an even
  // count the later of the two middle ones is taken: with two times, index 1.
  return times[times.size() / 2];
}

bsv::Transaction RegtestChain::coinbase(std::int64_t height, const bsv::Script& payTo) {
  bsv::Transaction tx;
  bsv::TxInput in;
  // This index marks an input that spends no earlier output.
  in.prevout.index = 0xFFFFFFFF;
  // A push of three bytes holding the height, lowest byte first, then the length byte of an
  // eight-byte push. Height 258 gives 3, 2, 1, 0, 8.
  bsv::Bytes script{3, static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8),
                    static_cast<std::uint8_t>(height >> 16), 8};
  // Without the serial, two coinbases at the same height paying the same script would share a
  // txid, and sibling blocks could come out identical.
  const std::uint64_t serial = ++serial_;
  for (int i = 0; i < 8; ++i) script.push_back(static_cast<std::uint8_t>(serial >> (8 * i)));
  in.unlockingScript = bsv::Script(std::move(script));
  tx.inputs.push_back(std::move(in));
  tx.outputs.push_back(bsv::TxOutput{kCoinbaseSatoshis, payTo});
  return tx;
}

bsv::BlockHeader RegtestChain::solve(bsv::BlockHeader header) {
  bsv::Bytes raw = header.serialize();
  for (;;) {
    if (bsv::meetsTarget(bsv::doubleSha256(raw), header.bits)) return header;
    ++header.nonce;
    // The nonce is the last four bytes of the 80-byte header, lowest byte first. Patching them in
    // place avoids serialising the header again on each try, but raw and header.nonce must change
    // together.
    for (int i = 0; i < 4; ++i) raw[76 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(header.nonce >> (8 * i));
  }
}

const RegtestBlock& RegtestChain::mine(MineOptions options) { return mineOn(tip().hash, std::move(options)); }

std::vector<bsv::BlockHeader> RegtestChain::mineBlocks(std::int64_t count) {
  std::vector<bsv::BlockHeader> out;
  // The first of these blocks takes the whole mempool; the later ones hold only their coinbase.
  for (std::int64_t i = 0; i < count; ++i) out.push_back(mine().header);
  return out;
}

const RegtestBlock& RegtestChain::mineOn(const std::string& parentHash, MineOptions options) {
  const RegtestBlock& parent = block(parentHash);
  RegtestBlock b;
  b.height = parent.height + 1;
  b.transactions.push_back(coinbase(b.height, options.coinbaseTo.value_or(key(1).lockingScript())));
  for (auto& tx : options.transactions) b.transactions.push_back(std::move(tx));
  if (options.includeMempool) {
    // This empties the mempool even when the parent is on a side branch.
    for (auto& tx : mempool_) b.transactions.push_back(std::move(tx));
    mempool_.clear();
  }
  // The txids follow the block's final transaction order, which the merkle root and later the
  // proofs depend on, so nothing may be added to the block after this.
  for (const auto& tx : b.transactions) b.txids.push_back(tx.hash());

  bsv::BlockHeader& h = b.header;
  h.version = 0x20000000;
  h.prevBlock = bsv::Hash::fromHex(parent.hash);
  h.merkleRoot = bsv::Hash(bsv::merkle::merkleRoot(b.txids));
  h.bits = options.bits.value_or(kRegtestBits);
  if (options.timestamp) {
    h.timestamp = *options.timestamp;
  } else {
    // The median rule is applied last and so wins over the clock. With a parent time of 10000,
    // spacing 600 and a clock at 2000, the time is cut from 10600 to 9200; if the parent's median
    // is 9500, it ends at 9501.
    std::uint32_t t = parent.header.timestamp + spacing_;
    if (now_) t = std::min(t, *now_ + 7200);
    h.timestamp = std::max(t, medianTimePast(parent.hash) + 1);
  }
  h.nonce = 0;
  if (options.solve) h = solve(h);
  // The hash covers the nonce, so it can be taken only after the search.
  b.hash = h.hash().toString();
  b.chainWork = parent.chainWork + workOf(h.bits);
  const RegtestBlock& added = add(std::move(b));
  // Strictly more work is needed, so a tie keeps the current branch. With the tip at 5 and equal
  // bits, a fork from 3 ties after two blocks and takes over with the third.
  if (added.chainWork > tip().chainWork) setActive(added);
  return added;
}

std::string RegtestChain::fork(std::int64_t height, std::int64_t count, std::optional<std::uint32_t> bits) {
  return extend(at(height).hash, count, bits);
}

std::string RegtestChain::extend(const std::string& tipHash, std::int64_t count, std::optional<std::uint32_t> bits) {
  std::string last = tipHash;
  for (std::int64_t i = 0; i < count; ++i) {
    MineOptions options;
    // Leaves waiting transactions in the mempool for a later block, so that building a branch does
    // not use them up.
    options.includeMempool = false;
    options.bits = bits;
    last = mineOn(last, std::move(options)).hash;
  }
  return last;
}

std::vector<bsv::BlockHeader> RegtestChain::fastHeaders(std::int64_t count, std::optional<bsv::BlockHeader> parent,
                                                       std::uint32_t salt, std::uint32_t bits) {
  std::vector<bsv::BlockHeader> out;
  out.reserve(static_cast<std::size_t>(count));
  bsv::BlockHeader prev = parent ? *parent : bsv::BlockHeader::deserialize(bsv::fromHex(kGenesisHex));
  bsv::Hash prevHash = prev.hash();
  for (std::int64_t i = 1; i <= count; ++i) {
    bsv::BlockHeader h;
    h.version = 0x20000000;
    h.prevBlock = prevHash;
    bsv::Hash256 root{};
    // No transactions stand behind this root; it only has to differ. Bytes 0 to 7 hold the
    // header's number and bytes 8 to 11 the salt, so two runs on the same parent with different
    // salts share no header.
    for (int k = 0; k < 8; ++k) root[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(i >> (8 * k));
    for (int k = 0; k < 4; ++k) root[8 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(salt >> (8 * k));
    h.merkleRoot = bsv::Hash(root);
    h.timestamp = prev.timestamp + 1;
    h.bits = bits;
    bsv::Bytes raw = h.serialize();
    for (;;) {
      bsv::Hash256 digest = bsv::doubleSha256(raw);
      if (bsv::meetsTarget(digest, h.bits)) {
        // The digest that met the target is already this header's hash, so it becomes the next
        // link without hashing again.
        prevHash = bsv::Hash(digest);
        break;
      }
      ++h.nonce;
      for (int k = 0; k < 4; ++k) raw[76 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(h.nonce >> (8 * k));
    }
    out.push_back(h);
    prev = h;
  }
  return out;
}

// ---- Keys, coins and transactions ----

RegtestCoin RegtestChain::coinbaseCoin(std::int64_t height) const {
  const RegtestBlock& b = at(height);
  // Genesis is stored without transactions, so height 0 ends here; a height outside the chain has
  // already thrown RangeError in at().
  if (b.transactions.empty()) throw StateError("block " + std::to_string(height) + " has no spendable coinbase");
  return coinOf(b.transactions.front(), 0);
}

RegtestCoin RegtestChain::coinOf(const bsv::Transaction& tx, std::uint32_t index) {
  if (index >= tx.outputs.size()) throw RangeError("no output " + std::to_string(index));
  return RegtestCoin{bsv::OutPoint{tx.hash(), index}, tx.outputs[index]};
}

bsv::TransactionBuilder::Input RegtestChain::p2pkhInput(const RegtestCoin& coin, const RegtestKey& owner) {
  bsv::TransactionBuilder::Input in;
  in.prevout = coin.outpoint;
  // The signature hash with FORKID covers the value and script of the output being spent, so the
  // input has to carry that output along.
  in.spent = coin.output;
  in.unlocker = std::make_shared<bsv::P2pkhUnlockBuilder>(owner.publicKey);
  in.keys = {owner.privateKey};
  return in;
}

bsv::TransactionBuilder::Input RegtestChain::multisigInput(const RegtestCoin& coin,
                                                           const std::vector<RegtestKey>& signers,
                                                           std::size_t threshold) {
  bsv::TransactionBuilder::Input in;
  in.prevout = coin.outpoint;
  in.spent = coin.output;
  in.unlocker = std::make_shared<bsv::MultisigUnlockBuilder>(threshold);
  // Keys go in as given. The signature check walks signatures and public keys in one pass, so
  // signers listed in another order than in the script would fail.
  for (const auto& k : signers) in.keys.push_back(k.privateKey);
  return in;
}

bsv::Script RegtestChain::multisigScript(std::size_t threshold, const std::vector<RegtestKey>& keys) {
  std::vector<bsv::Bytes> publicKeys;
  // The order of `keys` becomes the order in the script, which multisigInput's signers must
  // follow.
  for (const auto& k : keys) publicKeys.push_back(k.compressedPublicKey());
  return bsv::multisigLockingScript(static_cast<int>(threshold), publicKeys);
}

bsv::Script RegtestChain::hodlockerScript(const RegtestKey& owner, std::int64_t lockHeight) {
  return wallet::HodlockerTemplate::standard().lockingScript(owner.publicKeyHash, lockHeight);
}

bsv::Transaction RegtestChain::build(std::vector<bsv::TransactionBuilder::Input> inputs,
                                     std::vector<bsv::TxOutput> outputs, std::optional<bsv::Script> change) {
  bsv::TransactionBuilder builder;
  for (auto& in : inputs) builder.addInput(std::move(in));
  for (auto& out : outputs) builder.addOutput(std::move(out));
  if (change) builder.setChange(std::move(*change));
  bsv::Transaction tx = builder.buildAndSign();
  // Submitted before returning, so a later transaction can spend its outputs at once, without a
  // block in between. Nothing here checks that the inputs exist or are unspent.
  submit(tx);
  return tx;
}

bsv::Transaction RegtestChain::spend(const std::vector<RegtestCoin>& coins, const RegtestKey& owner,
                                     std::vector<bsv::TxOutput> outputs) {
  std::vector<bsv::TransactionBuilder::Input> inputs;
  // Each coin is unlocked with the same key, so all of them must pay this owner.
  for (const auto& c : coins) inputs.push_back(p2pkhInput(c, owner));
  return build(std::move(inputs), std::move(outputs), owner.lockingScript());
}

void RegtestChain::submit(const bsv::Transaction& tx) {
  // Being known before it is mined lets beef() include it as an unproven ancestor.
  known_.emplace(tx.txid(), tx);
  mempool_.push_back(tx);
}

const bsv::Transaction* RegtestChain::transaction(const std::string& txid) const {
  auto it = known_.find(txid);
  // The pointer stays good while the chain object lives, since entries are never erased and growth
  // of the map does not move them.
  return it == known_.end() ? nullptr : &it->second;
}

// ---- Proofs ----

std::optional<std::int64_t> RegtestChain::minedHeight(const std::string& txid) const {
  auto it = minedIn_.find(txid);
  if (it == minedIn_.end()) return std::nullopt;
  for (const auto& [hash, index] : it->second) {
    const RegtestBlock& b = block(hash);
    // Only a block on the active branch counts. If a transaction is at height 4 on one branch and
    // 5 on another, the answer switches from 4 to 5 when the second takes over. The height test
    // guards the index, as a lighter branch can be taller.
    if (b.height <= tipHeight() && active_[static_cast<std::size_t>(b.height)] == &b) return b.height;
  }
  return std::nullopt;
}

std::int64_t RegtestChain::indexInBlock(const std::string& txid) const {
  auto height = minedHeight(txid);
  if (!height) throw StateError("transaction " + txid + " is not mined on the active chain");
  const RegtestBlock& b = at(*height);
  // The position is looked up by block hash, because the same transaction can stand at different
  // places in blocks of different branches.
  for (const auto& [hash, index] : minedIn_.at(txid)) {
    if (hash == b.hash) return static_cast<std::int64_t>(index);
  }
  throw StateError("transaction " + txid + " is not in its block");
}

std::vector<std::optional<bsv::Hash256>> RegtestChain::merklePath(const std::string& txid) const {
  const std::int64_t index = indexInBlock(txid);
  // indexInBlock has already thrown for an unmined transaction, so the height is present here.
  return bsv::merkle::merklePath(at(*minedHeight(txid)).txids, static_cast<std::size_t>(index));
}

wallet::BUMP RegtestChain::bump(const std::string& txid) const {
  const std::int64_t index = indexInBlock(txid);
  const RegtestBlock& b = at(*minedHeight(txid));
  std::vector<std::optional<bsv::Bytes>> siblings;
  for (const auto& node : bsv::merkle::merklePath(b.txids, static_cast<std::size_t>(index))) {
    if (node) {
      siblings.emplace_back(bsv::Bytes(node->begin(), node->end()));
    } else {
      // An empty entry is kept in its place: the list has one entry per tree level, and dropping
      // one would shift the levels above it.
      siblings.emplace_back(std::nullopt);
    }
  }
  const bsv::Hash256& leaf = b.txids[static_cast<std::size_t>(index)];
  return wallet::BUMP::fromMerklePath(b.height, index, siblings, leaf);
}

wallet::BEEF RegtestChain::beef(const bsv::Transaction& subject,
                                std::function<bool(const std::string& txid)> proven) const {
  // Being mined is checked first, so `proven` is asked only about mined transactions. It is asked
  // more than once for the same txid and has to give the same answer each time.
  auto isProven = [&](const std::string& txid) {
    if (!minedHeight(txid)) return false;
    return proven ? proven(txid) : true;
  };
  // Depth-first from the subject: each member once, parents first.
  std::vector<std::string> order;
  std::set<std::string> seen;
  std::function<void(const bsv::Transaction&, const std::string&)> visit = [&](const bsv::Transaction& tx,
                                                                               const std::string& txid) {
    // Marking on entry keeps an ancestor reached by two routes from being added twice.
    if (!seen.insert(txid).second) return;
    if (!isProven(txid)) {
      for (const auto& in : tx.inputs) {
        const std::string parent = in.prevout.txidHex();
        if (const bsv::Transaction* p = transaction(parent)) visit(*p, parent);
      }
    }
    // Added after its parents. If C spends B and B spends A, with only A proven, the order is A,
    // B, C; if B is proven too, A is left out.
    order.push_back(txid);
  };
  visit(subject, subject.txid());

  // One BUMP per block, merged from its members' paths.
  std::map<std::int64_t, std::vector<wallet::BUMP>> byHeight;
  for (const auto& txid : order) {
    if (isProven(txid)) byHeight[*minedHeight(txid)].push_back(bump(txid));
  }
  std::vector<wallet::BUMP> bumps;
  std::map<std::int64_t, std::uint64_t> bumpAt;
  // The map runs in rising height, and that fixes each BUMP's index: members mined at 7, 4 and 7
  // give two BUMPs, index 0 for height 4 and index 1 for height 7.
  for (const auto& [height, list] : byHeight) {
    bumpAt[height] = bumps.size();
    bumps.push_back(wallet::BUMP::merge(list));
  }
  std::vector<bsv::Bytes> txs;
  std::vector<bool> hasBump;
  std::vector<std::uint64_t> bumpIndexes;
  for (const auto& txid : order) {
    // The subject may never have been submitted, so it is taken from the argument. The other
    // members were found through transaction() during the walk, so the pointer is not null.
    const bsv::Transaction* tx = txid == subject.txid() ? &subject : transaction(txid);
    txs.push_back(tx->serialize());
    const bool withProof = isProven(txid);
    hasBump.push_back(withProof);
    // Only proven members add an index, so this list can be shorter than the transactions; hasBump
    // tells which ones the entries belong to.
    if (withProof) bumpIndexes.push_back(bumpAt[*minedHeight(txid)]);
  }
  return wallet::BEEF::create(std::move(bumps), std::move(txs), std::move(hasBump), std::move(bumpIndexes));
}

}  // namespace qm::testing
