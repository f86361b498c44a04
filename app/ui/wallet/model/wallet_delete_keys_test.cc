// Delete Permanently through the whole stack: wallets of every kind are made
// as the person makes them (the import page over the real wallet worker on
// the test network, a phrase wallet the worker creates with what a restore
// writes beside it), then each is deleted from its page with the wallet
// password given, and the keychain is listed: no name carries the deleted
// wallet's id, and every name of the other wallets is still there. A wallet
// deleted while its import runs leaves nothing either. Lookups go to a
// loopback block explorer.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/db_service.h"
#include "app/services/app_lock_service.h"
#include "app/services/counterparty_stand_in.h"
#include "app/services/device_wallet_secrets.h"
#include "app/services/import_key_derivation.h"
#include "app/services/network_state_test_support.h"
#include "app/services/real_worker_facade_test_support.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/wallet/model/import_progress_model.h"
#include "app/ui/wallet/model/wallet_detail_screen.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/log/logger.h"
#include "testing/fake_block_explorer.h"
#include "testing/regtest_chain.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui {
namespace {

using qm::testing::ExplorerRoute;

// The import under test and the wallets standing beside it take different phrases, so the wallet
// deleted in the second test and the one kept there come from different seeds.
constexpr const char* kDeleteKeysPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr const char* kDeleteKeysOtherPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
// The same path goes into an import request and into the derivation of that request's extended
// key. The two have to agree, so both read this constant.
constexpr const char* kDeleteKeysAccountPath = "m/44'/236'/0'";

// The delete dialog answered "Delete Permanently"; every other dialog left.
class DeleteKeysDialogs final : public WalletDialogs {
 public:
  Future<std::optional<std::size_t>> choose(ChoiceDialog) override {
    return makeReadyFuture(std::optional<std::size_t>());
  }
  // The count lets deleteFromItsPage prove that a deletion went through the dialog rather than
  // past it. It runs on over all deletions of a test, so callers compare it with its earlier
  // value.
  Future<std::optional<DeleteChoice>> confirmDelete(DeleteDialog) override {
    ++asked;
    return makeReadyFuture(std::optional<DeleteChoice>(DeleteChoice::deleteWallet));
  }
  // Kept rather than dropped: a notice during a deletion counts as a failure, and its body is then
  // printed.
  Future<void> notice(NoticeDialog dialog) override {
    notices.push_back(dialog.body);
    return makeReadyFuture();
  }
  Future<bool> showXpub(XpubDialog) override { return makeReadyFuture(false); }

  int asked = 0;
  std::vector<std::string> notices;
};

// The facade, the import model, the wallet page and the test's own listing are all given the one
// keychain below, so the names a test reads are those the real code left there. The database
// service and the worker likewise share the temporary documents folder, which is how a test sees
// the worker's wallet rows.
class WalletDeleteKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run(databases.openWalletDB("test"));
    configDb = run(databases.openConfigDB());
    facade = app::testing::facadeOverRealWorker(keychain, documents.path(), explorer.baseUrl(), workerLines);
    // Given to the facade before it initializes. The import model and the page get this same
    // object, so a single network->set reaches them all.
    facade->setNetworkState(network);
    run(facade->initialize(nullptr, "test", app::testing::closedTestNetwork()));
    authenticator = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
    appLock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  }
  void TearDown() override {
    // A failed ASSERT leaves a test before its own release, and a lookup may then still be held.
    // Letting it go first keeps the shutdown from meeting an import that waits for an answer.
    explorer.release(ExplorerRoute::history);
    // TearDown also runs after a SetUp that failed, when the facade may be null or not yet
    // initialized.
    if (facade && facade->isInitialized()) run(facade->shutdown());
    run(databases.closeAll());
  }

  template <class T>
  T run(const Future<T>& future) {
    // For a Future<void>, T is void and returning a void expression is allowed, so one helper
    // serves both kinds.
    return loop->runUntilComplete(future);
  }
  // For changes that no future reports, such as a row the worker writes on its own thread. The
  // condition may itself call run, as listed does.
  bool runUntil(const std::function<bool()>& done) { return app::testing::runUntilInRealTime(*loop, done); }

  // An import as the person makes it on the import page, offline: the
  // wallet is made with its keys and its history waits. Its id.
  std::string importOffline(WalletImportRequest request) {
    // Declared before the model, so it is destroyed after it; the model holds a reference to it.
    Lifetime life;
    WalletImportProgressModel::Deps deps;
    std::shared_ptr<app::BitcoinWalletService> wallet = facade;
    deps.wallet = [wallet] { return wallet; };
    deps.keychain = &keychain;
    deps.readWallet = [this](std::string id) {
      return app::WalletQueryService(databases.walletDb()).getWallet(std::move(id));
    };
    deps.showResult = [](ImportResult) {};
    deps.retryImport = [](WalletImportRequest) {};
    deps.formats = [] { return testing::formatsOf("en"); };
    // Asked anew on each call, not fixed when the model is made. With the network offline it
    // answers true, which is what leaves the history waiting below.
    deps.nothingAnswers = [network = network] { return !app::canCheckHistory(network->facts()); };
    WalletImportProgressModel model(std::move(request), std::move(deps), life.ref());
    run(model.start());
    EXPECT_TRUE(model.walletId().has_value());
    // ASSERT cannot be used in a function that returns a value, so a failed import gives back an
    // empty id, and the test stops on that itself.
    if (!model.walletId()) return {};
    const std::string id = *model.walletId();
    // Two separate things are waited for: the model reporting that the history waits, and the
    // wallet's row reaching the database. One does not show the other.
    EXPECT_TRUE(runUntil([&] { return model.historyWaits() && listed(id); })) << "step: " << model.stepText();
    return id;
  }
  static WalletImportRequest phraseImport(const char* name, const char* phrase, const char* passphrase) {
    WalletImportRequest request;
    request.walletName = name;
    request.mnemonic = host::secretText(phrase);
    request.passphrase = host::secretText(passphrase);
    request.accountPath = kDeleteKeysAccountPath;
    // Reads the phrase and pass phrase back from the request, so both must be set before this
    // line.
    request.xpriv =
        app::ImportKeyDerivation::xprivForMnemonic(*request.mnemonic, "test", *request.passphrase, kDeleteKeysAccountPath);
    request.gapLimit = 1;
    return request;
  }
  // Callers give one of the two keys and std::nullopt for the other; which one is set decides the
  // kind of wallet made.
  static WalletImportRequest keyImport(const char* name, std::optional<crypto::SecretBytes> wif,
                                       std::optional<crypto::SecretBytes> xpriv) {
    WalletImportRequest request;
    request.walletName = name;
    request.wif = std::move(wif);
    request.xpriv = std::move(xpriv);
    request.gapLimit = 1;
    return request;
  }
  // Different numbers give different keys: 61 is the wallet to be deleted, 62 the one kept. The
  // encoding is for testnet, to match the network the facade was started on.
  static crypto::SecretBytes wifOf(std::uint32_t key) {
    return host::secretText(bsv::toWif(qm::testing::RegtestChain::key(key).privateKey, bsv::Network::testnet, true));
  }
  // A phrase wallet the worker creates, as the wallet creation does.
  std::string createPhraseWallet(const std::string& id, const char* phrase) {
    auto creating = std::make_shared<const app::worker::CreateWalletCommand>(app::worker::CreateWalletKeys{
        .walletId = id, .walletName = "Created", .mnemonic = host::secretText(phrase)});
    // The answer is matched by wallet id, so an event about another wallet is not taken for this
    // one. The row is then waited for separately.
    auto created = run(facade->request<app::worker::WalletCreatedEvent>(
        creating, [id](const app::worker::WalletCreatedEvent& e) { return e.walletId == id; }));
    EXPECT_TRUE(created->success) << created->error.value_or("");
    EXPECT_TRUE(runUntil([&] { return listed(id); }));
    return id;
  }
  bool listed(const std::string& id) {
    return run(app::WalletQueryService(databases.walletDb()).getWallet(id)).has_value();
  }

  std::vector<std::string> names() { return run(keychain.listKeys("")); }
  // Matches the id anywhere in the name, so an entry with a prefix the test does not know is found
  // too. "wallet_mnemonic_w-created" belongs to "w-created". No id may be part of another, and an
  // empty id would match every entry, hence the checks for empty ids in the tests.
  std::set<std::string> namesOf(const std::string& id) {
    std::set<std::string> out;
    for (const std::string& name : names()) {
      if (name.find(id) != std::string::npos) out.insert(name);
    }
    return out;
  }

  // Delete Permanently on the wallet's page, the wallet password given.
  void deleteFromItsPage(const std::string& id) {
    // The caches belong to the class, not to one query service, so they outlast the short-lived
    // services made in listed and in the import.
    app::WalletQueryService::clearCaches();
    Lifetime life;
    WalletDetailScreen::Deps deps;
    deps.wallet = facade;
    deps.walletDb = databases.walletDb();
    deps.configDb = configDb;
    deps.identityDb = configDb;
    deps.names = std::make_shared<app::StandInCounterpartyResolver>(
        [](std::string) { return makeReadyFuture(std::optional<std::string>()); });
    deps.appLock = appLock;
    deps.keychain = &keychain;
    deps.dialogs = dialogs;
    deps.clipboard = std::make_shared<Clipboard>(std::make_shared<FakeClipboardBackend>());
    deps.snacks = snacks->handle();
    deps.formats = [] { return testing::formatsOf("en"); };
    deps.network = network;
    WalletDetailScreen page(std::move(deps), IndividualWallet{id, "Shown", 0}, life.ref());
    page.start();
    // A failure here returns from this helper only; the calling test goes on, and its own wait for
    // the row to vanish then fails as well.
    ASSERT_TRUE(runUntil([&] { return !page.loading(); }));
    const int asked = dialogs->asked;
    run(page.deleteWallet());
    EXPECT_EQ(dialogs->asked, asked + 1) << "the delete dialog was not shown";
    // The message is built only when the expectation fails, and then the list has a first element.
    EXPECT_TRUE(dialogs->notices.empty()) << dialogs->notices.front();
  }
  // Empties the queue while reading it, so the next deletion is checked against its own messages
  // alone. The text is copied before dismiss, since the pointer leads into the queue.
  std::vector<std::string> snackTexts() {
    std::vector<std::string> out;
    while (const SnackMessage* m = snacks->current()) {
      out.push_back(m->text);
      snacks->dismiss();
    }
    return out;
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 2, 9, 0));
  // While this is held, the loop waits in real time for the worker's thread instead of moving its
  // virtual clock ahead. Declared after the loop, it is given up before the loop is destroyed.
  EventLoop::ExternalWork waitForTheWorker = loop->beginExternalWork();
  LogCapture logs;
  std::shared_ptr<app::testing::WorkerLines> workerLines = std::make_shared<app::testing::WorkerLines>();
  qm::testing::RegtestChain chain;
  qm::testing::FakeBlockExplorer explorer{chain};
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  app::DbService databases{app::DbService::Options{[this] { return makeReadyFuture(std::string(documents.path())); }}};
  std::shared_ptr<db::Database> configDb;
  // Offline at first, so imports make their wallet and stop short of the history; the second test
  // switches it to answering.
  std::shared_ptr<app::FixedNetworkState> network =
      std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::offline());
  // Declared after the keychain, folder and explorer it was built over, so this reference to it
  // goes before they do.
  std::shared_ptr<app::BitcoinWalletService> facade;
  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> authenticator;
  std::shared_ptr<app::AppLockService> appLock;
  std::shared_ptr<DeleteKeysDialogs> dialogs = std::make_shared<DeleteKeysDialogs>();
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
};

TEST_F(WalletDeleteKeysTest, ADeletedWalletOfEveryKindLeavesNoKeyAndTheOthersKeepEveryOne) {
  struct Case {
    const char* name;
    std::string id;
    // The entries the making wrote, by their prefix.
    std::set<std::string> made;
  };
  const crypto::SecretBytes xpriv = app::ImportKeyDerivation::xprivForMnemonic(
      host::secretText(kDeleteKeysOtherPhrase), "test", crypto::SecretBytes(), kDeleteKeysAccountPath);
  // The entries of a braced list are evaluated in order, so each wallet is complete before the
  // next one is begun. The expected prefixes differ by kind: the phrase import leaves six entries,
  // the WIF import a single one.
  std::vector<Case> cases = {
      {"a phrase with a pass phrase, with lock keys",
       importOffline(phraseImport("Phrase", kDeleteKeysPhrase, "extra words")),
       {"wallet_xpriv_", "wallet_hdpubkey_", "wallet_lockkeys_", "quillmoor_import_mnemonic_",
        "quillmoor_import_passphrase_", "quillmoor_import_path_"}},
      {"an extended private key", importOffline(keyImport("Xpriv", std::nullopt, xpriv)),
       {"wallet_xpriv_", "wallet_hdpubkey_"}},
      {"a WIF key", importOffline(keyImport("Single key", wifOf(61), std::nullopt)), {"wallet_wif_"}},
      {"a created phrase wallet with what a restore writes beside it", createPhraseWallet("w-created", kDeleteKeysOtherPhrase),
       {"wallet_mnemonic_", "wallet_hdpubkey_", "wallet_passphrase_", "wallet_private_key_"}},
  };
  {
    // Written before the names are recorded, so these two entries count among what the deletion
    // must remove: they are the wallet_passphrase_ and wallet_private_key_ names expected of the
    // created wallet.
    app::DeviceWalletSecrets::Map restored;
    restored.emplace_back("passphrase", host::secretText("restored pass phrase"));
    restored.emplace_back("privateKey", host::secretText("restored raw key"));
    run(app::DeviceWalletSecrets::write(keychain, "w-created", std::move(restored)));
  }
  // A wallet that stays, so that every other one may go.
  const std::string kept = importOffline(keyImport("Kept", wifOf(62), std::nullopt));
  ASSERT_FALSE(kept.empty());

  // Every wallet's names before the first deletion.
  std::map<std::string, std::set<std::string>> before;
  // Taken once all five wallets exist, so that a later difference can only come from a deletion.
  for (const Case& c : cases) before[c.id] = namesOf(c.id);
  before[kept] = namesOf(kept);

  std::size_t deleted = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.id.empty());
    // What the making left, named by the wallet's id.
    std::set<std::string> made;
    for (const std::string& prefix : c.made) made.insert(prefix + c.id);
    // Whole sets are compared, so an unexpected entry fails as surely as a missing one. A new kind
    // of keychain entry has to be added to the lists above.
    EXPECT_EQ(before[c.id], made);

    deleteFromItsPage(c.id);
    EXPECT_TRUE(runUntil([&] { return !listed(c.id); })) << "the worker kept the wallet";
    ++deleted;
    EXPECT_EQ(namesOf(c.id), std::set<std::string>{}) << "a name still carries the deleted wallet's id";
    // Starts after i because the earlier wallets are already gone. With four cases and i = 1,
    // cases 2 and 3 are compared; the kept wallet is compared separately each time.
    for (std::size_t j = i + 1; j < cases.size(); ++j) {
      EXPECT_EQ(namesOf(cases[j].id), before[cases[j].id]) << "an entry of " << cases[j].name << " went with it";
    }
    EXPECT_EQ(namesOf(kept), before[kept]) << "an entry of the kept wallet went with it";
    EXPECT_EQ(snackTexts(), std::vector<std::string>{"Wallet deleted"});
  }
  EXPECT_EQ(deleted, cases.size());
  // Without this, the comparisons of the kept wallet could pass by matching one empty set with
  // another.
  EXPECT_FALSE(before[kept].empty());
}

TEST_F(WalletDeleteKeysTest, AWalletDeletedWhileItsImportRunsLeavesNoKey) {
  // Made without an import: nothing of it waits for the explorer.
  const std::string kept = createPhraseWallet("w-kept", kDeleteKeysOtherPhrase);
  const std::set<std::string> keptNames = namesOf(kept);
  ASSERT_FALSE(keptNames.empty());

  // The network answers; the explorer holds the import's first lookup.
  network->set(app::FixedNetworkState::answering());
  // Set before the import starts; otherwise the lookup could be answered and the import finished
  // before the deletion.
  explorer.hold(ExplorerRoute::history);
  WalletImportRequest request = phraseImport("Running", kDeleteKeysPhrase, "");
  request.gapLimit = 20;
  // Returns the id at once while the import goes on, unlike importOffline, which waits for its
  // import to settle.
  const std::string id = facade->startWalletImport(request.gapLimit,
                                                   app::ImportKeyDerivation::lockKeysForMnemonic(
                                                       *request.mnemonic, "test", crypto::SecretBytes()),
                                                   "Running", std::nullopt, request.xpriv);
  // Both signs are needed: a lookup has reached the explorer, so the import is under way, and the
  // row exists, so there is a wallet to open and delete.
  ASSERT_TRUE(runUntil([&] { return explorer.count(ExplorerRoute::history) > 0 && listed(id); }));
  ASSERT_TRUE(facade->importRunning(id));
  // Shows that keys were there to remove; the empty set after the deletion would prove nothing
  // otherwise.
  EXPECT_FALSE(namesOf(id).empty());

  deleteFromItsPage(id);
  // Checked without waiting: the keys must be gone by the time deleteWallet completes, even with
  // the import still held.
  EXPECT_EQ(namesOf(id), std::set<std::string>{}) << "a name still carries the deleted wallet's id";
  // The held lookup is answered and the import ends: nothing of the wallet
  // comes back.
  explorer.release(ExplorerRoute::history);
  EXPECT_TRUE(runUntil([&] { return !facade->importRunning(id) && !listed(id); }));
  // The same check again, now for a key that the end of the import might have written after the
  // deletion.
  EXPECT_EQ(namesOf(id), std::set<std::string>{});
  EXPECT_EQ(namesOf(kept), keptNames);
  // Exactly one message: the import's end adds none of its own to the page's queue.
  EXPECT_EQ(snackTexts(), std::vector<std::string>{"Wallet deleted"});
}

}  // namespace
}  // namespace qm::ui
