// The agent access page over demo agents of each level, an agent wallet with
// its policy and a start error: off, on (its top and its limits), with the
// problem card and with the paused card, on with the agent wallet made
// offline, its history not checked yet ("owed"); and the connection dialog on the
// Claude Desktop, Claude Code and any-agent pages with the key masked; in en,
// ar and ja, in Light and Blue Dark One ("agent-access-<view>-<theme>-
// <language>", "agent-connect-<page>-<theme>-<language>").

#include <memory>
#include <string>
#include <vector>

#include <QtGui/QGuiApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "app/agent/agent_access_service.h"
#include "app/agent/device_agent_access_store.h"
#include "app/l10n/formats.h"
#include "app/models/db_schemas.h"
#include "app/services/secure_storage_service.h"
#include "app/services/wallet_policy_service.h"
#include "app/ui/agent/agent_access_view.h"
#include "app/ui/agent/agent_connect_dialog_view.h"
#include "app/ui/agent/model/agent_access_demo.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "platform/crypto/secret.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/net/tcp.h"

namespace qm::ui::screens {

namespace agent_access_scenes {

struct SceneState {
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> configDb;
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  host::InMemorySecureStorage secure;
  std::shared_ptr<app::SecureStorageService> keychain = std::make_shared<app::SecureStorageService>(secure);
  std::shared_ptr<app::agent::AgentAccessService> access;
  // Holds the port the problem scene's endpoint finds taken.
  std::unique_ptr<net::TcpListener> taken;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::shared_ptr<FakeClipboardBackend> clipboardBackend = std::make_shared<FakeClipboardBackend>();
  Clipboard clipboard{clipboardBackend};
  FakeFilePanels panels;
  Lifetime life;
  ~SceneState() {
    if (access) access->dispose();
  }
};

l10n::Formats formatsIn(const std::string& language) { return sceneFormats(language); }

enum class View { off, on, limits, problem, paused, owed };

// One free port for the whole run: the page shows the endpoint's address,
// and every picture of a scene must be the same.
std::uint16_t freePort() {
  static const std::uint16_t port = [] {
    auto probe = net::TcpListener::bind("127.0.0.1", 0);
    return probe->port();
  }();
  return port;
}

std::shared_ptr<SceneState> demoState(View view) {
  auto state = std::make_shared<SceneState>();
  state->configDb = db::Database::open({state->dir.path(), "agent_access_scene", app::configSchemas()});
  sceneAwait(app::WalletPolicyService(state->configDb).save(demo::agentAccessPolicy()));
  app::WalletPolicy watched;
  watched.walletId = "watched-agent";
  watched.kind = "agent";
  sceneAwait(app::WalletPolicyService(state->configDb).save(watched));
  int port = freePort();
  if (view == View::problem) {
    // Another of the run's own: the problem names the port it found taken.
    static const std::uint16_t takenPort = [] {
      auto probe = net::TcpListener::bind("127.0.0.1", 0);
      return probe->port();
    }();
    state->taken = net::TcpListener::bind("127.0.0.1", takenPort);
    port = state->taken->port();
  }
  const bool enabled = view != View::off;
  sceneAwait(state->preferences->setString(app::agent::DeviceAgentAccessStore::kSettingsKey,
                                      demo::agentAccessSettings(enabled, view == View::paused, port,
                                                                DateTime::now().toLocal())));
  for (const auto& [id, token] : demo::agentAccessTokens()) {
    sceneAwait(state->keychain->setEntry(std::string(app::agent::DeviceAgentAccessStore::kTokenPrefix) + id,
                                    crypto::SecretBytes(crypto::ByteView(
                                        reinterpret_cast<const std::uint8_t*>(token.data()), token.size()))));
  }
  auto db = state->configDb;
  state->access = app::agent::AgentAccessService::create(
      [db] { return app::WalletPolicyService(db); },
      app::agent::DeviceAgentAccessStore(state->preferences, state->keychain),
      [](app::agent::AgentAccessService&) { return nullptr; });
  sceneAwait(state->access->load());
  if (enabled) sceneAwait(state->access->start());
  return state;
}

std::unique_ptr<QWidget> themedWindow(BuiltInTheme themeId, const std::string& language) {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Quillmoor");
  window->setAutoFillBackground(true);
  const auto theme = withSharedComponentThemes(*desktopTheme(*builtInThemeData(themeId)));
  applyApplicationTheme(theme);
  applyWindowTheme(window.get(), theme);
  // The application's direction too, as the language's listener sets it.
  const bool rtl = sceneRightToLeft(language);
  QGuiApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  if (rtl) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  return window;
}

SceneInstance buildAccess(BuiltInTheme themeId, const std::string& language, View view) {
  sceneNoLanguageChange(kSettingsPageMadeAnew);
  std::shared_ptr<SceneState> state = demoState(view);
  auto window = themedWindow(themeId, language);
  auto formats = [language] { return formatsIn(language); };
  AgentAccessScreen::Deps deps;
  deps.service = state->access;
  auto db = state->configDb;
  deps.policies = [db] { return app::WalletPolicyService(db); };
  deps.allWallets = [] { return makeReadyFuture(demo::agentAccessWallets()); };
  deps.currentWalletId = [] { return std::optional<std::string>("everyday"); };
  // The routes to other screens, so their buttons show.
  deps.createAgentWallet = [] { return makeReadyFuture(false); };
  deps.moveMoney = [](std::optional<std::string>, std::string) {};
  deps.getPaidCode = [](std::string, std::string) {};
  deps.openActivity = [](std::optional<std::string>) {};
  deps.clipboard = &state->clipboard;
  deps.snacks = state->snacks->handle();
  deps.formats = formats;
  if (view == View::owed) {
    deps.allWallets = [] {
      std::vector<app::WalletInfo> wallets = demo::agentAccessWallets();
      // Made offline: no coin found yet.
      wallets.front().availableSats = BigInt(0);
      wallets.front().confirmedSats = BigInt(0);
      return makeReadyFuture(std::move(wallets));
    };
    deps.history = [](const std::string& id) {
      return WalletHistoryState(id == demo::kAccessWalletId ? WalletHistory::owed : WalletHistory::checked);
    };
  }
  auto* page = new AgentAccessView(std::make_unique<AgentAccessScreen>(std::move(deps), state->life.ref()), formats,
                                   window.get());
  window->layout()->addWidget(page);
  sceneWaitUntil("the agent policy", [page, view] { return view == View::off || page->model().policy().has_value(); });
  if (view == View::limits) {
    window->resize(860, 900);
    window->show();
    // Scrolled to the foot, and kept there when the page is laid out again
    // (a change of theme weighs the buttons' labels differently).
    if (auto* scroll = page->findChild<QScrollArea*>()) {
      // Kept at its foot as the page grows, so a later layout (a change of
      // theme asks for sizes again) does not leave it part-way.
      QScrollBar* bar = scroll->verticalScrollBar();
      QObject::connect(bar, &QScrollBar::rangeChanged, bar, [bar](int, int most) { bar->setValue(most); });
      sceneWaitUntil("the page to scroll", [bar] { return bar->maximum() > 0; });
      bar->setValue(bar->maximum());
    }
  }
  return SceneInstance{{state}, std::move(window)};
}

SceneInstance buildConnect(BuiltInTheme themeId, const std::string& language, const std::string& recipe,
                           bool saved = false) {
  std::shared_ptr<SceneState> state = demoState(View::on);
  auto window = themedWindow(themeId, language);
  AgentConnectDialog::Deps deps;
  deps.endpoint = state->access->endpoint();
  deps.agent = state->access->clients()[0];
  deps.token = demo::agentAccessTokens()[0].second;
  deps.version = [] { return std::string("1.4.2"); };
  deps.clipboard = &state->clipboard;
  deps.files = &state->panels;
  deps.writeFile = [](std::string, crypto::Bytes) { return makeReadyFuture(); };
  deps.openFile = [](const std::string&) { return true; };
  deps.snacks = state->snacks->handle();
  deps.formats = [language] { return formatsIn(language); };
  auto life = std::make_shared<Lifetime>();
  auto* dialog = new AgentConnectDialogView(std::make_unique<AgentConnectDialog>(std::move(deps), life->ref()), life,
                                            [] {}, window.get());
  dialog->model().choose(recipe);
  if (saved) {
    // The bundle saved: the line names the chosen path, in a right-to-left
    // language with folders named in its script.
    unawaited(dialog->model().download());
    std::string folders = "me/Downloads";
    if (language == "ar") folders = "\u0645\u0631\u064a\u0645/\u0627\u0644\u062a\u0646\u0632\u064a\u0644\u0627\u062a";
    if (language == "ur") folders = "\u0645\u0631\u06cc\u0645/\u0688\u0627\u0624\u0646\u0644\u0648\u0688\u0632";
    state->panels.answer("/home/" + folders + "/Quillmoor.mcpb");
    sceneWaitUntil("the saved bundle's path", [dialog] { return dialog->model().savedPath().has_value(); });
  }
  window->layout()->addWidget(dialog);
  return SceneInstance{{state}, std::move(window)};
}

std::vector<std::string> checkAccess(const QImage&, QWidget* window, View view) {
  std::vector<std::string> problems;
  auto* page = window->findChild<AgentAccessView*>();
  if (page == nullptr) return {"no agent access page"};
  if ((view == View::off) != page->offCard()->isVisible()) problems.push_back("the off card is wrong");
  if (view == View::problem && !page->problemCard()->isVisible()) problems.push_back("no problem card");
  if (view == View::paused && !page->pausedCard()->isVisible()) problems.push_back("no paused card");
  if (view != View::off && !page->limitsSection()->isVisible()) problems.push_back("no limits");
  for (const std::string& clipped : ui::testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

std::vector<std::string> checkConnect(const QImage&, QWidget* window) {
  std::vector<std::string> problems;
  auto* dialog = window->findChild<AgentConnectDialogView*>();
  if (dialog == nullptr) return {"no connect dialog"};
  if (dialog->model().tokenShown()) problems.push_back("the key is shown");
  for (const std::string& clipped : ui::testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

}  // namespace agent_access_scenes

std::vector<Scene> agentAccessScenes() {
  using namespace agent_access_scenes;
  std::vector<Scene> scenes;
  struct Page {
    const char* name;
    View view;
  };
  const Page pages[] = {{"off", View::off}, {"on", View::on}, {"limits", View::limits},
                        {"problem", View::problem}, {"paused", View::paused}, {"owed", View::owed}};
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      const std::string suffix = std::string(builtInThemeName(theme)) + "-" + language;
      const std::string lang = language;
      for (const Page& page : pages) {
        const View view = page.view;
        scenes.push_back(Scene{std::string("agent-access-") + page.name + "-" + suffix, QSize(860, 900),
                               [theme, lang, view] { return buildAccess(theme, lang, view); },
                               [view](const QImage& image, QWidget* window) { return checkAccess(image, window, view); }});
      }
      for (const char* recipe : {"claude-desktop", "claude-code", "cursor", "any"}) {
        const std::string id = recipe;
        scenes.push_back(Scene{"agent-connect-" + id + "-" + suffix,
                               QSize(AgentConnectDialogView::kWidth, AgentConnectDialogView::kHeight),
                               [theme, lang, id] { return buildConnect(theme, lang, id); }, checkConnect});
      }
      scenes.push_back(Scene{"agent-connect-claude-desktop-saved-" + suffix,
                             QSize(AgentConnectDialogView::kWidth, AgentConnectDialogView::kHeight),
                             [theme, lang] { return buildConnect(theme, lang, "claude-desktop", true); },
                             checkConnect});
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
