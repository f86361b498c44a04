#include "app/ui/shell/shell_chrome_view.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/startup/later_services.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/chrome_row.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/settings_pane_model.h"
#include "app/ui/shell/model/shell_chrome.h"
#include "app/ui/shell/settings_pane.h"
#include "app/ui/shell/shell_sidebar.h"
#include "app/ui/shell/shell_toolbar.h"
#include "app/ui/core/motion_policy.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/theme_follower.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/widgets/model/network_state_test_support.h"
#include "app/ui/widgets/widget_parts.h"
#include "app/services/network_state_test_support.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/value/value.h"

// Qt's keyword macro would rename the fake worker's member.
#pragma push_macro("emit")
#undef emit
#include "app/services/facade_test_support.h"
#include "testing/fake_wallet_worker.h"

namespace qm::ui {
namespace {

using testing::waitUntil;

QWidget* chromePageLabel(const std::string& text) {
  auto* label = new QLabel(QString::fromStdString(text));
  label->setObjectName(QString::fromStdString(text));
  return label;
}

std::string chromePageText(NavigatorView* view) {
  auto* label = qobject_cast<QLabel*>(view ? view->currentPage() : nullptr);
  return label ? label->text().toStdString() : std::string("<none>");
}

class ViewTracker final : public app::IncomingPaymentTracker {
 public:
  std::int64_t unseenFor(const std::string& walletId) const override { return walletId == "w1" ? unseen : 0; }
  void set(std::int64_t count) {
    unseen = count;
    notifyListeners();
  }
  std::int64_t unseen = 0;
};

class ViewAgentAccess final : public app::AgentAccessService {
 public:
  bool enabled() const override { return on; }
  bool isRunning() const override { return on; }
  Future<void> load() override { return makeReadyFuture(); }
  Future<void> start() override { return makeReadyFuture(); }
  void setEnabled(bool value) {
    on = value;
    notifyListeners();
  }
  bool on = false;
};

class ViewSync final : public app::NetworkSyncStatusProvider {
 public:
  app::HeaderSyncFacts headerFacts() const override { return facts; }
  void set(app::HeaderSyncFacts value) {
    facts = std::move(value);
    notifyListeners();
  }
  app::HeaderSyncFacts facts;
};

app::WalletInfo everyday() {
  app::WalletInfo w;
  w.walletId = "w1";
  w.name = "Everyday";
  w.confirmedSats = BigInt(250'000'000);
  w.pendingSats = BigInt(10'000);
  return w;
}

class ChromeWindow {
 public:
  // Over `wallets`, with what `provide` adds to the registry first.
  explicit ChromeWindow(std::vector<app::WalletInfo> wallets = {everyday()},
                        const std::function<void(Services&)>& provide = nullptr) {
    if (provide) provide(services);
    services.provide<app::IncomingPaymentTracker>(tracker);
    services.provide<app::AgentAccessService>(access);
    services.provide<app::NetworkSyncStatusProvider>(sync);
    DesktopShellModel::Deps deps;
    auto root = [](std::string name) -> ShellRoutes::PaneRoot {
      return [name](const PageContext&, DesktopShellModel&) -> std::unique_ptr<Page> {
        return std::make_unique<WidgetPage>(chromePageLabel(name));
      };
    };
    deps.routes.overview = root("overview");
    deps.routes.activity = root("activity");
    deps.routes.wallets = root("wallets");
    deps.routes.contacts = root("contacts");
    deps.routes.profile = root("profile");
    deps.routes.agentRequests = root("agent-requests");
    deps.routes.agentActivity = root("agent-activity");
    deps.routes.walletDetail = [](const PageContext&, const app::WalletInfo& w) -> std::unique_ptr<Page> {
      return std::make_unique<WidgetPage>(chromePageLabel("wallet " + w.walletId));
    };
    deps.routes.getPaidCode = [this](const std::string& id, const std::string&) { calls.push_back("receive " + id); };
    deps.routes.sendFlow = [this](Navigator*, std::function<void()>) { calls.push_back("send"); };
    for (const SettingsCategory& category : settingsCategories()) {
      const std::string id(category.id);
      deps.routes.settingsScreens[id] = widgetPage([id](const PageContext&) { return chromePageLabel(id); });
    }
    connectSettingsPane(deps.routes);
    const std::string first = wallets.empty() ? std::string() : wallets.front().walletId;
    deps.loadWallets = [wallets] { return makeReadyFuture(wallets); };
    deps.designatedWallet = [first] { return makeReadyFuture(std::optional<std::string>(first)); };
    deps.activeWalletId = [first] { return first; };
    deps.catalogue = [this] { return *l10n::catalogueNamed(locale); };
    model = std::make_unique<DesktopShellModel>(std::move(deps));
    model->start();
    window = std::make_unique<QMainWindow>();
    shell = new DesktopShell(*model);
    window->setCentralWidget(shell);
    chrome = installShellChrome(*shell, services, [this] {
      return l10n::Formats(locale, l10n::Locale::parse(locale), *l10n::catalogueNamed(locale));
    });
    window->resize(1280, 760);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), qm::ui::testing::kWaitLimitMs));
    EXPECT_TRUE(waitUntil([&] { return chrome.sidebar->rowOf("wallet:" + first) != nullptr; }));
  }
  ~ChromeWindow() {
    window.reset();
    model.reset();
  }

  std::string shown() { return chromePageText(dynamic_cast<NavigatorView*>(shell->paneArea()->currentWidget())); }
  SettingsPane* settingsPane() {
    NavigatorView* view = shell->paneView("settings");
    return view ? dynamic_cast<SettingsPane*>(view->currentPage()) : nullptr;
  }
  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(widget->width() / 2, widget->height() / 2));
    QCoreApplication::processEvents();
  }

  std::string locale = "en";
  Services services;
  std::shared_ptr<ViewTracker> tracker = std::make_shared<ViewTracker>();
  std::shared_ptr<ViewAgentAccess> access = std::make_shared<ViewAgentAccess>();
  std::shared_ptr<ViewSync> sync = std::make_shared<ViewSync>();
  std::vector<std::string> calls;
  std::unique_ptr<DesktopShellModel> model;
  std::unique_ptr<QMainWindow> window;
  DesktopShell* shell = nullptr;
  ShellChrome chrome;
};

TEST(ShellChromeViewTest, ToolbarFollowsTheShell) {
  ChromeWindow w;
  ShellToolbar& bar = *w.chrome.toolbar;
  EXPECT_EQ(bar.height(), ShellToolbar::kHeight);
  EXPECT_EQ(bar.titleLabel()->text().toStdString(), "Overview");
  EXPECT_EQ(bar.sectionLabel()->text().toStdString(), "Vault");
  EXPECT_TRUE(bar.separatorLabel()->isVisible());
  EXPECT_EQ(bar.backButton()->toolTip().toStdString(), "Back  Ctrl+[");
  EXPECT_FALSE(bar.backButton()->isEnabled());
  EXPECT_FALSE(bar.forwardButton()->isEnabled());

  // A page pushed in the current pane wakes the back arrow; it closes it.
  ignore(w.model->paneNavigator()->push(
      Route<NoResult>{"inner", widgetPage([](const PageContext&) { return chromePageLabel("inner"); }), nullptr}));
  EXPECT_TRUE(waitUntil([&] { return bar.backButton()->isEnabled(); }));
  w.click(bar.backButton());
  EXPECT_TRUE(waitUntil([&] { return w.shown() == "overview"; }));
  EXPECT_TRUE(waitUntil([&] { return !bar.backButton()->isEnabled(); }));

  // The settings pane has no section: no separator.
  w.model->go("settings");
  EXPECT_FALSE(bar.sectionLabel()->isVisible());
  EXPECT_FALSE(bar.separatorLabel()->isVisible());
  EXPECT_EQ(bar.titleLabel()->text().toStdString(), "Settings");
  EXPECT_TRUE(bar.backButton()->isEnabled());

  w.click(bar.receiveButton());
  w.click(bar.sendButton());
  EXPECT_EQ(w.calls, (std::vector<std::string>{"receive w1", "send"}));
  w.click(bar.toggleButton());
  EXPECT_FALSE(w.shell->sidebarPlace()->isVisible());
  w.click(bar.toggleButton());
  EXPECT_TRUE(w.shell->sidebarPlace()->isVisible());
}

TEST(ShellChromeViewTest, SearchBoxOpensThePaletteOnceConnected) {
  ChromeWindow w;
  ToolbarSearchBox* search = w.chrome.toolbar->searchBox();
  EXPECT_FALSE(search->isVisible());
  int opened = 0;
  w.model->setPaletteOpener([&] { ++opened; });
  ASSERT_TRUE(search->isVisible());
  EXPECT_EQ(search->size(), QSize(ToolbarSearchBox::kWidth, ToolbarSearchBox::kHeight));
  EXPECT_EQ(search->text().toStdString(), "Search payments, contacts, wallets");
  EXPECT_EQ(search->keys().toStdString(), "Ctrl+K");
  w.click(search);
  EXPECT_EQ(opened, 1);
  // Centred between the title's end and the buttons.
  const int left = search->geometry().left() - w.chrome.toolbar->titleLabel()->geometry().right();
  const int right = w.chrome.toolbar->receiveButton()->geometry().left() - search->geometry().right();
  EXPECT_LE(std::abs(left - right), 12) << left << " " << right;
}

TEST(ShellChromeViewTest, TheTitleShrinksBeforeTheSearchBox) {
  ChromeWindow w;
  w.model->setPaletteOpener([] {});
  ShellToolbar& bar = *w.chrome.toolbar;
  const int needed = bar.titleLabel()->sizeHint().width();
  w.window->resize(bar.minimumSizeHint().width() + needed / 2, 600);
  EXPECT_TRUE(waitUntil([&] { return bar.titleLabel()->width() < needed; }));
  EXPECT_GT(bar.titleLabel()->width(), 0);
  EXPECT_EQ(bar.searchBox()->width(), ToolbarSearchBox::kWidth);
  EXPECT_TRUE(bar.sendButton()->isVisible());
  EXPECT_GE(bar.sendButton()->width(), bar.sendButton()->minimumSizeHint().width());
}

TEST(ShellChromeViewTest, SidebarRowsTrailingItemsAndAgents) {
  ChromeWindow w;
  ShellSidebar& side = *w.chrome.sidebar;
  EXPECT_EQ(side.width(), ShellSidebar::kWidth);
  ChromeRow* wallet = side.rowOf("wallet:w1");
  ASSERT_NE(wallet, nullptr);
  EXPECT_EQ(wallet->label().toStdString(), "Everyday");
  // Badge, then the clock with its tooltip, then the balance.
  QWidget* trailing = wallet->trailing();
  ASSERT_NE(trailing, nullptr);
  auto* row = qobject_cast<QHBoxLayout*>(trailing->layout());
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->count(), 3);
  EXPECT_NE(dynamic_cast<Brc100Badge*>(row->itemAt(0)->widget()), nullptr);
  EXPECT_EQ(row->itemAt(1)->widget()->toolTip().toStdString(), "+0.0001 BSV waiting for a block");
  EXPECT_EQ(qobject_cast<QLabel*>(row->itemAt(2)->widget())->text().toStdString(), "2.5000");

  // An unseen payment adds its pill between the badge and the clock.
  w.tracker->set(100);
  row = qobject_cast<QHBoxLayout*>(side.rowOf("wallet:w1")->trailing()->layout());
  ASSERT_EQ(row->count(), 4);
  auto* pill = dynamic_cast<CountPill*>(row->itemAt(1)->widget());
  ASSERT_NE(pill, nullptr);
  EXPECT_EQ(pill->text().toStdString(), "99+");

  // Clicking a row shows its pane and selects it.
  w.click(side.rowOf("contacts"));
  EXPECT_EQ(w.model->currentKey(), "contacts");
  EXPECT_TRUE(side.rowOf("contacts")->selected());
  EXPECT_FALSE(side.rowOf("overview")->selected());
  w.click(side.settingsRow());
  EXPECT_EQ(w.model->currentKey(), "settings");
  EXPECT_TRUE(side.settingsRow()->selected());

  EXPECT_EQ(side.rowOf("agent-requests"), nullptr);
  w.access->setEnabled(true);
  ASSERT_NE(side.rowOf("agent-requests"), nullptr);
  ASSERT_NE(side.rowOf("agent-activity"), nullptr);
  w.click(side.rowOf("agent-activity"));
  EXPECT_EQ(w.model->currentKey(), "agent-activity");
  w.access->setEnabled(false);
  EXPECT_EQ(side.rowOf("agent-requests"), nullptr);
}

// The footer follows the network's state as its services change, in the
// state's colour: the one green while a relay answers, muted while nothing
// does, the theme's error colour while the wallet worker is not heard.
TEST(ShellChromeViewTest, FooterFollowsTheSyncStatus) {
  ChromeWindow w;
  NetworkFooter& footer = *w.chrome.sidebar->footer();
  EXPECT_EQ(footer.statusLabel()->text().toStdString(), "Starting…");
  EXPECT_FALSE(footer.peerLabel()->isVisible());
  // Provided after the footer was made: read at each redraw, which the sync
  // status asks for here.
  auto coordinator = std::make_shared<testing::NetworkFactsCoordinator>();
  w.services.provide<app::TollamereP2PCoordinator>(coordinator);
  app::HeaderSyncFacts synced;
  synced.syncComplete = true;
  coordinator->set(true, 1);
  w.sync->set(synced);
  EXPECT_EQ(footer.statusLabel()->text().toStdString(), "Online · synced");
  EXPECT_EQ(footer.dot()->colour(), QColor::fromRgba(0xFF4CC46A));
  const QColor green = footer.dot()->colour();
  coordinator->set(true, 0);
  w.sync->set(synced);
  EXPECT_EQ(footer.statusLabel()->text().toStdString(), "Running · no peer connected");
  EXPECT_NE(footer.dot()->colour(), green);
  app::HeaderSyncFacts unheard;
  unheard.error = "Bad state: worker gone";
  coordinator->set(true, 1);
  w.sync->set(unheard);
  EXPECT_EQ(footer.statusLabel()->text().toStdString(), "Network error");
  EXPECT_EQ(footer.dot()->colour(), qcolor(themeOf(&footer)->colors.error));
}

// Every state the footer can say is whole at the sidebar's width (fixed,
// so its narrowest) in every language, in the faces the program draws with:
// a cut could drop what the state says ("not running" cut to "running").
// A language whose words do not fit one line takes a second, never more.
TEST(ShellChromeViewTest, EveryFooterStateIsWholeAtTheSidebarsWidthInEveryLanguage) {
  ChromeWindow w;
  auto coordinator = std::make_shared<testing::NetworkFactsCoordinator>();
  w.services.provide<app::TollamereP2PCoordinator>(coordinator);
  NetworkFooter& footer = *w.chrome.sidebar->footer();
  for (std::string_view name : l10n::catalogueLocaleNames()) {
    // The pseudo-locales stretch and turn the English texts on purpose.
    if (name.find('_') != std::string_view::npos) continue;
    w.locale = std::string(name);
    const bool rightToLeft = l10n::isRightToLeft(*l10n::catalogueNamed(name));
    w.window->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    w.model->relabel();
    for (const testing::FooterStateRow& state : testing::everyFooterState()) {
      const NetworkStateFacts& facts = state.facts;
      coordinator->set(facts.running, facts.peers, facts.suspended, facts.lastError);
      w.sync->set(facts.sync);
      testing::deliverPostedWork();
      const QLabel& status = *footer.statusLabel();
      const std::string what = std::string(name) + ", " + state.name + ": \"" + status.text().toStdString() + "\"";
      ASSERT_EQ(w.chrome.sidebar->width(), ShellSidebar::kWidth);
      EXPECT_FALSE(status.text().isEmpty()) << what;
      // Its lines as the label breaks them: its longest word fits its width,
      // and it is as tall as its lines there, which are two at most.
      EXPECT_LE(status.minimumSizeHint().width(), status.width()) << what << " is cut at " << status.width() << " px";
      EXPECT_LE(status.heightForWidth(status.width()), status.height()) << what << " is cut below its lines";
      EXPECT_LE(status.heightForWidth(status.width()), 2 * status.heightForWidth(10000))
          << what << " takes more than two lines";
    }
  }
}

TEST(ShellChromeViewTest, SettingsPaneSelectsAndKeepsStacks) {
  ChromeWindow w;
  w.model->go("settings");
  SettingsPane* pane = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (pane = w.settingsPane()) != nullptr; }));
  EXPECT_EQ(pane->rows().size(), 16u);
  EXPECT_EQ(pane->headings().size(), 6u);
  EXPECT_EQ(pane->column()->parentWidget()->parentWidget()->width(), SettingsPane::kColumnWidth);
  EXPECT_TRUE(pane->rowOf("appearance")->selected());
  EXPECT_EQ(chromePageText(pane->content()), "appearance");
  EXPECT_LE(pane->content()->width(), SettingsPane::kContentMaxWidth);

  w.click(pane->rowOf("node"));
  EXPECT_TRUE(pane->rowOf("node")->selected());
  EXPECT_FALSE(pane->rowOf("appearance")->selected());
  EXPECT_EQ(chromePageText(pane->content()), "node");
  ignore(pane->model().navigator()->push(
      Route<NoResult>{"detail", widgetPage([](const PageContext&) { return chromePageLabel("node detail"); }),
                      nullptr}));
  EXPECT_TRUE(waitUntil([&] { return chromePageText(pane->content()) == "node detail"; }));
  // The selected category again keeps the inner page; another one and back
  // starts on the first screen.
  w.click(pane->rowOf("node"));
  EXPECT_EQ(chromePageText(pane->content()), "node detail");
  w.click(pane->rowOf("legal"));
  EXPECT_EQ(chromePageText(pane->content()), "legal");
  w.click(pane->rowOf("node"));
  EXPECT_EQ(chromePageText(pane->content()), "node");

  // A change of language relabels without losing the selection.
  w.locale = "es";
  w.shell->refresh();
  EXPECT_EQ(pane->rowOf("node")->label().toStdString(), "Nodo");
  EXPECT_TRUE(pane->rowOf("node")->selected());
  EXPECT_EQ(pane->rowOf("appearance")->label().toStdString(), "Apariencia");
  EXPECT_EQ(w.chrome.toolbar->titleLabel()->text().toStdString(),
            l10n::AppLocalizations(*l10n::catalogueNamed("es")).navSettings());
  EXPECT_EQ(chromePageText(pane->content()), "node");
}

// The category column widens to the longest name of the language in use
// (the Japanese names run past 220), so no name is cut, and narrows again;
// in a window too low for the whole list (1280 x 720, the smallest window)
// its scroll bar stands beside the names, not in their room.
TEST(ShellChromeViewTest, TheSettingsColumnFitsEveryCategoryName) {
  ChromeWindow w;
  w.model->go("settings");
  SettingsPane* pane = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (pane = w.settingsPane()) != nullptr; }));
  // Heights from the smallest window's up, so that some fall where the list
  // scrolls only once its headings show after a change of language.
  std::vector<QSize> sizes = {QSize(960, 600), QSize(1280, 1000)};
  for (int height = 600; height <= 800; height += 20) sizes.push_back(QSize(1280, height));
  for (const QSize& size : sizes) {
    w.window->resize(size);
    ASSERT_TRUE(waitUntil([&] { return w.window->size() == size; }));
    for (const char* language : {"ja", "ar", "vi", "xh", "th", "en"}) {
      const std::string name = std::string(language) + " at " + std::to_string(size.width()) + " x " +
                               std::to_string(size.height());
      w.locale = language;
      w.model->relabel();
      QCoreApplication::processEvents();
      ASSERT_TRUE(waitUntil([&] { return (pane = w.settingsPane()) != nullptr; })) << name;
      auto* area = dynamic_cast<QScrollArea*>(pane->column()->parentWidget()->parentWidget());
      ASSERT_NE(area, nullptr) << name;
      QScrollBar* bar = area->verticalScrollBar();
      // Once the layouts have settled.
      auto fitted = [&] {
        const int beside = bar->isVisibleTo(area) ? bar->width() : 0;
        return area->viewport()->width() == pane->columnWidth() && area->width() == pane->columnWidth() + beside;
      };
      ASSERT_TRUE(waitUntil(fitted, std::chrono::seconds(5))) << name << ": the column is "
                                                              << area->width() << " wide, its rows "
                                                              << pane->columnWidth() << ", the bar shown "
                                                              << bar->isVisibleTo(area);
      const bool scrolls = bar->isVisibleTo(area);
      EXPECT_EQ(scrolls, bar->maximum() > 0) << name;
      EXPECT_EQ(area->viewport()->width(), pane->columnWidth()) << name << ": the bar stands beside the rows";
      EXPECT_EQ(area->width(), pane->columnWidth() + (scrolls ? bar->width() : 0)) << name;
      EXPECT_GE(pane->columnWidth(), SettingsPane::kColumnWidth) << name;
      EXPECT_LE(pane->columnWidth(), SettingsPane::kColumnMaxWidth) << name;
      for (ChromeRow* row : pane->rows()) {
        EXPECT_LE(row->fullWidth(), row->width()) << name << ": " << row->label().toStdString() << " is cut";
      }
    }
    EXPECT_EQ(pane->columnWidth(), SettingsPane::kColumnWidth) << "English fits the narrow column";
  }
  // The list scrolls in the lowest window and not in the tallest.
  w.window->resize(960, 600);
  QCoreApplication::processEvents();
  ASSERT_TRUE(waitUntil([&] { return pane->column()->parentWidget()->parentWidget()->width() > pane->columnWidth(); }));
  w.window->resize(1280, 1000);
  QCoreApplication::processEvents();
  EXPECT_TRUE(waitUntil([&] { return pane->column()->parentWidget()->parentWidget()->width() == pane->columnWidth(); }));
}

TEST(ShellChromeViewTest, ChromeAndSettingsPaneAreLintClean) {
  ChromeWindow w;
  w.model->setPaletteOpener([] {});
  w.access->setEnabled(true);
  w.model->go("settings");
  ASSERT_TRUE(waitUntil([&] { return w.settingsPane() != nullptr; }));
  for (QWidget* root : {static_cast<QWidget*>(w.chrome.toolbar), static_cast<QWidget*>(w.chrome.sidebar),
                        static_cast<QWidget*>(w.settingsPane())}) {
    for (const auto& unnamed : testing::unnamedControls(root)) {
      ADD_FAILURE() << root->objectName().toStdString() << " unnamed: " << unnamed;
    }
  }
}

// The separator points the way the path reads: in a right-to-left bar it
// is the left-to-right chevron turned around, from the section on the right
// to the title on its left, also after a change of direction while shown.
TEST(ShellChromeViewTest, TheSeparatorPointsTheWayThePathReads) {
  ChromeWindow w;
  w.model->go("contacts");
  ASSERT_TRUE(waitUntil([&] { return w.chrome.toolbar->separatorLabel()->isVisible(); }));
  QLabel* separator = w.chrome.toolbar->separatorLabel();
  const QImage leftToRight = separator->pixmap().toImage();
  ASSERT_FALSE(leftToRight.isNull());
  EXPECT_NE(leftToRight, leftToRight.mirrored(true, false)) << "a chevron has a way it points";
  w.locale = "ar";
  w.window->setLayoutDirection(Qt::RightToLeft);
  w.shell->refresh();
  QApplication::processEvents();
  EXPECT_TRUE(separator->isVisible());
  EXPECT_EQ(separator->pixmap().toImage(), leftToRight.mirrored(true, false));
  const int section = w.chrome.toolbar->sectionLabel()->mapTo(w.chrome.toolbar, QPoint()).x();
  const int title = w.chrome.toolbar->titleLabel()->mapTo(w.chrome.toolbar, QPoint()).x();
  const int mark = separator->mapTo(w.chrome.toolbar, QPoint()).x();
  EXPECT_LT(title, mark);
  EXPECT_LT(mark, section) << "the section on the right, the title on its left";
  w.window->setLayoutDirection(Qt::LeftToRight);
  QApplication::processEvents();
  EXPECT_EQ(separator->pixmap().toImage(), leftToRight);
}

TEST(ShellChromeViewTest, AChangeOfThemeLeavesTheChromeAsAFreshStartPaintsIt) {
  // Still, so a row's selection shows its end at once in both pictures.
  auto still = std::make_shared<MotionPolicy>();
  still->setEnvironmentAsks(true);
  setApplicationMotionPolicy(still);
  const auto light = applicationThemeFor(*lightTheme());
  const auto dark = applicationThemeFor(*blueDarkOneTheme());
  struct Case {
    const char* name;
    std::shared_ptr<const Theme> from;
    std::shared_ptr<const Theme> to;
    const char* pane;
  };
  const Case cases[] = {
      {"dark to light, overview", dark, light, "overview"},
      {"light to dark, overview", light, dark, "overview"},
      {"dark to light, settings", dark, light, "settings"},
      {"light to dark, settings", light, dark, "settings"},
  };
  for (const Case& c : cases) {
    const std::string pane = c.pane;
    const std::string difference = testing::themeSwitchDifference(
        [pane] {
          auto w = std::make_shared<ChromeWindow>();
          w->model->go(pane);
          EXPECT_TRUE(waitUntil([&] { return pane != "settings" || w->settingsPane() != nullptr; }));
          return std::shared_ptr<QWidget>(w, w->window.get());
        },
        c.from, c.to);
    EXPECT_EQ(difference, "") << c.name;
  }
  applyApplicationTheme(dark);
  setApplicationMotionPolicy(nullptr);
}


// A wallet made while nothing answered, its history owed: the facade over a
// stand-in worker that made it without a lookup.
struct OwedWallet {
  OwedWallet() {
    facade = app::BitcoinWalletService::create(app::testing::facadeOptionsOver(keychain, documents.path(), fake));
    facade->setNetworkState(std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::offline()));
    ignore(facade->initialize(nullptr, "test"));
    EXPECT_TRUE(waitUntil([&] { return facade->isInitialized(); }));
    id = facade->startWalletImport(20, {}, "Old Savings", std::nullopt, host::secretText("tprvOwedKey"), true);
    ValueMapBuilder keys;
    keys.set("walletId", Value(id));
    keys.set("success", Value(true));
    keys.set("addressCount", Value(0));
    keys.set("transactionCount", Value(0));
    keys.set("historyDeferred", Value(true));
    fake.emit(qm::testing::FakeWalletWorker::message("WalletImportCompleted", std::move(keys).build()));
    EXPECT_TRUE(waitUntil([&] { return !facade->importRunning(id) && facade->historyOwed(id); }));
  }
  ~OwedWallet() {
    if (!facade->isInitialized()) return;
    bool stopped = false;
    auto down = [](std::shared_ptr<app::BitcoinWalletService> f, bool* done) -> Future<void> {
      co_await f->shutdown();
      *done = true;
    }(facade, &stopped);
    EXPECT_TRUE(waitUntil([&] { return stopped; }));
  }
  app::WalletInfo info() const {
    app::WalletInfo w;
    w.walletId = id;
    w.name = "Old Savings";
    return w;
  }

  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  qm::testing::FakeWalletWorker fake;
  std::shared_ptr<app::BitcoinWalletService> facade;
  std::string id;
};

// The rows of the sidebar where the window shows them, beside the same rows
// painted afresh now: "" when they match, else how many pixels differ.
std::string shownAsPaintedAfresh(ChromeWindow& w) {
  QWidget* list = w.chrome.sidebar->listWidgets().front()->parentWidget();
  const QRect area(list->mapTo(w.window.get(), QPoint()), list->size());
  const QImage shown =
      w.window->screen()->grabWindow(w.window->winId()).toImage().copy(area).convertToFormat(QImage::Format_RGB32);
  const QImage fresh = w.window->grab().toImage().copy(area).convertToFormat(QImage::Format_RGB32);
  if (shown.size() != fresh.size()) return "the grabs differ in size";
  int differ = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) differ += shown.pixel(x, y) != fresh.pixel(x, y) ? 1 : 0;
  }
  return differ == 0 ? std::string() : std::to_string(differ) + " pixels differ";
}

// The selected row of a wallet whose history is not checked gives its name
// the room the row has: the words that stand in for its balance give way to
// it (whole in their tooltip), in either direction. A paint while the
// sidebar's rows are made again (the window exposed as a popup menu over
// them closes) paints the name once and whole: what the window shows is
// what a fresh paint of the rows shows.
TEST(ShellChromeViewTest, AnOwedWalletsRowGivesItsNameTheRoomAndIsPaintedWhole) {
  struct Case {
    const char* language;
    Qt::LayoutDirection direction;
  };
  const Case cases[] = {{"en", Qt::LeftToRight}, {"ar", Qt::RightToLeft}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    OwedWallet owed;
    ChromeWindow w({everyday(), owed.info()},
                   [&owed](Services& services) { services.provide<app::BitcoinWalletService>(owed.facade); });
    w.locale = c.language;
    w.window->setLayoutDirection(c.direction);
    w.model->relabel();
    const std::string key = "wallet:" + owed.id;
    w.model->go(key);
    ShellSidebar& side = *w.chrome.sidebar;
    ASSERT_TRUE(waitUntil([&] { return side.rowOf(key) != nullptr && side.rowOf(key)->selected(); }));
    const std::string notChecked = l10n::AppLocalizations(*l10n::catalogueNamed(c.language)).walletBalanceNotChecked();
    ChromeRow* row = side.rowOf(key);
    ASSERT_NE(row->trailing(), nullptr);
    auto* words = row->trailing()->findChild<ElidedLabel*>(QStringLiteral("sidebarBalance"));
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->text().toStdString(), notChecked);
    EXPECT_EQ(words->toolTip().toStdString(), notChecked);
    QCoreApplication::processEvents();
    EXPECT_EQ(row->shownLabel().toStdString(), "Old Savings") << "the name has the room the row has";
    EXPECT_FALSE(words->shownText().isEmpty()) << "what stands in for the balance still shows";

    // A popup menu over the rows closes; what it did makes the rows again,
    // and the window, exposed, is painted at once, before the event loop
    // turns.
    QMenu menu;
    for (int i = 0; i < 6; ++i) menu.addAction(QStringLiteral("Pay"));
    menu.popup(row->mapToGlobal(QPoint(row->width() / 2, 0)));
    ASSERT_TRUE(waitUntil([&] { return menu.isVisible(); }));
    menu.close();
    for (std::int64_t unseen : {1, 2}) {
      w.tracker->set(unseen);
      w.window->repaint();
      // Judged once the window has caught up with what the change posted.
      testing::deliverPostedWork();
      EXPECT_EQ(shownAsPaintedAfresh(w), "") << "after the rows were made again " << unseen << " time(s)";
      EXPECT_EQ(side.rowOf(key)->shownLabel().toStdString(), "Old Savings");
    }
  }
}

}  // namespace
}  // namespace qm::ui
#pragma pop_macro("emit")
