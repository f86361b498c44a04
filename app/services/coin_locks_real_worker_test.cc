// Coins locked until a block height and unlocked again, end to end: the
// wallet facade starts the real wallet worker, which runs the real wallet
// library on the regression-test network over a wallet database in a
// temporary documents folder, with the loopback transaction processor as its
// ARC service and a regtest chain for blocks, headers and proofs. The test
// plays the user-interface side: it funds a wallet, locks part of it for a
// few blocks, is refused an early unlock, mines past the height, unlocks, and
// reads the balances as the screens do after every step. Both transactions
// must satisfy the script interpreter and be taken by the transaction
// processor.

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/bitcoin_wallet_service.h"
#include "app/services/regtest_wallet_test_support.h"
#include "app/services/wallet_query_service.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/keys.h"
#include "runtime/journal_records.h"
#include "wallet/model/hodlocker.h"

namespace qm::app {
namespace {

constexpr const char* kLockPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const std::string kLockWallet = "cccccccc-0000-4000-8000-000000000003";
constexpr std::int64_t kFunding = 100000;
constexpr std::int64_t kLocked = 30000;

// The sum of a transaction's outputs.
std::int64_t outputsOf(const bsv::Transaction& tx) {
  std::int64_t sum = 0;
  for (const bsv::TxOutput& out : tx.outputs) sum += static_cast<std::int64_t>(out.satoshis);
  return sum;
}

class CoinLocksRealWorkerTest : public ::testing::Test, public testing::RegtestWalletRig {
 protected:
  std::string createWallet() { return RegtestWalletRig::createWallet(kLockWallet, "Savings", kLockPhrase); }
  bsv::Transaction walletTransaction(const std::string& txid) {
    return RegtestWalletRig::walletTransaction(kLockWallet, txid);
  }

  // The wallet's figures as the screens read them from the wallet database:
  // its confirmed and unconfirmed balances, its plain coins available and
  // pending (what can be spent), and the sum of its time-locked coins.
  std::string figures() {
    WalletQueryService queries(databases.walletDb());
    std::string line = "no wallet";
    for (const WalletInfo& w : run(queries.getAllWallets())) {
      if (w.walletId != kLockWallet) continue;
      BigInt locked;
      for (const LockedCoin& c : run(queries.getLockedCoins(w.walletId))) locked += c.sats;
      line = "confirmed " + w.confirmedSats.toString() + " unconfirmed " + w.unconfirmedSats.toString() +
             " available " + w.availableSats.toString() + " pending " + w.pendingSats.toString() + " locked " +
             locked.toString();
    }
    return line;
  }

  // The figures once they read `expected`: the worker writes its read model
  // on its own thread, so each miss lets the worker answer one more query
  // before reading again.
  std::string figuresOnceAt(const std::string& expected) {
    std::string now = figures();
    for (int attempt = 0; attempt < 20 && now != expected; ++attempt) {
      auto query = std::make_shared<const worker::GetWalletBalanceQuery>(worker::GetWalletBalanceKeys{kLockWallet});
      const std::string id = query->messageId();
      run(facade->request<worker::QueryResponseEvent>(query,
                                                      [id](const worker::QueryResponseEvent& e) { return e.queryId == id; }));
      now = figures();
    }
    std::cout << "[balances] " << now << "\n";
    return now;
  }

  std::vector<LockedCoin> lockedCoins() {
    WalletQueryService queries(databases.walletDb());
    return run(queries.getLockedCoins(kLockWallet));
  }

  std::int64_t journalRows() { return runtime::eventEnvelopes(*databases.walletDb()).rows().count(); }
};

TEST_F(CoinLocksRealWorkerTest, CoinsLockedForAFewBlocksComeBackOnlyOnceTheChainHasPassedTheHeight) {
  // 1. A wallet funded with one mined coin.
  const std::string root = createWallet();
  ASSERT_FALSE(root.empty());
  const bsv::Transaction funding = fund(kLockWallet, root, kFunding);
  ASSERT_FALSE(HasFailure());
  const std::string fundingTxid = funding.txid();
  EXPECT_EQ(figuresOnceAt("confirmed 100000 unconfirmed 0 available 100000 pending 0 locked 0"),
            "confirmed 100000 unconfirmed 0 available 100000 pending 0 locked 0");

  // 2. 30,000 satoshis locked until four blocks above the tip.
  const std::int64_t lockHeight = chain.tipHeight() + 4;
  auto locked = run(facade->lockCoins(kLockWallet, lockHeight, kLocked));
  ASSERT_TRUE(locked->success) << locked->error.value_or("");
  ASSERT_TRUE(locked->transactionId && locked->ownerAddress);
  const std::string lockTxid = *locked->transactionId;
  const bsv::Transaction lockTx = walletTransaction(lockTxid);
  ASSERT_EQ(lockTx.txid(), lockTxid);
  // It spends the funding coin into a time lock owned by the wallet's new
  // address, and the script interpreter takes its input.
  ASSERT_EQ(lockTx.inputs.size(), 1u);
  EXPECT_EQ(lockTx.inputs[0].prevout.txidHex(), fundingTxid);
  EXPECT_EQ(bsv::verifySpend(lockTx, 0, funding.outputs[lockTx.inputs[0].prevout.index]), bsv::ScriptError::kOk);
  std::optional<std::uint32_t> lockVout;
  for (std::uint32_t i = 0; i < lockTx.outputs.size(); ++i) {
    if (wallet::HodlockerLock::parse(lockTx.outputs[i].lockingScript)) lockVout = i;
  }
  ASSERT_TRUE(lockVout.has_value());
  const bsv::TxOutput lockOutput = lockTx.outputs[*lockVout];
  EXPECT_EQ(lockOutput.satoshis, static_cast<std::uint64_t>(kLocked));
  const wallet::HodlockerLock lock = *wallet::HodlockerLock::parse(lockOutput.lockingScript);
  EXPECT_EQ(lock.lockHeight(), lockHeight);
  EXPECT_EQ(lock.ownerAddress(bsv::Network::testnet), *locked->ownerAddress);
  // The transaction processor took it.
  EXPECT_EQ(arc.spenderOf(fundingTxid + ":" + std::to_string(lockTx.inputs[0].prevout.index)),
            std::optional<std::string>(lockTxid));
  const std::int64_t change = outputsOf(lockTx) - kLocked;
  const std::int64_t lockFee = kFunding - outputsOf(lockTx);
  EXPECT_GT(lockFee, 0);
  // The locked coins show as locked, not as spendable.
  const std::string afterLock = figuresOnceAt("confirmed 0 unconfirmed " + std::to_string(change) + " available " +
                                              std::to_string(change) + " pending 0 locked 30000");
  EXPECT_EQ(afterLock, "confirmed 0 unconfirmed " + std::to_string(change) + " available " + std::to_string(change) +
                           " pending 0 locked 30000");

  // The lock is mined in the next block and confirmed.
  chain.submit(lockTx);
  chain.mine();
  const std::int64_t lockMinedAt = chain.tipHeight();
  ASSERT_NO_FATAL_FAILURE(confirm(lockTxid, lockMinedAt));
  const std::string lockConfirmed = "confirmed " + std::to_string(change) + " unconfirmed 0 available " +
                                    std::to_string(change) + " pending 0 locked 30000";
  EXPECT_EQ(figuresOnceAt(lockConfirmed), lockConfirmed);
  const std::string coinKey = lockTxid + ":" + std::to_string(*lockVout);
  std::vector<LockedCoin> coins = lockedCoins();
  ASSERT_EQ(coins.size(), 1u);
  EXPECT_EQ(coins[0].key, coinKey);
  EXPECT_EQ(coins[0].lockHeight, lockHeight);
  EXPECT_EQ(coins[0].status, "available");
  EXPECT_FALSE(coins[0].unlockableAt(chain.tipHeight()));

  // 3. Unlocking before the height is refused, and nothing is reserved,
  // journaled or sent.
  const std::int64_t rowsBefore = journalRows();
  const std::size_t submissionsBefore = arc.submissions().size();
  auto early = run(facade->unlockCoins(kLockWallet, coinKey));
  EXPECT_FALSE(early->success);
  // The library's refusal reaches the user-interface side in the text form
  // of the failed ask, which names the request.
  EXPECT_EQ(early->error.value_or(""), "CoordinatorFailure(" + early->requestId + ": " + coinKey +
                                           " is locked until block " + std::to_string(lockHeight) +
                                           "; the chain is at block " + std::to_string(chain.tipHeight()) + ")");
  EXPECT_FALSE(early->transactionId.has_value());
  EXPECT_EQ(figuresOnceAt(lockConfirmed), lockConfirmed);
  coins = lockedCoins();
  ASSERT_EQ(coins.size(), 1u);
  EXPECT_EQ(coins[0].status, "available");
  EXPECT_EQ(journalRows(), rowsBefore);
  EXPECT_EQ(arc.submissions().size(), submissionsBefore);

  // 4. The chain mines past the height.
  const std::int64_t headersFrom = chain.tipHeight() + 1;
  while (chain.tipHeight() <= lockHeight) chain.mine();
  ASSERT_NO_FATAL_FAILURE(storeHeaders(headersFrom));

  // 5. The unlock pays the coin, less its fee, back to the wallet.
  auto unlocked = run(facade->unlockCoins(kLockWallet, coinKey));
  ASSERT_TRUE(unlocked->success) << unlocked->error.value_or("");
  ASSERT_TRUE(unlocked->transactionId.has_value());
  const std::string unlockTxid = *unlocked->transactionId;
  const bsv::Transaction unlockTx = walletTransaction(unlockTxid);
  ASSERT_EQ(unlockTx.inputs.size(), 1u);
  ASSERT_EQ(unlockTx.outputs.size(), 1u);
  EXPECT_EQ(unlockTx.inputs[0].prevout.txidHex() + ":" + std::to_string(unlockTx.inputs[0].prevout.index), coinKey);
  EXPECT_EQ(bsv::verifySpend(unlockTx, 0, lockOutput), bsv::ScriptError::kOk);
  // Final in the next block: its lock time is the lock height.
  EXPECT_EQ(unlockTx.lockTime, static_cast<std::uint32_t>(lockHeight));
  EXPECT_LT(static_cast<std::int64_t>(unlockTx.lockTime), chain.tipHeight() + 1);
  EXPECT_EQ(arc.spenderOf(coinKey), std::optional<std::string>(unlockTxid));
  const std::int64_t back = static_cast<std::int64_t>(unlockTx.outputs[0].satoshis);
  EXPECT_EQ(unlocked->sats, std::optional<std::int64_t>(back));
  const std::int64_t unlockFee = kLocked - back;
  EXPECT_GT(unlockFee, 0);
  EXPECT_EQ(unlockFee, run(facade->quoteUnlockFee(static_cast<std::int64_t>(lockOutput.lockingScript.size()))));
  const std::string afterUnlock = "confirmed " + std::to_string(change) + " unconfirmed " + std::to_string(back) +
                                  " available " + std::to_string(change + back) + " pending 0 locked 0";
  EXPECT_EQ(figuresOnceAt(afterUnlock), afterUnlock);

  // Mined and confirmed, the coin is the wallet's again.
  chain.submit(unlockTx);
  chain.mine();
  ASSERT_NO_FATAL_FAILURE(confirm(unlockTxid, chain.tipHeight()));
  const std::string unlockConfirmed = "confirmed " + std::to_string(change + back) + " unconfirmed 0 available " +
                                      std::to_string(change + back) + " pending 0 locked 0";
  EXPECT_EQ(figuresOnceAt(unlockConfirmed), unlockConfirmed);
  EXPECT_TRUE(lockedCoins().empty());
  std::cout << "[fees] lock " << lockFee << " unlock " << unlockFee << " (" << lockOutput.lockingScript.size()
            << "-byte lock)\n";
}

}  // namespace
}  // namespace qm::app
