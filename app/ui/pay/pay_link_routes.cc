/*
 * Turns a payment link into a page: the route's factory fills the screen model's ports from the
 * services, adds blocking, reporting and the result cards, and wraps the finished view for the
 * navigator. Callbacks may run after the page has gone, so they test a LifeRef or a QPointer, or
 * pass the LifeRef on, before the page is touched. The details sheet opens from the view's action
 * and gets its later facts from that view.
 */
#include "app/ui/pay/pay_link_routes.h"

#include <memory>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/models/blocked_entry.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/haptics.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/pay/model/pay_link_ports.h"
#include "app/ui/pay/model/send_flow.h"
#include "app/ui/pay/pay_parts.h"
#include "app/ui/pay/pay_link_view.h"
#include "app/ui/pay/payee_details_sheet.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/widgets/model/widget_services.h"
#include "app/ui/widgets/payment_result_cards.h"

namespace qm::ui {

namespace pay_link_routes_detail {

// The sheet over the page, its facts kept current by the view.
void showDetails(PayPageParts parts, Navigator* navigator, LifeRef page, QPointer<PayLinkView> view) {
  // The QPointer is empty once the view has been deleted, and then there are no details to show.
  if (!view) return;
  const l10n::Formats formats = parts.formats();
  SheetBuilder builder = [parts, page, view](const PageContext& context) -> QWidget* {
    PayeeDetailsSheetModel::Deps deps;
    // The builder runs on its own later call, so the view is tested again. The model belongs to
    // the view, and this plain pointer does not keep it alive.
    PayLinkScreen* screen = view ? &view->model() : nullptr;
    // The page's life is asked before the plain pointer is used; with the page gone, a refresh
    // finishes at once and fetches nothing.
    deps.refresh = [screen, page]() -> Future<void> {
      if (!page.alive() || screen == nullptr) return makeReadyFuture();
      return screen->fetchProfile();
    };
    std::shared_ptr<Clipboard> clipboard = parts.clipboard;
    deps.copyToClipboard = [clipboard](const std::string& text) {
      if (clipboard) clipboard->writeText(text);
    };
    SnackHandle snacks = parts.snacks;
    if (snacks.attached()) {
      deps.showCopied = [snacks](const std::string& text) { snacks.show(briefMessage(text)); };
    }
    PayeeFacts facts = screen != nullptr ? screen->facts() : PayeeFacts{};
    auto model = std::make_unique<PayeeDetailsSheetModel>(std::move(facts), std::move(deps), context.life);
    auto* sheet = new PayeeDetailsSheet(std::move(model), parts.formats);
    // The sheet has just been given the facts as they stand, so from here the view needs to pass
    // on only newer ones.
    if (view) view->followSheet(sheet);
    return sheet;
  };
  // The title is worded once, in the language at opening, while the sheet itself gets the formats
  // function and can ask again.
  unawaited(showAdaptiveSheet<NoResult>(std::move(builder), *navigator, std::nullopt, QString(),
                                        fromUtf8(l10n::AppLocalizations(formats.words()).payeeSheetTitle())));
}

}  // namespace pay_link_routes_detail

namespace plr = pay_link_routes_detail;

Route<NoResult> payLinkRoute(PayPageParts parts, PayLinkBlocking blocking, app::PaymentLink link) {
  // Runs when the navigator makes the page, so the ports are filled then and not when the route is
  // created. The link and the block entries are held by value for that time.
  PageFactory page = [parts, link, blocking](const PageContext& context) -> std::unique_ptr<Page> {
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    Services* registry = &parts.services;
    PayLinkScreen::Deps deps;
    fillPayLinkPorts(deps, parts.services);
    deps.blockLabel = blocking.blockLabel;
    deps.toggleBlock = blocking.toggleBlock;
    // The report sheet is looked up at each call, so the answer follows what the registry holds at
    // that moment.
    deps.canReport = [registry] { return reportSheetOf(*registry)->canReport(); };
    deps.report = [registry, navigator, life](const std::string& peerId, const std::string& name) {
      if (!life.alive()) return;
      ReportSubject subject;
      subject.kind = app::BlockedKind::person;
      subject.name = name;
      subject.id = peerId;
      subject.authorPeerId = peerId;
      unawaited(reportSheetOf(*registry)->reportSomething(*navigator, std::move(subject)));
    };
    deps.showSent = [parts, navigator, life](SentRoute route, std::int64_t sats, SentRecipient to,
                                             std::optional<std::string> txid) {
      return showPaymentSent(paymentCardsOf(parts, navigator, life), route, sats, std::move(to), std::move(txid));
    };
    deps.showFailed = [parts, navigator, life](FailedCardRequest request) {
      return showPaymentFailed(paymentCardsOf(parts, navigator, life), std::move(request));
    };
    deps.formats = parts.formats;
    auto model = std::make_unique<PayLinkScreen>(link, std::move(deps), life);
    // The actions must be complete before the view can be made, yet showDetails needs the view.
    // Both share this holder, which is filled right after the view exists.
    auto holder = std::make_shared<QPointer<PayLinkView>>();
    PayLinkView::Actions actions;
    actions.back = [navigator, life] {
      if (life.alive()) navigator->pop();
    };
    actions.showDetails = [parts, navigator, life, holder] { plr::showDetails(parts, navigator, life, *holder); };
    auto* view = new PayLinkView(std::move(model), parts.formats, std::move(actions));
    *holder = view;
    return std::make_unique<WidgetPage>(view);
  };
  return wideRoute<NoResult>(std::move(page));
}

void connectPayLinkScreen(ShellRoutes& routes, PayPageParts parts) {
  PayLinkBlocking blocking{routes.blockLabel, routes.toggleBlock};
  routes.payLink = [parts, blocking](const app::PaymentLink& link) -> AnyRoute {
    return AnyRoute(payLinkRoute(parts, blocking, link));
  };
}

}  // namespace qm::ui
