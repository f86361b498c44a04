#include "app/services/payment_key_text.h"

#include "platform/bitcoin/chain_rules.h"

namespace qm::app {

std::string PaymentKeyText::networkName(std::optional<std::string_view> network) {
  if (bsv::NetworkName::isMainnet(network)) return "mainnet";
  if (bsv::NetworkName::isRegtest(network)) return "regtest";
  return "testnet";
}

std::string PaymentKeyText::format(std::string_view key, std::optional<std::string_view> network) {
  if (bsv::NetworkName::isMainnet(network)) return std::string(key);
  return networkName(network) + ":" + std::string(key);
}

}  // namespace qm::app
