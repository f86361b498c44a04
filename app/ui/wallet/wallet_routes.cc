#include "app/ui/wallet/wallet_routes.h"

#include <QtCore/QPointer>

#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/contact_service.h"
#include "app/services/counterparty_names.h"
#include "app/services/exchange_rate_source.h"
#include "app/services/identity_databases.h"
#include "app/services/offline_payment_service.h"
#include "app/services/payment_notes.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/services.h"
#include "app/ui/widgets/model/program_services.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/wallet/coins_panel_view.h"
#include "app/ui/wallet/held_payment_panel_view.h"
#include "app/ui/wallet/lock_coins_view.h"
#include "app/ui/wallet/locked_coins_view.h"
#include "app/ui/wallet/splitting_screen_view.h"
#include "app/ui/widgets/amount_field.h"
#include "app/ui/widgets/error_message.h"
#include "platform/log/errors.h"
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
    deps.names = counterpartyNamesIn(services);
    deps.notes = services.read<app::PaymentNoteLookup>();
    // Nothing registers another lookup yet: the stored payments of the open
    // identity and the paid invoices of the open wallet database.
    if (!deps.notes) {
      deps.notes = std::make_shared<app::PaymentNotes>(app::identityDatabasesOf(app::DbService::instance()),
                                                       [] { return app::DbService::instance().walletDb(); });
    }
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
  OfflinePaymentsNow offline = [registry] { return offlinePaymentsIn(*registry); };
  Navigator* pane = &navigator;
  auto names = std::make_shared<app::CounterpartyNames>(std::make_shared<app::ContactService>());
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

namespace {

// The error message of a coin page through the window's queue; the page
// (when still there) lets its "Details" open over the root pane.
ShowErrorSnack errorSnacksOf(WalletPageParts parts, std::shared_ptr<QPointer<QWidget>> page) {
  Services* registry = &parts.services;
  auto formats = parts.formats;
  return [registry, formats, page](const SnackHandle& snacks, const std::exception_ptr& error,
                                   const std::string& lead) {
    QWidget* context = page ? page->data() : nullptr;
    snacks.show(errorSnackBar(context, *registry, formats, error, lead));
  };
}

}  // namespace

Route<NoResult> splittingRoute(std::function<l10n::Formats()> formats, SplitRequest request) {
  PageFactory page = [formats, request](const PageContext& context) -> std::unique_ptr<Page> {
    SplittingScreenModel::Deps deps;
    deps.runSplit = request.runSplit;
    deps.loadCoins = request.loadCoins;
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    deps.close = [navigator, life] {
      if (life.alive()) navigator->pop();
    };
    deps.formats = formats;
    auto model = std::make_unique<SplittingScreenModel>(request.plan, std::move(deps), context.life);
    return std::make_unique<WidgetPage>(new SplittingScreenView(std::move(model), formats));
  };
  return wideRoute<NoResult>(std::move(page));
}

Route<bool> lockCoinsRoute(WalletPageParts parts, LockCoinsInput input) {
  PageFactory page = [parts, input](const PageContext& context) -> std::unique_ptr<Page> {
    auto slot = std::make_shared<QPointer<QWidget>>();
    // The field reports to the model, made after it.
    auto reportTo = std::make_shared<LockCoinsModel*>(nullptr);
    auto* amount = new AmountField(parts.formats(), [reportTo](std::optional<std::int64_t> sats) {
      if (*reportTo != nullptr) (*reportTo)->setSats(sats);
    });
    amount->setBalance(input.balance);
    amount->setOnTheWay(input.onTheWay);
    amount->setBalanceKnown(app::balanceKnown(input.history));
    amount->setAutofocus(false);
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    LockCoinsModel::Deps deps;
    deps.chainTipHeight = input.height;
    deps.onLock = input.onLock;
    deps.history = input.history;
    deps.spendable = input.balance;
    deps.onTheWay = input.onTheWay;
    deps.confirm = reclaimDialogOn(*navigator);
    QPointer<AmountField> field = amount;
    deps.amountValid = [field] { return field && !field->validate().has_value(); };
    deps.close = [navigator, life](bool answer) {
      if (life.alive()) navigator->pop(answer);
    };
    deps.snacks = parts.snacks;
    deps.showError = errorSnacksOf(parts, slot);
    deps.formats = parts.formats;
    auto model = std::make_unique<LockCoinsModel>(input.walletName, std::move(deps), context.life);
    *reportTo = model.get();
    auto* view = new LockCoinsView(std::move(model), parts.formats, amount, [navigator, life] {
      if (life.alive()) navigator->pop();
    });
    *slot = view;
    return std::make_unique<WidgetPage>(view);
  };
  return Route<bool>{"lock-coins", std::move(page), nullptr};
}

Future<bool> openLockCoins(Navigator& navigator, WalletPageParts parts, LockCoinsInput input) {
  Future<std::optional<bool>> closed = navigator.push(lockCoinsRoute(std::move(parts), std::move(input)));
  const std::optional<bool> answer = co_await closed;
  co_return answer.value_or(false);
}

Future<bool> openLockedCoins(Navigator& navigator, WalletPageParts parts, LockedCoinsInput input) {
  // The answer whichever way the page is left: its own back closes with it,
  // the pane's back closes with nothing and it is read here.
  auto changed = std::make_shared<bool>(false);
  PageFactory page = [parts, input, changed](const PageContext& context) -> std::unique_ptr<Page> {
    auto slot = std::make_shared<QPointer<QWidget>>();
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    LockedCoinsScreenModel::Deps deps;
    deps.loadLocks = input.loadLocks;
    auto model = std::make_unique<LockedCoinsScreenModel>(input.walletName, std::move(deps), context.life);
    auto onUnlock = input.onUnlock;
    auto section = [parts, slot, onUnlock, changed, life](
                       LocksRecord data, std::function<void()> onChanged) -> std::unique_ptr<LockedCoinsSectionModel> {
      LockedCoinsSectionModel::Deps sectionDeps;
      sectionDeps.onUnlock = onUnlock;
      sectionDeps.onChanged = [changed, onChanged] {
        *changed = true;
        onChanged();
      };
      sectionDeps.snacks = parts.snacks;
      sectionDeps.showError = errorSnacksOf(parts, slot);
      sectionDeps.formats = parts.formats;
      return std::make_unique<LockedCoinsSectionModel>(std::move(data), std::move(sectionDeps), life);
    };
    auto* view = new LockedCoinsScreen(std::move(model), parts.formats, section, [navigator, life](bool answer) {
      if (life.alive()) navigator->pop(answer);
    });
    *slot = view;
    return std::make_unique<WidgetPage>(view);
  };
  Future<std::optional<bool>> closed = navigator.push(Route<bool>{"locked-coins", std::move(page), nullptr});
  const std::optional<bool> answer = co_await closed;
  co_return answer.value_or(*changed);
}

CoinsPanelView* makeCoinsPanel(WalletDetailScreen& screen, Navigator& navigator,
                               std::function<l10n::Formats()> formats) {
  // The panel's own lifetime: the wallet screen is reached only while the
  // panel is there.
  auto life = std::make_unique<Lifetime>();
  const LifeRef alive = life->ref();
  WalletDetailScreen* wallet = &screen;
  Navigator* pane = &navigator;
  CoinsPanelModel::Deps deps;
  deps.loadCoins = [wallet, alive]() -> Future<std::vector<app::CoinRecord>> {
    if (!alive.alive()) {
      return makeFailedFuture<std::vector<app::CoinRecord>>(std::make_exception_ptr(StateError("coins tab closed")));
    }
    return wallet->loadCoins();
  };
  deps.runSplit = [wallet, alive](app::CoinSplitPlan plan) -> Future<app::BenfordSplitResult> {
    if (!alive.alive()) {
      return makeFailedFuture<app::BenfordSplitResult>(std::make_exception_ptr(StateError("coins tab closed")));
    }
    return wallet->runSplit(std::move(plan));
  };
  deps.openSplitting = [pane, formats](SplitRequest request) -> Future<void> {
    Future<std::optional<NoResult>> closed = pane->push(splittingRoute(formats, std::move(request)));
    co_await closed;
  };
  deps.formats = formats;
  deps.history = [wallet] { return wallet->historyState(); };
  auto model = std::make_unique<CoinsPanelModel>(std::move(deps), alive);
  CoinsPanelModel* panel = model.get();
  auto* view = new CoinsPanelView(std::move(model), std::move(formats), std::move(life));
  // The wallet's page redraws as its history changes; the panel goes
  // before the page's model.
  const std::uint64_t heard = wallet->addListener([panel, alive] {
    if (alive.alive()) panel->historyChanged();
  });
  QObject::connect(view, &QObject::destroyed, [wallet, heard] { wallet->removeListener(heard); });
  return view;
}

void connectTransactionDetail(ShellRoutes& routes, WalletPageParts parts) {
  routes.transactionDetail = [parts](const app::TransactionInfo& transaction) -> AnyRoute {
    return transactionDetailRoute(parts, transaction.txid, transaction.walletId);
  };
}

}  // namespace qm::ui
