/*
 * Runs the model on a virtual event loop against a fake block explorer and checks its texts,
 * tiles, scan results and import requests. A rig owns the loop, chain, explorer, keychain and
 * message queue, and builds dependencies whose callbacks count or record what the model does.
 * Tests store key material before loading the model, because the key is read once, then adjust
 * selection and gap limit, start a scan and compare the outcome with histories planted in the
 * explorer. A lookup can be held open, which lets a test act in the middle of a run.
 */
#include "app/ui/wallet/model/explore_derivation_paths_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/models/console_line.h"
#include "app/services/import_key_derivation.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/mnemonic.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/net/http_client.h"
#include "testing/fake_block_explorer.h"
#include "testing/regtest_chain.h"
#include "wallet/chain/whats_on_chain_data_source.h"
#include "wallet/model/bip32.h"

namespace qm::ui {
namespace {

using qm::testing::ExplorerHistoryEntry;
using qm::testing::ExplorerRoute;

// The loading test searches logs and console for the word "winner" from this phrase, so another
// phrase needs another search word, or that check passes without testing anything.
const char* const kExplorePhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
// Suffix of the keychain entry names. Two loading cases spell out full names ending in "w1" and
// must change together with it.
const char* const kExploreWallet = "w1";

// The loopback explorer behind a source that counts its disposals.
class CountingSource final : public wallet::BlockchainDataSource {
 public:
  // The counter is borrowed and must outlive the source; the rig passes the address of its own
  // field, which lets the count be read after the source is gone.
  CountingSource(std::shared_ptr<wallet::BlockchainDataSource> inner, int* disposed)
      : inner_(std::move(inner)), disposed_(disposed) {}
  Future<std::string> getRawTransaction(std::string txid) override { return inner_->getRawTransaction(txid); }
  Future<wallet::MerkleProofData> getMerkleProof(std::string txid) override { return inner_->getMerkleProof(txid); }
  Future<std::vector<wallet::UtxoInfo>> getUtxos(std::string address) override { return inner_->getUtxos(address); }
  Future<std::vector<wallet::TransactionInfo>> getTransactionHistory(std::string address) override {
    return inner_->getTransactionHistory(address);
  }
  Future<std::optional<wallet::OutputSpender>> getOutputSpender(std::string txid, std::int64_t vout) override {
    return inner_->getOutputSpender(txid, vout);
  }
  // Counts calls, not sources: disposing one source twice would give 2, so an expected 1 after a
  // run rules out both a missed and a repeated disposal.
  void dispose() override {
    ++*disposed_;
    inner_->dispose();
  }

 private:
  std::shared_ptr<wallet::BlockchainDataSource> inner_;
  int* disposed_;
};

// The callbacks from deps() capture this rig's address, so it must stay in place and outlive the
// models built from them. Tests declare the rig first, which destroys it last.
class ExplorerScreenRig {
 public:
  ExploreDerivationPathsModel::Deps deps(std::string network = "test") {
    ExploreDerivationPathsModel::Deps d;
    d.networkName = std::move(network);
    d.keychain = &keychain;
    d.dataSource = [this](const std::string& net) -> std::shared_ptr<wallet::BlockchainDataSource> {
      // Counted as soon as the factory is called, so 0 proves that a run ended before asking for a
      // source.
      ++sourcesMade;
      // Both base addresses lead to the fake explorer, so whichever one the source picks for the
      // network, the request ends up there.
      wallet::WhatsOnChainBaseUrls urls{fake.baseUrl(), fake.baseUrl()};
      auto inner = std::make_shared<wallet::WhatsOnChainDataSource>(net, std::make_shared<net::HttpClient>(), urls);
      return std::make_shared<CountingSource>(inner, &disposed);
    };
    // Agrees at once, so an import goes straight on to the run callback; the stored dialog shows
    // what the user would have been asked.
    d.confirm = [this](ImportConfirmation dialog) {
      dialogs.push_back(dialog);
      return makeReadyFuture(true);
    };
    // Keeps the request instead of importing anything. The request is moved because it carries
    // secrets.
    d.run = [this](WalletImportRequest request) {
      requests.push_back(std::move(request));
      return makeReadyFuture(false);
    };
    d.snacks = queue->handle();
    // Expected texts are written out in English, including number grouping such as "1,000", so the
    // language is fixed here.
    d.formats = [] { return testing::formatsOf("en"); };
    return d;
  }

  // Waits for the write to finish, so a model loaded afterwards finds the entry. The prefix
  // "wallet_xpriv_" becomes the name "wallet_xpriv_w1".
  void store(const std::string& prefix, const std::string& value) {
    loop->runUntilComplete(keychain.setString(prefix + kExploreWallet, host::secretText(value)));
  }
  // Returns with loading finished, so anything the keychain should hold, or fail on, has to be set
  // up before this call.
  std::unique_ptr<ExploreDerivationPathsModel> opened(std::string network = "test") {
    auto m = std::make_unique<ExploreDerivationPathsModel>(kExploreWallet, "Main", deps(std::move(network)), life.ref());
    loop->runUntilComplete(m->loadKey());
    return m;
  }
  // The address m/<chain>/<index> below `path` of the phrase's master key.
  std::string addressAt(const std::string& path, int chain, int index) const {
    // Uses the master key without a pass phrase, so the result fits wallets stored without one. As
    // the scan counts them, chain 0 is receive, 1 is change and 2 is delegated: chain 2, index 1
    // is the second delegated address.
    const auto root = app::DerivationExplorer::rootFor(master(), path);
    const auto key = root.derivePath("m/" + std::to_string(chain) + "/" + std::to_string(index));
    return bsv::Address::fromPublicKey(key.publicKey().publicKey(), bsv::Network::testnet).toString();
  }
  // The pass phrase goes into the seed, so master("extra") and master() are unrelated keys
  // although the words are the same.
  bsv::ExtendedPrivateKey master(const std::string& passphrase = "") const {
    return bsv::ExtendedPrivateKey::fromSeed(bsv::bip39::mnemonicToSeed(kExplorePhrase, passphrase).view(),
                                            bsv::Network::testnet);
  }
  std::string snack() const { return queue->current() ? queue->current()->text : std::string(); }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  // Must stay above the explorer, which is constructed from it.
  qm::testing::RegtestChain chain;
  qm::testing::FakeBlockExplorer fake{chain};
  host::InMemorySecureStorage keychain;
  Lifetime life;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  int sourcesMade = 0;
  int disposed = 0;
  std::vector<ImportConfirmation> dialogs;
  std::vector<WalletImportRequest> requests;
};

// Puts the tiles on one line so that a test compares order, selection and results at once. An own,
// unselected path gives "m [ ] own locked", where "locked" means its check box is disabled. Labels
// and first addresses are left out and need checks of their own.
std::string tilesOf(const ExploreDerivationPathsModel& m) {
  std::string out;
  for (const CandidateTile& t : m.tiles()) {
    out += (out.empty() ? "" : "; ") + t.candidate.path + (t.checked ? " [x]" : " [ ]") + (t.own ? " own" : "") +
           (t.checkEnabled ? "" : " locked") + (t.resultText.empty() ? "" : " " + t.resultText) +
           (t.offersImport ? " +import" : "");
  }
  return out;
}

TEST(ExploreDerivationPathsModel, LoadingTable) {
  struct Case {
    const char* name;
    std::function<void(ExplorerScreenRig&)> setup;
    std::string outcome;
  };
  // In the master key cases the wallet's own path starts unselected and locked while the other
  // candidates start selected. Which path is own follows from the stored key: m for a depth 0 key
  // or a phrase alone, m/44'/236'/0' when the key at that path is stored beside the phrase.
  const Case cases[] = {
      {"a WIF key wins over an extended key",
       [](ExplorerScreenRig& r) {
         r.store("wallet_wif_", "cVt4o7BGAig1UXywgGSmARhxMdzP5qvQsxKkSsc1XEkw3tDTQFpy");
         r.store("wallet_xpriv_", r.master().toString());
       },
       "message This is a single-key (WIF) wallet: it has no derivation paths to explore."},
      {"no key material", [](ExplorerScreenRig&) {},
       "message No key material for this wallet was found in secure storage."},
      {"a keychain failure",
       [](ExplorerScreenRig& r) { r.keychain.failOn("wallet_xpriv_w1", host::InMemorySecureStorage::kGet); },
       "message The wallet keys could not be loaded."},
      {"an extended key of depth 0 is a master key",
       [](ExplorerScreenRig& r) { r.store("wallet_xpriv_", r.master().toString()); },
       "master Custom path m/44'/236'/2' | m [ ] own locked; m/44'/236'/0' [x]; m/44'/0'/0' [x]; m/44'/145'/0' "
       "[x]; m/44'/236'/1' [x]"},
      {"an account-level key has no candidates",
       [](ExplorerScreenRig& r) { r.store("wallet_xpriv_", r.master().derivePath("m/44'/236'/0'").toString()); },
       "account Path relative to this key m/0' | "},
      {"a phrase with its pass phrase and the account key stored",
       [](ExplorerScreenRig& r) {
         // The stored account key comes from the seed with the pass phrase. The tile for
         // m/44'/236'/0' is marked own only if the model applies "extra" as well; without it the
         // derived key would differ from the stored one.
         r.store("wallet_mnemonic_", kExplorePhrase);
         r.store("wallet_passphrase_", "extra");
         r.store("wallet_xpriv_", r.master("extra").derivePath("m/44'/236'/0'").toString());
       },
       "master Custom path m/44'/236'/2' | m [x]; m/44'/236'/0' [ ] own locked; m/44'/0'/0' [x]; m/44'/145'/0' "
       "[x]; m/44'/236'/1' [x]"},
      {"a phrase stored by an import",
       [](ExplorerScreenRig& r) {
         r.loop->runUntilComplete(r.keychain.setString("quillmoor_import_mnemonic_w1", host::secretText(kExplorePhrase)));
       },
       "master Custom path m/44'/236'/2' | m [ ] own locked; m/44'/236'/0' [x]; m/44'/0'/0' [x]; m/44'/145'/0' "
       "[x]; m/44'/236'/1' [x]"},
  };
  for (const auto& c : cases) {
    // A new rig for each case keeps keychain entries and planned failures from reaching the next
    // one.
    ExplorerScreenRig r;
    c.setup(r);
    // Capturing starts after the setup and before the model opens, so the secrecy checks below
    // cover what loading writes.
    app::ConsoleCapture console;
    LogCapture logs;
    auto m = r.opened();
    EXPECT_FALSE(m->loading()) << c.name;
    std::string outcome;
    if (m->message()) {
      outcome = "message " + *m->message();
      // A keychain failure adds the store's sentence, if it has one.
      if (outcome.rfind("message The wallet keys could not be loaded.", 0) == 0) {
        outcome = "message The wallet keys could not be loaded.";
      }
    } else {
      // The key is read in this branch alone, since a model with a message may have no key to
      // dereference.
      outcome = std::string(m->key()->isMaster ? "master " : "account ") + m->customPathLabel() + " " +
                m->customPathHint() + " | " + tilesOf(*m);
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
    for (const auto& line : console.lines()) EXPECT_EQ(line.find("winner"), std::string::npos) << c.name;
    EXPECT_FALSE(logs.contains("winner")) << c.name;
    // "prv" is common to the serialised prefixes xprv and tprv, so an extended private key of
    // either network would be found.
    EXPECT_FALSE(logs.contains("prv")) << c.name;
    EXPECT_EQ(m->message().value_or("").find("prv"), std::string::npos) << c.name;
  }
}

TEST(ExploreDerivationPathsModel, CardsAndCustomPaths) {
  ExplorerScreenRig r;
  r.store("wallet_xpriv_", r.master().toString());
  auto m = r.opened();
  EXPECT_EQ(m->keyCard().rfind("Starting from the seed of \"Main\".", 0), 0u);
  EXPECT_EQ(m->bannerDetail(), "Each path is scanned for Testnet history.");
  // Five candidates less the wallet's own path m, which is not selected.
  EXPECT_EQ(m->scanButtonText(), "Scan 4 paths");

  // Spaces alone count as an empty path.
  m->setPathText("  ");
  m->addCustomPath();
  EXPECT_EQ(r.snack(), "Enter a path");
  // Dismissed so that the next check reads a new message and not this one.
  r.queue->dismiss();
  // 2147483648 is 2^31, one above the largest index a path step can name, since the upper half of
  // the 32-bit range is for hardened steps. The rejected text stays in the field to be corrected.
  m->setPathText("m/44'/2147483648");
  m->addCustomPath();
  EXPECT_EQ(r.snack(), "2147483648 is out of range.");
  EXPECT_EQ(m->pathText(), "m/44'/2147483648");
  r.queue->dismiss();
  // Matches the listed m/44'/0'/0' once the spaces are trimmed: the count stays 5, no message
  // appears and the field keeps its text, spaces included.
  m->setPathText(" m/44'/0'/0' ");
  m->addCustomPath();
  EXPECT_EQ(m->candidates().size(), 5u);
  EXPECT_EQ(m->pathText(), " m/44'/0'/0' ");
  EXPECT_EQ(r.snack(), "");
  m->setPathText("m/7");
  m->addCustomPath();
  EXPECT_EQ(m->candidates().back().path, "m/7");
  EXPECT_TRUE(m->selected().contains("m/7"));
  EXPECT_EQ(m->pathText(), "");

  // The own path cannot be selected.
  m->toggle("m");
  EXPECT_FALSE(m->selected().contains("m"));
  m->toggle("m/7");
  EXPECT_FALSE(m->selected().contains("m/7"));

  // Position 7 is the last gap step, 1000. Below, 0.4 rounds to position 0, which is 5.
  m->setGapPosition(7);
  EXPECT_EQ(m->gapLimit(), 1000);
  EXPECT_EQ(m->gapLimitText(), "Gap limit: 1,000");
  m->setGapPosition(0.4);
  EXPECT_EQ(m->gapLimit(), 5);

  ExplorerScreenRig account;
  account.store("wallet_xpriv_", account.master().derivePath("m/44'/236'/0'").toString());
  auto a = account.opened();
  // Depth 3 because m/44'/236'/0' has three steps below the master key.
  EXPECT_EQ(a->keyCard().rfind("This wallet's key is an account-level key (depth 3)", 0), 0u);
}

TEST(ExploreDerivationPathsModel, RegtestIsRefused) {
  ExplorerScreenRig r;
  r.store("wallet_xpriv_", r.master().toString());
  auto m = r.opened("regtest");
  r.loop->runUntilComplete(m->scan());
  EXPECT_EQ(r.snack(), "Exploration uses WhatsOnChain, which has no regtest.");
  // The refusal comes before a data source is made, so there is nothing to dispose.
  EXPECT_EQ(r.sourcesMade, 0);
  EXPECT_FALSE(m->scanning());
}

TEST(ExploreDerivationPathsModel, ScanShowsEachPathAndImports) {
  ExplorerScreenRig r;
  r.store("wallet_mnemonic_", kExplorePhrase);
  auto m = r.opened();
  // For this path, one transaction at 0/0 and two at 2/1 give 2 addresses and 3 transactions.
  // Address 2/1 is found although 2/0 is unused, because one empty address is within the gap limit
  // of 5.
  r.fake.setHistory(r.addressAt("m/44'/236'/0'", 0, 0), {ExplorerHistoryEntry{std::string(64, 'a'), 100}});
  r.fake.setHistory(r.addressAt("m/44'/236'/0'", 2, 1),
                    {ExplorerHistoryEntry{std::string(64, 'b'), 101}, ExplorerHistoryEntry{std::string(64, 'c'), 102}});
  r.fake.setHistory(r.addressAt("m/44'/0'/0'", 1, 0), {ExplorerHistoryEntry{std::string(64, 'd'), 103}});
  m->setGapPosition(0);
  m->toggle("m/44'/145'/0'");
  m->toggle("m/44'/236'/1'");
  r.loop->runUntilComplete(m->scan());
  // Two paths were scanned through one source: it belongs to the run, not to the path.
  EXPECT_EQ(r.sourcesMade, 1);
  EXPECT_EQ(r.disposed, 1);
  EXPECT_FALSE(m->scanning());
  EXPECT_EQ(tilesOf(*m),
            "m [ ] own locked; m/44'/236'/0' [x] 2 addresses used (1 receive, 0 change, 1 delegated), 3 transactions "
            "+import; m/44'/0'/0' [x] 1 address used (0 receive, 1 change), 1 transaction +import; m/44'/145'/0' [ ]; "
            "m/44'/236'/1' [ ]");
  const auto tiles = m->tiles();
  EXPECT_EQ(tiles[1].firstAddress, r.addressAt("m/44'/236'/0'", 0, 0));
  EXPECT_EQ(tiles[1].result, CandidateTile::Result::history);

  // A second scan keeps the results of paths no longer selected.
  m->toggle("m/44'/236'/0'");
  // The selection is now m/44'/0'/0' and m/44'/145'/0'. The deselected m/44'/236'/0' is not
  // scanned again, yet keeps its result and its import offer.
  m->toggle("m/44'/145'/0'");
  r.loop->runUntilComplete(m->scan());
  EXPECT_EQ(r.disposed, 2);
  EXPECT_EQ(tilesOf(*m),
            "m [ ] own locked; m/44'/236'/0' [ ] 2 addresses used (1 receive, 0 change, 1 delegated), 3 transactions "
            "+import; m/44'/0'/0' [x] 1 address used (0 receive, 1 change), 1 transaction +import; m/44'/145'/0' [x] "
            "No history within the gap limit; m/44'/236'/1' [ ]");

  // Scanned with gap 5, imported with 20, with the phrase and the path.
  r.loop->runUntilComplete(m->importAsWallet("m/44'/236'/0'"));
  ASSERT_EQ(r.dialogs.size(), 1u);
  EXPECT_EQ(r.dialogs[0].walletName, "Main · BIP44, BSV coin type");
  EXPECT_EQ(r.dialogs[0].addressLabel,
            "First receive address (" + l10n::derivationPathArgument(false, "m/44'/236'/0'/0/0") + ")");
  EXPECT_EQ(r.dialogs[0].address, r.addressAt("m/44'/236'/0'", 0, 0));
  ASSERT_EQ(r.dialogs[0].details.size(), 2u);
  EXPECT_EQ(r.dialogs[0].details[0], (std::pair<std::string, std::string>{"Path", "m/44'/236'/0'"}));
  EXPECT_EQ(r.dialogs[0].details[1], (std::pair<std::string, std::string>{"Found", "2 addresses, 3 transactions"}));
  ASSERT_EQ(r.requests.size(), 1u);
  const WalletImportRequest& q = r.requests[0];
  EXPECT_EQ(q.gapLimit, 20);
  EXPECT_EQ(q.accountPath, "m/44'/236'/0'");
  // Stops the test here if a secret is absent, since the lines below dereference all three.
  ASSERT_TRUE(q.mnemonic && q.passphrase && q.xpriv);
  EXPECT_EQ(host::secretTextView(*q.mnemonic), kExplorePhrase);
  // The pass phrase is present but empty, as none was stored with the phrase.
  EXPECT_EQ(host::secretTextView(*q.passphrase), "");
  // The key handed over is the one at the scanned path, not the master key.
  EXPECT_EQ(host::secretTextView(*q.xpriv), r.master().derivePath("m/44'/236'/0'").toString());
  EXPECT_FALSE(q.wif);
  EXPECT_FALSE(q.walletId);
  // The own path offers no import.
  r.loop->runUntilComplete(m->importAsWallet("m"));
  // Still the one dialog from before: the own path is turned away before the user is asked.
  EXPECT_EQ(r.dialogs.size(), 1u);
}

TEST(ExploreDerivationPathsModel, StopKeepsThePartialResultAndScansNoFurther) {
  ExplorerScreenRig r;
  r.store("wallet_mnemonic_", kExplorePhrase);
  auto m = r.opened();
  r.fake.setHistory(r.addressAt("m/44'/236'/0'", 0, 0), {ExplorerHistoryEntry{std::string(64, 'a'), 100}});
  // Held before the scan starts, so the first history lookup stays unanswered and the run can be
  // examined while it waits.
  r.fake.hold(ExplorerRoute::history);
  auto scanning = m->scan();
  r.loop->runUntil([&] { return r.fake.count(ExplorerRoute::history) >= 1; });
  EXPECT_TRUE(m->scanning());
  // The first candidate, m, is the wallet's own and unselected, so the scan begins with the
  // second.
  EXPECT_EQ(m->currentPath(), "m/44'/236'/0'");
  EXPECT_EQ(m->scanButtonText(),
            "Scanning " + l10n::derivationPathArgument(false, "m/44'/236'/0'") + " (0 addresses checked) — stop");
  // Takes effect on the button at once, while the lookup is still pending; the run itself ends
  // after the release below.
  m->requestStop();
  EXPECT_EQ(m->scanButtonText(), "Stopping…");
  r.fake.release(ExplorerRoute::history);
  r.loop->runUntilComplete(scanning);
  EXPECT_FALSE(m->scanning());
  EXPECT_EQ(m->currentPath(), std::nullopt);
  EXPECT_EQ(m->scanButtonText(), "Scan 4 paths");
  EXPECT_EQ(r.disposed, 1);
  // Four paths were selected, but the stop is seen before the second begins, so one result exists.
  // It includes the held lookup, whose answer still counted as a used receive address.
  ASSERT_EQ(m->results().size(), 1u);
  const auto& partial = m->results().at("m/44'/236'/0'");
  EXPECT_EQ(partial.usedReceive, 1);
  EXPECT_EQ(r.fake.count(ExplorerRoute::history), 1u);
}

TEST(ExploreDerivationPathsModel, ClosingTheScreenStopsAndDisposes) {
  ExplorerScreenRig r;
  r.store("wallet_xpriv_", r.master().toString());
  auto m = std::make_unique<ExploreDerivationPathsModel>(kExploreWallet, "Main", r.deps(), r.life.ref());
  r.loop->runUntilComplete(m->loadKey());
  r.fake.hold(ExplorerRoute::history);
  auto scanning = m->scan();
  r.loop->runUntil([&] { return r.fake.count(ExplorerRoute::history) >= 1; });
  // The lifetime ends before the model is destroyed, while the lookup is still held. From here the
  // test uses the future and the rig alone, because the run finishes without its model.
  r.life.end();
  m.reset();
  r.fake.release(ExplorerRoute::history);
  r.loop->runUntilComplete(scanning);
  EXPECT_EQ(r.disposed, 1);
  // No second lookup: destroying the model set the stop flag, which the run shares and can still
  // read.
  EXPECT_EQ(r.fake.count(ExplorerRoute::history), 1u);
}

}  // namespace
}  // namespace qm::ui

namespace qm::ui {
namespace {

// A path whose one activity is a payment still unmined (made minutes ago) has
// a history all the same: its address is used, the payment counts among its
// transactions, and its import is offered.
TEST(ExploreDerivationPathsModel, OnlyUnconfirmedActivityIsAHistoryOnItsWay) {
  ExplorerScreenRig r;
  r.store("wallet_mnemonic_", kExplorePhrase);
  auto m = r.opened();
  // Mined first, because the payment below spends a coinbase coin.
  r.chain.mine();
  const auto address = bsv::Address::fromString(r.addressAt("m/44'/236'/1'", 0, 0));
  const bsv::Transaction tx = r.chain.spend({r.chain.coinbaseCoin(1)}, qm::testing::RegtestChain::key(1),
                                            {bsv::TxOutput{2500, address.lockingScript()}});
  // No block is mined after this, so the payment stays unconfirmed during the scan.
  r.fake.addToMempool(tx);
  // Leaves m/44'/236'/1' as the one path to scan; it is the last candidate, hence tiles.back()
  // below.
  for (const char* path : {"m/44'/236'/0'", "m/44'/0'/0'", "m/44'/145'/0'"}) m->toggle(path);
  m->setGapPosition(0);
  r.loop->runUntilComplete(m->scan());
  const auto tiles = m->tiles();
  EXPECT_EQ(tiles.back().result, CandidateTile::Result::history);
  // A delegated count of zero is left out of the text, while a change count of zero is written.
  EXPECT_EQ(tiles.back().resultText, "1 address used (1 receive, 0 change), 1 transaction");
  EXPECT_TRUE(tiles.back().offersImport);
}

}  // namespace
}  // namespace qm::ui

namespace qm::ui {
namespace {

// Without a factory of its own a run asks the explorer at the host its
// dependencies name (the build's when none).
TEST(ExploreDerivationPathsModel, WithoutASourceOfItsOwnARunAsksTheExplorerAtItsHost) {
  ExplorerScreenRig r;
  r.store("wallet_mnemonic_", kExplorePhrase);
  const std::string used = r.addressAt("m/44'/236'/0'", 0, 0);
  r.fake.setHistory(used, {ExplorerHistoryEntry{std::string(64, 'a'), 100}});
  ExploreDerivationPathsModel::Deps deps = r.deps();
  // Empties the rig's factory, which makes the model build its own source from the host set next.
  deps.dataSource = nullptr;
  deps.explorerHost = r.fake.baseUrl();
  ExploreDerivationPathsModel m(kExploreWallet, "Main", std::move(deps), r.life.ref());
  r.loop->runUntilComplete(m.loadKey());
  m.setGapPosition(0);
  for (const char* path : {"m/44'/0'/0'", "m/44'/145'/0'", "m/44'/236'/1'"}) m.toggle(path);
  r.loop->runUntilComplete(m.scan());
  ASSERT_TRUE(m.results().contains("m/44'/236'/0'"));
  EXPECT_TRUE(m.results().at("m/44'/236'/0'").hasHistory());
  EXPECT_EQ(r.sourcesMade, 0) << "the rig's own factory was used";
  // Without this check the loop below would pass when no request was made at all.
  ASSERT_GT(r.fake.count(ExplorerRoute::history), 0u);
  for (const auto& request : r.fake.requests()) EXPECT_EQ(request.network, "test") << request.target;
}

TEST(ExploreDerivationPathsModel, AFailureEscapingTheRunIsRaisedAfterItsCleanUp) {
  ExplorerScreenRig r;
  r.store("wallet_mnemonic_", kExplorePhrase);
  ExploreDerivationPathsModel::Deps deps = r.deps();
  // Throws while the run is being set up, before a path is scanned, so the results must stay
  // empty.
  deps.dataSource = [](const std::string&) -> std::shared_ptr<wallet::BlockchainDataSource> {
    throw StateError("no HTTP client");
  };
  ExploreDerivationPathsModel m(kExploreWallet, "Main", std::move(deps), r.life.ref());
  r.loop->runUntilComplete(m.loadKey());
  std::vector<bool> scanningAlong;
  // Added after loading, so the record holds the scan's notifications alone. The expected true,
  // false means one at the start and one after the flag was cleared.
  const std::uint64_t listener = m.addListener([&] { scanningAlong.push_back(m.scanning()); });
  auto scanning = m.scan();
  // Runs the loop without waiting on the future, which keeps the failure inside it. The listener
  // can then be removed before the failure is raised by the EXPECT_THROW line.
  r.loop->runUntilIdle();
  m.removeListener(listener);
  ASSERT_TRUE(scanning.isCompleted());
  EXPECT_THROW(r.loop->runUntilComplete(scanning), StateError);
  EXPECT_EQ(scanningAlong, (std::vector<bool>{true, false})) << "cleared before the failure is raised";
  EXPECT_FALSE(m.scanning());
  EXPECT_EQ(m.currentPath(), std::nullopt);
  EXPECT_TRUE(m.results().empty());
}

}  // namespace
}  // namespace qm::ui
