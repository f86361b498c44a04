#pragma once

// `NetworkFolders`: the names of the relay folders and documents per
// network. The main network's live under "<folder>/mainnet", regtest's under
// "<folder>/regtest", and the test network's under the bare folder (the
// names the program used before it offered more than one network).
//
// The names for the current network come from the process's one instance
// (`current`), whose network is "main" until start-up sets the network of
// the opened wallet database. Everything runs on the user-interface loop.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qm::app {

class NetworkFolders {
 public:
  static constexpr std::string_view kPaymentResults = "wallet/payment-results";
  static constexpr std::string_view kOfflinePayments = "wallet/offline-payments";
  static constexpr std::string_view kBrc100Identity = "wallet/brc100-identity";
  static constexpr std::string_view kPaymentAnchor = "wallet/payment-anchor";

  // The folder + "/mainnet" for a main-network name ("main", "mainnet",
  // "livenet", any case, trimmed), + "/regtest" for regtest, the folder
  // unchanged for every other name and for none.
  static std::string forNetwork(std::string_view folder, std::optional<std::string_view> network);
  // The folder, folder + "/mainnet" and folder + "/regtest", in that order.
  static std::array<std::string, 3> allOf(std::string_view folder);

  explicit NetworkFolders(std::string network = "main") : network_(std::move(network)) {}

  // The process's instance, used on the user-interface loop.
  static NetworkFolders& current();

  const std::string& network() const { return network_; }
  void setNetwork(std::string network) { network_ = std::move(network); }

  // For the current network.
  std::string paymentResults() const { return forNetwork(kPaymentResults, network_); }
  std::string offlinePayments() const { return forNetwork(kOfflinePayments, network_); }
  std::string brc100IdentityDocument() const { return forNetwork(kBrc100Identity, network_); }
  // The payment anchor of one wallet: ".../w/" + the wallet id.
  std::string walletAnchorDocument(std::string_view walletId) const;
  // The payment anchor of one payment request: ".../r/" + its reference.
  std::string requestAnchorDocument(std::string_view reference) const;

 private:
  std::string network_;
};

}  // namespace qm::app
