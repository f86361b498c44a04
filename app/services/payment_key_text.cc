#include "app/services/payment_key_text.h"

#include "platform/bitcoin/chain_rules.h"

namespace qm::app {

std::string PaymentKeyText::networkName(std::optional<std::string_view> network) {
  if (bsv::NetworkName::isMainnet(network)) return "mainnet";
  if (bsv::NetworkName::isRegtest(network)) return "regtest";
  return "testnet";
}

}  // namespace qm::app
