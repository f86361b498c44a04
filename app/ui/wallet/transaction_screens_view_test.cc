#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/models/db_service.h"
#include "app/services/exchange_rate_source.h"
#include "app/services/offline_payment_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/wallet/held_payment_panel_view.h"
#include "app/ui/wallet/offline_payments_test_support.h"
#include "app/ui/wallet/stranded_payments_view.h"
#include "app/ui/wallet/transaction_detail_view.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "testing/regtest_chain.h"
#include "wallet/storage/address_entity.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::ui {
namespace {

using testing::unnamedControls;
using testing::waitUntil;

l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

class EmptyPage final : public Page {};

// A wallet database with one payment to a stranger, its raw form from the
// regtest chain builder.
class DetailPageRig {
 public:
  DetailPageRig()
      : db(db::Database::open({dir.path(), "wallet_view", app::DbService::walletSchemas()})),
        navigator(AnyRoute(Route<NoResult>{"root", [](const PageContext&) { return std::make_unique<EmptyPage>(); },
                                           nullptr})),
        backend(std::make_shared<FakeClipboardBackend>()),
        clipboard(std::make_shared<Clipboard>(backend)),
        snacks(SnackQueue::create()) {
    app::WalletQueryService::clearCaches();
    const auto me = qm::testing::RegtestChain::key(1);
    wallet::WalletMetadataEntity w;
    w.walletId = "w";
    w.name = "Spending";
    w.walletType = "hd";
    w.network = "test";
    w.confirmedBalance = "0";
    w.unconfirmedBalance = "0";
    wallet::walletMetadataEntitys(*db).put(w);
    wallet::AddressEntity a;
    a.walletId = "w";
    a.address = me.address.toString();
    a.scriptType = "p2pkh";
    a.purpose = "receive";
    a.balance = "0";
    wallet::addressEntitys(*db).put(a);
    chain.mine();
    tx = chain.spend({chain.coinbaseCoin(1)}, me,
                     {bsv::TxOutput{2500, qm::testing::RegtestChain::key(2).lockingScript()}});
    wallet::BitcoinTransactionEntity row;
    row.walletId = "w";
    row.txid = tx.txid();
    row.rawHex = tx.toHex();
    row.netAmount = "-2600";
    row.totalInput = "0";
    row.totalOutput = "0";
    row.fee = "0";
    row.isOutgoing = true;
    row.status = "broadcast";
    wallet::bitcoinTransactionEntitys(*db).put(row);
  }
  ~DetailPageRig() { app::WalletQueryService::clearCaches(); }

  std::unique_ptr<TransactionDetailView> view() {
    TransactionDetailModel::Deps deps;
    auto database = db;
    deps.query = [database] { return app::WalletQueryService(database); };
    deps.rates = app::StandInExchangeRateSources().create("test");
    deps.clipboard = clipboard;
    deps.snacks = snacks->handle();
    deps.formats = english;
    auto model = std::make_unique<TransactionDetailModel>(tx.txid(), "w", std::move(deps), life.ref());
    return std::make_unique<TransactionDetailView>(std::move(model), services, navigator, english, nullptr);
  }

  db::testing::TempDir dir;
  std::shared_ptr<db::Database> db;
  Services services;
  Navigator navigator;
  std::shared_ptr<FakeClipboardBackend> backend;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<SnackQueue> snacks;
  Lifetime life;
  qm::testing::RegtestChain chain;
  bsv::Transaction tx;
};

TEST(TransactionDetailView, ButtonsAndRowActions) {
  DetailPageRig rig;
  auto view = rig.view();
  view->resize(1000, 800);
  view->show();
  ASSERT_TRUE(waitUntil([&] { return !view->model().loading(); }));
  ASSERT_NE(view->copyTxidButton(), nullptr);
  EXPECT_TRUE(view->copyRawButton()->isEnabled());

  view->copyTxidButton()->click();
  EXPECT_EQ(rig.backend->text(), rig.tx.txid());
  rig.snacks->dismiss();
  view->copyRawButton()->click();
  EXPECT_EQ(rig.backend->text(), rig.tx.toHex());
  rig.snacks->dismiss();

  // No wallet runs here: the copy fails with the lead sentence and the
  // button comes back.
  view->copyBeefButton()->click();
  ASSERT_TRUE(waitUntil([&] { return rig.snacks->current() != nullptr; }));
  EXPECT_EQ(rig.snacks->current()->text, "There is no BEEF for this transaction.");
  ASSERT_TRUE(waitUntil([&] { return view->copyBeefButton()->isEnabled(); }));

  // One list per side, drawn by a delegate: one input row, two output rows.
  const QList<QTableView*> tables = view->findChildren<QTableView*>();
  ASSERT_EQ(tables.size(), 2);
  EXPECT_EQ(tables[0]->model()->rowCount(), 1);
  EXPECT_EQ(tables[1]->model()->rowCount(), 2);
  EXPECT_EQ(tables[1]->height(), 2 * TransactionDetailView::kRowHeight);

  // A right click on an output with an address offers one action: Copy.
  QWidget* viewport = tables[1]->viewport();
  const QPoint at = tables[1]->visualRect(tables[1]->model()->index(0, 0)).center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)), Qt::RightButton,
                      type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  }
  ASSERT_TRUE(waitUntil([] { return openRowActionsMenu() != nullptr && openRowActionsMenu()->isVisible(); }));
  QMenu* menu = openRowActionsMenu();
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Copy");
  rig.snacks->dismiss();
  menu->actions()[0]->trigger();
  menu->hide();
  ASSERT_TRUE(waitUntil([&] { return rig.snacks->current() != nullptr; }));
  EXPECT_EQ(rig.snacks->current()->text, "Copied");
  EXPECT_EQ(rig.backend->text(), tables[1]->model()->index(0, 0).data().toString().toStdString());

  EXPECT_FALSE(view->rawToggle()->isChecked());
  view->rawToggle()->click();
  EXPECT_TRUE(view->rawToggle()->isChecked());

  EXPECT_EQ(unnamedControls(view.get()), std::vector<std::string>{});
}

TEST(TransactionDetailView, InputsBesideOutputsFromSevenHundredSixty) {
  DetailPageRig rig;
  auto view = rig.view();
  view->resize(1000, 800);
  view->show();
  ASSERT_TRUE(waitUntil([&] { return !view->model().loading() && view->ioSection() != nullptr; }));
  QWidget* io = view->ioSection();
  auto arrow = [&] {
    for (QLabel* label : io->findChildren<QLabel*>()) {
      if (label->accessibleName() == "arrow") return label->isVisibleTo(io);
    }
    return false;
  };
  io->resize(760, io->height());
  EXPECT_TRUE(arrow());
  io->resize(759, io->height());
  EXPECT_FALSE(arrow());
}

TEST(StrandedPaymentsSheetView, ReclaimOnlyOnTheStrandedRow) {
  auto service = std::make_shared<ui::testing::ReadyOfflinePayments>();
  for (int i = 0; i < 2; ++i) {
    app::OfflinePaymentSend s =
        ui::testing::handedOffSend(i == 0 ? "old" : "new", "w", Duration::hours(i == 0 ? 100 : 2));
    s.recipientPeerId = "peer-000000abcdef";
    service->sends.push_back(s);
  }
  Lifetime life;
  StrandedPaymentsSheetModel::Deps deps;
  deps.offline = [service] { return service; };
  deps.formats = english;
  auto model = std::make_unique<StrandedPaymentsSheetModel>(service->sends, std::move(deps), life.ref());
  bool closed = false;
  StrandedPaymentsSheetView view(std::move(model), [&] { closed = true; });
  view.resize(480, 600);
  view.show();
  view.model().start();
  ASSERT_TRUE(waitUntil([&] { return view.model().stateOf("new") == StrandedRowState::waiting; }));
  ASSERT_EQ(view.reclaimButtons().size(), 2u);
  ASSERT_NE(view.reclaimButtons()[0], nullptr);
  EXPECT_EQ(view.reclaimButtons()[0]->text(), "Reclaim");
  EXPECT_EQ(view.reclaimButtons()[1], nullptr);
  EXPECT_EQ(unnamedControls(&view), std::vector<std::string>{});
  view.closeButton()->click();
  EXPECT_TRUE(closed);
}

TEST(StrandedPaymentsBanner, OpensTheSheetThenReloadsAndCallsBack) {
  auto service = std::make_shared<ui::testing::ReadyOfflinePayments>();
  service->sends.push_back(ui::testing::handedOffSend("old", "w", Duration::hours(100)));
  service->waiting = service->sends;
  Lifetime life;
  Completer<void> closed;
  int sheets = 0;
  int changes = 0;
  StrandedPaymentsBannerModel::Deps deps;
  deps.offline = [service] { return service; };
  deps.formats = english;
  deps.openSheet = [&](std::vector<app::OfflinePaymentSend>) {
    ++sheets;
    return closed.future();
  };
  StrandedPaymentsBanner banner(
      std::make_unique<StrandedPaymentsBannerModel>("w", [&] { ++changes; }, std::move(deps), life.ref()));
  banner.show();
  ASSERT_TRUE(waitUntil([&] { return banner.isVisible() && banner.model().shows(); }));
  EXPECT_EQ(banner.titleLabel()->text(), "1 payment was never collected");
  EXPECT_EQ(unnamedControls(&banner), std::vector<std::string>{});
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(&banner, &press);
  EXPECT_EQ(sheets, 1);
  service->waiting.clear();
  closed.complete();
  ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
  EXPECT_FALSE(banner.isVisible()) << "nothing waits any more";
}

}  // namespace
}  // namespace qm::ui
