#pragma once

// `WalletsOfDatabase`: the wallets of a wallet database as the start-up's
// directory gives them to the wallet facade (app/services/startup/
// wallet_query_directory.h), over a database a test holds rather than the
// database service: for the tests that run the facade over a wallet
// database of their own and let it pick the active wallet.

#include <memory>
#include <string>
#include <vector>

#include "app/services/bitcoin_wallet_service.h"
#include "platform/async/future.h"

namespace qm::db {
class Database;
}

namespace qm::testing {

class WalletsOfDatabase final : public app::WalletDirectory {
 public:
  explicit WalletsOfDatabase(std::shared_ptr<db::Database> walletDb) : walletDb_(std::move(walletDb)) {}

  // The wallets the lists show, newest first (the wallet query service's).
  Future<std::vector<std::string>> allWalletIdsNewestFirst() override;
  // Whether the wallet query service reads the wallet.
  Future<bool> walletExists(std::string walletId) override;

 private:
  std::shared_ptr<db::Database> walletDb_;
};

}  // namespace qm::testing
