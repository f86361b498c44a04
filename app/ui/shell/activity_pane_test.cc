/*
 * Drives a real `ActivityPane` in a shown window with synthetic keys, clicks and resizes, then
 * checks the model's selection, the widgets' state and the pixels grabbed from them. Most tests
 * build a `PaneWindow`, whose constructor feeds the pane twelve in-memory transactions and waits
 * for them to reach the table; the empty-history test wires its own pane because it needs a source
 * without rows. Page reads, layout and painting finish in the event loop, so events are processed
 * or a condition awaited between an action and its check. The theme belongs to the whole
 * application, so tests that change it apply the former one again at their end.
 */
#include "app/ui/shell/activity_pane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <QtCore/QVariantAnimation>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/activity_test_support.h"
#include "app/ui/shell/transaction_inspector_view.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/directions.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/theme_follower.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/hover_row_delegate.h"

namespace qm::ui {
namespace {

using testing::waitUntil;

// The pane's window; it counts the Escape presses that reach it.
class Host : public QWidget {
 public:
  int escapes = 0;

 protected:
  // Qt offers a key press that a child leaves unaccepted to its parent, so what the table and the
  // pane let through ends here. That is how `escapes` tells an Escape the pane used from one it
  // passed on.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) ++escapes;
    QWidget::keyPressEvent(event);
  }
};

// The in-class initialisers have made the services, the snack queue, the clipboard and the page
// store before the constructor's body wires them into the pane.
struct PaneWindow {
  PaneWindow() {
    // Stored in the order the table shows them: the tests take row i to be `txidOf(i)`, so a click
    // on row 3 must select `txidOf(3)`.
    for (int i = 0; i < 12; ++i) {
      pages->store.push_back(ui::testing::transaction(
          ui::testing::TxSpec{.txid = ui::testing::txidOf(i), .marker = "12D3KooWPeer" + std::to_string(i)}));
    }
    // The model and the pane get this navigator, but it is not placed in the window, so an empty
    // widget does for its root page.
    navigator = std::make_unique<Navigator>(
        AnyRoute(Route<NoResult>{"root", widgetPage([](const PageContext&) { return new QWidget(); }), nullptr}));
    ActivityPaneModel::Deps deps = ui::testing::fakeActivityDeps(
        pages, std::make_shared<ui::testing::RecordingResolver>(), "en", snacks->handle(), clipboard);
    // Reads `language` at each call instead of capturing its value, so a test can set it to "ja"
    // and have `relabel` take the new words in the same pane.
    deps.formats = [this] { return ui::testing::formatsFor(language); };
    // The full-detail action depends on this callback; the right-click test expects it as the
    // second entry of the menu.
    deps.actions.transactionDetail = [](const app::TransactionInfo&) {
      return AnyRoute(wideRoute<NoResult>(widgetPage([](const PageContext&) { return new QWidget(); })));
    };
    window = std::make_unique<Host>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window is the pane's parent and deletes it, so `pane` is a plain pointer, good until
    // `window` is reset.
    pane = new ActivityPane(std::make_unique<ActivityPaneModel>(std::move(deps), std::vector<app::WalletInfo>{ui::testing::walletNamed("w1", "Everyday")},
                                                                navigator.get()),
                            &services, navigator.get(), window.get());
    layout->addWidget(pane);
    // 1200 is above the 980 the pane needs with its inspector open, so nothing scrolls sideways
    // until a test narrows the window.
    window->resize(1200, 600);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), qm::ui::testing::kWaitLimitMs));
    // Rows come through a future, so a test that picked row 3 at once could find no such row.
    // These are EXPECTs because gtest's ASSERT macros cannot be used in a constructor; after a
    // failure here the test still runs on.
    EXPECT_TRUE(waitUntil([&] { return pane->table()->model()->rowCount() == 12; }));
  }
  ~PaneWindow() {
    // The window goes first and takes the pane with it, since the pane keeps the navigator's raw
    // pointer. The explicit resets hold this order even if the members are declared in another
    // one.
    window.reset();
    navigator.reset();
  }

  // Focuses the table before each press, as a click or a search may have left the focus elsewhere,
  // and processes events so the selection and the inspector can be checked on return.
  void key(int key) {
    pane->table()->setFocus();
    QTest::keyClick(pane->table(), static_cast<Qt::Key>(key));
    QCoreApplication::processEvents();
  }
  bool sideways() const { return pane->scrollArea()->horizontalScrollBar()->isVisible(); }
  // The layout has no margins, so the window's width is also the pane's: a test that asks for 639
  // gets a pane of 639. The events processed afterwards let the scroll area settle its bar.
  void widthTo(int width) {
    window->resize(width, 600);
    EXPECT_TRUE(waitUntil([&] { return pane->width() == width; }));
    QCoreApplication::processEvents();
  }

  std::string language = "en";
  Services services;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::shared_ptr<FakeClipboardBackend> clipboard = std::make_shared<FakeClipboardBackend>();
  std::shared_ptr<ui::testing::FakePages> pages = std::make_shared<ui::testing::FakePages>();
  std::unique_ptr<Navigator> navigator;
  std::unique_ptr<Host> window;
  ActivityPane* pane = nullptr;
};

// With nothing read of a wallet whose history is not checked, the list says
// what that history waits for, whole, at every width and in either
// direction.
TEST(ActivityPaneTest, TheEmptyTextOfAHistoryNotCheckedIsShownWhole) {
  struct Case {
    const char* language;
    int width;
    std::string text;
  };
  const Case cases[] = {
      {"en", 1200, "History not checked yet · waits for WhatsOnChain"},
      {"en", 420, "History not checked yet · waits for WhatsOnChain"},
      {"ar", 420, "لم يُتحقَّق من السجل بعد · بانتظار \u2066WhatsOnChain\u2069"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " at " + std::to_string(c.width));
    Services services;
    auto snacks = SnackQueue::create();
    auto navigator = std::make_unique<Navigator>(
        AnyRoute(Route<NoResult>{"root", widgetPage([](const PageContext&) { return new QWidget(); }), nullptr}));
    ActivityPaneModel::Deps deps = ui::testing::fakeActivityDeps(
        std::make_shared<ui::testing::FakePages>(), std::make_shared<ui::testing::RecordingResolver>(), c.language,
        snacks->handle(), std::make_shared<FakeClipboardBackend>());
    // Gives the same answer for whichever wallet is asked: a history still owed, with the network
    // not answering. Together with a page source without rows this leads to the text under test.
    deps.history = [](const std::string&) {
      WalletHistoryState state(WalletHistory::owed);
      state.networkAnswers = false;
      return state;
    };
    // Declared after the services and the navigator, so that each round destroys it, and the pane
    // inside it, before the two objects the pane points at.
    QWidget window;
    // The model's language does not turn the window, so the direction is set by hand; the pane,
    // made below as a child, inherits it.
    if (std::string(c.language) == "ar") window.setLayoutDirection(Qt::RightToLeft);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pane = new ActivityPane(
        std::make_unique<ActivityPaneModel>(std::move(deps),
                                            std::vector<app::WalletInfo>{ui::testing::walletNamed("w1", "Imported")},
                                            navigator.get()),
        &services, navigator.get(), &window);
    layout->addWidget(pane);
    window.resize(c.width, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qm::ui::testing::kWaitLimitMs));
    ASSERT_TRUE(waitUntil([&] { return pane->emptyLabel()->isVisible(); }));
    EXPECT_EQ(pane->emptyLabel()->text().toStdString(), c.text);
    QCoreApplication::processEvents();
    // `text()` gives the string as it was set, whatever room the label has, so a cut text needs
    // this separate check once the layout has settled.
    EXPECT_EQ(ui::testing::clippedLabels(&window), std::vector<std::string>{});
  }
}

TEST(ActivityPaneTest, ArrowsSelectAndOpenTheInspectorEscapeClosesItThenPassesOn) {
  PaneWindow w;
  // The inspector exists only along with a selection: null here, made by the first Down and gone
  // again after Escape.
  EXPECT_EQ(w.pane->inspectorView(), nullptr);
  w.key(Qt::Key_Down);
  EXPECT_EQ(w.pane->model().selected(), ui::testing::txidOf(0));
  ASSERT_NE(w.pane->inspectorView(), nullptr);
  EXPECT_TRUE(w.pane->table()->selectionModel()->isRowSelected(0, QModelIndex()));
  w.key(Qt::Key_Down);
  EXPECT_EQ(w.pane->model().selected(), ui::testing::txidOf(1));
  EXPECT_TRUE(w.pane->table()->selectionModel()->isRowSelected(1, QModelIndex()));
  EXPECT_FALSE(w.pane->table()->selectionModel()->isRowSelected(0, QModelIndex()));
  ASSERT_NE(w.pane->inspectorView(), nullptr);
  // The same inspector slot must now show the second row. The fact is looked up by its English
  // label, which holds because the fixture starts in "en".
  EXPECT_EQ(w.pane->inspectorView()->factText("Txid"), QString::fromStdString(ui::testing::txidOf(1)));
  w.key(Qt::Key_Up);
  EXPECT_EQ(w.pane->model().selected(), ui::testing::txidOf(0));

  // The first Escape has a selection to clear, so the pane keeps it and the count stays 0. The
  // second finds none and passes on, which makes the count 1.
  w.key(Qt::Key_Escape);
  EXPECT_EQ(w.pane->model().selected(), std::nullopt);
  EXPECT_EQ(w.pane->inspectorView(), nullptr);
  EXPECT_EQ(w.window->escapes, 0);
  w.key(Qt::Key_Escape);
  EXPECT_EQ(w.window->escapes, 1);
}

// The inspector's muted lines take the colours of each theme applied.
TEST(ActivityPaneTest, TheInspectorFollowsAThemeChange) {
  const std::shared_ptr<const Theme> before = applicationTheme();
  PaneWindow w;
  w.key(Qt::Key_Down);
  ASSERT_NE(w.pane->inspectorView(), nullptr);
  // The inspector is opened before the first change and stays open through both, so its labels
  // must be recoloured in place. Two themes ensure a real change whichever one was in force at the
  // start.
  for (const auto& chosen : {lightTheme(), blueDarkOneTheme()}) {
    applyApplicationTheme(applicationThemeFor(*chosen));
    QCoreApplication::processEvents();
    auto* line = w.pane->inspectorView()->findChild<QLabel*>("inspectorAmountLine");
    auto* hint = w.pane->inspectorView()->findChild<QLabel*>("inspectorKeysHint");
    ASSERT_NE(line, nullptr);
    ASSERT_NE(hint, nullptr);
    const QColor muted = qcolor(DesktopTokens::of(*themeOf(w.pane->inspectorView())).mutedText);
    EXPECT_EQ(line->palette().color(QPalette::WindowText), muted);
    EXPECT_EQ(hint->palette().color(QPalette::WindowText), muted);
  }
  applyApplicationTheme(before);
}

// The filter bar shows which filter is chosen, in a light and a dark theme:
// the chosen chip alone is filled with the theme's selected chip colour,
// and a choice moves the fill.
TEST(ActivityPaneTest, TheFilterChipsShowWhichIsChosen) {
  const std::shared_ptr<const Theme> before = applicationTheme();
  const ActivityFilter filters[] = {ActivityFilter::all, ActivityFilter::received, ActivityFilter::sent,
                                    ActivityFilter::pending};
  for (const auto& chosen : {lightTheme(), blueDarkOneTheme()}) {
    applyApplicationTheme(applicationThemeFor(*chosen));
    PaneWindow w;
    const Theme& theme = *themeOf(w.pane);
    // A theme may leave the selected chip's colour unset; the expected fill is then its secondary
    // container colour.
    const QColor selected = qcolor(theme.chip.selected.value_or(theme.colors.secondaryContainer));
    // Judges the fill by one pixel and exact equality: for a button 60 wide it looks at (30, 3).
    const auto filled = [&](ActivityFilter filter) {
      QAbstractButton* button = w.pane->filterButton(filter);
      // The top edge's middle: inside the chip, above its label.
      return button->grab().toImage().pixelColor(button->width() / 2, 3) == selected;
    };
    // The second round is the one that shows the fill moving: `sent` must gain it and `all`,
    // clicked before, must lose it.
    for (ActivityFilter shown : {ActivityFilter::all, ActivityFilter::sent}) {
      SCOPED_TRACE(std::string(theme.isDark() ? "dark" : "light") + ", chosen " + std::to_string(static_cast<int>(shown)));
      QTest::mouseClick(w.pane->filterButton(shown), Qt::LeftButton);
      QCoreApplication::processEvents();
      for (ActivityFilter filter : filters) {
        EXPECT_EQ(filled(filter), filter == shown) << "filter " << static_cast<int>(filter);
      }
    }
  }
  applyApplicationTheme(before);
}

// A selected row is a tint under its texts, which keep their own colours:
// the date's muted ink, the counterparty's and the incoming amount's green
// stand out of the tint in every built-in theme, light and dark.
TEST(ActivityPaneTest, ASelectedRowKeepsItsTextsReadableInEveryTheme) {
  const std::shared_ptr<const Theme> before = applicationTheme();
  for (const BuiltInTheme kind : kBuiltInThemes) {
    applyApplicationTheme(applicationThemeFor(*builtInThemeData(kind)));
    PaneWindow w;
    w.key(Qt::Key_Down);
    QTableView* table = w.pane->table();
    ASSERT_TRUE(table->selectionModel()->isRowSelected(0, QModelIndex())) << builtInThemeName(kind);
    // The selection's fade, run to its end.
    if (auto* fade = table->itemDelegate()->findChild<QVariantAnimation*>()) fade->setCurrentTime(fade->duration());
    QCoreApplication::processEvents();
    // One grab serves all three columns. `visualRect` answers in viewport coordinates, so at a
    // device pixel ratio of 1 a cell's rectangle addresses the image's pixels directly.
    const QImage image = table->viewport()->grab().toImage();
    // The date, the counterparty and the incoming amount in green.
    for (int column : {0, 1, table->model()->columnCount() - 1}) {
      const QRect cell = table->visualRect(table->model()->index(0, column));
      // A point 3 pixels in from the cell's corner stands for the bare tint. It is compared with
      // the theme's selection colour first, because the contrast below is measured from it.
      const QColor fill = image.pixelColor(cell.left() + 3, cell.top() + 3);
      EXPECT_EQ(fill, qcolor(DesktopTokens::of(*themeOf(table)).selection)) << builtInThemeName(kind);
      // The ink farthest from the fill's lightness.
      double farthest = 0;
      // The row's "more" button is no text of the row's.
      const QRect more = w.pane->delegate()->moreButtonRect(0);
      // Finds the greatest luminance difference in the cell: a fill of 0.10 with ink of 0.55 gives
      // 0.45 and passes the 0.3 limit, while ink close to the tint stays under it. `bottom()` is
      // the last row inside a QRect, so `<` leaves that row out and a line drawn there cannot
      // count as ink.
      for (int y = cell.top(); y < cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
          // If counted, the button's ink could lift the result over the limit for a text that
          // cannot be read.
          if (more.contains(x, y)) continue;
          farthest = std::max(farthest, std::abs(ui::testing::luminance(image.pixelColor(x, y)) -
                                                 ui::testing::luminance(fill)));
        }
      }
      EXPECT_GT(farthest, 0.3) << builtInThemeName(kind) << ", column " << column;
    }
  }
  applyApplicationTheme(before);
}

TEST(ActivityPaneTest, NarrowerThanTheContentScrollsSideways) {
  PaneWindow w;
  // Each pair of widths straddles a limit by one pixel: 639 is one short of what the content needs
  // and 640 just fits. With the inspector open the limit is 980, so 979 scrolls and 980 does not.
  w.widthTo(639);
  EXPECT_TRUE(w.sideways());
  w.widthTo(640);
  EXPECT_FALSE(w.sideways());
  w.key(Qt::Key_Down);
  ASSERT_NE(w.pane->inspectorView(), nullptr);
  w.widthTo(979);
  EXPECT_TRUE(w.sideways());
  w.widthTo(980);
  EXPECT_FALSE(w.sideways());
  // At the narrowest width that fits, the inspector still has its full width and is not squeezed
  // to avoid scrolling.
  EXPECT_EQ(w.pane->inspectorView()->width(), TransactionInspectorView::kWidth);
}

TEST(ActivityPaneTest, RightClickOpensTheTwoRowActions) {
  PaneWindow w;
  QTableView* table = w.pane->table();
  const QPoint at = table->visualRect(table->model()->index(2, 1)).center();
  // A table view's rows get their mouse events on its viewport, so the click goes there, at a
  // point in the viewport's own coordinates.
  QTest::mouseClick(table->viewport(), Qt::RightButton, Qt::NoModifier, at);
  ASSERT_TRUE(waitUntil([] { return openRowActionsMenu() != nullptr && openRowActionsMenu()->isVisible(); }));
  QMenu* menu = openRowActionsMenu();
  // An ASSERT, since the lines below index two actions and would run past a shorter list.
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Copy txid");
  EXPECT_EQ(menu->actions()[1]->text(), "Inputs, outputs and raw");
  // Closes the popup before the fixture goes, so that it is not left open for the next test.
  menu->hide();
  QCoreApplication::processEvents();
}

TEST(ActivityPaneTest, ClickSelectsAndSearchHidesRows) {
  PaneWindow w;
  QTableView* table = w.pane->table();
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                    table->visualRect(table->model()->index(3, 0)).center());
  EXPECT_EQ(w.pane->model().selected(), ui::testing::txidOf(3));
  // From position 58 to the end is the last six characters of a 64-digit txid, enough to tell row
  // 5 from row 3.
  w.pane->searchField()->setText(QString::fromStdString(ui::testing::txidOf(5).substr(58)));
  QCoreApplication::processEvents();
  // The search hides rows in the view and keeps them in the model, so 5 and 3 still mean the same
  // transactions as before it.
  EXPECT_FALSE(table->isRowHidden(5));
  EXPECT_TRUE(table->isRowHidden(3));
  // Row 3 was the selected one; once the search hides it, its inspector must close too.
  EXPECT_EQ(w.pane->inspectorView(), nullptr);
  w.pane->searchField()->setText("nothing at all");
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.pane->emptyLabel()->isVisible());
  EXPECT_EQ(w.pane->emptyLabel()->text(), "Nothing matches");
}

TEST(ActivityPaneTest, ALanguageChangeRelabelsTheBarTheHeadersAndTheRows) {
  PaneWindow w;
  w.key(Qt::Key_Down);
  QAbstractItemModel* rows = w.pane->table()->model();
  EXPECT_EQ(w.pane->filterButton(ActivityFilter::all)->text(), "All");
  EXPECT_EQ(rows->headerData(0, Qt::Horizontal).toString(), "Date");
  const QString englishDate = rows->index(0, 0).data().toString();
  w.language = "ja";
  w.pane->relabel();
  // Builds the expected words from the same test formats the pane reads, so no Japanese text is
  // spelled out here.
  const l10n::AppLocalizations ja(ui::testing::formatsFor("ja").words());
  EXPECT_EQ(w.pane->filterButton(ActivityFilter::all)->text(), QString::fromStdString(ja.activityPaneAll()));
  EXPECT_EQ(rows->headerData(0, Qt::Horizontal).toString(), QString::fromStdString(ja.desktopColumnDate()));
  // Row texts are made once per page, so a date that differs from the English one shows they were
  // made again. The checks after it make sure that this cost neither the rows nor the selection.
  EXPECT_NE(rows->index(0, 0).data().toString(), englishDate);
  EXPECT_EQ(rows->rowCount(), 12);
  EXPECT_TRUE(w.pane->table()->selectionModel()->isRowSelected(0, QModelIndex()));
  ASSERT_NE(w.pane->inspectorView(), nullptr);
  EXPECT_EQ(w.pane->inspectorView()->copyButton()->text(), QString::fromStdString(ja.inspectorCopyTxid()));
}

TEST(ActivityPaneTest, AccessibilityLintIsClean) {
  PaneWindow w;
  // Selects a row first so that the inspector's controls are among those checked.
  w.key(Qt::Key_Down);
  ASSERT_NE(w.pane->inspectorView(), nullptr);
  EXPECT_EQ(ui::testing::unnamedControls(w.window.get()), std::vector<std::string>{});
}

TEST(ActivityPaneTest, LabelsAndTextsLineUpFromTheLeadingEdgeInEitherDirection) {
  for (const ui::testing::DirectionCase& c : ui::testing::kDirectionCases) {
    ui::testing::ApplicationDirection application(c.application);
    PaneWindow w;
    w.window->setLayoutDirection(c.window);
    QCoreApplication::processEvents();
    QTableView* table = w.pane->table();
    QHeaderView* header = table->horizontalHeader();
    // The cases set the application's direction and the window's separately. The window's explicit
    // setting is the one its widgets inherit, so the expected edges follow it.
    const bool rtl = c.window == Qt::RightToLeft;
    const QImage labels = header->grab().toImage();
    const QImage rows = table->viewport()->grab().toImage();
    // `sectionViewportPosition` gives a section's left edge in either direction, so the rectangle
    // fits the grabbed header without mirroring.
    const auto sectionRect = [&](int column) {
      return QRect(header->sectionViewportPosition(column), 0, header->sectionSize(column), header->height());
    };
    const int lastColumn = table->model()->columnCount() - 1;
    const auto dateLabel = ui::testing::inkSpan(labels, sectionRect(0));
    const auto date = ui::testing::inkSpan(rows, table->visualRect(table->model()->index(0, 0)));
    const auto amountLabel = ui::testing::inkSpan(labels, sectionRect(lastColumn));
    const auto amount = ui::testing::inkSpan(rows, table->visualRect(table->model()->index(0, lastColumn)));
    ASSERT_TRUE(dateLabel.found()) << c.name;
    ASSERT_TRUE(date.found()) << c.name;
    ASSERT_TRUE(amountLabel.found()) << c.name;
    ASSERT_TRUE(amount.found()) << c.name;
    // Ink columns count from the image's left, so right to left the distance from the start edge
    // is `width - 1` less the last ink column: in a viewport 800 wide, ink ending at 775 starts 24
    // from the edge.
    const int width = table->viewport()->width();
    // 24 from the row's start edge (a glyph's own side bearing aside).
    const int dateStart = rtl ? width - 1 - date.last : date.first;
    const int labelStart = rtl ? width - 1 - dateLabel.last : dateLabel.first;
    EXPECT_NEAR(dateStart, 24, 2) << c.name;
    EXPECT_NEAR(labelStart, 24, 2) << c.name;
    // The amount's label ends where the amounts end.
    const int amountEnd = rtl ? amount.first : amount.last;
    // Right to left the end edge is on the left, so there the first ink columns are compared
    // instead of the last.
    const int labelEnd = rtl ? amountLabel.first : amountLabel.last;
    EXPECT_NEAR(labelEnd, amountEnd, 2) << c.name;
  }
}

// The inspector's amount, the line under it and the keys hint start at the
// panel's start edge in either direction, also where their text (a figure
// and "BSV", an English hint) reads left to right.
TEST(ActivityPaneTest, TheInspectorsLinesStartAtItsStartEdgeInEitherDirection) {
  for (const ui::testing::DirectionCase& c : ui::testing::kDirectionCases) {
    ui::testing::ApplicationDirection application(c.application);
    PaneWindow w;
    w.window->setLayoutDirection(c.window);
    QCoreApplication::processEvents();
    w.key(Qt::Key_Down);
    TransactionInspectorView* inspector = w.pane->inspectorView();
    ASSERT_NE(inspector, nullptr) << c.name;
    QCoreApplication::processEvents();
    for (const char* name : {"inspectorAmount", "inspectorAmountLine", "inspectorKeysHint"}) {
      auto* label = inspector->findChild<QLabel*>(name);
      ASSERT_NE(label, nullptr) << c.name << ": " << name;
      const QImage image = label->grab().toImage();
      const ui::testing::InkSpan ink = ui::testing::inkSpan(image, image.rect(), 0);
      ASSERT_TRUE(ink.found()) << c.name << ": " << name;
      const bool rtl = c.rightToLeft();
      // The two bounds work together: a gap under 4 puts the ink at the start edge, and over 20
      // free pixels at the end show that the label is wider than its text. Without that room the
      // text would sit near both edges however it was aligned.
      EXPECT_LT(ui::testing::startGap(ink, image.rect(), rtl), 4) << c.name << ": " << name;
      EXPECT_GT(ui::testing::endGap(ink, image.rect(), rtl), 20) << c.name << ": " << name;
    }
    // The id's last line, shorter than the others, starts at the values'
    // start too.
    auto* id = inspector->findChild<QPlainTextEdit*>("inspectorTxidValue");
    ASSERT_NE(id, nullptr) << c.name;
    const QTextLayout* lines = id->document()->firstBlock().layout();
    // The id is one paragraph that wraps, so its lines are those of the first block's layout. With
    // a single line there would be no shorter last line to look at.
    ASSERT_GT(lines->lineCount(), 1) << c.name;
    // A band as wide as the viewport, so that the gaps on both sides of the last line can be
    // measured. It takes the first line's height, as the wrapped lines share one font.
    const QRect lastLine(0, static_cast<int>(lines->lineAt(lines->lineCount() - 1).y()), id->viewport()->width(),
                         static_cast<int>(lines->lineAt(0).height()));
    const QImage idImage = id->viewport()->grab().toImage();
    const ui::testing::InkSpan idInk = ui::testing::inkSpan(idImage, lastLine, 0);
    ASSERT_TRUE(idInk.found()) << c.name;
    EXPECT_LT(ui::testing::startGap(idInk, lastLine, c.rightToLeft()), 4) << c.name;
    EXPECT_GT(ui::testing::endGap(idInk, lastLine, c.rightToLeft()), 20) << c.name;
  }
}

}  // namespace
}  // namespace qm::ui
