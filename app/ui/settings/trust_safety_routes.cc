/*
 * Wires the blocking, report, privacy, message box and mailbox screens to live services by filling
 * the Deps structs of their models and views with small lambdas. The lambdas hold a pointer to the
 * service registry and look a service up when called, so a screen sees what is registered at that
 * moment; the registry has to outlive them. Peer-session objects are read just as late from static
 * members of StartupController. Where a service is missing, reads and directory calls answer
 * empty, false or no value, while blocking, reporting and mailbox calls throw.
 * connectTrustAndPrivacyScreens finally stores the page factories in ShellRoutes.
 */
#include "app/ui/settings/trust_safety_routes.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/models/error_code.h"
#include "app/services/blocks.h"
#include "app/services/brc100_identity_publisher.h"
#include "app/services/directory_service.h"
#include "app/services/identity_account.h"
#include "app/services/identity_account_manager.h"
#include "app/services/message_box_advertiser.h"
#include "app/services/message_box_host_store.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/startup/peer_session_start.h"
#include "app/services/startup/startup_controller.h"
#include "app/services/trust_safety_services.h"
#include "app/services/user_profile_service.h"
#include "app/ui/core/services.h"
#include "app/ui/widgets/model/program_services.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/settings/privacy_views.h"
#include "app/ui/settings/trust_safety_views.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/error_message.h"
#include "app/ui/widgets/widget_parts.h"
#include "platform/host/preferences.h"
#include "relay/document_handler.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace trust_safety_routes {

using Coordinator = app::p2p_service::TollamereP2PCoordinator;

// Gives the concrete block list, which has the writing calls, from the general entry in the
// registry. The result is null when the registered object is of another class, so callers test it
// before use.
std::shared_ptr<app::IdentityBlockList> blockListOf(Services& services) {
  return std::dynamic_pointer_cast<app::IdentityBlockList>(services.read<app::BlockList>());
}

// `formats` is handed on as a function and not called here, so the language is not fixed when the
// callback is made. The registry is held by bare pointer and must outlive the callback.
std::function<SnackMessage(const std::exception_ptr&, const std::string&)> errorSnacks(Services* registry,
                                                                                      std::function<l10n::Formats()> formats) {
  return [registry, formats](const std::exception_ptr& error, const std::string& lead) {
    return errorSnackBar(nullptr, *registry, formats, error, lead);
  };
}

// Tries the service behind the app-level adapter first, then the directory service registered
// under its own type. An adapter that holds no service yet counts as absent, so the lookup falls
// through to the second entry. The result may still be null.
std::shared_ptr<app::identity_services::DirectoryService> directoryOf(Services& services) {
  if (auto adapter = services.read<app::DirectoryService>()) {
    if (auto real = adapter->service()) return real;
  }
  return services.read<app::identity_services::DirectoryService>();
}

// No value covers two cases alike: no account manager in the registry, and a manager without a
// current identity.
std::optional<std::string> identityKeyOf(Services& services) {
  auto identities = services.read<app::IdentityAccountManager>();
  if (!identities || !identities->currentIdentity()) return std::nullopt;
  return identities->currentIdentity()->publicKey();
}

// Neither function runs here. `content` builds a fresh widget when the page is made, and
// settingsPageFrame takes that widget into its scroll area; `title` stays a function so that the
// heading can be written again after a language change.
PageFactory framedPage(std::function<QWidget*(const PageContext&)> content, std::function<std::string()> title) {
  return widgetPage(
      [content, title](const PageContext& context) -> QWidget* { return settingsPageFrame(title, content(context)); });
}

}  // namespace trust_safety_routes

AskYesNo askOn(Navigator& navigator) {
  Navigator* pane = &navigator;
  // The question is taken by value because it has to live on in this coroutine and in the sheet's
  // builder after the caller's own copy is gone. `pane` stays a bare pointer, so the navigator
  // must still exist when a question is asked.
  return [pane](YesNoQuestion question) -> Future<std::optional<bool>> {
    SheetBuilder builder = [question](const PageContext& context) -> QWidget* {
      auto* body = roleLabel(QString(), TextRole::bodyMedium, nullptr, true);
      // Hosts and folder paths from outside sit in the question's text.
      setOutsideText(*body, fromUtf8(question.text));
      auto* card = new DialogCard("", fromUtf8(question.title), body);
      // The buttons pop the navigator the sheet itself was given in its context, which need not be
      // the object the question was asked on.
      Navigator* nav = &context.navigator;
      QPushButton* no = card->addButton(fromUtf8(question.cancel));
      no->setObjectName("dialog-cancel");
      // Cancel answers false, not an empty result. An empty optional is left for a dialog closed
      // some other way, so a caller can tell a refusal from a dismissal.
      QObject::connect(no, &QPushButton::clicked, card, [nav] { nav->pop(false); });
      QPushButton* yes = card->addButton(fromUtf8(question.confirm));
      yes->setObjectName("dialog-confirm");
      // The kind is set before the error colour below, which then marks the confirming button of a
      // destructive question.
      setButtonKind(yes, question.filledConfirm ? ButtonKind::filled : ButtonKind::text);
      if (question.destructive) {
        setTextColour(yes, &ColorScheme::error);
      }
      QObject::connect(yes, &QPushButton::clicked, card, [nav] { nav->pop(true); });
      // Hosts and names from outside sit in the question's text.
      if (question.again) followQuestionTexts(card, body, no, yes, question.again, true);
      return card;
    };
    Future<std::optional<bool>> shown =
        showAdaptiveSheet<bool>(std::move(builder), *pane, std::nullopt, QString(), fromUtf8(question.title));
    const std::optional<bool> answer = co_await shown;
    co_return answer;
  };
}

BlockingDeps blockingDepsOver(const TrustPageParts& parts, Navigator& navigator) {
  // `parts.services` is a reference, so this is the address of the registry and not of a member of
  // `parts`. That is why the lambdas below stay valid after the `parts` argument has gone out of
  // scope.
  Services* registry = &parts.services;
  BlockingDeps d;
  // Reading goes through the general Blocks entry, while the two writing calls below ask for the
  // concrete IdentityBlockList. State can therefore be shown even where blocking itself would
  // throw.
  d.blocks = [registry]() { return registry->read<app::Blocks>(); };
  d.block = [registry](std::string peerId, std::optional<std::string> name) -> Future<void> {
    auto list = trust_safety_routes::blockListOf(*registry);
    if (!list) throw StateError("Identity Db database not initialized");
    // `list` is a local of the coroutine, so the block list is kept alive until the write has
    // finished, even if the registry drops it meanwhile.
    co_await list->block(std::move(peerId), std::move(name));
  };
  // Same path as block: the list is looked up per call, and a missing one throws instead of
  // passing for a successful unblock.
  d.unblock = [registry](std::string peerId) -> Future<void> {
    auto list = trust_safety_routes::blockListOf(*registry);
    if (!list) throw StateError("Identity Db database not initialized");
    co_await list->remove(std::move(peerId));
  };
  d.ask = askOn(navigator);
  d.snacks = parts.snacks;
  d.errorSnack = trust_safety_routes::errorSnacks(registry, parts.formats);
  d.formats = parts.formats;
  return d;
}

BlockingEntries blockingEntries(TrustPageParts parts, std::function<Navigator*()> navigator) {
  BlockingEntries entries;
  Services* registry = &parts.services;
  // Both the block state and the words are fetched on each call, so asking for the label again
  // after a block or a language change gives the new text.
  entries.blockLabel = [registry, parts](const std::string& peerId, const std::string& name) {
    const std::shared_ptr<app::Blocks> blocks = blocksOf(*registry);
    return blockLabel(blocks.get(), parts.formats().words(), peerId, name);
  };
  entries.toggleBlock = [parts, navigator](const std::string& peerId, const std::string& name) {
    // The pane is asked for at the moment of the click, since the one in front may have changed
    // since the entries were made. With no navigator function, or a null answer from it, the click
    // does nothing.
    Navigator* pane = navigator ? navigator() : nullptr;
    if (pane == nullptr) return;
    toggleBlock(blockingDepsOver(parts, *pane), peerId, name);
  };
  // Unlike toggleBlock above, the card takes the navigator of the page it is built for, so its
  // dialog shows on that page's pane.
  entries.blockedPersonCard = [parts](const PageContext& context, const std::string& peerId,
                                      const std::string& name) -> std::unique_ptr<Page> {
    return std::make_unique<WidgetPage>(new BlockedPersonCard(blockingDepsOver(parts, context.navigator), peerId, name));
  };
  return entries;
}

namespace trust_safety_routes {

// Implements the shared ReportSheet interface over the registry. It holds just the parts; the
// state of one report lives in the model made when the sheet opens, so the same object can serve
// many reports.
class TrustSafetyReportSheet final : public ReportSheet {
 public:
  explicit TrustSafetyReportSheet(TrustPageParts parts) : parts_(std::move(parts)) {}

  // Applies the same cast as the sending step further down, so the offer to report follows what
  // sending will need. Sending repeats the test, because the service may change between the two.
  bool canReport() const override {
    return std::dynamic_pointer_cast<app::IdentityContentReports>(parts_.services.read<app::ContentReports>()) !=
           nullptr;
  }

  Future<bool> reportSomething(Navigator& navigator, ReportSubject subject) override {
    // A copy in the coroutine frame, so the flow does not lean on `parts_` while it waits for the
    // user. The lambdas below take copies of this one in turn.
    const TrustPageParts parts = parts_;
    Services* registry = &parts.services;
    Navigator* pane = &navigator;
    // Taken before the sheet is pushed, while the page on top is still the one the report started
    // from. Taken later, it would follow the sheet instead of the caller.
    const LifeRef caller = navigator.top().life();
    ReportFlowDeps flow;
    // Opens the sheet and finishes with a ReportSent after a sent report, or with no value when
    // the sheet is closed without one.
    flow.showSheet = [parts, registry, pane](ReportSubject s) -> Future<std::optional<ReportSent>> {
      SheetBuilder builder = [parts, registry, s](const PageContext& context) -> QWidget* {
        Navigator* nav = &context.navigator;
        const LifeRef life = context.life;
        ReportSheetModel::Deps d;
        // Asked through the registry at call time; without a block list the person counts as not
        // blocked.
        d.isBlocked = [registry](const std::string& peerId) {
          const auto blocks = blocksOf(*registry);
          return blocks && blocks->isBlocked(peerId);
        };
        d.report = [registry](app::ReportSubject subject, app::ReportReason reason,
                              std::string comment) -> Future<app::ReportDelivery> {
          auto reports =
              std::dynamic_pointer_cast<app::IdentityContentReports>(registry->read<app::ContentReports>());
          // Throws the report service's own kind of error, so a missing store is told to the model
          // as a report that was not sent.
          if (!reports) throw app::ReportNotSent("not stored");
          co_return co_await reports->report(std::move(subject), reason, std::move(comment));
        };
        // Borrows just the block function from a full BlockingDeps. Blocking from the sheet thus
        // runs the same code as the block menu, but without that path's yes/no question.
        d.block = blockingDepsOver(parts, *nav).block;
        d.close = [nav, life](ReportSent sent) {
          // The result of sending can arrive after the sheet has gone. pop names no page, so
          // without this test a late result could close a page other than the sheet.
          if (life.alive()) nav->pop(sent);
        };
        d.formats = parts.formats;
        auto model = std::make_unique<ReportSheetModel>(s, std::move(d), life);
        return new ReportSheetView(std::move(model), [nav, life] {
          if (life.alive()) nav->pop();
        });
      };
      Future<std::optional<ReportSent>> shown = showAdaptiveSheet<ReportSent>(std::move(builder), *pane);
      co_return co_await shown;
    };
    // Lets the flow ask, after its waits, whether the page that started the report still exists.
    flow.callerShown = [caller] { return caller.alive(); };
    flow.snacks = parts.snacks;
    flow.openMyReports = [parts, pane, caller] {
      // This may run long after the report was sent, for example from a snack bar action. `pane`
      // is used just while the calling page is alive.
      if (caller.alive()) pane->push(myReportsRoute(parts));
    };
    flow.formats = parts.formats;
    // The qualifier is needed: the member function has the same name and would hide the free
    // function that runs the flow.
    co_return co_await ui::reportSomething(std::move(flow), std::move(subject));
  }

 private:
  TrustPageParts parts_;
};

}  // namespace trust_safety_routes

// Hands the sheet out as the general ReportSheet, so the widgets that use it need not know the
// class above.
std::shared_ptr<ReportSheet> makeReportSheet(TrustPageParts parts) {
  return std::make_shared<trust_safety_routes::TrustSafetyReportSheet>(std::move(parts));
}

// The factory captures its own copy of the parts and none of the caller's state. That lets it
// serve two ways: pushed as a route from a pane, or lifted out of the route as the "reports"
// settings screen.
Route<NoResult> myReportsRoute(TrustPageParts parts) {
  PageFactory page = trust_safety_routes::framedPage(
      [parts](const PageContext& context) -> QWidget* {
        Services* registry = &parts.services;
        Navigator* nav = &context.navigator;
        MyReportsModel::Deps d;
        d.reports = [registry] {
          // An outbox that is missing or of another class gives an empty list, which the page
          // shows as having no reports.
          auto outbox = std::dynamic_pointer_cast<app::IdentityReportOutbox>(registry->read<app::ReportOutbox>());
          return outbox ? outbox->reports() : std::vector<app::ReportMail>{};
        };
        d.notices = [registry] {
          auto notices =
              std::dynamic_pointer_cast<app::IdentityTrustSafetyNotices>(registry->read<app::TrustSafetyNotices>());
          return notices ? notices->notices() : std::vector<app::TrustSafetyNotice>{};
        };
        d.markAllRead = [registry]() -> Future<void> {
          auto notices =
              std::dynamic_pointer_cast<app::IdentityTrustSafetyNotices>(registry->read<app::TrustSafetyNotices>());
          // With no notices service there is nothing to mark, and the call completes without an
          // error.
          if (notices) co_await notices->markAllRead();
        };
        d.onOutboxChange = [registry](std::function<void()> f) -> std::function<void()> {
          // A std::function must be copyable, so the watch sits behind a shared pointer: copies of
          // the returned function share one watch, and calling one of them cancels it for the
          // rest.
          auto watch = std::make_shared<ServiceWatch>(registry->watch<app::ReportOutbox>(std::move(f)));
          return [watch] { watch->cancel(); };
        };
        d.onNoticesChange = [registry](std::function<void()> f) -> std::function<void()> {
          auto watch = std::make_shared<ServiceWatch>(registry->watch<app::TrustSafetyNotices>(std::move(f)));
          return [watch] { watch->cancel(); };
        };
        d.formats = parts.formats;
        auto model = std::make_unique<MyReportsModel>(std::move(d), context.life);
        return new MyReportsView(std::move(model), parts.formats, parts.opener,
                                 [parts, nav, registry](const app::ReportMail& report) {
                                   // Opens one report on its own page. The report is captured by
                                   // value, so the page goes on showing the one that was clicked
                                   // even if the list behind it is rebuilt.
                                   PageFactory detail = trust_safety_routes::framedPage(
                                       [parts, registry, report](const PageContext&) -> QWidget* {
                                         auto notices = [registry] {
                                           auto n = std::dynamic_pointer_cast<app::IdentityTrustSafetyNotices>(
                                               registry->read<app::TrustSafetyNotices>());
                                           return n ? n->notices() : std::vector<app::TrustSafetyNotice>{};
                                         };
                                         // Here the watch itself is returned, not a cancel
                                         // function as above, because MyReportView stores it as a
                                         // member.
                                         auto watch = [registry](std::function<void()> f) {
                                           return registry->watch<app::TrustSafetyNotices>(std::move(f));
                                         };
                                         return new MyReportView(report, notices, watch, parts.formats, parts.opener);
                                       },
                                       [parts] { return l10n::AppLocalizations(parts.formats().words()).myReportsReportTitle(); });
                                   nav->push(Route<NoResult>{"my-report", std::move(detail), nullptr});
                                 });
      },
      [parts] { return l10n::AppLocalizations(parts.formats().words()).myReportsTitle(); });
  return Route<NoResult>{"my-reports", std::move(page), nullptr};
}

namespace trust_safety_routes {

// The deps take no navigator, so the same set works whether the privacy page is a settings screen
// or is pushed over another page. Optional answers tell the model that a part is absent, which
// differs from being switched off.
PrivacySwitchesModel::Deps privacyDeps(const TrustPageParts& parts) {
  Services* registry = &parts.services;
  PrivacySwitchesModel::Deps d;
  d.identityKey = [registry] { return identityKeyOf(*registry); };
  d.publisher = []() -> std::optional<PrivacySwitchesModel::Publisher> {
    auto publisher = app::StartupController::identityPublisher.get();
    host::Preferences* preferences = app::StartupController::peerSessionContext.preferences;
    // Both objects are needed: the state is read from the preferences by key, the switch is thrown
    // on the publisher. With one of them missing the whole group is reported absent rather than
    // half working.
    if (!publisher || preferences == nullptr) return std::nullopt;
    PrivacySwitchesModel::Publisher p;
    p.isEnabled = [preferences](std::string key) { return app::Brc100IdentityPublisher::isEnabled(*preferences, key); };
    p.setEnabled = [publisher](bool on) { return publisher->setEnabled(on); };
    return p;
  };
  // Looked up again on each call, since start-up may set or replace the advertiser while the page
  // is open.
  d.advertiser = []() -> std::optional<PrivacySwitchesModel::Advertiser> {
    auto advertiser = app::StartupController::messageBoxAdvertiser.get();
    if (!advertiser) return std::nullopt;
    PrivacySwitchesModel::Advertiser a;
    a.status = [advertiser] { return advertiser->status(); };
    a.advertise = [advertiser] { return advertiser->advertise(); };
    a.withdraw = [advertiser] { return advertiser->withdraw(); };
    return a;
  };
  // An empty name means there is no host store; otherwise the host is cut down to its bare name
  // for display.
  d.hostName = [] {
    auto hosts = app::StartupController::peerSessionContext.messageBoxHosts;
    return hosts ? bareHostName(hosts->host()) : std::string();
  };
  d.listed = [registry] {
    auto directory = directoryOf(*registry);
    return directory && directory->listed();
  };
  // False covers both a missing directory and a join that the directory itself answered with
  // false; an exception from the directory passes through to the caller.
  d.joinDirectory = [registry](std::string name, std::optional<std::string> bio) -> Future<bool> {
    auto directory = directoryOf(*registry);
    if (!directory) co_return false;
    co_return co_await directory->joinDirectory(app::identity_services::DisplayName(std::move(name)),
                                                app::identity_services::Bio(std::move(bio)));
  };
  d.leaveDirectory = [registry]() -> Future<bool> {
    auto directory = directoryOf(*registry);
    if (!directory) co_return false;
    co_return co_await directory->leaveDirectory();
  };
  // Passes on just the display name and the bio of the stored profile. A missing profile service
  // and an unknown key look the same to the model.
  d.profile = [registry](std::string key) -> Future<std::optional<PrivacySwitchesModel::Profile>> {
    auto profiles = registry->read<app::UserProfileService>();
    if (!profiles) co_return std::nullopt;
    std::optional<app::UserProfile> stored = co_await profiles->getUserProfile(std::move(key));
    if (!stored) co_return std::nullopt;
    co_return PrivacySwitchesModel::Profile{stored->displayName, stored->bio};
  };
  // No value means that no answer came: there is no coordinator, it is not started, or it returned
  // nothing. Otherwise the status is passed on as it is, refusals included, so the caller has to
  // judge the number itself.
  d.putDocument = [registry](crypto::Bytes content, std::string type,
                             std::string path) -> Future<std::optional<std::int64_t>> {
    auto coordinator = coordinatorIn(*registry);
    if (!coordinator || !coordinator->isStarted()) co_return std::nullopt;
    std::optional<relay::DocumentPutResponse> answer =
        co_await coordinator->bellwakePutDocument(std::move(content), std::move(type), std::move(path));
    if (!answer) co_return std::nullopt;
    co_return answer->status;
  };
  d.readPresencePreference = []() -> std::optional<bool> {
    host::Preferences* preferences = app::StartupController::peerSessionContext.preferences;
    if (preferences == nullptr) return std::nullopt;
    return preferences->getBool(kPresencePreference);
  };
  // Without a preference store the write is dropped and the future still completes normally. A
  // completed call is thus no proof that the choice was stored.
  d.writePresencePreference = [](bool on) -> Future<void> {
    host::Preferences* preferences = app::StartupController::peerSessionContext.preferences;
    if (preferences == nullptr) co_return;
    co_await preferences->setBool(kPresencePreference, on);
  };
  d.snacks = parts.snacks;
  d.errorSnack = errorSnacks(registry, parts.formats);
  d.formats = parts.formats;
  return d;
}

// Used twice: as the "privacy" settings screen and as the page pushed from the message box screen.
// Each opening builds a new model, bound to the life of that page.
PageFactory privacyPage(TrustPageParts parts) {
  return framedPage(
      [parts](const PageContext& context) -> QWidget* {
        return new PrivacySwitchesView(std::make_unique<PrivacySwitchesModel>(privacyDeps(parts), context.life));
      },
      [parts] { return l10n::AppLocalizations(parts.formats().words()).directoryPrivacyTitle(); });
}

}  // namespace trust_safety_routes

void connectTrustAndPrivacyScreens(ShellRoutes& routes, TrustPageParts parts) {
  using namespace trust_safety_routes;
  Services* registry = &parts.services;
  // Decided once, when the routes are connected. Without a host store at that moment the key is
  // not added, so this function has to run after the peer session context has been filled.
  if (app::StartupController::peerSessionContext.messageBoxHosts) {
    routes.settingsScreens["messagebox"] = framedPage(
        [parts](const PageContext& context) -> QWidget* {
          MessageBoxSettingsModel::Deps d;
          // Read again when the page is built, so the page works on the host store of that moment
          // and not on the one tested above.
          d.hosts = app::StartupController::peerSessionContext.messageBoxHosts;
          d.advertiser = []() -> std::optional<MessageBoxSettingsModel::Advertiser> {
            auto advertiser = app::StartupController::messageBoxAdvertiser.get();
            if (!advertiser) return std::nullopt;
            // This page gets status and advertise; withdrawing is offered through the privacy
            // page's deps.
            MessageBoxSettingsModel::Advertiser a;
            a.status = [advertiser] { return advertiser->status(); };
            a.advertise = [advertiser] { return advertiser->advertise(); };
            return a;
          };
          d.ask = askOn(context.navigator);
          d.snacks = parts.snacks;
          d.errorSnack = errorSnacks(&parts.services, parts.formats);
          d.formats = parts.formats;
          Navigator* nav = &context.navigator;
          // The future completes when the pushed privacy page closes, so the view can wait for the
          // user's return before it goes on.
          auto openPrivacy = [parts, nav]() -> Future<void> {
            Future<std::optional<NoResult>> closed =
                nav->push(Route<NoResult>{"privacy", privacyPage(parts), nullptr});
            co_await closed;
          };
          return new MessageBoxSettingsView(std::make_unique<MessageBoxSettingsModel>(std::move(d), context.life),
                                            openPrivacy);
        },
        [parts] { return l10n::AppLocalizations(parts.formats().words()).messageBoxTitle(); });
  }
  routes.settingsScreens["privacy"] = privacyPage(parts);
  routes.settingsScreens["mailboxes"] = framedPage(
      [parts, registry](const PageContext& context) -> QWidget* {
        MailboxSettingsModel::Deps d;
        d.p2pStarted = [registry] {
          auto c = coordinatorIn(*registry);
          return c && c->isStarted();
        };
        d.listMailboxes = [registry]() -> Future<std::vector<ValueMap>> {
          auto c = coordinatorIn(*registry);
          // Throws instead of answering an empty list, which would look like a user who has no
          // mailboxes.
          if (!c) throw StateError("P2P not started");
          co_return co_await c->listBellwakeMailboxes();
        };
        d.changeType = [registry](std::string current, std::string path, std::string next) -> Future<bool> {
          auto c = coordinatorIn(*registry);
          if (!c) throw StateError("P2P not started");
          co_return co_await c->changeBellwakeMailboxType(std::move(current), std::move(path), std::move(next));
        };
        d.ask = askOn(context.navigator);
        d.snacks = parts.snacks;
        d.errorSnack = errorSnacks(registry, parts.formats);
        d.formats = parts.formats;
        return new MailboxSettingsView(std::make_unique<MailboxSettingsModel>(std::move(d), context.life));
      },
      [parts] { return l10n::AppLocalizations(parts.formats().words()).mailboxTitle(); });
  routes.settingsScreens["blocked"] = framedPage(
      [parts, registry](const PageContext& context) -> QWidget* {
        // The view gets the registry as well as the deps: it watches the block list itself and
        // needs the services for the avatars. Without a block list the page shows as empty.
        return new BlockedPeopleView(*registry, blockingDepsOver(parts, context.navigator), [registry] {
          auto list = blockListOf(*registry);
          return list ? list->blockedPeople() : std::vector<app::BlockedEntry>{};
        });
      },
      [parts] { return l10n::AppLocalizations(parts.formats().words()).blockedPeopleTitle(); });
  // Takes the factory and leaves the route's name behind, because the settings screens are found
  // by their key here.
  routes.settingsScreens["reports"] = myReportsRoute(parts).page;
}

}  // namespace qm::ui
