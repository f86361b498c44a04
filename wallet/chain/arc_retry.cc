// The ARC actor's further duties on the submission side: retry passes over
// the durable broadcast queue, fee quotes at the processor's policy rate
// (never below the configured floor), and the resubmission of a payment
// handed to the wallet that the processor has never seen.

#include <utility>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/logger.h"
#include "platform/value/bigint.h"
#include "wallet/chain/arc_actor.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace arc_retry {

Logger& retryLog() { return Logger::get("ARCActor"); }

// Bounds one pass, so a long queue is worked off over several passes: seven due entries take two,
// five and then two.
constexpr int kEntriesPerPass = 5;
// Shortest time between two resubmissions of the same txid, whether or not the first one
// succeeded.
constexpr Duration kResendPause = Duration::minutes(30);

// The payload's text under `key`; TypeError when it is missing or not text.
std::string payloadText(const ValueMap& payload, std::string_view key) {
  // The error names the key and the kind found. Thrown inside a retry, it leaves the handler and
  // so counts as a failed attempt for the queue entry.
  const Value* value = payload.find(key);
  if (value == nullptr || !value->isText()) {
    throw TypeError("expected text for \"" + std::string(key) + "\" in a broadcast retry entry, got " +
                    (value == nullptr ? std::string("nothing") : std::string(kindName(value->kind()))));
  }
  return value->asText();
}

// The floor when the published rate is below it, compared exactly by cross
// products; a published rate without bytes gives way to any positive floor.
FeeRate flooredRate(const FeeRate& published, const std::optional<FeeRate>& floor) {
  // A floor without a positive byte count describes no rate and is ignored.
  if (!floor || floor->bytes <= 0) return published;
  if (published.bytes > 0) {
    // s/b is below F/B exactly when B*s < b*F, for positive byte counts. With a floor of 100 per
    // 1000 and a published 1000000 per 10000001, the sides are 1000000000 and 1000000100, so the
    // floor wins. Nothing is divided, so nothing is rounded, and the products cannot overflow as
    // they could in 64 bits. Equal rates keep the published one.
    const BigInt floorSide = BigInt(floor->bytes) * BigInt(published.satoshis);
    const BigInt publishedSide = BigInt(published.bytes) * BigInt(floor->satoshis);
    return floorSide < publishedSide ? *floor : published;
  }
  return floor->satoshis > 0 ? *floor : published;
}

}  // namespace arc_retry

// ---- fee quotes ----

Future<void> ARCActor::handleGetFeeRate(runtime::ActorRefPtr sender) {
  Future<std::shared_ptr<const FeeRateQuote>> quoted = quoteFeeRate();
  std::shared_ptr<const FeeRateQuote> quote = co_await quoted;
  reply(sender, std::move(quote));
}

// A missing service or an unreadable policy comes back as a failed quote, not as an exception, so
// the asking actor still gets a reply that says why.
Future<std::shared_ptr<const FeeRateQuote>> ARCActor::quoteFeeRate() {
  if (!arcService_) co_return FeeRateQuote::failed("ARC service not available");
  std::optional<std::string> failure;
  FeeRate chosen;
  try {
    Future<FeeRate> published = publishedRate();
    const FeeRate rate = co_await published;
    // Without a configuration there is no floor and the published rate passes unchanged.
    chosen = arc_retry::flooredRate(rate, config_ ? config_->feeRateFloor : std::nullopt);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) co_return FeeRateQuote::failed("ARC's policy could not be read: " + *failure);
  co_return std::make_shared<const FeeRateQuote>(chosen);
}

// ---- retry passes ----

Future<void> ARCActor::processRetryQueue() {
  // Held in a local so that the whole pass works on one queue, even if the member changes while
  // the coroutine is suspended.
  auto queue = retryQueue_;
  if (!queue || !arcService_) co_return;
  std::optional<std::string> failure;
  try {
    Future<std::int64_t> counted = queue->length();
    if (co_await counted == 0) co_return;
    // The handler must not keep the actor alive. If the actor is gone it throws, because returning
    // normally would mark the entry as done without a broadcast.
    std::weak_ptr<ARCActor> weak = weak_from_this();
    runtime::Queue<ValueMap>::Handler handler = [weak](ValueMap payload) -> Future<void> {
      auto self = weak.lock();
      if (!self) throw StateError("ARCActor is gone");
      return self->retryBroadcast(std::move(payload));
    };
    // `stopping_` is read again before each entry, so a stop lets the current one finish and
    // begins no other. A false result ends the pass early. An exception ends it too, with one
    // warning, and the remaining entries wait for the next pass.
    for (int i = 0; i < arc_retry::kEntriesPerPass && !stopping_; ++i) {
      Future<bool> handled = queue->processNext(handler);
      if (!co_await handled) break;
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) arc_retry::retryLog().warning("Error processing broadcast retry queue: " + *failure);
}

// Returning normally completes the queue entry, and throwing leaves it to the queue's backoff. A
// REJECTED answer is a normal return, so it is not retried. The three required texts are read
// first, before anything is sent.
Future<void> ARCActor::retryBroadcast(ValueMap payload) {
  const std::string txid = arc_retry::payloadText(payload, "txid");
  const std::string rawTxHex = arc_retry::payloadText(payload, "rawTxHex");
  const std::string walletId = arc_retry::payloadText(payload, "walletId");
  std::optional<std::string> beefHex;
  // Optional: an absent or non-text value is treated as no BEEF.
  if (const Value* beef = payload.find("beefHex"); beef != nullptr && beef->isText()) beefHex = beef->asText();
  arc_retry::retryLog().info("Retrying broadcast for transaction " + txid);

  BeefPtr beef = parseBeef(beefHex, txid);
  // Ancestors without a proof go first, so that the processor can know the parents by the time the
  // transaction itself arrives.
  Future<void> ancestors = submitAncestors(beef, unprovenAncestors(beef, rawTxHex), txid);
  co_await ancestors;
  Future<ArcAnswerPtr> submitted = submit(rawTxHex, beef);
  ArcAnswerPtr answer = co_await submitted;
  const std::string status(answer->statusText());
  tellWalletCommand(walletId, std::make_shared<BroadcastTransactionCommand>(
                                  walletId, BroadcastTransactionFields{txid, status}));
  arc_retry::retryLog().info("Retry broadcast succeeded for " + txid + " (status: " + status + ")");
  // Runs inside the retry, so an exception here also fails the entry, and a later attempt submits
  // the transaction again.
  Future<std::optional<ProofHeaderStatus>> applied = applySubmitAnswer(walletId, txid, rawTxHex, answer);
  co_await applied;
}

// ---- handed-over payments the processor does not know ----

Future<std::optional<ARCActor::StatusCheck>> ARCActor::resendHandedOver(std::string walletId,
                                                                       BitcoinTransaction transaction) {
  // An empty result means that nothing was resent or that the resubmission failed. The conditions
  // held on the transaction itself come first, and storage is read only for one that passes them.
  if (!arcService_) co_return std::nullopt;
  if (transaction.status != TransactionStatus::pending && transaction.status != TransactionStatus::broadcast) {
    co_return std::nullopt;
  }
  if (!transaction.isIncoming() || transaction.rawHex.empty()) co_return std::nullopt;
  const std::string txid = transaction.txid;
  const DateTime now = loopNow();
  // The time is compared strictly: after a resubmission at 12:00, a call at 12:29 stops here and
  // one at 12:30 goes on.
  if (auto next = nextResend_.find(txid); next != nextResend_.end() && now.isBefore(next->second)) {
    co_return std::nullopt;
  }
  auto storage = storage_;
  Future<std::optional<DeferredPayment>> held = storage->getDeferredPayment(walletId, txid);
  if (co_await held) co_return std::nullopt;
  Future<std::optional<std::int64_t>> best = bestHeightOrNull();
  const std::optional<std::int64_t> height = co_await best;
  if (!isFinal(transaction.rawHex, height, now)) co_return std::nullopt;

  // Set before sending, so a failed resubmission waits the full pause too. The returns above leave
  // it alone, so a transaction that is not yet final is looked at again on the next call.
  nextResend_[txid] = now + arc_retry::kResendPause;
  arc_retry::retryLog().info("ARC does not know " + txid + ", a payment handed to wallet " + walletId +
                             "; sending it again");
  std::optional<std::string> failure;
  try {
    Future<ArcAnswerPtr> submitted = submit(transaction.rawHex, nullptr);
    ArcAnswerPtr answer = co_await submitted;
    const std::string status(answer->statusText());
    arc_retry::retryLog().info("ARC answered " + status + " for the resent " + txid);
    Future<std::optional<ProofHeaderStatus>> applied = applySubmitAnswer(walletId, txid, transaction.rawHex, answer);
    StatusCheck check;
    // Any answer counts as a change, a rejection included; `networkStatus` tells which one it was.
    check.outcome = CheckOutcome::changed;
    check.networkStatus = status;
    check.proofStatus = co_await applied;
    co_return check;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  arc_retry::retryLog().info("ARC did not take the resent " + txid + ": " + failure.value_or(""));
  co_return std::nullopt;
}

// Raw hex that cannot be decoded counts as not final, which keeps it from being sent.
bool ARCActor::isFinal(const std::string& rawHex, std::optional<std::int64_t> bestHeight, const DateTime& now) {
  try {
    return bsv::isFinalTransaction(bsv::Transaction::fromHex(rawHex), bestHeight, now);
  } catch (const std::exception&) {
    return false;
  }
}

Future<std::optional<std::int64_t>> ARCActor::bestHeightOrNull() {
  auto storage = storage_;
  std::optional<std::int64_t> best;
  try {
    Future<std::int64_t> read = storage->getBestHeight();
    const std::int64_t height = co_await read;
    // Heights below 1 count as unknown, just like a failed read, so the caller gets one empty case
    // instead of an exception.
    if (height >= 1) best = height;
  } catch (const std::exception&) {
    best.reset();
  }
  co_return best;
}

}  // namespace qm::wallet
