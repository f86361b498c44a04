#include "app/agent/agent_approvals.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"

namespace qm::app::agent {
namespace agent_approvals_test {

std::shared_ptr<AgentApprovalRequest> makeRequest(const std::string& requestId) {
  AgentApprovalRequest::Fields f;
  f.clientName = "Claude";
  f.walletLabel = "Agent wallet";
  f.payee = AgentPayee{AgentPayeeKind::contact, "peer-alice-0001", "Alice", std::nullopt};
  f.requestId = requestId;
  f.amountSats = 6000;
  f.agentReason = "coffee";
  f.why = SpendReason{SpendRule::aboveAskLimit, 5000, 0};
  f.dayTotal = 6000;
  f.dayLimit = 50000;
  f.weekTotal = 6000;
  f.weekLimit = 200000;
  f.hourCount = 1;
  f.hourLimit = 6;
  return AgentApprovalRequest::create(std::move(f));
}

TEST(AgentApprovalsTest, TheFirstAnswerWinsAndTheTimerAnswersAtExactly600Seconds) {
  struct Step {
    Duration at;  // since ask
    std::optional<AgentApprovalAnswer> answer;  // none: the clock moves only
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<AgentApprovalAnswer> expected;  // none: still waiting at the end
    Duration settledBy;                           // when it was answered
  };
  const Duration almost = Duration::seconds(600) - Duration::milliseconds(1);
  const Case cases[] = {
      {"yes", {{Duration::seconds(3), AgentApprovalAnswer::yes}}, AgentApprovalAnswer::yes, Duration::seconds(3)},
      {"no", {{Duration::seconds(1), AgentApprovalAnswer::no}}, AgentApprovalAnswer::no, Duration::seconds(1)},
      {"no and pause",
       {{Duration::seconds(9), AgentApprovalAnswer::noAndPause}},
       AgentApprovalAnswer::noAndPause,
       Duration::seconds(9)},
      {"nothing until 599.999 seconds", {{almost, std::nullopt}}, std::nullopt, Duration()},
      {"decide later, then nothing: timed out at 600 seconds",
       {{almost, std::nullopt}, {Duration::seconds(600), std::nullopt}},
       AgentApprovalAnswer::timedOut,
       Duration::seconds(600)},
      {"no, then the timer", {{Duration::seconds(5), AgentApprovalAnswer::no}, {Duration::seconds(700), std::nullopt}},
       AgentApprovalAnswer::no, Duration::seconds(5)},
      {"two answers in a row",
       {{Duration::seconds(2), AgentApprovalAnswer::no}, {Duration::seconds(2), AgentApprovalAnswer::yes}},
       AgentApprovalAnswer::no, Duration::seconds(2)},
      {"the timer, then a late yes",
       {{Duration::seconds(600), std::nullopt}, {Duration::seconds(601), AgentApprovalAnswer::yes}},
       AgentApprovalAnswer::timedOut, Duration::seconds(600)},
  };
  for (const Case& c : cases) {
    auto loop = EventLoop::createVirtual();
    auto approvals = AgentApprovals::create();
    auto request = makeRequest("r-1");
    const Duration start = loop->now();
    auto answer = approvals->ask(request);
    std::optional<Duration> settledAt;
    answer.onComplete([&](const Future<AgentApprovalAnswer>&) { settledAt = loop->now() - start; });
    for (const Step& s : c.steps) {
      loop->advance(start + s.at - loop->now());
      if (s.answer) request->answer(*s.answer);
      loop->runUntilIdle();
    }
    if (!c.expected) {
      EXPECT_FALSE(answer.isCompleted()) << c.name;
      EXPECT_FALSE(request->answered()) << c.name;
      EXPECT_EQ(approvals->pending().size(), 1u) << c.name;
      request->answer(AgentApprovalAnswer::no);
      loop->runUntilIdle();
      continue;
    }
    ASSERT_TRUE(answer.isCompleted()) << c.name;
    EXPECT_EQ(answer.get(), *c.expected) << c.name;
    EXPECT_EQ(settledAt, c.settledBy) << c.name;
    EXPECT_TRUE(request->answered()) << c.name;
    EXPECT_TRUE(approvals->pending().empty()) << c.name;
    EXPECT_EQ(loop->activeTimers(), 0u) << c.name << ": the timer is cancelled with the answer";
  }
}

TEST(AgentApprovalsTest, ListenersHearEveryAddAndRemoveAndPendingKeepsAnAnsweredRequestUntilAskRemovesIt) {
  auto loop = EventLoop::createVirtual();
  auto approvals = AgentApprovals::create();
  std::vector<std::vector<std::string>> heard;  // the pending ids at each notification
  approvals->addListener([&] {
    std::vector<std::string> ids;
    for (const auto& r : approvals->pending()) ids.push_back(r->requestId);
    heard.push_back(ids);
  });
  auto first = makeRequest("r-1");
  auto second = makeRequest("r-2");
  auto a1 = approvals->ask(first);
  auto a2 = approvals->ask(second);
  using Ids = std::vector<std::string>;
  EXPECT_EQ(heard, (std::vector<Ids>{{"r-1"}, {"r-1", "r-2"}}));

  second->answer(AgentApprovalAnswer::yes);
  // Answered, but `ask` has not run on yet: still listed, marked answered.
  auto pending = approvals->pending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_FALSE(pending[0]->answered());
  EXPECT_TRUE(pending[1]->answered());
  loop->runUntilIdle();
  EXPECT_EQ(heard, (std::vector<Ids>{{"r-1"}, {"r-1", "r-2"}, {"r-1"}}));
  EXPECT_EQ(a2.get(), AgentApprovalAnswer::yes);
  EXPECT_FALSE(a1.isCompleted());

  loop->advance(Duration::seconds(600));
  loop->runUntilIdle();
  EXPECT_EQ(a1.get(), AgentApprovalAnswer::timedOut);
  EXPECT_EQ(heard.back(), Ids{});
  EXPECT_EQ(heard.size(), 4u);
}

TEST(AgentApprovalsTest, TheTimerCountsFromEachAskSoRequestsTimeOutOneByOne) {
  auto loop = EventLoop::createVirtual();
  auto approvals = AgentApprovals::create();
  auto first = makeRequest("r-1");
  auto a1 = approvals->ask(first);
  loop->advance(Duration::seconds(100));
  auto second = makeRequest("r-2");
  auto a2 = approvals->ask(second);
  loop->advance(Duration::seconds(500));
  loop->runUntilIdle();
  EXPECT_EQ(a1.get(), AgentApprovalAnswer::timedOut);
  EXPECT_FALSE(a2.isCompleted());
  ASSERT_EQ(approvals->pending().size(), 1u);
  EXPECT_EQ(approvals->pending()[0]->requestId, "r-2");
  loop->advance(Duration::seconds(100));
  loop->runUntilIdle();
  EXPECT_EQ(a2.get(), AgentApprovalAnswer::timedOut);
}

}  // namespace agent_approvals_test
}  // namespace qm::app::agent
