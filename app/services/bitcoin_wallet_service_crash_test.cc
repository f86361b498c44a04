// An import cut off by SIGKILL at each of its steps, made offline (its
// history deferred) and online, in the manner of the crash tests: a child
// process runs the wallet facade over the real wallet worker on the test
// network, with the keychain in a sealed file and the wallet's database in a
// folder of the round, and holds still at the step (reporting it on a pipe)
// until the parent kills it there. The parent then looks at what the kill
// left, and starts the facade again over the same folder, offline first:
// the entry is there and its history owed, never shown as checked; then
// with the network answering: what was made is found whole, its history
// looked up and its entry ended; what was never made ends its entry as a
// failure before anything was made does. A deletion is cut off the same
// way, after its record is stored and after the wallet's last key name is
// removed: the next start lists the wallet nowhere and ends the deletion
// with the worker's answer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/db_service.h"
#include "app/models/node_config.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/keychain_storage_impl.h"
#include "app/services/network_state_test_support.h"
#include "app/services/owed_wallet_deletion.h"
#include "app/services/stored_list_read.h"
#include "app/services/pending_wallet_import.h"
#include "app/services/real_worker_facade_test_support.h"
#include "app/services/wallet_query_service.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/sealed_file_secure_storage.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/json.h"
#include "testing/fake_block_explorer.h"
#include "testing/held_child.h"
#include "testing/regtest_chain.h"
#include "testing/reserved_port.h"
#include "wallet/core/key_material_names.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::app {
namespace {

using qm::testing::ExplorerRoute;

// Where the child holds still: the pending entry is in the keychain (the
// worker not told yet); the worker's write of the wallet's key is in it (the
// wallet not journaled yet); the wallet is made with its history deferred;
// a history lookup (the resume's of a deferred wallet, the online import's
// own) has reached the explorer.
enum class KillAt { entryStored, keyStored, walletMade, lookingUp };

const char* killName(KillAt at) {
  switch (at) {
    case KillAt::entryStored: return "entryStored";
    case KillAt::keyStored: return "keyStored";
    case KillAt::walletMade: return "walletMade";
    case KillAt::lookingUp: return "lookingUp";
  }
  return "";
}

// How the cut-off import was started: offline with its history deferred,
// or online with its lookup at once.
enum class Started { offline, online };

const char* startedName(Started how) { return how == Started::offline ? "offline" : "online"; }

struct CrashFolder {
  std::filesystem::path root;
  std::filesystem::path store() const { return root / "keychain" / "store"; }
  std::filesystem::path key() const { return root / "key" / "keychain.key"; }
  std::string documents() const { return (root / "documents").string(); }
};

// The sealed keychain, holding still (reporting `moment`) once a write or a
// removal the round is about has ended.
class HoldingKeychain final : public host::SecureStorage {
 public:
  // Whether the write (or the removal, `write` false) of the key is where
  // the child holds still.
  using HoldsAfter = std::function<bool(bool write, const std::string& key)>;
  HoldingKeychain(std::shared_ptr<host::SecureStorage> inner, HoldsAfter holdsAfter, std::string moment, int fd)
      : inner_(std::move(inner)), holdsAfter_(std::move(holdsAfter)), moment_(std::move(moment)), fd_(fd) {}
  Future<std::optional<crypto::SecretBytes>> getString(std::string key) override {
    return inner_->getString(std::move(key));
  }
  Future<void> setString(std::string key, crypto::SecretBytes value) override {
    const bool hold = holdsAfter_(true, key);
    Future<void> writing = inner_->setString(std::move(key), std::move(value));
    co_await writing;
    if (hold) qm::testing::holdStill(fd_, moment_);
  }
  Future<void> delete_(std::string key) override {
    const bool hold = holdsAfter_(false, key);
    Future<void> removing = inner_->delete_(std::move(key));
    co_await removing;
    if (hold) qm::testing::holdStill(fd_, moment_);
  }
  Future<std::vector<std::string>> listKeys(std::string prefix) override { return inner_->listKeys(std::move(prefix)); }

 private:
  std::shared_ptr<host::SecureStorage> inner_;
  HoldsAfter holdsAfter_;
  std::string moment_;
  int fd_;
};

std::shared_ptr<host::SealedFileSecureStorage> openSealed(EventLoop& loop, const CrashFolder& folder) {
  return loop.runUntilComplete(host::SealedFileSecureStorage::open(folder.store(), folder.key()));
}

crypto::SecretBytes crashWif() {
  return host::secretText(bsv::toWif(qm::testing::RegtestChain::key(91).privateKey, bsv::Network::testnet, true));
}

// The child: an import made offline, then (for the last step) the network
// answering; or an import started online; up to the round's step. Answers 3
// when the step never came.
int runCrashChild(const CrashFolder& folder, Started how, KillAt at, int fd) {
  ScopedLogSink quiet(LogSink{.write = [](const std::string&) {}});
  auto loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 2, 9, 0));
  EventLoop::ExternalWork waitForTheWorker = loop->beginExternalWork();
  qm::testing::RegtestChain chain;
  qm::testing::FakeBlockExplorer explorer{chain};
  HoldingKeychain keychain(
      openSealed(*loop, folder),
      [at](bool write, const std::string& key) {
        return write && ((key == kPendingWalletImportsKey && at == KillAt::entryStored) ||
                         (key.rfind("wallet_wif_", 0) == 0 && at == KillAt::keyStored));
      },
      killName(at), fd);
  auto network = std::make_shared<FixedNetworkState>(how == Started::offline ? FixedNetworkState::offline()
                                                                              : FixedNetworkState::answering());
  std::shared_ptr<BitcoinWalletService> facade = testing::facadeOverRealWorker(
      keychain, folder.documents(), explorer.baseUrl(), std::make_shared<testing::WorkerLines>());
  facade->setNetworkState(network);
  bool made = false;
  auto heard = facade->eventStream().listen([&made, at, fd](const worker::WalletMessagePtr& m) {
    auto completed = std::dynamic_pointer_cast<const worker::WalletImportCompletedEvent>(m);
    if (!completed || !completed->historyDeferred) return;
    made = true;
    if (at == KillAt::walletMade) qm::testing::holdStill(fd, killName(at));
  });
  loop->runUntilComplete(facade->initialize(nullptr, "test", testing::closedTestNetwork()));
  explorer.hold(ExplorerRoute::history);
  facade->startWalletImport(1, {}, "Cut off", crashWif(), std::nullopt, /*deferHistory=*/how == Started::offline);
  if (how == Started::offline) {
    if (!testing::runUntilInRealTime(*loop, [&made] { return made; })) return 3;
    network->set(FixedNetworkState::answering());
  }
  if (testing::runUntilInRealTime(*loop, [&] { return explorer.count(ExplorerRoute::history) > 0; })) {
    qm::testing::holdStill(fd, killName(at));
  }
  return 3;
}

TEST(WalletImportCrash, KilledAtEachStepTheEntryAndWhatWasMadeAreFound) {
  struct Round {
    Started how;
    KillAt at;
  };
  const Round rounds[] = {
      {Started::offline, KillAt::entryStored}, {Started::offline, KillAt::keyStored},
      {Started::offline, KillAt::walletMade},  {Started::offline, KillAt::lookingUp},
      {Started::online, KillAt::entryStored},  {Started::online, KillAt::keyStored},
      {Started::online, KillAt::lookingUp},
  };
  for (const Round& round : rounds) {
    const KillAt at = round.at;
    const Started how = round.how;
    SCOPED_TRACE(std::string(startedName(how)) + ", killed at " + killName(at));
    db::testing::TempDir dir;
    const CrashFolder folder{dir.path()};
    std::filesystem::create_directories(folder.documents());
    const qm::testing::HeldChildEnd end = qm::testing::runUntilHeldThenKill([&folder, how, at](int fd) {
      int status = 4;
      try {
        status = runCrashChild(folder, how, at, fd);
      } catch (...) {
        const std::string why = "the child failed: " + errorText(std::current_exception()) + "\n";
        [[maybe_unused]] const ssize_t written = write(2, why.data(), why.size());
      }
      return status;
    }, killName(at));
    ASSERT_TRUE(end.held()) << end.account();
    ASSERT_EQ(end.line, killName(at)) << end.account();

    // What the kill left: the one entry, its history owed (an online import
    // too: the program may end at any step of it), and the wallet's key
    // once the worker had written it.
    auto loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 2, 10, 0));
    EventLoop::ExternalWork waitForTheWorker = loop->beginExternalWork();
    std::shared_ptr<host::SealedFileSecureStorage> keychain = openSealed(*loop, folder);
    const std::optional<crypto::SecretBytes> list =
        loop->runUntilComplete(keychain->getString(std::string(kPendingWalletImportsKey)));
    ASSERT_TRUE(list.has_value()) << "the entry was lost";
    const Value entries = jsonDecode(host::secretTextView(*list));
    ASSERT_EQ(entries.asList().size(), 1u);
    const PendingWalletImport entry = PendingWalletImport::fromJson(entries.asList().at(0).asMap(), loopNow());
    EXPECT_TRUE(entry.historyOwed);
    const std::string id = entry.walletId;
    const bool keyWritten = at != KillAt::entryStored;
    EXPECT_EQ(loop->runUntilComplete(keychain->getString(wallet::KeyMaterialNames::wifKey(id))).has_value(),
              keyWritten);

    // Started again offline, then with the network answering: the entry is
    // read and owed; a wallet that was made is found with its key, its
    // history looked up and its entry ended; one never made ends its entry
    // without a lookup.
    {
      LogCapture logs;
      qm::testing::RegtestChain chain;
      qm::testing::FakeBlockExplorer explorer{chain};
      auto network = std::make_shared<FixedNetworkState>(FixedNetworkState::offline());
      std::shared_ptr<BitcoinWalletService> facade = testing::facadeOverRealWorker(
          *keychain, folder.documents(), explorer.baseUrl(), std::make_shared<testing::WorkerLines>());
      facade->setNetworkState(network);
      std::vector<std::shared_ptr<const worker::WalletImportCompletedEvent>> ends;
      auto heard = facade->eventStream().listen([&ends](const worker::WalletMessagePtr& m) {
        if (auto c = std::dynamic_pointer_cast<const worker::WalletImportCompletedEvent>(m)) ends.push_back(c);
      });
      loop->runUntilComplete(facade->initialize(nullptr, "test", testing::closedTestNetwork()));
      ASSERT_TRUE(testing::runUntilInRealTime(*loop, [&] { return facade->isImportPending(id); }));
      EXPECT_TRUE(facade->historyOwed(id)) << "shown as a checked history";
      EXPECT_FALSE(facade->importRunning(id));
      network->set(FixedNetworkState::answering());
      ASSERT_TRUE(testing::runUntilInRealTime(*loop, [&] { return !ends.empty() && !facade->isImportPending(id); }))
          << "still pending: " << facade->isImportPending(id);
      const bool wasMade = at == KillAt::walletMade || at == KillAt::lookingUp;
      EXPECT_EQ(ends.back()->success, wasMade) << ends.back()->error.value_or("");
      EXPECT_EQ(explorer.count(ExplorerRoute::history), wasMade ? 1u : 0u);
      if (!wasMade) {
        EXPECT_TRUE(logs.contains("the wallet does not exist); marker cleared"));
      }
      loop->runUntilComplete(facade->shutdown());
    }
  }
}

// ---- a deletion cut off by SIGKILL ----

// Where the child holds still in a deletion: its record is stored (nothing of
// the wallet removed yet); the last key name of the wallet is removed (the
// worker not told or not answered yet).
enum class DeletionKillAt { recordStored, keysRemoved };

const char* deletionKillName(DeletionKillAt at) {
  return at == DeletionKillAt::recordStored ? "recordStored" : "keysRemoved";
}

// The child: a wallet made offline by an import, then deleted as a screen
// deletes it, up to the round's step. Answers 3 when the step never came.
int runDeletionCrashChild(const CrashFolder& folder, DeletionKillAt at, int fd) {
  ScopedLogSink quiet(LogSink{.write = [](const std::string&) {}});
  auto loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 2, 9, 0));
  EventLoop::ExternalWork waitForTheWorker = loop->beginExternalWork();
  qm::testing::RegtestChain chain;
  qm::testing::FakeBlockExplorer explorer{chain};
  // The wallet's id is known once its import starts; the names are read then.
  auto lastName = std::make_shared<std::string>();
  HoldingKeychain keychain(
      openSealed(*loop, folder),
      [at, lastName](bool write, const std::string& key) {
        if (at == DeletionKillAt::recordStored) return write && key == kOwedWalletDeletionsKey;
        return !write && !lastName->empty() && key == *lastName;
      },
      deletionKillName(at), fd);
  std::shared_ptr<BitcoinWalletService> facade = testing::facadeOverRealWorker(
      keychain, folder.documents(), explorer.baseUrl(), std::make_shared<testing::WorkerLines>());
  facade->setNetworkState(std::make_shared<FixedNetworkState>(FixedNetworkState::offline()));
  bool made = false;
  auto heard = facade->eventStream().listen([&made](const worker::WalletMessagePtr& m) {
    auto completed = std::dynamic_pointer_cast<const worker::WalletImportCompletedEvent>(m);
    if (completed && completed->historyDeferred) made = true;
  });
  loop->runUntilComplete(facade->initialize(nullptr, "test", testing::closedTestNetwork()));
  const std::string id = facade->startWalletImport(1, {}, "Deleted", crashWif(), std::nullopt, /*deferHistory=*/true);
  *lastName = KeychainStorageImpl::walletKeyNames(id).back();
  if (!testing::runUntilInRealTime(*loop, [&made] { return made; })) return 3;
  facade->sendCommand(std::make_shared<const worker::DeleteWalletCommand>(worker::DeleteWalletKeys{id}));
  testing::runUntilInRealTime(*loop, [] { return false; });
  return 3;
}

// Killed at either step of a deletion, the next start lists the wallet
// nowhere, is told by the worker that it is gone, and leaves no name of it
// in the keychain.
TEST(WalletDeletionCrash, KilledPartWayTheNextStartCompletesTheDeletion) {
  for (const DeletionKillAt at : {DeletionKillAt::recordStored, DeletionKillAt::keysRemoved}) {
    SCOPED_TRACE(std::string("killed at ") + deletionKillName(at));
    db::testing::TempDir dir;
    const CrashFolder folder{dir.path()};
    std::filesystem::create_directories(folder.documents());
    const qm::testing::HeldChildEnd end = qm::testing::runUntilHeldThenKill([&folder, at](int fd) {
      int status = 4;
      try {
        status = runDeletionCrashChild(folder, at, fd);
      } catch (...) {
        const std::string why = "the child failed: " + errorText(std::current_exception()) + "\n";
        [[maybe_unused]] const ssize_t written = write(2, why.data(), why.size());
      }
      return status;
    }, deletionKillName(at));
    ASSERT_TRUE(end.held()) << end.account();

    auto loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 2, 10, 0));
    EventLoop::ExternalWork waitForTheWorker = loop->beginExternalWork();
    std::shared_ptr<host::SealedFileSecureStorage> keychain = openSealed(*loop, folder);
    // What the kill left: the record of the deletion, and the key until its
    // removal.
    const std::optional<crypto::SecretBytes> record =
        loop->runUntilComplete(keychain->getString(std::string(kOwedWalletDeletionsKey)));
    ASSERT_TRUE(record.has_value()) << "the deletion was not stored";
    const std::vector<OwedWalletDeletion> owed = readOwedWalletDeletionsJson(host::secretTextView(*record)).entries;
    ASSERT_EQ(owed.size(), 1u);
    const std::string id = owed[0].walletId;
    auto namesOf = [&] {
      std::vector<std::string> out;
      for (const std::string& name : loop->runUntilComplete(keychain->listKeys(""))) {
        if (name.find(id) != std::string::npos) out.push_back(name);
      }
      return out;
    };
    EXPECT_EQ(namesOf().empty(), at == DeletionKillAt::keysRemoved);

    // The next start: nothing of the wallet is listed from before the
    // worker starts; the worker's answer ends the deletion.
    {
      std::shared_ptr<db::Database> walletDb = db::Database::open(
          {folder.documents(), db_constants::walletDbInstanceName(NetworkSettings::keyFor("test")),
           wallet::VadUzoredSchemas::allSchemas()});
      auto listed = [&] {
        std::vector<std::string> ids;
        for (const WalletInfo& wallet : loop->runUntilComplete(WalletQueryService(walletDb).getAllWallets())) {
          ids.push_back(wallet.walletId);
        }
        return ids;
      };
      Worker* runningWorker = nullptr;
      std::shared_ptr<BitcoinWalletService> facade =
          testing::facadeOverRealWorker(*keychain, folder.documents(), qm::testing::programRefusedUrl(),
                                        std::make_shared<testing::WorkerLines>(),
                                        [&runningWorker](Worker& started) { runningWorker = &started; });
      facade->setNetworkState(std::make_shared<FixedNetworkState>(FixedNetworkState::offline()));
      loop->runUntilComplete(facade->completeOwedDeletions());
      EXPECT_EQ(listed(), std::vector<std::string>{});
      EXPECT_EQ(namesOf(), std::vector<std::string>{});
      loop->runUntilComplete(facade->initialize(nullptr, "test", testing::closedTestNetwork()));
      // The worker follows the deletion into its read model on its clock.
      ASSERT_TRUE(testing::runUntilInRealTimeMovingWorker(*loop, runningWorker, [&] { return !facade->deletionOwed(id); }))
          << "the worker did not answer the deletion";
      EXPECT_EQ(listed(), std::vector<std::string>{});
      EXPECT_FALSE(facade->isImportPending(id));
      loop->runUntilComplete(facade->shutdown());
    }
    EXPECT_EQ(namesOf(), std::vector<std::string>{});
    const std::optional<crypto::SecretBytes> after =
        loop->runUntilComplete(keychain->getString(std::string(kOwedWalletDeletionsKey)));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(std::string(host::secretTextView(*after)), "[]");
  }
}

}  // namespace
}  // namespace qm::app
