// The call log's CSV export as exact bytes: the header alone, empty cells,
// quoting of commas, quotes, line feeds and carriage returns, defused
// formula-leading cells, a negative amount and local times written in UTC.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/agent/agent_activity_feed.h"
#include "testing/tz_guard.h"

namespace qm::app::agent {
namespace agent_activity_csv_test {

const std::string kHeader = "time,agent,tool,result,amount_sats,payee,request_id,txid,agent_reason,rule_check\n";

AgentCall baseCall() {
  AgentCall call;
  call.id = 7;
  call.at = DateTime::utc(2026, 3, 5, 14, 5, 9, 120);
  call.clientId = "c1";
  call.clientName = "Helper";
  call.walletId = "w1";
  call.tool = "pay";
  call.result = "paid";
  call.summary = "pay 1500 sats";
  return call;
}

std::string csvOf(const std::vector<AgentCall>& calls, std::string payee = "", std::string rule = "") {
  return AgentActivityFeed::csv(
      calls, [payee](const AgentCall&) { return payee; }, [rule](const AgentCall&) { return rule; });
}

TEST(AgentActivityCsvTest, TheHeaderAloneForNoCalls) { EXPECT_EQ(csvOf({}), kHeader); }

TEST(AgentActivityCsvTest, CellsAsExactBytes) {
  struct Case {
    const char* name;
    std::function<void(AgentCall&)> change;
    std::string payee;
    std::string rule;
    std::string row;
  };
  const Case cases[] = {
      {"no amount, request id, txid or reason", [](AgentCall&) {}, "", "",
       "2026-03-05T14:05:09.120Z,Helper,pay,paid,,,,,,\n"},
      {"every cell", [](AgentCall& c) {
         c.amountSats = 1500;
         c.requestId = "r-1";
         c.txid = "ab12";
         c.agentReason = "lunch";
       }, "Alice", "Within your limits.",
       "2026-03-05T14:05:09.120Z,Helper,pay,paid,1500,Alice,r-1,ab12,lunch,Within your limits.\n"},
      {"microseconds when not zero", [](AgentCall& c) { c.at = DateTime::fromMicrosecondsSinceEpoch(1'000'000'000'000'001, true); },
       "", "", "2001-09-09T01:46:40.000001Z,Helper,pay,paid,,,,,,\n"},
      {"a comma", [](AgentCall& c) { c.agentReason = "lunch, then coffee"; }, "", "",
       "2026-03-05T14:05:09.120Z,Helper,pay,paid,,,,,\"lunch, then coffee\",\n"},
      {"a double quote", [](AgentCall& c) { c.agentReason = "the \"big\" one"; }, "", "",
       "2026-03-05T14:05:09.120Z,Helper,pay,paid,,,,,\"the \"\"big\"\" one\",\n"},
      {"a line feed", [](AgentCall& c) { c.agentReason = "one\ntwo"; }, "", "",
       "2026-03-05T14:05:09.120Z,Helper,pay,paid,,,,,\"one\ntwo\",\n"},
      {"a carriage return is quoted too", [](AgentCall& c) { c.agentReason = "one\rtwo"; }, "", "",
       "2026-03-05T14:05:09.120Z,Helper,pay,paid,,,,,\"one\rtwo\",\n"},
      {"a leading =", [](AgentCall& c) { c.agentReason = "=HYPERLINK(1)"; }, "", "",
       "2026-03-05T14:05:09.120Z,Helper,pay,paid,,,,,'=HYPERLINK(1),\n"},
      {"a leading + in the request id", [](AgentCall& c) { c.requestId = "+1"; }, "", "",
       "2026-03-05T14:05:09.120Z,Helper,pay,paid,,,'+1,,,\n"},
      {"a leading - in the payee text", [](AgentCall&) {}, "-2+3", "",
       "2026-03-05T14:05:09.120Z,Helper,pay,paid,,'-2+3,,,,\n"},
      {"a leading @ in the rule check", [](AgentCall&) {}, "", "@SUM(A1)",
       "2026-03-05T14:05:09.120Z,Helper,pay,paid,,,,,,'@SUM(A1)\n"},
      {"a leading tab in the agent's name", [](AgentCall& c) { c.clientName = "\tbot"; }, "", "",
       "2026-03-05T14:05:09.120Z,'\tbot,pay,paid,,,,,,\n"},
      {"a leading carriage return, defused and quoted", [](AgentCall& c) { c.agentReason = "\r=1"; }, "", "",
       "2026-03-05T14:05:09.120Z,Helper,pay,paid,,,,,\"'\r=1\",\n"},
      {"a defused cell with a comma is quoted around the mark", [](AgentCall& c) { c.agentReason = "=1,2"; }, "",
       "", "2026-03-05T14:05:09.120Z,Helper,pay,paid,,,,,\"'=1,2\",\n"},
      {"a negative amount stays as it is", [](AgentCall& c) { c.amountSats = -5; }, "", "",
       "2026-03-05T14:05:09.120Z,Helper,pay,paid,-5,,,,,\n"},
      {"a minus inside a cell is left", [](AgentCall& c) { c.agentReason = "a-b"; }, "", "",
       "2026-03-05T14:05:09.120Z,Helper,pay,paid,,,,,a-b,\n"},
  };
  for (const Case& c : cases) {
    AgentCall call = baseCall();
    c.change(call);
    EXPECT_EQ(csvOf({call}, c.payee, c.rule), kHeader + c.row) << c.name;
  }
}

TEST(AgentActivityCsvTest, LocalTimesAsTheSameInstantInUtcAndRowsInOrder) {
  for (const char* zone : qm::testing::kZones) {
    qm::testing::TzGuard guard(zone);
    AgentCall newer = baseCall();
    newer.at = DateTime::utc(2026, 3, 5, 14, 5, 9, 120).toLocal();
    AgentCall older = baseCall();
    older.at = DateTime::utc(2026, 3, 4, 23, 59, 59, 999).toLocal();
    older.tool = "get_balance";
    older.result = "read";
    EXPECT_EQ(csvOf({newer, older}), kHeader + "2026-03-05T14:05:09.120Z,Helper,pay,paid,,,,,,\n" +
                                         "2026-03-04T23:59:59.999Z,Helper,get_balance,read,,,,,,\n")
        << zone;
  }
}

}  // namespace agent_activity_csv_test
}  // namespace qm::app::agent
