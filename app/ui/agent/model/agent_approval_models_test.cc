// The approval sheet's texts, meters and clock, and the waiting count behind
// the toolbar button and the sidebar, on the virtual clock.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/agent/agent_approvals.h"
#include "app/agent/agent_drafts.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/agent/model/agent_approval_sheet_model.h"
#include "app/ui/agent/model/agent_waiting_count_model.h"
#include "platform/async/event_loop.h"
#include "platform/async/future.h"

namespace qm::ui::agent_approval_models_test {

using app::agent::AgentApprovalAnswer;
using app::agent::AgentApprovalRequest;

// Passed by name as the models' formats callback, so the expected texts are the English ones, with
// thousands grouped as in 6,000.
l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// A complete request that breaks the ask limit: 6,000 sats against 5,000. It has no note, so a
// test that wants one sets it before create().
AgentApprovalRequest::Fields fields(DateTime now) {
  AgentApprovalRequest::Fields f;
  f.clientName = "Research bot";
  f.walletLabel = "Agent wallet";
  f.payee.kind = app::agent::AgentPayeeKind::contact;
  f.payee.id = "12D3KooWAbCdEfGhIjKlMn";
  f.payee.contact = "Dana";
  f.requestId = "req-1";
  f.amountSats = 6'000;
  f.agentReason = "Monthly hosting invoice";
  f.why.rule = app::SpendRule::aboveAskLimit;
  f.why.limit = 5'000;
  f.dayTotal = 7'500;
  f.dayLimit = 50'000;
  f.weekTotal = 12'000;
  f.weekLimit = 200'000;
  f.hourCount = 2;
  f.hourLimit = 6;
  // Ten minutes ahead of the time passed in; this is where the "10:00" countdown and the 600
  // second steps in the tests come from.
  f.expiresAt = now + Duration::seconds(600);
  return f;
}

class ApprovalSheetModelTest : public ::testing::Test {
 protected:
  // The sheet models below are built without a clock of their own, so they read the wall time of
  // this loop. Advancing it is what moves their countdown.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  DateTime now() const { return loop->wallNow().toLocal(); }
};

TEST_F(ApprovalSheetModelTest, TextsOfAFirstPaymentToANewPayee) {
  auto f = fields(now());
  f.why.rule = app::SpendRule::firstToPayee;
  f.note = "Invoice 4411";
  const AgentApprovalSheetModel model(AgentApprovalRequest::create(f), english, nullptr);
  const auto t = model.texts();
  EXPECT_EQ(t.title, "Research bot asks to pay");
  // rfind with position 0 tests for a prefix, so the sentence for the spending rule that follows
  // it is left open here.
  EXPECT_EQ(t.subtitle.rfind("From Agent wallet · ", 0), 0u) << t.subtitle;
  EXPECT_EQ(t.countdown, "No answer in 10:00 = No");
  EXPECT_EQ(t.payeeName, "Dana");
  EXPECT_EQ(t.payeeDetail, "In your contacts");
  EXPECT_EQ(t.amount, "6,000 sats");
  EXPECT_EQ(t.reasonLabel, "The agent's reason");
  EXPECT_EQ(t.reason, "“Monthly hosting invoice”");
  EXPECT_EQ(t.noteLabel, "Note the payee sees");
  EXPECT_EQ(t.note, "Invoice 4411");
  EXPECT_EQ(t.meters[0].label, "Today, with this payment");
  EXPECT_EQ(t.meters[0].value, "7,500 / 50,000 sats");
  // 7,500 of 50,000 is 0.15. The day total goes into the meter as given; the 6,000 sats of the
  // request are not added again.
  EXPECT_DOUBLE_EQ(t.meters[0].fill, 0.15);
  EXPECT_EQ(t.meters[1].label, "This week");
  EXPECT_EQ(t.meters[1].value, "12,000 / 200,000 sats");
  EXPECT_EQ(t.meters[2].label, "This hour");
  EXPECT_EQ(t.meters[2].value, "2 / 6 payments");
  EXPECT_EQ(t.noAndPause, "No, and pause all agents");
  EXPECT_EQ(t.decideLater, "Decide later");
  EXPECT_EQ(t.no, "No");
  EXPECT_EQ(t.pay, "Pay 6,000 sats");

  // The same fields now make a second request. Without a note both the label and the text must be
  // none, not empty strings, and a count of 1 out of 1 must read "payment" in the singular.
  f.note.reset();
  f.hourLimit = 1;
  f.hourCount = 1;
  const auto plain = AgentApprovalSheetModel(AgentApprovalRequest::create(f), english, nullptr).texts();
  EXPECT_FALSE(plain.noteLabel);
  EXPECT_FALSE(plain.note);
  EXPECT_EQ(plain.meters[2].value, "1 / 1 payment");
}

TEST_F(ApprovalSheetModelTest, MetersAreFullAtALimitOfZeroAndNeverPastFull) {
  struct Case {
    const char* name;
    std::int64_t total;
    std::int64_t limit;
    double fill;
  };
  // The two rows with a limit of 0 pin the order of the checks in meterFill: the limit is looked
  // at before the total, so 0 of 0 is full and not empty.
  const Case cases[] = {
      {"a limit of 0", 100, 0, 1.0},     {"a limit of 0, nothing spent", 0, 0, 1.0},
      {"above the limit", 60'000, 50'000, 1.0}, {"at the limit", 50'000, 50'000, 1.0},
      {"half", 25'000, 50'000, 0.5},     {"nothing spent", 0, 50'000, 0.0},
      {"a negative total", -5, 10, 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(AgentApprovalSheetModel::meterFill(c.total, c.limit), c.fill) << c.name;

  // The same edges through texts(): a day limit of 0, and 300,000 spent against a week limit of
  // 200,000, which would be 1.5 if it were not held to 1.
  auto f = fields(now());
  f.dayLimit = 0;
  f.weekTotal = 300'000;
  const auto t = AgentApprovalSheetModel(AgentApprovalRequest::create(f), english, nullptr).texts();
  EXPECT_DOUBLE_EQ(t.meters[0].fill, 1.0);
  EXPECT_DOUBLE_EQ(t.meters[1].fill, 1.0);
  EXPECT_EQ(t.meters[0].value, "7,500 / 0 sats");
}

// The answer-by time itself still belongs to the request: at 600 seconds the sheet redraws, at 601
// it closes. Changing the comparison in tick() to "at or after" would break the middle step.
TEST_F(ApprovalSheetModelTest, ClockRedrawsThenClosesAnsweredOrPastTheAnswerByTime) {
  auto request = AgentApprovalRequest::create(fields(now()));
  const AgentApprovalSheetModel model(request, english, nullptr);
  EXPECT_EQ(model.tick(), AgentApprovalSheetModel::Tick::redraw);
  loop->advance(Duration::seconds(599));
  EXPECT_EQ(model.texts().countdown, "No answer in 0:01 = No");
  loop->advance(Duration::seconds(1));  // exactly at the answer-by time
  EXPECT_EQ(model.tick(), AgentApprovalSheetModel::Tick::redraw);
  EXPECT_EQ(model.texts().countdown, "No answer in 0:00 = No");
  loop->advance(Duration::seconds(1));
  EXPECT_EQ(model.tick(), AgentApprovalSheetModel::Tick::close);
  EXPECT_EQ(model.texts().countdown, "No answer in 0:00 = No");  // never below zero
  EXPECT_FALSE(request->answered());  // closing gives no answer

  // A fresh request at the moved time, so its answer-by time is ahead again and the close below
  // can come from the answer alone.
  auto other = AgentApprovalRequest::create(fields(now()));
  const AgentApprovalSheetModel second(other, english, nullptr);
  other->answer(AgentApprovalAnswer::no);  // answered elsewhere
  EXPECT_EQ(second.tick(), AgentApprovalSheetModel::Tick::close);
  second.answer(AgentApprovalAnswer::yes);  // the first answer stays
  EXPECT_EQ(other->answerFuture().get(), AgentApprovalAnswer::no);
}

TEST_F(ApprovalSheetModelTest, PayAsksTheSendConfirmationWithTheAmountFirst) {
  struct Case {
    const char* name;
    // The confirmation's answer; none: it fails.
    std::optional<bool> confirmation;
    bool answeredElsewhereMeanwhile;
    std::optional<AgentApprovalAnswer> answer;
  };
  const Case cases[] = {
      {"confirmed", true, false, AgentApprovalAnswer::yes},
      {"refused: nothing is paid", false, false, std::nullopt},
      {"the confirmation failed", std::nullopt, false, std::nullopt},
      {"answered no elsewhere while it asked", true, true, AgentApprovalAnswer::no},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = AgentApprovalRequest::create(fields(now()));
    // Each amount the prompt is asked for is recorded, so one vector comparison proves both the
    // amount and that there was a single prompt.
    std::vector<std::int64_t> asked;
    // The test holds the prompt open through this completer, which gives it a moment between the
    // question and the confirmation in which another place can answer.
    Completer<bool> confirmation;
    const AgentApprovalSheetModel model(request, english, [&](std::int64_t sats) {
      asked.push_back(sats);
      return confirmation.future();
    });
    Future<bool> paying = model.pay();
    // Lets pay() run up to its wait for the confirmation; the checks below look at that halfway
    // state.
    loop->runUntilIdle();
    EXPECT_EQ(asked, std::vector<std::int64_t>{request->amountSats});
    EXPECT_FALSE(request->answered()) << "no answer before the confirmation";
    // This has to come before the completer is resolved, since the case is about an answer that
    // lands while pay() still waits.
    if (c.answeredElsewhereMeanwhile) request->answer(AgentApprovalAnswer::no);
    if (c.confirmation) {
      confirmation.complete(*c.confirmation);
    } else {
      confirmation.completeError(std::make_exception_ptr(StateError("the prompt broke")));
    }
    // pay() reports whether its own yes was given. In the last case the confirmation is true but
    // the result is false, because the earlier no stands.
    EXPECT_EQ(loop->runUntilComplete(paying), c.answer == AgentApprovalAnswer::yes);
    if (c.answer) {
      ASSERT_TRUE(request->answered());
      EXPECT_EQ(request->answerFuture().get(), *c.answer);
    } else {
      EXPECT_FALSE(request->answered());
    }
  }
  // Without a way to confirm, Pay answers nothing.
  auto request = AgentApprovalRequest::create(fields(now()));
  const AgentApprovalSheetModel model(request, english, nullptr);
  EXPECT_FALSE(loop->runUntilComplete(model.pay()));
  EXPECT_FALSE(request->answered());
}

// ---------------------------------------------------------------------------

app::AgentDraft draft(std::string id, std::string client, std::int64_t sats) {
  app::AgentDraft d;
  d.draftId = std::move(id);
  d.clientName = std::move(client);
  d.amountSats = sats;
  d.payeeName = "Dana";
  return d;
}

class WaitingCountModelTest : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<app::agent::AgentApprovals> approvals = app::agent::AgentApprovals::create();
  std::vector<app::AgentDraft> stored;
  // While true, each load of the drafts fails, as it would with the database closed.
  bool failing = false;
  std::vector<std::string> announced;
  int changes = 0;

  // The callbacks are set before start() so that nothing from the first load is missed, and the
  // loop is drained so that load has finished or failed on return. They capture the fixture, which
  // outlives the model each test holds locally.
  std::unique_ptr<AgentWaitingCountModel> make() {
    auto model = std::make_unique<AgentWaitingCountModel>(approvals, [this]() -> Future<std::vector<app::AgentDraft>> {
      // The co_return below makes this lambda a coroutine, so the exception reaches the model
      // through the future and not as a throw from the call.
      if (failing) throw StateError("The configuration database is not initialised");
      co_return stored;
    });
    model->onChanged = [this] { ++changes; };
    model->onDraftReady = [this](const app::AgentDraft& d) { announced.push_back(d.draftId); };
    model->start();
    loop->runUntilIdle();
    return model;
  }
  void draftsChanged() {
    // The bump carries no drafts. The model has to load the list again, which happens while the
    // loop runs, so `stored` must be edited before this call.
    app::agent::AgentDrafts::changes().bump();
    loop->runUntilIdle();
  }
  // Puts a request in the approvals that expires 600 seconds from the loop's present time. The
  // future returned is the owner's answer, still open at this point.
  Future<AgentApprovalAnswer> ask() {
    AgentApprovalRequest::Fields f = fields(loop->wallNow().toLocal());
    return approvals->ask(AgentApprovalRequest::create(f));
  }
};

TEST_F(WaitingCountModelTest, FirstLoadIsSilentGrowthAnnouncesTheNewestShrinkingIsSilent) {
  // One draft is there before the model starts. It is counted but not announced, since it was not
  // seen to arrive.
  stored = {draft("d1", "Shopping agent", 100)};
  auto model = make();
  EXPECT_TRUE(model->firstLoadDone());
  EXPECT_EQ(model->total(), 1);
  EXPECT_TRUE(announced.empty());

  // Two drafts arrive before one signal, so the count goes from 1 to 3 in a single load. One
  // announcement is expected, for d3, the last in the list.
  stored.push_back(draft("d2", "Shopping agent", 200));
  stored.push_back(draft("d3", "Travel agent", 300));
  draftsChanged();
  EXPECT_EQ(model->waitingDrafts(), 3);
  EXPECT_EQ(announced, (std::vector<std::string>{"d3"}));

  // From 3 to 2, then 2 again: neither is growth, so the list of announcements must stay at one
  // entry.
  stored.pop_back();
  draftsChanged();
  EXPECT_EQ(model->waitingDrafts(), 2);
  draftsChanged();  // the same number again
  EXPECT_EQ(announced.size(), 1u);
}

TEST_F(WaitingCountModelTest, ApprovalsCountWhileUnansweredAndAloneWhenTheDatabaseIsClosed) {
  // With the first load failing, firstLoadDone() stays false and the drafts add nothing, yet
  // approvals must still be counted.
  failing = true;
  auto model = make();
  EXPECT_FALSE(model->firstLoadDone());
  EXPECT_EQ(model->total(), 0);

  // Starting the model may already have called onChanged, so the check compares with the count at
  // this point and not with zero.
  const int before = changes;
  Future<AgentApprovalAnswer> first = ask();
  Future<AgentApprovalAnswer> second = ask();
  loop->runUntilIdle();
  EXPECT_GT(changes, before);  // the view redraws on the approvals' change
  EXPECT_EQ(model->total(), 2);
  draftsChanged();  // still failing: nothing changes
  EXPECT_EQ(model->total(), 2);

  approvals->pending().front()->answer(AgentApprovalAnswer::no);
  EXPECT_EQ(model->total(), 1);  // answered, even before it leaves the list
  // Running the loop lets the answered request leave the list. The total must not drop a second
  // time for the same answer.
  loop->runUntilIdle();
  EXPECT_EQ(model->total(), 1);

  // The drafts load for the first time now, giving 1 draft and 1 open approval. Going from no
  // drafts to one is not growth to announce, because no earlier load succeeded.
  failing = false;
  stored = {draft("d1", "Shopping agent", 100)};
  draftsChanged();
  EXPECT_EQ(model->total(), 2);
  EXPECT_TRUE(announced.empty());  // that was the first load that worked
  // 600 seconds is the full life of the remaining request, so the total falls from 2 to 1, the
  // stored draft.
  loop->advance(Duration::seconds(600));  // the other one times out
  EXPECT_EQ(model->total(), 1);
}

TEST_F(WaitingCountModelTest, NoApprovalsAndNoDraftsCountZero) {
  auto model = make();
  EXPECT_EQ(model->total(), 0);
  // A null approvals object is allowed: the model must start without it and count drafts alone,
  // here none.
  AgentWaitingCountModel withoutApprovals(nullptr, [] { return makeReadyFuture(std::vector<app::AgentDraft>{}); });
  withoutApprovals.start();
  loop->runUntilIdle();
  EXPECT_EQ(withoutApprovals.total(), 0);
}

}  // namespace qm::ui::agent_approval_models_test
