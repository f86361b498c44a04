#pragma once

// `AddressScan`: looks the waiting shared addresses of a wallet up on the
// chain, on the user's request only (no timer), and tells the outcome.
//
// The wallet worker runs a resumed import of the wallet limited to those
// addresses (`BitcoinWalletService::scanAddresses`, no time limit); on
// success the satoshis each address received are read from the wallet
// database, and addresses that received nothing are asked of the block
// explorer for an unconfirmed payment on its way (never on the
// regression-test network). A scan without error is recorded in the shared
// address store: every scanned address stamped, those that received coins
// marked paid. A failed scan records nothing.
//
// The wallet facade's coded refusal (before the worker started) and the
// worker's reported failure become the outcome's error; any other failure
// reaches the caller.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/app_error.h"
#include "platform/async/future.h"
#include "platform/value/bigint.h"
#include "wallet/model/enum.h"

namespace qm::wallet {
class BlockchainDataSource;
}

namespace qm::app {

class BitcoinWalletService;
class SharedAddressStore;
class WalletQueryService;

QM_ENUM(AddressScanResult, failed, incomplete, found, onTheWay, nothing)

struct AddressScanOutcome {
  // Address to the satoshis received there; only addresses that received.
  std::map<std::string, BigInt> received;
  // An unconfirmed payment was seen at an address with nothing received yet.
  bool onTheWay = false;
  // Transactions the worker's scan failed to fetch.
  std::int64_t failedTransactions = 0;
  std::optional<AppError> error;

  BigInt receivedSats() const;
  bool paid() const { return !received.empty(); }
  // failed (an error), else incomplete (a transaction not fetched), else
  // found (coins received), else onTheWay, else nothing.
  AddressScanResult result() const;
};

class AddressScan {
 public:
  // The block explorer of a network ("main" or "test") and what the scan
  // does with it when it is done.
  struct Explorer {
    std::shared_ptr<wallet::BlockchainDataSource> source;
    // Runs once the check is over (a source made for it closes here).
    std::function<void()> release;
  };
  using ExplorerFactory = std::function<Explorer(const std::string& network)>;

  struct Options {
    // Where the scan is recorded.
    std::shared_ptr<SharedAddressStore> store;
    // A query service over the open wallet database; by default over the
    // process's database service (failing as it does when none is open).
    std::function<WalletQueryService()> queries;
    // By default a source of the explorer at `explorerHost`, made for the
    // check and closed after.
    ExplorerFactory explorer;
    // The explorer's host (scheme and host) when `explorer` is unset;
    // empty: the build's, blockExplorerHost().
    std::string explorerHost;
  };

  AddressScan(std::shared_ptr<BitcoinWalletService> wallets, Options options);

  Future<AddressScanOutcome> run(std::vector<std::string> addresses, std::string walletId, std::string walletName);

  // Whether an unconfirmed payment waits at the first of `addresses` that
  // has one; false on the regression-test network, where nothing is asked.
  // An address whose question fails is passed over.
  Future<bool> hasUnconfirmedPayment(std::vector<std::string> addresses) const;

 private:
  std::shared_ptr<BitcoinWalletService> wallets_;
  Options options_;
};

}  // namespace qm::app
