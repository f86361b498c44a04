#include "app/ui/wallet/wallet_routes.h"

#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/counterparty_stand_in.h"
#include "app/services/exchange_rate_source.h"
#include "app/services/offline_payment_service.h"
#include "app/services/payment_notes.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/wallet/held_payment_panel_view.h"
#include "app/ui/wallet/stranded_payments_view.h"
#include "app/ui/wallet/transaction_detail_view.h"

namespace qm::ui {

Route<NoResult> transactionDetailRoute(WalletPageParts parts, std::string txid, std::string walletId) {
  PageFactory page = [parts, txid, walletId](const PageContext& context) -> std::unique_ptr<Page> {
    Services& services = parts.services;
    Services* registry = &services;
    auto wallet = services.read<app::BitcoinWalletService>();
    std::shared_ptr<app::ExchangeRateSources> sources = services.read<app::ExchangeRateSources>();
    if (!sources) sources = std::make_shared<app::StandInExchangeRateSources>();

    TransactionDetailModel::Deps deps;
    deps.query = [] { return app::WalletQueryService::open(app::DbService::instance()); };
    deps.rates = sources->create(wallet ? wallet->network() : std::string("main"));
    deps.names = std::make_shared<app::StandInCounterpartyResolver>();
    deps.notes = services.read<app::PaymentNoteLookup>();
    deps.wallet = [registry] { return registry->read<app::BitcoinWalletService>(); };
    deps.clipboard = parts.clipboard;
    deps.snacks = parts.snacks;
    deps.formats = parts.formats;
    auto model = std::make_unique<TransactionDetailModel>(txid, walletId, std::move(deps), context.life);

    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    auto held = [registry, navigator, life, parts, txid, walletId](
                    std::int64_t amount, std::string payee,
                    std::function<void(std::string)> onOutcome) -> std::unique_ptr<HeldPaymentPanelModel> {
      HeldPaymentPanelModel::Deps heldDeps;
      heldDeps.query = [] { return app::WalletQueryService::open(app::DbService::instance()); };
      heldDeps.identityDb = [] { return app::DbService::instance().identityDb(); };
      heldDeps.wallet = [registry] { return registry->read<app::BitcoinWalletService>(); };
      heldDeps.confirm = reclaimDialogOn(*navigator);
      heldDeps.formats = parts.formats;
      return std::make_unique<HeldPaymentPanelModel>(walletId, txid, amount, std::move(payee), std::move(onOutcome),
                                                     std::move(heldDeps), life);
    };
    return std::make_unique<WidgetPage>(
        new TransactionDetailView(std::move(model), services, *navigator, parts.formats, std::move(held)));
  };
  return wideRoute<NoResult>(std::move(page));
}

StrandedPaymentsBanner* makeStrandedPaymentsBanner(WalletPageParts parts, Navigator& navigator, LifeRef life,
                                                   std::string walletId, std::function<void()> onChanged) {
  Services* registry = &parts.services;
  OfflinePaymentsNow offline = [registry] { return registry->read<app::OfflinePaymentService>(); };
  Navigator* pane = &navigator;
  auto names = std::make_shared<app::StandInCounterpartyResolver>();
  StrandedPaymentsBannerModel::Deps deps;
  deps.offline = offline;
  deps.formats = parts.formats;
  deps.openSheet = [pane, offline, names, parts](std::vector<app::OfflinePaymentSend> sends) {
    return showStrandedPaymentsSheet(*pane, std::move(sends), StrandedSheetParts{offline, names, parts.formats});
  };
  return new StrandedPaymentsBanner(
      std::make_unique<StrandedPaymentsBannerModel>(std::move(walletId), std::move(onChanged), std::move(deps),
                                                    std::move(life)));
}

void connectTransactionDetail(ShellRoutes& routes, WalletPageParts parts) {
  routes.transactionDetail = [parts](const app::TransactionInfo& transaction) -> AnyRoute {
    return transactionDetailRoute(parts, transaction.txid, transaction.walletId);
  };
}

}  // namespace qm::ui
