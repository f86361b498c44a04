#pragma once

// The network words of payment keys ("mainnet", "regtest", "testnet") and
// the text form in which a payment key is shared: the bare key on the main
// network, so that it reads the same everywhere, and the network word with a
// colon before it on the others, so that a test key is never taken for a
// real one.

#include <optional>
#include <string>
#include <string_view>

namespace qm::app {

struct PaymentKeyText {
  // "mainnet" for the main network, "regtest" for regtest, else "testnet".
  static std::string networkName(std::optional<std::string_view> network);
  // The key alone on the main network, else "regtest:" or "testnet:" and the
  // key.
  static std::string format(std::string_view key, std::optional<std::string_view> network);
};

}  // namespace qm::app
