/*
 * Builds the entries of a sound backup in memory, edits them per case, zips them, seals the zip
 * when the case asks for it, and writes the result to one file in the test's own directory. The
 * fixture opens that file through WalletRestoreService on a virtual event loop, and the cases
 * check either the opened backup or the exact kind of failure. After a refusal or a close they
 * also look at the temporary folder, which must hold nothing of the attempt. The last tests keep a
 * backup open and compare its wallets with a wallet database, the rule on deletions under way and
 * the event journal. Futures need the fixture's loop to run, so a backup has to be closed through
 * it before the folder is examined.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/models/app_error.h"
#include "app/models/db_schemas.h"
#include "app/services/backup_cipher.h"
#include "app/services/wallet_list_rule.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_restore_service.h"
#include "app/services/zip_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/atomic_file.h"
#include "platform/value/base64.h"
#include "runtime/journal_records.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

// The first phrase seals the sealed backups and is the default for opening. The second stands for
// another identity: a sealed file must refuse it, while a plain zip opens with it.
const char* const kOpenPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const char* const kOpenOtherPhrase = "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";

// Copies the bytes out of the view, so the result does not depend on the text staying alive.
Bytes openBytes(std::string_view text) {
  const crypto::ByteView view = crypto::textBytes(text);
  return Bytes(view.begin(), view.end());
}

// Archive entries in the order they are written: name and content.
using OpenEntries = std::vector<std::pair<std::string, std::string>>;

// Replaces the content where the entry already stands, so the archive order is kept, and appends
// it otherwise. Names are compared as plain strings: "./recovery//wallets.json" is a different
// entry from "recovery/wallets.json" here, which the cases on spelling rely on.
void openSet(OpenEntries& entries, const std::string& name, const std::string& content) {
  for (auto& entry : entries) {
    if (entry.first == name) {
      entry.second = content;
      return;
    }
  }
  entries.emplace_back(name, content);
}

// A name that is not in the list is ignored without a failure, so a misspelt name in a case would
// leave the backup sound.
void openRemove(OpenEntries& entries, const std::string& name) {
  std::erase_if(entries, [&name](const auto& entry) { return entry.first == name; });
}

// A zip written with libzip directly, so the test controls every name; the
// entries named in `links` say they are symbolic links.
Bytes openZip(const OpenEntries& entries, const std::set<std::string>& links = {}) {
  zip_error_t error;
  zip_error_init(&error);
  // With no initial data the source is a buffer in memory that libzip writes the archive into, so
  // no file is involved until writeBackup.
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  // zip_close gives up the archive's reference to its source. This extra reference keeps the
  // buffer alive so that its bytes can be read after the close.
  zip_source_keep(target);
  for (const auto& [name, content] : entries) {
    // The zero tells libzip not to take ownership of the content, and it does not copy it either.
    // It reads the bytes in zip_close, so the entries must stay unchanged until then.
    zip_source_t* source = zip_source_buffer_create(content.data(), content.size(), 0, &error);
    // A trailing slash selects a folder entry, so "../up/" is added as a folder and "../x" as a
    // file. Calling back() needs a name that is not empty.
    const zip_int64_t index = name.back() == '/' ? zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8)
                                                 : zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // zip_file_add takes over the source when it succeeds, but a folder entry has no use for it,
    // so it is released here.
    if (name.back() == '/') zip_source_free(source);
    EXPECT_GE(index, 0) << name;
    // On Unix the upper 16 bits of the external attributes hold the file mode. S_IFLNK | 0777 is
    // 0xA1FF, which the shift turns into 0xA1FF0000. The entry's content then serves as the link's
    // target.
    if (links.count(name) != 0) {
      EXPECT_EQ(zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                 static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16),
                0);
    }
  }
  // Contents are read and the archive is written at this point, so a problem with a source may
  // show up here rather than when the entry was added.
  EXPECT_EQ(zip_close(archive), 0);
  zip_error_fini(&error);
  return qm::app::testing::zipTargetBytes(target);
}

// Four wallets that differ in their secrets: w1 has a mnemonic, w2 an xpub alone, w3 nothing and
// w4 an imported phrase alone. Of these, w1 is the one that walletsWithoutKeys must leave out.
const std::string kOpenWallets =
    R"([{"walletId":"w1","name":"Everyday","walletType":"hd","network":"main","secrets":{"mnemonic":"abandon ability","xpub":"xpub1"}},)"
    R"({"walletId":"w2","name":"Watch","walletType":"xpub","network":"main","secrets":{"xpub":"xpub2"}},)"
    R"({"walletId":"w3","name":"Empty","walletType":"hd","network":"main","secrets":{}},)"
    R"({"walletId":"w4","name":"Imported","walletType":"hd","network":"main","secrets":{"importMnemonic":"zoo zoo"}}])";

// What a backup made by this program holds, less the rows' detail.
OpenEntries openBackupEntries() {
  OpenEntries entries;
  // The counts differ on purpose from the files: contacts.json and payments_received.json are
  // empty lists, yet the manifest says 3 and 7. A check that expects 3, 7 and 12 therefore shows
  // that the numbers come from the manifest and not from counting rows.
  entries.emplace_back("manifest.json",
                       R"({"version":"2.0.0","timestamp":"2025-03-07T09:05:01.000","app":"Quillmoor",)"
                       R"("network":"main","collections":{"contacts":3,"payments_received":7},)"
                       R"("recovery":{"version":1,"entries":12}})");
  // Empty lists are enough for opening, because it asks whether a collection is there and not
  // whether it has rows. Taking out contacts or projection_checkpoints makes the backup
  // incomplete.
  for (const char* name : {"contacts", "merkle_proofs", "bitcoin_utxos", "bitcoin_transactions", "addresses",
                           "transaction_addresses", "invoices", "event_envelopes", "snapshot_envelopes",
                           "projection_checkpoints", "payments_received", "blocked_entries"}) {
    entries.emplace_back(std::string(name) + ".json", "[]");
  }
  // The first profile has both fields. The second lacks a name and has an empty avatar text, which
  // must read as no avatar rather than as an image of zero bytes.
  entries.emplace_back("user_profiles.json",
                       R"([{"publicKey":"aa","displayName":"Ann","avatarData":")" + base64Encode(openBytes("PNG")) +
                           R"("},{"publicKey":"bb","avatarData":""}])");
  // w5 has a row here but is not in the recovery list, and w6 is marked deleted. They separate the
  // two sources of names: w5 is reported as lacking keys when the recovery list is gone, w6 in
  // neither case.
  entries.emplace_back("wallet_metadata.json",
                       R"([{"walletId":"w1","name":"Everyday"},{"walletId":"w2","name":"Watch"},)"
                       R"({"walletId":"w3","name":"Empty"},{"walletId":"w4","name":"Imported"},)"
                       R"({"walletId":"w5","name":"Deleted"},{"walletId":"w6","isDeleted":true}])");
  entries.emplace_back("recovery/ledger.json", "[]");
  entries.emplace_back("recovery/brc100.json", R"({"network":"main","walletId":"w1","anchorContext":"00"})");
  entries.emplace_back(std::string(OpenedBackup::kRecoveryWalletsEntry), kOpenWallets);
  return entries;
}

// Compares the last part of each path at any depth, so a wallets.json is found wherever it was
// written. A root that does not exist counts as having no such file, since iterating over it would
// throw.
bool openHasFileNamed(const fs::path& root, const std::string& name) {
  if (!fs::exists(root)) return false;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.path().filename() == name) return true;
  }
  return false;
}

// Lists everything directly inside the temporary folder, whatever its name, so a stray file beside
// the unpack folder is noticed too. A temporary folder that was never made gives an empty list,
// which is a valid outcome of an early refusal.
std::vector<fs::path> openRestoreFolders(const fs::path& temporary) {
  std::vector<fs::path> out;
  if (!fs::exists(temporary)) return out;
  for (const auto& item : fs::directory_iterator(temporary)) out.push_back(item.path());
  return out;
}

class WalletRestoreOpenTest : public ::testing::Test {
 public:
  // The loop runs on a virtual clock that starts at a fixed moment, so the time passed to sealing
  // does not depend on the machine's clock.
  WalletRestoreOpenTest() : loop_(EventLoop::createVirtual(DateTime::utc(2025, 3, 7, 3, 35, 1))) {}

  fs::path root() const { return dir_.path(); }
  fs::path temporary() const { return root() / "tmp"; }
  fs::path backupFile() const { return root() / "chosen.olvanebackup"; }

  // Each call builds a new service, and starting one clears stale unpack folders from the
  // temporary folder. Tests that keep a backup open while calling this depend on its folder being
  // spared.
  WalletRestoreService service(std::uint64_t maxEntryBytes = WalletRestoreService::kDefaultMaxEntryBytes) {
    WalletRestoreService::Options options;
    // The database is looked up when the service asks for it, not when the options are filled in.
    // A test can therefore open a backup with no database at all and set walletDb_ later; until
    // then the callback throws StateError.
    options.walletDb = [this] {
      if (!walletDb_) throw StateError("Wallet database not initialized. Call openWalletDB() first.");
      return walletDb_;
    };
    options.temporaryFolder = temporary();
    options.maxEntryBytes = maxEntryBytes;
    return WalletRestoreService(std::move(options));
  }

  // Sealing uses the first phrase whatever phrase the case opens with, which is how a wrong phrase
  // is arranged. The seal is a future, so the loop has to run before there are bytes to write.
  void writeBackup(const OpenEntries& entries, bool seal, const std::set<std::string>& links = {}) {
    Bytes bytes = openZip(entries, links);
    if (seal) {
      const crypto::SecretBytes phrase(crypto::textBytes(kOpenPhrase));
      Future<Bytes> sealing = BackupCipher::seal(bytes, phrase, loopNow());
      bytes = loop_->runUntilComplete(sealing);
    }
    // The stream is a temporary that is closed at the end of this statement, so the whole file is
    // on disk before anything opens it. Opening it also truncates the backup of the case before.
    std::ofstream(backupFile(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  OpenedBackup open(const char* phrase = kOpenPhrase, std::uint64_t maxEntryBytes =
                                                          WalletRestoreService::kDefaultMaxEntryBytes) {
    // The service is a temporary and is gone when this statement ends, before the loop runs. The
    // pending future therefore has to hold all that the unpacking needs. A failure of the opening
    // is thrown by runUntilComplete, which is what the callers catch.
    Future<OpenedBackup> opening =
        service(maxEntryBytes).open(backupFile(), crypto::SecretBytes(crypto::textBytes(phrase)));
    return loop_->runUntilComplete(opening);
  }

  void close(OpenedBackup& backup) {
    Future<void> closing = backup.close();
    loop_->runUntilComplete(closing);
  }

  // Members are destroyed in reverse order: the database first, then the loop, then this
  // directory. Moving it below the others would take the directory away while the database in it
  // is still open.
  db::testing::TempDir dir_;
  std::unique_ptr<EventLoop> loop_;
  std::shared_ptr<db::Database> walletDb_;
};

// Each case edits the entries of a good backup, opens it and checks either
// the opened backup or the failure.
TEST_F(WalletRestoreOpenTest, OpensAndValidatesBackups) {
  // A case with a message expects a refusal and ignores its check; one without a message expects
  // an opened backup and ignores its code. An empty edit leaves the sound backup as it is.
  struct Case {
    const char* name;
    bool seal;
    std::function<void(OpenEntries&, const fs::path& root)> edit;
    // Failure expected: its message and code.
    std::optional<std::string> message;
    ErrorCode code = ErrorCode::unknown;
    std::function<void(const OpenedBackup&, const fs::path& root)> check;
  };
  const Case cases[] = {
      {"a plain zip opens without the phrase, not sealed",
       false,
       {},
       std::nullopt,
       ErrorCode::unknown,
       [](const OpenedBackup& backup, const fs::path&) {
         EXPECT_FALSE(backup.sealed());
         EXPECT_EQ(backup.wallets().size(), 4u);
         EXPECT_EQ(backup.network(), "main");
       }},
      {"a sealed backup keeps the wallets file in memory only",
       true,
       {},
       std::nullopt,
       ErrorCode::unknown,
       [](const OpenedBackup& backup, const fs::path& root) {
         EXPECT_TRUE(backup.sealed());
         EXPECT_FALSE(openHasFileNamed(root, "wallets.json"));
         EXPECT_TRUE(fs::exists(backup.folder() / "recovery" / "ledger.json"));
         // The names and ids follow the order of the recovery list. The wallet_metadata row
         // "Deleted" is absent because the list does not hold it.
         const std::vector<BackupWallet> expected = {
             {"Everyday", "w1"}, {"Watch", "w2"}, {"Empty", "w3"}, {"Imported", "w4"}};
         EXPECT_EQ(backup.wallets(), expected);
         const std::vector<BackupWalletKeys> keys = backup.walletsWithKeys();
         ASSERT_EQ(keys.size(), 4u);
         ASSERT_EQ(keys[0].secrets.size(), 2u);
         EXPECT_EQ(keys[0].secrets[0].first, "mnemonic");
         EXPECT_EQ(keys[0].secrets[0].second, crypto::SecretBytes(crypto::textBytes("abandon ability")));
         EXPECT_EQ(keys[0].secrets[1].first, "xpub");
         EXPECT_TRUE(keys[2].secrets.empty());
         // xpub only, empty and an imported phrase alone lack keys; the row
         // marked deleted and the wallet left out of the list are not named.
         const std::vector<std::string> without = {"Watch", "Empty", "Imported"};
         EXPECT_EQ(backup.walletsWithoutKeys(), without);
         EXPECT_EQ(backup.payments(), 7);
         EXPECT_EQ(backup.contacts(), 3);
         EXPECT_EQ(backup.ledgerEntries(), 12);
         EXPECT_EQ(backup.brc100WalletId(), "w1");
         EXPECT_EQ(backup.profileOf("aa"), (BackupProfile{"Ann", openBytes("PNG")}));
         // An identity that has a row without usable fields gives a profile with both parts empty,
         // while an identity without a row, as "cc" below, gives no profile at all.
         EXPECT_EQ(backup.profileOf("bb"), (BackupProfile{std::nullopt, std::nullopt}));
         EXPECT_EQ(backup.profileOf("cc"), std::nullopt);
         EXPECT_EQ(backup.manifest()["version"].asText(), "2.0.0");
       }},
      {"nested entries are unpacked; a name that leaves the folder reads nothing",
       false,
       [](OpenEntries& entries, const fs::path& root) {
         // Plants a readable JSON file outside the unpack folder. The folder is tmp/restore_…, so
         // "../../x" from there is exactly this file; if it were missing, a read that climbs out
         // would also return nothing and the check would prove nothing.
         std::ofstream(root / "x") << "[]";
         entries.emplace_back("nested/deeper/z.json", "kept");
         entries.emplace_back("./dotted//name.json", "kept");
       },
       std::nullopt,
       ErrorCode::unknown,
       [](const OpenedBackup& backup, const fs::path& root) {
         EXPECT_TRUE(fs::exists(backup.folder() / "nested" / "deeper" / "z.json"));
         EXPECT_TRUE(fs::exists(backup.folder() / "dotted" / "name.json"));
         EXPECT_TRUE(fs::exists(backup.folder() / "contacts.json"));
         EXPECT_EQ(backup.readEntry("../../x"), std::nullopt);
         EXPECT_EQ(backup.readEntry((root / "x").string()), std::nullopt);
         // The root is shared by all cases of this test, so the planted file is taken away again.
         fs::remove(root / "x");
       }},
      {"the wallets entry under another spelling stays in memory",
       false,
       [](OpenEntries& entries, const fs::path&) {
         // The usual entry has to go first, so the four wallets can come from the other spelling
         // alone. Finding them while no wallets.json is on disk shows that the name is brought to
         // its plain form before it is compared, in an unsealed backup too.
         openRemove(entries, std::string(OpenedBackup::kRecoveryWalletsEntry));
         entries.emplace_back("./recovery//wallets.json", kOpenWallets);
       },
       std::nullopt,
       ErrorCode::unknown,
       [](const OpenedBackup& backup, const fs::path& root) {
         EXPECT_FALSE(openHasFileNamed(root, "wallets.json"));
         EXPECT_EQ(backup.wallets().size(), 4u);
       }},
      {"a null version and empty collections pass",
       false,
       [](OpenEntries& entries, const fs::path&) {
         // The version key is present with a null value and passes, while a manifest without the
         // key is refused below. With no counts, no recovery part and no network, the numbers fall
         // back to 0 and the network to nothing.
         openSet(entries, "manifest.json", R"({"version":null,"timestamp":"2025-03-07T09:05:01","collections":{}})");
       },
       std::nullopt,
       ErrorCode::unknown,
       [](const OpenedBackup& backup, const fs::path&) {
         EXPECT_EQ(backup.payments(), 0);
         EXPECT_EQ(backup.contacts(), 0);
         EXPECT_EQ(backup.ledgerEntries(), 0);
         EXPECT_EQ(backup.network(), std::nullopt);
       }},
      {"without the recovery list no wallets, every live row lacks keys",
       true,
       [](OpenEntries& entries, const fs::path&) {
         openRemove(entries, std::string(OpenedBackup::kRecoveryWalletsEntry));
         openRemove(entries, "recovery/brc100.json");
       },
       std::nullopt,
       ErrorCode::unknown,
       [](const OpenedBackup& backup, const fs::path&) {
         EXPECT_TRUE(backup.wallets().empty());
         EXPECT_TRUE(backup.walletsWithKeys().empty());
         EXPECT_EQ(backup.recoveryWallets(), std::nullopt);
         // With no list to consult, the names come from the wallet_metadata rows: w1 to w5,
         // including the one merely named "Deleted". w6 is left out for its isDeleted mark.
         const std::vector<std::string> without = {"Everyday", "Watch", "Empty", "Imported", "Deleted"};
         EXPECT_EQ(backup.walletsWithoutKeys(), without);
         EXPECT_EQ(backup.brc100WalletId(), std::nullopt);
       }},
      {"no manifest",
       true,
       [](OpenEntries& entries, const fs::path&) { openRemove(entries, "manifest.json"); },
       "This file is not a Quillmoor backup (no manifest).",
       ErrorCode::backupNotOlvane,
       {}},
      {"a manifest that is no JSON",
       false,
       [](OpenEntries& entries, const fs::path&) { openSet(entries, "manifest.json", "{version"); },
       "The backup is damaged: ",
       ErrorCode::backupDamaged,
       {}},
      {"a manifest that is a list",
       false,
       [](OpenEntries& entries, const fs::path&) { openSet(entries, "manifest.json", "[]"); },
       "The backup is damaged: ",
       ErrorCode::backupDamaged,
       {}},
      {"no timestamp names timestamp",
       true,
       [](OpenEntries& entries, const fs::path&) {
         openSet(entries, "manifest.json", R"({"version":"2.0.0","collections":{}})");
       },
       "The backup is damaged (no timestamp).",
       ErrorCode::backupDamaged,
       {}},
      {"no version and no timestamp names version",
       false,
       [](OpenEntries& entries, const fs::path&) { openSet(entries, "manifest.json", R"({"collections":{}})"); },
       "The backup is damaged (no version).",
       ErrorCode::backupDamaged,
       {}},
      {"no contacts and no invoices names contacts",
       true,
       [](OpenEntries& entries, const fs::path&) {
         // Two collections are missing but one is named. The message follows the order in which
         // the service checks them, not the order of removal here.
         openRemove(entries, "invoices.json");
         openRemove(entries, "contacts.json");
       },
       "The backup is incomplete (no contacts).",
       ErrorCode::backupIncomplete,
       {}},
      {"no projection checkpoints is refused",
       false,
       [](OpenEntries& entries, const fs::path&) { openRemove(entries, "projection_checkpoints.json"); },
       "The backup is incomplete (no projection_checkpoints).",
       ErrorCode::backupIncomplete,
       {}},
      {"a collection only as a folder is missing",
       false,
       [](OpenEntries& entries, const fs::path&) {
         // The folder entry puts something at the very path of the collection, so a test for mere
         // existence would accept it. The backup must still count as lacking the collection.
         openRemove(entries, "wallet_metadata.json");
         entries.emplace_back("wallet_metadata.json/", "");
       },
       "The backup is incomplete (no wallet_metadata).",
       ErrorCode::backupIncomplete,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenEntries entries = openBackupEntries();
    if (c.edit) c.edit(entries, root());
    writeBackup(entries, c.seal);
    // The file is read before opening and compared again after either outcome, so opening must
    // leave the user's chosen file byte for byte as it was.
    const Bytes chosen = [this] {
      std::ifstream in(backupFile(), std::ios::binary);
      return Bytes(std::istreambuf_iterator<char>(in), {});
    }();
    if (c.message) {
      try {
        open();
        ADD_FAILURE() << "opened";
      } catch (const RestoreValidationException& e) {
        // rfind with position 0 tests for a beginning. The cases with broken JSON give only "The
        // backup is damaged: ", because the parser's own words follow it.
        EXPECT_EQ(e.message().rfind(*c.message, 0), 0u) << e.message();
        EXPECT_EQ(e.code(), c.code);
        EXPECT_TRUE(e.args().empty());
      }
      EXPECT_TRUE(openRestoreFolders(temporary()).empty());
    } else {
      // The phrase is not used for a plain zip: another one opens it.
      OpenedBackup backup = open(c.seal ? kOpenPhrase : kOpenOtherPhrase);
      const fs::path folder = backup.folder();
      // The unpack folder lies directly in the temporary folder. Its name must begin with the
      // prefix by which a later service start recognises folders left behind.
      EXPECT_EQ(folder.parent_path(), temporary());
      EXPECT_EQ(folder.filename().string().rfind("restore_", 0), 0u);
      // The folder holds the contents of the user's backup, so its mode must be exactly 0700, with
      // no access for the group or others.
      EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
      if (c.check) c.check(backup, root());
      // Closing removes the folder and drops the keys, for every copy;
      // closing again does nothing.
      const OpenedBackup copy = backup;
      close(backup);
      EXPECT_FALSE(fs::exists(folder));
      EXPECT_EQ(copy.recoveryWallets(), std::nullopt);
      EXPECT_TRUE(copy.wallets().empty());
      close(backup);
    }
    std::ifstream in(backupFile(), std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), chosen) << "the chosen file changed";
    // Takes away the temporary folder itself, so the next case also covers a service that has to
    // create it.
    fs::remove_all(temporary());
  }
}

// Failures of the file, the sealed layer and the archive itself: nothing of
// the attempt stays on disk.
TEST_F(WalletRestoreOpenTest, RefusesFilesThatDoNotUnpack) {
  struct Case {
    const char* name;
    std::function<void(WalletRestoreOpenTest&)> prepare;
    const char* phrase;
    std::uint64_t maxEntryBytes;
    std::function<void(const std::exception_ptr&)> check;
  };
  // Makes a checker for one error code. The CodedException handler has to come before the one for
  // std::exception, which reports any other type as a test failure together with its text.
  const auto expectCode = [](ErrorCode code) {
    return [code](const std::exception_ptr& failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const CodedException& e) {
        EXPECT_EQ(e.code(), code) << e.message();
      } catch (const std::exception& e) {
        ADD_FAILURE() << errorText(e);
      }
    };
  };
  const Case cases[] = {
      {"no file", [](WalletRestoreOpenTest&) {}, kOpenPhrase, WalletRestoreService::kDefaultMaxEntryBytes,
       [](const std::exception_ptr& failure) {
         EXPECT_THROW(std::rethrow_exception(failure), host::FileSystemException);
       }},
      {"another identity's phrase",
       [](WalletRestoreOpenTest& t) { t.writeBackup(openBackupEntries(), true); }, kOpenOtherPhrase,
       WalletRestoreService::kDefaultMaxEntryBytes, expectCode(ErrorCode::backupOtherIdentity)},
      {"a plain file that is no zip",
       [](WalletRestoreOpenTest& t) { std::ofstream(t.backupFile()) << "PK but not really"; }, kOpenPhrase,
       WalletRestoreService::kDefaultMaxEntryBytes,
       [](const std::exception_ptr& failure) { EXPECT_THROW(std::rethrow_exception(failure), FormatError); }},
      {"an entry over the limit",
       [](WalletRestoreOpenTest& t) {
         OpenEntries entries = openBackupEntries();
         // The content is 204802 bytes against a limit of 102400, and it is still valid JSON, so
         // the size alone is wrong. Spaces compress to very little, so the limit has to apply to
         // the unpacked size and not to the size inside the archive.
         openSet(entries, "contacts.json", std::string(200 * 1024, ' ') + "[]");
         t.writeBackup(entries, true);
       },
       kOpenPhrase, 100 * 1024, expectCode(ErrorCode::backupDamaged)},
      {"the wallets entry over the limit",
       [](WalletRestoreOpenTest& t) {
         OpenEntries entries = openBackupEntries();
         // This entry is kept in memory rather than written to disk, so the limit has to hold on
         // that way as well as on the one for ordinary files.
         openSet(entries, std::string(OpenedBackup::kRecoveryWalletsEntry), std::string(200 * 1024, ' ') + "[]");
         t.writeBackup(entries, false);
       },
       kOpenPhrase, 100 * 1024, expectCode(ErrorCode::backupDamaged)},
      {"a file where a later entry needs a folder",
       [](WalletRestoreOpenTest& t) {
         OpenEntries entries = openBackupEntries();
         // recovery/ledger.json is already an ordinary file among the entries, so no folder of
         // that name can be made for "inner".
         entries.emplace_back("recovery/ledger.json/inner", "{}");
         t.writeBackup(entries, true);
       },
       kOpenPhrase, WalletRestoreService::kDefaultMaxEntryBytes, expectCode(ErrorCode::backupDamaged)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a case that writes no file would open the backup of the case before it.
    fs::remove(backupFile());
    c.prepare(*this);
    std::exception_ptr failure;
    try {
      open(c.phrase, c.maxEntryBytes);
      ADD_FAILURE() << "opened";
    } catch (...) {
      failure = std::current_exception();
    }
    c.check(failure);
    EXPECT_TRUE(openRestoreFolders(temporary()).empty());
  }
}

// An entry whose path cannot be made inside the unpack folder makes the
// backup damaged: the message names the entry, never a path of this
// machine, and nothing of the attempt stays in the temporary folder.
TEST_F(WalletRestoreOpenTest, RefusesEntriesThatCannotBeMadeInsideTheFolderAsDamaged) {
  struct Case {
    const char* name;
    OpenEntries extra;
    std::set<std::string> links;
    // The entry refused and what the message says of it.
    std::string entry;
    std::string why;
  };
  // Longer than the 255 bytes that common file systems allow for one part of a path, so the name
  // cannot be created even though it stays inside the folder.
  const std::string longName(300, 'n');
  // In the clashes the entry unpacked later is the one named: "a" then "a/b" reports "a/b", and
  // the reverse order reports "a". The last case expects "a?b/c", as a line break in a name is
  // shown as a question mark to keep the message on one line.
  const Case cases[] = {
      {"a file, then a folder of the same name", {{"a", "file"}, {"a/b", "inner"}}, {}, "a/b",
       "clashes with another entry of the same name"},
      {"a folder, then a file of the same name", {{"a/b", "inner"}, {"a", "file"}}, {}, "a",
       "clashes with another entry of the same name"},
      {"a 300-character name", {{longName, "long"}}, {}, longName, "has a name too long for this device"},
      {"a 300-character folder name", {{longName + "/x", "long"}}, {}, longName + "/x",
       "has a name too long for this device"},
      {"an absolute path", {{"/abs/x", "absolute"}}, {}, "/abs/x", "has an absolute name"},
      {"a step up out of the folder", {{"../x", "climbs"}}, {}, "../x", "climbs out of the backup's folder"},
      {"a step up inside a folder", {{"recovery/../../y", "climbs"}}, {}, "recovery/../../y",
       "climbs out of the backup's folder"},
      {"a folder entry that climbs", {{"../up/", ""}}, {}, "../up/", "climbs out of the backup's folder"},
      {"a link entry", {{"link", "/etc/passwd"}}, {"link"}, "link", "is a link"},
      {"a name with a control character", {{"a\nb", "line"}, {"a\nb/c", "inner"}}, {}, "a?b/c",
       "clashes with another entry of the same name"},
  };
  // Each case runs plain and sealed and must give the same message, so sealing does not change how
  // names are checked.
  for (bool seal : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (seal ? ", sealed" : ", plain"));
      OpenEntries entries = openBackupEntries();
      for (const auto& [name, content] : c.extra) entries.emplace_back(name, content);
      writeBackup(entries, seal, c.links);
      try {
        open();
        ADD_FAILURE() << "opened";
      } catch (const RestoreValidationException& e) {
        // The whole text is compared, so changing the wording in the service means changing the
        // table above too.
        EXPECT_EQ(e.message(), "The backup is damaged: the entry " + c.entry + " " + c.why + ".");
        EXPECT_EQ(e.code(), ErrorCode::backupDamaged);
        EXPECT_TRUE(e.args().empty());
        EXPECT_EQ(errorText(e).find(root().string()), std::string::npos) << errorText(e);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "not refused as damaged: " << errorText(e);
      }
      // Nothing stays, inside the unpack folder or beside it.
      EXPECT_TRUE(openRestoreFolders(temporary()).empty());
    }
  }
  // A sound backup still opens.
  writeBackup(openBackupEntries(), true);
  // Opening after all the refusals shows that none of them left something behind that hinders a
  // later backup.
  OpenedBackup backup = open();
  EXPECT_EQ(backup.wallets().size(), 4u);
  close(backup);
  EXPECT_TRUE(openRestoreFolders(temporary()).empty());
}

// A failure of the file system that is not the backup's own (here, no
// temporary folder can be made) names no path of this machine either.
TEST_F(WalletRestoreOpenTest, AFileSystemFailureOfTheUnpackingNamesNoPath) {
  writeBackup(openBackupEntries(), false);
  std::ofstream(root() / "occupied") << "a file where the temporary folder's parent must be";
  WalletRestoreService::Options options;
  // The parent of this path is an ordinary file, so creating the folder fails although the backup
  // itself is sound. That is why a FileSystemException is expected here and not a damaged backup.
  options.temporaryFolder = root() / "occupied" / "tmp";
  Future<OpenedBackup> opening =
      WalletRestoreService(std::move(options)).open(backupFile(), crypto::SecretBytes(crypto::textBytes(kOpenPhrase)));
  // Runs the loop until the future is done without taking its result. runUntilComplete would throw
  // the error, and here it is to be looked at in the future first.
  loop_->runUntil([&opening] { return opening.isCompleted(); });
  ASSERT_TRUE(opening.hasError());
  try {
    std::rethrow_exception(opening.error());
  } catch (const host::FileSystemException& e) {
    EXPECT_EQ(errorText(e).find(root().string()), std::string::npos) << errorText(e);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not a FileSystemException: " << errorText(e);
  }
}

// The archive is unsealed and unpacked on a worker thread: open() hands
// back a pending future and the caller's loop stays free meanwhile.
TEST_F(WalletRestoreOpenTest, UnpacksOffTheCallersLoop) {
  writeBackup(openBackupEntries(), false);
  Future<OpenedBackup> opening = service().open(backupFile(), crypto::SecretBytes(crypto::textBytes(kOpenPhrase)));
  // The loop has not run since open() was called. Unpacking inside the call itself would have
  // finished the future by now.
  EXPECT_FALSE(opening.isCompleted());
  OpenedBackup backup = loop_->runUntilComplete(opening);
  EXPECT_EQ(backup.wallets().size(), 4u);
  close(backup);
}

// Folders "restore_…" left by a process that ended with a backup open are
// removed when a service over their folder starts; anything else of the
// temporary folder, links of such names and what links point to stay.
TEST_F(WalletRestoreOpenTest, StaleRestoreFoldersAreRemovedWhenTheServiceStarts) {
  const fs::path outside = root() / "outside";
  // The item is created under the temporary folder by make, and removed tells whether starting a
  // service must take it away.
  struct Case {
    const char* name;
    std::string item;
    std::function<void(const fs::path&)> make;
    bool removed;
  };
  const auto folderWithFiles = [](const fs::path& at) {
    fs::create_directories(at / "recovery");
    std::ofstream(at / "contacts.json") << "[]";
    std::ofstream(at / "recovery" / "ledger.json") << "[]";
  };
  // The names that qualify are the prefix followed by digits, with an optional underscore and
  // further digits. "restore_12x", "restore_backup" and the bare prefix do not qualify, and a
  // matching name must also belong to a real folder, not a file or a link.
  const Case cases[] = {
      {"a stale folder with files and a folder inside", "restore_1741318501000000", folderWithFiles, true},
      {"a stale folder of a name taken twice", "restore_1741318501000000_2", folderWithFiles, true},
      {"a stale folder holding links: the links go, not what they point to", "restore_17",
       [&outside](const fs::path& at) {
         fs::create_directories(at);
         fs::create_directory_symlink(outside, at / "linked_folder");
         fs::create_symlink(outside / "keep.txt", at / "linked_file");
       },
       true},
      {"a link named like one, to a folder outside", "restore_1741318501000001",
       [&outside](const fs::path& at) { fs::create_directory_symlink(outside, at); }, false},
      {"a file named like one", "restore_1741318501000002", [](const fs::path& at) { std::ofstream(at) << "x"; },
       false},
      {"a folder of another name", "restore_backup", [](const fs::path& at) { fs::create_directories(at); }, false},
      {"a folder of a name that only begins alike", "restore_12x", [](const fs::path& at) { fs::create_directories(at); },
       false},
      {"the prefix alone", "restore_", [](const fs::path& at) { fs::create_directories(at); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temporary());
    fs::remove_all(outside);
    // The target of the links is made anew for each case, so a service that followed a link and
    // deleted keep.txt is caught in the case that caused it.
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "kept";
    fs::create_directories(temporary());
    const fs::path item = temporary() / c.item;
    c.make(item);
    // Constructing the service does the cleaning; the object itself is not needed.
    service();
    // symlink_status looks at the link itself. A plain exists would follow it and give the answer
    // for its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(item)), !c.removed);
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  }

  // The folder of a backup that is open stays while another service
  // starts, and goes with the backup's close.
  fs::remove_all(temporary());
  writeBackup(openBackupEntries(), true);
  OpenedBackup backup = open();
  // The open backup's folder has a name that qualifies for removal, so the name alone cannot
  // decide; the service must also tell that the folder is in use.
  service();
  EXPECT_TRUE(fs::exists(backup.folder() / "contacts.json"));
  EXPECT_TRUE(backup.readEntry("contacts.json")->asList().empty());
  const fs::path folder = backup.folder();
  close(backup);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(WalletRestoreOpenTest, MissingWalletsAreThoseThisDeviceLacks) {
  writeBackup(openBackupEntries(), true);
  OpenedBackup backup = open();
  {
    Future<std::vector<std::string>> missing = service().missingWallets(backup);
    // The call itself returns normally, and the StateError from the database callback arrives
    // through the future when the loop runs it.
    EXPECT_THROW(loop_->runUntilComplete(missing), StateError);
  }
  fs::create_directories(root() / "db");
  walletDb_ = db::Database::open({(root() / "db").string(), "ardentil_wallet_main", walletSchemas()});
  // The rows differ from the backup in name and network and share just the id, so a match can come
  // from the id alone. The expected names are those of the backup, not "here w2".
  const auto addWallet = [this](const std::string& id, bool deleted) {
    wallet::WalletMetadataEntity row;
    row.walletId = id;
    row.name = "here " + id;
    row.walletType = "hd";
    row.network = "mainnet";
    row.isDeleted = deleted;
    row.metadataJson = "{}";
    wallet::walletMetadataEntitys(*walletDb_).put(row);
  };
  // w2 has a live row and is present. The row of w3 is marked deleted, so it counts as missing,
  // and "other" is not in the backup and plays no part. That leaves w1, w3 and w4.
  addWallet("w2", false);
  addWallet("w3", true);
  addWallet("other", false);
  Future<std::vector<std::string>> missing = service().missingWallets(backup);
  const std::vector<std::string> expected = {"Everyday", "Empty", "Imported"};
  EXPECT_EQ(loop_->runUntilComplete(missing), expected);

  // A wallet whose deletion is under way is not on this device, whatever
  // its row; while the keychain fails the read of the deletions under way,
  // none can be said to be.
  const auto lists = std::make_shared<WalletListRule>();
  WalletListRule::putInForce(lists);
  // Takes the rule out of force on every way out of the test, including the early return of
  // ASSERT_TRUE, so later tests are not affected by it. It is declared after lists and so is
  // destroyed first, while the rule still exists.
  struct Forgotten {
    const WalletListRule* rule;
    ~Forgotten() { WalletListRule::takeOutOfForce(rule); }
  } forgotten{lists.get()};
  // w2 still has its live row, yet "Watch" now joins the missing names: a deletion under way
  // outweighs the row.
  lists->leaveOut("w2", false);
  missing = service().missingWallets(backup);
  EXPECT_EQ(loop_->runUntilComplete(missing), (std::vector<std::string>{"Everyday", "Watch", "Empty", "Imported"}));
  // One whose removal this build does not know is left as it is by the
  // restore, so it is not said to be missing either.
  lists->leaveOut("w4", true);
  missing = service().missingWallets(backup);
  EXPECT_EQ(loop_->runUntilComplete(missing), (std::vector<std::string>{"Everyday", "Watch", "Empty"}));
  lists->hold(WalletListRule::Hold{ErrorCode::keychainLocked, "the record is locked"});
  missing = service().missingWallets(backup);
  // The loop is not run in between, so the hold must give a future that has already failed when
  // the call returns.
  ASSERT_TRUE(missing.hasError());
  EXPECT_EQ(AppError::of(missing.error()).code(), ErrorCode::keychainLocked);
  close(backup);
}

// A wallet that the journal holds with no row (a read model behind its
// journal) is here, as the restore calls it, unless its stream ends with
// its deletion.
TEST_F(WalletRestoreOpenTest, AWalletHereByItsJournalAloneIsNotMissing) {
  writeBackup(openBackupEntries(), true);
  OpenedBackup backup = open();
  fs::create_directories(root() / "db");
  walletDb_ = db::Database::open({(root() / "db").string(), "ardentil_wallet_main", walletSchemas()});
  // No wallet_metadata row is stored in this test, so the events of w1 are the one thing that can
  // make a wallet present.
  struct Case {
    const char* name;
    const char* lastEvent;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"its stream goes on", "test.event", {"Watch", "Empty", "Imported"}},
      {"its stream ends with its deletion", "wallet.deleted", {"Everyday", "Watch", "Empty", "Imported"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use the same database, so the stream of the first is cleared before the second
    // writes its own.
    runtime::eventEnvelopes(*walletDb_).clear();
    // Event 1 is an ordinary one in both cases, and event 2 is the one that varies. With
    // "test.event" last, w1 is present and three names remain; with "wallet.deleted" last, all
    // four are missing.
    for (std::int64_t n : {1, 2}) {
      runtime::EventEnvelope e;
      // The stream belongs to w1 through the id at the end of this name, which matches the
      // walletId in the backup.
      e.persistenceId = "BitcoinWallet_w1";
      e.sequenceNumber = n;
      e.setPayload(Bytes{1}, Bytes{});
      e.eventType = n == 1 ? "test.event" : c.lastEvent;
      e.eventId = "evt-" + std::to_string(n);
      runtime::eventEnvelopes(*walletDb_).put(e);
    }
    Future<std::vector<std::string>> missing = service().missingWallets(backup);
    EXPECT_EQ(loop_->runUntilComplete(missing), c.missing);
  }
  close(backup);
}

}  // namespace
}  // namespace qm::app
