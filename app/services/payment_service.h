#pragma once

// `PaymentService`: the one way the screens, the composer and the agent
// interface pay another user. A payment goes first directly over the
// peer-to-peer payment protocol; the service keeps one waiting outcome per
// request id until the peer-to-peer side reports the payment sent,
// completed or failed, or until kAnswerTimeout passes. When the direct
// attempt fails before money moved (stage "connect" or "request") for
// another reason than the peer-to-peer side being down, or failed at
// "deliver" and the wallet released the held transaction, `pay` sends the
// same payment as an offline payment instead, when an offline-payment
// service runs.
//
// "payment_network" notices from the payee turn a sent payment into a
// completion or a refusal; only the peer that a txid was reported sent to
// can do that. A refusal of a payment that had been handed over raises a
// notification.
//
// Runs on the user-interface loop without locks. Several payments may be
// in flight; they are told apart by request id, session id and txid.
// Every event carries the request id of its payment (none for a session
// whose request nobody named); an outcome for a request nobody waits for
// any more is dropped, its event is published all the same.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/l10n/catalogue.h"
#include "app/services/payment_outcome.h"
#include "platform/async/broadcast.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"

namespace qm::app::p2p_worker {
class P2PIsolateMessage;
class PaymentSentEvent;
class PaymentCompletedEvent;
class PaymentFailedEvent;
}  // namespace qm::app::p2p_worker

namespace qm::app::inbox_services {
class NotificationService;
}

namespace qm::app {
class OfflinePaymentSender;
}

// In a namespace of its own: the start-up's stand-in interface holds the
// plain name until the services are put in its place.
namespace qm::app::payment_services {

class PaymentService final : public std::enable_shared_from_this<PaymentService> {
 public:
  static constexpr Duration kAnswerTimeout = Duration::seconds(150);

  struct Collaborators {
    // Hands one command to the peer-to-peer side; throws StateError while
    // that side is suspended or not started.
    std::function<void(std::shared_ptr<const p2p_worker::P2PIsolateMessage>)> send;
    // The running offline-payment service, or none (no fall-back then).
    std::function<std::shared_ptr<OfflinePaymentSender>()> offlineService;
    // Releases the held transaction of a wallet; true when released.
    std::function<Future<bool>(std::string walletId, std::string txid)> releaseHeld;
    // Where a refused payment is told; none raises nothing.
    std::shared_ptr<inbox_services::NotificationService> notifications;
    // The catalogue of the language the application shows at the moment a
    // notice is raised (its texts are stored as read then); none: English.
    std::function<l10n::Catalogue()> words;
  };

  struct Payment {
    BigInt amount;
    std::string peerId;
    std::string walletId;
    std::optional<std::string> memo = {};
    // A fresh UUID v4 in `pay` when none.
    std::optional<std::string> requestId = {};
    // The payee's wallet that the payee named.
    std::optional<std::string> toWallet = {};
  };

  static std::shared_ptr<PaymentService> create(Collaborators collaborators);
  ~PaymentService();
  PaymentService(const PaymentService&) = delete;
  PaymentService& operator=(const PaymentService&) = delete;

  // The direct attempt, then the offline fall-back where it applies.
  // Errors other than the handled ones (a send refused by the peer-to-peer
  // side, an OfflinePaymentFailure) propagate.
  Future<PaymentOutcome> pay(Payment payment);
  // The direct attempt alone; the request id must be given (ArgumentError).
  Future<PaymentOutcome> initiatePayment(Payment payment);

  BroadcastStream<PaymentEventPtr> events() const { return events_.stream(); }

  void handlePaymentSent(const p2p_worker::PaymentSentEvent& event);
  void handlePaymentCompleted(const p2p_worker::PaymentCompletedEvent& event);
  void handlePaymentFailed(const p2p_worker::PaymentFailedEvent& event);
  // A decoded "payment_network" notice and the peer that left it. Dropped
  // with a log line unless its "txid" was reported sent to `senderPeerId`.
  void handleNetworkNotice(const ValueMap& notice, const std::string& senderPeerId);

  // Closes the event stream; waiting payments still end at their time-out.
  void dispose();

 private:
  struct SessionState {
    PaymentStatus status = PaymentStatus::requesting;
    std::optional<std::string> txid;
  };
  struct Payee {
    BigInt amount;
    std::string peerId;
  };
  struct SentPayment {
    BigInt amount;
    std::string peerId;
    std::optional<std::string> requestId;
    std::string sessionId;
  };
  using Waiter = std::shared_ptr<Completer<PaymentOutcome>>;

  explicit PaymentService(Collaborators collaborators) : collaborators_(std::move(collaborators)) {}

  Future<PaymentOutcome> releaseAfterDeliver(PaymentOutcome outcome, std::string walletId);
  void emit(std::optional<std::string> requestId, PaymentStatus status, std::optional<std::string> txid = {});
  void settle(const std::optional<std::string>& requestId, PaymentOutcome outcome);
  void notifyRefused(const std::optional<std::string>& txid, const std::optional<BigInt>& amount);

  Collaborators collaborators_;
  std::unordered_map<std::string, SessionState> sessions_;
  std::unordered_map<std::string, Waiter> pending_;
  std::unordered_map<std::string, Payee> payees_;
  std::unordered_map<std::string, SentPayment> sentPayments_;
  StreamController<PaymentEventPtr> events_;
};

}  // namespace qm::app::payment_services
