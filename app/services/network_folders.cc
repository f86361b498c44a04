/*
 * Builds relay names by joining a folder, a network suffix and, for anchors, a "/w/" or "/r/" part
 * and an id.
 */
#include "app/services/network_folders.h"

#include "platform/bitcoin/chain_rules.h"

namespace qm::app {

std::string NetworkFolders::forNetwork(std::string_view folder, std::optional<std::string_view> network) {
  std::string name(folder);
  if (bsv::NetworkName::isMainnet(network)) return name + "/mainnet";
  if (bsv::NetworkName::isRegtest(network)) return name + "/regtest";
  // A misspelt name ends here too, in the test network's folder, rather than failing.
  return name;
}

std::array<std::string, 3> NetworkFolders::allOf(std::string_view folder) {
  std::string name(folder);
  return {name, name + "/mainnet", name + "/regtest"};
}

NetworkFolders& NetworkFolders::current() {
  static NetworkFolders instance;
  return instance;
}

// On regtest, id "7" gives "wallet/payment-anchor/regtest/w/7".
std::string NetworkFolders::walletAnchorDocument(std::string_view walletId) const {
  return forNetwork(kPaymentAnchor, network_) + "/w/" + std::string(walletId);
}

std::string NetworkFolders::requestAnchorDocument(std::string_view reference) const {
  return forNetwork(kPaymentAnchor, network_) + "/r/" + std::string(reference);
}

}  // namespace qm::app
