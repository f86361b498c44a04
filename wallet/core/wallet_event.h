#pragma once

// `WalletEvent`: the base of the forty journaled wallet events
// (wallet_events.h). A wallet event is a `runtime::SerializableEvent` whose
// aggregate id is the wallet id and whose aggregate type is always "Wallet".
//
// Its stored map is the runtime's map form: "eventId", "timestamp",
// "version", "metadata", "type", "aggregateId", "aggregateType", then the
// event's own keys in table order and "walletId" last. Each event class
// declares that table once (wallet_event_fields.h); the map form is written
// from it and read back through it.

#include <string>

#include "platform/value/value.h"
#include "runtime/event.h"

namespace qm::wallet {

class WalletEvent : public runtime::SerializableEvent {
 public:
  static constexpr const char* kAggregateType = "Wallet";

  WalletEvent(std::string walletId, runtime::EventOptions options)
      : SerializableEvent(std::move(walletId), kAggregateType, std::move(options)) {}

  const std::string& walletId() const { return aggregateId(); }

  // The event's own keys, without "walletId": a new map on each call.
  ValueMap getWalletEventData() const;
};

}  // namespace qm::wallet
