/*
 * Connects the identity screens to the services behind them: the pane's root page, the detail page
 * of one identity, the import route and the pieces those pages embed. Each model receives a set of
 * closures, and most of these look their service up in the registry when called, so a missing
 * service shows as an empty answer, a false or an error at that moment. The root page hands its
 * view the builder of detail pages and the action that opens the import sheet. Registry,
 * controller and navigators are held as plain pointers and must outlive the closures' use of them.
 */
#include "app/ui/root/identities_pane_routes.h"

#include <QtCore/QPointer>

#include "app/l10n/app_localizations.h"
#include "app/models/db_service.h"
#include "app/services/app_lock_service.h"
#include "app/services/crypto_utils.h"
#include "app/services/directory_service.h"
#include "app/services/identity_account_manager.h"
#include "app/services/identity_switch_service.h"
#include "app/services/phrase_saved_store.h"
#include "app/services/profile_sync_service.h"
#include "app/services/secure_storage_service.h"
#include "app/services/startup/later_services.h"
#include "app/services/startup/nuke_identity_service.h"
#include "app/services/startup/startup_controller.h"
#include "app/services/user_profile_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/people/edit_profile_view.h"
#include "app/ui/people/export_identity_view.h"
#include "app/ui/people/identities_pane_view.h"
#include "app/ui/people/identity_import_view.h"
#include "app/ui/people/payment_key_card_view.h"
#include "app/ui/people/website_link_view.h"
#include "app/ui/widgets/error_message.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "app/ui/widgets/tour_callout.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace identities_pane_routes {

using ShowError = std::function<void(const SnackHandle&, const std::exception_ptr&, const std::string&)>;

// The page's holder is still empty when this is called, since the model that needs the closure is
// made before its view. The closure reads the holder at each error, and `QPointer` turns null once
// the widget is deleted, so a late error is shown without a context widget.
ShowError errorSnacksOf(Services* registry, std::function<l10n::Formats()> formats,
                        std::shared_ptr<QPointer<QWidget>> page) {
  return
      [registry, formats, page](const SnackHandle& snacks, const std::exception_ptr& error, const std::string& lead) {
        QWidget* context = page ? page->data() : nullptr;
        snacks.show(errorSnackBar(context, *registry, formats, error, lead));
      };
}

std::shared_ptr<app::IdentityAccountManager> identitiesOf(Services* registry) {
  return registry->read<app::IdentityAccountManager>();
}

// With no registered service a new one is made on each call, so two callers do not share an object
// in that case.
std::shared_ptr<app::UserProfileService> profilesOf(Services* registry) {
  if (auto profiles = registry->read<app::UserProfileService>()) return profiles;
  return std::make_shared<app::UserProfileService>();
}

std::shared_ptr<app::identity_services::DirectoryService> directoryOf(Services* registry) {
  auto held = registry->read<app::DirectoryService>();
  return held ? held->service() : nullptr;
}

// The plain pointer keeps nothing alive: the shared hold on the registered service ends when this
// returns. Callers ask again for each switch instead of storing it.
app::identity_services::IdentitySwitchService* switcherOf(Services* registry) {
  auto held = registry->read<app::IdentitySwitchService>();
  return held ? held->service() : nullptr;
}

std::shared_ptr<app::TollamereP2PCoordinator> coordinatorOf(Services* registry) {
  return registry->read<app::TollamereP2PCoordinator>();
}

// One deletion over a service made for it; the service and the keychain
// wrapper live until the run ends.
Future<app::NukeResult> runNuke(Services* registry, app::StartupController* controller, std::string key, bool remote,
                                std::function<void(app::NukeStep)> onStep) {
  auto identities = identitiesOf(registry);
  // The controller may be null in the pane's parts; this is where that is noticed, before any step
  // of the deletion begins.
  if (!identities || !controller || !controller->keychain()) throw StateError("identities not available");
  auto keychain = std::make_shared<app::SecureStorageService>(*controller->keychain());
  const app::WalletBackupService::Options folders = controller->backupOptions();
  app::DbService& databases = app::DbService::instance();
  app::NukeIdentityService::Options options;
  // The options take plain pointers to the keychain wrapper and the identities. The shared
  // pointers above stay in this coroutine's frame and keep both alive across the wait below.
  options.keychain = keychain.get();
  options.identities = identities.get();
  options.databases = &databases;
  options.preferences = folders.preferences;
  options.pendingRestore = &controller->pendingRestore();
  options.configDb = databases.configDb();
  options.documents = folders.documentsFolder;
  // The coordinator is handed over only while it runs and has a service; otherwise the option
  // keeps its default and the deletion goes on without it.
  if (auto coordinator = coordinatorOf(registry); coordinator && coordinator->isRunning()) {
    if (auto real = coordinator->service()) options.coordinator = app::nukeCoordinatorOver(real);
  }
  // The directory is looked up when the deletion reaches this step, not when it starts. Having
  // none is answered with false, not with an error.
  options.leaveDirectory = [registry]() -> Future<bool> {
    auto directory = directoryOf(registry);
    if (!directory) co_return false;
    co_return co_await directory->leaveDirectory();
  };
  // A missing switcher gives false here, while the detail page's own switch fails with an error in
  // the same case.
  options.switchToIdentity = [registry](std::string publicKey) -> Future<bool> {
    auto* switcher = switcherOf(registry);
    if (!switcher) co_return false;
    co_return co_await switcher->switchToIdentity(std::move(publicKey));
  };
  options.onStep = std::move(onStep);
  auto service = std::make_shared<app::NukeIdentityService>(std::move(options));
  Future<app::NukeResult> running = service->nukeIdentity(std::move(key), remote);
  // The result is awaited here instead of returning `running` directly: returning would end this
  // frame and destroy the service and the keychain wrapper in the middle of their work.
  app::NukeResult result = co_await running;
  (void)keychain;
  co_return result;
}

// Ends the life of what a widget's models started when the widget goes.
class WidgetLife final : public QObject {
 public:
  Lifetime life;
};

// Makes a widget given a life that ends with it.
QWidget* withOwnLife(const std::function<QWidget*(const LifeRef&)>& make) {
  // The life has to exist before the widget, because the widget's maker needs a reference to it.
  auto* held = new WidgetLife();
  QWidget* widget = make(held->life.ref());
  // With no widget there is no parent to delete the holder, so it is deleted here, which also ends
  // the life for whatever the maker started.
  if (widget == nullptr) {
    delete held;
    return nullptr;
  }
  // As a child the holder is deleted by Qt along with the widget, after the destructor of the
  // widget's own class has run.
  held->setParent(widget);
  return widget;
}

ProfileEdit profileEditOf(EditProfileResult result) {
  ProfileEdit edit;
  edit.profile = std::move(result.profile);
  edit.avatarData = std::move(result.avatarData);
  edit.bannerData = std::move(result.bannerData);
  edit.avatarRemoved = result.avatarRemoved;
  edit.bannerRemoved = result.bannerRemoved;
  return edit;
}

// The export screen of the identity of `publicKey`; fails when the identity
// is gone.
Future<void> exportOf(IdentityViewDeps deps, Navigator& over, std::string publicKey) {
  std::shared_ptr<const app::IdentityAccount> identity;
  // The identity is looked up at the moment of export, as it may have been deleted since the page
  // was opened. The shared pointer then keeps the account alive even if it leaves the list.
  if (auto identities = identitiesOf(&deps.services)) {
    for (const auto& account : identities->identities()) {
      if (account && account->publicKey() == publicKey) identity = account;
    }
  }
  if (!identity) throw StateError("identity not found");
  Future<void> shown = openExportIdentity(std::move(deps), over, std::move(identity));
  co_await shown;
}

// Builds the page in a fixed order: the closures are filled, the model takes them, the view takes
// the model, and last the view goes into `slot` and the page. Nothing may read `deps` after the
// model has taken it.
std::unique_ptr<Page> detailPage(const IdentitiesPaneParts& parts, const PageContext& context, const std::string& key,
                                 std::function<void()> rootClosed) {
  Services* registry = &parts.services;
  app::StartupController* controller = parts.controller;
  auto slot = std::make_shared<QPointer<QWidget>>();
  Navigator* navigator = &context.navigator;
  const LifeRef life = context.life;
  const std::function<l10n::Formats()> formats = parts.formats;
  // A `piecesOf` function wins over the ready-made pieces, since it can bind them to this page's
  // own navigator.
  const IdentityPieces pieces = parts.piecesOf ? parts.piecesOf(context) : parts.pieces;
  IdentityDetailScreen::Deps deps;
  // No manager and no current identity look the same to the model: both give no key.
  deps.activeKey = [registry]() -> std::optional<std::string> {
    auto identities = identitiesOf(registry);
    if (!identities || !identities->currentIdentity()) return std::nullopt;
    return identities->currentIdentity()->publicKey();
  };
  deps.identityCount = [registry]() -> std::size_t {
    auto identities = identitiesOf(registry);
    return identities ? identities->identities().size() : 0;
  };
  // The profile service and the profile sync are read once, while the page is built; one
  // registered later is not seen by this page, unlike the services looked up inside the closures.
  IdentityDetailScreen::useProfiles(deps, profilesOf(registry));
  deps.profileSync = registry->read<app::ProfileSyncService>();
  deps.p2pStarted = [registry] {
    auto c = coordinatorOf(registry);
    return c && c->isRunning();
  };
  deps.ownPeerId = [registry]() -> std::optional<std::string> {
    auto c = coordinatorOf(registry);
    return c ? c->peerId() : std::nullopt;
  };
  deps.listed = [registry] {
    auto d = directoryOf(registry);
    return d && d->listed();
  };
  deps.joinDirectory = [registry](std::string name, std::optional<std::string> bio) -> Future<bool> {
    auto d = directoryOf(registry);
    if (!d) co_return false;
    co_return co_await d->joinDirectory(app::identity_services::DisplayName(std::move(name)),
                                        app::identity_services::Bio(std::move(bio)));
  };
  deps.leaveDirectory = [registry]() -> Future<bool> {
    auto d = directoryOf(registry);
    if (!d) co_return false;
    co_return co_await d->leaveDirectory();
  };
  // A missing switcher is an error, so it can be told from a switch that was tried and answered
  // false.
  deps.switchToIdentity = [registry](std::string publicKey) -> Future<bool> {
    auto* switcher = switcherOf(registry);
    if (!switcher) throw StateError("identity switch not available");
    const bool switched = co_await switcher->switchToIdentity(std::move(publicKey));
    // What reads the active identity through the tour's listeners (the
    // callouts, the phrase reminder) reads it again.
    if (switched) GuidedTour::instance().notify();
    co_return switched;
  };
  deps.confirmSwitch = [navigator, formats] { return showSwitchDialog(*navigator, formats); };
  // Without an editor piece `editProfile` stays unset, and likewise `exportIdentity` below without
  // its piece.
  if (pieces.profileEditor) {
    ProfileEditorFactory editor = pieces.profileEditor;
    deps.editProfile = [navigator, editor](ProfileEditInput input) {
      return showProfileEditor(*navigator, editor, std::move(input));
    };
  }
  if (pieces.exportIdentity) {
    auto exportIdentity = pieces.exportIdentity;
    deps.exportIdentity = [navigator, exportIdentity, key] { return exportIdentity(*navigator, key); };
  }
  // Decided once from the pieces, so the deletion dialogs offer an export exactly when this page
  // has a way to open one.
  const bool offerExport = pieces.exportIdentity != nullptr;
  deps.refuseOnlyIdentity = [navigator, formats] { return showOnlyIdentityRefusal(*navigator, formats); };
  deps.confirmDelete = [navigator, formats, offerExport] {
    return showDeleteConfirmation(*navigator, formats, offerExport);
  };
  deps.warnDestroy = [navigator, formats, offerExport](bool only) {
    return showDestroyWarning(*navigator, formats, only, offerExport);
  };
  deps.confirmDestroy = [navigator, formats](std::shared_ptr<DestroyConfirmation> confirmation) {
    return showDestroyConfirmation(*navigator, std::move(confirmation), formats);
  };
  deps.showProgress = [navigator](std::shared_ptr<NukeProgress> progress, LifeRef) {
    return showNukeProgress(*navigator, std::move(progress));
  };
  deps.confirmDevice = [registry](std::string reason) -> Future<bool> {
    // Without the app lock nothing can confirm: the deletion is refused.
    auto lock = registry->read<app::AppLockService>();
    if (!lock) co_return false;
    co_return co_await lock->confirm(std::move(reason));
  };
  deps.nuke = [registry, controller](std::string publicKey, bool remote, std::function<void(app::NukeStep)> onStep) {
    return runNuke(registry, controller, std::move(publicKey), remote, std::move(onStep));
  };
  deps.tourExportPassed = [] { GuidedTour::instance().passed(TourMark::exportPhrase); };
  deps.tourChanged = [] { GuidedTour::instance().notify(); };
  std::shared_ptr<Clipboard> clipboard = parts.clipboard;
  // Without a clipboard the copy does nothing and reports nothing.
  deps.copyToClipboard = [clipboard](const std::string& text) {
    if (clipboard) clipboard->writeText(text);
  };
  deps.closePage = [navigator, life, rootClosed] {
    // A close can arrive after a long wait, when the page is already gone; then it neither pops
    // nor reports.
    if (!life.alive()) return;
    // The stack keeps its first page: its close is reported instead.
    if (!navigator->pop(true)) rootClosed();
  };
  deps.popToFirst = [navigator, life] {
    if (life.alive()) navigator->popUntilFirst();
  };
  deps.snacks = parts.snacks;
  deps.showError = errorSnacksOf(registry, parts.formats, slot);
  deps.formats = parts.formats;
  deps.identityKeys = [registry] {
    std::vector<std::string> keys;
    if (auto identities = identitiesOf(registry)) {
      for (const auto& account : identities->identities()) keys.push_back(account->publicKey());
    }
    return keys;
  };
  auto model = std::make_unique<IdentityDetailScreen>(key, std::move(deps), context.life);
  IdentityPieces shown = pieces;
  // A callout supplied with the pieces is kept; the tour's own is the fallback.
  if (!shown.exportCallout) {
    shown.exportCallout = [formats](QWidget* item) -> QWidget* {
      return new TourCallout(TourMark::exportPhrase, item, TourOutline::rounded(8), false, formats);
    };
  }
  // Subscribes `redraw` to the directory and returns the function that ends the subscription, or
  // null when there is no directory, so the receiver has to test it before calling.
  std::function<std::function<void()>(std::function<void()>)> watchDirectory =
      [registry](std::function<void()> redraw) -> std::function<void()> {
    auto directory = directoryOf(registry);
    if (!directory) return nullptr;
    const std::uint64_t id = directory->addListener(std::move(redraw));
    // Held weakly, so that an open page does not keep the directory alive; if it is gone by then,
    // there is no listener left to remove.
    std::weak_ptr<app::identity_services::DirectoryService> held = directory;
    return [held, id] {
      if (auto d = held.lock()) d->removeListener(id);
    };
  };
  auto* view = new IdentityDetailView(std::move(model), parts.formats, std::move(shown), std::move(watchDirectory));
  *slot = view;
  return std::make_unique<WidgetPage>(view);
}

Route<bool> importRoute(const IdentitiesPaneParts& parts) {
  Services* registry = &parts.services;
  // The parts are copied because the factory runs later, when the route is pushed, and the
  // reference passed in may have ended by then.
  const IdentitiesPaneParts copy = parts;
  PageFactory page = [copy, registry](const PageContext& context) -> std::unique_ptr<Page> {
    auto slot = std::make_shared<QPointer<QWidget>>();
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    ImportIdentityMnemonicScreen::Deps deps;
    std::shared_ptr<Clipboard> clipboard = copy.clipboard;
    deps.readClipboard = [clipboard]() -> Future<std::string> {
      // No clipboard reads as empty text, so a paste without one is no error.
      if (!clipboard) co_return std::string();
      co_return co_await clipboard->readText();
    };
    deps.validateWords = [](std::string phrase) -> Future<bool> {
      co_return co_await app::CryptoUtils::validateWords(phrase);
    };
    deps.derivePublicKey = [](crypto::SecretBytes phrase) {
      return app::IdentityAccountManager::derivePublicKey(std::move(phrase));
    };
    // Without a manager the answer is that the key is not known; the creation below is then what
    // fails.
    deps.hasIdentityWithPublicKey = [registry](const std::string& key) {
      auto identities = identitiesOf(registry);
      return identities && identities->hasIdentityWithPublicKey(key);
    };
    deps.createIdentity = [registry](crypto::SecretBytes phrase) -> Future<void> {
      auto identities = identitiesOf(registry);
      if (!identities) throw StateError("identities not available");
      co_await identities->createIdentityAccount(std::move(phrase), false);
    };
    // The program's preferences outlive the page: held, not owned.
    if (host::Preferences* held = copy.controller ? copy.controller->backupOptions().preferences : nullptr) {
      // A shared pointer built over an empty owner points to the preferences but never deletes
      // them, which lets the store take its usual type. With no controller or no preferences
      // `markEnteredPhrase` stays unset.
      auto phrases =
          std::make_shared<app::PhraseSavedStore>(std::shared_ptr<host::Preferences>(std::shared_ptr<void>(), held));
      deps.markEnteredPhrase = [phrases](std::string publicKey) {
        return phrases->markEnteredPhraseWrittenDown(std::move(publicKey));
      };
    }
    // The result completes the pushed route, so whoever pushed it learns whether an identity was
    // imported. Once the page's life has ended nothing is popped.
    deps.close = [navigator, life](bool result) {
      if (life.alive()) navigator->pop(result);
    };
    deps.snacks = copy.snacks;
    deps.showError = errorSnacksOf(registry, copy.formats, slot);
    deps.formats = copy.formats;
    auto model = std::make_unique<ImportIdentityMnemonicScreen>(std::move(deps), context.life);
    auto* view = new ImportIdentityMnemonicView(std::move(model), copy.formats);
    *slot = view;
    return std::make_unique<WidgetPage>(view);
  };
  return Route<bool>{"identity-import", std::move(page), nullptr};
}

}  // namespace identities_pane_routes

// Each piece keeps its own copy of `deps`, so the pieces may outlive this call. The cards open
// their screens over the navigator of `context`, while the export uses the navigator it is given
// when called.
IdentityPieces identityPiecesOver(IdentityViewDeps deps, const PageContext& context) {
  using identities_pane_routes::withOwnLife;
  Navigator* navigator = &context.navigator;
  IdentityPieces pieces;
  pieces.profileEditor = [deps](const ProfileEditInput& input, std::function<void(std::optional<ProfileEdit>)> done,
                                const LifeRef& life) -> QWidget* {
    // Closing the editor without a result is passed on as no edit, which differs from an edit
    // whose fields are unchanged.
    auto close = [done = std::move(done)](std::optional<EditProfileResult> result) {
      if (!result) {
        done(std::nullopt);
        return;
      }
      done(identities_pane_routes::profileEditOf(std::move(*result)));
    };
    return makeEditProfileView(deps, input.profile, input.currentAvatar, input.currentBanner, std::move(close), life);
  };
  pieces.paymentKeyCard = [deps, navigator]() -> QWidget* {
    // The card's maker is given no life by its caller, unlike the editor above, so the card gets
    // one of its own. Capturing by reference is sound because `withOwnLife` calls the function
    // before it returns.
    return withOwnLife([&](const LifeRef& life) -> QWidget* { return makePaymentKeyCard(deps, *navigator, life); });
  };
  pieces.websiteLinkCard = [deps, navigator]() -> QWidget* {
    return withOwnLife([&](const LifeRef& life) -> QWidget* { return makeWebsiteLinkCard(deps, *navigator, life); });
  };
  pieces.exportIdentity = [deps](Navigator& over, const std::string& publicKey) {
    return identities_pane_routes::exportOf(deps, over, publicKey);
  };
  return pieces;
}

Future<void> exportActiveIdentity(IdentityViewDeps deps, Navigator& over) {
  std::shared_ptr<app::IdentityAccountManager> identities = identities_pane_routes::identitiesOf(&deps.services);
  // With no active identity this finishes without error, shows nothing and leaves the tour as it
  // was.
  if (!identities || !identities->currentIdentity()) co_return;
  // The account is held from here on, so a switch of identity while the screen is open does not
  // change which one is exported.
  std::shared_ptr<const app::IdentityAccount> identity = identities->currentIdentity();
  // The tour's step counts as passed before the screen opens, so it stays passed even if the user
  // leaves without exporting.
  GuidedTour::instance().passed(TourMark::exportPhrase);
  Future<void> shown = openExportIdentity(std::move(deps), over, std::move(identity));
  co_await shown;
}

ShellRoutes::PaneRoot identitiesPaneRoot(IdentitiesPaneParts parts) {
  // The parts are captured by value, so the returned function can build the root page again long
  // after this call.
  return [parts](const PageContext& context, DesktopShellModel&) -> std::unique_ptr<Page> {
    Services* registry = &parts.services;
    auto slot = std::make_shared<QPointer<QWidget>>();
    Navigator* pane = &context.navigator;
    IdentitiesPaneModel::Deps deps;
    deps.identityKeys = [registry] {
      std::vector<std::string> keys;
      if (auto identities = identities_pane_routes::identitiesOf(registry)) {
        for (const auto& account : identities->identities()) keys.push_back(account->publicKey());
      }
      return keys;
    };
    deps.activeKey = [registry]() -> std::optional<std::string> {
      auto identities = identities_pane_routes::identitiesOf(registry);
      if (!identities || !identities->currentIdentity()) return std::nullopt;
      return identities->currentIdentity()->publicKey();
    };
    deps.getAllIdentitySummaries = [registry] {
      return identities_pane_routes::profilesOf(registry)->getAllIdentitySummaries();
    };
    deps.generatePhrase = [] { return app::CryptoUtils::generateMnemonic(); };
    deps.createIdentityAccount = [registry](crypto::SecretBytes phrase) -> Future<void> {
      auto identities = identities_pane_routes::identitiesOf(registry);
      if (!identities) throw StateError("identities not available");
      co_await identities->createIdentityAccount(std::move(phrase), false);
    };
    std::shared_ptr<Clipboard> clipboard = parts.clipboard;
    deps.copyToClipboard = [clipboard](const std::string& text) {
      if (clipboard) clipboard->writeText(text);
    };
    deps.snacks = parts.snacks;
    deps.showError = identities_pane_routes::errorSnacksOf(registry, parts.formats, slot);
    deps.formats = parts.formats;
    auto model = std::make_unique<IdentitiesPaneModel>(std::move(deps), context.life);
    // Taken before the model moves into the view. The pointer stays good only as long as the view
    // owns the model, so the closures below that use it check the page's life first.
    IdentitiesPaneModel* held = model.get();
    IdentitiesPaneView::DetailPage detail = [parts](const PageContext& page, const std::string& key,
                                                    std::function<void()> rootClosed) {
      return identities_pane_routes::detailPage(parts, page, key, std::move(rootClosed));
    };
    const LifeRef life = context.life;
    std::function<void()> openAdd = [parts, pane, held, life] {
      IdentityImportOptionsSheet::Deps sheet;
      const std::function<l10n::Formats()> formats = parts.formats;
      sheet.showSheet = [pane, formats] { return showIdentityImportOptions(*pane, formats); };
      // A new route is made for each opening of the sheet, and the sheet's closure keeps its own
      // copy, so the push may happen after this function has returned.
      const Route<bool> route = identities_pane_routes::importRoute(parts);
      sheet.pushImport = [pane, route] { return pane->push(route); };
      // The sheet reports through one of two callbacks: the first creates a new identity in the
      // model, the second tells the model that one was imported. Either may run after the pane has
      // closed, when `held` would point to a deleted model; the life check then turns it into
      // nothing.
      IdentityImportOptionsSheet::show(
          std::move(sheet),
          [held, life] {
            if (life.alive()) ignore(held->createIdentity());
          },
          [held, life] {
            if (life.alive()) held->imported();
          });
    };
    auto* view = new IdentitiesPaneView(std::move(model), parts.formats, std::move(detail), std::move(openAdd));
    *slot = view;
    return std::make_unique<WidgetPage>(view);
  };
}

}  // namespace qm::ui
