#pragma once

// The five invoice events: everything that happens to one invoice, as the
// journal of its aggregate keeps it.
//
// `InvoiceEvent` is a `runtime::SerializableEvent` whose aggregate id is the
// invoice id and whose aggregate type is "Invoice"; it also names the wallet
// the invoice belongs to. Unlike the wallet's and the channels' events, an
// invoice event made without an id gets a bare UUID v4 (36 characters, no
// "evt_" prefix): older journals hold such ids and readers of the invoice
// rows match on them. The other defaults are the runtime's (the loop's time,
// version 1, no metadata).
//
// Stored map: the runtime's map form ("eventId", "timestamp", "version",
// "metadata", "type", "aggregateId", "aggregateType"), then the event's own
// keys in the order of its field table, then "invoiceId" and "walletId".
// Amounts are decimal text, times ISO-8601 text; "outputs" of the created
// event is written only when the event has a list (an empty one included);
// "description", "expiresAt", "invoiceMetadata" and "reason" are written as
// null when absent; statuses by name.
//
// Each class is declared once with the runtime's message-family idiom over a
// plain struct of its fields, with one table, `fields()`, that writes the
// map form and reads it back (the rules of wallet_event_fields.h).
//
// Reading a stored map (readInvoiceEvent): "invoiceId" and "walletId" must
// be text; "eventId", "version" and "metadata" take the defaults above when
// absent; "timestamp" absent gives the time of reading, text is read as ISO
// 8601, a date-time is kept and any other value is a TypeError. Then the own
// keys, each by its rule: a required key missing or of another kind is a
// TypeError, an amount or time text that does not parse a FormatError, and a
// status that names no InvoiceStatus a FormatError
//   InvoiceStatusChangedEvent <eventId>: unknown newStatus "refunded"; expected one of pending, paid, expired, cancelled

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "runtime/event.h"
#include "runtime/event_registry.h"
#include "runtime/message_family.h"
#include "wallet/core/wallet_event_fields.h"
#include "wallet/model/invoice_output_spec.h"
#include "wallet/model/invoice_state.h"

namespace qm::wallet {

class InvoiceEvent : public runtime::SerializableEvent {
 public:
  static constexpr const char* kAggregateType = "Invoice";

  // Without an event id in `options`, a bare UUID v4.
  InvoiceEvent(std::string invoiceId, std::string walletId, runtime::EventOptions options);

  const std::string& invoiceId() const { return aggregateId(); }
  const std::string& walletId() const { return walletId_; }

  // The event's own keys, without "invoiceId" and "walletId": a new map on
  // each call.
  ValueMap getInvoiceEventData() const;

 private:
  std::string walletId_;
};

namespace event_fields {

// "walletId", the invoice's wallet (not its aggregate id), written last.
struct InvoiceWalletIdField {
  std::string_view name = "walletId";
  template <class E>
  const std::string& get(const E& event) const {
    return event.walletId();
  }
  template <class E>
  Value value(const E& event) const {
    return Value(event.walletId());
  }
};

// The table of an invoice event: its own fields, then "invoiceId" and
// "walletId".
template <class... F>
constexpr auto invoiceFields(F... fields) {
  return std::tuple<F..., AggregateIdField, InvoiceWalletIdField>(std::move(fields)...,
                                                                   AggregateIdField{"invoiceId"},
                                                                   InvoiceWalletIdField{});
}

// A list of output specifications written only when present (an empty list
// included); absent or null read as none, every element must be a map.
struct OptOutputSpecsRule {
  Value write(const std::optional<std::vector<OutputSpecPtr>>& v) const;
  bool isWritten(const std::optional<std::vector<OutputSpecPtr>>& v) const { return v.has_value(); }
  std::optional<std::vector<OutputSpecPtr>> read(const Value& map, std::string_view key) const;
};

// An InvoiceStatus by name; any value that names none is a FormatError that
// quotes the map's "eventId", the key and the value.
struct InvoiceStatusRule {
  Value write(InvoiceStatus v) const { return Value(std::string(enumName(v))); }
  bool isWritten(InvoiceStatus) const { return true; }
  InvoiceStatus read(const Value& map, std::string_view key) const;
};

template <class C>
constexpr auto invoiceAmount(std::string_view name, BigInt C::*m) {
  return with(name, m, WholeNumberTextRule{});
}

// The base fields of a stored invoice event (see the top of this file).
runtime::EventOptions readInvoiceEventOptions(const ValueMap& stored);

}  // namespace event_fields

// Rebuilds an invoice event of class E from its stored map through E's
// table.
template <class E>
std::shared_ptr<const E> readInvoiceEvent(const ValueMap& stored) {
  const Value map(stored);
  std::string invoiceId = map.requireText("invoiceId");
  std::string walletId = map.requireText("walletId");
  runtime::EventOptions options = event_fields::readInvoiceEventOptions(stored);
  typename E::Fields read{};
  std::apply([&](const auto&... f) { (event_fields::detail::readField<false>(f, map, read), ...); }, E::fields());
  return std::make_shared<const E>(std::move(invoiceId), std::move(walletId), std::move(read), std::move(options));
}

// Registers the five invoice events in `registry`, each under its type name
// with its class name as alias.
void registerInvoiceEventTypes(runtime::EventRegistry& registry);

// Declares `<Name>Event` journaled as `Type` over `<Name>Fields`.
#define QM_INVOICE_EVENT(Name, Type)                                                                    \
  class Name##Event final : public runtime::EventOf<Name##Event, Type, InvoiceEvent>, public Name##Fields { \
   public:                                                                                              \
    using Fields = Name##Fields;                                                                        \
    Name##Event(std::string invoiceId, std::string walletId, Fields fields = {},                        \
                runtime::EventOptions options = {})                                                     \
        : EventOf(std::move(invoiceId), std::move(walletId), std::move(options)),                       \
          Fields(std::move(fields)) {}                                                                  \
    static auto fields() { return Fields::table(); }                                                    \
  };

struct InvoiceCreatedFields {
  std::vector<std::string> addresses = {};
  BigInt amount = {};
  std::optional<std::vector<OutputSpecPtr>> outputs = std::nullopt;
  std::optional<std::string> description = std::nullopt;
  std::optional<DateTime> expiresAt = std::nullopt;
  std::optional<Value> invoiceMetadata = std::nullopt;  // a map with text keys

  // Output specifications compare by value.
  bool operator==(const InvoiceCreatedFields& other) const;
  static auto table() {
    using namespace event_fields;
    using F = InvoiceCreatedFields;
    return invoiceFields(texts("addresses", &F::addresses), invoiceAmount("amount", &F::amount),
                         with("outputs", &F::outputs, OptOutputSpecsRule{}),
                         textOrNull("description", &F::description),
                         optionalDate("expiresAt", &F::expiresAt, DateRule::dateOrText),
                         mapOrNull("invoiceMetadata", &F::invoiceMetadata));
  }
};
// The invoice was created (a CreateInvoiceCommand).
QM_INVOICE_EVENT(InvoiceCreated, "invoice.created")

struct InvoiceStatusChangedFields {
  InvoiceStatus oldStatus = InvoiceStatus::pending;
  InvoiceStatus newStatus = InvoiceStatus::pending;
  std::optional<std::string> reason = std::nullopt;

  bool operator==(const InvoiceStatusChangedFields&) const = default;
  static auto table() {
    using namespace event_fields;
    using F = InvoiceStatusChangedFields;
    return invoiceFields(with("oldStatus", &F::oldStatus, InvoiceStatusRule{}),
                         with("newStatus", &F::newStatus, InvoiceStatusRule{}), textOrNull("reason", &F::reason));
  }
};
// The invoice's status was set outright (read from older journals only).
QM_INVOICE_EVENT(InvoiceStatusChanged, "invoice.status_changed")

struct InvoicePaidFields {
  std::string txid = {};
  BigInt amountReceived = {};
  std::vector<std::string> addressesPaidTo = {};
  DateTime paidAt = {};

  bool operator==(const InvoicePaidFields&) const = default;
  static auto table() {
    using namespace event_fields;
    using F = InvoicePaidFields;
    return invoiceFields(text("txid", &F::txid), invoiceAmount("amountReceived", &F::amountReceived),
                         texts("addressesPaidTo", &F::addressesPaidTo),
                         date("paidAt", &F::paidAt, DateRule::required));
  }
};
// The invoice was paid (a MarkInvoicePaidCommand).
QM_INVOICE_EVENT(InvoicePaid, "invoice.paid")

struct InvoiceExpiredFields {
  bool operator==(const InvoiceExpiredFields&) const = default;
  static auto table() { return event_fields::invoiceFields(); }
};
// The invoice expired unpaid (an ExpireInvoiceCommand).
QM_INVOICE_EVENT(InvoiceExpired, "invoice.expired")

struct InvoiceCancelledFields {
  std::optional<std::string> reason = std::nullopt;

  bool operator==(const InvoiceCancelledFields&) const = default;
  static auto table() {
    using namespace event_fields;
    return invoiceFields(textOrNull("reason", &InvoiceCancelledFields::reason));
  }
};
// The invoice was cancelled (read from older journals only).
QM_INVOICE_EVENT(InvoiceCancelled, "invoice.cancelled")

#undef QM_INVOICE_EVENT

}  // namespace qm::wallet
