// The agent activity screen over demo calls of every kind, several agents
// and days, and an agent wallet whose limits its payments come near: wide
// with the detail of a refused pay and its rule check, narrow, and narrow
// with that detail in its sheet, in en, ar and ja, in Light and Blue Dark One
// ("agent-activity-<wide|narrow|sheet>-<theme>-<language>").

#include <memory>
#include <string>
#include <vector>

#include <QtWidgets/QBoxLayout>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_call_log.h"
#include "app/agent/device_agent_access_store.h"
#include "app/l10n/formats.h"
#include "app/models/db_schemas.h"
#include "app/services/secure_storage_service.h"
#include "app/services/wallet_policy_service.h"
#include "app/ui/agent/agent_activity_view.h"
#include "app/ui/agent/model/agent_activity_demo.h"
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
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"

namespace qm::ui::screens {

namespace agent_activity_scenes {

// Fills a temporary config database with demo calls and a wallet policy, lays the activity page
// over it in a themed window and lists what is wrong with the finished widget tree. demoState
// writes the stores before the access service loads, buildActivity hands both to the screen and
// waits until its calls are in, and checkActivity later finds the page again by object name. The
// state travels in the SceneInstance, so database and services last as long as the scene. Member
// order counts: secure must precede keychain, which is built from it, and dir comes first so that
// it is destroyed last.
struct SceneState {
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> configDb;
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  host::InMemorySecureStorage secure;
  std::shared_ptr<app::SecureStorageService> keychain = std::make_shared<app::SecureStorageService>(secure);
  std::shared_ptr<app::agent::AgentAccessService> access;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::shared_ptr<FakeClipboardBackend> clipboard = std::make_shared<FakeClipboardBackend>();
  ~SceneState() {
    if (access) access->dispose();
  }
};

std::shared_ptr<SceneState> demoState() {
  auto state = std::make_shared<SceneState>();
  state->configDb = db::Database::open({state->dir.path(), "agent_activity_scene", app::configSchemas()});
  // Read once and in local time, so that all demo calls are placed against one moment.
  const DateTime now = DateTime::now().toLocal();
  for (const app::AgentCall& call : demo::agentActivityCalls(now)) {
    app::agent::AgentCallLog log(state->configDb);
    sceneAwait(log.add(call));
  }
  sceneAwait(app::WalletPolicyService(state->configDb).save(demo::agentActivityPolicy()));
  // Written before load() runs below over the same preferences. The JSON is put together by hand
  // and the wallet id goes in unescaped, so that id must hold no quote or backslash.
  sceneAwait(state->preferences->setString(
      "agent_access_v1", std::string(R"({"enabled":false,"walletId":")") + demo::kAgentWalletId + "\"}"));
  // The factory captures the database alone. Capturing state would make a cycle, since state owns
  // access and access would hold state, and neither would be released.
  auto db = state->configDb;
  state->access = app::agent::AgentAccessService::create(
      [db] { return app::WalletPolicyService(db); },
      app::agent::DeviceAgentAccessStore(state->preferences, state->keychain),
      [](app::agent::AgentAccessService&) { return nullptr; });
  sceneAwait(state->access->load());
  return state;
}

enum class Shown { wide, narrow, sheet };

SceneInstance buildActivity(BuiltInTheme themeId, const std::string& language, Shown shown) {
  std::shared_ptr<SceneState> state = demoState();
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Quillmoor");
  window->setAutoFillBackground(true);
  const auto theme = withSharedComponentThemes(*desktopTheme(*builtInThemeData(themeId)));
  applyApplicationTheme(theme);
  applyWindowTheme(window.get(), theme);
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);

  AgentActivityScreen::Deps deps;
  auto db = state->configDb;
  deps.configDb = [db] { return db; };
  deps.access = state->access;
  deps.formats = sceneFormatsNow(language);
  deps.files = std::make_shared<FakeFilePanels>();
  deps.snacks = state->snacks->handle();
  deps.clipboard = std::make_shared<Clipboard>(state->clipboard);
  // The routes of the detail's actions, so they show.
  deps.openPayment = [](const std::string&, const std::string&) {};
  deps.openLimits = [] {};
  AgentActivityScreen::Config config;
  config.embedded = true;
  config.onOpenRequests = [] {};
  auto life = std::make_shared<Lifetime>();
  auto model = std::make_unique<AgentActivityScreen>(std::move(config), std::move(deps), life->ref());
  auto* page = new AgentActivityPage(std::move(model), life, window.get());
  layout->addWidget(page);
  // The model was moved into the page, so it is asked through the page from here on.
  sceneWaitUntil("the agent activity", [page] { return page->model().loaded(); });
  if (shown == Shown::sheet) {
    // The narrow layout with the refused pay's detail open in its sheet.
    window->resize(760, 900);
    window->show();
    // The page picks its layout from its width, so the tap has to wait until the resize has taken
    // effect; tapped while still wide, it would not lead to the sheet.
    sceneWaitUntil("the narrow layout", [page] { return !page->wide(); });
    // The first row must be the refused pay for this scene to show what it is meant to. With no
    // rows nothing is tapped, and checkActivity then reports "no detail sheet".
    const AgentActivityView view = page->model().view(false);
    if (!view.rows.empty()) page->tapFeedItem(page->feedRowOf(view.rows.front().key));
  }
  return SceneInstance{{state}, std::move(window)};
}

// An empty result means that nothing was found wrong. A missing page ends the check at once,
// because the later tests read through its pointer; the others add up, so one run can report
// several problems.
std::vector<std::string> checkActivity(const QImage&, QWidget* window, Shown shown) {
  const bool wide = shown == Shown::wide;
  std::vector<std::string> problems;
  AgentActivityPage* page = dynamic_cast<AgentActivityPage*>(window->findChild<QWidget*>("agentActivityPage"));
  if (page == nullptr) return {"no activity page"};
  if (!page->model().loaded()) problems.push_back("not loaded");
  // Both narrow and sheet expect the narrow layout: for Shown::sheet the local wide is false, so a
  // page that is wide gives "not narrow".
  if (page->wide() != wide) problems.push_back(wide ? "not wide" : "not narrow");
  if (wide && page->detailPanel() == nullptr) problems.push_back("no detail panel");
  if (shown == Shown::sheet && page->sheet() == nullptr) problems.push_back("no detail sheet");
  for (const std::string& clipped : ui::testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

}  // namespace agent_activity_scenes

std::vector<Scene> agentActivityScenes() {
  using namespace agent_activity_scenes;
  std::vector<Scene> scenes;
  // With en, ar and ja this gives 15 scenes: wide and narrow for two themes and three languages
  // make 12, and the sheet adds light-en, dark-ar and dark-ja.
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      const std::string suffix = std::string(builtInThemeName(theme)) + "-" + language;
      const std::string lang = language;
      // add captures by reference because it is used only within this turn of the loop. The two
      // lambdas it stores in the Scene copy theme, lang and shown instead, since they run after
      // the loop and its variables are gone.
      const auto add = [&](const std::string& view, QSize size, Shown shown) {
        scenes.push_back(Scene{"agent-activity-" + view + "-" + suffix, size,
                               [theme, lang, shown] { return buildActivity(theme, lang, shown); },
                               [shown](const QImage& image, QWidget* window) { return checkActivity(image, window, shown); }});
      };
      add("wide", QSize(1360, 900), Shown::wide);
      add("narrow", QSize(760, 900), Shown::narrow);
      // The sheet in one theme per language direction is enough to see it.
      if ((theme == BuiltInTheme::light && lang == "en") || (theme == BuiltInTheme::blueDarkOne && lang != "en")) {
        add("sheet", QSize(760, 900), Shown::sheet);
      }
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
