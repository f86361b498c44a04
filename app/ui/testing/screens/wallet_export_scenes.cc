// The export scenes ("wallet-setup-export-<view>-<theme>-<language>"): the
// warning over the page, the recovery phrase revealed, and the phrase of a
// wallet imported with a custom account path, whose note names the path; in
// Light and Blue Dark One, in English and Arabic.

#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/services/app_lock_service.h"
#include "app/services/backup_rows.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/themed_scene.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/wallet/wallet_export_view.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui::screens {
namespace {

// Builds pictures of a wallet's export page over a real navigator, with in-memory storage and a
// scripted authenticator behind it. walletExportScenes() lists the views, themes and languages;
// each entry's lambda calls buildExport() later, which stores the demo keys and then puts the page
// in a window. The state struct is shared: the page uses its storage and lock and hands its view
// back through it, so the scene instance keeps it beside the window. For the revealed views
// buildExport() drives the page itself: show, wait for the keys, reveal, wait again.
struct ExportSceneState {
  host::InMemorySecureStorage store;
  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> authenticator =
      std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  std::shared_ptr<app::AppLockService> lock =
      app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  std::unique_ptr<Navigator> navigator;
  WalletExportView* view = nullptr;
};

// `warning` leaves the page under its open warning; without it the page is driven on until the
// keys are revealed. `imported` changes where the phrase is stored and adds an account path.
SceneInstance buildExport(BuiltInTheme themeId, const std::string& language, bool warning, bool imported) {
  const std::function<l10n::Formats()> formats = sceneFormatsNow(language);
  auto state = std::make_shared<ExportSceneState>();
  // Demo keys of no wallet anyone uses.
  unawaited(state->store.setString(imported ? app::ImportedMnemonicKeys::mnemonic("w-demo") : "wallet_mnemonic_w-demo",
                                   host::secretText("legal winner thank year wave sausage worth useful legal winner "
                                                    "thank yellow")));
  if (imported) {
    unawaited(state->store.setString(app::ImportedMnemonicKeys::path("w-demo"), host::secretText("m/44'/236'/1'")));
  }
  unawaited(state->store.setString(
      "wallet_xpriv_w-demo",
      host::secretText("tprv8TpyRGbuOCtZk2BjLqWQXTwMhO1UNDOyWKhFkeGK51Mv4AUJ7kVevNmXyY1Ej9tJKS5uRkH68prSwRyegIz08EbsSyscoVobTlBPodp6lKL")));
  unawaited(state->store.setString("wallet_wif_w-demo",
                                   host::secretText("cVv5q7OLIdl5QZogdMRbCVsfXpcY2cvJpnRhKgx8PPzv2pEQQBdg")));
  const std::string name = language == "ar" ? "\u0627\u062F\u062E\u0627\u0631" : "Savings";
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Quillmoor");
  window->setAutoFillBackground(true);
  applySceneTheme(window.get(), withSharedComponentThemes(*desktopTheme(*builtInThemeData(themeId))));
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  // The page builder gets a bare pointer: the state owns the navigator and, through its route, the
  // builder, so a shared pointer captured there would make a cycle that is never freed.
  ExportSceneState* scene = state.get();
  state->navigator = std::make_unique<Navigator>(AnyRoute(Route<NoResult>{
      "export", widgetPage([scene, formats, name, warning](const PageContext& context) -> QWidget* {
        WalletExportModel::Deps deps;
        deps.keychain = &scene->store;
        deps.lock = scene->lock;
        deps.formats = formats;
        if (warning) {
          // The real warning opens on the page's own navigator and stays open, as nothing here
          // answers it.
          deps.showWarning = exportWarningOn(context.navigator);
        } else {
          // Answers "accepted" at once, so the page goes on to its keys without a warning to
          // press.
          deps.showWarning = [](ExportWarningTexts) { return makeReadyFuture(true); };
        }
        auto model = std::make_unique<WalletExportModel>("w-demo", name, std::move(deps), context.life);
        auto* view = new WalletExportView(std::move(model), formats);
        // Lent, not owned: the page hands out its view so that the code after the layout can drive
        // the model.
        scene->view = view;
        return view;
      }),
      nullptr}));
  layout->addWidget(new NavigatorView(*state->navigator, window.get()));
  // The key scene shows the phrase revealed: the warning accepted, the keys
  // read and the (scripted) authentication passed before the picture. The
  // page asks its warning when it is first shown, so the window shows first.
  if (!warning && scene->view != nullptr) {
    WalletExportView* view = scene->view;
    // The same size as the scene's in walletExportScenes(), so the page is laid out once for both.
    window->resize(1000, 880);
    window->show();
    // reveal() must wait for this page: the keys are read asynchronously after the warning's
    // answer.
    sceneWaitUntil("the keys page", [view] { return view->model().page() == WalletExportModel::Page::keys; });
    Future<void> revealing = view->model().reveal();
    // Waits on the model's own state rather than on the future, since the picture depends on what
    // the view shows.
    sceneWaitUntil("the revealed keys", [view] { return view->model().revealed(); });
  }
  SceneInstance instance;
  instance.keep.push_back(state);
  instance.window = std::move(window);
  return instance;
}

}  // namespace

std::vector<Scene> walletExportScenes() {
  std::vector<Scene> scenes;
  struct View {
    bool warning;
    bool imported;
    const char* name;
  };
  // Three views, not four: the warning is pictured only with the ordinary wallet. {false, true,
  // "key-imported"} reads as no warning, imported phrase.
  for (const auto& [warning, imported, view] :
       {View{true, false, "warning"}, View{false, false, "key"}, View{false, true, "key-imported"}}) {
    for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
      for (const char* language : sceneLanguages()) {
        const std::string name = std::string("wallet-setup-export-") + view + "-" +
                                 std::string(builtInThemeName(theme)) + "-" + language;
        // Plain copies, because a lambda cannot capture structured bindings before C++20; by
        // value, as the scene is built after this loop has ended.
        const bool warned = warning;
        const bool phraseImported = imported;
        scenes.push_back(Scene{name, QSize(1000, 880), [theme, language, warned, phraseImported] {
                                 return buildExport(theme, language, warned, phraseImported);
                               },
                               [](const QImage&, QWidget* window) {
                                 std::vector<std::string> problems;
                                 // Looks the page up by object name only, so the check holds for
                                 // all three views; an empty list means no problem.
                                 if (window->findChild<QWidget*>("walletExportPage") == nullptr) {
                                   problems.push_back("no export page");
                                 }
                                 return problems;
                               }});
      }
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
