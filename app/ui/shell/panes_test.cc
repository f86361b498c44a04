#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QTextLayout>
#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/models/console_line.h"
#include "app/models/contact.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/overview_pane_view.h"
#include "app/ui/shell/pane_pages.h"
#include "app/ui/shell/pane_parts.h"
#include "app/ui/shell/shell_sidebar.h"
#include "app/ui/shell/model/overview_panels.h"
#include "app/ui/shell/model/window_frames.h"
#include "app/ui/shell/wallets_pane_view.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/directions.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/on_the_way.h"
#include "app/ui/widgets/widget_parts.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

using testing::waitUntil;

app::WalletInfo listedWallet(std::string id, std::string name, std::int64_t balance) {
  app::WalletInfo info;
  info.walletId = std::move(id);
  info.name = std::move(name);
  info.walletType = "hd";
  info.confirmedSats = BigInt(balance);
  info.createdAt = DateTime::fromMillisecondsSinceEpoch(1'700'000'000'000);
  return info;
}

class PeerResolver final : public app::CounterpartyResolver {
 public:
  Future<app::Counterparty> resolve(std::optional<std::string>, std::optional<std::string> marker) override {
    return makeReadyFuture(app::Counterparty::peer(marker.value_or("unknown-peer")));
  }
  Future<app::Counterparty> forPeer(std::string peerId) override {
    return makeReadyFuture(app::Counterparty::peer(peerId));
  }
};

// The language the panes of these tests write in.
std::string& paneLanguage() {
  static std::string language = "en";
  return language;
}

l10n::Formats formatsIn(const std::string& language) {
  const l10n::Locale locale = l10n::Locale::parse(language);
  return l10n::Formats(language, locale, l10n::lookupCatalogue(locale));
}

l10n::Formats englishFormats() {
  return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
}

// What the overview of a test window shows and in which window.
struct PanesSetup {
  bool withPayments = false;
  // How long ago the one payment was made.
  Duration paymentAge = Duration::minutes(0);
  // The wallet facade's report that the network card shows.
  std::optional<app::ReadModelLag> readModelBehind;
  // The network card's facts besides that report (none: a quiet network).
  std::optional<NetworkPanelFacts> network;
  // The overview's language, and the window's size when it is first shown.
  std::string language = "en";
  QSize size = QSize(1152, 656);
  // Whether the shell lists its two wallets (else none).
  bool withWallets = true;
  // What is known of each wallet's history (empty: every one checked), and
  // where a change of it is told (the overview's listener is put there).
  WalletHistoryReader history;
  std::shared_ptr<std::function<void()>> historyChanged;
  // Every panel as full as a person's: payments of every status, four
  // contacts (two online), a chain tip with its sources, coins on the way.
  bool full = false;
};

// A payment of the full overview: `minutes` ago, of `status`.
app::TransactionInfo fullPayment(int index, int minutes, const char* status, std::int64_t confirmations,
                                 bool incoming) {
  app::TransactionInfo tx;
  tx.txid = "w1-" + std::to_string(index);
  tx.walletId = "w1";
  tx.isIncoming = incoming;
  tx.isOutgoing = !incoming;
  tx.amount = BigInt(1'250'000);
  tx.totalOutput = tx.amount;
  tx.status = status;
  tx.confirmations = confirmations;
  tx.time = DateTime::now() - Duration::minutes(minutes);
  if (index % 2 == 0) tx.counterpartyMarker = "peer-" + std::to_string(index);
  tx.primaryCounterparty = "1BoatSLRHtKNngkdXEeobR76b53LETtpyT";
  return tx;
}

std::vector<app::TransactionInfo> fullPayments() {
  return {fullPayment(0, 4, "seenOnNetwork", 0, true),  fullPayment(1, 38, "broadcast", 0, false),
          fullPayment(2, 95, "confirmed", 3, true),     fullPayment(3, 800, "orphaned", 0, false),
          fullPayment(4, 2000, "failed", 0, true),      fullPayment(5, 3000, "reclaimed", 0, false),
          fullPayment(6, 4000, "pending", 0, false),    fullPayment(7, 9000, "confirmed", 40, false)};
}

// The shell in a window with the wallets pane over scripted services.
class PanesWindow {
 public:
  explicit PanesWindow(bool withPayments = false, Duration paymentAge = Duration::minutes(0),
                       std::optional<app::ReadModelLag> readModelBehind = std::nullopt)
      : PanesWindow(setupOf(withPayments, paymentAge, std::move(readModelBehind))) {}
  explicit PanesWindow(const PanesSetup& setup) {
    DesktopShellModel::Deps deps;
    deps.routes.overview = [withPayments = setup.withPayments, paymentAge = setup.paymentAge,
                            readModelBehind = setup.readModelBehind, network = setup.network,
                            language = setup.language, full = setup.full, history = setup.history,
                            historyChanged = setup.historyChanged](const PageContext& context,
                                                                    DesktopShellModel& shell) {
      OverviewPaneModel::Deps services;
      services.recent = [withPayments, paymentAge, full](std::string walletId,
                                                         std::int64_t) -> Future<std::vector<app::TransactionInfo>> {
        if (full) return makeReadyFuture(walletId == "w1" ? fullPayments() : std::vector<app::TransactionInfo>());
        if (!withPayments) throw StateError("The wallet database is not open");
        // One payment in all, so the table has a single row.
        if (walletId != "w1") return makeReadyFuture(std::vector<app::TransactionInfo>());
        app::TransactionInfo tx;
        tx.txid = walletId + "-1";
        tx.walletId = walletId;
        tx.isIncoming = true;
        tx.amount = BigInt(1000);
        tx.time = DateTime::now() - paymentAge;
        return makeReadyFuture(std::vector<app::TransactionInfo>{tx});
      };
      services.chainTip = [full] {
        if (!full) return makeReadyFuture(std::optional<app::ChainTipRecord>());
        return makeReadyFuture(std::optional<app::ChainTipRecord>(app::ChainTipRecord{
            "00000000000000000a3f9c1be4d27a88e0f6b2c4d9e1f3a5b7c9d1e3f5a7b9c1", 876'543, 876'544,
            DateTime::now() - Duration::minutes(7)}));
      };
      services.contacts = [full] {
        std::vector<app::Contact> contacts;
        if (!full) return makeReadyFuture(std::move(contacts));
        for (const char* name : {"Ann Example", "Bea", "Corner coffee", "Bookshop"}) {
          app::Contact contact;
          contact.name = name;
          contact.peerId = "peer-" + std::to_string(contacts.size());
          contacts.push_back(std::move(contact));
        }
        return makeReadyFuture(std::move(contacts));
      };
      services.resolver = [] { return std::make_shared<PeerResolver>(); };
      OverviewFeeds feeds;
      feeds.balance = [full] {
        return OverviewFeeds::Balance{
            false, HistoryTotal{BigInt(full ? 473'450'000 : 150'000'000), BigInt(full ? 5'000'000 : 0)}};
      };
      if (full) {
        feeds.chain = [] {
          ChainPanelFacts facts;
          facts.network = "main";
          facts.cdnBaseUrlForNetwork = "https://headers.quillmoor.example/v1";
          facts.cdnBaseUrl = *facts.cdnBaseUrlForNetwork;
          facts.activeNodes = {"node1.quillmoor.example:8333"};
          return facts;
        };
        feeds.isOnline = [](const std::string& peerId) { return peerId == "peer-0" || peerId == "peer-2"; };
      }
      feeds.network = [readModelBehind, network] {
        NetworkPanelFacts facts = network.value_or(NetworkPanelFacts{});
        facts.readModelBehind = readModelBehind;
        return facts;
      };
      feeds.retryNetwork = [] {};
      feeds.history = history;
      if (historyChanged) {
        feeds.watchHistory = [historyChanged](std::function<void()> listener) {
          *historyChanged = std::move(listener);
          return std::function<void()>([historyChanged] { *historyChanged = nullptr; });
        };
      }
      std::function<l10n::Formats()> formats = englishFormats;
      if (language != "en") formats = [language] { return formatsIn(language); };
      return overviewPanePage(context, shell, std::move(services), std::move(feeds), formats);
    };
    deps.routes.wallets = [](const PageContext& context, DesktopShellModel& shell) {
      WalletsPaneModel::Deps services;
      services.getActiveWalletId = [] { return makeReadyFuture(std::optional<std::string>("w1")); };
      services.setActiveWalletId = [](std::string) { return makeReadyFuture(); };
      services.agentWalletIds = [] { return makeReadyFuture(std::vector<std::string>{"w2"}); };
      return walletsPanePage(context, shell, std::move(services), [] { return formatsIn(paneLanguage()); });
    };
    deps.routes.walletDetail = [](const PageContext&, const app::WalletInfo& wallet) -> std::unique_ptr<Page> {
      auto* page = new QWidget();
      page->setObjectName(QString::fromStdString("detail " + wallet.walletId));
      return std::make_unique<WidgetPage>(page);
    };
    deps.routes.createWallet = [] {
      return Route<bool>{"create", widgetPage([](const PageContext&) { return new QWidget(); }), nullptr};
    };
    deps.loadWallets = [withWallets = setup.withWallets] {
      if (!withWallets) return makeReadyFuture(std::vector<app::WalletInfo>());
      return makeReadyFuture(std::vector<app::WalletInfo>{listedWallet("w1", "Everyday", 150'000'000),
                                                          listedWallet("w2", "Agent box", 0)});
    };
    deps.routes.transactionDetail = [](const app::TransactionInfo& tx) {
      return AnyRoute(wideRoute<NoResult>(widgetPage([txid = tx.txid](const PageContext&) {
        auto* page = new QWidget();
        page->setObjectName(QString::fromStdString("transaction " + txid));
        return page;
      })));
    };
    deps.clipboard = std::make_shared<Clipboard>(clipboard);
    deps.snacks = snacks->handle();
    deps.catalogue = [] { return *l10n::catalogueNamed("en"); };
    model = std::make_unique<DesktopShellModel>(std::move(deps));
    model->start();
    window = std::make_unique<QMainWindow>();
    shell = new DesktopShell(*model);
    window->setCentralWidget(shell);
    if (l10n::isRightToLeft(l10n::Locale::parse(setup.language))) window->setLayoutDirection(Qt::RightToLeft);
    window->resize(setup.size);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), qm::ui::testing::kWaitLimitMs));
  }
  static PanesSetup setupOf(bool withPayments, Duration paymentAge, std::optional<app::ReadModelLag> readModelBehind) {
    PanesSetup setup;
    setup.withPayments = withPayments;
    setup.paymentAge = paymentAge;
    setup.readModelBehind = std::move(readModelBehind);
    return setup;
  }
  ~PanesWindow() {
    window.reset();
    model.reset();
  }

  OverviewPaneView* overviewPane() {
    NavigatorView* view = shell->paneView("overview");
    return view ? dynamic_cast<OverviewPaneView*>(view->currentPage()) : nullptr;
  }
  WalletsPaneView* walletsPane() {
    NavigatorView* view = shell->paneView("wallets");
    return view ? dynamic_cast<WalletsPaneView*>(view->currentPage()) : nullptr;
  }

  std::shared_ptr<FakeClipboardBackend> clipboard = std::make_shared<FakeClipboardBackend>();
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::unique_ptr<DesktopShellModel> model;
  std::unique_ptr<QMainWindow> window;
  DesktopShell* shell = nullptr;
};

TEST(WalletsPaneViewTest, ARowClickOpensTheWalletsPaneThroughTheShell) {
  PanesWindow w;
  w.model->go("wallets");
  ASSERT_TRUE(waitUntil([&] { return w.walletsPane() != nullptr && w.walletsPane()->rowOf("w2") != nullptr; }));
  QWidget* row = w.walletsPane()->rowOf("w2");
  ASSERT_TRUE(waitUntil([&] { return row->isVisible(); }));
  QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(40, row->height() / 2));
  EXPECT_TRUE(waitUntil([&] { return w.model->currentKey() == "wallet:w2"; }));
}

TEST(WalletsPaneViewTest, TheNewWalletButtonShowsOnlyWhenConnectedAndTheLintIsClean) {
  PanesWindow w;
  w.model->go("wallets");
  ASSERT_TRUE(waitUntil([&] { return w.walletsPane() != nullptr && w.walletsPane()->rowOf("w1") != nullptr; }));
  EXPECT_NE(w.walletsPane()->findChild<QPushButton*>("newWallet"), nullptr);
  for (const auto& unnamed : testing::unnamedControls(w.window.get())) ADD_FAILURE() << "unnamed: " << unnamed;
}

TEST(WalletsPaneViewTest, AChangeOfLanguageRendersThePaneAgain) {
  PanesWindow w;
  w.model->go("wallets");
  ASSERT_TRUE(waitUntil([&] { return w.walletsPane() != nullptr && w.walletsPane()->rowOf("w1") != nullptr; }));
  // The list shown (the one replaced goes on the next turn).
  auto listName = [&] {
    for (auto* list : w.walletsPane()->findChildren<QScrollArea*>()) {
      if (list->isVisibleTo(w.walletsPane())) return list->accessibleName().toStdString();
    }
    return std::string();
  };
  ASSERT_TRUE(waitUntil([&] { return listName() == "Wallets"; })) << listName();
  paneLanguage() = "ja";
  QEvent change(QEvent::LanguageChange);
  QCoreApplication::sendEvent(w.walletsPane(), &change);
  EXPECT_TRUE(waitUntil([&] { return listName() == "\u30A6\u30A9\u30EC\u30C3\u30C8"; })) << listName();
  paneLanguage() = "en";
}

// The network card says that the figures are behind the wallet's records,
// naming the change that could not be applied; without a report it says
// nothing of it.
TEST(OverviewPaneViewTest, TheNetworkCardShowsAReadModelBehindItsJournal) {
  const QString notice = "Balances and payments shown are behind the wallet's records: the change "
                         "wallet.utxo.received could not be applied. It is tried again by itself and at the next start.";
  auto shown = [&](OverviewPaneView* pane) {
    // PaneLines has no meta-object of its own, so it is told apart by its type.
    for (const QWidget* child : pane->findChildren<QWidget*>()) {
      const auto* lines = dynamic_cast<const PaneLines*>(child);
      if (lines != nullptr && lines->text() == notice) return lines->isVisibleTo(pane);
    }
    return false;
  };
  {
    PanesWindow w(false, Duration(), app::ReadModelLag{"wallet.utxo.received", "Bad state: disk I/O error"});
    ASSERT_TRUE(waitUntil([&] { return w.overviewPane() != nullptr && shown(w.overviewPane()); }));
    for (const auto& unnamed : testing::unnamedControls(w.window.get())) ADD_FAILURE() << "unnamed: " << unnamed;
  }
  PanesWindow w;
  ASSERT_TRUE(waitUntil([&] { return w.overviewPane() != nullptr && w.overviewPane()->model().loaded(); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(shown(w.overviewPane()));
}

// The network as an offline start leaves it: the peer network's start
// failed, nothing answers, and a retry two minutes ago found nothing.
NetworkPanelFacts offlineAfterARetry() {
  NetworkPanelFacts offline;
  offline.lastError =
      std::make_exception_ptr(StateError("Failed to start DHT: SocketException: Network is unreachable"));
  offline.sync.offline = true;
  offline.sync.peerNetworkDown = true;
  offline.sync.bitcoinPeersUnreachable = true;
  offline.sync.headerServiceFailed = true;
  offline.sync.lastRetryFailedAt = testing::uiLoop().wallNow() - Duration::minutes(2);
  return offline;
}

// The height `widget`'s text needs at its width: every line as its font
// lays it out there, fallback faces of other scripts included.
int neededHeight(const QWidget& widget, const QString& text) {
  QTextLayout layout(text, widget.font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(widget.layoutDirection());
  layout.setTextOption(option);
  layout.beginLayout();
  qreal height = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(widget.width());
    height += line.height();
  }
  layout.endLayout();
  return static_cast<int>(std::ceil(height));
}

// The network card's own sentences (the offline reason, what a retry
// found, why the peer network does not run) stand whole in the card at
// every width the window allows, first shown there or made narrower, in
// languages whose lines break and stand differently: each as high as its
// lines need, no line cut with an ellipsis, all of it inside the card.
TEST(OverviewPaneViewTest, TheNetworkCardTakesTheHeightItsTextNeeds) {
  const NetworkPanelFacts offline = offlineAfterARetry();
  NetworkPanelFacts peersDown;
  peersDown.lastError = offline.lastError;
  peersDown.sync.overallProgress = 0.734;
  peersDown.sync.headerSource = app::HeaderSource::peers;
  peersDown.sync.bestHeight = 876'600;
  peersDown.sync.headerHeight = 876'543;
  peersDown.sync.peerCount = 8;
  peersDown.sync.lastRetryFailedAt = offline.sync.lastRetryFailedAt;
  const int smallest = static_cast<int>(kMainWindowMinimum.width);
  const int lowest = static_cast<int>(kMainWindowMinimum.height);
  struct Card {
    const char* name;
    NetworkPanelFacts facts;
    std::vector<QString> sentences;
  };
  const Card cards[] = {{"offline after a retry", offline, {"networkOfflineReason", "networkRetryOutcome"}},
                        {"the peer network down", peersDown, {"networkPeerNetworkReason", "networkRetryOutcome"}}};
  struct Size {
    const char* name;
    QSize shown;
    std::optional<QSize> then;
  };
  const Size sizes[] = {{"the smallest window", QSize(smallest, lowest), std::nullopt},
                        {"a usual window", QSize(1152, 720), std::nullopt},
                        {"a wide window", QSize(1600, 900), std::nullopt},
                        {"made the smallest after a usual first frame", QSize(1152, 720), QSize(smallest, lowest)}};
  for (const Card& card : cards) {
    for (const char* language : {"en", "ar", "ur", "ja"}) {
      for (const Size& size : sizes) {
        SCOPED_TRACE(std::string(card.name) + ", " + language + ", " + size.name);
        PanesSetup setup;
        setup.network = card.facts;
        setup.language = language;
        setup.size = size.shown;
        PanesWindow w(setup);
        const auto sentence = [&](const QString& name) -> PaneLines* {
          OverviewPaneView* pane = w.overviewPane();
          if (pane == nullptr) return nullptr;
          // PaneLines has no meta-object of its own, so it is told apart by its type.
          for (QWidget* child : pane->findChildren<QWidget*>(name)) {
            if (auto* lines = dynamic_cast<PaneLines*>(child); lines != nullptr && lines->isVisible()) return lines;
          }
          return nullptr;
        };
        ASSERT_TRUE(waitUntil([&] {
          return std::all_of(card.sentences.begin(), card.sentences.end(),
                             [&](const QString& name) { return sentence(name) != nullptr; });
        }));
        if (size.then) w.window->resize(*size.then);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        for (const QString& name : card.sentences) {
          PaneLines* lines = sentence(name);
          ASSERT_NE(lines, nullptr) << name.toStdString();
          const std::string label = name.toStdString() + " at " + std::to_string(lines->width()) + " wide";
          EXPECT_GE(lines->height(), neededHeight(*lines, lines->text()))
              << label << " is " << lines->height() << " high";
          EXPECT_EQ(lines->shownLines().join(QString()), lines->text()) << label << " is cut";
          const DesktopPanel* panel = nullptr;
          for (QWidget* up = lines->parentWidget(); up != nullptr && panel == nullptr; up = up->parentWidget()) {
            panel = dynamic_cast<const DesktopPanel*>(up);
          }
          ASSERT_NE(panel, nullptr) << label;
          const QRect inPanel(lines->mapTo(panel, QPoint(0, 0)), lines->size());
          EXPECT_TRUE(panel->rect().contains(inPanel)) << label << " stands outside its card";
        }
        const auto* retry = w.overviewPane()->findChild<QPushButton*>("networkTryAgain");
        ASSERT_NE(retry, nullptr);
        const PaneLines* above = sentence("networkRetryOutcome");
        EXPECT_GE(retry->mapTo(w.window.get(), QPoint(0, 0)).y(),
                  above->mapTo(w.window.get(), QPoint(0, above->height())).y())
            << "the button stands over the text above it";
      }
    }
  }
}

TEST(OverviewPaneViewTest, AWalletRowOpensTheWalletsPaneAndTheLintIsClean) {
  app::ConsoleCapture console;
  PanesWindow w;
  ASSERT_TRUE(waitUntil([&] { return w.overviewPane() != nullptr && w.overviewPane()->model().loaded(); }));
  QWidget* row = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    row = w.overviewPane()->findChild<QWidget*>("wallet:w2");
    return row != nullptr && row->isVisible();
  }));
  for (const auto& unnamed : testing::unnamedControls(w.window.get())) ADD_FAILURE() << "unnamed: " << unnamed;
  QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(20, row->height() / 2));
  EXPECT_TRUE(waitUntil([&] { return w.model->currentKey() == "wallet:w2"; }));
}

// Without wallets the wallets card says what the wallets list says, and its
// button makes one as the list's does: on the wallets pane, over its list.
TEST(OverviewPaneViewTest, TheWalletsCardWithoutWalletsOffersToCreateOne) {
  PanesSetup setup;
  setup.withWallets = false;
  PanesWindow w(setup);
  ASSERT_TRUE(waitUntil([&] { return w.overviewPane() != nullptr && w.overviewPane()->model().loaded(); }));
  QPushButton* create = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    create = w.overviewPane()->findChild<QPushButton*>("overviewNewWallet");
    return create != nullptr && create->isVisible();
  }));
  EXPECT_EQ(create->text().toStdString(), "New wallet");
  std::vector<std::string> lines;
  // Pane lines have no meta-object of their own: found by their C++ type.
  for (QWidget* child : w.overviewPane()->findChildren<QWidget*>()) {
    if (auto* text = dynamic_cast<PaneLines*>(child); text != nullptr && text->isVisible()) {
      lines.push_back(text->text().toStdString());
    }
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "No wallets yet: create one, or import a recovery phrase or key"),
            lines.end());
  EXPECT_EQ(w.overviewPane()->findChild<QWidget*>("wallet:w1"), nullptr);
  for (const auto& unnamed : testing::unnamedControls(w.window.get())) ADD_FAILURE() << "unnamed: " << unnamed;

  create->click();
  EXPECT_TRUE(waitUntil([&] {
    return w.model->currentKey() == "wallets" && w.model->builtPane("wallets") != nullptr &&
           w.model->builtPane("wallets")->top().name() == "create";
  }));
}

// With no payment read while a wallet's history is not checked, the recent
// payments say what that history waits for, not that there are none; once
// it is checked they say there are none.
TEST(OverviewPaneViewTest, NoPaymentsOfAWalletNotCheckedSaysItsHistoryIsNotChecked) {
  auto owed = std::make_shared<bool>(true);
  PanesSetup setup;
  setup.history = [owed](const std::string& id) {
    WalletHistoryState state(*owed && id == "w2" ? WalletHistory::owed : WalletHistory::checked);
    state.networkAnswers = false;
    return state;
  };
  setup.historyChanged = std::make_shared<std::function<void()>>();
  PanesWindow w(setup);
  ASSERT_TRUE(waitUntil([&] { return w.overviewPane() != nullptr && w.overviewPane()->model().loaded(); }));
  const auto shows = [&](const QString& text) {
    // Pane lines have no meta-object of their own: found by their C++ type.
    for (QWidget* child : w.overviewPane()->findChildren<QWidget*>()) {
      if (auto* line = dynamic_cast<PaneLine*>(child); line != nullptr && line->isVisible() && line->text() == text) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(waitUntil([&] { return shows("History not checked yet · waits for WhatsOnChain"); }));
  EXPECT_FALSE(shows("No payments yet"));
  *owed = false;
  ASSERT_TRUE(*setup.historyChanged);
  (*setup.historyChanged)();
  EXPECT_TRUE(waitUntil([&] { return shows("No payments yet"); }));
}

// With wallets the card lists them and offers no button.
TEST(OverviewPaneViewTest, TheWalletsCardWithWalletsHasNoCreateButton) {
  PanesWindow w;
  ASSERT_TRUE(waitUntil([&] {
    QWidget* row = w.overviewPane() != nullptr ? w.overviewPane()->findChild<QWidget*>("wallet:w1") : nullptr;
    return row != nullptr && row->isVisible();
  }));
  for (QPushButton* button : w.overviewPane()->findChildren<QPushButton*>("overviewNewWallet")) {
    EXPECT_FALSE(button->isVisible());
  }
}

// Paints `pane` now, then runs what that paint posted and the loop's ready
// tasks, so what a frame tells has been told.
void paintPaneAndSettle(QWidget* pane) {
  pane->repaint();
  QCoreApplication::processEvents();
  testing::uiLoop().runUntilIdle();
  QCoreApplication::processEvents();
}

TEST(OverviewPaneViewTest, TheFirstFrameWithTheWalletsDataIsToldOnce) {
  int told = 0;
  OverviewPaneView::whenFirstShowingData([&told] { ++told; });
  {
    // Without payments the pane never shows the wallets' data.
    app::ConsoleCapture console;
    PanesWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.overviewPane() != nullptr && w.overviewPane()->model().loaded(); }));
    paintPaneAndSettle(w.overviewPane());
    EXPECT_FALSE(w.overviewPane()->showsData());
    EXPECT_EQ(told, 0);
  }
  PanesWindow w(true);
  ASSERT_TRUE(waitUntil([&] { return told == 1; }));
  EXPECT_TRUE(w.overviewPane()->showsData());
  // With payment rows listed, every control still has a name.
  for (const auto& unnamed : testing::unnamedControls(w.window.get())) ADD_FAILURE() << "unnamed: " << unnamed;
  paintPaneAndSettle(w.overviewPane());
  EXPECT_EQ(told, 1);
}

// The overview's payment row (the only row with actions), or null.
HoverRow* paymentRow(OverviewPaneView* pane) {
  if (pane == nullptr) return nullptr;
  // HoverRow has no meta-object of its own: findChildren cannot tell it.
  for (QWidget* child : pane->findChildren<QWidget*>()) {
    auto* row = dynamic_cast<HoverRow*>(child);
    if (row != nullptr && row->moreButton() != nullptr && row->isVisible()) return row;
  }
  return nullptr;
}

// Opens the "more" menu of the payment row and chooses its action `label`;
// the texts of the menu's actions are returned. The row is looked up afresh:
// a load draws the table again.
std::vector<std::string> chooseRowAction(OverviewPaneView* pane, const QString& label) {
  std::vector<std::string> texts;
  HoverRow* row = nullptr;
  if (!waitUntil([&] { return (row = paymentRow(pane)) != nullptr; })) return texts;
  QTest::mouseClick(row->moreButton(), Qt::LeftButton);
  if (!waitUntil([] { return openRowActionsMenu() != nullptr && openRowActionsMenu()->isVisible(); })) return texts;
  QMenu* menu = openRowActionsMenu();
  for (QAction* action : menu->actions()) {
    texts.push_back(action->text().toStdString());
    if (action->text() == label) action->trigger();
  }
  menu->hide();
  QCoreApplication::processEvents();
  return texts;
}

TEST(OverviewPaneViewTest, APaymentRowCopiesItsIdAndOpensItsWholeDetail) {
  PanesWindow w(true);
  ASSERT_TRUE(waitUntil([&] { return paymentRow(w.overviewPane()) != nullptr; }));
  const std::vector<std::string> offered = {"Copy txid", "Inputs, outputs and raw"};
  EXPECT_EQ(chooseRowAction(w.overviewPane(), "Copy txid"), offered);
  EXPECT_TRUE(waitUntil([&] { return w.clipboard->text() == "w1-1"; })) << w.clipboard->text();
  EXPECT_EQ(chooseRowAction(w.overviewPane(), "Inputs, outputs and raw"), offered);
  EXPECT_TRUE(waitUntil([&] {
    QWidget* page = w.shell->paneView("overview")->currentPage();
    return page != nullptr && page->objectName() == "transaction w1-1";
  }));
}

// The painted lines under `root` whose text is `text`.
std::vector<PaneLine*> linesReading(QWidget* root, const QString& text) {
  std::vector<PaneLine*> lines;
  // PaneLine has no meta-object of its own: found by its C++ type.
  for (QWidget* child : root->findChildren<QWidget*>()) {
    auto* line = dynamic_cast<PaneLine*>(child);
    if (line != nullptr && line->text() == text && line->isVisible()) lines.push_back(line);
  }
  return lines;
}

// Where a line's ink starts and ends along the x axis of `frame` (the
// start edge's side first in a right-to-left layout: the larger x).
struct Placed {
  int start = -1;
  int end = -1;
};
Placed placed(QWidget* line, QWidget* frame, bool rtl) {
  const QImage image = line->grab().toImage();
  const testing::InkSpan ink = testing::inkSpan(image, image.rect(), 0);
  if (!ink.found()) return {};
  const int x = line->mapTo(frame, QPoint(0, 0)).x();
  return rtl ? Placed{x + ink.last, x + ink.first} : Placed{x + ink.first, x + ink.last};
}

// The recent payments' "When" label and the row's time start at one x, the
// amount's label and the amount end at one x, at the sides the pane's
// direction names whatever the application's.
TEST(OverviewPaneViewTest, TheColumnLabelsLineUpWithTheRowsInEitherDirection) {
  const l10n::AppLocalizations t(englishFormats().words());
  for (const testing::DirectionCase& c : testing::kDirectionCases) {
    testing::ApplicationDirection application(c.application);
    PanesWindow w(true, Duration::minutes(61));
    w.window->setLayoutDirection(c.window);
    ASSERT_TRUE(waitUntil([&] { return paymentRow(w.overviewPane()) != nullptr; })) << c.name;
    QCoreApplication::processEvents();
    OverviewPaneView* pane = w.overviewPane();
    const bool rtl = c.rightToLeft();
    const auto when = linesReading(pane, QString::fromStdString(t.desktopColumnWhen()));
    const auto amountLabel = linesReading(pane, QString::fromStdString(t.desktopColumnAmountSats()));
    const auto time = linesReading(pane, QString::fromStdString(t.agoAboutHour()));
    const auto amount = linesReading(pane, QString::fromStdString(englishFormats().ltr("+1,000")));
    ASSERT_EQ(when.size(), 1u) << c.name;
    ASSERT_EQ(amountLabel.size(), 1u) << c.name;
    ASSERT_EQ(time.size(), 1u) << c.name;
    ASSERT_EQ(amount.size(), 1u) << c.name;
    EXPECT_NEAR(placed(when[0], pane, rtl).start, placed(time[0], pane, rtl).start, 2) << c.name;
    EXPECT_NEAR(placed(amountLabel[0], pane, rtl).end, placed(amount[0], pane, rtl).end, 2) << c.name;
    // The row's start is the pane's start side.
    EXPECT_EQ(placed(time[0], pane, rtl).start > pane->width() / 2, rtl) << c.name;
  }
}

// At the program's first window size, beside the sidebar, a payment shows
// its whole time: an hour ago, and as a day and a time days ago.
TEST(OverviewPaneViewTest, TheTimeOfAPaymentIsWholeAtTheDefaultWindowSize) {
  struct Case {
    const char* name;
    Duration age;
  };
  const Case cases[] = {{"an hour ago", Duration::minutes(61)}, {"three days ago", Duration::hours(72)}};
  for (const Case& c : cases) {
    PanesWindow w(true, c.age);
    const FrameSize size = mainWindowSize(std::nullopt);
    w.window->resize(static_cast<int>(size.width) - ShellSidebar::kWidth, static_cast<int>(size.height));
    ASSERT_TRUE(waitUntil([&] { return paymentRow(w.overviewPane()) != nullptr; })) << c.name;
    QCoreApplication::processEvents();
    const DateTime now = DateTime::now();
    const QString when = QString::fromStdString(paymentWhen(englishFormats(), now - c.age, now));
    const auto time = linesReading(w.overviewPane(), when);
    ASSERT_EQ(time.size(), 1u) << c.name;
    EXPECT_EQ(time[0]->shownText(), time[0]->text())
        << c.name << ": in " << time[0]->width() << " of " << time[0]->sizeHint().width();
  }
}

// The wallets pane's column labels stand over its rows' names and amounts,
// also when its direction changes after it was drawn.
TEST(WalletsPaneViewTest, TheColumnLabelsLineUpWithTheRowsInEitherDirection) {
  const l10n::AppLocalizations t(englishFormats().words());
  for (const testing::DirectionCase& c : testing::kDirectionCases) {
    testing::ApplicationDirection application(c.application);
    PanesWindow w;
    w.model->go("wallets");
    ASSERT_TRUE(waitUntil([&] { return w.walletsPane() != nullptr && w.walletsPane()->rowOf("w1") != nullptr; }));
    w.window->setLayoutDirection(c.window);
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitUntil([&] {
      const auto names = linesReading(w.walletsPane(), QString::fromStdString(t.walletsPaneColumnName()));
      return names.size() == 1 && names[0]->layoutDirection() == c.window;
    })) << c.name;
    WalletsPaneView* pane = w.walletsPane();
    const bool rtl = c.rightToLeft();
    const auto nameLabel = linesReading(pane, QString::fromStdString(t.walletsPaneColumnName()));
    const auto availableLabel = linesReading(pane, QString::fromStdString(t.walletsPaneColumnAvailable()));
    const auto name = linesReading(pane, outsideText(QStringLiteral("Everyday")));
    ASSERT_EQ(nameLabel.size(), 1u) << c.name;
    ASSERT_EQ(availableLabel.size(), 1u) << c.name;
    ASSERT_EQ(name.size(), 1u) << c.name;
    // The amounts: the lines in the label's column of the first row.
    PaneLine* amount = nullptr;
    for (QWidget* child : pane->rowOf("w1")->findChildren<QWidget*>()) {
      auto* line = dynamic_cast<PaneLine*>(child);
      if (line != nullptr && line != name[0] && line->font().fixedPitch()) amount = line;
    }
    ASSERT_NE(amount, nullptr) << c.name;
    EXPECT_NEAR(placed(nameLabel[0], pane, rtl).start, placed(name[0], pane, rtl).start, 2) << c.name;
    EXPECT_NEAR(placed(availableLabel[0], pane, rtl).end, placed(amount, pane, rtl).end, 2) << c.name;
    EXPECT_EQ(placed(name[0], pane, rtl).start > pane->width() / 2, rtl) << c.name;
  }
}

// Every text of the program's own under `root` shown as less than itself:
// a line cut with an ellipsis or lower than its lines, a heading, a pill, a
// button or a label narrower than its text. Text from outside (a name, a
// host: isolated as such, of any length) may shorten, and so may a line
// whose whole text is its tip (a block's hash).
std::vector<std::string> cutTexts(QWidget* root) {
  std::vector<std::string> cut;
  const auto name = [](const QString& text) { return "\"" + text.toStdString() + "\""; };
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (!child->isVisibleTo(root)) continue;
    const std::string at = " (" + std::to_string(child->width()) + " wide, needs " +
                           std::to_string(child->sizeHint().width()) + ")";
    if (const auto* line = dynamic_cast<const PaneLine*>(child)) {
      const bool outside = line->text().startsWith(QChar(0x2068));
      const bool tipped = !line->toolTip().isEmpty() && line->text().contains(line->toolTip());
      if (!outside && !tipped && line->shownText() != line->text()) cut.push_back("line " + name(line->text()) + at);
    } else if (const auto* lines = dynamic_cast<const PaneLines*>(child)) {
      if (lines->shownLines().join(QString()) != lines->text() ||
          lines->height() < lines->heightForWidth(lines->width())) {
        cut.push_back("lines " + name(lines->text()) + at);
      }
    } else if (const auto* heading = dynamic_cast<const SectionLabel*>(child)) {
      // Its lines, read without what they were broken at, are its text.
      const auto bare = [](QString text) { return text.remove(QChar(0x00B7)).remove(QChar(' ')); };
      const QStringList shown = heading->shownLines();
      const bool fits = std::all_of(shown.begin(), shown.end(), [&](const QString& line) {
        return textWidth(heading->font(), line) <= heading->width();
      });
      if (!fits || bare(shown.join(QString())) != bare(heading->text()) ||
          heading->height() < shown.size() * heading->fontMetrics().height()) {
        cut.push_back("heading " + name(heading->text()) + at);
      }
    } else if (const auto* pill = dynamic_cast<const StatusPill*>(child)) {
      if (pill->width() < pill->sizeHint().width()) cut.push_back("pill " + name(pill->label()) + at);
    } else if (const auto* link = dynamic_cast<const OnTheWayLink*>(child)) {
      const QStringList shown = link->shownLines();
      const bool fits = std::all_of(shown.begin(), shown.end(), [&](const QString& line) {
        return textWidth(link->font(), line) <= link->width();
      });
      if (!fits || shown.join(QString()).contains(QChar(0x2026)) ||
          (link->hasHeightForWidth() && link->height() < link->heightForWidth(link->width()))) {
        cut.push_back("link " + name(link->text()) + at);
      }
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(child)) {
      if (!button->text().isEmpty() && button->width() < button->sizeHint().width()) {
        cut.push_back("button " + name(button->text()) + at);
      }
    }
  }
  for (const std::string& label : testing::clippedLabels(root)) cut.push_back(label);
  return cut;
}

// Every panel of the overview full (payments of every status, contacts,
// the chain's tip and sources, coins on the way), syncing and offline after
// a retry, in every language at the smallest window, at usual sizes and
// made the smallest after a usual first frame: no heading, label, figure,
// pill or sentence of the program's own is cut.
TEST(OverviewPaneViewTest, NoTextOfItsOwnIsCutInAnyLanguageAtAnyWindowSize) {
  NetworkPanelFacts syncing;
  syncing.running = true;
  syncing.peers = 3;
  syncing.sync.overallProgress = 0.734;
  syncing.sync.headerSource = app::HeaderSource::peers;
  syncing.sync.bestHeight = 876'600;
  syncing.sync.headerHeight = 876'543;
  syncing.sync.peerCount = 8;
  const NetworkPanelFacts offline = offlineAfterARetry();
  const std::pair<const char*, NetworkPanelFacts> networks[] = {{"syncing", syncing}, {"offline", offline}};
  const QSize smallest(static_cast<int>(kMainWindowMinimum.width), static_cast<int>(kMainWindowMinimum.height));
  const FrameSize first = mainWindowSize(FrameSize{1440, 900});
  struct Size {
    const char* name;
    QSize shown;
    std::optional<QSize> then;
  };
  // The window's least height less a menu bar's, as the screenshots' panes.
  const QSize belowAMenuBar(smallest.width(), smallest.height() - 28);
  const Size sizes[] = {{"the smallest window", smallest, std::nullopt},
                        {"the smallest window under a menu bar", belowAMenuBar, std::nullopt},
                        {"the first window on a 1440 by 900 screen",
                         QSize(static_cast<int>(first.width), static_cast<int>(first.height)), std::nullopt},
                        {"a usual window", QSize(1152, 720), std::nullopt},
                        {"a wide window", QSize(1600, 900), std::nullopt},
                        {"made the smallest after a usual first frame", QSize(1152, 720), smallest}};
  for (std::string_view language : l10n::catalogueLocaleNames()) {
    // The pseudo-locales are for finding texts left out of the catalogue.
    if (language.find('_') != std::string_view::npos) continue;
    for (const auto& [network, facts] : networks) {
      for (const Size& size : sizes) {
        const std::string trace = std::string(language) + ", " + network + ", " + size.name;
        SCOPED_TRACE(trace);
        PanesSetup setup;
        setup.full = true;
        setup.network = facts;
        setup.language = std::string(language);
        setup.size = size.shown;
        PanesWindow w(setup);
        ASSERT_TRUE(waitUntil([&] { return paymentRow(w.overviewPane()) != nullptr; }));
        if (size.then) w.window->resize(*size.then);
        // The panels take their places over a few turns of the loop, not at
        // a later load's new panels.
        const std::uint64_t loads = w.overviewPane()->model().loadsStarted();
        EXPECT_TRUE(waitUntil([&] { return cutTexts(w.overviewPane()).empty(); }, std::chrono::seconds(3)));
        for (const std::string& cut : cutTexts(w.overviewPane())) ADD_FAILURE() << cut;
        EXPECT_EQ(w.overviewPane()->model().loadsStarted(), loads) << "the texts fit only after another load";
      }
    }
  }
}

}  // namespace
}  // namespace qm::ui
