#include "app/ui/shell/desktop_shell.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStackedWidget>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/shell_menu_bar.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/wait_until.h"

namespace qm::ui {
namespace {

using testing::waitUntil;

QWidget* labelled(const std::string& text) {
  auto* label = new QLabel(QString::fromStdString(text));
  label->setObjectName(QString::fromStdString(text));
  return label;
}

std::string pageText(NavigatorView* view) {
  auto* label = qobject_cast<QLabel*>(view ? view->currentPage() : nullptr);
  return label ? label->text().toStdString() : std::string("<none>");
}

class ShellWindow {
 public:
  ShellWindow() {
    DesktopShellModel::Deps deps;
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
    deps.loadWallets = [] { return makeReadyFuture(std::vector<app::WalletInfo>()); };
    deps.catalogue = [this] { return *l10n::catalogueNamed(locale); };
    model = std::make_unique<DesktopShellModel>(std::move(deps));
    model->start();
    window = std::make_unique<QMainWindow>();
    shell = new DesktopShell(*model);
    window->setCentralWidget(shell);
    menus = new ShellMenuBar(*window->menuBar(), *model, ShellWindowItems{window.get(), nullptr, nullptr});
    window->resize(1152, 656);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  ~ShellWindow() {
    window.reset();
    model.reset();
  }

  void key(const char* sequence) {
    const QKeySequence keys = QKeySequence::fromString(QString::fromLatin1(sequence));
    QTest::keySequence(window.get(), keys);
    QCoreApplication::processEvents();
  }
  void push(const std::string& key, const std::string& name) {
    ignore(model->builtPane(key)->push(
        Route<NoResult>{name, widgetPage([name](const PageContext&) { return labelled(name); }), nullptr}));
    waitUntil([&] { return pageText(shell->paneView(key)) == name; });
  }
  std::string shown() { return pageText(dynamic_cast<NavigatorView*>(shell->paneArea()->currentWidget())); }

  std::string locale = "en";
  std::unique_ptr<DesktopShellModel> model;
  std::unique_ptr<QMainWindow> window;
  DesktopShell* shell = nullptr;
  ShellMenuBar* menus = nullptr;
};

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

TEST(DesktopShellTest, SidebarPlaceHidesAndShows) {
  ShellWindow w;
  EXPECT_TRUE(w.shell->sidebarPlace()->isVisible());
  w.key("Ctrl+Alt+S");
  EXPECT_FALSE(w.shell->sidebarPlace()->isVisible());
  w.key("Ctrl+Alt+S");
  EXPECT_TRUE(w.shell->sidebarPlace()->isVisible());
}

TEST(DesktopShellTest, NewWalletKeyOpensCreationOnWalletsPane) {
  ShellWindow w;
  w.key("Ctrl+Shift+N");
  EXPECT_EQ(w.model->currentKey(), "wallets");
  EXPECT_TRUE(waitUntil([&] { return w.shown() == "create"; }));
}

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

TEST(DesktopShellTest, AMenuWithNothingOfferedIsNotShown) {
  DesktopShellModel::Deps deps;
  deps.loadWallets = [] { return makeReadyFuture(std::vector<app::WalletInfo>()); };
  deps.catalogue = [] { return *l10n::catalogueNamed("en"); };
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

TEST(DesktopShellTest, NoShortcutOutsideTheMenuBarAndLintClean) {
  ShellWindow w;
  for (QAction* action : w.shell->findChildren<QAction*>()) {
    EXPECT_TRUE(action->shortcuts().isEmpty()) << action->text().toStdString();
  }
  for (const auto& unnamed : testing::unnamedControls(w.window.get())) ADD_FAILURE() << "unnamed: " << unnamed;
  EXPECT_TRUE(w.shell->hasFocus() || w.shell->isAncestorOf(QApplication::focusWidget()));
}

}  // namespace
}  // namespace qm::ui
