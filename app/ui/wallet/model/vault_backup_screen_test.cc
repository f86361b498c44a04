/*
 * Drives the page's commands from press to result over a fresh rig per case, and checks the
 * messages, the kept files, the panel requests and the authentication prompts they leave behind.
 * BackupPage joins the rig to the screen's dependencies through closures that read its fields at
 * each call, so a test can change the identity, the language or an answer after construction.
 * State on the rig comes first, then the page, then the commands. A backup that gets as far as its
 * save panel waits there, so a test starts it, answers the panel and only then finishes it. The
 * listener on the model records the steps on the way, while the end state is read from the model
 * and the disk.
 */
#include "app/ui/wallet/model/vault_backup_screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/services/app_lock_service.h"
#include "app/services/phrase_saved_store.h"
#include "app/services/wallet_list_rule_test_support.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/wallet/model/vault_backup_test_support.h"
#include "platform/log/errors.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui {
namespace {

namespace fs = std::filesystem;
using qm::testing::ScriptedDeviceAuthenticator;
using testing::VaultRig;

// Binary mode keeps the bytes as they are, so two files can be compared exactly. A file that
// cannot be opened reads as an empty string, which is why the caller first asserts that the copy
// exists.
std::string vaultFileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The page over a rig: the real backup service and app lock service, the
// scripted authenticator, the recording panel and a delete dialog that
// answers `deleteAnswer`. With `phraseGate`, the phrase-saved store over the
// rig's preferences and an identity export that marks the phrase written
// down when `markInExport` is set.
struct BackupPage {
  // The closures below capture this, so the page must stay at one address; the declared destructor
  // and the unique_ptr member leave it neither movable nor copyable. The rig is held by reference
  // and has to be declared before the page.
  explicit BackupPage(VaultRig& rig, bool phraseGate = false) : rig(rig) {
    auth = std::make_shared<ScriptedDeviceAuthenticator>();
    lock = app::AppLockService::load(rig.preferences, auth);
    WalletBackupScreen::Deps deps;
    deps.backups = std::make_shared<app::WalletBackupService>(rig.backupOptions());
    deps.preferences = rig.preferences.get();
    // Read at each call instead of being copied in: a case that sets identity to null after
    // construction is seen by the next press.
    deps.identity = [this] { return identity; };
    deps.network = [] { return std::optional<std::string>("regtest"); };
    deps.confirm = [this](std::string reason) { return lock->confirm(std::move(reason)); };
    deps.files = rig.files.get();
    // The answer is ready at once, so a deletion does not stop for a dialog; the question is kept
    // for the checks on its texts.
    deps.confirmDelete = [this](BackupDeleteQuestion question) {
      questions.push_back(question);
      return makeReadyFuture(deleteAnswer);
    };
    // Stands in place of the service's own deletion, so that deleteFails can make the removal
    // throw while the file stays on disk.
    deps.deleteFile = [this](const std::string& path) {
      if (deleteFails) throw NamedError("FileSystemException", "Cannot delete: " + fs::path(path).filename().string());
      fs::remove(path);
    };
    deps.snacks = rig.snacks->handle();
    deps.formats = [this] { return testing::vaultFormats(language); };
    deps.tour = &rig.tour;
    deps.wallets = [this]() -> Future<std::vector<app::WalletInfo>> {
      if (walletsFail) throw StateError("The wallets could not be read");
      // The member has to be named through this: a plain rig would mean the constructor's
      // parameter, which the lambda does not capture. The service is a local of the coroutine, so
      // it lives in the coroutine's frame until the listing awaited below has finished.
      app::WalletQueryService queries(this->rig.walletDb);
      Future<std::vector<app::WalletInfo>> listing = queries.getAllWallets();
      co_return co_await listing;
    };
    // Without the gate both phrase callbacks stay unset, and the button goes straight to
    // authentication. The cases that are not about the phrase rely on that.
    if (phraseGate) {
      phrases = std::make_shared<app::PhraseSavedStore>(rig.preferences);
      deps.phraseWrittenDownAt = [this](const std::string& key) { return phrases->writtenDownAt(key); };
      deps.showIdentityPhrase = [this]() -> Future<void> {
        ++exportsShown;
        // Counts the prompts shown up to the moment the export opens. A value of 0 at the end
        // proves the order, export first and prompt second, which the final number of prompts
        // alone could not show.
        reasonsBeforeExport = auth->reasons().size();
        if (markInExport) {
          // The export's "Written down", which also passes its tour mark.
          this->rig.tour.passed(TourMark::phraseWrittenDown);
          // Awaited so that the mark is stored before the export's future completes: the page
          // reads the time again after that, and goes on with the backup only if it finds one.
          co_await phrases->markWrittenDown(identity->publicKey());
        }
      };
    }
    identity = rig.identity;
    // The dependencies are moved away here, so everything the page needs must have been set above
    // this line.
    model = std::make_unique<WalletBackupScreen>(std::move(deps), life.ref());
    model->addListener([this] {
      // The model also notifies while a step goes on, so a step is added only when it differs from
      // the last one kept. Notices of starting, exporting, exporting, addingKeys leave starting,
      // exporting, addingKeys, which can then be compared with the exact expected order.
      if (model->step() && (steps.empty() || steps.back() != *model->step())) steps.push_back(*model->step());
      fractions.push_back(model->progress());
    });
    tourListener = rig.tour.addListener([this] { ++tourNotices; });
  }
  // The body runs before the members are destroyed, so the lifetime has ended while the model and
  // the fields the closures read still exist.
  ~BackupPage() { life.end(); }

  void load() { rig.run(model->load()); }
  // Presses the button and runs until the save panel (if any) is open.
  void backUp() {
    // The future is kept and not run to its end here: a backup that succeeds waits for the panel's
    // answer, which the test gives only after this returns. Settling stops at that wait.
    Future<void> running = model->backUp();
    pending = running;
    rig.settle();
  }
  // Call it after the panel has been answered, or when no panel is expected. With nothing pending
  // it does nothing.
  void finish() {
    if (pending) rig.run(*pending);
    pending.reset();
  }
  // Needs a finished listing, since the optional is read without a check; an index past the end
  // throws. The list is newest first, so 0 is the latest backup.
  app::BackupInfo listed(std::size_t i) const { return model->backups()->at(i); }

  VaultRig& rig;
  std::shared_ptr<ScriptedDeviceAuthenticator> auth;
  std::shared_ptr<app::AppLockService> lock;
  std::shared_ptr<const app::IdentityAccount> identity;
  // Declared before the model and so destroyed after it.
  Lifetime life;
  std::unique_ptr<WalletBackupScreen> model;
  std::optional<Future<void>> pending;
  std::vector<app::BackupStep> steps;
  std::vector<double> fractions;
  std::vector<BackupDeleteQuestion> questions;
  // The page's language, read at each text.
  std::string language = "en";
  bool deleteAnswer = true;
  bool deleteFails = false;
  // The page's read of the wallets fails while set.
  bool walletsFail = false;
  std::uint64_t tourListener = 0;
  int tourNotices = 0;
  std::shared_ptr<app::PhraseSavedStore> phrases;
  bool markInExport = false;
  int exportsShown = 0;
  std::size_t reasonsBeforeExport = 0;
};

// A folder that was not created yet counts as 0, because the directory iterator would throw on it.
// Every entry is counted whatever its name, so a partial file left in the folder by a failed
// backup would show up too.
std::size_t keptCount(VaultRig& rig) {
  if (!fs::exists(rig.backupsFolder())) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(rig.backupsFolder()), fs::directory_iterator()));
}

// The time of a kept backup is read from its name. These two are one second apart, the smallest
// difference such a name can hold, which puts the strictly-later rule to the test right at its
// edge.
const char* const kKeptAt10 = "quillmoor_backup_2026-02-27_10-00-00.olvanebackup";
const char* const kKeptAt10And1 = "quillmoor_backup_2026-02-27_10-00-01.olvanebackup";

// Alpha and Beta, whose phrases are not here, and Gamma, whose phrase is.
void twoWalletsWithoutTheirPhrases(VaultRig& rig) {
  rig.wallet("w1", "Alpha", false);
  rig.wallet("w2", "Beta", false);
  rig.wallet("w3", "Gamma", true);
}

// A backup made, and the save panel it opens cancelled.
void backUpWithoutSaving(VaultRig& rig, BackupPage& page) {
  page.backUp();
  EXPECT_EQ(rig.files->openPanels(), 1u);
  rig.files->answer(std::nullopt);
  page.finish();
}

// A backup opens only with the identity's phrase: before the first backup of
// an identity whose phrase was never marked written down, the button leads to
// the identity export, and the backup is made only once the phrase is marked.
TEST(WalletBackupScreenTest, ThePhraseNeverMarkedWrittenDownIsShownBeforeTheBackup) {
  struct Case {
    const char* name;
    bool writtenDownBefore;
    bool markInExport;
    int exportsShown;
    // Also the expected number of authentication prompts, as a prompt belongs to a backup that is
    // really made.
    std::size_t kept;
    std::optional<std::string> message;
    // The tour's mark once the press has done what it does.
    std::optional<TourMark> tourAfter;
  };
  const Case cases[] = {
      {"never written down, marked in the export: the export, then the backup", false, true, 1, 1, std::nullopt,
       std::nullopt},
      {"never written down, the export closed unmarked: no backup, the line says why", false, false, 1, 0,
       "Write down your identity phrase first: a backup opens only with it.", TourMark::phraseWrittenDown},
      {"written down before: straight to the backup", true, false, 0, 1, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VaultRig rig;
    rig.wallet("w1", "Alpha");
    BackupPage page(rig, true);
    page.markInExport = c.markInExport;
    // Must come before the load, which reads the written-down time into the page; the line with
    // the date below depends on that value.
    if (c.writtenDownBefore) rig.run(page.phrases->markWrittenDown(rig.identity->publicKey()));
    page.load();
    // A new vault's tour from its identity stage: the export's mark (passed
    // over when the phrase was written down before), then the button's.
    rig.tour.start({{TourStage::identity, {TourMark::phraseWrittenDown}, [&c] { return c.writtenDownBefore; }},
                    {TourStage::backup, {TourMark::backupButton}}});
    EXPECT_EQ(rig.tour.current(), c.writtenDownBefore ? TourMark::backupButton : TourMark::phraseWrittenDown);
    EXPECT_TRUE(page.model->showsPhraseCard());
    EXPECT_EQ(page.model->leadsToPhraseFirst(), !c.writtenDownBefore);
    EXPECT_EQ(page.model->phraseLine(), c.writtenDownBefore
                                            ? "You said you wrote it down on " + testing::vaultFormats().date(
                                                  page.model->phraseWrittenDownAt()->toLocal()) + "."
                                            : "You have not yet confirmed that you wrote them down.");
    page.backUp();
    // The export closed unmarked makes no backup and so opens no panel; there is nothing to answer
    // in that case.
    if (rig.files->openPanels() > 0) rig.files->answer(std::nullopt);
    page.finish();
    EXPECT_EQ(page.exportsShown, c.exportsShown);
    if (c.exportsShown > 0) {
      EXPECT_EQ(page.reasonsBeforeExport, 0u) << "the export comes before the backup's prompt";
    }
    EXPECT_EQ(keptCount(rig), c.kept);
    EXPECT_EQ(page.model->message(), c.message);
    EXPECT_EQ(page.auth->reasons().size(), c.kept) << "the backup's own prompt only when it is made";
    // Only the second case still leads to the export: not written down before and not marked gives
    // true. In the first case the mark made in the export has been read again, so the next press
    // would go straight to the backup.
    EXPECT_EQ(page.model->leadsToPhraseFirst(), !c.writtenDownBefore && !c.markInExport);
    // In the first case the export passes its own mark, the tour moves on to the button, and the
    // press passes that as well, leaving none. In the second no backup follows, so the tour stays
    // at the export's mark.
    EXPECT_EQ(rig.tour.current(), c.tourAfter) << "the press counts for the button's mark when it backs up";
  }
}

TEST(WalletBackupScreenTest, BacksUpListsSavesAndDeletes) {
  struct Case {
    const char* name;
    std::function<void(VaultRig&)> setup;
    std::function<void(VaultRig&, BackupPage&)> act;
    std::function<void(VaultRig&, BackupPage&)> check;
  };
  const Case cases[] = {
      {"no identity: the line says so and nothing is made",
       {},
       [](VaultRig&, BackupPage& page) {
         page.identity = nullptr;
         page.backUp();
         page.finish();
       },
       [](VaultRig& rig, BackupPage& page) {
         EXPECT_EQ(page.model->message(), "No identity to lock the backup with.");
         EXPECT_FALSE(page.model->busy());
         EXPECT_EQ(keptCount(rig), 0u);
         EXPECT_TRUE(rig.files->requests.empty());
         // One prompt although there is no identity: authentication comes first, and the identity
         // is looked at only after it was granted.
         ASSERT_EQ(page.auth->reasons().size(), 1u);
         EXPECT_EQ(page.auth->reasons()[0], "Make a backup");
       }},
      {"authentication refused: nothing made, nothing said",
       {},
       [](VaultRig&, BackupPage& page) {
         page.auth->answer(ScriptedDeviceAuthenticator::Answer::refuses);
         page.backUp();
         page.finish();
       },
       [](VaultRig& rig, BackupPage& page) {
         EXPECT_EQ(page.model->message(), std::nullopt);
         EXPECT_EQ(keptCount(rig), 0u);
         // No step was ever notified, so the refusal came before the backup work began.
         EXPECT_TRUE(page.steps.empty());
       }},
      {"no authentication on the device: refused without a prompt",
       {},
       [](VaultRig&, BackupPage& page) {
         page.auth->setAvailable(false);
         page.backUp();
         page.finish();
       },
       [](VaultRig& rig, BackupPage& page) {
         EXPECT_EQ(page.auth->promptsShown(), 0u);
         EXPECT_EQ(keptCount(rig), 0u);
         EXPECT_FALSE(page.model->busy());
       }},
      {"a backup exactly at the saved time raises no notice",
       [](VaultRig& rig) {
         rig.keptFile(kKeptAt10);
         // Taken from the file name by the service's own parser, so the saved time and the
         // backup's time are equal to the second. Equal is not later: 10:00:00 against 10:00:00
         // gives no unsaved backup, while 10:00:01 in the next case does.
         const DateTime at = *app::WalletBackupService::timestampFromName(kKeptAt10);
         rig.run(app::WalletBackupService::markSavedOffDevice(*rig.preferences, rig.identity->publicKey(), at));
       },
       [](VaultRig&, BackupPage& page) { page.load(); },
       [](VaultRig&, BackupPage& page) {
         EXPECT_EQ(page.model->newestUnsaved(), std::nullopt);
         EXPECT_FALSE(page.model->showsNotice());
         // Searching backwards from position 0 can match only at the start, so this tests the
         // prefix and leaves the formatted date after it open.
         EXPECT_EQ(page.model->savedLine().rfind("Last copy saved outside the app: ", 0), 0u);
       }},
      {"one a second later does",
       [](VaultRig& rig) {
         rig.keptFile(kKeptAt10);
         rig.keptFile(kKeptAt10And1);
         const DateTime at = *app::WalletBackupService::timestampFromName(kKeptAt10);
         rig.run(app::WalletBackupService::markSavedOffDevice(*rig.preferences, rig.identity->publicKey(), at));
       },
       [](VaultRig&, BackupPage& page) { page.load(); },
       [](VaultRig&, BackupPage& page) {
         ASSERT_TRUE(page.model->newestUnsaved());
         EXPECT_EQ(fs::path(page.model->newestUnsaved()->path).filename(), kKeptAt10And1);
         EXPECT_TRUE(page.model->showsNotice());
       }},
      {"no saved time and a backup: the notice",
       [](VaultRig& rig) { rig.keptFile(kKeptAt10); },
       [](VaultRig&, BackupPage& page) { page.load(); },
       [](VaultRig&, BackupPage& page) {
         EXPECT_TRUE(page.model->showsNotice());
         EXPECT_EQ(page.model->savedLine(), "No copy has been saved outside the app yet.");
       }},
      {"no saved time and no backup: no notice",
       {},
       [](VaultRig&, BackupPage& page) { page.load(); },
       [](VaultRig&, BackupPage& page) {
         // A finished listing that found nothing is an empty list, which is not the same as no
         // listing yet; the assertion tells the two apart.
         ASSERT_TRUE(page.model->backups());
         EXPECT_TRUE(page.model->backups()->empty());
         EXPECT_FALSE(page.model->showsNotice());
       }},
      {"a backup opens the save panel; cancelled, the notice stays",
       [](VaultRig& rig) {
         rig.wallet("w1", "Alpha");
         rig.contact("peer-1", "Ann");
       },
       [](VaultRig& rig, BackupPage& page) {
         page.backUp();
         // A failed assertion leaves only this lambda. The loop goes on to the case's check, which
         // then reports its own failures as well.
         ASSERT_EQ(rig.files->openPanels(), 1u);
         rig.files->answer(std::nullopt);
         page.finish();
       },
       [](VaultRig& rig, BackupPage& page) {
         ASSERT_EQ(rig.files->requests.size(), 1u);
         ASSERT_EQ(page.model->backups()->size(), 1u);
         EXPECT_EQ(rig.files->requests[0].title, "Save your backup");
         EXPECT_EQ(rig.files->requests[0].proposedName, fs::path(page.listed(0).path).filename().string());
         ASSERT_EQ(rig.files->requests[0].filters.size(), 1u);
         EXPECT_EQ(rig.files->requests[0].filters[0].label, "Quillmoor backups");
         EXPECT_EQ(rig.files->requests[0].filters[0].patterns, std::vector<std::string>{"*.olvanebackup"});
         EXPECT_EQ(rig.snackText(),
                   "No copy was saved. The backup is only inside the app: deleting the app, or losing this "
                   "computer, deletes it.");
         EXPECT_TRUE(page.model->showsNotice());
         EXPECT_EQ(page.model->savedOffDeviceAt(), std::nullopt);
         EXPECT_EQ(page.model->message(), std::nullopt);
         EXPECT_FALSE(page.model->busy());
         // Every step, in order, the bar rising to the end.
         const std::vector<app::BackupStep> expected = {
             app::BackupStep::starting, app::BackupStep::exporting,   app::BackupStep::addingKeys,
             app::BackupStep::manifest, app::BackupStep::compressing, app::BackupStep::locking,
             app::BackupStep::cleaningUp, app::BackupStep::done};
         EXPECT_EQ(page.steps, expected);
         // The progress stays at its end value after the backup is over; it is not set back to 0.
         EXPECT_DOUBLE_EQ(page.model->progress(), 1.0);
       }},
      {"a copy saved: private, marked, the tour told, the notice gone",
       [](VaultRig& rig) { rig.wallet("w1", "Alpha"); },
       [](VaultRig& rig, BackupPage& page) {
         page.backUp();
         rig.files->answer((rig.root() / "elsewhere.olvanebackup").string());
         page.finish();
       },
       [](VaultRig& rig, BackupPage& page) {
         const fs::path copy = rig.root() / "elsewhere.olvanebackup";
         ASSERT_TRUE(fs::exists(copy));
         EXPECT_EQ(vaultFileText(copy), vaultFileText(page.listed(0).path));
         struct stat info {};
         ASSERT_EQ(::stat(copy.c_str(), &info), 0);
         // The mask drops the file type bits that stat returns with the permissions: 0100600
         // becomes 0600, reading and writing for the owner alone.
         EXPECT_EQ(info.st_mode & 0777, 0600u);
         EXPECT_EQ(rig.snackText(), "A copy of the backup was saved outside the app");
         // The time remembered is that of the backup that was copied, not the moment of saving. A
         // backup made between the two would therefore still count as unsaved.
         EXPECT_EQ(page.model->savedOffDeviceAt(), page.listed(0).timestamp);
         EXPECT_FALSE(page.model->showsNotice());
         EXPECT_GE(page.tourNotices, 1);
       }},
      {"an older backup's copy does not move the time back",
       [](VaultRig& rig) {
         rig.keptFile(kKeptAt10);
         rig.keptFile(kKeptAt10And1);
       },
       [](VaultRig& rig, BackupPage& page) {
         page.load();
         // Index 0 is the backup of 10:00:01 and index 1 that of 10:00:00. Saving them in this
         // order sets the time to 10:00:01 and then offers an earlier one, which must not replace
         // it; otherwise the notice would come back for a copy already saved.
         Future<void> newer = page.model->saveOffDevice(page.listed(0));
         rig.settle();
         rig.files->answer((rig.root() / "newer").string());
         rig.run(newer);
         Future<void> older = page.model->saveOffDevice(page.listed(1));
         rig.settle();
         rig.files->answer((rig.root() / "older").string());
         rig.run(older);
       },
       [](VaultRig&, BackupPage& page) {
         EXPECT_EQ(page.model->savedOffDeviceAt(), app::WalletBackupService::timestampFromName(kKeptAt10And1));
         EXPECT_FALSE(page.model->showsNotice());
       }},
      {"an old zip is listed with the open lock and the old-format words",
       [](VaultRig& rig) {
         rig.keptFile("quillmoor_backup_2026-01-05_08-30-00.zip", 2048);
         rig.keptFile("quillmoor_backup_2026-03-01_09-15-00.olvanebackup", 512);
       },
       [](VaultRig&, BackupPage& page) { page.load(); },
       [](VaultRig&, BackupPage& page) {
         const l10n::Formats f = testing::vaultFormats();
         // The rig's clock stands on 1 March 2026, as the expected Today shows. The sealed file of
         // that day comes first although it was put there second; the zip of 5 January is 55 days
         // old and gets a plain date.
         const std::vector<BackupTile> tiles = page.model->tiles(loopNow());
         ASSERT_EQ(tiles.size(), 2u);
         EXPECT_TRUE(tiles[0].sealed);
         EXPECT_EQ(tiles[0].subtitle, f.fileSize(512));
         EXPECT_EQ(tiles[0].title, "Today " + f.time(tiles[0].backup.timestamp.toLocal()));
         EXPECT_FALSE(tiles[1].sealed);
         EXPECT_EQ(tiles[1].subtitle, f.fileSize(2048) + " · old format, not locked");
         EXPECT_EQ(tiles[1].title, f.date(tiles[1].backup.timestamp.toLocal()));
       }},
      {"wallets without keys are named and the panel still opens",
       [](VaultRig& rig) {
         twoWalletsWithoutTheirPhrases(rig);
         // Watch-only: their public keys alone are here.
         for (const char* id : {"w1", "w2"}) {
           rig.run(rig.keychain->setString(std::string("wallet_xpub_") + id, host::secretText("xpub of a watch")));
         }
       },
       backUpWithoutSaving,
       [](VaultRig& rig, BackupPage& page) {
         EXPECT_EQ(page.model->message(),
                   "This backup has no key for: Alpha, Beta. A restore brings back their history, but to spend "
                   "from them you need their own phrases.");
         EXPECT_EQ(rig.files->requests.size(), 1u);
       }},
      {"wallets none of whose keys is here are left out and named, and the panel still opens",
       [](VaultRig& rig) {
         twoWalletsWithoutTheirPhrases(rig);
         // Only w1 gets a public key. Alpha is then in the backup without a key to spend with,
         // Beta has no key at all and is left out, and Gamma has its phrase and is not named: one
         // wallet for each sentence and one for neither.
         rig.run(rig.keychain->setString("wallet_xpub_w1", host::secretText("xpub of a watch")));
       },
       backUpWithoutSaving,
       [](VaultRig& rig, BackupPage& page) {
         EXPECT_EQ(page.model->message(),
                   "This backup has no key for: Alpha. A restore brings back their history, but to spend "
                   "from them you need their own phrases. Left out of this backup, as none of their keys is on "
                   "this device: Beta.");
         EXPECT_EQ(rig.files->requests.size(), 1u);
       }},
      {"in Japanese the two sentences run on, no blank after the first one's full stop",
       [](VaultRig& rig) {
         twoWalletsWithoutTheirPhrases(rig);
         rig.run(rig.keychain->setString("wallet_xpub_w1", host::secretText("xpub of a watch")));
       },
       [](VaultRig& rig, BackupPage& page) {
         page.language = "ja";
         backUpWithoutSaving(rig, page);
       },
       [](VaultRig&, BackupPage& page) {
         const l10n::AppLocalizations t(*l10n::catalogueNamed("ja"));
         EXPECT_EQ(page.model->message(), t.walletBackupNoKeysFor("Alpha") + t.walletBackupLeftOutNoKeys("Beta"));
       }},
      {"a failing backup: the line, not busy, no panel",
       [](VaultRig& rig) { rig.walletFails = true; },
       [](VaultRig&, BackupPage& page) {
         page.backUp();
         page.finish();
       },
       [](VaultRig& rig, BackupPage& page) {
         ASSERT_TRUE(page.model->message());
         // Only the beginning is compared, because the details of the failure follow it.
         EXPECT_EQ(page.model->message()->rfind("The backup failed.", 0), 0u) << *page.model->message();
         EXPECT_FALSE(page.model->busy());
         EXPECT_TRUE(rig.files->requests.empty());
         EXPECT_EQ(keptCount(rig), 0u);
       }},
      {"a deletion confirmed: the file goes and the list is read again",
       [](VaultRig& rig) { rig.keptFile(kKeptAt10); },
       [](VaultRig& rig, BackupPage& page) {
         page.load();
         // The entry is handed over by value, so the command keeps its own copy when the list it
         // came from is replaced by the new listing.
         rig.run(page.model->deleteBackup(page.listed(0)));
       },
       [](VaultRig& rig, BackupPage& page) {
         ASSERT_EQ(page.questions.size(), 1u);
         EXPECT_EQ(page.questions[0].title, "Delete this backup?");
         EXPECT_NE(page.questions[0].body.find("The backup from "), std::string::npos);
         EXPECT_EQ(page.questions[0].confirm, "Delete");
         EXPECT_EQ(keptCount(rig), 0u);
         EXPECT_TRUE(page.model->backups()->empty());
       }},
      {"a deletion cancelled keeps the file",
       [](VaultRig& rig) { rig.keptFile(kKeptAt10); },
       [](VaultRig& rig, BackupPage& page) {
         page.deleteAnswer = false;
         page.load();
         rig.run(page.model->deleteBackup(page.listed(0)));
       },
       [](VaultRig& rig, BackupPage& page) {
         EXPECT_EQ(keptCount(rig), 1u);
         EXPECT_EQ(page.model->backups()->size(), 1u);
         EXPECT_EQ(page.model->message(), std::nullopt);
       }},
      {"a deletion failing is said and the list stays",
       [](VaultRig& rig) { rig.keptFile(kKeptAt10); },
       [](VaultRig& rig, BackupPage& page) {
         page.deleteFails = true;
         page.load();
         rig.run(page.model->deleteBackup(page.listed(0)));
       },
       [](VaultRig& rig, BackupPage& page) {
         ASSERT_TRUE(page.model->message());
         EXPECT_EQ(page.model->message()->rfind("The backup could not be deleted.", 0), 0u);
         // The failed deletion does not take the entry off the page: list and folder both still
         // hold one backup.
         EXPECT_EQ(page.model->backups()->size(), 1u);
         EXPECT_EQ(keptCount(rig), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VaultRig rig;
    // An empty setup is an empty std::function, which would throw if called. The setup runs before
    // the page is built, so the page finds the files, marks and wallets already there.
    if (c.setup) c.setup(rig);
    BackupPage page(rig);
    c.act(rig, page);
    c.check(rig, page);
  }
}

// The line that names the wallets the backup holds without keys and those
// it left out is two sentences, joined as the page's language joins two:
// straight on after a Japanese or Chinese full stop, after a space
// elsewhere.
TEST(WalletBackupScreenTest, TheTwoSentencesOfTheWalletsWithoutKeysAreJoinedAsTheLanguageJoinsThem) {
  struct Case {
    const char* language;
    const char* between;
  };
  const Case cases[] = {{"en", " "}, {"ja", ""}, {"zh", ""}, {"th", " "}, {"ko", " "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    VaultRig rig;
    rig.wallet("w1", "Alpha", false);
    rig.wallet("w2", "Beta", false);
    // Both sentences are needed for there to be a join: this key keeps Alpha in the backup, and
    // Beta, without one, is left out.
    rig.run(rig.keychain->setString("wallet_xpub_w1", host::secretText("xpub of a watch")));
    BackupPage page(rig);
    page.language = c.language;
    page.backUp();
    rig.files->answer(std::nullopt);
    page.finish();
    // The expected text comes from the same catalogue as the page's, so the test fixes only what
    // stands between the sentences and does not break when a translation is reworded.
    const l10n::AppLocalizations t(testing::vaultFormats(c.language).words());
    EXPECT_EQ(page.model->message(),
              t.walletBackupNoKeysFor("Alpha") + c.between + t.walletBackupLeftOutNoKeys("Beta"));
  }
}

// What the page says a backup brings back and what its file holds is true
// of the wallets a backup leaves out: while some listed wallets have none of
// their keys here, both sentences name them (isolated, in the list's order);
// once their keys are back, the page says every wallet again. A read of the
// wallets that fails changes neither sentence.
TEST(WalletBackupScreenTest, TheSentencesOfWhatABackupHoldsNameTheWalletsItLeavesOut) {
  // U+2068 and U+2069 isolate a name's writing direction from the text around it. Without them a
  // Latin name inside the Arabic sentence could change the order in which its neighbours are
  // shown.
  const std::string second = "\u2068Second\u2069";
  const std::string third = "\u2068Third\u2069";
  struct Case {
    const char* name;
    const char* language;
    std::set<std::string> withoutKeys;
    std::string wallets;  // the names as the sentences list them; empty: every wallet
  };
  const Case cases[] = {
      {"every wallet with its keys", "en", {}, ""},
      {"one without its keys", "en", {"w2"}, second},
      {"two without their keys", "en", {"w2", "w3"}, second + ", " + third},
      {"one without its keys, in Arabic", "ar", {"w2"}, second},
      {"two without their keys, in Japanese", "ja", {"w2", "w3"}, second + "、" + third},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VaultRig rig;
    rig.wallet("w1", "Daily", true);
    rig.wallet("w2", "Second", false);
    rig.wallet("w3", "Third", false);
    const app::testing::RuleInForce lists;
    // This set, not the phrase flags given above, decides which wallets count as having no keys:
    // Second and Third are without phrases in every case, yet the first case expects the sentence
    // for every wallet.
    lists->setWithoutKeys(c.withoutKeys);
    BackupPage page(rig);
    page.language = c.language;
    page.load();
    const l10n::AppLocalizations t(testing::vaultFormats(c.language).words());
    // With no wallet left out there are no names that a failed read could lose, so the rest of the
    // loop is skipped.
    if (c.wallets.empty()) {
      EXPECT_EQ(page.model->pointWalletsText(), t.walletBackupPointWallets());
      EXPECT_EQ(page.model->warningText(), t.walletBackupWarning());
      continue;
    }
    EXPECT_EQ(page.model->pointWalletsText(), t.walletBackupPointWalletsBut(c.wallets));
    EXPECT_EQ(page.model->warningText(), t.walletBackupWarningBut(c.wallets));
    // Keeps the comparison above from passing for nothing, should both sentences have the same
    // text in some language.
    EXPECT_NE(page.model->warningText(), t.walletBackupWarning()) << "the file was said to hold every wallet's keys";

    page.walletsFail = true;
    // The keys come back while reading fails. A page that took the failure for an empty result
    // would now say every wallet, so the names still standing prove that the last good read was
    // kept.
    lists->setWithoutKeys({});
    page.load();
    EXPECT_EQ(page.model->warningText(), t.walletBackupWarningBut(c.wallets)) << "a failed read was taken for none";
    page.walletsFail = false;
    page.load();
    EXPECT_EQ(page.model->pointWalletsText(), t.walletBackupPointWallets());
    EXPECT_EQ(page.model->warningText(), t.walletBackupWarning());
  }
}

// A page that went while its backup ran changes nothing and opens no panel.
TEST(WalletBackupScreenTest, APageThatWentOpensNoPanel) {
  VaultRig rig;
  rig.wallet("w1", "Alpha");
  auto page = std::make_unique<BackupPage>(rig);
  // The prompt stays open, which holds the backup at its first wait until the test lets it go on.
  page->auth->answer(ScriptedDeviceAuthenticator::Answer::held);
  Future<void> running = page->model->backUp();
  rig.settle();
  // Ends the lifetime but keeps the page object, so the command wakes up in a model that still
  // exists and has to notice by itself that the page is gone.
  page->life.end();
  // The answer is yes, so a refusal cannot be the reason that no backup is made; only the ended
  // lifetime can.
  page->auth->release(true);
  rig.run(running);
  EXPECT_TRUE(rig.files->requests.empty());
  EXPECT_EQ(keptCount(rig), 0u);
}

}  // namespace
}  // namespace qm::ui
