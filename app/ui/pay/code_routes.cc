#include "app/ui/pay/code_routes.h"

#include <utility>

#include "app/ui/core/clipboard.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/pay/code_views.h"
#include "app/ui/pay/model/code_service_ports.h"
#include "app/ui/pay/model/pay_service_ports.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/widgets/amount_field.h"
#include "app/ui/widgets/payment_result_cards.h"

namespace qm::ui {

namespace code_routes_detail {

std::function<void()> popOf(Navigator* navigator, LifeRef life) {
  return [navigator, life] {
    if (life.alive()) navigator->pop();
  };
}

PaymentCardContext cardsOf(const PayPageParts& parts, Navigator* navigator, LifeRef life) {
  return PaymentCardContext{navigator, std::move(life), parts.formats(), parts.services.read<Haptics>().get(),
                            parts.clipboard.get(), parts.snacks};
}

Future<std::optional<std::string>> scanned(Future<std::optional<std::optional<std::string>>> pushed) {
  std::optional<std::optional<std::string>> text = co_await pushed;
  co_return text ? *text : std::nullopt;
}

Future<CannotPayResult> closedWith(Future<std::optional<CannotPayResult>> pushed) {
  std::optional<CannotPayResult> result = co_await pushed;
  co_return result ? *result : CannotPayResult();
}

Future<void> closed(Future<std::optional<NoResult>> pushed) { co_await pushed; }

// Closes the cannot-pay page with the pay screen chosen, when one was.
Future<void> closeWith(Navigator* navigator, LifeRef life, Future<std::optional<CannotPayResult>> choosing) {
  std::optional<CannotPayResult> next = co_await choosing;
  if (life.alive() && next) navigator->pop(*next);
}

}  // namespace code_routes_detail

namespace cr = code_routes_detail;

Route<std::optional<std::string>> qrScannerRoute(PayPageParts parts, ScannerParts scanner, ScanMode mode) {
  PageFactory page = [parts, scanner, mode](const PageContext& context) -> std::unique_ptr<Page> {
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    QrScannerModel::Deps deps;
    if (scanner.camera) deps.camera = scanner.camera();
    deps.decoder = scanner.decoder;
    deps.pickImage = [] { return makeReadyFuture(ImageRead()); };
    deps.pasteImage = [] { return makeReadyFuture(ImageRead()); };
    deps.close = [navigator, life](std::string text) {
      if (life.alive()) navigator->pop(std::optional<std::string>(std::move(text)));
    };
    deps.formats = parts.formats;
    auto model = std::make_unique<QrScannerModel>(mode, std::move(deps), life);
    return std::make_unique<WidgetPage>(new QrScannerView(std::move(model), parts.formats(), cr::popOf(navigator, life)));
  };
  return wideRoute<std::optional<std::string>>(std::move(page));
}

Route<NoResult> payPaymentKeyRoute(PayPageParts parts, ScannerParts scanner, std::string walletId,
                                   std::string balance, std::optional<std::string> initialKey, bool acknowledged) {
  PageFactory page = [parts, scanner, walletId, balance, initialKey,
                      acknowledged](const PageContext& context) -> std::unique_ptr<Page> {
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    auto field = std::make_shared<AmountField*>(nullptr);
    PayPaymentKeyModel::Deps deps;
    fillPayPaymentKeyPorts(deps, parts.services);
    deps.amountProblem = [field]() -> std::optional<std::string> {
      if (*field == nullptr) return std::nullopt;
      return (*field)->validate();
    };
    deps.showSent = [parts, navigator, life](SentRoute route, std::int64_t sats, std::string to,
                                             std::optional<std::string> txid) {
      return showPaymentSent(cr::cardsOf(parts, navigator, life), route, sats, std::move(to), std::move(txid));
    };
    deps.showFailed = [parts, navigator, life](FailedCardRequest request) {
      PaymentFailedOptions options;
      options.to = request.to;
      return showPaymentFailed(cr::cardsOf(parts, navigator, life), request.message, options);
    };
    auto clipboard = parts.clipboard;
    deps.readClipboard = [clipboard]() -> Future<std::string> {
      if (!clipboard) return makeReadyFuture(std::string());
      return clipboard->readText();
    };
    deps.scan = [parts, scanner, navigator]() {
      return cr::scanned(navigator->push(qrScannerRoute(parts, scanner, ScanMode::paymentKey)));
    };
    deps.toFirstPage = [navigator, life] {
      if (life.alive()) navigator->popUntilFirst();
    };
    deps.formats = parts.formats;
    auto model = std::make_unique<PayPaymentKeyModel>(walletId, balance, initialKey, acknowledged, std::move(deps), life);
    auto* view = new PayPaymentKeyView(std::move(model), parts.formats(), cr::popOf(navigator, life));
    *field = view->amountField();
    return std::make_unique<WidgetPage>(view);
  };
  return wideRoute<NoResult>(std::move(page));
}

Route<CannotPayResult> cannotPayRoute(PayPageParts parts, ScannedCodePorts ports, CannotPayPage shown) {
  PageFactory page = [parts, ports, shown](const PageContext& context) -> std::unique_ptr<Page> {
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    CannotPayActions actions;
    actions.back = cr::popOf(navigator, life);
    actions.showMyCode = [navigator, life] {
      if (life.alive()) navigator->pop(CannotPayResult(ShowMyCode{}));
    };
    auto closeWith = [navigator, life](Future<std::optional<CannotPayResult>> choosing) {
      unawaited(cr::closeWith(navigator, life, std::move(choosing)));
    };
    actions.payAddressAnyway = [ports, life, closeWith, address = shown.address.value_or("")] {
      closeWith(payAddressAnyway(ports, life, address));
    };
    actions.payKeyAnyway = [ports, life, closeWith, key = shown.bareKey.value_or("")] {
      closeWith(payKeyAnyway(ports, life, key));
    };
    const l10n::Formats formats = parts.formats();
    return std::make_unique<WidgetPage>(new CannotPayView(cannotPayTexts(formats.words(), shown), formats, actions));
  };
  return wideRoute<CannotPayResult>(std::move(page));
}

ScannedCodePorts scannedCodePorts(PayPageParts parts, ScannerParts scanner,
                                  std::function<Future<void>(Navigator&, std::string)> openSignIn,
                                  PayLinkBlocking blocking) {
  ScannedCodePorts ports;
  fillScannedCodePorts(ports, parts.services);
  ports.snacks = parts.snacks;
  ports.formats = parts.formats;
  ports.openSignIn = [openSignIn](Navigator& navigator, std::string challenge) -> Future<void> {
    if (!openSignIn) return makeReadyFuture();
    return openSignIn(navigator, std::move(challenge));
  };
  ports.payPaymentKey = [parts, scanner](Navigator& navigator, std::string walletId, std::string balance,
                                         std::string key, bool acknowledged) -> Future<void> {
    return cr::closed(navigator.push(payPaymentKeyRoute(parts, scanner, std::move(walletId), std::move(balance),
                                                        std::move(key), acknowledged)));
  };
  ports.payLink = [parts, blocking](Navigator& navigator, app::PaymentLink link) -> Future<void> {
    return cr::closed(navigator.push(payLinkRoute(parts, blocking, std::move(link))));
  };
  ScannedCodePorts base = ports;
  ports.showCannotPay = [parts, base](Navigator& navigator, CannotPayPage page) {
    return cr::closedWith(navigator.push(cannotPayRoute(parts, base, std::move(page))));
  };
  return ports;
}

void connectCodeScreens(ShellRoutes& routes, PayPageParts parts, ScannerParts scanner) {
  routes.payPaymentKey = [parts, scanner](const app::WalletInfo& wallet) -> AnyRoute {
    const std::string balance = wallet.availableSats.toString();
    return AnyRoute(payPaymentKeyRoute(parts, scanner, wallet.walletId, balance, std::nullopt, false));
  };
}

CodeDeepLinks::CodeDeepLinks(std::function<Navigator*()> root, ScannedCodePorts ports,
                             std::function<void(std::function<void()>)> afterFrame)
    : root_(std::move(root)), ports_(std::move(ports)), afterFrame_(std::move(afterFrame)) {}

void CodeDeepLinks::openSignInConsent(std::string challenge) {
  Navigator* navigator = root_();
  if (navigator == nullptr || !ports_.openSignIn) return;
  unawaited(ports_.openSignIn(*navigator, std::move(challenge)));
}

void CodeDeepLinks::openScannedCode(std::string text) {
  Navigator* navigator = root_();
  if (navigator == nullptr) return;
  unawaited(qm::ui::openScannedCode(*navigator, std::move(text), ports_, life_.ref()));
}

}  // namespace qm::ui
