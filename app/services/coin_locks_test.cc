#include "app/services/coin_locks.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app/models/recovery_entry.h"
#include "app/models/recovery_ledger.h"
#include "app/services/coin_services_test_support.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "platform/value/json.h"

namespace qm::app {
namespace {

using testing::coinAnswer;
using testing::coinText;
using testing::CoinServicesRig;
using qm::testing::FakeWalletReply;

constexpr char kLockTxid[] = "7a1c0ffee0000000000000000000000000000000000000000000000000000001";

// What the lock answers: "refused" gives no transaction; "fetchFails" a lock
// whose package the worker cannot give; "silent" no answer at all.
FakeWalletReply coinLocksScript(const ValueMap& map, const std::string& mode) {
  const std::string type = coinText(map, "type");
  const Value id = *map.find("messageId");
  if (type == "LockCoins") {
    if (mode == "silent") return {};
    if (mode == "refused") {
      return {{coinAnswer("CoinsLocked", {{"walletId", *map.find("walletId")}, {"requestId", id},
                                          {"success", Value(false)}, {"lockHeight", *map.find("lockHeight")},
                                          {"sats", *map.find("sats")}, {"error", Value("not enough coins")},
                                          {"errorCode", Value("insufficientFunds")}})}};
    }
    return {{coinAnswer("CoinsLocked", {{"walletId", *map.find("walletId")}, {"requestId", id},
                                        {"success", Value(true)}, {"transactionId", Value(kLockTxid)},
                                        {"ownerAddress", Value("mzOwnerOfTheLock")},
                                        {"lockHeight", *map.find("lockHeight")}, {"sats", *map.find("sats")}})}};
  }
  if (type == "TransactionBeef") {
    if (mode == "fetchFails") {
      return {{coinAnswer("TransactionBeefReady", {{"requestId", id}, {"txid", *map.find("txid")},
                                                   {"success", Value(false)},
                                                   {"error", Value("Transaction not found")}})}};
    }
    return {{coinAnswer("TransactionBeefReady", {{"requestId", id}, {"txid", *map.find("txid")},
                                                 {"success", Value(true)}, {"beefHex", Value("0100beef00")}})}};
  }
  return {};
}

std::vector<RecoveryEntry> lockEntries(db::Database& identity) {
  auto entries = recoveryEntrys(identity);
  return entries.findAll(RecoveryEntry::kindEqualTo(entries, "lock"));
}

TEST(CoinLocks, LockWritesItsLedgerEntryOnlyForAMadeLock) {
  struct Case {
    const char* name;
    std::string mode;
    // The answer's success, or the failure text.
    std::string outcome;
    bool ledgerEntry;
    std::vector<std::string> requests;
    std::string consoleLine;
  };
  const Case cases[] = {
      {"a made lock is written with its package, network and owner", "made", "success", true,
       {"LockCoins", "TransactionBeef"}, ""},
      {"a failed lock (no transaction id) writes nothing and is returned as is", "refused", "refused", false,
       {"LockCoins"}, ""},
      {"a failing package fetch after a lock prints why and still returns the lock", "fetchFails", "success", false,
       {"LockCoins", "TransactionBeef"},
       std::string("[CoinLocks] lock ") + kLockTxid + " is not in the recovery ledger: Bad state: Transaction not found"},
      {"no answer within 360 seconds fails and writes nothing", "silent",
       "The wallet did not answer the lock", false, {"LockCoins"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mode = c.mode;
    CoinServicesRig rig([mode](const ValueMap& m) { return coinLocksScript(m, mode); });
    CoinLocks locks(rig.facade, rig.identityDb());
    std::string outcome;
    const Duration before = rig.loop->now();
    try {
      auto event = rig.run(locks.lock("w-lock", 830000, 25000));
      outcome = event->success ? "success" : "refused";
      EXPECT_EQ(event->sats, 25000);
      EXPECT_EQ(event->lockHeight, 830000);
    } catch (...) {
      outcome = errorText(std::current_exception());
    }
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << outcome;
    if (c.mode == "silent") {
      EXPECT_EQ(rig.loop->now() - before, Duration::seconds(360));
    }
    EXPECT_EQ(rig.requestTypes(), c.requests);
    const auto entries = lockEntries(*rig.identityDb());
    ASSERT_EQ(entries.size(), c.ledgerEntry ? 1u : 0u);
    if (c.ledgerEntry) {
      EXPECT_EQ(entries[0].key, RecoveryLedger::lockKey(kLockTxid));
      const Value json = jsonDecode(entries[0].json);
      const ValueMap& body = json.asMap();
      EXPECT_EQ(coinText(body, "txid"), kLockTxid);
      EXPECT_EQ(coinText(body, "beef"), "0100beef00");
      EXPECT_EQ(coinText(body, "network"), "test");
      EXPECT_EQ(coinText(body, "ownerAddress"), "mzOwnerOfTheLock");
      EXPECT_EQ(body.find("sats")->asInt(), 25000);
      EXPECT_EQ(body.find("lockHeight")->asInt(), 830000);
      const ValueMap fetch = rig.receivedOf("TransactionBeef").at(0);
      EXPECT_EQ(coinText(fetch, "walletId"), "w-lock");
      EXPECT_EQ(coinText(fetch, "txid"), kLockTxid);
    }
    if (c.consoleLine.empty()) {
      EXPECT_TRUE(rig.console.lines().empty());
    } else {
      EXPECT_EQ(rig.console.lines(), std::vector<std::string>{c.consoleLine});
    }
  }
}

TEST(CoinLocks, UnlockFeesAreCachedForSixHundredSecondsPerLength) {
  CoinLocks::clearFeeCache();
  // Length 99 has no fee to give; every other length costs its own length
  // times ten.
  CoinServicesRig rig([](const ValueMap& m) -> FakeWalletReply {
    if (coinText(m, "type") != "QuoteUnlockFee") return {};
    const std::int64_t length = m.find("lockingScriptLength")->asInt();
    return {{coinAnswer("UnlockFeeQuoted", {{"requestId", *m.find("messageId")},
                                            {"lockingScriptLength", Value(length)},
                                            {"fee", length == 99 ? Value() : Value(length * 10)},
                                            {"error", length == 99 ? Value("no fee rate") : Value()}})}};
  });
  CoinLocks locks(rig.facade, rig.identityDb());
  auto quotes = [&] { return rig.receivedOf("QuoteUnlockFee").size(); };
  using Fees = std::map<std::int64_t, std::int64_t>;
  struct Case {
    const char* name;
    Duration advanceFirst;
    std::vector<std::int64_t> lengths;
    Fees fees;
    std::size_t newQuotes;
  };
  const Case cases[] = {
      {"40, 40 and 41 ask twice", Duration(0), {40, 40, 41}, Fees{{40, 400}, {41, 410}}, 2},
      {"asked again within 600 seconds, nothing is asked", Duration::seconds(599), {41, 40}, Fees{{40, 400}, {41, 410}},
       0},
      {"600 seconds after the quotes, both are asked again", Duration::seconds(1), {40, 41},
       Fees{{40, 400}, {41, 410}}, 2},
      {"a length without a fee is left out and not cached", Duration(0), {99, 40}, Fees{{40, 400}}, 1},
      {"so it is asked again next time", Duration(0), {99}, Fees{}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.advanceFirst.inMicroseconds() > 0) rig.loop->advance(c.advanceFirst);
    const std::size_t before = quotes();
    EXPECT_EQ(rig.run(locks.unlockFees(c.lengths)), c.fees);
    EXPECT_EQ(quotes() - before, c.newQuotes);
  }
  // Another instance shares the cache.
  CoinLocks other(rig.facade, rig.identityDb());
  const std::size_t before = quotes();
  EXPECT_EQ(rig.run(other.unlockFees({40})), (Fees{{40, 400}}));
  EXPECT_EQ(quotes(), before);
  CoinLocks::clearFeeCache();
}

TEST(CoinLocks, TimeUntilCountsTenMinutesPerBlockToCome) {
  struct Case {
    std::int64_t lockHeight;
    std::int64_t tip;
    Duration expected;
  };
  const Case cases[] = {
      {1000, 990, Duration::seconds(6000)},
      {1000, 999, Duration::seconds(600)},
      {1000, 1000, Duration(0)},
      {1000, 1500, Duration(0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CoinLocks::timeUntil(c.lockHeight, c.tip), c.expected) << c.lockHeight << " at tip " << c.tip;
  }
}

}  // namespace
}  // namespace qm::app
