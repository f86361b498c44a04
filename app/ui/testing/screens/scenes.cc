// The scenes of the screenshot program. Later screens add theirs here.

#include <string>
#include <utility>
#include <vector>

#include <QtGui/QFont>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_locale.h"
#include "app/l10n/texts/catalogue_startup_texts.h"
#include "app/services/startup/startup_controller.h"
#include "app/services/update_check_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/navigator.h"
#include "app/ui/root/app_root_model.h"
#include "app/ui/root/root_views.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/snack_bar_host.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/themed_scene.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/theme_follower.h"
#include "app/ui/theme/built_in_theme.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"

namespace qm::ui::screens {

namespace {

// The waits of the scene being shot that ended unmet (one program shows one
// scene at a time, on its one user-interface thread).
std::vector<std::string>& sceneWaitFailures() {
  // Built on first use and handed out by reference, so that sceneWaitUntil and
  // takeSceneWaitFailures work on the same list.
  static std::vector<std::string> failures;
  return failures;
}

}  // namespace

// A missed wait does not stop the scene. Its description joins the failure list and the function
// returns false, so a builder that ignores the result still yields a window, and the reason can be
// collected afterwards.
bool sceneWaitUntil(const std::string& what, const std::function<bool()>& condition,
                    std::chrono::milliseconds limit) {
  if (testing::waitUntil(condition, limit)) return true;
  sceneWaitFailures().push_back(what);
  return false;
}

// Hands the list over and leaves an empty one in its place, so one scene's failures are not
// counted against the next. A second call with no wait in between returns nothing.
std::vector<std::string> takeSceneWaitFailures() { return std::exchange(sceneWaitFailures(), {}); }

// Each call makes its own fake backend, so two clipboards from here share no contents and neither
// one reaches the desktop's clipboard.
std::shared_ptr<Clipboard> sceneClipboard() { return std::make_shared<Clipboard>(std::make_shared<FakeClipboardBackend>()); }

namespace {

using testing::colourProblem;

// An empty string means that a check passed, which lets the checks below hand over a result
// without testing it first.
void addIfAny(std::vector<std::string>& out, const std::string& problem) {
  if (!problem.empty()) out.push_back(problem);
}

// A pointSize of 0 keeps the size the label already has, and the font is left untouched unless a
// size or bold is asked for. For example, (text, page, 20, true) gives a bold 20 point line
// without wrapping, while (text, page, 0, false, true) changes nothing but the wrapping.
QLabel* plainLabel(const QString& text, QWidget* parent, int pointSize = 0, bool bold = false, bool wrap = false) {
  auto* label = new QLabel(parent);
  setPlainText(*label, text);
  label->setWordWrap(wrap);
  if (pointSize > 0 || bold) {
    QFont font = label->font();
    if (pointSize > 0) font.setPointSize(pointSize);
    font.setBold(bold);
    label->setFont(font);
  }
  return label;
}

// The list in the returned instance holds shared objects that the window refers to. It is empty
// here because the queue is handed to the window and nothing else is shared.
SceneInstance mainWindowScene() {
  auto window = std::make_unique<MainWindow>(SnackQueue::create());
  window->setWindowTitle(QStringLiteral("Quillmoor"));
  return SceneInstance{{}, std::move(window)};
}

// Samples a corner and the centre, which for the scene's 960 by 600 picture are (10, 10) and (480,
// 300). The expected colour comes from the window's own palette, so no theme colour is fixed here.
std::vector<std::string> checkMainWindow(const QImage& image, QWidget* window) {
  std::vector<std::string> problems;
  const QColor background = window->palette().color(QPalette::Window);
  addIfAny(problems, colourProblem(image, QPoint(10, 10), background, "window background"));
  addIfAny(problems, colourProblem(image, QPoint(image.width() / 2, image.height() / 2), background,
                                   "window background"));
  return problems;
}

// A sample page: a sidebar beside a pane whose page has a heading and a
// text; a sheet is open over the pane and a short message shows.
struct SheetScene {
  static constexpr int kSidebarWidth = 220;
  MainWindow* window = nullptr;
  QWidget* sidebar = nullptr;
  NavigatorView* pane = nullptr;
};

// The order matters: the navigator starts with its single page, the pane is built over that
// navigator, and the sheet is then opened on it, so the sheet becomes the top route that
// checkSheet asks the pane about.
SceneInstance sheetScene() {
  auto navigator = std::make_shared<Navigator>(AnyRoute(Route<NoResult>{
      "wallets", widgetPage([](const PageContext&) {
        auto* page = new QWidget();
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(32, 28, 32, 28);
        layout->addWidget(plainLabel("Wallets", page, 20, true));
        layout->addWidget(plainLabel("Everyday spending holds 0.0421 BSV in 12 coins.", page, 0, false, true));
        layout->addStretch(1);
        return page;
      }),
      nullptr}));
  auto snacks = SnackQueue::create();
  auto window = std::make_unique<MainWindow>(snacks);
  window->setWindowTitle(QStringLiteral("Quillmoor"));

  auto* root = new QWidget();
  auto* rootLayout = new QHBoxLayout(root);
  rootLayout->setContentsMargins(0, 0, 0, 0);
  rootLayout->setSpacing(0);
  auto* sidebar = new QFrame(root);
  // checkSheet finds the sidebar and the pane by these object names, so a rename has to be made in
  // both places.
  sidebar->setObjectName("sidebar");
  sidebar->setFixedWidth(SheetScene::kSidebarWidth);
  auto* sideLayout = new QVBoxLayout(sidebar);
  sideLayout->setContentsMargins(12, 16, 12, 16);
  for (const char* entry : {"Overview", "Activity", "Wallets", "Contacts"}) {
    auto* button = new QPushButton(QString::fromUtf8(entry), sidebar);
    button->setFlat(true);
    sideLayout->addWidget(button);
  }
  // The stretch takes the spare height below the buttons. That leaves the lower end of the sidebar
  // bare, where checkSheet samples its colour.
  sideLayout->addStretch(1);
  auto* line = new QFrame(root);
  line->setFrameShape(QFrame::VLine);
  // The pane takes the navigator by reference and does not share ownership, which is why the
  // navigator is also put in the returned instance.
  auto* pane = new NavigatorView(*navigator, root);
  pane->setObjectName("pane");
  rootLayout->addWidget(sidebar);
  rootLayout->addWidget(line);
  // The sidebar's width is fixed and the pane alone has a stretch factor, so the pane gets what is
  // left of the window: in a 1280 wide window, 1060 less the dividing line.
  rootLayout->addWidget(pane, 1);
  window->setRoot(root);

  (void)showAdaptiveSheet<bool>(
      [](const PageContext& context) {
        // Made without a parent, since the builder returns it to the sheet; the labels and buttons
        // below are its children and go with it.
        auto* content = new QWidget();
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(24, 4, 24, 24);
        layout->setSpacing(12);
        layout->addWidget(plainLabel("Send to Ann Example", content, 16, true));
        layout->addWidget(plainLabel("Ann is online. The payment goes to her directly and she receives it in a "
                                     "few seconds; if she goes offline first, it waits for her instead.",
                                     content, 0, false, true));
        auto* buttons = new QHBoxLayout();
        // The leading stretch pushes both buttons to the far end of the row.
        buttons->addStretch(1);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), content);
        auto* send = new QPushButton(QStringLiteral("Continue"), content);
        send->setDefault(true);
        // The clicks come after this builder has returned, so the handlers copy the navigator's
        // address and do not hold on to the context reference.
        Navigator* nav = &context.navigator;
        // The popped value is the sheet's result and has to match the bool that the sheet was
        // opened with: false for Cancel, true for Continue. This scene discards the result.
        QObject::connect(cancel, &QPushButton::clicked, [nav] { nav->pop(false); });
        QObject::connect(send, &QPushButton::clicked, [nav] { nav->pop(true); });
        buttons->addWidget(cancel);
        buttons->addWidget(send);
        layout->addLayout(buttons);
        return content;
      },
      *navigator, std::nullopt, QStringLiteral("Dismiss"), QStringLiteral("Send to Ann Example"));

  SnackMessage copied;
  copied.text = "Address copied";
  copied.tone = SnackTone::Success;
  // Long enough for the message to still be up when the picture is taken, since checkSheet reports
  // a message that does not show.
  copied.duration = Duration::minutes(5);
  copied.closeLabel = "Close";
  snacks->show(copied);
  return SceneInstance{{navigator, snacks}, std::move(window)};
}

// Finds the parts by walking the live widgets, then compares picture points taken from their
// actual positions, so a moved part is still sampled in the right place. A missing part ends the
// check at once, because the later steps dereference all three.
std::vector<std::string> checkSheet(const QImage& image, QWidget* top) {
  std::vector<std::string> problems;
  // The cast is unchecked, so this check may be paired only with a scene whose top widget is a
  // MainWindow, as sheetScene's is.
  auto* window = static_cast<MainWindow*>(top);
  // The kit's classes have no meta objects of their own: find by name, then
  // cast.
  auto* pane = dynamic_cast<NavigatorView*>(window->findChild<QWidget*>("pane"));
  auto* sidebar = window->findChild<QWidget*>("sidebar");
  // The sheet is the navigator's top route, so its overlay is looked up by that route's id. The
  // test for a null pane has to come first, as the lookup goes through it.
  OverlayHost* overlay = pane != nullptr ? pane->overlayOf(pane->navigator().top().id()) : nullptr;
  if (pane == nullptr || sidebar == nullptr || overlay == nullptr) return {"the sheet scene lost its parts"};

  // The sidebar stays as it is; the pane is shaded; the card has its own
  // background from 20 above its content.
  const QColor windowColour = window->palette().color(QPalette::Window);
  // Half way across and 20 above the bottom edge, in the stretch under the buttons. With a width
  // of 220 that is x = 110 within the sidebar, mapped to window coordinates because the picture
  // covers the whole window.
  const QPoint sidebarPoint = sidebar->mapTo(window, QPoint(sidebar->width() / 2, sidebar->height() - 20));
  addIfAny(problems, colourProblem(image, sidebarPoint, windowColour, "sidebar"));
  const QPoint shaded = pane->mapTo(window, QPoint(8, 8));
  // Asks for a clear darkening and not for an exact shade: with a window luminance of 0.94 the
  // sampled point must lie below 0.84. The point is 8 in from the pane's corner, inside the page's
  // margins and so off its text.
  if (testing::luminance(image.pixelColor(shaded)) >= testing::luminance(windowColour) - 0.1) {
    problems.push_back("the pane is not shaded");
  }
  QWidget* card = overlay->card();
  // Ten down from the card's top edge lies in the band above the content, so neither the heading
  // nor a button can colour the sample.
  const QPoint cardTop = card->mapTo(window, QPoint(card->width() / 2, 10));
  addIfAny(problems, colourProblem(image, cardTop, windowColour, "sheet card"));
  if (card->width() != 520) problems.push_back("the sheet is " + std::to_string(card->width()) + " wide");

  SnackBarHost* snack = window->snackBarHost();
  // A hidden bar is reported as such and not sampled, since its position would say nothing about
  // the picture.
  if (!snack->isVisible()) {
    problems.push_back("the short message does not show");
  } else {
    // Five in from the left edge at mid height, to sample the bar's fill close to its border. The
    // expected colour is that of the Success tone which sheetScene gave the message.
    const QPoint inside = snack->mapTo(window, QPoint(5, snack->height() / 2));
    addIfAny(problems, colourProblem(image, inside, SnackBarHost::toneColour(SnackTone::Success), "short message"));
  }
  return problems;
}

// The root of the window over a controller that has not started: the
// start-up screen, and the application's stand-in.
struct RootSceneParts {
  // Must stay declared before the model, which is built from a reference to it; members are
  // destroyed in reverse, so the model goes first.
  app::StartupController controller{app::StartupController::Options{}};
  AppRootModel model{controller, AppRootModel::Hooks{}};
};

// The model is never started here, so the root stays at the view it has before a start. RootHost
// refers to the model inside parts, so the instance holds parts for as long as the scene lives.
SceneInstance startupProgressScene() {
  auto parts = std::make_shared<RootSceneParts>();
  auto window = std::make_unique<MainWindow>(SnackQueue::create());
  window->setWindowTitle(QStringLiteral("Quillmoor"));
  window->setRoot(new RootHost(parts->model));
  return SceneInstance{{parts}, std::move(window)};
}

// Uses ShellHost directly in place of RootHost, so the application's view shows without the
// controller having to get there.
SceneInstance applicationScene() {
  auto parts = std::make_shared<RootSceneParts>();
  auto window = std::make_unique<MainWindow>(SnackQueue::create());
  window->setWindowTitle(QStringLiteral("Quillmoor"));
  window->setRoot(new ShellHost(parts->model, window.get()));
  return SceneInstance{{parts}, std::move(window)};
}

// The keychain a running root's start meets.
enum class SceneKeychain {
  // Empty, in memory: a first run.
  opens,
  // Not unlocked by the person yet.
  locked,
  // A sealed file that cannot be read (its mode 000).
  unreadable,
  // Its reads never answer, as a locked keyring's while the desktop's
  // prompt to unlock it stays open.
  prompting,
};

// A keychain holding an identity whose every read waits for good.
class PromptingSceneKeychain final : public host::InMemorySecureStorage {
 public:
  // Answers at once with one key, so a start finds an identity to read and goes on to getString,
  // where it then hangs. With an empty list there would be nothing to read.
  Future<std::vector<std::string>> listKeys(std::string) override {
    return makeReadyFuture(std::vector<std::string>{"identity_scene"});
  }
  Future<std::optional<crypto::SecretBytes>> getString(std::string) override { return never_.future(); }

 private:
  // Nothing completes this, so the futures taken from it stay pending.
  Completer<std::optional<crypto::SecretBytes>> never_;
};

// The root of the window over a controller that runs until the view asked
// for shows: a first run (an empty keychain in memory) stops at the welcome,
// a keychain that cannot be opened ends at the start-up error, one that
// never answers keeps the start-up screen. The texts are the catalogue's in
// the language given, the window right to left for Arabic.
struct RunningRootParts {
  // The locale is built from preferences, which works because preferences is declared first;
  // members are initialised in declaration order, whatever the order written here. The callback
  // offers the one given language, so the machine's own settings do not decide the texts.
  explicit RunningRootParts(std::string language, SceneKeychain keychain)
      : locale(preferences, [language] { return std::vector<std::string>{language}; }) {
    locale.resolveCurrent();
    app::StartupController::Options options;
    // Each case sets either an error or a keychain, never both: locked and unreadable stand for a
    // keychain that failed to open, prompting and opens supply one that can be asked.
    switch (keychain) {
      case SceneKeychain::locked:
        // As a start meets a keychain the person has not unlocked yet.
        options.keychainError = std::make_exception_ptr(
            host::SecureStorageLocked("Failed to read the identities: the keychain is locked"));
        break;
      case SceneKeychain::unreadable:
        options.keychainError = std::make_exception_ptr(host::SecureStorageException(
            "Cannot open the sealed store /home/ana/.local/share/quillmoor/secure_storage.sealed",
            "FileSystemException: Cannot open /home/ana/.local/share/quillmoor/secure_storage.sealed (caused by: "
            "Permission denied)"));
        break;
      case SceneKeychain::prompting: options.keychain = std::make_shared<PromptingSceneKeychain>(); break;
      case SceneKeychain::opens: options.keychain = std::make_shared<host::InMemorySecureStorage>(); break;
    }
    options.preferences = preferences;
    options.texts = app::catalogueStartupTexts(locale);
    controller = std::make_unique<app::StartupController>(std::move(options));
    // The model keeps to the same order as in RootSceneParts: the controller exists before it and,
    // being declared earlier, outlives it. The locale passed by address below is also an earlier
    // member.
    model = std::make_unique<AppRootModel>(*controller, AppRootModel::Hooks{});
    model->setAppLocale(&locale);
  }
  std::shared_ptr<host::Preferences> preferences = std::make_shared<host::InMemoryPreferences>();
  l10n::AppLocale locale;
  std::unique_ptr<app::StartupController> controller;
  std::unique_ptr<AppRootModel> model;
};

// Control splits three ways. A prompting keychain starts the model and waits for the controller to
// say it is waiting, whatever until holds. Otherwise progress means no start at all, and another
// view means a start followed by a wait for that view. So (ar, opens, progress) shows the screen
// before a start, while (en, opens, welcome) runs a first start up to the welcome.
SceneInstance runningRootScene(const std::string& language, SceneKeychain keychain, RootView until,
                               bool detailsOpen = false) {
  sceneNoLanguageChange("the root makes this screen anew");
  auto parts = std::make_shared<RunningRootParts>(language, keychain);
  auto window = std::make_unique<MainWindow>(SnackQueue::create());
  window->setWindowTitle(QStringLiteral("Quillmoor"));
  // Set before the root is put in, so the host's widgets take up the direction as they join the
  // window.
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* host = new RootHost(*parts->model);
  window->setRoot(host);
  // The progress shows before the start, unless the start waits on the
  // keychain, which it shows once the wait is longer than a moment.
  if (keychain == SceneKeychain::prompting) {
    parts->model->start();
    // The controller reports the wait only once kKeychainMoment has passed, so the limit has to be
    // longer than that moment; ten seconds are added on top of it for a slow machine.
    sceneWaitUntil(
        "the wait on the keychain", [&parts] { return parts->controller->waitingForKeychain(); },
        std::chrono::milliseconds(app::StartupController::kKeychainMoment.inMilliseconds() + 10000));
  } else if (until != RootView::progress) {
    parts->model->start();
    // If the view is never reached, the wait is recorded as failed and the scene shows whichever
    // view the model stopped at.
    sceneWaitUntil("the root's screen", [&parts, until] { return parts->model->view() == until; });
  }
  if (detailsOpen) {
    // Has to follow the wait, as the button belongs to the error view. A real click is used, so
    // the details open the same way as for a person.
    if (auto* toggle = host->findChild<QPushButton*>("startupErrorDetailsButton")) toggle->click();
  }
  // A start waiting for the first-run answer is never taken down under
  // itself: the parts stay until the program ends.
  static std::vector<std::shared_ptr<RunningRootParts>> kept;
  kept.push_back(parts);
  return SceneInstance{{parts}, std::move(window)};
}

// The application's stand-in in the application's dark theme (Blue Dark One,
// as the theme manager gives it), left to right or right to left.
SceneInstance darkApplicationScene(bool rightToLeft) {
  auto parts = std::make_shared<RootSceneParts>();
  auto window = std::make_unique<MainWindow>(SnackQueue::create());
  window->setWindowTitle(QStringLiteral("Quillmoor"));
  if (rightToLeft) window->setLayoutDirection(Qt::RightToLeft);
  // Applied before the shell is built, so the shell's widgets are made under the dark theme and do
  // not have to be restyled.
  applySceneTheme(window.get(), applicationThemeFor(*blueDarkOneTheme()));
  window->setRoot(new ShellHost(parts->model, window.get()));
  return SceneInstance{{parts}, std::move(window)};
}

std::vector<std::string> checkRootScene(const QImage& image, QWidget* window) {
  std::vector<std::string> problems;
  const QColor background = window->palette().color(QPalette::Window);
  // The far end of the top row: the menu bar's titles start at the other.
  const int x = window->layoutDirection() == Qt::RightToLeft ? 10 : image.width() - 10;
  addIfAny(problems, colourProblem(image, QPoint(x, 10), background, "window background"));
  return problems;
}

// The root's checks, and no text cut off.
std::vector<std::string> checkRootTexts(const QImage& image, QWidget* window) {
  // Starts from the colour check's findings and adds to them, so one run reports a wrong
  // background and cut-off labels together.
  std::vector<std::string> problems = checkRootScene(image, window);
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

// The About box over the application's window, in a built-in theme and a
// language.
SceneInstance aboutScene(BuiltInTheme theme, const std::string& language) {
  sceneNoLanguageChange("the About box is modal over the window: the language cannot change while it is open");
  auto window = std::make_unique<MainWindow>(SnackQueue::create());
  window->setWindowTitle(QStringLiteral("Quillmoor"));
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  applySceneTheme(window.get(), applicationThemeFor(*builtInThemeData(theme)));
  // A blank root is enough, since the box over it is what the scene shows; checkRootScene still
  // samples the window's background beside it.
  window->setRoot(new QWidget());
  // Taken before the window is moved into the instance below. It is also the timer's context
  // object, so the call is dropped if the window is destroyed before the timer fires.
  QWidget* over = window.get();
  // Opened once the window shows, over it.
  QTimer::singleShot(0, over, [over, language] {
    // The words come through a callback that captures its own copy of the language, because it
    // runs after aboutScene has returned.
    showAboutBox(over, [language] { return sceneFormats(language).words(); });
  });
  return SceneInstance{{}, std::move(window)};
}

std::vector<std::string> checkAbout(const QImage& image, QWidget* window) {
  std::vector<std::string> problems = checkRootScene(image, window);
  auto* box = window->findChild<QMessageBox*>("aboutBox");
  // Returns early because the remaining checks read from the box. The window's background finding,
  // if there is one, is kept in the result.
  if (box == nullptr || !box->isVisible()) {
    problems.push_back("the About box does not show");
    return problems;
  }
  const std::string release = app::update_services::InstalledRelease::ofThisBuild().text();
  // Looks for the release as a part of the text, so the translated words around it may differ by
  // language. The expected value comes from the running build and needs no change here at a new
  // release.
  if (box->informativeText().toStdString().find(release) == std::string::npos) {
    problems.push_back("the About box does not name " + release);
  }
  for (const std::string& clipped : testing::clippedLabels(box)) problems.push_back("clipped: " + clipped);
  return problems;
}

}  // namespace

// Adding a language here adds scenes in allScenes: three start-up scenes and one About scene per
// theme. The entries are string literals, which last as long as the program, so a scene may keep
// the bare pointer.
const std::vector<const char*>& sceneLanguages() {
  static const std::vector<const char*> languages = {"en", "ar", "ja", "th", "ur", "en_XA"};
  return languages;
}

// An entry gives a name, a window size, a builder and a check that must suit what the builder
// makes. The builders are stored and not called here, so listing the scenes creates no widgets and
// starts no controller.
std::vector<Scene> allScenes() {
  std::vector<Scene> scenes = {
      Scene{"main-window", QSize(960, 600), mainWindowScene, checkMainWindow},
      Scene{"sheet", QSize(1280, 720), sheetScene, checkSheet},
      Scene{"startup-progress", QSize(1280, 720), startupProgressScene, checkRootScene},
      Scene{"application", QSize(1280, 820), applicationScene, checkRootScene},
      Scene{"root-progress-rtl", QSize(1280, 720),
            [] { return runningRootScene("ar", SceneKeychain::opens, RootView::progress); }, checkRootScene},
      Scene{"root-welcome", QSize(1280, 820),
            [] { return runningRootScene("en", SceneKeychain::opens, RootView::welcome); }, checkRootScene},
      Scene{"root-welcome-rtl", QSize(1280, 820),
            [] { return runningRootScene("ar", SceneKeychain::opens, RootView::welcome); }, checkRootScene},
      Scene{"root-welcome-ja", QSize(1280, 820),
            [] { return runningRootScene("ja", SceneKeychain::opens, RootView::welcome); }, checkRootScene},
      Scene{"root-error", QSize(1280, 820),
            [] { return runningRootScene("en", SceneKeychain::locked, RootView::startupError); }, checkRootScene},
      Scene{"root-error-rtl", QSize(1280, 820),
            [] { return runningRootScene("ar", SceneKeychain::locked, RootView::startupError); }, checkRootScene},
      Scene{"root-error-ja", QSize(1280, 820),
            [] { return runningRootScene("ja", SceneKeychain::locked, RootView::startupError); }, checkRootScene},
      Scene{"root-application-dark", QSize(1280, 820), [] { return darkApplicationScene(false); }, checkRootScene},
      Scene{"root-application-dark-rtl", QSize(1280, 820), [] { return darkApplicationScene(true); },
            checkRootScene},
  };
  // A sealed file that cannot be read, its details closed and open, and a
  // start that waits on a keychain whose prompt stays open, in each
  // language of the scenes, in the start-up screens' theme the root wears.
  for (const char* l : sceneLanguages()) {
    // A string of its own, captured by value below: the builder runs long after this loop, when a
    // reference to the loop's variable would no longer be valid.
    const std::string language = l;
    // Three scenes per language, so the six languages give eighteen; for Arabic this one is named
    // root-error-unreadable-ar. The texts are checked for clipping here, as wording lengths differ
    // by language.
    scenes.push_back(Scene{"root-error-unreadable-" + language, QSize(1280, 820),
                           [language] {
                             return runningRootScene(language, SceneKeychain::unreadable, RootView::startupError);
                           },
                           checkRootTexts});
    // The same failed start as the scene above, with the last argument opening the details, so the
    // two pictures differ just in that.
    scenes.push_back(Scene{"root-error-details-" + language, QSize(1280, 820),
                           [language] {
                             return runningRootScene(language, SceneKeychain::unreadable, RootView::startupError,
                                                     true);
                           },
                           checkRootTexts});
    // Progress is the view to expect here, yet the start does run: the prompting keychain takes
    // the first branch of runningRootScene and holds it at that screen.
    scenes.push_back(Scene{"root-waiting-keychain-" + language, QSize(1280, 720),
                           [language] {
                             return runningRootScene(language, SceneKeychain::prompting, RootView::progress);
                           },
                           checkRootTexts});
  }
  // Two themes by six languages give twelve scenes. The theme and the language pointer are both
  // captured by value, as the builders outlive the loops.
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      scenes.push_back(Scene{"about-" + std::string(builtInThemeName(theme)) + "-" + language, QSize(960, 600),
                             [theme, language] { return aboutScene(theme, language); }, checkAbout});
    }
  }
  // In this loop and the ones after it the scenes are moved out of a group's list, so a group has
  // to return a list made for the call and not one it keeps. The groups follow in a fixed order,
  // which is the order of the result.
  for (Scene& scene : themeScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : widgetScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : desktopWidgetScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : startupScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : welcomeScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : shellChromeScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : shellScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : paletteScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : activityScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : walletDetailScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : coinScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : overviewScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : transactionScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : importFormScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : walletCreateScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : walletExportScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : importScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : vaultBackupScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : payScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : codeScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : peopleScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : identitiesScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : receiveScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : payLinkScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : identityScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : contactsPaneScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : settingsScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : settingsTwoScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : agentActivityScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : agentRequestsScenes()) scenes.push_back(std::move(scene));
  for (Scene& scene : agentAccessScenes()) scenes.push_back(std::move(scene));
  return scenes;
}

}  // namespace qm::ui::screens
