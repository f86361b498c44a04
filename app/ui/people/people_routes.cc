#include "app/ui/people/people_routes.h"

#include <QtCore/QPointer>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/models/database_service.h"
#include "app/models/db_provider.h"
#include "app/models/db_service.h"
#include "app/services/blocks.h"
#include "app/services/brc100_identity_publisher.h"
#include "app/services/contact_service.h"
#include "app/services/directory_service.h"
#include "app/services/network_folders.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/participant_avatar_service.h"
#include "app/services/peer_sessions/coordinator_mailboxes.h"
#include "app/services/peer_sessions/payment_sessions.h"
#include "app/services/presence_service.h"
#include "app/services/profile_sync_service.h"
#include "app/services/startup/later_services.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/services.h"
#include "app/ui/widgets/model/program_services.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/people/model/people_registry_ports.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/error_message.h"
#include "app/ui/widgets/widget_parts.h"
#include "app/ui/widgets/model/widget_services.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/widget_kinds.h"
#include "app/p2p_worker/p2p_host_messages.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace people_routes {

using ShowError = std::function<void(const SnackHandle&, const std::exception_ptr&, const std::string&)>;

ShowError errorSnacksOf(Services* registry, std::function<l10n::Formats()> formats,
                        std::shared_ptr<QPointer<QWidget>> page) {
  return [registry, formats, page](const SnackHandle& snacks, const std::exception_ptr& error,
                                   const std::string& lead) {
    QWidget* context = page ? page->data() : nullptr;
    snacks.show(errorSnackBar(context, *registry, formats, error, lead));
  };
}

// The delete question as a dialog over the pane: true for Delete, false for
// Cancel, none when it was closed otherwise.
std::function<Future<std::optional<bool>>(DeleteContactDialog)> deleteDialogOn(Navigator& navigator) {
  Navigator* pane = &navigator;
  return [pane](DeleteContactDialog question) -> Future<std::optional<bool>> {
    SheetBuilder builder = [question](const PageContext& context) -> QWidget* {
      auto* body = roleLabel(outsideText(question.text), TextRole::bodyMedium, nullptr, true);
      auto* card = new DialogCard("", fromUtf8(question.title), body);
      Navigator* nav = &context.navigator;
      QPushButton* no = card->addButton(fromUtf8(question.cancel));
      QObject::connect(no, &QPushButton::clicked, card, [nav] { nav->pop(false); });
      QPushButton* yes = card->addButton(fromUtf8(question.confirm));
      yes->setObjectName("contact-delete-confirm");
      setButtonKind(yes, ButtonKind::text);
      setTextColour(yes, &ColorScheme::error);
      QObject::connect(yes, &QPushButton::clicked, card, [nav] { nav->pop(true); });
      if (question.again) followQuestionTexts(card, body, no, yes, question.again, true);
      return card;
    };
    Future<std::optional<bool>> shown =
        showAdaptiveSheet<bool>(std::move(builder), *pane, std::nullopt, QString(), fromUtf8(question.title));
    const std::optional<bool> answer = co_await shown;
    co_return answer;
  };
}

// Reporting a person through the registered report sheet, or nothing while
// only the stand-in is there.
std::function<void(PersonReport)> reportOn(Services* registry, Navigator* navigator) {
  if (!reportSheetOf(*registry)->canReport()) return nullptr;
  return [registry, navigator](PersonReport person) {
    ReportSubject subject;
    subject.kind = app::BlockedKind::person;
    subject.name = person.name;
    subject.authorPeerId = person.peerId;
    ignore(reportSheetOf(*registry)->reportSomething(*navigator, std::move(subject)));
  };
}

}  // namespace people_routes

Route<NoResult> contactDetailRoute(PeoplePageParts parts, app::Contact contact) {
  PageFactory page = [parts, contact](const PageContext& context) -> std::unique_ptr<Page> {
    Services* registry = &parts.services;
    auto slot = std::make_shared<QPointer<QWidget>>();
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    ContactDetailScreen::Deps deps;
    deps.contactStore = []() -> Future<std::shared_ptr<app::ContactsStorage>> {
      app::DatabaseService& databases = app::DatabaseService::instance();
      if (!databases.isInitialized()) co_await databases.initialize();
      // The process's one store, never freed by its users.
      co_return std::shared_ptr<app::ContactsStorage>(std::shared_ptr<void>(), &databases.contactsStorage());
    };
    fillContactDetailServicePorts(deps, *registry);
    // Blocking through the shell's entries; reporting through the report
    // sheet when a real one is registered (the menu offers each only then).
    if (parts.blockLabel && parts.toggleBlock) {
      deps.blockLabel = parts.blockLabel;
      deps.toggleBlock = parts.toggleBlock;
    }
    deps.report = people_routes::reportOn(registry, navigator);
    deps.confirmDelete = people_routes::deleteDialogOn(*navigator);
    std::shared_ptr<Clipboard> clipboard = parts.clipboard;
    deps.copyToClipboard = [clipboard](const std::string& text) {
      if (clipboard) clipboard->writeText(text);
    };
    deps.close = [navigator, life](bool result) {
      if (life.alive()) navigator->pop(result);
    };
    deps.snacks = parts.snacks;
    deps.showError = people_routes::errorSnacksOf(registry, parts.formats, slot);
    deps.formats = parts.formats;
    auto model = std::make_unique<ContactDetailScreen>(contact, std::move(deps), context.life);
    auto* view = new ContactDetailView(std::move(model), parts.services, parts.formats, parts.linkView);
    if (parts.blockedPersonCard) {
      const PageContext pageContext = context;
      auto card = parts.blockedPersonCard;
      view->setBlockedCard([card, pageContext](const std::string& peerId, const std::string& name) {
        return card(pageContext, peerId, name);
      });
    }
    *slot = view;
    return std::make_unique<WidgetPage>(view);
  };
  return wideRoute<NoResult>(std::move(page));
}

Route<std::string> addContactRoute(PeoplePageParts parts) {
  PageFactory page = [parts](const PageContext& context) -> std::unique_ptr<Page> {
    Services* registry = &parts.services;
    auto slot = std::make_shared<QPointer<QWidget>>();
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    AddContactScreen::Deps deps;
    fillAddContactServicePorts(deps, *registry);
    // A directory entry's menu blocks through the shell's entry.
    deps.toggleBlock = parts.toggleBlock;
    deps.report = people_routes::reportOn(registry, navigator);
    deps.close = [navigator, life](const std::string& peerId) {
      if (life.alive()) navigator->pop(peerId);
    };
    deps.snacks = parts.snacks;
    deps.showError = people_routes::errorSnacksOf(registry, parts.formats, slot);
    deps.formats = parts.formats;
    auto model = std::make_unique<AddContactScreen>(std::move(deps), context.life);
    auto* view = new AddContactView(std::move(model), parts.services, parts.formats, parts.presence);
    *slot = view;
    return std::make_unique<WidgetPage>(view);
  };
  return Route<std::string>{"add-contact", std::move(page), nullptr};
}

void connectPeopleScreens(ShellRoutes& routes, PeoplePageParts parts) {
  if (!parts.blockLabel) parts.blockLabel = routes.blockLabel;
  if (!parts.toggleBlock) parts.toggleBlock = routes.toggleBlock;
  if (!parts.blockedPersonCard) parts.blockedPersonCard = routes.blockedPersonCard;
  routes.contactDetail = [parts](const app::Contact& contact) -> AnyRoute {
    return contactDetailRoute(parts, contact);
  };
  routes.addContact = [parts]() -> Route<std::string> { return addContactRoute(parts); };
}

}  // namespace qm::ui
