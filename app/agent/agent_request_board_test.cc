/*
 * Pins down the board's functions with hand-made requests, drafts and approvals placed around one
 * fixed moment. Small builders set ages back from that moment, and helpers reduce results to refs
 * or identities, so a check compares plain lists of text. The wider checks run from tables of
 * cases whose messages name the failing row. Results point into the vectors each test builds, so
 * those vectors are filled before the call and left in place until the results have been read.
 */
#include "app/agent/agent_request_board.h"

#include "app/agent/agent_approvals.h"
#include "app/models/agent_draft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace qm::app::agent {
namespace agent_request_board_test {

// Ages in these tests count back from this noon rather than from the clock, so the window starts
// at exactly noon seven days earlier and the edge cases cannot drift.
const DateTime kNow = DateTime::utc(2026, 6, 15, 12);

// The status is free text, so a case can use a word that names no known status. The expiry follows
// from the age: an "open" request made 30 days ago expired 29 days ago, yet keeps the status it
// was given.
PaymentRequest request(std::string ref, Duration age, std::string status = "open") {
  PaymentRequest r;
  r.ref = std::move(ref);
  r.walletId = "w-agent";
  r.link = "quillmoor:pay?ref=" + r.ref;
  r.createdAt = kNow - age;
  r.expiresAt = r.createdAt + Duration::hours(24);
  r.status = std::move(status);
  return r;
}

std::vector<std::string> refs(const std::vector<const PaymentRequest*>& list) {
  std::vector<std::string> out;
  for (const auto* r : list) out.push_back(r->ref);
  return out;
}

bool shows(const std::vector<PaymentRequest>& requests, const std::string& ref, RequestTab tab, bool showAll) {
  const auto kept = refs(RequestBoard::filter(requests, tab, kNow, showAll));
  return std::find(kept.begin(), kept.end(), ref) != kept.end();
}

TEST(RequestBoardTest, TabsAndTheSevenDayWindow) {
  const Duration day = Duration::hours(24);
  // The ages straddle the window's start: P6D23H lies one hour inside it, P7D1S one second outside
  // and P7D exactly on it.
  std::vector<PaymentRequest> requests = {
      request("P6D23H", day * 6 + Duration::hours(23), "paid"),
      request("P7D1S", day * 7 + Duration::seconds(1), "paid"),
      request("P7D", day * 7, "paid"),
      request("OMONTH", day * 30, "open"),
      request("CANLATE", Duration::hours(2), "cancelled"),
      request("EXP", Duration::hours(30), "expired"),
      request("ODDNAME", Duration::hours(1), "unheard-of"),
  };
  // Entry 4 is CANLATE. With money received an hour ago it could pass for paid, so its rows show
  // that the tabs go by status and not by payment.
  requests[4].paidSats = 500;  // a payment that came in after the cancellation
  requests[4].paidAt = kNow - Duration::hours(1);

  struct Case {
    const char* ref;
    RequestTab tab;
    bool showAll;
    bool shown;
  };
  // showAll lifts the age limit and nothing else: P7D1S appears once it is true, while OMONTH
  // stays out of the paid tab. OMONTH, 30 days old, shows without it because it is open.
  const Case cases[] = {
      {"P6D23H", RequestTab::all, false, true},
      {"P6D23H", RequestTab::paid, false, true},
      {"P6D23H", RequestTab::open, false, false},
      {"P7D1S", RequestTab::all, false, false},
      {"P7D1S", RequestTab::paid, false, false},
      {"P7D1S", RequestTab::all, true, true},
      {"P7D1S", RequestTab::paid, true, true},
      {"P7D", RequestTab::all, false, false},  // the window's start itself is outside
      {"OMONTH", RequestTab::all, false, true},
      {"OMONTH", RequestTab::open, false, true},
      {"OMONTH", RequestTab::open, true, true},
      {"OMONTH", RequestTab::paid, true, false},
      {"CANLATE", RequestTab::expired, false, true},
      {"CANLATE", RequestTab::paid, false, false},
      {"CANLATE", RequestTab::paid, true, false},
      {"CANLATE", RequestTab::open, false, false},
      {"EXP", RequestTab::expired, false, true},
      {"EXP", RequestTab::all, false, true},
      {"ODDNAME", RequestTab::open, false, true},  // an unknown status reads as open
      {"ODDNAME", RequestTab::expired, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shows(requests, c.ref, c.tab, c.showAll), c.shown)
        << c.ref << " under " << wallet::enumName(c.tab) << (c.showAll ? " with show all" : "");
  }
}

TEST(RequestBoardTest, NewestFirst) {
  // The ages of 5, 1 and 9 hours stand in neither the expected order nor its reverse, so a filter
  // that kept or merely reversed the input would fail.
  const std::vector<PaymentRequest> requests = {
      request("B", Duration::hours(5)), request("A", Duration::hours(1)), request("C", Duration::hours(9))};
  EXPECT_EQ(refs(RequestBoard::filter(requests, RequestTab::all, kNow, false)),
            (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(RequestBoard::filter({}, RequestTab::all, kNow, true).empty());
}

TEST(RequestSummaryTest, Figures) {
  const Duration day = Duration::hours(24);
  auto withAmount = [](PaymentRequest r, std::optional<std::int64_t> amount, std::int64_t paid) {
    r.amountSats = amount;
    r.paidSats = paid;
    return r;
  };
  // Entries are adjusted by position below, so a new one belongs at the end. PART has 300 paid but
  // gets no paidAt: it adds 700 to what is still asked and nothing to what was received.
  std::vector<PaymentRequest> requests = {
      withAmount(request("OVER", Duration::hours(1)), 1'000, 1'500),   // overpaid, still open: adds 0
      withAmount(request("PART", Duration::hours(1)), 1'000, 300),     // adds 700
      withAmount(request("ANY", Duration::hours(1)), std::nullopt, 0), // any amount: adds 0
      withAmount(request("PAID8", day * 9, "paid"), 2'000, 2'000),
      withAmount(request("EXP1", day * 2, "expired"), 5'000, 40),
      withAmount(request("CAN1", day * 2, "cancelled"), 5'000, 60),
      withAmount(request("PAID0", day * 2, "paid"), 5'000, 0),
  };
  requests[3].paidAt = kNow - day * 8;  // outside the window
  requests[4].paidAt = kNow - day;      // since expired: counts
  requests[5].paidAt = kNow - day;      // since cancelled: counts
  requests[6].paidAt = kNow - day;      // nothing received: does not count
  // OVER is one of the three open requests and adds nothing to the amount still asked, yet its
  // 1'500 count as received: 1'500 + 40 + 60 = 1'600.
  requests[0].paidAt = kNow - Duration::minutes(5);

  const auto summary = RequestSummary::of(2, 1, kNow, requests);
  EXPECT_EQ(summary.approvals, 2);
  EXPECT_EQ(summary.drafts, 1);
  EXPECT_EQ(summary.openRequests, 3);
  EXPECT_EQ(summary.stillAskedSats, 700);
  EXPECT_EQ(summary.paidRequests, 3);  // OVER, EXP1, CAN1
  EXPECT_EQ(summary.receivedSats, 1'500 + 40 + 60);
  EXPECT_EQ(RequestSummary::of(0, 0, kNow, {}), RequestSummary{});
}

TEST(RequestSummaryTest, StillAskedTermsAreHeldAndTheSumDoesNotWrap) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> amount;
    std::int64_t paid;
    std::int64_t term;
  };
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // The largest value minus -5 does not fit in a signed 64-bit integer, so that row also checks
  // that the term is capped without overflowing on the way.
  const Case cases[] = {
      {"no amount", std::nullopt, 0, 0},
      {"nothing paid", 1'000, 0, 1'000},
      {"exactly paid", 1'000, 1'000, 0},
      {"overpaid", 1'000, 1'500, 0},
      {"beyond 2^62", max, 0, kStillAskedTermMax},
      {"negative paid in a damaged row", max, -5, kStillAskedTermMax},
      {"negative amount", -10, 0, 0},
  };
  // Collected for the sum at the end: 1'000 + 2^62 + 2^62 is 1'001 more than a signed 64-bit
  // integer can hold.
  std::vector<PaymentRequest> requests;
  for (const auto& c : cases) {
    auto r = request(c.name, Duration::hours(1));
    r.amountSats = c.amount;
    r.paidSats = c.paid;
    EXPECT_EQ(stillAskedSats(r), c.term) << c.name;
    requests.push_back(r);
  }
  // Two terms of 2^62 and more: the sum stops at the largest value.
  EXPECT_EQ(RequestSummary::of(0, 0, kNow, requests).stillAskedSats, max);
}

TEST(RequestItemIdsTest, KindPrefixes) {
  EXPECT_EQ(requestItemId(request("K7Q2M9XA", Duration::hours(1))), "r:K7Q2M9XA");
  EXPECT_EQ(draftItemId("dr-1"), "d:dr-1");
  // approvalItemId takes any address, so plain integers will do. Both are alive at once, which is
  // what guarantees different addresses.
  int a = 0;
  int b = 0;
  EXPECT_EQ(approvalItemId(&a).rfind("a:", 0), 0u);
  EXPECT_NE(approvalItemId(&a), approvalItemId(&b));
  EXPECT_EQ(approvalItemId(&a), approvalItemId(&a));
}

std::shared_ptr<AgentApprovalRequest> approval(std::string client) {
  AgentApprovalRequest::Fields fields;
  fields.clientName = std::move(client);
  fields.amountSats = 6'000;
  fields.expiresAt = kNow + Duration::minutes(10);
  return AgentApprovalRequest::create(fields);
}

AgentDraft draft(std::string id, Duration age) {
  AgentDraft d;
  d.draftId = std::move(id);
  d.clientName = "Shopping agent";
  d.createdAt = kNow - age;
  d.expiresAt = d.createdAt + Duration::hours(24);
  d.amountSats = 2'500;
  return d;
}

// The identities are copied out, so the result stays valid when the items passed in were a
// temporary.
std::vector<std::string> ids(const std::vector<BoardItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.id());
  return out;
}

TEST(NeedsYouTest, ApprovalsInAskingOrderThenDrafts) {
  const auto first = approval("Research bot");
  const auto answered = approval("Answered bot");
  const auto second = approval("Travel bot");
  // The answered approval stays in the pending list between two waiting ones, so the test sees it
  // skipped without disturbing the order of the others.
  answered->answer(AgentApprovalAnswer::no);
  const std::vector<std::shared_ptr<AgentApprovalRequest>> pending = {first, answered, second};
  const std::vector<AgentDraft> drafts = {draft("dr-old", Duration::hours(3)), draft("dr-new", Duration::hours(1))};

  const auto items = needsYouItems(pending, drafts);
  EXPECT_EQ(ids(items), (std::vector<std::string>{approvalItemId(first.get()), approvalItemId(second.get()),
                                                   "d:dr-old", "d:dr-new"}));
  EXPECT_EQ(items[0].kind(), BoardItem::Kind::approval);
  EXPECT_EQ(items[0].approval(), first);
  EXPECT_EQ(items[2].kind(), BoardItem::Kind::draft);
  // Addresses are compared, not contents: the item refers to the caller's own draft, so the vector
  // must not be resized while items are in use.
  EXPECT_EQ(items[2].draft(), &drafts[0]);
  EXPECT_EQ(waitingApprovalCount(pending), 2);
  EXPECT_TRUE(needsYouItems({}, {}).empty());
}

TEST(ListFilterTest, WhichKindsEachFilterLists) {
  const auto asked = approval("Research bot");
  const std::vector<std::shared_ptr<AgentApprovalRequest>> pending = {asked};
  const std::vector<AgentDraft> drafts = {draft("dr-1", Duration::hours(1))};
  const std::vector<PaymentRequest> requests = {
      request("OPEN1", Duration::hours(2)), request("PAID1", Duration::hours(3), "paid"),
      request("CAN1", Duration::hours(4), "cancelled"), request("OLDPAID", Duration::hours(24 * 8), "paid")};
  const auto needsYou = needsYouItems(pending, drafts);
  const std::string a = approvalItemId(asked.get());

  struct Case {
    ListFilter filter;
    bool showAll;
    std::vector<std::string> ids;
  };
  // OLDPAID is eight days old, so it needs showAll to be listed. Cancelled counts as done, and the
  // open and done filters leave out the approval and the draft although both still wait.
  const Case cases[] = {
      {ListFilter::all, false, {a, "d:dr-1", "r:OPEN1", "r:PAID1", "r:CAN1"}},
      {ListFilter::all, true, {a, "d:dr-1", "r:OPEN1", "r:PAID1", "r:CAN1", "r:OLDPAID"}},
      {ListFilter::needsYou, true, {a, "d:dr-1"}},
      {ListFilter::open, false, {"r:OPEN1"}},
      {ListFilter::done, false, {"r:PAID1", "r:CAN1"}},
      {ListFilter::done, true, {"r:PAID1", "r:CAN1", "r:OLDPAID"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(listItems(c.filter, needsYou, requests, kNow, c.showAll)), c.ids)
        << wallet::enumName(c.filter) << (c.showAll ? " with show all" : "");
  }

  // The open item is found again by its identity, whatever the window.
  EXPECT_EQ(findItem("r:OLDPAID", needsYou, requests)->request(), &requests[3]);
  EXPECT_EQ(findItem(a, needsYou, requests)->approval(), asked);
  EXPECT_EQ(findItem("d:dr-1", needsYou, requests)->draft(), &drafts[0]);
  EXPECT_FALSE(findItem("r:NOPE", needsYou, requests));
  EXPECT_FALSE(findItem("d:dr-gone", needsYou, requests));
  // The answer changes the shared object, but needsYou was built before it. The list is therefore
  // built again, which is how an answered approval drops out.
  asked->answer(AgentApprovalAnswer::yes);
  EXPECT_FALSE(findItem(a, needsYouItems(pending, drafts), requests));
}

}  // namespace agent_request_board_test
}  // namespace qm::app::agent
