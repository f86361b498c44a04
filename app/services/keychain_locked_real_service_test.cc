// A locked keychain over the real Secret Service: the private one that
// scripts/test starts (without it the tests report themselves skipped, by
// name), with the program's items in a keyring of the test's own, which the
// test locks as a person locks the desktop's keyring. Locked, the wallet
// password's check and a payment's read of its key each say that the
// keychain is locked, nothing offers a new password, and no item changes;
// unlocked again, everything goes on as before.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/app_error.h"
#include "app/services/app_lock_service.h"
#include "app/services/payment_outcome.h"
#include "app/services/regtest_wallet_test_support.h"
#include "app/wallet_worker/invoice_messages.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/random.h"
#include "platform/host/combined_device_authenticator.h"
#include "platform/host/preferences.h"
#include "platform/host/secret_service/secret_service_secure_storage.h"
#include "platform/host/wallet_password_authenticator.h"
#include "testing/private_keyring.h"
#include "testing/regtest_chain.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::app {
namespace {

constexpr const char* kPassword = "correct horse battery";
constexpr const char* kPayingPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const std::string kPayingWallet = "cccccccc-0000-4000-8000-0000000000b1";

class KeychainLockedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> bus = qm::testing::usePrivateSecretService();
    if (!bus) {
      GTEST_SKIP() << "no private Secret Service bus (scripts/test starts one and sets QM_TEST_SECRET_SERVICE_BUS)";
    }
    // The keyring goes with its items at the end of the test; the profile
    // is this run's alone: a search of the store reaches every keyring of the
    // service, so a fixed one would meet the items of another copy of this
    // test running at once, in a keyring that copy keeps locked.
    keyring = std::make_unique<qm::testing::PrivateKeyring>(*bus);
    store = host::SecretServiceSecureStorage::create(crypto::uuidV4(), keyring->path());
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::unique_ptr<qm::testing::PrivateKeyring> keyring;
  std::shared_ptr<host::SecretServiceSecureStorage> store;
};

// The window's assist as the app lock sees it: what it was asked to offer
// or to explain.
class RecordingAssist final : public AppLockAssist {
 public:
  Future<bool> offerSetUp(std::string reason) override {
    offers.push_back(std::move(reason));
    return makeReadyFuture(false);
  }
  void explainLockOut() override {}
  void explainKeychainLocked(std::string reason) override { locked.push_back(std::move(reason)); }
  void explainKeychainUnreadable(std::string reason) override { unreadable.push_back(std::move(reason)); }

  std::vector<std::string> offers;
  std::vector<std::string> locked;
  std::vector<std::string> unreadable;
};

TEST_F(KeychainLockedTest, TheWalletPasswordIsNeverTakenForNoneAndNoNewOneIsSet) {
  auto passwords = host::WalletPasswordAuthenticator::create(store, host::WalletPasswordOptions{1000});
  int prompts = 0;
  passwords->setPrompt([&prompts](std::string) {
    ++prompts;
    return makeReadyFuture(std::optional<crypto::SecretBytes>(host::secretText(kPassword)));
  });
  // The desktop's own authority cannot prompt here: the wallet password is
  // the one way.
  auto desktop = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  desktop->setAvailable(false);
  auto lock = AppLockService::load(std::make_shared<host::InMemoryPreferences>(),
                                   std::make_shared<host::CombinedDeviceAuthenticator>(desktop, passwords));
  auto assist = std::make_shared<RecordingAssist>();
  lock->setAssist(assist);
  loop->runUntilComplete(passwords->setPassword(host::secretText(kPassword)));
  const std::map<std::string, std::string> before = keyring->items();
  ASSERT_EQ(before.size(), 1u);

  keyring->lock();
  struct Case {
    const char* name;
    std::function<Future<bool>()> act;
    const char* reason;
  };
  const Case cases[] = {
      {"a guarded action", [&] { return lock->confirm("Delete Savings"); }, "Delete Savings"},
      {"a payment", [&] { return lock->confirmSend(5000); }, "Confirm this payment"},
      {"the lock screen",
       [&] {
         lock->lock();
         return lock->unlock();
       },
       "Unlock Quillmoor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    assist->locked.clear();
    EXPECT_FALSE(loop->runUntilComplete(c.act()));
    EXPECT_EQ(assist->locked, std::vector<std::string>{c.reason});
  }
  EXPECT_TRUE(assist->offers.empty()) << "a new password was offered over the stored one";
  EXPECT_EQ(prompts, 0);
  // Asked directly, the password's own calls say the same.
  const std::function<Future<void>()> direct[] = {
      [&]() -> Future<void> { co_await passwords->hasPassword(); },
      [&] { return passwords->setPassword(host::secretText("another password")); },
      [&]() -> Future<void> { co_await passwords->authenticate("Make a backup"); },
  };
  for (const auto& call : direct) {
    std::exception_ptr failure;
    try {
      loop->runUntilComplete(call());
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_TRUE(host::isSecureStorageLocked(failure)) << (failure ? errorText(failure) : "no failure");
  }
  EXPECT_EQ(prompts, 0);

  keyring->unlock();
  EXPECT_EQ(keyring->items(), before) << "an item changed";
  EXPECT_TRUE(loop->runUntilComplete(lock->confirm("Delete Savings")));
  EXPECT_EQ(prompts, 1);
}

TEST_F(KeychainLockedTest, APaymentSaysTheKeychainIsLockedAndNoItemChanges) {
  testing::RegtestWalletRig rig(store.get());
  const std::string address = rig.createWallet(kPayingWallet, "Savings", kPayingPhrase);
  ASSERT_FALSE(address.empty());
  rig.fund(kPayingWallet, address, 100000);
  const std::map<std::string, std::string> before = keyring->items();
  ASSERT_FALSE(before.empty());

  // The program starts again with the keyring locked: the new worker holds
  // no key, and the payment's read of one meets the lock.
  keyring->lock();
  rig.restartFacade();
  const std::string payee = qm::testing::RegtestChain::key(7).address.toString();
  std::shared_ptr<const worker::BEEFCreatedEvent> paid = rig.run(rig.facade->payAddress(
      kPayingWallet, "invoice-locked", payee, BigInt(5000), "payee", std::nullopt, Duration::seconds(60)));
  ASSERT_NE(paid, nullptr);
  EXPECT_FALSE(paid->success);
  EXPECT_EQ(paid->errorCode, std::optional<ErrorCode>(ErrorCode::keychainLocked)) << paid->error.value_or("");
  EXPECT_EQ(PaymentProblems::online(paid->error, "pay", paid->errorCode), ErrorCode::keychainLocked);

  keyring->unlock();
  EXPECT_EQ(keyring->items(), before) << "an item changed";
  // Unlocked, the same payment goes.
  paid = rig.run(rig.facade->payAddress(kPayingWallet, "invoice-unlocked", payee, BigInt(5000), "payee",
                                        std::nullopt, Duration::seconds(60)));
  EXPECT_TRUE(paid->success) << paid->error.value_or("");
}

}  // namespace
}  // namespace qm::app
