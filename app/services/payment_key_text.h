#pragma once

// The network words of payment keys ("mainnet", "regtest", "testnet").

#include <optional>
#include <string>
#include <string_view>

namespace qm::app {

struct PaymentKeyText {
  // "mainnet" for the main network, "regtest" for regtest, else "testnet".
  static std::string networkName(std::optional<std::string_view> network);
};

}  // namespace qm::app
