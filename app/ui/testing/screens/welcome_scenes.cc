// The first-run screens as the screenshot program shows them, all in the
// welcome theme: the welcome step in English and in the right-to-left
// pseudo-locale, the reinstall and start-fresh steps, the phrase step with
// an error, the backup step with an opened backup (wallets with and without
// keys, another network), the wallet-password step with its problem line
// in English, Arabic and Japanese, and the restore summary's four outcomes
// in English, Arabic and Japanese.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "app/l10n/formats.h"
#include "app/services/backup_cipher.h"
#include "app/services/identity_account.h"
#include "app/services/network_sync_status_provider.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/welcome_theme.h"
#include "app/ui/welcome/restore_summary_screen.h"
#include "app/ui/welcome/welcome_flow.h"
#include "app/ui/widgets/wallet_password_fields.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/secure_storage.h"
#include "platform/host/wallet_password_authenticator.h"
#include "platform/value/json.h"

namespace qm::ui::screens {

namespace {

using Step = WelcomeFlowModel::Step;
using Control = WelcomeFlowModel::Control;

// Makes the list of first-run scenes through two factories: flowScene() sets a WelcomeFlow over
// fake ports and drives it by code, and summaryScene() hands a RestoreSummaryScreen a finished
// report. Listing builds no window; each Scene carries a lambda with copies of its inputs, run
// when the picture is wanted. In the flow the order counts: ports, flow, window, then the drive,
// whose presses each wait for the one before. Both factories share windowed() and the background
// check, and keep their fakes in the SceneInstance because the screens hold bare pointers to them.
// This one phrase serves as identity, typed input and restored choice.
constexpr const char* kScenePhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// A file panel that picks the same file at once.
class PickingFilePanels final : public FilePanels {
 public:
  explicit PickingFilePanels(std::string path) : path_(std::move(path)) {}
  Future<std::optional<std::string>> openFile(std::string, std::vector<FileFilter>) override {
    // The title and the filters are ignored; the answer is already complete, so a press that asks
    // for a file need not wait for a person.
    return makeReadyFuture(std::optional<std::string>(path_));
  }
  Future<std::optional<std::string>> saveFile(std::string, std::string, std::vector<FileFilter>) override {
    // No path, which is what the port gives when nothing was picked.
    return makeReadyFuture(std::optional<std::string>());
  }
  Future<std::optional<std::string>> pickImage(std::string, std::string) override {
    return makeReadyFuture(std::optional<std::string>());
  }

 private:
  std::string path_;
};

WelcomeWords wordsFor(const std::string& locale) {
  WelcomeWords words;
  // Both closures look the catalogue up at each call and dereference the result unchecked, so
  // `locale` must be a name that catalogueNamed() knows.
  words.catalogue = [locale] { return *l10n::catalogueNamed(locale); };
  words.formats = [locale] {
    // The first two letters are the language: "ar_XB" gives "ar" with "XB" as the locale's third
    // part, while "ja" gives "ja" with that part empty. The catalogue is still looked up by the
    // full name.
    const std::string language = locale.substr(0, 2);
    return l10n::Formats(language, l10n::Locale{language, "", locale == "ar_XB" ? "XB" : ""},
                         *l10n::catalogueNamed(locale));
  };
  return words;
}

// rfind with position 0 can match only at the start, so this is a prefix test: "ar_XB" and "ur"
// are true, "en" and "ja" false.
bool rightToLeft(const std::string& locale) { return locale.rfind("ar", 0) == 0 || locale.rfind("ur", 0) == 0; }

// The window of a first-run screen: the welcome theme, the locale's
// direction.
std::unique_ptr<QWidget> windowed(QWidget* screen, const std::string& locale) {
  sceneNoLanguageChange("the root makes the first-run screens anew");
  // Takes ownership of the screen, which is itself the top-level window; callers must not delete
  // it.
  std::unique_ptr<QWidget> window(screen);
  window->setWindowTitle(QStringLiteral("Quillmoor"));
  window->setLayoutDirection(rightToLeft(locale) ? Qt::RightToLeft : Qt::LeftToRight);
  applyWindowTheme(window.get(), welcomeTheme());
  return window;
}

std::vector<std::string> checkWelcomeBackground(const QImage& image, QWidget*) {
  std::vector<std::string> problems;
  const QColor background = qcolor(welcomeTheme()->windowBackground);
  // Midway across, above and below the column: a scroll bar may stand at
  // either side.
  for (QPoint at : {QPoint(image.width() / 2, 4), QPoint(image.width() / 2, image.height() - 4)}) {
    // For an image of 900 by 820 the points are (450, 4) and (450, 816). Each is judged by itself,
    // so both can be reported.
    const std::string problem = testing::colourProblem(image, at, background, "welcome background", 6);
    if (!problem.empty()) problems.push_back(problem);
  }
  return problems;
}

// What a scene of the flow keeps alive beside its window.
struct FlowParts {
  std::shared_ptr<FakeClipboardBackend> backend = std::make_shared<FakeClipboardBackend>();
  // Built from `backend`, so it must stay declared after it: members are initialised in the order
  // of declaration.
  std::unique_ptr<Clipboard> clipboard = std::make_unique<Clipboard>(backend);
  std::unique_ptr<FilePanels> files;
  std::filesystem::path folder;
  ~FlowParts() {
    std::error_code ignored;
    // The overload with an error code keeps the destructor from throwing. A folder that was never
    // created is no error either, which is the usual case, as only an opened backup writes into
    // it.
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

std::shared_ptr<const app::IdentityAccount> sceneIdentity() {
  Future<app::IdentityAccount> making = app::IdentityAccount::fromPhrase(host::secretText(kScenePhrase));
  // The account is made asynchronously; get() below is called only once the future has completed.
  sceneWaitUntil("the demo identity", [&] { return making.isCompleted(); });
  return std::make_shared<const app::IdentityAccount>(making.get());
}

// `locked`: every backup refuses the phrase, as one sealed by another
// identity does. `walletsWithoutKeys`: the wallets start-up found stored
// here whose keys are gone.
Scene flowScene(std::string name, std::string locale, std::int64_t leftoverCount,
                std::function<void(WelcomeFlow&)> drive, bool locked = false, std::int64_t walletsWithoutKeys = 0) {
  auto build = [locale, leftoverCount, drive, locked, walletsWithoutKeys] {
    auto parts = std::make_shared<FlowParts>();
    // The process id keeps two running programs apart; the scenes of one run share this folder
    // name.
    parts->folder = std::filesystem::path(QDir::tempPath().toStdString()) /
                    ("qm_welcome_scene_" + std::to_string(QCoreApplication::applicationPid()));
    // Nothing here writes this file: openBackup below ignores the path and makes up the backup's
    // contents itself.
    parts->files = std::make_unique<PickingFilePanels>((parts->folder / "family-2025.qmbackup").string());
    WelcomeFlowModel::Inputs inputs;
    inputs.onChoice = [](app::FirstRunChoice) {};
    // The identity and the count go together: 3 gives the flow an identity with three leftover
    // wallets, 0 leaves both inputs at their defaults.
    if (leftoverCount > 0) {
      inputs.leftover = sceneIdentity();
      inputs.leftoverCount = leftoverCount;
    }
    inputs.onStartFresh = [] { return makeReadyFuture(); };
    inputs.walletsWithoutKeys = walletsWithoutKeys;
    WelcomeFlowModel::Ports ports;
    // Bare pointers into `parts`, which therefore has to live as long as the flow does.
    ports.files = parts->files.get();
    ports.clipboard = parts->clipboard.get();
    // A keychain without a wallet password: every path ends on its step.
    ports.passwords = host::WalletPasswordAuthenticator::create(std::make_shared<host::InMemorySecureStorage>(),
                                                                host::WalletPasswordOptions{1000});
    const std::filesystem::path folder = parts->folder / "restore_1";
    // `publicKey` is worked out here, while the ports are made, and not when the backup is opened.
    // It comes from the same phrase as the leftover identity, so the profile written below belongs
    // to that identity.
    ports.openBackup = [folder, locked, publicKey = leftoverCount > 0 ? sceneIdentity()->publicKey() : std::string()](
                           std::string, crypto::SecretBytes) {
      if (locked) {
        // Refuses before any folder or file is made, and through the future, the way an
        // asynchronous opening reports failure.
        return makeFailedFuture<app::OpenedBackup>(
            std::make_exception_ptr(app::BackupLockedException::otherIdentity()));
      }
      // Needed first: an ofstream does not create missing directories, and its failure to open
      // would pass silently.
      std::filesystem::create_directories(folder);
      // Each stream is a temporary that closes at the end of its statement, so both files are
      // complete before OpenedBackup is handed the folder.
      std::ofstream(folder / "wallet_metadata.json")
          << R"([{"walletId":"w1","name":"Everyday"},{"walletId":"w2","name":"Market stall"},)"
             R"({"walletId":"w3","name":"Watch only"}])";
      std::ofstream(folder / "user_profiles.json")
          << R"([{"publicKey":")" << publicKey << R"(","displayName":"Amara Okafor"}])";
      // The secrets use the wallet ids of the metadata above. w1 has a mnemonic and w2 an xpriv,
      // but w3 has only an xpub, which cannot sign: it is the wallet without keys.
      return makeReadyFuture(app::OpenedBackup(
          folder,
          jsonDecode(R"({"timestamp":"2025-03-07T09:05:01.000","network":"test",)"
                     R"("collections":{"contacts":48,"payments_received":1204},"recovery":{"entries":6}})"),
          true,
          host::secretText(R"([{"walletId":"w1","name":"Everyday","secrets":{"mnemonic":"m"}},)"
                           R"({"walletId":"w2","name":"Market stall","secrets":{"xpriv":"x"}},)"
                           R"({"walletId":"w3","name":"Watch only","secrets":{"xpub":"x"}}])")));
    };
    auto* flow = new WelcomeFlow(std::move(inputs), std::move(ports), wordsFor(locale));
    // From here the window owns the flow; `flow` stays usable because it is the same object.
    std::unique_ptr<QWidget> window = windowed(flow, locale);
    // Runs after theme and direction are set. A null drive leaves the flow at the step it opens
    // on.
    if (drive) drive(*flow);
    return SceneInstance{{parts}, std::move(window)};
  };
  return Scene{std::move(name), QSize(900, 820), build, checkWelcomeBackground};
}

void press(WelcomeFlow& flow, Control control) {
  Future<void> pressing = flow.model().press(control);
  // Without this wait a drive would press the next control while the flow is still busy with the
  // last. Only completion is awaited, and the reference captures are fine because the wait ends
  // before this function returns.
  sceneWaitUntil("a press in the welcome flow", [&] { return pressing.isCompleted(); },
                 std::chrono::milliseconds(20000));
}

// A sync status whose header facts say offline: nothing answers.
class OfflineSync final : public app::NetworkSyncStatusProvider {
 public:
  app::NetworkSyncState state() const override { return app::NetworkSyncState::offline; }
  app::HeaderSyncFacts headerFacts() const override {
    // These facts must agree with state() above: both say that nobody can be reached.
    app::HeaderSyncFacts facts;
    facts.offline = true;
    facts.headerServiceFailed = true;
    facts.bitcoinPeersUnreachable = true;
    return facts;
  }
};

// `report` and `skipped` together choose the outcome shown: no report for an identity alone, a
// report with an error for a failure, a good report with skipped wallets for "almost".
Scene summaryScene(std::string name, std::string locale, std::optional<app::RestoreReport> report,
                   std::vector<std::string> skipped, bool offline = false) {
  auto build = [locale, report, skipped, offline] {
    app::FirstRunChoice choice;
    choice.phrase = host::secretText(kScenePhrase);
    // Skipped wallets reach the screen through the choice, not through the report.
    choice.walletsWithoutKeys = skipped;
    auto services = std::make_shared<Services>();
    // Registered only for the offline scenes; in the others the screen finds no sync status among
    // its services.
    if (offline) services->provide<app::NetworkSyncStatusProvider>(std::make_shared<OfflineSync>());
    auto* screen = new RestoreSummaryScreen(choice, report, [] {}, wordsFor(locale), services.get());
    // The screen was given a bare pointer to the services, so the instance keeps them.
    return SceneInstance{{services}, windowed(screen, locale)};
  };
  return Scene{std::move(name), QSize(900, 820), build, checkWelcomeBackground};
}

}  // namespace

std::vector<Scene> welcomeScenes() {
  std::vector<Scene> scenes;
  // In the drives below that start without leftover wallets, agreement is set before the first
  // press; those with leftover wallets press without it.
  const auto agreed = [](WelcomeFlow& flow) { flow.model().setAgreed(true); };
  scenes.push_back(flowScene("welcome-step-en", "en", 0, agreed));
  scenes.push_back(flowScene("welcome-step-ar_XB", "ar_XB", 0, nullptr));
  scenes.push_back(flowScene("welcome-reinstall", "en", 3, nullptr));
  // No leftover identity here, only two wallets whose keys are gone: the last argument, apart from
  // leftoverCount.
  scenes.push_back(flowScene("welcome-keys-gone-en", "en", 0, agreed, false, 2));
  scenes.push_back(flowScene("welcome-keys-gone-ar_XB", "ar_XB", 0, nullptr, false, 1));
  scenes.push_back(flowScene("welcome-start-fresh", "en", 3, [](WelcomeFlow& flow) { press(flow, Control::startFresh); }));
  scenes.push_back(flowScene("welcome-phrase-error", "en", 0, [](WelcomeFlow& flow) {
    flow.model().setAgreed(true);
    press(flow, Control::restoreExisting);
    // Three words, where kScenePhrase has twelve, so continuing leaves the step with its error.
    flow.page()->phraseField()->setPlainText(QStringLiteral("abandon abandon ability"));
    press(flow, Control::continuePhrase);
  }));
  // The two leftover wallets bring an identity along, so no phrase is typed before the file is
  // chosen.
  scenes.push_back(flowScene("welcome-backup", "en", 2, [](WelcomeFlow& flow) {
    press(flow, Control::restoreFromBackup);
    press(flow, Control::chooseFile);
  }));
  // A valid phrase typed (a wallet's, say) that does not open the backup:
  // the refusal names the phrase a backup opens with.
  for (const std::string locale : {"en", "ar", "ja"}) {
    scenes.push_back(flowScene(
        "welcome-backup-locked-" + locale, locale, 0,
        [](WelcomeFlow& flow) {
          flow.model().setAgreed(true);
          press(flow, Control::restoreExisting);
          // The phrase itself passes its step; the refusal comes later from openBackup, because
          // `locked` is true for this scene.
          flow.page()->phraseField()->setPlainText(QString::fromUtf8(kScenePhrase));
          press(flow, Control::continuePhrase);
          press(flow, Control::chooseFile);
        },
        true));
  }
  scenes.push_back(flowScene("welcome-no-backup", "en", 2,
                             [](WelcomeFlow& flow) { press(flow, Control::continueWithoutBackup); }));
  // The password step after "Create a new vault", a password too short
  // typed twice and refused, the first field typed again.
  for (const std::string locale : {"en", "ar", "ja"}) {
    scenes.push_back(flowScene("welcome-password-" + locale, locale, 0, [](WelcomeFlow& flow) {
      flow.model().setAgreed(true);
      press(flow, Control::create);
      WalletPasswordFields* fields = flow.page()->passwordFields();
      // Without the fields there is nothing to type into, and the scene stays at the step that was
      // reached.
      if (fields == nullptr) return;
      fields->newField()->setText(QStringLiteral("short"));
      fields->repeatField()->setText(QStringLiteral("short"));
      if (auto* set = flow.page()->findChild<QPushButton*>(QStringLiteral("welcomePasswordSet"))) set->click();
      // The refusal may arrive after the click returns. isVisibleTo() is asked because the window
      // has not been shown here, and isVisible() would be false until it is.
      sceneWaitUntil("the password's problem", [&] { return fields->problemLabel()->isVisibleTo(flow.page()); });
      // Only the first field changes; the repeated one still holds "short".
      fields->newField()->setText(QStringLiteral("correct horse"));
    }));
  }

  app::RestoreReport done;
  done.profile = true;
  done.contacts = 48;
  done.payments = 1204;
  done.ledgerEntries = 6;
  // The two wallets with private keys in the demo backup; "Watch only" is named as skipped in the
  // "almost" scene instead.
  done.wallets = {"Everyday", "Market stall"};
  // A backup that held no profile: its row is not ticked.
  app::RestoreReport noProfile = done;
  noProfile.profile = false;
  app::RestoreReport failed;
  // The error alone marks the failure; the other fields keep their defaults.
  failed.error = app::AppError(app::ErrorCode::restoreFailed, {}, "The restore failed: the disk is full");
  for (const std::string locale : {"en", "ar", "ja"}) {
    scenes.push_back(summaryScene("welcome-summary-identity-" + locale, locale, std::nullopt, {}));
    scenes.push_back(summaryScene("welcome-summary-done-" + locale, locale, done, {}));
    // The same report as "done": the one skipped wallet makes the difference.
    scenes.push_back(summaryScene("welcome-summary-almost-" + locale, locale, done, {"Watch only"}));
    scenes.push_back(summaryScene("welcome-summary-failed-" + locale, locale, failed, {}));
    scenes.push_back(summaryScene("welcome-summary-no-profile-" + locale, locale, noProfile, {}));
  }
  // Restored while nothing on the network answers: the line says offline.
  for (const std::string locale : {"en", "ar", "ur", "ja"}) {
    // The report is again `done`, with no wallet skipped, so these differ from the "done" scenes
    // only by the offline status. Urdu is added here and runs right to left.
    scenes.push_back(summaryScene("welcome-summary-offline-" + locale, locale, done, {}, true));
  }
  return scenes;
}

}  // namespace qm::ui::screens
