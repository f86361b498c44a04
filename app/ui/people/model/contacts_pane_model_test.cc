/*
 * Runs the pane's model without any drawing, mostly over real contact and wallet databases, with
 * the other dependencies as lambdas that read fields of the rig. A test stores contacts and
 * payments, then calls `opened`, which lets the first load finish before anything is checked; what
 * is stored or set later shows at the next load. Overlapping loads are tested apart, with answers
 * completed by hand so that they can end in a chosen order. The last test covers the plain text
 * functions.
 */
#include "app/ui/people/model/contacts_pane_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/models/console_line.h"
#include "app/models/db_service_test_support.h"
#include "app/models/peer_id_short.h"
#include "app/services/contact_service.h"
#include "app/services/wallet_query_service.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/db_wallet_storage.h"

namespace qm::ui {
namespace contacts_pane_test {

// Fixed to English, so the expected texts below can be literals.
inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// Filled by position: `{"12D3bob", 20, false, true}` is a payment of 1000 sats to bob, 20 seconds
// after the start.
struct Payment {
  std::string peerId;
  // Seconds after the rig's start.
  int at = 0;
  bool incoming = true;
  bool outgoing = false;
  std::int64_t sats = 1000;
};

struct KeySeen {
  std::string key;
  int at = 0;
  bool incoming = true;
};

// The pane over the real identity database with the real contact service,
// and the real wallet query over a wallet database whose transactions carry
// the peers' markers; the payment keys come from a list the test sets.
class ContactsPaneRig : public app::testing::DbServiceRig {
 public:
  ContactsPaneRig() {
    run(service.openConfigDB());
    run(service.openIdentityDB(app::testing::kIdentityKey1));
    wallets = run(service.openWalletDB("regtest"));
    wallet::DbWalletStorage storage(wallets);
    run(storage.storeWallet("w1", "Everyday", Value::emptyMap(), std::string("regtest")));
  }

  // Writes to the contact service directly, so a pane that is already open does not list the
  // contact until it loads again.
  void addContact(std::string name, std::string peerId) {
    app::Contact contact;
    contact.name = std::move(name);
    contact.peerId = std::move(peerId);
    run(contacts->saveContact(std::move(contact)));
  }

  void addPayment(const Payment& p) {
    wallet::DbWalletStorage storage(wallets);
    wallet::BitcoinTransaction t;
    // 60 letters and four digits make 64 characters, the length of a transaction id in hex. The
    // counter makes each one different: the first ends in 1001.
    t.txid = std::string(60, 'a') + std::to_string(1000 + ++txCount);
    t.rawHex = "";
    t.status = wallet::TransactionStatus::broadcast;
    t.confirmations = 0;
    // 1200 sats paid give an input of 1300, an output of 1200, a fee of 100 and a net amount of
    // -1200; 2500 sats received give 0, 2500, 0 and 2500.
    t.totalInput = BigInt(p.outgoing ? p.sats + 100 : 0);
    t.totalOutput = BigInt(p.sats);
    t.fee = BigInt(p.outgoing ? 100 : 0);
    t.netAmount = BigInt(p.incoming && !p.outgoing ? p.sats : -p.sats);
    // The rows are ordered by these times, so `at` alone decides which payment is the newest.
    t.createdAt = start + Duration::seconds(p.at);
    t.updatedAt = t.createdAt;
    // Ties the payment to its peer; the wallet itself is the same `w1` for every payment.
    t.counterpartyMarker = p.peerId;
    run(storage.storeTransaction("w1", t));
  }

  // The lambdas hold the rig by `this` and read its fields when called, so the rig must outlive
  // the pane, and a field changed after opening counts from the next call. `watchPresence` stays
  // empty, and `open` skips it.
  ContactsPaneModel::Deps deps() {
    ContactsPaneModel::Deps d;
    // The failure comes as a failed future, so the model meets it at its `co_await`.
    d.contacts = [this] {
      if (!contactsOpen) {
        return makeFailedFuture<std::vector<app::Contact>>(std::make_exception_ptr(StateError("no contact store")));
      }
      return contacts->getAllContacts();
    };
    d.paymentsWithPeer = [this](std::string peerId, std::int64_t limit) {
      // Counted before the failure check, so a failing query counts too and a load adds exactly
      // one per contact.
      ++queries;
      if (failingPeers.contains(peerId)) {
        return makeFailedFuture<std::vector<app::TransactionInfo>>(
            std::make_exception_ptr(StateError("the payments of " + peerId + " cannot be read")));
      }
      return app::WalletQueryService::open(service).paymentsWithPeer(std::move(peerId), limit);
    };
    d.keyCounterparties = [this]() -> Future<std::vector<app::ViruDuzActivity>> {
      std::vector<app::ViruDuzActivity> out;
      // The keys keep the order of the test's list. The model does not sort them either, so the
      // first one is what it selects when there are no contacts.
      for (const KeySeen& k : keys) {
        app::ViruDuzActivity a;
        a.counterpartyKey = k.key;
        a.incoming = k.incoming;
        a.sats = 500;
        a.at = start + Duration::seconds(k.at);
        a.status = k.incoming ? "received" : "delivered";
        out.push_back(a);
      }
      co_return out;
    };
    // Keeps the callback so that a test can play a wallet event by calling `walletChanged`. The
    // cancel empties it, and it is also run by the pane's destructor.
    d.watchWallets = [this](std::function<void()> changed) {
      walletChanged = changed;
      return [this] { walletChanged = nullptr; };
    };
    d.isOnline = [](const std::string& peerId) { return peerId == "12D3alice"; };
    // Only answers with the peer id; the test must have stored that contact itself, as the real
    // page would have by then.
    d.addContact = [this]() -> Future<std::optional<std::string>> { co_return addAnswer; };
    d.openProfile = [this](const app::Contact& c) { profiles.push_back(c.peerId); };
    d.copyToClipboard = [this](const std::string& text) { copied.push_back(text); };
    d.snacks = snackQueue->handle();
    d.formats = [] { return english(); };
    // An hour after the start, so payments placed some seconds after it lie in the past.
    d.now = [this] { return start + Duration::hours(1); };
    return d;
  }

  // Running the loop until it is idle lets the first load end, so the pane comes back with its
  // lists and its selection set.
  std::unique_ptr<ContactsPaneModel> opened(std::optional<std::string> request = std::nullopt) {
    auto pane = std::make_unique<ContactsPaneModel>(deps(), life.ref());
    pane->open(std::move(request));
    loop().runUntilIdle();
    return pane;
  }

  // Contacts first, then keys marked with "key ", so one list checks both. It uses the stored
  // name, which is empty for a contact without one, not the name as drawn.
  static std::vector<std::string> names(const ContactsPaneModel& pane) {
    std::vector<std::string> out;
    for (const app::Contact* c : pane.shownContacts()) out.push_back(c->name);
    for (const app::ViruDuzActivity* k : pane.shownKeys()) out.push_back("key " + k->counterpartyKey);
    return out;
  }

  std::shared_ptr<app::ContactService> contacts = std::make_shared<app::ContactService>(service);
  std::shared_ptr<db::Database> wallets;
  DateTime start = DateTime::parse("2026-03-01T12:00:00Z");
  std::vector<KeySeen> keys;
  bool contactsOpen = true;
  // Peers whose payments query fails.
  std::set<std::string> failingPeers;
  // The peer id the add-contact page saves; none: it is closed unsaved.
  std::optional<std::string> addAnswer;
  std::function<void()> walletChanged;
  int txCount = 0;
  int queries = 0;
  std::vector<std::string> profiles, copied;
  std::shared_ptr<SnackQueue> snackQueue = SnackQueue::create();
  Lifetime life;
};

class ContactsPaneTest : public ::testing::Test, public ContactsPaneRig {};

TEST(ContactsPaneList, OrderSearchAndSelection) {
  // Each contact is a pair of name and peer id. `selected` is the whole selection key, with "key:"
  // in front of a payment key.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> contacts;
    std::vector<Payment> payments;
    std::vector<KeySeen> keys;
    std::optional<std::string> request;
    std::string search;
    std::vector<std::string> shown;
    ContactListView list;
    PaneSide side;
    std::optional<std::string> selected;
  };
  // The first key's digits count up and the second's count down, so `ddeeff0011` occurs in the
  // first alone.
  const std::string keyA = "02aabbccddeeff00112233445566778899aabbccddeeff00112233445566778899";
  const std::string keyB = "03ffeeddccbbaa99887766554433221100ffeeddccbbaa998877665544332211ff";
  // Where a search is given, the selection still comes from the unfiltered list: "BBY" shows only
  // bob, while alice, first by name, stays selected.
  const Case cases[] = {
      {"names alone sort by lower-cased name",
       {{"carol", "12D3carol"}, {"Bob", "12D3bob"}, {"alice", "12D3alice"}},
       {},
       {},
       std::nullopt,
       "",
       {"alice", "Bob", "carol"},
       ContactListView::list,
       PaneSide::conversation,
       "12D3alice"},
      {"a payment sorts first, newest first, whatever the names",
       {{"alice", "12D3alice"}, {"bob", "12D3bob"}, {"zed", "12D3zed"}},
       {{"12D3zed", 10}, {"12D3bob", 20, false, true}},
       {},
       std::nullopt,
       "",
       {"bob", "zed", "alice"},
       ContactListView::list,
       PaneSide::conversation,
       "12D3bob"},
      {"search by part of a peer id",
       {{"alice", "12D3alice"}, {"bob", "12D3bobby"}},
       {},
       {},
       std::nullopt,
       "BBY",
       {"bob"},
       ContactListView::list,
       PaneSide::conversation,
       "12D3alice"},
      {"search in capitals finds lower-case names",
       {{"alice", "12D3alice"}, {"bob", "12D3bob"}},
       {},
       {},
       std::nullopt,
       "  ALI ",
       {"alice"},
       ContactListView::list,
       PaneSide::conversation,
       "12D3alice"},
      {"a key by any part of its hex; nobody else matches",
       {{"alice", "12D3alice"}},
       {},
       {{keyA, 5}, {keyB, 9, false}},
       std::nullopt,
       "ddeeff0011",
       {"key " + keyA},
       ContactListView::list,
       PaneSide::conversation,
       "12D3alice"},
      {"nothing typed matches; the selection still shows",
       {{"alice", "12D3alice"}},
       {},
       {},
       std::nullopt,
       "zzz",
       {},
       ContactListView::noMatch,
       PaneSide::conversation,
       "12D3alice"},
      {"no contacts: the newest key is selected",
       {},
       {},
       {{keyA, 5}, {keyB, 9, false}},
       std::nullopt,
       "",
       {"key " + keyA, "key " + keyB},
       ContactListView::list,
       PaneSide::keyConversation,
       "key:" + keyA},
      {"a key with no activity opens all the same",
       {{"alice", "12D3alice"}},
       {},
       {},
       "key:" + keyB,
       "",
       {"alice"},
       ContactListView::list,
       PaneSide::keyConversation,
       "key:" + keyB},
      {"a peer id that is no contact",
       {{"alice", "12D3alice"}},
       {},
       {},
       std::string("12D3stranger"),
       "",
       {"alice"},
       ContactListView::list,
       PaneSide::choose,
       "12D3stranger"},
      {"no contacts and no keys",
       {},
       {},
       {},
       std::nullopt,
       "",
       {},
       ContactListView::empty,
       PaneSide::addHint,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A new rig for each case, so the databases and the query count start afresh.
    ContactsPaneRig rig;
    for (const auto& [name, peerId] : c.contacts) rig.addContact(name, peerId);
    for (const Payment& p : c.payments) rig.addPayment(p);
    rig.keys = c.keys;
    auto pane = rig.opened(c.request);
    // Set after the load, so it can only filter the rows; the selection has been made by then.
    pane->setSearch(c.search);
    EXPECT_EQ(ContactsPaneRig::names(*pane), c.shown) << c.name;
    EXPECT_EQ(pane->listView(), c.list) << c.name;
    EXPECT_EQ(pane->side(), c.side) << c.name;
    EXPECT_EQ(pane->selected(), c.selected) << c.name;
    // One query per contact.
    EXPECT_EQ(rig.queries, static_cast<int>(c.contacts.size())) << c.name;
  }
}

TEST_F(ContactsPaneTest, LaterLoadsKeepTheSelectionAndRowsTellTheLastPayment) {
  addContact("alice", "12D3alice");
  addContact("bob", "12D3bob");
  addPayment({"12D3bob", 100, true, false, 2500});
  auto pane = opened();
  // Bob comes first through his payment, though alice is first by name.
  ASSERT_EQ(pane->selected(), "12D3bob");
  // A choice by hand, which the load below must leave alone.
  pane->select("12D3alice");
  addPayment({"12D3alice", 200, false, true, 1200});
  // Alice's payment at 200 s is newer than bob's at 100 s, so this load also turns the order
  // round.
  loop().runUntilComplete(pane->load());
  EXPECT_EQ(pane->selected(), "12D3alice");
  ASSERT_EQ(names(*pane), (std::vector<std::string>{"alice", "bob"}));

  struct Row {
    std::string peerId;
    std::string line;
  };
  const Row rows[] = {{"12D3alice", "You paid 1,200 sats"}, {"12D3bob", "Paid you 2,500 sats"}};
  for (const Row& row : rows) {
    // Found by peer id, not by position. The pointer stays good because no load runs while it is
    // used.
    const app::Contact* contact = nullptr;
    for (const app::Contact& c : pane->contacts()) {
      if (c.peerId == row.peerId) contact = &c;
    }
    ASSERT_NE(contact, nullptr) << row.peerId;
    const ContactRowTexts texts = pane->rowTexts(*contact);
    EXPECT_EQ(texts.line, row.line) << row.peerId;
    EXPECT_FALSE(texts.ago.empty()) << row.peerId;
  }

  // The row actions.
  pane->copyPeerId(pane->contacts().front());
  // Alice is at the front since the second load, so both actions are expected to record her peer
  // id.
  pane->openProfile(pane->contacts().front());
  EXPECT_EQ(copied, (std::vector<std::string>{"12D3alice"}));
  EXPECT_EQ(profiles, (std::vector<std::string>{"12D3alice"}));
  // Must hold before the next line looks into the message.
  ASSERT_TRUE(snackQueue->current());
  EXPECT_EQ(snackQueue->current()->text, "Peer id copied");
}

// A contact added by its peer id alone has a row that reads, and is found,
// under its peer id's short form; it is listed after the contacts with a
// name, whatever the language.
TEST_F(ContactsPaneTest, AContactWithoutANameIsListedUnderItsPeerId) {
  // An empty name counts as no name of its own.
  addContact("", "12D3KooWzed123");
  addContact("quinn", "12D3quinn");
  auto pane = opened();
  ASSERT_TRUE(pane->loaded());
  ASSERT_EQ(pane->contacts().size(), 2u);
  std::vector<std::string> rows;
  for (const app::Contact& contact : pane->contacts()) rows.push_back(pane->rowTexts(contact).name);
  // The row shows the last six characters of the peer id. By plain comparison that id, which
  // starts with "1", would come before "quinn"; it is last because contacts without a name rank
  // after named ones.
  EXPECT_EQ(rows, (std::vector<std::string>{"quinn", "peer \u2026" "zed123"}));
  // "peer" occurs in neither peer id nor in "quinn", so the one hit can only come from the name as
  // drawn.
  pane->setSearch("peer");
  ASSERT_EQ(pane->shownContacts().size(), 1u);
  EXPECT_EQ(pane->shownContacts().front()->peerId, "12D3KooWzed123");
  // The short form is made for display only and is not written into the contact.
  EXPECT_EQ(pane->shownContacts().front()->name, "");
}

TEST_F(ContactsPaneTest, OneFailingRowOfFiveShowsTheOthersAndItsErrorWithARetry) {
  // Set up before the pane opens, so that it catches the lines of the first load.
  app::ConsoleCapture console;
  addContact("alice", "12D3alice");
  addContact("bob", "12D3bob");
  addContact("carol", "12D3carol");
  addContact("dave", "12D3dave");
  addContact("erin", "12D3erin");
  addPayment({"12D3bob", 100, true, false, 2500});
  // The newest payment of all: if it could be read, carol would be first.
  addPayment({"12D3carol", 300, true, false, 700});
  addPayment({"12D3erin", 200, false, true, 1200});
  failingPeers.insert("12D3carol");
  auto pane = opened();
  ASSERT_TRUE(pane->loaded());
  EXPECT_EQ(pane->listView(), ContactListView::list);
  // Carol's payment cannot be known: she sorts with those without one.
  EXPECT_EQ(names(*pane), (std::vector<std::string>{"erin", "bob", "alice", "carol", "dave"}));
  struct Row {
    std::string peerId;
    std::string line;
    bool failed;
  };
  const Row rows[] = {
      {"12D3alice", "No payments yet", false},
      {"12D3bob", "Paid you 2,500 sats", false},
      {"12D3carol", "The payments could not be loaded.", true},
      {"12D3dave", "No payments yet", false},
      {"12D3erin", "You paid 1,200 sats", false},
  };
  // Holds the pane by reference, so after the retry it reads the new state. A failed assertion
  // leaves only the lambda, and the remaining rows are still checked.
  auto check = [&](const Row& row) {
    SCOPED_TRACE(row.peerId);
    const app::Contact* contact = nullptr;
    for (const app::Contact& c : pane->contacts()) {
      if (c.peerId == row.peerId) contact = &c;
    }
    ASSERT_NE(contact, nullptr);
    const ContactRowTexts texts = pane->rowTexts(*contact);
    EXPECT_EQ(texts.line, row.line);
    EXPECT_EQ(texts.failed, row.failed);
    EXPECT_EQ(pane->paymentsFailed(row.peerId), row.failed);
    // The time is empty exactly when there is no last payment, which covers both carol's failure
    // and the contacts never paid.
    EXPECT_EQ(texts.ago.empty(), pane->lastPayment(row.peerId) == nullptr);
  };
  for (const Row& row : rows) check(row);
  auto logged = [&console](const std::string& start) {
    // `rfind` from position 0 tests for a line that starts with the text; the error wording after
    // it is left open.
    return std::any_of(console.lines().begin(), console.lines().end(),
                       [&start](const std::string& line) { return line.rfind(start, 0) == 0; });
  };
  EXPECT_TRUE(logged("[Contacts] payments of 12D3carol failed: "));
  // One contact's failure must not reach the handler that gives up the whole load.
  EXPECT_FALSE(logged("[Contacts] load failed: "));

  // The retry reads her payments again once they can be read.
  failingPeers.clear();
  loop().runUntilComplete(pane->retryPayments());
  EXPECT_FALSE(pane->paymentsFailed("12D3carol"));
  // With her payment at 300 s readable, carol moves from the middle to the front.
  EXPECT_EQ(names(*pane), (std::vector<std::string>{"carol", "erin", "bob", "alice", "dave"}));
  check({"12D3carol", "Paid you 700 sats", false});
}

// The add-contact page's toast names the contact it saved: once the pane
// has loaded it, that contact is the one open, whatever was open before.
TEST_F(ContactsPaneTest, AContactAddedIsTheOneShown) {
  keys = {{"02" + std::string(64, 'e'), 10, true}};
  addContact("alice", "12D3alice");
  addContact("bob", "12D3bob");
  struct Case {
    const char* name;
    std::optional<std::string> openBefore;
  };
  // With nothing requested, the load selects alice: nobody has a payment and her name sorts first,
  // also before the "new" contacts that earlier cases leave behind.
  const Case cases[] = {
      {"another contact open", std::string("12D3bob")},
      {"the first contact open", std::nullopt},
      {"a payment key open", "key:02" + std::string(64, 'e')},
  };
  int added = 0;
  for (const Case& c : cases) {
    auto pane = opened(c.openBefore);
    // The cases share one database, so each needs a peer id that has not been stored yet.
    const std::string peerId = "12D3new" + std::to_string(++added);
    // Makes sure that the selection found below comes from adding.
    ASSERT_NE(pane->selected(), peerId) << c.name;
    addContact("new " + std::to_string(added), peerId);
    addAnswer = peerId;
    // Covers the whole chain: the page's answer, the load that brings the contact, then the
    // selection.
    loop().runUntilComplete(pane->addContact());
    EXPECT_EQ(pane->selected(), peerId) << c.name;
    ASSERT_NE(pane->selectedContact(), nullptr) << c.name;
    EXPECT_EQ(pane->selectedContact()->peerId, peerId) << c.name;
    // Also holds for the third case, where the right side showed a payment key's conversation
    // before.
    EXPECT_EQ(pane->side(), PaneSide::conversation) << c.name;
  }
}

TEST_F(ContactsPaneTest, ShellRequestsAddingAndWalletEvents) {
  addContact("alice", "12D3alice");
  addContact("bob", "12D3bob");
  auto pane = opened(std::string("12D3bob"));
  EXPECT_EQ(pane->selected(), "12D3bob");
  // The shell asks through nothing: nothing changes the selection.
  pane->selectRequested(std::nullopt);
  pane->select("12D3alice");
  // The same key as the first request takes effect again, because it is set each time and not
  // compared with the last one asked for.
  pane->selectRequested(std::string("12D3bob"));
  EXPECT_EQ(pane->selected(), "12D3bob");

  // Adding cancelled does not reload; a save does.
  const int before = queries;
  addAnswer = std::nullopt;
  loop().runUntilComplete(pane->addContact());
  EXPECT_EQ(queries, before);
  EXPECT_EQ(pane->selected(), "12D3bob");
  addContact("carol", "12D3carol");
  addAnswer = "12D3carol";
  loop().runUntilComplete(pane->addContact());
  EXPECT_EQ(pane->contacts().size(), 3u);

  // A burst of wallet events reloads once, 500 ms after the last.
  ASSERT_TRUE(walletChanged);
  const int loaded = queries;
  // The second event, at 300 ms, moves the load from 500 to 800 ms. At 799 ms nothing has been
  // asked yet; one more millisecond starts it.
  walletChanged();
  loop().advance(Duration::milliseconds(300));
  walletChanged();
  loop().advance(Duration::milliseconds(499));
  EXPECT_EQ(queries, loaded);
  loop().advance(Duration::milliseconds(1));
  loop().runUntilIdle();
  // Three contacts, three queries: a load for each event would have made six.
  EXPECT_EQ(queries, loaded + 3);

  // A failing load is logged and keeps the lists.
  contactsOpen = false;
  // Leaves only the lines of the load that follows.
  console.clear();
  loop().runUntilComplete(pane->load());
  // The load ends without throwing, and the three contacts read earlier are still there.
  EXPECT_EQ(pane->contacts().size(), 3u);
  ASSERT_FALSE(console.lines().empty());
  EXPECT_EQ(console.lines().back(), "[Contacts] load failed: Bad state: no contact store");
}

// Loads whose answers the test releases in any order.
class StaleLoadTest : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  // One entry for each load, in the order they asked for the contacts.
  std::vector<std::shared_ptr<Completer<std::vector<app::Contact>>>> answers;
  Lifetime life;
};

TEST_F(StaleLoadTest, AnOlderLoadEndingLastIsDropped) {
  ContactsPaneModel::Deps d;
  // Hands out a future that stays open, so each load waits at its first step until the test
  // completes it. The dependencies not set here are ones that the model skips when empty.
  d.contacts = [this] {
    answers.push_back(std::make_shared<Completer<std::vector<app::Contact>>>());
    return answers.back()->future();
  };
  d.paymentsWithPeer = [](std::string, std::int64_t) {
    return makeReadyFuture(std::vector<app::TransactionInfo>());
  };
  d.formats = [] { return english(); };
  ContactsPaneModel pane(std::move(d), life.ref());
  // This starts load 1 and the next line load 2; both are waiting when the loop goes idle.
  pane.open(std::nullopt);
  ignore(pane.load());
  loop->runUntilIdle();
  ASSERT_EQ(answers.size(), 2u);
  app::Contact alice;
  alice.name = "alice";
  alice.peerId = "12D3alice";
  app::Contact bob = alice;
  bob.name = "bob";
  bob.peerId = "12D3bob";
  // The newer load (bob deleted) ends first; the older one still holds bob.
  answers[1]->complete({alice});
  loop->runUntilIdle();
  // Load 2 has applied its lists, so load 1 now runs to its end and is dropped there, as 1 < 2.
  // Applied, it would bring bob back.
  answers[0]->complete({alice, bob});
  loop->runUntilIdle();
  ASSERT_EQ(pane.contacts().size(), 1u);
  EXPECT_EQ(pane.contacts()[0].peerId, "12D3alice");
}

TEST(ContactsPaneTexts, ShortenedKeysPeerIdsAndWalletLines) {
  // The same text goes through both shorteners, which have different limits.
  struct Case {
    std::string text;
    std::string key;
    std::string peer;
  };
  // 16 characters are the most a payment key keeps whole; with 17 it is cut while the peer id is
  // not. The long text shows the other difference: a peer id keeps its first 10 characters, a key
  // its first 8, and both keep the last 6.
  const Case cases[] = {
      {"0123456789abcdef", "0123456789abcdef", "0123456789abcdef"},
      {"0123456789abcdefg", "01234567…bcdefg", "0123456789abcdefg"},
      {"12D3KooWSZKuJ7yQm5wPZrQ8XkLhE9bWvLwH3FnYq6TgCzessHaB", "12D3KooW…essHaB", "12D3KooWSZ…essHaB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shortPaymentKey(c.text), c.key) << c.text;
    EXPECT_EQ(app::shortPeerId(c.text), c.peer) << c.text;
  }
  const l10n::Formats f = english();
  EXPECT_EQ(walletLine(f, true, std::string("Savings")), "into Savings");
  EXPECT_EQ(walletLine(f, true, std::nullopt), "into a wallet");
  EXPECT_EQ(walletLine(f, false, std::string("Savings")), "from Savings");
  EXPECT_EQ(walletLine(f, false, std::nullopt), "from a wallet");
}

}  // namespace contacts_pane_test
}  // namespace qm::ui
