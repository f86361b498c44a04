/*
 * Runs staged restores from end to end, with databases in a temporary folder and keychains and
 * preferences in memory. A source device is filled with wallets and contacts, the backup service
 * writes them to a file, and a `PendingRestore` wired to a second device stages and applies that
 * file. Both tests walk a table of cases, and each case calls `reset()` before `pending()`, so
 * that it begins with new databases. One event loop with virtual time drives the futures, which
 * lets the test bodies read as plain sequential steps.
 */
#include "app/services/pending_restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/models/contact.h"
#include "app/models/db_schemas.h"
#include "app/services/wallet_backup_service.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "testing/tz_guard.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

// Seals backups by default and is the phrase handed to `applyIfAny` throughout, so a backup sealed
// under another phrase does not open.
const char* const kStagedPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
// Has two uses: the mnemonic stored for the "Staged" wallet, and the sealing phrase of the backup
// that must fail to open.
const char* const kOtherPhrase = "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";
const std::string kIdentityA(64, 'a');
const std::string kIdentityB(64, 'b');
const std::string kStagedWallet = "44444444-4444-4444-8444-444444444444";

// A file that can't be opened reads as empty, so two absent files would compare equal; check
// existence separately where that matters.
Bytes stagedBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Holds two devices side by side: the `source...` members, from which backups are made, and the
// others, into which they are restored. Everything on disk lies under `root()`, so one
// `remove_all` clears both devices, the backups and the staged file.
class PendingRestoreTest : public ::testing::Test {
 protected:
  // The loop has to exist before anything calls `run` or `loopNow`; the fixed start time and zone
  // keep the stored timestamps the same on every run.
  PendingRestoreTest() : zone_("UTC0"), loop_(EventLoop::createVirtual(DateTime::utc(2025, 3, 7, 3, 35, 1))) {
    reset();
  }
  ~PendingRestoreTest() override { closeAll(); }

  // Also works on pointers that are still null, as in the first `reset()`, called from the
  // constructor.
  void closeAll() {
    sourceWallet_.reset();
    sourceIdentity_.reset();
    wallet_.reset();
    identity_.reset();
    config_.reset();
  }

  void reset() {
    // The databases are let go before their folder is removed, so no files are deleted under a
    // database the fixture still holds.
    closeAll();
    fs::remove_all(root());
    fs::create_directories(root() / "source");
    fs::create_directories(root() / "device");
    sourceWallet_ = db::Database::open({(root() / "source").string(), "source_wallet_main", walletSchemas()});
    sourceIdentity_ = db::Database::open({(root() / "source").string(), "identity_x", identitySchemas()});
    wallet_ = db::Database::open({(root() / "device").string(), "ardentil_wallet_main", walletSchemas()});
    identity_ = db::Database::open({(root() / "device").string(), "identity_y", identitySchemas()});
    config_ = db::Database::open({(root() / "device").string(), "ardentil_config", configSchemas()});
    // Assigning a new value keeps the member's address, which matters because the options store
    // pointers to these objects.
    sourceKeychain_ = host::InMemorySecureStorage();
    keychain_ = host::InMemorySecureStorage();
    preferences_ = host::InMemoryPreferences();
    // Counting can restart because the earlier `documents` folders went with `root()`.
    backupNumber_ = 0;
  }

  template <class T>
  T run(Future<T> f) {
    return loop_->runUntilComplete(f);
  }
  // `Future<void>` fits the template too; on an equal match the compiler prefers this non-template
  // overload.
  void run(Future<void> f) { loop_->runUntilComplete(f); }

  // A wallet of the source device, with its phrase in its keychain; the
  // row it has.
  wallet::WalletMetadataEntity putSourceWallet(const std::string& walletId, const std::string& name,
                                               const char* words) {
    wallet::WalletMetadataEntity row;
    row.walletId = walletId;
    row.name = name;
    row.walletType = "hd";
    row.network = "mainnet";
    row.createdAt = loopNow();
    row.lastAccessedAt = loopNow();
    row.metadataJson = "{}";
    row.confirmedBalance = "0";
    row.unconfirmedBalance = "0";
    wallet::walletMetadataEntitys(*sourceWallet_).put(row);
    // The second test looks under the same key pattern in the device's keychain to tell whether a
    // wallet's keys came back.
    run(sourceKeychain_.setString("wallet_mnemonic_" + walletId, host::secretText(words)));
    return row;
  }

  // A sealed backup of a source device holding its wallet and `contactCount`
  // contacts, made under `phrase`.
  fs::path makeBackup(int contactCount, const char* phrase = kStagedPhrase) {
    // A case may make two backups from one source, so the wallet is added only if its id is not
    // there yet; otherwise the second backup would see the wallet put twice.
    if (!wallet::walletMetadataEntitys(*sourceWallet_).findFirst(wallet::walletMetadataEntitys(*sourceWallet_).where(
            wallet::WalletMetadataEntity::kIndexWalletId, db::WhereClause::equalTo({db::DbValue(kStagedWallet)})))) {
      putSourceWallet(kStagedWallet, "Staged", kOtherPhrase);
    }
    // Makes the contact count exact for each backup: after `makeBackup(1)`, `makeBackup(4)` holds
    // 4 contacts, not 5.
    contacts(*sourceIdentity_).clear();
    for (int i = 0; i < contactCount; ++i) {
      Contact c;
      c.name = "c" + std::to_string(i);
      c.peerId = "peer-" + std::to_string(i);
      contacts(*sourceIdentity_).put(c);
    }
    WalletBackupService::Options options;
    options.walletDb = [this] { return sourceWallet_; };
    options.identityDb = [this] { return sourceIdentity_; };
    options.keychain = &sourceKeychain_;
    options.preferences = &sourcePreferences_;
    // Incremented before use, so the first two backups of a case go to `documents1` and
    // `documents2`. The second can't replace the first, and both files stay available for
    // comparison.
    options.documentsFolder = root() / ("documents" + std::to_string(++backupNumber_));
    options.temporaryFolder = root() / "tmp";
    WalletBackupService service(options);
    // The future must finish here, as `service` is a local. The backup names `kIdentityA` and the
    // network "main" whichever identity it is later staged for.
    return run(service.createBackup(host::secretText(phrase), kIdentityA, std::string("main"), {}));
  }

  PendingRestore pending() {
    PendingRestore::Options options;
    // `reset()` creates neither of these two folder levels, so `stage` has to make them itself.
    options.supportFolder = root() / "support" / "quillmoor";
    options.preferences = &preferences_;
    options.restore.walletDb = [this] { return wallet_; };
    options.restore.identityDb = [this] { return identity_; };
    options.restore.configDb = [this] { return config_; };
    options.restore.keychain = &keychain_;
    // The same object that holds the staging preferences, so the restore and the staging work on
    // one set of preferences, as on one device.
    options.restore.preferences = &preferences_;
    options.restore.temporaryFolder = root() / "tmp";
    return PendingRestore(std::move(options));
  }

  // Nothing of an unpacked backup is left in the temporary folder.
  bool unpackedLeft() const {
    // Iterating over a folder that does not exist would throw, and no folder means nothing was
    // left.
    if (!fs::exists(root() / "tmp")) return false;
    for (const auto& item : fs::directory_iterator(root() / "tmp")) {
      // `rfind` with position 0 tests for a prefix. Other names are passed over, because the
      // backup service is given this temporary folder too.
      if (item.path().filename().string().rfind("restore_", 0) == 0) return true;
    }
    return false;
  }

  fs::path root() const { return fs::path(dir_.path()); }

  // Declared first, so it is destroyed last, after the databases whose files lie in it.
  db::testing::TempDir dir_;
  qm::testing::TzGuard zone_;
  std::unique_ptr<EventLoop> loop_;
  std::shared_ptr<db::Database> sourceWallet_, sourceIdentity_, wallet_, identity_, config_;
  host::InMemorySecureStorage sourceKeychain_;
  host::InMemoryPreferences sourcePreferences_;
  host::InMemorySecureStorage keychain_;
  host::InMemoryPreferences preferences_;
  int backupNumber_ = 0;
};

// `act` and `check` receive the same `PendingRestore`, so a report kept by the first can still be
// read through `lastReport()` in the second.
TEST_F(PendingRestoreTest, EdgeCasesOfAStagedRestore) {
  struct Case {
    const char* name;
    std::function<void(PendingRestore&)> act;
    std::function<void(PendingRestore&)> check;
  };
  const Case cases[] = {
      {"staged for A, started with B: nothing applied, still staged",
       [this](PendingRestore& p) {
         run(p.stage(makeBackup(2), kIdentityA));
         // The identity comparison comes before anything is opened, so the phrase, though correct,
         // is not used and no report is kept.
         EXPECT_EQ(run(p.applyIfAny(host::secretText(kStagedPhrase), kIdentityB, "main")), std::nullopt);
       },
       [this](PendingRestore& p) {
         EXPECT_TRUE(p.isStaged());
         EXPECT_TRUE(fs::exists(p.file()));
         EXPECT_EQ(preferences_.getString("pending_restore_identity"), kIdentityA);
         EXPECT_EQ(contacts(*identity_).count(), 0);
         EXPECT_EQ(p.lastReport(), std::nullopt);
       }},
      {"a staged backup that no longer opens: only the error, and gone",
       [this](PendingRestore& p) {
         // Sealed under one phrase and opened with the other: `open` fails, and `applyIfAny` turns
         // the failure into a report instead of passing it on.
         run(p.stage(makeBackup(2, kOtherPhrase), kIdentityA));
         // Must be in place before `applyIfAny`, which prints while it runs.
         ConsoleCapture console;
         const auto report = run(p.applyIfAny(host::secretText(kStagedPhrase), kIdentityA, "main"));
         ASSERT_TRUE(report && report->error);
         EXPECT_EQ(report->error->code(), ErrorCode::restoreFailed);
         EXPECT_TRUE(report->error->args().empty());
         ASSERT_TRUE(report->error->detail());
         EXPECT_EQ(report->error->detail()->rfind("The restore failed: ", 0), 0u);
         // The fixed text is 20 characters long, so a longer detail proves that the failure's own
         // text follows it.
         EXPECT_GT(report->error->detail()->size(), std::string("The restore failed: ").size());
         EXPECT_EQ(report->contacts + report->payments + report->ledgerEntries + report->sendsToDeliver, 0);
         EXPECT_TRUE(report->wallets.empty());
         ASSERT_FALSE(console.lines().empty());
         // Being the last line captured also shows that the clean-up after the failure printed
         // nothing.
         EXPECT_EQ(console.lines().back().rfind("❌ Staged restore failed: ", 0), 0u);
         EXPECT_EQ(p.lastReport()->error, report->error);
       },
       [](PendingRestore& p) {
         EXPECT_FALSE(p.isStaged());
         EXPECT_FALSE(fs::exists(p.file()));
       }},
      {"a damaged staged file fails the same way",
       [this](PendingRestore& p) {
         const fs::path junk = root() / "junk.olvanebackup";
         // The temporary stream is destroyed at the end of the statement, which flushes and closes
         // the file before `stage` copies it.
         std::ofstream(junk) << "OLVANEVB and then nothing of use";
         // Staging copies without looking at the content, so the damage only shows when the file
         // is opened.
         run(p.stage(junk, kIdentityA));
         const auto report = run(p.applyIfAny(host::secretText(kStagedPhrase), kIdentityA, "main"));
         ASSERT_TRUE(report && report->error);
         EXPECT_EQ(report->error->code(), ErrorCode::restoreFailed);
       },
       [](PendingRestore& p) {
         EXPECT_FALSE(p.isStaged());
         EXPECT_FALSE(fs::exists(p.file()));
       }},
      {"a staged backup of another network: no wallet, the other-network error, the identity data",
       [this](PendingRestore& p) {
         run(p.stage(makeBackup(3), kIdentityA));
         // The backup was made for "main". The mismatch is carried in the report and not thrown,
         // so the identity data step still runs and brings its 3 contacts.
         const auto report = run(p.applyIfAny(host::secretText(kStagedPhrase), kIdentityA, "regtest"));
         ASSERT_TRUE(report && report->error);
         EXPECT_EQ(report->error->code(), ErrorCode::backupOtherNetwork);
         EXPECT_TRUE(report->wallets.empty());
         EXPECT_EQ(report->contacts, 3);
       },
       [this](PendingRestore& p) {
         EXPECT_EQ(wallet::walletMetadataEntitys(*wallet_).count(), 0);
         EXPECT_EQ(contacts(*identity_).count(), 3);
         EXPECT_FALSE(p.isStaged());
       }},
      {"staged twice: the second file, for the second identity",
       [this](PendingRestore& p) {
         run(p.stage(makeBackup(1), kIdentityA));
         const fs::path second = makeBackup(4);
         run(p.stage(second, kIdentityB));
         EXPECT_EQ(stagedBytes(p.file()), stagedBytes(second));
         // The second staging replaced the first, so A gets nothing; this call must also leave B's
         // restore in place for the next one.
         EXPECT_EQ(run(p.applyIfAny(host::secretText(kStagedPhrase), kIdentityA, "main")), std::nullopt);
         ConsoleCapture console;
         // The backup itself names `kIdentityA`; what decides here is the identity stored in the
         // preference, which is B.
         const auto report = run(p.applyIfAny(host::secretText(kStagedPhrase), kIdentityB, "main"));
         ASSERT_TRUE(report);
         EXPECT_FALSE(report->error);
         EXPECT_EQ(report->contacts, 4);
         EXPECT_EQ(report->wallets, std::vector<std::string>{"Staged"});
         // Searches all the lines instead of taking the last, so other output is allowed, but this
         // line must match as a whole.
         EXPECT_NE(std::find(console.lines().begin(), console.lines().end(),
                             "✅ Restored from backup: profile false, 1 wallets, 0 payments, 4 contacts, 0 sends to "
                             "deliver"),
                   console.lines().end());
         EXPECT_EQ(p.lastReport()->contacts, 4);
       },
       [this](PendingRestore& p) {
         EXPECT_EQ(contacts(*identity_).count(), 4);
         EXPECT_FALSE(p.isStaged());
         EXPECT_FALSE(fs::exists(p.file()));
       }},
      {"destroying the identity a restore is staged for removes it",
       [this](PendingRestore& p) {
         run(p.stage(makeBackup(1), kIdentityA));
         run(p.cancelFor(kIdentityA));
       },
       [](PendingRestore& p) {
         EXPECT_FALSE(p.isStaged());
         EXPECT_FALSE(fs::exists(p.file()));
       }},
      {"destroying another identity leaves it staged",
       [this](PendingRestore& p) {
         run(p.stage(makeBackup(1), kIdentityA));
         run(p.cancelFor(kIdentityB));
       },
       [](PendingRestore& p) {
         EXPECT_TRUE(p.isStaged());
         EXPECT_TRUE(fs::exists(p.file()));
       }},
      {"destroying an identity with nothing staged changes nothing",
       [this](PendingRestore& p) { run(p.cancelFor(kIdentityA)); },
       [](PendingRestore& p) {
         // An empty optional is unequal to any string, so `cancelFor` returns before it touches a
         // file or a preference.
         EXPECT_FALSE(p.isStaged());
         EXPECT_FALSE(fs::exists(p.file()));
       }},
      {"a copy that fails leaves the preference and the staged file as they were",
       [this](PendingRestore& p) {
         const fs::path first = makeBackup(1);
         run(p.stage(first, kIdentityA));
         Future<void> staging = p.stage(root() / "no such file", kIdentityB);
         // Waits for completion without asking for the result, so that the failure can be examined
         // on the future itself.
         loop_->runUntil([&staging] { return staging.isCompleted(); });
         EXPECT_TRUE(staging.hasError());
         // `stage` copies before it writes any preference, so a source that can't be read leaves
         // both the first file and identity A.
         EXPECT_EQ(stagedBytes(p.file()), stagedBytes(first));
       },
       [this](PendingRestore& p) {
         EXPECT_EQ(preferences_.getString("pending_restore_identity"), kIdentityA);
         EXPECT_FALSE(fs::exists(p.file().string() + ".part"));
         struct stat st {};
         ASSERT_EQ(::stat(p.file().c_str(), &st), 0);
         // `st_mode` also carries the file type: a regular file gives 0100600, and the mask leaves
         // 0600.
         EXPECT_EQ(st.st_mode & 0777, 0600u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    PendingRestore p = pending();
    c.act(p);
    // Runs even when an `ASSERT_` in `act` failed, since such a failure only returns from that
    // lambda.
    c.check(p);
    EXPECT_FALSE(unpackedLeft());
  }
}

// A staged restore brings back what its review named and nothing else: a
// wallet that was here when the restore was chosen and whose deletion is
// owed since (the program killed before the worker answered) stays
// deleted, its keys and its owed deletion as the deletion left them. A
// restore staged without the review's names (by an earlier build) undoes
// no deletion under way either; one whose review named a wallet being
// deleted then brings it back, ending its deletion.
TEST_F(PendingRestoreTest, AStagedRestoreBringsBackWhatItsReviewNamedAndADeletionAfterItStands) {
  const std::string kDeletedLater = "55555555-5555-4555-8555-555555555555";
  // The raw string is closed and reopened around the id, giving a JSON list with one entry. Where
  // the deletion must stand, this exact text is expected back, so even a rewrite in another form
  // would fail.
  const std::string owed = R"([{"walletId":")" + kDeletedLater + R"(","removes":"wallet","workerAnswered":false}])";
  struct Case {
    const char* name;
    // None and an empty list differ: none removes the preference and selects the fallback choice,
    // while an empty list is stored and names no wallet.
    std::optional<std::vector<std::string>> named;
    // Wallet names in sorted order, as the report's list is sorted before the comparison.
    std::vector<std::string> restored;
    std::string recordAfter;
  };
  const Case cases[] = {
      {"the review named the missing wallet alone", std::vector<std::string>{kStagedWallet}, {"Staged"}, owed},
      {"staged without the review's names", std::nullopt, {"Staged"}, owed},
      {"the review named the wallet being deleted then", std::vector<std::string>{kStagedWallet, kDeletedLater},
       {"Deleted later", "Staged"}, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // The backup holds the wallet missing here and the one here.
    wallet::WalletMetadataEntity later = putSourceWallet(kDeletedLater, "Deleted later", kStagedPhrase);
    // The source has only the other wallet so far, so `makeBackup` adds "Staged" and the file
    // holds two wallets and no contacts.
    const fs::path backup = makeBackup(0);
    // Here when the restore was chosen; deleted after, and the program
    // stopped before the worker answered: its row stays, its keys are gone.
    wallet::walletMetadataEntitys(*wallet_).put(later);
    PendingRestore p = pending();
    // Staged before the deletion record is written, in the order of the events the case describes.
    run(p.stage(backup, kIdentityA, c.named));
    run(keychain_.setString("pending_wallet_deletions", host::secretText(owed)));

    const auto report = run(p.applyIfAny(host::secretText(kStagedPhrase), kIdentityA, "main"));
    ASSERT_TRUE(report.has_value());
    // The streamed message is evaluated only when the check fails, so the empty optional is not
    // dereferenced on success.
    EXPECT_FALSE(report->error) << report->error->toString();
    std::vector<std::string> restored = report->wallets;
    std::sort(restored.begin(), restored.end());
    EXPECT_EQ(restored, c.restored);
    // True only in the third case, where both ids were named; in the first two the keychain must
    // still lack the wallet's mnemonic.
    const bool laterBack = std::find(c.restored.begin(), c.restored.end(), "Deleted later") != c.restored.end();
    const std::optional<crypto::SecretBytes> keys = run(keychain_.getString("wallet_mnemonic_" + kDeletedLater));
    EXPECT_EQ(keys.has_value(), laterBack) << "the wallet deleted after the choice came back with its keys";
    const std::optional<crypto::SecretBytes> record = run(keychain_.getString("pending_wallet_deletions"));
    // The record must exist even when its deletion has ended: the third case expects an empty
    // list, not an absent key.
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(host::secretTextView(*record), c.recordAfter);
    EXPECT_FALSE(p.isStaged());
    // Holds in the second case as well, where `stage` stored no list.
    EXPECT_FALSE(preferences_.containsKey(PendingRestore::kWalletsPreference));
  }
}

}  // namespace
}  // namespace qm::app
