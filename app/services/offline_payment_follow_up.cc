// The offline payment service: following handed-off payments, checks on
// demand and reclaims.

#include <algorithm>
#include <exception>
#include <utility>

#include "app/models/console_line.h"
#include "app/models/worker_answer.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/offline_payment_flow.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::app::payment_services {

namespace offline_payment_follow_up {

using Status = OfflinePaymentSendStatus;

// An empty string counts as no text, the same as an absent one.
bool hasText(const std::optional<std::string>& text) { return text && !text->empty(); }

// The sends for which a network answer can still change the stored row. A reclaimed send belongs
// here only while its reclaim is unsettled; for the rest checkNowInner returns the row without
// asking the wallet worker.
bool isFollowed(const OfflinePaymentSend& send) {
  return send.status == OfflinePaymentSend::kStatusHandedOff || send.status == OfflinePaymentSend::kStatusCollected ||
         send.isUnsettledReclaim();
}

// Confirmed counts as collected too, since in both cases the coins went to the payee and
// reclaimInner must refuse.
bool isCollected(const OfflinePaymentSend& send) {
  return send.status == OfflinePaymentSend::kStatusCollected || send.status == OfflinePaymentSend::kStatusConfirmed;
}

// The confirmed flag wins over the network's word, and MINED without that flag is still only
// collected. An absent or unlisted word gives nullopt, which callers read as nothing new, not as a
// failure.
std::optional<Status> mappedStatus(const worker::DeferredPaymentStatusEvent& event) {
  if (event.confirmed) return Status::confirmed;
  const std::string network = event.networkStatus.value_or("");
  if (network == "REJECTED" || network == "INPUT_SPENT") return Status::failed;
  if (network == "SEEN_ON_NETWORK" || network == "MINED") return Status::collected;
  return std::nullopt;
}

constexpr const char* kCollected = "The payee already collected this payment, so nothing was reclaimed";

}  // namespace offline_payment_follow_up

using namespace offline_payment_follow_up;

// Asks the wallet worker about the send's txid and stores what the answer changes. It works on its
// own copy, so a caller that wants the outcome has to load the row again, as checkNowInner does.
Future<void> OfflinePaymentService::followUp(OfflinePaymentSend send) {
  // Holds the service alive across the awaits below, after which its members are used again.
  auto self = shared_from_this();
  const std::string txid = send.txid.value_or("");
  // A fresh id for each call lets the filter below pick the answer to this very request, even when
  // another check of the same txid is under way.
  const std::string requestId = newUuid();
  worker::CheckDeferredPaymentStatusCommandKeys keys;
  keys.walletId = send.walletId;
  keys.txid = txid;
  keys.requestId = requestId;
  Future<std::shared_ptr<const worker::DeferredPaymentStatusEvent>> checking =
      wallet_->request<worker::DeferredPaymentStatusEvent>(
          std::make_shared<const worker::CheckDeferredPaymentStatusCommand>(std::move(keys)),
          [requestId](const worker::DeferredPaymentStatusEvent& e) { return e.requestId == requestId; },
          kStatusAnswer);
  const auto event = co_await checking;

  // Without a wallet record no later check could learn more, so following ends here. This is
  // tested before any refusal or network word in the same event is looked at.
  if (event->walletHasNoRecord) {
    send.status = std::string(OfflinePaymentSend::kStatusUntracked);
    send.reclaimUnsettled = false;
    send.lastError = std::string(OfflinePaymentSend::kErrorUntracked);
    backoff_.done(send.paymentId);
    consoleLine("[OfflinePayment] " + txid + " is unknown to wallet " + send.walletId + "; no longer followed");
    Future<OfflinePaymentSend> saving = save(std::move(send));
    co_await saving;
    co_return;
  }
  // A check that was not answered says nothing of the payment, whatever
  // else it carries: it stays as it was and is looked at again.
  const std::optional<WorkerRefusal> unanswered = refusalOf(*event);
  if (event->networkStatus && !unanswered) send.networkStatus = event->networkStatus;
  // For example, a refused check that carries MINED maps to nullopt, so neither status nor
  // networkStatus moves.
  const std::optional<Status> mapped = unanswered ? std::nullopt : mappedStatus(*event);
  // This has to come before the branches below, because a failed payment means the opposite for a
  // reclaim: with REJECTED or INPUT_SPENT the coins stayed with the sender. Falling through would
  // store such a send as failed instead of reclaimed.
  if (send.isUnsettledReclaim()) {
    Future<void> settling = settleReclaim(std::move(send), mapped);
    co_await settling;
    co_return;
  }
  if (mapped == Status::confirmed) {
    send.status = std::string(OfflinePaymentSend::kStatusConfirmed);
    backoff_.done(send.paymentId);
    consoleLine("[OfflinePayment] ⛏️ " + txid + " confirmed");
    Future<OfflinePaymentSend> saving = save(std::move(send));
    co_await saving;
    co_return;
  }
  if (mapped == Status::failed) {
    send.status = std::string(OfflinePaymentSend::kStatusFailed);
    // The worker's own wording is preferred. Otherwise the network word picks the text, and only
    // INPUT_SPENT or REJECTED can lead here.
    if (hasText(event->error)) {
      send.lastError = event->error;
    } else {
      send.lastError = std::string(event->networkStatus == "INPUT_SPENT" ? OfflinePaymentSend::kErrorInputSpent
                                                                         : OfflinePaymentSend::kErrorRejected);
    }
    backoff_.done(send.paymentId);
    emit(OfflinePaymentStatus::failed);
    Future<OfflinePaymentSend> saving = save(std::move(send));
    co_await saving;
    co_return;
  }
  // Worked out before the status is overwritten, so that a send already collected does not
  // announce it again on the next SEEN_ON_NETWORK.
  const bool newlyCollected = mapped == Status::collected && send.status == OfflinePaymentSend::kStatusHandedOff;
  // Confirmed and failed have returned above, so a mapped value can only be collected here.
  if (mapped) send.status = std::string(OfflinePaymentSend::kStatusCollected);
  const Duration wait = backoff_.waitFor(send.paymentId);
  backoff_.checked(send.paymentId);
  const std::string detail = hasText(event->error) ? " (" + *event->error + ")" : std::string();
  consoleLine("[OfflinePayment] ⏳ " + txid + " " +
              (unanswered ? std::string("not checked") : event->networkStatus.value_or("not seen yet")) + detail +
              "; next check in " + std::to_string(wait.inSeconds()) + "s");
  Future<OfflinePaymentSend> saving = save(std::move(send));
  co_await saving;
  // Announced after the save, so a listener that loads the row finds it collected, and a save that
  // throws announces nothing.
  if (newlyCollected) emit(OfflinePaymentStatus::collected);
}

// Decides the race between a reclaim and the payee by how the payment's own txid fared.
// INPUT_SPENT arrives as failed and settles the send as reclaimed; MINED arrives as collected and
// hands it to the payee.
Future<void> OfflinePaymentService::settleReclaim(OfflinePaymentSend send, std::optional<OfflinePaymentSendStatus> mapped) {
  auto self = shared_from_this();
  std::optional<std::string> settled;
  if (mapped == Status::collected) settled = std::string(OfflinePaymentSend::kStatusCollected);
  if (mapped == Status::confirmed) settled = std::string(OfflinePaymentSend::kStatusConfirmed);
  if (mapped == Status::failed) settled = std::string(OfflinePaymentSend::kStatusReclaimed);
  // No verdict yet: the reclaim stays unsettled for a later check, and the save keeps the network
  // word followUp may have just put on the send.
  if (!settled) {
    backoff_.checked(send.paymentId);
    Future<OfflinePaymentSend> saving = save(std::move(send));
    co_await saving;
    co_return;
  }
  send.status = *settled;
  // Both this text and the flag below are cleared, since the tick's condition, as the benchmark
  // spells it out, can select a reclaimed row by either of them.
  send.lastError.reset();
  send.reclaimUnsettled = false;
  backoff_.done(send.paymentId);
  const std::string txid = send.txid.value_or("");
  Future<OfflinePaymentSend> saving = save(std::move(send));
  co_await saving;
  // A reclaim that held needs no event; collected and confirmed are both announced as collected.
  if (*settled != OfflinePaymentSend::kStatusReclaimed) {
    consoleLine("[OfflinePayment] " + txid + " reached the network before its reclaim: the payee has it");
    emit(OfflinePaymentStatus::collected);
  }
}

// ---- taking a payment exclusively ----

Future<void> OfflinePaymentService::takeExclusively(std::string paymentId) {
  auto self = shared_from_this();
  // There is no await between the last look and the insert, so two coroutines on the same event
  // loop cannot both take the id. Waiters poll, so they are not served in order of arrival.
  while (inFlight_.contains(paymentId)) {
    Future<void> waiting = delay(kExclusivePoll);
    co_await waiting;
  }
  // The caller must erase the id on every path. The hold is not reentrant: taking the same id
  // again while holding it would poll forever, which is why reclaimInner calls checkNowInner and
  // not checkNow.
  inFlight_.insert(paymentId);
}

Future<std::optional<OfflinePaymentSend>> OfflinePaymentService::checkNow(std::string paymentId) {
  auto self = shared_from_this();
  Future<void> taking = takeExclusively(paymentId);
  co_await taking;
  // A failure is kept and rethrown after the erase, so success and failure both release the id.
  // Left behind, it would block every later check or reclaim of this payment.
  std::exception_ptr failure;
  std::optional<OfflinePaymentSend> result;
  try {
    Future<std::optional<OfflinePaymentSend>> checking = checkNowInner(paymentId);
    result = co_await checking;
  } catch (...) {
    failure = std::current_exception();
  }
  inFlight_.erase(paymentId);
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

// Expects the caller to hold the payment. An unknown id gives nullopt; a send without txid or no
// longer followed comes back as stored.
Future<std::optional<OfflinePaymentSend>> OfflinePaymentService::checkNowInner(std::string paymentId) {
  auto self = shared_from_this();
  std::optional<OfflinePaymentSend> send = load(paymentId);
  if (!send || !send->txid || !isFollowed(*send)) co_return send;
  Future<void> following = followUp(*send);
  co_await following;
  co_return load(paymentId);
}

Future<OfflinePaymentSend> OfflinePaymentService::reclaim(std::string paymentId) {
  auto self = shared_from_this();
  Future<void> taking = takeExclusively(paymentId);
  co_await taking;
  std::exception_ptr failure;
  std::optional<OfflinePaymentSend> result;
  try {
    Future<OfflinePaymentSend> reclaiming = reclaimInner(paymentId);
    result = co_await reclaiming;
  } catch (...) {
    failure = std::current_exception();
  }
  inFlight_.erase(paymentId);
  if (failure) std::rethrow_exception(failure);
  // Without a failure the result was assigned, so there is a value to move out.
  co_return std::move(*result);
}

// Runs with the payment held by reclaim. It returns the stored send only if the reclaim went out
// and throws otherwise.
Future<OfflinePaymentSend> OfflinePaymentService::reclaimInner(std::string paymentId) {
  auto self = shared_from_this();
  std::optional<OfflinePaymentSend> send = load(paymentId);
  if (!send) throw OfflinePaymentFailure("No such payment", ErrorCode::unknown);
  // The payee may have broadcast since the last check, so the network is asked first. A send
  // stored as handed off can turn out collected here, and the tests below then see the fresh row.
  if (send->status == OfflinePaymentSend::kStatusHandedOff && send->txid) {
    std::optional<OfflinePaymentSend> fresh;
    bool checked = true;
    try {
      Future<std::optional<OfflinePaymentSend>> checking = checkNowInner(paymentId);
      fresh = co_await checking;
    } catch (const std::exception&) {
      checked = false;
    }
    if (!checked) {
      throw OfflinePaymentFailure(
          "The network could not be asked about this payment, so nothing was reclaimed. Try again later.",
          ErrorCode::reclaimCannotCheck);
    }
    if (fresh) send = std::move(fresh);
  }
  if (isCollected(*send)) throw OfflinePaymentCollected(kCollected);
  if (send->status == OfflinePaymentSend::kStatusUntracked) {
    throw OfflinePaymentUntracked("The wallet has no record of this payment, so nothing was reclaimed");
  }
  if (send->status == OfflinePaymentSend::kStatusFailed) {
    throw OfflinePaymentFailure("This payment failed, so nothing is held and there is nothing to reclaim",
                                ErrorCode::reclaimNothingHeld);
  }
  // Catches what the specific refusals above leave over, such as a send already reclaimed or one
  // without a txid.
  if (send->status != OfflinePaymentSend::kStatusHandedOff || !send->txid) {
    throw OfflinePaymentFailure("Only a payment waiting for the payee can be reclaimed", ErrorCode::reclaimNotWaiting);
  }

  const std::string txid = *send->txid;
  const std::string requestId = newUuid();
  worker::ReclaimDeferredPaymentCommandKeys keys;
  keys.walletId = send->walletId;
  keys.txid = txid;
  keys.reason = "Never taken by " + send->recipientPeerId;
  keys.requestId = requestId;
  Future<std::shared_ptr<const worker::DeferredPaymentReclaimedEvent>> reclaiming =
      wallet_->request<worker::DeferredPaymentReclaimedEvent>(
          std::make_shared<const worker::ReclaimDeferredPaymentCommand>(std::move(keys)),
          [requestId](const worker::DeferredPaymentReclaimedEvent& e) { return e.requestId == requestId; },
          kReclaimAnswer);
  const auto event = co_await reclaiming;

  const std::optional<WorkerRefusal> refused = refusalOf(*event);
  // A refusal that still names a reclaim txid and no competitor counts as sent with its outcome
  // open. It is stored through markReclaimed with false and left to later checks, which
  // settleReclaim concludes.
  const bool wentOut = !refused || (hasText(event->reclaimTxid) && event->competingTxids.empty());
  if (wentOut) {
    send->markReclaimed(event->networkStatus, !refused);
    if (!refused) {
      backoff_.done(paymentId);
    } else {
      backoff_.checked(paymentId);
    }
    Future<OfflinePaymentSend> saving = save(std::move(*send));
    OfflinePaymentSend stored = co_await saving;
    consoleLine("[OfflinePayment] ↩️ Reclaimed " + txid + " (" + std::to_string(event->reclaimedSatoshis.value_or(0)) +
                " sats back, self-spend " + event->reclaimTxid.value_or("") + ")");
    co_return stored;
  }
  // The payment's own txid among the competitors means the payee's broadcast took the coins. Any
  // other competitor falls through to one more check.
  if (std::find(event->competingTxids.begin(), event->competingTxids.end(), txid) != event->competingTxids.end()) {
    backoff_.checked(paymentId);
    throw OfflinePaymentCollected(kCollected);
  }
  bool collectedMeanwhile = false;
  try {
    Future<std::optional<OfflinePaymentSend>> checking = checkNowInner(paymentId);
    const std::optional<OfflinePaymentSend> fresh = co_await checking;
    collectedMeanwhile = fresh && isCollected(*fresh);
  } catch (const std::exception&) {
    // The reclaim's own failure is the one reported.
  }
  if (collectedMeanwhile) throw OfflinePaymentCollected(kCollected);
  // The check above may have saved a newer row, so the failure is marked on that one; saving the
  // older copy would undo its changes.
  std::optional<OfflinePaymentSend> latest = load(paymentId);
  OfflinePaymentSend failed = latest ? std::move(*latest) : std::move(*send);
  failed.markReclaimFailed(event->error);
  Future<OfflinePaymentSend> saving = save(std::move(failed));
  co_await saving;
  // The reclaim did not go out: the answer is a refusal.
  const std::string why =
      refusalOf(*event, {.context = "The payment could not be reclaimed", .unnamed = "unknown error"})->message();
  throw OfflinePaymentFailure(why, ErrorCode::reclaimFailed);
}

}  // namespace qm::app::payment_services
