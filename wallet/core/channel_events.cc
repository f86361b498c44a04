/*
 * Supplies the parts of the channel events that are not templates: the view of an event's own
 * data, two reading rules for stored maps, and the registration of the event classes. A registered
 * class is rebuilt by readChannelEvent, which reads the fields through the class's table and then
 * the base options through readChannelEventOptions.
 */
#include "wallet/core/channel_events.h"

#include "platform/log/errors.h"

namespace qm::wallet {

// Filters the full event data instead of walking the field table, so the keys keep the order
// getEventData gives them.
ValueMap ChannelEvent::getChannelEventData() const {
  ValueMapBuilder data;
  for (const auto& [key, value] : getEventData()) {
    if (key != "channelId") data.set(key, value);
  }
  return std::move(data).build();
}

namespace event_fields {

// Forgives only a missing or null key. A value that is present must be text holding an integer:
// "250" reads as 250, while the number 250 is refused by requireText.
BigInt AmountOrZeroRule::read(const Value& map, std::string_view key) const {
  const Value* v = map.get(key);
  if (v == nullptr || v->isNull()) return BigInt();
  return BigInt::parse(map.requireText(key));
}

runtime::EventOptions readChannelEventOptions(const ValueMap& stored) {
  // Runs before fromMap so that a timestamp of a wrong kind, such as an integer, fails with this
  // message. Absent and null values pass through to the runtime's default.
  if (const Value* ts = stored.find("timestamp");
      ts != nullptr && !ts->isNull() && !ts->isText() && !ts->isDateTime()) {
    throw ArgumentError("Invalid timestamp type: " + std::string(ts->kindName()));
  }
  return runtime::EventOptions::fromMap(stored);
}

}  // namespace event_fields

namespace {

// Ties a class to its reader; the class name is passed as the alias.
template <class E>
void registerChannelEvent(runtime::EventRegistry& registry, std::string className) {
  registry.registerType<E>([](const ValueMap& map) { return readChannelEvent<E>(map); }, {std::move(className)});
}

}  // namespace

// Each name must match its class exactly, since it is written by hand and nothing here compares
// the two.
void registerChannelEventTypes(runtime::EventRegistry& registry) {
  registerChannelEvent<ChannelRequestedEvent>(registry, "ChannelRequestedEvent");
  registerChannelEvent<ChannelAcceptedEvent>(registry, "ChannelAcceptedEvent");
  registerChannelEvent<ChannelRejectedEvent>(registry, "ChannelRejectedEvent");
  registerChannelEvent<ServerAcceptanceRecordedEvent>(registry, "ServerAcceptanceRecordedEvent");
  registerChannelEvent<RefundBuiltEvent>(registry, "RefundBuiltEvent");
  registerChannelEvent<RefundCountersignedEvent>(registry, "RefundCountersignedEvent");
  registerChannelEvent<FundingBroadcastStartedEvent>(registry, "FundingBroadcastStartedEvent");
  registerChannelEvent<FundingBroadcastFailedEvent>(registry, "FundingBroadcastFailedEvent");
  registerChannelEvent<FundingRecordedInWalletEvent>(registry, "FundingRecordedInWalletEvent");
  registerChannelEvent<FundingSentEvent>(registry, "FundingSentEvent");
  registerChannelEvent<FundingFailedEvent>(registry, "FundingFailedEvent");
  registerChannelEvent<ChannelOpenedEvent>(registry, "ChannelOpenedEvent");
  registerChannelEvent<PaymentRecordedEvent>(registry, "PaymentRecordedEvent");
  registerChannelEvent<ReturnLegRecordedInWalletEvent>(registry, "ReturnLegRecordedInWalletEvent");
  registerChannelEvent<PaymentCountersignedEvent>(registry, "PaymentCountersignedEvent");
  registerChannelEvent<PaymentAcknowledgedEvent>(registry, "PaymentAcknowledgedEvent");
  registerChannelEvent<ChannelClosingEvent>(registry, "ChannelClosingEvent");
  registerChannelEvent<ChannelClosedEvent>(registry, "ChannelClosedEvent");
  registerChannelEvent<ChannelExpiredEvent>(registry, "ChannelExpiredEvent");
  registerChannelEvent<RefundClaimedEvent>(registry, "RefundClaimedEvent");
}

}  // namespace qm::wallet
