// The header chain's anchor: choosing it against what the store holds,
// seeding or checking it at start-up, taking over a header window above the
// tip, and storing the older headers below it.

#include <algorithm>

#include "platform/log/errors.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/header_checkpoint.h"

namespace qm::wallet {

namespace {

std::string decimal(std::int64_t n) { return std::to_string(n); }

}  // namespace

// Reads the store in stages and stops at the first one that decides. A store that already holds
// genesis stays anchored there, whatever window is passed in, so a window with a later start
// cannot move the anchor of an existing full store.
Future<BlockHeaderAnchor> BlockHeaderChain::chooseAnchor(ReadModelStorage& storage, const NetworkParams& params,
                                                         std::optional<BlockHeaderAnchor> windowAnchor) {
  BlockHeaderAnchor genesis{params.genesisHeader(), 0};
  if (!windowAnchor || windowAnchor->height == 0) co_return genesis;
  Future<std::optional<bsv::BlockHeader>> tipRead = storage.getChainTip();
  if (!(co_await tipRead)) co_return *windowAnchor;
  Future<std::optional<bsv::BlockHeader>> genesisRead = storage.getBlockHeaderByHeight(0);
  if (co_await genesisRead) co_return genesis;
  Future<std::optional<bsv::BlockHeader>> anchorRead = storage.getBlockHeaderByHeight(windowAnchor->height);
  std::optional<bsv::BlockHeader> atAnchor = co_await anchorRead;
  if (atAnchor && atAnchor->hash() == windowAnchor->header.hash()) co_return *windowAnchor;
  // Reached when the store has a tip but neither genesis nor this window's anchor. Genesis is then
  // only a candidate: verifyStoredAnchor accepts it if height 1 links to it and otherwise throws.
  co_return genesis;
}

// Sets the tip first, then seeds or checks the anchor, and fills the cache last, so the cache is
// loaded only for a store whose anchor has been settled.
Future<void> BlockHeaderChain::initialize() {
  std::exception_ptr failure;
  try {
    Future<std::optional<bsv::BlockHeader>> tipRead = storage_.getChainTip();
    std::optional<bsv::BlockHeader> storedTip = co_await tipRead;
    Future<std::int64_t> heightRead = storage_.getBestHeight();
    const std::int64_t bestHeight = co_await heightRead;
    if (storedTip) {
      setTip(*storedTip, bestHeight, storedTip->hash().toString());
    } else {
      tipHeight_ = bestHeight;
    }
    if (!storedTip) {
      Future<void> seeded = storeActive(anchor_.header, anchor_.height, anchorHash_);
      co_await seeded;
      logger_.info("Seeded " + params_.name() + " anchor at height " + decimal(anchor_.height) + ": " + anchorHash_);
    } else {
      Future<void> verified = verifyStoredAnchor();
      co_await verified;
    }
    logger_.info("Initialized header chain: tip at height " + decimal(tipHeight_));
    // Tested afresh instead of reusing storedTip, because seeding an empty store can itself have
    // set the tip.
    if (tip_) {
      Future<void> loaded = loadRecentHeadersIntoCache();
      co_await loaded;
    }
  } catch (...) {
    // Only captured here; logging and rethrowing follow below, so the caller still receives the
    // original exception type, such as the StateError from verifyStoredAnchor.
    failure = std::current_exception();
  }
  if (failure) {
    logger_.severe("Failed to initialize header chain: " + errorText(failure));
    std::rethrow_exception(failure);
  }
}

// Reads at most two heights, the anchor's and the one above it. A different header at the anchor
// height is an error straight away; the child is consulted only when that height is empty.
Future<void> BlockHeaderChain::verifyStoredAnchor() {
  const std::int64_t a = anchor_.height;
  Future<std::optional<bsv::BlockHeader>> atAnchorRead = storage_.getBlockHeaderByHeight(a);
  std::optional<bsv::BlockHeader> held = co_await atAnchorRead;
  if (held) {
    const std::string heldHash = held->hash().toString();
    if (heldHash == anchorHash_) co_return;
    throw StateError("Header store is not anchored to " + params_.name() + ": height " + decimal(a) + " holds " +
                     heldHash + ", expected " + anchorHash_ + ". Clear the header database.");
  }
  Future<std::optional<bsv::BlockHeader>> childRead = storage_.getBlockHeaderByHeight(a + 1);
  std::optional<bsv::BlockHeader> child = co_await childRead;
  // The child's prevBlock commits to its parent's hash, so a match proves that the stored headers
  // grew from this anchor and that writing it fills the gap without contradicting them.
  if (child && child->prevBlock.toString() == anchorHash_) {
    Future<void> written = storage_.storeBlockHeader(anchor_.header, a);
    co_await written;
    logger_.warning("Back-filled " + params_.name() + " anchor at height " + decimal(a) +
                    " into a header store written before anchoring existed");
    co_return;
  }
  throw StateError("Header store is not anchored to " + params_.name() + ": no header at height " + decimal(a) +
                   " and height " + decimal(a + 1) + " does not link to " + anchorHash_ +
                   ". Clear the header database.");
}

Future<std::int64_t> BlockHeaderChain::extendFromWindow(HeaderCheckpoint window) {
  if (window.network != params_.name() || !tip_) co_return 0;
  // Index within the window of the header right above the tip, as headers[k] has height
  // startHeight + k. With startHeight 100, 50 headers and the tip at 120, i is 21 (height 121) and
  // 29 headers are imported. A tip at 149, the window's last height, gives i = 50 and nothing to
  // do; a tip at 99 or lower gives i <= 0 and is not extended either.
  const std::int64_t i = tipHeight_ - window.startHeight + 1;
  const auto size = static_cast<std::int64_t>(window.headers.size());
  if (i <= 0 || i >= size) co_return 0;
  // bulkImportHeaders expects headers its caller has checked, so the link to the current tip has
  // to be established before the call.
  if (window.headers[static_cast<std::size_t>(i)].prevBlock != tipHash_) {
    logger_.warning("The " + params_.name() + " tip at height " + decimal(tipHeight_) +
                    " is not on the built-in header window; it is not used");
    co_return 0;
  }
  std::vector<bsv::BlockHeader> above(window.headers.begin() + i, window.headers.end());
  const auto count = static_cast<std::int64_t>(above.size());
  Future<void> imported = bulkImportHeaders(std::move(above), tipHeight_ + 1);
  co_await imported;
  logger_.info("Stored " + decimal(count) + " headers from the built-in " + params_.name() + " window: tip at " +
               decimal(tipHeight_));
  co_return count;
}

Future<std::int64_t> BlockHeaderChain::lowestHeldHeight() {
  if (anchor_.height == 0) co_return 0;
  Future<std::optional<bsv::BlockHeader>> genesisRead = storage_.getBlockHeaderByHeight(0);
  // Must be answered before the search, which starts with 0 as a height not held and so can never
  // return it.
  if (co_await genesisRead) co_return 0;
  std::int64_t lo = 0;  // not held
  std::int64_t hi = anchor_.height;  // held
  // Invariant: lo is not held and hi is held, which is right only while the held headers form one
  // unbroken run up to the anchor. With anchor 8 and lowest held 5, the probes are 4 (missing), 6
  // (held) and 5 (held), and the loop ends with lo 4, hi 5.
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    Future<std::optional<bsv::BlockHeader>> read = storage_.getBlockHeaderByHeight(mid);
    if (co_await read) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  co_return hi;
}

Future<std::int64_t> BlockHeaderChain::storeBelow(std::vector<bsv::BlockHeader> headers, std::int64_t start) {
  if (headers.empty()) co_return 0;
  const auto count = static_cast<std::int64_t>(headers.size());
  // Exclusive end: 2000 headers from 3000 give 5000, which must be the lowest height held. Once
  // genesis is held, lowest is 0 and no non-empty run can fit.
  const std::int64_t end = start + count;
  Future<std::int64_t> lowestRead = lowestHeldHeight();
  const std::int64_t lowest = co_await lowestRead;
  if (start < 0 || end != lowest) {
    throw FormatError("Headers " + decimal(start) + ".." + decimal(end - 1) +
                      " do not end right below the lowest header held, at " + decimal(lowest));
  }
  Future<std::optional<bsv::BlockHeader>> heldRead = storage_.getBlockHeaderByHeight(lowest);
  std::optional<bsv::BlockHeader> held = co_await heldRead;
  if (!held) throw StateError("No header held at " + decimal(lowest));

  std::vector<bsv::Hash> hashes;
  hashes.reserve(headers.size());
  for (const auto& h : headers) hashes.push_back(h.hash());

  // The held header fixes the hash of the run's last header, and the loop below carries that down
  // link by link. The first header's own prevBlock stays unchecked until a later call stores the
  // run beneath it.
  if (hashes.back() != held->prevBlock) {
    throw FormatError("The header at " + decimal(end - 1) + " is " + hashes.back().toString() +
                      ", but the header held at " + decimal(lowest) + " names " + held->prevBlock.toString() +
                      " below it");
  }
  for (std::int64_t j = count - 1; j >= 1; --j) {
    if (headers[static_cast<std::size_t>(j)].prevBlock != hashes[static_cast<std::size_t>(j - 1)]) {
      throw FormatError("The header at " + decimal(start + j) + " does not link to the one at " +
                        decimal(start + j - 1));
    }
  }
  for (std::int64_t j = 0; j < count; ++j) {
    const auto& h = headers[static_cast<std::size_t>(j)];
    const ProofOfWorkCheck pow = params_.checkProofOfWork(h.bits, hashes[static_cast<std::size_t>(j)]);
    if (!pow.ok()) {
      throw FormatError("The header at " + decimal(start + j) + " has no valid proof of work (" +
                        std::string(enumName(*pow.failure)) + ")");
    }
  }
  if (start == 0 && hashes.front().toString() != params_.genesisHash()) {
    throw FormatError("The header at height 0 is " + hashes.front().toString() + ", not the " + params_.name() +
                      " genesis block " + params_.genesisHash());
  }

  // From the top down, so that a failure part-way leaves the held run
  // contiguous.
  for (std::int64_t top = end; top > start;) {
    // With start 100 and end 2600 the slices are 1600..2599, 600..1599 and 100..599. If the second
    // write fails, the lowest held height is 1600, and a later call has to supply a run ending at
    // 1599.
    const std::int64_t from = std::max(start, top - static_cast<std::int64_t>(kBulkSlice));
    std::vector<HeaderAtHeight> slice;
    slice.reserve(static_cast<std::size_t>(top - from));
    for (std::int64_t h = from; h < top; ++h) slice.emplace_back(headers[static_cast<std::size_t>(h - start)], h);
    // Goes straight to storage, leaving the tip and the recent-header cache as they are.
    Future<void> written = storage_.storeBlockHeadersBulk(std::move(slice));
    co_await written;
    top = from;
  }
  logger_.info("Stored " + decimal(count) + " older " + params_.name() + " headers, " + decimal(start) + ".." +
               decimal(end - 1));
  co_return count;
}

}  // namespace qm::wallet
