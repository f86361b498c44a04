// The agent activity view on Qt's offscreen platform, over its model on a
// configuration database in a temporary folder and the real agent access
// service: a row click selects in the wide layout and opens the bottom sheet
// in the narrow one, the check box and its label, the two menus, the pause
// and resume buttons, the export through the scripted save panel, and no
// focusable control without an accessible name.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_call_log.h"
#include "app/agent/device_agent_access_store.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/models/db_schemas.h"
#include "app/services/secure_storage_service.h"
#include "app/services/startup/later_services.h"
#include "app/services/wallet_policy_service.h"
#include "app/ui/agent/agent_activity_view.h"
#include "app/ui/agent/model/agent_activity_demo.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/wait_until.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"

namespace qm::ui::agent_activity_view_test {

using qm::ui::testing::waitUntil;

// The tests compare English labels such as "Last 24 hours", so the locale and its catalogue are
// fixed here instead of being taken from the machine. The view takes its formats as a callable,
// which is why this is passed by name as a function.
l10n::Formats english() {
  const l10n::Locale locale = l10n::Locale::parse("en");
  return l10n::Formats("en", locale, l10n::lookupCatalogue(locale));
}

// The demonstration calls and the agent wallet's policy, stored.
void fillDemo(const std::shared_ptr<db::Database>& configDb, const DateTime& now) {
  // Each add is waited for before the next begins, so the calls are stored in the order of the
  // demonstration list. The log object of a turn also stays alive until its own add has completed.
  for (const app::AgentCall& call : demo::agentActivityCalls(now)) {
    app::agent::AgentCallLog log(configDb);
    Future<app::AgentCall> adding = log.add(call);
    EXPECT_TRUE(waitUntil([&] { return adding.isCompleted(); }));
  }
  Future<app::WalletPolicy> saving = app::WalletPolicyService(configDb).save(demo::agentActivityPolicy());
  EXPECT_TRUE(waitUntil([&] { return saving.isCompleted(); }));
}

// One embedded page in a shown window, with fakes that record what the page asks for. The
// dependencies capture the rig's own address, so it has to stay where it was built. Its unique_ptr
// member and declared destructor leave it neither copyable nor movable.
struct PageRig {
  explicit PageRig(int width) {
    configDb = db::Database::open({dir.path(), "ardentil_config", app::configSchemas()});
    now = DateTime::now().toLocal();
    fillDemo(configDb, now);
    // Stored before load(), because the access service is built on a store over these same
    // preferences. The raw literal stops right after the quote that opens the wallet id, and the
    // last piece closes that quote and the object, giving {"enabled":false,"walletId":"<id>"}.
    Future<void> setting = preferences->setString(
        "agent_access_v1", std::string(R"({"enabled":false,"walletId":")") + demo::kAgentWalletId + "\"}");
    EXPECT_TRUE(waitUntil([&] { return setting.isCompleted(); }));
    // The factory captures its own shared pointer instead of the rig, so it keeps the database
    // open for as long as the service holds the factory.
    auto db = configDb;
    access = app::agent::AgentAccessService::create([db] { return app::WalletPolicyService(db); },
                                                    app::agent::DeviceAgentAccessStore(preferences, keychain),
                                                    [](app::agent::AgentAccessService&) { return nullptr; });
    Future<void> loading = access->load();
    EXPECT_TRUE(waitUntil([&] { return loading.isCompleted(); }));

    snacks = SnackQueue::create();
    files = std::make_shared<FakeFilePanels>();
    clipboardBackend = std::make_shared<FakeClipboardBackend>();
    AgentActivityScreen::Deps deps;
    deps.configDb = [this] { return configDb; };
    deps.access = access;
    deps.formats = english;
    deps.files = files;
    // Stands in for the disk: a save only adds a path and text pair to `written`. With failWrite
    // set it throws before recording, so a failed save leaves no pair behind.
    deps.writeFile = [this](const std::string& path, const std::string& text) {
      if (failWrite) throw StateError("The disk is full");
      written.emplace_back(path, text);
    };
    deps.snacks = snacks->handle();
    // Only the lead sentence is kept. A test can then compare the exact words shown to the user
    // without depending on the exception that came with them.
    deps.showError = [this](const std::exception_ptr&, const std::string& lead) { errors.push_back(lead); };
    deps.clipboard = std::make_shared<Clipboard>(clipboardBackend);
    deps.openLimits = [this] { ++limitsOpened; };
    deps.openPayment = [this](const std::string& txid, const std::string&) { opened.push_back(txid); };
    AgentActivityScreen::Config config;
    config.embedded = true;
    config.onOpenRequests = [this] { ++requestsOpened; };
    // The model gets a reference to the same lifetime that the page is given below, so both are
    // tied to one object.
    auto life = std::make_shared<Lifetime>();
    auto model = std::make_unique<AgentActivityScreen>(std::move(config), std::move(deps), life->ref());
    window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    // The layout belongs to the window, so addWidget makes the window the page's parent and owner.
    // The `page` member is a plain pointer that dangles once the window is reset.
    page = new AgentActivityPage(std::move(model), life);
    column->addWidget(page);
    window->resize(width, 900);
    window->show();
    // The tests read rows and click on them straight away, so the constructor returns only after
    // the model has loaded and the pending layout events have run.
    EXPECT_TRUE(waitUntil([this] { return page->model().loaded(); }));
    QApplication::processEvents();
  }
  // The window goes first and takes the page and its model with it, while the service and the
  // fakes they use still exist. Only then is the service disposed.
  ~PageRig() {
    window.reset();
    access->dispose();
  }
  // visualRect answers in the coordinates of the viewport, so the click is sent to the viewport
  // and not to the list view itself. The row has to exist and be scrolled into view.
  void clickFeedRow(int row) {
    const QRect at = page->feed()->visualRect(page->feed()->model()->index(row, 0));
    QTest::mouseClick(page->feed()->viewport(), Qt::LeftButton, {}, at.center());
    QApplication::processEvents();
  }

  // Members are destroyed in reverse order, so the temporary folder, declared first, outlives the
  // rig's database and service pointers. In the same way `secure` must stand before `keychain`,
  // whose initialiser uses it.
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> configDb;
  DateTime now;
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  host::InMemorySecureStorage secure;
  std::shared_ptr<app::SecureStorageService> keychain = std::make_shared<app::SecureStorageService>(secure);
  std::shared_ptr<app::agent::AgentAccessService> access;
  std::shared_ptr<SnackQueue> snacks;
  std::shared_ptr<FakeFilePanels> files;
  std::shared_ptr<FakeClipboardBackend> clipboardBackend;
  bool failWrite = false;
  std::vector<std::pair<std::string, std::string>> written;
  std::vector<std::string> errors;
  std::vector<std::string> opened;
  int limitsOpened = 0;
  int requestsOpened = 0;
  std::unique_ptr<QWidget> window;
  AgentActivityPage* page = nullptr;
};

// The first feed row of an entry (not a day label) after `from`.
int entryRow(AgentActivityPage* page, int from) {
  // Day labels lack the selectable flag, and that is what tells them from entries. With a label in
  // row 0 and entries in rows 1 and 2, a search from 0 gives 1 and a search from 2 gives 2. The
  // result is -1 when no entry is left.
  for (int row = from; row < page->feed()->model()->rowCount(); ++row) {
    const QModelIndex index = page->feed()->model()->index(row, 0);
    if (index.flags() & Qt::ItemIsSelectable) return row;
  }
  return -1;
}

TEST(AgentActivityViewTest, ARowClickSelectsInTheWideLayout) {
  PageRig rig(1280);
  ASSERT_TRUE(rig.page->wide());
  ASSERT_NE(rig.page->detailPanel(), nullptr) << "the newest entry's detail shows at once";
  // The newest entry's detail is on show before any click, so clicking the first entry would prove
  // little. The second one is searched from first + 1, which also steps over a day label standing
  // between them.
  const int first = entryRow(rig.page, 0);
  const int second = entryRow(rig.page, first + 1);
  ASSERT_GE(second, 0);
  rig.clickFeedRow(second);
  ASSERT_TRUE(rig.page->model().selected());
  // Goes from the selected entry back to its row, which shows that the click chose the entry under
  // the pointer and not a neighbour.
  EXPECT_EQ(rig.page->feedRowOf(*rig.page->model().selected()), second);
  EXPECT_EQ(rig.page->sheet(), nullptr) << "no sheet in the wide layout";
  EXPECT_TRUE(waitUntil([&] { return rig.page->detailPanel() != nullptr; }));
  EXPECT_EQ(rig.page->detailPanel()->width(), AgentActivityPage::kDetailWidth);
  // A day label is no entry: clicking it selects nothing new.
  const std::optional<std::int64_t> before = rig.page->model().selected();
  // Row 0 is a day label, as the feed opens with one. The earlier selection must survive the
  // click, not merely avoid moving to another entry.
  rig.clickFeedRow(0);
  EXPECT_EQ(rig.page->model().selected(), before);
}

TEST(AgentActivityViewTest, ARowClickOpensTheBottomSheetInTheNarrowLayout) {
  // A width of 760 falls on the narrow side of the page's layout switch, where there is no side
  // panel and the detail can only appear in the sheet.
  PageRig rig(760);
  ASSERT_FALSE(rig.page->wide());
  EXPECT_EQ(rig.page->detailPanel(), nullptr);
  const int first = entryRow(rig.page, 0);
  rig.clickFeedRow(first);
  ASSERT_NE(rig.page->sheet(), nullptr);
  EXPECT_TRUE(rig.page->sheet()->isVisible());
  EXPECT_NE(rig.page->sheet()->content()->findChild<QWidget*>("agentActivityDetail"), nullptr);
  // The refused pay's detail offers its limits.
  auto* change = rig.page->sheet()->content()->findChild<QPushButton*>("agentActivityChangeLimits");
  ASSERT_NE(change, nullptr);
  change->click();
  EXPECT_EQ(rig.limitsOpened, 1);
  // Escape closes it.
  QTest::keyClick(rig.page->sheet(), Qt::Key_Escape);
  QApplication::processEvents();
  // The sheet may go a little after the key press, so its disappearance is waited for instead of
  // being checked at once.
  EXPECT_TRUE(waitUntil([&] { return rig.page->sheet() == nullptr; }));
}

TEST(AgentActivityViewTest, TheCheckBoxAndItsLabel) {
  PageRig rig(1280);
  QCheckBox* box = rig.page->eachRead();
  EXPECT_EQ(box->text(), "Show each read");
  // The grouped row count is the base line: showing each read must give more rows than this, and
  // switching it off again must give exactly this number back.
  const int rowsGrouped = rig.page->feed()->model()->rowCount();
  box->click();
  EXPECT_TRUE(rig.page->model().showEachRead());
  EXPECT_TRUE(box->isChecked());
  EXPECT_GT(rig.page->feed()->model()->rowCount(), rowsGrouped);
  // A click on the label's text flips it back.
  const QPoint onText(box->width() - 10, box->height() / 2);
  // The point lies 10 pixels in from the right edge at half height, well away from the indicator,
  // which sits on the left in a left-to-right layout. A label that did not belong to the check box
  // would fail here.
  QTest::mouseClick(box, Qt::LeftButton, {}, onText);
  EXPECT_FALSE(rig.page->model().showEachRead());
  EXPECT_EQ(rig.page->feed()->model()->rowCount(), rowsGrouped);
}

TEST(AgentActivityViewTest, TheTwoMenusAndTheChips) {
  PageRig rig(1280);
  EXPECT_EQ(rig.page->agentMenuButton()->text(), "All agents");
  rig.page->agentMenuButton()->click();
  QMenu* menu = rig.page->openMenu();
  ASSERT_NE(menu, nullptr);
  // An assertion rather than an expectation, since the lines below index into the actions and
  // would read past the end of a shorter menu.
  ASSERT_EQ(menu->actions().size(), 4) << "all agents and the three agents";
  EXPECT_EQ(menu->actions()[0]->text(), "All agents");
  // Triggering an action from code does not close its menu as a real click would, so the menu is
  // closed by hand afterwards.
  menu->actions()[2]->trigger();
  menu->close();
  QApplication::processEvents();
  ASSERT_TRUE(rig.page->model().agent());
  EXPECT_EQ(rig.page->agentMenuButton()->text().toStdString().find("All agents"), std::string::npos);

  rig.page->periodMenuButton()->click();
  menu = rig.page->openMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 4);
  EXPECT_EQ(menu->actions()[3]->text(), "All time");
  // Pressing the button again closes its menu.
  rig.page->periodMenuButton()->click();
  EXPECT_TRUE(waitUntil([&] { return rig.page->openMenu() == nullptr; }));
  // The wait above matters for this click: while the old menu still counts as open, the button
  // would close it instead of opening a new one.
  rig.page->periodMenuButton()->click();
  rig.page->openMenu()->actions()[0]->trigger();
  rig.page->openMenu()->close();
  QApplication::processEvents();
  EXPECT_EQ(rig.page->model().period(), AgentActivityPeriod::day);
  EXPECT_EQ(rig.page->periodMenuButton()->text(), "Last 24 hours");

  // Chips are numbered like the values of AgentActivityShow, so chip 3 stands for `refused`.
  // Checking it must also uncheck chip 0, since a single filter holds at a time.
  rig.page->chip(3)->click();
  EXPECT_EQ(rig.page->model().show(), AgentActivityShow::refused);
  EXPECT_TRUE(rig.page->chip(3)->isChecked());
  EXPECT_FALSE(rig.page->chip(0)->isChecked());
}

TEST(AgentActivityViewTest, ThePauseAndResumeButtonsFollowTheService) {
  PageRig rig(1280);
  QPushButton* pause = rig.page->pauseButton();
  EXPECT_EQ(pause->text(), "Pause all agents");
  pause->click();
  EXPECT_TRUE(waitUntil([&] { return pause->text() == "Resume agents"; }));
  EXPECT_TRUE(rig.access->paused());
  // A change made elsewhere shows too.
  Future<void> resuming = rig.access->resume();
  EXPECT_TRUE(waitUntil([&] { return pause->text() == "Pause all agents"; }));
}

TEST(AgentActivityViewTest, ExportThroughTheSavePanel) {
  PageRig rig(1280);
  QPushButton* exporting = rig.page->exportButton();
  ASSERT_TRUE(exporting->isEnabled());
  exporting->click();
  ASSERT_EQ(rig.files->openPanels(), 1u);
  // An empty answer is a cancelled panel.
  rig.files->answer(std::nullopt);
  // That nothing happens cannot be waited for as a condition, so the event loop runs for 20
  // milliseconds to give an unwanted write or message time to appear.
  qm::ui::testing::runFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(rig.written.empty());
  EXPECT_EQ(rig.snacks->current(), nullptr);

  exporting->click();
  rig.files->answer("/home/me/agent-activity.csv");
  EXPECT_TRUE(waitUntil([&] { return rig.snacks->current() != nullptr; }));
  ASSERT_EQ(rig.written.size(), 1u);
  // A find result of 0 means that the text begins with "Saved "; what follows is left open.
  EXPECT_EQ(rig.snacks->current()->text.find("Saved "), 0u);

  rig.failWrite = true;
  exporting->click();
  rig.files->answer("/nowhere/agent-activity.csv");
  EXPECT_TRUE(waitUntil([&] { return !rig.errors.empty(); }));
  EXPECT_EQ(rig.errors, (std::vector<std::string>{"The file could not be saved."}));
}

TEST(AgentActivityViewTest, EveryFocusableControlHasAName) {
  // Both widths are needed because the detail is shown in a side panel at 1280 and in a bottom
  // sheet at 760. Each is checked before and after an entry is clicked, and the streamed width
  // tells which layout failed.
  for (const int width : {1280, 760}) {
    PageRig rig(width);
    EXPECT_EQ(qm::ui::testing::unnamedControls(rig.window.get()), std::vector<std::string>{}) << width;
    rig.clickFeedRow(entryRow(rig.page, 0));
    QApplication::processEvents();
    EXPECT_EQ(qm::ui::testing::unnamedControls(rig.window.get()), std::vector<std::string>{}) << width << " with detail";
  }
}

// The start-up's interface with the real service behind it, as the program
// registers it.
class StartupAccess final : public app::AgentAccessService {
 public:
  // Two classes share the name AgentAccessService: the start-up's interface in `app` and the real
  // service in `app::agent`. This one derives from the first and forwards to the second.
  explicit StartupAccess(std::shared_ptr<app::agent::AgentAccessService> real) : real_(std::move(real)) {}
  // Hands out the same object that the other calls forward to, so a state changed through either
  // way is seen through both.
  std::shared_ptr<app::agent::AgentAccessService> service() const override { return real_; }
  bool enabled() const override { return real_->enabled(); }
  bool isRunning() const override { return real_->isRunning(); }
  Future<void> load() override { return real_->load(); }
  Future<void> start() override { return real_->start(); }

 private:
  std::shared_ptr<app::agent::AgentAccessService> real_;
};

TEST(AgentActivityViewTest, TheShellsPaneIsEmbeddedAndOpensTheRequestsPane) {
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> configDb = db::Database::open({dir.path(), "ardentil_config", app::configSchemas()});
  fillDemo(configDb, DateTime::now().toLocal());
  auto preferences = std::make_shared<host::InMemoryPreferences>();
  host::InMemorySecureStorage secure;
  auto keychain = std::make_shared<app::SecureStorageService>(secure);
  // Unlike the rig, this stores the access as enabled. The test itself calls only load() and never
  // start().
  Future<void> setting = preferences->setString(
      "agent_access_v1", std::string(R"({"enabled":true,"port":0,"walletId":")") + demo::kAgentWalletId + "\"}");
  ASSERT_TRUE(waitUntil([&] { return setting.isCompleted(); }));
  auto real = app::agent::AgentAccessService::create([configDb] { return app::WalletPolicyService(configDb); },
                                                     app::agent::DeviceAgentAccessStore(preferences, keychain),
                                                     [](app::agent::AgentAccessService&) { return nullptr; });
  Future<void> loading = real->load();
  ASSERT_TRUE(waitUntil([&] { return loading.isCompleted(); }));
  Services services;
  // Registered under the interface's type, not under StartupAccess, because a lookup goes by the
  // type named here. The parts hold a plain pointer to `services`, which therefore has to outlive
  // the pane.
  services.provide<app::AgentAccessService>(std::make_shared<StartupAccess>(real));
  AgentActivityParts parts;
  parts.services = &services;
  parts.formats = english;
  parts.files = std::make_shared<FakeFilePanels>();
  parts.configDb = [configDb] { return configDb; };
  DesktopShellModel::Deps deps;
  deps.routes.agentActivity = agentActivityPaneRoot(parts);
  deps.routes.agentRequests = [](const PageContext&, DesktopShellModel&) -> std::unique_ptr<Page> {
    auto* label = new QLabel("requests");
    label->setAccessibleName("requests");
    return std::make_unique<WidgetPage>(label);
  };
  // The shell is given no wallets, no designated wallet and an empty active id, so the pane has to
  // work without help from the shell's own wallet list.
  deps.loadWallets = [] { return makeReadyFuture(std::vector<app::WalletInfo>{}); };
  deps.designatedWallet = [] { return makeReadyFuture(std::optional<std::string>()); };
  deps.activeWalletId = [] { return std::string(); };
  deps.catalogue = [] { return *l10n::catalogueNamed("en"); };
  // Declared before the window, so the window and the shell inside it are destroyed first, while
  // the model still exists.
  DesktopShellModel model(std::move(deps));
  model.start();
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* shell = new DesktopShell(model);
  column->addWidget(shell);
  window.resize(1400, 900);
  window.show();
  model.go("agent-activity");
  AgentActivityPage* page = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // The page has no meta-object of its own: found by its name and type.
    page = dynamic_cast<AgentActivityPage*>(shell->findChild<QWidget*>("agentActivityPage"));
    // The null check comes first, as the page may not have been created yet on the early polls.
    // The last value found stays in `page` for the rest of the test.
    return page && page->model().loaded();
  }));
  EXPECT_TRUE(page->model().config().embedded);
  EXPECT_FALSE(page->model().config().walletId) << "every wallet";
  // The service behind the start-up's interface: its pause button, and its
  // agent wallet's limits on the card.
  EXPECT_TRUE(page->pauseButton()->isVisible());
  EXPECT_FALSE(page->model().view(true).spend.noWallet);
  QApplication::processEvents();
  // The waiting pay (the newest entry but one that needs the owner).
  page->chip(static_cast<int>(AgentActivityShow::needsYou))->click();
  QApplication::processEvents();
  QPushButton* open = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // Looked up afresh on each poll, since choosing the chip can rebuild the detail and a pointer
    // kept from an earlier poll could be stale.
    open = page->findChild<QPushButton*>("agentActivityOpenRequests");
    return open != nullptr && open->isVisible();
  }));
  EXPECT_EQ(open->text(), "Open in Requests");
  open->click();
  EXPECT_TRUE(waitUntil([&] { return model.currentKey() == "agent-requests"; }));
  real->dispose();
}

}  // namespace qm::ui::agent_activity_view_test
