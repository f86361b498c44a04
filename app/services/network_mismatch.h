#pragma once

// A code or a payment key made for another network than the wallet's: paying
// it would send coins to an address the other wallet never watches.

#include <string>

namespace qm::app {

struct NetworkMismatch {
  // Network words ("mainnet", "testnet" or "regtest").
  std::string theirs;
  std::string ours;
  // A code (a payment link) rather than a bare payment key.
  bool isCode = false;

  // "This code is for testnet; this wallet is on mainnet. Paying it would
  // send coins the other wallet never sees."
  std::string english() const {
    return std::string("This ") + (isCode ? "code" : "payment key") + " is for " + theirs +
           "; this wallet is on " + ours + ". Paying it would send coins the other wallet never sees.";
  }
  friend bool operator==(const NetworkMismatch&, const NetworkMismatch&) = default;
};

}  // namespace qm::app
