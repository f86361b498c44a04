/*
 * Runs WalletDetailView as a live widget over real databases and checks it from outside. Each test
 * builds a Screen, which seeds one wallet, starts the model, hands it to the view and waits for
 * the first load. The test then sends keys, clicks or worker events and reads the outcome from the
 * view's accessors, the model or grabbed pixels. Much of the view follows the model through the
 * event loop, so a waitUntil or processEvents usually stands between a change and its check. The
 * language, the theme and the query caches belong to the whole process, so what a test changes
 * there has to be put back.
 */
#include "app/ui/wallet/wallet_detail_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QtCore/QCoreApplication>
#include <QtCore/QVariantAnimation>
#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>

#include "app/models/db_service.h"
#include "app/services/counterparty_stand_in.h"
#include "app/services/wallet_policy_service.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/services.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/directions.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/wallet/model/wallet_detail_demo.h"
#include "app/ui/wallet/locked_coins_view.h"
#include "app/ui/wallet/model/wallet_inspector_deps.h"
#include "app/ui/wallet/offline_payments_test_support.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/theme_follower.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/hover_row_delegate.h"
#include "app/ui/widgets/widget_parts.h"
#include "app/ui/wallet/stranded_payments_view.h"
#include "app/ui/wallet/wallet_detail_page.h"
#include "app/ui/wallet/wallet_routes.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"

namespace qm::ui {
namespace {

using testing::waitUntil;

// English whatever shownLanguage() says. The stranded banners are built with it, so their titles
// can be compared with fixed English text.
l10n::Formats englishFormats() {
  const l10n::Locale en = l10n::Locale::parse("en");
  return l10n::Formats("en", en, l10n::lookupCatalogue(en));
}

// The language the screens are written in: English but while a test of a
// change of language sets another.
std::string& shownLanguage() {
  // Handed out by reference, so a test switches the language by assigning to the call. The value
  // lives as long as the process and carries over into the next test unless it is set back.
  static std::string language = "en";
  return language;
}

// Reads the language at every call. Screen passes this function itself, not its result, to the
// model, the view and the inspector, so all of them see a new language without being built again.
l10n::Formats shownFormats() {
  const l10n::Locale locale = l10n::Locale::parse(shownLanguage());
  return l10n::Formats(shownLanguage(), locale, l10n::lookupCatalogue(locale));
}

// The screen over a wallet database in a temporary folder and a facade whose
// worker never starts (the view needs none of its answers).
struct Screen {
  // Returns once the first load has ended, so a test can use the rows at once. `width` is the
  // view's width in pixels; without `routes` the quiet demo routes are used.
  explicit Screen(int transactions, int width = 1200, std::optional<WalletDetailRoutes> routes = std::nullopt) {
    // The caches are static, and every Screen uses the same wallet id, w-1. Clearing them here and
    // in the destructor keeps one test's answers out of the next.
    app::WalletQueryService::clearCaches();
    // A read the inspector started may hold a screen's databases a moment
    // past it: names of their own.
    static int screens = 0;
    // Counted up before use: the first Screen opens wallet-1 and config-1, the second wallet-2 and
    // config-2.
    const std::string suffix = std::to_string(++screens);
    walletDb = db::Database::open({dir.path(), "wallet-" + suffix, app::DbService::walletSchemas()});
    configDb = db::Database::open({dir.path(), "config-" + suffix, app::DbService::configSchemas()});
    demo::putWallet(*walletDb, "w-1", "Daily", DateTime::utc(2026, 3, 1, 11, 0));
    // Each row differs in id, figure, minute and payer: i = 2 gives tx102, 1002, 12:02 and
    // mxPayer2. All are pending.
    for (int i = 0; i < transactions; ++i) {
      demo::putTransaction(*walletDb, "w-1", "tx" + std::to_string(100 + i), 1000 + i, "pending",
                           DateTime::utc(2026, 3, 1, 12, 0) + Duration::minutes(i),
                           "mxPayer" + std::to_string(i));
    }
    app::BitcoinWalletService::Options options;
    // A bare pointer to a member of this Screen, which therefore has to stay in place while the
    // facade is in use.
    options.keychain = &keychain;
    options.documentsDirectory = documents.path();
    facade = app::BitcoinWalletService::create(std::move(options));

    WalletDetailScreen::Deps deps;
    deps.wallet = facade;
    deps.walletDb = walletDb;
    deps.configDb = configDb;
    // One database serves as both the config and the identity database here.
    deps.identityDb = configDb;
    // Every lookup is answered at once with no name, so the rows never wait for a payer to be
    // resolved.
    deps.names = std::make_shared<app::StandInCounterpartyResolver>(
        [](std::string) { return makeReadyFuture(std::optional<std::string>()); });
    deps.keychain = &keychain;
    deps.formats = shownFormats;
    deps.routes = routes ? std::move(*routes) : demo::quietRoutes();
    // Set after the routes are chosen, since the assignment above replaces them whole. Given
    // routes and quiet ones alike thus record their send flow in `opened`.
    deps.routes.sendFlow = [this](const std::string& id) { opened.push_back("send " + id); };
    deps.events = events.stream();
    auto model = std::make_unique<WalletDetailScreen>(std::move(deps), IndividualWallet{"w-1", "Daily", 0}, life.ref());
    // Started before the view takes the model over; the wait below covers the load this begins.
    model->start();
    TransactionActionPorts actions;
    actions.catalogue = [] { return shownFormats().words(); };
    view = std::make_unique<WalletDetailView>(std::move(model), shownFormats,
                                              walletInspectorDeps(walletDb, shownFormats, std::move(actions)));
    view->resize(width, 640);
    view->show();
    // An EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor. If the load never ends, the test is marked failed but its body still runs.
    EXPECT_TRUE(waitUntil([&] { return !view->model().loading() && view->model().info(); }));
    QCoreApplication::processEvents();
  }
  ~Screen() {
    // The view and the model it owns go first, while the databases and the facade are still there.
    // The caches are cleared after that, when this view can no longer fill them.
    view.reset();
    app::WalletQueryService::clearCaches();
  }

  // Sends a key press to the table; whether the view took it.
  bool key(int code) {
    // Calls the filter directly instead of going through Qt's dispatch, so the table needs no
    // focus and the filter's own answer can be checked.
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    return view->eventFilter(view->table(), &press);
  }
  int selectedRow() const {
    // Qt lists a row here only when all its columns are selected, so a single selected cell also
    // reads as -1.
    const auto rows = view->table()->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
  }

  // Members are destroyed from the last to the first, so their order matters: the view goes before
  // the facade, the facade before the keychain it points to, the databases before their folder,
  // and `life` at the very end.
  Lifetime life;
  db::testing::TempDir dir;
  db::testing::TempDir documents;
  std::shared_ptr<db::Database> walletDb;
  std::shared_ptr<db::Database> configDb;
  host::InMemorySecureStorage keychain;
  std::shared_ptr<app::BitcoinWalletService> facade;
  // One line for each send flow opened, such as "send w-1", in the order they were opened.
  std::vector<std::string> opened;
  // What the worker would report; the facade's own worker never starts.
  StreamController<app::worker::WalletMessagePtr> events;
  std::unique_ptr<WalletDetailView> view;
};

TEST(WalletDetailViewTest, FollowsAChangeOfLanguageInPlace) {
  Screen s(3);
  ASSERT_TRUE(waitUntil([&] { return s.view->table()->model()->rowCount() == 3; }));
  // Taken while the screen still reads English, as the later comparison needs those texts. The
  // check for "Receive" shows that the probe did collect something; an empty one would let the
  // loop pass without testing anything.
  const testing::LanguageProbe probe(s.view.get());
  EXPECT_TRUE(probe.englishShown().contains(QStringLiteral("Receive")));
  // Puts English back when the test's scope is left, whichever way that happens.
  struct Restore {
    ~Restore() { shownLanguage() = "en"; }
  } restore;
  for (const char* language : {"ar", "ja"}) {
    shownLanguage() = language;
    // The language is set before the event is sent, because the view reads its formats while
    // handling it. sendEvent delivers at once; processEvents then lets queued work finish.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(s.view.get(), &change);
    QCoreApplication::processEvents();
    EXPECT_EQ(s.view->table()->model()->rowCount(), 3) << "the rows stay";
    // Reports each leftover text as a failure of its own, so one run names them all.
    for (const std::string& left : probe.leftInEnglish(s.view.get(), *l10n::catalogueNamed(language))) {
      ADD_FAILURE() << language << ": " << left;
    }
  }
}

// The selection goes from none to row 0, 1, 0, 1 and back to none. The answers matter as much:
// true means the view used the key, false leaves it to the widgets around.
TEST(WalletDetailViewTest, TableKeysMoveTheSelection) {
  Screen screen(3);
  EXPECT_EQ(screen.view->table()->model()->rowCount(), 3);
  EXPECT_EQ(screen.selectedRow(), -1);
  EXPECT_FALSE(screen.key(Qt::Key_Escape));  // nothing selected: left to the screens around
  EXPECT_TRUE(screen.key(Qt::Key_Down));
  EXPECT_EQ(screen.selectedRow(), 0);
  EXPECT_TRUE(screen.key(Qt::Key_Down));
  EXPECT_EQ(screen.selectedRow(), 1);
  EXPECT_TRUE(screen.key(Qt::Key_Up));
  EXPECT_EQ(screen.selectedRow(), 0);
  // The last argument marks the press as an auto-repeat, which key() cannot produce. A held arrow
  // key has to keep moving the selection.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
  EXPECT_TRUE(screen.view->eventFilter(screen.view->table(), &repeat));
  EXPECT_EQ(screen.selectedRow(), 1);
  EXPECT_TRUE(screen.key(Qt::Key_Escape));
  EXPECT_EQ(screen.selectedRow(), -1);
  // A key the table has no use for must be passed on, not swallowed.
  EXPECT_FALSE(screen.key(Qt::Key_A));
}

// The send button and its chevron are drawn as one split button, and the
// header's muted lines take each theme's colours.
TEST(WalletDetailViewTest, TheHeaderFollowsAThemeChange) {
  // Keeps the earlier theme alive so that it can be applied again at the end; the theme is set for
  // the whole application.
  const std::shared_ptr<const Theme> before = applicationTheme();
  Screen screen(3);
  EXPECT_EQ(screen.view->sendButton()->property("qmJoin").toString(), "start");
  EXPECT_EQ(screen.view->sendChevron()->property("qmJoin").toString(), "end");
  // With two different themes in turn, at least one is a change for a view that already exists, so
  // colours read only while building would not be enough.
  for (const auto& chosen : {lightTheme(), blueDarkOneTheme()}) {
    applyApplicationTheme(applicationThemeFor(*chosen));
    QCoreApplication::processEvents();
    // The expected colour comes from the theme the view resolves now, not from `chosen`, so it is
    // the colour of the theme actually in effect.
    const QColor muted = qcolor(DesktopTokens::of(*themeOf(screen.view.get())).mutedText);
    EXPECT_EQ(screen.view->spendableLine()->palette().color(QPalette::WindowText), muted);
    EXPECT_EQ(screen.view->spendableLine()->text().toStdString(), "Available \u00b7 0 sats");
  }
  applyApplicationTheme(before);
}

// In a right-to-left layout the arrow keys select whole rows as well (the
// columns fill the view exactly there too).
TEST(WalletDetailViewTest, TheSelectionShowsInARightToLeftLayout) {
  Screen screen(3);
  screen.view->setLayoutDirection(Qt::RightToLeft);
  QCoreApplication::processEvents();
  EXPECT_TRUE(screen.key(Qt::Key_Down));
  EXPECT_TRUE(screen.key(Qt::Key_Down));
  EXPECT_EQ(screen.selectedRow(), 1);
  // Both this and selectedRow() need the whole row selected, so a column left out of the selection
  // at either edge fails here.
  EXPECT_TRUE(screen.view->table()->selectionModel()->isRowSelected(1, QModelIndex()));
  EXPECT_TRUE(screen.key(Qt::Key_Escape));
  EXPECT_EQ(screen.selectedRow(), -1);
}

// The date's and the amount's labels stand where their rows' texts start
// and end, on the sides the screen's direction names whatever the
// application's (the program sets the application's for Arabic).
TEST(WalletDetailViewTest, LabelsAndTextsLineUpInEitherDirection) {
  for (const testing::DirectionCase& c : testing::kDirectionCases) {
    // Declared before the Screen, so the application's direction is already in force while the
    // view is built and lasts until the view is gone.
    testing::ApplicationDirection application(c.application);
    Screen screen(3);
    screen.view->setLayoutDirection(c.window);
    QCoreApplication::processEvents();
    QTableView* table = screen.view->table();
    QHeaderView* header = table->horizontalHeader();
    const bool rtl = c.rightToLeft();
    const QImage labels = header->grab().toImage();
    const QImage rows = table->viewport()->grab().toImage();
    // A label's place in the header's own coordinates, which are those of the `labels` image. The
    // cells come from visualRect, in the viewport's coordinates, and so match the `rows` image.
    auto section = [&](int column) {
      return QRect(header->sectionViewportPosition(column), 0, header->sectionSize(column), header->height());
    };
    const int last = table->model()->columnCount() - 1;
    const QRect dateCell = table->visualRect(table->model()->index(0, 0));
    const QRect amountCell = table->visualRect(table->model()->index(0, last));
    const testing::InkSpan dateLabel = testing::inkSpan(labels, section(0));
    const testing::InkSpan date = testing::inkSpan(rows, dateCell);
    const testing::InkSpan amountLabel = testing::inkSpan(labels, section(last));
    const testing::InkSpan amount = testing::inkSpan(rows, amountCell);
    // Gaps can only be measured where ink was found, so the test stops here when one of the four
    // is blank.
    ASSERT_TRUE(dateLabel.found() && date.found() && amountLabel.found() && amount.found()) << c.name;
    EXPECT_NEAR(testing::startGap(date, dateCell, rtl), HoverRowDelegate::kTextPadding, 2) << c.name;
    // The label is held against the text below it, not against the padding. Each step allows 2
    // pixels, so a label may lie up to 4 from the padding and still pass.
    EXPECT_NEAR(testing::startGap(dateLabel, section(0), rtl), testing::startGap(date, dateCell, rtl), 2) << c.name;
    // Clear of the rows' actions button.
    EXPECT_NEAR(testing::endGap(amount, amountCell, rtl), HoverRowDelegate::kTextPadding + HoverRowDelegate::kMoreSize,
                2)
        << c.name;
    EXPECT_NEAR(testing::endGap(amountLabel, section(last), rtl), testing::endGap(amount, amountCell, rtl), 2)
        << c.name;
  }
}

// A selected row is a faint tint over the page: its date keeps the muted
// ink, dark on the light theme's tint, not the highlight's light ink.
TEST(WalletDetailViewTest, ASelectedRowKeepsItsTextsReadable) {
  const std::shared_ptr<const Theme> before = applicationTheme();
  applyApplicationTheme(applicationThemeFor(*lightTheme()));
  {
    // The inner scope ends the Screen before the earlier theme is applied again.
    Screen screen(3);
    ASSERT_TRUE(screen.key(Qt::Key_Down));
    QTableView* table = screen.view->table();
    // Jumps the delegate's fade to its end, so that the grab shows the finished tint and not a
    // step on the way.
    if (auto* fade = table->itemDelegate()->findChild<QVariantAnimation*>()) fade->setCurrentTime(fade->duration());
    const QRect cell = table->visualRect(table->model()->index(0, 0));
    const QImage image = table->viewport()->grab().toImage();
    // A point close to the cell's corner, outside the text, stands for the bare tint.
    const QColor fill = image.pixelColor(cell.left() + 3, cell.top() + 3);
    double darkest = 1;
    // QRect's bottom() is the last line inside the cell. For a 34-pixel row at 0 it is 33, so y
    // runs from 0 to 32 and leaves that line out, while x includes right().
    for (int y = cell.top(); y < cell.bottom(); ++y) {
      for (int x = cell.left(); x <= cell.right(); ++x) darkest = std::min(darkest, testing::luminance(image.pixelColor(x, y)));
    }
    // Luminance runs from 0 to 1. Light ink on a light tint would leave the darkest pixel about as
    // bright as the fill, a difference near 0; dark ink takes it past 0.3.
    EXPECT_GT(testing::luminance(fill) - darkest, 0.3) << "the date's ink stands out of the selection's tint";
  }
  applyApplicationTheme(before);
}

TEST(WalletDetailViewTest, SplitSendButtonMenuOpensAndCloses) {
  Screen screen(1);
  QTest::mouseClick(screen.view->sendButton(), Qt::LeftButton);
  // The main half opens the send flow at once, with the wallet's id and without a menu.
  EXPECT_EQ(screen.opened, std::vector<std::string>{"send w-1"});
  QTest::mouseClick(screen.view->sendChevron(), Qt::LeftButton);
  ASSERT_NE(screen.view->sendMenu(), nullptr);
  EXPECT_TRUE(waitUntil([&] { return screen.view->sendMenu()->isVisible(); }));
  const auto actions = screen.view->sendMenu()->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text().toStdString(), "Send to a contact…");
  EXPECT_EQ(actions[2]->text().toStdString(), "Move to my other wallet…");
  actions[0]->trigger();
  // The first entry leads to the same sendFlow route as the button, which adds the second line to
  // `opened`.
  EXPECT_EQ(screen.opened.size(), 2u);
  screen.view->sendMenu()->close();
}

// A menu left open reads as the model does now: an entry whose words change
// while it is open (here the wallet's kind, set elsewhere; the history's
// entry likewise when an import ends) is written again in place, and the
// entry chosen is the one it reads.
TEST(WalletDetailViewTest, AnOpenActionMenuFollowsTheModel) {
  Screen screen(1);
  QTest::mouseClick(screen.view->menuButton(), Qt::LeftButton);
  QMenu* menu = screen.view->actionMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
  // Finds the entry by its data, since its text is what changes, and looks it up anew at each
  // call, so it does not rely on the same QAction staying in the menu.
  const auto kindEntry = [&]() -> QAction* {
    for (QAction* action : menu->actions()) {
      if (action->data().toString() == "kind") return action;
    }
    return nullptr;
  };
  ASSERT_NE(kindEntry(), nullptr);
  EXPECT_EQ(kindEntry()->text().toStdString(), "Wallet kind: Everyday…");
  const int entries = static_cast<int>(menu->actions().size());
  // Writes to the config database the model reads, going past both the view and its model, as a
  // change made on another screen would.
  const app::WalletPolicyService policies(screen.configDb);
  auto setting = policies.setKind("w-1", app::WalletKind::agent);
  EXPECT_TRUE(waitUntil([&] { return kindEntry()->text().toStdString() == "Wallet kind: Agent…"; }));
  EXPECT_EQ(screen.view->actionMenu(), menu) << "the same menu, still open";
  EXPECT_TRUE(menu->isVisible());
  // An unchanged count shows that the entry was rewritten, not added a second time.
  EXPECT_EQ(static_cast<int>(menu->actions().size()), entries);
  EXPECT_TRUE(setting.isCompleted());
  menu->close();
}

TEST(WalletDetailViewTest, ActionMenuHoldsTheTwelveEntries) {
  Screen screen(1);
  QTest::mouseClick(screen.view->menuButton(), Qt::LeftButton);
  ASSERT_NE(screen.view->actionMenu(), nullptr);
  std::vector<std::string> values;
  int separators = 0;
  // QMenu lists separators among its actions, so they are counted apart: 12 entries and 2
  // separators make 14 actions. The data values name the entries whatever the language.
  for (QAction* action : screen.view->actionMenu()->actions()) {
    if (action->isSeparator()) {
      ++separators;
    } else {
      values.push_back(action->data().toString().toStdString());
    }
  }
  EXPECT_EQ(values.size(), 12u);
  EXPECT_EQ(separators, 2);
  EXPECT_EQ(values.front(), "set_active");
  EXPECT_EQ(values.back(), "delete");
  screen.view->actionMenu()->close();
  EXPECT_EQ(screen.view->menuButton()->toolTip().toStdString(), "More");
}

TEST(WalletDetailViewTest, NarrowWindowScrollsSidewaysOnlyWithTheInspector) {
  // 900 lies between the two minimum widths. Without the inspector 640 is enough and nothing
  // scrolls; with it the content keeps 980, so about 80 pixels reach past the window.
  Screen screen(3, 900);
  QCoreApplication::processEvents();
  EXPECT_EQ(screen.view->scroller()->horizontalScrollBar()->maximum(), 0);
  EXPECT_FALSE(screen.view->inspector()->isVisible());
  screen.key(Qt::Key_Down);
  EXPECT_TRUE(waitUntil([&] { return screen.view->scroller()->horizontalScrollBar()->maximum() > 0; }));
  EXPECT_TRUE(screen.view->inspector()->isVisible());
  screen.key(Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return screen.view->scroller()->horizontalScrollBar()->maximum() == 0; }));
}

TEST(WalletDetailViewTest, AccessibilityLintIsClean) {
  Screen screen(2);
  // Compared with an empty list instead of counted, so that a failure prints the controls that
  // lack a name.
  EXPECT_EQ(testing::unnamedControls(screen.view.get()), std::vector<std::string>{});
}

// The notice that the figures are behind the wallet's records shows under
// the header while the worker reports it, in the error colour, and goes when
// the read model moves again.
TEST(WalletDetailViewTest, AReadModelBehindItsJournalShowsItsNoticeUnderTheHeader) {
  Screen screen(2);
  // Found by its object name, as the view has no accessor for it.
  auto* notice = screen.view->findChild<QLabel*>("walletReadModelNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(notice->isVisible());
  // Sent through the stream the model listens to, as a worker's report would be. The notice names
  // the event type; the raw message does not appear in it.
  screen.events.add(std::make_shared<app::worker::WalletStatusEvent>(app::worker::WalletStatusKeys{
      .status = "read_model_behind", .message = "Bad state: disk I/O error", .eventType = "wallet.utxo.received"}));
  ASSERT_TRUE(waitUntil([&] { return notice->isVisible(); }));
  EXPECT_EQ(notice->text(),
            QString("Balances and payments shown are behind the wallet's records: the change wallet.utxo.received "
                    "could not be applied. It is tried again by itself and at the next start."));
  EXPECT_EQ(notice->palette().color(QPalette::WindowText), qcolor(themeOf(screen.view.get())->colors.error));
  // Checked again now that the notice is visible.
  EXPECT_EQ(testing::unnamedControls(screen.view.get()), std::vector<std::string>{});
  screen.events.add(std::make_shared<app::worker::WalletStatusEvent>(app::worker::WalletStatusKeys{
      .status = "read_model_resumed", .message = "Wallet read model applies journal events again"}));
  EXPECT_TRUE(waitUntil([&] { return !notice->isVisible(); }));
}

// An empty page for the navigator's root, so that tests can open pages above it.
class BlankPage final : public Page {};

TEST(WalletDetailViewTest, TheStrandedBannerSitsBetweenTheFiltersAndTheTable) {
  struct Case {
    const char* name;
    bool serviceRuns;
  };
  // The first case provides no payment service at all, which must leave the banner hidden; the
  // second gives it one payment to name.
  for (const Case& c : {Case{"no offline payment service", false}, Case{"one payment waiting", true}}) {
    SCOPED_TRACE(c.name);
    Screen screen(2);
    Services services;
    if (c.serviceRuns) {
      // One send of the screen's wallet waiting four days to be collected.
      auto offline = std::make_shared<testing::ReadyOfflinePayments>();
      offline->waiting.push_back(testing::handedOffSend("p1", "w-1", Duration::hours(96)));
      services.provide<app::OfflinePaymentService>(offline);
    }
    Navigator navigator(
        AnyRoute(Route<NoResult>{"root", [](const PageContext&) { return std::make_unique<BlankPage>(); }, nullptr}));
    Lifetime life;
    StrandedPaymentsBanner* banner = makeStrandedPaymentsBanner(
        WalletPageParts{services, SnackHandle(), englishFormats, nullptr}, navigator, life.ref(), "w-1", [] {});
    screen.view->placeStrandedBanner(banner);
    QWidget* slot = screen.view->strandedSlot();
    EXPECT_TRUE(screen.view->isAncestorOf(banner));

    // Its place in the activity column: right after the filters, before the
    // table with only the locked coins summary and the shared-address
    // banner's place between.
    QVBoxLayout* column = nullptr;
    // The column is reached only through its contents: indexOf answers -1 in every layout that
    // does not hold the slot directly.
    for (QVBoxLayout* layout : screen.view->findChildren<QVBoxLayout*>()) {
      if (layout->indexOf(slot) >= 0) column = layout;
    }
    ASSERT_NE(column, nullptr);
    const int at = column->indexOf(slot);
    ASSERT_GT(at, 0);
    EXPECT_TRUE(column->itemAt(at - 1)->widget()->isAncestorOf(screen.view->searchField()));
    // itemAt gives null past the end. Checking the furthest index first makes the nearer ones
    // below usable without checks of their own.
    ASSERT_NE(column->itemAt(at + 3), nullptr);
    EXPECT_EQ(column->itemAt(at + 1)->widget(), screen.view->lockedSummary());
    EXPECT_EQ(column->itemAt(at + 2)->widget(), screen.view->sharedAddressSlot());
    EXPECT_TRUE(column->itemAt(at + 3)->widget()->isAncestorOf(screen.view->table()));

    if (!c.serviceRuns) {
      QCoreApplication::processEvents();
      EXPECT_FALSE(banner->model().shows());
      EXPECT_FALSE(slot->isVisible());
      EXPECT_FALSE(banner->isVisible());
    } else {
      ASSERT_TRUE(waitUntil([&] { return slot->isVisible() && banner->isVisible(); }));
      EXPECT_EQ(banner->titleLabel()->text(), "1 payment was never collected");
      EXPECT_EQ(testing::unnamedControls(screen.view.get()), std::vector<std::string>{});
      // Only the activity tab has it.
      screen.view->model().setShowCoins(true);
      EXPECT_TRUE(waitUntil([&] { return !slot->isVisible(); }));
      screen.view->model().setShowCoins(false);
      EXPECT_TRUE(waitUntil([&] { return slot->isVisible(); }));
    }
    // The Services, Navigator and Lifetime were declared after the Screen and are destroyed before
    // it. The banner inside the view was built on them, so the view has to go now.
    screen.view.reset();
  }
}

// The shell's send-to-address and move-money pages answer whether money
// moved; the screen reads its wallet and list again only after a yes. The
// pay-a-payment-key page answers nothing and reloads nothing.
TEST(WalletDetailViewTest, PagesThatMovedMoneyReloadTheScreen) {
  Navigator pane(AnyRoute(Route<NoResult>{"root", [](const PageContext&) { return std::make_unique<Page>(); }, nullptr}));
  std::vector<std::string> pushed;
  ShellRoutes routes;
  // Makes a route factory that logs the visit and opens a page answering a bool. `name` is
  // captured by copy because the inner function outlives this call; `pushed` is the test's own and
  // stays.
  auto page = [&pushed](std::string name) {
    return [&pushed, name](const app::WalletInfo& wallet) {
      pushed.push_back(name + " " + wallet.walletId);
      return Route<bool>{name, [](const PageContext&) { return std::make_unique<Page>(); }, nullptr};
    };
  };
  routes.sendToAddress = page("to address");
  routes.moveMoney = page("move");
  routes.payPaymentKey = [&pushed](const app::WalletInfo& wallet) -> AnyRoute {
    pushed.push_back("pay key " + wallet.walletId);
    return Route<NoResult>{"pay key", [](const PageContext&) { return std::make_unique<Page>(); }, nullptr};
  };
  // Uses the shell's real wiring from pages to model. `pane` and `routes` are declared before the
  // Screen and so outlast it.
  Screen screen(2, 1200, walletDetailOpens(pane, routes));
  WalletDetailScreen& model = screen.view->model();

  struct Case {
    const char* name;
    // Starts the visit; its future completes only after `close` has popped the page, with true,
    // false or no answer.
    std::function<Future<void>()> open;
    std::function<void()> close;
    bool reloads;
  };
  const std::vector<Case> cases = {
      {"sent to an address", [&] { return model.sendToAddress(); }, [&] { pane.pop(true); }, true},
      {"send to an address left", [&] { return model.sendToAddress(); }, [&] { pane.pop(); }, false},
      {"moved to another wallet", [&] { return model.moveToMyWallet(); }, [&] { pane.pop(true); }, true},
      {"move answered no", [&] { return model.moveToMyWallet(); }, [&] { pane.pop(false); }, false},
      {"paid a payment key", [&] { return model.payPaymentKey(); }, [&] { pane.pop(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read anew for each case, since the cases share one model and an earlier yes has already
    // raised it.
    const auto generation = model.generation();
    Future<void> visit = c.open();
    ASSERT_EQ(pane.depth(), 2u);
    c.close();
    ASSERT_TRUE(waitUntil([&] { return visit.isCompleted(); }));
    // Lets late work run before the count is compared, so that an unwanted reload in the cases
    // without one would show.
    QCoreApplication::processEvents();
    // Exactly one more: a second reload for the same answer fails as well.
    EXPECT_EQ(model.generation(), c.reloads ? generation + 1 : generation);
  }
  EXPECT_EQ(pushed, (std::vector<std::string>{"to address w-1", "to address w-1", "move w-1", "move w-1",
                                              "pay key w-1"}));
}

// The banner the screen's page puts in place opens the sheet on the pane;
// once the sheet closes, the banner reads the waiting payments again and the
// screen its list.
TEST(WalletDetailViewTest, TheScreenReloadsAfterTheStrandedSheetCloses) {
  Screen screen(2);
  Services services;
  auto offline = std::make_shared<testing::ReadyOfflinePayments>();
  offline->waiting.push_back(testing::handedOffSend("p1", "w-1", Duration::hours(96)));
  offline->sends = offline->waiting;
  services.provide<app::OfflinePaymentService>(offline);
  Navigator pane(
      AnyRoute(Route<NoResult>{"root", [](const PageContext&) { return std::make_unique<BlankPage>(); }, nullptr}));
  Lifetime life;
  // Uses the page's own function rather than placing a banner by hand, so the reload after the
  // sheet is part of what is tested.
  placeStrandedPaymentsBanner(*screen.view, WalletPageParts{services, SnackHandle(), englishFormats, nullptr}, pane,
                              life.ref());
  StrandedPaymentsBanner* banner = nullptr;
  for (QWidget* child : screen.view->findChildren<QWidget*>()) {
    if (auto* found = dynamic_cast<StrandedPaymentsBanner*>(child)) banner = found;
  }
  ASSERT_NE(banner, nullptr);
  ASSERT_TRUE(waitUntil([&] { return banner->isVisible() && banner->model().shows(); }));
  const auto generation = screen.view->model().generation();

  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(banner, &press);
  ASSERT_TRUE(waitUntil([&] { return pane.depth() == 2u; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(screen.view->model().generation(), generation) << "nothing is read while the sheet shows";

  // Emptied before the sheet closes, so that the read this causes finds nothing and the banner has
  // to hide.
  offline->waiting.clear();
  pane.pop();
  ASSERT_TRUE(waitUntil([&] { return screen.view->model().generation() == generation + 1; }));
  EXPECT_TRUE(waitUntil([&] { return !banner->model().shows(); })) << "nothing waits any more";
  // The banner still refers to the services, the pane and the lifetime, which are destroyed before
  // the Screen, so the view goes first.
  screen.view.reset();
}

}  // namespace
}  // namespace qm::ui
