/*
 * Drives the request store over a database opened afresh for each rig, with a clock the rig holds
 * still, and reads the requests back to see what was written. A table of cases covers matching,
 * crediting and expiry; further tests cover a write that fails midway, two overlapping refreshes,
 * and cancelling with the lookups. The change counter is shared by the whole process, so each test
 * takes its value after seeding the rows and compares only the difference. The rig also records
 * which txids had their stored note asked for, since skipping needless lookups is part of what
 * `refresh` promises.
 */
#include "app/services/payment_requests.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/models/app_db_test_support.h"
#include "app/models/payment_request_ref.h"
#include "app/services/wallet_query_service.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"

namespace qm::app {
namespace {

const DateTime kT0 = DateTime::utc(2026, 3, 1, 12);
// Every time in these tests is an offset from `kT0`; a negative one lies before the requests were
// created, as the look-back case needs.
DateTime at(int seconds) { return kT0.add(Duration::seconds(seconds)); }

// The status is left at the model's default, which the tests expect to read "open". An `amount` of
// nullopt makes a request that the first credit of whatever size pays in full.
PaymentRequest request(const std::string& ref, std::optional<std::int64_t> amount, int expiresIn = 3600) {
  PaymentRequest r;
  r.ref = ref;
  r.walletId = "w1";
  r.link = "link:" + ref;
  r.createdAt = at(0);
  r.expiresAt = at(expiresIn);
  r.amountSats = amount;
  return r;
}

// `note` is the transaction's own note; with nullopt, or a text without a mark, the refresh has to
// turn to the stored note instead.
TransactionInfo incoming(const std::string& txid, std::int64_t sats, int seconds, std::optional<std::string> note,
                         const std::string& wallet = "w1") {
  TransactionInfo t;
  t.txid = txid;
  t.walletId = wallet;
  t.isIncoming = true;
  t.amount = BigInt(sats);
  t.time = at(seconds);
  t.note = std::move(note);
  return t;
}

// Fails the n-th request written (counting from 1) inside the transaction.
class FailingRequests final : public PaymentRequests {
 public:
  using PaymentRequests::PaymentRequests;
  // Zero means no failure: `written` is raised before the comparison, so it is at least 1 there.
  int failAt = 0;
  // Counts attempts, the failing one included, and only those that go through the store.
  int written = 0;

 protected:
  void writeRequest(const db::Collection<PaymentRequest>& collection, PaymentRequest& r, WriteKind kind) override {
    // Thrown before the base class writes this row, so with `failAt` 2 one row is already written
    // in the open transaction and must be rolled back.
    if (++written == failAt) throw StateError("injected write failure");
    PaymentRequests::writeRequest(collection, r, kind);
  }
};

class RequestsRig : public testing::AppDbFixture {
 public:
  RequestsRig() {
    database = open("config", {PaymentRequest::schema()});
    // The clock reads `now` at each call, so a test could move the time after the store is built.
    store = std::make_unique<FailingRequests>(database, [this] { return now; });
  }
  template <class T>
  T run(Future<T> f) {
    return loop().runUntilComplete(f);
  }
  void run(Future<void> f) { loop().runUntilComplete(f); }
  // Seeds through the collection and not the store, so `written` stays 0 and a later check sees
  // only the writes of the code under test.
  void put(std::vector<PaymentRequest> rs) {
    for (auto& r : rs) paymentRequests(*database).put(r);
  }
  // Dereferences without a check: the reference must be stored.
  PaymentRequest stored(const std::string& ref) { return *run(store->byRef(ref)); }
  // Answers at once from the map and records every txid asked for, also those without a note, so
  // tests can check the lookups and their order.
  PaymentRequests::NoteFor notesFrom(std::map<std::string, std::string> notes) {
    return [this, notes](std::string txid) -> Future<std::optional<std::string>> {
      asked.push_back(txid);
      auto it = notes.find(txid);
      return makeReadyFuture(it == notes.end() ? std::optional<std::string>() : it->second);
    };
  }

  std::shared_ptr<db::Database> database;
  std::unique_ptr<FailingRequests> store;
  // Ten minutes after creation: a request made with `expiresIn` 60 is past its expiry, one with
  // the default 3600 is not.
  DateTime now = at(600);
  std::vector<std::string> asked;
};

TEST(PaymentRequests, RefreshCreditsMarkedPaymentsOnceAndExpires) {
  struct Expect {
    std::string ref;
    std::string status;
    std::int64_t paidSats;
    std::vector<std::string> txids;
    std::optional<DateTime> paidAt;
    bool paidLate;
  };
  struct Case {
    const char* name;
    std::vector<PaymentRequest> requests;
    std::vector<TransactionInfo> transactions;
    std::map<std::string, std::string> storedNotes;
    bool writes;
    std::vector<Expect> expect;
    std::vector<std::string> notesAsked;
  };
  // Stored as if an earlier refresh had credited t1 with 40 of the 100 sats; seeing t1 again must
  // leave it there.
  PaymentRequest credited = request("CCCCCCCC", 100);
  credited.paidTxids = {"t1"};
  credited.paidWalletIds = {"w1"};
  credited.paidSats = 40;
  PaymentRequest cancelled = request("DDDDDDDD", 50);
  cancelled.status = "cancelled";
  cancelled.cancelledAt = at(10);
  // The first case lists t2 (60 sats at 200) before t1 (40 at 100) to show that credits go oldest
  // first: the txids end as t1, t2 and the request is paid at 200, when the sum reaches 100. Its
  // lower-case mark must match the upper-case reference.
  const Case cases[] = {
      {"40 then 60 sats to 100",
       {request("AAAAAAAA", 100)},
       {incoming("t2", 60, 200, "more · ref aaaaaaaa"), incoming("t1", 40, 100, "ref AAAAAAAA")},
       {},
       true,
       {{"AAAAAAAA", "paid", 100, {"t1", "t2"}, at(200), false}},
       {}},
      {"no amount is paid at once", {request("AAAAAAAA", std::nullopt)}, {incoming("t1", 5, 100, "ref AAAAAAAA")}, {},
       true, {{"AAAAAAAA", "paid", 5, {"t1"}, at(100), false}}, {}},
      {"paid after expiry is paid late", {request("AAAAAAAA", 100, 60)}, {incoming("t1", 100, 300, "ref AAAAAAAA")},
       {}, true, {{"AAAAAAAA", "paid", 100, {"t1"}, at(300), true}}, {}},
      {"paid after cancelling is paid late", {cancelled}, {incoming("t1", 50, 100, "ref DDDDDDDD")}, {}, true,
       {{"DDDDDDDD", "paid", 50, {"t1"}, at(100), true}}, {}},
      {"open past expiry expires", {request("AAAAAAAA", 100, 60)}, {}, {}, true,
       {{"AAAAAAAA", "expired", 0, {}, std::nullopt, false}}, {}},
      {"nothing new writes nothing",
       {request("AAAAAAAA", 100)},
       {incoming("t1", 40, 100, "lunch"), incoming("t9", 40, 100, "ref ZZZZZZZZ")},
       {},
       false,
       {{"AAAAAAAA", "open", 0, {}, std::nullopt, false}},
       {"t1"}},
      {"a credited txid is not credited twice", {credited},
       {incoming("t1", 40, 100, "ref CCCCCCCC"), incoming("t1", 40, 100, "ref CCCCCCCC")}, {}, false,
       {{"CCCCCCCC", "open", 40, {"t1"}, std::nullopt, false}}, {}},
      {"one txid listed twice counts once", {request("AAAAAAAA", 100)},
       {incoming("t1", 40, 100, "ref AAAAAAAA"), incoming("t1", 40, 100, "ref AAAAAAAA")}, {}, true,
       {{"AAAAAAAA", "open", 40, {"t1"}, std::nullopt, false}}, {}},
      {"the stored note marks it; old ones are not looked up",
       {request("AAAAAAAA", std::nullopt)},
       {incoming("t1", 7, 100, std::nullopt), incoming("t0", 7, -61, std::nullopt), incoming("t8", 7, -60, "x")},
       {{"t1", "ref AAAAAAAA"}, {"t0", "ref AAAAAAAA"}},
       true,
       {{"AAAAAAAA", "paid", 7, {"t1"}, at(100), false}},
       {"t1", "t8"}},
      {"outgoing payments are not credited", {request("AAAAAAAA", std::nullopt)},
       {[] {
         // The mark is valid, so only the direction can keep this payment from being credited.
         auto t = incoming("t1", 7, 100, "ref AAAAAAAA");
         t.isIncoming = false;
         t.isOutgoing = true;
         return t;
       }()},
       {}, false, {{"AAAAAAAA", "open", 0, {}, std::nullopt, false}}, {}},
      {"a payment into another wallet counts", {request("AAAAAAAA", std::nullopt)},
       {incoming("t1", 7, 100, "ref AAAAAAAA", "w2")}, {}, true, {{"AAAAAAAA", "paid", 7, {"t1"}, at(100), false}},
       {}},
  };
  for (const Case& c : cases) {
    RequestsRig r;
    r.put(c.requests);
    const std::int64_t before = PaymentRequests::changes().value();
    r.run(r.store->refresh(c.transactions, r.notesFrom(c.storedNotes)));
    EXPECT_EQ(PaymentRequests::changes().value(), before + (c.writes ? 1 : 0)) << c.name;
    EXPECT_EQ(r.store->written > 0, c.writes) << c.name;
    for (const Expect& e : c.expect) {
      const PaymentRequest got = r.stored(e.ref);
      EXPECT_EQ(got.status, e.status) << c.name;
      EXPECT_EQ(got.paidSats, e.paidSats) << c.name;
      EXPECT_EQ(got.paidTxids, e.txids) << c.name;
      // One wallet id is kept beside each credited txid, so the two lists have to stay equally
      // long.
      EXPECT_EQ(got.paidWalletIds.size(), e.txids.size()) << c.name;
      EXPECT_EQ(got.paidAt, e.paidAt) << c.name;
      EXPECT_EQ(got.paidLate(), e.paidLate) << c.name;
    }
    // In the look-back case t8 at -60 lies exactly on the limit of 60 seconds before the oldest
    // request and is asked for, while t0 at -61 is not.
    EXPECT_EQ(r.asked, c.notesAsked) << c.name;
  }
}

// The refresh changes three requests, two by payment and CCCCCCCC by expiry (60 is before the
// clock's 600), so failing write 1, 2 and 3 in turn covers the first, a middle and the last write.
TEST(PaymentRequests, AFailedWriteLeavesRequestsAndChangesAsTheyWere) {
  for (int failAt = 1; failAt <= 3; ++failAt) {
    RequestsRig r;
    r.put({request("AAAAAAAA", std::nullopt), request("BBBBBBBB", std::nullopt), request("CCCCCCCC", 100, 60)});
    r.store->failAt = failAt;
    const std::int64_t before = PaymentRequests::changes().value();
    Future<void> refreshing = r.store->refresh(
        {incoming("t1", 5, 100, "ref AAAAAAAA"), incoming("t2", 5, 100, "ref BBBBBBBB")}, nullptr);
    EXPECT_THROW(r.run(refreshing), StateError) << "write " << failAt;
    EXPECT_EQ(PaymentRequests::changes().value(), before) << "write " << failAt;
    for (const char* ref : {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC"}) {
      EXPECT_EQ(r.stored(ref).status, "open") << ref << " write " << failAt;
      EXPECT_TRUE(r.stored(ref).paidTxids.empty()) << ref << " write " << failAt;
    }
    // The next refresh without the fault credits them.
    r.store->failAt = 0;
    // The same t1 is credited now, which shows that the failed refresh left no trace of it. Its
    // own note carries the mark, so no lookup is passed.
    r.run(r.store->refresh({incoming("t1", 5, 100, "ref AAAAAAAA")}, nullptr));
    EXPECT_EQ(r.stored("AAAAAAAA").status, "paid") << "write " << failAt;
  }
}

// Both refreshes start before either ends. The first holds the write transaction while it waits
// for the note, so the second loads the requests only after the credit is stored.
TEST(PaymentRequests, TwoRefreshesAtOnceCreditOnce) {
  RequestsRig r;
  r.put({request("AAAAAAAA", 100)});
  // The stored note is looked up, so each refresh waits in the middle.
  auto slowNote = [&r](std::string txid) -> Future<std::optional<std::string>> {
    r.asked.push_back(txid);
    co_await delay(Duration::seconds(1));
    co_return std::optional<std::string>("ref AAAAAAAA");
  };
  const std::int64_t before = PaymentRequests::changes().value();
  Future<void> first = r.store->refresh({incoming("t1", 40, 100, std::nullopt)}, slowNote);
  Future<void> second = r.store->refresh({incoming("t1", 40, 100, std::nullopt)}, slowNote);
  // Five seconds is more than the two waits of one second that would follow if both refreshes
  // asked for the note.
  r.loop().advance(Duration::seconds(5));
  r.run(first);
  r.run(second);
  const PaymentRequest got = r.stored("AAAAAAAA");
  EXPECT_EQ(got.paidTxids, (std::vector<std::string>{"t1"}));
  EXPECT_EQ(got.paidSats, 40);
  EXPECT_EQ(PaymentRequests::changes().value(), before + 1);
  // The second saw the credit and asked for no note.
  EXPECT_EQ(r.asked, (std::vector<std::string>{"t1"}));
}

TEST(PaymentRequests, CancelSaveAndLookups) {
  RequestsRig r;
  PaymentRequest paid = request("PPPPPPPP", 10);
  paid.status = "paid";
  PaymentRequest open = request("AAAAAAAA", 10);
  open.clientRequestId = "c1";
  r.put({paid, open});
  const std::int64_t before = PaymentRequests::changes().value();
  // A request that is not open comes back as it was, without a write or a count.
  const PaymentRequest same = r.run(r.store->cancel(r.stored("PPPPPPPP")));
  EXPECT_EQ(same.status, "paid");
  EXPECT_EQ(r.store->written, 0);
  EXPECT_EQ(PaymentRequests::changes().value(), before);
  const PaymentRequest cancelled = r.run(r.store->cancel(r.stored("AAAAAAAA")));
  EXPECT_EQ(cancelled.status, "cancelled");
  EXPECT_EQ(cancelled.cancelledAt, r.now);
  EXPECT_EQ(r.stored("AAAAAAAA").status, "cancelled");
  EXPECT_EQ(PaymentRequests::changes().value(), before + 1);
  EXPECT_EQ(r.run(r.store->byClientRequestId("w1", "c1"))->ref, "AAAAAAAA");
  // A client request id is looked up within its wallet, so the same "c1" under w2 finds nothing.
  EXPECT_FALSE(r.run(r.store->byClientRequestId("w2", "c1")));
  EXPECT_FALSE(r.run(r.store->byRef("ZZZZZZZZ")));
  const std::string fresh = r.run(r.store->newRef());
  // Parsing gives the new reference back unaltered, so it is already in the form that `parse`
  // produces.
  EXPECT_EQ(PaymentRequestRef::parse(fresh), fresh);
  EXPECT_FALSE(r.run(r.store->byRef(fresh)));
  EXPECT_EQ(r.run(r.store->all()).size(), 2u);
  EXPECT_EQ(r.run(r.store->ofWallet("w1")).size(), 2u);
}

}  // namespace
}  // namespace qm::app
