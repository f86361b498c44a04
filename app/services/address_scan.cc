/*
 * Runs a wallet scan for a set of addresses and builds the outcome step by step: the worker's
 * import, the received amounts from the wallet database, then an explorer check for addresses
 * still without coins. The store is written last, so an error on the way leaves no record. The
 * work sits in free coroutines that own copies of their inputs and do not depend on the scan
 * object staying alive while they wait.
 */
#include "app/services/address_scan.h"

#include <exception>
#include <set>
#include <utility>

#include "app/models/db_service.h"
#include "app/models/worker_answer.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/block_explorer_host.h"
#include "app/services/shared_address_store.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_service_failure.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/log/errors.h"
#include "wallet/chain/whats_on_chain_data_source.h"

namespace qm::app {

namespace {

AddressScan::ExplorerFactory addressScanExplorerAt(std::string host) {
  return [host](const std::string& network) {
    auto source = blockExplorerSource(network, host);
    // The source is shared with its release function, which keeps it alive until it has been
    // disposed of.
    return AddressScan::Explorer{source, [source] { source->dispose(); }};
  };
}

Future<bool> addressScanUnconfirmed(AddressScan::ExplorerFactory factory, std::string network,
                                    std::vector<std::string> addresses) {
  // Returns before the factory is called, so no source is opened when there is nothing to ask.
  if (bsv::NetworkName::isRegtest(network) || addresses.empty()) co_return false;
  const std::string key = bsv::NetworkName::isMainnet(network) ? "main" : "test";
  AddressScan::Explorer explorer = factory(key);
  bool seen = false;
  for (const std::string& address : addresses) {
    try {
      auto asked = explorer.source->getUtxos(address);
      const std::vector<wallet::UtxoInfo> outputs = co_await asked;
      seen = !wallet::unminedPaymentTxids(outputs).empty();
    } catch (const std::exception&) {
      // One address the explorer cannot answer for does not end the check.
      continue;
    }
    // One hit answers the question, so the remaining addresses are not asked.
    if (seen) break;
  }
  // Runs after a hit and after a full pass alike. A supplied explorer may leave it unset, and
  // calling an empty std::function would throw.
  if (explorer.release) explorer.release();
  co_return seen;
}

Future<AddressScanOutcome> addressScanRun(std::shared_ptr<BitcoinWalletService> wallets, AddressScan::Options options,
                                          std::vector<std::string> addresses, std::string walletId,
                                          std::string walletName) {
  AddressScanOutcome outcome;
  std::shared_ptr<const worker::WalletImportCompletedEvent> completed;
  try {
    auto scanning = wallets->scanAddresses(addresses, walletId, std::move(walletName));
    completed = co_await scanning;
  } catch (const WalletServiceFailure& refused) {
    outcome.error = AppError(refused.code(), refused.args(), refused.message());
    co_return outcome;
  }
  // The import can complete and still report a failure. Returning here keeps the database reading
  // and the store record for successful scans.
  if (std::optional<WorkerRefusal> refused = refusalOf(*completed)) {
    outcome.error = AppError(refused->code(), {}, completed->error);
    co_return outcome;
  }
  WalletQueryService queries = options.queries();
  auto reading = queries.receivedAt(walletId, addresses);
  outcome.received = co_await reading;
  outcome.failedTransactions = completed->transactionsFailed;
  // The map holds only addresses that received, so with three addresses and one entry the other
  // two are asked. A repeated address can make the sizes differ with none left over; the check
  // then gets an empty list and answers false.
  if (outcome.received.size() < addresses.size()) {
    std::vector<std::string> nothingYet;
    for (const std::string& address : addresses) {
      if (!outcome.received.contains(address)) nothingYet.push_back(address);
    }
    auto checking = addressScanUnconfirmed(options.explorer, wallets->network(), std::move(nothingYet));
    outcome.onTheWay = co_await checking;
  }
  std::vector<std::string> paid;
  for (const auto& [address, sats] : outcome.received) paid.push_back(address);
  // Also reached when some transactions could not be fetched, so an incomplete scan is recorded
  // too.
  co_await options.store->scanned(addresses, std::move(paid));
  co_return outcome;
}

}  // namespace

BigInt AddressScanOutcome::receivedSats() const {
  BigInt sum;
  for (const auto& [address, sats] : received) sum += sats;
  return sum;
}

AddressScanResult AddressScanOutcome::result() const {
  if (error) return AddressScanResult::failed;
  // Tested before the received coins: with two transactions missing and coins found, the result is
  // incomplete, while paid() is still true.
  if (failedTransactions > 0) return AddressScanResult::incomplete;
  if (!received.empty()) return AddressScanResult::found;
  if (onTheWay) return AddressScanResult::onTheWay;
  return AddressScanResult::nothing;
}

AddressScan::AddressScan(std::shared_ptr<BitcoinWalletService> wallets, Options options)
    : wallets_(std::move(wallets)), options_(std::move(options)) {
  if (!wallets_) throw ArgumentError("wallets", "must be the wallet facade", std::nullopt);
  if (!options_.store) throw ArgumentError("store", "must be the shared address store", std::nullopt);
  if (!options_.queries) {
    // The database service is looked up when a scan reads from it, not at construction, so a scan
    // object can be made before a database is open.
    options_.queries = [] { return WalletQueryService::open(DbService::instance()); };
  }
  if (!options_.explorer) options_.explorer = addressScanExplorerAt(options_.explorerHost);
}

Future<AddressScanOutcome> AddressScan::run(std::vector<std::string> addresses, std::string walletId,
                                            std::string walletName) {
  // The facade and options are copied into the coroutine, while the caller's arguments are moved.
  return addressScanRun(wallets_, options_, std::move(addresses), std::move(walletId), std::move(walletName));
}

Future<bool> AddressScan::hasUnconfirmedPayment(std::vector<std::string> addresses) const {
  return addressScanUnconfirmed(options_.explorer, wallets_->network(), std::move(addresses));
}

}  // namespace qm::app
