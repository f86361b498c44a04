#include "app/services/facade_test_support.h"
#include "app/ui/shell/model/overview_pane_model.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/models/app_db_test_support.h"
#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/network_sync_status_provider.h"
#include "app/services/network_sync_test_support.h"
#include "app/services/wallet_bridge_test_support.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/ui/shell/model/overview_panels.h"
#include "app/ui/shell/model/resolver_test_support.h"
#include "app/ui/widgets/model/network_state_test_support.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/errors.h"
#include "testing/fake_wallet_worker.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/block_header_entity.h"

namespace qm::ui {
namespace {

using Strings = std::vector<std::string>;

// Resolves every counterparty as a contact named after the transaction.
std::shared_ptr<ui::testing::RecordingResolver> overviewResolver() {
  auto resolver = std::make_shared<ui::testing::RecordingResolver>();
  resolver->answerFor = [](const std::optional<std::string>& address, const std::optional<std::string>&) {
    app::Counterparty answer;
    answer.kind = app::CounterpartyKind::contact;
    answer.label = "contact " + address.value_or("?");
    return answer;
  };
  return resolver;
}

app::WalletInfo overviewWallet(std::string id, std::string name) {
  app::WalletInfo info;
  info.walletId = std::move(id);
  info.name = std::move(name);
  return info;
}

class OverviewRig {
 public:
  OverviewRig() : db(fixture.open("wallet", app::DbService::walletSchemas())) {
    app::WalletQueryService::clearCaches();
  }
  ~OverviewRig() {
    pane.reset();
    fixture.loop().runUntilIdle();
    app::WalletQueryService::clearCaches();
  }

  EventLoop& loop() { return fixture.loop(); }
  DateTime now() { return loop().wallNow(); }

  // A payment of the wallet `minutesAgo` minutes old; the txid names both.
  void payment(const std::string& walletId, int minutesAgo, const std::string& net = "1000") {
    wallet::BitcoinTransactionEntity row;
    row.walletId = walletId;
    row.txid = walletId + "-" + std::to_string(minutesAgo);
    row.netAmount = net;
    row.totalInput = "0";
    row.totalOutput = "0";
    row.fee = "0";
    row.isIncoming = net.front() != '-';
    row.isOutgoing = net.front() == '-';
    row.status = "confirmed";
    row.primaryCounterparty = "addr-" + row.txid;
    row.createdAt = now() - Duration::minutes(minutesAgo);
    wallet::bitcoinTransactionEntitys(*db).put(row);
  }
  void header(std::int64_t height) {
    wallet::BlockHeaderEntity row;
    row.height = height;
    row.hash = std::string(63, '0') + std::to_string(height % 10);
    row.timestamp = now().millisecondsSinceEpoch() / 1000;
    row.storedAt = now();
    wallet::blockHeaderEntitys(*db).put(row);
  }

  void make(std::vector<app::WalletInfo> wallets) {
    OverviewPaneModel::Deps deps;
    auto query = [this] {
      ++queriesMade;
      if (!databaseOpen) throw StateError("The wallet database is not open");
      return app::WalletQueryService(db);
    };
    deps.recent = [this, query](std::string walletId, std::int64_t limit) {
      if (failingWallets.contains(walletId)) throw StateError("the payments of " + walletId + " cannot be read");
      return query().getRecentTransactions(std::move(walletId), limit);
    };
    deps.chainTip = [query] { return query().chainTip(); };
    deps.contacts = [this] { return makeReadyFuture(std::vector<app::Contact>(contactList)); };
    deps.resolver = [this] { return resolver; };
    deps.walletEvents = [this] { return events.stream(); };
    WalletsView view;
    view.wallets = std::move(wallets);
    view.listNumber = 1;
    pane = std::make_unique<OverviewPaneModel>(std::move(deps), std::move(view));
    loop().runUntilIdle();
  }

  Strings txids() const {
    Strings out;
    for (const auto& row : pane->rows()) out.push_back(row.tx.txid);
    return out;
  }

  app::testing::AppDbFixture fixture;
  std::shared_ptr<db::Database> db;
  std::shared_ptr<ui::testing::RecordingResolver> resolver = overviewResolver();
  StreamController<app::worker::WalletMessagePtr> events;
  std::vector<app::Contact> contactList;
  bool databaseOpen = true;
  // Wallets whose payments cannot be read.
  std::set<std::string> failingWallets;
  int queriesMade = 0;
  std::unique_ptr<OverviewPaneModel> pane;
};

Strings txidsOf(const std::string& walletId, std::vector<int> minutesAgo) {
  Strings out;
  for (int m : minutesAgo) out.push_back(walletId + "-" + std::to_string(m));
  return out;
}

TEST(OverviewPaneModelTest, LoadsAsATable) {
  struct Case {
    const char* name;
    std::vector<app::WalletInfo> wallets;
    // Per wallet id, the ages in minutes of its payments.
    std::vector<std::pair<std::string, std::vector<int>>> payments;
    Strings shown;
  };
  std::vector<int> thirty;
  for (int m = 1; m <= 30; ++m) thirty.push_back(m);
  const Case cases[] = {
      {"no wallets", {}, {}, {}},
      {"one wallet with 30 payments shows its 10 newest", {overviewWallet("a", "A")}, {{"a", thirty}},
       txidsOf("a", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
      {"three wallets with 10 each show the 12 newest of 30",
       {overviewWallet("a", "A"), overviewWallet("b", "B"), overviewWallet("c", "C")},
       {{"a", {1, 4, 7, 10, 13, 16, 19, 22, 25, 28}},
        {"b", {2, 5, 8, 11, 14, 17, 20, 23, 26, 29}},
        {"c", {3, 6, 9, 12, 15, 18, 21, 24, 27, 30}}},
       {"a-1", "b-2", "c-3", "a-4", "b-5", "c-6", "a-7", "b-8", "c-9", "a-10", "b-11", "c-12"}},
  };
  for (const auto& c : cases) {
    OverviewRig rig;
    for (const auto& [wallet, ages] : c.payments) {
      for (int age : ages) rig.payment(wallet, age);
    }
    rig.header(800'000);
    rig.make(c.wallets);
    EXPECT_TRUE(rig.pane->loaded()) << c.name;
    EXPECT_EQ(rig.txids(), c.shown) << c.name;
    // Each shown payment was resolved once, in the order shown.
    Strings expectedCalls;
    for (const auto& txid : c.shown) expectedCalls.push_back("addr-" + txid + "|-");
    EXPECT_EQ(rig.resolver->asked, expectedCalls) << c.name;
    for (const auto& row : rig.pane->rows()) {
      EXPECT_EQ(row.counterparty.label, std::optional<std::string>("contact addr-" + row.tx.txid)) << c.name;
    }
    ASSERT_TRUE(rig.pane->tip().has_value()) << c.name;
    EXPECT_EQ(rig.pane->tip()->height, 800'000) << c.name;
  }
}

TEST(OverviewPaneModelTest, NotLoadedUntilTheFirstLoadEnds) {
  OverviewRig rig;
  rig.payment("a", 1);
  rig.resolver->hold = true;
  rig.make({overviewWallet("a", "A")});
  EXPECT_FALSE(rig.pane->loaded());
  rig.resolver->release();
  rig.loop().runUntilIdle();
  EXPECT_TRUE(rig.pane->loaded());
  EXPECT_EQ(rig.txids(), Strings{"a-1"});
}

TEST(OverviewPaneModelTest, AFailedLoadIsLoggedAndKeepsWhatWasShown) {
  OverviewRig rig;
  rig.payment("a", 1);
  rig.header(10);
  rig.make({overviewWallet("a", "A")});
  ASSERT_EQ(rig.txids(), Strings{"a-1"});
  rig.databaseOpen = false;
  app::ConsoleCapture console;
  ignore(rig.pane->load());
  rig.loop().runUntilIdle();
  EXPECT_EQ(console.lines(), Strings{"[Overview] load failed: Bad state: The wallet database is not open"});
  EXPECT_TRUE(rig.pane->loaded());
  EXPECT_EQ(rig.txids(), Strings{"a-1"});
  ASSERT_TRUE(rig.pane->tip().has_value());
}

TEST(OverviewPaneModelTest, OneWalletOfFiveThatCannotBeReadLeavesOutOnlyItsOwnRows) {
  OverviewRig rig;
  for (const char* id : {"a", "b", "c", "d", "e"}) rig.payment(id, id[0] - 'a' + 1);
  rig.header(10);
  rig.failingWallets.insert("c");
  app::ConsoleCapture console;
  rig.make({overviewWallet("a", "A"), overviewWallet("b", "B"), overviewWallet("c", "C"), overviewWallet("d", "D"),
            overviewWallet("e", "E")});
  EXPECT_TRUE(rig.pane->loaded());
  EXPECT_EQ(rig.txids(), (Strings{"a-1", "b-2", "d-4", "e-5"}));
  EXPECT_TRUE(rig.pane->tip().has_value());
  EXPECT_EQ(console.lines(), Strings{"[Overview] payments of wallet c failed: Bad state: the payments of c cannot be read"});
  // Readable again: its row comes back with the next load.
  rig.failingWallets.clear();
  ignore(rig.pane->load());
  rig.loop().runUntilIdle();
  EXPECT_EQ(rig.txids(), (Strings{"a-1", "b-2", "c-3", "d-4", "e-5"}));
}

TEST(OverviewPaneModelTest, AFirstLoadThatFailsLeavesTheProgressState) {
  OverviewRig rig;
  rig.databaseOpen = false;
  app::ConsoleCapture console;
  rig.make({overviewWallet("a", "A")});
  EXPECT_TRUE(rig.pane->loaded());
  EXPECT_TRUE(rig.pane->rows().empty());
  EXPECT_EQ(console.lines().size(), 1u);
}

TEST(OverviewPaneModelTest, OverlappingLoadsWhereTheOlderEndsLastKeepTheNewerData) {
  OverviewRig rig;
  rig.payment("a", 5);
  rig.resolver->hold = true;
  rig.make({overviewWallet("a", "A")});
  // The first load waits on its counterparty; a newer payment arrives and a
  // second load starts and waits too.
  rig.payment("a", 1);
  ignore(rig.pane->load());
  rig.loop().runUntilIdle();
  ASSERT_EQ(rig.resolver->held.size(), 2u);
  // The second load's first answer, then its second (it shows two rows).
  rig.resolver->releaseNewest();
  rig.loop().runUntilIdle();
  ASSERT_EQ(rig.resolver->held.size(), 2u);
  rig.resolver->releaseNewest();
  rig.loop().runUntilIdle();
  ASSERT_EQ(rig.txids(), (Strings{"a-1", "a-5"})) << "the newer load applied";
  // The older load ends last: its one row does not replace the newer two.
  rig.resolver->release();
  rig.loop().runUntilIdle();
  EXPECT_EQ(rig.txids(), (Strings{"a-1", "a-5"}));
}

TEST(OverviewPaneModelTest, ReloadsAsATable) {
  auto created = [] {
    return std::make_shared<app::worker::WalletCreatedEvent>(
        app::worker::WalletCreatedKeys{.walletId = "w", .walletName = "n", .rootAddress = "a"});
  };
  auto status = [] {
    return std::make_shared<app::worker::WalletStatusEvent>(
        app::worker::WalletStatusKeys{.status = "ready", .message = "m"});
  };
  struct Case {
    const char* name;
    std::function<void(OverviewRig&)> act;
    std::uint64_t loads;
  };
  const Case cases[] = {
      {"five wallet events within 400 ms give one load 400 ms after the last",
       [&](OverviewRig& rig) {
         for (int i = 0; i < 5; ++i) {
           rig.events.add(created());
           rig.loop().advance(Duration::milliseconds(90));
         }
         rig.loop().advance(Duration::milliseconds(309));
         EXPECT_EQ(rig.pane->loadsStarted(), 1u) << "nothing before 400 ms after the last";
         rig.loop().advance(Duration::milliseconds(1));
       },
       2},
      {"an event that changes no wallet gives none",
       [&](OverviewRig& rig) {
         rig.events.add(status());
         rig.loop().advance(Duration::seconds(1));
       },
       1},
      {"the poll every 30 seconds",
       [](OverviewRig& rig) {
         rig.loop().advance(Duration::seconds(29));
         EXPECT_EQ(rig.pane->loadsStarted(), 1u);
         rig.loop().advance(Duration::seconds(1));
         rig.loop().advance(Duration::seconds(30));
       },
       3},
      {"a new list loads",
       [](OverviewRig& rig) {
         WalletsView view = rig.pane->view();
         view.listNumber = 2;
         rig.pane->setView(view);
       },
       2},
      {"the same list with a new designated wallet does not",
       [](OverviewRig& rig) {
         WalletsView view = rig.pane->view();
         view.brc100WalletId = "a";
         rig.pane->setView(view);
       },
       1},
  };
  for (const auto& c : cases) {
    OverviewRig rig;
    rig.make({overviewWallet("a", "A")});
    ASSERT_EQ(rig.pane->loadsStarted(), 1u) << c.name << ": one load at opening";
    c.act(rig);
    rig.loop().runUntilIdle();
    EXPECT_EQ(rig.pane->loadsStarted(), c.loads) << c.name;
  }
}

TEST(OverviewPaneModelTest, TimersAndTheSubscriptionEndWithThePane) {
  OverviewRig rig;
  rig.resolver->hold = true;
  rig.payment("a", 1);
  rig.make({overviewWallet("a", "A")});
  rig.pane.reset();
  EXPECT_FALSE(rig.events.hasListener());
  // The load under way ends without touching anything.
  rig.resolver->release();
  rig.loop().advance(Duration::minutes(2));
  rig.loop().runUntilIdle();
}

// ---- the panels' texts ----

l10n::Formats formatsIn(const char* language) {
  const l10n::Locale locale = l10n::Locale::parse(language);
  return l10n::Formats(language, locale, l10n::lookupCatalogue(locale));
}

TEST(OverviewPanelsTest, PaymentCellsAsATable) {
  auto loop = EventLoop::createVirtual();
  const l10n::Formats en = formatsIn("en");
  const DateTime now = loop->wallNow();
  struct Case {
    const char* name;
    bool incoming;
    bool outgoing;
    std::int64_t amount;
    std::int64_t fee;
    std::int64_t totalOutput;
    std::string amountText;
    bool green;
    std::string counterparty;
  };
  const Case cases[] = {
      {"incoming", true, false, 1500, 0, 0, "+1,500", true, "contact x"},
      {"outgoing", false, true, 2500, 10, 0, "\u22122,500", false, "contact x"},
      {"both flags read as outgoing", true, true, 300, 0, 0, "\u2212300", false, "contact x"},
      {"a move to self", false, true, 10, 10, 90'000, "90,000", false, "To this wallet"},
  };
  for (const auto& c : cases) {
    app::TransactionInfo tx;
    tx.isIncoming = c.incoming;
    tx.isOutgoing = c.outgoing;
    tx.amount = BigInt(c.amount);
    tx.fee = BigInt(c.fee);
    tx.totalOutput = BigInt(c.totalOutput);
    app::Counterparty counterparty;
    counterparty.kind = app::CounterpartyKind::contact;
    counterparty.label = "contact x";
    EXPECT_EQ(paymentAmount(en, tx), c.amountText) << c.name;
    EXPECT_EQ(isIncomingPayment(tx), c.green) << c.name;
    EXPECT_EQ(paymentCounterparty(en.words(), tx, counterparty), c.counterparty) << c.name;
  }
  // Right to left: the signed amount is isolated left to right.
  app::TransactionInfo incoming;
  incoming.isIncoming = true;
  incoming.amount = BigInt(1500);
  const std::string ar = paymentAmount(formatsIn("ar"), incoming);
  EXPECT_EQ(ar.rfind("\u2066+", 0), 0u) << ar;
  EXPECT_EQ(ar.substr(ar.size() - 3), "\u2069");

  // Twelve hours old reads as a day and a time; a minute younger as an age.
  const DateTime twelveHours = now - Duration::hours(12);
  EXPECT_EQ(paymentWhen(en, twelveHours, now), en.dayAndTime(twelveHours, now));
  const DateTime younger = twelveHours + Duration::minutes(1);
  EXPECT_EQ(paymentWhen(en, younger, now), en.ago(younger, false, now));
  EXPECT_NE(paymentWhen(en, younger, now), en.dayAndTime(younger, now));
}

TEST(OverviewPanelsTest, ChainFactsAsATable) {
  auto loop = EventLoop::createVirtual();
  const l10n::Formats en = formatsIn("en");
  struct Case {
    const char* name;
    std::optional<std::string> urlForNetwork;
    std::string configured;
    std::vector<std::string> nodes;
    std::string from;
    std::string node;
  };
  const Case cases[] = {
      {"a host and a node", "https://headers.example.org:8443/v1", "https://headers.example.org:8443/v1",
       {"node1.example:8333", "node2.example:8333"}, "headers.example.org", "node1.example:8333"},
      {"no active nodes", "https://headers.example.org", "https://headers.example.org", {}, "headers.example.org",
       "—"},
      {"an unparsable URL shows whole", "headers without scheme", "headers without scheme", {},
       "headers without scheme", "—"},
  };
  for (const auto& c : cases) {
    ChainPanelFacts facts;
    facts.network = "main";
    facts.cdnBaseUrlForNetwork = c.urlForNetwork;
    facts.cdnBaseUrl = c.configured;
    facts.activeNodes = c.nodes;
    const ChainPanelTexts texts = chainPanelTexts(en, facts);
    EXPECT_EQ(texts.from, c.from) << c.name;
    EXPECT_EQ(texts.node, c.node) << c.name;
    EXPECT_EQ(texts.title, "Chain · Mainnet") << c.name;
    EXPECT_EQ(texts.noHeaders, std::optional<std::string>("No headers yet")) << c.name;
  }
  ChainPanelFacts withTip;
  withTip.network = "regtest";
  withTip.tip = app::ChainTipRecord{"00ab", 812'345, 812'346, loop->wallNow() - Duration::minutes(5)};
  const ChainPanelTexts texts = chainPanelTexts(en, withTip);
  EXPECT_EQ(texts.height, "812,345");
  EXPECT_EQ(texts.headers, "812,346");
  EXPECT_EQ(texts.hash, "00ab");
  EXPECT_FALSE(texts.noHeaders.has_value());
  EXPECT_NE(texts.tipAgo.find("tip · "), std::string::npos);
}

TEST(OverviewPanelsTest, NetworkStatesAsATable) {
  auto loop = EventLoop::createVirtual();
  const l10n::Formats en = formatsIn("en");
  struct Case {
    const char* name;
    bool running;
    std::int64_t peers;
    bool suspended;
    bool complete;
    bool indeterminate;
    double progress;
    std::string state;
    NetworkTone tone;
    NetworkPanelTexts::Bar bar;
    std::string progressText;
    bool headerStatus;
  };
  const Case cases[] = {
      {"running with a peer and synced", true, 1, false, true, false, 1, "Online", NetworkTone::green,
       NetworkPanelTexts::Bar::full, "Synced", false},
      {"running with no peer, nothing else answering", true, 0, false, true, false, 1, "Running · no peer connected",
       NetworkTone::muted, NetworkPanelTexts::Bar::full, "Synced", false},
      {"suspended, syncing without a figure", false, 0, true, false, true, 0, "Suspended", NetworkTone::muted,
       NetworkPanelTexts::Bar::indeterminate, "Syncing", true},
      {"not started yet, at 99.9 per cent", false, 0, false, false, false, 0.999, "Starting…", NetworkTone::muted,
       NetworkPanelTexts::Bar::value, "99%", true},
  };
  for (const auto& c : cases) {
    NetworkPanelFacts facts;
    facts.running = c.running;
    facts.peers = c.peers;
    facts.suspended = c.suspended;
    facts.sync.syncComplete = c.complete;
    facts.sync.isIndeterminate = c.indeterminate;
    facts.sync.overallProgress = c.progress;
    const NetworkPanelTexts texts = networkPanelTexts(en, facts);
    EXPECT_EQ(texts.state, c.state) << c.name;
    EXPECT_EQ(texts.tone, c.tone) << c.name;
    EXPECT_EQ(texts.bar, c.bar) << c.name;
    EXPECT_EQ(texts.progressText, c.progressText) << c.name;
    EXPECT_EQ(texts.headerStatus.has_value(), c.headerStatus) << c.name;
    EXPECT_FALSE(texts.error.has_value()) << c.name;
    EXPECT_FALSE(texts.reason.has_value()) << c.name;
  }
  NetworkPanelFacts failing;
  failing.lastError = std::make_exception_ptr(StateError("relay refused"));
  EXPECT_TRUE(networkPanelTexts(en, failing).error.has_value());
  EXPECT_FALSE(networkPanelTexts(en, failing).reason.has_value()) << "another failure is outside text";

  // The wallet worker not heard while something answers: the network error,
  // in the error colour, naming what failed.
  NetworkPanelFacts unheard;
  unheard.running = true;
  unheard.peers = 2;
  unheard.sync.error = "Bad state: worker gone";
  const NetworkPanelTexts error = networkPanelTexts(en, unheard);
  EXPECT_EQ(error.state, "Network error");
  EXPECT_EQ(error.tone, NetworkTone::error);
  EXPECT_EQ(error.error, std::optional<std::string>("Bad state: worker gone"));
}

// Offline is one state on the network card: no bar and nothing that says
// "syncing", the reason in its place (what did not answer), and a retry
// that reads "Trying again…" while it runs; the peer network's own failure
// is not a second line beside it.
TEST(OverviewPanelsTest, OfflineIsOneStateWithItsReasonAndARetry) {
  auto loop = EventLoop::createVirtual();
  const l10n::Formats en = formatsIn("en");
  const l10n::AppLocalizations t(en.words());
  struct Case {
    const char* name;
    bool running;
    std::int64_t peers;
    bool retrying;
    std::string reason;
    std::string retry;
    // Offline unless a peer of the peer network answers.
    std::string state;
  };
  const Case cases[] = {
      {"nothing answers, the peer network down too", false, 0, false, t.networkOfflineNothingAnswers(),
       t.commonTryAgain(), t.presenceOffline()},
      {"the chain's sources down, the peer network running with no peer", true, 0, false,
       t.networkOfflineNoChainSource(), t.commonTryAgain(), t.presenceOffline()},
      {"the chain's sources down, a relay connected", true, 1, false, t.networkOfflineNoChainSource(),
       t.commonTryAgain(), t.presenceOnline()},
      {"while a retry runs", false, 0, true, t.networkOfflineNothingAnswers(), t.networkTryingAgain(),
       t.presenceOffline()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkPanelFacts facts;
    facts.running = c.running;
    facts.peers = c.peers;
    facts.lastError = std::make_exception_ptr(StateError("Failed to start DHT: SocketException: Network is unreachable"));
    facts.sync.offline = true;
    facts.sync.peerNetworkDown = !c.running;
    facts.sync.bitcoinPeersUnreachable = true;
    facts.sync.headerServiceFailed = true;
    facts.sync.retrying = c.retrying;
    const NetworkPanelTexts texts = networkPanelTexts(en, facts);
    EXPECT_EQ(texts.state, c.state);
    EXPECT_EQ(texts.tone, c.peers > 0 ? NetworkTone::green : NetworkTone::muted);
    EXPECT_EQ(texts.bar, NetworkPanelTexts::Bar::none);
    EXPECT_EQ(texts.offlineReason, std::optional<std::string>(c.reason));
    EXPECT_EQ(texts.retry, std::optional<std::string>(c.retry));
    EXPECT_EQ(texts.retrying, c.retrying);
    EXPECT_FALSE(texts.error.has_value()) << "the reason says it";
    EXPECT_FALSE(texts.reason.has_value()) << "the offline reason says it";
    EXPECT_FALSE(texts.headerStatus.has_value());
    for (const std::string& shown : {texts.progressText, texts.headerDetail, texts.state, c.reason}) {
      EXPECT_EQ(shown.find(t.overviewPaneSyncing()), std::string::npos) << shown;
      EXPECT_EQ(shown.find(t.syncStatusWaitingForPeers()), std::string::npos) << shown;
    }
  }
}

// A retry that ends with the network still not answering is said on the
// card, with what still does not answer in the state it left and when the
// last try was (its time of day today, yesterday's with that word the day
// before, through the language's formats): "no answer" only where nothing
// answered, never where the block explorer, a header service that answers
// with an error or too slowly, or the chain's sources did; nothing while a
// try runs, before any, or where the card offers no retry.
TEST(OverviewPanelsTest, ARetryThatFoundNothingSaysWhatStillDoesNotAnswerAndWhen) {
  const DateTime now = DateTime::local(2025, 6, 12, 16, 5);
  auto loop = EventLoop::createVirtual(now);
  const DateTime today = DateTime::local(2025, 6, 12, 14, 32);
  const DateTime yesterday = DateTime::local(2025, 6, 11, 9, 7);
  using K = NetworkStateKind;
  using testing::NetworkFactsRow;
  // The rows' facts: running, peers, suspended, the peer network failed;
  // synced, no source of headers, Bitcoin peers, the header service
  // answering, the wallet worker not heard, the header service answering
  // with errors, too slowly; the block explorer's answer.
  const NetworkFactsRow offline{false, 0, false, true, false, true};
  const NetworkFactsRow peerNetworkAlone{false, 0, false, true};
  const NetworkFactsRow explorerOnly{false, 0, false, true, false, true, 0, false, false,
                                     false, false, wallet::ServiceAnswer::answered};
  const NetworkFactsRow explorerErring{false, 0, false, true, false, true, 0, false, false,
                                       false, false, wallet::ServiceAnswer::answeredError};
  const NetworkFactsRow peersButNoChain{true, 2, false, false, false, true};
  const NetworkFactsRow serviceError{false, 0, false, true, false, false, 0, false, false, true};
  const NetworkFactsRow serviceErrorPeerNetworkRuns{true, 0, false, false, false, false, 0, false, false, true};
  const NetworkFactsRow serviceSlow{false, 0, false, true, false, false, 0, false, false, false, true};
  const NetworkFactsRow peersDown{false, 0, false, true, false, false, 2};
  const NetworkFactsRow running{true, 3, false, false, true, false, 8, true};
  struct Case {
    const char* name;
    const char* language;
    NetworkFactsRow row;
    K kind;
    bool retrying;
    std::optional<DateTime> failedAt;
    std::optional<std::string> outcome;
  };
  const Case cases[] = {
      {"offline, a try that found nothing today", "en", offline, K::offline, false, today,
       "Tried again, still no answer. Last try: 14:32."},
      {"offline, the last try yesterday", "en", offline, K::offline, false, yesterday,
       "Tried again, still no answer. Last try: Yesterday 09:07."},
      {"offline, in Japanese", "ja", offline, K::offline, false, today,
       "\u518D\u8A66\u884C\u3057\u307E\u3057\u305F\u304C\u3001\u307E\u3060\u5FDC\u7B54\u304C\u3042\u308A"
       "\u307E\u305B\u3093\u3002\u6700\u5F8C\u306E\u8A66\u884C\uFF1A14:32"},
      {"the peer network's start failed again, nothing else reached", "en", peerNetworkAlone, K::offline, false,
       today, "Tried again, still no answer. Last try: 14:32."},
      {"only the block explorer answers", "en", explorerOnly, K::explorerOnly, false, today,
       "Tried again, still no Bitcoin peer or header service answers. Last try: 14:32."},
      {"only the block explorer answers, in Japanese", "ja", explorerOnly, K::explorerOnly, false, today,
       "\u518D\u8A66\u884C\u3057\u307E\u3057\u305F\u304C\u3001\u30D3\u30C3\u30C8\u30B3\u30A4\u30F3"
       "\u30CE\u30FC\u30C9\u304B\u3089\u3082\u30D8\u30C3\u30C0\u30FC\u30B5\u30FC\u30D3\u30B9\u304B"
       "\u3089\u3082\u307E\u3060\u5FDC\u7B54\u304C\u3042\u308A\u307E\u305B\u3093\u3002\u6700\u5F8C"
       "\u306E\u8A66\u884C\uFF1A14:32"},
      {"the block explorer answers with an error, no source of headers does", "en", explorerErring, K::peersDown,
       false, today, "Tried again, still no Bitcoin peer or header service answers. Last try: 14:32."},
      {"peers of the peer network answer, no source of headers does", "en", peersButNoChain, K::online, false, today,
       "Tried again, still no Bitcoin peer or header service answers. Last try: 14:32."},
      {"the header service answers with an error", "en", serviceError, K::serviceError, false, today,
       "Tried again, the header service still answers with an error. Last try: 14:32."},
      {"the header service answers with an error, the peer network runs", "en", serviceErrorPeerNetworkRuns,
       K::serviceError, false, today, "Tried again, the header service still answers with an error. Last try: 14:32."},
      {"the header service answers too slowly", "en", serviceSlow, K::serviceSlow, false, yesterday,
       "Tried again, the header service still answers too slowly. Last try: Yesterday 09:07."},
      {"the peer network's start failed again, the chain answers", "en", peersDown, K::peersDown, false, today,
       "Tried again, the peer network still could not start. Last try: 14:32."},
      {"offline, never tried again", "en", offline, K::offline, false, std::nullopt, std::nullopt},
      {"offline, while the next try runs", "en", offline, K::offline, true, today, std::nullopt},
      {"only the block explorer answers, while the next try runs", "en", explorerOnly, K::explorerOnly, true, today,
       std::nullopt},
      {"a running network offers no retry", "en", running, K::online, false, today, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkPanelFacts facts;
    static_cast<NetworkStateFacts&>(facts) = testing::networkFactsOf(c.row);
    facts.sync.retrying = c.retrying;
    facts.sync.lastRetryFailedAt = c.failedAt;
    ASSERT_EQ(app::networkStateKind(facts), c.kind);
    const l10n::Formats formats = formatsIn(c.language);
    const NetworkPanelTexts texts = networkPanelTexts(formats, facts);
    EXPECT_EQ(texts.retryOutcome, c.outcome);
    if (c.outcome) {
      EXPECT_EQ(texts.retry, std::optional<std::string>(l10n::AppLocalizations(formats.words()).commonTryAgain()))
          << "the button is back for the next try";
    }
  }
}

// The peer network's start failed while the chain still has a source: the
// card says why (no relay answering, in words, not the generic problem, and
// not the link: the chain's source answers) and offers to start it again; a
// running or suspended peer network offers no retry.
TEST(OverviewPanelsTest, AFailedPeerNetworkSaysWhyAndOffersARetry) {
  auto loop = EventLoop::createVirtual();
  const l10n::Formats en = formatsIn("en");
  const l10n::AppLocalizations t(en.words());
  struct Case {
    const char* name;
    bool running;
    bool suspended;
    bool retrying;
    std::string failure;
    // The card's own sentence, else the failure as outside text (in the
    // error colour), else neither.
    std::optional<std::string> reason;
    bool error;
    std::optional<std::string> retry;
    // The header service answers (the chain has a source).
    bool chainAnswers = true;
  };
  const std::string unreachable = "Failed to start DHT: SocketException: Network is unreachable";
  const Case cases[] = {
      {"its start failed on an unreachable network", false, false, false, unreachable,
       t.networkPeerNetworkNoRelay(), false, t.commonTryAgain()},
      {"while it is tried again", false, false, true, unreachable, t.networkPeerNetworkNoRelay(), false,
       t.networkTryingAgain()},
      // Only while nothing at all was reached is the link in doubt.
      {"its start failed and nothing else answers either", false, false, false, unreachable,
       t.networkPeerNetworkUnreachable(), false, t.commonTryAgain(), false},
      {"its start failed for another reason", false, false, false, "Failed to start P2P: Bad state: no listener",
       std::nullopt, true, t.commonTryAgain()},
      // Online, and a failure it met while running is no line of its own.
      {"running, after a passing failure", true, false, false, unreachable, std::nullopt, false, std::nullopt},
      {"running, after a mailbox that did not answer", true, false, false, "Bellwake: relay unreachable",
       std::nullopt, false, std::nullopt},
      {"suspended", false, true, false, unreachable, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkPanelFacts facts;
    facts.running = c.running;
    facts.suspended = c.suspended;
    facts.lastError = std::make_exception_ptr(StateError(c.failure));
    facts.sync.retrying = c.retrying;
    facts.sync.headerServiceAnswered = c.chainAnswers;
    const NetworkPanelTexts texts = networkPanelTexts(en, facts);
    EXPECT_EQ(texts.reason, c.reason);
    EXPECT_EQ(texts.error.has_value(), c.error);
    EXPECT_FALSE(texts.reason && texts.error) << "one of the two, never both";
    EXPECT_EQ(texts.retry, c.retry);
    EXPECT_EQ(texts.retrying, c.retry && c.retrying);
  }
}

// The first seconds of an offline start, over a real sync status provider
// and the coordinator of the screens as they come: the peer network starts
// and meets a failure while it runs (its mailbox did not answer), then the
// chain's sources fail. At every moment and in every language the card's
// word is the one state, and a line of the error colour comes only under
// the network error or under a peer network whose start failed, which it
// explains; never under a state that is not an error.
TEST(OverviewPanelsTest, AnOfflineStartSaysNoErrorUnderAStateThatIsNotOne) {
  using app::sync_testing::cdn;
  using app::sync_testing::status;
  auto loop = EventLoop::createVirtual();
  auto wallet = std::make_shared<app::sync_testing::ScriptedWallet>();
  auto provider =
      app::NetworkSyncStatusProvider::create(wallet, std::make_shared<app::sync_testing::ScriptedCoordinator>());
  struct Moment {
    const char* name;
    std::function<void(NetworkPanelFacts&)> change;
    NetworkStateKind state;
  };
  const std::exception_ptr mailbox = std::make_exception_ptr(StateError("Bellwake: Could not reach the relay"));
  const Moment moments[] = {
      {"starting", [](NetworkPanelFacts&) {}, NetworkStateKind::starting},
      {"the peer network runs, no peer yet", [](NetworkPanelFacts& f) { f.running = true; }, NetworkStateKind::alone},
      {"its mailbox did not answer", [&](NetworkPanelFacts& f) { f.lastError = mailbox; }, NetworkStateKind::alone},
      {"the header service failed", [&](NetworkPanelFacts&) {
         wallet->events.add(status("initializing"));
         wallet->events.add(cdn(0, 0, "fallbackToP2P"));
       }, NetworkStateKind::alone},
      {"no Bitcoin peer answered", [&](NetworkPanelFacts&) { wallet->events.add(status("p2p_unavailable")); },
       NetworkStateKind::offline},
      {"the peer network's start failed after all",
       [](NetworkPanelFacts& f) {
         f.running = false;
         f.lastError = std::make_exception_ptr(StateError("Failed to start P2P: Bad state: no listener"));
       },
       NetworkStateKind::offline},
  };
  NetworkPanelFacts facts;
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    m.change(facts);
    loop->runUntilIdle();
    facts.sync = provider->headerFacts();
    EXPECT_EQ(networkStateKind(facts), m.state);
    for (const char* language : {"en", "ar", "ja"}) {
      SCOPED_TRACE(language);
      const l10n::Formats formats = formatsIn(language);
      const NetworkPanelTexts texts = networkPanelTexts(formats, facts);
      EXPECT_EQ(texts.state, networkState(facts, formats.words()).word);
      const bool explained = m.state == NetworkStateKind::error || m.state == NetworkStateKind::peersDown;
      if (!explained) EXPECT_FALSE(texts.error.has_value()) << *texts.error;
      EXPECT_NE(texts.tone, NetworkTone::error);
    }
  }
  provider->dispose();
}

// A read model stopped at a journal event it could not apply: the network
// card says the figures are behind, names the event's kind (isolated left
// to right in Arabic) and says that it is tried again; nothing without it.
TEST(OverviewPanelsTest, AReadModelBehindItsJournalIsNamedOnTheNetworkCard) {
  auto loop = EventLoop::createVirtual();
  NetworkPanelFacts facts;
  EXPECT_FALSE(networkPanelTexts(formatsIn("en"), facts).readModelNotice.has_value());
  facts.readModelBehind = app::ReadModelLag{"wallet.utxo.received", "Bad state: disk I/O error"};
  EXPECT_EQ(networkPanelTexts(formatsIn("en"), facts).readModelNotice,
            std::optional<std::string>("Balances and payments shown are behind the wallet's records: the change "
                                       "wallet.utxo.received could not be applied. It is tried again by itself and "
                                       "at the next start."));
  const std::optional<std::string> arabic = networkPanelTexts(formatsIn("ar"), facts).readModelNotice;
  ASSERT_TRUE(arabic.has_value());
  EXPECT_NE(arabic->find("\u2066wallet.utxo.received\u2069"), std::string::npos) << *arabic;
  // A kind the worker did not name reads as a dash.
  facts.readModelBehind = app::ReadModelLag{"", "Bad state: disk I/O error"};
  EXPECT_NE(networkPanelTexts(formatsIn("en"), facts).readModelNotice->find("the change — could not"),
            std::string::npos);
}

TEST(OverviewPanelsTest, BalanceMeshAndWalletTexts) {
  auto loop = EventLoop::createVirtual();
  const l10n::Formats en = formatsIn("en");
  EXPECT_EQ(balancePanelTexts(en, true, HistoryTotal{}).total, "…");
  const BalancePanelTexts plain = balancePanelTexts(en, false, HistoryTotal{BigInt(150'000'000), BigInt(0)});
  EXPECT_EQ(plain.total, "1.5000");
  EXPECT_EQ(plain.spendable, "150,000,000 sats you can spend");
  const BalancePanelTexts waiting = balancePanelTexts(en, false, HistoryTotal{BigInt(1000), BigInt(500)});
  EXPECT_EQ(waiting.spendable, "1,000 sats you can spend · 500 sats waiting for a block");
  EXPECT_EQ(meshTitle(en.words(), 1, 0), "Mesh · 1 peer · 0 online");
  EXPECT_EQ(meshTitle(en.words(), 3, 2), "Mesh · 3 peers · 2 online");
  EXPECT_EQ(walletOnTheWayTip(en.words(), BigInt(0)), std::nullopt);
  EXPECT_EQ(walletOnTheWayTip(en.words(), BigInt(5'000'000)),
            std::optional<std::string>("+0.0500 BSV waiting for a block"));
}

// The Available card over wallets whose history is not checked: the checked
// ones' figure with how many are left out, or, with none checked, words in
// place of a figure and nothing said spendable.
TEST(OverviewPanelsTest, TheAvailableCardLeavesOutWhatIsNotChecked) {
  auto loop = EventLoop::createVirtual();
  const l10n::Formats en = formatsIn("en");
  struct Case {
    const char* name;
    HistoryTotal sums;
    std::string total;
    bool known;
    std::string spendable;
    std::optional<std::string> notChecked;
  };
  const Case cases[] = {
      {"one checked, two left out", HistoryTotal{BigInt(150'000'000), BigInt(0), 1, 2, false}, "1.5000", true,
       "150,000,000 sats you can spend", "+ 2 wallets not checked yet"},
      {"the only wallet owed", HistoryTotal{BigInt(0), BigInt(0), 0, 1, false}, "Not checked yet", false, "",
       std::nullopt},
      {"the only wallet being checked", HistoryTotal{BigInt(0), BigInt(0), 0, 1, true}, "Checking…", false, "",
       std::nullopt},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BalancePanelTexts texts = balancePanelTexts(en, false, c.sums);
    EXPECT_EQ(texts.label, "Available");
    EXPECT_EQ(texts.total, c.total);
    EXPECT_EQ(texts.totalKnown, c.known);
    EXPECT_EQ(texts.spendable, c.spendable);
    EXPECT_EQ(texts.notChecked, c.notChecked);
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
  EXPECT_EQ(balancePanelTexts(en, true, HistoryTotal{BigInt(0), BigInt(0), 0, 1, false}).total, "…")
      << "nothing read yet";
  // No wallet could be read (the lists held): the empty list's 0 is not a
  // figure.
  const BalancePanelTexts unread = balancePanelTexts(en, false, HistoryTotal{}, false);
  EXPECT_EQ(unread.total, "Balance not known yet");
  EXPECT_FALSE(unread.totalKnown);
  EXPECT_EQ(unread.spendable, "");
  EXPECT_EQ(unread.notChecked, std::nullopt);
}

// The Available card counts only what can be spent here: the wallets none
// of whose keys is on this device are left out of its figure, and it says
// how many, beside those not checked.
TEST(OverviewPanelsTest, TheAvailableCardLeavesOutTheWalletsWithoutTheirKeysHere) {
  auto loop = EventLoop::createVirtual();
  const l10n::Formats en = formatsIn("en");
  auto wallet = [](std::string id, std::int64_t sats, bool keys) {
    app::WalletInfo w;
    w.walletId = std::move(id);
    w.name = w.walletId;
    w.availableSats = BigInt(sats);
    w.pendingSats = BigInt(sats / 10);
    w.keysOnDevice = keys;
    return w;
  };
  const std::vector<app::WalletInfo> wallets{wallet("daily", 150'000'000, true), wallet("second", 90'000'000, false),
                                             wallet("owed", 5'000, true)};
  const HistoryTotal sums = historyTotal(
      wallets,
      [](const std::string& id) { return WalletHistoryState(id == "owed" ? WalletHistory::owed : WalletHistory::checked); },
      [](const app::WalletInfo& w) { return w.availableSats; }, [](const app::WalletInfo& w) { return w.pendingSats; });
  EXPECT_EQ(sums.sats, BigInt(150'000'000));
  EXPECT_EQ(sums.onTheWay, BigInt(15'000'000));
  EXPECT_EQ(sums.known, 1);
  EXPECT_EQ(sums.notKnown, 1);
  EXPECT_EQ(sums.keysNotHere, 1);
  const BalancePanelTexts texts = balancePanelTexts(en, false, sums);
  EXPECT_EQ(texts.total, "1.5000");
  EXPECT_EQ(texts.notChecked, std::optional<std::string>("+ 1 wallet not checked yet"));
  EXPECT_EQ(texts.keysNotHere, std::optional<std::string>("+ 1 wallet whose keys are not on this device"));
  // With nothing that has a figure, no mark stands beside the words.
  const BalancePanelTexts none = balancePanelTexts(en, false, HistoryTotal{BigInt(0), BigInt(0), 0, 1, false, 1});
  EXPECT_FALSE(none.totalKnown);
  EXPECT_EQ(none.keysNotHere, std::nullopt);
}

// The recent payments' empty state says "No payments yet" only while every
// wallet in view is checked; while one is not, that its history is not
// checked yet and what it waits for.
TEST(OverviewPanelsTest, NoPaymentsOfAWalletNotCheckedSaysItsHistoryIsNotChecked) {
  auto loop = EventLoop::createVirtual();
  std::vector<app::WalletInfo> wallets(2);
  wallets[0].walletId = "w1";
  wallets[1].walletId = "w2";
  const auto reading = [](std::map<std::string, WalletHistoryState> states) {
    return WalletHistoryReader([states](const std::string& id) {
      const auto found = states.find(id);
      return found == states.end() ? WalletHistoryState() : found->second;
    });
  };
  WalletHistoryState offline(WalletHistory::owed);
  offline.networkAnswers = false;
  struct Case {
    const char* name;
    const char* language;
    std::vector<app::WalletInfo> wallets;
    WalletHistoryReader history;
    std::string text;
    std::optional<app::ErrorCode> held = std::nullopt;
  };
  const Case cases[] = {
      {"no wallets", "en", {}, reading({{"w1", offline}}), "No payments yet"},
      {"no wallet can be listed: not known, not that there is no payment", "en", {}, WalletHistoryReader(),
       "Not known", app::ErrorCode::keychainLocked},
      {"every wallet checked", "en", wallets, reading({}), "No payments yet"},
      {"no reader: every wallet checked", "en", wallets, WalletHistoryReader(), "No payments yet"},
      {"one owed offline beside a checked one", "en", wallets, reading({{"w2", offline}}),
       "History not checked yet · waits for WhatsOnChain"},
      {"one being checked", "en", wallets, reading({{"w1", WalletHistoryState(WalletHistory::checking)}}),
       "Checking the history…"},
      {"one owed offline, in Japanese", "ja", wallets, reading({{"w2", offline}}), "履歴は未確認 · WhatsOnChainの応答待ち"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalletsView view{std::nullopt, c.wallets, 1};
    if (c.held) view.notListed = app::AppError(*c.held);
    EXPECT_EQ(noPaymentsText(formatsIn(c.language), view, c.history), c.text);
  }
}

}  // namespace
}  // namespace qm::ui

// ---- over the wallet facade ----

namespace qm::ui {
namespace {

// The overview over the real facade, its worker a fake that sends the
// events the test gives it.
TEST(OverviewPaneModelTest, ReloadsAfterTheFacadesWalletEvents) {
  auto loop = EventLoop::createVirtual();
  db::testing::TempDir documents;
  db::testing::TempDir dbFolder;
  host::InMemorySecureStorage keychain;
  qm::testing::FakeWalletWorker fake{qm::testing::FakeWalletWorker::Options{}};
  app::BitcoinWalletService::Options options = app::testing::facadeOptionsOver(keychain, documents.path(), fake);
  std::shared_ptr<app::BitcoinWalletService> facade = app::BitcoinWalletService::create(std::move(options));
  loop->runUntilComplete(facade->initialize(nullptr, "test"));
  app::testing::settle(*loop);

  std::shared_ptr<db::Database> walletDb =
      db::Database::open({dbFolder.path(), "wallet", app::DbService::walletSchemas()});
  OverviewPaneModel::Deps deps;
  deps.recent = [walletDb](std::string walletId, std::int64_t limit) {
    return app::WalletQueryService(walletDb).getRecentTransactions(std::move(walletId), limit);
  };
  deps.chainTip = [walletDb] { return app::WalletQueryService(walletDb).chainTip(); };
  deps.resolver = [] { return overviewResolver(); };
  deps.walletEvents = [facade] { return facade->eventStream(); };
  WalletsView view;
  view.wallets = {overviewWallet("w1", "W")};
  view.listNumber = 1;
  auto pane = std::make_unique<OverviewPaneModel>(std::move(deps), std::move(view));
  app::testing::settle(*loop, Duration::milliseconds(10));
  ASSERT_EQ(pane->loadsStarted(), 1u);

  auto keys = [](std::initializer_list<std::pair<std::string, Value>> pairs) {
    ValueMapBuilder out;
    for (const auto& [k, v] : pairs) out.set(k, v);
    return std::move(out).build();
  };
  // A status changes no wallet.
  fake.emit(qm::testing::FakeWalletWorker::message("WalletStatus", keys({{"status", Value("ready")},
                                                                     {"message", Value("m")}})));
  app::testing::settle(*loop, Duration::seconds(1));
  EXPECT_EQ(pane->loadsStarted(), 1u);
  // A wallet created does, 400 ms after it arrived.
  fake.emit(qm::testing::FakeWalletWorker::message(
      "WalletCreated", keys({{"walletId", Value("w2")}, {"walletName", Value("New")}, {"rootAddress", Value("mz")}})));
  app::testing::settleUntil(*loop, [&] { return pane->loadsStarted() == 2; }, Duration::seconds(1));
  EXPECT_EQ(pane->loadsStarted(), 2u);

  pane.reset();
  app::testing::settle(*loop);
  loop->runUntilComplete(facade->shutdown());
  app::testing::settle(*loop, Duration::seconds(1));
}

}  // namespace
}  // namespace qm::ui
