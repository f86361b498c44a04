// The settings pages of the first group ("settings-1-…"): the peer-to-peer
// page with unsaved edits and its banner, the node page after a save, the
// notification page, the legal list and a document, the language, theme
// and update pages, the wallet password's page (a password set, the
// desktop's line, the change form after a wrong current password); in en,
// ar and ja, in Light and Blue Dark One, over demo values.

#include <QtGui/QGuiApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_locale.h"
#include "app/l10n/formats.h"
#include "app/models/db_schemas.h"
#include "app/services/app_node_config_service.h"
#include "app/services/network_policy.h"
#include "app/services/update_check.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/settings/choice_settings_views.h"
#include "app/ui/settings/legal_views.h"
#include "app/ui/settings/node_config_view.h"
#include "app/ui/settings/notification_settings_view.h"
#include "app/ui/settings/p2p_settings_view.h"
#include "app/ui/settings/settings_view_parts.h"
#include "app/ui/settings/wallet_password_view.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/theme/theme_manager.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/host/wallet_password_authenticator.h"
#include "app/ui/widgets/model/network_state.h"
#include "app/ui/widgets/wallet_password_fields.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui::screens {

namespace settings_scenes {

l10n::Formats formatsIn(const std::string& language) {
  return sceneFormats(language);
}

// Returns a window without a parent, so the caller has to take ownership; `settingsScene` puts it
// in a `unique_ptr` at once. The theme goes on the application as well as on the window, so
// building a scene replaces the application theme left by the scene built before it. The layout
// has no margins, so the page reaches the window's edges.
QWidget* themedWindow(BuiltInTheme theme, const std::string& language) {
  auto* window = new QWidget();
  const auto data = withSharedComponentThemes(*desktopTheme(*builtInThemeData(theme)));
  applyApplicationTheme(data);
  applyWindowTheme(window, data);
  // The application's direction too, as the language's listener sets it:
  // plain alignments follow it.
  const bool rtl = sceneRightToLeft(language);
  // Set for both directions, not just for right-to-left: this is process-wide state, and a
  // left-to-right scene built after an Arabic one would otherwise keep the Arabic direction.
  QGuiApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  if (rtl) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  return window;
}

// What a scene keeps alive beside its window.
struct SettingsSceneState {
  // The peer, node and notification models are given a reference to this lifetime, so it has to
  // stay with the scene for as long as those models are in use.
  Lifetime life;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  // Declared before `db` and `node` because members are destroyed in reverse order: this struct
  // drops its hold on the service and the database before the directory they work in goes.
  std::unique_ptr<db::testing::TempDir> dir;
  std::shared_ptr<db::Database> db;
  std::shared_ptr<app::AppNodeConfigService> node;
  // Owned here because the node service is handed only a plain pointer to it.
  std::unique_ptr<app::NetworkPolicy> policy;
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  std::shared_ptr<ThemeManager> themes;
  // The language page holds a reference to this object and the language-change callback a plain
  // pointer, so the scene state has to own it. It is set for the language page alone.
  std::unique_ptr<l10n::AppLocale> locale;
  std::shared_ptr<app::UpdateCheckService> updates;
  std::shared_ptr<host::WalletPasswordAuthenticator> passwords;
  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> desktop;
};

// A release check that knows a newer build and failed its last try.
class DemoUpdates final : public app::UpdateCheckService {
 public:
  // Nothing is started: the answers below are fixed, so the update page needs no network and no
  // waiting.
  void start() override {}
  std::optional<app::AppVersion> runningVersion() const override { return app::AppVersion{1, 4, 2, 36}; }
  bool checksReleases() const override { return true; }
  std::optional<app::ReleaseManifest> latestManifest() const override {
    app::ReleaseManifest manifest;
    manifest.version = app::AppVersion{1, 5, 0, 41};
    // A fixed local date at noon, so the page shows the same calendar day in whatever time zone
    // the machine runs.
    manifest.releaseDate = DateTime::local(2026, 11, 2, 12);
    manifest.pageUrl = "https://quillmoor.example/releases/1.5.0";
    return manifest;
  }
  // A constant, not a comparison of the two versions. Keep it in step with them by hand: 1.4.2
  // build 36 is running and 1.5.0 build 41 is the latest, so true is the matching answer.
  bool updateAvailable() const override { return true; }
  bool enabled() const override { return true; }
  // Counted back from the loop's clock at each call, so the age shown stays three hours however
  // late the page asks.
  std::optional<DateTime> lastCheckedAt() const override { return loopNow() - Duration::hours(3); }
};

// Each value needs a case in `settingsScene` and a row in the `pages` table. A value without a
// case would leave `view` null there, and it is dereferenced right after the switch.
enum class View { p2p, node, notifications, legal, document, language, appearance, updates, password };

// The wallet password's page: one set, the desktop's authentication
// answering, the change form refused after a wrong current password.
QWidget* walletPasswordPage(SettingsSceneState& state, std::function<l10n::Formats()> formats, QWidget* parent) {
  state.passwords = host::WalletPasswordAuthenticator::create(std::make_shared<host::InMemorySecureStorage>(),
                                                              host::WalletPasswordOptions{1000});
  // Setting the password finishes later, so the wait below comes before the page is made. The page
  // then finds a password already set when it loads.
  Future<void> setting = state.passwords->setPassword(host::secretText("correct horse"));
  sceneWaitUntil("the wallet password to be set", [&] { return setting.isCompleted(); },
                 std::chrono::milliseconds(20000));
  state.desktop = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  WalletPasswordScreen::Deps deps;
  deps.passwords = state.passwords;
  // The lambda holds its own shared reference to the authenticator, so it stays callable after
  // this function has returned.
  deps.desktopAvailable = [desktop = state.desktop] { return desktop->available(); };
  deps.snacks = state.snacks->handle();
  deps.formats = formats;
  auto* view = new WalletPasswordView(std::make_unique<WalletPasswordScreen>(std::move(deps)), formats, parent);
  // The form is opened only once the page has finished loading, since what the page offers depends
  // on what it loaded.
  sceneWaitUntil("the wallet password page", [&] { return !view->model().loading(); });
  view->model().openForm();
  // Without an open form there are no fields, and the page is returned as it stands.
  if (WalletPasswordFields* fields = view->fields()) {
    // Only the current password is wrong: it differs from the "correct horse" set above, while the
    // new one and its repeat are equal. The refusal therefore comes from the current password and
    // not from a mismatch.
    fields->currentField()->setText(QStringLiteral("wrong horse"));
    fields->newField()->setText(QStringLiteral("battery staple"));
    fields->repeatField()->setText(QStringLiteral("battery staple"));
    view->confirmButton()->click();
    // The click only starts the check. Waiting until the form reports a problem makes sure the
    // picture is taken with the refusal on it.
    sceneWaitUntil("the password form's problem",
                   [&] { return view->model().fields().problem() != WalletPasswordForm::Problem::none; },
                   std::chrono::milliseconds(20000));
  }
  return view;
}

// Builds one page in four steps: the state, the themed window, the page for `kind` with the window
// as its parent, then the layout. State and window leave together in the `SceneInstance`, because
// the pages and their callbacks go on using objects the state owns.
SceneInstance settingsScene(BuiltInTheme theme, const std::string& language, View kind) {
  // The pages that guard unsaved edits (the peer network, the node, the
  // notifications) stay through a change and follow it; the others are
  // made anew.
  if (kind != View::p2p && kind != View::node && kind != View::notifications && kind != View::document) {
    // The legal document is exempt as well, so five kinds reach this call: the legal list,
    // language, appearance, updates and password.
    sceneNoLanguageChange(kSettingsPageMadeAnew);
  }
  auto state = std::make_shared<SettingsSceneState>();
  // Captures the language by value: the pages call this long after the reference parameter has
  // gone.
  auto formats = [language] { return formatsIn(language); };
  auto window = std::unique_ptr<QWidget>(themedWindow(theme, language));
  QWidget* view = nullptr;
  switch (kind) {
    case View::p2p: {
      P2PSettingsScreen::Deps deps;
      // Running with the relay and two peers connected.
      deps.network = [] {
        NetworkStateFacts facts;
        facts.running = true;
        // The count takes in the relay: one relay and two peers make 3.
        facts.peers = 3;
        facts.sync.syncComplete = true;
        return facts;
      };
      deps.peerId = [] { return std::optional<std::string>("12D3KooWQm7xfu4GzXQk2Xw1r8bHdMTtz9Lhe4Yv"); };
      deps.reachability = [] { return std::optional<std::string>("private"); };
      deps.snacks = state->snacks->handle();
      deps.formats = formats;
      auto model = std::make_unique<P2PSettingsScreen>(std::move(deps), state->life.ref());
      // Both edits are made on the model before the view exists and are not saved here, so the
      // page opens with unsaved changes. The bootstrap address comes from a range reserved for
      // documentation.
      model->setMaxConnections(65);
      model->addAddress(MultiaddrList::bootstrapPeers, "/ip4/192.0.2.44/tcp/4001/p2p/12D3KooWBootstrapPeerExample");
      view = new P2PSettingsView(std::move(model), formats, window.get());
      break;
    }
    case View::node: {
      state->dir = std::make_unique<db::testing::TempDir>();
      state->db = db::Database::open({state->dir->path(), "scene_config", app::configSchemas()});
      state->policy = std::make_unique<app::NetworkPolicy>(std::set<std::string>{"main", "test", "regtest"});
      state->node = app::AppNodeConfigService::create(state->db, state->policy.get());
      // Puts the service in the state that follows a save without saving anything. It is done
      // before the screen is made, so the page has it from the start.
      state->node->markRestartNeeded();
      NodeConfigScreen::Deps deps;
      deps.service = state->node;
      deps.walletActive = [] { return true; };
      deps.walletNetwork = [] { return std::optional<std::string>("main"); };
      deps.availableNetworks = [] { return std::set<std::string>{"main", "test", "regtest"}; };
      deps.snacks = state->snacks->handle();
      deps.formats = formats;
      view = new NodeConfigView(std::make_unique<NodeConfigScreen>(std::move(deps), state->life.ref()), formats,
                                window.get());
      break;
    }
    case View::notifications: {
      NotificationSettingsScreen::Deps deps;
      deps.snacks = state->snacks->handle();
      deps.formats = formats;
      auto model = std::make_unique<NotificationSettingsScreen>(std::move(deps), state->life.ref());
      model->setPaymentMinimum(2500);
      view = new NotificationSettingsView(std::move(model), formats, window.get());
      break;
    }
    case View::legal:
      view = new LegalListView(formats, [](app::LegalDocumentKind) {}, window.get());
      break;
    case View::document:
      view = new LegalDocumentView(app::LegalDocumentKind::privacyPolicy, formats, nullptr, nullptr, window.get());
      break;
    case View::language: {
      // Any language other than ja or ar falls through to en-US; "ar", for example, gives the
      // device language "ar-EG".
      const std::string device = language == "ja" ? "ja-JP" : language == "ar" ? "ar-EG" : "en-US";
      state->locale = std::make_unique<l10n::AppLocale>(nullptr, [device] { return std::vector<std::string>{device}; });
      // The choice is stored before the view is built, so the page opens with that language
      // picked.
      state->locale->override().set(l10n::Locale::parse(sceneLanguage(language)));
      view = new LanguageView(*state->locale, formats, window.get());
      // The change is the one this page makes: the choice, then the language
      // in use resolved from it, as the program's root resolves it.
      onSceneLanguageChange(view, [locale = state->locale.get(), language] {
        locale->override().set(l10n::Locale::parse(sceneLanguage(language)));
        locale->resolveCurrent();
      });
      break;
    }
    case View::appearance: {
      state->themes = std::make_shared<ThemeManager>(state->preferences);
      // The same theme that `themedWindow` applied, so the choice marked on the page agrees with
      // the colours it is drawn in.
      state->themes->setBuiltIn(theme);
      ThemeSelectionScreen::Deps deps{state->themes, nullptr, formats};
      view = new ThemeSelectionView(std::make_unique<ThemeSelectionScreen>(std::move(deps)), window.get());
      break;
    }
    case View::password:
      view = walletPasswordPage(*state, formats, window.get());
      break;
    case View::updates: {
      state->updates = std::make_shared<DemoUpdates>();
      UpdateSettingsScreen::Deps deps;
      deps.service = state->updates;
      deps.formats = formats;
      view = new UpdateSettingsView(std::make_unique<UpdateSettingsScreen>(std::move(deps)), window.get());
      break;
    }
  }
  window->layout()->addWidget(view);
  // The closed cards open, so their contents show too.
  for (auto* header : view->findChildren<QPushButton*>("settings-expand")) header->setChecked(true);
  return SceneInstance{{state}, std::move(window)};
}

// Looks at the widgets and not at the image. An empty result means that no clipped label was
// found.
std::vector<std::string> checkSettings(const QImage&, QWidget* window) {
  std::vector<std::string> problems;
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

}  // namespace settings_scenes

// Lists the scenes without building any: each entry carries a function that makes its page when
// called. With three languages that is 2 themes × 3 languages × 9 pages = 54 scenes, each 860 wide
// with the height from the table.
std::vector<Scene> settingsScenes() {
  using namespace settings_scenes;
  std::vector<Scene> scenes;
  struct Page {
    const char* name;
    View view;
    int height;
  };
  // At most the height of the screen the scenes are grabbed on; longer
  // pages scroll.
  const Page pages[] = {{"p2p", View::p2p, 900},          {"node", View::node, 900},
                        {"notifications", View::notifications, 900}, {"legal", View::legal, 520},
                        {"document", View::document, 900}, {"language", View::language, 900},
                        {"appearance", View::appearance, 640},      {"updates", View::updates, 560},
                        {"password", View::password, 560}};
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      const std::string suffix = std::string(builtInThemeName(theme)) + "-" + language;
      const std::string lang = language;
      for (const Page& page : pages) {
        // Copied out so that the lambda holds a value. `pages` is local to this function and is
        // gone by the time a scene is built, so capturing `page` by reference would dangle.
        const View view = page.view;
        scenes.push_back(Scene{std::string("settings-1-") + page.name + "-" + suffix, QSize(860, page.height),
                               [theme, lang, view] { return settingsScene(theme, lang, view); }, checkSettings});
      }
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
