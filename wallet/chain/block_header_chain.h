#pragma once

// `BlockHeaderChain`: the wallet's own validated chain of block headers, so
// that every merkle proof it checks is held against a header it validated
// itself. One chain exists per running wallet library; it lives on the
// wallet worker's event loop and holds no locks.
//
// The active chain is persisted in the read model (one header row each, the
// displaced ones marked orphaned); side branches live in memory only and are
// weighed by their summed proof of work against the active chain above the
// height where they fork. A branch strictly heavier than the active chain
// becomes active; the switch is one storage write (orphan marks and the new
// branch together), and memory changes only after it succeeded, so a
// restart never finds half a switch.
//
// Every hash text here is the display hash: the double SHA-256 of the
// 80-byte header, bytes reversed, 64 lower-case hex digits.
//
// Caches: the most recent active headers (at most 2016 heights, not trimmed
// while a batch runs so that headers accepted but not yet written stay
// findable), the active work above fork heights (emptied whenever the tip
// moves), and headers that lookups by hash fetched from storage.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/block_header.h"
#include "platform/bitcoin/work.h"
#include "platform/log/datetime.h"
#include "platform/log/logger.h"
#include "wallet/chain/block_header_chain_cache.h"
#include "wallet/chain/difficulty_rules.h"
#include "wallet/chain/header_accept_result.h"
#include "wallet/chain/network_params.h"
#include "wallet/storage/header_hash_key.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

struct HeaderCheckpoint;

// The header the chain trusts without a parent, and its height.
struct BlockHeaderAnchor {
  bsv::BlockHeader header;
  std::int64_t height = 0;

  // The anchor header's display hash.
  std::string hash() const { return header.hash().toString(); }
};

class BlockHeaderChain {
 public:
  using Clock = std::function<DateTime()>;

  static constexpr std::size_t kCacheHeights = 2016;
  static constexpr std::int64_t kReloadCount = 1008;
  static constexpr std::size_t kBulkSlice = 1000;
  static constexpr std::int64_t kWorkSlice = 2000;
  static constexpr std::size_t kMaxSideHeaders = 200000;
  static constexpr std::int64_t kMaxFutureSeconds = 7200;

  // A chain with no tip (tipHeight 0), empty caches and no side branches.
  // `storage` must outlive the chain; `clock` gives the current time (the
  // system clock by default).
  BlockHeaderChain(ReadModelStorage& storage, BlockHeaderAnchor anchor, const NetworkParams& params,
                   Clock clock = [] { return DateTime::now(); });

  BlockHeaderChain(const BlockHeaderChain&) = delete;
  BlockHeaderChain& operator=(const BlockHeaderChain&) = delete;

  const std::optional<bsv::BlockHeader>& tip() const { return tip_; }
  std::int64_t tipHeight() const { return tipHeight_; }
  const BlockHeaderAnchor& anchor() const { return anchor_; }
  const NetworkParams& params() const { return params_; }

  // Validates and takes one header: onto the active tip, onto a side branch,
  // or as a switch to a heavier branch. Never fails: every unexpected error
  // becomes a `storage` rejection with the error's text.
  Future<HeaderAcceptResult> acceptHeader(bsv::BlockHeader header);
  // One result per header, in order. Consecutive headers that extend the tip
  // are written together in one bulk write; when that write fails, those
  // headers are taken back (tip, cache and results: `storage` with the
  // error's text) and the headers after them report "not accepted: writing
  // the headers before it failed". StateError "acceptHeaders is already
  // running on this chain" while another batch runs.
  Future<std::vector<HeaderAcceptResult>> acceptHeaders(std::vector<bsv::BlockHeader> headers);

  // The median time past of the tip (UTC), or none without a tip.
  Future<std::optional<DateTime>> medianTimePast();
  // Hashes from the tip down: the tip and 9 below it one by one, then steps
  // doubling, always ending with the anchor; the anchor alone without a tip.
  Future<std::vector<bsv::Hash>> buildBlockLocator();
  // The active header at a height (cache, then storage), or none.
  Future<std::optional<bsv::BlockHeader>> getHeaderByHeight(std::int64_t height);
  // The header of a hash from the cache, else an active one from storage
  // (then cached by hash), or none; a storage failure is logged and reads as
  // none.
  Future<std::optional<bsv::BlockHeader>> getHeaderByHash(std::string hash);
  // The proof-of-work check of the chain's network.
  ProofOfWorkCheck checkProofOfWork(std::uint32_t bits, std::string_view displayHash) const {
    return params_.checkProofOfWork(bits, displayHash);
  }

  // Writes a run of headers the caller has already checked, from
  // `startHeight` in height order, in slices of 1000 (each awaited before the
  // next), skipping the anchor when the run starts with it. Moves the tip
  // when the run reaches it or beyond. A storage failure ends the import with
  // that failure: earlier slices stay written, tip and cache are untouched.
  Future<void> bulkImportHeaders(std::vector<bsv::BlockHeader> headers, std::int64_t startHeight);

  // ---- Anchoring, start-up and the headers below the anchor ----

  // The anchor to validate from: the window anchor (when given and above
  // genesis) for a store that holds nothing, or holds no genesis but the
  // window anchor's header at its height; genesis otherwise.
  static Future<BlockHeaderAnchor> chooseAnchor(ReadModelStorage& storage, const NetworkParams& params,
                                                std::optional<BlockHeaderAnchor> windowAnchor);
  // Loads the stored tip; seeds the anchor into an empty store, else checks
  // that the store holds the anchor (writing it when only its child is
  // held). StateError "Header store is not anchored to ..." otherwise.
  Future<void> initialize();
  // Bulk-imports the window's headers above the tip when the tip lies on the
  // window below its last header; the number stored (0 when not used).
  Future<std::int64_t> extendFromWindow(HeaderCheckpoint window);
  // The lowest height of the contiguous run held down from the anchor (0
  // when genesis is held), by binary search over storage reads.
  Future<std::int64_t> lowestHeldHeight();
  // Stores a run of older headers ending right below the lowest held one,
  // after checking the link to it, the links within the run, proof of work
  // and (at 0) the genesis hash; written from the top down, nothing before
  // every check passed. The number stored. FormatError for a run that does
  // not fit, StateError "No header held at <h>".
  Future<std::int64_t> storeBelow(std::vector<bsv::BlockHeader> headers, std::int64_t start);

  // What the caches hold, for tests and diagnostics.
  struct CacheView {
    std::size_t headers = 0;  // headers known by hash
    std::size_t heights = 0;  // active heights cached
    std::optional<std::int64_t> lowestHeight;
    std::optional<std::int64_t> highestHeight;
  };
  CacheView cacheView() const;
  std::size_t sideHeaderCount() const { return sideHeaders_.size(); }
  bool holdsSideHeader(const std::string& hash) const;

 private:
  Future<void> verifyStoredAnchor();
  // The node peers' handler places a batch by its parent's active height.
  friend class VadUzoredPeerHandler;

  struct SideHeader {
    bsv::BlockHeader header;
    std::int64_t height = 0;
    bsv::Hash hash;
    bsv::Hash parentHash;
    std::int64_t forkHeight = 0;
    bsv::Uint256 work;
    std::uint64_t order = 0;  // insertion order: on equal work the earlier wins
  };
  class ActiveAncestry;
  class SideAncestry;
  class EmptyAncestry;

  Future<HeaderAcceptResult> acceptFirstHeader(bsv::BlockHeader header, bsv::Hash hash);
  Future<std::optional<HeaderAcceptResult>> validate(bsv::BlockHeader header, bsv::Hash hash, std::int64_t height,
                                                     std::optional<bsv::BlockHeader> parent,
                                                     std::shared_ptr<HeaderAncestry> ancestry);
  Future<std::int64_t> medianTimePastAt(std::int64_t height, std::shared_ptr<HeaderAncestry> ancestry);
  // Writes the header (or queues it in a running batch), then records it.
  Future<void> storeActive(bsv::BlockHeader header, std::int64_t height, bsv::Hash hash);
  Future<void> storeActive(bsv::BlockHeader header, std::int64_t height, const std::string& hash) {
    return storeActive(std::move(header), height, bsv::Hash::fromHex(hash));
  }
  // Caches an active header, moves the tip when it reaches it, trims.
  void recordActive(const bsv::BlockHeader& header, std::int64_t height, const bsv::Hash& hash);
  Future<HeaderAcceptResult> acceptOnSide(bsv::BlockHeader header, bsv::Hash hash, std::int64_t height,
                                          bsv::Hash parentHash, std::optional<std::int64_t> parentActiveHeight);

  std::shared_ptr<HeaderAncestry> ancestryFor(const SideHeader* sideParent);
  Future<bsv::Uint256> activeWorkAbove(std::int64_t forkHeight);
  void boundSideHeaders();
  // Switches to the branch ending at `sideHash`; the displaced headers by
  // height, or none when the branch no longer links to the active chain
  // (nothing changed then).
  Future<std::optional<std::vector<bsv::BlockHeader>>> reorganizeTo(bsv::Hash sideHash);

  // Batch writes: one bulk write of the pending pairs; false when it failed
  // (and the run was taken back).
  struct Batch;
  // A header of a batch that extends the tip, judged and taken without a
  // wait when everything it needs is in memory; none when it is not (or it
  // fails a check): then acceptHeader judges it.
  struct TipRun;
  std::optional<HeaderAcceptResult> extendTipAtOnce(const bsv::BlockHeader& header, const bsv::Hash& hash,
                                                    TipRun& run);
  Future<bool> flush(Batch& batch, std::vector<HeaderAcceptResult>& results,
                     const std::vector<bsv::BlockHeader>& headers);

  Future<std::optional<bsv::BlockHeader>> activeHeaderAt(std::int64_t height);
  const bsv::BlockHeader* cachedActiveAt(std::int64_t height) const;
  Future<std::optional<std::int64_t>> activeHeightOf(bsv::Hash hash);
  void cacheActive(const bsv::BlockHeader& header, std::int64_t height, const bsv::Hash& hash);
  void uncacheActive(const bsv::Hash& hash);
  Future<void> loadRecentHeadersIntoCache();
  void maintainCacheSize();
  void setTip(const bsv::BlockHeader& header, std::int64_t height, const bsv::Hash& hash);
  void setTip(const bsv::BlockHeader& header, std::int64_t height, const std::string& hash) {
    setTip(header, height, bsv::Hash::fromHex(hash));
  }

  ReadModelStorage& storage_;
  Logger& logger_;
  const NetworkParams& params_;
  BlockHeaderAnchor anchor_;
  std::string anchorHash_;
  Clock clock_;

  RecentHeaderCache recent_;
  std::unordered_map<bsv::Hash, SideHeader, HeaderHashKey> sideHeaders_;
  std::uint64_t sideOrder_ = 0;

  std::optional<bsv::BlockHeader> tip_;
  bsv::Hash tipHash_;
  std::int64_t tipHeight_ = 0;
  std::shared_ptr<HeaderAncestry> activeAncestry_;
  std::map<std::int64_t, bsv::Uint256> workAbove_;
  std::optional<std::vector<HeaderAtHeight>> pendingWrites_;
  // Set by a batch that found storage holding no active header above the
  // tip (so a header on the tip is new to it); cleared by writes that may
  // change that.
  bool nothingStoredAboveTip_ = false;
  // The last bits judged at once, with their target as big-endian bytes.
  std::optional<std::pair<std::uint32_t, bsv::Hash256>> knownTarget_;
};

}  // namespace qm::wallet
