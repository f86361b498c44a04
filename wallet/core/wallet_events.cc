/*
 * Implements what a plain field table cannot express for the wallet events, and the registration
 * that lets a registry read them back. A constructor here first moves the caller's fields into the
 * event and then normalises the members: maps are frozen, missing values filled in. The two
 * type-42 events write and parse their flat maps by hand, each eventData paired with a fromMap.
 * registerWalletEventTypes binds each class to a reader chosen at compile time, and has to run on
 * a registry before stored wallet events are read through it.
 */
#include "wallet/core/wallet_events.h"

#include "platform/log/errors.h"
#include "platform/value/freeze.h"
#include "wallet/model/value_fields.h"

namespace qm::wallet {

namespace event_fields {

// The match is exact: "change" gives true, while "Change", a missing key or a value that is not
// text gives false. AddressGeneratedEvent's constructor tests its purpose member against the same
// spelling, so the two must change together.
bool purposeIsChange(const Value& map) {
  const Value* purpose = map.get("purpose");
  return purpose != nullptr && purpose->isText() && purpose->asText() == "change";
}

bool isChangeFlag(const Value& map) {
  // Only a real boolean counts: the text "true" or the number 1 fails isBool and gives false.
  const Value* flag = map.get("isChange");
  return flag != nullptr && flag->isBool() && flag->asBool();
}

}  // namespace event_fields

namespace {

std::optional<Value> frozenMapOrNone(const std::optional<Value>& map) {
  if (!map) return std::nullopt;
  return frozenPlainMap(*map);
}

runtime::EventOptions withCorrelationId(runtime::EventOptions options, const std::optional<std::string>& id) {
  // Without an id the metadata stays as it came, so an id already stored there survives for the
  // constructor to read back.
  if (id) options.metadata.set("correlationId", Value(*id));
  return options;
}

ValueMap withWalletId(const Value& data, const std::string& walletId) {
  ValueMapBuilder map(data.asMap());
  map.set("walletId", walletId);
  return std::move(map).build();
}

}  // namespace

// Bases are initialised in declaration order, EventOf before Fields, so fields.correlationId is
// still intact when it is copied into the metadata. In the body the parameter has been moved from;
// the names used there are the event's own members.
AddressGeneratedEvent::AddressGeneratedEvent(std::string walletId, Fields fields, runtime::EventOptions options)
    : EventOf(std::move(walletId), withCorrelationId(std::move(options), fields.correlationId)),
      Fields(std::move(fields)) {
  // An unset purpose compares unequal to the text and so gives receive. After this line chain is
  // never empty.
  if (!chain) chain = purpose == "change" ? AddressChain::change : AddressChain::receive;
  // An id given in the fields wins. A stored event carries it in the metadata, so without this
  // step a re-read event would come back with the member unset.
  if (!correlationId) {
    if (const Value* id = metadata().findValue("correlationId"); id != nullptr && id->isText()) {
      correlationId = id->asText();
    }
  }
}

WalletCreatedEvent::WalletCreatedEvent(std::string walletId, Fields fields, runtime::EventOptions options)
    : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {
  walletMetadata = frozenMapOrNone(walletMetadata);
}

WalletConfigurationUpdatedEvent::WalletConfigurationUpdatedEvent(std::string walletId, Fields fields,
                                                                 runtime::EventOptions options)
    : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {
  newMetadata = frozenMapOrNone(newMetadata);
}

UTXOReceivedEvent::UTXOReceivedEvent(std::string walletId, Fields fields, runtime::EventOptions options)
    : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {
  pluginMetadata = frozenMapOrNone(pluginMetadata);
}

TransactionSpendDeferredEvent::TransactionSpendDeferredEvent(std::string walletId, Fields fields,
                                                             runtime::EventOptions options)
    : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {
  heldInputs = frozenMapList(heldInputs);
  // The base is complete by now, so timestamp() is usable. The resolved time, not a gap, is what
  // gets journaled.
  if (!recordedAt) recordedAt = timestamp();
}
std::vector<std::string> TransactionSpendDeferredEvent::heldUtxoKeys() const {
  std::vector<std::string> keys;
  keys.reserve(heldInputs.size());
  for (const Value& input : heldInputs) keys.push_back(textOf(input["utxoKey"]));
  return keys;
}

std::string TransactionVoidedEvent::reason() const {
  return "Input " + spentInput + " is already spent by " + spentBy + ", a confirmed transaction";
}

std::string RejectedTransactionVoidedEvent::reason() const { return "ARC reported it " + networkStatus; }

// All keys share one flat level, so the derivation's map form has to leave "address" and
// "walletId" free for the event itself.
ValueMap Type42AddressRecordedEvent::eventData() const {
  ValueMapBuilder map;
  map.set("address", address);
  const Value form = derivation.toMap();
  for (const auto& [key, value] : form.asMap()) map.set(key, value);
  map.set("walletId", walletId());
  return std::move(map).build();
}

// Type42Derivation::fromMap is handed the whole stored map, so it also meets "address" and
// "walletId" and has to tolerate keys that are not its own.
std::shared_ptr<const Type42AddressRecordedEvent> Type42AddressRecordedEvent::fromMap(const ValueMap& stored) {
  const Value map(stored);
  std::string walletId = map.requireText("walletId");
  auto options = event_fields::readEventOptions(stored, event_fields::DateRule::dateOrText);
  std::string address = map.requireText("address");
  auto derivation = Type42Derivation::fromMap(map);
  if (!derivation) throw ArgumentError("A stored type-42 address does not hold a type-42 derivation");
  return std::make_shared<const Type42AddressRecordedEvent>(
      std::move(walletId), Fields{.address = std::move(address), .derivation = std::move(*derivation)},
      std::move(options));
}

ValueMap Type42DestinationDerivedEvent::eventData() const { return withWalletId(destination.toMap(), walletId()); }

std::shared_ptr<const Type42DestinationDerivedEvent> Type42DestinationDerivedEvent::fromMap(const ValueMap& stored) {
  const Value map(stored);
  std::string walletId = map.requireText("walletId");
  auto options = event_fields::readEventOptions(stored, event_fields::DateRule::dateOrText);
  auto destination = Type42Destination::fromMap(map);
  if (!destination) throw ArgumentError("A stored type-42 destination does not read as one");
  return std::make_shared<const Type42DestinationDerivedEvent>(
      std::move(walletId), Fields{.destination = std::move(*destination)}, std::move(options));
}

namespace {

// The reader of a class: its own fromMap where its map is not one field
// per key, else the generic reader of its table.
template <class E>
std::shared_ptr<const E> readerOf(const ValueMap& map) {
  // The test is made at compile time on the call itself, and the branch not taken is never
  // instantiated. The type-42 classes therefore need no fields() table, and the other classes need
  // no fromMap.
  if constexpr (requires { E::fromMap(map); }) {
    return E::fromMap(map);
  } else {
    return event_fields::readWalletEvent<E>(map);
  }
}

template <class E>
void add(runtime::EventRegistry& registry, bool classNameAlias = true) {
  std::vector<std::string> aliases;
  // The alias follows the C++ class name, so renaming an event class changes it, and journal
  // entries stored under the old class name would no longer be found.
  if (classNameAlias) aliases.push_back(runtime::typeNameOf<E>());
  registry.registerType<E>(E::kType, &readerOf<E>, aliases);
}

}  // namespace

void registerWalletEventTypes(runtime::EventRegistry& registry) {
  add<WalletCreatedEvent>(registry);
  add<WalletConfigurationUpdatedEvent>(registry);
  add<WalletDeletedEvent>(registry);
  add<AddressGeneratedEvent>(registry);
  add<AddressLabelUpdatedEvent>(registry);
  add<AddressDiscoveredEvent>(registry);
  add<WatchAddressAddedEvent>(registry);
  // Passing false leaves the alias list empty: these four events are known by their type name
  // alone.
  add<AnchorKeyIssuedEvent>(registry, false);
  add<LockKeyAddedEvent>(registry, false);
  add<Type42AddressRecordedEvent>(registry, false);
  add<Type42DestinationDerivedEvent>(registry, false);
  add<UTXOReceivedEvent>(registry);
  add<UTXOMarkedAvailableEvent>(registry);
  add<UTXOSpentEvent>(registry);
  add<UTXOConfirmationUpdatedEvent>(registry);
  add<UTXOReservedEvent>(registry);
  add<UTXOReleasedEvent>(registry);
  add<UTXOReservationRenewedEvent>(registry);
  add<UTXOReservationPlacedEvent>(registry);
  add<UTXOReservationReleasedEvent>(registry);
  add<UTXOReservationExpiredEvent>(registry);
  add<TransactionSignedEvent>(registry);
  add<TransactionBroadcastEvent>(registry);
  add<TransactionImportedEvent>(registry);
  add<TransactionRecordedEvent>(registry);
  add<TransactionConfirmedEvent>(registry);
  add<TransactionStatusUpdatedEvent>(registry);
  add<TransactionConfirmationRevertedEvent>(registry);
  add<UTXOSplitInitiatedEvent>(registry);
  add<UTXOSplitCompletedEvent>(registry);
  add<AllUTXOsSplitCompletedEvent>(registry);
  add<TransactionSpendDeferredEvent>(registry);
  add<TransactionNetworkStatusCheckedEvent>(registry);
  add<DeferredTransactionFailedEvent>(registry);
  add<DeferredTransactionCancelledEvent>(registry);
  add<DeferredSpendReclaimedEvent>(registry);
  add<DeferredSpendCompletedEvent>(registry);
  add<TransactionVoidedEvent>(registry);
  add<RejectedTransactionVoidedEvent>(registry);
  add<TransactionAncestorsRecordedEvent>(registry);
}

}  // namespace qm::wallet
