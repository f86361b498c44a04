#include "app/ui/wallet/import_screen_routes.h"

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_recovery.h"
#include "app/services/wallet_type_shown.h"
#include "app/ui/core/finished_flow.h"
#include "app/ui/core/services.h"
#include "app/ui/core/titled_page.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/wallet/import_progress_view.h"
#include "app/ui/wallet/import_result_view.h"
#include "app/ui/wallet/import_sheet_view.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/error_message.h"
#include "app/ui/widgets/model/network_offline.h"
#include "app/ui/widgets/model/network_state.h"
#include "app/ui/widgets/widget_parts.h"
#include "platform/host/secure_storage.h"

namespace qm::ui {
namespace {

// Where a chain of import pages stands: each page that replaces another
// leaves the future of its own closing here, so the opener can follow the
// chain to its end.
struct ImportFlow {
  std::optional<Future<void>> next;
};

Future<void> closingOf(Future<std::optional<NoResult>> closed) { co_await closed; }

// The progress page: its flow is over once the import no longer runs (it
// failed; a finished import replaces the page with its result).
class ImportProgressPage final : public WidgetPage, public FinishedFlowPage, public TitledPage {
 public:
  ImportProgressPage(QWidget* widget, std::weak_ptr<WalletImportProgressModel> model)
      : WidgetPage(widget), model_(std::move(model)) {}
  bool flowFinished() const override {
    auto model = model_.lock();
    return model && !model->running();
  }
  // The page's bar names what runs, then the page's end; the breadcrumb
  // reads the same.
  std::string pageTitle() const override {
    auto model = model_.lock();
    return model ? model->pageTitle() : std::string();
  }
  std::uint64_t addTitleListener(std::function<void()> listener) override {
    auto model = model_.lock();
    return model ? model->addListener(std::move(listener)) : 0;
  }
  void removeTitleListener(std::uint64_t id) override {
    if (auto model = model_.lock()) model->removeListener(id);
  }

 private:
  std::weak_ptr<WalletImportProgressModel> model_;
};

// The result page ends its flow; its bar names the import's outcome, and
// the breadcrumb reads the same.
class ImportResultPage final : public WidgetPage, public FinishedFlowPage, public TitledPage {
 public:
  explicit ImportResultPage(WalletImportCompleteView* view) : WidgetPage(view), view_(view) {}
  bool flowFinished() const override { return true; }
  std::string pageTitle() const override { return view_ ? view_->model().pageTitle() : std::string(); }
  std::uint64_t addTitleListener(std::function<void()> listener) override {
    return view_ ? view_->model().addListener(std::move(listener)) : 0;
  }
  void removeTitleListener(std::uint64_t id) override {
    if (view_) view_->model().removeListener(id);
  }

 private:
  QPointer<WalletImportCompleteView> view_;
};

// A question with a quiet and a filled answer; true only for the filled
// one, whatever else closes it. `again` writes its texts in the language
// now in use, so an open question follows a change of language.
Future<bool> askOn(Navigator& navigator, std::function<DialogCardTexts()> again) {
  const DialogCardTexts texts = again();
  SheetBuilder builder = [texts, again](const PageContext& context) -> QWidget* {
    QLabel* body = roleLabel(fromUtf8(texts.body), TextRole::bodyMedium, nullptr, true);
    auto* card = new DialogCard("", fromUtf8(texts.title), body);
    Navigator* pane = &context.navigator;
    QPushButton* quiet = card->addButton(fromUtf8(texts.first));
    setButtonKind(quiet, ButtonKind::text);
    QObject::connect(quiet, &QPushButton::clicked, quiet, [pane] { pane->pop(false); });
    QPushButton* filled = card->addButton(fromUtf8(texts.second));
    setButtonKind(filled, ButtonKind::filled);
    QObject::connect(filled, &QPushButton::clicked, filled, [pane] { pane->pop(true); });
    followDialogTexts(card, body, quiet, filled, again);
    return card;
  };
  Future<std::optional<bool>> shown =
      showAdaptiveSheet<bool>(std::move(builder), navigator, std::nullopt, QString(), fromUtf8(texts.title));
  const std::optional<bool> answer = co_await shown;
  co_return answer.value_or(false);
}

// The texts of an import question (its quiet answer first), again in the
// language in use when the question can write itself again.
template <class Dialog>
std::function<DialogCardTexts()> questionTexts(Dialog dialog, std::string Dialog::*quiet, std::string Dialog::*filled) {
  return [dialog = std::move(dialog), quiet, filled] {
    const Dialog now = dialog.again ? dialog.again() : dialog;
    return DialogCardTexts{now.title, now.body, now.*quiet, now.*filled};
  };
}

Future<std::optional<app::WalletInfo>> readWalletRow(std::string walletId) {
  app::WalletQueryService query = app::WalletQueryService::open(app::DbService::instance());
  Future<std::optional<app::WalletInfo>> reading = query.getWallet(std::move(walletId));
  co_return co_await reading;
}

// The recovery reads the keychain it was made over until the replay ends:
// both are held here until then.
Future<app::RecoveryReport> replayWith(std::shared_ptr<app::WalletRecovery> recovery,
                                       std::shared_ptr<host::SecureStorage> keychain, std::string network) {
  const std::shared_ptr<host::SecureStorage> held = std::move(keychain);
  Future<app::RecoveryReport> replaying = recovery->replayLedger(std::move(network));
  co_return co_await replaying;
}

Route<NoResult> progressRoute(ImportScreenParts parts, WalletImportRequest request, std::shared_ptr<ImportFlow> flow);

Route<NoResult> resultRoute(ImportScreenParts parts, ImportResult result, std::shared_ptr<ImportFlow> flow) {
  PageFactory page = [parts, result, flow](const PageContext& context) -> std::unique_ptr<Page> {
    Navigator* pane = &context.navigator;
    Services* services = parts.services;
    auto view = std::make_shared<QPointer<QWidget>>();
    WalletImportCompleteModel::Deps deps;
    deps.wallet = services->read<app::BitcoinWalletService>();
    deps.history = walletHistoryReader(*services);
    deps.historyChanges = walletHistoryChanges(*services);
    deps.readWallet = [](std::string walletId) { return readWalletRow(std::move(walletId)); };
    deps.confirmRemove = [pane](ImportRemoveDialog dialog) {
      return askOn(*pane, questionTexts(std::move(dialog), &ImportRemoveDialog::keep, &ImportRemoveDialog::remove));
    };
    deps.popToFirst = [pane] { pane->popUntilFirst(); };
    deps.replaceWithImport = [pane, parts, flow](WalletImportRequest rescan) {
      Future<void> closed = closingOf(pane->pushReplacement(progressRoute(parts, std::move(rescan), flow)));
      if (flow) flow->next = closed;
    };
    if (parts.explorePaths) {
      auto explore = parts.explorePaths;
      deps.explore = [pane, explore](const std::string& walletId, const std::string& name) {
        ignore(pane->push(explore(walletId, name)));
      };
    }
    deps.snacks = parts.snacks;
    const std::function<l10n::Formats()> formats = parts.formats;
    deps.errorSnack = [view, services, formats](const std::exception_ptr& error, const std::string& lead) {
      return errorSnackBar(view->data(), *services, formats, error, lead);
    };
    deps.formats = formats;
    auto* widget =
        new WalletImportCompleteView(std::make_unique<WalletImportCompleteModel>(result, std::move(deps), context.life));
    *view = widget;
    return std::make_unique<ImportResultPage>(widget);
  };
  return Route<NoResult>{std::string(kImportResultRouteName), std::move(page), nullptr};
}

Route<NoResult> progressRoute(ImportScreenParts parts, WalletImportRequest request, std::shared_ptr<ImportFlow> flow) {
  auto shown = std::make_shared<std::weak_ptr<WalletImportProgressModel>>();
  PageFactory page = [parts, request, flow, shown](const PageContext& context) -> std::unique_ptr<Page> {
    Navigator* pane = &context.navigator;
    Services* services = parts.services;
    WalletImportProgressModel::Deps deps;
    deps.wallet = [services] { return services->read<app::BitcoinWalletService>(); };
    deps.keychain = parts.keychain.get();
    deps.phraseWrites = services->read<app::ImportedPhraseWrites>();
    std::shared_ptr<host::SecureStorage> keychain = parts.keychain;
    deps.replayLedger = [services, keychain](std::string network) -> Future<app::RecoveryReport> {
      auto facade = services->read<app::BitcoinWalletService>();
      if (!facade || !keychain) throw StateError("Wallet service is not initialised yet");
      auto recovery = std::make_shared<app::WalletRecovery>(facade, *keychain, app::DbService::instance());
      return replayWith(std::move(recovery), keychain, std::move(network));
    };
    deps.readWallet = [](std::string walletId) { return readWalletRow(std::move(walletId)); };
    deps.confirmLeave = [pane](ImportLeaveDialog dialog) {
      return askOn(*pane, questionTexts(std::move(dialog), &ImportLeaveDialog::stay, &ImportLeaveDialog::leave));
    };
    deps.requestClose = [pane] { ignore(pane->maybePop()); };
    deps.close = [pane] { pane->pop(); };
    deps.showResult = [pane, parts, flow](ImportResult result) {
      Future<void> closed = closingOf(pane->pushReplacement(resultRoute(parts, std::move(result), flow)));
      if (flow) flow->next = closed;
    };
    deps.retryImport = [pane, parts, flow](WalletImportRequest again) {
      Future<void> closed = closingOf(pane->pushReplacement(progressRoute(parts, std::move(again), flow)));
      if (flow) flow->next = closed;
    };
    deps.openWallet = parts.openWallet;
    deps.popToFirst = [pane] { pane->popUntilFirst(); };
    deps.formats = parts.formats;
    deps.nothingAnswers = [services] { return !canCheckHistory(*services); };
    deps.network = networkStateSourceOver(*services);
    auto model = std::make_shared<WalletImportProgressModel>(request, std::move(deps), context.life);
    *shown = model;
    std::weak_ptr<WalletImportProgressModel> followed = model;
    return std::make_unique<ImportProgressPage>(new WalletImportProgressView(std::move(model)), std::move(followed));
  };
  // Every back request while the import runs goes through the leave dialog.
  auto willPop = [shown]() -> Future<bool> {
    if (auto model = shown->lock()) return model->willPop();
    return makeReadyFuture(true);
  };
  const std::string_view name = request.walletId ? kRescanProgressRouteName : kImportProgressRouteName;
  return Route<NoResult>{std::string(name), std::move(page), std::move(willPop)};
}

Future<bool> followImport(Navigator* navigator, ImportScreenParts parts, WalletImportRequest request) {
  auto flow = std::make_shared<ImportFlow>();
  Future<void> current = closingOf(navigator->push(progressRoute(std::move(parts), std::move(request), flow)));
  co_await current;
  while (flow->next) {
    Future<void> next = *flow->next;
    flow->next.reset();
    co_await next;
  }
  co_return false;
}

}  // namespace

Route<NoResult> importProgressRoute(ImportScreenParts parts, WalletImportRequest request) {
  return progressRoute(std::move(parts), std::move(request), nullptr);
}

RunImport runImportOn(Navigator& navigator, ImportScreenParts parts) {
  Navigator* pane = &navigator;
  return [pane, parts](WalletImportRequest request) { return followImport(pane, parts, std::move(request)); };
}

void connectImportScreens(ShellRoutes& routes, ImportScreenParts parts, ImportOptionScreens forms) {
  if (!forms.create && routes.createWallet) {
    auto create = routes.createWallet;
    forms.create = [create](Navigator& navigator) -> Future<bool> {
      Future<std::optional<bool>> closed = navigator.push(create());
      const std::optional<bool> created = co_await closed;
      co_return created.value_or(false);
    };
  }
  if (!parts.explorePaths) parts.explorePaths = routes.explorePaths;
  if (forms.any()) {
    routes.importOptions = [parts, forms](Navigator& navigator, std::function<void()> onWalletsChanged) {
      ImportOptionsBottomSheet::show(navigator, forms, parts.formats, std::move(onWalletsChanged));
    };
  }
  routes.importProgress = [parts](const std::string& walletId, const std::string& name,
                                  std::int64_t gapLimit) -> AnyRoute {
    WalletImportRequest rescan;
    rescan.walletName = name;
    rescan.gapLimit = gapLimit;
    rescan.walletId = walletId;
    return importProgressRoute(parts, std::move(rescan));
  };
}

}  // namespace qm::ui
