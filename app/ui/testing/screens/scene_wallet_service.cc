/*
 * Runs the wallet facade against a fake worker, so that a scene brings the facade into a chosen
 * state by feeding it worker messages. The constructor blocks until the facade reports itself
 * started. After that an import method builds a message body, emits it through the fake and waits
 * until the facade's own answers show that the message arrived. A wait that runs out is recorded
 * by sceneWaitUntil and does not throw, so the caller carries on either way.
 */
#include "app/ui/testing/screens/scene_wallet_service.h"

#include "app/services/wallet_worker_launcher.h"
#include "app/ui/testing/screens/scene.h"
#include "platform/value/value.h"

// Qt's keyword macro would rename the fake worker's member.
#pragma push_macro("emit")
#undef emit
#include "testing/fake_wallet_worker.h"

namespace qm::ui::screens {

SceneWalletService::SceneWalletService() : fake(std::make_unique<qm::testing::FakeWalletWorker>()) {
  app::BitcoinWalletService::Options options;
  // The facade gets a bare pointer; keychain is declared before facade, so it is destroyed after
  // this object lets go of the facade.
  options.keychain = &keychain;
  options.documentsDirectory = documents.path();
  options.launcher = app::walletWorkerLauncher(fake->entry());
  // A constant reading, so nothing drawn from it varies between runs.
  options.residentMemory = [] { return std::int64_t{157286400}; };
  facade = app::BitcoinWalletService::create(std::move(options));
  ignore(facade->initialize(nullptr, "test"));
  sceneWaitUntil("the wallet service to start", [this] { return facade->isInitialized(); });
}

SceneWalletService::~SceneWalletService() {
  // A facade that never started has no shutdown to wait for.
  if (!facade->isInitialized()) return;
  bool stopped = false;
  // The facade and the flag are passed as parameters, not captured: the coroutine's frame keeps
  // its parameters, while the closure itself is gone once this statement ends.
  auto stopping = [](std::shared_ptr<app::BitcoinWalletService> f, bool* done) -> Future<void> {
    co_await f->shutdown();
    *done = true;
  }(facade, &stopped);
  sceneWaitUntil("the wallet service to stop", [&] { return stopped; });
}

void SceneWalletService::importCompleted(const std::string& walletId, bool deferred) {
  ValueMapBuilder keys;
  keys.set("walletId", Value(walletId));
  keys.set("success", Value(true));
  keys.set("addressCount", Value(0));
  keys.set("transactionCount", Value(0));
  keys.set("historyDeferred", Value(deferred));
  fake->emit(qm::testing::FakeWalletWorker::message("WalletImportCompleted", std::move(keys).build()));
  sceneWaitUntil("the facade to hear the import's end", [this, walletId] { return !facade->importRunning(walletId); });
}

void SceneWalletService::importFailedKeepingWallet(const std::string& walletId) {
  ValueMapBuilder keys;
  keys.set("walletId", Value(walletId));
  keys.set("success", Value(false));
  keys.set("error", Value("DataSourceException: Error getting confirmed transaction history (max retries exceeded)"));
  keys.set("errorCode", Value("chainServiceUnreachable"));
  keys.set("addressCount", Value(0));
  keys.set("transactionCount", Value(0));
  keys.set("walletKept", Value(true));
  fake->emit(qm::testing::FakeWalletWorker::message("WalletImportCompleted", std::move(keys).build()));
  sceneWaitUntil("the facade to hear the import's end", [this, walletId] { return !facade->importRunning(walletId); });
}

void SceneWalletService::importQueued(const std::string& walletId, const std::string& behindWalletId) {
  ValueMapBuilder keys;
  keys.set("walletId", Value(walletId));
  keys.set("behindWalletId", Value(behindWalletId));
  fake->emit(qm::testing::FakeWalletWorker::message("WalletImportQueued", std::move(keys).build()));
  sceneWaitUntil("the facade to hear the import waits its turn", [this, walletId] {
    // Both parts are needed: a run must be held before its flag can be read.
    const auto run = facade->runningImport(walletId);
    return run && run->waitsTurn;
  });
}

}  // namespace qm::ui::screens

#pragma pop_macro("emit")
