/*
 * Answers wallet lookups by opening a query service for each call, awaiting one query and reducing
 * its result to ids or a yes or no.
 */
#include "app/services/startup/wallet_query_directory.h"

#include "app/models/db_service.h"
#include "app/services/wallet_query_service.h"

namespace qm::app {

namespace {

class WalletQueryDirectory final : public WalletDirectory {
 public:
  explicit WalletQueryDirectory(const DbService& databases) : databases_(databases) {}

  Future<std::vector<std::string>> allWalletIdsNewestFirst() override {
    WalletQueryService queries = WalletQueryService::open(databases_);
    std::vector<WalletInfo> wallets = co_await queries.getAllWallets();
    std::vector<std::string> ids;
    ids.reserve(wallets.size());
    // Keeps the order of the query's result; nothing here sorts, so "newest first" rests on
    // getAllWallets().
    for (const WalletInfo& wallet : wallets) ids.push_back(wallet.walletId);
    co_return ids;
  }

  Future<bool> walletExists(std::string walletId) override {
    WalletQueryService queries = WalletQueryService::open(databases_);
    std::optional<WalletInfo> wallet = co_await queries.getWallet(std::move(walletId));
    co_return wallet.has_value();
  }

 private:
  // Held by reference: the shared_ptr handed out does not keep the database service alive.
  const DbService& databases_;
};

}  // namespace

std::shared_ptr<WalletDirectory> walletQueryDirectory(const DbService& databases) {
  return std::make_shared<WalletQueryDirectory>(databases);
}

}  // namespace qm::app
