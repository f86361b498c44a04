/*
 * Builds the contacts pane as a page for the desktop shell. contactsPaneRoot() returns a factory;
 * each call wires a ContactsPaneModel to the shell's routes, the clipboard and the snacks, gives
 * its view two makers of conversation widgets, and listens to the shell's selection and wallet
 * list. Conversations get the pane's reload as onChanged, so a change in one can refresh the list.
 * The listeners last as long as the returned page, and callbacks that touch the pane model test
 * context.life first.
 */
#include "app/ui/people/contacts_pane_routes.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/people/model/contact_detail_screen.h"
#include "app/ui/people/model/contacts_pane_ports.h"
#include "app/ui/people/contacts_pane_view.h"
#include "app/ui/people/conversation_view.h"
#include "app/ui/people/key_conversation_view.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"
#include "app/ui/widgets/model/widget_services.h"
#include "app/ui/widgets/widget_parts.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace contacts_pane_routes {

// The reclaim question as a dialog over the pane: true for Reclaim, false
// for Cancel, none when it was closed otherwise.
Future<std::optional<bool>> askReclaim(Navigator* pane, ReclaimQuestion question) {
  // The builder holds its own copy of the question, so the texts stay valid however long the sheet
  // is open.
  SheetBuilder builder = [question](const PageContext& context) -> QWidget* {
    auto* body = roleLabel(outsideText(question.body), TextRole::bodyMedium, nullptr, true);
    auto* card = new DialogCard("", fromUtf8(question.title), body);
    // Keeps the navigator's address rather than the context, which is only a reference passed to
    // this one call; the button handlers run later.
    Navigator* nav = &context.navigator;
    QPushButton* cancel = card->addButton(fromUtf8(question.cancel));
    setButtonKind(cancel, ButtonKind::text);
    // The popped value becomes the answer of the awaited sheet: false here, true from the confirm
    // button.
    QObject::connect(cancel, &QPushButton::clicked, card, [nav] { nav->pop(false); });
    QPushButton* yes = card->addButton(fromUtf8(question.confirm));
    yes->setObjectName("reclaim-confirm");
    setButtonKind(yes, ButtonKind::filled);
    QObject::connect(yes, &QPushButton::clicked, card, [nav] { nav->pop(true); });
    // The person's name from outside sits in the body.
    if (question.again) followQuestionTexts(card, body, cancel, yes, question.again, true);
    return card;
  };
  Future<std::optional<bool>> shown =
      showAdaptiveSheet<bool>(std::move(builder), *pane, std::nullopt, QString(), fromUtf8(question.title));
  // The coroutine is suspended here until the sheet closes, and the pane stays usable by the event
  // loop meanwhile.
  const std::optional<bool> answer = co_await shown;
  co_return answer;
}

// A widget page that stops listening to the shell when it closes.
class ListeningPage final : public WidgetPage {
 public:
  // The stop function must not be empty, since the destructor calls it without a test.
  ListeningPage(QWidget* widget, std::function<void()> stop) : WidgetPage(widget), stop_(std::move(stop)) {}
  // A derived destructor runs before its base's, so the listeners are gone before WidgetPage
  // begins to let go of its widget.
  ~ListeningPage() override { stop_(); }

 private:
  std::function<void()> stop_;
};

// Without a clipboard the copy silently does nothing, so callers can always wire this up.
void copyOver(const std::shared_ptr<Clipboard>& clipboard, const std::string& text) {
  if (clipboard) clipboard->writeText(text);
}

}  // namespace contacts_pane_routes

// Sets toggleBlock even when it is empty, and report only when reporting is possible. The handlers
// keep plain pointers to the services and the navigator, so both must outlive the model that gets
// these deps.
void offerBlockAndReport(ConversationModel::Deps& deps, Services& services, Navigator* navigator,
                         std::function<void(const std::string& peerId, const std::string& name)> toggleBlock) {
  Services* registry = &services;
  deps.toggleBlock = std::move(toggleBlock);
  // Asked once, when the conversation is built; a later change shows only in a conversation opened
  // after it.
  if (!reportSheetOf(services)->canReport()) return;
  deps.report = [registry, navigator](PersonReport person) {
    ReportSubject subject;
    subject.kind = app::BlockedKind::person;
    subject.name = std::move(person.name);
    subject.authorPeerId = std::move(person.peerId);
    ignore(reportSheetOf(*registry)->reportSomething(*navigator, std::move(subject)));
  };
}

// The parts are copied into the returned function, so it can be called after the caller's own
// parts are gone, and every call makes its own model and view.
ShellRoutes::PaneRoot contactsPaneRoot(PeoplePageParts parts) {
  namespace r = contacts_pane_routes;
  return [parts](const PageContext& context, DesktopShellModel& shell) mutable -> std::unique_ptr<Page> {
    Services* registry = &parts.services;
    Navigator* navigator = &context.navigator;
    DesktopShellModel* shellModel = &shell;
    std::shared_ptr<Clipboard> clipboard = parts.clipboard;
    const std::function<l10n::Formats()> formats = parts.formats;
    const SnackHandle snacks = parts.snacks;

    ContactsPaneModel::Deps deps;
    fillContactsPanePorts(deps, *registry);
    // The route is tested here to decide whether the action is offered, but looked up again
    // through the shell on each use, so a replaced route takes effect without rebuilding the pane.
    if (shell.routes().addContact) {
      deps.addContact = [shellModel, navigator]() { return navigator->push(shellModel->routes().addContact()); };
    }
    if (shell.routes().contactDetail) {
      deps.openProfile = [shellModel, navigator](const app::Contact& contact) {
        ignore(navigator->push(shellModel->routes().contactDetail(contact)));
      };
    }
    deps.copyToClipboard = [clipboard](const std::string& text) { r::copyOver(clipboard, text); };
    deps.snacks = snacks;
    deps.formats = formats;
    auto model = std::make_unique<ContactsPaneModel>(std::move(deps), context.life);
    // Taken before the model is moved into the view, because the listeners and reload still need
    // to reach it afterwards.
    ContactsPaneModel* pane = model.get();
    const LifeRef life = context.life;
    // The pane's reload, for the conversations.
    auto reload = [pane, life] {
      // A conversation can report a change after the page has closed; the pane pointer may be used
      // only while the life holds.
      if (life.alive()) ignore(pane->load());
    };

    ContactsPaneView::Conversations conversations;
    conversations.contact = [=, &shell](const app::Contact& contact, QWidget* parent) -> QWidget* {
      ConversationModel::Deps d;
      // A copy of the wallets as they are when this conversation opens. Later changes arrive
      // through the wallet listener below.
      d.wallets = shell.walletsView().value().wallets;
      fillConversationPorts(d, *registry);
      d.askReclaim = [navigator](ReclaimQuestion question) { return r::askReclaim(navigator, std::move(question)); };
      if (shellModel->routes().contactDetail) {
        d.openProfile = [shellModel, navigator](const app::Contact& c) {
          ignore(navigator->push(shellModel->routes().contactDetail(c)));
        };
      }
      if (shellModel->routes().transactionDetail) {
        d.openTransaction = [shellModel, navigator](const app::TransactionInfo& tx) {
          ignore(navigator->push(shellModel->routes().transactionDetail(tx)));
        };
      }
      // The header offers Block and Report only while real ones stand
      // behind them.
      std::function<void(const std::string&, const std::string&)> toggleBlock;
      if (shellModel->routes().toggleBlock) {
        toggleBlock = [shellModel](const std::string& peerId, const std::string& name) {
          // Tested a second time because the route is read afresh at the click, and calling a
          // std::function that has become empty would throw.
          if (shellModel->routes().toggleBlock) shellModel->routes().toggleBlock(peerId, name);
        };
      }
      d.formats = formats;
      offerBlockAndReport(d, *registry, navigator, std::move(toggleBlock));
      d.copyToClipboard = [clipboard](const std::string& text) { r::copyOver(clipboard, text); };
      d.snacks = snacks;
      d.onChanged = reload;
      ConversationView::Parts view{registry, navigator, formats};
      return new ConversationView(contact, std::move(d), view, parent);
    };
    conversations.key = [=, &shell](const std::string& key, QWidget* parent) -> QWidget* {
      KeyConversationModel::Deps d;
      d.wallets = shell.walletsView().value().wallets;
      fillKeyConversationPorts(d, *registry);
      if (shellModel->routes().transactionDetail) {
        d.openTransaction = [shellModel, navigator](const std::string& txid, const std::string& walletId) {
          // Only the two ids are known here; every other field keeps its default, so the detail
          // page cannot rely on them.
          app::TransactionInfo tx;
          tx.txid = txid;
          tx.walletId = walletId;
          ignore(navigator->push(shellModel->routes().transactionDetail(tx)));
        };
      }
      d.copyToClipboard = [clipboard](const std::string& text) { r::copyOver(clipboard, text); };
      d.snacks = snacks;
      d.formats = formats;
      d.onChanged = reload;
      return new KeyConversationView(key, std::move(d), formats, parent, registry, navigator);
    };
    auto* view = new ContactsPaneView(std::move(model), std::move(conversations), formats);
    // The shell's selection notifier: heard until the page goes, and read
    // once now so a request made before the pane existed is honoured.
    ShellNotifier<std::optional<std::string>>* selection = &shell.selectedContact();
    const std::uint64_t id = selection->addListener([pane, selection, life] {
      if (life.alive()) pane->selectRequested(selection->value());
    });
    // A reloaded wallet list reaches the open conversation's names and
    // composer.
    ShellNotifier<WalletsView>* walletsView = &shell.walletsView();
    // Guards the view with a QPointer, which turns null when the widget is deleted, as this
    // listener touches the widget and not the pane model.
    const std::uint64_t walletsId = walletsView->addListener([shown = QPointer<ContactsPaneView>(view), walletsView] {
      if (!shown) return;
      const std::vector<app::WalletInfo>& wallets = walletsView->value().wallets;
      // The casts find out which kind of conversation is open. With none open, both give null and
      // nothing is updated.
      if (auto* contact = dynamic_cast<ConversationView*>(shown->conversation())) contact->model().setWallets(wallets);
      if (auto* key = dynamic_cast<KeyConversationView*>(shown->conversation())) key->model().setWallets(wallets);
    });
    // Called after the view is built and the listeners are in place, so the first selection takes
    // the same path to the screen as later ones. The value may be none.
    pane->open(selection->value());
    // The listeners go with the page, which the shell closes while its
    // notifiers still stand (the widget itself goes later).
    return std::make_unique<contacts_pane_routes::ListeningPage>(view, [selection, id, walletsView, walletsId] {
      // Both ids are captured by value, and each must go back to the notifier that gave it.
      selection->removeListener(id);
      walletsView->removeListener(walletsId);
    });
  };
}

}  // namespace qm::ui
