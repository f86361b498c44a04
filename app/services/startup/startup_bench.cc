// A second start of the application (an identity in the keychain, no
// question) from the start-up controller's initialize until the providers
// are returned and the wallet facade's start has completed, beside the floor
// it cannot beat: opening the same three databases and starting the same
// wallet worker through the facade, bare.
//
// Both run the real wallet worker on the regression-test network (no node
// peers, a closed loopback transaction processor) on the real clock, over a
// fresh folder per iteration whose configuration database is already open
// (made during the paused set-up, in both cases). The later services are
// the program's stand-ins. Console and log lines are taken and dropped.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "app/models/node_config.h"
#include "app/services/app_node_config_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/identity_account.h"
#include "app/services/identity_account_manager.h"
#include "app/services/network_policy.h"
#include "app/services/secure_storage_service.h"
#include "app/services/startup/startup_controller.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/log/logger.h"

namespace qm::app {
namespace {

constexpr const char* kBenchPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

LogSink silentSink() {
  LogSink sink;
  sink.write = [](const std::string&) {};
  sink.minimumLevel = Level::INFO;
  return sink;
}

WalletWorkerLauncher benchLauncher() {
  worker::WalletIsolateOptions entry;
  entry.logWrite = [](const std::string&) {};
  return walletWorkerLauncher(worker::WalletIsolateCoordinator::workerEntry(entry));
}

// One fresh start's folder: the configuration database open and holding the
// regression-test node configuration, and a keychain holding the identity.
struct StartFolder {
  explicit StartFolder(EventLoop& loop) : loop_(loop) {
    std::filesystem::create_directories(documents);
    databases = std::make_unique<DbService>(
        DbService::Options{[dir = documents.string()] { return makeReadyFuture(dir); }});
    std::shared_ptr<db::Database> config = wait(databases->openConfigDB());
    NodeConfig stored;
    stored.networkType = "regtest";
    stored.enableP2P = false;
    stored.networkSettings = {NetworkSettings{.network = "regtest", .arcBaseUrl = "http://127.0.0.1:9/v1"}};
    nodeConfigs(*config).put(stored);
    record = stored;
    SecureStorageService service(*keychain);
    IdentityAccountManager identities(service);
    identityKey = wait(identities.createIdentityAccount(crypto::SecretBytes(crypto::textBytes(kBenchPhrase)), true))
                      ->publicKey();
  }
  ~StartFolder() {
    try {
      wait(databases->closeAll());
    } catch (...) {
    }
  }

  template <class T>
  T wait(Future<T> future) {
    EventLoop::ExternalWork hold = loop_.beginExternalWork();
    return loop_.runUntilComplete(future);
  }
  void wait(Future<void> future) {
    EventLoop::ExternalWork hold = loop_.beginExternalWork();
    loop_.runUntilComplete(future);
  }
  void waitUntil(const std::function<bool()>& done) {
    EventLoop::ExternalWork hold = loop_.beginExternalWork();
    loop_.runUntil(done);
  }

  EventLoop& loop_;
  db::testing::TempDir root;
  std::filesystem::path documents = root.path() + "/documents";
  std::shared_ptr<host::InMemorySecureStorage> keychain = std::make_shared<host::InMemorySecureStorage>();
  std::unique_ptr<DbService> databases;
  NodeConfig record;
  std::string identityKey;
};

// The bare floors' first part: the three databases opened and the wallet
// facade made over them, not yet started (the caller starts it, beside other
// work where it has some).
struct BareWallet {
  std::shared_ptr<AppNodeConfigService> nodeConfig;
  std::shared_ptr<BitcoinWalletService> wallet;
};
BareWallet openThreeDatabasesAndWallet(StartFolder& folder, const NetworkPolicy& networks) {
  folder.wait(folder.databases->openConfigDB());
  folder.wait(folder.databases->openWalletDB("regtest"));
  folder.wait(folder.databases->openIdentityDB(folder.identityKey));
  BareWallet bare;
  bare.nodeConfig = AppNodeConfigService::create(folder.databases->configDb(), &networks);
  BitcoinWalletService::Options options;
  options.keychain = folder.keychain.get();
  options.documentsDirectory = folder.documents.string();
  options.launcher = benchLauncher();
  options.residentMemory = [] { return std::int64_t{0}; };
  options.assetsDirectory = folder.root.path();
  bare.wallet = BitcoinWalletService::create(std::move(options));
  return bare;
}

void BM_SecondStartThroughTheController(benchmark::State& state) {
  EventLoop loop(EventLoop::Options{});
  ScopedLogSink silent(silentSink());
  ConsoleCapture console;
  const NetworkPolicy networks({"main", "test", "regtest"});
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<StartFolder>(loop);
    StartupController::Options options;
    options.keychain = folder->keychain;
    options.preferences = std::make_shared<host::InMemoryPreferences>();
    options.documents = folder->documents;
    options.applicationSupport = folder->root.path() + "/support";
    options.temporary = folder->root.path() + "/tmp";
    options.assets = folder->root.path();
    options.launcher = benchLauncher();
    options.residentMemory = [] { return std::int64_t{0}; };
    options.networks = &networks;
    options.databases = folder->databases.get();
    auto controller = std::make_unique<StartupController>(std::move(options));
    state.ResumeTiming();

    std::vector<StartupProvider> providers = folder->wait(controller->initialize());
    folder->waitUntil([&controller] { return controller->walletService()->isInitialized(); });
    benchmark::DoNotOptimize(providers);

    state.PauseTiming();
    folder->wait(controller->shutdown());
    controller.reset();
    folder.reset();
    console.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SecondStartThroughTheController)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ThreeDatabasesAndTheWalletBare(benchmark::State& state) {
  EventLoop loop(EventLoop::Options{});
  ScopedLogSink silent(silentSink());
  ConsoleCapture console;
  const NetworkPolicy networks({"main", "test", "regtest"});
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<StartFolder>(loop);
    state.ResumeTiming();

    const BareWallet bare = openThreeDatabasesAndWallet(*folder, networks);
    const std::shared_ptr<AppNodeConfigService>& nodeConfig = bare.nodeConfig;
    std::shared_ptr<BitcoinWalletService> wallet = bare.wallet;
    folder->wait(wallet->initialize(nodeConfig.get(), "regtest", folder->record));

    state.PauseTiming();
    folder->wait(wallet->shutdown());
    wallet.reset();
    folder.reset();
    console.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ThreeDatabasesAndTheWalletBare)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace qm::app

namespace qm::app {
namespace {

// The share of the start that the bare floor does not do and that costs the
// most: reading the identity back from the keychain (its key derived again
// from the phrase).
void BM_IdentityLoadOfTheStart(benchmark::State& state) {
  EventLoop loop(EventLoop::Options{});
  ScopedLogSink silent(silentSink());
  auto keychain = std::make_shared<host::InMemorySecureStorage>();
  SecureStorageService service(*keychain);
  {
    IdentityAccountManager identities(service);
    loop.runUntilComplete(identities.createIdentityAccount(crypto::SecretBytes(crypto::textBytes(kBenchPhrase)), true));
  }
  for (auto _ : state) {
    IdentityAccountManager identities(service);
    auto loaded = loop.runUntilComplete(identities.loadAllIdentities());
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_IdentityLoadOfTheStart)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::app

#include "app/services/brc100_identity_publisher.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "app/services/peer_sessions/owner_keys.h"
#include "app/services/published_records_check.h"
#include "app/services/startup/real_later_services.h"
#include "app/services/viru_duz_service.h"

namespace qm::app {
namespace startup_peer_bench {

// Both sides run the same scripted peer-to-peer worker (it answers the
// start and gives a peer id; relay asks go unanswered), so the difference
// is the controller's own work and the peer-session start.
Worker::Entry scriptedPeerWorker() { return p2p_service::testing::scriptedP2PEntry({}, nullptr); }

void dropIdentityServices(StartFolder& folder) {
  if (auto keys = StartupController::ownerKeys.clear()) {
    Future<void> disposing = keys->dispose();
    disposing.onComplete([](const Future<void>&) {});
  }
  if (auto v = StartupController::viruDuz.clear()) v->dispose();
  if (auto p = StartupController::identityPublisher.clear()) p->dispose();
  if (auto c = StartupController::recordsCheck.clear()) c->dispose();
  StartupController::brc100Identity.clear();
  StartupController::appGuard.clear();
  StartupController::messageBoxAdvertiser.clear();
  StartupController::directory.clear();
  if (auto b = StartupController::blockList.clear()) b->dispose();
  if (auto o = StartupController::reportOutbox.clear()) o->dispose();
  if (auto n = StartupController::notices.clear()) n->dispose();
  (void)folder;
}

// A second start through the real services of the slots, until the
// providers are returned and the wallet worker has started; the peer-to-peer
// worker and the peer sessions are up by then.
void BM_SecondStartWithThePeerSide(benchmark::State& state) {
  EventLoop loop(EventLoop::Options{});
  ScopedLogSink silent(silentSink());
  ConsoleCapture console;
  const NetworkPolicy networks({"main", "test", "regtest"});
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<StartFolder>(loop);
    auto preferences = std::make_shared<host::InMemoryPreferences>();
    StartupController::Options options;
    options.keychain = folder->keychain;
    options.preferences = preferences;
    options.documents = folder->documents;
    options.applicationSupport = folder->root.path() + "/support";
    options.temporary = folder->root.path() + "/tmp";
    options.assets = folder->root.path();
    options.launcher = benchLauncher();
    options.residentMemory = [] { return std::int64_t{0}; };
    options.networks = &networks;
    options.databases = folder->databases.get();
    RealServiceOptions real;
    real.databases = folder->databases.get();
    real.preferences = preferences;
    real.p2pEntry = scriptedPeerWorker();
    real.p2pSettings = [](std::shared_ptr<P2PSettingsService>) -> std::shared_ptr<p2p_service::P2PSettingsSource> {
      return std::make_shared<p2p_service::testing::FakeP2PSettings>();
    };
    options.later = realLaterServices(std::move(real));
    auto controller = std::make_unique<StartupController>(std::move(options));
    state.ResumeTiming();

    std::vector<StartupProvider> providers = folder->wait(controller->initialize());
    folder->waitUntil([&controller] { return controller->walletService()->isInitialized(); });
    benchmark::DoNotOptimize(providers);
    if (!StartupController::ownerKeys) state.SkipWithError("the peer sessions did not come up");

    state.PauseTiming();
    dropIdentityServices(*folder);
    folder->wait(controller->shutdown());
    providers.clear();
    controller.reset();
    folder.reset();
    console.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SecondStartWithThePeerSide)->Unit(benchmark::kMillisecond)->Iterations(10);

// The floor: the same three databases opened, the wallet worker started
// through the facade and the peer-to-peer worker started through the
// coordinator service, bare.
void BM_ThreeDatabasesAndTheTwoWorkersBare(benchmark::State& state) {
  EventLoop loop(EventLoop::Options{});
  ScopedLogSink silent(silentSink());
  ConsoleCapture console;
  const NetworkPolicy networks({"main", "test", "regtest"});
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<StartFolder>(loop);
    state.ResumeTiming();

    const BareWallet bare = openThreeDatabasesAndWallet(*folder, networks);
    const std::shared_ptr<AppNodeConfigService>& nodeConfig = bare.nodeConfig;
    std::shared_ptr<BitcoinWalletService> wallet = bare.wallet;
    Future<void> walletUp = wallet->initialize(nodeConfig.get(), "regtest", folder->record);
    p2p_service::TollamereP2PCoordinator::Options peer;
    peer.identity = std::make_shared<p2p_service::testing::FakeP2PIdentity>();
    peer.settings = std::make_shared<p2p_service::testing::FakeP2PSettings>();
    peer.launcher = p2p_service::p2pWorkerLauncher(scriptedPeerWorker());
    std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator =
        p2p_service::TollamereP2PCoordinator::create(std::move(peer));
    folder->wait(coordinator->initialize());
    folder->wait(coordinator->start());
    folder->wait(std::move(walletUp));

    state.PauseTiming();
    folder->wait(coordinator->stop());
    coordinator->dispose();
    folder->wait(wallet->shutdown());
    wallet.reset();
    coordinator.reset();
    folder.reset();
    console.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ThreeDatabasesAndTheTwoWorkersBare)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace startup_peer_bench
}  // namespace qm::app
