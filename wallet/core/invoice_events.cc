/*
 * Implements the out-of-line parts of the invoice events: the base constructor, the rules that
 * turn output lists and statuses into stored values and back, and the registration of the concrete
 * classes. Once registerInvoiceEventTypes has run on a registry, the registry can hand a stored
 * map to readInvoiceEvent, which takes the ids and base fields first and then applies the rules in
 * the class's field table. A rule that refuses a value throws, so no partly read event comes out.
 */
#include "wallet/core/invoice_events.h"

#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "wallet/model/value_fields.h"

namespace qm::wallet {

namespace {

// Runs before the base class sees the options, so the runtime has no missing id to fill with its
// own form. A given id is kept.
runtime::EventOptions withBareId(runtime::EventOptions options) {
  if (!options.eventId) options.eventId = crypto::uuidV4();
  return options;
}

}  // namespace

InvoiceEvent::InvoiceEvent(std::string invoiceId, std::string walletId, runtime::EventOptions options)
    : SerializableEvent(std::move(invoiceId), kAggregateType, withBareId(std::move(options))),
      walletId_(std::move(walletId)) {}

ValueMap InvoiceEvent::getInvoiceEventData() const {
  ValueMapBuilder data;
  for (const auto& [key, value] : getEventData()) {
    // The remaining keys keep their table order; a paid event gives txid, amountReceived,
    // addressesPaidTo, paidAt.
    if (key != "invoiceId" && key != "walletId") data.set(key, value);
  }
  return std::move(data).build();
}

bool InvoiceCreatedFields::operator==(const InvoiceCreatedFields& other) const {
  return addresses == other.addresses && amount == other.amount && sameOutputSpecs(outputs, other.outputs) &&
         description == other.description && expiresAt == other.expiresAt &&
         invoiceMetadata == other.invoiceMetadata;
}

namespace event_fields {

Value OptOutputSpecsRule::write(const std::optional<std::vector<OutputSpecPtr>>& v) const {
  return v ? outputSpecsToValue(*v) : Value();
}

std::optional<std::vector<OutputSpecPtr>> OptOutputSpecsRule::read(const Value& map, std::string_view key) const {
  const ValueList* list = map.optionalList(key);
  if (list == nullptr) return std::nullopt;
  std::vector<OutputSpecPtr> specs;
  specs.reserve(list->size());
  for (const Value& item : *list) {
    // One element of another kind refuses the whole list; it is not skipped.
    if (!item.isMap()) {
      throw TypeError("expected a list of maps for \"" + std::string(key) + "\", got a list holding " +
                      std::string(item.kindName()));
    }
    specs.push_back(InvoiceOutputSpec::fromMap(item));
  }
  return specs;
}

InvoiceStatus InvoiceStatusRule::read(const Value& map, std::string_view key) const {
  const Value* v = map.get(key);
  // A value that is not text falls through to the same error as an unknown name, so 2 is reported
  // as "2".
  if (v != nullptr && v->isText()) {
    if (auto status = enumByName<InvoiceStatus>(v->asText())) return *status;
  }
  std::string expected;
  for (InvoiceStatus s : enumValues<InvoiceStatus>()) {
    if (!expected.empty()) expected += ", ";
    expected += enumName(s);
  }
  // The id serves the message alone; when it is missing, "null" stands in and the FormatError is
  // still thrown.
  const Value* id = map.get("eventId");
  throw FormatError("InvoiceStatusChangedEvent " + (id == nullptr ? std::string("null") : textOf(*id)) +
                    ": unknown " + std::string(key) + " \"" + (v == nullptr ? std::string("null") : textOf(*v)) +
                    "\"; expected one of " + expected);
}

runtime::EventOptions readInvoiceEventOptions(const ValueMap& stored) { return runtime::EventOptions::fromMap(stored); }

}  // namespace event_fields

namespace {

template <class E>
void registerInvoiceEvent(runtime::EventRegistry& registry, std::string className) {
  registry.registerType<E>([](const ValueMap& map) { return readInvoiceEvent<E>(map); }, {std::move(className)});
}

}  // namespace

void registerInvoiceEventTypes(runtime::EventRegistry& registry) {
  registerInvoiceEvent<InvoiceCreatedEvent>(registry, "InvoiceCreatedEvent");
  registerInvoiceEvent<InvoiceStatusChangedEvent>(registry, "InvoiceStatusChangedEvent");
  registerInvoiceEvent<InvoicePaidEvent>(registry, "InvoicePaidEvent");
  registerInvoiceEvent<InvoiceExpiredEvent>(registry, "InvoiceExpiredEvent");
  registerInvoiceEvent<InvoiceCancelledEvent>(registry, "InvoiceCancelledEvent");
}

}  // namespace qm::wallet
