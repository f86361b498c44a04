/*
 * Pays a peer and joins the payment protocol's scattered answers into one outcome for the caller
 * and a stream of status events. `pay` tries the online way through `initiatePayment` and, if that
 * outcome allows it, sends the payment offline. `initiatePayment` leaves a waiter under the
 * request id, sends the command and waits; the handlers complete that waiter through `settle`. The
 * caller is already answered when the payment is sent, so the network's later verdict reaches the
 * user by events and, for a refusal, a notification. For that the payee noted at the start is
 * copied into a record by txid, against which later notices are checked.
 */
#include "app/services/payment_service.h"

#include <exception>

#include "app/models/console_line.h"
#include "app/models/notification_texts.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/services/notification_service.h"
#include "app/services/offline_payment_sender.h"
#include "app/services/offline_payment_service.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "wallet/model/enum.h"

namespace qm::app::payment_services {

namespace pw = p2p_worker;

namespace {

void paymentLog(const std::string& line) { consoleLine("[PaymentService] " + line); }

// A `txid` in a failed outcome tells the caller that a transaction exists in spite of the failure;
// it is left out when none is known or when it was released.
PaymentOutcome failedOutcome(std::string requestId, std::optional<std::string> txid, std::optional<std::string> error,
                             std::optional<std::string> stage, std::vector<ErrorCode> problems) {
  PaymentOutcome out;
  out.requestId = std::move(requestId);
  out.status = PaymentStatus::failed;
  out.txid = std::move(txid);
  out.error = std::move(error);
  out.stage = std::move(stage);
  out.storedProblems = std::move(problems);
  return out;
}

}  // namespace

// The service must be owned by a shared_ptr, because its coroutines call `shared_from_this` to
// keep it alive while they wait.
std::shared_ptr<PaymentService> PaymentService::create(Collaborators collaborators) {
  return std::shared_ptr<PaymentService>(new PaymentService(std::move(collaborators)));
}

PaymentService::~PaymentService() = default;

// Closes the event stream only; waiters, payees and sent records are left as they are.
void PaymentService::dispose() { events_.close(); }

void PaymentService::emit(std::optional<std::string> requestId, PaymentStatus status,
                          std::optional<std::string> txid) {
  events_.add(std::make_shared<const PaymentEvent>(std::move(requestId), status, std::move(txid)));
}

// The first answer wins. A payment that is sent and later completed settles twice, and the second
// call finds no waiter and does nothing; the same holds for an answer after the timeout.
void PaymentService::settle(const std::optional<std::string>& requestId, PaymentOutcome outcome) {
  if (!requestId) return;
  auto it = pending_.find(*requestId);
  if (it == pending_.end()) return;
  // The copy keeps the completer alive past the erase, and the entry is gone before anyone woken
  // by the completion can look at `pending_`.
  Waiter waiter = it->second;
  pending_.erase(it);
  if (!waiter->isCompleted()) waiter->complete(std::move(outcome));
}

// Runs the online attempt and then, at most once, the offline one. A `p2pFailed` problem, which
// `initiatePayment` gives when the command could not even be sent, ends here without an offline
// attempt.
Future<PaymentOutcome> PaymentService::pay(Payment payment) {
  std::shared_ptr<PaymentService> self = shared_from_this();
  // Fixed before the first attempt, so that the events and the outcome of both ways carry the same
  // id.
  if (!payment.requestId) payment.requestId = crypto::uuidV4();
  const std::string requestId = *payment.requestId;
  Future<PaymentOutcome> direct = initiatePayment(payment);
  PaymentOutcome outcome = co_await direct;
  if (!outcome.canPayAnotherWay() || outcome.problem() == ErrorCode::p2pFailed) co_return outcome;

  // Asked for only when the fallback is needed; both an unset getter and a null sender count as
  // offline payments being unavailable.
  std::shared_ptr<OfflinePaymentSender> offline =
      self->collaborators_.offlineService ? self->collaborators_.offlineService() : nullptr;
  const std::string onlineError = outcome.error.value_or("");
  if (!offline) {
    // The offline code is the first argument and the online problem the second, the reverse of the
    // order in the function's name.
    co_return outcome.withError(onlineError + ". Offline payments are not available.",
                                PaymentProblems::onlineThenOffline(ErrorCode::offlineUnavailable, outcome.problem()));
  }
  paymentLog("📭 Recipient unreachable (" + outcome.stage.value_or("") + "); sending offline");
  // A listener may already have had `failed` for this id from `handlePaymentFailed`, so that
  // status is not final while `pay` is still running.
  self->emit(requestId, PaymentStatus::offlineSending);

  OfflinePaymentOrder order;
  order.amountSats = payment.amount.toInt64();
  order.memo = payment.memo;
  order.recipientPeerId = payment.peerId;
  order.toWallet = payment.toWallet;
  order.walletId = payment.walletId;
  std::exception_ptr failure;
  std::optional<OfflinePaymentSendResult> sent;
  // Only an `OfflinePaymentFailure` becomes a failed outcome; other exceptions leave through the
  // future of `pay`. After this block either `sent` or `failure` is set.
  try {
    Future<OfflinePaymentSendResult> sending = offline->sendOfflinePayment(std::move(order));
    sent = co_await sending;
  } catch (const OfflinePaymentFailure&) {
    failure = std::current_exception();
  }
  if (sent) {
    self->emit(requestId, PaymentStatus::offlineSent, sent->txid);
    PaymentOutcome out;
    out.requestId = requestId;
    out.status = PaymentStatus::offlineSent;
    out.txid = sent->txid;
    out.offlinePaymentId = sent->paymentId;
    // Keeps the reason the online way failed, although the payment itself went out.
    out.directProblem = outcome.problem();
    co_return out;
  }
  std::string message;
  try {
    // Without `sent` the catch above has run, so `failure` is not null. Rethrowing is how the
    // message is read from the stored exception.
    std::rethrow_exception(failure);
  } catch (const OfflinePaymentFailure& e) {
    message = e.message();
  }
  // An online error "peer offline" and an offline message "no funds" give "peer offline. Offline:
  // no funds".
  const std::string text = onlineError + ". Offline: " + message;
  const auto problems = PaymentProblems::onlineThenOffline(PaymentProblems::offline(failure), outcome.problem());
  paymentLog("❌ Offline fallback failed: " + text);
  self->emit(requestId, PaymentStatus::failed);
  co_return outcome.withError(text, problems);
}

// One online attempt, without fallback. The request id is required because it is the key by which
// the answer finds its waiter.
Future<PaymentOutcome> PaymentService::initiatePayment(Payment payment) {
  if (!payment.requestId) throw ArgumentError("initiatePayment needs a request id");
  std::shared_ptr<PaymentService> self = shared_from_this();
  const std::string requestId = *payment.requestId;
  paymentLog("💸 Initiating payment to " + payment.peerId);
  paymentLog("   Amount: " + payment.amount.toString() + " sats");
  paymentLog("   Wallet: " + payment.walletId);
  paymentLog("   Request: " + requestId);

  Waiter waiter = std::make_shared<Completer<PaymentOutcome>>();
  // Registered before the command is sent, so an answer that comes while `send` is still running
  // finds its waiter. A second attempt with the same id replaces the entry.
  self->pending_[requestId] = waiter;
  // The sent event brings ids but neither amount nor peer, so `handlePaymentSent` takes them from
  // here.
  self->payees_[requestId] = Payee{payment.amount, payment.peerId};

  pw::InitiatePaymentKeys keys;
  keys.walletId = payment.walletId;
  keys.recipientPeerId = payment.peerId;
  keys.amountSats = payment.amount.toString();
  keys.description = payment.memo.value_or("");
  keys.requestId = requestId;
  keys.toWallet = payment.toWallet;
  // Removes the entry only while it still holds this call's waiter; without the comparison an
  // attempt that ends late would remove the waiter of a newer one with the same id.
  auto dropOwn = [self, requestId, waiter]() {
    auto it = self->pending_.find(requestId);
    if (it != self->pending_.end() && it->second == waiter) self->pending_.erase(it);
  };
  try {
    self->collaborators_.send(std::make_shared<const pw::InitiatePaymentCommand>(std::move(keys)));
  } catch (const StateError& e) {
    dropOwn();
    self->payees_.erase(requestId);
    paymentLog("❌ Not sent: " + e.message());
    co_return failedOutcome(requestId, std::nullopt, e.message(), std::string(pw::payment_stage::kConnect),
                            {ErrorCode::p2pFailed});
  } catch (...) {
    dropOwn();
    self->payees_.erase(requestId);
    throw;
  }
  self->emit(requestId, PaymentStatus::requesting);

  std::optional<PaymentOutcome> outcome;
  try {
    // Bounds the wait, since the protocol may never answer. The empty catch leaves `outcome`
    // unset, and that is the sign of a timeout below.
    Future<PaymentOutcome> answered = timeout(waiter->future(), kAnswerTimeout);
    outcome = co_await answered;
  } catch (const TimeoutError&) {
  }
  dropOwn();
  // The `payees_` entry outlives a timeout, so a sent event that comes late still gets its record
  // and a refusal after it can be told to the user.
  if (!outcome) {
    self->emit(requestId, PaymentStatus::failed);
    co_return failedOutcome(requestId, std::nullopt, std::string("No response from the payment protocol"),
                            std::string(pw::payment_stage::kSettle), {ErrorCode::paymentIncomplete});
  }
  // A failure while delivering can leave the transaction held by the wallet, so the caller is
  // answered only after the attempt to release it.
  if (outcome->status == PaymentStatus::failed && outcome->stage == pw::payment_stage::kDeliver) {
    Future<PaymentOutcome> released = self->releaseAfterDeliver(*outcome, payment.walletId);
    co_return co_await released;
  }
  co_return *outcome;
}

// Turns a failure to deliver into one of two outcomes. After a release it is a connect failure
// with `paymentUnreachable` and no txid; otherwise it is a settle failure with
// `paymentUnconfirmed` that keeps the txid if there is one. `pay` decides on the offline way from
// this rewritten outcome.
Future<PaymentOutcome> PaymentService::releaseAfterDeliver(PaymentOutcome outcome, std::string walletId) {
  std::shared_ptr<PaymentService> self = shared_from_this();
  const std::string error = outcome.error.value_or("");
  bool released = false;
  // Without a txid or a release callback nothing is tried, and the payment is treated as still
  // held.
  if (outcome.txid && self->collaborators_.releaseHeld) {
    try {
      Future<bool> releasing = self->collaborators_.releaseHeld(walletId, *outcome.txid);
      released = co_await releasing;
    } catch (const std::exception& e) {
      // A release that could not run leaves the transaction held, as a
      // refused one does.
      paymentLog("Release of " + *outcome.txid + " failed: " + errorText(e));
    }
  }
  if (released) {
    paymentLog("🔓 Released " + *outcome.txid + ", which never reached the payee");
    co_return failedOutcome(outcome.requestId, std::nullopt, error + ". Released " + *outcome.txid,
                            std::string(pw::payment_stage::kConnect), {ErrorCode::paymentUnreachable});
  }
  paymentLog("Could not release " + outcome.txid.value_or("the payment (no txid)") + "; it stays held");
  co_return failedOutcome(outcome.requestId, outcome.txid, error, std::string(pw::payment_stage::kSettle),
                          {ErrorCode::paymentUnconfirmed});
}

// Notes the payment as sent and answers the caller without waiting for the network. The records
// are written before the event and the answer go out, so code reacting to either finds them in
// place.
void PaymentService::handlePaymentSent(const pw::PaymentSentEvent& event) {
  paymentLog("📨 Payment sent, waiting for the network: " + event.txid);
  sessions_[event.sessionId] = SessionState{PaymentStatus::sent, event.txid};
  if (event.requestId) {
    auto payee = payees_.find(*event.requestId);
    // A payment without a request id or a known payee gets no record, so `handleNetworkNotice`
    // will drop notices about it.
    if (payee != payees_.end()) {
      sentPayments_[event.txid] =
          SentPayment{payee->second.amount, payee->second.peerId, event.requestId, event.sessionId};
    }
  }
  emit(event.requestId, PaymentStatus::sent, event.txid);
  PaymentOutcome out;
  out.requestId = event.requestId.value_or(event.sessionId);
  out.status = PaymentStatus::sent;
  out.txid = event.txid;
  settle(event.requestId, std::move(out));
}

// Reached from the protocol's own event and from a peer's notice. If the sent event came first,
// the caller has its answer already and only the status event carries the news.
void PaymentService::handlePaymentCompleted(const pw::PaymentCompletedEvent& event) {
  paymentLog("✅ Payment completed");
  paymentLog("   Session: " + event.sessionId);
  paymentLog("   Txid: " + event.txid);
  // Only a sent session's state is read later (a failure after it is a
  // refusal); an ended one is dropped, so the map does not grow per payment.
  sessions_.erase(event.sessionId);
  // With the record gone, a repeated notice for this txid is dropped.
  sentPayments_.erase(event.txid);
  if (event.requestId) payees_.erase(*event.requestId);
  emit(event.requestId, PaymentStatus::completed, event.txid);
  PaymentOutcome out;
  out.requestId = event.requestId.value_or(event.sessionId);
  out.status = PaymentStatus::completed;
  out.txid = event.txid;
  settle(event.requestId, std::move(out));
}

// Handles failures both before and after sending. What was noted for the session tells them apart,
// so it is read before it is erased.
void PaymentService::handlePaymentFailed(const pw::PaymentFailedEvent& event) {
  paymentLog("❌ Payment failed");
  paymentLog("   Session: " + event.sessionId);
  paymentLog("   Stage: " + event.stage.value_or(""));
  paymentLog("   Error: " + event.error);
  SessionState previous;
  if (auto known = sessions_.find(event.sessionId); known != sessions_.end()) {
    previous = known->second;
    sessions_.erase(known);
  }
  // Copied out before the erase, because the notification below still needs the amount.
  std::optional<SentPayment> removed;
  if (previous.txid) {
    auto it = sentPayments_.find(*previous.txid);
    if (it != sentPayments_.end()) {
      removed = it->second;
      sentPayments_.erase(it);
    }
  }
  if (event.requestId) payees_.erase(*event.requestId);
  // The caller was told "sent" and is no longer waiting, so a notification has to carry the
  // refusal.
  if (previous.status == PaymentStatus::sent) {
    notifyRefused(previous.txid, removed ? std::optional<BigInt>(removed->amount) : std::nullopt);
  }
  std::optional<ErrorCode> code;
  // The event names its code by the enumerator's name, as `handleNetworkNotice` does with
  // "paymentRefusedByNetwork".
  if (event.code) code = wallet::enumByName<ErrorCode>(std::string_view(*event.code));
  const ErrorCode problem = PaymentProblems::online(event.error, event.stage, code);
  emit(event.requestId, PaymentStatus::failed);
  settle(event.requestId,
         failedOutcome(event.requestId.value_or(event.sessionId), event.txid, event.error, event.stage, {problem}));
}

// Takes a peer's word about a payment only if this service has a record of sending that txid and
// the sender is the payee in the record. Accepted notices are turned into the protocol's own
// events, so both sources share the same handlers.
void PaymentService::handleNetworkNotice(const ValueMap& notice, const std::string& senderPeerId) {
  const Value* txidValue = notice.find("txid");
  const std::string txid = txidValue != nullptr && txidValue->isText() ? txidValue->asText() : std::string();
  // A missing or non-text txid goes straight to `end()`, so it is never looked up as an empty
  // string.
  auto record = txidValue != nullptr && txidValue->isText() ? sentPayments_.find(txid) : sentPayments_.end();
  if (record == sentPayments_.end() || record->second.peerId != senderPeerId) {
    paymentLog("Dropped a payment notice from " + senderPeerId + " for " + txid);
    return;
  }
  // A copy, because the handlers called below erase this record from `sentPayments_`.
  const SentPayment sent = record->second;
  const Value* onNetwork = notice.find("onNetwork");
  // Only a boolean true completes the payment; false, a missing field or another type goes on to
  // the refusal.
  if (onNetwork != nullptr && onNetwork->isBool() && onNetwork->asBool()) {
    pw::PaymentTxidKeys keys;
    keys.sessionId = sent.sessionId;
    keys.txid = txid;
    keys.requestId = sent.requestId;
    handlePaymentCompleted(pw::PaymentCompletedEvent(std::move(keys)));
    return;
  }
  // The text under "error" goes before "networkStatus". A notice with only a networkStatus of
  // "REJECTED" ends the message with ": REJECTED".
  std::string reason = "no reason given";
  if (const Value* error = notice.find("error"); error != nullptr && error->isText()) {
    reason = error->asText();
  } else if (const Value* status = notice.find("networkStatus"); status != nullptr && status->isText()) {
    reason = status->asText();
  }
  pw::PaymentFailedKeys keys;
  keys.sessionId = sent.sessionId;
  keys.requestId = sent.requestId;
  keys.stage = std::string(pw::payment_stage::kSettle);
  keys.code = "paymentRefusedByNetwork";
  keys.error = "The network refused payment " + txid + ": " + reason;
  // The session was noted as sent together with this record, which is what makes
  // `handlePaymentFailed` notify the user.
  handlePaymentFailed(pw::PaymentFailedEvent(std::move(keys)));
}

// Does nothing without a notification service. Txid and amount are added only when known.
void PaymentService::notifyRefused(const std::optional<std::string>& txid, const std::optional<BigInt>& amount) {
  if (!collaborators_.notifications) return;
  inbox_services::NewNotification notice;
  notice.title = notificationText(kNotificationPaymentRefusedTitle);
  notice.body = notificationText(kErrorPaymentRefusedByNetwork);
  ValueMapBuilder metadata;
  if (txid) metadata.set("txid", Value(*txid));
  if (amount) metadata.set("amount", Value(amount->toString()));
  notice.metadata = std::move(metadata).build();
  // The route needs the txid as its parameter, so without one the notification opens nothing.
  if (txid) {
    notice.actionRoute = "/wallet/transaction";
    ValueMapBuilder params;
    params.set("txid", Value(*txid));
    notice.actionParams = std::move(params).build();
  }
  notice.priority = 2;
  // Adding can fail by throwing here or later through its future. Both are logged and go no
  // further, so the failure handling that called this still emits its event and settles.
  try {
    Future<AppNotification> adding = collaborators_.notifications->addNotification(std::move(notice));
    adding.onComplete([](const Future<AppNotification>& done) {
      if (!done.hasError()) return;
      try {
        // Called for its exception alone: `get` rethrows the stored error so that its text can be
        // logged.
        done.get();
      } catch (const std::exception& e) {
        paymentLog("Failed to create the refused-payment notification: " + errorText(e));
      }
    });
  } catch (const std::exception& e) {
    paymentLog("Failed to create the refused-payment notification: " + errorText(e));
  }
}

}  // namespace qm::app::payment_services
