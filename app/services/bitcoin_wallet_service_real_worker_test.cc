// The wallet facade over the wallet worker's own entry and coordinator actor
// on a real worker thread, with a scripted wallet library behind the worker
// (the library object lives on the worker's thread; the test reads what it
// saw through a locked record). What matters here is the worker's side of
// the conversation: its key store answered by the facade's keychain, its
// answers picked from the event stream, and a worker that ends being started
// again with the remembered settings.

#include <gtest/gtest.h>


#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/services/bitcoin_wallet_service.h"
#include "app/services/wallet_bridge_test_support.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"
#include "app/wallet_worker/worker_library_test_support.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/worker/worker.h"
#include "testing/thread_count.h"

namespace qm::app {
namespace {

namespace lib = wallet::coordinator;
using testing::settle;
using testing::settleUntil;
using worker::testing::ScriptedWorkerLibrary;

// What the worker threads' libraries saw and what their log said, read on the
// test's thread.
struct RealWorkerRecord {
  std::mutex mutex;
  int libraryStarts = 0;
  // "<n>: <message type> <wallet id>" of every told or asked library message,
  // n counting the library starts from 1.
  std::vector<std::string> libraryMessages;
  std::vector<std::string> logLines;

  void add(std::vector<std::string> RealWorkerRecord::*list, std::string line) {
    std::lock_guard lock(mutex);
    (this->*list).push_back(std::move(line));
  }
  std::vector<std::string> copy(std::vector<std::string> RealWorkerRecord::*list) {
    std::lock_guard lock(mutex);
    return this->*list;
  }
  int starts() {
    std::lock_guard lock(mutex);
    return libraryStarts;
  }
};

std::string realWorkerWalletOf(const runtime::Message& message) {
  if (auto* create = dynamic_cast<const lib::CreateWalletCommand*>(&message)) return create->walletId;
  if (auto* address = dynamic_cast<const lib::GenerateAddressCommand*>(&message)) return address->walletId;
  return "";
}

// The scripted library, started and ready at once. A created wallet's phrase
// is written through the worker's key store before the creation is answered
// (as the real library stores key material first), and an address request
// for the wallet "crash" ends the worker in the middle of its handling.
class RealWorkerLibrary final : public worker::testing::ForwardingWorkerLibrary {
 public:
  explicit RealWorkerLibrary(std::shared_ptr<RealWorkerRecord> record)
      : RealWorkerLibrary(std::move(record), std::make_shared<ScriptedWorkerLibrary>()) {}

  Future<void> initialize(wallet::VadUzoredOptions options) override {
    keyStore_ = options.secureStorage;
    {
      std::lock_guard lock(record_->mutex);
      run_ = ++record_->libraryStarts;
    }
    Future<void> starting = inner_->initialize(std::move(options));
    inner_->makeReady();
    inner_->completeStart();
    return starting;
  }
  void tell(runtime::MessagePtr message) override {
    remember(*message);
    if (auto create = std::dynamic_pointer_cast<const lib::CreateWalletCommand>(message)) {
      storeThenAnswer(create);
      return;
    }
    inner_->tell(std::move(message));
  }
  Future<worker::CoordinatorEventPtr> ask(worker::CoordinatorRequestPtr request,
                                          std::optional<Duration> timeout) override {
    remember(*request);
    return inner_->ask(std::move(request), timeout);
  }

 private:
  RealWorkerLibrary(std::shared_ptr<RealWorkerRecord> record, std::shared_ptr<ScriptedWorkerLibrary> inner)
      : ForwardingWorkerLibrary(inner), record_(std::move(record)), inner_(std::move(inner)) {
    inner_->autoAnswer = [](const lib::CoordinatorRequest& request) -> std::optional<ScriptedWorkerLibrary::Outcome> {
      auto* address = dynamic_cast<const lib::GenerateAddressCommand*>(&request);
      if (address == nullptr) return std::nullopt;
      if (address->walletId == "crash") {
        Worker::endCurrentForTesting("scripted end of the wallet worker");
        return std::nullopt;
      }
      return ScriptedWorkerLibrary::Outcome{std::make_shared<const lib::AddressGeneratedEvent>(
          request.requestId, lib::AddressGeneratedEventFields{.walletId = address->walletId,
                                                              .success = true,
                                                              .address = "mzAddressOf-" + address->walletId}),
          nullptr};
    };
  }
  void remember(const runtime::Message& message) {
    // The periodic heights report's status query is no request of the test.
    if (dynamic_cast<const lib::GetHeaderSyncStatusQuery*>(&message) != nullptr) return;
    record_->add(&RealWorkerRecord::libraryMessages,
                 std::to_string(run_) + ": " + message.typeName() + " " + realWorkerWalletOf(message));
  }
  void storeThenAnswer(std::shared_ptr<const lib::CreateWalletCommand> create) {
    std::shared_ptr<ScriptedWorkerLibrary> inner = inner_;
    Future<void> storing = keyStore_->setString("wallet_mnemonic_" + create->walletId, *create->mnemonic);
    storing.onComplete([inner, create](const Future<void>& done) {
      lib::WalletCreatedEventFields fields{.walletId = create->walletId, .success = !done.hasError()};
      if (done.hasError()) {
        fields.error = errorText(done.error());
      } else {
        fields.rootAddress = "mzRootOf-" + create->walletId;
      }
      inner->emit(std::make_shared<const lib::WalletCreatedEvent>(create->requestId, std::move(fields)));
    });
  }

  std::shared_ptr<RealWorkerRecord> record_;
  std::shared_ptr<ScriptedWorkerLibrary> inner_;
  std::shared_ptr<host::SecureStorage> keyStore_;
  int run_ = 0;
};

// The worker's own entry, its own coordinator actor, the scripted library and
// a wallet database per start (a worker that was ended leaves its database
// to its thread's end).
Worker::Entry realWorkerEntry(std::shared_ptr<RealWorkerRecord> record) {
  worker::WalletIsolateOptions options;
  options.makeCoordinator = [record](worker::SendToMain send) -> std::shared_ptr<runtime::Actor> {
    worker::WalletCoordinatorOptions coordinator;
    coordinator.sendToMain = std::move(send);
    coordinator.attachConsoleLog = false;
    coordinator.makeLibrary = [record] { return std::make_shared<RealWorkerLibrary>(record); };
    return std::make_shared<worker::WalletCoordinatorActor>(std::move(coordinator));
  };
  options.logWrite = [record](const std::string& line) { record->add(&RealWorkerRecord::logLines, line); };
  return worker::WalletIsolateCoordinator::workerEntry(std::move(options));
}

struct RealWorkerRig {
  RealWorkerRig() : loop(EventLoop::createVirtual()) {
    BitcoinWalletService::Options options;
    options.keychain = &keychain;
    options.documentsDirectory = documents.path();
    options.launcher = walletWorkerLauncher(realWorkerEntry(record));
    options.residentMemory = testing::fakeResidentMemory;
    facade = BitcoinWalletService::create(std::move(options));
    heard = facade->eventStream().listen([this](const worker::WalletMessagePtr& m) { seen.push_back(m); });
  }
  ~RealWorkerRig() {
    if (facade->isInitialized()) loop->runUntilComplete(facade->shutdown());
    settle(*loop, Duration::seconds(1));
  }

  void start() {
    Future<void> started = facade->initialize(nullptr, "regtest");
    loop->runUntilComplete(started);
    ASSERT_TRUE(settleUntil(*loop, [&] { return statusCount("ready") >= 1; }));
  }
  int statusCount(const std::string& status) const {
    int n = 0;
    for (const auto& m : seen) {
      auto s = std::dynamic_pointer_cast<const worker::WalletStatusEvent>(m);
      n += s && s->status == status ? 1 : 0;
    }
    return n;
  }
  // The library messages of the n-th start, without the run's number.
  std::vector<std::string> libraryMessagesOfRun(int run) {
    std::vector<std::string> out;
    const std::string prefix = std::to_string(run) + ": ";
    for (const std::string& line : record->copy(&RealWorkerRecord::libraryMessages)) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    }
    return out;
  }
  // The worker coordinator's setting lines of the n-th worker, in order.
  std::vector<std::string> settingLinesOfRun(int run) {
    std::vector<std::string> out;
    int seenStarts = 0;
    for (const std::string& line : record->copy(&RealWorkerRecord::logLines)) {
      if (line.find("[Wallet Isolate] 🚀 Starting wallet isolate") != std::string::npos) ++seenStarts;
      if (seenStarts != run) continue;
      for (const char* marker : {"Peer ID updated: ", "Active wallet: ", "Older headers may be downloaded now: "}) {
        if (auto at = line.find(marker); at != std::string::npos) out.push_back(line.substr(at));
      }
    }
    return out;
  }

  LogCapture logs;
  std::unique_ptr<EventLoop> loop;
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  std::shared_ptr<RealWorkerRecord> record = std::make_shared<RealWorkerRecord>();
  std::shared_ptr<BitcoinWalletService> facade;
  std::vector<worker::WalletMessagePtr> seen;
  StreamSubscription<worker::WalletMessagePtr> heard;
};

TEST(BitcoinWalletServiceRealWorker, RequestsAreAnsweredAndKeyWritesReachTheKeychainOrFailTheCreation) {
  struct Case {
    const char* name;
    bool keychainRefuses;
    bool created;
    const char* stored;  // the keychain's entry afterwards, or null
  };
  const Case cases[] = {
      {"the keychain takes the phrase", false, true, "abandon about"},
      {"the keychain refuses it: the creation fails", true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qm::testing::ThreadWatch threads;
    {
      RealWorkerRig rig;
      if (c.keychainRefuses) rig.keychain.failOn("wallet_mnemonic_w-1", host::InMemorySecureStorage::kSet, "locked");
      rig.start();
      EXPECT_EQ(rig.statusCount("initializing"), 1);
      EXPECT_EQ(rig.record->starts(), 1);

      // An operation with one answer, through the worker's own handler.
      Future<std::string> address = rig.facade->newReceiveAddress("w-1");
      EXPECT_EQ(rig.loop->runUntilComplete(address), "mzAddressOf-w-1");

      // The creation's key write goes to the facade's keychain through the
      // worker's key store, and its outcome decides the answer.
      rig.facade->sendCommand(std::make_shared<const worker::CreateWalletCommand>(worker::CreateWalletKeys{
          .walletId = "w-1", .walletName = "Everyday", .mnemonic = crypto::SecretBytes(crypto::textBytes("abandon about"))}));
      std::shared_ptr<const worker::WalletCreatedEvent> created;
      std::shared_ptr<const worker::WalletErrorEvent> error;
      ASSERT_TRUE(settleUntil(*rig.loop, [&] {
        for (const auto& m : rig.seen) {
          if (auto e = std::dynamic_pointer_cast<const worker::WalletCreatedEvent>(m)) created = e;
          if (auto e = std::dynamic_pointer_cast<const worker::WalletErrorEvent>(m)) error = e;
        }
        return created || error;
      }));
      ASSERT_TRUE(created) << (error ? error->error : "");
      EXPECT_EQ(created->success, c.created) << created->error.value_or("");
      if (!c.created) {
        EXPECT_NE(created->error.value_or("").find("wallet_mnemonic_w-1"), std::string::npos)
            << created->error.value_or("");
      }
      std::optional<crypto::SecretBytes> stored =
          rig.loop->runUntilComplete(rig.keychain.getString("wallet_mnemonic_w-1"));
      EXPECT_EQ(stored.has_value(), c.stored != nullptr);
      if (stored && c.stored) {
        EXPECT_EQ(std::string(host::secretTextView(*stored)), c.stored);
      }
      EXPECT_EQ(rig.libraryMessagesOfRun(1),
                (std::vector<std::string>{"GenerateAddressCommand w-1", "CreateWalletCommand w-1"}));
      // No line of the worker or of the user-interface loop holds the phrase.
      for (const std::string& line : rig.record->copy(&RealWorkerRecord::logLines)) {
        EXPECT_EQ(line.find("abandon about"), std::string::npos) << line;
      }
      for (const auto& r : rig.logs.records()) EXPECT_EQ(r.message.find("abandon about"), std::string::npos) << r.message;

      rig.loop->runUntilComplete(rig.facade->shutdown());
      EXPECT_EQ(rig.statusCount("shutdown"), 1);
    }
    EXPECT_EQ(threads.leftRunning(), std::vector<std::string>{}) << "no worker thread is left";
  }
}

TEST(BitcoinWalletServiceRealWorker, AWorkerThatEndsIsStartedAgainAndGetsTheSettingsBackInOrder) {
  RealWorkerRig rig;
  rig.start();
  rig.facade->updatePeerId("peer-7");
  rig.loop->runUntilComplete(rig.facade->setActiveWalletId("w-1"));
  rig.facade->setHeaderBackfillAllowed(false);
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.settingLinesOfRun(1).size() == 3; }));

  // The worker ends inside a handler; the bridge starts a new one at once.
  Future<std::string> lost = rig.facade->newReceiveAddress("crash");
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.statusCount("ready") >= 2; }, Duration::seconds(10)));
  EXPECT_EQ(rig.statusCount("isolate_exited"), 1);
  EXPECT_EQ(rig.record->starts(), 2);
  settle(*rig.loop);

  // The new worker hears the settings in the bridge's order, then one
  // status check reaches its library.
  const std::vector<std::string> expectedSettings = {"Peer ID updated: peer-7", "Active wallet: w-1",
                                                     "Older headers may be downloaded now: false"};
  EXPECT_EQ(rig.settingLinesOfRun(2), expectedSettings);
  EXPECT_EQ(rig.libraryMessagesOfRun(2), (std::vector<std::string>{"CheckPendingTransactionsCommand "}));

  // The note of the end, with the worker's error, is in the documents folder.
  std::ifstream exitLog(std::filesystem::path(rig.documents.path()) / kWalletExitLogName);
  std::stringstream note;
  note << exitLog.rdbuf();
  EXPECT_NE(note.str().find("scripted end of the wallet worker"), std::string::npos) << note.str();

  // The new worker answers; the request lost with the old one is never
  // answered and ends at its own limit.
  Future<std::string> address = rig.facade->newReceiveAddress("w-2");
  EXPECT_EQ(rig.loop->runUntilComplete(address), "mzAddressOf-w-2");
  std::string lostFailure = "(answered)";
  try {
    rig.loop->runUntilComplete(lost);
  } catch (...) {
    lostFailure = errorText(std::current_exception());
  }
  EXPECT_NE(lostFailure.find("The wallet did not answer a request for an address"), std::string::npos) << lostFailure;
}

}  // namespace
}  // namespace qm::app
