// The scenes of the shared first-run and guard widgets, each in English,
// Arabic (right to left) and Japanese: the start-up screen under the welcome
// theme and under Blue Dark One (with the network ring at rest, as reduced
// motion shows it), the lock screen after a refused unlock, the revealed
// recovery phrase, the app-elsewhere band, a tour callout beside its
// control, and the wallet-password prompt; and, in a light and a dark
// theme, the start-up screen waiting on the secure storage and the start-up
// error screen's face (a sealed file that cannot be read, its details open;
// a Restart that could not start again).

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <functional>

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/error_text.h"
#include "app/l10n/formats.h"
#include "app/l10n/locale.h"
#include "app/services/app_lock_service.h"
#include "app/services/peer_network_state.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/root/home_in_use_box.h"
#include "app/ui/root/root_views.h"
#include "app/ui/root/window_password_prompt.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/themed_scene.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/welcome_theme.h"
#include "app/services/identity_account.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/widgets/app_elsewhere_banner.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "app/ui/widgets/model/network_state.h"
#include "app/ui/widgets/model/network_state_test_support.h"
#include "app/ui/widgets/model/phrase_reminder_model.h"
#include "app/ui/widgets/phrase_reminder_band.h"
#include "app/ui/widgets/app_lock_gate.h"
#include "app/ui/widgets/auth_prompt_sheet.h"
#include "app/ui/widgets/model/auth_prompt_model.h"
#include "app/ui/widgets/model/recovery_phrase_reveal_model.h"
#include "app/ui/widgets/network_ring.h"
#include "app/ui/widgets/recovery_phrase_reveal.h"
#include "app/ui/widgets/startup_screen.h"
#include "app/ui/widgets/tour_callout.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/host/wallet_password_authenticator.h"
#include "testing/scripted_device_authenticator.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"

namespace qm::ui::screens {
namespace startup_scenes {

using Answer = qm::testing::ScriptedDeviceAuthenticator::Answer;

l10n::Formats formatsFor(const std::string& locale) { return sceneFormats(locale); }

std::unique_ptr<QWidget> windowFor(const std::string& locale, std::shared_ptr<const Theme> theme) {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Quillmoor"));
  window->setLayoutDirection(sceneDirection(locale));
  window->setAutoFillBackground(true);
  applySceneTheme(window.get(), std::move(theme));
  return window;
}

std::vector<std::string> checkBackground(const QImage& image, QWidget* window) {
  std::vector<std::string> problems;
  if (image.isNull() || image.width() < window->width() / 2) problems.push_back("nothing was drawn");
  return problems;
}

std::vector<std::string> checkPhraseBand(const QImage& image, QWidget* window) {
  std::vector<std::string> problems = checkBackground(image, window);
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

SceneInstance startupScene(const std::string& locale, bool welcome) {
  sceneNoLanguageChange("the root makes its start-up screen anew");
  auto window = windowFor(locale, welcome ? welcomeTheme() : builtInThemeData(BuiltInTheme::blueDarkOne));
  auto* layout = new QVBoxLayout(window.get());
  auto* screen = new StartupScreen(formatsFor(locale), app::StartupStep::connecting);
  screen->setReduceMotion(true);
  layout->addWidget(screen);
  return SceneInstance{{}, std::move(window)};
}

// The start-up screen while the start waits on the secure storage for
// longer than a moment, in a built-in theme.
SceneInstance startupWaitScene(const std::string& locale, BuiltInTheme theme) {
  sceneNoLanguageChange("the root makes its start-up screen anew");
  auto window = windowFor(locale, builtInThemeData(theme));
  auto* layout = new QVBoxLayout(window.get());
  auto* screen = new StartupScreen(formatsFor(locale), app::StartupStep::openingVault);
  screen->setReduceMotion(true);
  screen->setWaitingForKeychain(true);
  layout->addWidget(screen);
  return SceneInstance{{}, std::move(window)};
}

// The start-up error screen's face in a built-in theme: a start over a
// sealed file that cannot be read, its details open, or (`notStopped`) a
// Restart whose failed start did not stop in time, with Close.
SceneInstance startupErrorScene(const std::string& locale, BuiltInTheme theme, bool notStopped) {
  sceneNoLanguageChange("the root makes its error screen anew");
  const l10n::Catalogue words = formatsFor(locale).words();
  const l10n::AppLocalizations t(words);
  const std::exception_ptr failure = host::secureStorageReadFailure(
      "The keychain could not be opened",
      std::make_exception_ptr(host::SecureStorageException(
          "Cannot open the sealed store /home/ana/.local/share/quillmoor/secure_storage.sealed",
          "FileSystemException: Cannot open /home/ana/.local/share/quillmoor/secure_storage.sealed (caused by: "
          "Permission denied)")));
  StartupErrorTexts texts;
  texts.title = t.startupErrorTitle();
  texts.sentence = notStopped ? t.startupErrorNotStopped() : l10n::startupErrorText(words, failure);
  texts.details = errorText(failure);
  texts.detailsButton = t.errorDetailsShow();
  texts.detailsName = t.errorDetailsTitle();
  texts.button = notStopped ? t.commonClose() : t.startupErrorRestart();
  auto window = windowFor(locale, builtInThemeData(theme));
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  auto* panel = new StartupErrorPanel(texts);
  layout->addWidget(panel);
  if (!notStopped) {
    if (auto* toggle = panel->findChild<QPushButton*>("startupErrorDetailsButton")) toggle->click();
  }
  return SceneInstance{{}, std::move(window)};
}

// A round picture with the ring around it, at rest as reduced motion shows it.
SceneInstance ringScene(const std::string& locale) {
  auto window = windowFor(locale, builtInThemeData(BuiltInTheme::blueDarkOne));
  auto* layout = new QHBoxLayout(window.get());
  for (int side : {80, 40}) {
    auto* picture = new QLabel();
    picture->setAlignment(Qt::AlignCenter);
    setPlainText(*picture, QStringLiteral("A"));
    auto* ring = new NetworkRing(true, picture, QStringLiteral("Reading the profile"));
    ring->setReduceMotion(true);
    ring->setFixedSize(side, side);
    ring->setTime(Duration::hours(1));
    layout->addWidget(ring);
  }
  return SceneInstance{{}, std::move(window)};
}

SceneInstance lockScene(const std::string& locale, bool welcome) {
  auto authenticator = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  authenticator->answer(Answer::refuses);
  auto lock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  lock->lock();
  // The welcome look shows a network that answers; the other one nothing
  // answering, its peer network started with no peer and no source of
  // headers reached.
  NetworkStateFacts facts;
  facts.running = true;
  facts.peers = welcome ? 3 : 0;
  facts.sync.offline = !welcome;
  auto network = std::make_shared<FixedNetworkState>(facts);
  auto window = windowFor(locale, welcome ? welcomeTheme() : builtInThemeData(BuiltInTheme::blueDarkOne));
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  auto* page = new QLabel(QStringLiteral("page"));
  auto* gate = new AppLockGate(lock, network, page, formatsFor(locale));
  layout->addWidget(gate);
  // As the program's root does on a change of language.
  onSceneLanguageChange(gate, [gate, locale] { gate->setFormats(formatsFor(locale)); });
  return SceneInstance{{authenticator, lock, network}, std::move(window)};
}

SceneInstance revealScene(const std::string& locale) {
  auto authenticator = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  auto lock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  auto window = windowFor(locale, builtInThemeData(BuiltInTheme::blueDarkOne));
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(24, 24, 24, 24);
  auto* hidden = new RecoveryPhraseReveal(host::secretText("unused"), [] {}, lock, sceneFormatsNow(locale));
  auto* shown = new RecoveryPhraseReveal(
      host::secretText("abandon ability able about above absent absorb abstract absurd abuse access accident"), [] {}, lock,
      sceneFormatsNow(locale));
  layout->addWidget(hidden);
  layout->addWidget(shown);
  layout->addStretch(1);
  Future<void> revealing = shown->model().reveal();
  (void)revealing;
  return SceneInstance{{authenticator, lock}, std::move(window)};
}

class ShownGuard final : public app::IdentityHolderGuard {
 public:
  std::optional<app::AppElsewhere> elsewhere() const override { return app::AppElsewhere{"tollamere", true}; }
  Future<bool> moveHere() override { return makeReadyFuture(false); }
};

SceneInstance bannerScene(const std::string& locale) {
  auto services = std::make_shared<Services>();
  services->provide<app::IdentityHolderGuard>(std::make_shared<ShownGuard>());
  auto snacks = SnackQueue::create();
  auto window = windowFor(locale, builtInThemeData(BuiltInTheme::blueDarkOne));
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new AppElsewhereBanner(*services, snacks->handle(), sceneFormatsNow(locale)));
  layout->addStretch(1);
  return SceneInstance{{services, snacks}, std::move(window)};
}

// The reminder band under the toolbar while the identity's phrase was never
// marked written down, over a page of the desktop theme.
SceneInstance phraseBandScene(const std::string& locale, BuiltInTheme theme) {
  Future<app::IdentityAccount> making = app::IdentityAccount::fromPhrase(host::secretText(
      "legal winner thank year wave sausage worth useful legal winner thank yellow"));
  sceneWaitUntil("the demo identity", [&] { return making.isCompleted(); });
  auto identity = std::make_shared<const app::IdentityAccount>(making.get());
  auto tour = std::make_shared<GuidedTour>();
  PhraseReminderModel::Deps deps;
  deps.identity = [identity] { return identity; };
  deps.writtenDownAt = [](const std::string&) { return std::optional<DateTime>(); };
  deps.showPhrase = [] { return makeReadyFuture(); };
  deps.tour = tour.get();
  auto window = windowFor(locale, desktopTheme(*builtInThemeData(theme)));
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(
      new PhraseReminderBand(std::make_unique<PhraseReminderModel>(std::move(deps)), sceneFormatsNow(locale)));
  layout->addStretch(1);
  return SceneInstance{{tour}, std::move(window)};
}

// The window's wallet-password prompt as the program has it, in the scene's
// language: a change of language makes its sheet anew, its reason written
// again in the new language.
struct ScenePrompt {
  explicit ScenePrompt(const std::string& language)
      : locale(nullptr, [language] { return std::vector<std::string>{sceneLanguage(language)}; }) {
    use(language);
  }
  // The scene's language itself, pseudo-locales too.
  void use(const std::string& language) {
    const l10n::Locale shown = l10n::Locale::parse(sceneLanguage(language));
    locale.resolve({shown}, {shown});
  }
  l10n::AppLocale locale;
  std::unique_ptr<WindowPasswordPrompt> prompt;
};

std::shared_ptr<ScenePrompt> scenePrompt(std::shared_ptr<host::WalletPasswordAuthenticator> authenticator,
                                         QWidget* window, const std::string& language) {
  auto held = std::make_shared<ScenePrompt>(language);
  held->prompt = std::make_unique<WindowPasswordPrompt>(std::move(authenticator), window, held->locale);
  onSceneLanguageChange(window, [raw = held.get(), language] { raw->use(language); });
  return held;
}

// The password sheet right after a wrong password: it stays, says so, and
// takes the next try.
SceneInstance authWrongScene(const std::string& locale, BuiltInTheme theme) {
  auto authenticator = host::WalletPasswordAuthenticator::create(std::make_shared<host::InMemorySecureStorage>(),
                                                                host::WalletPasswordOptions{1000, true});
  Future<void> setting = authenticator->setPassword(host::secretText("the right password"));
  sceneWaitUntil("the wallet password to be set", [&] { return setting.isCompleted(); });
  auto window = windowFor(locale, desktopTheme(*builtInThemeData(theme)));
  std::shared_ptr<ScenePrompt> prompt = scenePrompt(authenticator, window.get(), locale);
  const std::shared_ptr<AuthPromptModel>& model = prompt->prompt->model();
  const l10n::AppLocalizations l10n(formatsFor(locale).words());
  auto asking = std::make_shared<Future<bool>>(authenticator->authenticate(l10n.lockReasonShowRecoveryPhrase()));
  sceneWaitUntil("the password prompt", [&] { return model->sheet() == AuthPromptModel::Sheet::password; });
  model->confirm(host::secretText("a wrong one"));
  sceneWaitUntil("the wrong password's problem", [&] { return model->problem() == AuthPromptModel::Problem::wrong; });
  return SceneInstance{{authenticator, prompt, asking}, std::move(window)};
}

SceneInstance tourScene(const std::string& locale) {
  auto tour = std::make_shared<GuidedTour>();
  auto window = windowFor(locale, builtInThemeData(BuiltInTheme::blueDarkOne));
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(40, 60, 40, 40);
  auto* button = new QPushButton();
  // Written as the page under a tour writes its own.
  const FixedTexts texts(sceneFormatsNow(locale));
  texts.button(button, [](const l10n::AppLocalizations& t) { return t.createWalletButton(); });
  texts.follow(button, nullptr);
  setButtonKind(button, ButtonKind::filled);
  auto* callout = new TourCallout(TourMark::createWallet, button, TourCallout::buttonShape(button), true,
                                  sceneFormatsNow(locale), nullptr, *tour);
  layout->addWidget(callout, 0, Qt::AlignLeft);
  layout->addStretch(1);
  tour->start(TourStage::wallet, {TourMark::walletsCreate, TourMark::createWallet, TourMark::backupButton});
  tour->passed(TourMark::walletsCreate);
  // The picture shows the card after its entrance, as soon as it is placed.
  callout->model().addListener([callout] {
    if (callout->model().showing()) callout->setTime(Duration::hours(1));
  });
  return SceneInstance{{tour}, std::move(window)};
}

// A sheet of the wallet-password prompt over a window of `theme`, opened by
// `open` with the scene's texts.
SceneInstance promptSheetScene(const std::string& locale, BuiltInTheme theme,
                               const std::function<void(AuthPromptModel&, const l10n::AppLocalizations&)>& open) {
  auto authenticator = host::WalletPasswordAuthenticator::create(std::make_shared<host::InMemorySecureStorage>(),
                                                                host::WalletPasswordOptions{1000});
  auto window = windowFor(locale, builtInThemeData(theme));
  std::shared_ptr<ScenePrompt> prompt = scenePrompt(authenticator, window.get(), locale);
  open(*prompt->prompt->model(), l10n::AppLocalizations(formatsFor(locale).words()));
  return SceneInstance{{authenticator, prompt}, std::move(window)};
}

SceneInstance authScene(const std::string& locale) {
  return promptSheetScene(locale, BuiltInTheme::blueDarkOne, [](AuthPromptModel& model, const l10n::AppLocalizations& t) {
    Future<std::optional<crypto::SecretBytes>> asking = model.prompt(t.lockReasonShowRecoveryPhrase());
    (void)asking;
  });
}

// A guarded action on a computer with nothing to prompt with: the offer of a
// wallet password, with what was asked for, in a light theme.
SceneInstance authOfferScene(const std::string& locale) {
  return promptSheetScene(locale, BuiltInTheme::light, [](AuthPromptModel& model, const l10n::AppLocalizations& t) {
    Future<bool> offering = model.offerSetUp(t.lockReasonMakeBackup());
    (void)offering;
  });
}

// A guarded action while the desktop's keyring is locked: what was asked for
// and that the keychain is locked, with what to do, and no password offered.
SceneInstance authLockedScene(const std::string& locale) {
  return promptSheetScene(locale, BuiltInTheme::blueDarkOne, [](AuthPromptModel& model, const l10n::AppLocalizations& t) {
    model.explainKeychainLocked(t.lockReasonDeleteWallet("Savings"));
  });
}

// A start refused because another running program holds its profile: the
// dialog it shows before anything else, in the welcome theme it wears,
// here inside a window of the scene's size (the dialog sizes itself).
SceneInstance homeInUseScene(const std::string& locale) {
  sceneNoLanguageChange("the dialog is the refused start's only window, which ends when it closes");
  auto window = windowFor(locale, welcomeTheme());
  auto* layout = new QVBoxLayout(window.get());
  QMessageBox* box = makeHomeInUseBox(sceneFormats(locale).words());
  box->setWindowFlags(Qt::Widget);
  layout->addWidget(box, 0, Qt::AlignCenter);
  return SceneInstance{{}, std::move(window)};
}

// A start refused because a folder of its profile cannot be locked (a link
// where its lock file belongs, a file system without locks): the dialog
// that names the folder and why, as homeInUseScene shows its own.
SceneInstance homeLockRefusedScene(const std::string& locale, host::HomeLockRefused::Reason reason) {
  sceneNoLanguageChange("the dialog is the refused start's only window, which ends when it closes");
  auto window = windowFor(locale, welcomeTheme());
  auto* layout = new QVBoxLayout(window.get());
  QMessageBox* box = makeHomeLockRefusedBox(sceneFormats(locale).words(), reason, "/home/ana/Documents/Quillmoor");
  box->setWindowFlags(Qt::Widget);
  // A shown dialog wraps a sentence longer than half the screen before it
  // sizes itself; inside the scene's window it is never shown as a dialog,
  // so its text is wrapped here, or the window would take the whole
  // sentence's width on one line.
  if (auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) text->setWordWrap(true);
  layout->addWidget(box, 0, Qt::AlignCenter);
  return SceneInstance{{}, std::move(window)};
}

std::vector<Scene> allScenes() {
  std::vector<Scene> scenes;
  for (const char* l : sceneLanguages()) {
    const std::string locale = l;
    scenes.push_back({"startup-welcome-" + locale, QSize(480, 360), [locale] { return startupScene(locale, true); },
                      checkBackground});
    scenes.push_back({"startup-bluedarkone-" + locale, QSize(480, 360), [locale] { return startupScene(locale, false); },
                      checkBackground});
    scenes.push_back({"startup-ring-" + locale, QSize(240, 120), [locale] { return ringScene(locale); },
                      checkBackground});
    scenes.push_back({"lock-welcome-" + locale, QSize(420, 640), [locale] { return lockScene(locale, true); },
                      checkBackground});
    scenes.push_back({"lock-bluedarkone-" + locale, QSize(420, 640), [locale] { return lockScene(locale, false); },
                      checkBackground});
    scenes.push_back({"reveal-" + locale, QSize(520, 420), [locale] { return revealScene(locale); }, checkBackground});
    scenes.push_back({"banner-" + locale, QSize(900, 160), [locale] { return bannerScene(locale); }, checkBackground});
    scenes.push_back({"tour-" + locale, QSize(560, 420), [locale] { return tourScene(locale); }, checkBackground});
    scenes.push_back({"auth-" + locale, QSize(640, 480), [locale] { return authScene(locale); }, checkBackground});
    scenes.push_back({"home-in-use-" + locale, QSize(1320, 260), [locale] { return homeInUseScene(locale); },
                      checkBackground});
    scenes.push_back({"home-lock-link-" + locale, QSize(1320, 300),
                      [locale] { return homeLockRefusedScene(locale, host::HomeLockRefused::Reason::linkInPlace); },
                      checkBackground});
    scenes.push_back({"home-lock-unsupported-" + locale, QSize(1320, 300),
                      [locale] { return homeLockRefusedScene(locale, host::HomeLockRefused::Reason::locksNotOffered); },
                      checkBackground});
    scenes.push_back({"auth-offer-" + locale, QSize(640, 480), [locale] { return authOfferScene(locale); },
                      checkBackground});
    scenes.push_back({"auth-locked-" + locale, QSize(640, 480), [locale] { return authLockedScene(locale); },
                      checkBackground});
    for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
      const std::string suffix = std::string(builtInThemeName(theme)) + "-" + locale;
      scenes.push_back({"startup-wait-" + suffix, QSize(640, 480),
                        [locale, theme] { return startupWaitScene(locale, theme); }, checkPhraseBand});
      scenes.push_back({"startup-error-" + suffix, QSize(960, 600),
                        [locale, theme] { return startupErrorScene(locale, theme, false); }, checkPhraseBand});
      scenes.push_back({"startup-error-not-stopped-" + suffix, QSize(960, 600),
                        [locale, theme] { return startupErrorScene(locale, theme, true); }, checkPhraseBand});
      scenes.push_back({"auth-wrong-" + suffix, QSize(640, 480), [locale, theme] { return authWrongScene(locale, theme); },
                        checkBackground});
      // As wide as the window at 1280 and at its smallest.
      scenes.push_back({"phrase-band-" + suffix, QSize(1280, 120),
                        [locale, theme] { return phraseBandScene(locale, theme); }, checkPhraseBand});
      scenes.push_back({"phrase-band-small-" + suffix, QSize(960, 160),
                        [locale, theme] { return phraseBandScene(locale, theme); }, checkPhraseBand});
    }
  }
  return scenes;
}

}  // namespace startup_scenes

std::vector<Scene> startupScenes() { return startup_scenes::allScenes(); }

}  // namespace qm::ui::screens
