#pragma once

// The twenty channel events: everything that happens to one side's record of
// a payment channel, as the journal of its aggregate keeps it.
//
// `ChannelEvent` is a `runtime::SerializableEvent` whose aggregate id is the
// channel id and whose aggregate type is "PaymentChannel". Its stored map is
// the runtime's map form ("eventId", "timestamp", "version", "metadata",
// "type", "aggregateId", "aggregateType"), then "channelId", then the event's
// own keys in the order of its field table.
//
// Each class is declared once with the runtime's message-family idiom:
// `final`, deriving from `runtime::EventOf<Class, "<type name>", ChannelEvent>`
// and from a plain struct of its fields (`<Class>Fields`), with one table,
// `fields()`, that writes the map form and reads it back (the rules of
// wallet_event_fields.h): amounts (keys ending in Sats) as decimal text;
// indexes, sequence numbers, lock times and counts as integers; a key marked
// "or null" written as null when empty; "settlementTxHex" of the closed
// event written only when present.
//
// Reading a stored map (readChannelEvent): "channelId" must be text; each
// key is read by its rule (a required key missing or of another kind is a
// TypeError, an amount text that is no integer a FormatError); the defaults
// for a missing or null key are an empty ancestor list, walletRecorded
// false, an empty funding-failure reason and closing balances of 0.
// "eventId", "version" and "metadata" take the runtime's defaults when
// absent; "timestamp" absent or null gives the time of reading, a date-time
// is kept, text is read as ISO 8601, and any other value fails with
// ArgumentError "Invalid timestamp type: <kind>".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "runtime/event.h"
#include "runtime/event_registry.h"
#include "runtime/message_family.h"
#include "wallet/core/wallet_event_fields.h"

namespace qm::wallet {

class ChannelEvent : public runtime::SerializableEvent {
 public:
  static constexpr const char* kAggregateType = "PaymentChannel";

  ChannelEvent(std::string channelId, runtime::EventOptions options)
      : SerializableEvent(std::move(channelId), kAggregateType, std::move(options)) {}

  const std::string& channelId() const { return aggregateId(); }

  // The event's own keys, without "channelId": a new map on each call.
  ValueMap getChannelEventData() const;
};

namespace event_fields {

// An amount as decimal text that reads 0 when absent or null.
struct AmountOrZeroRule {
  Value write(const BigInt& v) const { return Value(v.toString()); }
  bool isWritten(const BigInt&) const { return true; }
  BigInt read(const Value& map, std::string_view key) const;
};

// The table of a channel event: "channelId", the aggregate id, then its own
// fields.
template <class... F>
constexpr auto channelFields(F... fields) {
  return std::tuple<AggregateIdField, F...>(AggregateIdField{"channelId"}, std::move(fields)...);
}

template <class C>
constexpr auto amount(std::string_view name, BigInt C::*m) {
  return with(name, m, WholeNumberTextRule{});
}
template <class C>
constexpr auto amountOrZero(std::string_view name, BigInt C::*m) {
  return with(name, m, AmountOrZeroRule{});
}

// The base fields of a stored channel event (see the top of this file).
runtime::EventOptions readChannelEventOptions(const ValueMap& stored);

}  // namespace event_fields

// Rebuilds a channel event of class E from its stored map through E's table.
template <class E>
std::shared_ptr<const E> readChannelEvent(const ValueMap& stored) {
  const Value map(stored);
  std::string channelId = map.requireText("channelId");
  typename E::Fields read{};
  std::apply([&](const auto&... f) { (event_fields::detail::readField<false>(f, map, read), ...); }, E::fields());
  runtime::EventOptions options = event_fields::readChannelEventOptions(stored);
  return std::make_shared<const E>(std::move(channelId), std::move(read), std::move(options));
}

// Registers the twenty channel events in `registry`, each under its type
// name with its class name as alias.
void registerChannelEventTypes(runtime::EventRegistry& registry);

using runtime::EventOf;

// ---- negotiation ----

struct ChannelRequestedFields {
  std::string walletId = {};
  std::string clientPeerId = {};
  std::string serverPeerId = {};
  std::string clientPubKeyHex = {};
  std::string clientAddressB58 = {};
  std::int64_t derivationIndex = 0;
  BigInt fundingAmountSats = {};
  std::int64_t lockTimeUnix = 0;
  std::optional<std::string> context = std::nullopt;
  std::optional<std::string> counterpartyMarker = std::nullopt;
  bool operator==(const ChannelRequestedFields&) const = default;
};
// The client opened its side of a new channel.
class ChannelRequestedEvent final : public EventOf<ChannelRequestedEvent, "channel.requested", ChannelEvent>,
                                    public ChannelRequestedFields {
 public:
  using Fields = ChannelRequestedFields;
  ChannelRequestedEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(text("walletId", &Fields::walletId), text("clientPeerId", &Fields::clientPeerId),
                         text("serverPeerId", &Fields::serverPeerId),
                         text("clientPubKeyHex", &Fields::clientPubKeyHex),
                         text("clientAddressB58", &Fields::clientAddressB58),
                         integer("derivationIndex", &Fields::derivationIndex),
                         amount("fundingAmountSats", &Fields::fundingAmountSats),
                         integer("lockTimeUnix", &Fields::lockTimeUnix), textOrNull("context", &Fields::context),
                         textOrNull("counterpartyMarker", &Fields::counterpartyMarker));
  }
};

struct ChannelAcceptedFields {
  std::string walletId = {};
  std::string clientPeerId = {};
  std::optional<std::string> serverPeerId = std::nullopt;
  std::string clientPubKeyHex = {};
  std::string clientAddressB58 = {};
  std::string serverPubKeyHex = {};
  std::string serverAddressB58 = {};
  std::int64_t derivationIndex = 0;
  BigInt fundingAmountSats = {};
  std::int64_t lockTimeUnix = 0;
  std::optional<std::string> context = std::nullopt;
  std::optional<std::string> counterpartyMarker = std::nullopt;
  bool operator==(const ChannelAcceptedFields&) const = default;
};
// The server opened its side of a channel a client asked for.
class ChannelAcceptedEvent final : public EventOf<ChannelAcceptedEvent, "channel.accepted", ChannelEvent>,
                                   public ChannelAcceptedFields {
 public:
  using Fields = ChannelAcceptedFields;
  ChannelAcceptedEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(text("walletId", &Fields::walletId), text("clientPeerId", &Fields::clientPeerId),
                         textOrNull("serverPeerId", &Fields::serverPeerId),
                         text("clientPubKeyHex", &Fields::clientPubKeyHex),
                         text("clientAddressB58", &Fields::clientAddressB58),
                         text("serverPubKeyHex", &Fields::serverPubKeyHex),
                         text("serverAddressB58", &Fields::serverAddressB58),
                         integer("derivationIndex", &Fields::derivationIndex),
                         amount("fundingAmountSats", &Fields::fundingAmountSats),
                         integer("lockTimeUnix", &Fields::lockTimeUnix), textOrNull("context", &Fields::context),
                         textOrNull("counterpartyMarker", &Fields::counterpartyMarker));
  }
};

struct ChannelRejectedFields {
  std::string reason = {};
  bool operator==(const ChannelRejectedFields&) const = default;
};
// The channel was turned down (read from the journal only).
class ChannelRejectedEvent final : public EventOf<ChannelRejectedEvent, "channel.rejected", ChannelEvent>,
                                   public ChannelRejectedFields {
 public:
  using Fields = ChannelRejectedFields;
  ChannelRejectedEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(text("reason", &Fields::reason));
  }
};

struct ServerAcceptanceRecordedFields {
  std::string serverPubKeyHex = {};
  std::string serverAddressB58 = {};
  bool operator==(const ServerAcceptanceRecordedFields&) const = default;
};
// The client learned the server's channel key and payout address.
class ServerAcceptanceRecordedEvent final
    : public EventOf<ServerAcceptanceRecordedEvent, "channel.server_acceptance_recorded", ChannelEvent>,
      public ServerAcceptanceRecordedFields {
 public:
  using Fields = ServerAcceptanceRecordedFields;
  ServerAcceptanceRecordedEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(text("serverPubKeyHex", &Fields::serverPubKeyHex),
                         text("serverAddressB58", &Fields::serverAddressB58));
  }
};

// ---- refund ----

struct RefundBuiltFields {
  std::string fundingTxId = {};
  std::int64_t fundingOutputIndex = 0;
  std::string fundingTxHex = {};
  std::string refundTxHex = {};
  std::string clientSignatureHex = {};
  std::optional<std::int64_t> fundingInputSats = std::nullopt;
  bool operator==(const RefundBuiltFields&) const = default;
};
// The client built (and did not send) the funding and the refund spending it.
class RefundBuiltEvent final : public EventOf<RefundBuiltEvent, "channel.refund.built", ChannelEvent>,
                               public RefundBuiltFields {
 public:
  using Fields = RefundBuiltFields;
  RefundBuiltEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(text("fundingTxId", &Fields::fundingTxId),
                         integer("fundingOutputIndex", &Fields::fundingOutputIndex),
                         text("fundingTxHex", &Fields::fundingTxHex), text("refundTxHex", &Fields::refundTxHex),
                         text("clientSignatureHex", &Fields::clientSignatureHex),
                         intOrNull("fundingInputSats", &Fields::fundingInputSats));
  }
};

struct RefundCountersignedFields {
  std::string serverSignatureHex = {};
  std::optional<std::string> signedRefundTxHex = std::nullopt;
  std::optional<std::string> refundTxHex = std::nullopt;
  std::optional<std::string> fundingTxId = std::nullopt;
  std::optional<std::int64_t> fundingOutputIndex = std::nullopt;
  std::optional<std::string> fundingTxHex = std::nullopt;
  bool operator==(const RefundCountersignedFields&) const = default;
};
// The refund carries the server's signature: on the client with the fully
// signed refund, on the server with the refund and the funding output.
class RefundCountersignedEvent final
    : public EventOf<RefundCountersignedEvent, "channel.refund.countersigned", ChannelEvent>,
      public RefundCountersignedFields {
 public:
  using Fields = RefundCountersignedFields;
  RefundCountersignedEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(text("serverSignatureHex", &Fields::serverSignatureHex),
                         textOrNull("signedRefundTxHex", &Fields::signedRefundTxHex),
                         textOrNull("refundTxHex", &Fields::refundTxHex),
                         textOrNull("fundingTxId", &Fields::fundingTxId),
                         intOrNull("fundingOutputIndex", &Fields::fundingOutputIndex),
                         textOrNull("fundingTxHex", &Fields::fundingTxHex));
  }
};

// ---- funding ----

struct FundingBroadcastStartedFields {
  std::string fundingTxId = {};
  std::int64_t attempt = 1;
  bool operator==(const FundingBroadcastStartedFields&) const = default;
};
// A broadcast of the funding transaction starts (attempts count from 1).
class FundingBroadcastStartedEvent final
    : public EventOf<FundingBroadcastStartedEvent, "channel.funding.broadcast_started", ChannelEvent>,
      public FundingBroadcastStartedFields {
 public:
  using Fields = FundingBroadcastStartedFields;
  FundingBroadcastStartedEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(text("fundingTxId", &Fields::fundingTxId), integer("attempt", &Fields::attempt));
  }
};

struct FundingBroadcastFailedFields {
  std::string fundingTxId = {};
  std::string error = {};
  bool walletRecorded = false;
  bool operator==(const FundingBroadcastFailedFields&) const = default;
};
// A funding broadcast ended in failure.
class FundingBroadcastFailedEvent final
    : public EventOf<FundingBroadcastFailedEvent, "channel.funding.broadcast_failed", ChannelEvent>,
      public FundingBroadcastFailedFields {
 public:
  using Fields = FundingBroadcastFailedFields;
  FundingBroadcastFailedEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(text("fundingTxId", &Fields::fundingTxId), text("error", &Fields::error),
                         flag("walletRecorded", &Fields::walletRecorded));
  }
};

struct FundingRecordedInWalletFields {
  std::string fundingTxId = {};
  bool operator==(const FundingRecordedInWalletFields&) const = default;
};
// The funding transaction is recorded in the client's wallet.
class FundingRecordedInWalletEvent final
    : public EventOf<FundingRecordedInWalletEvent, "channel.funding.wallet_recorded", ChannelEvent>,
      public FundingRecordedInWalletFields {
 public:
  using Fields = FundingRecordedInWalletFields;
  FundingRecordedInWalletEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(text("fundingTxId", &Fields::fundingTxId));
  }
};

struct FundingSentFields {
  std::string fundingTxId = {};
  std::int64_t fundingOutputIndex = 0;
  std::string fundingTxHex = {};
  std::optional<std::string> fundingBeefHex = std::nullopt;
  bool operator==(const FundingSentFields&) const = default;
};
// A funding broadcast ended in success.
class FundingSentEvent final : public EventOf<FundingSentEvent, "channel.funding.sent", ChannelEvent>,
                               public FundingSentFields {
 public:
  using Fields = FundingSentFields;
  FundingSentEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(text("fundingTxId", &Fields::fundingTxId),
                         integer("fundingOutputIndex", &Fields::fundingOutputIndex),
                         text("fundingTxHex", &Fields::fundingTxHex),
                         textOrNull("fundingBeefHex", &Fields::fundingBeefHex));
  }
};

struct FundingFailedFields {
  std::string fundingTxId = {};
  std::string reason = {};
  bool operator==(const FundingFailedFields&) const = default;
};
// The sent funding transaction can never be mined.
class FundingFailedEvent final : public EventOf<FundingFailedEvent, "channel.funding.failed", ChannelEvent>,
                                 public FundingFailedFields {
 public:
  using Fields = FundingFailedFields;
  FundingFailedEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(text("fundingTxId", &Fields::fundingTxId), textOr("reason", &Fields::reason, ""));
  }
};

// ---- opening and payments ----

struct ChannelOpenedFields {
  std::string fundingTxId = {};
  std::int64_t fundingOutputIndex = 0;
  std::string fundingTxHex = {};
  std::vector<std::string> fundingAncestorTxids = {};
  BigInt initialClientBalanceSats = {};
  BigInt initialServerBalanceSats = {};
  std::optional<std::string> fundingBeefHex = std::nullopt;
  bool operator==(const ChannelOpenedFields&) const = default;
};
// The channel is open on its funding output.
class ChannelOpenedEvent final : public EventOf<ChannelOpenedEvent, "channel.opened", ChannelEvent>,
                                 public ChannelOpenedFields {
 public:
  using Fields = ChannelOpenedFields;
  ChannelOpenedEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(text("fundingTxId", &Fields::fundingTxId),
                         integer("fundingOutputIndex", &Fields::fundingOutputIndex),
                         text("fundingTxHex", &Fields::fundingTxHex),
                         with("fundingAncestorTxids", &Fields::fundingAncestorTxids,
                              TextListRule{true, false, false, Written::always}),
                         amount("initialClientBalanceSats", &Fields::initialClientBalanceSats),
                         amount("initialServerBalanceSats", &Fields::initialServerBalanceSats),
                         textOrNull("fundingBeefHex", &Fields::fundingBeefHex));
  }
};

struct PaymentRecordedFields {
  BigInt amountSats = {};
  BigInt newClientBalanceSats = {};
  BigInt newServerBalanceSats = {};
  std::int64_t sequenceNumber = 0;
  std::string paymentTxHex = {};
  std::string paymentTxId = {};
  std::string clientSignatureHex = {};
  std::optional<std::string> purpose = std::nullopt;
  std::optional<std::string> invoiceId = std::nullopt;
  bool operator==(const PaymentRecordedFields&) const = default;
};
// The client proposed a payment.
class PaymentRecordedEvent final : public EventOf<PaymentRecordedEvent, "channel.payment.recorded", ChannelEvent>,
                                   public PaymentRecordedFields {
 public:
  using Fields = PaymentRecordedFields;
  PaymentRecordedEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(amount("amountSats", &Fields::amountSats),
                         amount("newClientBalanceSats", &Fields::newClientBalanceSats),
                         amount("newServerBalanceSats", &Fields::newServerBalanceSats),
                         integer("sequenceNumber", &Fields::sequenceNumber),
                         text("paymentTxHex", &Fields::paymentTxHex), text("paymentTxId", &Fields::paymentTxId),
                         text("clientSignatureHex", &Fields::clientSignatureHex),
                         textOrNull("purpose", &Fields::purpose), textOrNull("invoiceId", &Fields::invoiceId));
  }
};

struct ReturnLegRecordedInWalletFields {
  std::string txId = {};
  bool operator==(const ReturnLegRecordedInWalletFields&) const = default;
};
// This side's output of the closing transaction is in its wallet.
class ReturnLegRecordedInWalletEvent final
    : public EventOf<ReturnLegRecordedInWalletEvent, "channel.return_leg.wallet_recorded", ChannelEvent>,
      public ReturnLegRecordedInWalletFields {
 public:
  using Fields = ReturnLegRecordedInWalletFields;
  ReturnLegRecordedInWalletEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(text("txId", &Fields::txId));
  }
};

struct PaymentCountersignedFields {
  std::int64_t sequenceNumber = 0;
  std::string serverSignatureHex = {};
  std::string fullySignedPaymentTxHex = {};
  std::string fullySignedPaymentTxId = {};
  bool operator==(const PaymentCountersignedFields&) const = default;
};
// The server's signature completed a client payment (read from the journal
// only).
class PaymentCountersignedEvent final
    : public EventOf<PaymentCountersignedEvent, "channel.payment.countersigned", ChannelEvent>,
      public PaymentCountersignedFields {
 public:
  using Fields = PaymentCountersignedFields;
  PaymentCountersignedEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(integer("sequenceNumber", &Fields::sequenceNumber),
                         text("serverSignatureHex", &Fields::serverSignatureHex),
                         text("fullySignedPaymentTxHex", &Fields::fullySignedPaymentTxHex),
                         text("fullySignedPaymentTxId", &Fields::fullySignedPaymentTxId));
  }
};

struct PaymentAcknowledgedFields {
  BigInt amountSats = {};
  std::int64_t sequenceNumber = 0;
  BigInt newClientBalanceSats = {};
  BigInt newServerBalanceSats = {};
  std::string fullySignedPaymentTxHex = {};
  std::string serverSignatureHex = {};
  bool operator==(const PaymentAcknowledgedFields&) const = default;
};
// The server accepted and countersigned a client payment.
class PaymentAcknowledgedEvent final
    : public EventOf<PaymentAcknowledgedEvent, "channel.payment.acknowledged", ChannelEvent>,
      public PaymentAcknowledgedFields {
 public:
  using Fields = PaymentAcknowledgedFields;
  PaymentAcknowledgedEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(amount("amountSats", &Fields::amountSats),
                         integer("sequenceNumber", &Fields::sequenceNumber),
                         amount("newClientBalanceSats", &Fields::newClientBalanceSats),
                         amount("newServerBalanceSats", &Fields::newServerBalanceSats),
                         text("fullySignedPaymentTxHex", &Fields::fullySignedPaymentTxHex),
                         text("serverSignatureHex", &Fields::serverSignatureHex));
  }
};

// ---- the end ----

struct ChannelClosingFields {
  std::optional<std::string> reason = std::nullopt;
  std::string initiator = {};  // "client", "server" or "unknown"
  BigInt clientBalanceSats = {};
  BigInt serverBalanceSats = {};
  bool operator==(const ChannelClosingFields&) const = default;
};
// Closing started; the balances are the ones journaled then.
class ChannelClosingEvent final : public EventOf<ChannelClosingEvent, "channel.closing", ChannelEvent>,
                                  public ChannelClosingFields {
 public:
  using Fields = ChannelClosingFields;
  ChannelClosingEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(textOrNull("reason", &Fields::reason), text("initiator", &Fields::initiator),
                         amountOrZero("clientBalanceSats", &Fields::clientBalanceSats),
                         amountOrZero("serverBalanceSats", &Fields::serverBalanceSats));
  }
};

struct ChannelClosedFields {
  std::string settlementTxId = {};
  BigInt finalClientBalanceSats = {};
  BigInt finalServerBalanceSats = {};
  std::optional<std::string> settlementTxHex = std::nullopt;
  bool operator==(const ChannelClosedFields&) const = default;
};
// The channel closed with its settlement transaction.
class ChannelClosedEvent final : public EventOf<ChannelClosedEvent, "channel.closed", ChannelEvent>,
                                 public ChannelClosedFields {
 public:
  using Fields = ChannelClosedFields;
  ChannelClosedEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(text("settlementTxId", &Fields::settlementTxId),
                         amount("finalClientBalanceSats", &Fields::finalClientBalanceSats),
                         amount("finalServerBalanceSats", &Fields::finalServerBalanceSats),
                         textWhenSet("settlementTxHex", &Fields::settlementTxHex));
  }
};

struct ChannelExpiredFields {
  std::string observedBy = {};
  std::optional<std::string> settlementOrRefundTxId = std::nullopt;
  bool operator==(const ChannelExpiredFields&) const = default;
};
// The channel is past its lock time.
class ChannelExpiredEvent final : public EventOf<ChannelExpiredEvent, "channel.expired", ChannelEvent>,
                                  public ChannelExpiredFields {
 public:
  using Fields = ChannelExpiredFields;
  ChannelExpiredEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(text("observedBy", &Fields::observedBy),
                         textOrNull("settlementOrRefundTxId", &Fields::settlementOrRefundTxId));
  }
};

struct RefundClaimedFields {
  std::string refundTxId = {};
  BigInt refundAmountSats = {};
  bool operator==(const RefundClaimedFields&) const = default;
};
// The client claimed its refund once the chain passed the lock time.
class RefundClaimedEvent final : public EventOf<RefundClaimedEvent, "channel.refund.claimed", ChannelEvent>,
                                 public RefundClaimedFields {
 public:
  using Fields = RefundClaimedFields;
  RefundClaimedEvent(std::string channelId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return channelFields(text("refundTxId", &Fields::refundTxId),
                         amount("refundAmountSats", &Fields::refundAmountSats));
  }
};

}  // namespace qm::wallet
