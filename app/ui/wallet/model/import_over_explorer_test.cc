// The import progress page once through the whole stack, over a block
// explorer that fails: the wallet facade starts the real wallet worker on the
// test network, whose import asks a loopback explorer for the history of the
// phrase's addresses. The explorer holds the first lookup, then refuses every
// one. The page must say what the worker is doing while it waits (checking
// the address history, not setting the wallet up), then what failed, what
// was kept (the wallet, in the list, with its key) and offer to try again
// on that same wallet rather than as a second one.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "app/models/node_config.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/import_key_derivation.h"
#include "app/services/network_state_test_support.h"
#include "app/services/network_sync_sources.h"
#include "app/services/network_sync_status_provider.h"
#include "app/services/pending_wallet_import.h"
#include "app/services/real_worker_facade_test_support.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/ui/wallet/model/import_progress_model.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/keys.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/secure_storage.h"
#include "platform/log/logger.h"
#include "platform/worker/worker.h"
#include "testing/fake_block_explorer.h"
#include "testing/regtest_chain.h"
#include "testing/reserved_port.h"
#include "wallet/chain/import_share.h"
#include "wallet/chain/whats_on_chain_data_source.h"
#include "wallet/core/key_material_names.h"

namespace qm::ui {
namespace {

using qm::testing::ExplorerAnswer;
using qm::testing::ExplorerRoute;

// A loopback port this test program holds closed: the transaction processor
// and the header service are never reached, and nothing outside the machine
// is either.
std::string importClosedUrl() { return qm::testing::programRefusedUrl(); }
constexpr const char* kAbandonPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

class ImportOverExplorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run(databases.openWalletDB("test"));
    app::BitcoinWalletService::Options options;
    options.keychain = &keychain;
    options.documentsDirectory = documents.path();
    const std::string explorerUrl = explorerRefuses ? importClosedUrl() : explorer.baseUrl();
    app::worker::WalletIsolateOptions worker;
    // Each line also wakes this loop, so a wait on what the worker wrote
    // sees it at once, even when the worker tells this side nothing else.
    worker.logWrite = [lines = workerLines, wake = loop->handle()](const std::string& line) {
      {
        std::lock_guard lock(lines->mutex);
        lines->lines.push_back(line);
      }
      wake.post([] {});
    };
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
    options.launcher = app::walletWorkerLauncher(app::worker::WalletIsolateCoordinator::workerEntry(worker),
                                                 [this](Worker& spawned) { workerThread = &spawned; });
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
        .network = "test", .arcBaseUrl = importClosedUrl() + "/v1", .cdnBaseUrl = importClosedUrl()}};
    run(facade->initialize(nullptr, "test", node));
  }

  void TearDown() override {
    if (syncStatus) syncStatus->dispose();
    // A lookup still held would keep the worker from ending.
    explorer.release(ExplorerRoute::history);
    if (facade && facade->isInitialized()) run(facade->shutdown());
    run(databases.closeAll());
  }

  // The abandon phrase's import on the test network, looking `gapLimit`
  // addresses ahead.
  // The abandon phrase's extended key on the test network at its account
  // `account`.
  static crypto::SecretBytes abandonXpriv(int account) {
    const crypto::SecretBytes phrase = host::secretText(kAbandonPhrase);
    return app::ImportKeyDerivation::xprivForMnemonic(phrase, "test", crypto::SecretBytes(),
                                                      "m/44'/236'/" + std::to_string(account) + "'");
  }
  static WalletImportRequest abandonImport(std::int64_t gapLimit) {
    const crypto::SecretBytes phrase = host::secretText(kAbandonPhrase);
    WalletImportRequest request;
    request.walletName = "Abandon";
    request.xpriv = abandonXpriv(0);
    request.gapLimit = gapLimit;
    request.mnemonic = phrase;
    request.passphrase = crypto::SecretBytes();
    request.accountPath = "m/44'/236'/0'";
    return request;
  }
  // The import of regtest key `key` as a single key ("Key <key>") on the
  // test network: one address, one lookup.
  static WalletImportRequest keyImport(std::uint32_t key) {
    WalletImportRequest request;
    request.walletName = "Key " + std::to_string(key);
    request.wif = host::secretText(
        bsv::toWif(qm::testing::RegtestChain::key(key).privateKey, bsv::Network::testnet, /*compressed=*/true));
    request.gapLimit = 1;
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
  // As runUntil, but the worker's clock (virtual, still by itself) moves on
  // by a pacing window each time the worker waits on nothing but that clock:
  // the explorer's client takes only a few requests a window, and a request
  // that waits for its slot is asked for nothing until the clock moves.
  // Moving it after each request the explorer gets would leave it standing
  // when a run's first request waits for its slot behind the last requests
  // of the run before: nothing reaches the explorer then.
  bool runPacedUntil(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::optional<Future<void>> clockBound;
    while (!done() && std::chrono::steady_clock::now() < giveUp) {
      if (workerThread != nullptr && !clockBound) clockBound = workerThread->waitsOnItsClock();
      try {
        loop->runUntil([&] {
          return done() || (clockBound && clockBound->isCompleted()) || std::chrono::steady_clock::now() > giveUp;
        });
      } catch (...) {
      }
      if (done() || !clockBound || !clockBound->isCompleted()) continue;
      clockBound.reset();
      try {
        run(workerThread->advance(Duration::milliseconds(1100)));
      } catch (...) {
      }
    }
    return done();
  }

  // The network's state as the program learns it from the worker's reports
  // (the sync status provider over the facade's events), the peer network
  // answering: for the page only, while the facade keeps the fixed state.
  std::shared_ptr<app::NetworkStateSource> followedNetwork() {
    class Followed final : public app::NetworkStateSource {
     public:
      explicit Followed(std::shared_ptr<app::NetworkSyncStatusProvider> sync) : sync_(std::move(sync)) {
        listening_ = sync_->addListener([this] { notifyListeners(); });
      }
      ~Followed() override { sync_->removeListener(listening_); }
      app::NetworkStateFacts facts() const override {
        app::NetworkStateFacts facts = app::FixedNetworkState::answering();
        facts.sync = sync_->headerFacts();
        return facts;
      }

     private:
      std::shared_ptr<app::NetworkSyncStatusProvider> sync_;
      std::uint64_t listening_ = 0;
    };
    if (!syncStatus) syncStatus = app::NetworkSyncStatusProvider::create(app::syncWalletSourceOf(facade), nullptr);
    return std::make_shared<Followed>(syncStatus);
  }

  // Set by a fixture whose worker asks a port where nothing listens in
  // place of the loopback explorer.
  bool explorerRefuses = false;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 2, 9, 0));
  EventLoop::ExternalWork waitForTheWorker = loop->beginExternalWork();
  app::ConsoleCapture console;
  LogCapture logs;
  // The worker's log lines, written on its thread.
  std::shared_ptr<app::testing::WorkerLines> workerLines = std::make_shared<app::testing::WorkerLines>();
  qm::testing::RegtestChain chain;
  qm::testing::FakeBlockExplorer explorer{chain};
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  app::DbService databases{app::DbService::Options{[this] { return makeReadyFuture(std::string(documents.path())); }}};
  std::shared_ptr<app::FixedNetworkState> network =
      std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::answering());
  std::shared_ptr<app::BitcoinWalletService> facade;
  std::shared_ptr<app::NetworkSyncStatusProvider> syncStatus;
  // The wallet worker's thread, once started.
  Worker* workerThread = nullptr;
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
// pending; a resume once the explorer answers looks the history up with the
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
  // with the kept key and ends (its six lookups, a history and the unspent
  // outputs of each address, take more than one pacing window).
  network->set(app::FixedNetworkState::answering());
  ASSERT_TRUE(
      runPacedUntil([&] { return explorer.count(ExplorerRoute::history) > 0 && !facade->isImportPending(*id); }));
  reloads.cancel();
}

// Two wallets whose history is owed, resumed at once when the network
// answers: the worker runs one import at a time, so the second waits its
// turn behind the first, whose lookups the explorer holds. Its row and its
// page say so, naming the wallet ahead, at every word of the worker until
// the worker starts it (its first progress); then it is checked, and both
// end whole.
TEST_F(ImportOverExplorerTest, TwoOwedWalletsResumedAtOnceTheSecondSaysItWaitsUntilTheWorkerStartsIt) {
  const l10n::Formats en = testing::formatsOf("en");
  const l10n::AppLocalizations words(en.words());
  // Made while nothing answered: each owes its whole history.
  network->set(app::FixedNetworkState::offline());
  const std::string first = facade->startWalletImport(1, {}, "First", std::nullopt, abandonXpriv(0), true);
  const std::string second = facade->startWalletImport(1, {}, "Second", std::nullopt, abandonXpriv(1), true);
  ASSERT_TRUE(runUntil([&] {
    return facade->historyOwed(first) && facade->historyOwed(second) && !facade->importRunning(first) &&
           !facade->importRunning(second);
  }));
  ASSERT_EQ(explorer.count(ExplorerRoute::history), 0u);
  const auto historyOfSecond = [&] { return walletHistoryOf(*facade, second, app::canCheckHistory(network->facts())); };

  // What the second's row says at every word of the worker, and whether the
  // worker had started it by then.
  bool toldQueued = false;
  bool started = false;
  // While it waits: whether the first's import ran then, and what it said.
  std::vector<std::pair<bool, std::string>> saidWhileWaiting;
  std::vector<std::string> saidOnceStarted;
  auto watching = facade->eventStream().listen([&](const app::worker::WalletMessagePtr& message) {
    if (auto queued = std::dynamic_pointer_cast<const app::worker::WalletImportQueuedEvent>(message);
        queued && queued->walletId == second) {
      toldQueued = true;
      EXPECT_EQ(queued->behindWalletId, std::optional<std::string>(first));
    }
    if (auto progress = std::dynamic_pointer_cast<const app::worker::WalletImportProgressEvent>(message);
        progress && progress->walletId == second) {
      started = true;
    }
    if (!toldQueued || !facade->importRunning(second)) return;
    const WalletHistoryState now = historyOfSecond();
    const std::string said = balanceNotKnownText(en.words(), now).value_or("(known)") + " | " +
                             walletHistoryLine(en, now).value_or("(none)");
    if (started) {
      saidOnceStarted.push_back(said);
    } else {
      saidWhileWaiting.emplace_back(facade->importRunning(first), said);
    }
  });

  // The network answers: the facade resumes both; the first's lookups wait.
  explorer.hold(ExplorerRoute::history);
  network->set(app::FixedNetworkState::answering());
  ASSERT_TRUE(runUntil([&] {
    return explorer.count(ExplorerRoute::history) > 0 && historyOfSecond().kind == WalletHistory::queued;
  }));
  EXPECT_EQ(walletHistoryOf(*facade, first, true).kind, WalletHistory::checking);
  const std::string waitingLine = words.walletHistoryQueuedBehind(l10n::outsideIsolate("First"));
  EXPECT_EQ(walletHistoryLine(en, historyOfSecond()), waitingLine);
  EXPECT_EQ(walletHistoryMark(en, historyOfSecond()), waitingLine);
  EXPECT_EQ(balanceNotKnownText(en.words(), historyOfSecond()), words.walletBalanceQueued());

  // Its page, opened now, joins the run the facade holds and says the same.
  Lifetime life;
  std::optional<ImportResult> shownResult;
  WalletImportRequest resume;
  resume.walletName = "Second";
  resume.gapLimit = 1;
  resume.walletId = second;
  WalletImportProgressModel page(resume, pageDeps(shownResult), life.ref());
  const std::string waitingStep = words.importStepQueuedBehind(l10n::outsideIsolate("First"));
  EXPECT_EQ(page.stepText(), waitingStep) << "its first frame";
  run(page.start());
  EXPECT_EQ(page.act(), WalletImportProgressModel::Act::resume);
  EXPECT_EQ(page.stepText(), waitingStep);
  std::vector<std::string> pageSteps;
  const std::uint64_t following = page.addListener([&] {
    if (pageSteps.empty() || pageSteps.back() != page.stepText()) pageSteps.push_back(page.stepText());
  });

  // The first's lookups answer: it ends, the worker starts the second, and
  // both end with their whole history.
  explorer.release(ExplorerRoute::history);
  ASSERT_TRUE(runPacedUntil([&] { return !facade->isImportPending(first) && !facade->isImportPending(second); }))
      << "lookups: " << explorer.count(ExplorerRoute::history);
  ASSERT_TRUE(runUntil([&] { return shownResult.has_value(); })) << "step: " << page.stepText();
  page.removeListener(following);
  watching.cancel();
  EXPECT_TRUE(toldQueued) << "the worker told the facade that it queued the second";
  EXPECT_TRUE(started);
  ASSERT_FALSE(saidWhileWaiting.empty());
  for (const auto& [firstRuns, said] : saidWhileWaiting) {
    // Once the first has ended it waits for its start, behind nothing named.
    EXPECT_EQ(said, words.walletBalanceQueued() + " | " + (firstRuns ? waitingLine : words.walletHistoryQueued()))
        << "until the worker starts it";
  }
  EXPECT_TRUE(saidWhileWaiting.front().first) << "told while the first ran";
  ASSERT_FALSE(saidOnceStarted.empty());
  EXPECT_EQ(saidOnceStarted.front(), words.walletBalanceChecking() + " | " + words.walletHistoryChecking())
      << "checked from its start";
  // The page's line: the wait, then the run's own steps, never the wait
  // again.
  const auto begun = std::find_if(pageSteps.begin(), pageSteps.end(),
                                  [&](const std::string& step) { return step != waitingStep; });
  ASSERT_NE(begun, pageSteps.end());
  EXPECT_EQ(std::find(begun, pageSteps.end(), waitingStep), pageSteps.end()) << "the page waited no more once started";
  EXPECT_NE(std::find(begun, pageSteps.end(), words.importStepChecking()), pageSteps.end());
  EXPECT_EQ(shownResult->walletId, second);
}

// An extended key's import walks the receive, change and delegated chains,
// each until its gap of unused addresses: the percent rises with every
// lookup of every chain and never goes back, and no chain's lookups leave it
// standing still.
TEST_F(ImportOverExplorerTest, AThreeChainImportsPercentRisesWithEveryChainsLookups) {
  constexpr std::int64_t kGap = 3;
  Lifetime life;
  std::optional<ImportResult> shownResult;
  WalletImportProgressModel model(abandonImport(kGap), pageDeps(shownResult), life.ref());
  const l10n::AppLocalizations words(testing::formatsOf("en").words());
  // The worker's discovery reports of this import, in order, and the
  // page's percent at every change while it says it checks the addresses.
  std::vector<double> reported;
  std::vector<double> shownWhileChecking;
  std::vector<double> shown;
  auto reports = facade->eventStream().listen([&](const app::worker::WalletMessagePtr& message) {
    auto progress = std::dynamic_pointer_cast<const app::worker::WalletImportProgressEvent>(message);
    if (!progress || !model.walletId() || progress->walletId != *model.walletId()) return;
    if (progress->step == wallet::ImportStep::discovering) reported.push_back(progress->progress);
  });
  const std::uint64_t following = model.addListener([&] {
    shown.push_back(model.fraction());
    if (model.stepText() == words.importStepChecking()) shownWhileChecking.push_back(model.fraction());
  });
  run(model.start());
  ASSERT_TRUE(runPacedUntil([&] { return shownResult.has_value() || model.failed(); }))
      << "step: " << model.stepText() << ", lookups: " << explorer.count(ExplorerRoute::history);
  model.removeListener(following);
  reports.cancel();
  ASSERT_TRUE(shownResult.has_value()) << model.errorText().value_or("");
  EXPECT_EQ(explorer.count(ExplorerRoute::history), static_cast<std::size_t>(3 * kGap)) << "three chains walked";

  // One report as the scan begins, one after each lookup, one at its end;
  // nothing was found, so nothing after the lookups takes a part of the
  // bar: the last lookup leaves it at the work's end.
  ASSERT_EQ(reported.size(), static_cast<std::size_t>(3 * kGap + 2));
  EXPECT_DOUBLE_EQ(reported.front(), wallet::ImportShare::kOpened);
  EXPECT_DOUBLE_EQ(reported[reported.size() - 2], wallet::ImportShare::kWorkDone);
  EXPECT_DOUBLE_EQ(reported.back(), wallet::ImportShare::kWorkDone);
  for (std::size_t i = 1; i + 1 < reported.size(); ++i) {
    EXPECT_GT(reported[i], reported[i - 1]) << "report " << i << ": each lookup of each chain counts";
  }
  // The page: every lookup moves its percent, which never goes back.
  std::vector<double> distinct;
  for (double f : shownWhileChecking) {
    if (distinct.empty() || f != distinct.back()) distinct.push_back(f);
  }
  EXPECT_GE(distinct.size(), static_cast<std::size_t>(3 * kGap)) << "no chain's lookups leave it standing";
  for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_GE(shown[i], shown[i - 1]) << "change " << i;
  EXPECT_EQ(model.fraction(), 1.0);
}

// A single key imports as what it is, through the whole stack: one whose
// address has no history ends as a phrase without history does (no history
// found, no address counted), one with a history is restored, and one whose
// transaction could not be fetched says that the import is incomplete and
// stays owed, as the facade keeps it. A key or a phrase paid minutes before
// its import, the payment still unmined (so in no confirmed history), is
// restored with that payment, on its way.
TEST_F(ImportOverExplorerTest, ASingleKeyEndsAsWhatItsHistoryIs) {
  chain.mineBlocks(5);
  const bsv::Transaction paid = chain.spend({chain.coinbaseCoin(1)}, qm::testing::RegtestChain::key(1),
                                            {bsv::TxOutput{7000, qm::testing::RegtestChain::key(91).lockingScript()}});
  const bsv::Transaction unfetched = chain.spend({chain.coinbaseCoin(2)}, qm::testing::RegtestChain::key(1),
                                                 {bsv::TxOutput{8000, qm::testing::RegtestChain::key(92).lockingScript()}});
  chain.mine();
  // The explorer answers another transaction's bytes for key 92's payment.
  explorer.lie(unfetched.txid(), paid.toHex());
  // Paid minutes ago, in no block yet: key 93, and the first receive address
  // of the abandon phrase's second account.
  const std::string phraseFirst =
      bsv::Address::fromPublicKey(bsv::ExtendedPrivateKey::fromString(host::secretTextView(abandonXpriv(1)))
                                      .derivePath("m/0/0")
                                      .publicKey()
                                      .publicKey(),
                                  bsv::Network::testnet, true)
          .toString();
  const bsv::Transaction onItsWay = chain.spend(
      {chain.coinbaseCoin(3)}, qm::testing::RegtestChain::key(1),
      {bsv::TxOutput{9000, qm::testing::RegtestChain::key(93).lockingScript()}});
  const bsv::Transaction phraseOnItsWay = chain.spend(
      {chain.coinbaseCoin(4)}, qm::testing::RegtestChain::key(1),
      {bsv::TxOutput{9500, bsv::Address::fromString(phraseFirst).lockingScript()}});
  WalletImportRequest phrase = abandonImport(1);
  phrase.walletName = "Unused phrase";
  WalletImportRequest phrasePaid = abandonImport(1);
  phrasePaid.walletName = "Phrase paid minutes ago";
  phrasePaid.xpriv = abandonXpriv(1);
  phrasePaid.accountPath = "m/44'/236'/1'";
  struct Case {
    const char* name;
    WalletImportRequest request;
    // None: the page is anything but "No History Found". The wallet takes a
    // payment on its way once it has checked its parent's proof against
    // the headers the worker holds, which this rig cannot give it (the
    // explorer's chain is no test network's).
    std::optional<app::ImportOutcome> outcome;
    std::int64_t addresses;
    std::int64_t recorded;
    bool paymentOnItsWay;  // handed to the wallet to check
  };
  const Case cases[] = {
      {"a phrase without history", phrase, app::ImportOutcome::empty, 0, 0, false},
      {"a single key without history", keyImport(90), app::ImportOutcome::empty, 0, 0, false},
      {"a single key with history", keyImport(91), app::ImportOutcome::restored, 1, 1, false},
      {"a single key whose transaction cannot be fetched", keyImport(92), app::ImportOutcome::incomplete, 1, 0, false},
      {"a single key paid minutes ago", keyImport(93), std::nullopt, 1, 0, true},
      {"a phrase paid minutes ago", phrasePaid, std::nullopt, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lifetime life;
    std::optional<ImportResult> shown;
    WalletImportProgressModel model(c.request, pageDeps(shown), life.ref());
    run(model.start());
    ASSERT_TRUE(runPacedUntil([&] { return shown.has_value() || model.failed(); })) << "step: " << model.stepText();
    ASSERT_TRUE(shown.has_value()) << model.errorText().value_or("");
    if (c.outcome) {
      EXPECT_EQ(importOutcome(*shown), *c.outcome);
    } else {
      EXPECT_NE(importOutcome(*shown), app::ImportOutcome::empty);
    }
    EXPECT_EQ(shown->addressCount, c.addresses);
    EXPECT_EQ(shown->transactionCount, c.recorded);
    EXPECT_EQ(workerLines->countWith("1 unmined payment(s) to 1 address(es) of " + shown->walletId) != 0,
              c.paymentOnItsWay);
    EXPECT_EQ(workerLines->countWith("Validating BEEF for wallet " + shown->walletId) != 0, c.paymentOnItsWay);
  }
  EXPECT_NE(onItsWay.txid(), phraseOnItsWay.txid());
}

// A single key whose transaction the explorer answered for, not with the
// transaction, or took the request of and answered too slowly try after
// try: the import ends incomplete, and its page says what the explorer
// did (that it has no such transaction, an error, its slowness), never
// that the network dropped or the explorer could not be reached.
TEST_F(ImportOverExplorerTest, AnIncompleteImportSaysWhatTheExplorerAnsweredNotThatTheLinkFailed) {
  chain.mineBlocks(4);
  // One payment to each key.
  for (std::uint32_t key : {93u, 94u, 95u}) {
    chain.spend({chain.coinbaseCoin(key - 92)}, qm::testing::RegtestChain::key(1),
                {bsv::TxOutput{7000, qm::testing::RegtestChain::key(key).lockingScript()}});
  }
  chain.mine();
  const l10n::Catalogue english = testing::formatsOf("en").words();
  const l10n::AppLocalizations t(english);
  struct Case {
    const char* name;
    std::uint32_t key;
    ExplorerAnswer answer;
    wallet::ImportMissCause cause;
    std::string body;
    // The explorer holds the transaction's every request.
    bool held = false;
  };
  const Case cases[] = {
      {"its transaction answered 404", 93, ExplorerAnswer::of(404), wallet::ImportMissCause::notFound,
       t.walletImportIncompleteNotFound(1)},
      {"its transaction answered 500", 94, ExplorerAnswer::of(500), wallet::ImportMissCause::answeredError,
       t.walletImportIncompleteAnsweredError(1)},
      {"its transaction held past every try", 95, ExplorerAnswer::of(200), wallet::ImportMissCause::tooSlow,
       t.walletImportIncompleteSlow(1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.held) {
      explorer.hold(ExplorerRoute::rawTx);
    } else {
      explorer.script(ExplorerRoute::rawTx, {c.answer});
    }
    Lifetime life;
    std::optional<ImportResult> shown;
    WalletImportProgressModel model(keyImport(c.key), pageDeps(shown), life.ref());
    run(model.start());
    if (c.held) {
      // A held answer keeps the worker waiting for it, not on its clock
      // alone: its clock is moved by hand, a second at a time, through
      // every try and the waits between.
      for (int second = 0; second < 300 && !shown && !model.failed(); ++second) {
        run(workerThread->advance(Duration::seconds(1)));
        loop->runUntilIdle();
      }
      explorer.release(ExplorerRoute::rawTx);
    } else {
      ASSERT_TRUE(runPacedUntil([&] { return shown.has_value() || model.failed(); })) << "step: " << model.stepText();
    }
    ASSERT_TRUE(shown.has_value()) << model.errorText().value_or("");
    EXPECT_EQ(importOutcome(*shown), app::ImportOutcome::incomplete);
    EXPECT_EQ(shown->missCause, std::optional<wallet::ImportMissCause>(c.cause));
    const std::string body = incompleteBody(english, *shown);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(body.find("unreachable"), std::string::npos) << body;
    EXPECT_EQ(body.find("dropped"), std::string::npos) << body;
  }
}

// A page that joins an import running for a while opens on the step that
// run is at and the share it reached, from its first frame: never on the
// step a run begins with.
TEST_F(ImportOverExplorerTest, AJoinedPageOpensOnTheStepTheRunIsAt) {
  explorer.hold(ExplorerRoute::history);
  const l10n::AppLocalizations words(testing::formatsOf("en").words());
  Lifetime life;
  std::optional<ImportResult> firstResult;
  WalletImportProgressModel running(abandonImport(1), pageDeps(firstResult), life.ref());
  run(running.start());
  ASSERT_TRUE(runUntil([&] {
    return explorer.count(ExplorerRoute::history) > 0 && running.stepText() == words.importStepChecking();
  }));
  ASSERT_TRUE(running.walletId().has_value());
  // The run has gone on for a while before the joined page opens: its
  // Elapsed counts from the run's start, as the first page's does.
  loop->advance(Duration::seconds(30));

  std::optional<ImportResult> joinedResult;
  WalletImportRequest resume;
  resume.walletName = "Abandon";
  resume.gapLimit = 1;
  resume.walletId = running.walletId();
  WalletImportProgressModel joined(resume, pageDeps(joinedResult), life.ref());
  EXPECT_EQ(joined.stepText(), words.importStepChecking()) << "its first frame";
  EXPECT_EQ(joined.percentText(), running.percentText());
  run(joined.start());
  EXPECT_TRUE(logs.contains("runs already; the resume follows it"));
  EXPECT_EQ(joined.stepText(), words.importStepChecking()) << "not " << words.importStepOpening();
  EXPECT_EQ(joined.percentText(), running.percentText());
  const DateTime runStarted = facade->runningImport(*running.walletId())->startedAt;
  EXPECT_EQ(joined.elapsedText(), "Elapsed " + testing::formatsOf("en").elapsed(loopNow() - runStarted));
  EXPECT_EQ(joined.elapsedText(), running.elapsedText()) << "not from the joined page's opening";

  explorer.release(ExplorerRoute::history);
  ASSERT_TRUE(runPacedUntil([&] { return firstResult.has_value() && joinedResult.has_value(); }))
      << "step: " << joined.stepText();
  EXPECT_EQ(joinedResult->walletId, *running.walletId());
}

// A lookup the explorer takes and never answers ends within the explorer
// client's own limits (each try 30 seconds, three more tries after 1, 2 and
// 4 seconds): it never waits for good. While the tries run, the page says
// what the network's state learns of them, that the explorer answers too
// slowly and that the import asks it again, and counts the key's one
// address it checks; its end says the explorer answered too slowly, never
// that it could not be reached, and the wallet is tried again after a
// back-off, not when the network answers (it answers already).
TEST_F(ImportOverExplorerTest, ALookupTheExplorerTakesAndNeverAnswersIsSaidAsTooSlowWhileItRunsAndAtItsEnd) {
  // An explorer that takes every request and answers none in time: the
  // network's own light check of it too, which would otherwise tell an
  // answer between the tries.
  explorer.hold(ExplorerRoute::history);
  explorer.hold(ExplorerRoute::chainInfo);
  const l10n::Formats formats = testing::formatsOf("en");
  const l10n::AppLocalizations en(formats.words());
  const WalletImportRequest key = keyImport(96);
  Lifetime life;
  std::optional<ImportResult> shown;
  WalletImportProgressModel::Deps deps = pageDeps(shown);
  // The network's state as the program learns it: the sync status provider
  // hears the worker tell how the explorer met its requests.
  deps.network = followedNetwork();
  WalletImportProgressModel model(key, std::move(deps), life.ref());
  const auto figure = [&model] { return model.stats().at(0).second + " " + model.stats().at(0).first; };
  run(model.start());
  ASSERT_TRUE(runUntil([&] { return explorer.count(ExplorerRoute::history) == 1; }));
  ASSERT_NE(workerThread, nullptr);
  EXPECT_EQ(model.slowNote(), std::optional<std::string>(en.walletImportSlowNote())) << "before the first try ends";
  EXPECT_EQ(figure(), "1 Address") << "the key's one address, while it is looked up";
  // 4 tries of 30 seconds and 7 seconds between them: 127 seconds, moved
  // in steps so that each try is sent before the next step.
  int seconds = 0;
  std::set<std::string> notesWhileTrying;
  for (; seconds < 140 && !model.failed(); seconds += 1) {
    run(workerThread->advance(Duration::seconds(1)));
    loop->runUntilIdle();
    if (model.running() && explorer.count(ExplorerRoute::history) > 1) {
      notesWhileTrying.insert(model.slowNote().value_or("(none)"));
      EXPECT_EQ(model.stepText(), en.importStepChecking());
      EXPECT_EQ(figure(), "1 Address");
    }
  }
  ASSERT_TRUE(model.failed()) << "step: " << model.stepText();
  EXPECT_LE(seconds, 128);
  EXPECT_EQ(explorer.count(ExplorerRoute::history), 4u) << "one try and three more";
  EXPECT_EQ(notesWhileTrying, std::set<std::string>{en.walletImportExplorerSlowAsking()})
      << "from the first try's end on, and nothing else";
  EXPECT_FALSE(shown.has_value());

  // The end: what happened, in the explorer's name, and when it is tried
  // again.
  EXPECT_EQ(model.failedTitle(), en.walletImportFailedTitle());
  EXPECT_EQ(model.errorText(), std::optional<std::string>(en.failedImport() + " " + en.errorChainServiceSlow()));
  const std::optional<app::BitcoinWalletService::ImportRetryState> retry = facade->importRetry(*model.walletId());
  ASSERT_TRUE(retry.has_value()) << "a slow explorer was reached: its failure waits out a back-off";
  EXPECT_EQ(retry->lastErrorCode, std::optional<app::ErrorCode>(app::ErrorCode::chainServiceSlow));
  EXPECT_EQ(model.keptText(), std::optional<std::string>(en.walletImportKept(l10n::outsideIsolate("Key 96")) + " " +
                                                         en.walletImportRetryAt(formats.time(retry->nextTryAt))));
  const std::string page = model.pageTitle() + " " + model.errorText().value_or("") + " " + model.keptText().value_or("");
  for (const std::string& never : {en.errorChainServiceUnreachable(), std::string("could not be reached"),
                                   std::string("connection to the internet"), en.walletImportRetryOnceAnswered()}) {
    EXPECT_EQ(page.find(never), std::string::npos) << never << " in: " << page;
  }
}

// The same import where nothing listens at the explorer's port: every try is
// refused at its connect, so the explorer was not reached, and the page
// says so at its end; it never says the explorer is slow.
class ImportOverRefusedExplorerTest : public ImportOverExplorerTest {
 protected:
  ImportOverRefusedExplorerTest() { explorerRefuses = true; }
};

TEST_F(ImportOverRefusedExplorerTest, ALookupRefusedAtItsConnectIsSaidAsNotReached) {
  const l10n::AppLocalizations en(testing::formatsOf("en").words());
  const WalletImportRequest key = keyImport(97);
  Lifetime life;
  std::optional<ImportResult> shown;
  WalletImportProgressModel::Deps deps = pageDeps(shown);
  deps.network = followedNetwork();
  WalletImportProgressModel model(key, std::move(deps), life.ref());
  std::set<std::string> notes;
  const std::uint64_t following = model.addListener([&] {
    if (model.running()) notes.insert(model.slowNote().value_or("(none)"));
  });
  run(model.start());
  ASSERT_TRUE(runPacedUntil([&] { return model.failed(); })) << "step: " << model.stepText();
  model.removeListener(following);
  EXPECT_FALSE(shown.has_value());
  EXPECT_EQ(model.errorText(), std::optional<std::string>(en.failedImport() + " " + en.errorChainServiceUnreachable()));
  EXPECT_FALSE(notes.contains(en.walletImportExplorerSlowAsking()));
  EXPECT_EQ(explorer.count(ExplorerRoute::history), 0u) << "the loopback explorer was not asked";
}

// A worker stopped while its import waits on a lookup (the program quits or
// restarts): the stop ends the running import and drops the one queued
// behind it before the wallet library goes, and neither is announced as
// cancelled, so the facade keeps both owed for the next start rather than
// clearing them as a cancel by the person would.
TEST_F(ImportOverExplorerTest, AWorkerStoppedUnderALookupEndsItsImportsAndLeavesThemOwed) {
  explorer.hold(ExplorerRoute::history);
  const l10n::AppLocalizations words(testing::formatsOf("en").words());
  Lifetime life;
  std::optional<ImportResult> phraseShown;
  std::optional<ImportResult> keyShown;
  WalletImportProgressModel phrase(abandonImport(2), pageDeps(phraseShown), life.ref());
  run(phrase.start());
  ASSERT_TRUE(runUntil([&] {
    return explorer.count(ExplorerRoute::history) > 0 && phrase.stepText() == words.importStepChecking();
  })) << "step: " << phrase.stepText();
  const WalletImportRequest key = keyImport(95);
  WalletImportProgressModel queued(key, pageDeps(keyShown), life.ref());
  run(queued.start());
  ASSERT_TRUE(phrase.walletId().has_value());
  ASSERT_TRUE(queued.walletId().has_value());
  ASSERT_TRUE(runUntil([&] { return workerLines->countWith("queued behind " + *phrase.walletId()) > 0; }));

  run(facade->shutdown());

  EXPECT_EQ(workerLines->countWith("Import for wallet " + *phrase.walletId() + " stopped with its worker"), 1u);
  EXPECT_EQ(workerLines->countWith("1 waiting import(s) dropped with the stop"), 1u);
  EXPECT_EQ(workerLines->countWith("Import cancelled"), 0u);
  EXPECT_FALSE(phraseShown.has_value());
  EXPECT_FALSE(keyShown.has_value());
  std::set<std::string> owed;
  for (const app::PendingWalletImport& entry : facade->pendingImports()) owed.insert(entry.walletId);
  EXPECT_TRUE(owed.contains(*phrase.walletId())) << "the stopped import is still owed";
  EXPECT_TRUE(owed.contains(*queued.walletId())) << "the dropped one too";
  EXPECT_FALSE(logs.contains("marker cleared"));
}

}  // namespace
}  // namespace qm::ui
