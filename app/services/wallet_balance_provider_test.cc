/*
 * Drives the balance provider through a real wallet database in a temporary folder and a facade
 * whose worker is faked, on a virtual event loop, so no test waits in real time. `BalanceRig`
 * holds that setup: a test puts wallets and coins in the database, creates the provider, then
 * sends worker events or calls `refresh()`. Its counters of loads started and notifications heard
 * show whether a re-read happened and whether it was announced. Rows must be in place before the
 * read that should see them, and the loop must be settled before the results are looked at.
 */
#include "app/services/facade_test_support.h"
#include "app/services/wallet_balance_provider.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/wallet_bridge_test_support.h"
#include "app/services/wallet_list_rule_test_support.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_row_test_support.h"
#include "platform/db/database.h"
#include "platform/host/in_memory_secure_storage.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {
namespace {

using qm::testing::FakeWalletWorker;

// Plug-in data for a coin that is not a plain one. The first test puts it on an available and on a
// reserved coin, and both must stay out of the sums.
constexpr char kBalanceLockMeta[] =
    R"({"pluginId":"hodlocker","scriptType":"hodlocker","lockHeight":900,"ownerAddress":"mx"})";

// A facade over a fake worker (so events can be sent to it) and a wallet
// database whose reads the test can hold: while `holding`, each load waits
// for the test to release it, so loads can be made to overlap and to end in
// any order.
struct BalanceRig {
  // The facade is fully started and the loop settled before a test can create the provider, so
  // events of the start itself are not counted as re-reads.
  BalanceRig() : fake(FakeWalletWorker::Options{}) {
    walletDb = db::Database::open({dbFolder.path(), "wallet", DbService::walletSchemas()});
    BitcoinWalletService::Options options = testing::facadeOptionsOver(keychain, documents.path(), fake);
    facade = BitcoinWalletService::create(std::move(options));
    Future<void> started = facade->initialize(nullptr, "test");
    loop->runUntilComplete(started);
    testing::settle(*loop);
  }
  // The order matters: the provider stops listening first, then the gates still closed are opened
  // so that held reads can end while the database is there, and the facade is shut down last. A
  // gate the test has already opened is skipped, as a completer may be completed once.
  ~BalanceRig() {
    if (provider) provider->dispose();
    for (auto& gate : gates) {
      if (!gate.isCompleted()) gate.complete();
    }
    testing::settle(*loop);
    loop->runUntilComplete(facade->shutdown());
    testing::settle(*loop, Duration::seconds(1));
  }

  // With `openDb` false every load goes to a service that has no open database, which is how a
  // test gets a failing first load.
  WalletBalanceProvider::Options options(bool openDb = true) {
    WalletBalanceProvider::Options out;
    out.loadWallets = [this, openDb]() -> Future<std::vector<WalletInfo>> { return readWallets(openDb); };
    return out;
  }
  Future<std::vector<WalletInfo>> readWallets(bool openDb) {
    // Counted before anything can fail or wait, so `loads` is the number of loads started, failed
    // and held ones included.
    ++loads;
    if (!openDb) {
      DbService none(DbService::Options{});
      return WalletQueryService::open(none).getAllWallets();
    }
    // A load that is not held gets a future that is already complete. `holding` is looked at when
    // the load starts, so setting it later does not stop a load under way, and clearing it does
    // not release one.
    Future<void> gate = makeReadyFuture();
    if (holding) {
      // Gates are added in the order the loads start: `gates[0]` belongs to the oldest held load.
      gates.emplace_back();
      gate = gates.back().future();
    }
    return readAfter(gate, walletDb);
  }
  // The database is read after the gate opens, not when the load starts, so a held load sees the
  // rows as they are at its release. Being static with parameters by value, the coroutine keeps
  // the database alive itself and does not touch the rig.
  static Future<std::vector<WalletInfo>> readAfter(Future<void> gate, std::shared_ptr<db::Database> db) {
    co_await gate;
    WalletQueryService queries(db);
    auto reading = queries.getAllWallets();
    co_return co_await reading;
  }

  void create(bool openDb = true) {
    // Creating the provider starts its first load, so rows, `holding` and any list rule must be
    // set before this call.
    provider = WalletBalanceProvider::create(facade, options(openDb));
    provider->addListener([this] { ++notified; });
  }

  void wallet(const std::string& id, int minute) {
    testing::putWalletRow(*walletDb, id, "hd", "test", DateTime::utc(2026, 3, 1, 12, minute));
  }
  // Every coin shares one transaction id, so `vout` alone makes the coin's key distinct: a test
  // must use a new number for each coin, across wallets too. That is why the coins of `w2` in the
  // first test go on from 5. The row id is returned for a test that deletes the coin again.
  std::int64_t coin(const std::string& walletId, int vout, std::int64_t sats, const std::string& status,
                   std::optional<std::string> metadata = std::nullopt) {
    wallet::BitcoinUtxoEntity row;
    row.walletId = walletId;
    row.txid = std::string(64, 'c');
    row.vout = vout;
    row.utxoKey = row.txid + ":" + std::to_string(vout);
    row.satoshis = std::to_string(sats);
    row.scriptPubKey = std::string(50, 'a');
    row.status = status;
    // Derived from the status so that the two fields of a row cannot disagree.
    row.isAvailable = status == "available";
    row.createdAt = DateTime::utc(2026, 3, 1);
    row.pluginMetadataJson = std::move(metadata);
    return wallet::bitcoinUtxoEntitys(*walletDb).put(row);
  }

  // Settles the loop after sending, so a re-read caused by the event has ended on return unless
  // the rig is holding loads.
  void emit(const std::string& type, ValueMap keys) {
    fake.emit(FakeWalletWorker::message(type, std::move(keys)));
    testing::settle(*loop);
  }

  LogCapture logs;
  // Members are destroyed in reverse order of declaration: the loop and the folders stand before
  // the database, facade and provider that use them, and so outlive them.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  db::testing::TempDir documents;
  db::testing::TempDir dbFolder;
  std::shared_ptr<db::Database> walletDb;
  host::InMemorySecureStorage keychain;
  FakeWalletWorker fake;
  std::shared_ptr<BitcoinWalletService> facade;
  std::shared_ptr<WalletBalanceProvider> provider;
  bool holding = false;
  std::deque<Completer<void>> gates;
  int loads = 0;
  int notified = 0;
};

ValueMap balanceKeys(std::initializer_list<std::pair<std::string, Value>> keys) {
  ValueMapBuilder out;
  for (const auto& [k, v] : keys) out.set(k, v);
  return std::move(out).build();
}

// One coin of each kind goes in, with amounts chosen so that a wrongly counted coin shows in the
// sum. The load is held first to see the state before it ends.
TEST(WalletBalanceProvider, FirstLoadSumsPlainCoinsOfEveryWallet) {
  BalanceRig rig;
  rig.wallet("w1", 1);
  rig.wallet("w2", 2);
  rig.coin("w1", 0, 1000, "available");
  rig.coin("w1", 1, 300, "pending");
  rig.coin("w1", 2, 5000, "available", kBalanceLockMeta);  // time-locked
  rig.coin("w1", 3, 7000, "reserved", kBalanceLockMeta);   // time-locked and reserved
  rig.coin("w1", 4, 200, "reserved");                      // reserved plain coin
  rig.coin("w2", 5, 40, "available", R"({"pluginId":"pushdrop"})");  // plug-in managed
  rig.coin("w2", 6, 60, "available", "{}");
  rig.coin("w2", 7, 11, "spent");

  rig.holding = true;
  rig.create();
  testing::settle(*rig.loop);
  EXPECT_TRUE(rig.provider->isLoading()) << "the panel shows its placeholder while the first load runs";
  EXPECT_EQ(rig.provider->availableSats(), BigInt(0));
  EXPECT_FALSE(rig.provider->isSubscribed());
  rig.gates.front().complete();
  testing::settle(*rig.loop);
  EXPECT_FALSE(rig.provider->isLoading());
  // 1000 from `w1` plus 60 from `w2`, whose empty metadata object still leaves it a plain coin.
  // The pending 300 is counted apart, and the locked, reserved, plug-in and spent coins add
  // nothing.
  EXPECT_EQ(rig.provider->availableSats(), BigInt(1060));
  EXPECT_EQ(rig.provider->pendingSats(), BigInt(300));
  EXPECT_TRUE(rig.provider->isSubscribed());
  // The end of the first load is one announcement, though the sums, the loading flag and the
  // subscription all changed.
  EXPECT_EQ(rig.notified, 1);
}

TEST(WalletBalanceProvider, WithoutAWalletDatabaseTheFirstLoadEndsNotKnownAndStillWatches) {
  BalanceRig rig;
  ConsoleCapture console;
  rig.create(false);
  testing::settle(*rig.loop);
  EXPECT_FALSE(rig.provider->isLoading());
  EXPECT_FALSE(rig.provider->sumsKnown()) << "a failed read is taken for no wallet";
  EXPECT_TRUE(rig.provider->isSubscribed());
  EXPECT_EQ(rig.provider->availableSats(), BigInt(0));
  EXPECT_EQ(rig.notified, 1);
  // One failure gives two lines: the load prints its own and passes the error on, then the first
  // load prints that it could not initialize.
  ASSERT_EQ(console.lines().size(), 2u);
  EXPECT_EQ(console.lines()[0].rfind("[WalletBalance] Failed to load the balance: ", 0), 0u) << console.lines()[0];
  EXPECT_EQ(console.lines()[1].rfind("[WalletBalance] Failed to initialize the balance: ", 0), 0u)
      << console.lines()[1];
  // Still watched: a balance event tries the read again.
  rig.emit("BalanceUpdated", balanceKeys({{"walletId", Value("w1")}, {"confirmedBalance", Value("1")},
                                          {"unconfirmedBalance", Value("0")}, {"totalBalance", Value("1")}}));
  // The failed first load and the one the event caused.
  EXPECT_EQ(rig.loads, 2);
}

TEST(WalletBalanceProvider, HeldListsAreNotKnownUntilTheDeletionsReadThenSummed) {
  BalanceRig rig;
  rig.wallet("w1", 1);
  rig.coin("w1", 0, 1000, "available");
  const testing::RuleInForce lists;
  // Set before the provider is created, as the first load must already meet the held lists.
  lists->hold(WalletListRule::Hold{ErrorCode::keychainLocked, "locked"});
  rig.create();
  testing::settle(*rig.loop);
  EXPECT_FALSE(rig.provider->isLoading());
  EXPECT_FALSE(rig.provider->sumsKnown()) << "held lists were summed as no wallet";
  EXPECT_TRUE(rig.provider->wallets().empty());

  // The hold ends before the event is sent, because the re-read runs within `emit` and would
  // otherwise find the lists still held.
  lists->stopHolding();
  rig.emit("WalletStatus", balanceKeys({{"status", Value(std::string(worker::kWalletDeletionsReadStatus))},
                                        {"message", Value("The wallet deletions under way were read")}}));
  EXPECT_TRUE(rig.provider->sumsKnown());
  EXPECT_EQ(rig.provider->availableSats(), BigInt(1000));
  EXPECT_EQ(rig.provider->wallets().size(), 1u);
}

// A wallet none of whose keys is on this device holds coins nothing here
// can spend: its figures are in no sum, though it is still read (a place
// that says which wallets a total leaves out names it); once the keys check
// finds its keys again the sums take it in.
TEST(WalletBalanceProvider, AWalletWithoutItsKeysHereIsInNoSum) {
  BalanceRig rig;
  rig.wallet("w1", 1);
  rig.wallet("w2", 2);
  rig.coin("w1", 0, 1000, "available");
  rig.coin("w2", 1, 5000, "available");
  rig.coin("w2", 2, 700, "pending");
  const testing::RuleInForce lists;
  lists->setWithoutKeys({"w2"});
  rig.create();
  testing::settle(*rig.loop);
  EXPECT_EQ(rig.provider->availableSats(), BigInt(1000)) << "coins without their keys here were summed";
  EXPECT_EQ(rig.provider->pendingSats(), BigInt(0));
  // Both wallets are handed out although the sums cover `w1` alone.
  ASSERT_EQ(rig.provider->wallets().size(), 2u);

  lists->setWithoutKeys({});
  rig.emit("WalletStatus", balanceKeys({{"status", Value(std::string(worker::kWalletKeysCheckedStatus))},
                                        {"message", Value("The wallets' keys on this device were checked")}}));
  // 1000 of `w1` plus 5000 of `w2`; the pending 700 comes in with the same re-read.
  EXPECT_EQ(rig.provider->availableSats(), BigInt(6000));
  EXPECT_EQ(rig.provider->pendingSats(), BigInt(700));
}

// Each case adds a coin of 100 and then sends its event, so a re-read shows in three ways: one
// more load, one more notification and a sum higher by 100.
TEST(WalletBalanceProvider, TheSixBalanceEventsReReadAndOthersDoNot) {
  struct Case {
    const char* type;
    ValueMap keys;
    bool rereads;
  };
  // Some events name wallets that are not in the database, such as `w-other` and `w-gone`: the
  // kind of event decides about the re-read, not its wallet. The case without a re-read must stay
  // last, because the coin number is taken from `loads`, which it leaves unchanged, and a case
  // after it would use the same number again.
  const Case cases[] = {
      {"TransactionImported",
       balanceKeys({{"walletId", Value("w1")}, {"transactionId", Value("t1")}, {"success", Value(true)}}), true},
      {"TransactionConfirmed",
       balanceKeys({{"walletId", Value("w1")}, {"txid", Value("t1")}, {"blockHeight", Value(100)}}), true},
      {"TransactionConfirmationReverted",
       balanceKeys({{"walletId", Value("w1")}, {"txid", Value("t1")}, {"reason", Value("reorg")}}), true},
      {"BalanceUpdated",
       balanceKeys({{"walletId", Value("w-other")}, {"confirmedBalance", Value("5")},
                    {"unconfirmedBalance", Value("0")}, {"totalBalance", Value("5")}}),
       true},
      {"WalletCreated",
       balanceKeys({{"walletId", Value("w3")}, {"walletName", Value("New")}, {"rootAddress", Value("mzRoot")}}), true},
      {"WalletImportCompleted",
       balanceKeys({{"walletId", Value("w1")}, {"success", Value(true)}, {"addressCount", Value(1)},
                    {"transactionCount", Value(1)}}),
       true},
      // What changes which wallets are listed changes their sum.
      {"WalletDeleted", balanceKeys({{"walletId", Value("w-gone")}, {"success", Value(true)}}), true},
      {"WalletStatus",
       balanceKeys({{"status", Value(std::string(worker::kWalletDeletionRecordedStatus))},
                    {"message", Value("Wallet w-gone is being deleted")}}),
       true},
      {"TransactionReceived",
       balanceKeys({{"walletId", Value("w1")}, {"txid", Value("t1")}, {"amountSatoshis", Value("5")},
                    {"isIncoming", Value(true)}}),
       false},
  };
  BalanceRig rig;
  rig.wallet("w1", 1);
  rig.create();
  testing::settle(*rig.loop);
  ASSERT_TRUE(rig.provider->isSubscribed());
  for (const Case& c : cases) {
    // The first load has made `loads` 1, so the coins are numbered from 1 upwards. After the eight
    // cases that re-read the sum is 800, and the ninth coin stays unseen.
    rig.coin("w1", rig.loads, 100, "available");  // each re-read sees one more coin
    const int loadsBefore = rig.loads;
    const int notifiedBefore = rig.notified;
    const BigInt before = rig.provider->availableSats();
    rig.emit(c.type, c.keys);
    EXPECT_EQ(rig.loads - loadsBefore, c.rereads ? 1 : 0) << c.type;
    EXPECT_EQ(rig.notified - notifiedBefore, c.rereads ? 1 : 0) << c.type;
    EXPECT_EQ(rig.provider->availableSats(), c.rereads ? before + BigInt(100) : before) << c.type;
  }
}

TEST(WalletBalanceProvider, OverlappingLoadsKeepTheNewestSums) {
  BalanceRig rig;
  rig.wallet("w1", 1);
  rig.coin("w1", 0, 1000, "available");
  rig.create();
  testing::settle(*rig.loop);
  ASSERT_EQ(rig.provider->availableSats(), BigInt(1000));

  // Two loads overlap: the older one is started first, a coin arrives, the
  // newer one is started. The newer ends first and shows the coin; the older
  // ends last having read the state before the coin (the coin is taken away
  // for its read, as if it had read before the coin came).
  rig.holding = true;
  Future<void> older = rig.provider->refresh();
  // Lets the older refresh start its read and take its gate before the coin is put in.
  testing::settle(*rig.loop);
  const std::int64_t arrived = rig.coin("w1", 1, 500, "available");
  Future<void> newer = rig.provider->refresh();
  testing::settle(*rig.loop);
  ASSERT_EQ(rig.gates.size(), 2u);
  rig.gates[1].complete();
  rig.loop->runUntilComplete(newer);
  // The old 1000 plus the coin of 500 that arrived.
  EXPECT_EQ(rig.provider->availableSats(), BigInt(1500));
  const int notifiedAfterNewer = rig.notified;
  wallet::bitcoinUtxoEntitys(*rig.walletDb).deleteById(arrived);
  rig.gates[0].complete();
  // This read finds 1000, as the coin is gone from the database, and must be dropped because a
  // later-started load has already written 1500.
  rig.loop->runUntilComplete(older);
  EXPECT_EQ(rig.provider->availableSats(), BigInt(1500)) << "the older load's sums replaced the newer ones";
  EXPECT_EQ(rig.notified, notifiedAfterNewer) << "a dropped load announced a change";
}

TEST(WalletBalanceProvider, FailedRefreshKeepsTheSumsAndDisposeStopsEverything) {
  BalanceRig rig;
  rig.wallet("w1", 1);
  rig.coin("w1", 0, 1000, "available");
  rig.create();
  testing::settle(*rig.loop);
  const int notifiedBefore = rig.notified;

  {
    // The wallet row's balance text is broken: the read fails.
    auto rows = wallet::walletMetadataEntitys(*rig.walletDb);
    // The row is kept in a variable so that the same one can be repaired below.
    wallet::WalletMetadataEntity row = rows.findAll(rows.query()).front();
    row.confirmedBalance = "not a number";
    rows.put(row);
    ConsoleCapture console;
    rig.loop->runUntilComplete(rig.provider->refresh());
    EXPECT_EQ(rig.provider->availableSats(), BigInt(1000));
    EXPECT_EQ(rig.notified, notifiedBefore);
    // The load's own line comes first, then the one of the refresh. `refresh()` itself ends
    // normally, so `runUntilComplete` has no error to pass on.
    ASSERT_EQ(console.lines().size(), 2u);
    EXPECT_EQ(console.lines()[1].rfind("[WalletBalance] Failed to refresh the balance: ", 0), 0u)
        << console.lines()[1];
    // Repaired so that reads succeed again: the silence after `dispose()` below then comes from
    // the disposal and not from a failing read.
    row.confirmedBalance = "0";
    rows.put(row);
  }

  rig.provider->dispose();
  EXPECT_FALSE(rig.provider->isSubscribed());
  const int loadsBefore = rig.loads;
  rig.emit("BalanceUpdated", balanceKeys({{"walletId", Value("w1")}, {"confirmedBalance", Value("1")},
                                          {"unconfirmedBalance", Value("0")}, {"totalBalance", Value("1")}}));
  EXPECT_EQ(rig.loads, loadsBefore);
  // A refresh asked for after disposal must still complete, or this line would not return, but it
  // announces nothing.
  rig.loop->runUntilComplete(rig.provider->refresh());
  EXPECT_EQ(rig.notified, notifiedBefore) << "a disposed provider notified";
}

}  // namespace
}  // namespace qm::app
