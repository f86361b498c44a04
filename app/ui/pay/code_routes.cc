/*
 * Builds the pages for incoming codes (the scanner, the pay-a-key page, the cannot-pay page and
 * the sign-in sheet) and wires them into the scanned-code flow, the shell and the deep links. A
 * route holds its parts by value in a page factory; the factory makes the model, its ports and the
 * view when the page opens. Callbacks that pop a page hold the navigator by plain pointer together
 * with the page's life, and test that life first. A result travels back as the value given to pop;
 * the small coroutines at the top flatten the optional that the push adds around it.
 */
#include "app/ui/pay/code_routes.h"

#include <utility>

#include "app/services/startup/later_services.h"
#include "app/ui/core/address_opener.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/pay/code_views.h"
#include "app/ui/pay/model/auth_consent_model.h"
#include "app/ui/pay/model/code_service_ports.h"
#include "app/ui/pay/model/pay_service_ports.h"
#include "app/ui/pay/pay_parts.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/widgets/amount_field.h"
#include "app/ui/widgets/payment_result_cards.h"

namespace qm::ui {

namespace code_routes_detail {

// Gives the back action of a page. Once the page's life has ended the call does nothing, so a late
// press can't pop whatever page is on top by then.
std::function<void()> popOf(Navigator* navigator, LifeRef life) {
  return [navigator, life] {
    if (life.alive()) navigator->pop();
  };
}

// Flattens two levels of optional: the outer one is empty when the page closed without a value,
// the inner one is the value the scanner popped. A scan of "abc" arrives as an optional holding an
// optional "abc" and leaves as "abc"; an empty outer leaves as none.
Future<std::optional<std::string>> scanned(Future<std::optional<std::optional<std::string>>> pushed) {
  std::optional<std::optional<std::string>> text = co_await pushed;
  co_return text ? *text : std::nullopt;
}

// A page closed without a choice gives a default-made CannotPayResult, so the waiting flow gets a
// result either way.
Future<CannotPayResult> closedWith(Future<std::optional<CannotPayResult>> pushed) {
  std::optional<CannotPayResult> result = co_await pushed;
  co_return result ? *result : CannotPayResult();
}

// Drops the page's result and keeps the completion, for callers that wait just for the page to
// close.
Future<void> closed(Future<std::optional<NoResult>> pushed) { co_await pushed; }

// Closes the cannot-pay page with the pay screen chosen, when one was.
Future<void> closeWith(Navigator* navigator, LifeRef life, Future<std::optional<CannotPayResult>> choosing) {
  // The life is tested after the await, not before: the page may have closed while the choice was
  // open. An empty choice leaves the page where it is.
  std::optional<CannotPayResult> next = co_await choosing;
  if (life.alive() && next) navigator->pop(*next);
}

// The consent's ports over the sign-in service, each holding the service so
// it outlives the sheet.
AuthConsentPorts consentPortsOver(const PayPageParts& parts,
                                  std::shared_ptr<app::identity_services::IdentityAuthService> service) {
  AuthConsentPorts ports;
  // Filling has to come before the wrapping below, which captures the functions set here. They are
  // made from a plain reference, which by itself keeps nothing alive.
  fillAuthConsentPorts(ports, *service);
  // The init-capture copies the filled function before the assignment replaces the port, so the
  // wrapper calls that function and not itself. The next four wrappers work the same way.
  ports.parse = [service, parse = ports.parse](std::string_view text) { return parse(text); };
  ports.validate = [service, validate = ports.validate](const app::AuthChallenge& c) { validate(c); };
  ports.siteKey = [service, siteKey = ports.siteKey](std::string domain) { return siteKey(std::move(domain)); };
  ports.sign = [service, sign = ports.sign](app::AuthChallenge c, std::optional<std::string> code) {
    return sign(std::move(c), std::move(code));
  };
  ports.post = [service, post = ports.post](app::AuthChallenge c, app::AuthAssertion a) {
    return post(std::move(c), std::move(a));
  };
  std::shared_ptr<AddressOpener> opener = parts.services.read<AddressOpener>();
  // Completes at once: false when the registry has no opener, as the null test stops before the
  // call, otherwise the opener's own answer.
  ports.openUrl = [opener](std::string url) { return makeReadyFuture(opener != nullptr && opener->openUrl(url)); };
  ports.snacks = parts.snacks;
  ports.formats = parts.formats;
  return ports;
}

Future<void> closedSheet(Future<std::optional<bool>> shown) { co_await shown; }

}  // namespace code_routes_detail

namespace cr = code_routes_detail;

Route<std::optional<std::string>> qrScannerRoute(PayPageParts parts, ScannerParts scanner, ScanMode mode) {
  PageFactory page = [parts, scanner, mode](const PageContext& context) -> std::unique_ptr<Page> {
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    QrScannerModel::Deps deps;
    // The camera is asked for when the page opens, not when the route is made, so a route that is
    // never pushed asks for none.
    if (scanner.camera) deps.camera = scanner.camera();
    deps.decoder = scanner.decoder;
    // Takes the place of an absent reader and completes at once with an empty ImageRead, so both
    // image ports can be called whatever the caller supplied.
    const std::function<Future<ImageRead>()> nothing = [] { return makeReadyFuture(ImageRead()); };
    deps.pickImage = scanner.pickImage ? scanner.pickImage : nothing;
    deps.pasteImage = scanner.pasteImage ? scanner.pasteImage : nothing;
    deps.close = [navigator, life](std::string text) {
      // Wrapped explicitly because the route's result type is itself an optional; scanned() takes
      // this layer off again.
      if (life.alive()) navigator->pop(std::optional<std::string>(std::move(text)));
    };
    deps.formats = parts.formats;
    auto model = std::make_unique<QrScannerModel>(mode, std::move(deps), life);
    return std::make_unique<WidgetPage>(new QrScannerView(std::move(model), parts.formats, cr::popOf(navigator, life)));
  };
  return wideRoute<std::optional<std::string>>(std::move(page));
}

Route<NoResult> payPaymentKeyRoute(PayPageParts parts, ScannerParts scanner, std::string walletId,
                                   std::string balance, std::optional<std::string> initialKey, bool acknowledged) {
  // The captures are read-only in this factory and are copied into the model, so running it again
  // would start from the same wallet, balance and key.
  PageFactory page = [parts, scanner, walletId, balance, initialKey,
                      acknowledged](const PageContext& context) -> std::unique_ptr<Page> {
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    // The model is made before the view, yet its amount check needs the view's field. This shared
    // slot joins them: null at first, filled once the view exists.
    auto field = std::make_shared<AmountField*>(nullptr);
    PayPaymentKeyModel::Deps deps;
    fillPayPaymentKeyPorts(deps, parts.services);
    deps.amountProblem = [field]() -> std::optional<std::string> {
      // Until the slot is filled there is no field to ask, and the check reports no problem
      // instead of following a null pointer.
      if (*field == nullptr) return std::nullopt;
      return (*field)->validate();
    };
    deps.showSent = [parts, navigator, life](SentRoute route, std::int64_t sats, SentRecipient to,
                                             std::optional<std::string> txid) {
      return showPaymentSent(paymentCardsOf(parts, navigator, life), route, sats, std::move(to), std::move(txid));
    };
    deps.showFailed = [parts, navigator, life](FailedCardRequest request) {
      return showPaymentFailed(paymentCardsOf(parts, navigator, life), std::move(request));
    };
    auto clipboard = parts.clipboard;
    deps.readClipboard = [clipboard]() -> Future<std::string> {
      if (!clipboard) return makeReadyFuture(std::string());
      return clipboard->readText();
    };
    // The scanner is pushed over this page in payment-key mode. Closing it without a code
    // completes with none.
    deps.scan = [parts, scanner, navigator]() {
      return cr::scanned(navigator->push(qrScannerRoute(parts, scanner, ScanMode::paymentKey)));
    };
    deps.toFirstPage = [navigator, life] {
      if (life.alive()) navigator->popUntilFirst();
    };
    deps.formats = parts.formats;
    auto model = std::make_unique<PayPaymentKeyModel>(walletId, balance, initialKey, acknowledged, std::move(deps), life);
    auto* view = new PayPaymentKeyView(std::move(model), parts.formats, cr::popOf(navigator, life));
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
    // The press returns at once. The coroutine runs on unawaited and pops this page when a choice
    // comes, which makes that choice the result showCannotPay completes with.
    auto closeWith = [navigator, life](Future<std::optional<CannotPayResult>> choosing) {
      unawaited(cr::closeWith(navigator, life, std::move(choosing)));
    };
    actions.payAddressAnyway = [ports, life, closeWith, address = shown.address.value_or("")] {
      closeWith(payAddressAnyway(ports, life, address));
    };
    actions.payKeyAnyway = [ports, life, closeWith, key = shown.bareKey.value_or("")] {
      closeWith(payKeyAnyway(ports, life, key));
    };
    const std::function<l10n::Formats()> formats = parts.formats;
    // Looks the words up at each call, so the view can write the same page again in the language
    // in use by then.
    auto texts = [formats, shown] { return cannotPayTexts(formats().words(), shown); };
    return std::make_unique<WidgetPage>(new CannotPayView(texts, formats, actions));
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
    // Keeps the port callable without an opener: it completes at once and the flow goes on as if
    // the sheet had closed.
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
  // Copied before showCannotPay is set below, so the cannot-pay page gets the other ports without
  // this one. A port set after this line would be missing on that page.
  ScannedCodePorts base = ports;
  ports.showCannotPay = [parts, base](Navigator& navigator, CannotPayPage page) {
    return cr::closedWith(navigator.push(cannotPayRoute(parts, base, std::move(page))));
  };
  return ports;
}

Future<void> openSignInSheet(PayPageParts parts, Navigator& navigator, std::string text) {
  std::shared_ptr<app::IdentityAuthService> auth = parts.services.read<app::IdentityAuthService>();
  // Two things can be absent, the registry's entry and the service inside it. Either way the
  // returned future is already complete and no sheet opens.
  std::shared_ptr<app::identity_services::IdentityAuthService> service = auth ? auth->service() : nullptr;
  if (!service) return makeReadyFuture();
  AuthConsentPorts ports = cr::consentPortsOver(parts, std::move(service));
  // The navigator is held by address until the sheet is shown, so the caller's navigator has to
  // outlive the call.
  Navigator* on = &navigator;
  auto showSheet = [parts, ports, on](app::AuthChallenge challenge) -> Future<void> {
    SheetBuilder builder = [parts, ports, challenge](const PageContext& context) -> QWidget* {
      Navigator* sheet = &context.navigator;
      const LifeRef life = context.life;
      auto model = std::make_unique<AuthConsentModel>(challenge, ports, life);
      // The view reports true from its done button and false from its close button. The sheet pops
      // with that value, and closedSheet drops it, so the flow learns that the sheet closed but
      // not how.
      return new AuthConsentView(std::move(model), parts.formats, [sheet, life](bool done) {
        if (life.alive()) sheet->pop(done);
      });
    };
    return cr::closedSheet(showAdaptiveSheet<bool>(std::move(builder), *on));
  };
  return openSignIn(std::move(text), std::move(ports), std::move(showSheet));
}

void connectCodeScreens(ShellRoutes& routes, PayPageParts parts, ScannerParts scanner) {
  routes.payPaymentKey = [parts, scanner](const app::WalletInfo& wallet) -> AnyRoute {
    // The balance is turned to text when the entry is opened, from the wallet given then. The page
    // starts without a key and with nothing acknowledged.
    const std::string balance = wallet.availableSats.toString();
    return AnyRoute(payPaymentKeyRoute(parts, scanner, wallet.walletId, balance, std::nullopt, false));
  };
}

CodeDeepLinks::CodeDeepLinks(std::function<Navigator*()> root, ScannedCodePorts ports,
                             std::function<void(std::function<void()>)> afterFrame)
    : root_(std::move(root)), ports_(std::move(ports)), afterFrame_(std::move(afterFrame)) {}

std::shared_ptr<CodeDeepLinks> CodeDeepLinks::over(PayPageParts parts, ScannerParts scanner,
                                                   std::function<Navigator*()> root,
                                                   std::function<void(std::function<void()>)> afterFrame,
                                                   PayLinkBlocking blocking) {
  // The sheet looks its service up when a link comes in, not when the links object is made.
  auto openSignIn = [parts](Navigator& navigator, std::string text) {
    return openSignInSheet(parts, navigator, std::move(text));
  };
  return std::make_shared<CodeDeepLinks>(std::move(root), scannedCodePorts(parts, std::move(scanner), openSignIn, std::move(blocking)),
                                         std::move(afterFrame));
}

void CodeDeepLinks::openSignInConsent(std::string challenge) {
  Navigator* navigator = root_();
  // The navigator is asked for afresh at each link, as a window may come or go in between. With
  // none, the challenge is dropped and not kept for later.
  if (navigator == nullptr || !ports_.openSignIn) return;
  unawaited(ports_.openSignIn(*navigator, std::move(challenge)));
}

void CodeDeepLinks::openScannedCode(std::string text) {
  Navigator* navigator = root_();
  if (navigator == nullptr) return;
  // The qualified name reaches the free function, which the method of the same name would
  // otherwise hide. The flow gets a reference to this object's life because it runs on unawaited
  // and may still be going when the object is gone.
  unawaited(qm::ui::openScannedCode(*navigator, std::move(text), ports_, life_.ref()));
}

}  // namespace qm::ui
