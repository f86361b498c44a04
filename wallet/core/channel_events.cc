#include "wallet/core/channel_events.h"

#include "platform/log/errors.h"

namespace qm::wallet {

ValueMap ChannelEvent::getChannelEventData() const {
  ValueMapBuilder data;
  for (const auto& [key, value] : getEventData()) {
    if (key != "channelId") data.set(key, value);
  }
  return std::move(data).build();
}

namespace event_fields {

BigInt AmountOrZeroRule::read(const Value& map, std::string_view key) const {
  const Value* v = map.get(key);
  if (v == nullptr || v->isNull()) return BigInt();
  return BigInt::parse(map.requireText(key));
}

runtime::EventOptions readChannelEventOptions(const ValueMap& stored) {
  if (const Value* ts = stored.find("timestamp");
      ts != nullptr && !ts->isNull() && !ts->isText() && !ts->isDateTime()) {
    throw ArgumentError("Invalid timestamp type: " + std::string(ts->kindName()));
  }
  return runtime::EventOptions::fromMap(stored);
}

}  // namespace event_fields

namespace {

template <class E>
void registerOne(runtime::EventRegistry& registry, std::string className) {
  registry.registerType<E>([](const ValueMap& map) { return readChannelEvent<E>(map); }, {std::move(className)});
}

}  // namespace

void registerChannelEventTypes(runtime::EventRegistry& registry) {
  registerOne<ChannelRequestedEvent>(registry, "ChannelRequestedEvent");
  registerOne<ChannelAcceptedEvent>(registry, "ChannelAcceptedEvent");
  registerOne<ChannelRejectedEvent>(registry, "ChannelRejectedEvent");
  registerOne<ServerAcceptanceRecordedEvent>(registry, "ServerAcceptanceRecordedEvent");
  registerOne<RefundBuiltEvent>(registry, "RefundBuiltEvent");
  registerOne<RefundCountersignedEvent>(registry, "RefundCountersignedEvent");
  registerOne<FundingBroadcastStartedEvent>(registry, "FundingBroadcastStartedEvent");
  registerOne<FundingBroadcastFailedEvent>(registry, "FundingBroadcastFailedEvent");
  registerOne<FundingRecordedInWalletEvent>(registry, "FundingRecordedInWalletEvent");
  registerOne<FundingSentEvent>(registry, "FundingSentEvent");
  registerOne<FundingFailedEvent>(registry, "FundingFailedEvent");
  registerOne<ChannelOpenedEvent>(registry, "ChannelOpenedEvent");
  registerOne<PaymentRecordedEvent>(registry, "PaymentRecordedEvent");
  registerOne<ReturnLegRecordedInWalletEvent>(registry, "ReturnLegRecordedInWalletEvent");
  registerOne<PaymentCountersignedEvent>(registry, "PaymentCountersignedEvent");
  registerOne<PaymentAcknowledgedEvent>(registry, "PaymentAcknowledgedEvent");
  registerOne<ChannelClosingEvent>(registry, "ChannelClosingEvent");
  registerOne<ChannelClosedEvent>(registry, "ChannelClosedEvent");
  registerOne<ChannelExpiredEvent>(registry, "ChannelExpiredEvent");
  registerOne<RefundClaimedEvent>(registry, "RefundClaimedEvent");
}

}  // namespace qm::wallet
