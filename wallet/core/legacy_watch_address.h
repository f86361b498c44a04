#pragma once

// `LegacyWatchAddress`: a watch-only address as the read model kept it
// before watch addresses were journaled: the address, its script type, its
// label and when it was registered. The wallet manager hands a wallet's list
// to its aggregate, which journals the ones it does not know yet.

#include <optional>
#include <string>

#include "platform/log/datetime.h"

namespace qm::wallet {

struct LegacyWatchAddress {
  std::string address = {};
  std::string scriptType = {};
  std::optional<std::string> label = std::nullopt;
  std::optional<DateTime> registeredAt = std::nullopt;

  bool operator==(const LegacyWatchAddress&) const = default;
};

}  // namespace qm::wallet
