#include "app/agent/agent_request_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace qm::app::agent {
namespace agent_request_board_test {

const DateTime kNow = DateTime::utc(2026, 6, 15, 12);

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
  std::vector<PaymentRequest> requests = {
      request("P6D23H", day * 6 + Duration::hours(23), "paid"),
      request("P7D1S", day * 7 + Duration::seconds(1), "paid"),
      request("P7D", day * 7, "paid"),
      request("OMONTH", day * 30, "open"),
      request("CANLATE", Duration::hours(2), "cancelled"),
      request("EXP", Duration::hours(30), "expired"),
      request("ODDNAME", Duration::hours(1), "unheard-of"),
  };
  requests[4].paidSats = 500;  // a payment that came in after the cancellation
  requests[4].paidAt = kNow - Duration::hours(1);

  struct Case {
    const char* ref;
    RequestTab tab;
    bool showAll;
    bool shown;
  };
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
  const Case cases[] = {
      {"no amount", std::nullopt, 0, 0},
      {"nothing paid", 1'000, 0, 1'000},
      {"exactly paid", 1'000, 1'000, 0},
      {"overpaid", 1'000, 1'500, 0},
      {"beyond 2^62", max, 0, kStillAskedTermMax},
      {"negative paid in a damaged row", max, -5, kStillAskedTermMax},
      {"negative amount", -10, 0, 0},
  };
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
  int a = 0;
  int b = 0;
  EXPECT_EQ(approvalItemId(&a).rfind("a:", 0), 0u);
  EXPECT_NE(approvalItemId(&a), approvalItemId(&b));
  EXPECT_EQ(approvalItemId(&a), approvalItemId(&a));
}

}  // namespace agent_request_board_test
}  // namespace qm::app::agent
