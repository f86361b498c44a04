#include "app/ui/people/contacts_pane_routes.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/models/db_service.h"
#include "app/services/blocks.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/contact_service.h"
#include "app/services/offline_payment_flow.h"
#include "app/services/offline_payment_service.h"
#include "app/services/payment_notes.h"
#include "app/services/payment_service.h"
#include "app/services/presence_service.h"
#include "app/services/startup/later_services.h"
#include "app/services/startup/startup_controller.h"
#include "app/services/viru_duz_service.h"
#include "app/services/viru_duz_token.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/pay/model/pay_service_ports.h"
#include "app/ui/people/contacts_pane_view.h"
#include "app/ui/people/conversation_view.h"
#include "app/ui/people/key_conversation_view.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/widget_parts.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace contacts_pane_routes {

using Watch = std::function<std::function<void()>(std::function<void()>)>;

Future<std::vector<app::TransactionInfo>> paymentsWithPeer(std::string peerId, std::int64_t limit) {
  // Throws when no wallet database is open: the caller logs it.
  auto query = std::make_shared<app::WalletQueryService>(app::WalletQueryService::open(app::DbService::instance()));
  Future<std::vector<app::TransactionInfo>> asking = query->paymentsWithPeer(std::move(peerId), limit);
  std::vector<app::TransactionInfo> payments = co_await asking;
  co_return payments;
}

std::shared_ptr<app::ViruDuzService> viruDuzOf(Services* registry) {
  if (auto running = registry->read<app::ViruDuzService>()) return running;
  return app::StartupController::viruDuz.get();
}

std::shared_ptr<app::OfflinePaymentService> offlineOf(Services* registry) {
  if (auto running = registry->read<app::OfflinePaymentService>()) return running;
  return app::StartupController::offlinePayments.get();
}

bool isOnline(Services* registry, const std::string& peerId) {
  if (auto presence = registry->read<app::identity_services::PresenceService>()) return presence->isOnline(peerId);
  auto standIn = registry->read<app::PresenceService>();
  return standIn && standIn->isOnline(peerId);
}

Watch presenceWatch(Services* registry, bool withBlocks) {
  return [registry, withBlocks](std::function<void()> changed) -> std::function<void()> {
    auto watches = std::make_shared<std::vector<ServiceWatch>>();
    watches->push_back(registry->watch<app::identity_services::PresenceService>(changed));
    watches->push_back(registry->watch<app::PresenceService>(changed));
    if (withBlocks) watches->push_back(registry->watch<app::Blocks>(changed));
    return [watches] { watches->clear(); };
  };
}

Watch walletWatch(Services* registry) {
  return [registry](std::function<void()> changed) -> std::function<void()> {
    auto wallet = registry->read<app::BitcoinWalletService>();
    if (!wallet) return [] {};
    auto subscription = std::make_shared<StreamSubscription<app::worker::WalletMessagePtr>>(
        wallet->eventStream().listen([changed](const app::worker::WalletMessagePtr& message) {
          if (message && app::worker::changesWallets(*message)) changed();
        }));
    return [subscription] { subscription->cancel(); };
  };
}

Future<std::vector<app::Contact>> allContacts(Services* registry) {
  std::shared_ptr<app::ContactService> contacts = registry->read<app::ContactService>();
  if (!contacts) contacts = std::make_shared<app::ContactService>();
  Future<std::vector<app::Contact>> reading = contacts->getAllContacts();
  std::vector<app::Contact> all = co_await reading;
  co_return all;
}

Future<std::vector<app::ViruDuzActivity>> keyCounterparties(Services* registry) {
  std::shared_ptr<app::ViruDuzService> viruDuz = viruDuzOf(registry);
  if (!viruDuz) co_return std::vector<app::ViruDuzActivity>{};
  Future<std::vector<app::ViruDuzActivity>> reading = viruDuz->counterparties();
  std::vector<app::ViruDuzActivity> keys = co_await reading;
  co_return keys;
}

Future<std::vector<app::ViruDuzActivity>> activityWith(Services* registry, std::string key) {
  std::shared_ptr<app::ViruDuzService> viruDuz = viruDuzOf(registry);
  if (!viruDuz) co_return std::vector<app::ViruDuzActivity>{};
  Future<std::vector<app::ViruDuzActivity>> reading = viruDuz->activityWith(std::move(key));
  std::vector<app::ViruDuzActivity> activity = co_await reading;
  co_return activity;
}

Future<std::map<std::string, app::OfflinePaymentSend>> offlineSends(Services* registry, std::string peerId) {
  auto real = std::dynamic_pointer_cast<app::payment_services::OfflinePaymentService>(offlineOf(registry));
  if (!real) co_return std::map<std::string, app::OfflinePaymentSend>{};
  Future<std::map<std::string, app::OfflinePaymentSend>> reading = real->sendsTo(std::move(peerId));
  std::map<std::string, app::OfflinePaymentSend> sends = co_await reading;
  co_return sends;
}

Future<app::OfflinePaymentSend> reclaim(Services* registry, std::string paymentId) {
  std::shared_ptr<app::OfflinePaymentService> offline = offlineOf(registry);
  if (!offline) throw StateError("No offline-payment service");
  Future<app::OfflinePaymentSend> reclaiming = offline->reclaim(std::move(paymentId));
  app::OfflinePaymentSend send = co_await reclaiming;
  co_return send;
}

Future<std::optional<std::string>> noteFor(Services* registry, std::string txid, std::optional<std::string> rowNote) {
  std::shared_ptr<app::PaymentNoteLookup> notes = registry->read<app::PaymentNoteLookup>();
  if (!notes) {
    notes = std::make_shared<app::PaymentNotes>(app::identityDatabasesOf(app::DbService::instance()),
                                                [] { return app::DbService::instance().walletDb(); });
  }
  Future<std::optional<std::string>> reading = notes->forTransaction(std::move(txid), std::move(rowNote));
  std::optional<std::string> note = co_await reading;
  co_return note;
}

Future<app::PaymentOutcome> payContact(Services* registry, ContactPayment payment) {
  auto service = registry->read<app::payment_services::PaymentService>();
  if (!service) throw StateError("No payment service");
  app::payment_services::PaymentService::Payment p;
  p.amount = BigInt(payment.amount);
  p.peerId = std::move(payment.peerId);
  p.walletId = std::move(payment.walletId);
  p.memo = std::move(payment.note);
  p.requestId = std::move(payment.requestId);
  Future<app::PaymentOutcome> paying = service->pay(std::move(p));
  app::PaymentOutcome outcome = co_await paying;
  co_return outcome;
}

Future<void> payKey(Services* registry, KeyPayment payment) {
  std::shared_ptr<app::ViruDuzService> viruDuz = viruDuzOf(registry);
  if (!viruDuz) throw app::ViruDuzFailure("ViruDuz is not running", app::ErrorCode::viruDuzNotRunning);
  Future<app::ViruDuzSend> paying =
      viruDuz->pay(payment.amount, std::move(payment.note), std::move(payment.key), std::move(payment.walletId));
  co_await paying;
}

// The reclaim question as a dialog over the pane: true for Reclaim, false
// for Cancel, none when it was closed otherwise.
Future<std::optional<bool>> askReclaim(Navigator* pane, ReclaimQuestion question) {
  SheetBuilder builder = [question](const PageContext& context) -> QWidget* {
    auto* body = roleLabel(outsideText(question.body), TextRole::bodyMedium, nullptr, true);
    auto* card = new DialogCard("", fromUtf8(question.title), body);
    Navigator* nav = &context.navigator;
    QPushButton* cancel = card->addButton(fromUtf8(question.cancel));
    setButtonKind(cancel, ButtonKind::text);
    QObject::connect(cancel, &QPushButton::clicked, card, [nav] { nav->pop(false); });
    QPushButton* yes = card->addButton(fromUtf8(question.confirm));
    yes->setObjectName("reclaim-confirm");
    setButtonKind(yes, ButtonKind::filled);
    QObject::connect(yes, &QPushButton::clicked, card, [nav] { nav->pop(true); });
    return card;
  };
  Future<std::optional<bool>> shown =
      showAdaptiveSheet<bool>(std::move(builder), *pane, std::nullopt, QString(), fromUtf8(question.title));
  const std::optional<bool> answer = co_await shown;
  co_return answer;
}

ConversationComposer::Deps composerOver(Services* registry, PeoplePageParts& parts) {
  ConversationComposer::Deps d;
  d.activeWalletId = [registry] { return activeWalletIdOf(*registry); };
  d.confirmSend = confirmSendOver(*registry);
  d.formats = parts.formats;
  d.payContact = [registry](ContactPayment payment) { return payContact(registry, std::move(payment)); };
  d.newRequestId = [] { return crypto::uuidV4(); };
  d.viruDuzRunning = [registry] { return viruDuzOf(registry) != nullptr; };
  d.payKey = [registry](KeyPayment payment) { return payKey(registry, std::move(payment)); };
  return d;
}

void copyOver(const std::shared_ptr<Clipboard>& clipboard, const std::string& text) {
  if (clipboard) clipboard->writeText(text);
}

}  // namespace contacts_pane_routes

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
    deps.contacts = [registry] { return r::allContacts(registry); };
    deps.paymentsWithPeer = r::paymentsWithPeer;
    deps.keyCounterparties = [registry] { return r::keyCounterparties(registry); };
    deps.watchWallets = r::walletWatch(registry);
    deps.isOnline = [registry](const std::string& peerId) { return r::isOnline(registry, peerId); };
    deps.watchPresence = r::presenceWatch(registry, false);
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
    ContactsPaneModel* pane = model.get();
    const LifeRef life = context.life;
    // The pane's reload, for the conversations.
    auto reload = [pane, life] {
      if (life.alive()) ignore(pane->load());
    };

    ContactsPaneView::Conversations conversations;
    conversations.contact = [=, &shell](const app::Contact& contact, QWidget* parent) -> QWidget* {
      ConversationModel::Deps d;
      d.wallets = shell.walletsView().value().wallets;
      d.paymentsWithPeer = r::paymentsWithPeer;
      d.offlineSends = [registry](std::string peerId) { return r::offlineSends(registry, std::move(peerId)); };
      d.noteFor = [registry](std::string txid, std::optional<std::string> rowNote) {
        return r::noteFor(registry, std::move(txid), std::move(rowNote));
      };
      d.offlineRunning = [registry] { return r::offlineOf(registry) != nullptr; };
      d.reclaim = [registry](std::string paymentId) { return r::reclaim(registry, std::move(paymentId)); };
      d.askReclaim = [navigator](ReclaimQuestion question) { return r::askReclaim(navigator, std::move(question)); };
      d.watchWallets = r::walletWatch(registry);
      d.isOnline = [registry](const std::string& peerId) { return r::isOnline(registry, peerId); };
      d.isBlocked = [registry](const std::string& peerId) {
        auto blocks = registry->read<app::Blocks>();
        return blocks && blocks->isBlocked(peerId);
      };
      d.watchHeader = r::presenceWatch(registry, true);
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
      // Blocking and reporting wait for their sheets: until then the header
      // offers neither.
      d.copyToClipboard = [clipboard](const std::string& text) { r::copyOver(clipboard, text); };
      d.snacks = snacks;
      d.formats = formats;
      d.onChanged = reload;
      d.composer = r::composerOver(registry, parts);
      ConversationView::Parts view{registry, navigator, formats};
      return new ConversationView(contact, std::move(d), view, parent);
    };
    conversations.key = [=, &shell](const std::string& key, QWidget* parent) -> QWidget* {
      KeyConversationModel::Deps d;
      d.wallets = shell.walletsView().value().wallets;
      d.activityWith = [registry](std::string k) { return r::activityWith(registry, std::move(k)); };
      d.watchViruDuz = [registry](std::function<void()> changed) -> std::function<void()> {
        std::shared_ptr<app::ViruDuzService> viruDuz = r::viruDuzOf(registry);
        if (!viruDuz) return [] {};
        auto subscription = std::make_shared<StreamSubscription<app::ViruDuzEventPtr>>(
            viruDuz->events().listen([changed](const app::ViruDuzEventPtr&) { changed(); }));
        return [subscription] { subscription->cancel(); };
      };
      if (shellModel->routes().transactionDetail) {
        d.openTransaction = [shellModel, navigator](const std::string& txid, const std::string& walletId) {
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
      d.composer = r::composerOver(registry, parts);
      return new KeyConversationView(key, std::move(d), formats, parent);
    };
    auto* view = new ContactsPaneView(std::move(model), std::move(conversations), formats);
    // The shell's selection notifier: heard until the page goes, and read
    // once now so a request made before the pane existed is honoured.
    ShellNotifier<std::optional<std::string>>* selection = &shell.selectedContact();
    const std::uint64_t id = selection->addListener([pane, selection, life] {
      if (life.alive()) pane->selectRequested(selection->value());
    });
    QObject::connect(view, &QObject::destroyed, [selection, id] { selection->removeListener(id); });
    pane->open(selection->value());
    return std::make_unique<WidgetPage>(view);
  };
}

}  // namespace qm::ui
