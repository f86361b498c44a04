#pragma once

// The values through which a payment attempt reports: `PaymentStatus` (the
// status vocabulary), `PaymentEvent` (progress, published per request id),
// `PaymentOutcome` (the settled result of one attempt) and `PaymentProblems`
// (the rules that turn a failure into the problems the screens show).
//
// A failed direct payment names the step that failed as its stage:
// "connect" (no connection, or the peer-to-peer side is down), "request"
// (no usable invoice), "pay" (the wallet could not pay it), "deliver" (built
// and recorded, never handed over) or "settle" (handed over; acceptance or
// network state unconfirmed, or refused). Only "connect" and "request" mean
// that no money moved, so only they allow another way of paying.
//
// Outcomes and events are immutable values.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/error_code.h"
#include "runtime/message_family.h"
#include "wallet/model/enum.h"

namespace qm::app {

// `processing` is the send screens' own; the payment service never emits it.
QM_ENUM(PaymentStatus, requesting, processing, sent, completed, failed, offlineSending, offlineSent)

// One step of a payment; `requestId` is none for an event of a session
// whose request nobody named.
class PaymentEvent final : public runtime::MessageOf<PaymentEvent> {
 public:
  PaymentEvent(std::optional<std::string> requestId, PaymentStatus status, std::optional<std::string> txid = {})
      : requestId(std::move(requestId)), status(status), txid(std::move(txid)) {}

  const std::optional<std::string> requestId;
  const PaymentStatus status;
  const std::optional<std::string> txid;
};

using PaymentEventPtr = std::shared_ptr<const PaymentEvent>;

struct PaymentOutcome {
  // The caller's request id; for an event without one, the session id.
  std::string requestId;
  PaymentStatus status = PaymentStatus::failed;
  std::optional<std::string> txid = {};
  // Technical text (English), for logs and details.
  std::optional<std::string> error = {};
  std::optional<std::string> stage = {};
  std::optional<std::string> offlinePaymentId = {};
  // The problems when the producer set them.
  std::optional<std::vector<ErrorCode>> storedProblems = {};
  // A payment sent another way (offline): why the direct payment did not
  // go (its problem at "connect" or "request"), so that the card can say
  // what happened, not only where the payment went.
  std::optional<ErrorCode> directProblem = {};

  // storedProblems when set; else, when failed, the one online problem of
  // error and stage; else empty.
  std::vector<ErrorCode> problems() const;
  // The first of problems(), or paymentFailed when there is none.
  ErrorCode problem() const;
  // Failed at "connect" or "request": no money moved.
  bool canPayAnotherWay() const;
  // Failed with paymentUnconfirmed or paymentIncomplete among the problems.
  bool mayHaveArrived() const;
  // Sent offline because only a relay reached the payee: the payee was
  // online, not away.
  bool reachedOnlyThroughRelay() const;
  // canPayAnotherWay() with offlineNotEnabled or offlineUnavailable among
  // the problems.
  bool payeeHasNoWay() const;
  // A failed copy with this error text and these problems; request id,
  // txid, stage and offline payment id stay.
  PaymentOutcome withError(std::string error, std::vector<ErrorCode> problems) const;

  bool operator==(const PaymentOutcome&) const = default;
};

class PaymentProblems {
 public:
  PaymentProblems() = delete;

  // The problem of a failed direct payment: the given code, else the one
  // the error text is classified as, matched with the stage (at "connect",
  // the cause the code names: no route, refused, only a relay, timed out;
  // else paymentUnreachable); insufficientFunds, keychainLocked and
  // keychainUnreadable at any stage. Never fails.
  static ErrorCode online(std::optional<std::string> error, std::optional<std::string> stage,
                          std::optional<ErrorCode> code = std::nullopt);
  // The problem of a failed offline payment: its classified code when that
  // is one an offline payment can show, else offlineFailed.
  static ErrorCode offline(const std::exception& failure);
  static ErrorCode offline(const std::exception_ptr& failure);
  // The offline problem alone when it is insufficientFunds or equals the
  // online one; else the online problem, then the offline one.
  static std::vector<ErrorCode> onlineThenOffline(ErrorCode offline, ErrorCode online);
};

}  // namespace qm::app
