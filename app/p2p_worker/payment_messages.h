#pragma once

// The payment family of the peer-to-peer worker's catalogue: the command
// that starts a direct payment to a peer, the events that report a payment
// session as it goes, the payee's network outcome coming into the worker
// (`PaymentNetworkResult`, whose `frame` is the peer message that tells the
// payer), the notice the worker hands out for the payer's relay mailbox
// when the payer has left the stream, and nine entries of an older
// exchange that the registry still reads but that nothing sends or handles.
//
// Every map starts with "type" and "messageId" and is not read without a
// text "messageId"; none carries "timestamp". No message of this family
// answers another by its message id: payments are matched by "requestId",
// "sessionId" and "txid". The type texts of the messages in use equal their
// class names; those of the older exchange are the class name without its
// ending "Command" or "Event". A key is written even when null unless its
// rule says "when set". Amounts are decimal text where the key is a text and
// a JSON integer where it is an integer; neither reads as the other.
// Session ids are "pay_" and 32 lower-case hexadecimal digits, or "unknown"
// for an attempt that failed before a session existed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/catalogue_key_rules.h"
#include "app/p2p_worker/p2p_isolate_message.h"

namespace qm::app::p2p_worker {

// The payment family's types, for the registry.
std::span<const P2PMessageType> paymentMessageTypes();

// The failure stages of a payment.
namespace payment_stage {
inline constexpr std::string_view kConnect = "connect";
inline constexpr std::string_view kRequest = "request";
inline constexpr std::string_view kPay = "pay";
inline constexpr std::string_view kDeliver = "deliver";
inline constexpr std::string_view kSettle = "settle";
}  // namespace payment_stage

struct InitiatePaymentKeys {
  // The payer's wallet that pays; empty for the default one.
  std::string walletId{};
  std::string recipientPeerId{};
  // Satoshis, decimal text of any size.
  std::string amountSats{};
  // The memo; empty for none.
  std::string description{};
  // The payment service's id of this attempt, echoed in the payer's session
  // events; written only when set.
  std::optional<std::string> requestId{};
  // The payee's wallet that is to receive it; written only when set.
  std::optional<std::string> toWallet{};
};
class InitiatePaymentCommand final : public CatalogueMessage<InitiatePaymentCommand, InitiatePaymentKeys> {
 public:
  static constexpr std::string_view kType = "InitiatePaymentCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("recipientPeerId", &Keys::recipientPeerId),
                  key::text("amountSats", &Keys::amountSats), key::text("description", &Keys::description),
                  key::optTextWhenSet("requestId", &Keys::requestId), key::optTextWhenSet("toWallet", &Keys::toWallet));
  }
};

struct PaymentInvoiceReceivedKeys {
  std::string sessionId{};
  std::string invoiceId{};
  std::vector<std::string> addresses{};
  // The payment's amount, which the invoice was found to match.
  std::int64_t amountSats = 0;
};
// The payer's session holds a matching invoice.
class PaymentInvoiceReceivedEvent final
    : public CatalogueMessage<PaymentInvoiceReceivedEvent, PaymentInvoiceReceivedKeys> {
 public:
  static constexpr std::string_view kType = "PaymentInvoiceReceivedEvent";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("sessionId", &Keys::sessionId), key::text("invoiceId", &Keys::invoiceId),
                  key::texts("addresses", &Keys::addresses), key::integer("amountSats", &Keys::amountSats));
  }
};

struct PaymentBeefSentKeys {
  std::string sessionId{};
  std::string invoiceId{};
  std::string txid{};
};
// The payer's wallet paid the invoice; the package goes to the payee.
class PaymentBeefSentEvent final : public CatalogueMessage<PaymentBeefSentEvent, PaymentBeefSentKeys> {
 public:
  static constexpr std::string_view kType = "PaymentBeefSentEvent";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("sessionId", &Keys::sessionId), key::text("invoiceId", &Keys::invoiceId),
                  key::text("txid", &Keys::txid));
  }
};

struct PaymentValidatingKeys {
  std::string sessionId{};
  std::string txid{};
};
// The payee's wallet checks a received package.
class PaymentValidatingEvent final : public CatalogueMessage<PaymentValidatingEvent, PaymentValidatingKeys> {
 public:
  static constexpr std::string_view kType = "PaymentValidatingEvent";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("sessionId", &Keys::sessionId), key::text("txid", &Keys::txid)); }
};

struct PaymentTxidKeys {
  std::string sessionId{};
  std::string txid{};
  // The payer's own request id, or the one in the payer's request on the
  // payee's side; written only when set.
  std::optional<std::string> requestId{};
};
// The payee took the payment; its network outcome is still to come.
class PaymentSentEvent final : public CatalogueMessage<PaymentSentEvent, PaymentTxidKeys> {
 public:
  static constexpr std::string_view kType = "PaymentSentEvent";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("sessionId", &Keys::sessionId), key::text("txid", &Keys::txid),
                  key::optTextWhenSet("requestId", &Keys::requestId));
  }
};
// A payment completed; on the payer's side the payee reported it on the
// network.
class PaymentCompletedEvent final : public CatalogueMessage<PaymentCompletedEvent, PaymentTxidKeys> {
 public:
  static constexpr std::string_view kType = "PaymentCompletedEvent";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("sessionId", &Keys::sessionId), key::text("txid", &Keys::txid),
                  key::optTextWhenSet("requestId", &Keys::requestId));
  }
};

struct PaymentFailedKeys {
  // "unknown" when the attempt failed before a session existed.
  std::string sessionId{};
  // The failure as a sentence.
  std::string error{};
  std::optional<std::string> requestId{};
  // One of payment_stage; written only when set.
  std::optional<std::string> stage{};
  // The name of the ErrorCode that classifies the failure; written only when
  // set.
  std::optional<std::string> code{};
  // The paying transaction, set when the stage is "deliver".
  std::optional<std::string> txid{};
};
class PaymentFailedEvent final : public CatalogueMessage<PaymentFailedEvent, PaymentFailedKeys> {
 public:
  static constexpr std::string_view kType = "PaymentFailedEvent";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("sessionId", &Keys::sessionId), key::text("error", &Keys::error),
                  key::optTextWhenSet("requestId", &Keys::requestId), key::optTextWhenSet("stage", &Keys::stage),
                  key::optTextWhenSet("code", &Keys::code), key::optTextWhenSet("txid", &Keys::txid));
  }
};

struct PaymentNetworkResultKeys {
  // The received payment's transaction, matched against the payee sessions
  // that wait for the network.
  std::string txid{};
  std::optional<std::string> invoiceId{};
  // The transaction processor's status text.
  std::optional<std::string> networkStatus{};
  // The payment was valid and its status counts as being on the network.
  bool onNetwork = false;
  // Why it is not on the network.
  std::optional<std::string> error{};
};
// The payee's network outcome, from its wallet-request handling.
class PaymentNetworkResult final : public CatalogueMessage<PaymentNetworkResult, PaymentNetworkResultKeys> {
 public:
  static constexpr std::string_view kType = "PaymentNetworkResult";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("txid", &Keys::txid), key::optText("invoiceId", &Keys::invoiceId),
                  key::optText("networkStatus", &Keys::networkStatus), key::flag("onNetwork", &Keys::onNetwork),
                  key::optText("error", &Keys::error));
  }

  // The "payment_network" peer message for the payer of session
  // `sessionId`, a new map: "type", "sessionId", "txid", "onNetwork", then
  // "networkStatus" and "error" only when set. The invoice id is never part
  // of it. Never fails.
  ValueMap frame(const std::string& sessionId) const;
};

struct PaymentNetworkNoticeKeys {
  // The payer's peer id, whose relay mailbox is to receive the notice.
  std::string recipientPeerId{};
  // The PaymentNetworkResult::frame map, unchanged.
  ValueMap notice{};
};
class PaymentNetworkNoticeCommand final
    : public CatalogueMessage<PaymentNetworkNoticeCommand, PaymentNetworkNoticeKeys> {
 public:
  static constexpr std::string_view kType = "PaymentNetworkNoticeCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("recipientPeerId", &Keys::recipientPeerId), key::map("notice", &Keys::notice));
  }
};

// ---- the older exchange: read and written, never sent or handled ----

struct SendPaymentRequestKeys {
  std::string requestId{};
  std::string targetPeerId{};
  std::string amount{};
  std::optional<std::string> description{};
};
class SendPaymentRequestCommand final : public CatalogueMessage<SendPaymentRequestCommand, SendPaymentRequestKeys> {
 public:
  static constexpr std::string_view kType = "SendPaymentRequest";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId), key::text("targetPeerId", &Keys::targetPeerId),
                  key::text("amount", &Keys::amount), key::optText("description", &Keys::description));
  }
};

struct SendInvoiceResponseKeys {
  std::string requestId{};
  std::string targetPeerId{};
  std::string invoiceId{};
  std::vector<std::string> addresses{};
  std::string amount{};
  std::string expiresAt{};
  std::optional<std::string> description{};
};
class SendInvoiceResponseCommand final
    : public CatalogueMessage<SendInvoiceResponseCommand, SendInvoiceResponseKeys> {
 public:
  static constexpr std::string_view kType = "SendInvoiceResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId), key::text("targetPeerId", &Keys::targetPeerId),
                  key::text("invoiceId", &Keys::invoiceId), key::texts("addresses", &Keys::addresses),
                  key::text("amount", &Keys::amount), key::text("expiresAt", &Keys::expiresAt),
                  key::optText("description", &Keys::description));
  }
};

struct SendBEEFPaymentKeys {
  std::string requestId{};
  std::string targetPeerId{};
  std::string invoiceId{};
  std::string beefBytesBase64{};
  std::string txid{};
};
class SendBEEFPaymentCommand final : public CatalogueMessage<SendBEEFPaymentCommand, SendBEEFPaymentKeys> {
 public:
  static constexpr std::string_view kType = "SendBEEFPayment";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId), key::text("targetPeerId", &Keys::targetPeerId),
                  key::text("invoiceId", &Keys::invoiceId), key::text("beefBytesBase64", &Keys::beefBytesBase64),
                  key::text("txid", &Keys::txid));
  }
};

struct SendPaymentStatusKeys {
  std::string requestId{};
  std::string targetPeerId{};
  bool success = false;
  std::optional<std::string> txid{};
  std::optional<std::string> error{};
};
class SendPaymentStatusCommand final : public CatalogueMessage<SendPaymentStatusCommand, SendPaymentStatusKeys> {
 public:
  static constexpr std::string_view kType = "SendPaymentStatus";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId), key::text("targetPeerId", &Keys::targetPeerId),
                  key::flag("success", &Keys::success), key::optText("txid", &Keys::txid),
                  key::optText("error", &Keys::error));
  }
};

struct IncomingPaymentRequestKeys {
  std::string requestId{};
  std::string senderPeerId{};
  std::string amount{};
  std::optional<std::string> description{};
  std::string requestTimestamp{};
};
class IncomingPaymentRequestEvent final
    : public CatalogueMessage<IncomingPaymentRequestEvent, IncomingPaymentRequestKeys> {
 public:
  static constexpr std::string_view kType = "IncomingPaymentRequest";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId), key::text("senderPeerId", &Keys::senderPeerId),
                  key::text("amount", &Keys::amount), key::optText("description", &Keys::description),
                  key::text("requestTimestamp", &Keys::requestTimestamp));
  }
};

struct IncomingInvoiceResponseKeys {
  std::string requestId{};
  std::string senderPeerId{};
  std::string invoiceId{};
  std::vector<std::string> addresses{};
  std::string amount{};
  std::string expiresAt{};
  std::optional<std::string> description{};
};
class IncomingInvoiceResponseEvent final
    : public CatalogueMessage<IncomingInvoiceResponseEvent, IncomingInvoiceResponseKeys> {
 public:
  static constexpr std::string_view kType = "IncomingInvoiceResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId), key::text("senderPeerId", &Keys::senderPeerId),
                  key::text("invoiceId", &Keys::invoiceId), key::texts("addresses", &Keys::addresses),
                  key::text("amount", &Keys::amount), key::text("expiresAt", &Keys::expiresAt),
                  key::optText("description", &Keys::description));
  }
};

struct IncomingBEEFPaymentKeys {
  std::string requestId{};
  std::string senderPeerId{};
  std::string invoiceId{};
  std::string beefBytesBase64{};
  std::string txid{};
  std::string paymentTimestamp{};
};
class IncomingBEEFPaymentEvent final : public CatalogueMessage<IncomingBEEFPaymentEvent, IncomingBEEFPaymentKeys> {
 public:
  static constexpr std::string_view kType = "IncomingBEEFPayment";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId), key::text("senderPeerId", &Keys::senderPeerId),
                  key::text("invoiceId", &Keys::invoiceId), key::text("beefBytesBase64", &Keys::beefBytesBase64),
                  key::text("txid", &Keys::txid), key::text("paymentTimestamp", &Keys::paymentTimestamp));
  }
};

struct IncomingPaymentStatusKeys {
  std::string requestId{};
  std::string senderPeerId{};
  bool success = false;
  std::optional<std::string> txid{};
  std::optional<std::string> error{};
  std::string statusTimestamp{};
};
class IncomingPaymentStatusEvent final
    : public CatalogueMessage<IncomingPaymentStatusEvent, IncomingPaymentStatusKeys> {
 public:
  static constexpr std::string_view kType = "IncomingPaymentStatus";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId), key::text("senderPeerId", &Keys::senderPeerId),
                  key::flag("success", &Keys::success), key::optText("txid", &Keys::txid),
                  key::optText("error", &Keys::error), key::text("statusTimestamp", &Keys::statusTimestamp));
  }
};

struct PaymentProtocolErrorKeys {
  std::string requestId{};
  std::string error{};
  std::optional<std::string> details{};
};
class PaymentProtocolErrorEvent final : public CatalogueMessage<PaymentProtocolErrorEvent, PaymentProtocolErrorKeys> {
 public:
  static constexpr std::string_view kType = "PaymentProtocolError";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId), key::text("error", &Keys::error),
                  key::optText("details", &Keys::details));
  }
};

}  // namespace qm::app::p2p_worker
