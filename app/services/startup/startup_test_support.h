#pragma once

// The rig of the start-up tests: a controller over temporary folders, the
// keychain and the preferences in memory, its own database service and
// shared database service (the process's one would stay bound to the first
// rig's databases), the
// real wallet worker on the regression-test network (or the scripted one
// where a row must not start the real library), and later services that are
// the program's stand-ins unless a row scripts one. Everything the scripted
// services are asked is written to `calls`, in order.

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/models/contact.h"
#include "app/models/database_service.h"
#include "app/services/wallet_backup_service.h"
#include "app/models/db_service.h"
#include "app/models/node_config.h"
#include "app/services/identity_account.h"
#include "app/services/identity_account_manager.h"
#include "app/services/network_policy.h"
#include "app/services/secure_storage_service.h"
#include "app/services/startup/later_services.h"
#include "app/services/startup/quiet_coordinator.h"
#include "app/services/startup/startup_controller.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/device_authenticator.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
// Qt's keyword macros (widget tests include this) would rename a member.
#pragma push_macro("emit")
#undef emit
#include "testing/fake_wallet_worker.h"
#include "testing/reserved_port.h"
#pragma pop_macro("emit")

namespace qm::app {

class DatabaseServiceTestPeer {
 public:
  // A shared database service apart from the process's one.
  static std::unique_ptr<DatabaseService> make() { return std::unique_ptr<DatabaseService>(new DatabaseService()); }
};

}  // namespace qm::app

namespace qm::app::testing {

inline const char* const kStartupPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
inline const char* const kOtherStartupPhrase =
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";

using Calls = std::shared_ptr<std::vector<std::string>>;

class ScriptedCoordinator final : public QuietCoordinator {
 public:
  explicit ScriptedCoordinator(Calls calls) : calls_(std::move(calls)) {}
  bool stopFails = false;
  Future<void> initialize(DiagnosticsConfig) override {
    calls_->push_back("coordinator initialize");
    return makeReadyFuture();
  }
  Future<void> start() override {
    calls_->push_back("coordinator start");
    started_ = true;
    events_.add("started");
    return makeReadyFuture();
  }
  Future<void> stop() override {
    calls_->push_back("coordinator stop");
    if (stopFails) return makeFailedFuture<void>(std::make_exception_ptr(StateError("stop refused")));
    return makeReadyFuture();
  }
  Future<void> suspend() override {
    calls_->push_back("coordinator suspend");
    return makeReadyFuture();
  }
  Future<void> resume() override {
    calls_->push_back("coordinator resume");
    return makeReadyFuture();
  }
  void setWalletService(std::shared_ptr<BitcoinWalletService>) override { calls_->push_back("coordinator wallet"); }
  std::optional<std::string> peerId() const override {
    return started_ ? std::optional<std::string>("12D3KooWScriptedPeer") : std::nullopt;
  }
  // The worker sends `message`.
  void message(Value message) { messages_.add(std::move(message)); }

 private:
  Calls calls_;
  bool started_ = false;
};

// An inbox whose messages the test stores; acknowledgements go to `calls`.
class ScriptedInbox final : public SFInboxService {
 public:
  explicit ScriptedInbox(Calls calls) : calls_(std::move(calls)) {}
  Future<void> initialize() override { return makeReadyFuture(); }
  BroadcastStream<InboxMessage> messages() override { return messages_.stream(); }
  Future<void> acknowledgeMessage(std::string bellwakeMessageId) override {
    calls_->push_back("acknowledge " + bellwakeMessageId);
    return makeReadyFuture();
  }
  void store(InboxMessage message) { messages_.add(std::move(message)); }

 private:
  Calls calls_;
  StreamController<InboxMessage> messages_;
};

// A payment service that writes what it is handed to `calls`.
class RecordingPayments final : public PaymentService {
 public:
  explicit RecordingPayments(Calls calls) : calls_(std::move(calls)) {}
  void handlePaymentCompleted(const Value& event) override { calls_->push_back("completed " + idOf(event)); }
  void handlePaymentFailed(const Value& event) override { calls_->push_back("failed " + idOf(event)); }
  void handlePaymentSent(const Value& event) override { calls_->push_back("sent " + idOf(event)); }
  void handleNetworkNotice(const ValueMap& notice, std::string senderPeerId) override {
    const Value* id = notice.find("paymentId");
    calls_->push_back("notice " + (id != nullptr && id->isText() ? id->asText() : std::string()) + " from " +
                      senderPeerId);
  }

 private:
  static std::string idOf(const Value& event) {
    const Value* id = event.isMap() ? event.asMap().find("paymentId") : nullptr;
    return id != nullptr && id->isText() ? id->asText() : std::string();
  }
  Calls calls_;
};

class FailingPresence final : public PresenceService {
 public:
  Future<void> startTracking(std::string) override {
    return makeFailedFuture<void>(std::make_exception_ptr(StateError("presence refused")));
  }
};

class RecordingNotifications final : public NotificationService {
 public:
  explicit RecordingNotifications(Calls calls) : calls_(std::move(calls)) {}
  Future<void> initialize() override { return makeReadyFuture(); }
  Future<void> addNotification(std::string body, std::string title) override {
    calls_->push_back("notification " + title + " | " + body);
    return makeReadyFuture();
  }

 private:
  Calls calls_;
};

// The worker's log lines, written on its thread.
struct WorkerLog {
  std::mutex mutex;
  std::vector<std::string> lines;
};

struct StartupRig {
  StartupRig() : StartupRig(nullptr) {}
  // Over `given`, the loop a widget test runs; a virtual loop of its own when
  // null.
  explicit StartupRig(EventLoop* given) {
    if (given == nullptr) ownLoop = EventLoop::createVirtual();
    loop = given != nullptr ? given : ownLoop.get();
    std::filesystem::create_directories(documents);
    databases = std::make_unique<DbService>(DbService::Options{
        [dir = documents.string()] { return makeReadyFuture(dir); }});
  }
  ~StartupRig() {
    if (controller) {
      try {
        run(controller->shutdown());
      } catch (...) {
      }
    }
    if (loop->isVirtual()) loop->advanceUntilIdle(Duration::seconds(5));
    // The shutdown closed the process's databases; its documents folder goes
    // with this rig's.
    if (processDatabases) DbService::instance().setDocumentsDirectory(nullptr);
  }

  // Stores the node configuration the start reads: regtest, no node peers.
  void storeNodeConfig(std::string network = "regtest") {
    std::shared_ptr<db::Database> config = run(databases->openConfigDB());
    NodeConfig record;
    record.networkType = std::move(network);
    record.enableP2P = false;
    record.networkSettings = {
        NetworkSettings{.network = "regtest", .arcBaseUrl = qm::testing::programRefusedUrl() + "/v1"},
        NetworkSettings{.network = "main", .cdnBaseUrl = qm::testing::programRefusedUrl("https")}};
    nodeConfigs(*config).put(record);
  }
  // An identity in the keychain, made active.
  std::string storeIdentity(const char* phrase = kStartupPhrase) {
    SecureStorageService service(*keychain);
    IdentityAccountManager manager(service);
    auto made = run(manager.createIdentityAccount(crypto::SecretBytes(crypto::textBytes(phrase)), true));
    return made->publicKey();
  }

  // A sealed backup of another device holding `contacts` contacts and no
  // wallet, made for the identity of `phrase` on the regression-test network.
  std::filesystem::path makeBackup(int contactCount, const char* phrase = kStartupPhrase,
                                   std::string network = "regtest") {
    const std::string source = root.path() + "/source" + std::to_string(++backups);
    std::filesystem::create_directories(source);
    auto wallet = db::Database::open({source, "source_wallet", DbService::walletSchemas()});
    auto identity = db::Database::open({source, "source_identity", DbService::identitySchemas()});
    for (int i = 0; i < contactCount; ++i) {
      Contact c;
      c.name = "c" + std::to_string(i);
      c.peerId = "peer-" + std::to_string(i);
      contacts(*identity).put(c);
    }
    host::InMemorySecureStorage sourceKeychain;
    host::InMemoryPreferences sourcePreferences;
    WalletBackupService::Options options;
    options.walletDb = [wallet] { return wallet; };
    options.identityDb = [identity] { return identity; };
    options.keychain = &sourceKeychain;
    options.preferences = &sourcePreferences;
    options.documentsFolder = source + "/documents";
    options.temporaryFolder = source + "/tmp";
    WalletBackupService service(options);
    const std::string key = run(IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(phrase)))).publicKey();
    std::string made = run(service.createBackup(crypto::SecretBytes(crypto::textBytes(phrase)), key,
                                                std::move(network), {}));
    wallet->close();
    identity->close();
    return made;
  }

  void make() {
    StartupController::Options options;
    options.keychain = keychain;
    options.preferences = preferences;
    options.documents = documents;
    options.applicationSupport = root.path() + "/support";
    options.temporary = root.path() + "/tmp";
    options.assets = root.path() + "/assets";
    options.residentMemory = [] { return std::int64_t{1} << 20; };
    if (fakeWorker) {
      fake.emplace(qm::testing::FakeWalletWorker::Options{});
      options.launcher = walletWorkerLauncher(fake->entry());
    } else {
      worker::WalletIsolateOptions isolate;
      isolate.logWrite = [log = workerLog](const std::string& line) {
        std::lock_guard lock(log->mutex);
        log->lines.push_back(line);
      };
      if (adjustWorker) adjustWorker(isolate);
      options.launcher = walletWorkerLauncher(worker::WalletIsolateCoordinator::workerEntry(isolate));
    }
    options.later = later;
    options.networks = &networks;
    if (processDatabases) {
      DbService::instance().setDocumentsDirectory([dir = documents.string()] { return makeReadyFuture(dir); });
      options.databases = &DbService::instance();
    } else {
      options.databases = databases.get();
    }
    options.databaseService = databaseService.get();
    options.initializeDatabaseService = initializeDatabaseService;
    options.stopWallet = stopWallet;
    options.keychainError = keychainError;
    options.preferencesError = preferencesError;
    options.authenticator = authenticator;
    controller = std::make_unique<StartupController>(std::move(options));
    controller->addStatusListener([this] { statuses.push_back(std::string(startupStepName(controller->status()))); });
    controller->addListener([this] {
      if (controller->awaitingFirstRun()) ++questions;
      if (answer && controller->awaitingFirstRun()) answer(*controller);
    });
  }

  // Runs the loop until the future completes, waiting in real time for the
  // wallet worker's thread.
  template <class T>
  T run(Future<T> future) {
    wait([&future] { return future.isCompleted(); });
    return loop->runUntilComplete(future);
  }
  void run(Future<void> future) {
    wait([&future] { return future.isCompleted(); });
    loop->runUntilComplete(future);
  }
  // Runs the loop until `done` holds, waiting in real time for what other
  // threads post. A widget test puts Qt's own wait here.
  void wait(const std::function<bool()>& done) {
    if (waitWith) {
      waitWith(done);
      // A run of the loop now would block the thread whose own events (a
      // widget test's) may be what the step waits for: the test fails
      // instead of stalling.
      if (!done()) throw StateError("The awaited step did not complete within the wait");
      return;
    }
    EventLoop::ExternalWork hold = loop->beginExternalWork();
    loop->runUntil(done);
  }
  std::function<void(const std::function<bool()>&)> waitWith;
  template <class T>
  std::string failureOf(Future<T> future) {
    try {
      run(future);
    } catch (...) {
      return errorText(std::current_exception());
    }
    return "(no failure)";
  }

  // The loop the rig runs; a widget test gives the user-interface loop.
  std::unique_ptr<EventLoop> ownLoop;
  EventLoop* loop = nullptr;
  db::testing::TempDir root;
  std::filesystem::path documents = root.path() + "/documents";
  ConsoleCapture console;
  LogCapture logs;
  std::shared_ptr<host::InMemorySecureStorage> keychain = std::make_shared<host::InMemorySecureStorage>();
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  // The app lock's way of authenticating; none: nothing can prompt.
  std::shared_ptr<host::DeviceAuthenticator> authenticator;
  std::unique_ptr<DbService> databases;
  std::unique_ptr<DatabaseService> databaseService = DatabaseServiceTestPeer::make();
  // The controller's ways of preparing the shared database service and of
  // stopping the wallet; its own when empty.
  std::function<Future<void>(DatabaseService&, const DbService&)> initializeDatabaseService;
  std::function<Future<void>(BitcoinWalletService&)> stopWallet;
  NetworkPolicy networks{{"main", "test", "regtest"}};
  Calls calls = std::make_shared<std::vector<std::string>>();
  LaterServices later = inertLaterServices();
  bool fakeWorker = false;
  // The start over the process's one database service (DbService::instance)
  // in this rig's documents folder, as the program runs: the screens that
  // read it (a wallet's page) then find the databases the start opened.
  bool processDatabases = false;
  // Changes the real worker's options (where its outside services are).
  std::function<void(worker::WalletIsolateOptions&)> adjustWorker;
  std::optional<qm::testing::FakeWalletWorker> fake;
  std::shared_ptr<WorkerLog> workerLog = std::make_shared<WorkerLog>();
  std::exception_ptr keychainError;
  std::exception_ptr preferencesError;
  // Answers the first-run question when it is asked.
  std::function<void(StartupController&)> answer;
  std::unique_ptr<StartupController> controller;
  std::vector<std::string> statuses;
  int questions = 0;
  int backups = 0;
};

// A failure that ends start-up, injected in one place, and the text of the
// error it ends with (empty: whatever the file system says).
struct StartupFailure {
  std::string name;
  std::function<void(StartupRig&)> inject;
  std::string text;
};

inline std::vector<StartupFailure> startupFailures() {
  auto refused = [](const char* what) { return makeFailedFuture<void>(std::make_exception_ptr(StateError(what))); };
  return {
      // A keychain that could not be opened ends the start as one that could
      // not be read, its own failure the cause.
      {"the keychain",
       [](StartupRig& rig) { rig.keychainError = std::make_exception_ptr(StateError("keychain locked")); },
       "SecureStorageException: The keychain could not be opened: the keychain could not be read (caused by: Bad "
       "state: keychain locked)"},
      {"the preferences file",
       [](StartupRig& rig) { rig.preferencesError = std::make_exception_ptr(StateError("preferences unreadable")); },
       "Bad state: preferences unreadable"},
      {"the databases",
       [](StartupRig& rig) {
         // The documents folder is a file: nothing can be opened in it.
         rig.run(rig.databases->closeAll());
         std::filesystem::remove_all(rig.documents);
         std::ofstream(rig.documents) << "x";
         rig.storeIdentity();
       },
       ""},
      {"the settings services",
       [](StartupRig& rig) {
         rig.storeNodeConfig();
         rig.storeIdentity();
         rig.later.p2pSettings = [](auto) -> std::shared_ptr<P2PSettingsService> {
           throw StateError("settings unreadable");
         };
       },
       "Bad state: settings unreadable"},
      {"the shared database service",
       [refused](StartupRig& rig) {
         rig.storeNodeConfig();
         rig.storeIdentity();
         rig.initializeDatabaseService = [refused](DatabaseService&, const DbService&) {
           return refused("contact store refused");
         };
       },
       "Bad state: contact store refused"},
  };
}

}  // namespace qm::app::testing
