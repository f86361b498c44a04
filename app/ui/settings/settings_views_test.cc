#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTextEdit>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/app_locale.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/models/console_line.h"
#include "app/models/db_schemas.h"
#include "app/services/app_node_config_service.h"
#include "app/services/network_policy.h"
#include "app/services/p2p_settings_service.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/settings/choice_settings_views.h"
#include "app/ui/settings/legal_views.h"
#include "app/ui/settings/node_config_view.h"
#include "app/ui/settings/p2p_settings_view.h"
#include "app/ui/settings/notification_settings_view.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/settings/settings_routes.h"
#include "app/ui/settings/settings_view_parts.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/settings_pane_model.h"
#include "app/ui/shell/chrome_row.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/shell/settings_pane.h"
#include "app/ui/shell/shell_menu_bar.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/theme_manager.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/preferences.h"
#include "platform/log/logger.h"

namespace qm::ui {
namespace settings_views_test {

using testing::waitUntil;

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// The registry of a window with the real node and peer-to-peer settings
// services over a configuration database in a temporary folder.
struct Registry {
  db::testing::TempDir dir;
  LogCapture logs;
  app::ConsoleCapture console;
  app::NetworkPolicy policy{{"main", "test", "regtest"}};
  std::shared_ptr<db::Database> configDb = db::Database::open({dir.path(), "views_config", app::configSchemas()});
  std::shared_ptr<app::AppNodeConfigService> node = app::AppNodeConfigService::create(configDb, &policy);
  std::shared_ptr<app::P2PSettingsService> p2p = app::P2PSettingsService::create(configDb);
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  std::shared_ptr<ThemeManager> themes = std::make_shared<ThemeManager>(preferences);
  l10n::AppLocale locale{preferences, [] { return std::vector<std::string>{"en-US"}; }};
  Services services;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  int exits = 0;
  // The language the pages are written in.
  std::string language = "en";

  Registry() {
    services.provide<app::NodeConfigService>(node);
    services.provide<app::P2PSettingsService>(p2p);
    EXPECT_TRUE(waitUntil([&] { return node->loaded().isCompleted() && p2p->loaded().isCompleted(); }));
  }
  SettingsPageParts parts() {
    return SettingsPageParts{services, queue->handle(),
                             [this] {
                               return l10n::Formats(language, l10n::Locale::parse(language),
                                                    *l10n::catalogueNamed(language));
                             },
                             &locale, [this] { return themes; }, [this] { ++exits; }};
  }
};

// A shell window whose settings pane shows the settings pages.
struct ShellWindow {
  Registry registry;
  std::unique_ptr<DesktopShellModel> model;
  std::unique_ptr<QMainWindow> window;
  DesktopShell* shell = nullptr;

  explicit ShellWindow(std::string language = "en") {
    registry.language = language;
    DesktopShellModel::Deps deps;
    auto root = [](std::string name) -> ShellRoutes::PaneRoot {
      return [name](const PageContext&, DesktopShellModel&) -> std::unique_ptr<Page> {
        return std::make_unique<WidgetPage>(new QLabel(QString::fromStdString(name)));
      };
    };
    deps.routes.overview = root("overview");
    deps.routes.activity = root("activity");
    deps.routes.wallets = root("wallets");
    deps.routes.contacts = root("contacts");
    deps.routes.profile = root("profile");
    connectSettingsScreens(deps.routes, registry.parts());
    connectSettingsPane(deps.routes);
    deps.loadWallets = [] { return makeReadyFuture(std::vector<app::WalletInfo>()); };
    deps.catalogue = [language] { return *l10n::catalogueNamed(language); };
    model = std::make_unique<DesktopShellModel>(std::move(deps));
    model->start();
    window = std::make_unique<QMainWindow>();
    if (l10n::isRightToLeft(l10n::Locale::parse(language))) window->setLayoutDirection(Qt::RightToLeft);
    shell = new DesktopShell(*model);
    window->setCentralWidget(shell);
    // The window's menus carry the back commands' keys.
    new ShellMenuBar(*window->menuBar(), *model, ShellWindowItems{window.get(), nullptr, nullptr});
    window->resize(1152, 720);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), qm::ui::testing::kWaitLimitMs));
  }
  ~ShellWindow() {
    window.reset();
    model.reset();
  }
  SettingsPane* pane() {
    Navigator* settings = model->builtPane("settings");
    auto* page = settings ? dynamic_cast<WidgetPage*>(settings->first().page()) : nullptr;
    return page ? dynamic_cast<SettingsPane*>(page->widget()) : nullptr;
  }
  Navigator* categories() { return pane() ? pane()->model().navigator() : nullptr; }
  NodeConfigView* nodeView() {
    Navigator* nav = categories();
    auto* page = nav ? dynamic_cast<WidgetPage*>(nav->first().page()) : nullptr;
    return page ? dynamic_cast<NodeConfigView*>(page->widget()) : nullptr;
  }
  void key(const char* sequence) {
    QTest::keySequence(window.get(), QKeySequence::fromString(QString::fromLatin1(sequence)));
    QCoreApplication::processEvents();
  }
};

TEST(SettingsViewsTest, BackOnADirtyScreenAsksAndDiscardLeaves) {
  struct Case {
    const char* key;
    bool discard;
  };
  const Case cases[] = {{"Alt+Left", false}, {"Ctrl+[", true}, {"Alt+Left", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.discard ? " then Discard" : " then Stay"));
    ShellWindow w;
    w.model->go("settings");
    ASSERT_TRUE(waitUntil([&] { return w.pane() != nullptr; }));
    w.pane()->model().select("node");
    ASSERT_TRUE(waitUntil([&] { return w.nodeView() != nullptr; }));
    NodeConfigView* view = w.nodeView();
    // Clean: nothing asks. Then an edit makes it dirty.
    view->nodeInput()->setText("192.0.2.7:18444");
    QTest::keyClick(view->nodeInput(), Qt::Key_Return);
    ASSERT_TRUE(view->model().guard().dirty());
    EXPECT_FALSE(view->saveAction()->isHidden());
    EXPECT_FALSE(view->banner()->isHidden());
    w.key(c.key);
    ASSERT_TRUE(waitUntil([&] { return w.categories()->depth() == 2; })) << "the unsaved-changes dialog opens";
    EXPECT_EQ(w.categories()->top().name(), kSheetRouteName);
    EXPECT_EQ(w.model->currentKey(), "settings");
    w.categories()->pop(c.discard);
    if (c.discard) {
      EXPECT_TRUE(waitUntil([&] { return w.model->currentKey() == "overview"; }));
      EXPECT_EQ(w.registry.node->mainnetNodes(), app::NodeConfig::defaultMainnetNodes()) << "nothing was written";
    } else {
      QCoreApplication::processEvents();
      EXPECT_EQ(w.model->currentKey(), "settings");
      EXPECT_TRUE(view->model().guard().dirty()) << "Stay keeps the edits";
    }
  }
}

TEST(SettingsViewsTest, AnotherCategoryAsksFirstWhileDirty) {
  ShellWindow w;
  w.model->go("settings");
  ASSERT_TRUE(waitUntil([&] { return w.pane() != nullptr; }));
  w.pane()->model().select("node");
  ASSERT_TRUE(waitUntil([&] { return w.nodeView() != nullptr; }));
  w.nodeView()->model().setEnableP2P(false);
  w.pane()->model().select("legal");
  ASSERT_TRUE(waitUntil([&] { return w.categories()->depth() == 2; }));
  EXPECT_EQ(w.pane()->model().selectedId(), "node");
  w.categories()->pop(true);
  EXPECT_TRUE(waitUntil([&] { return w.pane()->model().selectedId() == "legal"; }));
}

// Clicks as the window system delivers them: through the window, at the
// middle of `target` (or at `at` in it), so the press and the release reach
// whatever is on top there.
void clickThroughWindow(QWidget* target, std::optional<QPoint> at = std::nullopt) {
  QWindow* window = target->window()->windowHandle();
  const QPoint point = target->mapTo(target->window(), at.value_or(target->rect().center()));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, point);
  QCoreApplication::processEvents();
}

// Right after a sheet over a settings page closed, by its button or by a
// click on its shading, the first click on another category's row selects
// it.
TEST(SettingsViewsTest, TheFirstClickOnARowAfterASheetClosedSelectsIt) {
  struct Case {
    const char* name;
    const char* category;
    const char* opener;
    // Closes the sheet shown over the category's page.
    std::function<void(ShellWindow&)> close;
  };
  auto buttonTexted = [](ShellWindow& w, const char* text) {
    for (QPushButton* b : w.window->findChildren<QPushButton*>()) {
      if (b->isVisible() && b->text() == QString::fromUtf8(text)) return b;
    }
    return static_cast<QPushButton*>(nullptr);
  };
  const Case cases[] = {
      {"node reset, cancelled", "node", "settings-reset",
       [](ShellWindow& w) { clickThroughWindow(w.window->findChild<QPushButton*>("settings-alert-first")); }},
      {"relay server, cancelled", "p2p", "p2p-add-server",
       [&](ShellWindow& w) { clickThroughWindow(buttonTexted(w, "Cancel")); }},
      {"relay server, its shading clicked", "p2p", "p2p-add-server",
       [](ShellWindow& w) {
         QWidget* content = w.pane()->content();
         clickThroughWindow(content, QPoint(content->width() - 10, content->height() - 10));
       }},
  };
  for (const Case& c : cases) {
    for (const char* target : {"legal", "appearance"}) {
      SCOPED_TRACE(std::string(c.name) + " then " + target);
      ShellWindow w;
      // Tall enough for every opener without scrolling.
      w.window->resize(1152, 1250);
      w.model->go("settings");
      ASSERT_TRUE(waitUntil([&] { return w.pane() != nullptr && w.pane()->rowOf(c.category) != nullptr; }));
      clickThroughWindow(w.pane()->rowOf(c.category));
      QPushButton* opener = nullptr;
      ASSERT_TRUE(waitUntil([&] {
        for (auto* header : w.window->findChildren<QPushButton*>("settings-expand")) header->setChecked(true);
        opener = w.window->findChild<QPushButton*>(c.opener);
        return opener != nullptr && opener->isVisible();
      }));
      clickThroughWindow(opener);
      ASSERT_TRUE(waitUntil([&] { return w.categories()->depth() == 2; }));
      c.close(w);
      ASSERT_TRUE(waitUntil([&] { return w.categories()->depth() == 1; }));
      clickThroughWindow(w.pane()->rowOf(target));
      EXPECT_TRUE(waitUntil([&] { return w.pane()->model().selectedId() == target; }));
    }
  }
}

TEST(SettingsViewsTest, EveryPageIsNamedForAssistiveTechnology) {
  Registry registry;
  ShellRoutes routes;
  connectSettingsScreens(routes, registry.parts());
  for (const char* id : {"p2p", "node", "notifications", "legal", "language", "appearance", "updates"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(routes.settingsScreens.count(id));
    Navigator navigator(AnyRoute(Route<NoResult>{id, routes.settingsScreens[id], nullptr}));
    auto* page = dynamic_cast<WidgetPage*>(navigator.first().page());
    ASSERT_NE(page, nullptr);
    QWidget* view = page->widget();
    view->resize(900, 1400);
    view->show();
    for (auto* header : view->findChildren<QPushButton*>("settings-expand")) header->setChecked(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(qm::ui::testing::unnamedControls(view), std::vector<std::string>());
    delete view;
  }
  LegalDocumentView document(app::LegalDocumentKind::termsOfUse, english, nullptr, [] {});
  document.show();
  EXPECT_EQ(qm::ui::testing::unnamedControls(&document), std::vector<std::string>());
  // The viewer's text is plain runs: selectable, and bold where marked.
  EXPECT_TRUE(document.text()->textInteractionFlags() & Qt::TextSelectableByMouse);
  const QString plain = document.text()->toPlainText();
  EXPECT_TRUE(plain.contains("The short version"));
  EXPECT_FALSE(plain.contains("**")) << "the marks are not shown";
}

TEST(SettingsViewsTest, ChoosingArabicAppliesAtOnceAndFlipsTheWindow) {
  auto preferences = std::make_shared<host::InMemoryPreferences>();
  l10n::AppLocale locale(preferences, [] { return std::vector<std::string>{"en-US"}; });
  locale.resolveCurrent();
  QtLocaleListener listener(locale);
  ASSERT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
  LanguageView view(locale, [&locale] { return l10n::Formats::of(locale); });
  view.show();
  struct Case {
    const char* row;
    Qt::LayoutDirection direction;
    std::optional<std::string> stored;
    std::string current;
  };
  const Case cases[] = {{"language-ar", Qt::RightToLeft, "ar", "ar"},
                        {"language-ur", Qt::RightToLeft, "ur", "ur"},
                        {"language-ja", Qt::LeftToRight, "ja", "ja"},
                        {"language-device", Qt::LeftToRight, std::nullopt, "en"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    auto* row = view.findChild<QPushButton*>(c.row);
    ASSERT_NE(row, nullptr);
    row->click();
    // Stored, then applied: the row checked and the language in use.
    EXPECT_TRUE(waitUntil([&] {
      return row->accessibleDescription() == QStringLiteral("✓") && locale.current().tag() == c.current;
    }));
    EXPECT_EQ(QGuiApplication::layoutDirection(), c.direction);
    EXPECT_EQ(preferences->getString("app_locale"), c.stored);
  }
}

// A choice the preferences refuse: the page says so above its list, in
// view, and the window keeps its language and direction; a later choice
// that is stored takes the line away.
TEST(SettingsViewsTest, AChoiceThatCannotBeStoredSaysSoOnThePage) {
  auto preferences = std::make_shared<host::InMemoryPreferences>(host::PreferenceMap{{"app_locale", "ar"}});
  l10n::AppLocale locale(preferences, [] { return std::vector<std::string>{"en-US"}; });
  locale.loadChoice();
  QtLocaleListener listener(locale);
  struct Back {
    ~Back() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }
  } back;
  LanguageView view(locale, [&locale] { return l10n::Formats::of(locale); });
  view.resize(480, 320);
  view.show();
  auto* line = view.findChild<QLabel*>("language-not-saved");
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->isHidden());
  preferences->failWritesOf("app_locale", "disk full");
  // Far down the list: the line above it is brought into view.
  auto* xhosa = view.findChild<QPushButton*>("language-xh");
  ASSERT_NE(xhosa, nullptr);
  xhosa->click();
  EXPECT_TRUE(waitUntil([&] { return line->isVisible(); }));
  EXPECT_EQ(line->text().toStdString(), "تعذّر حفظ اللغة، لذا بقيت كما كانت.");
  auto* scroll = view.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  const QRect place(line->mapTo(scroll->viewport(), QPoint(0, 0)), line->size());
  EXPECT_TRUE(scroll->viewport()->rect().intersects(place)) << "the line is in view";
  EXPECT_EQ(locale.current().tag(), "ar");
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(preferences->getString("app_locale"), "ar");
  EXPECT_TRUE(view.findChild<QPushButton*>("language-ar")->accessibleDescription() == QStringLiteral("✓"));

  preferences->clearFailures();
  view.findChild<QPushButton*>("language-ar")->click();
  EXPECT_TRUE(waitUntil([&] { return line->isHidden(); }));
  // The choice made again is stored again and changes nothing else; its
  // last steps run before the language goes.
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(preferences->getString("app_locale"), "ar");
  EXPECT_EQ(locale.current().tag(), "ar");
}

// The page is made again in the language chosen; made again, it shows the
// chosen row, however far down the list, not the top of the list.
TEST(SettingsViewsTest, TheLanguageChosenIsInViewOnThePageMadeAgain) {
  auto preferences = std::make_shared<host::InMemoryPreferences>();
  l10n::AppLocale locale(preferences, [] { return std::vector<std::string>{"en-US"}; });
  locale.resolveCurrent();
  QtLocaleListener listener(locale);
  for (const char* tag : {"vi", "xh", "ko"}) {
    SCOPED_TRACE(tag);
    Future<void> applied = LanguageScreen::apply(locale, l10n::Locale::parse(tag));
    ASSERT_TRUE(waitUntil([&applied] { return applied.isCompleted(); }));
    LanguageView view(locale, [&locale] { return l10n::Formats::of(locale); });
    view.resize(480, 320);
    view.show();
    QPushButton* row = view.findChild<QPushButton*>(QString("language-") + tag);
    ASSERT_NE(row, nullptr);
    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    auto inView = [&] {
      const QRect place(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size());
      return scroll->viewport()->rect().contains(place);
    };
    // Once shown and laid out (the list is longer than the page is high).
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(waitUntil(inView)) << "the chosen row is in view";
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0) << "the list was scrolled to it";
  }
  Future<void> back = LanguageScreen::apply(locale, std::nullopt);
  EXPECT_TRUE(waitUntil([&back] { return back.isCompleted(); }));
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

// The settings texts stand on the leading side of the direction in use,
// and move to the other side when it turns, texts of either script alike.
TEST(SettingsAlignTexts, TextsMoveWithTheDirection) {
  QWidget root;
  auto* english = new QLabel(QStringLiteral("Language"), &root);
  auto* arabic = new QLabel(QStringLiteral("\u0627\u0644\u0644\u063A\u0629"), &root);
  auto* centred = new QLabel(QStringLiteral("centred"), &root);
  centred->setAlignment(Qt::AlignCenter);
  settingsAlignTexts(&root);
  struct Back {
    ~Back() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }
  } back;
  for (Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight, Qt::RightToLeft}) {
    QGuiApplication::setLayoutDirection(direction);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const Qt::Alignment side = direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    for (QLabel* label : {english, arabic}) {
      EXPECT_EQ(label->alignment() & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter), side)
          << label->text().toStdString();
      EXPECT_TRUE(label->alignment().testFlag(Qt::AlignAbsolute));
    }
    EXPECT_EQ(centred->alignment(), Qt::AlignCenter) << "a centred text stays centred";
  }
}

// The formats of `language` (a page whose language changes reads it anew).
inline l10n::Formats formatsIn(const std::string& language) {
  return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
}

// A language change while the notification page holds unsaved edits writes
// its texts in the new language where it stands, and the edits, the number
// being typed and the Save action stay.
TEST(NotificationSettingsViewTest, ALanguageChangeKeepsTheUnsavedEdits) {
  std::string language = "en";
  auto formats = [&language] { return formatsIn(language); };
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  Lifetime life;
  NotificationSettingsScreen::Deps deps;
  deps.snacks = queue->handle();
  deps.formats = formats;
  NotificationSettingsView view(std::make_unique<NotificationSettingsScreen>(std::move(deps), life.ref()), formats);
  view.resize(720, 900);
  view.show();
  view.minimumSlider()->setValue(5000);
  ASSERT_TRUE(view.model().guard().dirty());
  const double minimum = view.model().copy().paymentMinimumSats;
  QList<QLineEdit*> fields = view.findChildren<QLineEdit*>();
  ASSERT_FALSE(fields.isEmpty());
  fields.front()->setText(QStringLiteral("4"));

  auto labelTexts = [&view] {
    std::vector<std::string> texts;
    for (QLabel* label : view.findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
    return texts;
  };
  auto holds = [](const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  const l10n::AppLocalizations en(*l10n::catalogueNamed("en"));
  ASSERT_TRUE(holds(labelTexts(), en.notificationSettingsTitle()));
  for (const char* next : {"ar", "ja"}) {
    language = next;
    announceLanguageChange(&view);
    QCoreApplication::processEvents();
    const l10n::AppLocalizations now(*l10n::catalogueNamed(next));
    const std::vector<std::string> texts = labelTexts();
    EXPECT_TRUE(holds(texts, now.notificationSettingsTitle())) << next;
    EXPECT_TRUE(holds(texts, now.notificationSettingsMinimum())) << next;
    EXPECT_FALSE(holds(texts, en.notificationSettingsTitle())) << next;
    EXPECT_FALSE(holds(texts, en.notificationSettingsMinimum())) << next;
    EXPECT_TRUE(view.model().guard().dirty()) << next;
    EXPECT_EQ(view.model().copy().paymentMinimumSats, minimum) << next;
    EXPECT_EQ(view.minimumSlider()->value(), 5000) << next;
    EXPECT_EQ(view.findChildren<QLineEdit*>().front()->text(), QStringLiteral("4")) << next;
    EXPECT_FALSE(view.saveAction()->isHidden()) << next;
  }
}

// The node page likewise: a half-typed node address and an unsaved start
// height stay through a change of language, and its texts follow.
TEST(NodeConfigViewTest, ALanguageChangeKeepsTheUnsavedEdits) {
  Registry registry;
  std::string language = "en";
  auto formats = [&language] { return formatsIn(language); };
  Lifetime life;
  NodeConfigScreen::Deps deps;
  deps.service = registry.node;
  deps.walletActive = [] { return true; };
  deps.walletNetwork = [] { return std::optional<std::string>("main"); };
  deps.availableNetworks = [] { return std::set<std::string>{"main", "test", "regtest"}; };
  deps.snacks = registry.queue->handle();
  deps.formats = formats;
  NodeConfigView view(std::make_unique<NodeConfigScreen>(std::move(deps), life.ref()), formats);
  view.resize(720, 900);
  view.show();
  view.model().setStartHeightText("800000");
  ASSERT_TRUE(view.model().guard().dirty());
  view.nodeInput()->setText(QStringLiteral("https://node.exa"));
  const l10n::AppLocalizations en(*l10n::catalogueNamed("en"));
  auto titled = [&view](const std::string& text) {
    for (QLabel* label : view.findChildren<QLabel*>()) {
      if (label->text().toStdString() == text) return true;
    }
    return false;
  };
  ASSERT_TRUE(titled(en.nodeConfigTitle()));
  for (const char* next : {"ar", "ja"}) {
    language = next;
    announceLanguageChange(&view);
    QCoreApplication::processEvents();
    EXPECT_TRUE(titled(l10n::AppLocalizations(*l10n::catalogueNamed(next)).nodeConfigTitle())) << next;
    EXPECT_FALSE(titled(en.nodeConfigTitle())) << next;
    EXPECT_TRUE(view.model().guard().dirty()) << next;
    EXPECT_EQ(view.nodeInput()->text(), QStringLiteral("https://node.exa")) << next;
  }
}

// And the peer-to-peer page, whose address lists are filled again.
TEST(P2PSettingsViewTest, ALanguageChangeKeepsTheUnsavedEdits) {
  std::string language = "en";
  auto formats = [&language] { return formatsIn(language); };
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  Lifetime life;
  P2PSettingsScreen::Deps deps;
  deps.network = [] {
    NetworkStateFacts facts;
    facts.running = true;
    return facts;
  };
  deps.peerId = [] { return std::optional<std::string>("12D3KooWQm7xfu4GzXQk2Xw1r8bHdMTtz9Lhe4Yv"); };
  deps.snacks = queue->handle();
  deps.formats = formats;
  P2PSettingsView view(std::make_unique<P2PSettingsScreen>(std::move(deps), life.ref()), formats);
  view.resize(720, 900);
  view.show();
  const std::string peer = "/ip4/192.0.2.44/tcp/4001/p2p/12D3KooWBootstrapPeerExample";
  view.model().addAddress(MultiaddrList::bootstrapPeers, peer);
  ASSERT_TRUE(view.model().guard().dirty());
  const std::vector<std::string> peers = view.model().copy().bootstrapPeers;
  ASSERT_EQ(peers.back(), peer);
  QList<QLineEdit*> fields = view.findChildren<QLineEdit*>();
  ASSERT_FALSE(fields.isEmpty());
  fields.front()->setText(QStringLiteral("/ip4/198.51"));
  auto shows = [&view](const std::string& text) {
    for (QLabel* label : view.findChildren<QLabel*>()) {
      if (label->text().toStdString() == text) return true;
    }
    return false;
  };
  const l10n::AppLocalizations en(*l10n::catalogueNamed("en"));
  ASSERT_TRUE(shows(en.settingsPanePeerNetwork()));
  for (const char* next : {"ar", "ja"}) {
    language = next;
    announceLanguageChange(&view);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shows(l10n::AppLocalizations(*l10n::catalogueNamed(next)).settingsPanePeerNetwork())) << next;
    EXPECT_FALSE(shows(en.settingsPanePeerNetwork())) << next;
    EXPECT_EQ(view.model().copy().bootstrapPeers, peers) << next;
    EXPECT_TRUE(view.model().guard().dirty()) << next;
    EXPECT_EQ(view.findChildren<QLineEdit*>().front()->text(), QStringLiteral("/ip4/198.51")) << next;
  }
}

// The default bootstrap and relay lists mark their UDX address, which this
// build cannot dial, with the line a person's own such address gets, and
// leave their TCP address unmarked.
TEST(P2PSettingsViewTest, TheDefaultListsMarkTheAddressThisBuildCannotDial) {
  auto formats = [] { return formatsIn("en"); };
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  Lifetime life;
  P2PSettingsScreen::Deps deps;
  deps.snacks = queue->handle();
  deps.formats = formats;
  P2PSettingsView view(std::make_unique<P2PSettingsScreen>(std::move(deps), life.ref()), formats);
  view.resize(720, 900);
  view.show();
  QCoreApplication::processEvents();
  const std::string mark = l10n::AppLocalizations(*l10n::catalogueNamed("en")).p2pSettingsAddressUnreachable();
  int udx = 0;
  int tcp = 0;
  for (QWidget* address : view.findChildren<QWidget*>("p2p-address-row")) {
    const bool dialled = address->toolTip().contains(QStringLiteral("/tcp/"));
    (dialled ? tcp : udx) += 1;
    const QList<QLabel*> marks = address->parentWidget()->findChildren<QLabel*>("p2p-address-unreachable");
    ASSERT_EQ(marks.size(), dialled ? 0 : 1) << address->toolTip().toStdString();
    if (!dialled) {
      EXPECT_EQ(marks.front()->text().toStdString(), mark);
      EXPECT_TRUE(marks.front()->isVisible());
    }
  }
  EXPECT_EQ(udx, 2) << "one in each default list";
  EXPECT_EQ(tcp, 2);
}

// The status card shows AutoNAT's verdict once the coordinator tells one,
// as plain text in the page's language, and hides it while none is known.
TEST(P2PSettingsViewTest, TheStatusCardShowsTheReachability) {
  std::string language = "en";
  auto formats = [&language] { return formatsIn(language); };
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  Lifetime life;
  std::optional<std::string> verdict;
  P2PSettingsScreen::Deps deps;
  deps.network = [] {
    NetworkStateFacts facts;
    facts.running = true;
    return facts;
  };
  deps.peerId = [] { return std::optional<std::string>("12D3KooWQm7xfu4GzXQk2Xw1r8bHdMTtz9Lhe4Yv"); };
  deps.reachability = [&verdict] { return verdict; };
  deps.snacks = queue->handle();
  deps.formats = formats;
  P2PSettingsView view(std::make_unique<P2PSettingsScreen>(std::move(deps), life.ref()), formats);
  view.resize(720, 900);
  view.show();
  QLabel* line = view.findChild<QLabel*>("p2p-reachability");
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->isVisible());
  const l10n::AppLocalizations en(*l10n::catalogueNamed("en"));
  verdict = "private";
  view.model().coordinatorChanged();
  QCoreApplication::processEvents();
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->text().toStdString(), en.p2pSettingsReachabilityPrivate());
  EXPECT_EQ(line->textFormat(), Qt::PlainText);
  language = "ja";
  announceLanguageChange(&view);
  QCoreApplication::processEvents();
  line = view.findChild<QLabel*>("p2p-reachability");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text().toStdString(),
            l10n::AppLocalizations(*l10n::catalogueNamed("ja")).p2pSettingsReachabilityPrivate());
  verdict = std::nullopt;
  view.model().coordinatorChanged();
  QCoreApplication::processEvents();
  EXPECT_FALSE(line->isVisible());
}

// The peer network's page in the settings pane of a window at its smallest
// frame and at 1280 x 800, in English and Arabic: the page takes the whole
// right side (up to its widest), nothing on it is wider than the list it
// scrolls in, and both switches of the connections card are wholly in view.
TEST(SettingsPaneLayoutTest, ThePeerNetworkPageFitsTheRoomTheWindowGivesIt) {
  struct Case {
    const char* language;
    QSize window;
  };
  const Case cases[] = {{"en", QSize(960, 600)}, {"ar", QSize(960, 600)}, {"en", QSize(1280, 800)}, {"ar", QSize(1280, 800)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " at " + std::to_string(c.window.width()) + " x " +
                 std::to_string(c.window.height()));
    ShellWindow w(c.language);
    w.window->resize(c.window);
    w.model->go("settings");
    ASSERT_TRUE(waitUntil([&] { return w.pane() != nullptr; }));
    w.pane()->model().select("p2p");
    P2PSettingsView* view = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      Navigator* nav = w.categories();
      auto* page = nav ? dynamic_cast<WidgetPage*>(nav->first().page()) : nullptr;
      view = page ? dynamic_cast<P2PSettingsView*>(page->widget()) : nullptr;
      return view != nullptr && view->isVisible();
    }));
    // The closed cards open, so what they hold counts too.
    for (auto* header : view->findChildren<QPushButton*>("settings-expand")) header->setChecked(true);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QWidget* content = w.pane()->content();
    ASSERT_NE(content, nullptr);
    // The right side is the pane less its category column, 220 wide.
    EXPECT_GE(content->width(), std::min(SettingsPane::kContentMaxWidth, w.pane()->width() - 221))
        << "the page is laid out narrower than its room";
    auto* scroll = view->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QWidget* body = scroll->widget();
    EXPECT_LE(body->width(), scroll->viewport()->width()) << "the page is wider than its list";
    for (const char* name : {"Enable Relay", "Enable Hole Punching"}) {
      SCOPED_TRACE(name);
      const l10n::AppLocalizations t(*l10n::catalogueNamed(c.language));
      const std::string title = std::string(name) == "Enable Relay" ? t.p2pSettingsRelay() : t.p2pSettingsHolePunching();
      QCheckBox* toggle = nullptr;
      for (QCheckBox* box : view->findChildren<QCheckBox*>()) {
        if (box->accessibleName().toStdString() == title) toggle = box;
      }
      ASSERT_NE(toggle, nullptr);
      const QRect shown(toggle->mapTo(scroll->viewport(), QPoint(0, 0)), toggle->size());
      EXPECT_GE(shown.left(), 0) << "cut on the left";
      EXPECT_LE(shown.right(), scroll->viewport()->width() - 1) << "cut on the right";
    }
  }
}

}  // namespace settings_views_test
}  // namespace qm::ui
