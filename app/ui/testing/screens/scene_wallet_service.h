#pragma once

// For scenes whose screens ask the wallet facade what it holds: a started
// facade over a stand-in worker that answers its start and nothing else (a
// scene feeds what else the screen should see), stopped when the scene goes.

#include <memory>

#include "app/services/bitcoin_wallet_service.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"

namespace qm::testing {
class FakeWalletWorker;
}

namespace qm::ui::screens {

struct SceneWalletService {
  SceneWalletService();
  ~SceneWalletService();
  SceneWalletService(const SceneWalletService&) = delete;
  SceneWalletService& operator=(const SceneWalletService&) = delete;

  // Has the stand-in worker report an import of the wallet done, successful,
  // with its history deferred (`deferred`) or looked up; answers once the
  // facade has heard it.
  void importCompleted(const std::string& walletId, bool deferred);
  // Has the stand-in worker report the wallet's import failed with the
  // wallet made and kept (the block explorer unreachable), so that the
  // facade owes its history and waits out its back-off; answers once the
  // facade has heard it.
  void importFailedKeepingWallet(const std::string& walletId);
  // Has the stand-in worker say that the wallet's import, handed to it,
  // waits its turn behind the import of `behindWalletId`; answers once the
  // facade holds it so.
  void importQueued(const std::string& walletId, const std::string& behindWalletId);

  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  std::unique_ptr<qm::testing::FakeWalletWorker> fake;
  std::shared_ptr<app::BitcoinWalletService> facade;
};

}  // namespace qm::ui::screens
