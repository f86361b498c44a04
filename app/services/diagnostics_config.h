#pragma once

// `DiagnosticsConfig`: the diagnostics settings handed to the peer-to-peer
// worker in its initialise message. Immutable; `disabled()` is what the
// program uses.

#include <cstdint>
#include <string>

#include "platform/log/duration.h"
#include "platform/value/value.h"

namespace qm::app {

struct DiagnosticsConfig {
  bool enabled = false;
  std::string collectionUrl;
  Duration batchInterval = Duration::seconds(5);
  std::int64_t maxBatchSize = 100;
  Duration reconnectDelay = Duration::seconds(5);
  std::int64_t maxReconnectAttempts = 10;

  // Off, no collection URL, 5-second batches of at most 100, reconnecting
  // after 5 seconds at most 10 times.
  static DiagnosticsConfig disabled() { return DiagnosticsConfig{}; }

  // {"enabled", "collectionUrl", "batchInterval", "maxBatchSize",
  // "reconnectDelay", "maxReconnectAttempts"}, the durations in whole
  // milliseconds.
  Value toJson() const;

  bool operator==(const DiagnosticsConfig&) const = default;
};

}  // namespace qm::app
