/*
 * Drives the transaction detail page, the stranded payments sheet and banner, and the held payment
 * panel as real widgets, and reads the results back from their labels, models, clipboard text and
 * painted pixels. The rigs put a wallet's rows into databases in a temporary directory and wire
 * the models to fakes through their Deps callbacks. Models settle through the event loop, so a
 * test shows its widget, waits on a condition, and only then touches what the page has built. The
 * wallet query caches and the application theme outlive a single test, so the rigs clear the first
 * and the theme test puts back the second.
 */
#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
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
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/theme_follower.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/directions.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/wallet/held_payment_panel_view.h"
#include "app/ui/wallet/offline_payments_test_support.h"
#include "app/ui/wallet/stranded_payments_view.h"
#include "app/ui/wallet/transaction_detail_view.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/hover_row_delegate.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "testing/regtest_chain.h"
#include "wallet/storage/address_entity.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/deferred_payment_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::ui {
namespace {

using testing::unnamedControls;
using testing::waitUntil;

// Fixes the language, so texts can be compared with English literals. The function itself is
// handed over as the formats callback, and each call builds a new Formats.
l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// The navigator's root route must have a page to build; the tests look at nothing in it.
class EmptyPage final : public Page {};

// A wallet database with one payment to a stranger, its raw form from the
// regtest chain builder.
class DetailPageRig {
 public:
  // Members are initialised in the order they are declared, not in the order of this list: dir
  // comes before db because the database opens inside it, and backend before the clipboard that
  // wraps it.
  DetailPageRig()
      : db(db::Database::open({dir.path(), "wallet_view", app::DbService::walletSchemas()})),
        navigator(AnyRoute(Route<NoResult>{"root", [](const PageContext&) { return std::make_unique<EmptyPage>(); },
                                           nullptr})),
        backend(std::make_shared<FakeClipboardBackend>()),
        clipboard(std::make_shared<Clipboard>(backend)),
        snacks(SnackQueue::create()) {
    // The caches are reached through the class, not an instance, and each rig names its wallet
    // "w", so rows cached by an earlier test could otherwise answer for this one.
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
    // Only key 1's address is stored for the wallet. Key 2, which receives the 2500 below, has no
    // row, and that makes its output a payment to someone else.
    wallet::addressEntitys(*db).put(a);
    // The spend below takes a coinbase coin, so a block has to be mined first.
    chain.mine();
    // One output is listed here, but the tests count two output rows: spend adds another beside
    // the 2500, and the single coin gives the one input row.
    tx = chain.spend({chain.coinbaseCoin(1)}, me,
                     {bsv::TxOutput{2500, qm::testing::RegtestChain::key(2).lockingScript()}});
    wallet::BitcoinTransactionEntity row;
    row.walletId = "w";
    row.txid = tx.txid();
    row.rawHex = tx.toHex();
    // Amounts are stored as decimal strings, negative when money leaves: the 2500 paid and 100
    // beyond it give -2600.
    row.netAmount = "-2600";
    row.totalInput = "0";
    row.totalOutput = "0";
    row.fee = "0";
    row.isOutgoing = true;
    row.status = "broadcast";
    wallet::bitcoinTransactionEntitys(*db).put(row);
  }
  // The destructor's body runs before the members are destroyed, so the caches are emptied while
  // db is still open.
  ~DetailPageRig() { app::WalletQueryService::clearCaches(); }

  // Builds the page with an empty held panel factory; the theme test, which needs the panel, puts
  // its view together by hand. The view keeps references to services and navigator, so the rig has
  // to be declared before the view and outlive it.
  std::unique_ptr<TransactionDetailView> view() {
    TransactionDetailModel::Deps deps;
    // The query callback captures this shared handle by value, so the database stays open for as
    // long as the model holds the callback.
    auto database = db;
    deps.query = [database] { return app::WalletQueryService(database); };
    deps.rates = app::StandInExchangeRateSources().create("test");
    deps.clipboard = clipboard;
    deps.snacks = snacks->handle();
    deps.formats = english;
    auto model = std::make_unique<TransactionDetailModel>(tx.txid(), "w", std::move(deps), life.ref());
    return std::make_unique<TransactionDetailView>(std::move(model), services, navigator, english, nullptr);
  }

  // Declared first and so destroyed last, after the database whose files it holds.
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> db;
  Services services;
  Navigator navigator;
  std::shared_ptr<FakeClipboardBackend> backend;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<SnackQueue> snacks;
  // Declared after the database, clipboard and snacks, so it ends before they do when the rig is
  // torn down.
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
  // The button pointers are null until a page with a transaction has been built, so this assertion
  // stops the test before the first one is used.
  ASSERT_NE(view->copyTxidButton(), nullptr);
  EXPECT_TRUE(view->copyRawButton()->isEnabled());

  view->copyTxidButton()->click();
  EXPECT_EQ(rig.backend->text(), rig.tx.txid());
  // Removes the notice of this copy. The wait for a snack further down accepts whichever one is
  // current, and a leftover would satisfy it too early.
  rig.snacks->dismiss();
  view->copyRawButton()->click();
  EXPECT_EQ(rig.backend->text(), rig.tx.toHex());
  rig.snacks->dismiss();

  // No wallet runs here: the copy fails with the lead sentence and the
  // button comes back.
  view->copyBeefButton()->click();
  ASSERT_TRUE(waitUntil([&] { return rig.snacks->current() != nullptr; }));
  EXPECT_EQ(rig.snacks->current()->text, "There is no BEEF for this transaction.");
  // The snack and the button are waited for separately, so the test does not depend on which of
  // them changes first.
  ASSERT_TRUE(waitUntil([&] { return view->copyBeefButton()->isEnabled(); }));

  // One list per side, drawn by a delegate: one input row, two output rows.
  const QList<QTableView*> tables = view->findChildren<QTableView*>();
  // findChildren follows the order of the widget tree, so index 0 is the inputs and index 1 the
  // outputs.
  ASSERT_EQ(tables.size(), 2);
  EXPECT_EQ(tables[0]->model()->rowCount(), 1);
  EXPECT_EQ(tables[1]->model()->rowCount(), 2);
  // Two rows of 48 make 96: the table is exactly as high as its rows, which leaves the scrolling
  // to the page.
  EXPECT_EQ(tables[1]->height(), 2 * TransactionDetailView::kRowHeight);
  // Each side's value column holds its widest value.
  const QFontMetrics digits(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  for (QTableView* table : tables) {
    for (int r = 0; r < table->model()->rowCount(); ++r) {
      const QString value = table->model()->index(r, 1).data().toString();
      // Strictly wider than the text, because the cell also needs room around the value.
      EXPECT_GT(table->columnWidth(1), digits.horizontalAdvance(value)) << value.toStdString();
    }
  }

  // A right click on an output with an address offers one action: Copy.
  QWidget* viewport = tables[1]->viewport();
  // visualRect answers in the viewport's coordinates, so the mouse events are sent to the viewport
  // and not to the table.
  const QPoint at = tables[1]->visualRect(tables[1]->model()->index(0, 0)).center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // Qt's buttons argument is the state after the event: the right button is still down on the
    // press and no button is down on the release.
    QMouseEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)), Qt::RightButton,
                      type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  }
  // The menu may open in a later turn of the event loop, so it is looked up again on each poll.
  ASSERT_TRUE(waitUntil([] { return openRowActionsMenu() != nullptr && openRowActionsMenu()->isVisible(); }));
  QMenu* menu = openRowActionsMenu();
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Copy");
  // The failed BEEF copy's snack may still be current; without this the wait for "Copied" could
  // end on the old text.
  rig.snacks->dismiss();
  // trigger runs the action without the click that would close the popup, so the menu is hidden by
  // hand afterwards.
  menu->actions()[0]->trigger();
  menu->hide();
  ASSERT_TRUE(waitUntil([&] { return rig.snacks->current() != nullptr; }));
  EXPECT_EQ(rig.snacks->current()->text, "Copied");
  EXPECT_EQ(rig.backend->text(), tables[1]->model()->index(0, 0).data().toString().toStdString());

  EXPECT_FALSE(view->rawToggle()->isChecked());
  view->rawToggle()->click();
  EXPECT_TRUE(view->rawToggle()->isChecked());
  // Opened: the raw hex, selectable, in a box at most 220 high.
  QScrollArea* raw = nullptr;
  for (QScrollArea* area : view->findChildren<QScrollArea*>()) {
    // The page's own scroller is a QScrollArea too, so the raw box is told apart by its accessible
    // name.
    if (area->accessibleName().startsWith("Raw transaction")) raw = area;
  }
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(raw->isVisibleTo(view.get()));
  EXPECT_EQ(raw->maximumHeight(), TransactionDetailView::kRawMaxHeight);
  auto* hex = qobject_cast<QLabel*>(raw->widget());
  ASSERT_NE(hex, nullptr);
  EXPECT_EQ(hex->text().toStdString(), rig.tx.toHex());
  EXPECT_TRUE(hex->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
  view->rawToggle()->click();
  // The same pointer is asked again: closing the section hides the box and does not delete it.
  EXPECT_FALSE(raw->isVisibleTo(view.get()));

  // Comparing with an empty list, rather than checking a count, makes a failure print the names of
  // the controls at fault.
  EXPECT_EQ(unnamedControls(view.get()), std::vector<std::string>{});
}

TEST(TransactionDetailView, InputsBesideOutputsFromSevenHundredSixty) {
  DetailPageRig rig;
  auto view = rig.view();
  view->resize(1000, 800);
  view->show();
  ASSERT_TRUE(waitUntil([&] { return !view->model().loading() && view->ioSection() != nullptr; }));
  QWidget* io = view->ioSection();
  // The arrow is looked up by its accessible name. A hidden arrow and a missing one both count as
  // false, so the lambda tells only whether one shows.
  auto arrow = [&] {
    for (QLabel* label : io->findChildren<QLabel*>()) {
      if (label->accessibleName() == "arrow") return label->isVisibleTo(io);
    }
    return false;
  };
  // The section itself is resized, not the window, so the page's margins and maximum width cannot
  // shift the boundary: 760 is the first width with the arrow and 759 the last without it.
  io->resize(760, io->height());
  EXPECT_TRUE(arrow());
  io->resize(759, io->height());
  EXPECT_FALSE(arrow());
}

// The page's painted lines stand at the sides its direction names whatever
// the application's: the title and the facts' values from the start, an
// output's lines from its row's start and its value at its end.
TEST(TransactionDetailView, TextsStandAtTheirSidesInEitherDirection) {
  for (const testing::DirectionCase& c : testing::kDirectionCases) {
    // Set before the rig and the view are made, and destroyed after them, so the whole page lives
    // under this direction.
    testing::ApplicationDirection application(c.application);
    DetailPageRig rig;
    auto view = rig.view();
    // The window's direction is set explicitly and may differ from the application's; the expected
    // sides follow from the case's rightToLeft.
    view->setLayoutDirection(c.window);
    view->resize(1000, 900);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return !view->model().loading() && view->ioSection() != nullptr; })) << c.name;
    // Lets pending layout and paint work finish before widths and pixels are measured.
    QCoreApplication::processEvents();
    const bool rtl = c.rightToLeft();

    // The one-line texts painted by the page itself (widgets without a
    // class of Qt's own that name their text), where they have room.
    int lines = 0;
    for (QWidget* line : view->findChildren<QWidget*>()) {
      // A widget class without Q_OBJECT reports QWidget's own meta object, so this comparison
      // drops labels, buttons and tables and keeps plain widgets that name their text.
      if (line->metaObject() != &QWidget::staticMetaObject || line->accessibleName().isEmpty()) continue;
      // A line that its text fills touches both sides and proves nothing, so at least 20 spare
      // pixels are required: a hint of 100 needs a width of 120.
      if (!line->isVisibleTo(view.get()) || line->width() < line->sizeHint().width() + 20) continue;
      const QImage image = line->grab().toImage();
      const testing::InkSpan ink = testing::inkSpan(image, image.rect(), 0);
      if (!ink.found()) continue;
      ++lines;
      // The start is the left edge, or the right edge when rtl is set; the ink has to begin within
      // 2 pixels of it.
      EXPECT_LE(testing::startGap(ink, image.rect(), rtl), 2) << c.name << ": " << line->accessibleName().toStdString();
    }
    // Guards against a loop that skipped everything and so passed without measuring a line.
    EXPECT_GE(lines, 2) << c.name;

    // The txid stands next to its label, at the start of its line.
    const l10n::AppLocalizations t(english().words());
    QLineEdit* txid = nullptr;
    for (QLineEdit* line : view->findChildren<QLineEdit*>()) {
      const bool named = line->accessibleName() == QString::fromStdString(t.txDetailTxid());
      if (named && line->isVisibleTo(view.get())) txid = line;
    }
    ASSERT_NE(txid, nullptr) << c.name;
    const QImage idImage = txid->grab().toImage();
    const testing::InkSpan id = testing::inkSpan(idImage, idImage.rect(), 0);
    ASSERT_TRUE(id.found()) << c.name;
    // A line edit keeps a small margin of its own before the text, hence 6 here and not 2. The gap
    // of more than 40 at the other end shows that the id is not simply filling the field.
    EXPECT_LE(testing::startGap(id, idImage.rect(), rtl), 6) << c.name;
    EXPECT_GT(testing::endGap(id, idImage.rect(), rtl), 40) << c.name;

    QTableView* outputs = nullptr;
    for (QTableView* table : view->ioSection()->findChildren<QTableView*>()) {
      // Both sides' tables are visited and the last one with rows is kept, which is the outputs
      // table, since it follows the inputs in the tree.
      if (table->model() != nullptr && table->model()->rowCount() > 0) outputs = table;
    }
    ASSERT_NE(outputs, nullptr) << c.name;
    const QImage rows = outputs->viewport()->grab().toImage();
    const QRect mainCell = outputs->visualRect(outputs->model()->index(0, 0));
    const QRect valueCell = outputs->visualRect(outputs->model()->index(0, 1));
    const testing::InkSpan main = testing::inkSpan(rows, mainCell);
    const testing::InkSpan value = testing::inkSpan(rows, valueCell);
    ASSERT_TRUE(main.found() && value.found()) << c.name;
    EXPECT_NEAR(testing::startGap(main, mainCell, rtl), HoverRowDelegate::kTextPadding, 2) << c.name;
    // The delegate keeps kMoreSize free beyond the padding at the row's end, so the value stops
    // short by both; the main text has only the padding before it.
    EXPECT_NEAR(testing::endGap(value, valueCell, rtl), HoverRowDelegate::kTextPadding + HoverRowDelegate::kMoreSize, 2)
        << c.name;
  }
}

// In the narrow layout every fact's value shows whole, the date too.
TEST(TransactionDetailView, TheFactsShowWholeInTheNarrowLayout) {
  DetailPageRig rig;
  auto view = rig.view();
  // 720 lies below the 760 at which the two sides stand next to each other, so the page is
  // stacked.
  view->resize(720, 900);
  view->show();
  ASSERT_TRUE(waitUntil([&] { return !view->model().loading() && view->ioSection() != nullptr; }));
  QCoreApplication::processEvents();
  auto* strip = view->findChild<QWidget*>(QStringLiteral("transactionFacts"));
  ASSERT_NE(strip, nullptr);
  int values = 0;
  for (QWidget* line : strip->findChildren<QWidget*>()) {
    if (line->metaObject() != &QWidget::staticMetaObject || line->accessibleName().isEmpty()) continue;
    ++values;
    // As wide as the text's whole advance, so nothing of it is cut.
    EXPECT_GE(line->width(), QFontMetricsF(line->font()).horizontalAdvance(line->accessibleName()))
        << line->accessibleName().toStdString();
  }
  // Makes sure values were really found, as the loop alone would also pass on an empty strip.
  EXPECT_GE(values, 4);
}

TEST(StrandedPaymentsSheetView, ReclaimOnlyOnTheStrandedRow) {
  auto service = std::make_shared<ui::testing::ReadyOfflinePayments>();
  for (int i = 0; i < 2; ++i) {
    // The two sends differ in name and age only: "old" was handed off 100 hours ago and "new" 2
    // hours ago, so age alone decides which row can be reclaimed.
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
  // Both payments are still uncollected, the new one as well; waiting for its state shows that the
  // rows have been resolved before the buttons are read.
  ASSERT_TRUE(waitUntil([&] { return view.model().stateOf("new") == StrandedRowState::waiting; }));
  // The list has one entry per row, in the order of the sends, with null where a row offers no
  // button.
  ASSERT_EQ(view.reclaimButtons().size(), 2u);
  ASSERT_NE(view.reclaimButtons()[0], nullptr);
  EXPECT_EQ(view.reclaimButtons()[0]->text(), "Reclaim");
  EXPECT_EQ(view.reclaimButtons()[1], nullptr);
  EXPECT_EQ(unnamedControls(&view), std::vector<std::string>{});
  view.closeButton()->click();
  EXPECT_TRUE(closed);
}

// An open sheet writes its title, lead, rows and button again in a new
// language, in place, and its rows keep what they offer.
TEST(StrandedPaymentsSheetView, AChangeOfLanguageWritesItAgain) {
  auto service = std::make_shared<ui::testing::ReadyOfflinePayments>();
  app::OfflinePaymentSend send = ui::testing::handedOffSend("old", "w", Duration::hours(100));
  send.recipientPeerId = "peer-000000abcdef";
  service->sends.push_back(send);
  Lifetime life;
  std::string language = "en";
  StrandedPaymentsSheetModel::Deps deps;
  deps.offline = [service] { return service; };
  // Reads language by reference on each call, so assigning the variable is enough to switch the
  // texts without making a new model. The variable has to outlive the view.
  deps.formats = [&language] {
    return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
  };
  auto model = std::make_unique<StrandedPaymentsSheetModel>(service->sends, std::move(deps), life.ref());
  StrandedPaymentsSheetView view(std::move(model), [] {});
  view.resize(480, 600);
  view.show();
  view.model().start();
  ASSERT_TRUE(waitUntil([&] { return view.model().stateOf("old") == StrandedRowState::waiting; }));
  const std::vector<std::string> left = ui::testing::leftAfterChanges(
      &view, {"ar", "ja"}, [&](const char* next) { language = next; },
      [&](const char* next) {
        // The expected words come from the catalogue of the language just set, so the check works
        // for each language in the list.
        const l10n::AppLocalizations words(*l10n::catalogueNamed(next));
        EXPECT_EQ(view.closeButton()->text().toStdString(), words.commonClose()) << next;
        ASSERT_EQ(view.reclaimButtons().size(), 1u) << next;
        // Writing the rows again must not lose the offer: the 100-hour-old payment still has its
        // button.
        ASSERT_NE(view.reclaimButtons()[0], nullptr) << next;
      });
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST(StrandedPaymentsBanner, OpensTheSheetThenReloadsAndCallsBack) {
  auto service = std::make_shared<ui::testing::ReadyOfflinePayments>();
  service->sends.push_back(ui::testing::handedOffSend("old", "w", Duration::hours(100)));
  // The fake keeps waiting apart from sends. Emptying waiting later is how the test makes the
  // payment disappear for the banner.
  service->waiting = service->sends;
  Lifetime life;
  Completer<void> closed;
  int sheets = 0;
  int changes = 0;
  StrandedPaymentsBannerModel::Deps deps;
  deps.offline = [service] { return service; };
  deps.formats = english;
  // Stands in for the sheet: it counts the openings and returns a future that stays pending until
  // the test completes it, so the test decides when the sheet closes.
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
  // sendEvent delivers the key before it returns, so the count can be checked on the next line
  // without waiting.
  QApplication::sendEvent(&banner, &press);
  EXPECT_EQ(sheets, 1);
  // Emptied before the sheet closes, because closing is what makes the banner load again; in the
  // other order it could still find the old payment.
  service->waiting.clear();
  closed.complete();
  ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
  EXPECT_FALSE(banner.isVisible()) << "nothing waits any more";
}

// A payment of the wallet held as outstanding since `since`.
void putHeld(db::Database& walletDb, const std::string& txid, DateTime since) {
  wallet::DeferredPaymentEntity d;
  d.walletId = "w";
  d.txid = txid;
  d.state = "outstanding";
  // Both times get the same value, so the payment's age comes out the same whichever of them is
  // read.
  d.createdAt = since;
  d.updatedAt = since;
  d.amount = "2500";
  d.fee = "100";
  wallet::deferredPaymentEntitys(walletDb).put(d);
}

// The held panel over a wallet database of the test: no wallet runs, so a
// reclaim the user confirms fails.
struct HeldPanelRig {
  HeldPanelRig()
      : walletDb(db::Database::open({dir.path(), "held_wallet", app::DbService::walletSchemas()})),
        identityDb(db::Database::open({dir.path(), "held_identity", app::DbService::identitySchemas()})) {
    app::WalletQueryService::clearCaches();
  }
  ~HeldPanelRig() { app::WalletQueryService::clearCaches(); }

  HeldPaymentPanelModel::Deps deps() {
    HeldPaymentPanelModel::Deps d;
    auto database = walletDb;
    d.query = [database] { return app::WalletQueryService(database); };
    auto identity = identityDb;
    d.identityDb = [identity] { return identity; };
    d.wallet = [] { return std::shared_ptr<app::BitcoinWalletService>(); };
    // Answers at once with the value that answer has when the question is asked, so a test can
    // change it between two clicks. The titles are recorded in order.
    d.confirm = [this](ReclaimConfirmation question) {
      asked.push_back(question.title);
      return makeReadyFuture(answer);
    };
    d.formats = english;
    return d;
  }
  // The model's callbacks capture the rig, so the view must not outlive it; the tests declare the
  // rig first.
  std::unique_ptr<HeldPaymentPanelView> view(const std::string& txid) {
    auto model = std::make_unique<HeldPaymentPanelModel>(
        "w", txid, 2500, "Bo", [this](std::string text) { outcomes.push_back(std::move(text)); }, deps(), life.ref());
    return std::make_unique<HeldPaymentPanelView>(std::move(model), nullptr);
  }

  db::testing::TempDir dir;
  std::shared_ptr<db::Database> walletDb;
  std::shared_ptr<db::Database> identityDb;
  Lifetime life;
  bool answer = false;
  std::vector<std::string> asked;
  std::vector<std::string> outcomes;
};

TEST(HeldPaymentPanelView, ReclaimButtonAsksThenShowsTheFailureAndComesBack) {
  HeldPanelRig rig;
  // 30 minutes is well past the ten for which a young payment stays hidden, so the panel shows.
  putHeld(*rig.walletDb, "held-tx", DateTime::now() - Duration::minutes(30));
  auto view = rig.view("held-tx");
  view->resize(520, 200);
  view->show();
  // The panel decides after reading the database, so both the state and the visibility are waited
  // for.
  ASSERT_TRUE(waitUntil([&] { return view->model().state() == HeldPanelState::held && view->isVisible(); }));
  QPushButton* button = view->reclaimButton();
  ASSERT_TRUE(button->isVisible());
  EXPECT_EQ(button->text(), "Reclaim");
  EXPECT_TRUE(button->isEnabled());
  EXPECT_FALSE(view->errorLabel()->isVisible());
  // The English formats group the thousands, so 2500 reads as "2,500".
  EXPECT_NE(view->bodyLabel()->text().toStdString().find("2,500 sats"), std::string::npos)
      << view->bodyLabel()->text().toStdString();
  EXPECT_EQ(unnamedControls(view.get()), std::vector<std::string>{});

  // Answered no: nothing changes.
  button->click();
  ASSERT_TRUE(waitUntil([&] { return rig.asked.size() == 1u; }));
  // Gives the answer time to take effect; without it the checks below could pass merely because
  // nothing had run yet.
  QCoreApplication::processEvents();
  EXPECT_EQ(rig.asked[0], "Reclaim this payment?");
  EXPECT_EQ(view->model().state(), HeldPanelState::held);
  EXPECT_FALSE(view->errorLabel()->isVisible());

  // Answered yes with no wallet running: the error line, and the button again.
  rig.answer = true;
  button->click();
  ASSERT_TRUE(waitUntil([&] { return view->errorLabel()->isVisible(); }));
  EXPECT_EQ(view->errorLabel()->text(), "The payment could not be reclaimed.");
  EXPECT_EQ(view->model().state(), HeldPanelState::held);
  EXPECT_TRUE(button->isVisible());
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text(), "Reclaim");
  // A failed reclaim is told on the panel's error line and not through the outcome callback.
  EXPECT_TRUE(rig.outcomes.empty());
}

TEST(HeldPaymentPanelView, APaymentHeldUnderTenMinutesShowsNothing) {
  HeldPanelRig rig;
  putHeld(*rig.walletDb, "young-tx", DateTime::now() - Duration::minutes(5));
  // In the page that holds it, as the detail view places it.
  QWidget page;
  auto view = rig.view("young-tx");
  view->setParent(&page);
  page.show();
  // That something never appears cannot be waited for as a condition, so the loop runs for a fixed
  // time and the state is read afterwards.
  testing::runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(view->model().state(), HeldPanelState::hidden);
  EXPECT_FALSE(view->isVisible());
  // The panel is owned both by the unique_ptr and, since setParent, by the page. Deleting it while
  // the page lives takes it off the page's children, so it is not deleted twice.
  view.reset();
}

// The detail page and its held panel follow the application's theme: the
// page is built again in the new colours, and the panel (which outlives the
// page) takes them too.
TEST(TransactionDetailView, FollowsAThemeChange) {
  // The theme belongs to the whole application, so the current one is kept and applied again at
  // the end.
  const std::shared_ptr<const Theme> before = applicationTheme();
  DetailPageRig rig;
  // Stored under the page's own txid and an hour old, so the page's held panel finds it and shows
  // it.
  putHeld(*rig.db, rig.tx.txid(), DateTime::now() - Duration::hours(1));
  auto identityDb = db::Database::open({rig.dir.path(), "detail_identity", app::DbService::identitySchemas()});
  auto database = rig.db;
  // Called by the page with the amount, payee and outcome callback. It captures the rig by
  // reference, so the rig must outlive the view. No confirm is set, because this test never
  // presses Reclaim.
  TransactionDetailView::HeldPanelFactory held =
      [&rig, database, identityDb](std::int64_t amount, std::string payee, std::function<void(std::string)> onOutcome) {
        HeldPaymentPanelModel::Deps d;
        d.query = [database] { return app::WalletQueryService(database); };
        d.identityDb = [identityDb] { return identityDb; };
        d.wallet = [] { return std::shared_ptr<app::BitcoinWalletService>(); };
        d.formats = english;
        return std::make_unique<HeldPaymentPanelModel>("w", rig.tx.txid(), amount, std::move(payee),
                                                       std::move(onOutcome), std::move(d), rig.life.ref());
      };
  TransactionDetailModel::Deps deps;
  deps.query = [database] { return app::WalletQueryService(database); };
  deps.rates = app::StandInExchangeRateSources().create("test");
  deps.clipboard = rig.clipboard;
  deps.snacks = rig.snacks->handle();
  deps.formats = english;
  auto view = std::make_unique<TransactionDetailView>(
      std::make_unique<TransactionDetailModel>(rig.tx.txid(), "w", std::move(deps), rig.life.ref()), rig.services,
      rig.navigator, english, held);
  view->resize(1000, 800);
  view->show();
  ASSERT_TRUE(waitUntil([&] {
    // The order matters: heldPanel is null until the page has made it, so it is tested before it
    // is used.
    return !view->model().loading() && view->heldPanel() != nullptr && view->heldPanel()->isVisible();
  }));

  std::vector<QImage> hourglasses;
  for (const auto& chosen : {lightTheme(), blueDarkOneTheme()}) {
    // Kept only to compare addresses; after the rebuild it must not be dereferenced.
    QPushButton* oldButton = view->copyTxidButton();
    applyApplicationTheme(applicationThemeFor(*chosen));
    QCoreApplication::processEvents();
    // Read back from the view instead of taken from chosen, since the theme applied is the one
    // applicationThemeFor returns.
    const auto theme = themeOf(view.get());
    EXPECT_NE(view->copyTxidButton(), oldButton) << "the page is built again";
    ASSERT_NE(view->heldPanel(), nullptr);
    EXPECT_EQ(view->heldPanel()->errorLabel()->palette().color(QPalette::WindowText), qcolor(theme->colors.error));
    // Kept as an image, so the first theme's picture can still be compared after the panel has
    // been drawn in the second.
    hourglasses.push_back(view->heldPanel()->iconLabel()->pixmap().toImage());
    ASSERT_TRUE(waitUntil([&] { return view->heldPanel()->isVisible(); }));
  }
  ASSERT_EQ(hourglasses.size(), 2u);
  EXPECT_NE(hourglasses[0], hourglasses[1]) << "the hourglass is drawn in each theme's colour";
  // The view goes before the old theme returns, so putting it back does not build the page once
  // more.
  view.reset();
  applyApplicationTheme(before);
}

}  // namespace
}  // namespace qm::ui
