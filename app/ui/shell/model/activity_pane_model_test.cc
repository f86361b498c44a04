#include "app/services/facade_test_support.h"
#include "app/ui/shell/model/activity_pane_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/app_db_test_support.h"
#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/wallet_bridge_test_support.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/shell/model/activity_test_support.h"
#include "app/ui/shell/model/transaction_status.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/broadcast.h"
#include "platform/async/event_loop.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "testing/fake_wallet_worker.h"
#include "wallet/storage/bitcoin_transaction_entity.h"

namespace qm::ui {
namespace {

using testing::FakePages;
using testing::RecordingResolver;
using testing::transaction;
using testing::TxSpec;
using testing::txidOf;
using testing::walletNamed;

struct PaneRig {
  PaneRig() : loop(EventLoop::createVirtual()), snacks(SnackQueue::create()) {}
  ~PaneRig() {
    pane.reset();
    loop->runUntilIdle();
  }

  // `count` incoming transactions from peers, newest first.
  void fill(int count) {
    for (int i = 0; i < count; ++i) {
      pages->store.push_back(transaction(TxSpec{.txid = txidOf(i), .marker = "12D3KooPeer" + std::to_string(i)}));
    }
  }

  void make() {
    ActivityPaneModel::Deps deps = testing::fakeActivityDeps(pages, resolver, "en", snacks->handle(), clipboard);
    deps.formats = [this] { return testing::formatsFor(language); };
    deps.events = [this] { return std::optional<app::WalletEvents>(events.stream()); };
    deps.history = [this](const std::string& id) {
      const auto found = histories.find(id);
      return found == histories.end() ? WalletHistoryState() : found->second;
    };
    deps.historyChanges = [this] { return std::optional<BroadcastStream<std::string>>(historyChanges.stream()); };
    pane = std::make_unique<ActivityPaneModel>(std::move(deps), wallets);
    pane->open();
    loop->runUntilIdle();
  }

  std::vector<std::string> visibleIds() const {
    std::vector<std::string> ids;
    for (std::size_t index : pane->visible()) ids.push_back(pane->rows()[index].tx.txid);
    return ids;
  }
  void settle() { loop->runUntilIdle(); }

  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<SnackQueue> snacks;
  std::shared_ptr<FakePages> pages = std::make_shared<FakePages>();
  std::shared_ptr<RecordingResolver> resolver = std::make_shared<RecordingResolver>();
  std::shared_ptr<FakeClipboardBackend> clipboard = std::make_shared<FakeClipboardBackend>();
  StreamController<app::worker::WalletMessagePtr> events;
  std::vector<app::WalletInfo> wallets{walletNamed("w1", "Everyday")};
  // What is known of each wallet's history; a wallet not named is checked.
  std::map<std::string, WalletHistoryState> histories;
  StreamController<std::string> historyChanges;
  // The language the pane's formats are in when it asks.
  std::string language = "en";
  std::unique_ptr<ActivityPaneModel> pane;
};

app::worker::WalletMessagePtr balanceEvent() {
  return std::make_shared<app::worker::WalletCreatedEvent>(
      app::worker::WalletCreatedKeys{.walletId = "w", .walletName = "n", .rootAddress = "a"});
}

// The pane's edge cases, each on a fresh pane over an in-memory page source.
TEST(ActivityPaneModelTest, EdgeCasesAsATable) {
  struct Case {
    const char* name;
    std::function<void(PaneRig&)> before;  // fills the source before the pane opens
    std::function<void(PaneRig&)> check;
  };
  const Case cases[] = {
      {"exactly 40 transactions: a second, empty page clears the paging and leaves no spinner",
       [](PaneRig& rig) { rig.fill(40); },
       [](PaneRig& rig) {
         EXPECT_EQ(rig.pane->rows().size(), 40u);
         EXPECT_TRUE(rig.pane->hasMore());
         rig.pane->loadMore();
         rig.settle();
         ASSERT_EQ(rig.pages->calls.size(), 2u);
         EXPECT_EQ(rig.pages->calls[1].offset, 40);
         EXPECT_EQ(rig.pages->calls[1].limit, 40);
         EXPECT_EQ(rig.pages->calls[0].after, std::nullopt);
         EXPECT_EQ(rig.pages->calls[1].after, rig.pages->positionOf(39)) << "after the first page's last row";
         EXPECT_EQ(rig.pane->rows().size(), 40u);
         EXPECT_FALSE(rig.pane->hasMore());
         EXPECT_FALSE(rig.pane->loading());
         EXPECT_FALSE(rig.pane->loadingMore());
         rig.pane->loadMore();
         rig.settle();
         EXPECT_EQ(rig.pages->calls.size(), 2u);
       }},
      {"a new filter while a further page loads drops the late page",
       [](PaneRig& rig) {
         rig.fill(60);
         rig.pages->store.push_back(transaction(TxSpec{.txid = txidOf(900), .incoming = false, .outgoing = true}));
       },
       [](PaneRig& rig) {
         rig.pages->hold = true;
         rig.pane->loadMore();
         rig.settle();
         EXPECT_TRUE(rig.pane->loadingMore());
         rig.pane->setFilter(ActivityFilter::sent);
         EXPECT_TRUE(rig.pane->loading());
         EXPECT_TRUE(rig.pane->rows().empty());
         rig.pages->releaseOne();  // the old filter's second page
         rig.settle();
         EXPECT_TRUE(rig.pane->rows().empty());
         EXPECT_TRUE(rig.pane->loading());
         rig.pages->releaseOne();
         rig.settle();
         EXPECT_EQ(rig.visibleIds(), std::vector<std::string>{txidOf(900)});
         EXPECT_FALSE(rig.pane->loading());
         EXPECT_FALSE(rig.pane->hasMore());
       }},
      {"the filters' query arguments",
       [](PaneRig& rig) { rig.fill(3); },
       [](PaneRig& rig) {
         struct Want {
           ActivityFilter filter;
           std::optional<bool> incoming;
           bool pending;
         };
         for (const Want& want : {Want{ActivityFilter::received, true, false}, Want{ActivityFilter::sent, false, false},
                                  Want{ActivityFilter::pending, std::nullopt, true},
                                  Want{ActivityFilter::all, std::nullopt, false}}) {
           rig.pane->setFilter(want.filter);
           rig.settle();
           const FakePages::Call& call = rig.pages->calls.back();
           EXPECT_EQ(call.isIncoming, want.incoming);
           EXPECT_EQ(call.pendingOnly, want.pending);
           EXPECT_EQ(call.offset, 0);
         }
       }},
      {"a search matching nothing loaded says so and asks for nothing",
       [](PaneRig& rig) {
         rig.fill(40);
         rig.pages->store.push_back(transaction(TxSpec{.txid = txidOf(41), .marker = "zebra"}));
         rig.resolver->contacts["zebra"] = "Zebra";
       },
       [](PaneRig& rig) {
         rig.pane->setSearch("zebra");
         EXPECT_TRUE(rig.pane->visible().empty());
         EXPECT_EQ(rig.pane->emptyText(), "Nothing matches");
         EXPECT_EQ(rig.pages->calls.size(), 1u);
         rig.pane->setSearch("   ");
         EXPECT_EQ(rig.pane->visible().size(), 40u);
       }},
      {"two letters match a counterparty in any case and an id as typed; upper case finds the same",
       [](PaneRig& rig) {
         rig.pages->store.push_back(transaction(TxSpec{.txid = "ab" + txidOf(1).substr(2), .marker = "p1"}));
         rig.pages->store.push_back(transaction(TxSpec{.txid = txidOf(2), .marker = "p2"}));
         rig.pages->store.push_back(transaction(TxSpec{.txid = txidOf(3), .marker = "p3"}));
         rig.pages->store.push_back(transaction(TxSpec{.txid = txidOf(4), .marker = "p4"}));
         rig.resolver->contacts["p2"] = "ABBA";
         rig.resolver->contacts["p3"] = "Tabby";
         rig.resolver->contacts["p4"] = "Bob";
       },
       [](PaneRig& rig) {
         const std::vector<std::string> want{"ab" + txidOf(1).substr(2), txidOf(2), txidOf(3)};
         rig.pane->setSearch("ab");
         EXPECT_EQ(rig.visibleIds(), want);
         rig.pane->setSearch("  AB ");
         EXPECT_EQ(rig.visibleIds(), want);
       }},
      {"arrows with nothing selected pick the first row; down on the last row stays",
       [](PaneRig& rig) { rig.fill(3); },
       [](PaneRig& rig) {
         EXPECT_TRUE(rig.pane->key(PaneKey::down));
         EXPECT_EQ(rig.pane->selected(), txidOf(0));
         rig.pane->clearSelection();
         EXPECT_TRUE(rig.pane->key(PaneKey::up));
         EXPECT_EQ(rig.pane->selected(), txidOf(0));
         rig.pane->key(PaneKey::down);
         rig.pane->key(PaneKey::down);
         EXPECT_EQ(rig.pane->selected(), txidOf(2));
         rig.pane->key(PaneKey::down);
         EXPECT_EQ(rig.pane->selected(), txidOf(2));
         rig.pane->key(PaneKey::up);
         EXPECT_EQ(rig.pane->selected(), txidOf(1));
         EXPECT_FALSE(rig.pane->key(PaneKey::other));
       }},
      {"a move onto the last five rows asks for the next page",
       [](PaneRig& rig) { rig.fill(50); },
       [](PaneRig& rig) {
         rig.pane->click(33);
         rig.pane->key(PaneKey::down);  // row 34: six rows left
         rig.settle();
         EXPECT_EQ(rig.pages->calls.size(), 1u);
         rig.pane->key(PaneKey::down);  // row 35: five rows left
         rig.settle();
         ASSERT_EQ(rig.pages->calls.size(), 2u);
         EXPECT_EQ(rig.pages->calls[1].offset, 40);
         EXPECT_EQ(rig.pane->rows().size(), 50u);
         EXPECT_EQ(rig.pane->selected(), txidOf(35));
       }},
      {"escape clears a selection and is handled; without one it passes on",
       [](PaneRig& rig) { rig.fill(2); },
       [](PaneRig& rig) {
         rig.pane->click(1);
         ASSERT_NE(rig.pane->inspector(), nullptr);
         EXPECT_TRUE(rig.pane->key(PaneKey::escape));
         EXPECT_EQ(rig.pane->selected(), std::nullopt);
         EXPECT_EQ(rig.pane->inspector(), nullptr);
         EXPECT_FALSE(rig.pane->key(PaneKey::escape));
       }},
      {"two rows with one id both show selected; the inspector describes the later one",
       [](PaneRig& rig) {
         rig.wallets.push_back(walletNamed("w2", "Savings"));
         rig.pages->store.push_back(transaction(TxSpec{.txid = txidOf(7), .walletId = "w2", .marker = "self:w1"}));
         rig.pages->store.push_back(transaction(TxSpec{.txid = txidOf(8)}));
         rig.pages->store.push_back(transaction(
             TxSpec{.txid = txidOf(7), .walletId = "w1", .incoming = false, .outgoing = true, .marker = "self:w2"}));
       },
       [](PaneRig& rig) {
         rig.pane->click(0);
         EXPECT_TRUE(rig.pane->isSelected(0));
         EXPECT_FALSE(rig.pane->isSelected(1));
         EXPECT_TRUE(rig.pane->isSelected(2));
         EXPECT_EQ(rig.pane->describedRow(), 2u);
         ASSERT_NE(rig.pane->inspector(), nullptr);
         EXPECT_EQ(rig.pane->inspector()->input().walletId, "w1");
         EXPECT_EQ(rig.pane->inspector()->input().walletName, "Everyday");
         rig.pane->click(2);  // the selected one again: cleared
         EXPECT_EQ(rig.pane->selected(), std::nullopt);
       }},
      {"a wallet not in the list gives an empty wallet cell",
       [](PaneRig& rig) { rig.pages->store.push_back(transaction(TxSpec{.txid = txidOf(1), .walletId = "gone"})); },
       [](PaneRig& rig) {
         EXPECT_EQ(rig.pane->look(rig.pane->rows()[0]).wallet, "");
         rig.pane->click(0);
         ASSERT_NE(rig.pane->inspector(), nullptr);
         EXPECT_EQ(rig.pane->inspector()->input().walletName, std::nullopt);
       }},
      {"five qualifying events within 500 ms give one reload",
       [](PaneRig& rig) { rig.fill(2); },
       [](PaneRig& rig) {
         const std::uint64_t generation = rig.pane->generation();
         for (int i = 0; i < 5; ++i) {
           if (i > 0) rig.loop->advance(Duration::milliseconds(100));
           rig.events.add(balanceEvent());
         }
         rig.events.add(std::make_shared<app::worker::WalletStatusEvent>(
             app::worker::WalletStatusKeys{.status = "ready", .message = "m"}));
         rig.settle();
         // The last qualifying event came 400 ms after the first.
         rig.loop->advance(Duration::milliseconds(499));
         EXPECT_EQ(rig.pages->calls.size(), 1u);
         rig.loop->advance(Duration::milliseconds(1));
         EXPECT_EQ(rig.pages->calls.size(), 2u);
         EXPECT_EQ(rig.pane->generation(), generation + 1);
         rig.loop->advance(Duration::seconds(5));
         EXPECT_EQ(rig.pages->calls.size(), 2u);
       }},
      {"a failed page is logged, keeps the rows and stops the paging until the next reload",
       [](PaneRig& rig) { rig.fill(60); },
       [](PaneRig& rig) {
         app::ConsoleCapture console;
         rig.pages->failNext = true;
         rig.pane->loadMore();
         rig.settle();
         EXPECT_EQ(console.lines(),
                   std::vector<std::string>{"[Activity] load failed: Bad state: Wallet database not initialized"});
         EXPECT_EQ(rig.pane->rows().size(), 40u);
         EXPECT_FALSE(rig.pane->hasMore());
         EXPECT_FALSE(rig.pane->loadingMore());
         rig.pane->loadMore();
         rig.pane->click(38);
         rig.pane->key(PaneKey::down);
         rig.settle();
         EXPECT_EQ(rig.pages->calls.size(), 2u);
         rig.pane->reload();
         rig.settle();
         EXPECT_EQ(rig.pages->calls.size(), 3u);
         EXPECT_TRUE(rig.pane->hasMore());
       }},
      {"a first page that fails leaves the empty text, not a spinner",
       [](PaneRig& rig) { rig.pages->failNext = true; },
       [](PaneRig& rig) {
         EXPECT_FALSE(rig.pane->loading());
         EXPECT_TRUE(rig.pane->visible().empty());
         EXPECT_EQ(rig.pane->emptyText(), "Nothing here");
       }},
      {"a reload keeps the selection and the inspector comes back for it",
       [](PaneRig& rig) { rig.fill(3); },
       [](PaneRig& rig) {
         rig.pane->click(1);
         rig.pages->hold = true;
         rig.pane->reload();
         EXPECT_EQ(rig.pane->selected(), txidOf(1));
         EXPECT_EQ(rig.pane->inspector(), nullptr);
         rig.pages->releaseOne();
         rig.settle();
         ASSERT_NE(rig.pane->inspector(), nullptr);
         EXPECT_EQ(rig.pane->inspector()->input().txid, txidOf(1));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaneRig rig;
    c.before(rig);
    rig.make();
    c.check(rig);
  }
}

// An empty list over a wallet whose history is not checked says so, and
// follows what the history waits for as it changes; a search that matches
// nothing still says so; once every history is checked it is "Nothing here".
TEST(ActivityPaneModelTest, AnEmptyListOfAWalletNotCheckedSaysItsHistoryIsNotChecked) {
  PaneRig rig;
  rig.wallets = {walletNamed("w1", "Everyday"), walletNamed("w2", "Imported")};
  WalletHistoryState offline(WalletHistory::owed);
  offline.networkAnswers = false;
  rig.histories = {{"w2", offline}};
  rig.make();
  int told = 0;
  const std::uint64_t listening = rig.pane->addListener([&told] { ++told; });
  EXPECT_TRUE(rig.pane->nothingVisible());
  EXPECT_EQ(rig.pane->emptyText(), "History not checked yet · waits for WhatsOnChain");
  rig.histories["w2"] = WalletHistoryState(WalletHistory::checking);
  rig.historyChanges.add("w2");
  rig.settle();
  EXPECT_GE(told, 1) << "the view hears the change";
  EXPECT_EQ(rig.pane->emptyText(), "Checking the history…");
  rig.pane->setSearch("alice");
  EXPECT_EQ(rig.pane->emptyText(), "Nothing matches");
  rig.pane->setSearch("");
  rig.histories.clear();
  rig.historyChanges.add("w2");
  rig.settle();
  EXPECT_EQ(rig.pane->emptyText(), "Nothing here");
  rig.language = "ar";
  rig.histories = {{"w2", offline}};
  EXPECT_EQ(rig.pane->emptyText(), "لم يُتحقَّق من السجل بعد · بانتظار \u2066WhatsOnChain\u2069");
  rig.pane->removeListener(listening);
}

// What the inspector shows of its row comes from the row as it was picked:
// after a change of language it is written again in the new one.
TEST(ActivityPaneModelTest, AChangeOfLanguageWritesTheInspectorsRowAgain) {
  PaneRig rig;
  rig.pages->store.push_back(transaction(TxSpec{.txid = txidOf(1), .status = "failed", .confirmations = 0}));
  rig.make();
  rig.pane->click(0);
  ASSERT_NE(rig.pane->inspector(), nullptr);
  const std::string english = rig.pane->inspector()->input().status.text;
  rig.language = "ar";
  rig.pane->relabel();
  ASSERT_NE(rig.pane->inspector(), nullptr);
  EXPECT_EQ(rig.pane->inspector()->input().txid, txidOf(1));
  EXPECT_EQ(rig.pane->inspector()->input().status.text,
            activityStatusPill(testing::formatsFor("ar").words(), rig.pane->rows()[0].tx).text);
  EXPECT_NE(rig.pane->inspector()->input().status.text, english);
}

TEST(ActivityPaneModelTest, CounterpartiesResolvedInOrderBeforeThePageLands) {
  PaneRig rig;
  rig.pages->store.push_back(transaction(TxSpec{.txid = txidOf(1), .marker = "p1"}));
  rig.pages->store.push_back(transaction(TxSpec{.txid = txidOf(2), .address = "1Addr"}));
  rig.pages->store.push_back(transaction(TxSpec{.txid = txidOf(3)}));
  rig.resolver->contacts["p1"] = "Ann";
  rig.make();
  EXPECT_EQ(rig.resolver->asked, (std::vector<std::string>{"-|p1", "1Addr|-", "-|-"}));
  ASSERT_EQ(rig.pane->rows().size(), 3u);
  EXPECT_EQ(rig.pane->counterpartyText(rig.pane->rows()[0]), "Ann");
  EXPECT_EQ(rig.pane->counterpartyText(rig.pane->rows()[1]), "1Addr");
}

TEST(ActivityPaneModelTest, RowTextsAsATable) {
  struct Case {
    const char* name;
    TxSpec spec;
    std::int64_t totalOutput;
    std::int64_t fee;
    std::string counterparty;
    std::string amount;
    bool incoming;
    std::string pill;
  };
  const Case cases[] = {
      {"incoming", TxSpec{.txid = "a", .amount = 1234567, .marker = "p1"}, 0, 0, "Ann", "+1,234,567", true, "Confirmed"},
      {"outgoing",
       TxSpec{.txid = "b", .incoming = false, .outgoing = true, .amount = 5000, .status = "broadcast",
              .confirmations = 0, .marker = "p1"},
       0, 0, "Ann", "\u22125,000", false, "Broadcasting"},
      {"both flags read as outgoing",
       TxSpec{.txid = "c", .incoming = true, .outgoing = true, .amount = 20, .status = "seenOnNetwork",
              .confirmations = 0},
       0, 0, "", "\u221220", false, "On network"},
      {"to self shows the output total without a sign",
       TxSpec{.txid = "d", .incoming = false, .outgoing = true, .amount = 100, .status = "confirmed",
              .confirmations = 0},
       90000, 100, "To this wallet", "90,000", false, "Pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaneRig rig;
    app::TransactionInfo tx = transaction(c.spec);
    tx.totalOutput = BigInt(c.totalOutput);
    tx.fee = BigInt(c.fee);
    rig.pages->store.push_back(tx);
    rig.resolver->contacts["p1"] = "Ann";
    rig.make();
    const ActivityRowLook look = rig.pane->look(rig.pane->rows()[0]);
    if (!c.counterparty.empty()) {
      EXPECT_EQ(look.counterparty, c.counterparty);
    }
    EXPECT_EQ(look.amount, c.amount);
    EXPECT_EQ(look.incoming, c.incoming);
    EXPECT_EQ(look.status.text, c.pill);
    EXPECT_EQ(look.wallet, "Everyday");
  }
}

// A coin mined years before the loop's clock says its year, in the form the
// language writes a date with one, so that it never reads as a date to come
// beside this year's rows; a row of this year keeps the short form.
TEST(ActivityPaneModelTest, ARowOfAnotherYearSaysItsYear) {
  struct Case {
    const char* language;
  };
  const Case cases[] = {{"en"}, {"ja"}, {"ar"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    PaneRig rig;
    rig.language = c.language;
    // Mid-2024 on the loop's clock, in every zone.
    rig.loop->advance(Duration::hours(24 * 182));
    app::TransactionInfo recent = transaction(TxSpec{.txid = "a"});
    recent.time = DateTime::utc(2024, 5, 15, 12, 0);
    app::TransactionInfo old = transaction(TxSpec{.txid = "b"});
    old.time = DateTime::utc(2008, 2, 15, 12, 0);
    rig.pages->store = {recent, old};
    rig.make();
    ASSERT_EQ(rig.pane->rows().size(), 2u);
    const l10n::Formats formats = testing::formatsFor(c.language);
    std::string recentDate;
    std::string oldDate;
    for (const ActivityRow& row : rig.pane->rows()) {
      (row.tx.txid == "a" ? recentDate : oldDate) = rig.pane->look(row).date;
    }
    EXPECT_EQ(oldDate, formats.dateTime(old.time));
    EXPECT_NE(oldDate.find("2008"), std::string::npos) << oldDate;
    EXPECT_EQ(recentDate, formats.shortDateTime(recent.time, recent.time));
    EXPECT_EQ(recentDate.find("2024"), std::string::npos) << recentDate;
  }
}

// The program's page source over a wallet database in a temporary folder,
// filled through the wallet storage: 45 transactions of two wallets give a
// full page newest first, then the last five.
TEST(ActivityPaneModelTest, PagesFromAStoredWalletDatabase) {
  app::testing::AppDbFixture store;
  std::shared_ptr<db::Database> walletDb = store.open("wallet", app::DbService::walletSchemas());
  app::WalletQueryService::clearCaches();
  for (int i = 0; i < 45; ++i) {
    wallet::BitcoinTransactionEntity row;
    row.walletId = i % 2 == 0 ? "w1" : "w2";
    row.txid = txidOf(i);
    row.netAmount = i % 3 == 0 ? "-500" : "1500";
    row.totalInput = "0";
    row.totalOutput = "0";
    row.fee = "0";
    row.isIncoming = i % 3 != 0;
    row.isOutgoing = i % 3 == 0;
    row.status = "seenOnNetwork";
    row.createdAt = DateTime::utc(2026, 3, 1, 12, 0) + Duration::minutes(i);
    wallet::bitcoinTransactionEntitys(*walletDb).put(row);
  }
  auto snacks = SnackQueue::create();
  auto pages = std::make_shared<WalletDatabasePages>([walletDb] { return app::WalletQueryService(walletDb); });
  ActivityPaneModel pane(testing::fakeActivityDeps(pages, std::make_shared<RecordingResolver>(), "en",
                                                   snacks->handle(), std::make_shared<FakeClipboardBackend>()),
                         {walletNamed("w1", "One")});
  pane.open();
  store.loop().runUntilIdle();
  ASSERT_EQ(pane.rows().size(), 40u);
  EXPECT_EQ(pane.rows().front().tx.txid, txidOf(44));
  EXPECT_EQ(pane.rows().back().tx.txid, txidOf(5));
  EXPECT_TRUE(pane.hasMore());
  pane.loadMore();
  store.loop().runUntilIdle();
  ASSERT_EQ(pane.rows().size(), 45u);
  EXPECT_EQ(pane.rows().back().tx.txid, txidOf(0));
  EXPECT_FALSE(pane.hasMore());
  EXPECT_EQ(pane.look(pane.rows().front()).wallet, "One");
  EXPECT_EQ(pane.look(pane.rows().front()).status.text, "On network");
  pane.setFilter(ActivityFilter::sent);
  store.loop().runUntilIdle();
  EXPECT_EQ(pane.rows().size(), 15u);
  for (const ActivityRow& row : pane.rows()) EXPECT_FALSE(row.tx.isIncoming) << row.tx.txid;
  pane.close();
  app::WalletQueryService::clearCaches();
}

// A stored transaction for the paging table: incoming unless `outgoing`,
// mined unless `pending`.
wallet::BitcoinTransactionEntity activityStoredRow(int n, DateTime createdAt, bool outgoing = false, bool pending = false) {
  wallet::BitcoinTransactionEntity row;
  row.walletId = "w1";
  row.txid = txidOf(n);
  row.netAmount = outgoing ? "-500" : "1500";
  row.totalInput = "0";
  row.totalOutput = "0";
  row.fee = "0";
  row.isIncoming = !outgoing;
  row.isOutgoing = outgoing;
  row.status = pending ? "seenOnNetwork" : "confirmed";
  if (!pending) row.blockHeight = 100 + n;
  row.createdAt = createdAt;
  return row;
}

// The paging edges over a stored wallet database, each page read after the
// last row of the one before: every row once, in order, whatever is written
// between two pages.
TEST(ActivityPaneModelTest, PagingEdgesOverAStoredDatabaseAsATable) {
  const DateTime start = DateTime::utc(2026, 3, 1, 12, 0);
  struct Case {
    const char* name;
    ActivityFilter filter;
    // Rows stored before the pane opens.
    std::function<void(db::Database&)> fill;
    // Written after the first page landed.
    std::function<void(db::Database&)> between;
    // The ids after reading every page, and how many reads that took.
    std::vector<std::string> ids;
    std::size_t reads;
  };
  auto put = [](db::Database& database, wallet::BitcoinTransactionEntity row) {
    wallet::bitcoinTransactionEntitys(database).put(row);
  };
  auto ids = [](int from, int to) {  // newest (highest) first
    std::vector<std::string> out;
    for (int n = from; n >= to; --n) out.push_back(txidOf(n));
    return out;
  };
  auto minutes = [start](int n) { return start + Duration::minutes(n); };
  const Case cases[] = {
      {"empty: one read, nothing shown", ActivityFilter::all, [](db::Database&) {}, nullptr, {}, 1},
      {"one short first page is the last", ActivityFilter::all,
       [&](db::Database& d) {
         for (int n = 0; n < 3; ++n) put(d, activityStoredRow(n, minutes(n)));
       },
       nullptr, ids(2, 0), 1},
      {"exactly two pages: a third, empty read ends the list", ActivityFilter::all,
       [&](db::Database& d) {
         for (int n = 0; n < 80; ++n) put(d, activityStoredRow(n, minutes(n)));
       },
       nullptr, ids(79, 0), 3},
      {"a row written while paging repeats no row and loses none", ActivityFilter::all,
       [&](db::Database& d) {
         for (int n = 0; n < 45; ++n) put(d, activityStoredRow(n, minutes(n)));
       },
       [&](db::Database& d) { put(d, activityStoredRow(500, minutes(500))); }, ids(44, 0), 2},
      {"an older row written while paging shows in its place", ActivityFilter::all,
       [&](db::Database& d) {
         for (int n = 0; n < 45; ++n) put(d, activityStoredRow(2 * n, minutes(2 * n)));
       },
       [&](db::Database& d) { put(d, activityStoredRow(3, minutes(3))); },
       [] {
         std::vector<std::string> out;
         for (int n = 88; n >= 0; n -= 2) {
           out.push_back(txidOf(n));
           if (n == 4) out.push_back(txidOf(3));
         }
         return out;
       }(),
       2},
      {"rows of one time across the page boundary, newest row first", ActivityFilter::all,
       [&](db::Database& d) {
         for (int n = 0; n < 45; ++n) put(d, activityStoredRow(n, minutes(n < 30 ? 0 : n)));
       },
       nullptr,
       [] {
         std::vector<std::string> out;
         for (int n = 44; n >= 0; --n) out.push_back(txidOf(n));
         return out;
       }(),
       2},
      {"a row of the boundary's time written while paging is not repeated", ActivityFilter::all,
       [&](db::Database& d) {
         for (int n = 0; n < 45; ++n) put(d, activityStoredRow(n, minutes(0)));
       },
       [&](db::Database& d) { put(d, activityStoredRow(700, minutes(0))); }, ids(44, 0), 2},
      {"pending only, past the mined rows", ActivityFilter::pending,
       [&](db::Database& d) {
         for (int n = 0; n < 100; ++n) put(d, activityStoredRow(n, minutes(n), false, n % 2 == 0));
       },
       nullptr,
       [] {
         std::vector<std::string> out;
         for (int n = 98; n >= 0; n -= 2) out.push_back(txidOf(n));
         return out;
       }(),
       2},
      {"sent only", ActivityFilter::sent,
       [&](db::Database& d) {
         for (int n = 0; n < 90; ++n) put(d, activityStoredRow(n, minutes(n), n % 3 == 0));
       },
       nullptr,
       [] {
         std::vector<std::string> out;
         for (int n = 87; n >= 0; n -= 3) out.push_back(txidOf(n));
         return out;
       }(),
       1},
  };
  for (const Case& c : cases) {
    app::testing::AppDbFixture store;
    std::shared_ptr<db::Database> walletDb = store.open("wallet", app::DbService::walletSchemas());
    app::DbService::addActivityIndexes(*walletDb);
    app::WalletQueryService::clearCaches();
    c.fill(*walletDb);
    auto snacks = SnackQueue::create();
    auto pages = std::make_shared<WalletDatabasePages>([walletDb] { return app::WalletQueryService(walletDb); });
    std::size_t reads = 0;
    struct Counting final : ActivityPageSource {
      Counting(std::shared_ptr<ActivityPageSource> inner, std::size_t& reads) : inner(std::move(inner)), reads(reads) {}
      Future<app::ActivityPage> page(std::int64_t limit, std::int64_t offset, std::optional<app::ActivityPosition> after,
                                     std::optional<bool> isIncoming, bool pendingOnly) override {
        ++reads;
        return inner->page(limit, offset, after, isIncoming, pendingOnly);
      }
      std::shared_ptr<ActivityPageSource> inner;
      std::size_t& reads;
    };
    ActivityPaneModel pane(testing::fakeActivityDeps(std::make_shared<Counting>(pages, reads),
                                                     std::make_shared<RecordingResolver>(), "en", snacks->handle(),
                                                     std::make_shared<FakeClipboardBackend>()),
                           {walletNamed("w1", "One")});
    pane.open();
    pane.setFilter(c.filter);
    store.loop().runUntilIdle();
    if (c.between) c.between(*walletDb);
    while (pane.canLoadMore()) {
      pane.loadMore();
      store.loop().runUntilIdle();
    }
    std::vector<std::string> got;
    for (const ActivityRow& row : pane.rows()) got.push_back(row.tx.txid);
    EXPECT_EQ(got, c.ids) << c.name;
    EXPECT_EQ(reads, c.reads + (c.filter == ActivityFilter::all ? 0 : 1)) << c.name;
    EXPECT_FALSE(pane.hasMore()) << c.name;
    pane.close();
    app::WalletQueryService::clearCaches();
  }
}

// Without an open wallet database the first page fails, is logged, and the
// pane says there is nothing.
TEST(ActivityPaneModelTest, NoWalletDatabaseOpenShowsNothingHere) {
  auto loop = EventLoop::createVirtual();
  app::ConsoleCapture console;
  app::DbService databases{app::DbService::Options{}};
  auto snacks = SnackQueue::create();
  ActivityPaneModel pane(testing::fakeActivityDeps(std::make_shared<WalletDatabasePages>(databases),
                                                   std::make_shared<RecordingResolver>(), "en", snacks->handle(),
                                                   std::make_shared<FakeClipboardBackend>()),
                         {});
  pane.open();
  loop->runUntilIdle();
  EXPECT_FALSE(pane.loading());
  EXPECT_TRUE(pane.rows().empty());
  EXPECT_EQ(pane.emptyText(), "Nothing here");
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_TRUE(console.lines()[0].starts_with("[Activity] load failed: ")) << console.lines()[0];
}

TEST(ActivityPaneModelTest, ReloadsAfterTheFacadesWalletEvents) {
  auto loop = EventLoop::createVirtual();
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  qm::testing::FakeWalletWorker fake{qm::testing::FakeWalletWorker::Options{}};
  app::BitcoinWalletService::Options options = app::testing::facadeOptionsOver(keychain, documents.path(), fake);
  std::shared_ptr<app::BitcoinWalletService> facade = app::BitcoinWalletService::create(std::move(options));
  loop->runUntilComplete(facade->initialize(nullptr, "test"));
  app::testing::settle(*loop);

  auto pages = std::make_shared<FakePages>();
  pages->store.push_back(transaction(TxSpec{.txid = txidOf(1)}));
  auto snacks = SnackQueue::create();
  ActivityPaneModel::Deps deps = testing::fakeActivityDeps(pages, std::make_shared<RecordingResolver>(), "en",
                                                           snacks->handle(), std::make_shared<FakeClipboardBackend>());
  deps.events = [facade] { return std::optional<app::WalletEvents>(facade->eventStream()); };
  auto pane = std::make_unique<ActivityPaneModel>(std::move(deps), std::vector<app::WalletInfo>{walletNamed("w1", "W")});
  pane->open();
  app::testing::settle(*loop, Duration::milliseconds(10));
  ASSERT_EQ(pages->calls.size(), 1u);

  auto keys = [](std::initializer_list<std::pair<std::string, Value>> pairs) {
    ValueMapBuilder out;
    for (const auto& [k, v] : pairs) out.set(k, v);
    return std::move(out).build();
  };
  // A status changes no wallet.
  fake.emit(qm::testing::FakeWalletWorker::message("WalletStatus", keys({{"status", Value("ready")},
                                                                     {"message", Value("m")}})));
  app::testing::settle(*loop, Duration::seconds(1));
  EXPECT_EQ(pages->calls.size(), 1u);
  // A wallet created does: the first page again, once, half a second on.
  fake.emit(qm::testing::FakeWalletWorker::message(
      "WalletCreated", keys({{"walletId", Value("w2")}, {"walletName", Value("New")}, {"rootAddress", Value("mz")}})));
  app::testing::settle(*loop, Duration::milliseconds(300));
  EXPECT_EQ(pages->calls.size(), 1u) << "not before the half second";
  app::testing::settleUntil(*loop, [&] { return pages->calls.size() == 2; }, Duration::seconds(1));
  app::testing::settle(*loop, Duration::seconds(1));
  ASSERT_EQ(pages->calls.size(), 2u);
  EXPECT_EQ(pages->calls[1].offset, 0);

  pane.reset();
  app::testing::settle(*loop);
  loop->runUntilComplete(facade->shutdown());
  app::testing::settle(*loop, Duration::seconds(1));
}

}  // namespace
}  // namespace qm::ui
