// The import actor's phase 3: what each fetched transaction becomes in the
// wallet (spent coins, received coins of each script kind, the record), the
// transactions a resumed import leaves alone, transactions without a held
// header, the repair of coins the import order left unspent, and explorer
// faults that cost one transaction and not the import.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "wallet/actors/import_actor_test_support.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet::testing {
namespace {

// Extends the base fixture with deterministic wallets and the steps its tests share. pay() puts a
// transaction in the mempool, mineStored() confirms it with a stored header, an import request
// then runs over it, and coin(), recorded() and logCount() read back what the import left.
class ImportTransactionsTest : public ImportActorTest {
 protected:
  // at(0, i) and at(1, i) derive two separate chains below the master; at(0, 1) is the address
  // that the import log calls m/0/1.
  struct Hd {
    bsv::ExtendedPrivateKey master;
    std::string xpriv;
    RegtestKey at(std::uint32_t chainIndex, std::uint32_t index) const {
      return importKeyOf(master.deriveChild(chainIndex).deriveChild(index));
    }
  };
  // The same fill always gives the same keys. Cases on a shared chain therefore need different
  // fills, or one wallet's scan would find another's payments.
  static Hd hd(std::uint8_t fill) {
    const std::vector<std::uint8_t> seed(32, fill);
    bsv::ExtendedPrivateKey master = bsv::ExtendedPrivateKey::fromSeed(seed, bsv::Network::testnet);
    return Hd{master, master.toString()};
  }
  // The default gap of 2 keeps the scan short, yet still reaches index 1 of a chain when index 0
  // has history.
  static std::shared_ptr<const ImportWalletMessage> xprivImport(const std::string& walletId, const Hd& keys,
                                                                std::int64_t gap = 2) {
    return ImportWalletMessage::of(XprivImport{
        .walletId = walletId, .xpriv = importSecret(keys.xpriv), .networkType = "test", .addressGapLimit = gap});
  }
  // Carries no key, so an xprivImport with the same walletId has to run first.
  static std::shared_ptr<const ImportWalletMessage> resumed(const std::string& walletId) {
    return ImportWalletMessage::of(ResumedImport{.walletId = walletId, .networkType = "test", .addressGapLimit = 2});
  }
  // The next unspent coinbase of key 1.
  RegtestCoin nextFunding() { return chain.coinbaseCoin(nextCoinbase++); }
  // Each call uses up one coinbase, and outputs keep the order given, so a test can name a coin by
  // its position, such as ":1". Nothing is mined here: without a later mine the payment stays in
  // the mempool.
  bsv::Transaction pay(std::vector<bsv::TxOutput> outputs) {
    return chain.spend({nextFunding()}, RegtestChain::key(1), std::move(outputs));
  }
  // Mines the mempool into a block whose header is stored.
  void mineStored() {
    chain.mine();
    // The tip height has to be read after mining, so that it names the new block.
    storeHeaders(chain.tipHeight());
  }
  // The wallet's coin of "<txid>:<vout>", spent or not (getUTXOs would
  // leave a spent one out).
  std::optional<BitcoinUtxo> coin(const std::string& walletId, const std::string& key) {
    // The key must hold a colon. Without one, npos + 1 wraps to 0 and the vout would be parsed
    // from the txid itself.
    const std::size_t colon = key.find(':');
    return run(readModel->getUTXO(walletId, key.substr(0, colon), std::stoll(key.substr(colon + 1))));
  }
  std::optional<BitcoinTransaction> recorded(const std::string& walletId, const std::string& txid) {
    // getTransaction takes the txid first and the wallet second, the reverse of getUTXO above.
    // Both are strings, so the compiler won't notice a swap.
    return run(readModel->getTransaction(txid, walletId));
  }
  int logCount(const std::string& fragment) const {
    int n = 0;
    // Counts lines, not occurrences: a line holding the fragment twice adds 1.
    for (const auto& line : importLog()) n += line.find(fragment) != std::string::npos ? 1 : 0;
    return n;
  }

  // Only grows within a test, so no two payments spend the same coinbase. GoogleTest builds a new
  // fixture for each TEST_F, which starts it at 1 again.
  std::int64_t nextCoinbase = 1;
};

// One row of the table below, filled by position: name, arrange, the three expected counts, log
// fragments, check.
struct ImportTransactionCase {
  std::string name = {};
  // Builds the chain state, runs an earlier import if the case needs one, and returns the request
  // whose end is checked.
  std::function<std::shared_ptr<const ImportWalletMessage>()> arrange = nullptr;
  std::int64_t transactionCount = 0;
  // Transactions the wallet had recorded before this import, which it doesn't fetch again.
  std::int64_t skipped = 0;
  std::int64_t failed = 0;
  std::vector<std::string> logged = {};
  // Runs after the counts and log fragments have been compared, while the log is still there to be
  // searched.
  std::function<void()> check = nullptr;
};

TEST_F(ImportTransactionsTest, WhatEachTransactionBecomesInTheWallet) {
  // The cases together spend nine coinbases, well within these 30 blocks.
  chain.mineBlocks(30);
  storeHeaders();
  startImporter();

  const Hd full = hd(0x61);
  const Hd pending = hd(0x62);
  const Hd locks = hd(0x63);
  const Hd multi = hd(0x64);
  const Hd bogus = hd(0x65);
  const Hd repair = hd(0x66);
  // Declared outside the table because arrange fills them and check reads them later; the lambdas
  // capture them by reference.
  bsv::Transaction pendingTx, lockA, lockB, multisigTx, bogusTx, bogusParent, repaired, repairSpender;

  const ImportTransactionCase cases[] = {
      {"a resumed import of a wallet holding everything fetches nothing",
       [&] {
         pay({bsv::TxOutput{5000, full.at(0, 0).lockingScript()}});
         // Pays both chains of the wallet, so this transaction is in the history of two addresses,
         // yet the import counts 2 transactions and not 3.
         pay({bsv::TxOutput{6000, full.at(0, 0).lockingScript()}, bsv::TxOutput{7000, full.at(1, 0).lockingScript()}});
         mineStored();
         auto first = std::dynamic_pointer_cast<const WalletImportCompletedEvent>(importAndWait(xprivImport("full", full)));
         // EXPECT with an if, since ASSERT_NE returns without a value and can't be used in a
         // lambda that returns one.
         EXPECT_NE(first, nullptr);
         if (first) {
           EXPECT_EQ(first->transactionCount, 2);
         }
         // Drops the first import's log, so that the zero count of "Recording transactions" speaks
         // for the resumed import alone.
         capture.clear();
         return resumed("full");
       },
       0, 2, 0, {"⏭️ 2 of 2 transaction(s) already recorded; not fetched again", "Import complete: 0 transactions"},
       [&] { EXPECT_EQ(logCount("Recording transactions"), 0); }},
      {"a transaction without a held header leaves its coins pending without a height",
       [&] {
         pendingTx = pay({bsv::TxOutput{8000, pending.at(0, 0).lockingScript()}});
         chain.mine();  // its header is not stored
         return xprivImport("pending", pending);
       },
       1, 0, 0, {": no block header held at "},
       [&] {
         auto c = coin("pending", pendingTx.txid() + ":0");
         ASSERT_TRUE(c.has_value());
         EXPECT_EQ(c->status, UTXOStatus::pending);
         EXPECT_EQ(c->blockHeight, std::nullopt);
         auto row = recorded("pending", pendingTx.txid());
         ASSERT_TRUE(row.has_value());
         EXPECT_EQ(row->blockHeight, std::nullopt);
         // The proof is kept even though no header is held to give the coin a height.
         EXPECT_TRUE(run(readModel->getMerkleProof(pendingTx.txid())).has_value());
         // Stores the header withheld above, so the cases that follow don't run with a gap. The
         // tip is still that block, as nothing has been mined since.
         storeHeaders(chain.tipHeight());
       }},
      {"a HODLocker output to an address probed without history registers it once",
       [&] {
         // The plain output gives m/0/0 a history, which is how the scan finds the transaction;
         // m/0/1 is paid only through the lock script.
         lockA = pay({bsv::TxOutput{9000, locks.at(0, 0).lockingScript()},
                      bsv::TxOutput{4000, RegtestChain::hodlockerScript(locks.at(0, 1), 900000)}});
         mineStored();
         // A second lock to the same address, which by now must be found registered: the log line
         // is expected once for two transactions.
         lockB = pay({bsv::TxOutput{9100, locks.at(0, 0).lockingScript()},
                      bsv::TxOutput{4100, RegtestChain::hodlockerScript(locks.at(0, 1), 900001)}});
         mineStored();
         return xprivImport("locks", locks);
       },
       2, 0, 0, {"            🔒 Lock key is unused address m/0/1; registering it", "🔒 Locked until block 900001"},
       [&] {
         EXPECT_EQ(logCount("Lock key is unused address"), 1);
         for (const auto& [tx, height] : {std::pair{lockA, 900000}, std::pair{lockB, 900001}}) {
           auto c = coin("locks", tx.txid() + ":1");
           ASSERT_TRUE(c.has_value()) << tx.txid();
           EXPECT_EQ(c->address, locks.at(0, 1).address.toString());
           ASSERT_TRUE(c->pluginMetadata.has_value());
           EXPECT_EQ((*c->pluginMetadata)["lockHeight"], Value(std::int64_t{height}));
         }
         EXPECT_TRUE(run(readModel->getAddressMetadata("locks", locks.at(0, 1).address.toString())).has_value());
       }},
      {"a bare multisig output is the wallet's only at its threshold",
       [&] {
         // The first two outputs give both wallet keys a history. Of the two multisigs, each
         // needing 2 signatures, the wallet holds two keys of output 2 and can spend it, but only
         // one key of output 3.
         multisigTx = pay({bsv::TxOutput{1000, multi.at(0, 0).lockingScript()},
                           bsv::TxOutput{1100, multi.at(1, 0).lockingScript()},
                           bsv::TxOutput{1200, RegtestChain::multisigScript(
                                                   2, {multi.at(0, 0), multi.at(1, 0), RegtestChain::key(8)})},
                           bsv::TxOutput{1300, RegtestChain::multisigScript(
                                                   2, {multi.at(0, 0), RegtestChain::key(8), RegtestChain::key(9)})}});
         mineStored();
         return xprivImport("multi", multi);
       },
       1, 0, 0, {"ℹ️ Multisig output not spendable by the wallet alone"},
       [&] {
         EXPECT_TRUE(coin("multi", multisigTx.txid() + ":2").has_value());
         EXPECT_FALSE(coin("multi", multisigTx.txid() + ":3").has_value());
       }},
      {"an input naming an output its parent lacks is left out of the input total",
       [&] {
         bogusParent = pay({bsv::TxOutput{2000, RegtestChain::key(11).lockingScript()}});
         mineStored();
         RegtestCoin missing = RegtestChain::coinOf(bogusParent, 0);
         // Keeps the real parent's txid but points at an output it doesn't have, so the parent can
         // be fetched while the lookup of output 5 fails.
         missing.outpoint.index = 5;
         const RegtestCoin real = nextFunding();
         bogusTx = chain.build({RegtestChain::p2pkhInput(real, RegtestChain::key(1)),
                                RegtestChain::p2pkhInput(missing, RegtestChain::key(11))},
                               {bsv::TxOutput{3000, bogus.at(0, 0).lockingScript()}});
         mineStored();
         return xprivImport("bogus", bogus);
       },
       1, 0, 0, {"⚠️ Invalid prevVout 5 for parent tx "},
       [&] {
         auto row = recorded("bogus", bogusTx.txid());
         ASSERT_TRUE(row.has_value());
         // Exactly the one real coinbase: neither the missing output nor the parent's 2000 is
         // added.
         EXPECT_EQ(row->totalInput, BigInt(RegtestChain::kCoinbaseSatoshis));
       }},
      {"the repair marks a coin recorded after its spender",
       [&] {
         // The first import cannot fetch the payment; the spender is
         // recorded without it. The resumed import then records the
         // payment's coin after its spender.
         repaired = pay({bsv::TxOutput{15000, repair.at(0, 0).lockingScript()}});
         mineStored();
         // Pays a key outside the wallet, so the wallet's only link to this transaction is the
         // coin it spends.
         repairSpender = chain.build({RegtestChain::p2pkhInput(RegtestChain::coinOf(repaired, 0), repair.at(0, 0))},
                                     {bsv::TxOutput{14000, RegtestChain::key(12).lockingScript()}});
         mineStored();
         // A single scripted answer, taken by the payment because the older transaction is fetched
         // first. The spender's own fetch is then answered normally.
         fake.script(ExplorerRoute::rawTx, {ExplorerAnswer::of(404)});
         auto first = std::dynamic_pointer_cast<const WalletImportCompletedEvent>(importAndWait(xprivImport("repair", repair)));
         EXPECT_NE(first, nullptr);
         if (first) {
           EXPECT_EQ(first->transactionsFailed, 1);
         }
         capture.clear();
         // The spender is already recorded and is skipped; the payment is the one transaction
         // fetched, hence the counts 1, 1, 0.
         return resumed("repair");
       },
       1, 1, 0, {"   🔧 1 output(s) were left unspent by the import order and are now marked spent"},
       [&] {
         idle();
         auto c = coin("repair", repaired.txid() + ":0");
         ASSERT_TRUE(c.has_value());
         EXPECT_EQ(c->status, UTXOStatus::spent);
       }},
  };
  for (const ImportTransactionCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = c.arrange();
    // Must come after arrange, which may have run an import under the same walletId; its stored
    // end could otherwise pass for the end of this one.
    ends.erase(request->walletId);
    auto end = importAndWait(request);
    auto completed = std::dynamic_pointer_cast<const WalletImportCompletedEvent>(end);
    // A failed assertion leaves the whole test, so later cases don't run on a chain in an
    // unexpected state. The message carries the import's own error if it ended as failed.
    ASSERT_NE(completed, nullptr) << (std::dynamic_pointer_cast<const WalletImportFailedEvent>(end)
                                          ? std::dynamic_pointer_cast<const WalletImportFailedEvent>(end)->error
                                          : "no end");
    EXPECT_EQ(completed->transactionCount, c.transactionCount);
    EXPECT_EQ(completed->transactionsSkipped, c.skipped);
    EXPECT_EQ(completed->transactionsFailed, c.failed);
    EXPECT_EQ(completed->missCause.has_value(), c.failed != 0) << "a cause only of transactions that failed";
    for (const auto& fragment : c.logged) EXPECT_TRUE(importLogged(fragment)) << fragment;
    if (c.check) c.check();
    // Keeps this case's lines from satisfying the next case's fragments.
    capture.clear();
  }
}

// An explorer's fault costs the one transaction it touched, and the import's
// end says what the explorer answered for it.
TEST_F(ImportTransactionsTest, AnExplorerFaultCostsOneTransactionAndNotTheImport) {
  chain.mineBlocks(10);
  storeHeaders();
  startImporter();
  struct Case {
    std::string name;
    ExplorerRoute route;
    ExplorerAnswer answer;
    ImportMissCause cause;
  };
  // Only the 404 counts as not found. A 200 whose body can't be read has the same cause as a 500.
  const Case cases[] = {
      {"raw transaction not found", ExplorerRoute::rawTx, ExplorerAnswer::of(404), ImportMissCause::notFound},
      {"raw transaction malformed", ExplorerRoute::rawTx, ExplorerAnswer::of(200, "zz-not-hex"),
       ImportMissCause::answeredError},
      {"raw transaction answered 500", ExplorerRoute::rawTx, ExplorerAnswer::of(500), ImportMissCause::answeredError},
      {"proof malformed", ExplorerRoute::proof, ExplorerAnswer::of(200, "{\"broken\""),
       ImportMissCause::answeredError},
  };
  std::uint8_t fill = 0x70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Hd keys = hd(fill++);
    // The two payments go into separate blocks, which fixes which is older and so which meets the
    // scripted answer.
    const bsv::Transaction first = pay({bsv::TxOutput{5000, keys.at(0, 0).lockingScript()}});
    mineStored();
    const bsv::Transaction second = pay({bsv::TxOutput{6000, keys.at(0, 0).lockingScript()}});
    mineStored();
    fake.script(c.route, {c.answer});
    // fill has already been incremented: the first case uses seed byte 0x70, which is 112, and the
    // wallet "fault-113".
    const std::string walletId = "fault-" + std::to_string(fill);
    auto end = importAndWait(xprivImport(walletId, keys));
    auto completed = std::dynamic_pointer_cast<const WalletImportCompletedEvent>(end);
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(completed->transactionCount, 1);
    EXPECT_EQ(completed->transactionsFailed, 1);
    EXPECT_EQ(completed->missCause, std::optional<ImportMissCause>(c.cause));
    EXPECT_TRUE(importLogged("⚠️ 1 of 2 transaction(s) could not be fetched; a resumed import will try them again"));
    // The first fetched (the older) failed; the other is the wallet's.
    EXPECT_FALSE(recorded(walletId, first.txid()).has_value());
    // The failure of the older transaction must not stop the one after it.
    EXPECT_TRUE(recorded(walletId, second.txid()).has_value());
    capture.clear();
  }
}

// A fetch of a cancelled import that fails after the cancel is no miss of
// the import that runs next: its end says only its own transaction's cause.
TEST_F(ImportTransactionsTest, ALateFailureOfACancelledImportIsNoCauseOfTheNext) {
  chain.mineBlocks(10);
  storeHeaders();
  const Hd cancelledKeys = hd(0x61);
  const Hd nextKeys = hd(0x62);
  pay({bsv::TxOutput{5000, cancelledKeys.at(0, 0).lockingScript()}});
  pay({bsv::TxOutput{6000, nextKeys.at(0, 0).lockingScript()}});
  mineStored();
  startImporter();
  // Requests on this route now stay unanswered until release(), so the cancelled import's fetch
  // can outlive it.
  fake.hold(ExplorerRoute::rawTx);
  const std::size_t before = fake.count(ExplorerRoute::rawTx);
  tell(xprivImport("late-cancelled", cancelledKeys));
  // Cancelling before the fetch is out would leave no late answer to test.
  loop->runUntil([&] { return fake.count(ExplorerRoute::rawTx) > before; });
  importRef->tell(std::make_shared<const CancelImportMessage>("late-cancelled"));
  // The cancel ends the import as failed while its fetch is still held.
  ASSERT_NE(std::dynamic_pointer_cast<const WalletImportFailedEvent>(waitForEnd("late-cancelled")), nullptr);
  // The next import's fetch waits beside the cancelled one's; the cancelled
  // one's answers first, with an error, and the next one's finds nothing.
  tell(xprivImport("late-next", nextKeys));
  // Its scan waits on the explorer's pacing: the clock moves in small
  // steps, well inside the held fetch's time-out.
  const Duration told = loop->now();
  // Stops once the second fetch is out, or after 20 seconds of loop time, which is 200 steps at
  // most.
  while (fake.count(ExplorerRoute::rawTx) <= before + 1 && loop->now() - told < Duration::seconds(20)) {
    loop->advance(Duration::milliseconds(100));
  }
  ASSERT_EQ(fake.count(ExplorerRoute::rawTx), before + 2) << "both fetches wait";
  // Answers go out in request order: the 500 to the cancelled import's fetch, the 404 to the next
  // one's.
  fake.script(ExplorerRoute::rawTx, {ExplorerAnswer::of(500), ExplorerAnswer::of(404)});
  fake.release(ExplorerRoute::rawTx);
  auto completed = std::dynamic_pointer_cast<const WalletImportCompletedEvent>(waitForEnd("late-next"));
  ASSERT_NE(completed, nullptr);
  // If the late 500 were charged to this import, the count would be 2 or the cause answeredError.
  EXPECT_EQ(completed->transactionsFailed, 1);
  EXPECT_EQ(completed->missCause, std::optional<ImportMissCause>(ImportMissCause::notFound));
}

}  // namespace
}  // namespace qm::wallet::testing
