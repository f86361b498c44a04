// The shared behaviour of the secure store, run against a real Secret
// Service: the private session bus with an unlocked gnome-keyring-daemon
// that scripts/test starts and names in QM_TEST_SECRET_SERVICE_BUS. Never
// the desktop's own keychain: without that variable the tests are skipped
// by name, and the store's entries are cleared before each test. Each test
// keeps its items in a keyring of its own, which it may lock.

#include "platform/host/secret_service/secret_service_secure_storage.h"

#include <libsecret/secret.h>
#include <stdlib.h>

#include <cstdlib>

#include "platform/async/event_loop.h"
#include "platform/crypto/random.h"
#include "platform/host/secure_storage_contract_test_support.h"
#include "testing/private_keyring.h"

// libsecret 0.20 leaks a few bytes of each item object that a search makes
// (inside its asynchronous item set-up, after the caller has freed the
// list); nothing of ours is allocated below that call. GLib has no frame
// pointers, so the leak's stack is only complete with the slow unwinder.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:secret_password_searchv_sync\nleak:secret_service_search_sync\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace qm::host::testing {
namespace {

class SecretServiceBackEnd : public SecureStorageBackEnd {
 public:
  // The usual profile's store; with `profile`, that profile's store.
  explicit SecretServiceBackEnd(std::optional<std::string> profile = std::nullopt) : profile_(std::move(profile)) {}
  std::string name() const override { return profile_ ? "SecretServiceProfile" : "SecretService"; }
  std::optional<std::string> unavailableReason() override {
    bus_ = qm::testing::usePrivateSecretService();
    if (!bus_) return "no private Secret Service bus (scripts/test starts one and sets QM_TEST_SECRET_SERVICE_BUS)";
    return std::nullopt;
  }
  std::shared_ptr<SecureStorage> make(EventLoop& loop, const std::filesystem::path&) override {
    // The bus was found by scripts/test: it must answer.
    std::optional<std::string> silent = loop.runUntilComplete(SecretServiceSecureStorage::probe());
    EXPECT_EQ(silent, std::nullopt) << "the private Secret Service does not answer";
    keyring_ = std::make_unique<qm::testing::PrivateKeyring>(*bus_);
    std::shared_ptr<SecretServiceSecureStorage> store = SecretServiceSecureStorage::create(profile_, keyring_->path());
    loop.runUntilComplete(store->deleteWithPrefix(""));
    return store;
  }
  std::shared_ptr<SecureStorage> reopen(EventLoop&, const std::filesystem::path&,
                                        std::shared_ptr<SecureStorage>) override {
    return SecretServiceSecureStorage::create(profile_, keyring_->path());
  }
  void breakStore(const std::filesystem::path&, SecureStorage&) override {
    // The keychain goes away: GLib's session connection closes, and stays
    // closed for the rest of the process.
    secret_service_disconnect();
    if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_close_sync(session, nullptr, nullptr);
      g_object_unref(session);
    }
  }
  // That cannot be undone, so the broken store lives in a child process.
  void withBrokenStore(const std::filesystem::path& scratch, SecureStorage& store,
                       const std::function<void(SecureStorage&)>& check) override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
          breakStore(scratch, store);
          check(store);
          // The child ends here, before its fixture's tear-down.
          std::error_code ignored;
          std::filesystem::remove_all(scratch, ignored);
          std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
  std::set<std::string> expectedFiles() const override { return {}; }
  void cleanUp(EventLoop& loop, SecureStorage& store) override {
    if (keyring_ && keyring_->locked()) keyring_->unlock();
    loop.runUntilComplete(store.deleteWithPrefix(""));
    keyring_.reset();
  }
  bool setLocked(SecureStorage&, bool locked) override {
    if (locked) {
      keyring_->lock();
    } else {
      keyring_->unlock();
    }
    return true;
  }

 private:
  std::optional<std::string> profile_;
  std::optional<std::string> bus_;
  std::unique_ptr<qm::testing::PrivateKeyring> keyring_;
};

SecretServiceBackEnd secretServiceBackEnd;
// A profile of this run's own: a search reaches every keyring of the
// service, another copy's too.
SecretServiceBackEnd secretServiceProfileBackEnd(crypto::uuidV4());

INSTANTIATE_TEST_SUITE_P(SecretService, SecureStorageContractTest,
                         ::testing::Values<SecureStorageBackEnd*>(&secretServiceBackEnd, &secretServiceProfileBackEnd),
                         backEndName);

// One store whose items lie in two keyrings of the private Secret Service:
// the record of the deletions in the first, a wallet's phrase in the
// second. Its stores are made over the bus `usePrivateSecretService` gives.
struct TwoKeyrings {
  explicit TwoKeyrings(const std::string& bus)
      : loop(EventLoop::createVirtual()),
        first(bus),
        second(bus),
        inFirst(SecretServiceSecureStorage::create(profile, first.path())),
        inSecond(SecretServiceSecureStorage::create(profile, second.path())) {
    run(inFirst->setString("pending_wallet_deletions", secretText("[]")));
    run(inSecond->setString("wallet_mnemonic_w", secretText("held words")));
  }
  ~TwoKeyrings() {
    first.unlock();
    second.unlock();
    run(inFirst->deleteWithPrefix(""));
  }
  template <class T>
  T run(Future<T> future) {
    return loop->runUntilComplete(std::move(future));
  }
  void run(Future<void> future) { loop->runUntilComplete(std::move(future)); }

  std::unique_ptr<EventLoop> loop;
  const std::string profile = crypto::uuidV4();
  qm::testing::PrivateKeyring first;
  qm::testing::PrivateKeyring second;
  std::shared_ptr<SecretServiceSecureStorage> inFirst;
  std::shared_ptr<SecretServiceSecureStorage> inSecond;
};

// The items of one store may lie in keyrings locked apart (an item written
// while another keyring was the default, or moved by the desktop's keyring
// manager): one entry is asked about its own items alone, while the whole
// store counts as locked as long as any of its items is.
TEST(SecretServiceSecureStorage, AnEntryIsLockedOnlyWhileItsOwnItemIs) {
  const std::optional<std::string> bus = qm::testing::usePrivateSecretService();
  if (!bus) GTEST_SKIP() << "no private Secret Service bus (scripts/test starts one and sets QM_TEST_SECRET_SERVICE_BUS)";
  TwoKeyrings rig(*bus);
  SecretServiceSecureStorage& inFirst = *rig.inFirst;
  EXPECT_FALSE(rig.run(inFirst.isEntryLocked("pending_wallet_deletions")));
  EXPECT_FALSE(rig.run(inFirst.isLocked()));

  rig.second.lock();
  EXPECT_FALSE(rig.run(inFirst.isEntryLocked("pending_wallet_deletions")));
  EXPECT_TRUE(rig.run(inFirst.isEntryLocked("wallet_mnemonic_w")));
  EXPECT_FALSE(rig.run(inFirst.isEntryLocked("wallet_wif_w"))) << "an entry not held is locked";
  EXPECT_TRUE(rig.run(inFirst.isLocked()));
  // The open entry reads as it is, whatever the other keyring does.
  std::optional<crypto::SecretBytes> record = rig.run(inFirst.getString("pending_wallet_deletions"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(secretTextView(*record), "[]");

  rig.second.unlock();
  EXPECT_FALSE(rig.run(inFirst.isEntryLocked("wallet_mnemonic_w")));
}

// With both keyrings locked, a read refused in the one that is then
// unlocked (from outside, as the desktop's keyring manager does) is found
// by the store's own look and told to every reader that waits, though the
// other keyring, and so the whole store, stays locked.
TEST(SecretServiceSecureStorage, AnEntryThatOpensBesideAKeyringStillLockedIsToldToItsReaders) {
  const std::optional<std::string> bus = qm::testing::usePrivateSecretService();
  if (!bus) GTEST_SKIP() << "no private Secret Service bus (scripts/test starts one and sets QM_TEST_SECRET_SERVICE_BUS)";
  TwoKeyrings rig(*bus);
  SecretServiceSecureStorage& inFirst = *rig.inFirst;
  rig.first.lock();
  rig.second.lock();
  int told = 0;
  const std::uint64_t id = inFirst.addOpenedListener([&told] { ++told; });
  Future<std::optional<crypto::SecretBytes>> refused = inFirst.getString("pending_wallet_deletions");
  rig.loop->runUntil([&refused] { return refused.isCompleted(); }, Duration::seconds(30));
  ASSERT_TRUE(refused.hasError());
  ASSERT_TRUE(isSecureStorageLocked(refused.error())) << errorText(refused.error());

  rig.first.unlock();
  try {
    rig.loop->runUntil([&told] { return told > 0; }, SecureStorage::kOpenedLook * 3);
  } catch (const Error&) {
    // Not told within its looks: said below.
  }
  EXPECT_EQ(told, 1) << "the entry that opened was not told";
  EXPECT_TRUE(rig.run(inFirst.isLocked())) << "the other keyring opened too";
  std::optional<crypto::SecretBytes> record = rig.run(inFirst.getString("pending_wallet_deletions"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(secretTextView(*record), "[]");
  inFirst.removeOpenedListener(id);
}

}  // namespace
}  // namespace qm::host::testing
