// The overview and wallets panes over demo data ("overview-<theme>-<language>"
// and "wallets-<theme>-<language>"), in Light and Blue Dark One, in English,
// Arabic and Japanese; "overview-behind-…" with the wallet's figures behind
// its records, "overview-offline-…" with nothing on the network answering,
// "overview-retried-…" the same after a retry that found nothing, and
// "overview-peers-down-…" with the peer network's start failed,
// "overview-alone-…" with it running and nothing answering yet; each of
// these also as "…-small-…" at the pane's size in the smallest window;
// "overview-small-…" the pane so in every language; "overview-no-wallet-…"
// before any wallet was made; "overview-owed-…" with one wallet's history
// not checked yet beside two checked ones, "overview-owed-only-…" with the
// only wallet's so, offline, and no payment read of it (the empty list says
// what its history waits for); "wallets-history-…" the wallets list with one
// wallet's history owed and another's being checked, "wallets-retry-…" with
// a failed lookup and failing transactions waiting for their next try,
// "wallets-queued-…" with one wallet's import waiting its turn behind
// another's that checks its history; "overview-held-…" and "wallets-held-…"
// while a deletion under way could not be read.

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/models/app_error.h"
#include "app/models/contact.h"
#include "app/models/counterparty.h"
#include "app/ui/core/navigator.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/overview_pane_model.h"
#include "app/ui/shell/model/wallets_pane_model.h"
#include "app/ui/shell/model/window_frames.h"
#include "app/ui/shell/overview_pane_view.h"
#include "app/ui/shell/shell_sidebar.h"
#include "app/ui/shell/shell_toolbar.h"
#include "app/ui/shell/wallets_pane_view.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/themed_scene.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/theme/shared_component_themes.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui::screens {

namespace {

struct PaneDemo {
  std::string language;
  std::vector<std::string> wallets;   // three wallet names
  std::vector<std::string> contacts;  // four contact names
};

PaneDemo paneDemoFor(const std::string& language) {
  if (language == "ar") {
    return {"ar",
            {"\u0627\u0644\u064A\u0648\u0645\u064A", "\u0627\u0644\u0645\u062F\u062E\u0631\u0627\u062A",
             "\u0635\u0646\u062F\u0648\u0642 \u0627\u0644\u0648\u0643\u064A\u0644"},
            {"\u0639\u0644\u064A \u062D\u0633\u0646", "\u0645\u0631\u064A\u0645",
             "\u0645\u0642\u0647\u0649 \u0627\u0644\u0632\u0627\u0648\u064A\u0629", "\u0627\u0644\u0645\u0643\u062A\u0628\u0629"}};
  }
  if (language == "ja") {
    return {"ja",
            {"\u666E\u6BB5\u4F7F\u3044", "\u8CAF\u91D1", "\u30A8\u30FC\u30B8\u30A7\u30F3\u30C8\u7528"},
            {"\u3055\u304F\u3089", "\u5065\u592A", "\u89D2\u306E\u30B3\u30FC\u30D2\u30FC\u5E97", "\u672C\u5C4B"}};
  }
  // Other languages (th, the pseudo-locales) show their own texts over the
  // English demo names.
  return {language, {"Everyday", "Savings", "Agent box"}, {"Ann Example", "Bea", "Corner coffee", "Bookshop"}};
}

std::shared_ptr<const Theme> paneTheme(BuiltInTheme theme) {
  return withSharedComponentThemes(*desktopTheme(*builtInThemeData(theme)));
}

l10n::Formats paneFormats(const std::string& language) { return sceneFormats(language); }

std::vector<app::WalletInfo> demoWallets(const PaneDemo& demo) {
  std::vector<app::WalletInfo> wallets;
  const std::int64_t balances[] = {123'450'000, 350'000'000, 0};
  const std::int64_t onTheWay[] = {0, 5'000'000, 0};
  const char* types[] = {"hd", "hd", "wif"};
  for (int i = 0; i < 3; ++i) {
    app::WalletInfo wallet;
    wallet.walletId = "w" + std::to_string(i + 1);
    wallet.name = demo.wallets[static_cast<std::size_t>(i)];
    wallet.walletType = types[i];
    wallet.confirmedSats = BigInt(balances[i]);
    wallet.availableSats = BigInt(balances[i]);
    wallet.pendingSats = BigInt(onTheWay[i]);
    wallet.createdAt = DateTime::local(2025, 3 + i * 2, 4 + i * 9, 10, 30);
    wallets.push_back(std::move(wallet));
  }
  return wallets;
}

// Names the demo's counterparties: a contact by its marker, else the
// address.
class DemoResolver final : public app::CounterpartyResolver {
 public:
  explicit DemoResolver(std::vector<std::string> contacts) : contacts_(std::move(contacts)) {}
  Future<app::Counterparty> resolve(std::optional<std::string> address, std::optional<std::string> marker) override {
    app::Counterparty party;
    if (marker && marker->rfind("contact-", 0) == 0) {
      party.kind = app::CounterpartyKind::contact;
      party.label = contacts_[static_cast<std::size_t>(std::stoi(marker->substr(8))) % contacts_.size()];
    } else if (marker) {
      return makeReadyFuture(app::Counterparty::peer(*marker));
    } else if (address) {
      party.kind = app::CounterpartyKind::address;
      party.label = *address;
    }
    return makeReadyFuture(party);
  }
  Future<app::Counterparty> forPeer(std::string peerId) override {
    return makeReadyFuture(app::Counterparty::peer(peerId));
  }

 private:
  std::vector<std::string> contacts_;
};

std::vector<app::TransactionInfo> demoPayments(const std::string& walletId, int offset) {
  struct Row {
    int minutesAgo;
    bool incoming;
    std::int64_t amount;
    const char* status;
    std::int64_t confirmations;
    const char* marker;
    bool toSelf;
  };
  const Row rows[] = {
      {4, true, 250'000, "seenOnNetwork", 0, "contact-0", false},
      {38, false, 12'500, "broadcast", 0, "contact-2", false},
      {95, true, 1'000'000, "confirmed", 3, nullptr, false},
      {240, false, 20'000, "confirmed", 12, nullptr, true},
      {800, false, 75'000, "confirmed", 40, "contact-1", false},
      {2000, true, 4'000, "failed", 0, "3c9a1f7be2d4", false},
  };
  std::vector<app::TransactionInfo> out;
  const DateTime now = EventLoop::current() != nullptr ? EventLoop::current()->wallNow() : DateTime::now();
  int index = 0;
  for (const Row& row : rows) {
    app::TransactionInfo tx;
    tx.txid = walletId + "-" + std::to_string(index++);
    tx.walletId = walletId;
    tx.isIncoming = row.incoming;
    tx.isOutgoing = !row.incoming;
    tx.amount = BigInt(row.toSelf ? 250 : row.amount);
    tx.fee = BigInt(row.toSelf ? 250 : 120);
    tx.totalOutput = BigInt(row.amount);
    tx.status = row.status;
    tx.confirmations = row.confirmations;
    tx.time = now - Duration::minutes(row.minutesAgo + offset);
    if (row.marker) tx.counterpartyMarker = std::string(row.marker);
    tx.primaryCounterparty = "1BoatSLRHtKNngkdXEeobR76b53LETtpyT";
    out.push_back(std::move(tx));
  }
  return out;
}

struct PaneSceneState {
  std::unique_ptr<Navigator> navigator;
};

std::unique_ptr<Navigator> sceneNavigator() {
  return std::make_unique<Navigator>(
      AnyRoute(Route<NoResult>{"scene", widgetPage([](const PageContext&) { return new QWidget(); }), nullptr}));
}

std::unique_ptr<QWidget> paneWindow(BuiltInTheme theme, const std::string& language) {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Quillmoor");
  window->setAutoFillBackground(true);
  applySceneTheme(window.get(), paneTheme(theme));
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  return window;
}

// What the network card shows: syncing; the wallet's read model stopped at
// a change it could not apply; nothing on the network answering; the peer
// network's start failed while the chain syncs; nothing answering after a
// retry; the peer network running with nothing outside answering yet; a
// header service answering with an error, or too slowly; only the block
// explorer answering, before and after a retry.
enum class NetworkScene {
  syncing,
  behind,
  offline,
  peersDown,
  retried,
  alone,
  serviceError,
  serviceSlow,
  explorerOnly,
  explorerRetried,
};

// Whose history is not checked: none; the agent box's, made offline, beside
// two checked wallets; or that of the only wallet there is.
enum class OwedScene { none, one, only };

SceneInstance buildOverview(BuiltInTheme theme, const std::string& language,
                            NetworkScene network = NetworkScene::syncing, bool withWallets = true,
                            OwedScene owed = OwedScene::none, bool held = false, bool keyless = false) {
  const PaneDemo demo = paneDemoFor(language);
  auto state = std::make_shared<PaneSceneState>();
  state->navigator = sceneNavigator();
  auto window = paneWindow(theme, language);

  OverviewPaneModel::Deps deps;
  deps.recent = [owed](std::string walletId, std::int64_t limit) {
    // A wallet made offline has read no payment yet.
    if (owed != OwedScene::none && walletId == "w3") return makeReadyFuture(std::vector<app::TransactionInfo>());
    std::vector<app::TransactionInfo> rows = demoPayments(walletId, walletId == "w1" ? 0 : walletId == "w2" ? 17 : 31);
    if (static_cast<std::int64_t>(rows.size()) > limit) rows.resize(static_cast<std::size_t>(limit));
    return makeReadyFuture(std::move(rows));
  };
  deps.chainTip = [] {
    const DateTime now = EventLoop::current() != nullptr ? EventLoop::current()->wallNow() : DateTime::now();
    return makeReadyFuture(std::optional<app::ChainTipRecord>(app::ChainTipRecord{
        "00000000000000000a3f9c1be4d27a88e0f6b2c4d9e1f3a5b7c9d1e3f5a7b9c1", 876'543, 876'544,
        now - Duration::minutes(7)}));
  };
  deps.contacts = [demo] {
    std::vector<app::Contact> contacts;
    for (std::size_t i = 0; i < demo.contacts.size(); ++i) {
      app::Contact contact;
      contact.name = demo.contacts[i];
      contact.peerId = "peer-" + std::to_string(i);
      contacts.push_back(std::move(contact));
    }
    return makeReadyFuture(std::move(contacts));
  };
  deps.resolver = [demo] { return std::make_shared<DemoResolver>(demo.contacts); };

  OverviewFeeds feeds;
  std::vector<app::WalletInfo> wallets;
  if (withWallets) wallets = demoWallets(demo);
  if (owed == OwedScene::only) wallets.erase(wallets.begin(), wallets.begin() + 2);
  // The savings listed without their keys here: nothing of them in the
  // total.
  if (keyless) wallets.at(1).keysOnDevice = false;
  if (owed != OwedScene::none) {
    // Offline, the owed history waits for the block explorer.
    const bool answers = network != NetworkScene::offline && network != NetworkScene::retried;
    feeds.history = [answers](const std::string& id) {
      WalletHistoryState state(id == "w3" ? WalletHistory::owed : WalletHistory::checked);
      state.networkAnswers = answers;
      return state;
    };
  }
  // As the program sums them: the wallets whose history is checked.
  feeds.balance = [wallets, history = feeds.history, held] {
    return OverviewFeeds::Balance{
        false,
        historyTotal(
            wallets, history, [](const app::WalletInfo& w) { return w.availableSats; },
            [](const app::WalletInfo& w) { return w.pendingSats; }),
        !held};
  };
  feeds.network = [network] {
    NetworkPanelFacts facts;
    if (network == NetworkScene::behind) {
      facts.readModelBehind = app::ReadModelLag{"wallet.utxo.received", "Bad state: disk I/O error"};
    }
    facts.running = true;
    facts.peers = 3;
    facts.sync.overallProgress = 0.734;
    facts.sync.headerSource = app::HeaderSource::peers;
    facts.sync.bestHeight = 876'600;
    facts.sync.headerHeight = 876'543;
    facts.sync.peerCount = 8;
    const bool offline = network == NetworkScene::offline || network == NetworkScene::retried;
    // The header service answers every request with HTTP 500, no Bitcoin
    // peer answers and the peer network reached no relay: reached, not
    // offline.
    const bool serviceError = network == NetworkScene::serviceError;
    // Or it takes every request and answers too slowly.
    const bool serviceSlow = network == NetworkScene::serviceSlow;
    // Or no source of headers is reached, and only the block explorer
    // answers.
    const bool explorerOnly = network == NetworkScene::explorerOnly || network == NetworkScene::explorerRetried;
    if (offline || serviceError || serviceSlow || explorerOnly || network == NetworkScene::peersDown) {
      facts.running = false;
      facts.peers = 0;
      facts.lastError =
          std::make_exception_ptr(StateError("Failed to start DHT: SocketException: Network is unreachable"));
    }
    if (offline || serviceError || serviceSlow || explorerOnly) {
      facts.sync = app::HeaderSyncFacts{};
      facts.sync.headerSource = app::HeaderSource::waitingForPeers;
      facts.sync.offline = offline || explorerOnly;
      if (explorerOnly) facts.sync.explorer = wallet::ServiceAnswer::answered;
      facts.sync.peerNetworkDown = true;
      facts.sync.bitcoinPeersUnreachable = true;
      facts.sync.headerServiceFailed = true;
      facts.sync.headerServiceAnsweredError = serviceError;
      facts.sync.headerServiceSlow = serviceSlow;
    }
    if (network == NetworkScene::retried || network == NetworkScene::explorerRetried) {
      facts.sync.lastRetryFailedAt = loopNow() - Duration::minutes(2);
    }
    if (network == NetworkScene::alone) {
      // The peer network runs, nothing outside answers yet, and its mailbox
      // did not answer either (a failure the card does not show as an
      // error: it is not the network's state).
      facts.peers = 0;
      facts.lastError = std::make_exception_ptr(StateError("Bellwake: Could not reach the relay"));
      facts.sync = app::HeaderSyncFacts{};
      facts.sync.headerSource = app::HeaderSource::waitingForPeers;
      facts.sync.isIndeterminate = true;
    }
    return facts;
  };
  feeds.retryNetwork = [] {};
  feeds.chain = [] {
    ChainPanelFacts facts;
    facts.network = "main";
    facts.cdnBaseUrlForNetwork = "https://headers.quillmoor.example/v1";
    facts.cdnBaseUrl = "https://headers.quillmoor.example/v1";
    facts.activeNodes = {"node1.quillmoor.example:8333"};
    return facts;
  };
  feeds.isOnline = [](const std::string& peerId) { return peerId == "peer-0" || peerId == "peer-2"; };
  feeds.onShowActivity = [] {};
  feeds.onShowContacts = [] {};
  feeds.onCreateWallet = [] {};

  WalletsView view;
  if (withWallets) {
    view.wallets = wallets;
    view.brc100WalletId = "w1";
  }
  if (held) view.notListed = app::AppError(app::ErrorCode::keychainLocked);
  view.listNumber = 1;
  auto model = std::make_unique<OverviewPaneModel>(std::move(deps), std::move(view));
  const std::string formatsLanguage = language;
  auto* pane = new OverviewPaneView(std::move(model), std::move(feeds),
                                    [formatsLanguage] { return paneFormats(formatsLanguage); }, *state->navigator,
                                    window.get());
  window->layout()->addWidget(pane);
  return SceneInstance{{state}, std::move(window)};
}

// `historyPending`: the WIF wallet was made offline and its history waits
// for the network, and the savings wallet's import is checking its history.
// `backingOff`: the network answers, the WIF wallet's last lookup failed
// and the savings wallet's transactions keep failing, each waiting for its
// next try. `waitingTurn`: the savings wallet's import is checking its
// history and the WIF wallet's waits its turn behind it. `held`: the
// keychain holding the deletions under way is locked, so no wallet is
// listed. `kept`: some of the record of the deletions under way did not
// read and was kept, another wallet is held for a deletion a later version
// recorded, a third for the record that did not read, and the WIF wallet's
// keys are not on this device.
SceneInstance buildWallets(BuiltInTheme theme, const std::string& language, bool historyPending = false,
                           bool backingOff = false, bool waitingTurn = false, bool held = false, bool kept = false) {
  const PaneDemo demo = paneDemoFor(language);
  auto state = std::make_shared<PaneSceneState>();
  state->navigator = sceneNavigator();
  auto window = paneWindow(theme, language);

  WalletsPaneModel::Deps deps;
  deps.getActiveWalletId = [] { return makeReadyFuture(std::optional<std::string>("w1")); };
  deps.setActiveWalletId = [](std::string) { return makeReadyFuture(); };
  deps.agentWalletIds = [] { return makeReadyFuture(std::vector<std::string>{"w3"}); };
  const std::string formatsLanguage = language;
  deps.formats = [formatsLanguage] { return paneFormats(formatsLanguage); };
  deps.navigator = state->navigator.get();
  deps.createWallet = [] {
    return Route<bool>{"create", widgetPage([](const PageContext&) { return new QWidget(); }), nullptr};
  };
  deps.importOptions = [](Navigator&, std::function<void()>) {};
  // The savings wallet was imported from a recovery phrase: stored as an
  // xpriv, listed as the HD wallet its own page names.
  deps.phraseImports = [](std::vector<app::WalletInfo>) {
    return makeReadyFuture(std::set<std::string>{"w2"});
  };
  if (historyPending) {
    deps.history = [](const std::string& id) {
      if (id == "w3") return WalletHistoryState(WalletHistory::owed);
      return WalletHistoryState(id == "w2" ? WalletHistory::checking : WalletHistory::checked);
    };
  }
  if (backingOff) {
    deps.history = [](const std::string& id) {
      if (id == "w1") return WalletHistoryState();
      WalletHistoryState state(WalletHistory::owed);
      state.nextTryAt = DateTime::local(2026, 3, 1, 14, 35);
      if (id == "w3") state.lastErrorCode = app::ErrorCode::chainServiceUnreachable;
      if (id == "w2") state.transactionsFailed = 3;
      return state;
    };
  }
  if (waitingTurn) {
    deps.history = [ahead = demo.wallets[1]](const std::string& id) {
      if (id == "w2") return WalletHistoryState(WalletHistory::checking);
      if (id != "w3") return WalletHistoryState();
      WalletHistoryState state(WalletHistory::queued);
      state.waitsBehind = ahead;
      return state;
    };
  }
  WalletsView view;
  if (held) {
    view.notListed = app::AppError(app::ErrorCode::keychainLocked);
  } else {
    view.wallets = demoWallets(demo);
    view.wallets[1].walletType = "xpriv";
    view.brc100WalletId = "w1";
  }
  if (kept) {
    for (app::WalletInfo& wallet : view.wallets) wallet.keysOnDevice = wallet.walletId != "w3";
    view.notes.recordUnread = true;
    view.notes.heldForLaterBuild = {"Reserve 2019"};
    view.notes.heldByUnreadRecord = {"Spare 2021"};
  }
  view.listNumber = 1;
  auto model = std::make_unique<WalletsPaneModel>(std::move(deps), std::move(view));
  auto* pane = new WalletsPaneView(std::move(model), [formatsLanguage] { return paneFormats(formatsLanguage); },
                                   *state->navigator, window.get());
  window->layout()->addWidget(pane);
  return SceneInstance{{state}, std::move(window)};
}

std::vector<std::string> checkPaneBackground(const QImage& image, QWidget* window) {
  std::vector<std::string> problems;
  const QColor background = qcolor(DesktopTokens::of(*themeOf(window)).background);
  const std::string problem = testing::colourProblem(image, QPoint(6, 6), background, "pane background");
  if (!problem.empty()) problems.push_back(problem);
  return problems;
}

}  // namespace

std::vector<Scene> overviewScenes() {
  std::vector<Scene> scenes;
  for (const char* pane : {"overview", "wallets"}) {
    for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
      for (const char* language : sceneLanguages()) {
        const std::string name = std::string(pane) + "-" + std::string(builtInThemeName(theme)) + "-" + language;
        const bool overview = std::string(pane) == "overview";
        scenes.push_back(Scene{name, QSize(1280, 800),
                               [overview, theme, language] {
                                 return overview ? buildOverview(theme, language) : buildWallets(theme, language);
                               },
                               checkPaneBackground});
      }
    }
  }
  // A wallet made offline, its history not checked yet, and one whose
  // history is being checked.
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      const std::string name = "wallets-history-" + std::string(builtInThemeName(theme)) + "-" + language;
      scenes.push_back(Scene{name, QSize(1280, 800), [theme, language] { return buildWallets(theme, language, true); },
                             checkPaneBackground});
      // Their lookups failed while the network answered: what failed and
      // when each is tried again.
      const std::string retry = "wallets-retry-" + std::string(builtInThemeName(theme)) + "-" + language;
      scenes.push_back(Scene{retry, QSize(1280, 800),
                             [theme, language] { return buildWallets(theme, language, false, true); },
                             checkPaneBackground});
      // One import checks its history while the other's waits its turn
      // behind it.
      const std::string queued = "wallets-queued-" + std::string(builtInThemeName(theme)) + "-" + language;
      scenes.push_back(Scene{queued, QSize(1280, 800),
                             [theme, language] { return buildWallets(theme, language, false, false, true); },
                             checkPaneBackground});
    }
  }
  // The network card while the wallet's figures are behind its records,
  // with nothing on the network answering (before and after a retry), with
  // the peer network down, with only a header service reached that answers
  // with an error, or too slowly, and with only the block explorer
  // answering (before and after a retry); at a usual size and at what the
  // smallest window leaves the pane beside the sidebar, where its texts wrap
  // most.
  const std::pair<const char*, NetworkScene> cards[] = {{"behind", NetworkScene::behind},
                                                        {"offline", NetworkScene::offline},
                                                        {"retried", NetworkScene::retried},
                                                        {"peers-down", NetworkScene::peersDown},
                                                        {"alone", NetworkScene::alone},
                                                        {"service-error", NetworkScene::serviceError},
                                                        {"service-slow", NetworkScene::serviceSlow},
                                                        {"explorer-only", NetworkScene::explorerOnly},
                                                        {"explorer-retried", NetworkScene::explorerRetried}};
  // The smallest window less the sidebar, the toolbar and about a menu bar.
  const QSize smallest(static_cast<int>(kMainWindowMinimum.width) - ShellSidebar::kWidth,
                       static_cast<int>(kMainWindowMinimum.height) - ShellToolbar::kHeight - 28);
  const std::pair<const char*, QSize> sizes[] = {{"", QSize(1280, 800)}, {"-small", smallest}};
  for (const auto& [card, network] : cards) {
    for (const auto& [suffix, size] : sizes) {
      for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
        for (const char* language : {"en", "ar", "ur", "ja"}) {
          const std::string name =
              "overview-" + std::string(card) + suffix + "-" + std::string(builtInThemeName(theme)) + "-" + language;
          const auto build = [theme, language, network = network] { return buildOverview(theme, language, network); };
          scenes.push_back(Scene{name, size, build, checkPaneBackground});
        }
      }
    }
  }
  // The whole pane at the smallest window in every language: no heading,
  // label or figure of its own cut.
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : {"en", "af", "ar", "es", "hi", "id", "ja", "ko", "pt", "th", "ur", "vi", "xh", "zh",
                                 "zu"}) {
      const std::string name = "overview-small-" + std::string(builtInThemeName(theme)) + "-" + language;
      const auto build = [theme, language] { return buildOverview(theme, language); };
      scenes.push_back(Scene{name, smallest, build, checkPaneBackground});
    }
  }
  // A wallet made offline, its history not checked yet: no figure of it in
  // the Available total (which says it leaves one out) or in the wallets
  // card; and the only wallet so, offline: no figure at all. The plain
  // "overview-…" scenes show the same wallets once checked, with figures.
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      for (const auto& [which, owed, network] :
           {std::tuple<const char*, OwedScene, NetworkScene>{"owed", OwedScene::one, NetworkScene::syncing},
            std::tuple<const char*, OwedScene, NetworkScene>{"owed-only", OwedScene::only, NetworkScene::offline}}) {
        const std::string name =
            "overview-" + std::string(which) + "-" + std::string(builtInThemeName(theme)) + "-" + language;
        const auto build = [theme, language, owed = owed, network = network] {
          return buildOverview(theme, language, network, true, owed);
        };
        scenes.push_back(Scene{name, QSize(1280, 800), build, checkPaneBackground});
      }
    }
  }
  // A wallet listed without its keys here: the Available total leaves its
  // coins out, and says so.
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : {"en", "ar", "ur", "ja"}) {
      const std::string name = "overview-keyless-" + std::string(builtInThemeName(theme)) + "-" + language;
      const auto build = [theme, language] {
        return buildOverview(theme, language, NetworkScene::syncing, true, OwedScene::none, false, true);
      };
      scenes.push_back(Scene{name, QSize(1280, 800), build, checkPaneBackground});
    }
  }
  // The deletions under way could not be read, the keychain being locked:
  // no wallet listed, no figure, no way to a new wallet, and the reason
  // said.
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : {"en", "ar", "ur", "ja"}) {
      const std::string suffix = "-" + std::string(builtInThemeName(theme)) + "-" + language;
      const auto overview = [theme, language] {
        return buildOverview(theme, language, NetworkScene::syncing, false, OwedScene::none, true);
      };
      scenes.push_back(Scene{"overview-held" + suffix, QSize(1280, 800), overview, checkPaneBackground});
      const auto pane = [theme, language] { return buildWallets(theme, language, false, false, false, true); };
      scenes.push_back(Scene{"wallets-held" + suffix, QSize(1280, 800), pane, checkPaneBackground});
    }
  }
  // A record of the deletions under way kept as it was: the wallets listed
  // and usable, one held for a later version's deletion, one for the record,
  // one without its keys, and each said; at a usual size and at the
  // smallest window.
  for (const auto& [suffix, size] : sizes) {
    for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
      for (const char* language : {"en", "ar", "ur", "ja"}) {
        const std::string name =
            "wallets-kept" + std::string(suffix) + "-" + std::string(builtInThemeName(theme)) + "-" + language;
        const auto pane = [theme, language] { return buildWallets(theme, language, false, false, false, false, true); };
        scenes.push_back(Scene{name, size, pane, checkPaneBackground});
      }
    }
  }
  // No wallet yet: the wallets card says so and offers to make one.
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : {"en", "ar", "ur", "ja"}) {
      const std::string name = "overview-no-wallet-" + std::string(builtInThemeName(theme)) + "-" + language;
      const auto build = [theme, language] { return buildOverview(theme, language, NetworkScene::syncing, false); };
      scenes.push_back(Scene{name, QSize(1280, 800), build, checkPaneBackground});
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
