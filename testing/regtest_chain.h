#pragma once

// A regtest chain builder for tests: real block headers with real proof of
// work at regtest difficulty (0x207fffff: about two nonce tries a header),
// blocks holding a coinbase and given transactions with their merkle roots,
// forks from any block with chosen bits (so a branch can be made heavier
// than a longer one), keys and P2PKH addresses, signed spends (FORKID
// sighash through the platform's transaction builder), bare multisig and
// HODLocker outputs, a mempool, the merkle path and BUMP of any mined
// transaction, and BEEF packages of a subject with its ancestors, each
// ancestor proven or not as the test chooses.
//
// The active chain is the branch of most work; on equal work the branch that
// got there first stays active, as a node keeps it. Every block ever mined
// stays known by hash, so a test can hand out any branch's headers.
//
// Timestamps: a new block's time is its parent's plus the spacing, raised to
// one second after the median time past of its parent and lowered to at most
// `now + 7200` when a clock is set, so the headers pass the acceptance rules
// of a header chain that uses the same clock. A test may still force any
// time (and bits) on one block to build a header that breaks a rule.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/bitcoin/block_header.h"
#include "platform/bitcoin/builder.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/bitcoin/work.h"
#include "wallet/model/beef.h"
#include "wallet/model/bump.h"

namespace qm::testing {

inline constexpr std::uint32_t kRegtestBits = 0x207fffff;

// A deterministic key of the test, with its P2PKH forms on the test network
// (which regtest addresses use).
struct RegtestKey {
  bsv::PrivateKey privateKey;
  bsv::PublicKey publicKey;
  bsv::Hash160 publicKeyHash;
  bsv::Address address;

  // The same key for the same number, in every run.
  static RegtestKey fromNumber(std::uint32_t n);
  bsv::Script lockingScript() const { return address.lockingScript(); }
  bsv::Bytes compressedPublicKey() const { return publicKey.serialize(true); }
};

// An output a test can spend.
struct RegtestCoin {
  bsv::OutPoint outpoint;
  bsv::TxOutput output;

  std::string txid() const { return outpoint.txidHex(); }
};

struct RegtestBlock {
  bsv::BlockHeader header;
  std::string hash;  // display order
  std::int64_t height = 0;
  // Coinbase first; empty for genesis (its coinbase is not spendable).
  std::vector<bsv::Transaction> transactions;
  std::vector<bsv::Hash256> txids;  // internal order, as in the merkle tree
  bsv::Uint256 chainWork;           // the branch's summed work up to here
};

class RegtestChain {
 public:
  struct MineOptions {
    // Transactions after the coinbase, before the mempool's.
    std::vector<bsv::Transaction> transactions;
    // Take (and empty) the mempool into the block.
    bool includeMempool = true;
    // Forced header fields; the nonce is searched afterwards either way
    // (unless `solve` is false: a header with whatever hash it has).
    std::optional<std::uint32_t> bits;
    std::optional<std::uint32_t> timestamp;
    bool solve = true;
    // Who the coinbase pays (default: key 1).
    std::optional<bsv::Script> coinbaseTo;
  };

  static constexpr std::uint64_t kCoinbaseSatoshis = 5000000000;

  // A chain holding only the regtest genesis block.
  RegtestChain();

  // The clock that bounds new timestamps (seconds since the epoch); none
  // leaves them unbounded.
  void setNow(std::optional<std::uint32_t> now) { now_ = now; }
  // Seconds between blocks (default 600).
  void setSpacing(std::uint32_t seconds) { spacing_ = seconds; }

  // ---- Blocks ----

  const RegtestBlock& genesis() const { return *active_.front(); }
  const RegtestBlock& tip() const { return *active_.back(); }
  std::int64_t tipHeight() const { return static_cast<std::int64_t>(active_.size()) - 1; }
  // The active block at a height; RangeError outside 0..tipHeight.
  const RegtestBlock& at(std::int64_t height) const;
  // Any block ever mined, by display hash; RangeError for an unknown hash.
  const RegtestBlock& block(const std::string& hash) const;
  // Active headers from `from` to `to`, both included.
  std::vector<bsv::BlockHeader> headers(std::int64_t from, std::int64_t to) const;
  // The headers of the branch ending at `tipHash`, from height `from` up to
  // and including that tip.
  std::vector<bsv::BlockHeader> branchHeaders(const std::string& tipHash, std::int64_t from) const;

  // Mines one block on the active tip; it becomes the tip.
  const RegtestBlock& mine(MineOptions options);
  const RegtestBlock& mine() { return mine(MineOptions{}); }
  // Mines `count` blocks on the active tip; their headers.
  std::vector<bsv::BlockHeader> mineBlocks(std::int64_t count);
  // Mines one block on any known block; active when its branch has more
  // work than the active one.
  const RegtestBlock& mineOn(const std::string& parentHash, MineOptions options);
  // A side branch of `count` blocks on the active block at `height`, each
  // with `bits` (default the regtest limit); the hash of its last block.
  std::string fork(std::int64_t height, std::int64_t count, std::optional<std::uint32_t> bits = std::nullopt);
  // Extends any branch by `count` blocks; the hash of its new last block.
  std::string extend(const std::string& tipHash, std::int64_t count, std::optional<std::uint32_t> bits = std::nullopt);

  // The nonce search: the header with the first nonce from its own that
  // meets its bits.
  static bsv::BlockHeader solve(bsv::BlockHeader header);
  // `count` linked headers on `parent` (default the regtest genesis), one
  // second apart, each with its own merkle root (`salt` makes another
  // branch) and real proof of work at `bits`; no blocks are kept. Fast
  // enough for a million.
  static std::vector<bsv::BlockHeader> fastHeaders(std::int64_t count,
                                                   std::optional<bsv::BlockHeader> parent = std::nullopt,
                                                   std::uint32_t salt = 0, std::uint32_t bits = kRegtestBits);
  // The median time past of the block (its time and up to ten before it).
  std::uint32_t medianTimePast(const std::string& hash) const;

  // ---- Keys, coins and transactions ----

  static RegtestKey key(std::uint32_t n) { return RegtestKey::fromNumber(n); }
  // The coinbase output of the active block at a height.
  RegtestCoin coinbaseCoin(std::int64_t height) const;
  // Output `index` of a transaction.
  static RegtestCoin coinOf(const bsv::Transaction& tx, std::uint32_t index);

  // Spends P2PKH coins of `owner` to `outputs`, the rest (less a fee of one
  // satoshi per 1000 bytes) back to `owner`; signed with SIGHASH_ALL|FORKID.
  // Joins the mempool.
  bsv::Transaction spend(const std::vector<RegtestCoin>& coins, const RegtestKey& owner,
                         std::vector<bsv::TxOutput> outputs);
  // Builds, signs and adds to the mempool a transaction of any inputs (with
  // their unlockers and keys) and outputs, change to `change` when given.
  bsv::Transaction build(std::vector<bsv::TransactionBuilder::Input> inputs, std::vector<bsv::TxOutput> outputs,
                         std::optional<bsv::Script> change = std::nullopt);
  // The input that spends a bare multisig coin with `signers` (in the order
  // of their keys in the script).
  static bsv::TransactionBuilder::Input multisigInput(const RegtestCoin& coin, const std::vector<RegtestKey>& signers,
                                                      std::size_t threshold);
  static bsv::TransactionBuilder::Input p2pkhInput(const RegtestCoin& coin, const RegtestKey& owner);
  // Locking scripts of the other output kinds.
  static bsv::Script multisigScript(std::size_t threshold, const std::vector<RegtestKey>& keys);
  // HODLocker until `lockHeight` for `owner`.
  static bsv::Script hodlockerScript(const RegtestKey& owner, std::int64_t lockHeight);

  // Adds a transaction to the mempool (and to the known transactions).
  void submit(const bsv::Transaction& tx);
  const std::vector<bsv::Transaction>& mempool() const { return mempool_; }
  // A transaction mined or submitted, by display txid; nullptr when unknown.
  const bsv::Transaction* transaction(const std::string& txid) const;

  // ---- Proofs ----

  // The active block holding the transaction, or none when it is unmined.
  std::optional<std::int64_t> minedHeight(const std::string& txid) const;
  // Position in its active block and the path for merkleRootFromPath.
  std::int64_t indexInBlock(const std::string& txid) const;
  std::vector<std::optional<bsv::Hash256>> merklePath(const std::string& txid) const;
  // The BUMP of an actively mined transaction; StateError when unmined.
  wallet::BUMP bump(const std::string& txid) const;
  // A package of `subject` and its ancestors among the known transactions,
  // parents before children: an ancestor that is mined and `proven` answers
  // true for carries its BUMP (one per block) and ends the walk there; any
  // other known ancestor goes in without proof and its own parents follow.
  // The default proves every mined ancestor. The subject carries its BUMP
  // when it is mined and proven.
  wallet::BEEF beef(const bsv::Transaction& subject,
                    std::function<bool(const std::string& txid)> proven = nullptr) const;

 private:
  RegtestBlock& add(RegtestBlock block);
  void setActive(const RegtestBlock& newTip);
  bsv::Transaction coinbase(std::int64_t height, const bsv::Script& payTo);

  std::unordered_map<std::string, std::unique_ptr<RegtestBlock>> blocks_;
  std::vector<const RegtestBlock*> active_;
  std::vector<bsv::Transaction> mempool_;
  std::unordered_map<std::string, bsv::Transaction> known_;
  // txid -> the blocks (hash, position) that hold it, on any branch.
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::size_t>>> minedIn_;
  std::optional<std::uint32_t> now_;
  std::uint32_t spacing_ = 600;
  std::uint64_t serial_ = 0;  // makes each coinbase unique, also across branches
};

}  // namespace qm::testing
