// The back-up and restore pages ("wallet-setup-backup-…",
// "wallet-setup-restore-…"), in Light and Blue Dark One, in English and
// Arabic: the back-up page with three kept backups (one of the older
// unsealed form) and the notice that the newest is only inside, the page
// before the first backup with the guided tour's callout at its button, and the
// review of a backup made for the demo identity with one wallet missing
// here. The pages run over databases and folders of their own, filled with
// demo rows.

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtWidgets/QVBoxLayout>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/l10n/formats.h"
#include "app/models/contact.h"
#include "app/models/db_service.h"
#include "app/services/identity_account.h"
#include "app/services/wallet_backup_service.h"
#include "app/services/wallet_restore_service.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/kit/desktop_ports.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/themed_scene.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/theme/welcome_theme.h"
#include "app/ui/wallet/backup_restore_view.h"
#include "app/ui/wallet/vault_backup_view.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "app/ui/widgets/tour_callout.h"
#include "app/ui/widgets/model/backup_file_filter.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::ui::screens {

namespace {

const char* const kVaultScenePhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

struct VaultSceneState {
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> wallet;
  std::shared_ptr<db::Database> identity;
  std::shared_ptr<host::InMemorySecureStorage> keychain = std::make_shared<host::InMemorySecureStorage>();
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  std::shared_ptr<FakeFilePanels> files = std::make_shared<FakeFilePanels>();
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::shared_ptr<const app::IdentityAccount> account;
  static int count;
};
int VaultSceneState::count = 0;

l10n::Formats vaultSceneFormats(const std::string& language) {
  return sceneFormats(language);
}

std::shared_ptr<VaultSceneState> vaultSceneState() {
  auto s = std::make_shared<VaultSceneState>();
  const std::string tag = std::to_string(++VaultSceneState::count);
  s->wallet = db::Database::open({s->dir.path(), "vault_scene_wallet" + tag, app::DbService::walletSchemas()});
  s->identity = db::Database::open({s->dir.path(), "vault_scene_identity" + tag, app::DbService::identitySchemas()});
  s->account = std::make_shared<const app::IdentityAccount>(
      sceneAwait(app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(kVaultScenePhrase)))));
  return s;
}

app::WalletBackupService::Options vaultSceneBackupOptions(VaultSceneState& s) {
  app::WalletBackupService::Options options;
  options.walletDb = [db = s.wallet] { return db; };
  options.identityDb = [db = s.identity] { return db; };
  options.keychain = s.keychain.get();
  options.preferences = s.preferences.get();
  options.documentsFolder = std::filesystem::path(s.dir.path()) / "documents";
  options.temporaryFolder = std::filesystem::path(s.dir.path()) / "tmp";
  return options;
}

void vaultSceneWallet(VaultSceneState& s, const std::string& id, const std::string& name) {
  wallet::WalletMetadataEntity w;
  w.walletId = id;
  w.name = name;
  w.walletType = "hd";
  w.network = "main";
  w.confirmedBalance = "0";
  w.unconfirmedBalance = "0";
  w.createdAt = loopNow();
  w.lastAccessedAt = w.createdAt;
  wallet::walletMetadataEntitys(*s.wallet).put(w);
}

QWidget* vaultSceneWindow(BuiltInTheme theme, const std::string& language) {
  auto* window = new QWidget();
  applySceneTheme(window, withSharedComponentThemes(*desktopTheme(*builtInThemeData(theme))));
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  return window;
}

// The back-up page with three kept backups, or (`touring`) before the first
// backup, with the guided tour's callout at its button; with `keyless`, a
// listed wallet none of whose keys is here, which a backup leaves out.
SceneInstance backupScene(BuiltInTheme theme, const std::string& language, bool touring = false,
                          bool keyless = false) {
  auto s = vaultSceneState();
  const std::filesystem::path kept = std::filesystem::path(s->dir.path()) / "documents" / "backups";
  std::filesystem::create_directories(kept);
  const DateTime now = loopNow().toLocal();
  const std::pair<Duration, std::string> files[] = {
      {Duration::hours(2), ".olvanebackup"}, {Duration::hours(24 * 3), ".olvanebackup"},
      {Duration::hours(24 * 40), ".zip"}};
  std::int64_t size = 1'250'000;
  if (!touring) {
    for (const auto& [age, suffix] : files) {
      const std::string name = std::string(app::WalletBackupService::kFilePrefix) +
                               app::WalletBackupService::timestampText(now - age) + suffix;
      std::ofstream(kept / name) << std::string(static_cast<std::size_t>(size), 'x');
      size /= 3;
    }
    // The middle one was saved off the device: the newest is only inside.
    sceneAwait(app::WalletBackupService::markSavedOffDevice(*s->preferences, s->account->publicKey(),
                                                                now - Duration::hours(24 * 3)));
  }
  auto tour = std::make_shared<GuidedTour>();
  WalletBackupScreen::Deps deps;
  deps.backups = std::make_shared<app::WalletBackupService>(vaultSceneBackupOptions(*s));
  deps.preferences = s->preferences.get();
  deps.identity = [s] { return s->account; };
  deps.network = [] { return std::optional<std::string>("main"); };
  deps.confirm = [](std::string) { return makeReadyFuture(false); };
  deps.files = s->files.get();
  deps.confirmDelete = [](BackupDeleteQuestion) { return makeReadyFuture(false); };
  deps.snacks = s->snacks->handle();
  deps.formats = [language] { return vaultSceneFormats(language); };
  // The identity's phrase was never marked written down.
  deps.phraseWrittenDownAt = [](const std::string&) { return std::optional<DateTime>(); };
  deps.showIdentityPhrase = [] { return makeReadyFuture(); };
  deps.tour = tour.get();
  if (keyless) {
    deps.wallets = [] {
      app::WalletInfo daily;
      daily.walletId = "w1";
      daily.name = "Daily";
      app::WalletInfo second;
      second.walletId = "w2";
      second.name = "Second";
      second.keysOnDevice = false;
      return makeReadyFuture(std::vector<app::WalletInfo>{daily, second});
    };
  }
  auto window = std::unique_ptr<QWidget>(vaultSceneWindow(theme, language));
  auto* view = new WalletBackupView(std::move(deps), window.get());
  window->layout()->addWidget(view);
  if (touring) {
    tour->start(TourStage::backup, {TourMark::backupButton});
    // The picture shows the card after its entrance, as soon as it is placed.
    for (QWidget* child : view->findChildren<QWidget*>()) {
      if (auto* callout = dynamic_cast<TourCallout*>(child)) {
        callout->model().addListener([callout] {
          if (callout->model().showing()) callout->setTime(Duration::hours(1));
        });
      }
    }
  }
  return SceneInstance{{s, tour}, std::move(window)};
}

// The back-up and restore file panels over a window of the theme, in the
// documents folder holding two backups, as Qt's own panel draws them.
// A documents folder of one name and content in every build of a run (the
// program's own, so that runs side by side keep apart), the files with the
// times their names say: the panel shows the folder's path and the files'
// times, and two pictures of the scene must be the same. Removed with the
// scene.
struct SceneDocuments {
  SceneDocuments() {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(path);
    using namespace std::chrono;
    const std::pair<const char*, sys_seconds> files[] = {
        {"quillmoor_backup_2026-12-29_21-17-13.olvanebackup", sys_days{2026y / 12 / 29} + 21h + 17min + 13s},
        {"quillmoor_backup_2026-11-02_08-05-44.olvanebackup", sys_days{2026y / 11 / 2} + 8h + 5min + 44s}};
    for (const auto& [name, at] : files) {
      std::ofstream(path / name) << std::string(5300, 'x');
      std::filesystem::last_write_time(path / name, file_clock::from_sys(at));
    }
  }
  ~SceneDocuments() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path root = std::filesystem::temp_directory_path() /
                               ("quillmoor-screens-files-" + std::to_string(QCoreApplication::applicationPid()));
  std::filesystem::path path = root / "Documents";
};

SceneInstance filePanelScene(std::shared_ptr<const Theme> theme, const std::string& language, bool save) {
  sceneNoLanguageChange("a file panel is modal: the language cannot change while it is open");
  auto s = vaultSceneState();
  auto folder = std::make_shared<SceneDocuments>();
  const std::filesystem::path documents = folder->path;
  auto window = std::make_unique<QWidget>();
  applySceneTheme(window.get(), std::move(theme));
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto panels = std::make_shared<QtFilePanels>(window.get(), documents);
  QWidget* shown = window.get();
  const l10n::Catalogue words = *l10n::catalogueNamed(language);
  const l10n::AppLocalizations t(words);
  // Opened once the window shows, over it.
  QTimer::singleShot(0, shown, [panels, save, words, title = save ? t.walletBackupSaveDialogTitle()
                                                                    : t.walletRestorePickDialogTitle()] {
    Future<std::optional<std::string>> asking =
        save ? panels->saveFile(title, "quillmoor_backup_2026-12-30_10-00-00.olvanebackup",
                                {backupFileFilter(words, false)})
             : panels->openFile(title, {backupFileFilter(words, true)});
    (void)asking;
  });
  return SceneInstance{{s, panels, folder}, std::move(window)};
}

SceneInstance restoreScene(BuiltInTheme theme, const std::string& language) {
  auto s = vaultSceneState();
  vaultSceneWallet(*s, "0b6f9c1e-2f4a-4c59-9d1e-6a3b2c1d0e01", "Everyday spending");
  vaultSceneWallet(*s, "0b6f9c1e-2f4a-4c59-9d1e-6a3b2c1d0e02", "Savings");
  sceneAwait(s->keychain->setMnemonic("0b6f9c1e-2f4a-4c59-9d1e-6a3b2c1d0e01",
                                          crypto::SecretBytes(crypto::textBytes(kVaultScenePhrase))));
  for (const char* name : {"Ann", "Bilal", "Chen"}) {
    app::Contact c;
    c.name = name;
    c.peerId = std::string("12D3KooWdemo") + name;
    app::contacts(*s->identity).put(c);
  }
  app::WalletBackupService backups(vaultSceneBackupOptions(*s));
  const std::string made = sceneAwait(
      backups.createBackup(s->account->seedWords(), s->account->publicKey(), std::string("main"), {}));
  // This device lost its savings wallet.
  for (const db::Row& row : wallet::walletMetadataEntitys(*s->wallet).rows().query().findAll()) {
    const wallet::WalletMetadataEntity w = wallet::walletMetadataEntitys(*s->wallet).fromRow(row);
    if (w.name == "Savings") wallet::walletMetadataEntitys(*s->wallet).deleteById(row.id());
  }
  app::WalletRestoreService::Options options;
  options.walletDb = [db = s->wallet] { return db; };
  options.identityDb = [db = s->identity] { return db; };
  options.temporaryFolder = std::filesystem::path(s->dir.path()) / "tmp";
  WalletRestoreScreen::Deps deps;
  deps.restore = std::make_shared<app::WalletRestoreService>(options);
  deps.identity = [s] { return s->account; };
  deps.network = [] { return std::optional<std::string>("main"); };
  deps.files = s->files.get();
  deps.formats = [language] { return vaultSceneFormats(language); };
  auto window = std::unique_ptr<QWidget>(vaultSceneWindow(theme, language));
  auto* view = new WalletRestoreView(std::move(deps), nullptr, window.get());
  window->layout()->addWidget(view);
  Future<void> picking = view->model().pick();
  s->files->answer(made);
  sceneAwait(picking);
  return SceneInstance{{s}, std::move(window)};
}

// Qt draws the panel: its pictures are looked at, not checked.
std::vector<std::string> noPanelCheck(const QImage&, QWidget*) { return {}; }

std::vector<std::string> checkVaultScene(const QImage&, QWidget* window) {
  std::vector<std::string> problems;
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

}  // namespace

std::vector<Scene> vaultBackupScenes() {
  std::vector<Scene> scenes;
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      const std::string suffix = std::string(builtInThemeName(theme)) + "-" + language;
      scenes.push_back(Scene{"wallet-setup-backup-" + suffix, QSize(760, 880),
                             [theme, language] { return backupScene(theme, language); }, checkVaultScene});
      scenes.push_back(Scene{"wallet-setup-restore-" + suffix, QSize(760, 860),
                             [theme, language] { return restoreScene(theme, language); }, checkVaultScene});
      // The page as narrow as the settings pane leaves it in the smallest
      // window.
      scenes.push_back(Scene{"wallet-setup-backup-narrow-" + suffix, QSize(500, 1000),
                             [theme, language] { return backupScene(theme, language); }, checkVaultScene});
      // A listed wallet without its keys here, which the page's sentences
      // of what a backup holds name.
      scenes.push_back(Scene{"wallet-setup-backup-keyless-" + suffix, QSize(760, 880),
                             [theme, language] { return backupScene(theme, language, false, true); },
                             checkVaultScene});
      // Before the first backup, with the tour's callout at the button.
      scenes.push_back(Scene{"wallet-setup-backup-tour-" + suffix, QSize(760, 880),
                             [theme, language] { return backupScene(theme, language, true); }, checkVaultScene});
      // The same as narrow as the settings pane leaves it in the smallest
      // window, where the callout has the least room beside the lines.
      scenes.push_back(Scene{"wallet-setup-backup-tour-narrow-" + suffix, QSize(500, 1000),
                             [theme, language] { return backupScene(theme, language, true); }, checkVaultScene});
      auto shared = [theme] { return withSharedComponentThemes(*desktopTheme(*builtInThemeData(theme))); };
      scenes.push_back(Scene{"file-panel-save-" + suffix, QSize(1280, 800),
                             [shared, language] { return filePanelScene(shared(), language, true); }, noPanelCheck});
      scenes.push_back(Scene{"file-panel-open-small-" + suffix, QSize(960, 600),
                             [shared, language] { return filePanelScene(shared(), language, false); }, noPanelCheck});
    }
  }
  for (const char* language : sceneLanguages()) {
    scenes.push_back(Scene{"file-panel-open-welcome-" + std::string(language), QSize(1280, 800),
                           [language] { return filePanelScene(welcomeTheme(), language, false); }, noPanelCheck});
  }
  return scenes;
}

}  // namespace qm::ui::screens
