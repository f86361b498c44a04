/*
 * Keeps a chain of block headers that starts at an anchor: new headers are checked against their
 * parent, then stored on the active chain or held in memory on a side branch, which takes over
 * once it has more work. acceptHeader looks up the header and its parent, validates, then extends
 * the tip or goes to acceptOnSide and perhaps reorganizeTo. acceptHeaders does this for a batch,
 * queues the writes in pendingWrites_ and undoes the tip and cache if flush fails. The tip, the
 * recent_ cache and sideHeaders_ are shared state that may change at a co_await.
 */
#include "wallet/chain/block_header_chain.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "platform/bitcoin/chain_rules.h"
#include "platform/log/errors.h"

namespace qm::wallet {

namespace {

std::string utcText(std::int64_t seconds) {
  return DateTime::fromMillisecondsSinceEpoch(seconds * 1000, true).toIso8601String();
}

HeaderAcceptResult acceptedAt(std::int64_t height, bool alreadyKnown, bool newTip) {
  HeaderAcceptResult r;
  r.accepted = true;
  r.height = height;
  r.alreadyKnown = alreadyKnown;
  r.newTip = newTip;
  return r;
}

using HashSet = std::unordered_set<bsv::Hash, HeaderHashKey>;

// The target as 32 big-endian bytes.
bsv::Hash256 targetBytes(const bsv::Uint256& target) {
  bsv::Hash256 bytes{};
  bsv::Uint256 rest = target;
  // Filled from the last byte up, taking the low eight bits each time: a target of 0x1234 gives
  // bytes[31] = 0x34 and bytes[30] = 0x12, with zeros before them.
  for (std::size_t i = bytes.size(); i-- > 0;) {
    bytes[i] = static_cast<std::uint8_t>(rest & 0xff);
    rest >>= 8;
  }
  return bytes;
}

// Whether the hash, read as a number (its bytes are little-endian), is
// above the target of `targetBytes`.
bool hashAbove(const bsv::Hash& hash, const bsv::Hash256& target) {
  const bsv::Hash256& h = hash.bytes();
  // Goes from the most significant byte down, so the hash is read from its last byte and the
  // target from its first. The first pair that differs decides; a hash equal to the target is not
  // above it.
  for (std::size_t k = 0; k < target.size(); ++k) {
    const std::uint8_t hb = h[h.size() - 1 - k];
    if (hb != target[k]) return hb > target[k];
  }
  return false;
}

}  // namespace

// ---- Ancestry views ----

class BlockHeaderChain::ActiveAncestry : public HeaderAncestry {
 public:
  explicit ActiveAncestry(BlockHeaderChain& chain) : chain_(chain) {}
  Future<std::optional<bsv::BlockHeader>> headerAt(std::int64_t height) override {
    return chain_.activeHeaderAt(height);
  }
  const bsv::BlockHeader* peek(std::int64_t height) override { return chain_.cachedActiveAt(height); }

 private:
  BlockHeaderChain& chain_;
};

// A side branch's own headers above its fork, the active chain at and below
// it. The branch is walked from its tip down only as far as a read needs
// (a median time past reads 11 headers, a difficulty window 147), so long
// side branches cost no more per header than short ones.
class BlockHeaderChain::SideAncestry : public HeaderAncestry {
 public:
  // Keeps the hash of the top header, not a reference to it, so the view does not depend on that
  // map entry surviving a wait.
  SideAncestry(BlockHeaderChain& chain, const SideHeader& top) : chain_(chain), next_(top.hash) {}

  Future<std::optional<bsv::BlockHeader>> headerAt(std::int64_t height) override {
    // A header held by the branch is returned as an already completed future, so the reader need
    // not wait for storage.
    if (const bsv::BlockHeader* held = branchAt(height)) {
      Completer<std::optional<bsv::BlockHeader>> done;
      done.complete(std::optional<bsv::BlockHeader>(*held));
      return done.future();
    }
    return chain_.activeHeaderAt(height);
  }
  const bsv::BlockHeader* peek(std::int64_t height) override {
    if (const bsv::BlockHeader* held = branchAt(height)) return held;
    // Until the walk has left the branch, forkHeight_ is not final. Above the fork the active
    // chain holds the rival headers, so null is returned there rather than a header from the wrong
    // branch.
    if (!walkedOff_ || height > forkHeight_) return nullptr;
    return chain_.cachedActiveAt(height);
  }

 private:
  // The branch's header at that height, walking down as far as needed.
  const bsv::BlockHeader* branchAt(std::int64_t height) {
    // Stops once the lowest header held is at or below the wanted height. With a top at 105 and a
    // fork at 100, a read of 103 pulls in 105, 104 and 103; 102 and 101 stay unread until
    // something asks for them.
    while (!walkedOff_ && (headers_.empty() || headers_.begin()->first > height)) {
      auto it = chain_.sideHeaders_.find(next_);
      // A parent that is not a side header marks the end of the branch; from then on, heights the
      // branch does not hold are left to the active chain.
      if (it == chain_.sideHeaders_.end()) {
        walkedOff_ = true;
        break;
      }
      // The header is copied, so what was already walked stays readable even if the side map later
      // drops or moves the entry.
      headers_.emplace(it->second.height, it->second.header);
      forkHeight_ = it->second.forkHeight;
      next_ = it->second.parentHash;
    }
    auto at = headers_.find(height);
    return at == headers_.end() ? nullptr : &at->second;
  }

  BlockHeaderChain& chain_;
  bsv::Hash next_;
  bool walkedOff_ = false;
  std::int64_t forkHeight_ = 0;
  std::map<std::int64_t, bsv::BlockHeader> headers_;
};

class BlockHeaderChain::EmptyAncestry : public HeaderAncestry {
 public:
  Future<std::optional<bsv::BlockHeader>> headerAt(std::int64_t) override { co_return std::nullopt; }
};

// ---- Construction ----

BlockHeaderChain::BlockHeaderChain(ReadModelStorage& storage, BlockHeaderAnchor anchor, const NetworkParams& params,
                                   Clock clock)
    : storage_(storage),
      logger_(Logger::get("BlockHeaderChain")),
      params_(params),
      anchor_(std::move(anchor)),
      anchorHash_(anchor_.hash()),
      clock_(std::move(clock)),
      activeAncestry_(std::make_shared<ActiveAncestry>(*this)) {}

// ---- Acceptance ----

Future<HeaderAcceptResult> BlockHeaderChain::acceptHeader(bsv::BlockHeader header) {
  // An exception from any step below ends as a storage rejection carrying this text, so the caller
  // gets a result instead of a failed future.
  std::string failure;
  try {
    const bsv::Hash hash = headerHash(header);

    // The cache is asked directly first; activeHeightOf is a coroutine and may have to read
    // storage.
    std::optional<std::int64_t> known = recent_.heightOf(hash);
    if (!known) {
      Future<std::optional<std::int64_t>> lookup = activeHeightOf(hash);
      known = co_await lookup;
    }
    // Sending a known header again is accepted without a second write. newTip is true here when
    // the header is the present tip.
    if (known) co_return acceptedAt(*known, true, tip_.has_value() && hash == tipHash_);
    if (auto side = sideHeaders_.find(hash); side != sideHeaders_.end()) {
      co_return acceptedAt(side->second.height, true, false);
    }
    if (!tip_) {
      Future<HeaderAcceptResult> first = acceptFirstHeader(header, hash);
      co_return co_await first;
    }

    const bsv::Hash parentHash = header.prevBlock;
    std::optional<std::int64_t> parentActive = recent_.heightOf(parentHash);
    if (!parentActive) {
      Future<std::optional<std::int64_t>> lookup = activeHeightOf(parentHash);
      parentActive = co_await lookup;
    }
    std::int64_t parentHeight;
    std::shared_ptr<HeaderAncestry> ancestry;
    if (parentActive) {
      parentHeight = *parentActive;
      ancestry = activeAncestry_;
    } else {
      auto side = sideHeaders_.find(parentHash);
      if (side == sideHeaders_.end()) {
        co_return HeaderAcceptResult::rejected(
            HeaderRejectReason::unknownParent,
            "parent " + parentHash.toString() + " of " + hash.toString() + " is not known");
      }
      // The height is copied and the ancestry finds its way by hash, because the iterator must not
      // be used after the waits that follow.
      parentHeight = side->second.height;
      ancestry = ancestryFor(&side->second);
    }

    std::optional<bsv::BlockHeader> parent;
    if (const bsv::BlockHeader* held = ancestry->peek(parentHeight)) {
      parent = *held;
    } else {
      Future<std::optional<bsv::BlockHeader>> read = ancestry->headerAt(parentHeight);
      parent = co_await read;
    }
    // The parent's height is known but its header cannot be read, which is a read failure rather
    // than an unknown parent. The throw is caught below and becomes a storage rejection.
    if (!parent) {
      throw StateError("parent " + parentHash.toString() + " at height " + std::to_string(parentHeight) +
                       " cannot be read");
    }

    const std::int64_t height = parentHeight + 1;
    Future<std::optional<HeaderAcceptResult>> checked = validate(header, hash, height, parent, ancestry);
    std::optional<HeaderAcceptResult> rejection = co_await checked;
    if (rejection) co_return *rejection;

    // Judged against the state after the waits above: the tip may have moved.
    if (parentActive && tip_ && header.prevBlock == tipHash_) {
      // During a batch the header is queued, and the tip and cache move at once so that the next
      // header finds its parent. flush writes the queue later and takes these changes back if the
      // write fails.
      if (pendingWrites_) {
        pendingWrites_->emplace_back(header, height);
        recordActive(header, height, hash);
      } else {
        Future<void> stored = storeActive(header, height, hash);
        co_await stored;
      }
      if (logger_.isLoggable(Level::FINE)) {
        logger_.fine("Stored header at height " + std::to_string(height) + ": " + hash.toString().substr(0, 16) + "...");
      }
      co_return acceptedAt(height, false, true);
    }
    // Reached when the parent is a side header, or is active but not the tip. In the second case
    // the header opens a new branch that forks at its parent.
    Future<HeaderAcceptResult> side = acceptOnSide(header, hash, height, parentHash, parentActive);
    co_return co_await side;
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  logger_.warning("Failed to validate/store header: " + failure, failure);
  co_return HeaderAcceptResult::rejected(HeaderRejectReason::storage, failure);
}

Future<HeaderAcceptResult> BlockHeaderChain::acceptFirstHeader(bsv::BlockHeader header, bsv::Hash hash) {
  // An empty chain can start with the anchor itself or with its direct child. The anchor is
  // validated with no parent, which leaves out the difficulty rules and the median time check,
  // since both look at earlier headers.
  if (hash.toString() == anchorHash_) {
    Future<std::optional<HeaderAcceptResult>> checked =
        validate(header, hash, anchor_.height, std::nullopt, std::make_shared<EmptyAncestry>());
    std::optional<HeaderAcceptResult> rejection = co_await checked;
    if (rejection) co_return *rejection;
    Future<void> stored = storeActive(header, anchor_.height, hash);
    co_await stored;
    co_return acceptedAt(anchor_.height, false, true);
  }
  if (header.prevBlock.toString() == anchorHash_) {
    // The anchor is trusted as it is: stored without validation.
    Future<void> stored = storeActive(anchor_.header, anchor_.height, anchorHash_);
    co_await stored;
    // The second call does not come back here: storing the anchor has set tip_, so the header now
    // goes the normal way with the anchor as its active parent.
    Future<HeaderAcceptResult> again = acceptHeader(header);
    co_return co_await again;
  }
  co_return HeaderAcceptResult::rejected(HeaderRejectReason::notAnchor, "chain is empty and " + hash.toString() +
                                                                            " is not the " +
                                                                            params_.name() + " anchor " + anchorHash_ +
                                                                            " nor its child");
}

Future<std::optional<HeaderAcceptResult>> BlockHeaderChain::validate(bsv::BlockHeader header, bsv::Hash hash,
                                                                     std::int64_t height,
                                                                     std::optional<bsv::BlockHeader> parent,
                                                                     std::shared_ptr<HeaderAncestry> ancestry) {
  using R = HeaderRejectReason;
  const std::string at = " at height " + std::to_string(height);
  // The proof of work is computed once but reported in two places. A bad target is refused right
  // away, while a hash above its target waits until the difficulty rules have run, so a header
  // with the wrong bits is reported as a difficulty error.
  const ProofOfWorkCheck pow = params_.checkProofOfWork(header.bits, hash);
  if (pow.failure == ProofOfWorkFailure::noTarget || pow.failure == ProofOfWorkFailure::aboveLimit) {
    co_return HeaderAcceptResult::rejected(
        R::invalidTarget, "bits 0x" + bitsHex(header.bits) + at + " decode to a target outside (0, powLimit]", height);
  }
  // Networks other than the main one are held to their limit alone, which
  // the check above enforced; skip the rules' wait for them.
  if (parent && params_.name() == bsv::NetworkName::mainnet) {
    Future<DifficultyVerdict> judged = DifficultyRules::check(params_, height, header, *parent, ancestry);
    DifficultyVerdict verdict = co_await judged;
    if (!verdict.ok) {
      std::string message = "bits 0x" + bitsHex(header.bits) + at + " violate " + verdict.rule;
      if (verdict.expected) message += " (expected 0x" + bitsHex(*verdict.expected) + ")";
      co_return HeaderAcceptResult::rejected(R::difficulty, std::move(message), height);
    }
  }
  if (pow.failure == ProofOfWorkFailure::hashAboveTarget) {
    co_return HeaderAcceptResult::rejected(R::insufficientWork, "hash " + hash.toString() + at + " is above its target",
                                           height);
  }
  const DateTime now = clock_();
  const std::int64_t nowSeconds = now.millisecondsSinceEpoch() / 1000;
  // A timestamp exactly at the limit still passes. Both sides are whole seconds in 64 bits, so the
  // sum cannot wrap as a 32-bit header time could.
  if (static_cast<std::int64_t>(header.timestamp) > nowSeconds + kMaxFutureSeconds) {
    co_return HeaderAcceptResult::rejected(R::timestampTooFar, "timestamp " + utcText(header.timestamp) + at +
                                                                   " is more than 2h ahead of " +
                                                                   now.toUtc().toIso8601String(),
                                           height);
  }
  if (parent) {
    // The median is taken over the parent and the headers below it, hence height - 1. The new
    // timestamp must be strictly later; one equal to the median is refused.
    Future<std::int64_t> median = medianTimePastAt(height - 1, ancestry);
    const std::int64_t m = co_await median;
    if (static_cast<std::int64_t>(header.timestamp) <= m) {
      co_return HeaderAcceptResult::rejected(
          R::timestampTooOld,
          "timestamp " + utcText(header.timestamp) + at + " is not after the median time past " + utcText(m), height);
    }
  }
  // No value means that every check passed; a value is the rejection to hand back.
  co_return std::nullopt;
}

Future<std::int64_t> BlockHeaderChain::medianTimePastAt(std::int64_t height, std::shared_ptr<HeaderAncestry> ancestry) {
  std::vector<std::int64_t> times;
  times.reserve(11);
  // Walks down from the given height and gathers up to eleven times, stopping at height 0. The
  // view decides which chain is read, so a side branch is measured by its own headers above the
  // fork.
  for (std::int64_t h = height; h >= 0 && times.size() < 11; --h) {
    if (const bsv::BlockHeader* held = ancestry->peek(h)) {
      times.push_back(held->timestamp);
      continue;
    }
    Future<std::optional<bsv::BlockHeader>> read = ancestry->headerAt(h);
    std::optional<bsv::BlockHeader> header = co_await read;
    // A missing header ends the walk and the times gathered so far are used. This is the normal
    // case shortly above an anchor that has no stored headers beneath it.
    if (!header) break;
    times.push_back(header->timestamp);
  }
  if (times.empty()) throw StateError("no header at height " + std::to_string(height) + " for the median time past");
  std::sort(times.begin(), times.end());
  // Eleven times give index 5, the true middle. An even count takes the upper of the two middle
  // values: 10, 20, 30, 40 gives index 2, which is 30.
  co_return times[times.size() / 2];
}

Future<std::optional<DateTime>> BlockHeaderChain::medianTimePast() {
  if (!tip_) co_return std::nullopt;
  Future<std::int64_t> median = medianTimePastAt(tipHeight_, activeAncestry_);
  const std::int64_t m = co_await median;
  co_return DateTime::fromMillisecondsSinceEpoch(m * 1000, true);
}

Future<void> BlockHeaderChain::storeActive(bsv::BlockHeader header, std::int64_t height, bsv::Hash hash) {
  // Outside a batch the write comes first, so a failed write throws before the tip or cache has
  // changed. In a batch memory runs ahead of storage, and flush is what puts it back on failure.
  if (pendingWrites_) {
    pendingWrites_->emplace_back(header, height);
  } else {
    Future<void> written = storage_.storeBlockHeader(header, height);
    co_await written;
  }
  recordActive(header, height, hash);
}

void BlockHeaderChain::recordActive(const bsv::BlockHeader& header, std::int64_t height, const bsv::Hash& hash) {
  cacheActive(header, height, hash);
  // A header below the tip is cached without moving the tip back.
  if (!tip_ || height >= tipHeight_) setTip(header, height, hash);
  maintainCacheSize();
}

void BlockHeaderChain::setTip(const bsv::BlockHeader& header, std::int64_t height, const bsv::Hash& hash) {
  tip_ = header;
  tipHash_ = hash;
  tipHeight_ = height;
  // The kept sums run from a fork up to the tip, so they are wrong as soon as the tip changes.
  if (!workAbove_.empty()) workAbove_.clear();
}

// ---- Batches ----

struct BlockHeaderChain::Batch {
  // The state to return to if a write fails: the tip before the first queued header, and how many
  // results existed then. If three headers were settled before the queue began, rollbackIndex is 3
  // and the first three results are left alone.
  std::size_t rollbackIndex = 0;
  std::optional<bsv::BlockHeader> tip;
  bsv::Hash tipHash;
  std::int64_t tipHeight = 0;
};

// The timestamps of the active headers at and below the tip (at most 11,
// oldest first) for the median time past of the next header, carried from
// one header of a batch to the next while nothing waits in between.
struct BlockHeaderChain::TipRun {
  static constexpr std::size_t kSpan = 11;
  std::array<std::uint32_t, kSpan> times{};
  std::size_t count = 0;
  // No tip has height -1, so a fresh run fails the comparison in extendTipAtOnce and is filled
  // from the cache before its median is used.
  std::int64_t top = -1;  // none yet
  bsv::Hash topHash;

  std::uint32_t median() const {
    // An insertion sort of at most eleven values: with std::sort here g++ 12
    // at -O3 with the sanitizers reports a heap step past the array.
    const std::size_t n = std::min(count, kSpan);
    std::array<std::uint32_t, kSpan> sorted = times;
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t value = sorted[i];
      std::size_t j = i;
      for (; j > 0 && sorted[j - 1] > value; --j) sorted[j] = sorted[j - 1];
      sorted[j] = value;
    }
    // Takes the same upper middle as medianTimePastAt. The two must agree, or the quick path and
    // acceptHeader would judge the same timestamp differently.
    return sorted[n / 2];
  }
  void push(std::uint32_t time, std::int64_t height, const bsv::Hash& hash) {
    // When full, the oldest time is dropped by moving the rest down one slot, so times stays
    // oldest first and the new time lands in slot 10.
    if (count == kSpan) {
      std::move(times.begin() + 1, times.end(), times.begin());
      --count;
    }
    times[count++] = time;
    top = height;
    topHash = hash;
  }
};

std::optional<HeaderAcceptResult> BlockHeaderChain::extendTipAtOnce(const bsv::BlockHeader& header,
                                                                   const bsv::Hash& hash, TipRun& run) {
  // Only storage could know a header on the tip that the caches do not, and
  // it holds nothing above the tip.
  if (!tip_ || !nothingStoredAboveTip_ || header.prevBlock != tipHash_) return std::nullopt;
  // Known headers are left to acceptHeader, which answers them as already known; taking one here
  // would queue it a second time.
  if (recent_.holdsActive(hash) || sideHeaders_.contains(hash)) return std::nullopt;
  // The run is reused when its height and hash both match the tip. The hash matters because a
  // reorganisation can put another header at the same height.
  if (run.top != tipHeight_ || run.topHash != tipHash_) {
    // The first of a run: the parent and the times below it as acceptHeader
    // would find them in the caches.
    if (recent_.heightOf(tipHash_) != std::optional<std::int64_t>(tipHeight_)) return std::nullopt;
    const bsv::BlockHeader* held = cachedActiveAt(tipHeight_);
    if (held == nullptr || !(*held == *tip_)) return std::nullopt;
    run = TipRun{};
    // Eleven heights ending at the tip: 90 to 100 for a tip at 100, and 0 to 4 for a tip at 4. If
    // one is not cached the run is left half filled, with a top below the tip, so the next call
    // fills it again.
    for (std::int64_t h = std::max<std::int64_t>(0, tipHeight_ - static_cast<std::int64_t>(TipRun::kSpan) + 1);
         h <= tipHeight_; ++h) {
      const bsv::BlockHeader* at = cachedActiveAt(h);
      if (at == nullptr) return std::nullopt;
      // The lower headers get an empty hash because each push replaces topHash; the one that
      // counts is pushed last, for the tip.
      run.push(at->timestamp, h, h == tipHeight_ ? tipHash_ : bsv::Hash());
    }
  }
  const std::int64_t height = tipHeight_ + 1;

  // The checks of validate; any failure is left to it, for its message.
  if (!knownTarget_ || knownTarget_->first != header.bits) {
    const bsv::Uint256 target = NetworkParams::bitsToTarget(header.bits);
    if (target == 0 || target > params_.powLimit()) return std::nullopt;
    knownTarget_.emplace(header.bits, targetBytes(target));
  }
  // Giving up here or at any check above queues nothing and leaves the tip alone; the caller then
  // passes the same header to acceptHeader for a full judgement.
  if (hashAbove(hash, knownTarget_->second)) return std::nullopt;
  if (params_.name() == bsv::NetworkName::mainnet) {
    // The rules read their window from the caches without waiting; when
    // they would wait, acceptHeader judges the header.
    Future<DifficultyVerdict> judged = DifficultyRules::check(params_, height, header, *tip_, activeAncestry_);
    if (!judged.isCompleted() || judged.hasError() || !judged.get().ok) return std::nullopt;
  }
  const std::int64_t nowSeconds = clock_().millisecondsSinceEpoch() / 1000;
  if (static_cast<std::int64_t>(header.timestamp) > nowSeconds + kMaxFutureSeconds) return std::nullopt;
  if (header.timestamp <= run.median()) return std::nullopt;

  // Needs a running batch, since pendingWrites_ is used without a test. There is no co_await in
  // this method, so the tip checked at the top is still the tip that is extended here.
  pendingWrites_->emplace_back(header, height);
  recordActive(header, height, hash);
  // Follows recordActive so that the run's top and hash match the new tip, which lets the next
  // header skip the refill.
  run.push(header.timestamp, height, hash);
  if (logger_.isLoggable(Level::FINE)) {
    logger_.fine("Stored header at height " + std::to_string(height) + ": " + hash.toString().substr(0, 16) + "...");
  }
  return acceptedAt(height, false, true);
}

Future<std::vector<HeaderAcceptResult>> BlockHeaderChain::acceptHeaders(std::vector<bsv::BlockHeader> headers) {
  // The queue belongs to one batch at a time; a second one would mix its headers into the first
  // one's writes and rollback.
  if (pendingWrites_) throw StateError("acceptHeaders is already running on this chain");
  // Setting this switches the chain to batch mode: storeActive and acceptHeader queue instead of
  // writing, and maintainCacheSize does nothing until it is reset.
  pendingWrites_.emplace();
  pendingWrites_->reserve(headers.size());
  Batch batch{0, tip_, tipHash_, tipHeight_};
  std::vector<HeaderAcceptResult> results;
  results.reserve(headers.size());
  // An exception is held back until the queue has been reset; leaving with it set would make every
  // later batch throw at the check above.
  std::exception_ptr escaped;
  try {
    if (!headers.empty() && !nothingStoredAboveTip_) {
      // Whether a header on the tip can be taken without asking storage
      // for it: only when storage holds nothing above the tip. Once seen,
      // that stays so while this chain is the one writing there (a bulk
      // import writes above the tip before it moves it, and says so). A
      // failed read only means asking for each header.
      std::optional<std::int64_t> stored;
      try {
        Future<std::int64_t> best = storage_.getBestHeight();
        stored = co_await best;
      } catch (...) {
        stored.reset();
      }
      nothingStoredAboveTip_ = stored && *stored <= tipHeight_;
    }
    // The batch's hashes first, in its order: a peer's header is new as a
    // rule, so each is hashed without a look into the memo (which keeps them
    // for storage), and the cache's slot of a header is asked for a few
    // headers before its lookup.
    std::vector<bsv::Hash> hashes;
    hashes.reserve(headers.size());
    for (const bsv::BlockHeader& header : headers) hashes.push_back(firstHeaderHash(header));
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < kAhead && i < hashes.size(); ++i) recent_.prefetch(hashes[i]);
    TipRun run;
    bool stopped = false;
    for (std::size_t i = 0; i < headers.size(); ++i) {
      const bsv::BlockHeader& header = headers[i];
      if (i + kAhead < hashes.size()) recent_.prefetch(hashes[i + kAhead]);
      // A header that does not extend the tip may need work sums or a reorganisation, and both use
      // storage. With 101 and 102 queued, a header whose parent is 100 first causes those two to
      // be written.
      if ((!tip_ || header.prevBlock != tipHash_) && !pendingWrites_->empty()) {
        Future<bool> flushed = flush(batch, results, headers);
        const bool written = co_await flushed;
        // The tip may have moved while the write was waiting, or been put back by a failure, so
        // the gathered times are dropped.
        run = TipRun{};
        if (!written) {
          // The remaining headers each get a rejection, which keeps one result per header in the
          // order given. The loop shares i with the outer one.
          for (; i < headers.size(); ++i) {
            results.push_back(HeaderAcceptResult::rejected(HeaderRejectReason::storage,
                                                           "not accepted: writing the headers before it failed"));
          }
          stopped = true;
          break;
        }
      }
      // An empty queue means storage has caught up with memory, so this is the new point to fall
      // back to. It must be taken before the header below can move the tip.
      if (pendingWrites_->empty()) batch = Batch{results.size(), tip_, tipHash_, tipHeight_};
      if (std::optional<HeaderAcceptResult> taken = extendTipAtOnce(header, hashes[i], run)) {
        results.push_back(std::move(*taken));
        continue;
      }
      Future<HeaderAcceptResult> accepted = acceptHeader(header);
      results.push_back(co_await accepted);
      // acceptHeader may have waited or switched branches, so the next quick attempt gathers its
      // times afresh.
      run = TipRun{};
    }
    // Single acceptances that ran during a write joined the batch after it
    // took its list: write them too rather than drop them with the batch.
    while (!stopped && !pendingWrites_->empty()) {
      Future<bool> flushed = flush(batch, results, headers);
      stopped = !(co_await flushed);
    }
  } catch (...) {
    escaped = std::current_exception();
  }
  // Must come before maintainCacheSize, which returns at once while the queue is set and would
  // leave the cache at its batch size.
  pendingWrites_.reset();
  maintainCacheSize();
  if (escaped) std::rethrow_exception(escaped);
  co_return results;
}

Future<bool> BlockHeaderChain::flush(Batch& batch, std::vector<HeaderAcceptResult>& results,
                                     const std::vector<bsv::BlockHeader>& headers) {
  // The list is taken out but pendingWrites_ stays set, so a header accepted during the write is
  // queued for the next flush instead of being lost in this one.
  std::vector<HeaderAtHeight> pending = std::move(*pendingWrites_);
  pendingWrites_->clear();
  if (pending.empty()) co_return true;
  std::string failure;
  try {
    Future<void> written = storage_.storeBlockHeadersBulk(pending);
    co_await written;
    co_return true;
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  logger_.severe("Could not write " + std::to_string(pending.size()) + " header(s) from height " +
                     std::to_string(pending.front().second) + ": " + failure + "; the tip stays at height " +
                     std::to_string(batch.tipHeight),
                 failure);
  HashSet failed;
  for (const auto& [header, height] : pending) {
    const bsv::Hash hash = headerHash(header);
    // These headers are not on the active chain in storage, so leaving them cached would let later
    // headers find them as active parents.
    uncacheActive(hash);
    failed.insert(hash);
  }
  if (batch.tip) {
    setTip(*batch.tip, batch.tipHeight, batch.tipHash);
  } else {
    tip_.reset();
    tipHash_ = bsv::Hash();
    // The chain was empty before the batch, so there is no header to give setTip; the fields are
    // put back by hand and the work sums dropped as setTip would do.
    tipHeight_ = batch.tipHeight;
    workAbove_.clear();
  }
  // Only the headers whose write failed are taken back: a side header
  // accepted in the same run stays held, and its result says so.
  for (std::size_t i = batch.rollbackIndex; i < results.size() && i < headers.size(); ++i) {
    HeaderAcceptResult& r = results[i];
    if (r.accepted && !r.alreadyKnown && failed.contains(headerHash(headers[i]))) {
      // The result was already reported as accepted within this run, so it is rewritten in place.
      // The height is kept to tell the caller where the header would have gone.
      r = HeaderAcceptResult::rejected(HeaderRejectReason::storage, failure, r.height);
    }
  }
  co_return false;
}

// ---- Side branches and reorganisation ----

std::shared_ptr<HeaderAncestry> BlockHeaderChain::ancestryFor(const SideHeader* sideParent) {
  if (sideParent == nullptr) return activeAncestry_;
  return std::make_shared<SideAncestry>(*this, *sideParent);
}

Future<HeaderAcceptResult> BlockHeaderChain::acceptOnSide(bsv::BlockHeader header, bsv::Hash hash,
                                                          std::int64_t height, bsv::Hash parentHash,
                                                          std::optional<std::int64_t> parentActiveHeight) {
  SideHeader side;
  side.header = header;
  side.height = height;
  side.hash = hash;
  side.parentHash = parentHash;
  const bsv::Uint256 own = DifficultyRules::blockWork(header.bits);
  if (parentActiveHeight) {
    // side.work is the total from just above the fork up to this header. With a fork at 100, the
    // header at 101 counts its own work, and the one at 102 adds its own to the total of 101.
    side.forkHeight = *parentActiveHeight;
    side.work = own;
  } else {
    auto parent = sideHeaders_.find(parentHash);
    // Looked up again because the parent may have left the side map during the waits in validate.
    if (parent == sideHeaders_.end()) {
      co_return HeaderAcceptResult::rejected(
          HeaderRejectReason::unknownParent,
          "parent " + parentHash.toString() + " of " + hash.toString() + " is not known");
    }
    side.forkHeight = parent->second.forkHeight;
    side.work = parent->second.work + own;
  }
  // A rising number in order of arrival, which settles ties between branches of equal work in
  // boundSideHeaders.
  side.order = ++sideOrder_;
  // Copied out before side is moved into the map; the entry may also be gone after the waits
  // below.
  const std::int64_t forkHeight = side.forkHeight;
  const bsv::Uint256 work = side.work;
  sideHeaders_.emplace(hash, std::move(side));
  boundSideHeaders();
  // Trimming can drop the header just added if it is not on the branch that was kept, and then it
  // must not be reported as accepted.
  if (!sideHeaders_.contains(hash)) {
    logger_.warning("Header " + hash.toString() + " at height " + std::to_string(height) +
                    " was discarded with its side branch to keep within " + std::to_string(kMaxSideHeaders) +
                    " side headers; the active chain stays at height " + std::to_string(tipHeight_));
    co_return HeaderAcceptResult::rejected(
        HeaderRejectReason::storage, "not accepted: its side branch was discarded to stay within 200000 side headers",
        height);
  }

  Future<bsv::Uint256> measured = activeWorkAbove(forkHeight);
  const bsv::Uint256 active = co_await measured;
  // Equal work is not enough: the active chain stays until a branch has strictly more, so two
  // rival tips of the same weight do not cause switching back and forth.
  if (work <= active) {
    logger_.info("Header " + hash.toString() + " at height " + std::to_string(height) +
                 " stored on a side branch forking at " +
                 std::to_string(forkHeight) + " (work " + work.str() + " vs active " + active.str() + ")");
    co_return acceptedAt(height, false, false);
  }
  Future<std::optional<std::vector<bsv::BlockHeader>>> switched = reorganizeTo(hash);
  std::optional<std::vector<bsv::BlockHeader>> displaced = co_await switched;
  // Nothing was switched, because the branch lost its link to the active chain before or during
  // the wait.
  if (!displaced) {
    co_return HeaderAcceptResult::rejected(
        HeaderRejectReason::storage, "not accepted: its side branch no longer links to the active chain", height);
  }
  HeaderAcceptResult r = acceptedAt(height, false, true);
  r.reorganized = true;
  r.forkHeight = forkHeight;
  r.orphaned = std::move(*displaced);
  co_return r;
}

Future<bsv::Uint256> BlockHeaderChain::activeWorkAbove(std::int64_t forkHeight) {
  if (auto it = workAbove_.find(forkHeight); it != workAbove_.end()) co_return it->second;
  // Remembered so that the sum can be tied to the tip it was made for. If the tip has changed by
  // the end, the sum is returned but not kept for later calls.
  const bsv::Hash tipBefore = tipHash_;
  const std::int64_t top = tipHeight_;
  bsv::Uint256 sum = 0;
  // Reads the headers in slices, to bound how many are in memory at once. A fork at the tip gives
  // no slices and a sum of zero; a fork at 100 under a tip at 103 sums the work of 101, 102 and
  // 103.
  for (std::int64_t from = forkHeight + 1; from <= top; from += kWorkSlice) {
    Future<std::vector<bsv::BlockHeader>> slice = storage_.getBlockHeaderRange(from, std::min(from + kWorkSlice - 1, top));
    const std::vector<bsv::BlockHeader> headers = co_await slice;
    for (const auto& h : headers) sum += DifficultyRules::blockWork(h.bits);
  }
  // A sum taken while the tip moved is not kept.
  if (tipHash_ == tipBefore) workAbove_[forkHeight] = sum;
  co_return sum;
}

void BlockHeaderChain::boundSideHeaders() {
  if (sideHeaders_.size() <= kMaxSideHeaders) return;
  const SideHeader* best = nullptr;
  for (const auto& [hash, side] : sideHeaders_) {
    // Picks the header with the most total work above its fork. Among equals the one that arrived
    // first wins, so the choice does not depend on the map's order.
    if (best == nullptr || side.work > best->work || (side.work == best->work && side.order < best->order)) {
      best = &side;
    }
  }
  HashSet keep;
  // Follows the parents of the best header down to its fork. Side headers off this path are
  // discarded, including other children of its members.
  for (auto it = sideHeaders_.find(best->hash); it != sideHeaders_.end(); it = sideHeaders_.find(it->second.parentHash)) {
    keep.insert(it->first);
  }
  std::erase_if(sideHeaders_, [&](const auto& entry) { return !keep.contains(entry.first); });
  // If the best branch alone is over the limit, nothing can be trimmed to fit, so the whole side
  // map is emptied. Callers must look their header up again afterwards.
  if (sideHeaders_.size() <= kMaxSideHeaders) {
    logger_.warning("Discarded side branches to stay within 200000 headers");
  } else {
    logger_.severe("Side branch exceeds 200000 headers without overtaking the active chain; discarding it");
    sideHeaders_.clear();
  }
}

Future<std::optional<std::vector<bsv::BlockHeader>>> BlockHeaderChain::reorganizeTo(bsv::Hash sideHash) {
  std::vector<SideHeader> branch;
  // Copies the branch from its tip down, then reverses it to run upwards. The copies keep it
  // usable across the waits below, whatever happens to the side map.
  for (auto it = sideHeaders_.find(sideHash); it != sideHeaders_.end(); it = sideHeaders_.find(it->second.parentHash)) {
    branch.push_back(it->second);
  }
  std::reverse(branch.begin(), branch.end());
  if (branch.empty() || branch.back().hash != sideHash) co_return std::nullopt;
  const SideHeader& newTip = branch.back();
  const std::int64_t fork = newTip.forkHeight;

  // The branch must rest on the active header at its fork height; a branch
  // whose lower side headers are gone does not.
  bool links = branch.front().height == fork + 1;
  if (links) {
    Future<std::optional<std::int64_t>> base = activeHeightOf(branch.front().parentHash);
    // The height must match the fork exactly: a parent that is no longer on the active chain gives
    // no value, which also fails the comparison.
    links = (co_await base) == std::optional<std::int64_t>(fork);
  }
  if (!links) {
    logger_.warning("Branch of " + sideHash.toString() + " at height " + std::to_string(newTip.height) +
                    " no longer links to the active chain at height " + std::to_string(fork) +
                    "; the active chain stays at height " + std::to_string(tipHeight_));
    co_return std::nullopt;
  }

  const std::int64_t oldTipHeight = tipHeight_;
  logger_.warning("Reorganizing: fork at height " + std::to_string(fork) + ", replacing " +
                  std::to_string(oldTipHeight - fork) + " header(s) with " + std::to_string(branch.size()) +
                  " (new tip " + sideHash.toString() + " at height " + std::to_string(newTip.height) + ")");
  std::vector<bsv::BlockHeader> displaced;
  std::vector<bsv::Hash> displacedHashes;
  std::vector<std::string> displacedTexts;
  // Read before the write below, while these heights still belong to the old branch. They are
  // needed afterwards as side headers and for the caller's list of orphaned headers.
  for (std::int64_t h = fork + 1; h <= oldTipHeight; ++h) {
    Future<std::optional<bsv::BlockHeader>> read = activeHeaderAt(h);
    if (std::optional<bsv::BlockHeader> header = co_await read) {
      displacedHashes.push_back(headerHash(*header));
      displacedTexts.push_back(displacedHashes.back().toString());
      displaced.push_back(std::move(*header));
    }
  }
  std::vector<HeaderAtHeight> writes;
  writes.reserve(branch.size());
  for (const auto& s : branch) writes.emplace_back(s.header, s.height);

  // One write for the marks and the branch; memory follows only once it
  // succeeded. A failure passes to the acceptance, which reports it.
  Future<void> written = storage_.reorganizeHeaders(std::move(displacedTexts), writes);
  co_await written;

  bsv::Uint256 work = 0;
  for (std::size_t i = 0; i < displaced.size(); ++i) {
    uncacheActive(displacedHashes[i]);
    // The displaced headers become a side branch with running totals, so the chain can switch back
    // if they are extended. With a fork at 100, the second one is at height 102 and carries the
    // work of 101 and 102.
    work += DifficultyRules::blockWork(displaced[i].bits);
    SideHeader side;
    side.header = displaced[i];
    side.height = fork + 1 + static_cast<std::int64_t>(i);
    side.hash = displacedHashes[i];
    side.parentHash = displaced[i].prevBlock;
    side.forkHeight = fork;
    side.work = work;
    side.order = ++sideOrder_;
    sideHeaders_.insert_or_assign(side.hash, std::move(side));
  }
  if (pendingWrites_) {
    // Displaced headers a running batch has not written yet stay unwritten.
    HashSet gone(displacedHashes.begin(), displacedHashes.end());
    std::erase_if(*pendingWrites_, [&](const HeaderAtHeight& p) { return gone.contains(headerHash(p.first)); });
  }
  for (const auto& s : branch) {
    // The branch is now active, so its headers leave the side map as they enter the cache; a
    // header left in both would be taken for a side header by holdsSideHeader.
    sideHeaders_.erase(s.hash);
    cacheActive(s.header, s.height, s.hash);
  }
  // setTip is called directly because a branch can win with more work in fewer headers.
  // recordActive would refuse a tip lower than the old one.
  setTip(newTip.header, newTip.height, newTip.hash);
  maintainCacheSize();
  logger_.info("Reorganization complete: new tip at height " + std::to_string(tipHeight_));
  co_return displaced;
}

// ---- Reads ----

const bsv::BlockHeader* BlockHeaderChain::cachedActiveAt(std::int64_t height) const {
  return recent_.atHeight(height);
}

Future<std::optional<bsv::BlockHeader>> BlockHeaderChain::activeHeaderAt(std::int64_t height) {
  // The cached header is returned as a copy, so the caller does not depend on the cache entry
  // staying in place.
  if (const bsv::BlockHeader* held = cachedActiveAt(height)) co_return *held;
  std::string failure;
  try {
    Future<std::optional<bsv::BlockHeader>> read = storage_.getBlockHeaderByHeight(height);
    std::optional<bsv::BlockHeader> header = co_await read;
    // What storage returned is cached under its height, so the next peek at that height can answer
    // without a wait.
    if (header) cacheActive(*header, height, headerHash(*header));
    co_return header;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  logger_.warning("Failed to get header by height " + std::to_string(height) + ": " + failure, failure);
  // A failed read and a missing header look the same to the caller; the warning in the log tells
  // them apart.
  co_return std::nullopt;
}

Future<std::optional<bsv::BlockHeader>> BlockHeaderChain::getHeaderByHeight(std::int64_t height) {
  return activeHeaderAt(height);
}

Future<std::optional<std::int64_t>> BlockHeaderChain::activeHeightOf(bsv::Hash hash) {
  if (std::optional<std::int64_t> cached = recent_.heightOf(hash)) co_return cached;
  std::string failure;
  try {
    // Storage is asked by the text form of the hash, while the cache is asked by the hash itself.
    Future<std::optional<std::int64_t>> read = storage_.getHeightByBlockHash(hash.toString());
    co_return co_await read;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  logger_.warning("Failed to get height by hash " + hash.toString() + ": " + failure, failure);
  co_return std::nullopt;
}

Future<std::optional<bsv::BlockHeader>> BlockHeaderChain::getHeaderByHash(std::string hash) {
  // A text in another form than the kept one names nothing cached.
  const std::optional<bsv::Hash> key = storedHashOf(hash);
  if (key) {
    if (const bsv::BlockHeader* cached = recent_.byHash(*key)) co_return *cached;
  }
  std::string failure;
  try {
    Future<std::optional<bsv::BlockHeader>> read = storage_.getBlockHeaderByHash(hash);
    std::optional<bsv::BlockHeader> header = co_await read;
    // Kept by hash alone, since this read does not tell at which height the header stands.
    if (header && key) recent_.putFetched(*key, *header);
    co_return header;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  logger_.warning("Failed to get header by hash " + hash + ": " + failure, failure);
  co_return std::nullopt;
}

Future<std::vector<bsv::Hash>> BlockHeaderChain::buildBlockLocator() {
  std::vector<bsv::Hash> locator;
  if (!tip_) {
    // With no tip yet, the anchor's hash is the whole locator.
    locator.push_back(anchor_.header.hash());
    co_return locator;
  }
  std::int64_t step = 1;
  for (std::int64_t height = tipHeight_; height > anchor_.height; height -= step) {
    Future<std::optional<bsv::BlockHeader>> read = activeHeaderAt(height);
    if (std::optional<bsv::BlockHeader> header = co_await read) locator.push_back(header->hash());
    // The first ten hashes are consecutive, then the gap doubles after each step. With a tip at
    // 1000 and an anchor far below, it lists 1000 down to 991, then 989, 985, 977 and so on.
    if (locator.size() >= 10) step *= 2;
  }
  // The loop stops above the anchor, so the anchor is added here exactly once, even when it is the
  // tip. If it cannot be read, the configured header stands in.
  Future<std::optional<bsv::BlockHeader>> read = activeHeaderAt(anchor_.height);
  std::optional<bsv::BlockHeader> atAnchor = co_await read;
  locator.push_back(atAnchor ? atAnchor->hash() : anchor_.header.hash());
  co_return locator;
}

// ---- Recent-header cache ----

void BlockHeaderChain::cacheActive(const bsv::BlockHeader& header, std::int64_t height, const bsv::Hash& hash) {
  recent_.putActive(header, height, hash);
}

void BlockHeaderChain::uncacheActive(const bsv::Hash& hash) { recent_.remove(hash); }

void BlockHeaderChain::maintainCacheSize() {
  // Queued headers of a running batch are not in storage yet, so trimming could remove the one
  // place where they can be found. acceptHeaders calls this again after its queue is reset.
  if (pendingWrites_) return;
  recent_.trim(kCacheHeights);
}

Future<void> BlockHeaderChain::loadRecentHeadersIntoCache() {
  Future<std::vector<bsv::BlockHeader>> read = storage_.getRecentHeaders(kReloadCount);
  std::vector<bsv::BlockHeader> recent = co_await read;
  std::optional<bsv::Hash> expected;
  if (tip_) expected = tipHash_;
  std::int64_t height = tipHeight_;
  for (const auto& header : recent) {
    const bsv::Hash hash = headerHash(header);
    // The list runs from the tip downwards, and each header must have the hash that the one before
    // it names as its parent. The first that does not fit ends the loading, because the heights
    // counted down here would no longer be right.
    if (expected && hash != *expected) break;
    cacheActive(header, height, hash);
    expected = header.prevBlock;
    --height;
  }
  if (logger_.isLoggable(Level::FINE)) {
    logger_.fine("Loaded " + std::to_string(recent_.headerCount()) + " recent headers into cache");
  }
}

bool BlockHeaderChain::holdsSideHeader(const std::string& hash) const {
  // Text that does not convert to a stored hash cannot name a side header, so the answer is false.
  const std::optional<bsv::Hash> key = storedHashOf(hash);
  return key && sideHeaders_.contains(*key);
}

BlockHeaderChain::CacheView BlockHeaderChain::cacheView() const {
  CacheView view;
  view.headers = recent_.headerCount();
  view.heights = recent_.heightCount();
  view.lowestHeight = recent_.lowestHeight();
  view.highestHeight = recent_.highestHeight();
  return view;
}

// ---- Bulk import ----

Future<void> BlockHeaderChain::bulkImportHeaders(std::vector<bsv::BlockHeader> headers, std::int64_t startHeight) {
  // It writes above the tip before it moves it.
  nothingStoredAboveTip_ = false;
  if (headers.empty()) co_return;
  if (startHeight == anchor_.height && headers.front().hash().toString() == anchorHash_) {
    Future<std::optional<std::int64_t>> held = activeHeightOf(bsv::Hash::fromHex(anchorHash_));
    // The anchor is dropped from the list when it is already stored at its height, and the start
    // moves up by one so the other headers keep their heights.
    if ((co_await held) == std::optional<std::int64_t>(anchor_.height)) {
      headers.erase(headers.begin());
      ++startHeight;
      if (headers.empty()) co_return;
    }
  }
  const std::int64_t n = static_cast<std::int64_t>(headers.size());
  // Worked out before the writes and before setTip replaces the tip it compares with. It decides
  // below whether the cache can be extended or must be rebuilt.
  const bool continuesTip =
      tip_.has_value() && startHeight == tipHeight_ + 1 && headers.front().prevBlock == tipHash_;
  logger_.info("Bulk importing " + std::to_string(n) + " headers starting at height " + std::to_string(startHeight));

  for (std::size_t from = 0; from < headers.size(); from += kBulkSlice) {
    const std::size_t to = std::min(headers.size(), from + kBulkSlice);
    std::vector<HeaderAtHeight> slice;
    slice.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
      // Heights follow from the place in the list, so the caller must pass headers in rising order
      // without gaps: with a start of 101, headers[9] is stored at 110.
      slice.emplace_back(headers[i], startHeight + static_cast<std::int64_t>(i));
    }
    Future<void> written = storage_.storeBlockHeadersBulk(std::move(slice));
    // If a slice fails, the exception leaves here with the tip unmoved, though earlier slices are
    // already in storage. That is why storage may hold headers above the tip.
    co_await written;
  }

  const std::int64_t lastHeight = startHeight + n - 1;
  // An import that ends below the present tip fills in lower heights and leaves the tip where it
  // is.
  if (!tip_ || lastHeight >= tipHeight_) setTip(headers.back(), lastHeight, headerHash(headers.back()));
  // Needed even though setTip clears the sums, because an import below the tip does not call
  // setTip yet may change the headers the sums were made from.
  workAbove_.clear();
  if (continuesTip) {
    // Just the newest headers of the import are cached, at most as many as a reload would fetch.
    const std::int64_t cached = std::min<std::int64_t>(n, kReloadCount);
    for (std::int64_t i = n - cached; i < n; ++i) {
      const bsv::BlockHeader& h = headers[static_cast<std::size_t>(i)];
      cacheActive(h, startHeight + i, headerHash(h));
    }
    maintainCacheSize();
  } else {
    // An import that does not continue the tip may have put other headers at cached heights, so
    // the cache is emptied and filled again from storage.
    recent_.clear();
    Future<void> reloaded = loadRecentHeadersIntoCache();
    co_await reloaded;
  }
  logger_.info("Bulk import complete: " + std::to_string(n) + " headers, tip at height " + std::to_string(tipHeight_));
}

}  // namespace qm::wallet
