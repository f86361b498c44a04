/*
 * Drives the shell in a real window with key presses and mouse clicks, then checks both the
 * model's state and the page on screen. Most tests build a `ShellWindow`, which joins a model with
 * plain label pages to the shell, the command palette and the menu bar, and starts on the overview
 * pane in English. Pages and palettes may change some turns of the event loop after the input, so
 * many checks wait for a condition instead of reading once.
 */
#include "app/ui/shell/desktop_shell.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStackedWidget>

#include "app/l10n/app_localizations.h"
#include "app/models/app_error.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/palette_view.h"
#include "app/ui/shell/shell_menu_bar.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/wait_until.h"

namespace qm::ui {
namespace {

using testing::waitUntil;

// The text is also the object name. The label has no parent yet, so whoever takes it must own it.
QWidget* labelled(const std::string& text) {
  auto* label = new QLabel(QString::fromStdString(text));
  label->setObjectName(QString::fromStdString(text));
  return label;
}

std::string pageText(NavigatorView* view) {
  auto* label = qobject_cast<QLabel*>(view ? view->currentPage() : nullptr);
  return label ? label->text().toStdString() : std::string("<none>");
}

// The callbacks given to the model capture `this`, so the object has to stay where it was built.
// The window owns the shell once it is the central widget, and `shell` is valid only as long as
// `window` is.
class ShellWindow {
 public:
  ShellWindow() {
    DesktopShellModel::Deps deps;
    // Each pane gets its own factory. The inner lambda copies the name, because it runs long after
    // the argument of the outer one is gone.
    auto root = [](std::string name) -> ShellRoutes::PaneRoot {
      return [name](const PageContext&, DesktopShellModel&) -> std::unique_ptr<Page> {
        return std::make_unique<WidgetPage>(labelled(name));
      };
    };
    deps.routes.overview = root("overview");
    deps.routes.activity = root("activity");
    deps.routes.wallets = root("wallets");
    deps.routes.contacts = root("contacts");
    deps.routes.profile = root("profile");
    deps.routes.settings = root("settings");
    deps.routes.createWallet = [] {
      return Route<bool>{"create", widgetPage([](const PageContext&) { return labelled("create"); }), nullptr};
    };
    // `walletsFail` and `locale` are looked at on each call, so a test can change them on a
    // running window and the next read sees the new value. A read that succeeds gives an empty
    // list of wallets.
    deps.loadWallets = [this] {
      if (walletsFail) return makeFailedFuture<std::vector<app::WalletInfo>>(walletsFail);
      return makeReadyFuture(std::vector<app::WalletInfo>());
    };
    deps.catalogue = [this] { return *l10n::catalogueNamed(locale); };
    model = std::make_unique<DesktopShellModel>(std::move(deps));
    model->start();
    window = std::make_unique<QMainWindow>();
    shell = new DesktopShell(*model);
    connectCommandPalette(*model, shell);
    window->setCentralWidget(shell);
    menus = new ShellMenuBar(*window->menuBar(), *model, ShellWindowItems{window.get(), nullptr, nullptr});
    window->resize(1152, 656);
    window->show();
    window->activateWindow();
    // Shortcuts and focus need an active window, so no test may start before this. It is an EXPECT
    // because the fatal ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), qm::ui::testing::kWaitLimitMs));
  }
  // The shell's destructor calls the model to remove its callbacks, so the window has to go first.
  // Spelling it out keeps this true even if the members are declared in another order.
  ~ShellWindow() {
    window.reset();
    model.reset();
  }

  // The keys go to the window and not to a chosen child, as the menu bar's shortcuts belong to the
  // window. Events already posted are handled before this returns.
  void key(const char* sequence) {
    const QKeySequence keys = QKeySequence::fromString(QString::fromLatin1(sequence));
    QTest::keySequence(window.get(), keys);
    QCoreApplication::processEvents();
  }
  // The pane must be built already, since the result of `builtPane` is used unchecked. Returns
  // after the new page is on top, or after the wait has run out and the expectation has failed.
  void push(const std::string& key, const std::string& name) {
    ignore(model->builtPane(key)->push(
        Route<NoResult>{name, widgetPage([name](const PageContext&) { return labelled(name); }), nullptr}));
    EXPECT_TRUE(waitUntil([&] { return pageText(shell->paneView(key)) == name; }));
  }
  std::string shown() { return pageText(dynamic_cast<NavigatorView*>(shell->paneArea()->currentWidget())); }

  std::string locale = "en";
  // The wallets' read fails with this while set.
  std::exception_ptr walletsFail;
  std::unique_ptr<DesktopShellModel> model;
  std::unique_ptr<QMainWindow> window;
  DesktopShell* shell = nullptr;
  ShellMenuBar* menus = nullptr;
};

// The first press changes pane and the second, with that pane already current, closes the pushed
// page. The history holds two entries, overview and activity: neither the pushed page nor the
// second press adds one.
TEST(DesktopShellTest, CtrlTwoTwiceShowsActivityThenItsRoot) {
  ShellWindow w;
  w.key("Ctrl+2");
  EXPECT_EQ(w.model->currentKey(), "activity");
  EXPECT_EQ(w.shown(), "activity");
  w.push("activity", "detail");
  w.key("Ctrl+2");
  EXPECT_TRUE(waitUntil([&] { return w.shown() == "activity"; }));
  EXPECT_EQ(w.model->history().entries.size(), 2u);
}

// Each key gets a window of its own, so the second round starts from a new history. The first
// press closes "chat" within the pane; the second has no page left to close and goes back to the
// overview pane.
TEST(DesktopShellTest, BackKeysClosePushedPageFirst) {
  for (const char* back : {"Ctrl+[", "Alt+Left"}) {
    ShellWindow w;
    w.key("Ctrl+3");
    w.push("contacts", "chat");
    w.key(back);
    EXPECT_TRUE(waitUntil([&] { return w.shown() == "contacts"; })) << back;
    EXPECT_EQ(w.model->currentKey(), "contacts") << back;
    w.key(back);
    EXPECT_EQ(w.model->currentKey(), "overview") << back;
    EXPECT_EQ(w.shown(), "overview") << back;
    // The contacts pane is kept, hidden.
    EXPECT_EQ(w.shell->paneArea()->count(), 2) << back;
  }
}

// `isVisible` is true only when the parents are shown too, so this relies on the fixture having
// shown the window.
TEST(DesktopShellTest, SidebarPlaceHidesAndShows) {
  ShellWindow w;
  EXPECT_TRUE(w.shell->sidebarPlace()->isVisible());
  w.key("Ctrl+Alt+S");
  EXPECT_FALSE(w.shell->sidebarPlace()->isVisible());
  w.key("Ctrl+Alt+S");
  EXPECT_TRUE(w.shell->sidebarPlace()->isVisible());
}

// One key does two things here: it changes from the overview to the wallets pane and puts the
// creation page on top of that pane's root.
TEST(DesktopShellTest, NewWalletKeyOpensCreationOnWalletsPane) {
  ShellWindow w;
  w.key("Ctrl+Shift+N");
  EXPECT_EQ(w.model->currentKey(), "wallets");
  EXPECT_TRUE(waitUntil([&] { return w.shown() == "create"; }));
}

// While no wallet can be listed File › New wallet is shown unavailable and
// its keys open nothing; once the wallets list it is offered again.
TEST(DesktopShellTest, FileNewWalletIsUnavailableWhileNoWalletCanBeListed) {
  ShellWindow w;
  QAction* newWallet = nullptr;
  // The action is found by the label the catalogue gives the command, so the test does not repeat
  // the wording. Should none match, the assertion below stops the test before the null pointer is
  // used.
  const std::string label = shellCommandLabel(*l10n::catalogueNamed("en"), ShellCmd::newWallet);
  for (QAction* action : w.menus->actions()) {
    if (action->text().toStdString() == label) newWallet = action;
  }
  ASSERT_NE(newWallet, nullptr);
  EXPECT_TRUE(newWallet->isEnabled());
  // Setting the field changes nothing by itself; the menu follows once `loadWallets` has run again
  // and failed.
  w.walletsFail = std::make_exception_ptr(
      app::CodedException("The wallet deletions under way could not be read", app::ErrorCode::keychainLocked));
  ignore(w.model->loadWallets());
  EXPECT_TRUE(waitUntil([&] { return !newWallet->isEnabled(); })) << "offered while no wallet can be listed";
  w.key("Ctrl+Shift+N");
  EXPECT_NE(w.shown(), "create");
  EXPECT_EQ(w.model->currentKey(), "overview");

  w.walletsFail = nullptr;
  ignore(w.model->loadWallets());
  EXPECT_TRUE(waitUntil([&] { return newWallet->isEnabled(); }));
  w.key("Ctrl+Shift+N");
  EXPECT_TRUE(waitUntil([&] { return w.shown() == "create"; }));
}

// Changing `locale` tells nobody, so the event is sent to the menu bar by hand. The bar must then
// read the catalogue again through the model's callback, which now returns the Spanish one.
TEST(DesktopShellTest, LanguageChangeRelabelsEveryMenu) {
  ShellWindow w;
  const QList<QAction*> before = w.window->menuBar()->actions();
  ASSERT_EQ(before.size(), 5);
  EXPECT_EQ(before[0]->text().toStdString(), "Quillmoor");
  w.locale = "es";
  QEvent change(QEvent::LanguageChange);
  QCoreApplication::sendEvent(w.window->menuBar(), &change);
  const l10n::Catalogue es = *l10n::catalogueNamed("es");
  const l10n::AppLocalizations t(es);
  const std::string titles[] = {t.menuAppName(), t.menuFile(), t.menuView(), t.menuGo(), t.menuWindow()};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(w.window->menuBar()->actions()[i]->text().toStdString(), titles[i]) << i;
  }
  // An action whose text matches no command of the table in Spanish must be one of the five
  // entries named below. A label left in English fails both checks and is printed.
  for (QAction* action : w.menus->actions()) {
    bool found = false;
    for (const auto& spec : shellCommandTable()) {
      if (action->text().toStdString() == shellCommandLabel(es, spec.cmd)) found = true;
    }
    if (!found) {
      const std::string text = action->text().toStdString();
      EXPECT_TRUE(text == t.menuAbout() || text == t.menuQuit() || text == t.menuFullScreen() ||
                  text == t.menuMinimize() || text == t.menuMaximize())
          << text;
    }
  }
}

// With no route given there is nothing for the File menu to open. The menu must still exist,
// hidden and empty, so that the five titles keep their positions in the bar.
TEST(DesktopShellTest, AMenuWithNothingOfferedIsNotShown) {
  DesktopShellModel::Deps deps;
  deps.loadWallets = [] { return makeReadyFuture(std::vector<app::WalletInfo>()); };
  deps.catalogue = [] { return *l10n::catalogueNamed("en"); };
  // Declared before the window, so it is destroyed after it and the menu bar does not outlive its
  // model.
  DesktopShellModel model(std::move(deps));
  QMainWindow window;
  new ShellMenuBar(*window.menuBar(), model, ShellWindowItems{&window, nullptr, nullptr});
  const QList<QAction*> titles = window.menuBar()->actions();
  ASSERT_EQ(titles.size(), 5);
  EXPECT_EQ(titles[1]->text(), "File");
  EXPECT_FALSE(titles[1]->isVisible()) << "no screen of the File menu is connected";
  EXPECT_TRUE(titles[1]->menu()->isEmpty());
  EXPECT_TRUE(titles[3]->isVisible()) << "back and forward are always offered";
}

// Qt triggers neither of two enabled actions that share a key in one window, so a shortcut added
// inside the shell could silence the menu's own.
TEST(DesktopShellTest, NoShortcutOutsideTheMenuBarAndLintClean) {
  ShellWindow w;
  for (QAction* action : w.shell->findChildren<QAction*>()) {
    EXPECT_TRUE(action->shortcuts().isEmpty()) << action->text().toStdString();
  }
  for (const auto& unnamed : testing::unnamedControls(w.window.get())) ADD_FAILURE() << "unnamed: " << unnamed;
  EXPECT_TRUE(w.shell->hasFocus() || w.shell->isAncestorOf(QApplication::focusWidget()));
}

// ---- the command palette ----

// The palettes over the window (the view has no meta-object of its own).
std::vector<PaletteView*> palettes(ShellWindow& w) {
  std::vector<PaletteView*> views;
  for (QWidget* widget : w.window->findChildren<QWidget*>()) {
    if (auto* view = dynamic_cast<PaletteView*>(widget)) views.push_back(view);
  }
  return views;
}

// The palette shown over the window, or null.
PaletteView* shownPalette(ShellWindow& w) {
  for (PaletteView* view : palettes(w)) {
    if (view->isVisible()) return view;
  }
  return nullptr;
}

// Waits for the lines as well as for the palette, since callers read them at once. A failed wait
// does not stop the test and may give null, so callers assert on the result.
PaletteView* openPalette(ShellWindow& w) {
  w.key("Ctrl+K");
  EXPECT_TRUE(waitUntil([&] { return shownPalette(w) != nullptr && !shownPalette(w)->lines().empty(); }));
  return shownPalette(w);
}

// The title of the selected match.
std::string selectedTitle(PaletteView* view) {
  // The selection counts within the matches, and each match is an index into the items. With
  // matches 4 and 7 and selection 1, the title is that of item 7.
  PaletteModel& palette = view->palette();
  const auto shown = palette.matches();
  return shown.empty() ? std::string() : palette.items()[shown[palette.selected()]].title;
}

TEST(DesktopShellTest, CtrlKOpensThePaletteAndEnterRunsTheChoiceAfterIt) {
  ShellWindow w;
  PaletteView* view = openPalette(w);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), view->field()) << "the field takes the focus at once";
  // The go-to items are offered, under their heading.
  ASSERT_FALSE(view->lines().empty());
  EXPECT_TRUE(view->lines().front().heading);
  // A second Ctrl+K opens no second palette.
  w.key("Ctrl+K");
  // Counts hidden palettes too, so a second one that was made but not shown would also fail.
  EXPECT_EQ(palettes(w).size(), 1u);

  // The letter has to leave at least two matches, or moving down could not change the selection.
  QTest::keyClicks(view->field(), "a");
  const std::string first = selectedTitle(view);
  QTest::keyClick(view->field(), Qt::Key_Down);
  const std::string second = selectedTitle(view);
  EXPECT_NE(first, second);
  QTest::keyClick(view->field(), Qt::Key_Up);
  EXPECT_EQ(selectedTitle(view), first);
  QTest::keyClick(view->field(), Qt::Key_Down);
  // Moving the cursor puts the selection back on the first match, and so
  // does typing.
  QTest::keyClick(view->field(), Qt::Key_Left);
  EXPECT_EQ(selectedTitle(view), first);
  // The cursor stands before the "a" after the Left key. End puts it behind again, so that typing
  // "ct" makes "act" and not "cta".
  QTest::keyClick(view->field(), Qt::Key_End);
  QTest::keyClick(view->field(), Qt::Key_Down);
  QTest::keyClicks(view->field(), "ct");
  EXPECT_EQ(selectedTitle(view), "Activity");
  QTest::keyClick(view->field(), Qt::Key_Return);
  // The palette closes first and the choice runs after it, so the two are waited for in that
  // order.
  EXPECT_TRUE(waitUntil([&] { return shownPalette(w) == nullptr; }));
  EXPECT_TRUE(waitUntil([&] { return w.model->currentKey() == "activity"; }));
  EXPECT_EQ(w.shown(), "activity");
  EXPECT_EQ(w.model->openedPalette(), nullptr);
}

TEST(DesktopShellTest, EscapeAndAClickOutsideCloseThePalette) {
  ShellWindow w;
  PaletteView* view = openPalette(w);
  ASSERT_NE(view, nullptr);
  // Text that no item contains, so the list of matches is empty and the notice takes its place.
  QTest::keyClicks(view->field(), "zzzz");
  EXPECT_TRUE(waitUntil([&] { return view->noMatch()->isVisible(); })) << "Nothing matches";
  // Enter with nothing matching leaves the palette open.
  QTest::keyClick(view->field(), Qt::Key_Return);
  EXPECT_EQ(shownPalette(w), view);
  QTest::keyClick(view->field(), Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return shownPalette(w) == nullptr; }));
  EXPECT_EQ(w.model->currentKey(), "overview");
  EXPECT_EQ(QApplication::focusWidget(), w.shell) << "the focus goes back where it was";

  view = openPalette(w);
  ASSERT_NE(view, nullptr);
  // The host is the parent of the view's parent. If the nesting changes, the cast gives null and
  // the assertion stops the test.
  auto* host = dynamic_cast<OverlayHost*>(view->parentWidget()->parentWidget());
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->accessibleName().toStdString(), "Close");
  // Five pixels in from the left and bottom edges. The assertion makes sure the card does not
  // reach there, since a click on the card would prove nothing.
  const QPoint outside(5, host->height() - 5);
  ASSERT_FALSE(host->card()->geometry().contains(outside));
  QTest::mouseClick(host, Qt::LeftButton, Qt::NoModifier, outside);
  EXPECT_TRUE(waitUntil([&] { return shownPalette(w) == nullptr; }));
  EXPECT_EQ(w.model->currentKey(), "overview");
}

TEST(DesktopShellTest, ClickingARowRunsItAndThePaletteIsLintClean) {
  ShellWindow w;
  PaletteView* view = openPalette(w);
  ASSERT_NE(view, nullptr);
  for (const auto& unnamed : testing::unnamedControls(w.window.get())) ADD_FAILURE() << "unnamed: " << unnamed;
  QTest::keyClicks(view->field(), "settings");
  // Two lines are the heading and a single match, so the match is row 1.
  ASSERT_TRUE(waitUntil([&] { return view->lines().size() == 2; }));
  const QRect row = view->list()->visualRect(view->list()->model()->index(1, 0));
  // An item view takes its mouse input on the viewport, and `visualRect` is given in the
  // viewport's coordinates.
  QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
  EXPECT_TRUE(waitUntil([&] { return w.model->currentKey() == "settings"; }));
  EXPECT_EQ(shownPalette(w), nullptr);
}

}  // namespace
}  // namespace qm::ui
