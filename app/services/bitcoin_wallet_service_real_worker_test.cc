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

#include "app/models/db_service.h"
#include "app/models/node_config.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/wallet_bridge_test_support.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_row_test_support.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"
#include "app/wallet_worker/worker_library_test_support.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/worker/worker.h"
#include "testing/thread_count.h"
#include "wallet/storage/vaduzored_schemas.h"
#include "wallet/storage/wallet_metadata_entity.h"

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
  // The first start's library takes no command until an address is asked
  // for the wallet "ready-now" (it starts as the real library does, slowly).
  bool holdFirstReady = false;
  // The first worker ends with the first deletion in hand.
  bool endAtFirstDeletion = false;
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
  if (auto* deletion = dynamic_cast<const lib::DeleteWalletCommand*>(&message)) return deletion->walletId;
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
    database_ = options.hostDatabase;
    bool hold = false;
    {
      std::lock_guard lock(record_->mutex);
      run_ = ++record_->libraryStarts;
      hold = run_ == 1 && record_->holdFirstReady;
    }
    Future<void> starting = inner_->initialize(std::move(options));
    if (!hold) becomeReady();
    return starting;
  }
  void tell(runtime::MessagePtr message) override {
    remember(*message);
    if (auto create = std::dynamic_pointer_cast<const lib::CreateWalletCommand>(message)) {
      storeThenAnswer(create);
      return;
    }
    if (auto deletion = std::dynamic_pointer_cast<const lib::DeleteWalletCommand>(message)) {
      bool end = false;
      {
        std::lock_guard lock(record_->mutex);
        end = run_ == 1 && std::exchange(record_->endAtFirstDeletion, false);
      }
      if (end) {
        // The worker goes once this event is over, before anything of it.
        Worker::endCurrentForTesting("scripted end with a deletion in hand");
        return;
      }
      // Refused (the library's not-initialized error) until it is ready.
      inner_->tell(message);
      // The wallet's projection marks its row, as the library's does.
      auto rows = wallet::walletMetadataEntitys(*database_);
      if (auto row = rows.findFirst(rows.where(wallet::WalletMetadataEntity::kIndexWalletId,
                                               db::WhereClause::equalTo({db::DbValue(deletion->walletId)})))) {
        row->isDeleted = true;
        rows.put(*row);
      }
      return;
    }
    inner_->tell(std::move(message));
  }
  Future<worker::CoordinatorEventPtr> ask(worker::CoordinatorRequestPtr request,
                                          std::optional<Duration> timeout) override {
    remember(*request);
    if (auto* address = dynamic_cast<const lib::GenerateAddressCommand*>(request.get());
        address != nullptr && address->walletId == "ready-now" && !inner_->isReady()) {
      becomeReady();
    }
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
  void becomeReady() {
    inner_->makeReady();
    inner_->completeStart();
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
  std::shared_ptr<db::Database> database_;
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
  // The wallet database the worker opens, opened here too before its start,
  // so that the test writes rows and reads the lists as the screens do.
  std::shared_ptr<db::Database> walletDatabase() {
    if (!walletDb) {
      walletDb = db::Database::open({documents.path(), db_constants::walletDbInstanceName(NetworkSettings::keyFor("regtest")),
                                     wallet::VadUzoredSchemas::allSchemas()});
    }
    return walletDb;
  }
  std::vector<std::string> listed() {
    std::vector<std::string> ids;
    for (const WalletInfo& wallet : loop->runUntilComplete(WalletQueryService(walletDatabase()).getAllWallets())) {
      ids.push_back(wallet.walletId);
    }
    return ids;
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
  std::shared_ptr<db::Database> walletDb;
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

// A deletion the worker took but never applied, because it was not ready
// yet or because it ended with the deletion in hand, goes again at the
// worker's next "ready" and ends with its answer: the wallet is listed
// nowhere from the act on, and its row is marked deleted in the end.
TEST(BitcoinWalletServiceRealWorker, ADeletionTheWorkerDidNotApplyEndsWithItsAnswerAtItsNextReady) {
  struct Case {
    const char* name;
    bool notReady;  // else: the worker ends with the deletion in hand
  };
  const Case cases[] = {
      {"sent while the worker is not ready yet", true},
      {"sent just before the worker ends", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealWorkerRig rig;
    testing::putWalletRow(*rig.walletDatabase(), "w-keep", "wif", "regtest", DateTime::utc(2026, 3, 1, 12, 1));
    testing::putWalletRow(*rig.walletDatabase(), "w-del", "wif", "regtest", DateTime::utc(2026, 3, 1, 12, 2));
    rig.loop->runUntilComplete(rig.keychain.setString("wallet_wif_w-del", host::secretText("cVkey")));
    {
      std::lock_guard lock(rig.record->mutex);
      rig.record->holdFirstReady = c.notReady;
      rig.record->endAtFirstDeletion = !c.notReady;
    }
    if (c.notReady) {
      // Started, its library not yet: the worker answers commands with
      // the library's refusal.
      rig.loop->runUntilComplete(rig.facade->initialize(nullptr, "regtest"));
      settle(*rig.loop);
      EXPECT_EQ(rig.statusCount("ready"), 0);
    } else {
      rig.start();
    }
    // As a screen deletes it.
    rig.facade->sendCommand(std::make_shared<const worker::DeleteWalletCommand>(worker::DeleteWalletKeys{"w-del"}));
    auto deletionsTold = [&] {
      std::size_t n = 0;
      for (const std::string& line : rig.record->copy(&RealWorkerRecord::libraryMessages)) {
        n += line.find("DeleteWalletCommand w-del") != std::string::npos ? 1 : 0;
      }
      return n;
    };
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return deletionsTold() == 1; }, Duration::seconds(10)));
    EXPECT_EQ(rig.listed(), std::vector<std::string>{"w-keep"});
    EXPECT_FALSE(rig.loop->runUntilComplete(rig.keychain.getString("wallet_wif_w-del")).has_value());
    if (c.notReady) {
      ASSERT_TRUE(settleUntil(*rig.loop, [&] {
        for (const auto& m : rig.seen) {
          if (std::dynamic_pointer_cast<const worker::WalletErrorEvent>(m)) return true;
        }
        return false;
      }));
      // The library becomes ready: the worker's "ready" sends it again.
      Future<std::string> releasing = rig.facade->newReceiveAddress("ready-now");
      EXPECT_EQ(rig.loop->runUntilComplete(releasing), "mzAddressOf-ready-now");
    }
    auto answered = [&] {
      for (const auto& m : rig.seen) {
        auto deleted = std::dynamic_pointer_cast<const worker::WalletDeletedEvent>(m);
        if (deleted && deleted->walletId == "w-del" && deleted->success) return true;
      }
      return false;
    };
    ASSERT_TRUE(settleUntil(*rig.loop, answered, Duration::seconds(10))) << "never answered by the worker";
    settle(*rig.loop);
    EXPECT_EQ(deletionsTold(), 2u);
    EXPECT_EQ(rig.statusCount("ready"), 1 + (c.notReady ? 0 : 1));
    EXPECT_EQ(rig.listed(), std::vector<std::string>{"w-keep"});
    // The record of the deletion ended with the answer.
    std::optional<crypto::SecretBytes> record = rig.loop->runUntilComplete(rig.keychain.getString("pending_wallet_deletions"));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(std::string(host::secretTextView(*record)), "[]");
  }
}

}  // namespace
}  // namespace qm::app
