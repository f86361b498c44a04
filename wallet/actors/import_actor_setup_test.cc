// The import actor's phases 1 and 2: wallet creation and opening (keys
// recovered from the secure store), lock keys, and the addresses found for
// an extended key, a WIF key and a resumed impor

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/bitcoin/mnemonic.h"
#include "wallet/actors/import_actor_test_support.h"
#include "wallet/core/key_material_names.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet::testing {
namespace {

// Drives the import actor through wallet setup and address discovery, then checks the ending
// event, the log, the explorer's request counts, the read model and the secure store. A test
// prepares the chain and its headers, starts the importer, sends a request through importAndWait
// and inspects what is left behind. The helpers here make a phrase wallet through the manager, pay
// addresses in a newly mined block, and build a resume request that carries no key. Table rows
// share one importer, chain and set of stores, so later rows can rely on wallets made by earlier
// ones, and counters and captured logs need a baseline or clearing for each row.
class ImportSetupTest : public ImportActorTest {
 protected:
  // Creates a phrase wallet on the test network through the manager.
  void createPhraseWallet(const std::string& walletId) {
    // The inbox keeps earlier replies, so success is one more than before, not a total of one: a
    // test may create several wallets, as the table does with hd1 and hdp.
    const std::size_t before = inbox.of<WalletCreatedMessage>().size();
    send(std::make_shared<CreateWalletMessage>(CreateWalletMessageFields{
        .walletId = walletId,
        .walletName = walletId,
        .mnemonic = secret(kTestPhrase),
        .walletMetadata = Value::map({{"network", "test"}})}));
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_EQ(inbox.of<WalletCreatedMessage>().size(), before + 1);
    ASSERT_TRUE(inbox.of<WalletCreatedMessage>().back()->success) << *inbox.of<WalletCreatedMessage>().back()->error;
  }

  // Pays each address 3000 satoshis from the coinbase of block `height`, in
  // one transaction mined in a new block whose header is stored.
  bsv::Transaction payAndMine(std::int64_t height, const std::vector<std::string>& addresses) {
    std::vector<bsv::TxOutput> outputs;
    // One output per address, in the order given, so paying three addresses still makes a single
    // transaction with three coins of 3000.
    for (const auto& a : addresses) outputs.push_back(bsv::TxOutput{3000, bsv::Address::fromString(a).lockingScript()});
    // Each call needs a block height whose coinbase is still unspent, which is why the rows below
    // pass 3 and then 4.
    bsv::Transaction tx = fund(height, outputs);
    // Mining comes before the header is stored, so that tipHeight() already names the block
    // holding the payment.
    chain.mine();
    storeHeaders(chain.tipHeight());
    return tx;
  }

  // The request names a wallet and no key, so the importer has to recover the key from the secure
  // store. With the default gap of 2, a chain's scan ends after two unused addresses in a row.
  std::shared_ptr<const ImportWalletMessage> resumed(const std::string& walletId, std::int64_t gap = 2) {
    return ImportWalletMessage::of(ResumedImport{.walletId = walletId, .networkType = "test", .addressGapLimit = gap});
  }
};

// One row of the setup table. The counts are read only for a row that completes; the log fragments
// and the check apply to failing rows too.
struct ImportSetupCase {
  std::string name;
  // Arranges the case and answers the request to impor
  std::function<std::shared_ptr<const ImportWalletMessage>()> arrange;
  // Any text other than "completed" is compared whole with the failure's error, so it must match
  // exactly, line breaks included.
  std::string end;                  // "completed" or the failure text
  // A negative count is not compared; a row uses -1 when the number is known only once it runs,
  // and compares it in its own check.
  std::int64_t addressCount = 0;    // of a completed import
  std::int64_t transactionCount = 0;
  std::vector<std::string> logged;  // fragments of the import's log
  std::vector<std::string> notLogged;
  // Runs after the import has ended and before the next row starts, so it sees the stores and the
  // importer as this import left them. Null means nothing more to check.
  std::function<void()> check = nullptr;
  // Every address a completed import looked up (-1: not told here).
  std::int64_t addressesLookedUp = -1;
};

// The rows run in order and build on each other: the last one needs the wallet that the first
// leaves behind, and the second resume of hd1 needs the first.
TEST_F(ImportSetupTest, WalletSetUpAndAddressDiscovery) {
  chain.mineBlocks(12);
  storeHeaders();
  startImporter();
  // These locals outlive the table because its lambdas capture them by reference: a row's arrange
  // step fills them and its check reads them back.
  std::vector<std::string> unusedAtFound;
  std::vector<std::string> hdAddresses;
  std::string passphraseAddress;
  std::size_t historyBefore = 0;
  // Samples the importer while it runs, at the report that ends discovery. The prefix test matches
  // both "Found 0 addresses with 0 transactions" and "Found no address with history", so each
  // import overwrites the sample and a check must read it straight after its own import.
  onNote = [this, &unusedAtFound](const WalletImportNotificationPtr& n) {
    auto p = std::dynamic_pointer_cast<const WalletImportProgressEvent>(n);
    if (p && p->message.rfind("Found ", 0) == 0) unusedAtFound = ImportActorProbe::unusedAddresses(*importer);
  };

  // The expected failure text is built along with the table, before any arrange step runs, so the
  // address has to be known here.
  const std::string wifDownAddress = RegtestChain::key(70).address.toString();
  const ImportSetupCase cases[] = {
      // A lookup that failed is no empty history: the import fails as an
      // extended key's does, and the wallet stays made with its key.
      {"a WIF import whose history lookup fails keeps its wallet and fails",
       [this] {
         // Only one answer is scripted, a 500 for the first history lookup; the rows that follow
         // need ordinary answers from the explorer.
         fake.script(ExplorerRoute::history, {ExplorerAnswer::of(500, "down")});
         return wifImport("wif-down", 70);
       },
       "DataSourceException: Could not check the history of " + wifDownAddress + " (address: " + wifDownAddress +
           ")\nCaused by: Exception: Failed to get confirmed history: 500",
       0, 0, {"   ❌ Error fetching transaction history: "}, {"Import complete"},
       [this] {
         // The wallet and its key must survive the failure: the table's last row imports the same
         // id again and expects to be told that it exists.
         EXPECT_TRUE(run(readModel->getWallet("wif-down")).has_value());
         EXPECT_TRUE(run(secureStorage->getString(KeyMaterialNames::wifKey("wif-down"))).has_value());
         EXPECT_TRUE(notesOf<WalletImportCompletedEvent>("wif-down").empty());
       }},
      {"an extended key without history ends every chain at the gap limit",
       [this, &historyBefore] {
         // The explorer's counter runs on over the rows, so the check works with the difference: 3
         // chains times a gap of 2 gives 6 lookups.
         historyBefore = fake.count(ExplorerRoute::history);
         // A fixed seed makes the key and its addresses the same on every run; the other tests
         // fill theirs with other bytes, which keeps their wallets' addresses apart.
         const std::vector<std::uint8_t> seed(32, 0x33);
         const std::string xpriv = bsv::ExtendedPrivateKey::fromSeed(seed, bsv::Network::testnet).toString();
         return ImportWalletMessage::of(
             XprivImport{.walletId = "empty", .xpriv = importSecret(xpriv), .networkType = "test", .addressGapLimit = 2});
       },
       "completed", 0, 0, {"Found 0 addresses with 0 transactions", "Import complete: 0 transactions"},
       {"Registering"},
       [this, &historyBefore, &unusedAtFound] {
         // Two probes on each of the three chains, all kept as unused.
         EXPECT_EQ(fake.count(ExplorerRoute::history) - historyBefore, 6u);
         EXPECT_EQ(unusedAtFound.size(), 6u);
       },
       6},
      {"a WIF key without history looks its one address up", [] { return wifImport("wif-empty", 75); }, "completed",
       0, 0, {"Found no address with history"}, {}, nullptr, 1},
      {"a resumed phrase wallet finds the addresses the wallet generated",
       [this, &hdAddresses] {
         createPhraseWallet("hd1");
         for (int i = 0; i < 2; ++i) command("hd1", std::make_shared<GenerateAddressCommand>("hd1"));
         // The addresses are read back from the wallet rather than derived here, so the row tests
         // that the scan reaches what the wallet itself handed out.
         for (const AddressMetadata& record : run(readModel->getAddressesWithMetadata("hd1", true))) {
           hdAddresses.push_back(record.address);
         }
         // The wallet may hold more addresses than the two asked for, so only a lower bound is set
         // and the row's address count stays at -1.
         EXPECT_GE(hdAddresses.size(), 2u);
         // Every address is paid by the same transaction, so the import must report one
         // transaction however many addresses it finds.
         payAndMine(3, hdAddresses);
         return resumed("hd1");
       },
       "completed", -1, 1, {"   → Wallet hd1 (hd) opened for a resumed import", "   → Xpriv depth: 0 "}, {},
       [this, &hdAddresses] {
         auto completed = notesOf<WalletImportCompletedEvent>("hd1");
         ASSERT_EQ(completed.size(), 1u);
         // Stands in for the count the table could not give: each paid address must count as used.
         EXPECT_EQ(completed[0]->addressCount, static_cast<std::int64_t>(hdAddresses.size()));
         std::vector<std::string> coins;
         for (const BitcoinUtxo& coin : run(readModel->getUTXOs("hd1"))) coins.push_back(coin.address);
         // Both lists are sorted because the order of the coins is not part of the check.
         // Comparing whole lists also catches a coin recorded twice or one missing.
         std::sort(coins.begin(), coins.end());
         std::vector<std::string> expected = hdAddresses;
         std::sort(expected.begin(), expected.end());
         EXPECT_EQ(coins, expected);
       }},
      {"addresses the wallet knows are sent again without a barrier",
       [this] {
         capture.clear();
         // Nothing was mined since the resume before, so the payment already recorded must not be
         // counted again: the row expects 0 transactions.
         return resumed("hd1");
       },
       "completed", -1, 0, {"   → 0 of ", "Import complete: 0 transactions"}, {"address(es) confirmed in the wallet read model"}, nullptr},
      {"a resumed phrase wallet derives its keys with the stored pass phrase",
       [this, &passphraseAddress] {
         createPhraseWallet("hdp");
         // The pass phrase is added after the wallet was made, so only the resume can pick it up
         // from the secure store.
         run(secureStorage->setString(KeyMaterialNames::passphraseKey("hdp"), importSecret("TREZOR")));
         // In BIP39 the pass phrase is part of the seed's salt, so the same words without it give
         // another master key, and the payment below would not be found.
         const crypto::SecretBytes seed = bsv::bip39::mnemonicToSeed(kTestPhrase, "TREZOR");
         const auto master = bsv::ExtendedPrivateKey::fromSeed(seed.view(), bsv::Network::testnet);
         // Chain 0, index 0 directly under the master key: the first receive address a scan of
         // this wallet should try.
         passphraseAddress = importKeyOf(master.deriveChild(0).deriveChild(0)).address.toString();
         // Spends the coinbase of block 4, as the hd1 row has already used that of block 3.
         payAndMine(4, {passphraseAddress});
         return resumed("hdp");
       },
       "completed", 1, 1, {}, {},
       [this, &passphraseAddress] {
         const auto coins = run(readModel->getUTXOs("hdp"));
         ASSERT_EQ(coins.size(), 1u);
         EXPECT_EQ(coins[0].address, passphraseAddress);
       }},
      {"a resumed wallet that does not exist", [this] { return resumed("ghost"); },
       "Cannot resume the import of ghost: the wallet does not exist", 0, 0, {}, {}, nullptr},
      {"a resumed watch-only wallet",
       [this] {
         // Written straight into the read model, past the manager, so a wallet record exists with
         // no key behind it. The stored walletType alone decides how the resume treats it.
         run(readModel->storeWallet("kx", "kx", Value::map({{"walletType", "xpub"}})));
         return resumed("kx");
       },
       "Cannot resume kx: a watch-only wallet is not imported by scanning", 0, 0, {}, {}, nullptr},
      {"a resumed WIF wallet without its key",
       [this] {
         // The wallet is found but its secret is not, so the failure must name the missing entry,
         // built from the key's kind and the wallet id: wallet_wif_kw.
         run(readModel->storeWallet("kw", "kw", Value::map({{"walletType", "wif"}})));
         return resumed("kw");
       },
       "Cannot resume kw: wallet_wif_kw is not in secure storage", 0, 0, {}, {}, nullptr},
      {"a resumed extended-key wallet without its key",
       [this] {
         run(readModel->storeWallet("kp", "kp", Value::map({{"walletType", "xpriv"}})));
         return resumed("kp");
       },
       "Cannot resume kp: wallet_xpriv_kp is not in secure storage", 0, 0, {}, {}, nullptr},
      {"a resumed phrase wallet without its phrase",
       [this] {
         // The type "hd" makes the resume look for a phrase, hence wallet_mnemonic_kh in the
         // expected text.
         run(readModel->storeWallet("kh", "kh", Value::map({{"walletType", "hd"}})));
         return resumed("kh");
       },
       "Cannot resume kh: wallet_mnemonic_kh is not in secure storage", 0, 0, {}, {}, nullptr},
      {"a lock key the wallet takes",
       [] {
         // With a gap of 1 on three unused chains the row expects 3 addresses looked up, so the
         // lock key's own address adds nothing to that figure.
         const std::vector<std::uint8_t> seed(32, 0x44);
         const std::string xpriv = bsv::ExtendedPrivateKey::fromSeed(seed, bsv::Network::testnet).toString();
         return ImportWalletMessage::of(XprivImport{.walletId = "locks",
                                                    .xpriv = importSecret(xpriv),
                                                    .networkType = "test",
                                                    .addressGapLimit = 1,
                                                    .lockKeyWifs = {importSecret(wifOf(71))}});
       },
       "completed", 0, 0, {"   🔑 Lock key " + RegtestChain::key(71).address.toString() + " added"}, {},
       [this] {
         EXPECT_EQ(ImportActorProbe::lockKeyAddresses(*importer),
                   std::set<std::string>{RegtestChain::key(71).address.toString()});
       },
       3},
      {"a new import of a wallet that exists", [] { return wifImport("wif-down", 70); },
       "Wallet creation failed: Wallet already exists", 0, 0, {}, {}, nullptr},
  };
  for (const ImportSetupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Arranging may create wallets, mine blocks or script the explorer, so it has to finish before
    // the request is sent.
    auto request = c.arrange();
    const std::string walletId = request->walletId;
    // The ids hd1 and wif-down are imported twice; dropping the end kept from the first run makes
    // the second be judged by its own.
    ends.erase(walletId);
    auto end = importAndWait(request);
    ASSERT_NE(end, nullptr);
    if (c.end == "completed") {
      auto completed = std::dynamic_pointer_cast<const WalletImportCompletedEvent>(end);
      // The cast gives null for a failure, and the message then shows that failure's error. The
      // ASSERT stops the whole table, since later rows may depend on this one.
      ASSERT_NE(completed, nullptr) << (std::dynamic_pointer_cast<const WalletImportFailedEvent>(end)
                                            ? std::dynamic_pointer_cast<const WalletImportFailedEvent>(end)->error
                                            : end->toString());
      if (c.addressCount >= 0) {
        EXPECT_EQ(completed->addressCount, c.addressCount);
      }
      if (c.addressesLookedUp >= 0) EXPECT_EQ(completed->addressesLookedUp, c.addressesLookedUp);
      EXPECT_EQ(completed->transactionCount, c.transactionCount);
    } else {
      auto failed = std::dynamic_pointer_cast<const WalletImportFailedEvent>(end);
      ASSERT_NE(failed, nullptr) << end->toString();
      EXPECT_EQ(failed->error, c.end);
    }
    for (const auto& fragment : c.logged) EXPECT_TRUE(importLogged(fragment)) << fragment;
    for (const auto& fragment : c.notLogged) EXPECT_FALSE(importLogged(fragment)) << fragment;
    // An ASSERT that fails inside the check leaves only that lambda, so the loop still goes on to
    // the next row.
    if (c.check) c.check();
    // Without this, a line logged by one row could satisfy or break the log checks of the next.
    capture.clear();
  }
}

TEST_F(ImportSetupTest, ALockKeyUnansweredForThirtySecondsIsSkipped) {
  storeHeaders();
  startManager();
  // The manager, except that lock keys never reach a walle
  auto manager = managerRef;
  // Sits between the importer and the manager, and is handed to the importer below in the
  // manager's place.
  auto filtering = spawnScripted("lock-key-filter", [manager](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
    auto wrapped = std::dynamic_pointer_cast<const WalletCommandMessage>(m);
    // The command is dropped with no reply, and the ready future marks the message as handled, so
    // the importer is left to run into its own time limit.
    if (wrapped && std::dynamic_pointer_cast<const AddLockKeyCommand>(wrapped->command)) return makeReadyFuture();
    // Passing on the original sender lets the manager's replies go to the importer instead of to
    // this filter.
    manager->tell(m, self.context().sender());
    return makeReadyFuture();
  });
  startImporter(true, filtering);
  const std::vector<std::uint8_t> seed(32, 0x55);
  const std::string xpriv = bsv::ExtendedPrivateKey::fromSeed(seed, bsv::Network::testnet).toString();
  // Time is read from the event loop's clock, the same one used for the comparison at the end.
  const Duration started = loop->now();
  auto end = importAndWait(ImportWalletMessage::of(XprivImport{.walletId = "slow-lock",
                                                               .xpriv = importSecret(xpriv),
                                                               .networkType = "test",
                                                               .addressGapLimit = 1,
                                                               .lockKeyWifs = {importSecret(wifOf(72))}}));
  // A lock key without an answer costs the import that key, not its completion.
  ASSERT_NE(std::dynamic_pointer_cast<const WalletImportCompletedEvent>(end), nullptr);
  EXPECT_TRUE(importLogged("⚠️ No answer to a lock key within 0:00:30.000000; going on without it"));
  EXPECT_GE(loop->now() - started, Duration::seconds(30));
}

// A lock key whose write waits on the secure store (its keychain's unlock
// prompt before the person) longer than the import's own limit is awaited
// for as long as the store is at it, and is the wallet's before the scan
// begins, rather than skipped and coming too late for it.
TEST_F(ImportSetupTest, ALockKeyWhoseWriteWaitsOnTheStoreIsAwaitedBeforeTheScan) {
  storeHeaders();
  // Only writes to this wallet's lock key entry are held up. 75 seconds is well past the 30 after
  // which an unanswered lock key is skipped, so finishing with the key shows that the wait was
  // extended.
  secureStorage->delayOn(KeyMaterialNames::lockKeysKey("prompted-lock"), Duration::seconds(75),
                         InMemorySecureStorage::kSet);
  startImporter(true);
  const std::vector<std::uint8_t> seed(32, 0x56);
  const std::string xpriv = bsv::ExtendedPrivateKey::fromSeed(seed, bsv::Network::testnet).toString();
  const Duration started = loop->now();
  auto end = importAndWait(ImportWalletMessage::of(XprivImport{.walletId = "prompted-lock",
                                                               .xpriv = importSecret(xpriv),
                                                               .networkType = "test",
                                                               .addressGapLimit = 1,
                                                               .lockKeyWifs = {importSecret(wifOf(73))}}));
  ASSERT_NE(std::dynamic_pointer_cast<const WalletImportCompletedEvent>(end), nullptr);
  EXPECT_GE(loop->now() - started, Duration::seconds(75));
  EXPECT_TRUE(importLogged("the secure store is still at work; waiting on"));
  // The counterpart of the previous test, where the same limit ends in this message.
  EXPECT_FALSE(importLogged("going on without it"));
  const std::string added = "🔑 Lock key " + RegtestChain::key(73).address.toString() + " added";
  EXPECT_TRUE(importLogged(added));
  // Kept in one variable because the two iterators compared below must point into the same vector.
  const std::vector<std::string> lines = importLog();
  const auto keyLine = std::find_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.find(added) != std::string::npos; });
  const auto scanLine = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Phase 2/4: Discovering addresses") != std::string::npos;
  });
  // Iterators of a vector compare by position, so a smaller one means an earlier log line.
  EXPECT_LT(keyLine, scanLine) << "the key is the wallet's before its addresses are looked up";
}

// A new import asked to defer its history makes the wallet (in the read
// model, its key in the secure store, its lock key taken), asks the
// explorer nothing and says so in its completion; a resume of that wallet
// then looks the history up.
TEST_F(ImportSetupTest, ADeferredHistoryMakesTheWalletWithItsKeysAndLooksNothingUp) {
  chain.mineBlocks(4);
  storeHeaders();
  startImporter();
  const std::vector<std::uint8_t> seed(32, 0x66);
  const std::string xpriv = bsv::ExtendedPrivateKey::fromSeed(seed, bsv::Network::testnet).toString();
  struct Case {
    std::string name;
    std::shared_ptr<const ImportWalletMessage> request;
    // The secure store entry that must hold the key afterwards; its name depends on the kind of
    // key.
    std::string keyName;
    std::set<std::string> lockKeys;
  };
  const Case cases[] = {
      {"an extended key with a lock key",
       ImportWalletMessage::of(XprivImport{.walletId = "later-x",
                                           .xpriv = importSecret(xpriv),
                                           .networkType = "test",
                                           .addressGapLimit = 1,
                                           .lockKeyWifs = {importSecret(wifOf(73))},
                                           .deferHistory = true}),
       KeyMaterialNames::xprivKey("later-x"), {RegtestChain::key(73).address.toString()}},
      {"a WIF key",
       ImportWalletMessage::of(WifImport{.walletId = "later-w",
                                         .walletName = "later-w",
                                         .wif = importSecret(wifOf(74)),
                                         .networkType = "test",
                                         .deferHistory = true}),
       KeyMaterialNames::wifKey("later-w"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string walletId = c.request->walletId;
    EXPECT_NE(c.request->toString().find("deferHistory: true"), std::string::npos) << c.request->toString();
    // History and unspent requests are added up, so a lookup by either route would show. The
    // baseline is needed because the previous row's resume has already asked the explorer.
    const std::size_t lookups = fake.count(ExplorerRoute::history) + fake.count(ExplorerRoute::unspent);
    auto completed = std::dynamic_pointer_cast<const WalletImportCompletedEvent>(importAndWait(c.request));
    ASSERT_NE(completed, nullptr);
    EXPECT_TRUE(completed->historyDeferred);
    EXPECT_EQ(completed->addressCount, 0);
    EXPECT_EQ(completed->transactionCount, 0);
    EXPECT_EQ(fake.count(ExplorerRoute::history) + fake.count(ExplorerRoute::unspent), lookups)
        << "the explorer is asked nothing";
    EXPECT_TRUE(run(readModel->getWallet(walletId)).has_value()) << "in the read model";
    EXPECT_TRUE(run(secureStorage->getString(c.keyName)).has_value()) << "its key kept";
    // The WIF row expects an empty set although the row before took a lock key, so the importer
    // must not carry lock keys from one import into the next.
    EXPECT_EQ(ImportActorProbe::lockKeyAddresses(*importer), c.lockKeys) << "its lock keys taken";
    EXPECT_TRUE(importLogged("⏸️ History deferred: wallet " + walletId));
    EXPECT_FALSE(importLogged("Phase 2/4")) << "no discovery";
    for (const std::string& lock : c.lockKeys) EXPECT_TRUE(importLogged("   🔑 Lock key " + lock + " added")) << lock;

    // Its resume looks the history up with the kept key.
    ends.erase(walletId);
    capture.clear();
    // Taken after the deferred import, so the increase checked below belongs to the resume alone.
    const std::size_t historyBefore = fake.count(ExplorerRoute::history);
    auto resumedEnd = std::dynamic_pointer_cast<const WalletImportCompletedEvent>(
        importAndWait(resumed(walletId, 1)));
    ASSERT_NE(resumedEnd, nullptr);
    EXPECT_FALSE(resumedEnd->historyDeferred);
    EXPECT_GT(fake.count(ExplorerRoute::history), historyBefore) << "the resume asks the explorer";
    capture.clear();
  }
}


// A single key's one address counts as used only when the explorer gave it a
// history: without one, its import and a rescan of it find no used address,
// as an extended key without history does; with one, it counts, and so it
// does when its transactions could not be fetched.
TEST_F(ImportSetupTest, ASingleKeysAddressCountsAsUsedOnlyWhenItHasAHistory) {
  chain.mineBlocks(6);
  // Keys 81 and 82 are paid from different coinbases, and both payments are confirmed by the
  // single block mined next; key 80 gets nothing.
  const bsv::Transaction paid = fund(1, {bsv::TxOutput{7000, RegtestChain::key(81).lockingScript()}});
  const bsv::Transaction unfetched = fund(2, {bsv::TxOutput{8000, RegtestChain::key(82).lockingScript()}});
  chain.mine();
  storeHeaders();
  // The raw form the explorer gives for key 82's transaction is another's.
  fake.lie(unfetched.txid(), paid.toHex());
  startImporter();
  struct Case {
    const char* name;
    std::string walletId;
    std::uint32_t key;
    bool rescan;
    std::int64_t used;
    std::int64_t recorded;
    std::int64_t failed;
    std::string found;  // the discovery's last report
  };
  // The rescan must come after the first row, which creates the wallet it resumes.
  const Case cases[] = {
      {"a key without history", "unused", 80, false, 0, 0, 0, "Found no address with history"},
      {"a rescan of it", "unused", 80, true, 0, 0, 0, "Found no address with history"},
      {"a key with history", "paid", 81, false, 1, 1, 0, "Found 1 address with 1 transactions"},
      {"a key whose transaction cannot be fetched", "unfetched", 82, false, 1, 0, 1,
       "Found 1 address with 1 transactions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    // Both runs of "unused" report under the same wallet id, so old notes would mix with the
    // rescan's.
    notes.clear();
    ends.erase(c.walletId);
    auto completed = std::dynamic_pointer_cast<const WalletImportCompletedEvent>(
        importAndWait(c.rescan ? resumed(c.walletId) : wifImport(c.walletId, c.key)));
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(completed->addressCount, c.used);
    EXPECT_EQ(completed->transactionCount, c.recorded);
    EXPECT_EQ(completed->transactionsFailed, c.failed);
    EXPECT_TRUE(importLogged("   ✅ Found " + std::to_string(c.used) + " used addresses"));
    std::shared_ptr<const WalletImportProgressEvent> lastFound;
    for (const auto& p : notesOf<WalletImportProgressEvent>(c.walletId)) {
      // Each discovery report replaces the one before, which leaves the closing "Found" report
      // rather than a "Scanning" one.
      if (p->step == ImportStep::discovering) lastFound = p;
    }
    ASSERT_NE(lastFound, nullptr);
    // This text counts what the history lists, not what was fetched: key 82 reads "1 transactions"
    // although none was recorded.
    EXPECT_EQ(lastFound->message, c.found);
    EXPECT_EQ(lastFound->addressesFound, c.used);
    EXPECT_EQ(lastFound->totalAddresses, c.used);
    // The key's address is the wallet's whatever its history.
    const std::string address = RegtestChain::key(c.key).address.toString();
    EXPECT_TRUE(run(readModel->getAddressMetadata(c.walletId, address)).has_value());
  }
}

}  // namespace
}  // namespace qm::wallet::testing
