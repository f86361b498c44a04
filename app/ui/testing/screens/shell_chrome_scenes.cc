// The shell's chrome ("shell-chrome-…"): the window with its toolbar, its
// sidebar (wallets with their badge, unseen counts, on-the-way clock and
// balances, the agents' rows) and the network footer with the own peer id,
// in every scene language, in Light and Blue Dark One ("shell-chrome-owed-…"
// with a wallet made offline whose history is not checked yet,
// "shell-chrome-owed-selected-…" with that wallet's pane shown); and the
// settings pane
// with a stand-in screen for every category, in every scene language; and
// every state the network footer says, at the sidebar's width, in each of
// the fifteen languages ("shell-footer-states-<language>").

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/startup/later_services.h"
#include "app/services/startup/quiet_coordinator.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/chrome_row.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/settings_pane_model.h"
#include "app/ui/shell/model/shell_chrome.h"
#include "app/ui/shell/settings_pane.h"
#include "app/ui/settings/p2p_settings_view.h"
#include "app/ui/core/motion_policy.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/style/motion.h"
#include "app/ui/shell/shell_chrome_view.h"
#include "app/ui/shell/shell_sidebar.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/services/network_state_test_support.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/scene_wallet_service.h"
#include "app/ui/testing/screens/themed_scene.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/widgets/model/network_state.h"
#include "app/ui/widgets/model/network_state_test_support.h"
#include "app/ui/widgets/widget_parts.h"
#include "platform/log/errors.h"

namespace qm::ui::screens {

namespace {

class ChromeTracker final : public app::IncomingPaymentTracker {
 public:
  std::int64_t unseenFor(const std::string& walletId) const override {
    if (walletId == "savings") return 3;
    if (walletId == "shop") return 120;
    return 0;
  }
};

class ChromeAgentAccess final : public app::AgentAccessService {
 public:
  bool enabled() const override { return true; }
  bool isRunning() const override { return true; }
  Future<void> load() override { return makeReadyFuture(); }
  Future<void> start() override { return makeReadyFuture(); }
};

class ChromeWaiting final : public AgentRequestsWaiting {
 public:
  std::int64_t waiting() const override { return 2; }
};

// How the network stands beside the chrome: headers synced from Bitcoin
// peers and the peer network's relay and peers reached; nothing outside
// reached at all; only a header service that answers too slowly, no
// Bitcoin peer and no peer of the peer network answering; or only the
// block explorer answering.
enum class ChromeNetwork { online, offline, serviceSlow, explorerOnly };

class ChromeSync final : public app::NetworkSyncStatusProvider {
 public:
  explicit ChromeSync(ChromeNetwork network) : network_(network) {}
  app::HeaderSyncFacts headerFacts() const override {
    app::HeaderSyncFacts facts;
    if (network_ == ChromeNetwork::offline || network_ == ChromeNetwork::explorerOnly) {
      facts.offline = true;
      facts.headerServiceFailed = true;
      facts.bitcoinPeersUnreachable = true;
      if (network_ == ChromeNetwork::explorerOnly) facts.explorer = wallet::ServiceAnswer::answered;
    } else if (network_ == ChromeNetwork::serviceSlow) {
      facts.headerServiceFailed = true;
      facts.headerServiceSlow = true;
      facts.bitcoinPeersUnreachable = true;
    } else {
      facts.syncComplete = true;
      facts.overallProgress = 1;
      facts.peerCount = 8;
      facts.bestHeight = 876'543;
      facts.headerHeight = 876'543;
    }
    return facts;
  }

 private:
  ChromeNetwork network_;
};

// Holds an own peer id and does nothing else.
class ChromeCoordinator final : public app::testing::QuietCoordinator {
 public:
  std::optional<std::string> peerId() const override {
    return std::string("12D3KooWQm8ZrTfLkN2vYbXcE4sHdJ9pWq7uRt");
  }
  // Its peer network runs, with the relay and two peers connected, or
  // (offline) with none of them reached.
  bool isRunning() const override { return true; }
  std::int64_t connectedPeers() const override { return offline ? 0 : 3; }
  bool offline = false;
};

app::WalletInfo demoWallet(std::string id, std::string name, std::int64_t balance, std::int64_t pending) {
  app::WalletInfo wallet;
  wallet.walletId = std::move(id);
  wallet.name = std::move(name);
  wallet.confirmedSats = BigInt(balance);
  wallet.pendingSats = BigInt(pending);
  return wallet;
}

// A stand-in page: its title large (written again on a change of language,
// as a page of the program writes its own), a line under it.
QWidget* demoPage(const std::function<QString()>& title, const QString& line) {
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(32, 28, 32, 28);
  layout->setSpacing(10);
  // Plain labels in the window's text colour, whatever theme the window has.
  auto* heading = new QLabel(page);
  setPlainText(*heading, title());
  followLanguage(heading, [heading, title] { setPlainText(*heading, title()); });
  QFont font = heading->font();
  font.setPixelSize(22);
  font.setBold(true);
  heading->setFont(font);
  layout->addWidget(heading);
  auto* body = new QLabel(page);
  setPlainText(*body, line);
  body->setWordWrap(true);
  layout->addWidget(body);
  layout->addStretch(1);
  return page;
}

struct ChromeState {
  // The started facade of a wallet made offline, whose history is owed.
  std::shared_ptr<SceneWalletService> started;
  Services services;
  std::string language;
  std::unique_ptr<DesktopShellModel> model;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  Lifetime life;
};

// The peer network's own page, as the settings pane shows it.
QWidget* peerNetworkPage(ChromeState* state) {
  const std::function<l10n::Formats()> formats = sceneFormatsNow(state->language);
  P2PSettingsScreen::Deps deps;
  // The same facts as the footer beside it.
  deps.network = [state] { return networkStateFacts(state->services); };
  deps.peerId = [] { return std::optional<std::string>("12D3KooWQm7xfu4GzXQk2Xw1r8bHdMTtz9Lhe4Yv"); };
  deps.reachability = [] { return std::optional<std::string>("private"); };
  deps.snacks = state->snacks->handle();
  deps.formats = formats;
  return new P2PSettingsView(std::make_unique<P2PSettingsScreen>(std::move(deps), state->life.ref()), formats);
}

SceneInstance buildChrome(BuiltInTheme themeId, std::string language, bool settings, bool peerNetwork = false,
                          ChromeNetwork network = ChromeNetwork::online, bool owed = false,
                          bool owedSelected = false) {
  auto state = std::make_shared<ChromeState>();
  state->language = language;
  std::optional<std::string> owedId;
  if (owed) {
    state->started = std::make_shared<SceneWalletService>();
    state->started->facade->setNetworkState(
        std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::offline()));
    owedId = state->started->facade->startWalletImport(20, {}, "Old savings", std::nullopt,
                                                       host::secretText("tprvSceneKey"), true);
    state->started->importCompleted(*owedId, true);
    state->services.provide<app::BitcoinWalletService>(state->started->facade);
  }
  if (peerNetwork) {
    // The page at rest, not in the middle of its entrance, under the
    // application's theme and direction as the program sets them.
    auto policy = std::make_shared<MotionPolicy>();
    policy->setEnvironmentAsks(true);
    setApplicationMotionPolicy(policy);
    applyApplicationTheme(withSharedComponentThemes(*desktopTheme(*builtInThemeData(themeId))));
    QGuiApplication::setLayoutDirection(sceneDirection(language));
  }
  state->services.provide<app::IncomingPaymentTracker>(std::make_shared<ChromeTracker>());
  state->services.provide<app::AgentAccessService>(std::make_shared<ChromeAgentAccess>());
  state->services.provide<AgentRequestsWaiting>(std::make_shared<ChromeWaiting>());
  state->services.provide<app::NetworkSyncStatusProvider>(std::make_shared<ChromeSync>(network));
  auto coordinator = std::make_shared<ChromeCoordinator>();
  coordinator->offline = network != ChromeNetwork::online;
  state->services.provide<app::TollamereP2PCoordinator>(coordinator);
  using Title = std::string (l10n::AppLocalizations::*)() const;
  DesktopShellModel::Deps deps;
  auto pane = [language](Title title) -> ShellRoutes::PaneRoot {
    return [language, title](const PageContext&, DesktopShellModel&) -> std::unique_ptr<Page> {
      return std::make_unique<WidgetPage>(demoPage(
          [language, title] { return fromUtf8((l10n::AppLocalizations(sceneFormats(language).words()).*title)()); },
          QString()));
    };
  };
  deps.routes.overview = pane(&l10n::AppLocalizations::desktopOverview);
  deps.routes.activity = pane(&l10n::AppLocalizations::desktopActivityLabel);
  deps.routes.wallets = pane(&l10n::AppLocalizations::desktopAllWallets);
  deps.routes.contacts = pane(&l10n::AppLocalizations::desktopSidebarContacts);
  deps.routes.profile = pane(&l10n::AppLocalizations::desktopSidebarProfile);
  deps.routes.agentRequests = pane(&l10n::AppLocalizations::desktopAgentRequests);
  deps.routes.agentActivity = pane(&l10n::AppLocalizations::desktopAgentActivity);
  deps.routes.walletDetail = [](const PageContext&, const app::WalletInfo& w) -> std::unique_ptr<Page> {
    return std::make_unique<WidgetPage>(demoPage([name = fromUtf8(w.name)] { return name; }, QString()));
  };
  deps.routes.createWallet = [] {
    return Route<bool>{"create", widgetPage([](const PageContext&) { return new QWidget(); }), nullptr};
  };
  deps.routes.getPaidCode = [](const std::string&, const std::string&) {};
  deps.routes.sendFlow = [](Navigator*, std::function<void()>) {};
  for (const SettingsCategory& category : settingsCategories()) {
    const std::string id(category.id);
    deps.routes.settingsScreens[id] = widgetPage([language, id](const PageContext&) {
      return demoPage([language, id] { return fromUtf8(settingsCategoryTitle(sceneFormats(language).words(), id)); },
                      QStringLiteral("The settings of this category show here."));
    });
  }
  ChromeState* held = state.get();
  if (peerNetwork) {
    deps.routes.settingsScreens["p2p"] = widgetPage([held](const PageContext&) { return peerNetworkPage(held); });
  }
  connectSettingsPane(deps.routes);
  deps.loadWallets = [owedId] {
    std::vector<app::WalletInfo> wallets{demoWallet("everyday", "Everyday spending", 123'456'789, 1'500'000),
                                         demoWallet("savings", "Savings", 2'000'000'000, 0),
                                         demoWallet("shop", "Corner shop takings", 42'000, 0)};
    if (owedId) wallets.push_back(demoWallet(*owedId, "Old savings", 0, 0));
    return makeReadyFuture(std::move(wallets));
  };
  deps.designatedWallet = [] { return makeReadyFuture(std::optional<std::string>("everyday")); };
  ChromeState* raw = state.get();
  deps.catalogue = [raw] { return sceneFormats(raw->language).words(); };
  state->model = std::make_unique<DesktopShellModel>(std::move(deps));
  state->model->start();
  state->model->setPaletteOpener([] {});
  if (settings || peerNetwork) state->model->go("settings");
  if (owedSelected && owedId) state->model->go("wallet:" + *owedId);

  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Quillmoor"));
  applySceneTheme(window.get(), withSharedComponentThemes(*desktopTheme(*builtInThemeData(themeId))));
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  auto* shell = new DesktopShell(*state->model, window.get());
  layout->addWidget(shell);
  installShellChrome(*shell, state->services, sceneFormatsNow(raw->language));
  // As the program's shell host does on a change of language.
  onSceneLanguageChange(shell, [shell] { shell->refresh(); });
  if (peerNetwork) {
    Navigator* pane = state->model->builtPane("settings");
    auto* page = pane ? dynamic_cast<WidgetPage*>(pane->first().page()) : nullptr;
    if (auto* settingsPane = page ? dynamic_cast<SettingsPane*>(page->widget()) : nullptr) {
      settingsPane->model().select("p2p");
    }
  }
  // The window goes before the model its views read.
  return SceneInstance{{state}, std::move(window)};
}

std::vector<std::string> checkChrome(const QImage& image, QWidget* window) {
  std::vector<std::string> problems;
  const DesktopTokens tokens = DesktopTokens::of(*themeOf(window));
  const bool rtl = window->layoutDirection() == Qt::RightToLeft;
  const int sidebarX = rtl ? image.width() - 120 : 120;
  auto add = [&](const std::string& problem) {
    if (!problem.empty()) problems.push_back(problem);
  };
  add(testing::colourProblem(image, QPoint(image.width() / 2 - 250, 4), qcolor(tokens.toolbar), "toolbar"));
  add(testing::colourProblem(image, QPoint(sidebarX, image.height() - 120), qcolor(tokens.sidebar), "sidebar"));
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  // The settings list's names are painted whole, none cut by the column or
  // its scroll bar.
  for (QWidget* child : window->findChildren<QWidget*>()) {
    auto* pane = dynamic_cast<SettingsPane*>(child);
    if (pane == nullptr || !pane->isVisible()) continue;
    for (ChromeRow* row : pane->rows()) {
      if (row->fullWidth() > row->width()) problems.push_back("cut: " + row->label().toStdString());
    }
  }
  return problems;
}

// The facts of one of the footer's states, as the coordinator tells them,
// with an own peer id.
class FooterStateCoordinator final : public app::testing::QuietCoordinator {
 public:
  explicit FooterStateCoordinator(NetworkStateFacts facts) : facts_(std::move(facts)) {}
  std::optional<std::string> peerId() const override {
    return std::string("12D3KooWQm8ZrTfLkN2vYbXcE4sHdJ9pWq7uRt");
  }
  bool isRunning() const override { return facts_.running; }
  bool isSuspended() const override { return facts_.suspended; }
  std::int64_t connectedPeers() const override { return facts_.running ? facts_.peers : 0; }
  std::exception_ptr lastError() const override { return facts_.lastError; }

 private:
  NetworkStateFacts facts_;
};

// The header sync of one of the footer's states.
class FooterStateSync final : public app::NetworkSyncStatusProvider {
 public:
  explicit FooterStateSync(app::HeaderSyncFacts facts) : facts_(std::move(facts)) {}
  app::HeaderSyncFacts headerFacts() const override { return facts_; }

 private:
  app::HeaderSyncFacts facts_;
};

// A piece of the sidebar: its width and its colour.
class SidebarPiece final : public QWidget {
 public:
  explicit SidebarPiece(QWidget* parent) : QWidget(parent) { setFixedWidth(ShellSidebar::kWidth); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), qcolor(DesktopTokens::of(*themeOf(this)).sidebar));
  }
};

// Every state the footer says, one footer each over the facts that make
// it, in three columns.
SceneInstance buildFooterStates(std::string language) {
  auto services = std::make_shared<std::vector<std::unique_ptr<Services>>>();
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Quillmoor"));
  applySceneTheme(window.get(), withSharedComponentThemes(*desktopTheme(*builtInThemeData(BuiltInTheme::light))));
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* grid = new QGridLayout(window.get());
  grid->setContentsMargins(16, 16, 16, 16);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(12);
  std::vector<NetworkFooter*> footers;
  const std::vector<testing::FooterStateRow> rows = testing::everyFooterState();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto& registry = services->emplace_back(std::make_unique<Services>());
    registry->provide<app::TollamereP2PCoordinator>(std::make_shared<FooterStateCoordinator>(rows[i].facts));
    registry->provide<app::NetworkSyncStatusProvider>(std::make_shared<FooterStateSync>(rows[i].facts.sync));
    auto* piece = new SidebarPiece(window.get());
    auto* column = new QVBoxLayout(piece);
    column->setContentsMargins(0, 0, 0, 0);
    auto* footer = new NetworkFooter(*registry, [language] { return sceneFormats(language).words(); }, piece);
    column->addWidget(footer);
    footers.push_back(footer);
    grid->addWidget(piece, static_cast<int>(i / 3), static_cast<int>(i % 3), Qt::AlignTop);
  }
  grid->setRowStretch(static_cast<int>((rows.size() + 2) / 3), 1);
  onSceneLanguageChange(window.get(), [footers] {
    for (NetworkFooter* footer : footers) footer->sync();
  });
  // The window goes before the registries its footers read.
  return SceneInstance{{services}, std::move(window)};
}

// Every footer at the sidebar's width (the shot's own check finds a label
// cut there).
std::vector<std::string> checkFooterStates(const QImage&, QWidget* window) {
  std::vector<std::string> problems;
  int footers = 0;
  for (QWidget* child : window->findChildren<QWidget*>()) {
    auto* footer = dynamic_cast<NetworkFooter*>(child);
    if (footer == nullptr) continue;
    ++footers;
    if (footer->width() != ShellSidebar::kWidth) {
      problems.push_back("a footer is " + std::to_string(footer->width()) + " px wide, not the sidebar's width");
    }
  }
  if (footers == 0) problems.push_back("no footer shown");
  return problems;
}

}  // namespace

std::vector<Scene> shellChromeScenes() {
  std::vector<Scene> scenes;
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      const std::string name = "shell-chrome-" + std::string(builtInThemeName(theme)) + "-" + language;
      scenes.push_back(Scene{name, QSize(1280, 760),
                             [theme, language] { return buildChrome(theme, language, false); }, checkChrome});
    }
    // A wallet made offline, its history not checked yet: its row shows no
    // figure.
    for (const char* language : sceneLanguages()) {
      const std::string name = "shell-chrome-owed-" + std::string(builtInThemeName(theme)) + "-" + language;
      scenes.push_back(Scene{name, QSize(1280, 760),
                             [theme, language] {
                               return buildChrome(theme, language, false, false, ChromeNetwork::online, true);
                             },
                             checkChrome});
    }
    // That wallet's pane shown: its selected row gives the name its room,
    // the words for its balance giving way.
    for (const char* language : sceneLanguages()) {
      const std::string name = "shell-chrome-owed-selected-" + std::string(builtInThemeName(theme)) + "-" + language;
      scenes.push_back(Scene{
          name, QSize(1280, 760),
          [theme, language] { return buildChrome(theme, language, false, false, ChromeNetwork::online, true, true); },
          checkChrome});
    }
    // The settings column in every language: its width follows the
    // language's longest name; in the lower windows (1280 x 720 and the
    // smallest) the list scrolls, its bar beside the names.
    for (const char* language : sceneLanguages()) {
      const std::string name = "shell-chrome-settings-" + std::string(builtInThemeName(theme)) + "-" + language;
      scenes.push_back(Scene{name, QSize(1280, 760),
                             [theme, language] { return buildChrome(theme, language, true); }, checkChrome});
      for (const auto& [frame, size] : {std::pair<const char*, QSize>{"720", QSize(1280, 720)},
                                        std::pair<const char*, QSize>{"smallest", QSize(960, 600)}}) {
        scenes.push_back(Scene{"shell-chrome-settings-" + std::string(frame) + "-" +
                                   std::string(builtInThemeName(theme)) + "-" + language,
                               size, [theme, language] { return buildChrome(theme, language, true); }, checkChrome});
      }
    }
    // The peer network's page in the pane, at the window's smallest frame and
    // at 1280 x 800.
    for (const char* language : {"en", "ar", "ja"}) {
      for (const auto& [frame, size] : {std::pair<const char*, QSize>{"smallest", QSize(960, 600)},
                                        std::pair<const char*, QSize>{"1280", QSize(1280, 800)}}) {
        scenes.push_back(Scene{"shell-chrome-p2p-" + std::string(frame) + "-" + std::string(builtInThemeName(theme)) +
                                   "-" + language,
                               size, [theme, language] { return buildChrome(theme, language, true, true); },
                               checkChrome});
      }
      // With nothing outside reachable, with only a header service that
      // answers too slowly, and with only the block explorer answering: the
      // page and the footer beside it name the same state.
      scenes.push_back(Scene{"shell-chrome-p2p-explorer-only-" + std::string(builtInThemeName(theme)) + "-" + language,
                             QSize(1280, 800),
                             [theme, language] {
                               return buildChrome(theme, language, true, true, ChromeNetwork::explorerOnly);
                             },
                             checkChrome});
      scenes.push_back(Scene{"shell-chrome-p2p-service-slow-" + std::string(builtInThemeName(theme)) + "-" + language,
                             QSize(1280, 800),
                             [theme, language] {
                               return buildChrome(theme, language, true, true, ChromeNetwork::serviceSlow);
                             },
                             checkChrome});
      scenes.push_back(Scene{"shell-chrome-p2p-offline-" + std::string(builtInThemeName(theme)) + "-" + language,
                             QSize(1280, 800),
                             [theme, language] {
                               return buildChrome(theme, language, true, true, ChromeNetwork::offline);
                             },
                             checkChrome});
    }
  }
  for (std::string_view locale : l10n::catalogueLocaleNames()) {
    // The pseudo-locales stretch and turn the English texts on purpose.
    if (locale.find('_') != std::string_view::npos) continue;
    const std::string language(locale);
    scenes.push_back(Scene{"shell-footer-states-" + language, QSize(780, 560),
                           [language] { return buildFooterStates(language); }, checkFooterStates});
  }
  return scenes;
}

}  // namespace qm::ui::screens
