/*
 * Drives the backup service end to end on a virtual clock, over real databases in a throwaway
 * folder with an in-memory keychain and preferences. The fixture seeds rows and secrets, starts a
 * backup and runs the event loop until it completes. The sealed file is then opened again with the
 * same phrase, and its entries are compared with what was seeded. Other cases watch the progress
 * callback, which is also where faults are injected and the staging folder is scanned. Listing,
 * rotation, name stamps and the saved-off-device mark are tested directly on files and
 * preferences. The fixture's zone and start time fix the expected file names, so changing either
 * changes those names too.
 */
#include "app/services/wallet_backup_service.h"
#include "app/services/wallet_list_rule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/models/db_schemas.h"
#include "app/models/offline_payment_send.h"
#include "app/models/recovery_entry.h"
#include "app/models/user_profile.h"
#include "app/services/backup_cipher.h"
#include "app/services/backup_test_support.h"
#include "app/services/wallet_query_service.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"
#include "testing/tz_guard.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/pending_receive_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;
using testing::ReadArchive;

// Seals every backup made here and opens it again in `unseal`. The leak test also stores this same
// text as the imported phrase of a wallet, so its scans cover the sealing phrase as well; keep the
// two texts equal.
const char* const kServicePhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
// 64 digits, the length of a 32-byte key in hex. It goes into the identity database's name, the
// BRC-100 preference key, the anchor context and the saved-off-device key, so the expected texts
// are built from it rather than written out.
const std::string kServiceIdentity(64, 'e');

Bytes serviceFileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A plain byte search that works across the whole file, text or binary. An empty needle would be
// found in any haystack, so callers must pass real text.
bool serviceContains(const Bytes& haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

std::string serviceUpperHex(std::string hex) {
  // `std::toupper` is undefined for negative values, which a plain `char` can hold; the cast to
  // `unsigned char` keeps the argument in range.
  for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

// A type of its own, so the fault test can tell an error thrown by its progress callback from one
// raised by a database, the keychain or the JSON reader. That also shows whether the service
// passes the callback's error on with its type intact.
class FailingStep : public std::runtime_error {
 public:
  FailingStep() : std::runtime_error("injected step failure") {}
};

class WalletBackupServiceTest : public ::testing::Test {
 protected:
  // In a POSIX zone text the sign is reversed: "IST-5:30" lies 5 hours 30 minutes ahead of UTC.
  // The clock starts at 03:35:01 UTC, which is 09:05:01 local time, hence the
  // "2025-03-07_09-05-01" in the expected names. The leading zeros also exercise the padding.
  WalletBackupServiceTest()
      : zone_("IST-5:30"), loop_(EventLoop::createVirtual(DateTime::utc(2025, 3, 7, 3, 35, 1))) {
    fs::create_directories(dbFolder());
    walletDb_ = db::Database::open({dbFolder().string(), "ardentil_wallet_main", walletSchemas()});
    identityDb_ = db::Database::open({dbFolder().string(), "identity_" + kServiceIdentity, identitySchemas()});
  }
  // The body runs before any member is destroyed, so the fixture lets go of both databases while
  // the loop and the folder holding their files still exist.
  ~WalletBackupServiceTest() override {
    walletDb_.reset();
    identityDb_.reset();
  }

  fs::path root() const { return dir_.path(); }
  // The wallet list rule a case puts in force, as a facade would.
  std::shared_ptr<WalletListRule> lists;
  fs::path dbFolder() const { return root() / "db"; }
  // Neither this folder nor the temporary one is created by the fixture; the service has to make
  // what it needs. Helpers that look inside them therefore check for existence first.
  fs::path documents() const { return root() / "documents"; }
  fs::path temporary() const { return root() / "tmp"; }
  fs::path backups() const { return documents() / "backups"; }

  // Builds a new service on each call, all sharing the fixture's databases, keychain and
  // preferences. The keychain and preferences are passed as raw pointers and the lambdas capture
  // `this`, so no service or running backup may outlive the fixture.
  WalletBackupService service() {
    WalletBackupService::Options options;
    options.walletDb = [this] {
      // The pointer is looked at when the service asks for the database, not when the options are
      // built. A case can thus reset or reopen the database at will, and a null one becomes the
      // not-initialized error the options call for.
      if (!walletDb_) throw StateError("Wallet database not initialized. Call openWalletDB() first.");
      return walletDb_;
    };
    options.identityDb = [this] {
      if (!identityDb_) throw StateError("Identity Db database not initialized. Call openIdentityDB() first.");
      return identityDb_;
    };
    options.keychain = &keychain_;
    options.preferences = &preferences_;
    options.documentsFolder = documents();
    options.temporaryFolder = temporary();
    return WalletBackupService(std::move(options));
  }

  Future<std::string> start(WalletBackupService::ProgressCallback onProgress = {},
                            std::optional<std::string> network = std::string("main")) {
    // The service is a temporary that is gone when this statement ends, while the backup may still
    // be running. That works because the run uses its own copy of the options; a run that reached
    // back into the service object would break here.
    return service().createBackup(crypto::SecretBytes(crypto::textBytes(kServicePhrase)), kServiceIdentity,
                                  std::move(network), std::move(onProgress));
  }
  // Blocks until the backup is complete and returns its path; a failure comes out of
  // `runUntilComplete` as an exception. Callbacks may therefore capture the caller's locals by
  // reference.
  std::string backup(WalletBackupService::ProgressCallback onProgress = {}) {
    Future<std::string> made = start(std::move(onProgress));
    return loop_->runUntilComplete(made);
  }

  // The archive inside a backup file, as Python's zip reader and unzip see it.
  ReadArchive unseal(const std::string& path) {
    const Bytes sealed = serviceFileBytes(path);
    // The checks here are EXPECT and not ASSERT, because a fatal GoogleTest assertion can only be
    // used in a function that returns void.
    EXPECT_TRUE(BackupCipher::isSealed(sealed));
    const crypto::SecretBytes phrase(crypto::textBytes(kServicePhrase));
    // Opening is asynchronous as well, so `sealed` and `phrase` are kept as locals until the loop
    // has finished with it.
    Future<crypto::SecretBytes> opened = BackupCipher::open(sealed, phrase);
    const crypto::SecretBytes archive = loop_->runUntilComplete(opened);
    ReadArchive read = testing::backupReadZip(archive.view(), root());
    EXPECT_TRUE(read.intact) << path;
    EXPECT_TRUE(read.unzipAccepts) << path;
    return read;
  }

  // The write is a future, so the loop is run until it is stored; a backup started afterwards then
  // finds the secret in the keychain.
  void setSecret(const std::string& key, const std::string& value) {
    Future<void> set = keychain_.setString(key, crypto::SecretBytes(crypto::textBytes(value)));
    loop_->runUntilComplete(set);
  }

  // Adds only the database row. Without a matching `setSecret` the wallet has no key on this
  // device, and then it is not expected in the recovery list. The row says "mainnet" while backups
  // are started for "main"; the expected wallet entries and the manifest show each in its own
  // form.
  void addWallet(const std::string& id, const std::string& name, const std::string& type, bool deleted = false) {
    wallet::WalletMetadataEntity row;
    row.walletId = id;
    row.name = name;
    row.walletType = type;
    row.network = "mainnet";
    row.isDeleted = deleted;
    row.createdAt = loopNow();
    row.lastAccessedAt = loopNow();
    row.metadataJson = "{}";
    row.confirmedBalance = "0";
    row.unconfirmedBalance = "0";
    wallet::walletMetadataEntitys(*walletDb_).put(row);
  }

  void addUtxos(int count) {
    const auto coins = wallet::bitcoinUtxoEntitys(*walletDb_);
    for (int i = 0; i < count; ++i) {
      wallet::BitcoinUtxoEntity row;
      row.walletId = "w1";
      // The last digit repeats every ten rows to keep the id at 64 characters, so it is `vout`
      // that makes a coin unique. For i = 13 the id ends in 3, `vout` is 13, the key ends in
      // "3:13" and the amount is "1013".
      row.txid = std::string(63, '0') + std::to_string(i % 10);
      row.vout = i;
      row.utxoKey = row.txid + ":" + std::to_string(i);
      row.satoshis = std::to_string(1000 + i);
      row.status = "available";
      row.createdAt = loopNow();
      row.updatedAt = loopNow();
      coins.put(row);
    }
  }

  std::set<std::string> backupNames() const {
    std::set<std::string> names;
    // A backup that fails early may leave no backups folder at all, and a directory iterator
    // throws on a missing path; no folder counts as no names.
    if (!fs::exists(backups())) return names;
    for (const auto& item : fs::directory_iterator(backups())) names.insert(item.path().filename().string());
    return names;
  }

  // Every file under the temporary folder, with its bytes.
  std::map<std::string, Bytes> stagedFiles() const {
    // Reads the files as they are at the moment of the call, so calling it from a progress
    // callback shows what is on disk in the middle of a backup.
    std::map<std::string, Bytes> files;
    if (!fs::exists(temporary())) return files;
    for (const auto& item : fs::recursive_directory_iterator(temporary())) {
      if (item.is_regular_file()) files[item.path().string()] = serviceFileBytes(item.path());
    }
    return files;
  }

  bool stagingLeft() const {
    if (!fs::exists(temporary())) return false;
    for (const auto& item : fs::directory_iterator(temporary())) {
      // `rfind` with position 0 matches only at the start of the name. Just entries beginning with
      // "backup_" count as staging; anything else in the temporary folder is passed over.
      if (item.path().filename().string().rfind("backup_", 0) == 0) return true;
    }
    return false;
  }

  // Members are destroyed in reverse order, so the folder, declared first, goes last, after
  // everything that may hold files in it. The zone guard stands before the loop so that the zone
  // is in force when the loop is created.
  db::testing::TempDir dir_;
  qm::testing::TzGuard zone_;
  std::unique_ptr<EventLoop> loop_;
  std::shared_ptr<db::Database> walletDb_;
  std::shared_ptr<db::Database> identityDb_;
  // Held by value, so a case can start over by assigning a new object. The address stays the same,
  // and pointers already handed to a service stay valid.
  host::InMemorySecureStorage keychain_;
  host::InMemoryPreferences preferences_;
};

// Listed in export order, which is also the order of the manifest's counts. The progress test
// depends on it: `bitcoin_utxos.json` at index 5 decides where the coins' share of the progress
// begins. A new collection must be added here, in the expected manifest and in that test's
// numbers.
const char* const kCollectionFiles[] = {
    "user_profiles.json",     "contacts.json",          "payments_received.json", "blocked_entries.json",
    "merkle_proofs.json",     "bitcoin_utxos.json",     "bitcoin_transactions.json", "wallet_metadata.json",
    "addresses.json",         "transaction_addresses.json", "invoices.json",      "ancestor_transactions.json",
    "pending_receives.json",  "deferred_payments.json", "payment_channels.json",  "event_envelopes.json",
    "snapshot_envelopes.json", "projection_checkpoints.json"};

TEST_F(WalletBackupServiceTest, ArchiveIsARealZipWithEveryEntry) {
  addWallet("w1", "Everyday", "hd");
  setSecret("wallet_mnemonic_w1", "abandon abandon about");
  addUtxos(3);
  const std::string path = backup();
  EXPECT_EQ(fs::path(path).parent_path(), backups());
  EXPECT_EQ(fs::path(path).filename().string(), "quillmoor_backup_2025-03-07_09-05-01.olvanebackup");

  const ReadArchive archive = unseal(path);
  EXPECT_TRUE(archive.intact);
  EXPECT_TRUE(archive.folders.empty());
  std::set<std::string> expected = {"manifest.json",
                                    "recovery/ledger.json",
                                    "recovery/wallets.json",
                                    "recovery/brc100.json",
                                    "recovery/anchors.json",
                                    "recovery/offline_sends.json",
                                    "recovery/viruduz_sends.json"};
  for (const char* name : kCollectionFiles) expected.insert(name);
  std::set<std::string> names;
  for (const auto& [name, content] : archive.content) names.insert(name);
  EXPECT_EQ(names, expected);
  for (const auto& name : names) {
    // Octal 0100644 is the Unix mode of a regular file that its owner may write and everyone may
    // read. Method 8 is Deflate in the zip format, so an entry that was merely stored would fail
    // the next check.
    EXPECT_EQ(archive.mode.at(name), 0100644) << name;
    EXPECT_EQ(archive.method.at(name), 8) << name;
  }

  const std::string& manifest = archive.content.at("manifest.json");
  // Compared as text, not as parsed JSON, so the order of the fields and the absence of spaces are
  // pinned too. The timestamp is the local time, without a zone mark. The counts follow from the
  // setup: three coins and one wallet, the wallet counted both as a row and in the recovery part.
  EXPECT_EQ(manifest,
            "{\"version\":\"2.0.0\",\"timestamp\":\"2025-03-07T09:05:01.000\",\"app\":\"Quillmoor\","
            "\"platform\":\"macos\",\"network\":\"main\",\"collections\":{\"user_profiles\":0,\"contacts\":0,"
            "\"payments_received\":0,\"blocked_entries\":0,\"merkle_proofs\":0,\"bitcoin_utxos\":3,"
            "\"bitcoin_transactions\":0,\"wallet_metadata\":1,\"addresses\":0,\"transaction_addresses\":0,"
            "\"invoices\":0,\"ancestor_transactions\":0,\"pending_receives\":0,\"deferred_payments\":0,"
            "\"payment_channels\":0,\"event_envelopes\":0,\"snapshot_envelopes\":0,\"projection_checkpoints\":0},"
            "\"recovery\":{\"version\":1,\"entries\":0,\"wallets\":1,\"anchors\":0,\"offlineSends\":0,"
            "\"viruDuzSends\":0}}");
  const Value coins = jsonDecode(archive.content.at("bitcoin_utxos.json"));
  ASSERT_EQ(coins.size(), 3u);
  // The coins were put with `vout` 0, 1 and 2, so this checks that the export keeps the order in
  // which the rows were added.
  EXPECT_EQ(coins.at(0)["vout"].asInt(), 0);
  EXPECT_EQ(coins.at(2)["vout"].asInt(), 2);
  // Of the possible secrets only the stored one appears; the others are left out rather than
  // written as null or empty text.
  EXPECT_EQ(archive.content.at("recovery/wallets.json"),
            "[{\"walletId\":\"w1\",\"name\":\"Everyday\",\"walletType\":\"hd\",\"network\":\"mainnet\","
            "\"secrets\":{\"mnemonic\":\"abandon abandon about\"}}]");
  EXPECT_FALSE(stagingLeft());
}

TEST_F(WalletBackupServiceTest, ArchiveEdgeCases) {
  // `setup` runs on empty databases and stores just before the backup, and `check` gets the
  // unsealed archive. An ASSERT that fails inside `check` leaves only that lambda, so the cases
  // after it still run.
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::function<void(const ReadArchive&)> check;
  };
  const Case cases[] = {
      {"no wallets: eighteen empty files, an empty wallets list, zero counts", [] {},
       [](const ReadArchive& a) {
         // A collection without rows still gets its file, holding an empty list, so the set of
         // entries in an archive does not depend on the data.
         for (const char* name : kCollectionFiles) EXPECT_EQ(a.content.at(name), "[]") << name;
         EXPECT_EQ(a.content.at("recovery/wallets.json"), "[]");
         const Value recovery = jsonDecode(a.content.at("manifest.json"))["recovery"];
         EXPECT_EQ(jsonEncode(recovery),
                   "{\"version\":1,\"entries\":0,\"wallets\":0,\"anchors\":0,\"offlineSends\":0,\"viruDuzSends\":0}");
         EXPECT_TRUE(WalletBackupService::lastWalletsWithoutKeys().empty());
       }},
      {"a wallet with only an extended public key",
       [this] {
         // An extended public key alone is enough for the wallet to be in the recovery list, but
         // it cannot spend. The backup therefore keeps the wallet and also reports its name among
         // those without keys.
         addWallet("wx", "Watch", "xpub");
         setSecret("wallet_xpub_wx", "xpzh348OlMnKsAuuX");
       },
       [](const ReadArchive& a) {
         EXPECT_EQ(a.content.at("recovery/wallets.json"),
                   "[{\"walletId\":\"wx\",\"name\":\"Watch\",\"walletType\":\"xpub\",\"network\":\"mainnet\","
                   "\"secrets\":{\"xpub\":\"xpzh348OlMnKsAuuX\"}}]");
         EXPECT_EQ(WalletBackupService::lastWalletsWithoutKeys(), std::vector<std::string>{"Watch"});
       }},
      {"a deleted wallet: in the rows, not in the recovery list",
       [this] {
         addWallet("w1", "Live", "hd");
         addWallet("w2", "Gone", "hd", /*deleted=*/true);
         setSecret("wallet_mnemonic_w1", "live words");
         setSecret("wallet_mnemonic_w2", "gone words");
       },
       [](const ReadArchive& a) {
         // The metadata export copies both rows, the deleted one included, while the recovery list
         // holds only the live wallet. The keychain still has the deleted wallet's words at this
         // point, so the search through all entries shows they were not gathered.
         EXPECT_EQ(jsonDecode(a.content.at("wallet_metadata.json")).size(), 2u);
         const Value wallets = jsonDecode(a.content.at("recovery/wallets.json"));
         ASSERT_EQ(wallets.size(), 1u);
         EXPECT_EQ(wallets.at(0)["walletId"].asText(), "w1");
         EXPECT_EQ(jsonDecode(a.content.at("manifest.json"))["recovery"]["wallets"].asInt(), 1);
         for (const auto& [name, content] : a.content) EXPECT_EQ(content.find("gone words"), std::string::npos) << name;
       }},
      {"a wallet whose deletion is under way: not in the recovery list",
       [this] {
         addWallet("w1", "Live", "hd");
         // This row is not marked as deleted; it is the list rule that says the wallet is going.
         // Its leftover keychain entry stands for a deletion that stopped halfway.
         addWallet("w3", "Being deleted", "hd");
         setSecret("wallet_mnemonic_w1", "live words");
         setSecret("wallet_hdpubkey_w3", "a key its deletion has not removed yet");
         lists = std::make_shared<WalletListRule>();
         WalletListRule::putInForce(lists);
         lists->leaveOut("w3", false);
       },
       [this](const ReadArchive& a) {
         // The rule stays in force beyond this case unless it is taken out, so that happens before
         // any check, and a failing check cannot leave it behind for the cases that follow.
         WalletListRule::takeOutOfForce(lists.get());
         const Value wallets = jsonDecode(a.content.at("recovery/wallets.json"));
         EXPECT_EQ(wallets.size(), 1u);
         if (wallets.size() == 1) EXPECT_EQ(wallets.at(0)["walletId"].asText(), "w1");
         EXPECT_EQ(jsonDecode(a.content.at("manifest.json"))["recovery"]["wallets"].asInt(), 1);
         // A wallet left out by the rule is skipped altogether, so it must not be reported as one
         // backed up without keys.
         EXPECT_TRUE(WalletBackupService::lastWalletsWithoutKeys().empty());
       }},
      {"every secret, in order; an imported phrase alone counts as keys",
       [this] {
         addWallet("wi", "Imported", "hd");
         // Stored in exactly the reverse of the order expected in the archive, so the output order
         // has to come from the service and not from the order of writing. Each value repeats its
         // entry's name, which shows up a value filed under the wrong secret.
         const char* const entries[] = {"quillmoor_import_path_wi", "quillmoor_import_passphrase_wi",
                                        "quillmoor_import_mnemonic_wi", "wallet_passphrase_wi",
                                        "wallet_private_key_wi", "wallet_wif_wi", "wallet_xpub_wi", "wallet_xpriv_wi"};
         for (const char* key : entries) setSecret(key, std::string("v-") + key);
         setSecret("wallet_lockkeys_wi", "not a backup secret");
         addWallet("wm", "Imported phrase only", "hd");
         setSecret("quillmoor_import_mnemonic_wm", "imported words");
       },
       [](const ReadArchive& a) {
         const Value wallets = jsonDecode(a.content.at("recovery/wallets.json"));
         ASSERT_EQ(wallets.size(), 2u);
         EXPECT_EQ(jsonEncode(wallets.at(1)["secrets"]), "{\"importMnemonic\":\"imported words\"}");
         EXPECT_EQ(a.content.at("recovery/wallets.json").find("not a backup secret"), std::string::npos);
         const Value secrets = wallets.at(0)["secrets"];
         std::vector<std::string> keys;
         for (const auto& [key, value] : secrets.asMap()) keys.push_back(key);
         EXPECT_EQ(keys, (std::vector<std::string>{"xpriv", "xpub", "wif", "privateKey", "passphrase",
                                                   "importMnemonic", "importPassphrase", "importPath"}));
         EXPECT_EQ(secrets["importPath"].asText(), "v-quillmoor_import_path_wi");
         EXPECT_TRUE(WalletBackupService::lastWalletsWithoutKeys().empty());
       }},
      {"a pending receive without a memo",
       [this] {
         wallet::PendingReceiveEntity row;
         row.walletId = "w1";
         row.txid = "aa";
         row.beefHex = "beef";
         row.fromCounterparty = "peer";
         row.createdAt = loopNow();
         row.updatedAt = loopNow();
         wallet::pendingReceiveEntitys(*walletDb_).put(row);
       },
       [](const ReadArchive& a) {
         const Value row = jsonDecode(a.content.at("pending_receives.json")).at(0);
         // Two unset fields, two forms: an absent memo has no key in the row, while an absent
         // invoice id is written as an explicit null. A reader of the archive must be ready for
         // both.
         EXPECT_FALSE(row.containsKey("memo"));
         ASSERT_TRUE(row.containsKey("invoiceId"));
         EXPECT_TRUE(row["invoiceId"].isNull());
       }},
      {"profiles: pictures as Base64, an empty picture as none",
       [this] {
         UserProfile with;
         with.publicKey = "pk1";
         with.avatarData = db::Bytes{1, 2, 3};
         // Present but empty, unlike the second profile, where the picture was not set. Both must
         // come out with no key at all, whereas the three bytes 1, 2, 3 become "AQID".
         with.bannerData = db::Bytes{};
         userProfiles(*identityDb_).put(with);
         UserProfile without;
         without.publicKey = "pk2";
         userProfiles(*identityDb_).put(without);
       },
       [](const ReadArchive& a) {
         const Value rows = jsonDecode(a.content.at("user_profiles.json"));
         ASSERT_EQ(rows.size(), 2u);
         EXPECT_EQ(rows.at(0)["avatarData"].asText(), base64Encode(Bytes{1, 2, 3}));
         EXPECT_FALSE(rows.at(0).containsKey("bannerData"));
         EXPECT_FALSE(rows.at(1).containsKey("avatarData"));
         EXPECT_FALSE(rows.at(1).containsKey("bannerData"));
       }},
      {"the BRC-100 designation and its anchor context",
       [this] {
         Future<void> set = preferences_.setString("brc100_identity_wallet_main_" + kServiceIdentity, "w7");
         loop_->runUntilComplete(set);
       },
       [](const ReadArchive& a) {
         const Value brc100 = jsonDecode(a.content.at("recovery/brc100.json"));
         EXPECT_EQ(brc100["network"].asText(), "main");
         EXPECT_EQ(brc100["walletId"].asText(), "w7");
         // The context is the hex of the ASCII label, a zero byte, then the identity key, which is
         // hex already and is not encoded again. Here that is 33 + 1 + 32 bytes, or 132 digits.
         // The preference key says "main" where the label says "mainnet".
         EXPECT_EQ(brc100["anchorContext"].asText(),
                   crypto::toHex(crypto::textBytes("quillmoor/brc100-identity/mainnet")) + "00" + kServiceIdentity);
       }},
      {"ledger entries: the key, then the stored fields",
       [this] {
         RecoveryEntry entry;
         entry.key = "lock:t1";
         entry.kind = "lock";
         entry.json = "{\"v\":1,\"kind\":\"lock\",\"txid\":\"t1\",\"at\":\"2025-03-07T03:35:01.000Z\"}";
         entry.createdAt = loopNow();
         recoveryEntrys(*identityDb_).put(entry);
       },
       [](const ReadArchive& a) {
         // The entry's key is placed in front of the fields of its stored JSON, which keep their
         // own order. The row's `createdAt` is not written; the time in the output is the "at" of
         // the stored JSON.
         EXPECT_EQ(a.content.at("recovery/ledger.json"),
                   "[{\"key\":\"lock:t1\",\"v\":1,\"kind\":\"lock\",\"txid\":\"t1\",\"at\":\"2025-03-07T03:35:01.000Z\"}]");
         EXPECT_EQ(jsonDecode(a.content.at("manifest.json"))["recovery"]["entries"].asInt(), 1);
       }},
      {"an offline send keeps its unsettled reclaim",
       [this] {
         OfflinePaymentSend send;
         send.paymentId = "o1";
         send.status = "reclaimed";
         send.reclaimUnsettled = true;
         send.derivationJson = "{}";
         send.createdAt = loopNow();
         send.updatedAt = loopNow();
         offlinePaymentSends(*identityDb_).put(send);
       },
       [](const ReadArchive& a) {
         const Value row = jsonDecode(a.content.at("recovery/offline_sends.json")).at(0);
         EXPECT_TRUE(row["reclaimUnsettled"].asBool());
         EXPECT_EQ(jsonDecode(a.content.at("manifest.json"))["recovery"]["offlineSends"].asInt(), 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pair of databases and stores per case.
    walletDb_.reset();
    // Both handles are released before the folder is deleted, so the files are not removed from
    // under an open database.
    identityDb_.reset();
    fs::remove_all(dbFolder());
    fs::create_directories(dbFolder());
    walletDb_ = db::Database::open({dbFolder().string(), "ardentil_wallet_main", walletSchemas()});
    identityDb_ = db::Database::open({dbFolder().string(), "identity_" + kServiceIdentity, identitySchemas()});
    keychain_ = host::InMemorySecureStorage();
    preferences_ = host::InMemoryPreferences();
    c.setup();
    const std::string path = backup();
    c.check(unseal(path));
    // Leaves the backups folder empty for the next case. Otherwise a backup made in the same
    // second would get a numbered name, and old files would pile up until rotation started to
    // delete them.
    fs::remove(path);
  }
}

TEST_F(WalletBackupServiceTest, ProgressStepsAndPagesOf200) {
  addUtxos(450);
  std::vector<std::pair<BackupStep, double>> reports;
  backup([&](BackupStep step, double fraction) { reports.emplace_back(step, fraction); });
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), std::make_pair(BackupStep::starting, 0.0));
  std::vector<std::pair<BackupStep, double>> after;
  int exporting = 0;
  double last = 0.0;
  for (const auto& report : reports) {
    if (report.first == BackupStep::exporting) {
      ++exporting;
      // Checked among the export reports only. Equal values are allowed, because the end of one
      // collection is the start of the next. The small margin on the upper bound absorbs
      // floating-point rounding.
      EXPECT_GE(report.second, last);
      EXPECT_GE(report.second, 0.05);
      EXPECT_LE(report.second, 0.90 + 1e-9);
      last = report.second;
    } else if (report.first != BackupStep::starting) {
      after.push_back(report);
    }
  }
  // One start per collection, and three pages of coins (200, 200, 50).
  EXPECT_EQ(exporting, 18 + 3);
  EXPECT_EQ(after, (std::vector<std::pair<BackupStep, double>>{{BackupStep::addingKeys, 0.88},
                                                                {BackupStep::manifest, 0.9},
                                                                {BackupStep::compressing, 0.92},
                                                                {BackupStep::locking, 0.95},
                                                                {BackupStep::cleaningUp, 0.98},
                                                                {BackupStep::done, 1.0}}));
  // Exporting covers 0.05 to 0.90 in 18 equal shares. The coins have index 5, so their share runs
  // from about 0.286 to about 0.333. The product with 0.85 is taken first, which keeps the
  // division by 18 out of integer arithmetic.
  const double coinsStart = 0.05 + 0.85 * 5 / 18;
  const double coinsEnd = 0.05 + 0.85 * 6 / 18;
  int coinReports = 0;
  for (const auto& report : reports) {
    if (report.first == BackupStep::exporting && report.second >= coinsStart - 1e-9 && report.second <= coinsEnd + 1e-9) {
      ++coinReports;
    }
  }
  // The start, three pages; the next collection's start equals this end.
  EXPECT_GE(coinReports, 4);
}

TEST_F(WalletBackupServiceTest, AFaultAtAnyStepLeavesNoStagingAndNoHalfBackup) {
  addWallet("w1", "Everyday", "hd");
  setSecret("wallet_mnemonic_w1", "abandon abandon about");
  addUtxos(250);
  RecoveryEntry entry;
  entry.key = "lock:t1";
  entry.kind = "lock";
  entry.json = "{\"v\":1}";
  entry.createdAt = loopNow();
  recoveryEntrys(*identityDb_).put(entry);

  // With `failAt` set the error comes from the progress callback; otherwise `fault` breaks a
  // store, and `undo` must repair it for the later cases and the final backup. `fileKept` tells
  // whether the failure comes after the file has its final name.
  struct Case {
    std::string name;
    std::optional<BackupStep> failAt = std::nullopt;  // the callback throws at the n-th report of this step
    int occurrence = 1;
    std::function<void()> fault = {};
    std::function<void()> undo = {};
    bool fileKept = false;
  };
  std::vector<Case> cases;
  for (BackupStep step : wallet::enumValues<BackupStep>()) {
    // By these two steps the sealed file is already in place, so a failure there must leave one
    // new, complete backup. A failure at any step before them must leave none.
    const bool kept = step == BackupStep::cleaningUp || step == BackupStep::done;
    cases.push_back({std::string("at ") + std::string(wallet::enumName(step)), step, 1, {}, {}, kept});
  }
  // The eighth export report is the second page of the coins: six starts, for indexes 0 to 5, then
  // the page of 200 rows, then the page of 50. The five collections before the coins are empty and
  // add no page reports.
  cases.push_back({"in the middle of a paged collection", BackupStep::exporting, 8});
  cases.push_back({"wallet database not open", std::nullopt, 1, [this] { walletDb_.reset(); },
                   [this] { walletDb_ = db::Database::open({dbFolder().string(), "ardentil_wallet_main", walletSchemas()}); }});
  cases.push_back({"identity database not open", std::nullopt, 1, [this] { identityDb_.reset(); },
                   [this] {
                     identityDb_ = db::Database::open(
                         {dbFolder().string(), "identity_" + kServiceIdentity, identitySchemas()});
                   }});
  // The wallet has no such key, so it is the read itself that fails, not the lookup of something
  // stored. The backup must stop here; taking the error for a missing key would give an archive
  // that silently lacks secrets.
  cases.push_back({"a keychain read fails", std::nullopt, 1,
                   [this] { keychain_.failOn("wallet_xpriv_w1", host::InMemorySecureStorage::kGet); },
                   [this] { keychain_.clearAllFaults(); }});
  cases.push_back({"a ledger entry that is not JSON", std::nullopt, 1,
                   [this] {
                     auto entries = recoveryEntrys(*identityDb_);
                     // Row 1 is the ledger entry put at the start of the test, the only one in the
                     // collection. The copy read back carries its id, so putting it again replaces
                     // the row instead of adding a second.
                     auto stored = *entries.get(1);
                     stored.json = "{not json";
                     entries.put(stored);
                   },
                   [this] {
                     auto entries = recoveryEntrys(*identityDb_);
                     auto stored = *entries.get(1);
                     stored.json = "{\"v\":1}";
                     entries.put(stored);
                   }});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that keep their file add to the folder, so each case is judged by the names that are
    // new since this snapshot and not by an empty folder.
    const std::set<std::string> before = backupNames();
    if (c.fault) c.fault();
    std::map<BackupStep, int> seen;
    ConsoleCapture console;
    Future<std::string> made = start([&](BackupStep step, double) {
      // The counter grows only when the step is the chosen one, since `&&` stops at the first
      // false part. With `occurrence` 8 the first seven matching reports pass and the eighth
      // throws.
      if (c.failAt && step == *c.failAt && ++seen[step] == c.occurrence) throw FailingStep();
    });
    bool failed = false;
    try {
      loop_->runUntilComplete(made);
    } catch (const FailingStep&) {
      // This handler must stand before the one for `std::exception`, its base class, which would
      // otherwise catch the injected error too. Each handler checks that the error fits the kind
      // of case.
      failed = true;
      EXPECT_TRUE(c.failAt.has_value());
    } catch (const std::exception& e) {
      failed = true;
      EXPECT_FALSE(c.failAt.has_value()) << e.what();
    }
    EXPECT_TRUE(failed);
    // Repairs the fault before the checks, since the ASSERT below can end the whole test.
    if (c.undo) c.undo();
    EXPECT_FALSE(stagingLeft());
    std::set<std::string> added;
    for (const auto& name : backupNames()) {
      if (before.count(name) == 0) added.insert(name);
    }
    if (c.fileKept) {
      ASSERT_EQ(added.size(), 1u);
      unseal((backups() / *added.begin()).string());
    } else {
      EXPECT_TRUE(added.empty()) << *added.begin();
    }
    bool logged = false;
    // The line is required for every kind of failure, including those after the file was written.
    // Only its beginning is compared, as the error text differs from case to case.
    for (const auto& line : console.lines()) logged = logged || line.rfind("❌ Backup failed: ", 0) == 0;
    EXPECT_TRUE(logged);
  }
  // And then a backup goes through.
  unseal(backup());
}

TEST_F(WalletBackupServiceTest, NoWalletSecretReachesAFileOrALine) {
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"wallet_mnemonic_w1", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"},
      {"wallet_xpriv_w1", "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRN"},
      {"wallet_wif_w2", "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn"},
      {"wallet_private_key_w2", "e8fbcd77ff32d8be5dffe7cd951518340cae3a9a6acdbe9eeb7ee4f283f8348e"},
      {"wallet_passphrase_w1", "correct horse battery staple"},
      {"quillmoor_import_mnemonic_w3", "legal winner thank year wave sausage worth useful legal winner thank yellow"},
  };
  addWallet("w1", "One", "hd");
  addWallet("w2", "Two", "wif");
  addWallet("w3", "Three", "hd");
  for (const auto& [key, value] : secrets) setSecret(key, value);
  addUtxos(20);

  // Four forms of each secret: plain, lower-case hex, upper-case hex and Base64, 24 needles in
  // all. A secret that was merely encoded on its way to a file or a line would still be found.
  std::vector<std::string> needles;
  for (const auto& [key, value] : secrets) {
    // The backup phrase is also a wallet secret here; it may not show either.
    needles.push_back(value);
    const std::string hex = crypto::toHex(crypto::textBytes(value));
    needles.push_back(hex);
    needles.push_back(serviceUpperHex(hex));
    needles.push_back(base64Encode(value));
  }
  int scans = 0;
  std::size_t filesSeen = 0;
  ConsoleCapture console;
  // The callback runs inside the backup, while the staged files exist; once the backup has
  // returned they are gone and there would be nothing left to scan.
  const std::string path = backup([&](BackupStep step, double) {
    ++scans;
    for (const auto& [file, bytes] : stagedFiles()) {
      ++filesSeen;
      for (const auto& needle : needles) {
        EXPECT_FALSE(serviceContains(bytes, needle)) << wallet::enumName(step) << " " << file;
      }
    }
  });
  // Guards against a test that passes because the callback hardly ran. The 18 collection starts,
  // the first step and the six steps after exporting already make 25 reports, before any page.
  EXPECT_GT(scans, 20);
  EXPECT_GT(filesSeen, 24u);  // the scans saw the staged files, not an empty folder
  const Bytes sealed = serviceFileBytes(path);
  for (const auto& needle : needles) {
    EXPECT_FALSE(serviceContains(sealed, needle)) << needle;
    for (const auto& line : console.lines()) EXPECT_EQ(line.find(needle), std::string::npos) << line;
  }
  // The archive itself carries them, for the restore.
  const ReadArchive archive = unseal(path);
  // The opposite check: every secret must be readable in the opened archive. Without it, a service
  // that dropped the secrets altogether would pass the scans above.
  for (const auto& [key, value] : secrets) {
    EXPECT_NE(archive.content.at("recovery/wallets.json").find(value), std::string::npos) << key;
  }
}

TEST_F(WalletBackupServiceTest, TwoBackupsStartedInOneSecondBothKeepTheirFiles) {
  addWallet("w1", "Everyday", "hd");
  setSecret("wallet_mnemonic_w1", "abandon abandon about");
  addUtxos(450);  // long enough that the second starts while the first exports
  Future<std::string> first = start();
  // Started before the loop is run for the first, so both are pending together. Should they share
  // a staging folder or a file name, one would damage or replace the other; the checks below want
  // two names and all 450 coins in each archive.
  Future<std::string> second = start();
  const std::string a = loop_->runUntilComplete(first);
  const std::string b = loop_->runUntilComplete(second);
  EXPECT_NE(a, b);
  EXPECT_EQ(fs::path(a).filename().string(), "quillmoor_backup_2025-03-07_09-05-01.olvanebackup");
  EXPECT_EQ(fs::path(b).filename().string(), "quillmoor_backup_2025-03-07_09-05-01_2.olvanebackup");
  for (const auto& path : {a, b}) {
    const ReadArchive archive = unseal(path);
    EXPECT_EQ(jsonDecode(archive.content.at("bitcoin_utxos.json")).size(), 450u) << path;
  }
  EXPECT_FALSE(stagingLeft());
  EXPECT_EQ(service().listBackups().size(), 2u);
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, and its
// size and time can be read at once. Existing content is replaced.
void serviceTouch(const fs::path& file, std::string_view content = "x") { std::ofstream(file) << content; }

void serviceSetModified(const fs::path& file, DateTime time) {
  // File times use their own clock, whose epoch may differ from the system clock's, so the
  // microseconds since 1970 are made a system time first and then converted.
  const auto since = std::chrono::microseconds(time.microsecondsSinceEpoch());
  fs::last_write_time(file, std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(since)));
}

TEST_F(WalletBackupServiceTest, BackupsFolderRules) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> setup;
    bool makeBackup;
    std::vector<std::string> listed;  // newest first
    std::vector<std::string> deletedLines = {};
  };
  // Later than every stamp the cases seed, so a new backup comes first in the list and is not the
  // one that rotation removes.
  const std::string made = "quillmoor_backup_2025-03-07_09-05-01.olvanebackup";
  const Case cases[] = {
      {"six after a new one: the oldest goes, a zip counts",
       [](const fs::path& f) {
         // Five files and the new one make six, one over the limit, so the file from 1 March goes.
         // It is a zip, which shows that both suffixes share one limit of five. The one-byte
         // content does not matter, since the list goes by names and times.
         serviceTouch(f / "quillmoor_backup_2025-03-01_10-00-00.zip");
         serviceTouch(f / "quillmoor_backup_2025-03-02_10-00-00.olvanebackup");
         serviceTouch(f / "quillmoor_backup_2025-03-03_10-00-00.zip");
         serviceTouch(f / "quillmoor_backup_2025-03-04_10-00-00.olvanebackup");
         serviceTouch(f / "quillmoor_backup_2025-03-05_10-00-00.olvanebackup");
       },
       true,
       {made, "quillmoor_backup_2025-03-05_10-00-00.olvanebackup", "quillmoor_backup_2025-03-04_10-00-00.olvanebackup",
        "quillmoor_backup_2025-03-03_10-00-00.zip", "quillmoor_backup_2025-03-02_10-00-00.olvanebackup"},
       {"  Deleted old backup: quillmoor_backup_2025-03-01_10-00-00.zip"}},
      {"five after a new one: all stay",
       [](const fs::path& f) {
         for (int day = 1; day <= 4; ++day) {
           serviceTouch(f / ("quillmoor_backup_2025-03-0" + std::to_string(day) + "_10-00-00.olvanebackup"));
         }
       },
       true,
       {made, "quillmoor_backup_2025-03-04_10-00-00.olvanebackup", "quillmoor_backup_2025-03-03_10-00-00.olvanebackup",
        "quillmoor_backup_2025-03-02_10-00-00.olvanebackup", "quillmoor_backup_2025-03-01_10-00-00.olvanebackup"}},
      {"a renamed file is dated and sorted by its modification time",
       [](const fs::path& f) {
         // This file was written just now, yet it is listed under 1 March: a stamp in the name
         // wins over the modification time. The two files without a stamp fall back on theirs, 2
         // March and 1 February, and so end up on either side of it.
         serviceTouch(f / "quillmoor_backup_2025-03-01_10-00-00.olvanebackup");
         serviceTouch(f / "my backup.olvanebackup");
         serviceSetModified(f / "my backup.olvanebackup", DateTime::local(2025, 3, 2, 8, 0, 0));
         serviceTouch(f / "older copy.zip");
         serviceSetModified(f / "older copy.zip", DateTime::local(2025, 2, 1, 8, 0, 0));
       },
       false, {"my backup.olvanebackup", "quillmoor_backup_2025-03-01_10-00-00.olvanebackup", "older copy.zip"}},
      {"other files and folders are not listed",
       [](const fs::path& f) {
         serviceTouch(f / "notes.txt");
         // Contains a full backup name but ends in ".part", so it is the end of the name that
         // decides. The folders below end in the right suffixes and are still passed over, and the
         // stamped file inside one shows that the listing does not descend.
         serviceTouch(f / "quillmoor_backup_2025-03-01_10-00-00.olvanebackup.part");
         fs::create_directories(f / "old.zip");
         fs::create_directories(f / "nested.olvanebackup");
         serviceTouch(f / "nested.olvanebackup" / "quillmoor_backup_2025-03-01_10-00-00.olvanebackup");
         serviceTouch(f / "quillmoor_backup_2025-03-01_10-00-00.zip");
       },
       false, {"quillmoor_backup_2025-03-01_10-00-00.zip"}},
      {"a first listing is empty and makes the folder", [](const fs::path&) {}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(backups());
    WalletBackupService svc = service();
    // The folder was removed a line earlier, so this call must create it again; the setups write
    // into it straight away.
    const fs::path folder = svc.getBackupDirectory();
    EXPECT_EQ(folder, backups());
    c.setup(folder);
    ConsoleCapture console;
    if (c.makeBackup) backup();
    std::vector<std::string> listed;
    // Kept in the order returned, so the comparison with the expected vector tests the
    // newest-first sorting as well as the selection.
    for (const auto& info : svc.listBackups()) listed.push_back(fs::path(info.path).filename().string());
    EXPECT_EQ(listed, c.listed);
    std::vector<std::string> deletedLines;
    for (const auto& line : console.lines()) {
      // Only rotation's lines are kept, as a backup may print others. Cases that expect none fail
      // if rotation deletes a file too many.
      if (line.rfind("  Deleted old backup: ", 0) == 0) deletedLines.push_back(line);
    }
    EXPECT_EQ(deletedLines, c.deletedLines);
  }
}

TEST_F(WalletBackupServiceTest, ListingGivesSizeAndTimeAndDeletingIsQuietForNothing) {
  WalletBackupService svc = service();
  const fs::path file = svc.getBackupDirectory() / "quillmoor_backup_2025-03-01_10-00-00.olvanebackup";
  serviceTouch(file, "12345");
  const auto listed = svc.listBackups();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].size, 5);
  // The file was created a moment ago, so this time can only have come from its name.
  EXPECT_EQ(listed[0].timestamp, DateTime::local(2025, 3, 1, 10, 0, 0));
  ConsoleCapture console;
  svc.deleteBackup((backups() / "nothing.olvanebackup").string());
  svc.deleteBackup(backups().string());  // a folder is not a backup file
  EXPECT_TRUE(console.lines().empty());
  EXPECT_TRUE(fs::exists(backups()));
  svc.deleteBackup(file.string());
  EXPECT_FALSE(fs::exists(file));
  // Compares the whole console, so the two calls that found no file must have printed nothing and
  // the real deletion exactly one line.
  EXPECT_EQ(console.lines(),
            std::vector<std::string>{"✅ Deleted backup: quillmoor_backup_2025-03-01_10-00-00.olvanebackup"});
}

TEST_F(WalletBackupServiceTest, TimestampsOfNames) {
  struct Case {
    const char* name;
    std::optional<DateTime> expected;
  };
  // The numbered name gives the same time as the plain one, and of two stamps the first counts.
  // Month 13 of 2025 rolls over to January 2026, and second 60 turns 10:00 into 10:01:00. With a
  // space in place of the underscore there is no stamp.
  const Case cases[] = {
      {"quillmoor_backup_2025-03-07_09-05-01.olvanebackup", DateTime::local(2025, 3, 7, 9, 5, 1)},
      {"quillmoor_backup_2025-03-07_09-05-01_2.olvanebackup", DateTime::local(2025, 3, 7, 9, 5, 1)},
      {"copy of 2024-12-31_23-59-59 and 2025-01-01_00-00-00.zip", DateTime::local(2024, 12, 31, 23, 59, 59)},
      {"rolled 2025-13-01_10-00-60.zip", DateTime::local(2026, 1, 1, 10, 1, 0)},
      {"my backup.olvanebackup", std::nullopt},
      {"2025-03-07 09-05-01.zip", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(WalletBackupService::timestampFromName(c.name), c.expected) << c.name;
  EXPECT_EQ(WalletBackupService::timestampText(DateTime::local(2025, 3, 7, 9, 5, 1)), "2025-03-07_09-05-01");
}

TEST_F(WalletBackupServiceTest, RelativeTimes) {
  const DateTime now = DateTime::local(2025, 3, 7, 9, 0, 0);
  struct Case {
    const char* name;
    Duration ago;
    BackupRelativeTime expected;
  };
  // Whole days are elapsed hours divided by 24 and cut toward zero: 47 hours give 1, and 6 days 5
  // hours give 6, the last value still shown as days ago. 23 hours back is 10:00 on 6 March, yet
  // counts as today. An hour ahead gives 0 and not -1, so a clock set back slightly still shows
  // today.
  const Case cases[] = {
      {"a minute ago", Duration::minutes(1), {BackupDayText::todayAt, 0}},
      {"23 hours ago, on the previous calendar day", Duration::hours(23), {BackupDayText::todayAt, 0}},
      {"24 hours ago", Duration::hours(24), {BackupDayText::yesterdayAt, 1}},
      {"47 hours ago", Duration::hours(47), {BackupDayText::yesterdayAt, 1}},
      {"two days ago", Duration::hours(48), {BackupDayText::daysAgo, 2}},
      {"six days ago", Duration::hours(24 * 6 + 5), {BackupDayText::daysAgo, 6}},
      {"seven days ago", Duration::hours(24 * 7), {BackupDayText::date, 7}},
      {"an hour ahead", Duration::hours(-1), {BackupDayText::todayAt, 0}},
  };
  for (const auto& c : cases) {
    const BackupInfo info{"p", now - c.ago, 1};
    EXPECT_EQ(info.relativeTime(now), c.expected) << c.name;
  }
}

TEST_F(WalletBackupServiceTest, SavedOffDeviceMarkNeverGoesBack) {
  const DateTime t = DateTime::local(2025, 3, 7, 9, 0, 0);
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    DateTime mark;
    std::optional<DateTime> expected;
  };
  // Only a strictly later time replaces a readable stored one: an hour earlier leaves `t`, a
  // second later moves the mark. Text that cannot be read as a time counts as nothing stored, so
  // it does not block the new mark.
  const Case cases[] = {
      {"nothing stored", std::nullopt, t, t},
      {"an older time", t.toIso8601String(), t - Duration::hours(1), t},
      {"the same time", t.toIso8601String(), t, t},
      {"a later time", t.toIso8601String(), t + Duration::seconds(1), t + Duration::seconds(1)},
      {"an unreadable stored text", std::string("yesterday"), t, t},
  };
  const std::string key = WalletBackupService::savedOffDeviceKey(kServiceIdentity);
  EXPECT_EQ(key, "backup_saved_off_device_at_" + kServiceIdentity);
  for (const auto& c : cases) {
    host::InMemoryPreferences preferences;
    if (c.stored) {
      // Written straight to the preference key instead of through `markSavedOffDevice`, which
      // takes only a time and so could not store the unreadable text.
      Future<void> set = preferences.setString(key, *c.stored);
      loop_->runUntilComplete(set);
    }
    Future<void> marked = WalletBackupService::markSavedOffDevice(preferences, kServiceIdentity, c.mark);
    loop_->runUntilComplete(marked);
    EXPECT_EQ(WalletBackupService::savedOffDeviceAt(preferences, kServiceIdentity), c.expected) << c.name;
  }
  host::InMemoryPreferences empty;
  EXPECT_FALSE(WalletBackupService::savedOffDeviceAt(empty, kServiceIdentity));
}

}  // namespace
}  // namespace qm::app
