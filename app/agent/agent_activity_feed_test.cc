#include "app/agent/agent_activity_feed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/models/app_db_test_support.h"

namespace qm::app::agent {
namespace agent_activity_feed_test {

using app::testing::AppTzGuard;
using app::testing::kAppTestZones;

struct Made {
  const char* client;
  const char* tool;
  const char* result;
  DateTime at;
  std::optional<std::int64_t> amount = std::nullopt;
};

// Calls with ids 1, 2, ... in the given (feed) order.
std::vector<AgentCall> callsOf(const std::vector<Made>& made) {
  std::vector<AgentCall> calls;
  std::int64_t id = 0;
  for (const auto& m : made) {
    AgentCall c;
    c.id = ++id;
    c.clientId = m.client;
    c.clientName = std::string("Agent ") + m.client;
    c.walletId = "w";
    c.tool = m.tool;
    c.result = m.result;
    c.at = m.at;
    c.amountSats = m.amount;
    calls.push_back(c);
  }
  return calls;
}

// Each entry as its kind, the count of its calls and the ids of its calls:
// "read:5(1,2,3,4,5) paid:1(6)".
std::string shape(const std::vector<ActivityEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += ' ';
    out += std::string(wallet::enumName(e.kind)) + ":" + std::to_string(e.calls.size()) + "(";
    for (std::size_t i = 0; i < e.calls.size(); ++i) out += (i ? "," : "") + std::to_string(e.calls[i].id);
    out += ")";
  }
  return out;
}

TEST(AgentActivityFeed, TheKindOfOneCallFollowsItsToolAndResult) {
  struct Case {
    const char* tool;
    const char* result;
    ActivityKind kind;
  };
  const Case cases[] = {
      {"pay", "paid", ActivityKind::paid},
      {"pay", "approved", ActivityKind::approved},
      {"pay", "pending", ActivityKind::paying},
      {"pay", "awaiting", ActivityKind::waiting},
      {"pay", "denied", ActivityKind::denied},
      {"pay", "expired", ActivityKind::noAnswer},
      {"pay", "failed", ActivityKind::failed},
      {"pay", "refused", ActivityKind::refused},
      {"pay", "read", ActivityKind::refused},
      {"pay", "drafted", ActivityKind::refused},
      {"pay", "Paid", ActivityKind::failed},  // an unknown name reads as failed
      {"pay", "", ActivityKind::failed},
      {"prepare_payment", "drafted", ActivityKind::draft},
      {"prepare_payment", "ownerSent", ActivityKind::ownerSent},
      {"prepare_payment", "failed", ActivityKind::failed},
      {"prepare_payment", "refused", ActivityKind::refused},
      {"prepare_payment", "paid", ActivityKind::refused},
      {"prepare_payment", "notAName", ActivityKind::failed},
      {"request_payment", "requested", ActivityKind::requested},
      {"request_payment", "refused", ActivityKind::refused},
      {"cancel_payment_request", "refused", ActivityKind::refused},
      {"cancel_payment_request", "cancelled", ActivityKind::requestCancelled},
      {"cancel_payment_request", "read", ActivityKind::requestCancelled},
      {"get_balance", "read", ActivityKind::read},
      {"get_balance", "refused", ActivityKind::read},
      {"list_waiting_payments", "paid", ActivityKind::read},
      {"Pay", "paid", ActivityKind::read},  // tools compare exactly
  };
  for (const auto& c : cases) {
    AgentCall call = callsOf({{"A", c.tool, c.result, DateTime::utc(2026, 1, 1)}})[0];
    ActivityEntry e = AgentActivityFeed::describe(call);
    EXPECT_EQ(e.kind, c.kind) << c.tool << " " << c.result;
    ASSERT_EQ(e.calls.size(), 1u);
    EXPECT_EQ(e.call(), call);
    EXPECT_EQ(e.key(), call.id);
  }
}

TEST(AgentActivityFeed, ReadsOfOneAgentOnOneLocalDayFoldTogether) {
  for (const char* zone : kAppTestZones) {
    AppTzGuard tz(zone);
    // Local wall-clock times, so local midnight is the same boundary in
    // every zone while UTC days differ.
    auto today = [](int h, int m = 0) { return DateTime::local(2026, 3, 10, h, m); };
    auto yesterday = [](int h, int m = 0) { return DateTime::local(2026, 3, 9, h, m); };
    struct Case {
      const char* name;
      std::vector<Made> calls;  // newest first
      bool group;
      const char* expected;
    };
    const Case cases[] = {
        {"five today, two yesterday",
         {{"A", "get_balance", "read", today(9)},
          {"A", "list_payments", "read", today(8)},
          {"A", "get_payment", "read", today(7)},
          {"A", "list_contacts", "read", today(6)},
          {"A", "get_balance", "read", today(0, 0)},
          {"A", "get_balance", "read", yesterday(23, 59)},
          {"A", "get_balance", "read", yesterday(1)}},
         true,
         "read:5(1,2,3,4,5) read:2(6,7)"},
        {"A, A, B, A",
         {{"A", "get_balance", "read", today(9)},
          {"A", "get_balance", "read", today(8)},
          {"B", "get_balance", "read", today(7)},
          {"A", "get_balance", "read", today(6)}},
         true,
         "read:2(1,2) read:1(3) read:1(4)"},
        {"a pay between two reads",
         {{"A", "get_balance", "read", today(9)},
          {"A", "pay", "paid", today(8), 500},
          {"A", "get_balance", "read", today(7)}},
         true,
         "read:1(1) paid:1(2) read:1(3)"},
        {"a read-only tool logged with another result is not grouped",
         {{"A", "get_balance", "read", today(9)},
          {"A", "check_payee", "refused", today(8)},
          {"A", "get_balance", "read", today(7)}},
         true,
         "read:1(1) read:1(2) read:1(3)"},
        {"grouping off",
         {{"A", "get_balance", "read", today(9)},
          {"A", "get_balance", "read", today(8)},
          {"A", "pay", "refused", today(7), 5},
          {"A", "get_balance", "read", today(6)},
          {"B", "request_payment", "requested", today(5)}},
         false,
         "read:1(1) read:1(2) refused:1(3) read:1(4) requested:1(5)"},
        {"nothing", {}, true, ""},
        {"nothing, grouping off", {}, false, ""},
        {"a run ending the list",
         {{"A", "pay", "awaiting", today(9), 5},
          {"A", "get_balance", "read", today(8)},
          {"A", "get_balance", "read", today(7)}},
         true,
         "waiting:1(1) read:2(2,3)"},
    };
    for (const auto& c : cases) {
      auto calls = callsOf(c.calls);
      auto feed = AgentActivityFeed::build(calls, c.group);
      EXPECT_EQ(shape(feed), c.expected) << zone << ": " << c.name;
      if (!c.group) {
        EXPECT_EQ(feed.size(), calls.size()) << zone << ": " << c.name;
      }
      for (const auto& e : feed) EXPECT_EQ(e.key(), e.calls.front().id) << zone << ": " << c.name;
    }
  }
}

TEST(AgentActivityFeed, WhatAnEntryShowsOfItsAmount) {
  struct Case {
    const char* tool;
    const char* result;
    std::optional<std::int64_t> amount;
    std::optional<std::int64_t> out;
    bool struck;
  };
  const Case cases[] = {
      {"pay", "paid", 1200, 1200, false},
      {"pay", "approved", 1200, 1200, false},
      {"pay", "pending", 1200, 1200, false},
      {"pay", "awaiting", 1200, 1200, false},
      {"pay", "refused", 900, 900, true},
      {"pay", "denied", 900, 900, true},
      {"pay", "expired", 900, 900, true},
      {"pay", "failed", 900, 900, true},
      {"pay", "somethingNew", 900, 900, true},  // read as failed
      {"pay", "refused", std::nullopt, std::nullopt, true},
      {"prepare_payment", "drafted", 300, 300, false},
      {"prepare_payment", "ownerSent", 300, 300, false},
      {"request_payment", "requested", 5000, std::nullopt, false},
      {"cancel_payment_request", "cancelled", 5000, std::nullopt, false},
      {"get_balance", "read", 70, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto e = AgentActivityFeed::describe(callsOf({{"A", c.tool, c.result, DateTime::utc(2026, 1, 1), c.amount}})[0]);
    EXPECT_EQ(e.amountOut(), c.out) << c.tool << " " << c.result;
    EXPECT_EQ(e.amountStruck(), c.struck) << c.tool << " " << c.result;
  }
}

TEST(AgentActivityFeed, RequestReferenceStandsAloneInTheSummary) {
  struct Case {
    const char* summary;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"request payment 7K3QZ9MD", "7K3QZ9MD"},
      {"request payment 7k3qz9md", std::nullopt},
      {"request payment 7K3QZ9MI", std::nullopt},
      {"request payment 7K3QZ9ML", std::nullopt},
      {"request payment 7K3QZ9MO", std::nullopt},
      {"request payment 7K3QZ9MU", std::nullopt},
      {"request payment 7K3QZ9MDA", std::nullopt},
      {"request payment 7K3QZ9M", std::nullopt},
      {"cancel payment request 7K3QZ9MD", "7K3QZ9MD"},
      {"7K3QZ9MD", "7K3QZ9MD"},
      {"ref 7K3QZ9MD.", "7K3QZ9MD"},
      {"ref x7K3QZ9MD", std::nullopt},
      {"ref _7K3QZ9MD", std::nullopt},
      {"ref 7K3QZ9MD_", std::nullopt},
      {"ref (7K3QZ9MD)", "7K3QZ9MD"},
      {"ref \xC3\xA9" "7K3QZ9MD", "7K3QZ9MD"},  // a non-ASCII letter is no word character
      {"CONTRACT 7K3QZ9MD", "7K3QZ9MD"},  // eight capitals, one of them an O
      {"ABCDEFGH and 7K3QZ9MD", "ABCDEFGH"},  // the first match wins
      {"ABCDEFGHJ and 7K3QZ9MD", "7K3QZ9MD"},
      {"", std::nullopt},
      {"pay 1200 sats", std::nullopt},
  };
  for (const auto& c : cases) {
    AgentCall call;
    call.summary = c.summary;
    EXPECT_EQ(AgentActivityFeed::requestRef(call), c.expected) << '"' << c.summary << '"';
    ActivityEntry e = AgentActivityFeed::describe(call);
    EXPECT_EQ(e.requestRef(), c.expected) << '"' << c.summary << '"';
  }
}

TEST(AgentActivityFeed, FallBackRuleCheckLine) {
  struct Case {
    const char* name;
    const char* result;
    std::optional<std::string> reason;
    std::optional<std::string> ruleCheck;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a stored line, whatever the result", "refused", "Over the limit", "Checked.", "Checked."},
      {"a stored line of a read", "read", std::nullopt, "As stored", "As stored"},
      {"a stored empty line", "paid", std::nullopt, "", ""},
      {"refused with a reason", "refused", "Over the single-payment limit of 10000 sats", std::nullopt,
       "Refused: Over the single-payment limit of 10000 sats. Nothing was paid."},
      {"refused without", "refused", std::nullopt, std::nullopt, std::nullopt},
      {"awaiting with a reason", "awaiting", "First payment to this payee", std::nullopt,
       "First payment to this payee, so you are asked."},
      {"awaiting without", "awaiting", std::nullopt, std::nullopt, std::nullopt},
      {"denied", "denied", "The owner said no", std::nullopt, "The owner said no. Nothing was paid."},
      {"expired", "expired", "No answer in time", std::nullopt, "No answer in time. Nothing was paid."},
      {"denied without", "denied", std::nullopt, std::nullopt, std::nullopt},
      {"paid with a reason", "paid", "anything", std::nullopt, "Within your limits."},
      {"paid without", "paid", std::nullopt, std::nullopt, "Within your limits."},
      {"approved", "approved", "Asked", std::nullopt, std::nullopt},
      {"failed", "failed", "Not enough funds", std::nullopt, std::nullopt},
      {"an unknown result reads as failed", "Paid", "x", std::nullopt, std::nullopt},
      {"read", "read", "x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    AgentCall call;
    call.tool = "pay";
    call.result = c.result;
    call.reason = c.reason;
    call.ruleCheck = c.ruleCheck;
    EXPECT_EQ(AgentActivityFeed::ruleCheck(call), c.expected) << c.name;
  }
}

}  // namespace agent_activity_feed_test
}  // namespace qm::app::agent
