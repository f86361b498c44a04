// A backup restored after the deletion of one of its wallets, over the
// real wallet worker and the real wallet library, as the program runs them:
// the backup is made, the wallet deleted for good, and the backup staged and
// applied as the start-up applies it (before the worker starts). The
// restored wallet is a live wallet again, in the worker as in every list;
// its next deletion ends as any other does; and the same backup restores it
// once more.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/network_state_test_support.h"
#include "app/services/owed_wallet_deletion.h"
#include "app/services/pending_restore.h"
#include "app/services/real_worker_facade_test_support.h"
#include "app/services/wallet_backup_service.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_restore_service.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/log/logger.h"
#include "testing/fake_block_explorer.h"
#include "testing/regtest_chain.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIdentityPhrase = "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";
const std::string kIdentity(64, 'e');

crypto::SecretBytes wifOf(int key) {
  return host::secretText(bsv::toWif(qm::testing::RegtestChain::key(key).privateKey, bsv::Network::testnet, true));
}

// What outlives a run of the program: the keychain, the preferences, the
// documents (with the databases the start-up opens) and the support folder.
struct Device {
  Device()
      : loop(EventLoop::createVirtual(DateTime::utc(2026, 3, 2, 9, 0))),
        waitForTheWorker(loop->beginExternalWork()),
        databases(DbService::Options{[documents = documents()] { return makeReadyFuture(documents); }}) {
    fs::create_directories(documents());
    loop->runUntilComplete(databases.openConfigDB());
    loop->runUntilComplete(databases.openWalletDB("test"));
    loop->runUntilComplete(databases.openIdentityDB(kIdentity));
  }
  ~Device() { loop->runUntilComplete(databases.closeAll()); }

  std::string documents() const { return (fs::path(dir.path()) / "documents").string(); }

  std::string backUp() {
    WalletBackupService::Options options;
    options.walletDb = [this] { return databases.walletDb(); };
    options.identityDb = [this] { return databases.identityDb(); };
    options.keychain = &keychain;
    options.preferences = &preferences;
    options.documentsFolder = documents();
    options.temporaryFolder = fs::path(dir.path()) / "tmp";
    return loop->runUntilComplete(
        WalletBackupService(options).createBackup(host::secretText(kIdentityPhrase), kIdentity, std::string("test"), {}));
  }
  // As the start-up applies a staged restore, before the worker starts.
  RestoreReport restore(const std::string& backup) {
    WalletRestoreService::Options options;
    options.walletDb = [this] { return databases.walletDb(); };
    options.identityDb = [this] { return databases.identityDb(); };
    options.configDb = [this] { return databases.configDb(); };
    options.keychain = &keychain;
    options.preferences = &preferences;
    options.temporaryFolder = fs::path(dir.path()) / "tmp";
    PendingRestore pending(PendingRestore::Options{fs::path(dir.path()) / "support", &preferences, options});
    loop->runUntilComplete(pending.stage(backup, kIdentity));
    std::optional<RestoreReport> report =
        loop->runUntilComplete(pending.applyIfAny(host::secretText(kIdentityPhrase), kIdentity, "test"));
    EXPECT_TRUE(report.has_value());
    return report.value_or(RestoreReport{});
  }
  std::vector<std::string> listed() {
    std::vector<std::string> names;
    for (const WalletInfo& wallet : loop->runUntilComplete(WalletQueryService(databases.walletDb()).getAllWallets())) {
      names.push_back(wallet.name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string record() {
    std::optional<crypto::SecretBytes> stored =
        loop->runUntilComplete(keychain.getString(std::string(kOwedWalletDeletionsKey)));
    return stored ? std::string(host::secretTextView(*stored)) : std::string("(none)");
  }

  db::testing::TempDir dir;
  std::unique_ptr<EventLoop> loop;
  EventLoop::ExternalWork waitForTheWorker;
  host::InMemorySecureStorage keychain;
  host::InMemoryPreferences preferences;
  DbService databases;
  qm::testing::RegtestChain chain;
  qm::testing::FakeBlockExplorer explorer{chain};
};

// One run of the program over the device, offline.
struct ProgramRun {
  explicit ProgramRun(Device& device) : device(device) {
    facade = testing::facadeOverRealWorker(device.keychain, device.documents(), device.explorer.baseUrl(),
                                           std::make_shared<testing::WorkerLines>(),
                                           [this](Worker& started) { worker = &started; });
    facade->setNetworkState(std::make_shared<FixedNetworkState>(FixedNetworkState::offline()));
    heard = facade->eventStream().listen([this](const worker::WalletMessagePtr& m) { seen.push_back(m); });
    device.loop->runUntilComplete(facade->completeOwedDeletions());
    device.loop->runUntilComplete(facade->initialize(nullptr, "test", testing::closedTestNetwork()));
  }
  ~ProgramRun() {
    if (facade->isInitialized()) device.loop->runUntilComplete(facade->shutdown());
  }

  // A wallet made offline from a key, as an import page makes it.
  std::string importWallet(const std::string& name, int key) {
    const std::string id = facade->startWalletImport(1, {}, name, wifOf(key), std::nullopt, /*deferHistory=*/true);
    EXPECT_TRUE(testing::runUntilInRealTime(*device.loop, [&] {
      for (const auto& m : seen) {
        auto completed = std::dynamic_pointer_cast<const worker::WalletImportCompletedEvent>(m);
        if (completed && completed->walletId == id && completed->historyDeferred) return true;
      }
      return false;
    })) << "the wallet " << name << " was not made";
    return id;
  }
  // The person's deletion; true once it ended (the worker answered that the
  // wallet is gone and no key name of it is left).
  bool deleteForGood(const std::string& walletId) {
    device.loop->runUntilComplete(facade->deleteWallet(walletId));
    return testing::runUntilInRealTimeMovingWorker(*device.loop, worker, [&] { return !facade->deletionOwed(walletId); });
  }
  bool failedToDelete(const std::string& walletId) const {
    for (const auto& m : seen) {
      auto deleted = std::dynamic_pointer_cast<const worker::WalletDeletedEvent>(m);
      if (deleted && deleted->walletId == walletId && !deleted->success) return true;
    }
    return false;
  }

  Device& device;
  Worker* worker = nullptr;
  std::shared_ptr<BitcoinWalletService> facade;
  std::vector<worker::WalletMessagePtr> seen;
  StreamSubscription<worker::WalletMessagePtr> heard;
};

TEST(RestoreAfterDeletion, ARestoredWalletIsLiveItsDeletionEndsAndItsBackupRestoresItAgain) {
  LogCapture quiet;
  Device device;
  std::string deleted;
  std::string backup;
  {
    ProgramRun first(device);
    first.importWallet("Keep", 92);
    deleted = first.importWallet("Del Y", 93);
    ASSERT_FALSE(HasFailure());
    backup = device.backUp();
    ASSERT_TRUE(first.deleteForGood(deleted)) << "the first deletion did not end";
    EXPECT_EQ(device.listed(), std::vector<std::string>{"Keep"});
  }

  // The backup brings it back: it is not on this device.
  RestoreReport restored = device.restore(backup);
  ASSERT_FALSE(restored.error) << restored.error->toString();
  EXPECT_EQ(restored.wallets, std::vector<std::string>{"Del Y"});
  EXPECT_EQ(restored.walletsAlreadyHere, std::vector<std::string>{"Keep"});
  {
    ProgramRun second(device);
    EXPECT_EQ(device.listed(), (std::vector<std::string>{"Del Y", "Keep"}));
    // A live wallet in the worker: it answers for it.
    std::optional<std::string> address;
    try {
      address = device.loop->runUntilComplete(second.facade->newReceiveAddress(deleted));
    } catch (...) {
      ADD_FAILURE() << "the worker does not hold the restored wallet: " << errorText(std::current_exception());
    }
    EXPECT_TRUE(address && !address->empty());
    // Deleted again, it ends as any deletion does.
    EXPECT_TRUE(second.deleteForGood(deleted)) << "the deletion of the restored wallet never ended";
    EXPECT_FALSE(second.failedToDelete(deleted));
    EXPECT_EQ(device.record(), "[]");
    EXPECT_EQ(device.listed(), std::vector<std::string>{"Keep"});
  }

  // And the backup restores it once more.
  restored = device.restore(backup);
  ASSERT_FALSE(restored.error) << restored.error->toString();
  EXPECT_EQ(restored.wallets, std::vector<std::string>{"Del Y"});
  EXPECT_EQ(restored.walletsAlreadyHere, std::vector<std::string>{"Keep"});
  EXPECT_EQ(device.listed(), (std::vector<std::string>{"Del Y", "Keep"}));
}

}  // namespace
}  // namespace qm::app
