// The facade's one deletion of a wallet over the fake worker, as the
// program runs it: one home (keychain, documents, wallet database) outlives
// each run of the facade, so a test can stop a run at any step and start the
// next over what it left. The deletion is stored before anything of the
// wallet changes; the wallet is listed nowhere from then on; the worker is
// told at each "ready" until it answers that the wallet is gone; a key that
// stayed is tried again at the next start; and the worker can neither read
// nor write back a name of the wallet meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/models/app_error.h"
#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/backup_cipher.h"
#include "app/services/backup_test_support.h"
#include "app/services/coin_services_test_support.h"
#include "app/services/facade_test_support.h"
#include "app/services/owed_wallet_deletion.h"
#include "app/services/stored_list_read.h"
#include "app/services/wallet_backup_service.h"
#include "app/services/wallet_bridge_test_support.h"
#include "app/services/wallet_list_rule.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_row_test_support.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/db/database.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/value/json.h"
#include "testing/wallets_of_database.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {
namespace {

using qm::testing::FakeWalletReply;
using qm::testing::FakeWalletWorker;
using testing::settle;
using testing::settleUntil;

using testing::coinAnswer;
using testing::coinText;

// How the worker takes each DeleteWallet, in turn; once the list is empty it
// answers nothing (the test answers as the worker would once the wallet's
// rows are gone). Shared with the worker's thread.
enum class Takes { notReady, fails, ends };
struct DeletionTakes {
  std::mutex mutex;
  std::deque<Takes> next;
};

FakeWalletReply deletionScript(std::shared_ptr<DeletionTakes> takes, const ValueMap& map) {
  if (coinText(map, "type") != "DeleteWallet") return {};
  std::optional<Takes> take;
  {
    std::lock_guard lock(takes->mutex);
    if (!takes->next.empty()) {
      take = takes->next.front();
      takes->next.pop_front();
    }
  }
  if (!take) return {};
  switch (*take) {
    case Takes::notReady:
      // As the worker answers a command before it is ready.
      return {{coinAnswer("WalletError", {{"error", Value("Error handling DeleteWalletCommand: not initialized")}})}};
    case Takes::fails:
      return {{coinAnswer("WalletDeleted", {{"walletId", *map.find("walletId")}, {"success", Value(false)},
                                              {"error", Value("still present 10 seconds after its delete")}})}};
    case Takes::ends: return {{}, "the worker ended with the deletion in hand"};
  }
  return {};
}

// The keychain, noting each write and removal in order, and each question
// of whether it is locked. It is the store the facade is given: it looks
// whether what it refused opened, as the program's keychain does.
class NotingKeychain final : public host::SecureStorage {
 public:
  Future<std::optional<crypto::SecretBytes>> getString(std::string key) override {
    ++reads[key];
    return notedRead(key, store.getString(key));
  }
  Future<void> setString(std::string key, crypto::SecretBytes value) override {
    calls.push_back("set " + key);
    return store.setString(std::move(key), std::move(value));
  }
  Future<void> delete_(std::string key) override {
    calls.push_back("delete " + key);
    return store.delete_(std::move(key));
  }
  Future<std::vector<std::string>> listKeys(std::string prefix) override { return store.listKeys(std::move(prefix)); }
  Future<void> ensureUnlocked() override { return noted(store.ensureUnlocked()); }
  Future<bool> isLocked() override {
    ++lockQuestions;
    ++storeQuestions;
    const bool locked = co_await store.isLocked();
    if (!locked) noteOutcome(nullptr);
    co_return locked;
  }
  Future<bool> isEntryLocked(std::string key) override {
    ++lockQuestions;
    entriesAsked.push_back(key);
    return store.isEntryLocked(std::move(key));
  }

  host::InMemorySecureStorage store;
  std::size_t lockQuestions = 0;
  // Asked of the whole store.
  std::size_t storeQuestions = 0;
  std::vector<std::string> entriesAsked;
  std::map<std::string, std::size_t> reads;
  std::vector<std::string> calls;
};

// What outlives a run of the program.
struct Home {
  Home() : loop(EventLoop::createVirtual()) {
    WalletQueryService::clearCaches();
    walletDb = db::Database::open({documents.path(), "wallet", DbService::walletSchemas()});
  }

  void put(const std::string& key, const std::string& value) {
    loop->runUntilComplete(keychain.store.setString(key, host::secretText(value)));
  }
  std::optional<std::string> text(const std::string& key) {
    std::optional<crypto::SecretBytes> value = loop->runUntilComplete(keychain.store.getString(key));
    if (!value) return std::nullopt;
    return std::string(host::secretTextView(*value));
  }
  // Every name the keychain holds that carries the id.
  std::vector<std::string> namesOf(const std::string& walletId) {
    std::vector<std::string> out;
    for (const std::string& name : loop->runUntilComplete(keychain.store.listKeys(""))) {
      if (name.find(walletId) != std::string::npos) out.push_back(name);
    }
    return out;
  }
  // The wallet's every key name, each holding a value.
  void keysOf(const std::string& walletId) {
    for (const std::string& name : KeychainStorageImpl::walletKeyNames(walletId)) put(name, "secret of " + walletId);
  }
  // The wallet that stays, and the newer one the test deletes.
  void twoWallets() {
    wallet("w-keep", 1);
    wallet("w-del", 2);
  }
  // Those two and a newest one, "w-new"; the keys of w-del are gone (its
  // deletion went part way), the others' are here.
  void threeWalletsOneWithoutKeys() {
    twoWallets();
    wallet("w-new", 3);
    keysOf("w-keep");
    keysOf("w-new");
  }
  void wallet(const std::string& walletId, int minute) {
    const DateTime made = DateTime::utc(2026, 3, 1, 12, minute);
    testing::putWalletRow(*walletDb, walletId, "hd", "test", made);
    wallet::BitcoinTransactionEntity tx;
    tx.walletId = walletId;
    tx.txid = "tx-of-" + walletId;
    tx.netAmount = "100";
    tx.totalInput = "0";
    tx.totalOutput = "100";
    tx.fee = "0";
    tx.isIncoming = true;
    tx.status = "pending";
    tx.createdAt = made;
    wallet::bitcoinTransactionEntitys(*walletDb).put(tx);
  }
  // What the worker's projection does once the wallet is deleted.
  void removeRows(const std::string& walletId) {
    auto wallets = wallet::walletMetadataEntitys(*walletDb);
    wallets.where(wallet::WalletMetadataEntity::kIndexWalletId, db::WhereClause::equalTo({db::DbValue(walletId)}))
        .deleteAll();
    wallet::bitcoinTransactionEntitys(*walletDb)
        .where(wallet::BitcoinTransactionEntity::kIndexWalletId, db::WhereClause::equalTo({db::DbValue(walletId)}))
        .deleteAll();
  }
  // The wallets every list shows, and the wallets of the activity.
  std::vector<std::string> listed() {
    std::vector<std::string> ids;
    for (const WalletInfo& wallet : loop->runUntilComplete(WalletQueryService(walletDb).getAllWallets())) {
      ids.push_back(wallet.walletId);
    }
    return ids;
  }
  std::vector<std::string> inActivity() {
    std::vector<std::string> ids;
    for (const TransactionInfo& tx : loop->runUntilComplete(WalletQueryService(walletDb).getActivityPage(50, 0))) {
      ids.push_back(tx.walletId);
    }
    return ids;
  }
  std::vector<OwedWalletDeletion> record() {
    std::optional<std::string> stored = text(std::string(kOwedWalletDeletionsKey));
    if (!stored) return {};
    return readOwedWalletDeletionsJson(*stored).entries;
  }

  std::unique_ptr<EventLoop> loop;
  db::testing::TempDir documents;
  NotingKeychain keychain;
  std::shared_ptr<db::Database> walletDb;
};

// One run of the program over the home.
struct ProgramRun {
  explicit ProgramRun(Home& home)
      : home(home),
        fake(FakeWalletWorker::Options{
            .script = [takes = takes](const ValueMap& map) { return deletionScript(takes, map); }}) {
    BitcoinWalletService::Options options = testing::facadeOptionsOver(home.keychain, home.documents.path(), fake);
    options.wallets = std::make_shared<qm::testing::WalletsOfDatabase>(home.walletDb);
    options.forgetWalletKind = [this](std::string walletId) {
      kindsForgotten.push_back(walletId);
      return makeReadyFuture();
    };
    facade = BitcoinWalletService::create(std::move(options));
    heard = facade->eventStream().listen([this](const worker::WalletMessagePtr& m) { seen.push_back(m); });
  }
  ~ProgramRun() {
    if (facade && facade->isInitialized()) home.loop->runUntilComplete(facade->shutdown());
    settle(*home.loop, Duration::seconds(1));
  }

  // As the start-up does: the record first, then the worker.
  void start() {
    home.loop->runUntilComplete(facade->completeOwedDeletions());
    home.loop->runUntilComplete(facade->initialize(nullptr, "test"));
    ASSERT_TRUE(settleUntil(*home.loop, [&] { return readies() >= 1; }));
    home.loop->runUntilComplete(facade->restoreActiveWallet());
    settle(*home.loop);
  }
  std::size_t statusesOf(std::string_view status) const {
    const std::vector<std::string> all = testing::statusesOf(seen);
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), status));
  }
  std::size_t readies() const { return statusesOf("ready"); }
  std::size_t deletionsReceived() const {
    std::size_t n = 0;
    for (const std::string& type : fake.receivedTypes()) n += type == "DeleteWallet" ? 1 : 0;
    return n;
  }
  // The worker's answer once the wallet's rows are gone.
  void answerGone(const std::string& walletId) {
    home.removeRows(walletId);
    fake.emit(coinAnswer("WalletDeleted", {{"walletId", Value(walletId)}, {"success", Value(true)}}));
    settle(*home.loop);
  }

  Home& home;
  LogCapture logs;
  std::shared_ptr<DeletionTakes> takes = std::make_shared<DeletionTakes>();
  FakeWalletWorker fake;
  std::vector<std::string> kindsForgotten;
  std::shared_ptr<BitcoinWalletService> facade;
  std::vector<worker::WalletMessagePtr> seen;
  StreamSubscription<worker::WalletMessagePtr> heard;
};

// The record reads what every build of it wrote: fields it lacks take the
// values that lose nothing; an entry of a removal this build does not know
// is taken for none it knows and written back as it was stored; and an item
// that names no wallet stays unread, written back as it was.
TEST(WalletDeletion, TheRecordReadsLenientlyAndKeepsWhatItCannotTakeForWhatItIs) {
  const std::string later = R"({"walletId":"w1","removes":"everything","since":3})";
  struct Case {
    const char* name;
    const char* text;
    std::vector<OwedWalletDeletion> entries;
    std::vector<std::string> unread;
  };
  const Case cases[] = {
      {"an entry of its id alone", R"([{"walletId":"w1"}])",
       {{"w1", OwedRemoval::wallet, std::nullopt, std::nullopt, false}}, {}},
      {"every field", R"([{"walletId":"w1","removes":"importedPhrase","reason":"r","network":"main","workerAnswered":true}])",
       {{"w1", OwedRemoval::importedPhrase, "r", "main", true}}, {}},
      {"a removal this build does not know", R"([{"walletId":"w1","removes":"everything","since":3},{"walletId":"w2"}])",
       {{"w1", OwedRemoval::notKnown, std::nullopt, std::nullopt, false, later},
        {"w2", OwedRemoval::wallet, std::nullopt, std::nullopt, false}},
       {}},
      {"no id, an empty id, no object", R"([{"reason":"r"},{"walletId":""},"w3"])", {},
       {R"({"reason":"r"})", R"({"walletId":""})", R"("w3")"}},
      // Kept byte for byte: what a decoder would write otherwise (the
      // number, the escape, the spaces) stays as it was stored.
      {"items written as no encoder of this build writes them",
       "[ {\"walletId\": 7.50, \"at\": \"\\u00e9, ]\"} ,\n {\"walletId\":\"w1\", \"removes\":\"later\", \"since\":3e0} ]",
       {{"w1", OwedRemoval::notKnown, std::nullopt, std::nullopt, false,
         std::string(R"({"walletId":"w1", "removes":"later", "since":3e0})")}},
       {"{\"walletId\": 7.50, \"at\": \"\\u00e9, ]\"}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StoredJsonList<OwedWalletDeletion> read = readOwedWalletDeletionsJson(c.text);
    EXPECT_EQ(read.entries, c.entries);
    EXPECT_EQ(read.unread, c.unread);
    // What reads is written back as it was read, and what does not as it was.
    const StoredJsonList<OwedWalletDeletion> again =
        readOwedWalletDeletionsJson(owedWalletDeletionsJson(read.entries, read.unread));
    EXPECT_EQ(again.entries, read.entries);
    EXPECT_EQ(again.unread, read.unread);
  }
  EXPECT_EQ(owedWalletDeletionsJson(readOwedWalletDeletionsJson(R"([{"walletId":"w1","since":3,"removes":"later"}])").entries),
            R"([{"walletId":"w1","since":3,"removes":"later"}])");
  EXPECT_THROW(readOwedWalletDeletionsJson(R"({"walletId":"w1"})"), FormatError);
  // A text that is no list names a wallet only as a single entry would.
  EXPECT_EQ(walletNamedByRecordText(R"({"walletId":"w1"})"), "w1");
  EXPECT_EQ(walletNamedByRecordText(R"({"walletId":7})"), std::nullopt);
  EXPECT_EQ(walletNamedByRecordText("garbage{"), std::nullopt);
  EXPECT_EQ(walletNamedByRecordText(R"({"entries":[{"walletId":"w1"}]})"), std::nullopt);
}

// The texts of a list's items, as they were written, whatever they hold.
TEST(WalletDeletion, AListsItemsAreReadAsTheyWereWritten) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"an empty list", " [ ] ", {}},
      {"texts that hold what ends an item", R"(["a,b", "]", "\"}", "\\"])", {R"("a,b")", R"("]")", R"("\"}")", R"("\\")"}},
      {"nested lists and objects", R"([[1,[2]],{"a":{"b":[3,4]}}, -1.5e3 ,true,null])",
       {"[1,[2]]", R"({"a":{"b":[3,4]}})", "-1.5e3", "true", "null"}},
      {"white space around and inside", "\n[\t{ \"a\" : 1 }\r\n,\n2\n]\n", {"{ \"a\" : 1 }", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string_view> items = storedJsonItemTexts(c.text);
    EXPECT_EQ(std::vector<std::string>(items.begin(), items.end()), c.items);
    EXPECT_EQ(items.size(), jsonDecode(c.text).asList().size());
  }
}

// However the worker takes the deletion at first (before it is ready, with
// a failure, or by ending with it in hand), the deletion is stored before
// anything of the wallet changes, the wallet is in no list from the act on,
// and the deletion goes again at the next "ready" until the worker answers
// that the wallet is gone; that answer, with no key name left, ends it.
TEST(WalletDeletion, IsOwedUntilTheWorkerAnswersThatTheWalletIsGone) {
  struct Case {
    const char* name;
    Takes first;
  };
  const Case cases[] = {
      {"the worker is not ready yet", Takes::notReady},
      {"the worker cannot see the wallet go", Takes::fails},
      {"the worker ends with the deletion in hand", Takes::ends},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.twoWallets();
    home.keysOf("w-del");
    home.keysOf("w-keep");
    home.put(BitcoinWalletService::activeWalletKeyFor("test"), "w-del");
    ProgramRun run(home);
    run.start();
    ASSERT_EQ(run.facade->activeWalletId(), "w-del");
    run.takes->next = {c.first};
    home.keychain.calls.clear();

    std::vector<KeychainStorageImpl::KeyLeft> left = home.loop->runUntilComplete(run.facade->deleteWallet("w-del"));
    EXPECT_TRUE(left.empty());
    // Stored before anything of the wallet changed.
    ASSERT_FALSE(home.keychain.calls.empty());
    EXPECT_EQ(home.keychain.calls.front(), "set pending_wallet_deletions");
    EXPECT_EQ(home.keychain.calls.at(1), "set " + BitcoinWalletService::activeWalletKeyFor("test"));
    EXPECT_EQ(run.facade->activeWalletId(), "w-keep");
    EXPECT_EQ(home.namesOf("w-del"), std::vector<std::string>{});
    EXPECT_EQ(home.namesOf("w-keep").size(), KeychainStorageImpl::walletKeyNames("w-keep").size());
    EXPECT_EQ(run.kindsForgotten, std::vector<std::string>{"w-del"});
    // Listed nowhere from the act on, and the lists were told to read again.
    EXPECT_EQ(home.listed(), std::vector<std::string>{"w-keep"});
    EXPECT_EQ(home.inActivity(), std::vector<std::string>{"w-keep"});
    EXPECT_EQ(run.statusesOf(worker::kWalletDeletionRecordedStatus), 1u);
    EXPECT_TRUE(run.facade->walletDeleted("w-del"));

    // The worker's first taking ends nothing.
    ASSERT_TRUE(settleUntil(*home.loop, [&] { return run.deletionsReceived() >= 1; }));
    if (c.first == Takes::ends) {
      // The bridge starts a new worker, whose "ready" sends it again.
      ASSERT_TRUE(settleUntil(*home.loop, [&] { return run.readies() == 2; }, Duration::seconds(10)));
    } else {
      settle(*home.loop, Duration::seconds(30));
      EXPECT_EQ(run.deletionsReceived(), 1u) << "sent again before the next ready";
      run.fake.emit(coinAnswer("WalletStatus", {{"status", Value("ready")}, {"message", Value("ready again")}}));
    }
    ASSERT_TRUE(settleUntil(*home.loop, [&] { return run.deletionsReceived() == 2; }));
    EXPECT_TRUE(run.facade->deletionOwed("w-del"));
    ASSERT_EQ(home.record().size(), 1u);
    EXPECT_EQ(home.record()[0].walletId, "w-del");
    EXPECT_EQ(home.listed(), std::vector<std::string>{"w-keep"});

    run.answerGone("w-del");
    EXPECT_FALSE(run.facade->deletionOwed("w-del"));
    EXPECT_TRUE(home.record().empty());
    EXPECT_FALSE(WalletQueryService::leftOut("w-del"));
    EXPECT_EQ(home.listed(), std::vector<std::string>{"w-keep"});
    // Nothing of it goes again, at a later "ready" either.
    run.fake.emit(coinAnswer("WalletStatus", {{"status", Value("ready")}, {"message", Value("once more")}}));
    settle(*home.loop, Duration::seconds(30));
    EXPECT_EQ(run.deletionsReceived(), 2u);
  }
}

// A start that finds the record (the program stopped after the keys went,
// before the worker answered, or before the keys went) lists nothing of
// the wallet from before the worker starts, makes another wallet active,
// removes what is left, tells the worker at its "ready" and ends the entry
// with its answer. A record written before this build knew an entry's
// other fields reads as a whole deletion.
TEST(WalletDeletion, AStartThatFindsTheRecordCompletesTheDeletionBeforeAnythingIsListed) {
  struct Case {
    const char* name;
    const char* record;
    bool keysLeft;
  };
  const Case cases[] = {
      {"stopped after the keys went", R"([{"walletId":"w-del","removes":"wallet","workerAnswered":false}])", false},
      {"stopped before the first key went", R"([{"walletId":"w-del"}])", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.twoWallets();
    home.keysOf("w-keep");
    if (c.keysLeft) home.keysOf("w-del");
    home.put(std::string(kOwedWalletDeletionsKey), c.record);
    home.put(BitcoinWalletService::activeWalletKeyFor("test"), "w-del");
    ProgramRun run(home);
    home.loop->runUntilComplete(run.facade->completeOwedDeletions());
    // Before the worker starts.
    EXPECT_EQ(run.fake.runs(), 0u);
    EXPECT_EQ(home.listed(), std::vector<std::string>{"w-keep"});
    EXPECT_EQ(home.namesOf("w-del"), std::vector<std::string>{});
    EXPECT_EQ(run.kindsForgotten, std::vector<std::string>{"w-del"});
    EXPECT_TRUE(run.facade->walletDeleted("w-del"));

    home.loop->runUntilComplete(run.facade->initialize(nullptr, "test"));
    home.loop->runUntilComplete(run.facade->restoreActiveWallet());
    EXPECT_EQ(run.facade->activeWalletId(), "w-keep");
    EXPECT_EQ(home.text(BitcoinWalletService::activeWalletKeyFor("test")), "w-keep");
    ASSERT_TRUE(settleUntil(*home.loop, [&] { return run.deletionsReceived() == 1; }));
    EXPECT_EQ(home.record().size(), 1u);
    run.answerGone("w-del");
    EXPECT_TRUE(home.record().empty());
    EXPECT_EQ(home.listed(), std::vector<std::string>{"w-keep"});
    EXPECT_EQ(home.namesOf("w-del"), std::vector<std::string>{});
  }
}

// What the wallet list shows: the wallets it lists, or the code of its
// failure while it lists none.
struct Listing {
  std::vector<std::string> wallets;
  std::optional<ErrorCode> held;
  bool operator==(const Listing&) const = default;
};
Listing listingOf(Home& home) {
  Listing out;
  try {
    out.wallets = home.listed();
  } catch (...) {
    out.held = AppError::of(std::current_exception()).code();
  }
  return out;
}
Listing heldFor(ErrorCode why) { return Listing{{}, why}; }

// A backup of the home as the backup screen makes it; the ids of the
// wallets whose keys it holds.
std::vector<std::string> backedUpWallets(Home& home) {
  const std::filesystem::path root = home.documents.path();
  std::filesystem::create_directories(root / "tmp");
  std::shared_ptr<db::Database> identityDb =
      db::Database::open({root.string(), "identity_" + std::string(64, 'e'), DbService::identitySchemas()});
  host::InMemoryPreferences preferences;
  WalletBackupService::Options options;
  options.walletDb = [&home] { return home.walletDb; };
  options.identityDb = [identityDb] { return identityDb; };
  options.keychain = &home.keychain;
  options.preferences = &preferences;
  options.documentsFolder = root / "documents";
  options.temporaryFolder = root / "tmp";
  const char* const phrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
  const std::string path = home.loop->runUntilComplete(WalletBackupService(std::move(options))
                                                           .createBackup(crypto::SecretBytes(crypto::textBytes(phrase)),
                                                                         std::string(64, 'e'), "test", {}));
  std::ifstream in(path, std::ios::binary);
  const Bytes sealed((std::istreambuf_iterator<char>(in)), {});
  const crypto::SecretBytes archive =
      home.loop->runUntilComplete(BackupCipher::open(sealed, crypto::SecretBytes(crypto::textBytes(phrase))));
  const testing::ReadArchive read = testing::backupReadZip(archive.view(), root);
  std::vector<std::string> ids;
  const Value wallets = jsonDecode(read.content.at("recovery/wallets.json"));
  for (const Value& wallet : wallets.asList()) {
    ids.push_back(wallet.asMap().find("walletId")->asText());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A record that does not read whole hides only what it names. An entry
// whose wallet id reads keeps that wallet out of every list (one of a
// removal a later build named is held for that build, and the lists say
// so), and so does a single entry written outside a list; a text, or an
// item, that names no wallet keeps nothing out. The other wallets are
// listed and usable (one of them is active, can be read and paid into),
// the wallet whose deletion went part way is listed as one without its
// keys, the lists say that the record was kept as it was, the log says
// once what it keeps out, and nothing goes to the worker. The record's text
// stays byte for byte, also through the deletion of another wallet: stored
// beside the items that do not read as they were, or, beside a text that is
// no list, in a list of its own once that text is kept aside under a name
// of its own. A backup then holds neither a wallet that is held nor one
// without its keys.
TEST(WalletDeletion, ADamagedRecordHidesOnlyWhatItNames) {
  struct Case {
    const char* name;
    const char* record;
    std::vector<std::string> listed;
    // Some of the record does not read, and the lists say it was kept.
    bool recordUnread;
    // The wallets the lists say are held for a later build, or for the
    // record that does not read.
    std::vector<std::string> held;
    std::vector<std::string> heldByRecord;
    // The record is no list: its text is kept aside by the deletion.
    bool notAList;
    // What the log says the record keeps out.
    const char* keepsOut;
  };
  const std::vector<std::string> all = {"w-new", "w-del", "w-keep"};
  const std::vector<std::string> others = {"w-new", "w-keep"};
  const std::vector<std::string> withKeys = {"w-keep", "w-new"};
  const char* const none = "they keep no wallet out of the lists";
  const char* const delOut = "keep wallet(s) w-del out of every list";
  const Case cases[] = {
      {"a damaged text", "garbage{", all, true, {}, {}, true, none},
      {"an entry that is no list, of no wallet here", R"({"walletId":"…"})", all, true, {}, {}, true,
       "keep wallet(s) … out of every list"},
      {"an entry that is no list", R"({"walletId":"w-del"})", others, true, {}, {"Wallet w-del"}, true, delOut},
      {"an entry whose wallet id does not read", R"([{"walletId":7}])", all, true, {}, {}, false, none},
      {"an entry whose wallet id does not read, as no encoder writes it", R"([{"walletId": 7.0, "at":"\u00e9"}])", all,
       true, {}, {}, false, none},
      {"an entry of a removal a later build named", R"([{"walletId":"w-del","removes":"later"}])", others, false,
       {"Wallet w-del"}, {}, false, nullptr},
  };
  const std::string key(kOwedWalletDeletionsKey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.threeWalletsOneWithoutKeys();
    home.put(key, c.record);
    home.put(BitcoinWalletService::activeWalletKeyFor("test"), "w-del");
    ProgramRun run(home);
    run.start();
    settle(*home.loop, Duration::seconds(30));

    EXPECT_EQ(listingOf(home), (Listing{c.listed, {}}));
    std::vector<std::string> inActivity = c.listed;
    std::sort(inActivity.begin(), inActivity.end());
    std::vector<std::string> shown = home.inActivity();
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, inActivity);
    const WalletListNotes notes = home.loop->runUntilComplete(WalletQueryService(home.walletDb).listNotes());
    EXPECT_EQ(notes.recordUnread, c.recordUnread);
    EXPECT_EQ(notes.heldForLaterBuild, c.held);
    EXPECT_EQ(notes.heldByUnreadRecord, c.heldByRecord);
    const bool delListed = std::find(c.listed.begin(), c.listed.end(), "w-del") != c.listed.end();
    // The wallet whose keys are gone is listed as such, or not at all.
    for (const WalletInfo& wallet : home.loop->runUntilComplete(WalletQueryService(home.walletDb).getAllWallets())) {
      EXPECT_EQ(wallet.keysOnDevice, wallet.walletId != "w-del") << wallet.walletId;
    }
    EXPECT_EQ(home.loop->runUntilComplete(WalletQueryService(home.walletDb).getWallet("w-del")).has_value(), delListed);
    EXPECT_EQ(home.loop->runUntilComplete(WalletQueryService(home.walletDb).getRecentTransactions("w-del", 10)).size(),
              delListed ? 1u : 0u);
    // The others are usable: the newest becomes active in place of the one
    // that cannot pay, and either can be made active and paid into.
    EXPECT_EQ(run.facade->activeWalletId(), "w-new");
    EXPECT_EQ(home.text(BitcoinWalletService::activeWalletKeyFor("test")), "w-new");
    EXPECT_TRUE(home.loop->runUntilComplete(WalletQueryService(home.walletDb).getWallet("w-keep")).has_value());
    EXPECT_EQ(home.loop->runUntilComplete(WalletQueryService(home.walletDb).getAllTransactions("w-keep")).size(), 1u);
    home.loop->runUntilComplete(run.facade->setActiveWalletId("w-keep"));
    EXPECT_EQ(run.facade->activeWalletId(), "w-keep");
    Future<void> refused = run.facade->setActiveWalletId("w-del");
    home.loop->runUntilIdle();
    ASSERT_TRUE(refused.hasError());
    EXPECT_EQ(AppError::of(refused.error()).code(),
              delListed ? ErrorCode::walletKeysNotHere : ErrorCode::walletNone);
    EXPECT_EQ(run.facade->activeWalletId(), "w-keep");
    // Nothing of it is done on the record's word, and its text stays.
    EXPECT_EQ(run.deletionsReceived(), 0u);
    EXPECT_TRUE(run.kindsForgotten.empty());
    EXPECT_EQ(home.text(key), c.record);
    EXPECT_FALSE(run.logs.contains(c.record)) << "a line holds the record's text";
    // One line says what does not read, and one thing of what it keeps out.
    const auto linesWith = [&run](std::string_view fragment) {
      return std::count_if(run.logs.lines().begin(), run.logs.lines().end(),
                           [fragment](const std::string& line) { return line.find(fragment) != std::string::npos; });
    };
    EXPECT_EQ(linesWith("of the wallet deletions under way do not read"), c.keepsOut ? 1 : 0);
    if (c.keepsOut) EXPECT_EQ(linesWith(c.keepsOut), 1);
    if (c.keepsOut != none) EXPECT_EQ(linesWith(none), 0) << "the log says both that it keeps a wallet out and none";
    // Read again at the worker's next "ready": still as it was.
    run.fake.emit(coinAnswer("WalletStatus", {{"status", Value("ready")}, {"message", Value("ready again")}}));
    settle(*home.loop, Duration::seconds(30));
    EXPECT_EQ(listingOf(home), (Listing{c.listed, {}}));
    EXPECT_EQ(run.deletionsReceived(), 0u);
    EXPECT_EQ(home.text(key), c.record);

    // A backup holds the wallets with their keys alone.
    EXPECT_EQ(backedUpWallets(home), withKeys);

    // The person deletes another wallet: stored beside what does not read.
    std::vector<KeychainStorageImpl::KeyLeft> left = home.loop->runUntilComplete(run.facade->deleteWallet("w-new"));
    EXPECT_TRUE(left.empty());
    ASSERT_TRUE(settleUntil(*home.loop, [&] { return run.deletionsReceived() == 1; }));
    const std::string stored = *home.text(key);
    if (c.notAList) {
      // Kept aside as it was, and a list of its own in its place.
      EXPECT_EQ(home.text(keptAsideName(key, 1)), c.record);
      EXPECT_EQ(home.record().size(), 1u) << stored;
    } else {
      const std::string inside = std::string(c.record).substr(1, std::strlen(c.record) - 2);
      EXPECT_NE(stored.find(inside), std::string::npos) << stored;
      EXPECT_EQ(jsonDecode(stored).asList().size(), 2u);
      EXPECT_EQ(home.text(keptAsideName(key, 1)), std::nullopt);
    }
    EXPECT_EQ(home.namesOf("w-new"), std::vector<std::string>{});
    run.answerGone("w-new");
    EXPECT_EQ(home.text(key), c.notAList ? std::string("[]") : std::string(c.record));
    if (c.notAList) EXPECT_EQ(home.text(keptAsideName(key, 1)), c.record);
    EXPECT_EQ(run.deletionsReceived(), 1u);
    std::vector<std::string> left2 = c.listed;
    std::erase(left2, "w-new");
    EXPECT_EQ(listingOf(home), (Listing{left2, {}}));
    EXPECT_EQ(home.loop->runUntilComplete(WalletQueryService(home.walletDb).listNotes()).recordUnread, c.recordUnread);
  }
}

// A deletion beside a text that is no list is owed as any other: the text
// kept aside under a name of its own is read with the record at the next
// start (what it names still kept out, the lists saying it was kept), and
// the entry, in the list stored in its place, goes to the worker at each
// "ready" until the worker answers; the text kept aside stays byte for byte
// throughout.
TEST(WalletDeletion, ADeletionBesideATextThatIsNoListIsOwedAcrossARestart) {
  struct Case {
    const char* name;
    const char* record;
    std::vector<std::string> listedAfter;
  };
  const Case cases[] = {
      {"a damaged text", "garbage{", {"w-del", "w-keep"}},
      {"a single entry outside a list", R"({"walletId":"w-del"})", {"w-keep"}},
  };
  const std::string key(kOwedWalletDeletionsKey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.threeWalletsOneWithoutKeys();
    home.put(key, c.record);
    {
      ProgramRun run(home);
      run.start();
      // The worker never answers: the program stops with the deletion owed.
      home.loop->runUntilComplete(run.facade->deleteWallet("w-new"));
      ASSERT_TRUE(settleUntil(*home.loop, [&] { return run.deletionsReceived() == 1; }));
      EXPECT_TRUE(run.facade->deletionOwed("w-new"));
    }
    EXPECT_EQ(home.text(keptAsideName(key, 1)), c.record);
    ASSERT_EQ(home.record().size(), 1u);
    EXPECT_EQ(home.record()[0].walletId, "w-new");

    ProgramRun next(home);
    next.start();
    EXPECT_TRUE(next.facade->deletionOwed("w-new"));
    EXPECT_EQ(listingOf(home), (Listing{c.listedAfter, {}}));
    EXPECT_TRUE(home.loop->runUntilComplete(WalletQueryService(home.walletDb).listNotes()).recordUnread);
    ASSERT_TRUE(settleUntil(*home.loop, [&] { return next.deletionsReceived() == 1; }));
    next.answerGone("w-new");
    EXPECT_FALSE(next.facade->deletionOwed("w-new"));
    EXPECT_EQ(home.text(key), "[]");
    EXPECT_EQ(home.text(keptAsideName(key, 1)), c.record);
    EXPECT_EQ(home.text(keptAsideName(key, 2)), std::nullopt);
    EXPECT_EQ(listingOf(home), (Listing{c.listedAfter, {}}));
  }
}

// A record the keychain does not read while it is locked lists no wallet;
// once the keychain opens the record is read within a few seconds, whatever
// the worker does: the deleted wallet stays out, the others are listed and
// one of them becomes active, and the deletion goes to the worker. While it
// stays locked the keychain is only asked, without a prompt, whether it
// still is: a read would ask the person to unlock at every try.
TEST(WalletDeletion, ARecordUnreadWhileTheKeychainIsLockedIsReadOnceItOpens) {
  Home home;
  home.twoWallets();
  home.keysOf("w-keep");
  home.put(std::string(kOwedWalletDeletionsKey), R"([{"walletId":"w-del"}])");
  home.put(BitcoinWalletService::activeWalletKeyFor("test"), "w-del");
  home.keychain.store.setLocked(true);
  ProgramRun run(home);
  run.start();
  settle(*home.loop, Duration::seconds(1));
  const std::size_t readsLocked = home.keychain.reads[std::string(kOwedWalletDeletionsKey)];
  EXPECT_GE(readsLocked, 1u);
  settle(*home.loop, Duration::minutes(1));
  EXPECT_EQ(listingOf(home), heldFor(ErrorCode::keychainLocked));
  EXPECT_EQ(run.facade->activeWalletId(), "");
  EXPECT_EQ(run.deletionsReceived(), 0u);
  EXPECT_EQ(home.keychain.reads[std::string(kOwedWalletDeletionsKey)], readsLocked)
      << "the locked record was read again, asking the person to unlock at each try";
  EXPECT_GE(home.keychain.lockQuestions, 10u);
  const std::size_t reloads = run.statusesOf(worker::kWalletDeletionsReadStatus);

  home.keychain.store.setLocked(false);
  settle(*home.loop, BitcoinWalletService::kOwedDeletionsReadRetry);
  EXPECT_EQ(listingOf(home), (Listing{{"w-keep"}, {}}));
  EXPECT_EQ(home.inActivity(), std::vector<std::string>{"w-keep"});
  EXPECT_EQ(run.statusesOf(worker::kWalletDeletionsReadStatus), reloads + 1) << "the lists were not told to read again";
  EXPECT_EQ(run.facade->activeWalletId(), "w-keep");
  EXPECT_EQ(run.readies(), 1u);
  ASSERT_TRUE(settleUntil(*home.loop, [&] { return run.deletionsReceived() == 1; }));
  run.answerGone("w-del");
  EXPECT_TRUE(home.record().empty());
  EXPECT_EQ(listingOf(home), (Listing{{"w-keep"}, {}}));
}

// A backup follows the lists: while they are held (the keychain does not
// read the record, so any wallet may be one being deleted) it fails as they
// do, even though the keys of a wallet whose deletion is owed are still
// there to be read; once the record reads, it holds the wallets listed.
TEST(WalletDeletion, ABackupWhileTheListsAreHeldFailsAsTheyDo) {
  Home home;
  home.twoWallets();
  home.keysOf("w-keep");
  // Stored, and stopped before the first key went.
  home.keysOf("w-del");
  home.put(std::string(kOwedWalletDeletionsKey), R"([{"walletId":"w-del"}])");
  home.keychain.store.setEntryLocked(std::string(kOwedWalletDeletionsKey), true);
  ProgramRun run(home);
  home.loop->runUntilComplete(run.facade->initialize(nullptr, "test"));
  settle(*home.loop);
  ASSERT_EQ(listingOf(home), heldFor(ErrorCode::keychainLocked));
  std::optional<ErrorCode> refused;
  try {
    backedUpWallets(home);
  } catch (...) {
    refused = AppError::of(std::current_exception()).code();
  }
  EXPECT_EQ(refused, ErrorCode::keychainLocked) << "a backup was made while the lists were held";

  home.keychain.store.setEntryLocked(std::string(kOwedWalletDeletionsKey), false);
  settle(*home.loop, BitcoinWalletService::kOwedDeletionsReadRetry);
  EXPECT_EQ(listingOf(home), (Listing{{"w-keep"}, {}}));
  EXPECT_EQ(backedUpWallets(home), std::vector<std::string>{"w-keep"});
}

// A facade kept after its shutdown (a start-up retired by a restart) asks
// the keychain nothing more: the record's retries stop with it, whatever
// the keychain does after.
TEST(WalletDeletion, AFacadeShutDownNoLongerRetriesTheRecord) {
  Home home;
  home.twoWallets();
  home.put(std::string(kOwedWalletDeletionsKey), R"([{"walletId":"w-del"}])");
  home.keychain.store.setLocked(true);
  ProgramRun run(home);
  run.start();
  settle(*home.loop, BitcoinWalletService::kOwedDeletionsReadRetry * 2);
  ASSERT_GE(home.keychain.lockQuestions, 1u) << "the locked record was not retried before the shutdown";
  home.loop->runUntilComplete(run.facade->shutdown());
  const std::size_t questions = home.keychain.lockQuestions;
  const std::size_t reads = home.keychain.reads[std::string(kOwedWalletDeletionsKey)];
  settle(*home.loop, Duration::minutes(1));
  home.keychain.store.setLocked(false);
  settle(*home.loop, BitcoinWalletService::kOwedDeletionsReadRetry * 2);
  EXPECT_EQ(home.keychain.lockQuestions, questions) << "a facade shut down still polls the keychain";
  EXPECT_EQ(home.keychain.reads[std::string(kOwedWalletDeletionsKey)], reads);
}

// The keychain's one look asks of the record's own entry whether it is
// locked: while another entry of the keychain stays locked (in a keyring
// locked apart), the record that opened is read within a few seconds, not
// at the next start, and every other reader that waits for the keychain (a
// page) is told with the facade.
TEST(WalletDeletion, ARecordWhoseOwnEntryOpensIsReadThoughAnotherStaysLocked) {
  Home home;
  home.twoWallets();
  home.keysOf("w-keep");
  home.put(std::string(kOwedWalletDeletionsKey), R"([{"walletId":"w-del"}])");
  home.keychain.store.setEntryLocked(std::string(kOwedWalletDeletionsKey), true);
  home.keychain.store.setEntryLocked("wallet_passphrase_w-keep", true);
  ProgramRun run(home);
  int pageTold = 0;
  const std::uint64_t page = home.keychain.addOpenedListener([&pageTold] { ++pageTold; });
  run.start();
  settle(*home.loop, Duration::minutes(1));
  EXPECT_EQ(listingOf(home), heldFor(ErrorCode::keychainLocked));
  EXPECT_EQ(pageTold, 0);
  const std::size_t reads = home.keychain.reads[std::string(kOwedWalletDeletionsKey)];

  home.keychain.store.setEntryLocked(std::string(kOwedWalletDeletionsKey), false);
  settle(*home.loop, BitcoinWalletService::kOwedDeletionsReadRetry);
  EXPECT_EQ(listingOf(home), (Listing{{"w-keep"}, {}}));
  EXPECT_GT(home.keychain.reads[std::string(kOwedWalletDeletionsKey)], reads);
  EXPECT_GE(pageTold, 1) << "the page waiting for the keychain was never told";
  const auto& asked = home.keychain.entriesAsked;
  EXPECT_NE(std::find(asked.begin(), asked.end(), kOwedWalletDeletionsKey), asked.end());
  EXPECT_EQ(home.keychain.storeQuestions, 0u) << "the whole keychain, which stays locked, was asked";
  EXPECT_EQ(run.facade->activeWalletId(), "w-keep");
  home.keychain.removeOpenedListener(page);
}

// The lists follow the facade that runs: a facade retired by a restart
// (shut down, and kept) neither keeps its hold over the lists of the
// facade that follows it, nor lifts what that one leaves out when it goes.
TEST(WalletDeletion, AFacadeRetiredByARestartNeitherKeepsNorLiftsTheListsOfTheNext) {
  Home home;
  home.twoWallets();
  home.keysOf("w-keep");
  home.put(std::string(kOwedWalletDeletionsKey), R"([{"walletId":"w-del"}])");
  home.keychain.store.setLocked(true);
  ProgramRun retired(home);
  retired.start();
  EXPECT_EQ(listingOf(home), heldFor(ErrorCode::keychainLocked));
  home.loop->runUntilComplete(retired.facade->shutdown());

  home.keychain.store.setLocked(false);
  ProgramRun next(home);
  next.start();
  EXPECT_EQ(listingOf(home), (Listing{{"w-keep"}, {}})) << "the retired facade's hold outlived it";
  EXPECT_EQ(next.facade->activeWalletId(), "w-keep");
  // The retired facade goes while the next one runs.
  retired.heard.cancel();
  retired.facade.reset();
  settle(*home.loop);
  EXPECT_EQ(listingOf(home), (Listing{{"w-keep"}, {}})) << "the retired facade lifted what the next leaves out";
  EXPECT_TRUE(WalletQueryService::leftOut("w-del"));
}

// Each network has a wallet database of its own: a deletion owed on one
// network is not asked of another network's worker (which would answer that
// it has no such wallet), and waits, listed nowhere and its keys removed,
// for a start on its own network.
TEST(WalletDeletion, ADeletionWaitsForAWorkerOfItsOwnNetwork) {
  Home home;
  home.twoWallets();
  home.keysOf("w-del");
  home.put(std::string(kOwedWalletDeletionsKey), R"([{"walletId":"w-del","network":"main"}])");
  {
    ProgramRun run(home);
    run.start();
    settle(*home.loop, Duration::seconds(30));
    EXPECT_EQ(run.deletionsReceived(), 0u);
    // The log says only what is done: nothing is sent.
    EXPECT_FALSE(run.logs.contains("Sending the deletion of wallet w-del")) << "a line says a send that is not made";
    EXPECT_EQ(home.namesOf("w-del"), std::vector<std::string>{});
    EXPECT_EQ(home.listed(), std::vector<std::string>{"w-keep"});
    EXPECT_TRUE(run.facade->deletionOwed("w-del"));
    // An answer of this network's worker does not end it.
    run.fake.emit(coinAnswer("WalletDeleted", {{"walletId", Value("w-del")}, {"success", Value(true)}}));
    settle(*home.loop);
    EXPECT_TRUE(run.facade->deletionOwed("w-del"));
  }
  ProgramRun onItsNetwork(home);
  home.loop->runUntilComplete(onItsNetwork.facade->completeOwedDeletions());
  home.loop->runUntilComplete(onItsNetwork.facade->initialize(nullptr, "main"));
  ASSERT_TRUE(settleUntil(*home.loop, [&] { return onItsNetwork.deletionsReceived() == 1; }));
  EXPECT_TRUE(onItsNetwork.logs.contains("Sending the deletion of wallet w-del to the wallet worker"));
  onItsNetwork.answerGone("w-del");
  EXPECT_TRUE(home.record().empty());
}

// A key the keychain refused stays in the record after the worker's answer
// and goes at the next start once the keychain takes its removal; the
// worker, which answered already, is not asked again.
TEST(WalletDeletion, AKeyRefusedOnceIsRemovedAtTheNextStart) {
  Home home;
  home.twoWallets();
  home.keysOf("w-del");
  home.keychain.store.failOn("wallet_wif_w-del", host::InMemorySecureStorage::kDelete, "read-only file");
  {
    ProgramRun run(home);
    run.start();
    std::vector<KeychainStorageImpl::KeyLeft> left = home.loop->runUntilComplete(run.facade->deleteWallet("w-del"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].key, "wallet_wif_w-del");
    EXPECT_TRUE(run.logs.contains("Could not remove wallet_wif_w-del of w-del: "));
    ASSERT_TRUE(settleUntil(*home.loop, [&] { return run.deletionsReceived() == 1; }));
    run.answerGone("w-del");
    EXPECT_EQ(home.namesOf("w-del"), std::vector<std::string>{"wallet_wif_w-del"});
    ASSERT_EQ(home.record().size(), 1u);
    EXPECT_TRUE(home.record()[0].workerAnswered);
    EXPECT_EQ(home.listed(), std::vector<std::string>{"w-keep"});
  }
  home.keychain.store.clearFaults("wallet_wif_w-del");
  ProgramRun next(home);
  next.start();
  EXPECT_EQ(home.namesOf("w-del"), std::vector<std::string>{});
  EXPECT_TRUE(home.record().empty());
  EXPECT_FALSE(next.facade->deletionOwed("w-del"));
  settle(*home.loop, Duration::seconds(30));
  EXPECT_EQ(next.deletionsReceived(), 0u);
  EXPECT_EQ(home.listed(), std::vector<std::string>{"w-keep"});
}

// A deletion the keychain does not store (or whose record it does not
// read, or that it refuses while it stays locked) removes nothing: the
// wallet stays listed with every key, the worker hears nothing, and the act
// fails with the keychain's word.
TEST(WalletDeletion, ADeletionThatIsNotStoredRemovesNothing) {
  struct Case {
    const char* name;
    std::uint8_t refused;  // 0: the keychain is locked
    const char* failure;
  };
  const Case cases[] = {
      {"the record is not written", host::InMemorySecureStorage::kSet, "keychain full"},
      {"the record is not read", host::InMemorySecureStorage::kGet, "keychain unreadable"},
      {"the keychain stays locked", 0, "locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.twoWallets();
    home.keysOf("w-del");
    home.put(BitcoinWalletService::activeWalletKeyFor("test"), "w-del");
    if (c.refused != 0) home.keychain.store.failOn(std::string(kOwedWalletDeletionsKey), c.refused, c.failure);
    ProgramRun run(home);
    run.start();
    if (c.refused == 0) home.keychain.store.setLocked(true);
    std::string failure = "(none)";
    try {
      home.loop->runUntilComplete(run.facade->deleteWallet("w-del"));
    } catch (...) {
      failure = errorText(std::current_exception());
    }
    settle(*home.loop);
    EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    home.keychain.store.setLocked(false);
    // A record that does not read lists nothing until it reads again.
    home.keychain.store.clearAllFaults();
    settle(*home.loop, BitcoinWalletService::kOwedDeletionsReadRetry);
    EXPECT_EQ(home.namesOf("w-del").size(), KeychainStorageImpl::walletKeyNames("w-del").size());
    EXPECT_EQ(home.listed(), (std::vector<std::string>{"w-del", "w-keep"}));
    EXPECT_EQ(run.facade->activeWalletId(), "w-del");
    EXPECT_FALSE(run.facade->walletDeleted("w-del"));
    EXPECT_FALSE(run.facade->deletionOwed("w-del"));
    EXPECT_TRUE(run.kindsForgotten.empty());
    EXPECT_EQ(run.deletionsReceived(), 0u);
    EXPECT_EQ(run.statusesOf(worker::kWalletDeletionRecordedStatus), 0u);
  }
}

// While a deletion is owed the worker's key store finds nothing of the
// wallet, even a key the keychain kept, and cannot write a name of it back
// (as the account key's recovery would); another wallet's names are served
// and written as ever.
TEST(WalletDeletion, TheWorkerNeitherReadsNorWritesBackANameOfAWalletBeingDeleted) {
  Home home;
  home.twoWallets();
  home.keysOf("w-del");
  home.put("wallet_xpriv_w-keep", "xprv of w-keep");
  home.keychain.store.failOn("wallet_xpriv_w-del", host::InMemorySecureStorage::kDelete, "read-only file");
  ProgramRun run(home);
  run.start();
  home.loop->runUntilComplete(run.facade->deleteWallet("w-del"));
  struct Case {
    const char* name;
    worker::WalletMessagePtr request;
    bool success;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"a read of the kept key of the wallet",
       std::make_shared<const worker::SecureStorageReadCommand>(
           worker::SecureStorageReadKeys{.key = "wallet_xpriv_w-del", .correlationId = "ss_1"}),
       true, std::nullopt},
      {"a write of its account key",
       std::make_shared<const worker::SecureStorageWriteCommand>(worker::SecureStorageWriteKeys{
           .key = "wallet_hdpubkey_w-del", .value = host::secretText("xpub again"), .correlationId = "ss_2"}),
       false, std::nullopt},
      {"a read of another wallet's key",
       std::make_shared<const worker::SecureStorageReadCommand>(
           worker::SecureStorageReadKeys{.key = "wallet_xpriv_w-keep", .correlationId = "ss_3"}),
       true, "xprv of w-keep"},
      {"a write of another wallet's key",
       std::make_shared<const worker::SecureStorageWriteCommand>(worker::SecureStorageWriteKeys{
           .key = "wallet_hdpubkey_w-keep", .value = host::secretText("xpub of w-keep"), .correlationId = "ss_4"}),
       true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string correlationId = c.request->valueOf("correlationId").asText();
    run.fake.emit(Value(c.request->toJson()));
    std::optional<ValueMap> answer;
    ASSERT_TRUE(settleUntil(*home.loop, [&] {
      for (const ValueMap& m : run.fake.received()) {
        if (coinText(m, "type") == "SecureStorageResponse" && coinText(m, "correlationId") == correlationId) answer = m;
      }
      return answer.has_value();
    }));
    auto response = std::dynamic_pointer_cast<const worker::SecureStorageResponse>(
        worker::WalletMessageRegistry::fromJson(*answer));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->success, c.success) << response->error.value_or("");
    std::optional<std::string> value;
    if (response->value) value = std::string(host::secretTextView(*response->value));
    EXPECT_EQ(value, c.value);
  }
  EXPECT_EQ(home.namesOf("w-del"), std::vector<std::string>{"wallet_xpriv_w-del"});
  EXPECT_EQ(home.text("wallet_hdpubkey_w-keep"), "xpub of w-keep");
}

// When an import ends with no wallet made, the phrase its page stored
// beside the key goes once the page's write of it has ended, whenever that
// is; a wallet that is made (or may be) keeps it.
TEST(WalletDeletion, ThePhraseOfAnImportThatMadeNoWalletGoesOnceItIsWritten) {
  struct Case {
    const char* name;
    bool refuseEntry;  // the keychain refuses the import's pending entry
    std::vector<std::pair<std::string, Value>> end;
    bool phraseStays;
    // The page's write ends first, and another import's page writes its
    // phrase before this import ends.
    bool writtenFirst = false;
  };
  const std::vector<std::pair<std::string, Value>> noWallet = {
      {"success", Value(false)}, {"error", Value("Invalid extended key")}, {"walletKept", Value(false)}};
  const Case cases[] = {
      {"the worker made no wallet", false, noWallet, false},
      {"the import was never started", true, {}, false},
      {"the wallet was made, its history not", false,
       {{"success", Value(false)}, {"error", Value("Explorer answered 500")}, {"walletKept", Value(true)}}, true},
      {"the worker made no wallet, its phrase written before another import's", false, noWallet, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    if (c.refuseEntry) home.keychain.store.failOn("pending_wallet_imports", host::InMemorySecureStorage::kSet, "full");
    ProgramRun run(home);
    run.start();
    const std::string id = run.facade->startWalletImport(20, {}, "Phrase", std::nullopt, host::secretText("tprvX"));
    // The page's write is slower than the import's end, unless written first.
    Completer<void> written;
    run.facade->holdImportedPhraseWrite(id, written.future());
    Completer<void> otherWritten;
    if (c.writtenFirst) {
      for (const std::string& name : KeychainStorageImpl::importedPhraseKeyNames(id)) home.put(name, "phrase part");
      written.complete();
      settle(*home.loop);
      const std::string other =
          run.facade->startWalletImport(20, {}, "Other phrase", std::nullopt, host::secretText("tprvY"));
      run.facade->holdImportedPhraseWrite(other, otherWritten.future());
    }
    if (c.refuseEntry) {
      home.loop->advance(Duration::seconds(8));
      settle(*home.loop);
      ASSERT_TRUE(run.logs.contains("Import of " + id + " not started"));
    } else {
      ValueMapBuilder keys;
      keys.set("walletId", Value(id)).set("addressCount", Value(0)).set("transactionCount", Value(0));
      for (const auto& [k, v] : c.end) keys.set(k, v);
      run.fake.emit(FakeWalletWorker::message("WalletImportCompleted", std::move(keys).build()));
      settle(*home.loop);
    }
    if (!c.writtenFirst) {
      for (const std::string& name : KeychainStorageImpl::importedPhraseKeyNames(id)) home.put(name, "phrase part");
      written.complete();
    }
    settle(*home.loop);
    if (c.phraseStays) {
      EXPECT_EQ(home.namesOf(id).size(), 3u);
    } else {
      EXPECT_EQ(home.namesOf(id), std::vector<std::string>{});
    }
    EXPECT_TRUE(home.record().empty());
    EXPECT_FALSE(run.facade->walletDeleted(id)) << "a failed import is no deletion";
    otherWritten.complete();
    settle(*home.loop);
  }
}

}  // namespace
}  // namespace qm::app
