// Quillmoor: the program. It first reads its command line: --help,
// --version and an argument it does not understand are answered on the
// terminal before anything else, a display included (host/program_usage.h).
// Then, before anything of the profile's folders is read or written and
// before a display is needed, it takes the profile's lock
// (platform/host/home_lock.h): one program per profile, however it was
// started. A start that finds it held hands its link to the program
// listening on its link socket where one does and ends with status 0, as a
// start beside a running one always did; otherwise it says on standard
// error (and in a dialog where a window can show) that another running
// Quillmoor has these wallets and settings, and ends with status 1, having
// written nothing there. A profile folder that cannot be locked for what is
// in it (a link where its lock file belongs, a file system without locks)
// ends the start the same way, saying which folder and why.
//
// Then it makes the application (Fusion style), the user-interface loop on
// this thread with its I/O on a thread of its own and the driver that lets
// Qt's event loop run that loop, and then, in this order: the log format,
// the slow-frame log, the folders and the claim of the link socket (a start
// while another program listens there hands that one its link and ends
// with status 0, never having shown a window, and the window that takes it
// comes to the front; a claim that fails leaves links of later starts
// unable to arrive, which it says on the terminal),
// the preferences and with them the window, shown at once at its main
// frame (host/program_window.h), the early loads (language, amount unit,
// first-run store, message-box host), the keychain and the move of wallet
// keys into it, the wallet-password prompt on the window, the start-up
// controller (with the theme manager it hands to the screens) and the root
// of the window, whose screens find the wallet password and the desktop's
// authentication in their registry. A start that fails shows its error in
// the window, and its Restart opens the keychain again and makes a new
// controller there (a keychain unlocked meanwhile is found). Views follow
// the motion policy of the environment and the desktop.
//
// Closing the window, SIGTERM and SIGINT all ask the root to exit: the one
// shutdown runs (at most 40 seconds) and the program ends with status 0.
// Asked before the root exists, nothing of the start is open yet that a
// shutdown would close: the start ends there with status 0, and a line says
// who asked. Every other end before or instead of the window says why on
// the terminal, and where the window is up on it: a start that hands its
// link over, a start that failed before its root could show (its window
// says why in the person's words, and the program ends with status 1 once
// it is closed), and a Restart that could not start again (the root's).
// Pause and resume follow Qt's application state.
//
// Two flags serve the start-up measurement (host/program_flags.h): a
// profile folder of its own, and leaving once the overview has painted the
// wallets' data, with the time that took.

#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/formats.h"
#include "app/l10n/texts/catalogue_startup_texts.h"
#include "app/models/console_line.h"
#include "app/services/amounts.h"
#include "app/services/app_lock_service.h"
#include "app/services/deep_link_router.h"
#include "app/services/get_started_store.h"
#include "app/services/keychain_storage_impl.h"
#include "app/services/message_box_host_store.h"
#include "app/services/startup/real_later_services.h"
#include "app/services/update_check_service.h"
#include "app/ui/shell/overview_pane_view.h"
#include "host/program_flags.h"
#include "host/program_usage.h"
#include "app/services/startup/startup_controller.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/ui/core/motion_policy.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/desktop_ports.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/kit/motion_settings.h"
#include "app/ui/kit/qt_loop_driver.h"
#include "app/ui/root/app_root_model.h"
#include "app/ui/root/desktop_window.h"
#include "app/ui/root/frame_timing.h"
#include "app/ui/root/home_in_use_box.h"
#include "app/ui/root/root_views.h"
#include "app/ui/root/theme_manager_service.h"
#include "app/ui/root/window_password_prompt.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/motion.h"
#include "app/ui/theme/welcome_theme.h"
#include "app/ui/widgets/model/auth_prompt_model.h"
#include "app/ui/widgets/model/wallet_password_form.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"
#include "host/desktop_link_source.h"
#include "host/exit_request.h"
#include "host/program_window.h"
#include "platform/async/event_loop.h"
#include "platform/host/combined_device_authenticator.h"
#include "platform/host/folders.h"
#include "platform/host/home_lock.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/polkit/polkit_device_authenticator.h"
#include "platform/host/preferences.h"
#include "platform/host/process_memory.h"
#include "platform/host/secret_service/desktop_secure_storage.h"
#include "platform/host/wallet_password_authenticator.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

#ifdef QM_THEME_CHANGE_MEASURE
#include "host/theme_change_measure.h"
#endif

namespace qm::host {
// The folder the program's assets are read from, defined by the build (qm_path_constants).
extern const char* const kAssetsDir;
}  // namespace qm::host

namespace {

using namespace qm;

// The link the program was started with, when the link socket cannot be
// had: that link still opens; links of later starts cannot arrive.
class ArgumentLinkSource final : public app::DeepLinkSource {
 public:
  explicit ArgumentLinkSource(std::optional<std::string> link) : link_(std::move(link)) {}
  Future<std::optional<std::string>> initialLink() override { return makeReadyFuture(link_); }
  void listen(std::function<void(std::string)> onLink) override { (void)onLink; }

 private:
  std::optional<std::string> link_;
};

// When the other scripts' faces are read at the latest (milliseconds).
constexpr int kAllFontsAtTheLatest = 5000;

// Everything the program keeps for its run, made by `boot`.
struct Program {
  std::optional<host::Folders> folders;
  // The links of this desktop: the link socket this program listens on (or
  // the command line's link alone), routed once the controller runs.
  std::shared_ptr<host::DesktopLinkSource> linkSocket;
  std::shared_ptr<app::DeepLinkSource> links;
  std::shared_ptr<host::SecureStorage> keychain;
  std::exception_ptr keychainError;
  std::shared_ptr<host::Preferences> preferences;
  std::exception_ptr preferencesError;
  std::unique_ptr<ui::QtDeviceLocales> deviceLocales;
  std::unique_ptr<l10n::AppLocale> locale;
  std::unique_ptr<ui::QtLocaleListener> localeListener;
  std::shared_ptr<app::GetStartedStore> getStarted;
  std::shared_ptr<app::MessageBoxHostStore> messageBoxHosts;
  std::unique_ptr<ui::WindowPasswordPrompt> passwordPrompt;
  // The wallet password and the desktop's authentication of the start now:
  // the root's screens find them in their registry.
  std::shared_ptr<host::WalletPasswordAuthenticator> passwords;
  std::shared_ptr<host::PolkitDeviceAuthenticator> desktopAuthentication;
  std::unique_ptr<app::StartupController> controller;
  // The controllers of starts that failed and were started again: shut
  // down, kept while the process lives (views made over them may still be
  // going away).
  std::vector<std::unique_ptr<app::StartupController>> retired;
  // Why the profile's folders could not be had (then no keychain opens).
  std::exception_ptr folderError;
  bool separateProfile = false;
  std::unique_ptr<ui::AppRootModel> root;
  std::unique_ptr<ProgramWindow> windowChannel;
  std::unique_ptr<ui::MainWindowSizer> sizer;
  std::unique_ptr<ui::QtFrameTimingFeed> frames;
  bool suspended = false;
  // The start failed before its root could show anything: the window says
  // why, and every way out ends with status 1.
  bool startFailed = false;
};

// The status of a start that failed before its window could show it.
constexpr int kFailedStartStatus = 1;

// The line of a start that ends because another program runs with its
// profile and took its link.
void handedOverLine(const std::optional<std::string>& link) {
  app::consoleLine(std::string("Quillmoor already runs with this profile: this start handed it ") +
                   (link ? "its link" : "no link (it has none)") + " and ends without a window of its own");
}

// Opens the keychain, moves the wallet keys of an older store into it and
// makes the start-up controller over it, with the wallet password kept in
// it and its prompt on the window: at the first start, and again at each
// Restart of a start that failed (a keychain unlocked since is found then).
Future<void> startController(Program& program, ui::MainWindow& window) {
  program.keychain = nullptr;
  program.keychainError = nullptr;
  // The keychain, then the move of wallet keys into it (an empty older store
  // on this desktop).
  if (program.folders) {
    std::exception_ptr failure;
    try {
      // A --documents profile keeps secrets of its own beside the usual
      // profile's in the desktop's keychain.
      host::DesktopSecureStorageOptions storageOptions;
      storageOptions.separateProfile = program.separateProfile;
      host::DesktopSecureStorage opened = co_await host::openDesktopSecureStorage(*program.folders, storageOptions);
      program.keychain = opened.storage;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) program.keychainError = failure;
  } else {
    program.keychainError = program.folderError;
  }
  {
    std::exception_ptr failure = program.keychainError;
    if (!failure) {
      try {
        app::KeychainStorageImpl keys = app::KeychainStorageImpl::withDefaults(*program.keychain);
        const int moved = co_await keys.moveKeysFromOldAppleStore();
        if (moved > 0) app::consoleLine("Moved " + std::to_string(moved) + " wallet keys to the wallet's keychain store");
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (failure) app::consoleLine("Could not move wallet keys: " + errorText(failure));
  }

  // The controller.
  app::StartupController::Options options;
  options.keychain = program.keychain;
  options.keychainError = program.keychainError;
  options.preferences = program.preferences;
  options.preferencesError = program.preferencesError;
  if (program.folders) {
    options.documents = program.folders->documents();
    options.applicationSupport = program.folders->applicationSupport();
    options.temporary = program.folders->temporary();
  }
  options.assets = host::kAssetsDir;
  options.getStarted = program.getStarted;
  options.launcher = app::walletWorkerLauncher(app::worker::WalletIsolateCoordinator::workerEntry());
  options.residentMemory = [] { return host::residentMemoryBytes().value_or(0); };
  std::shared_ptr<host::SecureStorage> passwordStore =
      program.keychain ? program.keychain : std::make_shared<host::InMemorySecureStorage>();
  // A wrong password is refused on the sheet it was typed into, which then
  // takes the next try.
  host::WalletPasswordOptions passwordOptions;
  passwordOptions.askAgainAfterWrong = true;
  program.passwords = host::WalletPasswordAuthenticator::create(passwordStore, passwordOptions);
  std::shared_ptr<host::WalletPasswordAuthenticator> passwords = program.passwords;
  // The wallet password is asked for on a sheet over the window, above the
  // lock screen and every pane.
  program.passwordPrompt = std::make_unique<ui::WindowPasswordPrompt>(passwords, &window, *program.locale);
  if (!program.desktopAuthentication) program.desktopAuthentication = host::PolkitDeviceAuthenticator::create();
  options.authenticator =
      std::make_shared<host::CombinedDeviceAuthenticator>(program.desktopAuthentication, passwords);
  options.lockTexts = app::catalogueAppLockTexts(*program.locale);
  // Every guarded action that finds nothing to prompt with offers the
  // wallet password on the sheet, then asks for it and goes on.
  options.lockAssist = program.passwordPrompt->model();
  options.texts = app::catalogueStartupTexts(*program.locale);
  // The real services of the slots; each reads where its outside service is
  // from the settings it already keeps.
  app::RealServiceOptions real;
  real.preferences = program.preferences;
  real.linkSource = program.links;
  options.later = app::realLaterServices(std::move(real));
  options.later.themeManager = ui::themeManagerFactory(program.preferences);
  program.controller = std::make_unique<app::StartupController>(std::move(options));
}

// The wallet password and the desktop's authentication of the start now, in
// the root's registry: the first run and the settings offer to set or
// change the password and say which way of authenticating is used.
void provideAuthentication(Program& program) {
  program.root->services().provide<ui::DeviceAuthentication>(std::make_shared<ui::DeviceAuthentication>(
      ui::DeviceAuthentication{program.passwords, program.desktopAuthentication}));
}

// The error screen's Restart, once the failed start was shut down: its
// controller is retired and a new one made, which the root then follows.
Future<app::StartupController*> startAgain(Program& program, ui::MainWindow& window) {
  if (program.controller) program.retired.push_back(std::move(program.controller));
  Future<void> starting = startController(program, window);
  co_await starting;
  provideAuthentication(program);
  co_return program.controller.get();
}

// `folderError`: why the profile's lock could not be had (main); the
// folders are then not opened, and start-up ends with that error.
Future<void> boot(Program& program, ui::MainWindow& window, host::Folders::Overrides folderOverrides,
                  std::exception_ptr folderError, std::vector<std::string> operands) {
  // The slow-frame log.
  program.frames = std::make_unique<ui::QtFrameTimingFeed>(window);
  ui::logSlowFrames(*program.frames);

  // The folders.
  if (!folderError) {
    try {
      program.folders = host::Folders::open(folderOverrides);
    } catch (...) {
      folderError = std::current_exception();
    }
  }
  // One program per link socket: when another listens there, it takes this
  // start's link and this start ends here, before anything is opened.
  const std::optional<std::string> link = host::deepLinkArgument(operands);
  if (program.folders) {
    std::exception_ptr failure;
    bool handedOver = false;
    try {
      Future<std::shared_ptr<host::DesktopLinkSource>> claiming =
          host::DesktopLinkSource::claim(host::linkSocketPath(program.folders->temporary()), link);
      program.linkSocket = co_await claiming;
      handedOver = !program.linkSocket;
    } catch (...) {
      failure = std::current_exception();
    }
    if (handedOver) {
      handedOverLine(link);
      // exec() may not run yet: the exit is queued for it.
      QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
      co_return;
    }
    // This program holds the profile whatever the socket: only the links of
    // later starts are lost, and those starts say that it runs.
    if (failure) app::consoleLine("⚠️ Links from other starts cannot arrive: " + errorText(failure));
    // A link another start hands over brings the window to the front first.
    if (program.linkSocket) {
      program.links = std::make_shared<host::LinksToFront>(
          program.linkSocket, [window = program.windowChannel.get()] { window->bringToFront(); });
    }
  }
  if (!program.links) program.links = std::make_shared<ArgumentLinkSource>(link);

  // The preferences: a file that cannot be read is left as it is and ends
  // start-up with its error.
  if (program.folders) {
    std::exception_ptr failure;
    try {
      program.preferences = co_await host::JsonFilePreferences::open(program.folders->applicationSupport() /
                                                                    host::kPreferencesFileName);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) program.preferencesError = failure;
  } else {
    program.preferencesError = folderError;
  }
  if (!program.preferences) program.preferences = std::make_shared<host::InMemoryPreferences>();
  // The window, at the frame it keeps: the one saved at the last run, else
  // the working size. It shows before the slower opening of the keychain.
  program.windowChannel->showMainFrame();

  // The early loads; each failure keeps that store's defaults.
  program.deviceLocales = std::make_unique<ui::QtDeviceLocales>();
  program.locale = std::make_unique<l10n::AppLocale>(
      program.preferences, [locales = program.deviceLocales.get()] { return locales->preferred(); });
  try {
    co_await program.locale->load();
  } catch (...) {
  }
  program.localeListener = std::make_unique<ui::QtLocaleListener>(*program.locale);
  // The faces the windows draw with and those of the language's script; the
  // others once the first frame is up (main).
  ui::registerInterfaceFonts(program.locale->current().language);
  try {
    co_await app::Amounts::load(*program.preferences);
  } catch (...) {
  }
  program.getStarted = std::make_shared<app::GetStartedStore>(program.preferences);
  try {
    program.getStarted->load();
  } catch (...) {
  }
  try {
    program.messageBoxHosts =
        std::make_shared<app::MessageBoxHostStore>(program.preferences, app::MessageBoxHostStore::buildOptions());
    program.messageBoxHosts->load();
  } catch (...) {
  }
  app::StartupController::peerSessionContext.messageBoxHosts = program.messageBoxHosts;

  // The keychain and the controller, then the root.
  program.folderError = folderError;
  program.separateProfile = folderOverrides.documents.has_value();
  Future<void> starting = startController(program, window);
  co_await starting;

  program.sizer = std::make_unique<ui::MainWindowSizer>(window, program.windowChannel.get());
  ui::AppRootModel::Hooks hooks;
  hooks.configureMainWindow = [sizer = program.sizer.get()] { return sizer->configureMainWindow(); };
  hooks.exitProcess = [](int status) {
    std::fflush(stdout);
    std::_Exit(status);
  };
  hooks.allowExit = [] { QCoreApplication::exit(0); };
  // Restart on the error screen: the keychain is opened again and a new
  // controller made in the same window.
  hooks.startAgain = [&program, &window] { return startAgain(program, window); };
  program.root = std::make_unique<ui::AppRootModel>(*program.controller, hooks, &program.locale->override());
  program.root->setAppLocale(program.locale.get());
  provideAuthentication(program);
  window.setWindowTitle(QString::fromStdString(program.controller->texts().productName()));
  auto* rootHost = new ui::RootHost(*program.root);
  window.setRoot(rootHost);
  program.root->start();
}

// The catalogue a start that ends before its window speaks in: the language
// the window would take (the profile's preferences are read for it, never
// written).
l10n::Catalogue refusalCatalogue(const host::ProgramFlags& flags) {
  std::vector<std::string> deviceLanguages;
  for (const QString& tag : QLocale::system().uiLanguages()) deviceLanguages.push_back(tag.toStdString());
  return host::commandLineCatalogue(host::storedLanguageChoice(flags.folderOverrides()), deviceLanguages);
}

// Ends a refused start: `line` on standard error, and where a window can
// show `showBox`'s dialog too, then status 1 once it closes.
[[noreturn]] void endRefusedStart(const host::ProgramFlags& flags, const l10n::Catalogue& catalogue,
                                  const std::string& line,
                                  const std::function<void(std::function<void()> closed)>& showBox, int argc,
                                  char** argv) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  if (host::windowCanShow(flags)) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QGuiApplication::setLayoutDirection(l10n::isRightToLeft(catalogue) ? Qt::RightToLeft : Qt::LeftToRight);
    ui::registerInterfaceFonts(catalogue.localeName());
    showBox([] { QCoreApplication::exit(1); });
    QApplication::exec();
  }
  std::fflush(stdout);
  std::_Exit(1);
}

// A start whose profile another running program holds. Its link goes to
// the program of this user listening on this start's link socket where one
// does (the running one, when both have one runtime folder; never one in a
// folder or behind a socket another user could have made), and the start
// ends with status 0. Otherwise the start says why on standard error, and
// where a window can show in a dialog too, and ends with status 1 once it
// closes. Nothing of the profile is written.
[[noreturn]] void refuseHeldHome(const host::ProgramFlags& flags, const host::Folders& located, int argc,
                                 char** argv) {
  {
    EventLoop::Options loopOptions;
    loopOptions.ioThread = true;
    EventLoop loop(loopOptions);
    bool handedOver = false;
    try {
      handedOver = loop.runUntilComplete(
          host::forwardLink(host::linkSocketPath(located.temporary()), host::deepLinkArgument(flags.operands)));
    } catch (...) {
      // A socket path too long to reach: nobody listens there.
    }
    if (handedOver) {
      handedOverLine(host::deepLinkArgument(flags.operands));
      std::fflush(stdout);
      std::_Exit(0);
    }
  }
  const l10n::Catalogue catalogue = refusalCatalogue(flags);
  endRefusedStart(
      flags, catalogue, host::homeInUseLine(catalogue),
      [&catalogue](std::function<void()> closed) { ui::showHomeInUseBox(catalogue, std::move(closed)); }, argc, argv);
}

// A start whose profile's folder cannot be locked for what is in it (a link
// where the lock file belongs, a file system without locks): every start
// would meet the same, so this one says which folder and why, on standard
// error and where a window can show in a dialog, and ends with status 1.
// Nothing of the profile is written: the take left its folders as it found
// them.
[[noreturn]] void refuseUnlockableHome(const host::ProgramFlags& flags, const host::HomeLockRefused& refused, int argc,
                                       char** argv) {
  const l10n::Catalogue catalogue = refusalCatalogue(flags);
  endRefusedStart(
      flags, catalogue, host::homeLockRefusedLine(catalogue, refused.reason(), refused.folder()),
      [&catalogue, &refused](std::function<void()> closed) {
        ui::showHomeLockRefusedBox(catalogue, refused.reason(), refused.folder(), std::move(closed));
      },
      argc, argv);
}

// A start that failed before its root could show anything (`failure`):
// the window shows the start-up error screen's face, in the words of the
// language the window would take and in the start-up screens' theme, with
// Close, which asks to exit as closing the window does.
void showFailedStart(Program& program, ui::MainWindow& window, const std::exception_ptr& failure,
                     const host::ProgramFlags& flags, const std::function<void()>& close) {
  program.startFailed = true;
  const l10n::Catalogue catalogue = program.locale ? program.locale->catalogue() : refusalCatalogue(flags);
  const l10n::AppLocalizations words(catalogue);
  ui::StartupErrorTexts texts;
  texts.title = words.startupErrorTitle();
  texts.sentence = l10n::startupErrorText(catalogue, failure);
  texts.details = errorText(failure);
  texts.detailsButton = words.errorDetailsShow();
  texts.detailsName = words.errorDetailsTitle();
  texts.button = words.commonClose();
  window.setLayoutDirection(l10n::isRightToLeft(catalogue) ? Qt::RightToLeft : Qt::LeftToRight);
  ui::applyWindowTheme(&window, ui::welcomeTheme());
  auto* panel = new ui::StartupErrorPanel(texts);
  panel->button()->setObjectName("startupErrorClose");
  QObject::connect(panel->button(), &QPushButton::clicked, panel, close);
  window.setRoot(panel);
  program.windowChannel->showMainFrame();
}

}  // namespace

int main(int argc, char** argv) {
  // The start of the process, loading included, on the steady clock.
  const auto started = std::chrono::steady_clock::now() - host::sinceProcessStart();
  // The command line as given, Qt's own options among it: an answer on the
  // terminal needs no display, so it comes before the application.
  const host::ProgramFlags flags = host::parseProgramFlags(std::vector<std::string>(argv + 1, argv + argc));
  if (flags.answer != host::ProgramFlags::Answer::start) {
    std::vector<std::string> deviceLanguages;
    for (const QString& tag : QLocale::system().uiLanguages()) deviceLanguages.push_back(tag.toStdString());
    const l10n::Catalogue catalogue = host::commandLineCatalogue(
        host::storedLanguageChoice(flags.folderOverrides()), deviceLanguages);
    const host::CommandLineAnswer answer =
        host::answerCommandLine(flags, catalogue, app::update_services::InstalledRelease::ofThisBuild().text());
    std::fputs(answer.out.c_str(), stdout);
    std::fputs(answer.err.c_str(), stderr);
    std::fflush(stdout);
    return answer.status;
  }
  Logger::root().setLevel(Level::INFO);
  // The profile's lock, before anything of its folders is read or written
  // and before a display is needed, so that a start refused for it says so
  // on a terminal with none. Held until the process ends.
  const host::Folders::Overrides folderOverrides = flags.folderOverrides();
  std::optional<host::HomeLock> home;
  std::exception_ptr folderError;
  std::optional<host::HomeLockRefused> unlockable;
  bool held = false;
  try {
    const host::Folders located = host::Folders::locate(folderOverrides);
    home = host::HomeLock::take({located.documents(), located.applicationSupport()});
    held = !home;
  } catch (const host::HomeLockRefused& refused) {
    unlockable = refused;
  } catch (...) {
    folderError = std::current_exception();
  }
  if (held) refuseHeldHome(flags, host::Folders::locate(folderOverrides), argc, argv);
  if (unlockable) refuseUnlockableHome(flags, *unlockable, argc, argv);
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  QGuiApplication::setQuitOnLastWindowClosed(false);

  // Views animate unless the environment or the desktop asks for less motion.
  auto motion = std::make_shared<ui::MotionPolicy>(ui::MotionPolicy::fromEnvironment());
  ui::setApplicationMotionPolicy(motion);
  ui::DesktopMotionSettings desktopMotion(motion);

  EventLoop::Options loopOptions;
  loopOptions.ioThread = true;
  EventLoop loop(loopOptions);
  ui::QtLoopDriver driver(loop);

  ui::MainWindow window(ui::SnackQueue::create());
  window.setWindowTitle(QStringLiteral("Quillmoor"));

  Program program;
  // The window shows once the preferences tell its frame (boot).
  program.windowChannel = std::make_unique<ProgramWindow>(window, [&program] { return program.preferences; });
  bool exiting = false;
  // `asker`: who asked, for the line that says why the program ends where
  // the root does not say it.
  auto exitRequest = [&program, &exiting](const std::string& asker) {
    if (program.startFailed) {
      app::consoleLine("Ending: the start failed before its window could show it (status " +
                       std::to_string(kFailedStartStatus) + ", asked by " + asker + ")");
      QCoreApplication::exit(kFailedStartStatus);
      return;
    }
    if (!program.root) {
      app::consoleLine("Quit asked by " + asker + " before the start had finished: the start ends");
      QCoreApplication::exit(0);
      return;
    }
    exiting = true;
    Future<int> leaving = program.root->requestExit();
    leaving.onComplete([](const Future<int>&) {});
  };
  host::ExitRequest signalRequests([&exitRequest](int number) {
    exitRequest(number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "signal " + std::to_string(number));
  });
  ui::CloseToExit closing(window, [&exitRequest] { exitRequest("the window's close"); });
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, [&program](Qt::ApplicationState state) {
    if (!program.root) return;
    if (state == Qt::ApplicationSuspended) {
      program.suspended = true;
      program.root->lifecycleChanged(ui::AppLifecycle::paused);
    } else if (state == Qt::ApplicationActive && program.suspended) {
      program.suspended = false;
      program.root->lifecycleChanged(ui::AppLifecycle::resumed);
    }
  });

  // The other scripts' faces and emoji (some 50 ms to read) wait until the
  // overview has drawn its data, or a few seconds when it does not come (a
  // first run, a locked vault): the first frame waits only for the faces it
  // draws with. Until then fontconfig finds the same installed files.
  auto restOfTheFonts = [] { QTimer::singleShot(0, [] { ui::registerApplicationFonts(); }); };
  QTimer::singleShot(kAllFontsAtTheLatest, restOfTheFonts);
  const bool exitAfterFirstFrame = flags.exitAfterFirstFrame;
  ui::OverviewPaneView::whenFirstShowingData([started, exitAfterFirstFrame, restOfTheFonts, &exitRequest, &window] {
#ifdef QM_THEME_CHANGE_MEASURE
    // The measuring build: the theme changes over this window, then the
    // ordinary shutdown.
    (void)started;
    (void)exitAfterFirstFrame;
    restOfTheFonts();
    host::measureThemeChange(window, [&exitRequest](int) { exitRequest("the theme change's measurement"); });
    return;
#else
    (void)window;
#endif
    if (!exitAfterFirstFrame) {
      restOfTheFonts();
      return;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("first-frame-ms %lld\n", static_cast<long long>(elapsed.count()));
    std::fflush(stdout);
    exitRequest("--exit-after-first-frame");
  });

  Future<void> booting = boot(program, window, folderOverrides, folderError, flags.operands);
  booting.onComplete([&program, &window, &flags, &exitRequest](const Future<void>& done) {
    if (!done.hasError()) return;
    app::consoleLine("ERROR during start: " + errorText(done.error()));
    // A start that failed before its root could show anything says why on
    // its window, which it shows if it did not yet.
    showFailedStart(program, window, done.error(), flags, [&exitRequest] { exitRequest("the error screen's Close"); });
  });
  const int status = QApplication::exec();
  (void)exiting;
  // The next start finds nobody listening at once.
  if (program.linkSocket) program.linkSocket->close();
  // The process ends here: the databases and the journal are closed by the
  // shutdown, or safe against an abrupt end.
  std::_Exit(status);
}
