/*
 * Drives the backup and restore pages as real widgets over temporary databases, with scripted
 * answers standing in for the file panel, the device lock and the confirmations. A test builds a
 * rig, takes its dependencies, replaces the callbacks it cares about, and hands them to a view. It
 * then presses buttons and waits for the page to reach the expected state, since listing, backing
 * up and restoring finish through futures. The rig owns what the pages point at, so it is declared
 * before the view and goes after it.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/models/contact.h"
#include "app/models/db_service.h"
#include "app/services/app_lock_service.h"
#include "app/services/identity_account.h"
#include "app/services/wallet_backup_service.h"
#include "app/services/wallet_restore_service.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/wallet/backup_restore_view.h"
#include "app/ui/wallet/vault_backup_view.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "app/ui/widgets/tour_callout.h"
#include "platform/crypto/bytes.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui {
namespace {

namespace fs = std::filesystem;
using testing::unnamedControls;
using testing::waitUntil;

// A fixed twelve-word phrase, a public BIP-39 test vector, so the rig starts from the same
// identity input on each run.
const char* const kViewPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// Turns an asynchronous result into a plain value by waiting until the future completes. Capturing
// `future` by reference is fine because the wait ends before the function returns.
template <class T>
T vaultViewRun(Future<T> future) {
  // EXPECT rather than ASSERT: a fatal gtest assertion needs a function returning void, and this
  // one returns T. After a timeout the failure is recorded and get() is still reached.
  EXPECT_TRUE(waitUntil([&future] { return future.isCompleted(); }));
  return future.get();
}

// Handed to the pages as a function, so they get a Formats when they ask for one. The catalogue is
// dereferenced unchecked, so "en" has to exist.
l10n::Formats vaultViewEnglish() {
  return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
}

// Databases, keychain, preferences and folders in a temporary folder, and an
// identity, for the pages as the program makes them.
struct VaultViewRig {
  // The initialisers follow the declaration order of the members: `dir` has to exist before both
  // databases take its path. They share one folder under different names, each with its own
  // schemas.
  VaultViewRig()
      : walletDb(db::Database::open({dir.path(), "vault_view_wallet", app::DbService::walletSchemas()})),
        identityDb(db::Database::open({dir.path(), "vault_view_identity", app::DbService::identitySchemas()})),
        keychain(std::make_shared<host::InMemorySecureStorage>()),
        preferences(std::make_shared<host::InMemoryPreferences>()),
        files(std::make_shared<FakeFilePanels>()),
        snacks(SnackQueue::create()) {
    // Made in the body because fromPhrase returns a future, which has to be waited for here; tests
    // then find a finished identity.
    identity = std::make_shared<const app::IdentityAccount>(
        vaultViewRun(app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(kViewPhrase)))));
  }
  // Closes explicitly because the option callbacks hold shared copies of the databases, so
  // dropping the members need not close them. The body runs before the members are destroyed,
  // hence before `dir` goes.
  ~VaultViewRig() {
    walletDb->close();
    identityDb->close();
  }
  fs::path root() const { return dir.path(); }
  // The databases are captured as shared pointers, but the keychain and preferences go in as raw
  // pointers, so the rig must outlive any service built from these options.
  app::WalletBackupService::Options backupOptions() {
    app::WalletBackupService::Options options;
    options.walletDb = [db = walletDb] { return db; };
    options.identityDb = [db = identityDb] { return db; };
    options.keychain = keychain.get();
    options.preferences = preferences.get();
    options.documentsFolder = root() / "documents";
    options.temporaryFolder = root() / "tmp";
    return options;
  }
  // The backup page's dependencies over this rig, in English on the
  // regression-test network, its tour the rig's: nothing guarded and no
  // deletion goes ahead unless a test answers otherwise.
  WalletBackupScreen::Deps backupDeps() {
    WalletBackupScreen::Deps deps;
    // A new service on each call, but over the same databases and folders, so backups made through
    // one are on disk for another.
    deps.backups = std::make_shared<app::WalletBackupService>(backupOptions());
    deps.preferences = preferences.get();
    // Captures the rig itself and reads `identity` when called; the rig must not go before the
    // page.
    deps.identity = [this] { return identity; };
    deps.network = [] { return std::optional<std::string>("regtest"); };
    deps.confirm = [](std::string) { return makeReadyFuture(false); };
    deps.files = files.get();
    deps.confirmDelete = [](BackupDeleteQuestion) { return makeReadyFuture(false); };
    deps.snacks = snacks->handle();
    // The function itself is passed, not its result.
    deps.formats = vaultViewEnglish;
    deps.tour = &tour;
    return deps;
  }
  // Plants a file in the folder the backup page lists from. The content is 300 filler bytes, not
  // an archive, so it serves for listing, copying and deleting but not for restoring.
  std::string keptFile(const std::string& name) {
    fs::create_directories(root() / "documents" / "backups");
    const fs::path file = root() / "documents" / "backups" / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(file) << std::string(300, 'x');
    return file.string();
  }

  // Declared first so that it is constructed before, and destroyed after, everything that uses the
  // folder.
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> walletDb;
  std::shared_ptr<db::Database> identityDb;
  std::shared_ptr<host::InMemorySecureStorage> keychain;
  std::shared_ptr<host::InMemoryPreferences> preferences;
  std::shared_ptr<FakeFilePanels> files;
  std::shared_ptr<SnackQueue> snacks;
  std::shared_ptr<const app::IdentityAccount> identity;
  // Pages receive its address through `deps.tour`, so a view has to be destroyed before the rig.
  GuidedTour tour;
};

// The backup page over `deps`, shown at the size of a window's pane.
std::unique_ptr<WalletBackupView> shownBackupView(WalletBackupScreen::Deps deps) {
  auto view = std::make_unique<WalletBackupView>(std::move(deps));
  view->resize(700, 900);
  view->show();
  return view;
}

TEST(WalletBackupView, ListsBacksUpSavesAndDeletes) {
  VaultViewRig rig;
  // One file of each extension: the page is expected to show one locked and one unlocked tile for
  // the pair.
  rig.keptFile("quillmoor_backup_2026-01-05_08-30-00.zip");
  rig.keptFile("quillmoor_backup_2026-02-27_10-00-00.olvanebackup");
  auto auth = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  auto lock = app::AppLockService::load(rig.preferences, auth);
  int deleteQuestions = 0;
  WalletBackupScreen::Deps deps = rig.backupDeps();
  // Replaces the rig's refusal with the real lock service over the scripted authenticator, which
  // records the reasons it was asked for.
  deps.confirm = [lock](std::string reason) { return lock->confirm(std::move(reason)); };
  deps.confirmDelete = [&deleteQuestions](BackupDeleteQuestion) {
    ++deleteQuestions;
    return makeReadyFuture(true);
  };
  auto view = shownBackupView(std::move(deps));
  ASSERT_TRUE(waitUntil([&] { return view->saveButtons().size() == 2; }));
  EXPECT_EQ(view->findChildren<QLabel*>("backupLocked").size(), 1);
  EXPECT_EQ(view->findChildren<QLabel*>("backupUnlocked").size(), 1);
  EXPECT_TRUE(view->notice()->isVisible());
  EXPECT_FALSE(view->progressBar()->isVisible());
  EXPECT_FALSE(view->messageLine()->isVisible());
  EXPECT_EQ(view->savedLine()->text().toStdString(), "No copy has been saved outside the app yet.");
  EXPECT_EQ(unnamedControls(view.get()), std::vector<std::string>{});

  // The notice's button saves the newest backup.
  view->noticeButton()->click();
  ASSERT_TRUE(waitUntil([&] { return rig.files->openPanels() == 1; }));
  // Of the two planted files, 2026-02-27 is later than 2026-01-05, so that name is the one
  // proposed.
  EXPECT_EQ(rig.files->requests.back().proposedName, "quillmoor_backup_2026-02-27_10-00-00.olvanebackup");
  rig.files->answer((rig.root() / "copy.olvanebackup").string());
  ASSERT_TRUE(waitUntil([&] { return !view->notice()->isVisible(); }));
  EXPECT_TRUE(fs::exists(rig.root() / "copy.olvanebackup"));
  EXPECT_NE(view->savedLine()->text().toStdString().find("Last copy saved outside the app"), std::string::npos);

  // The button makes a backup; its panel opens by itself.
  view->backUpButton()->click();
  // The count is 1 again because the earlier panel was answered; it stands for panels still
  // waiting, not for a running total.
  ASSERT_TRUE(waitUntil([&] { return rig.files->openPanels() == 1; }));
  EXPECT_EQ(auth->reasons().back(), "Make a backup");
  // Checked while the panel is still open: the button is usable again before the user has chosen
  // where to save.
  EXPECT_TRUE(view->backUpButton()->isEnabled());
  EXPECT_EQ(view->backUpButton()->text().toStdString(), "Back up now");
  // Dismissing the panel keeps the backup inside the app: two planted files plus the new one make
  // three tiles. The notice returns because this newest one has no copy outside.
  rig.files->answer(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return view->saveButtons().size() == 3; }));
  EXPECT_TRUE(view->notice()->isVisible());

  // A tile's delete button asks, then the tile goes.
  view->deleteButtons().back()->click();
  ASSERT_TRUE(waitUntil([&] { return view->saveButtons().size() == 2; }));
  EXPECT_EQ(deleteQuestions, 1);
  EXPECT_EQ(unnamedControls(view.get()), std::vector<std::string>{});
}

// The page says which phrase opens the file; "Back up now" before the
// phrase was ever marked written down opens the export first, and the backup
// follows once it is marked there.
TEST(WalletBackupView, ThePhraseCardAndTheExportBeforeTheFirstBackup) {
  VaultViewRig rig;
  auto auth = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  auto lock = app::AppLockService::load(rig.preferences, auth);
  // Shared by the two callbacks below: showing the phrase sets it, and the page's next question
  // reads it. It is declared before the view because both capture it by reference.
  std::optional<DateTime> writtenDown;
  int exports = 0;
  WalletBackupScreen::Deps deps = rig.backupDeps();
  deps.confirm = [lock](std::string reason) { return lock->confirm(std::move(reason)); };
  deps.phraseWrittenDownAt = [&writtenDown](const std::string&) { return writtenDown; };
  deps.showIdentityPhrase = [&exports, &writtenDown]() -> Future<void> {
    ++exports;
    writtenDown = DateTime::utc(2026, 3, 1, 12, 0, 0);
    return makeReadyFuture();
  };
  auto view = shownBackupView(std::move(deps));
  // Waits for the list to be loaded, even if empty; with no planted files there are no tiles to
  // wait for.
  ASSERT_TRUE(waitUntil([&] { return view->model().backups().has_value(); }));
  ASSERT_TRUE(view->phraseCard()->isVisible());
  EXPECT_EQ(view->phraseCard()->findChild<QLabel*>("backupPhraseTitle")->text().toStdString(),
            "Opens with your identity phrase");
  EXPECT_EQ(view->phraseLine()->text().toStdString(), "You have not yet confirmed that you wrote them down.");
  EXPECT_EQ(view->showPhraseButton()->text().toStdString(), "Show the identity phrase");

  view->backUpButton()->click();
  ASSERT_TRUE(waitUntil([&] { return rig.files->openPanels() == 1; }));
  EXPECT_EQ(exports, 1) << "the export came first";
  // One question covers both steps: the export on the way to the backup adds no second reason.
  EXPECT_EQ(auth->reasons(), std::vector<std::string>{"Make a backup"});
  // rfind with position 0 tests for a prefix, which leaves the formatted date after it unchecked.
  EXPECT_EQ(view->phraseLine()->text().toStdString().rfind("You said you wrote it down on ", 0), 0u);
  rig.files->answer(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return view->saveButtons().size() == 1; }));

  // Written down now: the next backup goes straight on; the card's button
  // still shows the phrase.
  view->backUpButton()->click();
  ASSERT_TRUE(waitUntil([&] { return rig.files->openPanels() == 1; }));
  // Still 1, since `writtenDown` now has a value and the export is skipped.
  EXPECT_EQ(exports, 1);
  rig.files->answer(std::nullopt);
  view->showPhraseButton()->click();
  ASSERT_TRUE(waitUntil([&] { return exports == 2; }));
  EXPECT_EQ(unnamedControls(view.get()), std::vector<std::string>{});
}

// The tour's callout at "Back up now" covers none of the page's lines, at a
// roomy and at a short, narrow frame (where a card on the window had to go
// over the phrase card above the button): it stands in the page under the
// line that says whether a copy was saved outside, while its ring still
// marks the button; pressing the button passes the page's own tour.
TEST(WalletBackupView, TheToursCalloutCoversNoLineOfThePage) {
  // Both sizes get their own rig, so the tour and preferences start fresh in the second round.
  for (const QSize frame : {QSize(700, 900), QSize(500, 600)}) {
    SCOPED_TRACE(std::to_string(frame.width()) + "x" + std::to_string(frame.height()));
    VaultViewRig rig;
    auto view = shownBackupView(rig.backupDeps());
    view->resize(frame);
    ASSERT_TRUE(waitUntil([&] { return view->model().backups().has_value(); }));
    // A tour of a single mark, so passing that one leaves no current mark.
    rig.tour.start(TourStage::backup, {TourMark::backupButton});
    QWidget* card = view->findChild<QWidget*>("tourCallout");
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitUntil([&] { return card->isVisible(); }));
    // Lets the page run on for a while after the card appears, so that positions are read once
    // layout has had time to settle.
    testing::runFor(std::chrono::milliseconds(400));
    QLabel* saved = view->savedLine();
    ASSERT_EQ(saved->text().toStdString(), "No copy has been saved outside the app yet.");
    // Maps a widget nested at any depth into the view's coordinates, so rectangles from different
    // parents can be compared.
    const auto onView = [&](const QWidget* w) { return QRect(w->mapTo(view.get(), QPoint(0, 0)), w->size()); };
    const QRect cardRect = onView(card);
    EXPECT_GE(cardRect.top(), onView(saved).bottom()) << "the card stands below the line";
    for (QLabel* line : view->findChildren<QLabel*>()) {
      // Hidden and empty labels show no text to cover, and the card's own labels lie inside it and
      // would always intersect.
      if (!line->isVisible() || line->text().isEmpty() || card->isAncestorOf(line)) continue;
      EXPECT_FALSE(cardRect.intersects(onView(line))) << "the card covers \"" << line->text().toStdString() << "\"";
    }
    const QPoint button = view->backUpButton()->mapTo(view.get(), QPoint(0, 0));
    TourCallout* callout = nullptr;
    for (QWidget* child : view->findChildren<QWidget*>()) {
      if (auto* found = dynamic_cast<TourCallout*>(child)) callout = found;
    }
    ASSERT_NE(callout, nullptr);
    // The ring starts 7 pixels left of and above the button: a button at (100, 400) needs a ring
    // at (93, 393).
    EXPECT_EQ(callout->ring()->geometry().topLeft(), button - QPoint(7, 7)) << "the ring marks the button";

    // The rig's `confirm` answers no, so the press alone, not a finished backup, has to pass the
    // mark. It is checked without waiting, so this must happen within the click.
    view->backUpButton()->click();
    EXPECT_EQ(rig.tour.current(), std::nullopt) << "the press passed the page's tour";
  }
}

TEST(WalletRestoreView, PicksReviewsRestoresAndCloses) {
  VaultViewRig rig;
  app::Contact c;
  c.name = "Ann";
  c.peerId = "peer-ann";
  const std::int64_t contactId = app::contacts(*rig.identityDb).put(c);
  app::WalletBackupService backups(rig.backupOptions());
  const std::string made = vaultViewRun(
      backups.createBackup(rig.identity->seedWords(), rig.identity->publicKey(), std::string("regtest"), {}));
  // Removed after the backup was made, so the contact exists in the file but not in the database,
  // and the restore has exactly one to bring back.
  app::contacts(*rig.identityDb).deleteById(contactId);

  int closed = 0;
  WalletRestoreScreen::Deps deps;
  app::WalletRestoreService::Options options;
  options.walletDb = [db = rig.walletDb] { return db; };
  options.identityDb = [db = rig.identityDb] { return db; };
  options.temporaryFolder = rig.root() / "tmp";
  deps.restore = std::make_shared<app::WalletRestoreService>(options);
  deps.identity = [&rig] { return rig.identity; };
  // The same network name the backup was made with above.
  deps.network = [] { return std::optional<std::string>("regtest"); };
  deps.files = rig.files.get();
  deps.reloadBlockList = [] { return makeReadyFuture(); };
  deps.hideGetStarted = [] { return makeReadyFuture(); };
  deps.stage = [](std::string, std::string, std::vector<std::string>) { return makeReadyFuture(); };
  deps.formats = vaultViewEnglish;
  auto view = std::make_unique<WalletRestoreView>(std::move(deps), [&closed] { ++closed; });
  view->resize(700, 800);
  view->show();
  ASSERT_NE(view->chooseButton(), nullptr);
  EXPECT_EQ(unnamedControls(view.get()), std::vector<std::string>{});

  view->chooseButton()->click();
  ASSERT_TRUE(waitUntil([&] { return rig.files->openPanels() == 1; }));
  rig.files->answer(made);
  // The restore button is null until the chosen file has been opened and the page has moved on to
  // its review step.
  ASSERT_TRUE(waitUntil([&] { return view->restoreButton() != nullptr; }));
  EXPECT_TRUE(view->findChildren<QLabel*>("restoreOldFormat").isEmpty());
  // Plain text, isolated for right-to-left layouts.
  EXPECT_NE(view->findChild<QLabel*>("restoreOutcome")->text().toStdString().find("Contacts, payments"),
            std::string::npos);
  EXPECT_EQ(unnamedControls(view.get()), std::vector<std::string>{});
  // Copied out now, because the model that knows the folder is destroyed with the view below.
  const fs::path extracted = view->model().backup()->folder();
  EXPECT_TRUE(fs::exists(extracted));

  view->restoreButton()->click();
  ASSERT_TRUE(waitUntil([&] { return view->doneButton() != nullptr; }));
  EXPECT_NE(view->findChild<QLabel*>("restoreReport")->text().toStdString().find("1 contact"), std::string::npos);
  EXPECT_TRUE(view->findChildren<QWidget*>("restoreReopen").isEmpty());
  view->doneButton()->click();
  EXPECT_EQ(closed, 1);

  // Leaving removes the extracted folder.
  view.reset();
  // Waits rather than checking once, as the folder may still be there when the view's destructor
  // returns.
  EXPECT_TRUE(waitUntil([&] { return !fs::exists(extracted); }));
}

}  // namespace
}  // namespace qm::ui
