/*
 * Turns the diagnostics settings into a value map, with both durations as millisecond counts: the
 * default 5 seconds become 5000.
 */
#include "app/services/diagnostics_config.h"

namespace qm::app {

Value DiagnosticsConfig::toJson() const {
  return Value::map({
      {"enabled", enabled},
      {"collectionUrl", collectionUrl},
      {"batchInterval", batchInterval.inMilliseconds()},
      {"maxBatchSize", maxBatchSize},
      {"reconnectDelay", reconnectDelay.inMilliseconds()},
      {"maxReconnectAttempts", maxReconnectAttempts},
  });
}

}  // namespace qm::app
