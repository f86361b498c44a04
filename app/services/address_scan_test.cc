/*
 * Runs address scans against a scripted worker, a wallet database in a temporary folder and an
 * explorer that answers from a table, then checks both the outcome and what the address store
 * recorded. The scripted worker writes no coins, so a case puts its rows in the database itself
 * before it calls run. Most cases call start first; the one that leaves it out wants the refusal
 * of a facade not yet started. Time is virtual, and futures complete only while the loop is run.
 * The last test replaces the table with a fake block explorer reached through its base URL.
 */
#include "app/services/address_scan.h"

#include <gtest/gtest.h>

#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/facade_test_support.h"
#include "app/services/shared_address_store.h"
#include "app/services/wallet_bridge_test_support.h"
#include "app/services/wallet_query_service.h"
#include "platform/db/database.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "testing/fake_block_explorer.h"
#include "testing/regtest_chain.h"
#include "wallet/chain/blockchain_data_source.h"
#include "wallet/storage/bitcoin_utxo_entity.h"

namespace qm::app {
namespace {

using qm::testing::FakeWalletReply;
using qm::testing::FakeWalletWorker;

// The worker's answer to a scan, chosen by the wallet id so the script needs
// nothing of the test: "w-failed" is refused with a code, "w-failed-bare"
// without one, "w-partial" misses one transaction; every other wallet's scan
// succeeds.
FakeWalletReply addressScanScript(const ValueMap& map) {
  const Value* type = map.find("type");
  // Only the import is scripted; a message of another type, or one without a text type, gets an
  // empty reply.
  if (type == nullptr || !type->isText() || type->asText() != "ImportWallet") return {};
  const std::string walletId = map.find("walletId")->asText();
  ValueMapBuilder keys;
  keys.set("walletId", walletId);
  keys.set("addressCount", static_cast<std::int64_t>(map.find("addresses")->asList().size()));
  // The same count for every wallet, refused ones included. The coins an outcome reports come from
  // the database rows, not from this number.
  keys.set("transactionCount", 3);
  if (walletId == "w-failed") {
    keys.set("success", false);
    keys.set("error", "Import failed: explorer unreachable");
    keys.set("errorCode", "walletNoAnswer");
  } else if (walletId == "w-failed-bare") {
    // No errorCode key is set here, which is what the case expecting ErrorCode::unknown depends
    // on.
    keys.set("success", false);
    keys.set("error", "Import failed");
  } else {
    keys.set("success", true);
    // A partly failed import is still a success with a count of 1; the scan has to read the count
    // to report it as incomplete.
    keys.set("transactionsFailed", walletId == "w-partial" ? 1 : 0);
  }
  return {{FakeWalletWorker::message("WalletImportCompleted", std::move(keys).build())}};
}

// A block explorer answering unspent outputs from a table; an address marked
// failing throws. Every question is noted.
class AddressScanExplorer final : public wallet::BlockchainDataSource {
 public:
  // Calls a scan has no need of throw at once, so a scan that began to use one would show up as a
  // failing test.
  Future<std::string> getRawTransaction(std::string) override { throw UnsupportedError("raw"); }
  Future<wallet::MerkleProofData> getMerkleProof(std::string) override { throw UnsupportedError("proof"); }
  Future<std::vector<wallet::UtxoInfo>> getUtxos(std::string address) override {
    // Noted before the failure check, so a refused address is in the list too; the test of the
    // asking order expects that.
    asked.push_back(address);
    if (failing.contains(address)) {
      // The refusal arrives through the future, as a failed request would, and not as a throw from
      // the call itself.
      return makeFailedFuture<std::vector<wallet::UtxoInfo>>(
          std::make_exception_ptr(StateError("explorer refused " + address)));
    }
    // An address missing from the table gets an empty list, because operator[] creates the entry.
    return makeReadyFuture(outputs[address]);
  }
  Future<std::vector<wallet::TransactionInfo>> getTransactionHistory(std::string) override {
    throw UnsupportedError("history");
  }
  Future<std::optional<wallet::OutputSpender>> getOutputSpender(std::string, std::int64_t) override {
    throw UnsupportedError("spender");
  }
  void dispose() override { ++disposed; }

  std::map<std::string, std::vector<wallet::UtxoInfo>> outputs;
  std::set<std::string> failing;
  std::vector<std::string> asked;
  int disposed = 0;
};

// Only the height differs between the cases: a number makes the output confirmed, none makes it a
// payment still on its way.
wallet::UtxoInfo scanOutput(const std::string& address, std::optional<std::int64_t> height) {
  return wallet::UtxoInfo{std::string(64, 'b'), 0, 900, height, std::nullopt, address};
}

// Wires one scan to its fakes. The explorer callback captures this, so a rig has to stay where it
// was built. Members are destroyed in reverse order of declaration: the scan goes before the
// store, the explorer and the facade it uses, and the loop and the temporary folders outlast them
// all.
struct AddressScanRig {
  explicit AddressScanRig(std::string network = "test") : fake({.script = addressScanScript}) {
    walletDb = db::Database::open({dbFolder.path(), "wallet", DbService::walletSchemas()});
    BitcoinWalletService::Options options = testing::facadeOptionsOver(keychain, documents.path(), fake);
    facade = BitcoinWalletService::create(std::move(options));
    store = std::make_shared<SharedAddressStore>(preferences);
    AddressScan::Options scanOptions;
    scanOptions.store = store;
    // The callback holds its own shared pointer to the database and builds a new query service on
    // each call.
    scanOptions.queries = [db = walletDb] { return WalletQueryService(db); };
    // Each call notes the network key, so an empty networksAsked proves that no explorer was even
    // requested. The second part of the answer is the release callback, counted to show that the
    // scan gives the explorer back.
    scanOptions.explorer = [this](const std::string& key) {
      networksAsked.push_back(key);
      return AddressScan::Explorer{explorer, [this] { ++released; }};
    };
    scan = std::make_unique<AddressScan>(facade, std::move(scanOptions));
    // The parameter hides the member of the same name, hence this->. The member is what start
    // hands to the facade.
    this->network = std::move(network);
  }
  ~AddressScanRig() {
    // A case that never called start has nothing to shut down. The settling afterwards lets
    // leftover work run while the members it may use still exist.
    if (facade->isInitialized()) loop->runUntilComplete(facade->shutdown());
    testing::settle(*loop, Duration::seconds(1));
  }

  void start() {
    Future<void> started = facade->initialize(nullptr, network);
    loop->runUntilComplete(started);
    testing::settle(*loop);
  }

  // Puts a coin row straight into the database, standing in for what an import would have stored.
  void coin(const std::string& walletId, const std::string& address, int vout, std::int64_t sats,
            const std::string& status) {
    wallet::BitcoinUtxoEntity row;
    row.walletId = walletId;
    // Every row shares this transaction id, so vout alone keeps the keys apart; coins within one
    // case need different vout values.
    row.txid = std::string(64, 'a');
    row.vout = vout;
    row.utxoKey = row.txid + ":" + std::to_string(vout);
    row.satoshis = std::to_string(sats);
    row.scriptPubKey = std::string(50, 'a');
    row.address = address;
    row.status = status;
    // Derived from the status so that the two agree: "spent" and "pending" both give false.
    row.isAvailable = status == "available";
    row.createdAt = DateTime::utc(2026, 1, 1);
    wallet::bitcoinUtxoEntitys(*walletDb).put(row);
  }

  // Adds the addresses to the store first, so that the scan has entries to stamp, then runs the
  // loop until the scan completes or 30 seconds of the loop's time have passed. A failed future
  // would rethrow from get, so a case that returns also shows that the failure came as an outcome.
  AddressScanOutcome run(std::vector<std::string> addresses, const std::string& walletId) {
    for (const auto& a : addresses) loop->runUntilComplete(store->add(walletId, a));
    Future<AddressScanOutcome> running = scan->run(addresses, walletId, "Savings");
    testing::settleUntil(*loop, [&] { return running.isCompleted(); }, Duration::seconds(30));
    return running.get();
  }

  // Returns the first entry with this address whatever its wallet, which is enough because each
  // rig stores addresses for one wallet only.
  std::optional<SharedAddress> stored(const std::string& address) {
    for (const SharedAddress& e : loop->runUntilComplete(store->all())) {
      if (e.address == address) return e;
    }
    return std::nullopt;
  }

  LogCapture logs;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  db::testing::TempDir documents;
  db::testing::TempDir dbFolder;
  std::shared_ptr<db::Database> walletDb;
  host::InMemorySecureStorage keychain;
  FakeWalletWorker fake;
  std::shared_ptr<BitcoinWalletService> facade;
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  std::shared_ptr<SharedAddressStore> store;
  std::shared_ptr<AddressScanExplorer> explorer = std::make_shared<AddressScanExplorer>();
  // One entry per request for an explorer, not per address asked.
  std::vector<std::string> networksAsked;
  int released = 0;
  std::unique_ptr<AddressScan> scan;
  std::string network;
};

// The cases go down the order of precedence, and the earlier ones also carry what would give a
// later result: the first has coins, a payment on its way and two failed transactions, yet its
// error decides.
TEST(AddressScanOutcome, ResultFollowsErrorFailuresCoinsAndTheWay) {
  struct Case {
    const char* name;
    AddressScanOutcome outcome;
    AddressScanResult result;
  };
  const std::map<std::string, BigInt> coins{{"a", BigInt(500)}, {"b", BigInt(250)}};
  const Case cases[] = {
      {"an error wins over everything", {coins, true, 2, AppError(ErrorCode::unknown)}, AddressScanResult::failed},
      {"a failed transaction with coins found is incomplete", {coins, false, 1, std::nullopt},
       AddressScanResult::incomplete},
      {"coins found", {coins, true, 0, std::nullopt}, AddressScanResult::found},
      {"only a payment on its way", {{}, true, 0, std::nullopt}, AddressScanResult::onTheWay},
      {"nothing at all", {{}, false, 0, std::nullopt}, AddressScanResult::nothing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.outcome.result(), c.result) << c.name;
    // paid looks at the coins alone, so it is true even in the first case, whose result is failed.
    EXPECT_EQ(c.outcome.paid(), !c.outcome.received.empty()) << c.name;
  }
  // The third case holds 500 and 250, which add up to 750.
  EXPECT_EQ(cases[2].outcome.receivedSats(), BigInt(750));
}

TEST(AddressScan, ScansThroughTheWorkerTheDatabaseAndTheExplorer) {
  struct Case {
    const char* name;
    std::function<void(AddressScanRig&)> run;
    std::string network = "test";
  };
  const Case cases[] = {
      {"every address received coins: the explorer is never asked; spent coins count",
       [](AddressScanRig& rig) {
         rig.start();
         rig.coin("w1", "mzA", 0, 1000, "available");
         // Another vout at the same address, already spent. It still counts, since the question is
         // what the address received and not what is left there.
         rig.coin("w1", "mzA", 1, 500, "spent");
         rig.coin("w1", "mzB", 2, 70, "pending");
         rig.coin("w2", "mzB", 3, 9999, "available");  // another wallet's coin at the same address
         const AddressScanOutcome out = rig.run({"mzA", "mzB"}, "w1");
         EXPECT_EQ(out.result(), AddressScanResult::found);
         // mzA is 1000 + 500 and mzB is the pending 70 alone; the 9999 at mzB belongs to w2 and
         // must not appear.
         EXPECT_EQ(out.received, (std::map<std::string, BigInt>{{"mzA", BigInt(1500)}, {"mzB", BigInt(70)}}));
         // No address is left without coins, so the scan has no question for the explorer and does
         // not request one.
         EXPECT_TRUE(rig.explorer->asked.empty());
         EXPECT_TRUE(rig.networksAsked.empty());
         for (const char* a : {"mzA", "mzB"}) {
           auto e = rig.stored(a);
           ASSERT_TRUE(e) << a;
           EXPECT_TRUE(e->isPaid()) << a;
           // Both stamps come from the same scan, so they hold the same moment.
           EXPECT_EQ(e->scannedAt, e->paidAt) << a;
         }
         std::optional<ValueMap> command;
         // Picks the import out of everything the worker received; if there were several, the last
         // would be kept.
         for (const ValueMap& m : rig.fake.received()) {
           if (m.find("type")->asText() == "ImportWallet") command = m;
         }
         ASSERT_TRUE(command);
         EXPECT_EQ(command->find("walletName")->asText(), "Savings");
         EXPECT_EQ(command->find("addresses")->asList().size(), 2u);
       }},
      {"one failed transaction with coins found is incomplete",
       [](AddressScanRig& rig) {
         rig.start();
         rig.coin("w-partial", "mzA", 0, 1000, "available");
         const AddressScanOutcome out = rig.run({"mzA"}, "w-partial");
         EXPECT_EQ(out.failedTransactions, 1);
         EXPECT_EQ(out.result(), AddressScanResult::incomplete);
         // The address is marked paid although the scan was incomplete: the coin that was found is
         // real.
         EXPECT_TRUE(rig.stored("mzA")->isPaid());
       }},
      {"a failed scan carries the worker's code and text and stamps nothing",
       [](AddressScanRig& rig) {
         rig.start();
         // The coin is there on purpose: the empty received below shows that a failed import stops
         // the scan from reporting database rows.
         rig.coin("w-failed", "mzA", 0, 1000, "available");
         const AddressScanOutcome out = rig.run({"mzA"}, "w-failed");
         EXPECT_EQ(out.result(), AddressScanResult::failed);
         // The code text in the worker's reply becomes the ErrorCode and its error text becomes
         // the detail.
         EXPECT_EQ(out.error, AppError(ErrorCode::walletNoAnswer, {}, "Import failed: explorer unreachable"));
         EXPECT_TRUE(out.received.empty());
         EXPECT_FALSE(rig.stored("mzA")->scannedAt);
         EXPECT_TRUE(rig.explorer->asked.empty());
       }},
      {"a failure without a code is unknown",
       [](AddressScanRig& rig) {
         rig.start();
         const AddressScanOutcome out = rig.run({"mzA"}, "w-failed-bare");
         EXPECT_EQ(out.error, AppError(ErrorCode::unknown, {}, "Import failed"));
       }},
      {"before the worker started the facade's refusal is the error and nothing is recorded",
       [](AddressScanRig& rig) {
         // start is left out here. run still adds the address to the store, so the entry exists
         // and only its stamp is missing.
         const AddressScanOutcome out = rig.run({"mzA"}, "w1");
         EXPECT_EQ(out.error, AppError(ErrorCode::walletNotReady, {}, "Address scan before the wallet started"));
         EXPECT_FALSE(rig.stored("mzA")->scannedAt);
       }},
      {"addresses without coins are asked in order; a failing one is passed over; the first unconfirmed ends it",
       [](AddressScanRig& rig) {
         rig.start();
         rig.coin("w1", "mzA", 0, 1000, "available");
         rig.explorer->failing = {"mzB"};
         // Confirmed, so it is no payment on its way and the scan moves on to mzD.
         rig.explorer->outputs["mzC"] = {scanOutput("mzC", 812)};
         // One unconfirmed output among confirmed ones is enough.
         rig.explorer->outputs["mzD"] = {scanOutput("mzD", 815), scanOutput("mzD", std::nullopt)};
         const AddressScanOutcome out = rig.run({"mzA", "mzB", "mzC", "mzD", "mzE"}, "w1");
         EXPECT_TRUE(out.onTheWay);
         // Coins at mzA rank above the payment on its way at mzD, so the result is found although
         // onTheWay is set.
         EXPECT_EQ(out.result(), AddressScanResult::found);
         // mzA is skipped because it has coins, mzB is noted although it failed, and mzE is not
         // reached because mzD ended the search.
         EXPECT_EQ(rig.explorer->asked, (std::vector<std::string>{"mzB", "mzC", "mzD"}));
         EXPECT_EQ(rig.networksAsked, std::vector<std::string>{"test"});
         // One explorer serves all three questions and is released once, the refusal at mzB
         // notwithstanding.
         EXPECT_EQ(rig.released, 1);
         EXPECT_TRUE(rig.stored("mzA")->isPaid());
         EXPECT_TRUE(rig.stored("mzD")->isWaiting()) << "a payment on its way is not paid yet";
         // Stamped although the explorer was not asked about it, since the import covered every
         // address.
         EXPECT_TRUE(rig.stored("mzE")->scannedAt);
       }},
      {"only confirmed outputs the database does not hold: nothing",
       [](AddressScanRig& rig) {
         rig.start();
         // The explorer knows this output but the database has no row for it, so it counts neither
         // as received nor as on its way.
         rig.explorer->outputs["mzA"] = {scanOutput("mzA", 812)};
         const AddressScanOutcome out = rig.run({"mzA"}, "w1");
         EXPECT_EQ(out.result(), AddressScanResult::nothing);
         EXPECT_EQ(rig.explorer->asked, std::vector<std::string>{"mzA"});
       }},
      {"on the regression-test network the explorer is never asked",
       [](AddressScanRig& rig) {
         rig.start();
         // On another network this output would give onTheWay, so the result nothing shows that
         // the explorer was left out.
         rig.explorer->outputs["mzA"] = {scanOutput("mzA", std::nullopt)};
         const AddressScanOutcome out = rig.run({"mzA"}, "w1");
         EXPECT_EQ(out.result(), AddressScanResult::nothing);
         EXPECT_TRUE(rig.networksAsked.empty());
       },
       "regtest"},
      {"the main network asks the main explorer",
       [](AddressScanRig& rig) {
         rig.start();
         rig.explorer->outputs["1A"] = {scanOutput("1A", std::nullopt)};
         const AddressScanOutcome out = rig.run({"1A"}, "w1");
         EXPECT_EQ(out.result(), AddressScanResult::onTheWay);
         EXPECT_EQ(rig.networksAsked, std::vector<std::string>{"main"});
       },
       "main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so coins, store entries and counters do not carry over.
    AddressScanRig rig(c.network);
    c.run(rig);
  }
}

// Without an explorer of its own the scan asks the one at the host its
// options name (the build's when none), through the wallet library's
// explorer client.
TEST(AddressScan, WithoutAnExplorerOfItsOwnTheScanAsksTheExplorerAtItsHost) {
  AddressScanRig rig;
  rig.start();
  qm::testing::RegtestChain chain;
  chain.mineBlocks(2);
  const qm::testing::RegtestKey payee = qm::testing::RegtestChain::key(4);
  // No block is mined after this spend, so the payment to the payee stays unconfirmed, which is
  // what the scan has to notice.
  chain.spend({chain.coinbaseCoin(1)}, qm::testing::RegtestChain::key(1), {bsv::TxOutput{900, payee.lockingScript()}});
  qm::testing::FakeBlockExplorer explorer(chain);
  // Fresh options instead of the rig's scan, whose explorer callback would answer from the table.
  // Only the host is set here.
  AddressScan::Options options;
  options.store = rig.store;
  options.queries = [db = rig.walletDb] { return WalletQueryService(db); };
  options.explorerHost = explorer.baseUrl();
  const AddressScan scan(rig.facade, std::move(options));
  // Asks the explorer step directly, without an import before it.
  Future<bool> asked = scan.hasUnconfirmedPayment({payee.address.toString()});
  testing::settleUntil(*rig.loop, [&] { return asked.isCompleted(); }, Duration::seconds(30));
  EXPECT_TRUE(asked.get()) << "the unmined payment was not seen";
  // An assertion that stops the test, because the next lines read the last request and need one to
  // exist.
  ASSERT_EQ(explorer.count(qm::testing::ExplorerRoute::unspent), 1u);
  EXPECT_EQ(explorer.requests().back().network, "test");
  EXPECT_NE(explorer.requests().back().path.find(payee.address.toString()), std::string::npos);
}

}  // namespace
}  // namespace qm::app
