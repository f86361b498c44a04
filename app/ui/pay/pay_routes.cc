#include "app/ui/pay/pay_routes.h"

#include <QtCore/QPointer>

#include "app/l10n/app_localizations.h"
#include "app/services/address_payment_service.h"
#include "app/services/contact_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/haptics.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/widget_page.h"
#include "app/services/address_payment_service.h"
#include "app/services/contact_service.h"
#include "app/ui/pay/contact_picker_view.h"
#include "app/ui/pay/model/pay_service_ports.h"
#include "app/ui/pay/move_money_view.h"
#include "app/ui/pay/pay_parts.h"
#include "app/ui/pay/pay_method_sheet.h"
#include "app/ui/pay/send_payment_view.h"
#include "app/ui/pay/send_to_address_view.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/widgets/amount_field.h"
#include "app/ui/widgets/model/wallet_history_follow.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/error_message.h"
#include "app/ui/widgets/payment_result_cards.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/widget_parts.h"
#include "platform/log/errors.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace qm::ui {

namespace pay_routes_detail {

std::function<void()> backOf(Navigator* navigator, LifeRef life) {
  return [navigator, life] {
    if (life.alive()) navigator->pop();
  };
}

}  // namespace pay_routes_detail

PaymentCardContext paymentCardsOf(const PayPageParts& parts, Navigator* navigator, LifeRef life) {
  return PaymentCardContext{navigator, std::move(life), parts.formats, parts.services.read<Haptics>().get(),
                            parts.clipboard.get(), parts.snacks};
}

using namespace pay_routes_detail;

Future<bool> confirmAddressDialog(Navigator& navigator, AddressConfirmTexts texts) {
  SheetBuilder builder = [texts](const PageContext& context) -> QWidget* {
    auto* body = new QWidget();
    body->setObjectName("sendAddressConfirm");
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLabel* lead = roleLabel(fromUtf8(texts.body), TextRole::bodyMedium, body, true);
    column->addWidget(lead);
    auto* address = new QLabel(body);
    address->setObjectName("sendAddressConfirmAddress");
    setPlainText(*address, withoutBidiControls(fromUtf8(texts.address)));
    address->setFont(fixedWidthFont());
    address->setWordWrap(true);
    address->setLayoutDirection(Qt::LeftToRight);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The address reads left to right in every language but stands where the
    // dialog's lines begin: at the right in a right-to-left one.
    const auto placeAddress = [address, body] {
      address->setAlignment((body->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) |
                            Qt::AlignAbsolute | Qt::AlignTop);
    };
    placeAddress();
    followLanguage(address, placeAddress);
    column->addWidget(address);
    QLabel* final = colouredLabel(fromUtf8(texts.final), TextRole::bodySmall,
                                  &ColorScheme::onSurfaceVariant, body, true);
    column->addWidget(final);
    auto* card = new DialogCard("", fromUtf8(texts.title), body);
    Navigator* pane = &context.navigator;
    QPushButton* cancel = card->addButton(fromUtf8(texts.cancel));
    setButtonKind(cancel, ButtonKind::text);
    QObject::connect(cancel, &QPushButton::clicked, cancel, [pane] { pane->pop(false); });
    QPushButton* send = card->addButton(fromUtf8(texts.send));
    setButtonKind(send, ButtonKind::filled);
    send->setObjectName("sendAddressConfirmSend");
    QObject::connect(send, &QPushButton::clicked, send, [pane] { pane->pop(true); });
    if (texts.again) {
      followLanguage(card, [card, lead, final, cancel, send, again = texts.again] {
        const AddressConfirmTexts now = again();
        card->setTitle(fromUtf8(now.title));
        lead->setText(fromUtf8(now.body));
        final->setText(fromUtf8(now.final));
        cancel->setText(fromUtf8(now.cancel));
        send->setText(fromUtf8(now.send));
      });
    }
    return card;
  };
  Future<std::optional<bool>> shown =
      showAdaptiveSheet<bool>(std::move(builder), navigator, std::nullopt, QString(), fromUtf8(texts.title));
  const std::optional<bool> answer = co_await shown;
  co_return answer.value_or(false);
}

Future<void> addressResultDialog(Navigator& navigator, AddressResultTexts texts) {
  SheetBuilder builder = [texts](const PageContext& context) -> QWidget* {
    auto* body = new QWidget();
    body->setObjectName("sendAddressResult");
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLabel* lead = roleLabel(fromUtf8(texts.body), TextRole::bodyMedium, body, true);
    column->addWidget(lead);
    auto* txid = new QLabel(body);
    txid->setObjectName("sendAddressResultTxid");
    setPlainText(*txid, withoutBidiControls(fromUtf8(texts.txid)));
    txid->setFont(fixedWidthFont(11));
    txid->setWordWrap(true);
    txid->setLayoutDirection(Qt::LeftToRight);
    txid->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(txid);
    auto* card = new DialogCard("", fromUtf8(texts.title), body);
    Navigator* pane = &context.navigator;
    QPushButton* done = card->addButton(fromUtf8(texts.done));
    setButtonKind(done, ButtonKind::filled);
    QObject::connect(done, &QPushButton::clicked, done, [pane] { pane->pop(NoResult{}); });
    if (texts.again) {
      followLanguage(card, [card, lead, done, again = texts.again] {
        const AddressResultTexts now = again();
        card->setTitle(fromUtf8(now.title));
        lead->setText(fromUtf8(now.body));
        done->setText(fromUtf8(now.done));
      });
    }
    return card;
  };
  Future<std::optional<NoResult>> shown =
      showAdaptiveSheet<NoResult>(std::move(builder), navigator, std::nullopt, QString(), fromUtf8(texts.title));
  co_await shown;
}


Route<app::Contact> contactPickerRoute(PayPageParts parts) {
  PageFactory page = [parts](const PageContext& context) -> std::unique_ptr<Page> {
    Services* registry = &parts.services;
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    auto slot = std::make_shared<QPointer<QWidget>>();
    ContactPickerModel::Deps deps;
    deps.readContacts = [] { return std::make_shared<app::ContactService>()->getAllContacts(); };
    deps.showError = [registry, parts, slot](const std::exception_ptr& error, const std::string& lead) {
      QWidget* context = slot ? slot->data() : nullptr;
      parts.snacks.show(errorSnackBar(context, *registry, parts.formats, error, lead));
    };
    deps.formats = parts.formats;
    auto model = std::make_unique<ContactPickerModel>(std::move(deps), context.life);
    auto* view = new ContactPickerView(
        std::move(model), parts.services, parts.formats,
        [navigator, life](const app::Contact& contact) {
          if (life.alive()) navigator->pop(contact);
        },
        backOf(navigator, life));
    *slot = view;
    return std::make_unique<WidgetPage>(view);
  };
  return wideRoute<app::Contact>(std::move(page));
}

Route<NoResult> sendPaymentRoute(PayPageParts parts, std::string walletId, app::Contact contact,
                                 std::string balance) {
  PageFactory page = [parts, walletId, contact, balance](const PageContext& context) -> std::unique_ptr<Page> {
    Services* registry = &parts.services;
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    auto reportTo = std::make_shared<SendPaymentModel*>(nullptr);
    auto* amount = new AmountField(parts.formats(), [reportTo](std::optional<std::int64_t> sats) {
      if (*reportTo != nullptr) (*reportTo)->setAmount(sats);
    });
    amount->setAutofocus(false);
    QPointer<AmountField> field = amount;

    SendPaymentModel::Deps deps;
    fillSendPaymentPorts(deps, *registry);
    deps.amountValid = [field] { return field && !field->validate().has_value(); };
    deps.showSent = [parts, navigator, life](SentRoute route, std::int64_t sats, std::string to,
                                             std::optional<std::string> txid) {
      return showPaymentSent(paymentCardsOf(parts, navigator, life), route, sats, std::move(to), std::move(txid));
    };
    deps.showFailed = [parts, navigator, life](FailedCardRequest request) {
      return showPaymentFailed(paymentCardsOf(parts, navigator, life), std::move(request));
    };
    deps.formats = parts.formats;
    auto model = std::make_unique<SendPaymentModel>(walletId, contact, balance, std::move(deps), context.life);
    *reportTo = model.get();
    auto* view = new SendPaymentView(std::move(model), parts.formats, amount, backOf(navigator, life));
    return std::make_unique<WidgetPage>(view);
  };
  return wideRoute<NoResult>(std::move(page));
}

Route<bool> sendToAddressRoute(PayPageParts parts, AddressPaymentPort port, std::string walletId,
                               std::string initialAddress) {
  PageFactory page = [parts, port, walletId, initialAddress](const PageContext& context) -> std::unique_ptr<Page> {
    Services* registry = &parts.services;
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    SendToAddressModel::Deps deps;
    deps.readWallet = readStoredWallet;
    deps.addressProblem = port.problemWith;
    deps.pay = port.pay;
    deps.confirm = [navigator](AddressConfirmTexts texts) { return confirmAddressDialog(*navigator, std::move(texts)); };
    deps.confirmSend = confirmSendOver(*registry);
    deps.showResult = [navigator](AddressResultTexts texts) { return addressResultDialog(*navigator, std::move(texts)); };
    auto clipboard = parts.clipboard;
    deps.readClipboard = [clipboard]() -> Future<std::string> {
      if (!clipboard) return makeReadyFuture(std::string());
      return clipboard->readText();
    };
    deps.close = [navigator, life](bool answer) {
      if (life.alive()) navigator->pop(answer);
    };
    deps.formats = parts.formats;
    deps.history = walletHistoryReader(*registry);
    deps.historyChanges = walletHistoryChanges(*registry);
    auto model = std::make_unique<SendToAddressModel>(walletId, initialAddress, std::move(deps), context.life);
    return std::make_unique<WidgetPage>(
        new SendToAddressView(std::move(model), parts.formats, backOf(navigator, life)));
  };
  return wideRoute<bool>(std::move(page));
}

Route<bool> moveMoneyRoute(PayPageParts parts, std::string sourceId, std::optional<std::string> targetId) {
  PageFactory page = [parts, sourceId, targetId](const PageContext& context) -> std::unique_ptr<Page> {
    Services* registry = &parts.services;
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    auto reportTo = std::make_shared<MoveMoneyModel*>(nullptr);
    auto* amount = new AmountField(parts.formats(), [reportTo](std::optional<std::int64_t> sats) {
      if (*reportTo != nullptr) (*reportTo)->setAmount(sats);
    });
    amount->setAutofocus(false);
    MoveMoneyModel::Deps deps;
    // The page names the wallets that take no part.
    deps.readWallets = readListedWallets;
    deps.move = transfersOver(*registry);
    deps.confirmSend = confirmSendOver(*registry);
    deps.snacks = parts.snacks;
    deps.close = [navigator, life](bool answer) {
      if (life.alive()) navigator->pop(answer);
    };
    deps.formats = parts.formats;
    deps.history = walletHistoryReader(*registry);
    deps.historyChanges = walletHistoryChanges(*registry);
    auto model = std::make_unique<MoveMoneyModel>(sourceId, targetId, std::move(deps), context.life);
    *reportTo = model.get();
    return std::make_unique<WidgetPage>(
        new MoveMoneyView(std::move(model), parts.formats, amount, backOf(navigator, life)));
  };
  return wideRoute<bool>(std::move(page));
}

AddressPaymentPort addressPaymentPortOver(Services& services) {
  AddressPaymentPort port;
  port.problemWith = [](std::string_view text, std::string_view network) {
    return app::AddressPaymentService::problemWith(text, network);
  };
  port.pay = addressPaymentsOver(services);
  return port;
}

SendFlowPorts sendFlowPorts(PayPageParts parts, std::function<AnyRoute(const app::WalletInfo&)> payPaymentKey,
                            std::optional<AddressPaymentPort> addresses) {
  Services* registry = &parts.services;
  SendFlowPorts ports;
  ports.activeWalletId = [registry] { return activeWalletIdOf(*registry); };
  ports.snacks = parts.snacks;
  ports.formats = parts.formats;
  ports.showSheet = [](Navigator& navigator, std::function<PayMethodSheetTexts()> texts) {
    return showPayMethodSheet(navigator, std::move(texts));
  };
  // Paying a contact needs the payment service; without it the row is not
  // offered.
  if (hasPaymentService(*registry)) {
    ports.pickContact = [parts](Navigator& navigator) { return navigator.push(contactPickerRoute(parts)); };
    ports.payContact = [parts](Navigator& navigator, std::string walletId, app::Contact contact, std::string balance) {
      unawaited(navigator.push(sendPaymentRoute(parts, std::move(walletId), std::move(contact), std::move(balance))));
    };
  }
  ports.readWallet = readStoredWallet;
  ports.moveMoney = [parts](Navigator& navigator, std::string walletId) {
    unawaited(navigator.push(moveMoneyRoute(parts, std::move(walletId))));
  };
  if (payPaymentKey) {
    ports.payPaymentKey = [payPaymentKey](Navigator& navigator, std::string walletId, std::string) {
      app::WalletInfo wallet;
      wallet.walletId = std::move(walletId);
      unawaited(navigator.push(payPaymentKey(wallet)));
    };
  }
  if (addresses) {
    ports.sendToAddress = [parts, port = *addresses](Navigator& navigator, std::string walletId) {
      unawaited(navigator.push(sendToAddressRoute(parts, port, std::move(walletId))));
    };
  }
  return ports;
}

void connectPayScreens(ShellRoutes& routes, PayPageParts parts, std::optional<AddressPaymentPort> addresses) {
  auto payPaymentKey = routes.payPaymentKey;
  routes.sendFlow = [parts, payPaymentKey, addresses](Navigator* navigator, std::function<void()> noWallet) {
    unawaited(startSendFlow(navigator, std::nullopt, std::move(noWallet), sendFlowPorts(parts, payPaymentKey, addresses)));
  };
  routes.sendFlowFrom = [parts, payPaymentKey, addresses](Navigator& navigator, const std::string& walletId) {
    unawaited(startSendFlow(&navigator, walletId, nullptr, sendFlowPorts(parts, payPaymentKey, addresses)));
  };
  routes.moveMoney = [parts](const app::WalletInfo& wallet) { return moveMoneyRoute(parts, wallet.walletId); };
  if (addresses) {
    routes.sendToAddress = [parts, port = *addresses](const app::WalletInfo& wallet) {
      return sendToAddressRoute(parts, port, wallet.walletId);
    };
  }
}

}  // namespace qm::ui
