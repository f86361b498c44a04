#pragma once

// `NodeConfigService`: what the wallet facade reads of the node settings when
// it starts the wallet worker. The start-up subsystem's settings service
// implements it over the stored node configuration; tests give their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/node_config.h"

namespace qm::app {

class NodeConfigService {
 public:
  virtual ~NodeConfigService() = default;

  // The node list of the configured network.
  virtual std::vector<std::string> activeNodes() const = 0;
  // The configured header start height of the network (0 when none).
  virtual std::int64_t startHeightFor(std::string_view network) const = 0;
  // The configured header download base URL, else the built-in default.
  virtual std::optional<std::string> cdnBaseUrlFor(std::string_view network) const = 0;
  // The configured transaction-processor base URL, or none.
  virtual std::optional<std::string> arcBaseUrlFor(std::string_view network) const = 0;
  // The configuration the service holds (its peer-to-peer flag), or none.
  virtual std::optional<NodeConfig> config() const = 0;
};

}  // namespace qm::app
