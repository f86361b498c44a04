// The import progress page once through the whole stack, over a block
// explorer that fails: the wallet facade starts the real wallet worker on the
// test network, whose import asks a loopback explorer for the history of the
// phrase's addresses. The explorer holds the first lookup, then refuses every
// one. The page must say what the worker is doing while it waits (checking
// the address history, not setting the wallet up), then what failed, what
// was kept (the wallet, in the list, with its key) and offer to try again
// on that same wallet rather than as a second one.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "app/models/node_config.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/import_key_derivation.h"
#include "app/services/network_state_test_support.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/ui/wallet/model/import_progress_model.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"
#include "platform/async/event_loop.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/secure_storage.h"
#include "platform/log/logger.h"
#include "testing/fake_block_explorer.h"
#include "testing/regtest_chain.h"
#include "wallet/chain/whats_on_chain_data_source.h"
#include "wallet/core/key_material_names.h"

namespace qm::ui {
namespace {

using qm::testing::ExplorerAnswer;
using qm::testing::ExplorerRoute;

// A closed loopback port: the transaction processor and the header service
// are never reached, and nothing outside the machine is either.
constexpr const char* kImportClosedPort = "http://127.0.0.1:9";
constexpr const char* kAbandonPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

class ImportOverExplorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run(databases.openWalletDB("test"));
    app::BitcoinWalletService::Options options;
    options.keychain = &keychain;
    options.documentsDirectory = documents.path();
    const std::string explorerUrl = explorer.baseUrl();
    app::worker::WalletIsolateOptions worker;
    worker.logWrite = [](const std::string&) {};
    worker.makeCoordinator = [explorerUrl](app::worker::SendToMain send) -> std::shared_ptr<runtime::Actor> {
      app::worker::WalletCoordinatorOptions coordinator;
      coordinator.sendToMain = std::move(send);
      coordinator.attachConsoleLog = false;
      coordinator.makeBlockExplorer = [explorerUrl](std::string network) -> std::shared_ptr<wallet::BlockchainDataSource> {
        return std::make_shared<wallet::WhatsOnChainDataSource>(network, nullptr,
                                                                 wallet::WhatsOnChainBaseUrls{explorerUrl, explorerUrl});
      };
      return std::make_shared<app::worker::WalletCoordinatorActor>(std::move(coordinator));
    };
    options.launcher = app::walletWorkerLauncher(app::worker::WalletIsolateCoordinator::workerEntry(worker));
    options.residentMemory = [] { return std::int64_t{0}; };
    facade = app::BitcoinWalletService::create(std::move(options));
    // The one network state the program gives the facade: it decides when
    // an owed history is looked up.
    facade->setNetworkState(network);
    app::NodeConfig node;
    node.networkType = "test";
    node.enableP2P = false;
    node.testnetNodes = {};
    node.networkSettings = {app::NetworkSettings{
        .network = "test", .arcBaseUrl = std::string(kImportClosedPort) + "/v1", .cdnBaseUrl = std::string(kImportClosedPort)}};
    run(facade->initialize(nullptr, "test", node));
  }

  void TearDown() override {
    // A lookup still held would keep the worker from ending.
    explorer.release(ExplorerRoute::history);
    if (facade && facade->isInitialized()) run(facade->shutdown());
    run(databases.closeAll());
  }

  // The abandon phrase's import on the test network, looking `gapLimit`
  // addresses ahead.
  static WalletImportRequest abandonImport(std::int64_t gapLimit) {
    const crypto::SecretBytes phrase = host::secretText(kAbandonPhrase);
    WalletImportRequest request;
    request.walletName = "Abandon";
    request.xpriv = app::ImportKeyDerivation::xprivForMnemonic(phrase, "test", crypto::SecretBytes(), "m/44'/236'/0'");
    request.gapLimit = gapLimit;
    request.mnemonic = phrase;
    request.passphrase = crypto::SecretBytes();
    request.accountPath = "m/44'/236'/0'";
    return request;
  }
  // The page's dependencies over this facade, keychain and wallet list, in
  // English: a result shown is put in `shown`, a retry goes nowhere.
  WalletImportProgressModel::Deps pageDeps(std::optional<ImportResult>& shown) {
    WalletImportProgressModel::Deps deps;
    std::shared_ptr<app::BitcoinWalletService> wallet = facade;
    deps.wallet = [wallet] { return wallet; };
    deps.keychain = &keychain;
    deps.readWallet = [this](std::string id) {
      return app::WalletQueryService(databases.walletDb()).getWallet(std::move(id));
    };
    deps.showResult = [&shown](ImportResult result) { shown = std::move(result); };
    deps.retryImport = [](WalletImportRequest) {};
    deps.formats = [] { return testing::formatsOf("en"); };
    return deps;
  }

  template <class T>
  T run(const Future<T>& future) {
    return loop->runUntilComplete(future);
  }
  // Runs until `done` holds, the worker's thread answering in real time; a
  // worker that never gets there ends the wait after a minute of it.
  bool runUntil(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    try {
      loop->runUntil([&] { return done() || std::chrono::steady_clock::now() > giveUp; });
    } catch (...) {
    }
    return done();
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 2, 9, 0));
  EventLoop::ExternalWork waitForTheWorker = loop->beginExternalWork();
  app::ConsoleCapture console;
  LogCapture logs;
  qm::testing::RegtestChain chain;
  qm::testing::FakeBlockExplorer explorer{chain};
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  app::DbService databases{app::DbService::Options{[this] { return makeReadyFuture(std::string(documents.path())); }}};
  std::shared_ptr<app::FixedNetworkState> network =
      std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::answering());
  std::shared_ptr<app::BitcoinWalletService> facade;
};

TEST_F(ImportOverExplorerTest, AFailingExplorerShowsTheRealStepThenWhatFailedWhatWasKeptAndARetryOfThatWallet) {
  // The first history lookup waits; every lookup after it is refused.
  explorer.hold(ExplorerRoute::history);
  explorer.script(ExplorerRoute::history, std::vector<ExplorerAnswer>(40, ExplorerAnswer::of(500)));

  Lifetime life;
  std::vector<WalletImportRequest> retried;
  std::optional<ImportResult> shownResult;
  WalletImportProgressModel::Deps deps = pageDeps(shownResult);
  deps.retryImport = [&retried](WalletImportRequest again) { retried.push_back(std::move(again)); };
  WalletImportProgressModel model(abandonImport(20), std::move(deps), life.ref());
  const l10n::AppLocalizations en(testing::formatsOf("en").words());
  run(model.start());
  ASSERT_TRUE(model.walletId().has_value());
  // The wallet is made and the worker is at its first history lookup, which
  // the explorer holds: the page says so.
  ASSERT_TRUE(runUntil([&] {
    return explorer.count(ExplorerRoute::history) > 0 && model.stepText() == en.importStepChecking();
  }))
      << "step: " << model.stepText();
  EXPECT_TRUE(model.walletKept());
  EXPECT_TRUE(model.running());
  explorer.release(ExplorerRoute::history);
  ASSERT_TRUE(runUntil([&] { return model.failed(); })) << "step: " << model.stepText();
  EXPECT_FALSE(shownResult.has_value());
  EXPECT_EQ(model.failedTitle(), en.walletImportFailedTitle());
  // What failed.
  ASSERT_TRUE(model.errorText().has_value());
  // The explorer answered, with an error: not a connection that failed.
  EXPECT_EQ(*model.errorText(), en.failedImport() + " " + en.errorChainServiceAnsweredError());
  // What was kept, and how it goes on: the facade tries it again by itself
  // once its back-off ends, or the person now.
  ASSERT_TRUE(model.keptText().has_value());
  const auto retry = facade->importRetry(*model.walletId());
  ASSERT_TRUE(retry.has_value()) << "a failure while the explorer answered waits out a back-off";
  EXPECT_EQ(*model.keptText(), en.walletImportKept(l10n::outsideIsolate("Abandon")) + " " +
                                   en.walletImportRetryAt(testing::formatsOf("en").time(retry->nextTryAt)));
  EXPECT_EQ(model.retryLabel(), std::optional<std::string>(en.commonTryAgain()));

  // The wallet is there, in the wallet list the screens read.
  // The worker waited for its read model to hold the wallet before it went
  // on to the lookups.
  const std::optional<app::WalletInfo> listed =
      run(app::WalletQueryService(databases.walletDb()).getWallet(*model.walletId()));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->name, "Abandon");

  // Trying again goes on with that wallet: a rescan of its id, no second
  // wallet of the same key.
  model.retry();
  ASSERT_EQ(retried.size(), 1u);
  EXPECT_EQ(retried[0].walletId, model.walletId());
  EXPECT_EQ(retried[0].walletName, "Abandon");
  EXPECT_EQ(retried[0].gapLimit, 20);
  EXPECT_FALSE(retried[0].xpriv.has_value());
  EXPECT_FALSE(retried[0].mnemonic.has_value());
}

// Offline the page asks for no lookup at all: the worker makes the wallet,
// stores its key and lock key, has its read model hold it (the list reads
// it from the moment the page says it is kept), and leaves the import
// pending; a resume once the network answers looks the history up with the
// kept key.
TEST_F(ImportOverExplorerTest, OfflineTheWalletIsMadeListedAndKeptWithoutALookupUntilTheImportResumes) {
  Lifetime life;
  std::optional<ImportResult> shownResult;
  WalletImportProgressModel::Deps deps = pageDeps(shownResult);
  // Nothing answers for the page and the facade alike, through the one state.
  network->set(app::FixedNetworkState::offline());
  deps.nothingAnswers = [network = network] { return !app::canCheckHistory(network->facts()); };
  // The shell reloads its list on the events that change wallets: the
  // wallet must be in the read model by the first of this wallet's.
  std::vector<bool> listedAtReload;
  std::optional<std::string> id;
  auto reloads = facade->eventStream().listen([&](const app::worker::WalletMessagePtr& message) {
    if (!message || !id || !app::worker::changesWallets(*message)) return;
    if (message->valueOf("walletId") != Value(*id)) return;
    // Read as the shell's reload reads, when the event comes.
    Future<std::optional<app::WalletInfo>> row = app::WalletQueryService(databases.walletDb()).getWallet(*id);
    row.onComplete([&listedAtReload](const Future<std::optional<app::WalletInfo>>& read) {
      listedAtReload.push_back(!read.hasError() && read.get().has_value());
    });
  });
  // The resume at the end scans in real time, at the explorer's few
  // requests a second: one address a chain keeps it short.
  WalletImportProgressModel model(abandonImport(1), std::move(deps), life.ref());
  const l10n::AppLocalizations en(testing::formatsOf("en").words());
  run(model.start());
  ASSERT_TRUE(model.walletId().has_value());
  id = model.walletId();
  ASSERT_TRUE(runUntil([&] { return model.historyWaits() && !listedAtReload.empty(); }))
      << "step: " << model.stepText();
  EXPECT_FALSE(model.failed()) << "the wallet was made";
  EXPECT_FALSE(shownResult.has_value());
  EXPECT_EQ(explorer.count(ExplorerRoute::history), 0u) << "no history lookup was started";
  EXPECT_FALSE(logs.contains("max retries exceeded"));
  EXPECT_EQ(model.keptText(), en.walletImportKeptUntilOnline(l10n::outsideIsolate("Abandon")));

  // In the list the screens read, with its key and lock key in the keychain.
  const std::vector<app::WalletInfo> listed = run(app::WalletQueryService(databases.walletDb()).getAllWallets());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].walletId, *id);
  EXPECT_EQ(listed[0].name, "Abandon");
  EXPECT_EQ(listedAtReload, std::vector<bool>{true}) << "one reload, with the wallet already there";
  EXPECT_TRUE(run(keychain.getString(wallet::KeyMaterialNames::xprivKey(*id))).has_value());
  EXPECT_TRUE(run(keychain.getString(wallet::KeyMaterialNames::lockKeysKey(*id))).has_value());
  EXPECT_TRUE(facade->isImportPending(*id)) << "its history is still owed";

  // The network answers: the pending import resumes, looks the history up
  // with the kept key and ends.
  network->set(app::FixedNetworkState::answering());
  ASSERT_TRUE(runUntil([&] { return explorer.count(ExplorerRoute::history) > 0 && !facade->isImportPending(*id); }));
  reloads.cancel();
}

}  // namespace
}  // namespace qm::ui
