// The identity page's removal flows and the import page over an
// identity's registry in the harness (two_identity_removal.h).

#include "app/ui/two_identity/two_identity_removal.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::ui::testing {

// Drives the identity page's delete and destroy flows, and the import page, without real dialogs.
// identityRemovalPorts starts from identityPagePorts and replaces the dialog ports with closures
// that note what was shown in RemovalDialogs and answer from its queue. Its nuke port leads to
// runNuke, which works on the party's own registry, controller and databases, while the progress
// dialog stays open until pressDone. The ports hold bare pointers, so the party and the dialogs
// must outlive the page.
void RemovalDialogs::pressDone() {
  // Does nothing before a progress dialog has opened or after Done was pressed, since the promise
  // may be completed only once.
  if (progressOpen && !progressOpen->isCompleted()) progressOpen->complete();
}

std::vector<std::pair<std::string, SnackTone>> RemovalDialogs::takeSnacks() {
  std::vector<std::pair<std::string, SnackTone>> out;
  while (snacks->current()) {
    // Text and tone are copied before dismiss() removes the message. The loop empties the queue,
    // so a second call returns only what was shown since.
    out.emplace_back(snacks->current()->text, snacks->current()->tone);
    snacks->dismiss();
  }
  return out;
}

namespace removal_ports_detail {
// Builds a removal service for one run. A missing account manager, controller or keychain ends the
// returned future with an error before anything is removed.
Future<app::NukeResult> runNuke(Services* registry, app::StartupController* controller,
                                app::DbService* databases, std::string key, bool remote,
                                std::function<void(app::NukeStep)> onStep) {
  auto identities = registry->read<app::IdentityAccountManager>();
  if (!identities || !controller || !controller->keychain()) throw StateError("identities not available");
  auto keychain = std::make_shared<app::SecureStorageService>(*controller->keychain());
  const app::WalletBackupService::Options folders = controller->backupOptions();
  app::NukeIdentityService::Options options;
  // The options take bare pointers to the keychain service and the account manager. Both are owned
  // by locals of this coroutine, which last until the awaited removal has ended.
  options.keychain = keychain.get();
  options.identities = identities.get();
  options.databases = databases;
  options.preferences = folders.preferences;
  options.pendingRestore = &controller->pendingRestore();
  options.configDb = databases->configDb();
  options.documents = folders.documentsFolder;
  // The coordinator is passed on only while it runs and has a service behind it; otherwise the
  // option keeps its default.
  if (auto coordinator = registry->read<app::TollamereP2PCoordinator>(); coordinator && coordinator->isRunning()) {
    if (auto real = coordinator->service()) options.coordinator = app::nukeCoordinatorOver(real);
  }
  options.leaveDirectory = [registry]() -> Future<bool> {
    auto directory = people_ports_detail::directoryOf(registry);
    if (!directory) co_return false;
    co_return co_await directory->leaveDirectory();
  };
  options.switchToIdentity = [registry](std::string publicKey) -> Future<bool> {
    auto held = registry->read<app::IdentitySwitchService>();
    app::identity_services::IdentitySwitchService* switcher = held ? held->service() : nullptr;
    // Answers false when no switch service is there, where the identity page's own switch port
    // throws.
    if (!switcher) co_return false;
    co_return co_await switcher->switchToIdentity(std::move(publicKey));
  };
  options.onStep = std::move(onStep);
  auto service = std::make_shared<app::NukeIdentityService>(std::move(options));
  Future<app::NukeResult> running = service->nukeIdentity(std::move(key), remote);
  app::NukeResult result = co_await running;
  (void)keychain;
  co_return result;
}
}  // namespace removal_ports_detail

IdentityDetailScreen::Deps identityRemovalPorts(HarnessParty& party, ShownErrors& errors,
                                                RemovalDialogs& dialogs) {
  // The removal flows do not edit a profile, so the editor answers as if it had been cancelled.
  auto noEditor = [](ProfileEditInput) { return makeReadyFuture(std::optional<ProfileEdit>()); };
  IdentityDetailScreen::Deps deps = identityPagePorts(*party.services, errors, noEditor);
  // Taken once, when the ports are built: the party must have started already, and the page must
  // be gone before stop() resets these objects.
  Services* registry = party.services.get();
  app::StartupController* controller = party.rig->controller.get();
  app::DbService* databases = party.databases;
  RemovalDialogs* d = &dialogs;
  auto next = [d]() -> std::optional<RemovalAnswer> {
    // An empty queue answers cancel, so a test cannot remove an identity by forgetting an answer.
    // With one answer queued, the first dialog gets it and a second dialog is cancelled.
    if (d->answers.empty()) return RemovalAnswer::cancel;
    const RemovalAnswer a = d->answers.front();
    d->answers.pop_front();
    return a;
  };
  deps.refuseOnlyIdentity = [d] {
    d->shown.push_back("only");
    return makeReadyFuture();
  };
  deps.confirmDelete = [d, next] {
    d->shown.push_back("delete");
    return makeReadyFuture(next());
  };
  deps.warnDestroy = [d, next](bool only) {
    d->shown.push_back(only ? "destroy-only" : "destroy");
    return makeReadyFuture(next());
  };
  deps.confirmDestroy = [d](std::shared_ptr<DestroyConfirmation> confirmation) {
    d->shown.push_back("typed");
    confirmation->setText(d->typed);
    // The Destroy button answers only while enabled; otherwise Cancel.
    return makeReadyFuture(std::optional<bool>(confirmation->canDestroy()));
  };
  deps.showProgress = [d](std::shared_ptr<NukeProgress> progress, LifeRef) {
    d->shown.push_back("progress");
    d->progress = progress;
    d->counters.clear();
    // The listener keeps a bare pointer because the progress object stores the listener; a shared
    // pointer would make it own itself. The copy in the dialogs keeps it alive.
    NukeProgress* held = progress.get();
    progress->addListener([d, held] {
      const std::string counter = held->counterText();
      // A notice that leaves the counter unchanged adds nothing: "1/3", "1/3", "2/3" is kept as
      // "1/3", "2/3". Empty texts are skipped.
      if (!counter.empty() && (d->counters.empty() || d->counters.back() != counter)) d->counters.push_back(counter);
    });
    // Made before the run starts, so pressDone has a promise to complete from the first step on. A
    // second run replaces the promise of the first.
    d->progressOpen.emplace();
    // Its first drawing.
    progress->startOnce();
    return d->progressOpen->future();
  };
  deps.nuke = [registry, controller, databases](std::string key, bool remote,
                                                std::function<void(app::NukeStep)> onStep) {
    return removal_ports_detail::runNuke(registry, controller, databases, std::move(key), remote, std::move(onStep));
  };
  deps.closePage = [d] { ++d->closes; };
  deps.popToFirst = [d] { ++d->popsToFirst; };
  deps.snacks = dialogs.snacks->handle();
  return deps;
}

// Checks words and derives keys with the program's own code. The list of results is captured by
// reference, so it must outlive the page.
ImportIdentityMnemonicScreen::Deps importPagePorts(Services& services, ShownErrors& errors,
                                                   std::vector<bool>& closes) {
  Services* registry = &services;
  ImportIdentityMnemonicScreen::Deps deps;
  deps.readClipboard = [] { return makeReadyFuture(std::string()); };
  deps.validateWords = [](std::string phrase) -> Future<bool> {
    co_return co_await app::CryptoUtils::validateWords(phrase);
  };
  deps.derivePublicKey = [](crypto::SecretBytes phrase) {
    return app::IdentityAccountManager::derivePublicKey(std::move(phrase));
  };
  deps.hasIdentityWithPublicKey = [registry](const std::string& key) {
    auto identities = registry->read<app::IdentityAccountManager>();
    // No account manager reads as "not a duplicate" here, but createIdentity then throws, so the
    // import still cannot go through.
    return identities && identities->hasIdentityWithPublicKey(key);
  };
  deps.createIdentity = [registry](crypto::SecretBytes phrase) -> Future<void> {
    auto identities = registry->read<app::IdentityAccountManager>();
    if (!identities) throw StateError("identities not available");
    co_await identities->createIdentityAccount(std::move(phrase), false);
  };
  deps.close = [&closes](bool result) { closes.push_back(result); };
  deps.showError = errors.port();
  deps.formats = englishFormats;
  return deps;
}

}  // namespace qm::ui::testing
