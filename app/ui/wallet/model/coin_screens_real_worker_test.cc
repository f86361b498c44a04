// The lock coins screen and the locked coins section end to end: their
// models take the callbacks of the wallet detail screen, which lock and
// unlock through the coin locks and the wallet facade over the real wallet
// worker on regtest. The test funds a wallet, locks part of it from the lock
// screen for a few blocks, mines past the height and unlocks it from the
// locked coins section, reading what those screens show after each step.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/amounts.h"
#include "app/services/app_lock_service.h"
#include "app/services/counterparty_stand_in.h"
#include "app/services/regtest_wallet_test_support.h"
#include "app/ui/wallet/model/lock_coins_model.h"
#include "app/ui/wallet/model/locked_coins_model.h"
#include "app/ui/wallet/model/wallet_detail_screen.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui {
namespace {

constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const std::string kWallet = "cccccccc-0000-4000-8000-000000000007";
constexpr std::int64_t kFunding = 100'000;
constexpr std::int64_t kLocked = 30'000;

class CoinScreensRealWorkerTest : public ::testing::Test, public app::testing::RegtestWalletRig {
 protected:
  // The wallet detail screen over the rig's facade and wallet database, its
  // lock routes recording what they are opened with.
  void openScreen() {
    configDb = run(databases.openConfigDB());
    identityDb = run(databases.openIdentityDB(std::string(64, '7')));
    WalletDetailScreen::Deps deps;
    deps.wallet = facade;
    deps.walletDb = databases.walletDb();
    deps.configDb = configDb;
    deps.identityDb = identityDb;
    deps.names = std::make_shared<app::StandInCounterpartyResolver>(
        [](std::string) { return makeReadyFuture(std::optional<std::string>()); });
    deps.appLock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(),
                                             std::make_shared<qm::testing::ScriptedDeviceAuthenticator>());
    deps.keychain = &keychain;
    deps.snacks = snacks->handle();
    deps.formats = [] { return testing::formatsOf("en"); };
    deps.routes.lockCoins = [this](LockCoinsInput input) {
      lockInput = std::move(input);
      return makeReadyFuture(false);
    };
    deps.routes.lockedCoins = [this](LockedCoinsInput input) {
      lockedInput = std::move(input);
      return makeReadyFuture(false);
    };
    screen = std::make_unique<WalletDetailScreen>(std::move(deps), IndividualWallet{kWallet, "Savings", 0}, life.ref());
    screen->start();
  }

  std::vector<std::string> snackTexts() {
    std::vector<std::string> out;
    while (const SnackMessage* m = snacks->current()) {
      out.push_back(m->text);
      snacks->dismiss();
    }
    return out;
  }

  void TearDown() override {
    screen.reset();
    life.end();
  }

  std::shared_ptr<db::Database> configDb;
  std::shared_ptr<db::Database> identityDb;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::optional<LockCoinsInput> lockInput;
  std::optional<LockedCoinsInput> lockedInput;
  Lifetime life;
  std::unique_ptr<WalletDetailScreen> screen;
};

TEST_F(CoinScreensRealWorkerTest, ALockFromTheLockScreenAndItsUnlockFromTheLockedCoins) {
  const std::string root = createWallet(kWallet, "Savings", kPhrase);
  ASSERT_FALSE(root.empty());
  fund(kWallet, root, kFunding);
  ASSERT_FALSE(HasFailure());
  openScreen();
  const auto formats = [] { return testing::formatsOf("en"); };
  // The page has read the wallet: the lock screen judges the amount against
  // its coins.
  loop->runUntil([&] { return screen->balanceText() != "\u2026"; });

  // 1. The lock screen: 30,000 satoshis for 4 blocks from the height read on
  // opening, confirmed.
  run(screen->openLockCoins());
  ASSERT_TRUE(lockInput.has_value());
  std::vector<std::string> asked;
  std::optional<bool> closedWith;
  LockCoinsModel::Deps lockDeps;
  lockDeps.chainTipHeight = lockInput->height;
  lockDeps.onLock = lockInput->onLock;
  lockDeps.history = lockInput->history;
  lockDeps.spendable = lockInput->balance;
  lockDeps.onTheWay = lockInput->onTheWay;
  lockDeps.confirm = [&asked](ReclaimConfirmation dialog) {
    asked.push_back(dialog.title);
    return makeReadyFuture(true);
  };
  lockDeps.close = [&closedWith](bool answer) { closedWith = answer; };
  lockDeps.snacks = snacks->handle();
  lockDeps.showError = [](const SnackHandle& to, const std::exception_ptr& error, const std::string& lead) {
    to.show(plainSnack(lead + ": " + qm::errorText(error)));
  };
  lockDeps.formats = formats;
  LockCoinsModel lock("Savings", lockDeps, life.ref());
  run(lock.open());
  ASSERT_EQ(lock.tip(), chain.tipHeight());
  const std::int64_t lockHeight = chain.tipHeight() + 4;
  lock.setBlocksText("4");
  lock.setSats(kLocked);
  ASSERT_TRUE(lock.canLock());
  run(lock.submit());
  const std::string height = testing::formatsOf("en").integer(lockHeight);
  EXPECT_EQ(asked, std::vector<std::string>{"Lock 0.00030000 BSV until block " + height + "?"});
  EXPECT_EQ(snackTexts(), std::vector<std::string>{"0.00030000 BSV is locked until block " + height + "."});
  ASSERT_EQ(closedWith, true);

  // The lock as the wallet keeps it, mined and confirmed.
  app::WalletQueryService queries(databases.walletDb());
  std::vector<app::LockedCoin> locks = run(queries.getLockedCoins(kWallet));
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].lockHeight, lockHeight);
  EXPECT_EQ(locks[0].sats, BigInt(kLocked));
  const std::string lockTxid = locks[0].key.substr(0, locks[0].key.find(':'));
  chain.submit(walletTransaction(kWallet, lockTxid));
  chain.mine();
  ASSERT_NO_FATAL_FAILURE(confirm(lockTxid, chain.tipHeight()));
  // The screens read the chain height again once its few seconds of
  // keeping are over.
  loop->advance(Duration::seconds(6));

  // 2. The locked coins screen before the height: the lock's row without a
  // button.
  run(screen->openLockedCoins());
  ASSERT_TRUE(lockedInput.has_value());
  LockedCoinsScreenModel lockedScreen("Savings", {lockedInput->loadLocks}, life.ref());
  run(lockedScreen.reload());
  ASSERT_TRUE(lockedScreen.data().has_value());
  LockedCoinsSectionModel::Deps sectionDeps;
  sectionDeps.onUnlock = lockedInput->onUnlock;
  sectionDeps.onChanged = [&lockedScreen] { lockedScreen.attempted(); };
  sectionDeps.snacks = snacks->handle();
  sectionDeps.showError = lockDeps.showError;
  sectionDeps.formats = formats;
  LockedCoinsSectionModel section(*lockedScreen.data(), sectionDeps, life.ref());
  ASSERT_EQ(section.rows().size(), 1u);
  EXPECT_EQ(section.rows()[0].id, "lock-" + locks[0].key);
  EXPECT_EQ(section.rows()[0].action, LockAction::none);
  EXPECT_EQ(lockedScreen.data()->tip, chain.tipHeight());
  EXPECT_EQ(section.rows()[0].state.rfind("Unlocks at block " + height + ", in about ", 0), 0u)
      << section.rows()[0].state;
  // The worker quoted the unlock fee for the lock's script.
  EXPECT_EQ(lockedScreen.data()->fees.count(locks[0].scriptBytes), 1u);

  // 3. Past the height the row offers its unlock, which pays the coin less
  // its fee back to the wallet.
  const std::int64_t headersFrom = chain.tipHeight() + 1;
  while (chain.tipHeight() <= lockHeight) chain.mine();
  ASSERT_NO_FATAL_FAILURE(storeHeaders(headersFrom));
  loop->advance(Duration::seconds(6));
  run(lockedScreen.reload());
  EXPECT_EQ(lockedScreen.data()->tip, chain.tipHeight());
  section.setData(*lockedScreen.data());
  ASSERT_EQ(section.rows().size(), 1u);
  ASSERT_EQ(section.rows()[0].action, LockAction::button)
      << "tip " << lockedScreen.data()->tip.value_or(-1) << " status " << section.rows()[0].coin.status << " at "
      << section.rows()[0].coin.lockHeight << ": " << section.rows()[0].state;
  EXPECT_EQ(section.rows()[0].state, "Ready to unlock");
  const std::int64_t fee = lockedScreen.data()->fees.at(locks[0].scriptBytes);
  ASSERT_GT(fee, 0);
  ASSERT_LT(fee, kLocked);
  // The attempt reloads the screen; the list read then has the coin on its
  // way back (the wallet writes what it read of the unlock on its own
  // thread: the coin may already be gone).
  Completer<void> reloaded;
  const std::uint64_t listening = lockedScreen.addListener([&reloaded] {
    if (!reloaded.isCompleted()) reloaded.complete();
  });
  run(section.unlock(section.rows()[0].coin));
  EXPECT_EQ(snackTexts(), std::vector<std::string>{app::Amounts::bsvFixed(kLocked - fee, 8, "en") +
                                                   " BSV is back in this wallet."});
  EXPECT_TRUE(lockedScreen.changed());
  EXPECT_FALSE(section.unlocking().has_value());
  run(reloaded.future());
  lockedScreen.removeListener(listening);
  section.setData(*lockedScreen.data());
  for (const LockRow& row : section.rows()) {
    EXPECT_EQ(row.state, "Unlock on its way");
    EXPECT_EQ(row.action, LockAction::none);
  }
}

}  // namespace
}  // namespace qm::ui
