/*
 * Answers the directory's two questions by making a wallet query service over the held database
 * for each call and awaiting its reading.
 */
#include "testing/wallets_of_database.h"

#include <optional>
#include <utility>

#include "app/services/wallet_query_service.h"

namespace qm::testing {

Future<std::vector<std::string>> WalletsOfDatabase::allWalletIdsNewestFirst() {
  Future<std::vector<app::WalletInfo>> reading = app::WalletQueryService(walletDb_).getAllWallets();
  std::vector<std::string> ids;
  for (const app::WalletInfo& wallet : co_await reading) ids.push_back(wallet.walletId);
  co_return ids;
}

Future<bool> WalletsOfDatabase::walletExists(std::string walletId) {
  Future<std::optional<app::WalletInfo>> reading = app::WalletQueryService(walletDb_).getWallet(std::move(walletId));
  // An id without a wallet reads as an empty optional, hence false.
  co_return (co_await reading).has_value();
}

}  // namespace qm::testing
