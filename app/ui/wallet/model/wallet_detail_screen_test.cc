/*
 * Drives the wallet detail screen's model, and the coin, lock and wallets-list models beside it,
 * over real temporary databases and the real wallet facade, with the worker, dialogs and routes
 * scripted. Each test builds a rig, writes rows straight into the database, opens the screen and
 * turns a virtual event loop until pending work has landed, then reads the model's texts and the
 * recorded side effects. Keychain writes and policy changes share one call list, which is how the
 * order of a deletion is checked. Whatever the screen should see at its start must be set before
 * it is opened.
 */
#include "app/services/facade_test_support.h"
#include "app/ui/wallet/model/wallet_detail_screen.h"
#include "app/wallet_worker/held_payment_messages.h"

#include "app/ui/wallet/model/coin_widgets.h"
#include "app/ui/wallet/model/coins_panel_model.h"
#include "app/ui/wallet/model/lock_coins_model.h"
#include "app/ui/wallet/model/locked_coins_model.h"
#include "app/ui/wallet/model/splitting_screen_model.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "app/l10n/app_localizations.h"
#include "app/models/db_service.h"
#include "app/services/backup_rows.h"
#include "app/services/network_state_test_support.h"
#include "app/services/wallet_list_rule.h"
#include "app/services/amounts.h"
#include "app/services/app_lock_service.h"
#include "app/services/counterparty_stand_in.h"
#include "app/services/wallet_bridge_test_support.h"
#include "app/services/wallet_policy_service.h"
#include "app/services/wallet_type_shown.h"
#include "app/ui/shell/model/wallets_pane_model.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/ui/core/fake_ports.h"
#include "platform/crypto/random.h"
#include "platform/db/database.h"
#include "platform/host/preferences.h"
#include "platform/host/combined_device_authenticator.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/secret_service/secret_service_secure_storage.h"
#include "platform/host/wallet_password_authenticator.h"
#include "app/services/stored_list_read.h"
#include "app/ui/widgets/model/auth_prompt_model.h"
#include "app/ui/widgets/model/snack_messages.h"
#include "testing/private_keyring.h"
#include "platform/log/logger.h"
#include "testing/fake_wallet_worker.h"
#include "testing/keychain_read_failures.h"
#include "testing/scripted_device_authenticator.h"
#include "testing/wallets_of_database.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/block_header_entity.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::ui {
namespace {

using app::testing::settle;
using app::testing::settleUntil;
using qm::testing::FakeWalletReply;
using qm::testing::FakeWalletWorker;

// ---- fakes ----

// The keychain, recording every write and removal in the shared call list.
class RecordingKeychain final : public host::InMemorySecureStorage {
 public:
  // Holds the list by reference, so the list must be built before this object and outlive it; the
  // rig declares it first for that reason. Both overrides note the call before handing it on, so a
  // write or removal that is made to fail still shows up in the list. Reads are not noted.
  explicit RecordingKeychain(std::vector<std::string>& calls) : calls_(calls) {}
  Future<void> setString(std::string key, crypto::SecretBytes value) override {
    calls_.push_back("set " + key);
    return InMemorySecureStorage::setString(std::move(key), std::move(value));
  }
  Future<void> delete_(std::string key) override {
    calls_.push_back("delete " + key);
    return InMemorySecureStorage::delete_(std::move(key));
  }

 private:
  std::vector<std::string>& calls_;
};

// The stand-in resolver, made to fail on demand.
class SwitchableResolver final : public app::CounterpartyResolver {
 public:
  explicit SwitchableResolver(std::shared_ptr<app::CounterpartyResolver> inner) : inner_(std::move(inner)) {}
  Future<app::Counterparty> resolve(std::optional<std::string> address, std::optional<std::string> marker) override {
    // The flag is looked at when a name is asked for, not when the resolver is built, so a test
    // can load one page normally and then fail the next. The failure arrives as a failed future
    // rather than a throw. forPeer() does not consult the flag.
    if (fail) return makeFailedFuture<app::Counterparty>(std::make_exception_ptr(StateError("resolver down")));
    return inner_->resolve(std::move(address), std::move(marker));
  }
  Future<app::Counterparty> forPeer(std::string peerId) override { return inner_->forPeer(std::move(peerId)); }
  bool fail = false;

 private:
  std::shared_ptr<app::CounterpartyResolver> inner_;
};

// Dialogs answered from a script, recording what they showed.
class ScriptedDialogs final : public WalletDialogs {
 public:
  Future<std::optional<std::size_t>> choose(ChoiceDialog dialog) override {
    choices.push_back(dialog);
    // An unscripted dialog answers with no value, the same as a scripted std::nullopt: the person
    // closed it without choosing. A test that scripts too few answers therefore sees a dismissal,
    // not a failure, and should check how many dialogs were recorded.
    std::optional<std::size_t> answer;
    if (!choiceAnswers.empty()) {
      answer = choiceAnswers.front();
      choiceAnswers.pop_front();
    }
    return makeReadyFuture(answer);
  }
  Future<std::optional<DeleteChoice>> confirmDelete(DeleteDialog dialog) override {
    // Recorded before the answer is taken, so deletes.size() counts each time the confirmation was
    // shown, including the rounds that Export Keys First brings back.
    deletes.push_back(dialog);
    std::optional<DeleteChoice> answer;
    if (!deleteAnswers.empty()) {
      answer = deleteAnswers.front();
      deleteAnswers.pop_front();
    }
    return makeReadyFuture(answer);
  }
  Future<void> notice(NoticeDialog dialog) override {
    // The title, body and button are joined into one string so that a test can compare the whole
    // notice in a single expectation.
    notices.push_back(dialog.title + " | " + dialog.body + " | " + dialog.ok);
    return makeReadyFuture();
  }
  Future<bool> showXpub(XpubDialog dialog) override {
    xpubs.push_back(dialog);
    return makeReadyFuture(copyXpub);
  }

  // A queue of optionals, so a dismissal can be scripted between two choices: {0, std::nullopt, 1}
  // picks the first row, closes the second dialog and picks the second row of the third.
  std::deque<std::optional<std::size_t>> choiceAnswers;
  std::deque<std::optional<DeleteChoice>> deleteAnswers;
  // What the public key dialog answers: true stands for a press of its copy button, after which
  // the screen writes the key to the clipboard.
  bool copyXpub = false;
  std::vector<ChoiceDialog> choices;
  std::vector<DeleteDialog> deletes;
  std::vector<std::string> notices;
  std::vector<XpubDialog> xpubs;
};

Value workerMap(std::string type, std::initializer_list<std::pair<std::string, Value>> keys) {
  ValueMapBuilder out;
  for (const auto& [k, v] : keys) out.set(k, v);
  return FakeWalletWorker::message(std::move(type), std::move(out).build());
}

// Answers the worker requests whose results the tests read; a request of another type gets no
// scripted reply, and a test that needs its end emits the message itself. The keys echoed from the
// request are dereferenced unchecked, so a request lacking one of them breaks the script instead
// of yielding a half-filled answer.
FakeWalletReply workerScript(const ValueMap& map) {
  const Value* type = map.find("type");
  if (type != nullptr && type->asText() == "SplitUTXOsToBenford") {
    // The counts are fixed whatever was asked for: a split reports five new coins and a fee of 42,
    // so an expectation of 5 tests the way back from the worker and not the plan's arithmetic.
    return {{workerMap("BenfordSplitCompleted", {{"walletId", *map.find("walletId")}, {"transactionCount", Value(1)},
                                                 {"newUtxoCount", Value(5)}, {"totalFeePaid", Value("42")},
                                                 {"success", Value(true)}})}};
  }
  // A lock and an unlock that the wallet makes; the lock's package for the
  // ledger entry.
  if (type != nullptr && type->asText() == "LockCoins") {
    // The request's messageId comes back as requestId, which ties the reply to the call that waits
    // for it. Height and amount are echoed, so the caller reads back what it sent. The transaction
    // id is 63 digits plus one, the 64 characters of a hex id.
    return {{workerMap("CoinsLocked", {{"walletId", *map.find("walletId")}, {"requestId", *map.find("messageId")},
                                       {"success", Value(true)},
                                       {"transactionId", Value(std::string(63, '7') + "1")},
                                       {"ownerAddress", Value("mzOwnerOfTheLock")},
                                       {"lockHeight", *map.find("lockHeight")}, {"sats", *map.find("sats")}})}};
  }
  if (type != nullptr && type->asText() == "TransactionBeef") {
    return {{workerMap("TransactionBeefReady", {{"requestId", *map.find("messageId")}, {"txid", *map.find("txid")},
                                                {"success", Value(true)}, {"beefHex", Value("0100beef00")}})}};
  }
  // Ten satoshis of unlock fee per byte of locking script.
  if (type != nullptr && type->asText() == "QuoteUnlockFee") {
    // Depends on the length alone, so the result is easy to predict: a 25-byte script, stored as
    // 50 hex characters, is quoted at 250 satoshis.
    const std::int64_t length = map.find("lockingScriptLength")->asInt();
    return {{workerMap("UnlockFeeQuoted", {{"requestId", *map.find("messageId")},
                                           {"lockingScriptLength", Value(length)},
                                           {"fee", Value(length * 10)}})}};
  }
  if (type != nullptr && type->asText() == "UnlockCoins") {
    // The 4,800 satoshis are fixed and unrelated to the coin named, so a test that finds them on
    // screen knows that the figure came from the worker's answer and not from the stored lock.
    return {{workerMap("CoinsUnlocked", {{"walletId", *map.find("walletId")}, {"requestId", *map.find("messageId")},
                                         {"utxoKey", *map.find("utxoKey")}, {"success", Value(true)},
                                         {"transactionId", Value(std::string(63, '8') + "2")},
                                         {"sats", Value(4'800)}})}};
  }
  return {};
}

l10n::Formats englishFormats() {
  const l10n::Locale en = l10n::Locale::parse("en");
  return l10n::Formats("en", en, l10n::lookupCatalogue(en));
}

// A coroutine that takes its arguments by value, since the caller's may be gone when the read
// completes. The query object lives in the coroutine's frame and so stays valid across the
// co_await. A wallet without a row gives no name.
Future<std::optional<std::string>> storedName(std::shared_ptr<db::Database> walletDb, std::string walletId) {
  app::WalletQueryService query(std::move(walletDb));
  std::optional<app::WalletInfo> found = co_await query.getWallet(std::move(walletId));
  if (!found) co_return std::nullopt;
  co_return found->name;
}

// Minutes count from noon on 1 March 2026, so a larger number is a newer row: at(2) is 12:02 and
// at(200) is 15:20. Tests order wallets and transactions by this number alone.
DateTime at(int minute) { return DateTime::utc(2026, 3, 1, 12, 0) + Duration::minutes(minute); }

// ---- the rig: a wallet database in a temporary folder, the facade over the
// fake worker, the real policy store, lock service and keychain layers ----

struct Rig {
  // Members are built in the order they are declared, so `calls` exists before the keychain takes
  // a reference to it, and the virtual loop exists before the databases opened in the body.
  Rig() : loop(EventLoop::createVirtual()), keychain(calls), fake(FakeWalletWorker::Options{.script = workerScript}) {
    // The query caches belong to the process and most tests reuse the id w-1, so they are emptied
    // here and again on the way out. Without that a test could be shown rows that an earlier rig
    // had stored.
    app::WalletQueryService::clearCaches();
    walletDb = db::Database::open({dir.path(), "wallet", app::DbService::walletSchemas()});
    configDb = db::Database::open({dir.path(), "config", app::DbService::configSchemas()});
    identityDb = db::Database::open({dir.path(), "identity", app::DbService::identitySchemas()});
    app::BitcoinWalletService::Options options = app::testing::facadeOptionsOver(keychain, documents.path(), fake);
    // As the start-up wires them: the wallets of the database, and the
    // policy store the page reads (the configuration in use when asked).
    options.wallets = std::make_shared<qm::testing::WalletsOfDatabase>(walletDb);
    // Looks up configDb when called, not now, so a test that later swaps the rig's configuration
    // database changes what the facade uses as well.
    options.forgetWalletKind = [this](std::string walletId) {
      return app::WalletPolicyService(configDb).forget(std::move(walletId));
    };
    facade = app::BitcoinWalletService::create(std::move(options));
    authenticator = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
    appLock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
    clipboardBackend = std::make_shared<FakeClipboardBackend>();
    clipboard = std::make_shared<Clipboard>(clipboardBackend);
    // The lookup keeps its own shared pointer to the wallet database and resolves wallet ids to
    // stored names. It sits inside the switchable resolver so that `names->fail` can break it
    // later.
    names = std::make_shared<SwitchableResolver>(std::make_shared<app::StandInCounterpartyResolver>(
        [db = walletDb](std::string id) { return storedName(db, std::move(id)); }));
    // Page loads are logged at a fine level, and loggedPages() counts reads from those messages.
    // The logger is shared by the process, so the destructor puts the level back.
    Logger::get("WalletDetailScreen").setLevel(Level::FINE);
    // Policy changes land in the same list as keychain calls, which lets a test state that a
    // wallet's policy was forgotten after its last key was removed.
    policyListener = app::WalletPolicyService::addChangesListener([this] { calls.push_back("policy changed"); });
  }
  // Taken apart from the outside in: the listener that writes to `calls` goes first, then the
  // screen, then the facade it was using. Work still queued gets a second of virtual time while
  // the databases and the loop exist. A facade that was never started is not shut down.
  ~Rig() {
    Logger::get("WalletDetailScreen").setLevel(std::nullopt);
    app::WalletPolicyService::removeChangesListener(policyListener);
    screen.reset();
    if (facade->isInitialized()) loop->runUntilComplete(facade->shutdown());
    settle(*loop, Duration::seconds(1));
    app::WalletQueryService::clearCaches();
  }

  void startFacade() {
    loop->runUntilComplete(facade->initialize(nullptr, "test"));
    settle(*loop);
  }

  // Stores the wallet's key kind ("hd", "xpriv", ...).
  void walletType(const std::string& id, const std::string& type) {
    // The wallet's row must already be stored. The ASSERT leaves this helper alone and not the
    // test that called it, so a missing row marks the test failed while its body carries on.
    auto rows = wallet::walletMetadataEntitys(*walletDb);
    auto row = rows.findFirst(
        rows.where(wallet::WalletMetadataEntity::kIndexWalletId, db::WhereClause::equalTo({db::DbValue(id)})));
    ASSERT_TRUE(row.has_value());
    row->walletType = type;
    rows.put(*row);
  }
  void wallet(const std::string& id, const std::string& name, int minute, std::int64_t available = 0,
              std::int64_t pending = 0) {
    wallet::WalletMetadataEntity row;
    // An existing row is read first and its fields overwritten, so the record keeps its database
    // id and a second call for the same wallet updates it instead of adding another.
    if (auto old = wallet::walletMetadataEntitys(*walletDb).findFirst(wallet::walletMetadataEntitys(*walletDb).where(
            wallet::WalletMetadataEntity::kIndexWalletId, db::WhereClause::equalTo({db::DbValue(id)})))) {
      row = *old;
    }
    row.walletId = id;
    row.name = name;
    row.walletType = "hd";
    row.network = "test";
    row.createdAt = at(minute);
    row.lastAccessedAt = at(minute);
    // The balance is kept twice, in the summary columns here and as coins below. wallet("w-1",
    // "Daily", 1, 300000000, 50000000) stores the two figures as text plus the coins cw-1a:0,
    // available, and cw-1p:0, pending; a zero amount makes no coin.
    row.confirmedBalance = std::to_string(available);
    row.unconfirmedBalance = std::to_string(pending);
    wallet::walletMetadataEntitys(*walletDb).put(row);
    if (available > 0) coin(id, "c" + id + "a", available, "available");
    if (pending > 0) coin(id, "c" + id + "p", pending, "pending");
  }
  void coin(const std::string& walletId, const std::string& txid, std::int64_t sats, const std::string& status) {
    wallet::BitcoinUtxoEntity row;
    row.walletId = walletId;
    row.txid = txid;
    row.vout = 0;
    // The output index is 0 for each coin made here, so the key is the txid followed by ":0" and
    // the txid alone has to tell coins apart.
    row.utxoKey = txid + ":0";
    row.satoshis = std::to_string(sats);
    row.scriptPubKey = std::string(50, 'a');
    row.status = status;
    // Both the status text and the flag are stored; they are derived from one argument here so
    // that they cannot disagree.
    row.isAvailable = status == "available";
    row.createdAt = at(0);
    wallet::bitcoinUtxoEntitys(*walletDb).put(row);
  }
  void removeWallet(const std::string& id) {
    auto wallets = wallet::walletMetadataEntitys(*walletDb);
    if (auto row = wallets.findFirst(
            wallets.where(wallet::WalletMetadataEntity::kIndexWalletId, db::WhereClause::equalTo({db::DbValue(id)})))) {
      wallets.deleteById(row->id);
    }
  }
  wallet::BitcoinTransactionEntity tx(const std::string& txid, int minute, std::int64_t net) {
    wallet::BitcoinTransactionEntity row;
    // Belongs to w-1 whatever wallet a test has open; a test of another wallet must change the
    // field before put().
    row.walletId = "w-1";
    row.txid = txid;
    row.netAmount = std::to_string(net);
    row.totalInput = "0";
    row.totalOutput = "0";
    row.fee = "0";
    // The sign of the net amount decides the direction, and zero counts as incoming. Totals and
    // fee stay "0", so a test of a move within the wallet has to fill them in.
    row.isIncoming = net >= 0;
    row.isOutgoing = net < 0;
    row.status = "pending";
    row.createdAt = at(minute);
    return row;
  }
  void put(wallet::BitcoinTransactionEntity row) { wallet::bitcoinTransactionEntitys(*walletDb).put(row); }
  // `count` received transactions, the newest first by their minute.
  void transactions(int count) {
    // Ids start at 1000 so that they all have the same length and sort as text. transactions(3)
    // stores t1000, t1001 and t1002 at minutes 0, 1 and 2 with 100, 101 and 102 satoshis, and the
    // screen lists t1002 first.
    for (int i = 0; i < count; ++i) put(tx("t" + std::to_string(1000 + i), i, 100 + i));
  }
  void header(std::int64_t height) {
    wallet::BlockHeaderEntity row;
    // The highest stored header serves the tests as the chain's tip, against which confirmations
    // and lock heights are read.
    row.height = height;
    row.hash = std::string(60, '0') + std::to_string(height);
    row.timestamp = 1700000000;
    row.storedAt = at(0);
    wallet::blockHeaderEntitys(*walletDb).put(row);
  }

  // A new set each time, so a test may change one field before building its own screen. The event
  // source and the network are copied in now: set facadeEvents and network before calling this, or
  // before open(), which calls it.
  WalletDetailScreen::Deps deps() {
    WalletDetailScreen::Deps d;
    d.wallet = facade;
    d.walletDb = walletDb;
    d.configDb = configDb;
    d.identityDb = identityDb;
    d.names = names;
    d.appLock = appLock;
    d.keychain = &keychain;
    d.dialogs = dialogs;
    d.clipboard = clipboard;
    d.snacks = snackQueue->handle();
    d.formats = englishFormats;
    d.markSeen = [this](const std::string& id) { seen.push_back(id); };
    // The rig's own stream lets a test inject single events with no facade started. With
    // facadeEvents set the field stays empty and the screen follows the facade, so messages
    // emitted by the fake worker reach it.
    if (!facadeEvents) d.events = events.stream();
    d.network = network;
    WalletDetailRoutes& r = d.routes;
    r.getPaidCode = [this](const std::string& id, const std::string& name) { opened.push_back("get paid " + id + " " + name); };
    r.sendFlow = [this](const std::string& id) { opened.push_back("send " + id); };
    r.sendToAddress = [this](const std::string& id) {
      opened.push_back("send to address " + id);
      // Read when the route is called, so a test can turn the answer from "nothing was sent" to
      // "money moved" between two calls on one screen.
      return makeReadyFuture(routeAnswer);
    };
    r.moveMoney = [this](const std::string& id) {
      opened.push_back("move " + id);
      return makeReadyFuture(routeAnswer);
    };
    r.payPaymentKey = [this](const std::string& id, const std::string& balance) {
      opened.push_back("pay key " + id + " " + balance);
      return makeReadyFuture();
    };
    r.exportKeys = [this](const std::string& id, const std::string& name) {
      opened.push_back("export " + id + " " + name);
      return makeReadyFuture();
    };
    r.explorePaths = [this](const std::string& id, const std::string& name) {
      opened.push_back("explore " + id + " " + name);
      return makeReadyFuture();
    };
    r.importProgress = [this](const RescanRequest& request) {
      rescans.push_back(request);
      return makeReadyFuture();
    };
    r.lockCoins = [this](LockCoinsInput input) {
      opened.push_back("lock " + input.walletName + " " + input.balance.toString() + " " + input.onTheWay.toString());
      // Keeps the callbacks and amounts the screen hands to the lock dialog, so a test can play
      // the dialog's part and call onLock itself. The next field does the same for the list of
      // locks.
      lockInput = input;
      return makeReadyFuture(routeAnswer);
    };
    r.lockedCoins = [this](LockedCoinsInput input) {
      opened.push_back("locked " + input.walletName);
      lockedInput = input;
      return makeReadyFuture(routeAnswer);
    };
    r.coinsPanel = true;
    return d;
  }

  WalletDetailScreen& open(const std::string& id = "w-1", const std::string& name = "Given", BigInt balance = 0) {
    // Replaces the screen held before, so a reference returned by an earlier open() is dead after
    // the next one. The name and balance given here are what the screen has until the stored
    // wallet is read; idle() lets that read and the first page land.
    screen = std::make_unique<WalletDetailScreen>(deps(), IndividualWallet{id, name, balance}, life.ref());
    screen->start();
    idle();
    return *screen;
  }
  // A millisecond of virtual time is enough for queued reads but far below the half second that
  // events are gathered for, so calling this does not set off a delayed refresh.
  void idle() { settle(*loop, Duration::milliseconds(1)); }
  // The worker's word that an import of `walletId` ended whole (or made the
  // wallet with its history deferred), handled.
  void importCompleted(const std::string& walletId, std::int64_t addresses, std::int64_t transactions,
                       bool deferred = false) {
    // `deferred` separates the two successful ends of an import: false means the history was
    // looked up, true means that the wallet was made and its history is still owed. Needs a facade
    // that has been started, and a screen following it if the page is to react.
    ValueMapBuilder keys;
    keys.set("walletId", Value(walletId));
    keys.set("success", Value(true));
    keys.set("addressCount", Value(addresses));
    keys.set("transactionCount", Value(transactions));
    keys.set("historyDeferred", Value(deferred));
    fake.emit(FakeWalletWorker::message("WalletImportCompleted", std::move(keys).build()));
    idle();
  }
  // Moves the virtual clock by exactly `d`, firing what falls due.
  void advance(Duration d) {
    // Moving the clock fires the timers that have come due; the idle() after it lets the reads
    // those timers started come back, so that a test can look at their results at once.
    loop->advance(d);
    idle();
  }

  // Empties the queue as it reads, so each call returns what was said since the last one. Some
  // tests call it and drop the result to clear earlier messages.
  std::vector<std::string> snackTexts() {
    std::vector<std::string> out;
    while (const SnackMessage* m = snackQueue->current()) {
      out.push_back(m->text);
      snackQueue->dismiss();
    }
    return out;
  }
  std::vector<std::string> loggedPages() const {
    std::vector<std::string> out;
    for (const std::string& m : logs.messages()) {
      // The tail from " in " onwards is cut off because it varies from run to run; what remains
      // is, for example, "loaded 30 transactions at 0 for w-1". A message without that tail is
      // kept whole.
      if (m.rfind("loaded ", 0) == 0) out.push_back(m.substr(0, m.find(" in ")));
    }
    return out;
  }

  // Order matters from here down: members are destroyed in reverse, so the screen goes first, then
  // the services and databases, and the call list that the keychain refers to outlives it.
  std::vector<std::string> calls;
  std::optional<LockCoinsInput> lockInput;
  std::optional<LockedCoinsInput> lockedInput;
  LogCapture logs;
  std::unique_ptr<EventLoop> loop;
  db::testing::TempDir dir;
  db::testing::TempDir documents;
  std::shared_ptr<db::Database> walletDb;
  std::shared_ptr<db::Database> configDb;
  std::shared_ptr<db::Database> identityDb;
  RecordingKeychain keychain;
  FakeWalletWorker fake;
  std::shared_ptr<app::BitcoinWalletService> facade;
  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> authenticator;
  std::shared_ptr<app::AppLockService> appLock;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::shared_ptr<FakeClipboardBackend> clipboardBackend;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<SnackQueue> snackQueue = SnackQueue::create();
  StreamController<app::worker::WalletMessagePtr> events;
  // The screen follows the facade's own event stream instead of `events`.
  bool facadeEvents = false;
  // The network's one state the page reads, as the facade does; none: it
  // answers.
  std::shared_ptr<app::NetworkStateSource> network;
  // The id needed to take the policy listener off again; the listener captures the rig and must
  // not outlive it.
  std::uint64_t policyListener = 0;
  std::shared_ptr<SwitchableResolver> names;
  bool routeAnswer = false;
  std::vector<std::string> seen;
  std::vector<std::string> opened;
  std::vector<RescanRequest> rescans;
  // Ending this makes screens built with its ref() ignore results that arrive later, which is how
  // a test closes a page while its reads are still under way.
  Lifetime life;
  std::unique_ptr<WalletDetailScreen> screen;
};

app::worker::WalletMessagePtr balanceEvent(const std::string& walletId) {
  return std::make_shared<const app::worker::BalanceUpdatedEvent>(
      app::worker::BalanceUpdatedKeys{walletId, "1", "0", "1"});
}
app::worker::WalletMessagePtr importedEvent(const std::string& walletId) {
  return std::make_shared<const app::worker::TransactionImportedEvent>(
      app::worker::TransactionImportedKeys{walletId, "tx", true});
}

// Keeps the rows' order, so comparing the result checks sorting and filtering together.
std::vector<std::string> txids(const std::vector<WalletTransaction>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.txid);
  return out;
}

// ---- state, loading and events ----

TEST(WalletDetailScreenTest, LoadingAndEvents) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> run;
  };
  const Case cases[] = {
      {"the stored status and its confirmations make the row's status, through the screen",
       [](Rig& rig) {
         // With the tip at 100 a transaction in block 100 is in the chain, so it reads as
         // confirmed although its stored status is "failed". The other row has no block and a
         // status the program does not know, which falls back to pending.
         rig.header(100);
         auto mined = rig.tx("mined", 2, 500);
         mined.status = "failed";
         mined.blockHeight = 100;
         rig.put(mined);
         auto odd = rig.tx("odd", 1, 500);
         odd.status = "somethingNew";
         rig.put(odd);
         WalletDetailScreen& s = rig.open();
         ASSERT_EQ(s.rows().size(), 2u);
         EXPECT_EQ(s.rows()[0].status, app::TransactionStatus::confirmed);
         EXPECT_EQ(s.rows()[1].status, app::TransactionStatus::pending);
       }},
      {"a full page keeps paging on; an empty page ends it",
       [](Rig& rig) {
         rig.transactions(30);
         WalletDetailScreen& s = rig.open();
         EXPECT_EQ(s.rows().size(), 30u);
         EXPECT_TRUE(s.hasMore());
         EXPECT_FALSE(s.loading());
         // 30 rows came back for a page of 30, so the screen cannot tell that they were the last
         // and has to ask again. The second page is empty, which ends the paging; a third call
         // makes no read, as the two logged pages show.
         s.loadMore();
         EXPECT_TRUE(s.loadingMore());
         rig.idle();
         EXPECT_EQ(s.rows().size(), 30u);
         EXPECT_FALSE(s.hasMore());
         EXPECT_FALSE(s.loadingMore());
         s.loadMore();
         rig.idle();
         EXPECT_EQ(rig.loggedPages(), (std::vector<std::string>{"loaded 30 transactions at 0 for w-1",
                                                                "loaded 0 transactions at 30 for w-1"}));
       }},
      {"a refresh after 75 rows reads 75 from the start",
       [](Rig& rig) {
         rig.transactions(75);
         WalletDetailScreen& s = rig.open();
         // The pages bring 30, 30 and 15 rows. The last is short, so paging ends there without an
         // empty read.
         s.loadMore();
         rig.idle();
         s.loadMore();
         rig.idle();
         ASSERT_EQ(s.rows().size(), 75u);
         EXPECT_FALSE(s.hasMore());
         for (int i = 0; i < 5; ++i) rig.put(rig.tx("new" + std::to_string(i), 200 + i, 7));
         const auto before = s.generation();
         // The refresh asks for as many rows as are showing, so the list does not shrink under the
         // person. Now 80 rows are stored and 75 come back: the request was filled, so paging
         // opens again. new4, at minute 204, is the newest.
         rig.loop->runUntilComplete(s.refreshTransactions());
         EXPECT_EQ(s.generation(), before + 1);
         EXPECT_EQ(s.rows().size(), 75u);
         EXPECT_EQ(s.rows().front().txid, "new4");
         EXPECT_TRUE(s.hasMore());
       }},
      {"a refresh after 12 rows reads a whole page",
       [](Rig& rig) {
         rig.transactions(12);
         WalletDetailScreen& s = rig.open();
         ASSERT_EQ(s.rows().size(), 12u);
         for (int i = 0; i < 28; ++i) rig.put(rig.tx("more" + std::to_string(i), 100 + i, 5));
         // Fewer than a page was showing, so the refresh asks for a whole page rather than for 12.
         // Of the 40 rows now stored 30 come back, and more remain.
         rig.loop->runUntilComplete(s.refreshTransactions());
         EXPECT_EQ(s.rows().size(), 30u);
         EXPECT_TRUE(s.hasMore());
       }},
      {"two quick filter changes: the first reload's page is dropped",
       [](Rig& rig) {
         rig.put(rig.tx("in", 1, 100));
         rig.put(rig.tx("out", 2, -100));
         WalletDetailScreen& s = rig.open();
         // Neither reload has run when the second begins. Both pages will arrive, and the one
         // started for "received" must not overwrite the rows asked for last.
         s.chooseSegment("received");
         s.chooseSegment("sent");
         EXPECT_TRUE(s.loading());
         rig.idle();
         EXPECT_EQ(s.filterSegment(), "sent");
         EXPECT_EQ(txids(s.rows()), std::vector<std::string>{"out"});
         // The first reload's page arrived too, and was dropped.
         EXPECT_EQ(rig.loggedPages().size(), 3u);
       }},
      {"ten balance updates within 200 ms: one summary read 500 ms after the last, no list refresh",
       [](Rig& rig) {
         WalletDetailScreen& s = rig.open();
         const auto reads = s.infoReads();
         const auto generation = s.generation();
         // Each event restarts the wait. The last one falls about 20 ms before this loop ends, so
         // after 470 ms more the wait stands near 490 ms and nothing has been read; the next 40 ms
         // take it past 500 and one summary read follows.
         for (int i = 0; i < 10; ++i) {
           rig.events.add(balanceEvent("w-1"));
           rig.advance(Duration::milliseconds(20));
         }
         rig.advance(Duration::milliseconds(470));
         EXPECT_EQ(s.infoReads(), reads);
         rig.advance(Duration::milliseconds(40));
         EXPECT_EQ(s.infoReads(), reads + 1);
         rig.advance(Duration::seconds(2));
         EXPECT_EQ(s.infoReads(), reads + 1);
         EXPECT_EQ(s.generation(), generation);
       }},
      {"one imported transaction among the balance updates refreshes the list once",
       [](Rig& rig) {
         WalletDetailScreen& s = rig.open();
         const auto reads = s.infoReads();
         const auto generation = s.generation();
         for (int i = 0; i < 10; ++i) {
           // The fifth event is an imported transaction, and the events after it carry balances
           // alone. What the batch needs must be remembered through them, or the list refresh
           // would be lost when the wait restarts.
           rig.events.add(i == 4 ? importedEvent("w-1") : balanceEvent("w-1"));
           rig.advance(Duration::milliseconds(20));
         }
         rig.advance(Duration::seconds(2));
         EXPECT_EQ(s.infoReads(), reads + 1);
         EXPECT_EQ(s.generation(), generation + 1);
       }},
      {"another wallet's event refreshes this screen; an event that changes nothing does not",
       [](Rig& rig) {
         WalletDetailScreen& s = rig.open();
         rig.put(rig.tx("late", 5, 100));
         // The row "late" is already stored but nothing has told the screen. A plain status
         // message must leave it unseen, and an import into another wallet must bring it in, since
         // a transfer between wallets touches both.
         rig.events.add(std::make_shared<const app::worker::WalletStatusEvent>(
             app::worker::WalletStatusKeys{"syncing", "busy"}));
         rig.advance(Duration::seconds(1));
         EXPECT_TRUE(s.rows().empty());
         rig.events.add(importedEvent("w-other"));
         rig.advance(Duration::seconds(1));
         EXPECT_EQ(txids(s.rows()), std::vector<std::string>{"late"});
       }},
      {"a move to self shows its output total and this wallet",
       [](Rig& rig) {
         // The net loss of 150 is exactly the fee: 100,000 went in and 99,850 came out to the same
         // wallet. Showing -150 would hide what was moved, so the row carries the output total,
         // and the stored counterparty gives way to "this wallet".
         auto self = rig.tx("self", 1, -150);
         self.fee = "150";
         self.totalOutput = "99850";
         self.totalInput = "100000";
         self.primaryCounterparty = "mxSomeoneElse";
         rig.put(self);
         WalletDetailScreen& s = rig.open();
         ASSERT_EQ(s.rows().size(), 1u);
         EXPECT_TRUE(s.rows()[0].isToSelf);
         EXPECT_EQ(s.rows()[0].amount, BigInt(99850));
         const auto texts = walletRowTexts(s.rows()[0], englishFormats());
         EXPECT_EQ(texts.party, "this wallet");
         EXPECT_EQ(texts.amount, "99,850");
         EXPECT_FALSE(texts.received);
       }},
      {"a failed page keeps the rows and stops paging",
       [](Rig& rig) {
         rig.transactions(40);
         WalletDetailScreen& s = rig.open();
         ASSERT_EQ(s.rows().size(), 30u);
         // The rows can still be read from the database, but naming the other side fails, and that
         // fails the page as a whole. Paging stops although ten rows remain, so that scrolling
         // does not repeat the failing read without end.
         rig.names->fail = true;
         s.loadMore();
         rig.idle();
         EXPECT_EQ(s.rows().size(), 30u);
         EXPECT_FALSE(s.hasMore());
         EXPECT_FALSE(s.loadingMore());
         EXPECT_TRUE(rig.logs.contains("Error loading transactions: "));
       }},
      {"a failed refresh keeps the rows and ends the wait of the page it dropped",
       [](Rig& rig) {
         rig.transactions(40);
         WalletDetailScreen& s = rig.open();
         ASSERT_EQ(s.rows().size(), 30u);
         // Two loads overlap: a further page is waiting when the refresh makes its result out of
         // date. The dropped page will not clear loadingMore() itself, so the refresh has to, even
         // when it fails; otherwise the spinner would stay and block later pages.
         s.loadMore();
         rig.names->fail = true;
         unawaited(s.refreshTransactions());
         rig.idle();
         EXPECT_EQ(s.rows().size(), 30u);
         EXPECT_FALSE(s.loadingMore());
         EXPECT_FALSE(s.loading());
         EXPECT_TRUE(rig.logs.contains("Could not refresh the transactions of w-1: "));
       }},
      {"a wallet deleted elsewhere keeps the last summary",
       [](Rig& rig) {
         rig.wallet("w-1", "Stored", 1, 5000);
         WalletDetailScreen& s = rig.open();
         ASSERT_TRUE(s.info());
         EXPECT_EQ(s.name(), "Stored");
         // The read now finds no wallet. Clearing the summary would make the balance vanish from a
         // page still open, so the last known 5,000 satoshis stay.
         rig.removeWallet("w-1");
         rig.loop->runUntilComplete(s.loadInfo());
         ASSERT_TRUE(s.info());
         EXPECT_EQ(s.info()->availableSats, BigInt(5000));
       }},
      {"a wallet never read shows the given name and no balance",
       [](Rig& rig) {
         // No row is stored under this id, so the name comes from the argument and the balance
         // reads as an ellipsis. A zero there would claim something that was never read.
         WalletDetailScreen& s = rig.open("w-none", "Given");
         EXPECT_FALSE(s.info());
         EXPECT_EQ(s.name(), "Given");
         EXPECT_EQ(s.balanceText(), "\u2026");
         EXPECT_EQ(s.spendableText(), std::nullopt);
       }},
      {"the start-up logs, and the first frame marks the payments seen",
       [](Rig& rig) {
         WalletDetailScreen& s = rig.open();
         EXPECT_TRUE(rig.logs.contains("init for w-1"));
         EXPECT_TRUE(rig.seen.empty());
         // Payments are marked as seen when the page has been drawn, not when it starts loading,
         // so a page closed before it appears leaves them unseen.
         s.firstFrameShown();
         EXPECT_TRUE(rig.logs.contains("first frame for w-1"));
         EXPECT_EQ(rig.seen, std::vector<std::string>{"w-1"});
       }},
      {"a read that lands after the screen closed changes nothing",
       [](Rig& rig) {
         rig.transactions(3);
         // Built by hand because open() would let the reads finish. Here start() begins them, the
         // lifetime ends, and then the loop delivers the results: with nothing applied, the screen
         // keeps no rows and its loading state.
         rig.screen = std::make_unique<WalletDetailScreen>(rig.deps(), IndividualWallet{"w-1", "Given", 0},
                                                           rig.life.ref());
         rig.screen->start();
         rig.life.end();
         rig.idle();
         EXPECT_TRUE(rig.screen->rows().empty());
         EXPECT_TRUE(rig.screen->loading());
       }},
  };
  // A fresh rig for each case gives it its own databases, keychain and event stream. The trace
  // adds the case's name to a failure, since the file position is otherwise hard to match to a
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.run(rig);
  }
}

// The worker reports the read model stopped at a journal event it could not
// apply, as it does for a failing event: the page opened before hears it, a
// page opened afterwards shows it at once from the facade, and both clear
// when the worker reports the read model moving again.
TEST(WalletDetailScreenTest, AReadModelBehindItsJournalIsShownWithTheEventsKindUntilItMovesAgain) {
  Rig rig;
  // Must come before open(), which copies the choice of stream into the screen. The facade has to
  // be running too, as it is what turns the worker's message into an event.
  rig.facadeEvents = true;
  rig.startFacade();
  rig.wallet("w-1", "Everyday", 0);
  WalletDetailScreen& before = rig.open();
  EXPECT_EQ(before.readModelNotice(), std::nullopt);

  const std::string notice =
      "Balances and payments shown are behind the wallet's records: the change wallet.utxo.received could not be "
      "applied. It is tried again by itself and at the next start.";
  // A status as the worker sends it.
  auto status = [](std::initializer_list<std::pair<std::string, Value>> pairs) {
    ValueMapBuilder keys;
    for (const auto& [k, v] : pairs) keys.set(k, v);
    return FakeWalletWorker::message("WalletStatus", std::move(keys).build());
  };
  // The counter is taken before the event so that the test can see a redraw was asked for; a
  // notice that changes silently would stay off the screen.
  const auto redraws = before.redraws();
  rig.fake.emit(status({{"status", Value("read_model_behind")},
                        {"message", Value("Bad state: disk I/O error")},
                        {"eventType", Value("wallet.utxo.received")}}));
  settle(*rig.loop);
  EXPECT_EQ(before.readModelNotice(), std::optional<std::string>(notice));
  EXPECT_GT(before.redraws(), redraws);
  // The facade remembers the kind of event and the raw error. The page's sentence uses the kind
  // and leaves the error out.
  EXPECT_EQ(rig.facade->readModelBehind(),
            std::optional<app::ReadModelLag>(app::ReadModelLag{"wallet.utxo.received", "Bad state: disk I/O error"}));

  // A second screen beside the rig's, on the stack and so gone before the rig. It starts after the
  // event has passed and hears nothing, so its notice can come from no other place than the
  // facade's remembered state.
  WalletDetailScreen after(rig.deps(), IndividualWallet{"w-1", "Everyday", 0}, rig.life.ref());
  after.start();
  rig.idle();
  EXPECT_EQ(after.readModelNotice(), std::optional<std::string>(notice));

  // One message must clear three places: the page that heard the fault, the page that read it at
  // its start, and the facade's memory, from which the next page would show it again.
  rig.fake.emit(status({{"status", Value("read_model_resumed")},
                        {"message", Value("Wallet read model applies journal events again")}}));
  settle(*rig.loop);
  EXPECT_EQ(before.readModelNotice(), std::nullopt);
  EXPECT_EQ(after.readModelNotice(), std::nullopt);
  EXPECT_EQ(rig.facade->readModelBehind(), std::nullopt);
}

// A wallet made without its history (offline) says so under its balance and
// in place of "No transactions yet", as its menu offers to resume, and its
// balance reads as not known in place of the figure; while an import of it
// runs, that the history is being checked; once it is checked, the line goes
// and the figure shows. Each change of the facade's pending imports redraws.
TEST(WalletDetailScreenTest, AHistoryNotCheckedIsSaidUntilItIsChecked) {
  Rig rig;
  rig.facadeEvents = true;
  rig.startFacade();
  auto network = std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::offline());
  // One network object goes to both: the facade uses it to decide when to resume, the page to word
  // what it waits for. Setting it to answering later moves the two together.
  rig.facade->setNetworkState(network);
  rig.network = network;
  // The facade hands back the id of the wallet being made, and the row below is stored under it.
  // The page then counts this import as its own.
  const std::string id =
      rig.facade->startWalletImport(20, {}, "Savings", std::nullopt, host::secretText("tprvOwedKey"), true);
  // What the read model holds meanwhile is no history's figure.
  rig.wallet(id, "Savings", 0, 1'500'000);
  WalletDetailScreen& s = rig.open(id, "Savings");
  EXPECT_EQ(s.history(), WalletHistory::checking) << "being made";
  auto completed = [&](bool deferred) { rig.importCompleted(id, 0, 0, deferred); };
  std::uint64_t redraws = s.redraws();
  // The worker reports success, yet with the history deferred. The wallet exists from here on and
  // its history is owed, which is a different state from an import under way and from a finished
  // one.
  completed(true);
  EXPECT_GT(s.redraws(), redraws);
  EXPECT_EQ(s.history(), WalletHistory::owed);
  EXPECT_EQ(s.historyText(), "History not checked yet · waits for WhatsOnChain");
  EXPECT_EQ(s.balanceText(), "Balance not known yet") << "not a 0 its keys may not hold";
  EXPECT_EQ(s.spendableText(), std::nullopt);
  EXPECT_EQ(s.emptyText(), "History not checked yet · waits for WhatsOnChain") << "not 'No transactions yet'";
  // Index 9 is the tenth of the twelve entries and holds the rescan or the resume, depending on
  // whether an import is pending.
  EXPECT_EQ(s.menuItems()[9].text, "Resume Import");
  // A search takes precedence over the history's message: with text in the box an empty list is
  // explained by the search. Clearing it brings the history's message back.
  s.setSearch("abc");
  EXPECT_EQ(s.emptyText(), "Nothing matches");
  s.setSearch("");

  // The network answers: the facade resumes the owed history by itself.
  redraws = s.redraws();
  // Nobody presses anything here. The change of the network's state is enough for the facade to
  // send the owed import again, and the page passes from owed to checking.
  network->set(app::FixedNetworkState::answering());
  rig.idle();
  EXPECT_GT(s.redraws(), redraws);
  EXPECT_EQ(s.history(), WalletHistory::checking);
  EXPECT_EQ(s.historyText(), "Checking the history…");
  EXPECT_EQ(s.balanceText(), "Balance not known yet") << "until the lookup ends";

  redraws = s.redraws();
  completed(false);
  EXPECT_GT(s.redraws(), redraws);
  EXPECT_EQ(s.history(), WalletHistory::checked);
  EXPECT_EQ(s.historyText(), std::nullopt);
  // 1,500,000 satoshis are 0.015 of a coin, shown with four decimals. The figure was stored all
  // along; what has changed is that the history behind it is now checked.
  EXPECT_EQ(s.balanceText(), "0.0150") << "a checked history's figure";
  EXPECT_TRUE(s.spendableText().has_value());
  EXPECT_EQ(s.emptyText(), "No transactions yet");
  EXPECT_EQ(s.menuItems()[9].text, "Rescan History");
}

TEST(WalletDetailScreenTest, PolicyAndActiveWalletFollowTheirNotifiers) {
  Rig rig;
  rig.startFacade();
  WalletDetailScreen& s = rig.open();
  EXPECT_EQ(s.kind(), app::WalletKind::everyday);
  EXPECT_EQ(s.receiveSplit(), app::ReceiveSplit::automatic);
  EXPECT_FALSE(s.isActive());
  // Written through a separate service object over the same database, not through the screen. The
  // new kind reaches the page by the change notice, so the page follows a change made anywhere in
  // the program.
  rig.loop->runUntilComplete(app::WalletPolicyService(rig.configDb).setKind("w-1", app::WalletKind::agent));
  rig.idle();
  EXPECT_EQ(s.kind(), app::WalletKind::agent);
  rig.loop->runUntilComplete(rig.facade->setActiveWalletId("w-1"));
  rig.idle();
  EXPECT_TRUE(s.isActive());
}

// ---- layout ----

TEST(WalletDetailScreenTest, Layout) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> run;
  };
  const Case cases[] = {
      {"spaces only over an empty list: every row, and nothing matches",
       [](Rig& rig) {
         WalletDetailScreen& s = rig.open();
         // The text is compared as typed when the screen decides whether a search is on. Three
         // spaces count as a search, and so the empty list is blamed on it and not on a wallet
         // without payments.
         s.setSearch("   ");
         EXPECT_TRUE(s.visibleRows().empty());
         EXPECT_EQ(s.emptyText(), "Nothing matches");
       }},
      {"pending on an empty wallet: no transactions yet",
       [](Rig& rig) {
         WalletDetailScreen& s = rig.open();
         // Pending is a state and not a direction, so it sets its own flag and leaves the type
         // filter empty. On a wallet without payments the message stays about the wallet.
         s.chooseSegment("pending");
         rig.idle();
         EXPECT_TRUE(s.pendingOnly());
         EXPECT_EQ(s.typeFilter(), std::nullopt);
         EXPECT_EQ(s.emptyText(), "No transactions yet");
       }},
      {"an arrow key with nothing selected selects the first row",
       [](Rig& rig) {
         rig.transactions(3);
         WalletDetailScreen& s = rig.open();
         // Without a selection either direction lands on the first row, here t1002. Once there,
         // three steps down pass t1001 and t1000 and then stay on the last row instead of wrapping
         // round.
         s.move(-1);
         EXPECT_EQ(s.selectedTxid(), "t1002");
         s.clearSelection();
         s.move(+1);
         EXPECT_EQ(s.selectedTxid(), "t1002");
         s.move(+1);
         s.move(+1);
         s.move(+1);
         EXPECT_EQ(s.selectedTxid(), "t1000");
       }},
      {"the 26th of 30 rows starts the next page, the 25th does not",
       [](Rig& rig) {
         rig.transactions(40);
         WalletDetailScreen& s = rig.open();
         // The first move selects row 1, so 25 moves end on row 25 and the next one on row 26,
         // with four rows below it. Moving by keyboard fires the same paging as scrolling, before
         // the end is reached.
         for (int i = 0; i < 25; ++i) s.move(+1);
         EXPECT_FALSE(s.loadingMore());
         s.move(+1);
         EXPECT_TRUE(s.loadingMore());
         rig.idle();
         EXPECT_EQ(s.rows().size(), 40u);
       }},
      {"scrolling within 400 of the end starts the next page",
       [](Rig& rig) {
         rig.transactions(40);
         WalletDetailScreen& s = rig.open();
         // The limit itself does not count: with exactly 400 left nothing is loaded, and just
         // under it the next page starts.
         s.scrolled(400);
         EXPECT_FALSE(s.loadingMore());
         s.scrolled(399.5);
         EXPECT_TRUE(s.loadingMore());
       }},
      {"a search hides the inspected row and clearing it shows it again; the selection stays",
       [](Rig& rig) {
         auto row = rig.tx("abc123", 1, 100);
         row.primaryCounterparty = "mxAlpha";
         rig.put(row);
         WalletDetailScreen& s = rig.open();
         // Tapping selects a row and tapping it again clears it. The inspected row is the selected
         // one while the search lets it show, so hiding and showing come from the filter and the
         // selection itself is not touched.
         s.tapRow("abc123");
         ASSERT_NE(s.inspectedRow(), nullptr);
         s.setSearch("zeta");
         EXPECT_EQ(s.inspectedRow(), nullptr);
         EXPECT_EQ(s.selectedTxid(), "abc123");
         // The search ignores spaces round the text and the case of the letters, and looks in the
         // other side's name. The next one, "c12", is found inside the id abc123, so a part from
         // the middle of an id is enough.
         s.setSearch(" MXALPHA ");
         EXPECT_NE(s.inspectedRow(), nullptr);
         s.setSearch("c12");
         EXPECT_NE(s.inspectedRow(), nullptr);
         s.setSearch("");
         s.tapRow("abc123");
         EXPECT_EQ(s.selectedTxid(), std::nullopt);
       }},
      {"a search finds a name whatever its case, beyond ASCII too",
       [](Rig& rig) {
         auto row = rig.tx("def456", 1, 100);
         row.primaryCounterparty = "\u00C9lodie\u0394";  // Élodie and a capital delta
         rig.put(row);
         WalletDetailScreen& s = rig.open();
         // The cases are swapped against the stored name: a small accented e for the capital,
         // capitals for the Latin letters, a small delta for the capital. Folding ASCII alone
         // would find nothing here.
         s.setSearch("\u00E9LODIE\u03B4");
         ASSERT_EQ(s.visibleRows().size(), 1u);
         EXPECT_EQ(s.visibleRows()[0]->txid, "def456");
       }},
      {"three send entries, four with the payment key",
       [](Rig& rig) {
         WalletDetailScreen& s = rig.open();
         ASSERT_EQ(s.sendMenu().size(), 3u);
         EXPECT_EQ(s.sendMenu()[0].text, "Send to a contact…");
         rig.screen.reset();
         auto deps = rig.deps();
         // The fourth entry depends on the wallet having a payment key. The rig's usual deps leave
         // this lookup unset, hence three entries before; the screen is built again because its
         // deps are fixed when it is made.
         deps.paymentKey = [](const std::string&) { return makeReadyFuture(std::optional<std::string>("02ab")); };
         rig.screen = std::make_unique<WalletDetailScreen>(deps, IndividualWallet{"w-1", "G", 0}, rig.life.ref());
         rig.screen->start();
         rig.idle();
         const auto items = rig.screen->sendMenu();
         ASSERT_EQ(items.size(), 4u);
         EXPECT_EQ(items[3].entry, SendEntry::paymentKey);
         EXPECT_TRUE(items[3].brcBadge);
         rig.loop->runUntilComplete(rig.screen->payPaymentKey());
         EXPECT_EQ(rig.opened.back(), "pay key w-1 0");
       }},
      {"the header with 3 BSV spendable and 0.5 BSV on the way, and without",
       [](Rig& rig) {
         // The figures are in satoshis: 300,000,000 is shown as 3.0000 and 50,000,000 is half a
         // coin waiting for a block. The second wallet has nothing pending, and its line must drop
         // that part rather than show a zero.
         rig.wallet("w-1", "Daily", 1, 300000000, 50000000);
         rig.wallet("w-2", "Plain", 2, 300000000);
         WalletDetailScreen& s = rig.open();
         EXPECT_EQ(s.balanceText(), "3.0000");
         EXPECT_EQ(s.onTheWay(), BigInt(50000000));
         EXPECT_EQ(s.spendableText(),
                   "Available · 300,000,000 sats · 50,000,000 waiting for a block");
         EXPECT_EQ(s.typeText(), "HD wallet");
         WalletDetailScreen& plain = rig.open("w-2");
         EXPECT_EQ(plain.onTheWay(), std::nullopt);
         EXPECT_EQ(plain.spendableText(), "Available · 300,000,000 sats");
       }},
      {"the type line: a phrase import is the phrase's HD wallet, a key import an xpriv wallet",
       [](Rig& rig) {
         rig.wallet("w-1", "From words", 1);
         rig.walletType("w-1", "xpriv");
         rig.wallet("w-2", "From a key", 2);
         rig.walletType("w-2", "xpriv");
         // Both wallets are stored as "xpriv"; they differ in this keychain entry alone, which
         // exists for a wallet imported from a recovery phrase. Its presence is what turns the
         // type line into "HD wallet".
         rig.loop->runUntilComplete(
             rig.keychain.setString(app::ImportedMnemonicKeys::path("w-1"), host::secretText("m/44'/236'/0'")));
         EXPECT_EQ(rig.open("w-1").typeText(), "HD wallet");
         EXPECT_EQ(rig.open("w-2").typeText(), "xpriv wallet");
       }},
      {"the header in a language whose country writes its own digits: both amounts in one set of digits",
       [](Rig& rig) {
         rig.wallet("w-1", "Daily", 1, 300000000, 50000000);
         const l10n::Formats arabic("ar_EG", l10n::Locale::parse("ar"), *l10n::catalogueNamed("ar"));
         auto deps = rig.deps();
         deps.formats = [arabic] { return arabic; };
         rig.screen = std::make_unique<WalletDetailScreen>(deps, IndividualWallet{"w-1", "Daily", 0}, rig.life.ref());
         rig.screen->start();
         rig.idle();
         const std::optional<std::string> line = rig.screen->spendableText();
         ASSERT_TRUE(line.has_value());
         // Western digits, as the catalogue's own texts write theirs: none of
         // Egypt's Arabic-Indic ones beside them.
         EXPECT_EQ(line->find("\u0660"), std::string::npos) << *line;
         EXPECT_EQ(line->find("\u0665"), std::string::npos) << *line;
         EXPECT_NE(line->find(arabic.integer(50000000)), std::string::npos) << *line;
         EXPECT_NE(line->find(app::Amounts::withUnit(arabic, 300000000, app::AmountUnit::sats)), std::string::npos)
             << *line;
       }},
      {"a refused rename gives its message and leaves the stored name",
       [](Rig& rig) {
         rig.startFacade();
         rig.wallet("w-1", "Daily", 1);
         WalletDetailScreen& s = rig.open();
         // rename() returns the refusal as text and shows nothing itself, so the editor can keep
         // what was typed. renameFailed() is the step that puts the message in the snack queue.
         const auto refused = rig.loop->runUntilComplete(s.rename(std::string(41, 'x')));
         ASSERT_TRUE(refused);
         EXPECT_FALSE(refused->empty());
         s.renameFailed(*refused);
         EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{*refused});
         EXPECT_EQ(s.name(), "Daily");
       }},
      {"a send to an address that moved money reloads; one left without does not",
       [](Rig& rig) {
         WalletDetailScreen& s = rig.open();
         const auto generation = s.generation();
         // The route answers false here, as when the person leaves the page without paying, and
         // the list is left alone. With true the list is read again, seen as one more generation.
         rig.loop->runUntilComplete(s.sendToAddress());
         EXPECT_EQ(s.generation(), generation);
         rig.routeAnswer = true;
         rig.loop->runUntilComplete(s.moveToMyWallet());
         EXPECT_EQ(s.generation(), generation + 1);
         EXPECT_EQ(rig.opened, (std::vector<std::string>{"send to address w-1", "move w-1"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.run(rig);
  }
}

// The page and the wallets list name a wallet's kind by separate texts but must agree on what it
// is. Each case stores a key kind, marks it as coming from a phrase or not, and reads both over
// the same database and keychain.
TEST(WalletDetailScreenTest, AWalletIsOfOneKindOnItsPageAndInTheWalletsList) {
  struct Case {
    const char* name;
    std::string storedType;
    bool fromPhrase;
    std::optional<std::string> page;
    std::string list;
  };
  const Case cases[] = {
      {"made here from a phrase", "hd", false, "HD wallet", "HD"},
      {"imported from a recovery phrase: its key is kept as an xpriv", "xpriv", true, "HD wallet", "HD"},
      {"imported from an extended private key", "xpriv", false, "xpriv wallet", "xpriv"},
      {"a single key", "wif", false, "Single-key wallet", "Single key"},
      {"watch-only", "xpub", false, "Watch-only wallet", "Watch-only"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.wallet("w-1", "Imported", 1);
    rig.walletType("w-1", c.storedType);
    if (c.fromPhrase) {
      rig.loop->runUntilComplete(
          rig.keychain.setString(app::ImportedMnemonicKeys::path("w-1"), host::secretText("m/44'/236'/0'")));
    }
    EXPECT_EQ(rig.open("w-1").typeText(), c.page) << c.name;
    // The wallets list over the same stored wallet and keychain, the wallet
    // read as the shell lists it.
    app::WalletQueryService query(rig.walletDb);
    WalletsView view;
    view.wallets = rig.loop->runUntilComplete(query.getAllWallets());
    view.listNumber = 1;
    WalletsPaneModel::Deps deps;
    deps.formats = englishFormats;
    // The list asks the same keychain the page uses which of its wallets came from a phrase. The
    // rig is captured by reference and outlives the pane, which is declared after it.
    deps.phraseImports = [&rig](std::vector<app::WalletInfo> wallets) {
      return app::phraseImportsAmong(rig.keychain, std::move(wallets));
    };
    WalletsPaneModel pane(std::move(deps), std::move(view));
    rig.idle();
    const std::vector<WalletsPaneRow> rows = pane.rows();
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].kind, c.list) << c.name;
  }
}

// Until the keychain has answered, an xpriv wallet may be either kind. The line has to stay empty
// for that time, since showing "xpriv wallet" first and "HD wallet" a second later would state
// something untrue.
TEST(WalletDetailScreenTest, AnXprivWalletsTypeLineWaitsForItsImportOrigin) {
  Rig rig;
  rig.wallet("w-1", "From words", 1);
  rig.walletType("w-1", "xpriv");
  rig.loop->runUntilComplete(
      rig.keychain.setString(app::ImportedMnemonicKeys::path("w-1"), host::secretText("m/44'/236'/0'")));
  // Reads are held back for a second of virtual time; idle() inside open() passes one millisecond,
  // so the page is looked at while the answer is still out.
  rig.keychain.delayOn("", Duration::seconds(1), host::InMemorySecureStorage::kGet);
  WalletDetailScreen& s = rig.open("w-1");
  EXPECT_EQ(s.typeText(), std::nullopt) << "not the xpriv wallet it is not, while the keychain answers";
  rig.advance(Duration::seconds(1));
  EXPECT_EQ(s.typeText(), "HD wallet");
}

// The wallets list over the rig's wallet database, facade and keychain, as
// the shell builds it: the active mark and the kinds the keychain tells.
std::unique_ptr<WalletsPaneModel> walletsPaneOver(Rig& rig, host::SecureStorage& keychain,
                                                  std::shared_ptr<app::BitcoinWalletService> facade) {
  WalletsView view;
  view.wallets = rig.loop->runUntilComplete(app::WalletQueryService(rig.walletDb).getAllWallets());
  view.listNumber = 1;
  WalletsPaneModel::Deps deps;
  deps.formats = englishFormats;
  deps.getActiveWalletId = [facade] { return facade->getActiveWalletId(); };
  deps.activeWalletChanges = [facade] { return facade->activeWalletChanges(); };
  deps.phraseImports = [&keychain](std::vector<app::WalletInfo> wallets) {
    return app::phraseImportsAmong(keychain, std::move(wallets));
  };
  // The pane learns through this listener that the keychain has opened and asks for kinds and the
  // active mark again. The matching removal is wired as well, so that the pane can take its
  // listener off.
  deps.addKeychainOpenedListener = [&keychain](std::function<void()> listener) {
    return keychain.addOpenedListener(std::move(listener));
  };
  deps.removeKeychainOpenedListener = [&keychain](std::uint64_t id) { keychain.removeOpenedListener(id); };
  return std::make_unique<WalletsPaneModel>(std::move(deps), std::move(view));
}

// A wallet imported from a recovery phrase, stored as the active one, read
// while the keychain gives no answer: its page and the wallets list name no
// kind and mark it active nowhere, and both fill in once the keychain opens,
// however it opened: through the program's own unlock, or from outside (the
// desktop's keyring manager), found by the keychain's own look or when a
// page is shown again.
TEST(WalletDetailScreenTest, TheKindShownOnceTheKeychainOpensIsTheWallets) {
  struct Opening {
    const char* name;
    // Opens the keychain with `failure`'s way back, and lets it be found.
    std::function<void(Rig&, const qm::testing::KeychainReadFailure& failure)> open;
    // Only a keychain refused as locked looks by itself.
    bool lockedOnly = false;
  };
  // The ways a keychain may come to be found open. Each first undoes the failure itself and then
  // does the thing that notices it: the unlock, the passing of time, or the check made when a page
  // is shown.
  const Opening openings[] = {
      {"through the program's own unlock",
       [](Rig& rig, const qm::testing::KeychainReadFailure& failure) {
         failure.open(rig.keychain);
         rig.loop->runUntilComplete(rig.keychain.ensureUnlocked());
       }},
      {"from outside, found by the keychain's own look",
       [](Rig& rig, const qm::testing::KeychainReadFailure& failure) {
         failure.open(rig.keychain);
         rig.advance(host::SecureStorage::kOpenedLook);
       },
       true},
      {"from outside, found when a page is shown again",
       [](Rig& rig, const qm::testing::KeychainReadFailure& failure) {
         failure.open(rig.keychain);
         rig.loop->runUntilComplete(rig.keychain.checkOpened());
       }},
  };
  // Each way the keychain can fail to answer is paired with each opening, except that the look of
  // its own accord is tried for a locked one and skipped for the rest.
  for (const auto& c : qm::testing::keychainReadFailures()) {
    for (const Opening& opening : openings) {
      if (opening.lockedOnly && std::string_view(c.name) != "locked") continue;
      SCOPED_TRACE(std::string(c.name) + ", opened " + opening.name);
      Rig rig;
      rig.wallet("w-1", "From words", 1);
      rig.walletType("w-1", "xpriv");
      rig.loop->runUntilComplete(
          rig.keychain.setString(app::ImportedMnemonicKeys::path("w-1"), host::secretText("m/44'/236'/0'")));
      // Written straight to the keychain under the key the facade reads, and before the keychain
      // is closed. The facade therefore has not seen the active wallet yet and must fetch it once
      // reading works again.
      rig.loop->runUntilComplete(
          rig.keychain.setString(app::BitcoinWalletService::activeWalletKeyFor("test"), host::secretText("w-1")));
      // Closed before the screen and the list are made, so their first reads are the ones that
      // fail.
      c.close(rig.keychain);
      WalletDetailScreen& s = rig.open("w-1");
      std::unique_ptr<WalletsPaneModel> pane = walletsPaneOver(rig, rig.keychain, rig.facade);
      rig.idle();
      EXPECT_EQ(s.typeText(), std::nullopt) << "a kind the keychain could not tell";
      EXPECT_FALSE(s.isActive()) << "an active mark the keychain could not tell";
      ASSERT_EQ(pane->rows().size(), 1u);
      // The list shows an empty kind where the page has no type line at all. In both, a failed
      // read stands as "not known" and must not fall back to the xpriv kind or to "not a phrase
      // import".
      EXPECT_EQ(pane->rows()[0].kind, "");
      EXPECT_FALSE(pane->rows()[0].active);
      // Moments later, still closed: nothing is said.
      rig.advance(Duration::seconds(1));
      EXPECT_EQ(s.typeText(), std::nullopt);
      opening.open(rig, c);
      rig.idle();
      EXPECT_EQ(s.typeText(), "HD wallet");
      EXPECT_TRUE(s.isActive());
      EXPECT_EQ(pane->rows()[0].kind, "HD");
      EXPECT_TRUE(pane->rows()[0].active);
    }
  }
}

// ---- the action menu ----

std::vector<std::string> valuesOf(const std::vector<WalletMenuItem>& items) {
  std::vector<std::string> out;
  // A divider is written as "| " before the entry below it, so one list of strings checks the
  // entries, their order and the grouping.
  for (const auto& item : items) out.push_back((item.dividerAbove ? "| " : "") + item.value);
  return out;
}

TEST(WalletDetailScreenTest, ActionMenu) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> run;
  };
  const Case cases[] = {
      {"twelve entries with their dividers; the active wallet's first entry cannot be chosen",
       [](Rig& rig) {
         rig.startFacade();
         WalletDetailScreen& s = rig.open();
         // A snapshot of the entries at this moment; it does not follow later changes, which is
         // why it is fetched again after set_active.
         auto items = s.menuItems();
         EXPECT_EQ(valuesOf(items),
                   (std::vector<std::string>{"set_active", "rename", "kind", "get_paid", "| export", "receive_split",
                                             "coins", "lock", "view_xpub", "rescan", "explore_paths", "| delete"}));
         EXPECT_EQ(items[0].text, "Set as Active");
         EXPECT_TRUE(items[0].enabled);
         EXPECT_EQ(items[2].text, "Wallet kind: Everyday…");
         EXPECT_TRUE(items[11].danger);
         // No wallet row is stored, so the message uses the name given to open(). Afterwards the
         // same first entry reads as a state and is disabled, since choosing it again would change
         // nothing.
         rig.loop->runUntilComplete(s.onMenu("set_active"));
         EXPECT_TRUE(s.isActive());
         EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{"Given set as active wallet"});
         items = s.menuItems();
         EXPECT_EQ(items[0].text, "Active Wallet");
         EXPECT_EQ(items[0].icon, WalletMenuIcon::starFilled);
         EXPECT_FALSE(items[0].enabled);
       }},
      {"a single key offers what one key does: no payment in parts, no xpub, no derivation paths",
       [](Rig& rig) {
         rig.startFacade();
         rig.wallet("w-1", "One key", 1);
         // One key has no derived addresses. Entries resting on derivation go: receive_split,
         // view_xpub and explore_paths. Export, the coins, locking and the rescan stay.
         rig.walletType("w-1", "wif");
         WalletDetailScreen& s = rig.open();
         EXPECT_EQ(valuesOf(s.menuItems()), (std::vector<std::string>{"set_active", "rename", "kind", "get_paid",
                                                                      "| export", "coins", "lock", "rescan",
                                                                      "| delete"}));
       }},
      {"entries whose screens are not connected are left out",
       [](Rig& rig) {
         auto deps = rig.deps();
         // Empty routes also leave coinsPanel unset, so the coins entry goes with the rest. The
         // dividers belong to the groups and not to fixed entries: with export gone, the one above
         // it moves to receive_split, the next entry left.
         deps.routes = WalletDetailRoutes{};
         rig.screen = std::make_unique<WalletDetailScreen>(deps, IndividualWallet{"w-1", "G", 0}, rig.life.ref());
         EXPECT_EQ(valuesOf(rig.screen->menuItems()),
                   (std::vector<std::string>{"set_active", "rename", "kind", "| receive_split", "view_xpub",
                                             "| delete"}));
         EXPECT_TRUE(rig.screen->sendMenu().empty());
       }},
      {"Rescan History, or Resume Import while an import is pending; a Resume Import chosen once the import "
       "ended says that nothing is left to resume and looks nothing up again",
       [](Rig& rig) {
         rig.startFacade();
         WalletDetailScreen& s = rig.open("w-1", "Daily");
         EXPECT_EQ(s.menuItems()[9].value, "rescan");
         EXPECT_EQ(s.menuItems()[9].text, "Rescan History");
         rig.loop->runUntilComplete(s.onMenu("rescan"));
         // Starts an import at the facade, which turns the same menu place from rescan to resume.
         // Both entries open the same request, with the name Daily, a gap limit of 20 and the id
         // w-1, so the two recorded requests are equal.
         rig.facade->resumeWalletImport(20, "w-1", "Daily");
         rig.idle();
         EXPECT_EQ(s.menuItems()[9].value, "resume_import");
         EXPECT_EQ(s.menuItems()[9].text, "Resume Import");
         rig.loop->runUntilComplete(s.onMenu("resume_import"));
         ASSERT_EQ(rig.rescans.size(), 2u);
         EXPECT_EQ(rig.rescans[0], (RescanRequest{"Daily", 20, "w-1"}));
         EXPECT_EQ(rig.rescans[1], rig.rescans[0]);
         EXPECT_TRUE(rig.snackTexts().empty());

         // The import ends whole (a menu opened before reads Resume Import).
         const std::uint64_t redraws = s.redraws();
         rig.importCompleted("w-1", 1, 2);
         EXPECT_GT(s.redraws(), redraws) << "an open menu follows at once";
         EXPECT_EQ(s.menuItems()[9].value, "rescan");
         EXPECT_EQ(s.menuItems()[9].text, "Rescan History");
         // The value of an entry that is no longer offered. The screen checks again whether an
         // import is pending when the entry is pressed, so a late press ends in a message and does
         // not start a whole lookup.
         rig.loop->runUntilComplete(s.onMenu("resume_import"));
         EXPECT_EQ(rig.rescans.size(), 2u) << "no second lookup";
         EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{
                                         "The history of Daily is already checked: there is no import left to resume."});
       }},
      {"a Resume Import left open in a menu opened before the import ended stays one, and pressed after the end it "
       "says that nothing is owed and sends nothing to the worker",
       [](Rig& rig) {
         rig.startFacade();
         // The import's page, as the shell opens it, hands its resume to the
         // facade at once.
         auto deps = rig.deps();
         // The rig's own route merely records the request. This one also passes it to the facade,
         // so that the test can count what truly reaches the worker.
         deps.routes.importProgress = [&rig](const RescanRequest& request) {
           rig.rescans.push_back(request);
           rig.facade->resumeWalletImport(request.gapLimit, request.walletId, request.walletName);
           return makeReadyFuture();
         };
         rig.screen = std::make_unique<WalletDetailScreen>(deps, IndividualWallet{"w-1", "Daily", 0}, rig.life.ref());
         WalletDetailScreen& s = *rig.screen;
         s.start();
         rig.idle();
         // Counts the import requests the worker has received so far; the facade sends the same
         // request for a resume and for a rescan.
         const auto imports = [&rig] {
           std::size_t n = 0;
           for (const ValueMap& m : rig.fake.received()) {
             if (m.find("type")->asText() == "ImportWallet") ++n;
           }
           return n;
         };
         rig.facade->resumeWalletImport(20, "w-1", "Daily");
         rig.idle();
         ASSERT_EQ(imports(), 1u);
         // The menu is opened while the import runs.
         std::vector<std::string> shown;
         // The values an open menu was drawn with. Handing them to menuItemsFollowing() keeps
         // those entries in place while their texts and states are brought up to date.
         for (const WalletMenuItem& item : s.menuItems()) shown.push_back(item.value);
         ASSERT_EQ(shown[9], "resume_import");

         // The import ends whole while the menu is open.
         rig.importCompleted("w-1", 1, 2);
         ASSERT_FALSE(rig.facade->isImportPending("w-1"));
         // menuItems() would offer "rescan" in this place by now. For an open menu the entry stays
         // a resume, since swapping it just before the press would turn one action into another.
         const std::vector<WalletMenuItem> open = s.menuItemsFollowing(shown);
         ASSERT_EQ(open.size(), shown.size());
         EXPECT_EQ(open[9].value, "resume_import") << "the entry the person aims at is not turned into a rescan";
         EXPECT_EQ(open[9].text, "Resume Import");
         EXPECT_EQ(open[0].text, s.menuItems()[0].text) << "the other entries read as the model does now";

         // Pressed 1.3 s after the end.
         rig.advance(Duration::milliseconds(1300));
         rig.loop->runUntilComplete(s.onMenu(open[9].value));
         rig.idle();
         EXPECT_TRUE(rig.rescans.empty()) << "no page of a second lookup";
         EXPECT_EQ(imports(), 1u) << "nothing more sent to the worker";
         EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{
                                         "The history of Daily is already checked: there is no import left to resume."});
         // A menu opened now offers the rescan, as it says, and runs it.
         std::vector<std::string> fresh;
         // A menu opened after the end starts from the current values, so the tenth entry is a
         // rescan. It goes through the route to the facade, which makes the second request at the
         // worker.
         for (const WalletMenuItem& item : s.menuItems()) fresh.push_back(item.value);
         ASSERT_EQ(s.menuItemsFollowing(fresh)[9].value, "rescan");
         rig.loop->runUntilComplete(s.onMenu("rescan"));
         rig.idle();
         EXPECT_EQ(rig.rescans.size(), 1u);
         EXPECT_EQ(imports(), 2u);
       }},
      {"the kind dialog writes only a change, and the state follows the policy",
       [](Rig& rig) {
         WalletDetailScreen& s = rig.open();
         // The three answers are the kind already set, a dismissal, and the other kind. The first
         // two must write nothing, which shows as an empty call list, and the third gives exactly
         // one policy change.
         rig.dialogs->choiceAnswers = {0, std::nullopt, 1};
         rig.calls.clear();
         rig.loop->runUntilComplete(s.onMenu("kind"));
         rig.loop->runUntilComplete(s.onMenu("kind"));
         EXPECT_TRUE(rig.calls.empty());
         ASSERT_EQ(rig.dialogs->choices.size(), 2u);
         const ChoiceDialog& dialog = rig.dialogs->choices[0];
         EXPECT_EQ(dialog.title, "Wallet kind");
         ASSERT_EQ(dialog.rows.size(), 2u);
         EXPECT_TRUE(dialog.rows[0].selected);
         EXPECT_EQ(dialog.rows[0].subtitle, "Pay and get paid. No limits.");
         rig.loop->runUntilComplete(s.onMenu("kind"));
         rig.idle();
         EXPECT_EQ(rig.calls, std::vector<std::string>{"policy changed"});
         EXPECT_EQ(s.kind(), app::WalletKind::agent);
       }},
      {"the receive split dialog: six rows quoting 1,000 satoshis, a change written",
       [](Rig& rig) {
         WalletDetailScreen& s = rig.open();
         // Row 1 is the automatic split, the one in force, so choosing it writes nothing; row 3 is
         // three parts. Row 0 turns the split off and quotes no example, which is why the loop
         // below starts at 1.
         rig.dialogs->choiceAnswers = {1, 3};
         rig.calls.clear();
         rig.loop->runUntilComplete(s.onMenu("receive_split"));
         EXPECT_TRUE(rig.calls.empty());
         const ChoiceDialog& dialog = rig.dialogs->choices[0];
         EXPECT_EQ(dialog.title, "Receive in parts");
         ASSERT_EQ(dialog.rows.size(), 6u);
         EXPECT_EQ(dialog.rows[0].title, "Off");
         EXPECT_TRUE(dialog.rows[1].selected);
         EXPECT_EQ(dialog.rows[5].title, "5 parts");
         for (std::size_t i = 1; i < 6; ++i) {
           EXPECT_NE(dialog.rows[i].subtitle.find("1,000 sats"), std::string::npos) << dialog.rows[i].subtitle;
         }
         rig.loop->runUntilComplete(s.onMenu("receive_split"));
         rig.idle();
         EXPECT_EQ(rig.calls, std::vector<std::string>{"policy changed"});
         EXPECT_EQ(s.receiveSplit(), app::ReceiveSplit::three);
       }},
      {"a split per coin sends no piece size and the count; the others the piece size and 50",
       [](Rig& rig) {
         rig.startFacade();
         WalletDetailScreen& s = rig.open();
         // Two coins of 90,000 and 40,000 satoshis. Both plans carry a count of 7 and a size of
         // 25,000, and the mode decides which of the two is sent: the count for a split per coin,
         // the size for pieces of about that amount.
         const app::UtxoDistribution coins({{"a:0", 90000}, {"b:1", 40000}});
         auto perCoin = rig.loop->runUntilComplete(
             s.runSplit(app::CoinSplitPlan(coins, {"b:1", "a:0"}, {app::SplitSize::perCoin, 7, 25000})));
         EXPECT_EQ(perCoin.newCoins, 5);
         rig.loop->runUntilComplete(
             s.runSplit(app::CoinSplitPlan(coins, {"a:0"}, {app::SplitSize::aboutSats, 7, 25000})));
         // The split's answer has come, but messages may still be on their way; the received list
         // is read after the loop has gone quiet.
         settle(*rig.loop);
         std::vector<ValueMap> sent;
         for (const ValueMap& m : rig.fake.received()) {
           if (m.find("type")->asText() == "SplitUTXOsToBenford") sent.push_back(m);
         }
         ASSERT_EQ(sent.size(), 2u);
         EXPECT_EQ(sent[0].find("partSats"), nullptr);
         // In the split per coin the count of 7 is sent and no partSats key at all, rather than a
         // zero. In the other the size is sent and the count becomes 50, not the plan's 7.
         EXPECT_EQ(sent[0].find("targetUtxoCount")->asInt(), 7);
         EXPECT_EQ(sent[0].find("utxoKeys")->asList().size(), 2u);
         EXPECT_EQ(sent[1].find("partSats")->asInt(), 25000);
         EXPECT_EQ(sent[1].find("targetUtxoCount")->asInt(), 50);
       }},
      {"the extended public key that the keychain could not read is said so, not as none",
       [](Rig& rig) {
         WalletDetailScreen& s = rig.open();
         rig.loop->runUntilComplete(rig.keychain.setString(
             "wallet_mnemonic_w-1", host::secretText("abandon abandon abandon abandon abandon abandon abandon "
                                                     "abandon abandon abandon abandon about")));
         // The wallet does have keys, as the phrase stored above shows, but the read of one of
         // them fails. Saying that no public key is available would be wrong, so the failure gets
         // its own message and no dialog opens.
         rig.keychain.failOn("wallet_xpriv_w-1", host::InMemorySecureStorage::kGet, "no bus");
         rig.loop->runUntilComplete(s.onMenu("view_xpub"));
         EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{"The wallet keys could not be loaded. This device's secure "
                                                              "storage could not be read, so nothing was changed. Try "
                                                              "again."});
         EXPECT_TRUE(rig.dialogs->xpubs.empty());
       }},
      {"the extended public key: none, then copied",
       [](Rig& rig) {
         WalletDetailScreen& s = rig.open();
         rig.loop->runUntilComplete(s.onMenu("view_xpub"));
         EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{"XPub not available for this wallet"});
         EXPECT_TRUE(rig.dialogs->xpubs.empty());
         rig.loop->runUntilComplete(rig.keychain.setString(
             "wallet_mnemonic_w-1", host::secretText("abandon abandon abandon abandon abandon abandon abandon "
                                                     "abandon abandon abandon abandon about")));
         // From here the dialog answers as if its copy button were pressed. The clipboard is
         // compared with the key the dialog showed, so the two cannot drift apart.
         rig.dialogs->copyXpub = true;
         rig.loop->runUntilComplete(s.onMenu("view_xpub"));
         ASSERT_EQ(rig.dialogs->xpubs.size(), 1u);
         EXPECT_EQ(rig.dialogs->xpubs[0].title, "Extended Public Key");
         EXPECT_EQ(rig.clipboardBackend->text(), rig.dialogs->xpubs[0].key);
         EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{"XPub copied to clipboard"});
       }},
      {"a lock and an unlock through the facade over the worker",
       [](Rig& rig) {
         rig.startFacade();
         WalletDetailScreen& s = rig.open("w-1", "Daily");
         rig.loop->runUntilComplete(s.openLockCoins());
         ASSERT_TRUE(rig.lockInput.has_value());
         // The test takes the place of the lock dialog and calls what the screen gave it: 20,000
         // satoshis until block 800,144. Both numbers come back because the scripted worker echoes
         // them, while the unlock below reports the script's fixed 4,800.
         auto locked = rig.loop->runUntilComplete(rig.lockInput->onLock(20'000, 800'144));
         ASSERT_NE(locked, nullptr);
         EXPECT_TRUE(locked->success);
         EXPECT_EQ(locked->sats, 20'000);
         EXPECT_EQ(locked->lockHeight, 800'144);
         rig.loop->runUntilComplete(s.openLockedCoins());
         ASSERT_TRUE(rig.lockedInput.has_value());
         auto unlocked = rig.loop->runUntilComplete(rig.lockedInput->onUnlock("7777:0"));
         ASSERT_NE(unlocked, nullptr);
         EXPECT_TRUE(unlocked->success);
         EXPECT_EQ(unlocked->sats, 4'800);
         std::vector<std::string> sent;
         // The facade sends other requests around a lock as well, so the list is narrowed to the
         // two types whose order is checked here.
         for (const ValueMap& m : rig.fake.received()) {
           const std::string type = m.find("type")->asText();
           if (type == "LockCoins" || type == "UnlockCoins") sent.push_back(type);
         }
         EXPECT_EQ(sent, (std::vector<std::string>{"LockCoins", "UnlockCoins"}));
       }},
      {"the menu's other entries",
       [](Rig& rig) {
         WalletDetailScreen& s = rig.open("w-1", "Daily");
         // The rename entry opens no route; it raises a counter that the header watches to start
         // editing the name.
         rig.loop->runUntilComplete(s.onMenu("rename"));
         EXPECT_EQ(s.renameRequests(), 1u);
         rig.loop->runUntilComplete(s.onMenu("coins"));
         EXPECT_TRUE(s.showCoins());
         rig.loop->runUntilComplete(s.onMenu("get_paid"));
         rig.loop->runUntilComplete(s.onMenu("export"));
         rig.loop->runUntilComplete(s.onMenu("explore_paths"));
         rig.loop->runUntilComplete(s.onMenu("lock"));
         // An unknown value is passed over without an error. The expected list of opened pages,
         // which ends with the lock dialog, shows that it did nothing.
         rig.loop->runUntilComplete(s.onMenu("no such value"));
         EXPECT_EQ(rig.opened, (std::vector<std::string>{"get paid w-1 Daily", "export w-1 Daily",
                                                         "explore w-1 Daily", "lock Daily 0 0"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.run(rig);
  }
}

// ---- deleting a wallet ----

// Every entry a wallet may have in the keychain, in the order the page
// removes them.
std::vector<std::string> keychainRemovals(const std::string& id) {
  // The whole set is asked for, whether or not an entry exists, because the page does not look
  // first. The tests compare the order exactly, so a new kind of keychain entry has to be added
  // here in the place where the page removes it.
  std::vector<std::string> out;
  for (const char* prefix : {"wallet_wif_", "wallet_xpriv_", "wallet_xpub_", "wallet_mnemonic_", "wallet_passphrase_",
                             "wallet_hdpubkey_", "wallet_lockkeys_", "wallet_private_key_", "quillmoor_import_mnemonic_",
                             "quillmoor_import_passphrase_", "quillmoor_import_path_"}) {
    out.push_back(std::string("delete ") + prefix + id);
  }
  return out;
}

// A write of the action menu that fails shows the error message led by
// "The settings could not be saved." (through the error port when the screen
// has one) and changes nothing.
TEST(WalletDetailScreenTest, FailedMenuWritesShowTheErrorMessage) {
  struct Case {
    const char* name;
    const char* entry;
    std::optional<std::size_t> choice;
    bool port;
  };
  const Case cases[] = {
      {"set as active, the keychain refusing", "set_active", std::nullopt, false},
      {"set as active through the error port", "set_active", std::nullopt, true},
      {"the kind, the configuration closed", "kind", 1, false},
      {"the receive split through the error port", "receive_split", 3, true},
  };
  const std::string lead = "The settings could not be saved.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    std::vector<std::string> shown;
    WalletDetailScreen::Deps deps = rig.deps();
    // Half of the cases give the screen an error port. With one the failure goes there and no
    // snack may appear; without one the screen falls back to a snack with the same leading
    // sentence.
    if (c.port) {
      deps.showError = [&shown](const std::exception_ptr& error, const std::string& lead) {
        shown.push_back(lead + " | " + errorText(error));
      };
    }
    rig.screen = std::make_unique<WalletDetailScreen>(deps, IndividualWallet{"w-1", "Given", 0}, rig.life.ref());
    rig.screen->start();
    rig.idle();
    WalletDetailScreen& s = *rig.screen;
    if (c.choice) rig.dialogs->choiceAnswers = {*c.choice};
    // Both stores are broken in each case: the keychain refuses writes and the configuration
    // database is closed. The active mark is kept in the first, the kind and the split in the
    // second, so one set-up fails all three entries.
    rig.keychain.failOn("", host::InMemorySecureStorage::kSet);
    rig.configDb->close();
    rig.calls.clear();
    rig.loop->runUntilComplete(s.onMenu(c.entry));
    rig.idle();

    EXPECT_FALSE(s.isActive());
    EXPECT_EQ(s.kind(), app::WalletKind::everyday);
    // The list is not required to be empty: the keychain notes a write before refusing it, so a
    // failed "set" may stand there. What must be missing is a policy change.
    for (const std::string& call : rig.calls) EXPECT_EQ(call.find("policy changed"), std::string::npos);
    const std::vector<std::string> snacks = rig.snackTexts();
    if (c.port) {
      EXPECT_TRUE(snacks.empty());
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].rfind(lead + " | ", 0), 0u) << shown[0];
    } else {
      ASSERT_EQ(snacks.size(), 1u);
      EXPECT_EQ(snacks[0].rfind(lead, 0), 0u) << snacks[0];
    }
    EXPECT_TRUE(rig.logs.contains("Could not save a setting of w-1: "));
  }
}

// Follows a deletion from the menu entry to the worker's command. The steps run in this order: the
// check for a last wallet, the confirmation, the authentication, the stored record of the
// deletion, a new active wallet if needed, the keys, the policy and the closing message.
TEST(WalletDetailScreenTest, DeleteSequence) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> run;
  };
  const Case cases[] = {
      {"the only wallet is refused and nothing is deleted",
       [](Rig& rig) {
         rig.wallet("w-1", "Daily", 1);
         WalletDetailScreen& s = rig.open();
         // Cleared after opening, so that the list holds what the deletion does and nothing from
         // the set-up. The cases below do the same.
         rig.calls.clear();
         rig.loop->runUntilComplete(s.onMenu("delete"));
         EXPECT_EQ(rig.dialogs->notices, std::vector<std::string>{
                                             "Cannot Delete | You cannot delete your only wallet. Create another "
                                             "wallet first. | OK"});
         EXPECT_TRUE(rig.dialogs->deletes.empty());
         EXPECT_TRUE(rig.calls.empty());
       }},
      {"Export Keys First twice, then Cancel, deletes nothing",
       [](Rig& rig) {
         rig.wallet("w-1", "Daily", 1);
         rig.wallet("w-2", "Other", 2);
         WalletDetailScreen& s = rig.open();
         rig.calls.clear();
         // Exporting is a detour and not an answer: after each export the confirmation comes back.
         // Three dialogs and two exports are therefore recorded, and the cancel ends it before the
         // person is asked to authenticate.
         rig.dialogs->deleteAnswers = {DeleteChoice::exportFirst, DeleteChoice::exportFirst, DeleteChoice::cancel};
         rig.loop->runUntilComplete(s.onMenu("delete"));
         EXPECT_EQ(rig.dialogs->deletes.size(), 3u);
         EXPECT_EQ(rig.dialogs->deletes[0].exportFirst, "Export Keys First");
         EXPECT_EQ(rig.opened, (std::vector<std::string>{"export w-1 Daily", "export w-1 Daily"}));
         EXPECT_EQ(rig.authenticator->promptsShown(), 0u);
         EXPECT_TRUE(rig.calls.empty());
       }},
      {"refused authentication deletes nothing and says nothing",
       [](Rig& rig) {
         rig.wallet("w-1", "Daily", 1);
         rig.wallet("w-2", "Other", 2);
         WalletDetailScreen& s = rig.open();
         rig.calls.clear();
         rig.dialogs->deleteAnswers = {DeleteChoice::deleteWallet};
         rig.authenticator->answer(qm::testing::ScriptedDeviceAuthenticator::Answer::refuses);
         rig.loop->runUntilComplete(s.onMenu("delete"));
         // The reason names the wallet, and it shows that the prompt was reached. A refusal is the
         // person's own decision, so the page stays quiet and leaves the keychain untouched.
         EXPECT_EQ(rig.authenticator->reasons(), std::vector<std::string>{"Delete Daily"});
         EXPECT_TRUE(rig.calls.empty());
         EXPECT_TRUE(rig.snackTexts().empty());
       }},
      {"no way to authenticate: the deletion stops without a message",
       [](Rig& rig) {
         rig.wallet("w-1", "Daily", 1);
         rig.wallet("w-2", "Other", 2);
         WalletDetailScreen& s = rig.open();
         rig.calls.clear();
         rig.dialogs->deleteAnswers = {DeleteChoice::deleteWallet};
         rig.authenticator->setAvailable(false);
         rig.loop->runUntilComplete(s.onMenu("delete"));
         EXPECT_TRUE(rig.calls.empty());
         EXPECT_TRUE(rig.snackTexts().empty());
       }},
      {"the active wallet is replaced by the newest other one before the first key is removed",
       [](Rig& rig) {
         rig.startFacade();
         rig.wallet("w-old", "Oldest", 1);
         rig.wallet("w-1", "Daily", 2);
         rig.wallet("w-new", "Newest", 3);
         // The wallet to be deleted is the middle one by age and the active one, so "newest other"
         // means w-new from minute 3 and not w-old from minute 1. Choosing the first stored wallet
         // instead would be caught.
         rig.loop->runUntilComplete(rig.facade->setActiveWalletId("w-1"));
         WalletDetailScreen& s = rig.open();
         ASSERT_TRUE(s.isActive());
         rig.calls.clear();
         rig.dialogs->deleteAnswers = {DeleteChoice::deleteWallet};
         rig.loop->runUntilComplete(s.onMenu("delete"));
         settle(*rig.loop);
         // The deletion is stored before anything of the wallet changes.
         std::vector<std::string> expected{"set pending_wallet_deletions",
                                           "set " + app::BitcoinWalletService::activeWalletKeyFor("test")};
         for (const auto& removal : keychainRemovals("w-1")) expected.push_back(removal);
         expected.push_back("policy changed");
         EXPECT_EQ(rig.calls, expected);
         EXPECT_EQ(rig.facade->activeWalletId(), "w-new");
         const auto types = rig.fake.receivedTypes();
         EXPECT_NE(std::find(types.begin(), types.end(), "DeleteWallet"), types.end());
         EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{"Wallet deleted"});
       }},
      {"entries that cannot be removed: the others still go, the command is sent, the policy forgotten, and the "
       "page says that a key stayed",
       [](Rig& rig) {
         rig.startFacade();
         rig.wallet("w-1", "Daily", 1);
         rig.wallet("w-2", "Other", 2);
         // Four entries of w-1 and one of w-2. Two of the four will refuse to go; the entry of the
         // other wallet is there to show that a deletion keeps to its own id.
         for (const char* key : {"wallet_lockkeys_w-1", "wallet_hdpubkey_w-1", "quillmoor_import_mnemonic_w-1",
                                 "quillmoor_import_path_w-1", "wallet_xpriv_w-2"}) {
           rig.loop->runUntilComplete(rig.keychain.setString(key, host::secretText("k")));
         }
         WalletDetailScreen& s = rig.open();
         rig.calls.clear();
         // Two removals fail, yet the expected call list below is complete, because the keychain
         // notes an attempt before it fails. One bad entry must not stop the removals that follow
         // it.
         rig.keychain.failOn("wallet_lockkeys_w-1", host::InMemorySecureStorage::kDelete);
         rig.keychain.failOn("quillmoor_import_mnemonic_w-1", host::InMemorySecureStorage::kDelete);
         rig.dialogs->deleteAnswers = {DeleteChoice::deleteWallet};
         rig.loop->runUntilComplete(s.onMenu("delete"));
         settle(*rig.loop);
         std::vector<std::string> expected{"set pending_wallet_deletions"};
         for (const auto& removal : keychainRemovals("w-1")) expected.push_back(removal);
         expected.push_back("policy changed");
         EXPECT_EQ(rig.calls, expected);
         EXPECT_TRUE(rig.logs.contains("Could not remove wallet_lockkeys_w-1 of w-1: "));
         EXPECT_TRUE(rig.logs.contains("Could not remove quillmoor_import_mnemonic_w-1 of w-1: "));
         // The deletion stays stored for the next start to try them again.
         EXPECT_EQ(rig.loop->runUntilComplete(rig.keychain.listKeys("")),
                   (std::vector<std::string>{"pending_wallet_deletions", "quillmoor_import_mnemonic_w-1",
                                             "wallet_lockkeys_w-1", "wallet_xpriv_w-2"}));
         const auto types = rig.fake.receivedTypes();
         EXPECT_NE(std::find(types.begin(), types.end(), "DeleteWallet"), types.end());
         EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{"The wallet was deleted, but one or more of its keys could "
                                                              "not be removed from this device's secure storage yet. "
                                                              "The app keeps trying to remove them each time it opens."});
       }},
      {"a locked keychain: nothing is changed, nothing is sent, and the page says that the keychain is locked",
       [](Rig& rig) {
         rig.startFacade();
         rig.wallet("w-1", "Daily", 1);
         rig.wallet("w-2", "Other", 2);
         rig.loop->runUntilComplete(rig.facade->setActiveWalletId("w-1"));
         rig.loop->runUntilComplete(rig.keychain.setString("wallet_xpriv_w-1", host::secretText("k")));
         WalletDetailScreen& s = rig.open();
         rig.calls.clear();
         // Locked after the screen has been opened. The person still confirms and authenticates,
         // as the recorded reason shows, and the first write then meets the lock. Nothing else has
         // been touched by then, so w-1 stays active and the worker hears nothing.
         rig.keychain.setLocked(true);
         rig.dialogs->deleteAnswers = {DeleteChoice::deleteWallet};
         rig.loop->runUntilComplete(s.onMenu("delete"));
         settle(*rig.loop);
         EXPECT_EQ(rig.authenticator->reasons(), std::vector<std::string>{"Delete Daily"});
         // The streamed text is evaluated when the expectation fails and not otherwise, so front()
         // is not reached on an empty list. On a failure it names the first call that should not
         // have happened.
         EXPECT_TRUE(rig.calls.empty()) << rig.calls.front();
         EXPECT_EQ(rig.facade->activeWalletId(), "w-1");
         const auto types = rig.fake.receivedTypes();
         EXPECT_EQ(std::find(types.begin(), types.end(), "DeleteWallet"), types.end());
         EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{"The wallet could not be removed. This device's secure "
                                                              "storage is locked. Unlock it in the desktop's keyring, "
                                                              "then try again."});
         // Unlocked so that the test can list what is stored; the wallet's key has to be there
         // still.
         rig.keychain.setLocked(false);
         EXPECT_EQ(rig.loop->runUntilComplete(rig.keychain.listKeys("wallet_")),
                   std::vector<std::string>{"wallet_xpriv_w-1"});
       }},
      {"a failing policy removal is logged and the deletion completes",
       [](Rig& rig) {
         rig.startFacade();
         rig.wallet("w-1", "Daily", 1);
         rig.wallet("w-2", "Other", 2);
         rig.calls.clear();
         // Replaces the configuration by a database with the wallet schemas, which has nowhere to
         // look up a policy, so forgetting the kind fails. It must be swapped before deps() is
         // called, because the screen takes its database from there.
         rig.configDb = db::Database::open({rig.dir.path(), "not-config", app::DbService::walletSchemas()});
         rig.screen =
             std::make_unique<WalletDetailScreen>(rig.deps(), IndividualWallet{"w-1", "Daily", 0}, rig.life.ref());
         rig.dialogs->deleteAnswers = {DeleteChoice::deleteWallet};
         rig.loop->runUntilComplete(rig.screen->onMenu("delete"));
         settle(*rig.loop);
         // The list from a full deletion without the closing "policy changed". The keys are gone
         // and the command is sent by then, so a leftover policy is worth a log line and not a
         // message to the person.
         std::vector<std::string> expected{"set pending_wallet_deletions"};
         for (const auto& removal : keychainRemovals("w-1")) expected.push_back(removal);
         EXPECT_EQ(rig.calls, expected);
         EXPECT_TRUE(rig.logs.contains("Could not forget the wallet kind of w-1: "));
         EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{"Wallet deleted"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.run(rig);
  }
}

// A wallet none of whose keys is here says so under its balance, offers
// neither a payment nor a way to be paid nor to be made active, and can
// still be deleted.
TEST(WalletDetailScreenTest, AWalletWithoutItsKeysOffersNoPaymentAndCanBeDeleted) {
  Rig rig;
  rig.wallet("w-1", "Daily", 1);
  rig.wallet("w-2", "Part way", 2);
  rig.loop->runUntilComplete(rig.keychain.setString("wallet_mnemonic_w-1", host::secretText("words of w-1")));
  // The facade works out here which wallets have keys in this keychain. w-1 has a phrase stored
  // and w-2 has nothing, so w-2 counts as a wallet whose keys are elsewhere.
  rig.loop->runUntilComplete(rig.facade->checkWalletKeys());
  ASSERT_TRUE(rig.facade->keysNotHere("w-2"));
  WalletDetailScreen& s = rig.open("w-2", "Part way");
  EXPECT_FALSE(s.keysHere());
  EXPECT_EQ(s.historyText(), std::optional<std::string>("Keys not on this device · can be deleted"));
  EXPECT_TRUE(s.sendMenu().empty());
  rig.opened.clear();
  s.receive();
  EXPECT_TRUE(rig.opened.empty()) << "a wallet without its keys was offered to be paid into";
  // Nor does a press of a send that was shown before it was found so pay.
  s.send();
  rig.loop->runUntilComplete(s.sendToAddress());
  rig.loop->runUntilComplete(s.moveToMyWallet());
  rig.loop->runUntilComplete(s.payPaymentKey());
  EXPECT_TRUE(rig.opened.empty()) << "a wallet without its keys was offered to pay";
  std::set<std::string> offered;
  // Disabled entries are left out, since an entry may be shown and yet refuse to be chosen. The
  // comparison below concerns what the person can really press.
  for (const WalletMenuItem& item : s.menuItems()) {
    if (item.enabled) offered.insert(item.value);
  }
  EXPECT_EQ(offered.count("set_active"), 0u);
  EXPECT_EQ(offered.count("get_paid"), 0u);
  EXPECT_EQ(offered.count("lock"), 0u);
  EXPECT_EQ(offered.count("delete"), 1u);
  // Nothing that needs one of its keys: no export, no receiving in parts,
  // no coins, no extended key, no look for its history or its paths; the
  // page says why in a sentence.
  EXPECT_EQ(offered, (std::set<std::string>{"rename", "kind", "delete"}));
  EXPECT_EQ(s.historyReason(), std::optional<std::string>("This wallet's keys are not on this device, so it cannot "
                                                          "pay or be paid here. It can be deleted."));
  EXPECT_FALSE(s.offersCoins());
  // Asks for the coins tab directly; the request is dropped, so a remembered or late switch cannot
  // open a tab this wallet does not offer.
  s.setShowCoins(true);
  EXPECT_FALSE(s.showCoins());
  // Presses each withheld entry by its value, as a menu drawn earlier could. Nothing may open, no
  // dialog may appear and no message may be queued, so the press passes without a trace.
  for (const char* stale : {"export", "receive_split", "coins", "view_xpub", "rescan", "resume_import",
                            "explore_paths", "lock", "get_paid"}) {
    rig.loop->runUntilComplete(s.onMenu(stale));
    EXPECT_TRUE(rig.opened.empty()) << stale;
  }
  EXPECT_TRUE(rig.rescans.empty());
  EXPECT_TRUE(rig.dialogs->xpubs.empty());
  EXPECT_TRUE(rig.dialogs->choices.empty());
  EXPECT_TRUE(rig.snackTexts().empty()) << "a menu's entry that needs a key did something";
  EXPECT_FALSE(s.showCoins());
  // Its deletion offers no export of keys it does not have.
  rig.dialogs->deleteAnswers = {DeleteChoice::cancel};
  rig.loop->runUntilComplete(s.onMenu("delete"));
  ASSERT_EQ(rig.dialogs->deletes.size(), 1u);
  // An empty label is how the dialog is told to leave out the export button; the other deletions
  // in these tests carry "Export Keys First" here.
  EXPECT_EQ(rig.dialogs->deletes[0].exportFirst, "");

  // A wallet with its keys offers all of it.
  WalletDetailScreen& daily = rig.open("w-1", "Daily");
  EXPECT_TRUE(daily.keysHere());
  EXPECT_FALSE(daily.sendMenu().empty());
  std::set<std::string> all;
  for (const WalletMenuItem& item : daily.menuItems()) all.insert(item.value);
  for (const char* keyed : {"export", "receive_split", "coins", "view_xpub", "rescan", "explore_paths", "lock"}) {
    EXPECT_EQ(all.count(keyed), 1u) << keyed;
  }
  EXPECT_EQ(daily.historyReason(), std::nullopt);
}

// While the wallets cannot be listed (the keychain fails the read of the
// deletions under way) whether this is the only wallet is not known:
// nothing is asked or deleted, and the page says why instead of nothing at
// all.
TEST(WalletDetailScreenTest, ADeletionWhileNoWalletCanBeListedSaysWhy) {
  Rig rig;
  rig.wallet("w-1", "Daily", 1);
  rig.wallet("w-2", "Other", 2);
  WalletDetailScreen& s = rig.open();
  rig.snackTexts();
  rig.calls.clear();
  const auto lists = std::make_shared<app::WalletListRule>();
  // Puts a rule in force for the whole process. It governs whether wallets may be listed, so
  // leaving it behind would affect the tests that run later.
  app::WalletListRule::putInForce(lists);
  // Takes the rule out again when the test is left, also when an ASSERT returns early. Declared
  // after `lists`, it is destroyed first, while the rule it points to still exists.
  struct Released {
    const app::WalletListRule* rule;
    ~Released() { app::WalletListRule::takeOutOfForce(rule); }
  } released{lists.get()};
  lists->hold(app::WalletListRule::Hold{app::ErrorCode::keychainLocked, "locked"});
  // Scripted although it must not be used: if the screen asked after all, the deletion would go
  // ahead and the expectations below would show it.
  rig.dialogs->deleteAnswers = {DeleteChoice::deleteWallet};
  rig.loop->runUntilComplete(s.onMenu("delete"));
  const std::vector<std::string> said = rig.snackTexts();
  ASSERT_EQ(said.size(), 1u) << "the failure vanished";
  EXPECT_EQ(said[0].rfind("The wallet could not be removed.", 0), 0u) << said[0];
  EXPECT_TRUE(rig.dialogs->notices.empty());
  EXPECT_TRUE(rig.dialogs->deletes.empty());
  EXPECT_EQ(rig.authenticator->promptsShown(), 0u);
  EXPECT_TRUE(rig.calls.empty());
}

// Whether a deletion can be stored is known before anything is asked: a
// record of the deletions under way that the keychain does not read
// refuses the deletion before its confirmation or the wallet password,
// saying why; one that reads but is no list refuses nothing (its text is
// kept aside as it was), and the wallet is deleted after one password.
TEST(WalletDetailScreenTest, ADeletionThatCannotBeStoredIsRefusedBeforeAnythingIsAsked) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> record;
    bool deleted;
  };
  // The two records differ in what is known. One that cannot be read may hold other deletions, and
  // writing over it would lose them; one that reads but makes no sense can be set aside and a new
  // one begun.
  const Case cases[] = {
      {"the keychain does not read the record",
       [](Rig& rig) { rig.keychain.failOn("pending_wallet_deletions", host::InMemorySecureStorage::kGet, "no bus"); },
       false},
      {"the record is no list",
       [](Rig& rig) {
         rig.loop->runUntilComplete(rig.keychain.setString("pending_wallet_deletions", host::secretText("garbage{")));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.wallet("w-1", "Daily", 1);
    rig.wallet("w-2", "Other", 2);
    c.record(rig);
    WalletDetailScreen& s = rig.open();
    rig.snackTexts();
    rig.dialogs->deleteAnswers = {DeleteChoice::deleteWallet};
    rig.loop->runUntilComplete(s.onMenu("delete"));
    settle(*rig.loop);
    const std::vector<std::string> said = rig.snackTexts();
    ASSERT_EQ(said.size(), 1u);
    if (!c.deleted) {
      EXPECT_EQ(said[0].rfind("The wallet could not be removed.", 0), 0u) << said[0];
      // The order is the point of this test. A refusal after the confirmation and the password
      // would make the person go through both for nothing, so neither may have been shown.
      EXPECT_TRUE(rig.dialogs->deletes.empty()) << "the confirmation was asked";
      EXPECT_EQ(rig.authenticator->promptsShown(), 0u) << "the wallet password was asked";
      EXPECT_FALSE(rig.facade->deletionOwed("w-1"));
      continue;
    }
    EXPECT_EQ(said[0], "Wallet deleted");
    EXPECT_EQ(rig.dialogs->deletes.size(), 1u);
    EXPECT_EQ(rig.authenticator->promptsShown(), 1u);
    EXPECT_TRUE(rig.facade->deletionOwed("w-1"));
    // The unreadable text is kept under a numbered name next to the record, here the first such
    // name, and must be the same text as was stored. The new record takes the usual name.
    std::optional<crypto::SecretBytes> kept =
        rig.loop->runUntilComplete(rig.keychain.getString(app::keptAsideName("pending_wallet_deletions", 1)));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(host::secretTextView(*kept), "garbage{");
  }
}

// A deletion whose record could not be stored changes nothing, and its
// message says why in the catalogue's words (a full disk, a store that
// refused) and offers Details, which open the failure's own words, as the
// page's other failures do through its error port.
TEST(WalletDetailScreenTest, AWalletNotRemovedSaysWhyAndItsDetailsOpenTheFailure) {
  struct Case {
    const char* name;
    std::string cause;
    std::string sentence;
  };
  // The cause is the storage's raw error and the sentence is what the person should read. The
  // first is recognised by its missing space, the second by the service's refusal.
  const Case cases[] = {
      {"a full disk", "Cannot write /home/x/.local/share/store.tmp: No space left on device",
       "The wallet could not be removed. There is no space left on this computer's disk. Free some space, then try "
       "again."},
      {"a store that refuses", "org.freedesktop.DBus.Error.AccessDenied",
       "The wallet could not be removed. This device's secure storage refused the request."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.startFacade();
    rig.wallet("w-1", "Daily", 1);
    rig.wallet("w-2", "Other", 2);
    std::vector<std::string> opened;
    WalletDetailScreen::Deps deps = rig.deps();
    const std::shared_ptr<SnackQueue> queue = rig.snackQueue;
    // Builds the snack as the program's error port does, with a Details action whose handler notes
    // the text it is given. The queue is held by its own shared pointer, while `opened` is a local
    // that outlives the presses made here.
    deps.showError = [queue, &opened](const std::exception_ptr& error, const std::string& lead) {
      queue->show(errorSnackMessage(*l10n::catalogueNamed("en"), error, lead,
                                    [&opened](std::string detail) { opened.push_back(std::move(detail)); }));
    };
    rig.screen = std::make_unique<WalletDetailScreen>(deps, IndividualWallet{"w-1", "Daily", 0}, rig.life.ref());
    rig.screen->start();
    rig.idle();
    // Reading the record works and writing it fails, so the early check passes, the person
    // confirms and authenticates, and the deletion stops at its first write.
    rig.keychain.failOn("pending_wallet_deletions", host::InMemorySecureStorage::kSet, c.cause);
    rig.dialogs->deleteAnswers = {DeleteChoice::deleteWallet};
    rig.loop->runUntilComplete(rig.screen->onMenu("delete"));
    settle(*rig.loop);
    const SnackMessage* message = rig.snackQueue->current();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text, c.sentence);
    ASSERT_TRUE(message->action.has_value());
    EXPECT_EQ(message->action->label, "Details");
    rig.snackQueue->pressAction();
    ASSERT_EQ(opened.size(), 1u) << "Details opens the failure's details";
    // The raw cause is left to the details: the visible sentence is compared in full above, and
    // the storage's own words have to turn up here.
    EXPECT_NE(opened[0].find(c.cause), std::string::npos) << opened[0];
    const auto types = rig.fake.receivedTypes();
    EXPECT_EQ(std::find(types.begin(), types.end(), "DeleteWallet"), types.end()) << "nothing was deleted";
  }
}

// Delete Permanently with the desktop's keyring locked, over the private
// Secret Service that scripts/test starts (skipped by name without it): the
// page's keys and the wallet password live in a keyring of the test's own.
// With the wallet password as the one way to confirm, the prompt says that
// the keychain is locked and offers no password; with the desktop's own
// authority passing, the page says it. Either way nothing is deleted and no
// item changes.
TEST(WalletDetailScreenTest, DeletePermanentlyOverALockedKeyringSaysSoAndOffersNoPassword) {
  // Without the private bus the test is skipped and not failed, so the real keyring of the person
  // running the tests is never used in its place.
  const std::optional<std::string> bus = qm::testing::usePrivateSecretService();
  if (!bus) GTEST_SKIP() << "no private Secret Service bus (scripts/test starts one and sets QM_TEST_SECRET_SERVICE_BUS)";
  struct Case {
    const char* name;
    bool desktopPasses;
  };
  const Case cases[] = {{"the wallet password is the one way", false}, {"the desktop's authority passes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.startFacade();
    rig.wallet("w-1", "Daily", 1);
    rig.wallet("w-2", "Other", 2);
    qm::testing::PrivateKeyring keyring(*bus);
    // A profile of this run's own: a search reaches every keyring of the
    // service, another copy's locked one too.
    auto store = host::SecretServiceSecureStorage::create(crypto::uuidV4(), keyring.path());
    auto passwords = host::WalletPasswordAuthenticator::create(store, host::WalletPasswordOptions{1000});
    auto prompt = AuthPromptModel::create(passwords);
    prompt->install();
    // Decides which half of the combined authenticator is used. Unavailable, the scripted device
    // leaves the wallet password as the way to confirm, and that password lies in the same locked
    // keyring.
    rig.authenticator->setAvailable(c.desktopPasses);
    auto lock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(),
                                          std::make_shared<host::CombinedDeviceAuthenticator>(rig.authenticator, passwords));
    lock->setAssist(prompt);
    rig.loop->runUntilComplete(passwords->setPassword(host::secretText("correct horse battery")));
    rig.loop->runUntilComplete(store->setString("wallet_xpriv_w-1", host::secretText("the key of Daily")));
    // Two items: the stored password and the key of w-1. The whole content is kept for comparison,
    // so a changed value would be noticed as well as a missing item.
    const std::map<std::string, std::string> before = keyring.items();
    ASSERT_EQ(before.size(), 2u);
    keyring.lock();

    WalletDetailScreen::Deps deps = rig.deps();
    deps.keychain = store.get();
    deps.appLock = lock;
    rig.screen = std::make_unique<WalletDetailScreen>(deps, IndividualWallet{"w-1", "Daily", 0}, rig.life.ref());
    rig.screen->start();
    rig.idle();
    rig.calls.clear();
    rig.dialogs->deleteAnswers = {DeleteChoice::deleteWallet};
    rig.loop->runUntilComplete(rig.screen->onMenu("delete"));
    settle(*rig.loop);
    // Who reports the lock depends on how far the deletion came. The desktop's check needs nothing
    // from the keyring, so the page meets the lock at its own write. The password check needs the
    // keyring first, so the prompt reports it and the page adds nothing.
    if (c.desktopPasses) {
      EXPECT_EQ(rig.authenticator->reasons(), std::vector<std::string>{"Delete Daily"});
      EXPECT_EQ(prompt->sheet(), AuthPromptModel::Sheet::closed);
      EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{"The wallet could not be removed. This device's secure "
                                                           "storage is locked. Unlock it in the desktop's keyring, "
                                                           "then try again."});
    } else {
      EXPECT_EQ(prompt->sheet(), AuthPromptModel::Sheet::keychainLocked) << "no password is offered";
      EXPECT_EQ(prompt->reason(), "Delete Daily");
      EXPECT_TRUE(rig.snackTexts().empty());
    }
    EXPECT_TRUE(rig.calls.empty()) << rig.calls.front();
    const auto types = rig.fake.receivedTypes();
    EXPECT_EQ(std::find(types.begin(), types.end(), "DeleteWallet"), types.end());
    // The screen has a plain pointer to the store, which is local to this loop, so it must go
    // before the store does. The keyring is then unlocked because its items cannot be compared
    // while it is locked.
    rig.screen.reset();
    keyring.unlock();
    EXPECT_EQ(keyring.items(), before) << "an item changed";
  }
}

// Over the private Secret Service that scripts/test starts (skipped by name
// without it): a wallet imported from a recovery phrase and stored as the
// active one, read while its keyring is locked and the unlock prompt cannot
// show (as when the person dismissed it), has no kind and no active mark on
// its page and in the wallets list. The keyring is then unlocked from
// outside, with its password and no prompt, as the desktop's keyring
// manager unlocks it: nothing of the program touches the keychain, and both
// fill in, found by the keychain's own look or by a page shown again.
TEST(WalletDetailScreenTest, AKeyringUnlockedFromOutsideFillsInTheKindAndTheActiveMark) {
  const std::optional<std::string> bus = qm::testing::usePrivateSecretService();
  if (!bus) GTEST_SKIP() << "no private Secret Service bus (scripts/test starts one and sets QM_TEST_SECRET_SERVICE_BUS)";
  struct Case {
    const char* name;
    bool shownAgain;
  };
  const Case cases[] = {{"found by the keychain's own look", false}, {"found when a page is shown again", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.wallet("w-1", "From words", 1);
    rig.walletType("w-1", "xpriv");
    qm::testing::PrivateKeyring keyring(*bus);
    // A profile of this run's own: a search reaches every keyring of the
    // service, another copy's locked one too.
    auto store = host::SecretServiceSecureStorage::create(crypto::uuidV4(), keyring.path());
    // Both entries are written before the keyring is locked: the one that marks a phrase import,
    // and the one that names the active wallet. Neither has been read by the page or the list when
    // the lock closes.
    rig.loop->runUntilComplete(
        store->setString(app::ImportedMnemonicKeys::path("w-1"), host::secretText("m/44'/236'/0'")));
    rig.loop->runUntilComplete(
        store->setString(app::BitcoinWalletService::activeWalletKeyFor("test"), host::secretText("w-1")));
    // A facade of its own, since the rig's works over the in-memory keychain. The page and the
    // list must share this one, so that the active mark of both comes from the locked store.
    auto facade = app::BitcoinWalletService::create(app::testing::facadeOptionsOver(*store, rig.documents.path(), rig.fake));
    keyring.lock();

    WalletDetailScreen::Deps deps = rig.deps();
    deps.wallet = facade;
    deps.keychain = store.get();
    rig.screen = std::make_unique<WalletDetailScreen>(deps, IndividualWallet{"w-1", "From words", 0}, rig.life.ref());
    rig.screen->start();
    std::unique_ptr<WalletsPaneModel> pane = walletsPaneOver(rig, *store, facade);
    // The store serves one operation at a time, in order: a listing made
    // after every read has begun ends after them.
    rig.loop->runUntilComplete(store->listKeys(""));
    rig.idle();
    WalletDetailScreen& s = *rig.screen;
    EXPECT_EQ(s.typeText(), std::nullopt) << "a kind the locked keyring could not tell";
    EXPECT_FALSE(s.isActive());
    ASSERT_EQ(pane->rows().size(), 1u);
    EXPECT_EQ(pane->rows()[0].kind, "");
    EXPECT_FALSE(pane->rows()[0].active);

    keyring.unlock();
    // Plays the part of a page shown again. In the other case nothing is called at all, and the
    // store has to find the open keyring on its own.
    if (c.shownAgain) rig.loop->runUntilComplete(store->checkOpened());
    // Asks for the page and the list together, kind and active mark in each, so the wait does not
    // end while one of them is still empty.
    auto filled = [&] {
      return s.typeText() == std::optional<std::string>("HD wallet") && s.isActive() && pane->rows()[0].kind == "HD" &&
             pane->rows()[0].active;
    };
    // The look comes within kOpenedLook of the refusal; a page shown again
    // needs no wait at all.
    const Duration limit = c.shownAgain ? Duration::milliseconds(500) : host::SecureStorage::kOpenedLook;
    // Stops as soon as the condition holds and reports false when the limit passes. The streamed
    // texts then say which of the values had not arrived.
    EXPECT_TRUE(settleUntil(*rig.loop, filled, limit))
        << "kind " << s.typeText().value_or("none") << ", active " << s.isActive() << ", listed as "
        << pane->rows()[0].kind << (pane->rows()[0].active ? " active" : "");
    // Both models hold callbacks or pointers into the store and are released before it leaves
    // scope.
    pane.reset();
    rig.screen.reset();
  }
}

}  // namespace
}  // namespace qm::ui

namespace qm::ui {
namespace {

// The coin screens over the wallet detail screen's callbacks: the coins and
// locks read from a wallet database written through the wallet storage, the
// split, lock, unlock and fee quotes answered by the worker.
TEST(WalletDetailScreenTest, CoinScreensOverTheWalletDatabaseAndTheWorker) {
  Rig rig;
  rig.startFacade();
  rig.wallet("w-1", "Daily", 0);
  // The tip for the whole test. The stored lock is due at exactly this height, and the new lock
  // made further down counts its blocks from it.
  rig.header(800'000);
  struct Stored {
    const char* txid;
    std::int64_t sats;
    std::int64_t confirmations;
    const char* status;
    const char* metadata;
  };
  // Each coin stands for one state the coins tab has to tell apart: one far larger than the
  // others, one without a confirmation, an ordinary one, one too small to split, one not yet
  // available, and a time lock.
  const Stored stored[] = {
      {"big", 500'000, 3, "available", nullptr},
      {"s1", 3'000, 0, "available", nullptr},
      {"s2", 2'500, 2, "available", nullptr},
      {"dust", 1'500, 1, "available", nullptr},
      {"waiting", 9'000, 0, "pending", nullptr},
      // A time lock: never a spendable coin, one of the locks.
      {"locked", 6'000, 4, "available", R"({"pluginId":"hodlocker","lockHeight":800000,"ownerAddress":"mzOwner"})"},
  };
  // The rig's coin() cannot set confirmations or the lock's metadata, so the rows are written out
  // here. The key is again the txid with ":0".
  for (const Stored& c : stored) {
    wallet::BitcoinUtxoEntity row;
    row.walletId = "w-1";
    row.txid = c.txid;
    row.vout = 0;
    row.utxoKey = std::string(c.txid) + ":0";
    row.satoshis = std::to_string(c.sats);
    row.scriptPubKey = std::string(50, 'a');
    row.confirmations = c.confirmations;
    row.status = c.status;
    row.isAvailable = row.status == "available";
    row.createdAt = at(0);
    // The metadata is what makes a coin a time lock: the "locked" row is marked available like the
    // others and must still stay out of the spendable coins.
    if (c.metadata != nullptr) row.pluginMetadataJson = c.metadata;
    wallet::bitcoinUtxoEntitys(*rig.walletDb).put(row);
  }
  WalletDetailScreen& s = rig.open("w-1", "Daily");
  const l10n::Formats formats = englishFormats();

  // The coins tab: the spendable coins, largest first, with their records'
  // dates and states.
  CoinsPanelModel::Deps panelDeps;
  // The panel has no database of its own; it loads and splits through the screen's methods, so
  // this also checks that the screen passes both on correctly.
  panelDeps.loadCoins = [&s] { return s.loadCoins(); };
  panelDeps.runSplit = [&s](app::CoinSplitPlan plan) { return s.runSplit(std::move(plan)); };
  panelDeps.formats = englishFormats;
  CoinsPanelModel panel(panelDeps, rig.life.ref());
  rig.loop->runUntilComplete(panel.load());
  std::vector<std::string> rows;
  for (const CoinTableRow& row : panel.rows()) {
    rows.push_back(row.key + " " + row.amount + " " + row.status + (row.tickable ? " tickable" : ""));
    EXPECT_EQ(row.received, receivedText(formats, at(0))) << row.key;
  }
  // Sorted by amount. "waiting" is missing because it is pending, and "locked" because of its
  // metadata. The coin of 1,500 satoshis is listed but cannot be ticked.
  EXPECT_EQ(rows, (std::vector<std::string>{"big:0 500,000 Stands out tickable", "s1:0 3,000 On the network tickable",
                                            "s2:0 2,500 Confirmed tickable", "dust:0 1,500 Too small to split"}));
  // One coin is chosen before anybody has ticked anything, which gives the split below its "1
  // coin".
  ASSERT_EQ(panel.plan()->chosen().size(), 1u);

  // The split through the worker, the coins read again afterwards.
  SplittingScreenModel::Deps splitDeps;
  splitDeps.runSplit = panelDeps.runSplit;
  splitDeps.loadCoins = panelDeps.loadCoins;
  splitDeps.formats = englishFormats;
  SplittingScreenModel splitting(*panel.plan(), splitDeps, rig.life.ref());
  // The fee of 42 and the five new coins are the worker script's fixed answer. The coins read
  // afterwards are still the same four, because the scripted worker reports a split without
  // writing it to the database.
  rig.loop->runUntilComplete(splitting.run());
  EXPECT_EQ(splitting.view(), SplittingView::done);
  EXPECT_EQ(splitting.feeText(), "42 sats");
  EXPECT_EQ(splitting.becameText(), "1 coin became 5 coins. The network has the split.");
  ASSERT_TRUE(splitting.after().has_value());
  EXPECT_EQ(splitting.after()->coins().size(), 4u);

  // The locked coins: the lock from the database at the stored tip, its fee
  // quoted by the worker (25 bytes, 250 satoshis), unlocked through it.
  rig.loop->runUntilComplete(s.openLockedCoins());
  ASSERT_TRUE(rig.lockedInput.has_value());
  // Given nothing but the screen's loader, so the tip, the locks and the quoted fees all have to
  // come through that one call.
  LockedCoinsScreenModel lockedScreen("Daily", {rig.lockedInput->loadLocks}, rig.life.ref());
  rig.loop->runUntilComplete(lockedScreen.reload());
  ASSERT_TRUE(lockedScreen.data().has_value());
  EXPECT_EQ(lockedScreen.data()->tip, 800'000);
  // The fees are kept by script length. The stored script of 50 hex characters is 25 bytes long,
  // and the script's ten satoshis per byte make 250.
  EXPECT_EQ(lockedScreen.data()->fees, (UnlockFees{{25, 250}}));
  LockedCoinsSectionModel::Deps sectionDeps;
  sectionDeps.onUnlock = rig.lockedInput->onUnlock;
  // The section tells the surrounding screen about an attempt. That is what makes changed() true
  // at the end, and through it the detail screen learns that it has to read again.
  sectionDeps.onChanged = [&lockedScreen] { lockedScreen.attempted(); };
  sectionDeps.snacks = rig.snackQueue->handle();
  sectionDeps.formats = englishFormats;
  LockedCoinsSectionModel section(*lockedScreen.data(), sectionDeps, rig.life.ref());
  const std::vector<LockRow> lockRows = section.rows();
  ASSERT_EQ(lockRows.size(), 1u);
  EXPECT_EQ(lockRows[0].id, "lock-locked:0");
  // The lock height equals the tip of 800,000, which is enough: the lock can be opened at that
  // height and does not have to wait for the block after it.
  EXPECT_EQ(lockRows[0].state, "Ready to unlock");
  ASSERT_EQ(lockRows[0].action, LockAction::button);
  // Clears earlier messages, so that the one compared below belongs to the unlock. It shows 4,800
  // satoshis, the worker's figure, and not the 6,000 that were locked.
  rig.snackTexts();
  rig.loop->runUntilComplete(section.unlock(lockRows[0].coin));
  rig.idle();
  EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{"0.00004800 BSV is back in this wallet."});
  EXPECT_TRUE(lockedScreen.changed());

  // A lock of 20,000 satoshis for the default 144 blocks from the stored tip.
  rig.loop->runUntilComplete(s.openLockCoins());
  ASSERT_TRUE(rig.lockInput.has_value());
  std::optional<bool> closedWith;
  std::vector<std::string> confirmations;
  LockCoinsModel::Deps lockDeps;
  // The dialog's tip, history, amounts and lock call are taken from what the screen handed over.
  // The confirmation and the closing are answered here in place of the windows.
  lockDeps.chainTipHeight = rig.lockInput->height;
  lockDeps.onLock = rig.lockInput->onLock;
  lockDeps.history = rig.lockInput->history;
  lockDeps.spendable = rig.lockInput->balance;
  lockDeps.onTheWay = rig.lockInput->onTheWay;
  lockDeps.confirm = [&confirmations](ReclaimConfirmation dialog) {
    // The title is kept so that the test can see which amount and height the person was asked to
    // confirm; the answer is always yes.
    confirmations.push_back(dialog.title);
    return makeReadyFuture(true);
  };
  lockDeps.close = [&closedWith](bool answer) { closedWith = answer; };
  lockDeps.snacks = rig.snackQueue->handle();
  lockDeps.formats = englishFormats;
  LockCoinsModel lock("Daily", lockDeps, rig.life.ref());
  rig.loop->runUntilComplete(lock.open());
  EXPECT_EQ(lock.tip(), 800'000);
  // No number of blocks is set, so the default of 144 applies: 800,000 + 144 gives 800,144, the
  // height in the question, in the message and in the request to the worker.
  lock.setSats(20'000);
  rig.loop->runUntilComplete(lock.submit());
  rig.idle();
  EXPECT_EQ(confirmations, std::vector<std::string>{"Lock 0.00020000 BSV until block 800,144?"});
  EXPECT_EQ(closedWith, true);
  EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{"0.00020000 BSV is locked until block 800,144."});

  std::vector<std::string> sent;
  // Checks the other end of the two actions: the unlock names the coin by its key, and the lock
  // carries the amount and the height as numbers.
  for (const ValueMap& m : rig.fake.received()) {
    const std::string type = m.find("type")->asText();
    if (type == "UnlockCoins") sent.push_back(type + " " + m.find("utxoKey")->asText());
    if (type == "LockCoins") {
      sent.push_back(type + " " + std::to_string(m.find("sats")->asInt()) + " " +
                     std::to_string(m.find("lockHeight")->asInt()));
    }
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"UnlockCoins locked:0", "LockCoins 20000 800144"}));
}

}  // namespace
}  // namespace qm::ui
