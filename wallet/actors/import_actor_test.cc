// The import actor from request to completion: an extended-key import over
// a regtest chain through the loopback explorer, with real aggregates,
// journal, wallet projection and wallet manager.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "wallet/actors/import_actor_test_support.h"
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

  const double third = 0.35 / 3;
  // The discovery's fraction when its share done is x ÷ 343.
  const auto discovered = [](double x) { return 0.1 + 0.3 * x / 343.0; };
  const ImportExpectedNote expected[] = {
      {"started"},
      {"progress", ImportStep::opening, "Wallet created", 0, 0, 0, 0.1, 0, "setup"},
      {"progress", ImportStep::discovering, "Scanning addresses: 0 found", 0, 0, 0, 0.1, 0, "setup"},
      // Nine lookups over the three chains (receive 4, change 3, delegated
      // 2), each taking its part of what is left at least: (1 − share) ÷
      // (lookups left + 1). The counts are of every chain so far.
      {"progress", ImportStep::discovering, "Scanning addresses: 1 found", 1, 1, 0, discovered(49), 0, "setup"},
      {"progress", ImportStep::discovering, "Scanning addresses: 2 found", 2, 2, 0, discovered(91), 0, "setup"},
      {"progress", ImportStep::discovering, "Scanning addresses: 2 found", 2, 2, 0, discovered(127), 0, "discovery"},
      {"progress", ImportStep::discovering, "Scanning addresses: 2 found", 2, 2, 0, discovered(163), 0, "discovery"},
      {"progress", ImportStep::discovering, "Scanning addresses: 3 found", 3, 3, 0, discovered(199), 0, "discovery"},
      {"progress", ImportStep::discovering, "Scanning addresses: 3 found", 3, 3, 0, discovered(227.8), 0, "discovery"},
      {"progress", ImportStep::discovering, "Scanning addresses: 3 found", 3, 3, 0, discovered(256.6), 0, "discovery"},
      {"progress", ImportStep::discovering, "Scanning addresses: 3 found", 3, 3, 0, discovered(285.4), 0, "discovery"},
      {"progress", ImportStep::discovering, "Scanning addresses: 3 found", 3, 3, 0, discovered(314.2), 0, "discovery"},
      {"progress", ImportStep::discovering, "Found 3 addresses with 4 transactions", 3, 3, 0, 0.4, 4, "import"},
      {"progress", ImportStep::fetching, "Fetching transactions: 0/3", 3, 3, 0, 0.4, 3, "import"},
      {"progress", ImportStep::fetching, "Fetching transactions: 1/3", 3, 3, 1, 0.45, 3, "import"},
      {"progress", ImportStep::fetching, "Fetching transactions: 2/3", 3, 3, 2, 0.5, 3, "import"},
      {"progress", ImportStep::fetching, "Fetching transactions: 3/3", 3, 3, 3, 0.55, 3, "import"},
      {"progress", ImportStep::recording, "Collected 3 transactions, preparing to process", 3, 3, 0, 0.55, 3, "import"},
      {"progress", ImportStep::recording, "Recording transactions: 1/3", 3, 3, 1, 0.55 + third, 3, "import"},
      {"progress", ImportStep::recording, "Recording transactions: 2/3", 3, 3, 2, 0.55 + 2 * third, 3, "import"},
      {"progress", ImportStep::recording, "Recording transactions: 3/3", 3, 3, 3, 0.9, 3, "finalize"},
      {"progress", ImportStep::finalizing, "Finalizing import: 3 transactions, 3 UTXOs", 3, 3, 3, 0.9, 3, "finalize"},
      {"completed"},
      {"progress", ImportStep::done, "Import complete", 3, 3, 3, 1.0, 3, "finalize"},
  };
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

// The last transaction recorded belongs to "finalize" whatever the count,
// and no earlier one does.
TEST(ImportActorPhases, RecordingFractionsReachFinalizeOnlyAtTheLastTransaction) {
  for (std::int64_t c = 1; c <= 2000; ++c) {
    ASSERT_EQ(ImportActor::phaseOf(ImportActor::recordingProgress(c, c)), "finalize") << c << " transactions";
    ASSERT_EQ(ImportActor::recordingProgress(c, c), 0.9) << c << " transactions";
    if (c > 1) {
      ASSERT_EQ(ImportActor::phaseOf(ImportActor::recordingProgress(c - 1, c)), "import") << c;
    }
    ASSERT_NEAR(ImportActor::recordingProgress(1, c), 0.55 + 0.35 / static_cast<double>(c), 1e-12) << c;
  }
  const struct {
    double progress;
    const char* phase;
  } boundaries[] = {{0.0, "setup"}, {0.2, "discovery"}, {0.4, "import"}, {0.9, "finalize"}, {NAN, "finalize"}};
  for (const auto& b : boundaries) EXPECT_EQ(ImportActor::phaseOf(b.progress), b.phase) << b.progress;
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
