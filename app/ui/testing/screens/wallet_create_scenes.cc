// The create-wallet scenes ("wallet-setup-create-<view>-<theme>-<language>"):
// the form, and the back-up reminder with its phrase revealed; in Light and
// Blue Dark One, in English and Arabic.

#include <QtCore/QTimer>
#include <QtWidgets/QVBoxLayout>

#include "app/services/app_lock_service.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/themed_scene.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/wallet/backup_reminder_dialog.h"
#include "app/ui/wallet/model/wallet_create_model.h"
#include "app/ui/wallet/wallet_create_view.h"
#include "app/ui/widgets/model/recovery_phrase_reveal_model.h"
#include "app/ui/widgets/recovery_phrase_reveal.h"
#include "platform/host/preferences.h"
#include "platform/host/secure_storage.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui::screens {
namespace {

// The reveal has no meta-object of its own: found by its C++ type.
RecoveryPhraseReveal* sceneRevealIn(QWidget* root) {
  // The search covers descendants at every depth but does not test root itself. With no match the
  // result is null, so callers check it before use.
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (auto* reveal = dynamic_cast<RecoveryPhraseReveal*>(child)) return reveal;
  }
  return nullptr;
}


// One instance is shared between the window's callbacks and the finished scene. Member order
// matters: lock is initialised from authenticator, so authenticator has to stay declared above it.
struct CreateSceneState {
  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> authenticator =
      std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  std::shared_ptr<app::AppLockService> lock =
      app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  std::unique_ptr<Navigator> navigator;
  Future<void> reminder;
};

SceneInstance buildCreate(BuiltInTheme themeId, const std::string& language, bool reminder) {
  const std::function<l10n::Formats()> formats = sceneFormatsNow(language);
  auto state = std::make_shared<CreateSceneState>();
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Quillmoor");
  window->setAutoFillBackground(true);
  applySceneTheme(window.get(), withSharedComponentThemes(*desktopTheme(*builtInThemeData(themeId))));
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  state->navigator = std::make_unique<Navigator>(AnyRoute(Route<NoResult>{
      "create", widgetPage([formats](const PageContext& context) -> QWidget* {
        WalletCreateModel::Deps deps;
        deps.formats = formats;
        // The callback handed in is dropped, so asking for the import options does nothing in a
        // scene.
        deps.openImportOptions = [](std::function<void()>) {};
        auto model = std::make_unique<WalletCreateModel>(app::WalletKind::everyday, std::move(deps), context.life);
        return new WalletCreateView(std::move(model), formats);
      }),
      nullptr}));
  auto* pane = new NavigatorView(*state->navigator, window.get());
  layout->addWidget(pane);
  if (reminder) {
    // A plain pointer is enough for the timer callback, because instance.keep holds the shared
    // state after this function returns.
    CreateSceneState* scene = state.get();
    const std::string name = language == "ar" ? "\u0627\u062F\u062E\u0627\u0631" : "Savings";
    // A zero timeout runs on a later turn of the event loop, once buildCreate has returned, not
    // inside this call. Passing pane as the context cancels the callback if pane is destroyed
    // first.
    QTimer::singleShot(0, pane, [scene, pane, name, formats] {
      BackupReminderRequest request{
          name,
          host::secretText("abandon ability able about above absent absorb abstract absurd abuse access accident"),
          true};
      // The reminder has to be shown before the overlay is searched, since the reveal is looked up
      // inside it. The returned future is stored in the state, so it outlives this callback.
      scene->reminder = showBackupReminderOn(*scene->navigator, std::move(request), scene->lock,
                                             formats);
      OverlayHost* overlay = pane->overlayOf(scene->navigator->top().id());
      if (overlay == nullptr) return;
      if (auto* reveal = sceneRevealIn(overlay)) {
        // Nothing here waits for the reveal; the local future is let go at the end of the block.
        Future<void> revealing = reveal->model().reveal();
        (void)revealing;
      }
    });
  }
  SceneInstance instance;
  // The navigator and the pointer captured by the timer both depend on this entry: without it the
  // state would be destroyed on return.
  instance.keep.push_back(state);
  instance.window = std::move(window);
  return instance;
}

}  // namespace

std::vector<Scene> walletCreateScenes() {
  std::vector<Scene> scenes;
  // Views, themes and languages multiply: three languages would give 2 x 2 x 3 = 12 scenes. The
  // first pair spells out its type so that the bare braces of the second can convert to it.
  for (const auto& [reminder, view] : {std::pair<bool, const char*>{false, "form"}, {true, "reminder"}}) {
    for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
      for (const char* language : sceneLanguages()) {
        const std::string name = std::string("wallet-setup-create-") + view + "-" +
                                 std::string(builtInThemeName(theme)) + "-" + language;
        // A structured binding cannot be captured by a lambda before C++20, so the flag is copied
        // into an ordinary variable.
        const bool shown = reminder;
        // The window is built only when this function is called, after the loops have ended, hence
        // the captures by value. For language that copies just the pointer, so its text must
        // outlive the scene.
        scenes.push_back(Scene{name, QSize(1000, 860), [theme, language, shown] {
                                 return buildCreate(theme, language, shown);
                               },
                               [](const QImage&, QWidget* window) {
                                 // An empty list means the check passed. Both views share it, as
                                 // the reminder is shown over the same create page.
                                 std::vector<std::string> problems;
                                 if (window->findChild<QWidget*>("walletCreatePage") == nullptr) {
                                   problems.push_back("no create page");
                                 }
                                 return problems;
                               }});
      }
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
