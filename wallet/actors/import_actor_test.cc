// The import actor from request to completion: an extended-key import over
// a regtest chain through the loopback explorer, with real aggregates,
// journal, wallet projection and wallet manager.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wallet/actors/import_actor_test_support.h"
#include "wallet/chain/import_share.h"
#include "platform/value/hex.h"
#include "wallet/model/beef.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet::testing {
namespace {

struct ImportHd {
  bsv::ExtendedPrivateKey master;
  std::string xpriv;
  RegtestKey at(std::uint32_t chainIndex, std::uint32_t index) const {
    return importKeyOf(master.deriveChild(chainIndex).deriveChild(index));
  }
};

ImportHd importHd(std::uint8_t fill) {
  const std::vector<std::uint8_t> seed(32, fill);
  bsv::ExtendedPrivateKey master = bsv::ExtendedPrivateKey::fromSeed(seed, bsv::Network::testnet);
  return ImportHd{master, master.toString()};
}

// What one notification of the import's sequence says.
struct ImportExpectedNote {
  std::string kind = {};  // "started", "progress", "completed"
  ImportStep step = ImportStep::opening;
  std::string message = {};
  std::int64_t found = 0;
  std::int64_t total = 0;
  std::int64_t processed = 0;
  double progress = 0;
  std::int64_t totalTransactions = 0;
  std::string phase = {};
};

TEST_F(ImportActorTest, ExtendedKeyImportReportsEachPhaseAndLeavesTheChainsCoinsInTheReadModel) {
  const ImportHd hd = importHd(7);
  const RegtestKey a0 = hd.at(0, 0);
  const RegtestKey a1 = hd.at(0, 1);
  const RegtestKey c0 = hd.at(1, 0);
  chain.mineBlocks(3);
  const bsv::Transaction tx1 = fund(1, {bsv::TxOutput{10000, a0.lockingScript()}});
  chain.mine();  // 4
  const bsv::Transaction tx2 = fund(2, {bsv::TxOutput{20000, a1.lockingScript()}});
  chain.mine();  // 5
  const bsv::Transaction tx3 =
      chain.build({RegtestChain::p2pkhInput(RegtestChain::coinOf(tx1, 0), a0)},
                  {bsv::TxOutput{4000, c0.lockingScript()}, bsv::TxOutput{5000, RegtestChain::key(9).lockingScript()}});
  chain.mine();  // 6
  storeHeaders();
  startImporter();

  auto end = importAndWait(ImportWalletMessage::of(XprivImport{.walletId = "imp",
                                                               .walletName = "Imported",
                                                               .xpriv = importSecret(hd.xpriv),
                                                               .networkType = "test",
                                                               .addressGapLimit = 2}));
  ASSERT_NE(end, nullptr);
  auto completed = std::dynamic_pointer_cast<const WalletImportCompletedEvent>(end);
  ASSERT_NE(completed, nullptr) << end->toString() << " "
                                << (std::dynamic_pointer_cast<const WalletImportFailedEvent>(end)
                                        ? std::dynamic_pointer_cast<const WalletImportFailedEvent>(end)->error
                                        : "");
  EXPECT_EQ(completed->addressCount, 3);
  EXPECT_EQ(completed->transactionCount, 3);
  EXPECT_EQ(completed->transactionsSkipped, 0);
  EXPECT_EQ(completed->transactionsFailed, 0);
  EXPECT_TRUE(completed->unminedPaymentBeefs.empty());

  // The fraction of each report is the import's share of the work done
  // (ImportShare, whose own table checks its arithmetic): the same reports
  // of the nine lookups (receive 4, change 3, delegated 2: the next index,
  // the used addresses and history entries on the chain), then the fetch of
  // three transactions and their recording.
  ImportShare share = ImportShare::ofChains(2);
  const auto looked = [&share](std::int64_t next, std::int64_t used, std::int64_t history) {
    return share.lookedUp(next, used, history);
  };
  const double r1 = looked(1, 1, 2), r2 = looked(2, 2, 3), r3 = looked(3, 2, 3), r4 = looked(4, 2, 3);
  const double c1 = looked(1, 1, 1), c2 = looked(2, 1, 1), c3 = looked(3, 1, 1);
  const double d1 = looked(1, 0, 0), d2 = looked(2, 0, 0);
  const double fetchStart = share.fetching(3);
  const double f1 = share.fetched(1), f2 = share.fetched(2), f3 = share.fetched(3);
  const double collected = share.recording(3);
  const double t1 = share.recordingTransaction(1), t2 = share.recordingTransaction(2),
               t3 = share.recordingTransaction(3);
  const double done = share.workDone();
  const ImportExpectedNote expected[] = {
      {"started"},
      {"progress", ImportStep::opening, "Wallet created", 0, 0, 0, 0.1, 0, "setup"},
      {"progress", ImportStep::discovering, "Scanning addresses: 0 found", 0, 0, 0, 0.1, 0, "discovery"},
      // The counts are of every chain so far.
      {"progress", ImportStep::discovering, "Scanning addresses: 1 found", 1, 1, 0, r1, 0, "discovery"},
      {"progress", ImportStep::discovering, "Scanning addresses: 2 found", 2, 2, 0, r2, 0, "discovery"},
      {"progress", ImportStep::discovering, "Scanning addresses: 2 found", 2, 2, 0, r3, 0, "discovery"},
      {"progress", ImportStep::discovering, "Scanning addresses: 2 found", 2, 2, 0, r4, 0, "discovery"},
      {"progress", ImportStep::discovering, "Scanning addresses: 3 found", 3, 3, 0, c1, 0, "discovery"},
      {"progress", ImportStep::discovering, "Scanning addresses: 3 found", 3, 3, 0, c2, 0, "discovery"},
      {"progress", ImportStep::discovering, "Scanning addresses: 3 found", 3, 3, 0, c3, 0, "discovery"},
      {"progress", ImportStep::discovering, "Scanning addresses: 3 found", 3, 3, 0, d1, 0, "discovery"},
      {"progress", ImportStep::discovering, "Scanning addresses: 3 found", 3, 3, 0, d2, 0, "discovery"},
      {"progress", ImportStep::discovering, "Found 3 addresses with 4 transactions", 3, 3, 0, d2, 4, "discovery"},
      {"progress", ImportStep::fetching, "Fetching transactions: 0/3", 3, 3, 0, fetchStart, 3, "import"},
      {"progress", ImportStep::fetching, "Fetching transactions: 1/3", 3, 3, 1, f1, 3, "import"},
      {"progress", ImportStep::fetching, "Fetching transactions: 2/3", 3, 3, 2, f2, 3, "import"},
      {"progress", ImportStep::fetching, "Fetching transactions: 3/3", 3, 3, 3, f3, 3, "import"},
      {"progress", ImportStep::recording, "Collected 3 transactions, preparing to process", 3, 3, 0, collected, 3,
       "import"},
      {"progress", ImportStep::recording, "Recording transactions: 1/3", 3, 3, 1, t1, 3, "import"},
      {"progress", ImportStep::recording, "Recording transactions: 2/3", 3, 3, 2, t2, 3, "import"},
      {"progress", ImportStep::recording, "Recording transactions: 3/3", 3, 3, 3, t3, 3, "import"},
      {"progress", ImportStep::finalizing, "Finalizing import: 3 transactions, 3 UTXOs", 3, 3, 3, done, 3, "finalize"},
      {"completed"},
      {"progress", ImportStep::done, "Import complete", 3, 3, 3, 1.0, 3, "finalize"},
  };
  // Each chain's lookups move the fraction, and the transactions take the
  // bar's last part: more of it than the lookups left them before.
  EXPECT_LT(r1, r4);
  EXPECT_LT(c1, c3);
  EXPECT_LT(d1, d2);
  EXPECT_GT(done - d2, 0.3) << "three transactions have their part of the bar";
  std::vector<WalletImportNotificationPtr> sequence;
  for (const auto& n : notes) {
    if (dynamic_cast<const WalletImportTransactionConfirmedEvent*>(n.get()) ||
        dynamic_cast<const WalletImportUTXOConfirmedEvent*>(n.get())) {
      continue;
    }
    sequence.push_back(n);
  }
  ASSERT_EQ(sequence.size(), std::size(expected));
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    const ImportExpectedNote& e = expected[i];
    const std::string where = "note " + std::to_string(i) + " (" + e.kind + " " + e.message + ")";
    EXPECT_EQ(sequence[i]->notifiedWalletId(), "imp") << where;
    if (e.kind == "started") {
      EXPECT_NE(dynamic_cast<const WalletImportStartedEvent*>(sequence[i].get()), nullptr) << where;
      continue;
    }
    if (e.kind == "completed") {
      EXPECT_NE(dynamic_cast<const WalletImportCompletedEvent*>(sequence[i].get()), nullptr) << where;
      continue;
    }
    const auto* p = dynamic_cast<const WalletImportProgressEvent*>(sequence[i].get());
    ASSERT_NE(p, nullptr) << where << ": " << sequence[i]->toString();
    EXPECT_EQ(p->step, e.step) << where;
    EXPECT_EQ(p->message, e.message) << where;
    EXPECT_EQ(p->addressesFound, e.found) << where;
    EXPECT_EQ(p->totalAddresses, e.total) << where;
    EXPECT_EQ(p->transactionsProcessed, e.processed) << where;
    EXPECT_NEAR(p->progress, e.progress, 1e-9) << where;
    EXPECT_EQ(p->totalTransactions, e.totalTransactions) << where;
    EXPECT_EQ(p->phase, e.phase) << where;
  }

  // Every recorded transaction and received coin was confirmed by the
  // aggregate.
  std::vector<std::string> confirmedTxids;
  for (const auto& n : notesOf<WalletImportTransactionConfirmedEvent>("imp")) confirmedTxids.push_back(n->txid);
  std::sort(confirmedTxids.begin(), confirmedTxids.end());
  std::vector<std::string> txids{tx1.txid(), tx2.txid(), tx3.txid()};
  std::sort(txids.begin(), txids.end());
  EXPECT_EQ(confirmedTxids, txids);
  std::vector<std::string> confirmedCoins;
  for (const auto& n : notesOf<WalletImportUTXOConfirmedEvent>("imp")) {
    confirmedCoins.push_back(n->txid + ":" + std::to_string(n->vout));
  }
  std::sort(confirmedCoins.begin(), confirmedCoins.end());
  std::vector<std::string> coins{tx1.txid() + ":0", tx2.txid() + ":0", tx3.txid() + ":0"};
  std::sort(coins.begin(), coins.end());
  EXPECT_EQ(confirmedCoins, coins);

  // The read model holds the chain's coins, transactions and addresses.
  struct CoinCase {
    std::string key;
    UTXOStatus status;
    std::int64_t satoshis;
    std::string address;
    std::int64_t height;
  };
  const CoinCase coinCases[] = {
      {tx1.txid() + ":0", UTXOStatus::spent, 10000, a0.address.toString(), 4},
      {tx2.txid() + ":0", UTXOStatus::available, 20000, a1.address.toString(), 5},
      {tx3.txid() + ":0", UTXOStatus::available, 4000, c0.address.toString(), 6},
  };
  // getUTXOs leaves out spent coins: only tx2's and tx3's coins are the
  // wallet's to spend; tx1's is still held, as spent.
  std::vector<std::string> unspent;
  for (const BitcoinUtxo& u : run(readModel->getUTXOs("imp"))) unspent.push_back(u.key());
  std::sort(unspent.begin(), unspent.end());
  std::vector<std::string> expectedUnspent{tx2.txid() + ":0", tx3.txid() + ":0"};
  std::sort(expectedUnspent.begin(), expectedUnspent.end());
  EXPECT_EQ(unspent, expectedUnspent);
  for (const CoinCase& c : coinCases) {
    const std::size_t colon = c.key.find(':');
    const std::optional<BitcoinUtxo> found =
        run(readModel->getUTXO("imp", c.key.substr(0, colon), std::stoll(c.key.substr(colon + 1))));
    ASSERT_TRUE(found.has_value()) << c.key;
    EXPECT_EQ(found->status, c.status) << c.key;
    EXPECT_EQ(found->satoshis, BigInt(c.satoshis)) << c.key;
    EXPECT_EQ(found->address, c.address) << c.key;
    EXPECT_EQ(found->blockHeight, std::optional<std::int64_t>(c.height)) << c.key;
  }
  std::vector<std::string> recorded;
  for (const BitcoinTransaction& t : run(readModel->getTransactionHistory("imp"))) recorded.push_back(t.txid);
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, txids);
  struct AddressCase {
    std::string address;
    AddressChain chain;
    std::int64_t index;
  };
  const AddressCase addressCases[] = {{a0.address.toString(), AddressChain::receive, 0},
                                      {a1.address.toString(), AddressChain::receive, 1},
                                      {c0.address.toString(), AddressChain::change, 0}};
  for (const AddressCase& c : addressCases) {
    const std::optional<AddressMetadata> record = run(readModel->getAddressMetadata("imp", c.address));
    ASSERT_TRUE(record.has_value()) << c.address;
    EXPECT_EQ(record->chain, std::optional(c.chain)) << c.address;
    EXPECT_EQ(record->derivationIndex, std::optional(c.index)) << c.address;
  }
  EXPECT_TRUE(importLogged("🔓 Import lock released for wallet imp"));

  // tx3, listed by a0 and by c0, was fetched once; recorded after tx1, it
  // spent tx1's coin.
  std::size_t tx3Fetches = 0;
  for (const auto& r : fake.requests()) {
    if (r.route == ExplorerRoute::rawTx && r.path.find(tx3.txid()) != std::string::npos) ++tx3Fetches;
  }
  EXPECT_EQ(tx3Fetches, 1u);
  EXPECT_TRUE(importLogged("         Marking UTXO as spent: " + tx1.txid() + ":0"));
}

// The fraction follows the work over the loopback explorer: each chain's
// lookups move it within a part of its own (a long receive chain does not
// take the change and delegated chains' parts), the transactions found have
// the part of the bar their fetching and recording take, and a wallet
// without use stands at the bar's end when its last lookup answers.
TEST_F(ImportActorTest, TheFractionMovesDuringEveryChainsLookupsAndLeavesTheTransactionsTheirPart) {
  constexpr std::int64_t kGap = 2;
  const ImportHd used = importHd(21);
  const ImportHd unused = importHd(22);
  // Twelve used receive addresses and three used change addresses, each
  // paid in a transaction of its own.
  chain.mineBlocks(16);
  std::int64_t coinbase = 1;
  for (std::uint32_t i = 0; i < 12; ++i) fund(coinbase++, {bsv::TxOutput{1000 + i, used.at(0, i).lockingScript()}});
  for (std::uint32_t i = 0; i < 3; ++i) fund(coinbase++, {bsv::TxOutput{2000 + i, used.at(1, i).lockingScript()}});
  chain.mine();
  storeHeaders();
  startImporter();
  struct Case {
    const char* name;
    std::string walletId;
    const ImportHd* key;
    std::int64_t lookups[ImportShare::kChains];
    std::int64_t transactions;
  };
  const Case cases[] = {
      {"a wallet used on two chains", "two-chains", &used, {12 + kGap, 3 + kGap, kGap}, 15},
      {"a wallet without use", "unused", &unused, {kGap, kGap, kGap}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notes.clear();
    auto end = importAndWait(ImportWalletMessage::of(XprivImport{.walletId = c.walletId,
                                                                 .xpriv = importSecret(c.key->xpriv),
                                                                 .networkType = "test",
                                                                 .addressGapLimit = kGap}));
    auto completed = std::dynamic_pointer_cast<const WalletImportCompletedEvent>(end);
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(completed->transactionCount, c.transactions);
    std::vector<double> lookups;  // as the scan begins, then after each lookup
    std::vector<double> all;
    double found = -1;            // at the discovery's end
    for (const auto& p : notesOf<WalletImportProgressEvent>(c.walletId)) {
      all.push_back(p->progress);
      if (p->message.rfind("Scanning addresses: ", 0) == 0) lookups.push_back(p->progress);
      if (p->message.rfind("Found ", 0) == 0) found = p->progress;
    }
    ASSERT_FALSE(lookups.empty());
    EXPECT_DOUBLE_EQ(lookups.front(), ImportShare::kOpened);
    lookups.erase(lookups.begin());
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i], all[i - 1]) << "report " << i << ": never back";
    ASSERT_EQ(lookups.size(), static_cast<std::size_t>(c.lookups[0] + c.lookups[1] + c.lookups[2]));
    double before = ImportShare::kOpened;
    std::size_t at = 0;
    for (int chain = 0; chain < ImportShare::kChains; ++chain) {
      const double start = before;
      for (std::int64_t k = 0; k < c.lookups[chain]; ++k, ++at) {
        EXPECT_GT(lookups[at], before) << "chain " << chain << ", lookup " << k + 1;
        before = lookups[at];
      }
      EXPECT_GE(before - start, 0.04) << "chain " << chain << " moved the bar from " << start << " to " << before;
    }
    EXPECT_DOUBLE_EQ(found, lookups.back());
    if (c.transactions == 0) {
      EXPECT_DOUBLE_EQ(lookups.back(), ImportShare::kWorkDone) << "nothing after the lookups takes a part";
      EXPECT_GE(lookups[lookups.size() - 2], 0.8) << "one lookup before the last";
    } else {
      EXPECT_LE(lookups.back(), 0.7) << "the transactions' part is left to them";
    }
    EXPECT_DOUBLE_EQ(all.back(), 1.0);
  }
}

// The coarse phase follows the step, wherever the fraction stands: an
// import whose lookups fill most of the bar still reports "discovery".
TEST(ImportActorPhases, ThePhaseFollowsTheStep) {
  const struct {
    ImportStep step;
    const char* phase;
  } steps[] = {{ImportStep::opening, "setup"},      {ImportStep::discovering, "discovery"},
               {ImportStep::fetching, "import"},    {ImportStep::recording, "import"},
               {ImportStep::finalizing, "finalize"}, {ImportStep::done, "finalize"}};
  for (const auto& s : steps) EXPECT_EQ(ImportActor::phaseOf(s.step), s.phase) << enumName(s.step);
}

// A key paid minutes before its import, the payment in no block yet (so in
// no confirmed history): its address is used, not "no history", and the
// payment on its way is found and handed on with the completion for the
// wallet to check, packaged with its mined parent. Alike for a single key,
// for an extended key's first address and for a scan of listed addresses;
// the outputs of no address are asked twice (the lookup's reading is
// handed to the search for unmined payments).
TEST_F(ImportActorTest, APaymentOnItsWayMakesItsAddressUsedAndIsHandedOn) {
  const ImportHd hd = importHd(9);
  chain.mineBlocks(3);
  storeHeaders();
  const bsv::Transaction toKey = fund(1, {bsv::TxOutput{9000, RegtestChain::key(41).lockingScript()}});
  const bsv::Transaction toAccount = fund(2, {bsv::TxOutput{9500, hd.at(0, 0).lockingScript()}});
  startImporter();
  struct Case {
    const char* name;
    std::shared_ptr<const ImportWalletMessage> request;
    std::string payment;
    // Every address looked up: the key's one; the account's first receive
    // address and the gap of 2 after it, and 2 on each other chain; the one
    // listed.
    std::int64_t lookedUp;
  };
  const Case cases[] = {
      {"a single key", wifImport("key", 41), toKey.txid(), 1},
      {"an extended key", ImportWalletMessage::of(XprivImport{.walletId = "account",
                                                              .walletName = "Account",
                                                              .xpriv = importSecret(hd.xpriv),
                                                              .networkType = "test",
                                                              .addressGapLimit = 2}),
       toAccount.txid(), 7},
      {"the single key's address listed", ImportWalletMessage::of(ResumedImport{
           .walletId = "key", .networkType = "test", .addresses = std::vector{RegtestChain::key(41).address.toString()}}),
       toKey.txid(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ends.erase(c.request->walletId);
    fake.clearRequests();
    auto end = importAndWait(c.request);
    auto completed = std::dynamic_pointer_cast<const WalletImportCompletedEvent>(end);
    ASSERT_NE(completed, nullptr) << (end ? end->toString() : "no end");
    EXPECT_EQ(completed->addressCount, 1);
    EXPECT_EQ(completed->addressesLookedUp, c.lookedUp);
    const auto progress = notesOf<WalletImportProgressEvent>(c.request->walletId);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()->addressesLookedUp, c.lookedUp) << "the progress page's figure ends as the result's";
    EXPECT_EQ(completed->transactionCount, 0) << "nothing mined to fetch";
    ASSERT_EQ(completed->unminedPaymentBeefs.size(), 1u);
    const BEEF beef = BEEF::parse(hexDecode(completed->unminedPaymentBeefs[0]));
    ASSERT_EQ(beef.transactions.size(), 2u) << "the payment and its mined parent";
    EXPECT_TRUE(beef.hasBump[0]);
    EXPECT_EQ(bsv::Transaction::fromBytes(beef.transactions[1]).txid(), c.payment);
    std::map<std::string, int> asked;
    for (const auto& r : fake.requests()) {
      if (r.route == ExplorerRoute::unspent) ++asked[r.path];
    }
    EXPECT_FALSE(asked.empty());
    for (const auto& [path, times] : asked) EXPECT_EQ(times, 1) << path;
  }
}

TEST_F(ImportActorTest, NoTextFormOrLogLineOfAnImportShowsItsKey) {
  const ImportHd hd = importHd(9);
  const std::string wif = wifOf(77);
  chain.mineBlocks(3);
  fund(1, {bsv::TxOutput{10000, hd.at(0, 0).lockingScript()}, bsv::TxOutput{11000, RegtestChain::key(77).lockingScript()}});
  chain.mine();
  storeHeaders();
  startImporter();
  const std::string lockWif = wifOf(78);
  auto xprivRequest = ImportWalletMessage::of(XprivImport{.walletId = "secret-x",
                                                          .xpriv = importSecret(hd.xpriv),
                                                          .networkType = "test",
                                                          .addressGapLimit = 1,
                                                          .lockKeyWifs = {importSecret(lockWif)}});
  auto wifRequest = wifImport("secret-w", 77);
  struct Case {
    std::string name;
    std::shared_ptr<const ImportWalletMessage> request;
    std::string text;
  };
  const Case cases[] = {
      {"extended key", xprivRequest,
       "ImportWalletMessage(walletId: secret-x, walletName: secret-x, network: test, keys: xpriv, resume: false, "
       "deferHistory: false, gapLimit: 1, addresses: none, lockKeys: 1)"},
      {"WIF key", wifRequest,
       "ImportWalletMessage(walletId: secret-w, walletName: secret-w, network: test, keys: wif, resume: false, "
       "deferHistory: false, gapLimit: 1, addresses: none, lockKeys: 0)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.request->toString(), c.text) << c.name;
    ASSERT_NE(std::dynamic_pointer_cast<const WalletImportCompletedEvent>(importAndWait(c.request)), nullptr) << c.name;
  }
  EXPECT_TRUE(importLogged("   → Xpriv depth: 0 (BSV account level is m/44'/236'/0', depth 3)"));
  const std::string keys[] = {hd.xpriv, wif, lockWif};
  std::vector<std::string> texts = capture.lines();
  for (const auto& n : notes) texts.push_back(n->toString());
  EXPECT_GT(notes.size(), 10u);
  for (const auto& text : texts) {
    for (const auto& key : keys) EXPECT_EQ(text.find(key), std::string::npos) << text;
  }
  EXPECT_EQ(notes.front()->toString(), "WalletImportStartedEvent(walletId: secret-x, timestamp: " +
                                           notes.front()->timestamp().toIso8601String() + ")");
}

}  // namespace
}  // namespace qm::wallet::testing
