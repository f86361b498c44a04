// The transaction screens ("transaction-…"): the detail of a sent payment
// that is still held, with its held payment panel, wide and narrow, and the
// stranded payments sheet, in English and Arabic, in Light and Blue Dark
// One. The pages read a wallet database and an identity database in a
// folder of their own, filled with demo rows.

#include <QtWidgets/QVBoxLayout>

#include <filesystem>

#include "app/l10n/formats.h"
#include "app/models/db_service.h"
#include "app/services/counterparty_stand_in.h"
#include "app/services/offline_payment_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/wallet/held_payment_panel_view.h"
#include "app/ui/wallet/stranded_payments_view.h"
#include "app/ui/wallet/transaction_detail_view.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "testing/regtest_chain.h"
#include "wallet/storage/address_entity.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/deferred_payment_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::ui::screens {

namespace {

class DemoPage final : public Page {};

// What a detail scene needs for as long as it is shown; the SceneInstance keeps it. Members are
// destroyed last to first, so `life` ends before the navigator, and the databases are let go
// before the folder they were opened in. Keep that order when adding a member.
struct TransactionSceneState {
  std::string language;
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> wallet;
  std::shared_ptr<db::Database> identity;
  Services services;
  std::unique_ptr<Navigator> navigator;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::shared_ptr<Clipboard> clipboard = std::make_shared<Clipboard>(std::make_shared<FakeClipboardBackend>());
  Lifetime life;
  std::string txid;
};

l10n::Formats formatsIn(const std::string& language) {
  return sceneFormats(language);
}

// A payment of 25,000 sats to a stranger, with its change, held for an hour.
void fillDemo(TransactionSceneState& s) {
  // The caches belong to the service class, not to one object, and scenes reuse the wallet id
  // "everyday". Without this, a scene could be answered from what an earlier one had read. The
  // database names repeat as well; the state's own folder keeps them apart.
  app::WalletQueryService::clearCaches();
  s.wallet = db::Database::open({s.dir.path(), "wallet_demo", app::DbService::walletSchemas()});
  s.identity = db::Database::open({s.dir.path(), "identity_demo", app::DbService::identitySchemas()});
  qm::testing::RegtestChain chain;
  const auto me = qm::testing::RegtestChain::key(1);
  // Mined first, because the payment spends a coinbase coin of this chain.
  chain.mine();
  const bsv::Transaction tx =
      chain.spend({chain.coinbaseCoin(1)}, me, {bsv::TxOutput{25'000, qm::testing::RegtestChain::key(7).lockingScript()}});
  s.txid = tx.txid();
  const DateTime now = loopNow();
  wallet::WalletMetadataEntity w;
  w.walletId = "everyday";
  w.name = "Everyday spending";
  w.walletType = "hd";
  w.network = "test";
  w.confirmedBalance = "0";
  w.unconfirmedBalance = "0";
  w.createdAt = now;
  w.lastAccessedAt = now;
  wallet::walletMetadataEntitys(*s.wallet).put(w);
  wallet::AddressEntity a;
  a.walletId = "everyday";
  a.address = me.address.toString();
  a.scriptType = "p2pkh";
  a.purpose = "receive";
  a.balance = "0";
  a.createdAt = now;
  wallet::addressEntitys(*s.wallet).put(a);
  wallet::BitcoinTransactionEntity row;
  row.walletId = "everyday";
  row.txid = tx.txid();
  row.rawHex = tx.toHex();
  // Amounts are stored as text. The 25,000 paid and the fee of 1 leave the wallet together, hence
  // -25001. Only the output total is computed from the transaction; the net amount, input total
  // and fee are written out, so a change to the payment above must be carried into them by hand.
  row.netAmount = "-25001";
  row.totalInput = "5000000000";
  std::uint64_t out = 0;
  for (const auto& o : tx.outputs) out += o.satoshis;
  row.totalOutput = std::to_string(out);
  row.fee = "1";
  row.isOutgoing = true;
  row.status = "broadcast";
  row.primaryCounterparty = qm::testing::RegtestChain::key(7).address.toString();
  row.createdAt = now - Duration::hours(1);
  wallet::bitcoinTransactionEntitys(*s.wallet).put(row);
  // Describes the same payment as the transaction row: wallet id and txid must equal that row's,
  // and the creation time is the same hour ago. The amount here is without the fee, 25000 against
  // the row's -25001.
  wallet::DeferredPaymentEntity held;
  held.walletId = "everyday";
  held.txid = tx.txid();
  held.state = "outstanding";
  held.createdAt = now - Duration::hours(1);
  held.updatedAt = held.createdAt;
  held.amount = "25000";
  held.fee = "1";
  wallet::deferredPaymentEntitys(*s.wallet).put(held);
}

// Returns a window without a parent, which the caller must own; both scenes put it in a unique_ptr
// at once. Its layout is empty and without margins, ready for one view.
QWidget* themedWindow(BuiltInTheme theme, const std::string& language) {
  auto* window = new QWidget();
  // The program's own theme is the window's: icons drawn without a widget
  // of their own (into a button's pixmap) take the application's.
  const auto data = withSharedComponentThemes(*desktopTheme(*builtInThemeData(theme)));
  applyApplicationTheme(data);
  applyWindowTheme(window, data);
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  return window;
}

SceneInstance detailScene(BuiltInTheme theme, const std::string& language) {
  auto state = std::make_shared<TransactionSceneState>();
  state->language = language;
  // Must come before the models are made: it opens the databases copied below and sets the txid
  // they are given.
  fillDemo(*state);
  state->navigator = std::make_unique<Navigator>(AnyRoute(
      Route<NoResult>{"root", [](const PageContext&) { return std::make_unique<DemoPage>(); }, nullptr}));
  auto formats = [language] { return formatsIn(language); };
  auto wallet = state->wallet;
  auto identity = state->identity;
  TransactionDetailModel::Deps deps;
  deps.query = [wallet] { return app::WalletQueryService(wallet); };
  // The resolver is ready at once with no name for any payee, so the recipient stays a stranger.
  deps.names = std::make_shared<app::StandInCounterpartyResolver>(
      [](std::string) { return makeReadyFuture(std::optional<std::string>()); });
  deps.clipboard = state->clipboard;
  deps.snacks = state->snacks->handle();
  deps.formats = formats;
  auto model = std::make_unique<TransactionDetailModel>(state->txid, "everyday", std::move(deps), state->life.ref());
  // The panel factory is handed to the view and may run after this function returns. It reaches
  // the navigator and txid through a plain pointer, which holds only because the returned
  // SceneInstance keeps `state`. The databases are captured as shared pointers of their own.
  TransactionSceneState* raw = state.get();
  auto held = [raw, wallet, identity, formats](std::int64_t amount, std::string payee,
                                              std::function<void(std::string)> onOutcome) {
    HeldPaymentPanelModel::Deps d;
    d.query = [wallet] { return app::WalletQueryService(wallet); };
    d.identityDb = [identity] { return identity; };
    d.confirm = reclaimDialogOn(*raw->navigator);
    d.formats = formats;
    return std::make_unique<HeldPaymentPanelModel>("everyday", raw->txid, amount, std::move(payee),
                                                   std::move(onOutcome), std::move(d), raw->life.ref());
  };
  auto window = std::unique_ptr<QWidget>(themedWindow(theme, language));
  window->layout()->addWidget(
      new TransactionDetailView(std::move(model), state->services, *state->navigator, formats, held, window.get()));
  return SceneInstance{{state}, std::move(window)};
}

// Answers from the list in memory, with no network or database behind it. The payment ids decide
// the outcome of a check, so they must match those strandedScene fills in.
class DemoOfflinePayments final : public app::OfflinePaymentService {
 public:
  Future<std::vector<app::OfflinePaymentSend>> waitingSends() override { co_return sends; }
  Future<std::optional<app::OfflinePaymentSend>> checkNow(std::string paymentId) override {
    // Works on a copy: the new status goes to the caller, while `sends` keeps "handedOff". So
    // "spent" comes back failed and "taken" collected, "old" and "young" come back unchanged, and
    // an unknown id gives no send.
    for (auto s : sends) {
      if (s.paymentId != paymentId) continue;
      if (paymentId == "spent") {
        s.status = "failed";
        s.networkStatus = "INPUT_SPENT";
      }
      if (paymentId == "taken") s.status = "collected";
      co_return s;
    }
    co_return std::nullopt;
  }
  // Ignores the id and returns an empty send; the list stays as it was.
  Future<app::OfflinePaymentSend> reclaim(std::string) override { co_return app::OfflinePaymentSend{}; }
  // Measured against the loop's clock, the same one the scene's ages are counted back from.
  bool isStranded(const app::OfflinePaymentSend& send) const override { return send.isStranded(loopNow()); }
  std::vector<app::OfflinePaymentSend> sends;
};

SceneInstance strandedScene(BuiltInTheme theme, const std::string& language) {
  auto service = std::make_shared<DemoOfflinePayments>();
  const DateTime now = loopNow();
  // Ages in hours, so "old" was handed over five days ago and "young" less than one. The ids also
  // choose the result in checkNow and, for "old", the larger amount and the description; renaming
  // one means changing those places too.
  const std::pair<const char*, int> ages[] = {{"old", 120}, {"young", 20}, {"spent", 30}, {"taken", 90}};
  for (const auto& [id, hours] : ages) {
    app::OfflinePaymentSend s;
    s.paymentId = id;
    s.walletId = "everyday";
    s.recipientPeerId = std::string("12D3KooWdemo") + id + "9f3a1c";
    s.amountSats = std::string(id) == "old" ? 120'000 : 4'500;
    if (std::string(id) == "old") s.description = "Rent for March";
    s.status = "handedOff";
    s.createdAt = now - Duration::hours(hours);
    s.handedOffAt = s.createdAt;
    service->sends.push_back(s);
  }
  // There is no state struct here, so the lifetime is shared on its own and kept beside the
  // service in the SceneInstance.
  auto life = std::make_shared<Lifetime>();
  StrandedPaymentsSheetModel::Deps deps;
  deps.offline = [service] { return service; };
  deps.formats = [language] { return formatsIn(language); };
  // Takes the list as it stands now, so the service must be filled before this line.
  auto model = std::make_unique<StrandedPaymentsSheetModel>(service->sends, std::move(deps), life->ref());
  auto window = std::unique_ptr<QWidget>(themedWindow(theme, language));
  // Replaces the zero margins themedWindow set, leaving 20 pixels above the sheet.
  window->layout()->setContentsMargins(0, 20, 0, 0);
  auto* view = new StrandedPaymentsSheetView(std::move(model), nullptr, window.get());
  window->layout()->addWidget(view);
  // Started only when the view is built over the model and sits in the window.
  view->model().start();
  return SceneInstance{{service, life}, std::move(window)};
}

// Looks at the live widgets and not at the picture; an empty result means that no label was found
// clipped.
std::vector<std::string> checkTransaction(const QImage&, QWidget* window) {
  std::vector<std::string> problems;
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

}  // namespace

std::vector<Scene> transactionScenes() {
  std::vector<Scene> scenes;
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      // Theme and language are words of their own between dashes, the form twinInOtherBrightness
      // splits a name into when it looks for the scene's twin.
      const std::string suffix = std::string(builtInThemeName(theme)) + "-" + language;
      scenes.push_back(Scene{"transaction-held-wide-" + suffix, QSize(1280, 900),
                             [theme, language] { return detailScene(theme, language); }, checkTransaction});
      // The same builder as the wide scene; only the width differs, 720 against 1280. The builders
      // run when called, and each run makes a new state with its own folder and databases.
      scenes.push_back(Scene{"transaction-held-narrow-" + suffix, QSize(720, 900),
                             [theme, language] { return detailScene(theme, language); }, checkTransaction});
      scenes.push_back(Scene{"transaction-stranded-" + suffix, QSize(520, 640),
                             [theme, language] { return strandedScene(theme, language); }, checkTransaction});
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
