#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/agent_draft_failure.h"
#include "app/agent/agent_pay_tool_rig.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/l10n/error_text.h"

namespace qm::app::agent {
namespace agent_draft_send_test {

using pay_rig::PayRig;

class DraftRig : public PayRig {
 public:
  // A waiting draft made by the prepare tool.
  AgentDraft prepared(const std::string& to, std::int64_t amount, const std::string& requestId) {
    ValueMapBuilder b(payArgs(to, amount, requestId).asMap());
    b.set("note", "the May invoice");
    callNow(preparer, "prepare_payment", std::move(b).buildValue());
    return *run(drafts->byRequestId(kWallet, requestId));
  }
  AgentDraft stored(const std::string& draftId) { return *run(drafts->byId(draftId)); }
  // The failure a send ends with, or none when it gives a draft.
  std::exception_ptr sendFailure(const std::string& draftId) {
    auto sending = tools->sendDraft(draftId);
    loop().runUntil([&] { return sending.isCompleted(); });
    return sending.error();
  }
  // The failure the owner's check before the password ends with, or none.
  std::exception_ptr checkFailure(const std::string& draftId) {
    auto checking = tools->checkDraft(draftId);
    loop().runUntil([&] { return checking.isCompleted(); });
    return checking.hasError() ? checking.error() : nullptr;
  }
};

struct Refusal {
  std::string message;
  ErrorCode code;
};

std::optional<Refusal> refusalOf(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const AgentDraftFailure& f) {
    return Refusal{f.message(), f.code()};
  } catch (...) {
  }
  return std::nullopt;
}

TEST(AgentDraftSend, RefusalsPayNothing) {
  struct Case {
    const char* name;
    std::function<std::string(DraftRig&)> setUp;  // gives the draft id to send
    std::string message;
    ErrorCode code;
    std::optional<std::string> statusAfter;  // none: no such draft
  };
  // A draft of 1,000 sats from a wallet that has found `sats` while its
  // history is in that state.
  const auto notChecked = [](std::int64_t sats, WalletHistory kind) {
    return [sats, kind](DraftRig& r) {
      const AgentDraft d = r.prepared("Alice", 1000, "r-1");
      r.setSpendable(sats);
      r.fake->histories[PayRig::kWallet] = kind;
      return d.draftId;
    };
  };
  const Case cases[] = {
      {"no such draft", [](DraftRig&) { return std::string("d_nothing"); }, "No such draft", ErrorCode::unknown,
       std::nullopt},
      {"a moment past its expiry",
       [](DraftRig& r) {
         const AgentDraft d = r.prepared("Alice", 1000, "r-1");
         r.loop().advance(Duration::seconds(86400) + Duration::microseconds(1));
         return d.draftId;
       },
       "This draft is expired", ErrorCode::unknown, "expired"},
      {"already sent",
       [](DraftRig& r) {
         const AgentDraft d = r.prepared("Alice", 1000, "r-1");
         r.run(r.tools->sendDraft(d.draftId));
         r.fake->peerPayments.clear();
         return d.draftId;
       },
       "This draft is sent", ErrorCode::unknown, "sent"},
      {"declined",
       [](DraftRig& r) {
         const AgentDraft d = r.prepared("Alice", 1000, "r-1");
         r.run(r.tools->declineDraft(d.draftId));
         return d.draftId;
       },
       "This draft is declined", ErrorCode::unknown, "declined"},
      {"the wallet gone",
       [](DraftRig& r) {
         const AgentDraft d = r.prepared("Alice", 1000, "r-1");
         r.fake->wallets.clear();
         return d.draftId;
       },
       "The wallet is not on this computer any more", ErrorCode::walletNone, "waiting"},
      {"none of its keys here",
       [](DraftRig& r) {
         const AgentDraft d = r.prepared("Alice", 1000, "r-1");
         for (WalletInfo& wallet : r.fake->wallets) wallet.keysOnDevice = false;
         return d.draftId;
       },
       "The keys of Agent are not on this computer", ErrorCode::walletKeysNotHere, "waiting"},
      {"not enough",
       [](DraftRig& r) {
         const AgentDraft d = r.prepared("Alice", 1000, "r-1");
         r.setSpendable(999);
         return d.draftId;
       },
       "Not enough in Agent: 999 sats it can spend now", ErrorCode::insufficientFunds, "waiting"},
      // Of a history not checked, more than the coins found is no shortfall.
      {"not checked, nothing found", notChecked(0, WalletHistory::owed),
       "The history of Agent is not checked yet: 0 sats found so far", ErrorCode::historyNotChecked, "waiting"},
      {"being checked, some found", notChecked(999, WalletHistory::checking),
       "The history of Agent is not checked yet: 999 sats found so far", ErrorCode::historyNotChecked, "waiting"},
  };
  for (const Case& c : cases) {
    DraftRig r;
    const std::string draftId = c.setUp(r);
    const std::size_t entriesBefore = r.entries().size();
    // The check the screen asks before the password refuses alike.
    const std::optional<Refusal> judged = refusalOf(r.checkFailure(draftId));
    ASSERT_TRUE(judged) << c.name;
    EXPECT_EQ(judged->message, c.message) << c.name;
    EXPECT_EQ(judged->code, c.code) << c.name;
    const std::optional<Refusal> refusal = refusalOf(r.sendFailure(draftId));
    ASSERT_TRUE(refusal) << c.name;
    EXPECT_EQ(refusal->message, c.message) << c.name;
    EXPECT_EQ(refusal->code, c.code) << c.name;
    EXPECT_TRUE(r.fake->peerPayments.empty()) << c.name;
    EXPECT_EQ(r.entries().size(), entriesBefore) << c.name;
    const auto after = r.run(r.drafts->byId(draftId));
    EXPECT_EQ(after ? std::optional<std::string>(after->status) : std::nullopt, c.statusAfter) << c.name;
  }
}

// The check before the password passes a draft its wallet can pay, and
// changes nothing: no payment, no call logged, the draft still waiting.
TEST(AgentDraftSend, ACheckOfAPayableDraftPassesAndChangesNothing) {
  DraftRig r;
  r.setPolicy([](WalletPolicy& p) { p.recipients = "anyone"; });
  const AgentDraft d = r.prepared("Alice", PayRig::kSpendable, "r-1");
  const std::size_t entriesBefore = r.entries().size();
  EXPECT_EQ(r.checkFailure(d.draftId), nullptr);
  EXPECT_TRUE(r.fake->peerPayments.empty());
  EXPECT_EQ(r.entries().size(), entriesBefore);
  EXPECT_EQ(r.stored(d.draftId).status, "waiting");
}

TEST(AgentDraftSend, ASendPaysTheDraftAndLogsOneCall) {
  struct Case {
    const char* name;
    std::string to;
    std::optional<AgentPayOutcome> outcome;  // none: the payment goes out
    std::string status;
    std::string result;
  };
  const std::string key = "02" + std::string(64, 'c');
  const Case cases[] = {
      {"an amount equal to the spendable balance", "Alice", std::nullopt, "sent", "ownerSent"},
      {"to a payment key", key, std::nullopt, "sent", "ownerSent"},
      {"a failed payment", "Alice",
       AgentPayOutcome{false, std::nullopt, "The payee could not be reached.", {ErrorCode::paymentFailed}}, "failed",
       "failed"},
      {"a failed payment without problems", "Alice", AgentPayOutcome{false, std::nullopt, "It did not work.", {}},
       "failed", "failed"},
  };
  for (const Case& c : cases) {
    DraftRig r;
    r.setPolicy([](WalletPolicy& p) { p.recipients = "anyone"; });
    const AgentDraft d = r.prepared(c.to, PayRig::kSpendable, "r-1");
    if (c.outcome) {
      r.fake->peerOutcomes.push_back(*c.outcome);
      r.fake->keyOutcomes.push_back(*c.outcome);
    }
    // The agent wallet's rules do not apply to the owner's own payment.
    r.setPolicy([](WalletPolicy& p) {
      p.maxSingleSats = 1;
      p.kind = "everyday";
    });
    r.loop().advance(Duration::minutes(3));
    const DateTime sentAt = loopNow();
    const std::size_t entriesBefore = r.entries().size();
    const AgentDraft sent = r.run(r.tools->sendDraft(d.draftId));
    EXPECT_EQ(sent.status, c.status) << c.name;
    EXPECT_EQ(sent.decidedAt, sentAt) << c.name;
    EXPECT_EQ(r.stored(d.draftId), sent) << c.name;
    if (c.to == key) {
      ASSERT_EQ(r.fake->keyPayments.size(), 1u) << c.name;
      EXPECT_EQ(r.fake->keyPayments[0].key, key) << c.name;
      EXPECT_EQ(r.fake->keyPayments[0].note, "the May invoice") << c.name;
    } else {
      ASSERT_EQ(r.fake->peerPayments.size(), 1u) << c.name;
      EXPECT_EQ(r.fake->peerPayments[0].amountSats, PayRig::kSpendable) << c.name;
      EXPECT_EQ(r.fake->peerPayments[0].peerId, r.alicePeer) << c.name;
      EXPECT_EQ(r.fake->peerPayments[0].walletId, PayRig::kWallet) << c.name;
    }
    if (c.outcome) {
      EXPECT_EQ(sent.error, c.outcome->message) << c.name;
      std::vector<std::string> names;
      for (ErrorCode code : c.outcome->problems) names.emplace_back(wallet::enumName(code));
      EXPECT_EQ(sent.problems, names) << c.name;
      EXPECT_FALSE(sent.txid) << c.name;
    } else {
      EXPECT_TRUE(sent.txid) << c.name;
      EXPECT_FALSE(sent.error) << c.name;
      EXPECT_FALSE(sent.problems) << c.name;
    }
    const std::vector<AgentCall> entries = r.entries();
    ASSERT_EQ(entries.size(), entriesBefore + 1) << c.name;
    const AgentCall& e = entries.front();
    EXPECT_EQ(e.tool, "prepare_payment") << c.name;
    EXPECT_EQ(e.result, c.result) << c.name;
    EXPECT_EQ(e.summary, "you sent 100000 sats") << c.name;
    EXPECT_EQ(e.at, sentAt) << c.name;
    EXPECT_EQ(e.clientId, r.preparer.id) << c.name;
    EXPECT_EQ(e.clientName, "Helper") << c.name;
    EXPECT_EQ(e.walletId, PayRig::kWallet) << c.name;
    EXPECT_EQ(e.payeeName, d.payeeName) << c.name;
    EXPECT_EQ(e.payee, d.payee) << c.name;
    EXPECT_EQ(e.payeeId, d.payeeId) << c.name;
    EXPECT_EQ(e.amountSats, PayRig::kSpendable) << c.name;
    EXPECT_EQ(e.agentReason, "for the coffee beans") << c.name;
    EXPECT_EQ(e.requestId, "r-1") << c.name;
    EXPECT_EQ(e.txid, sent.txid) << c.name;
    EXPECT_EQ(e.reason, sent.error) << c.name;
    EXPECT_EQ(e.problems, sent.problems) << c.name;
    EXPECT_FALSE(e.check) << c.name;
    EXPECT_FALSE(e.ruleCheck) << c.name;
  }
}

TEST(AgentDraftSend, ASecondSendWhileTheFirstWaitsIsRefusedBeforeAnythingIsRead) {
  DraftRig r;
  const AgentDraft d = r.prepared("Alice", 1000, "r-1");
  r.env->hold = true;
  auto first = r.tools->sendDraft(d.draftId);
  r.loop().runUntilIdle();
  ASSERT_EQ(r.env->heldCount(), 1u);
  const std::optional<Refusal> refusal = refusalOf(r.sendFailure(d.draftId));
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->message, "This draft is being sent");
  EXPECT_EQ(refusal->code, ErrorCode::unknown);
  r.env->release();
  const AgentDraft sent = r.run(first);
  EXPECT_EQ(sent.status, "sent");
  EXPECT_EQ(r.env->payCalls, 1);
  // Once the first has ended, a send is refused by the draft's status.
  EXPECT_EQ(refusalOf(r.sendFailure(d.draftId))->message, "This draft is sent");
  EXPECT_EQ(r.env->payCalls, 1);
}

TEST(AgentDraftSend, AnExceptionOnThePaymentPathLeavesTheDraftFailedWithOneEntry) {
  DraftRig r;
  const AgentDraft d = r.prepared("Alice", 1000, "r-1");
  const std::size_t entriesBefore = r.entries().size();
  r.loop().advance(Duration::seconds(2));
  r.env->payThrows.push_back("the wallet worker stopped");
  const std::exception_ptr failure = r.sendFailure(d.draftId);
  ASSERT_TRUE(failure);
  EXPECT_EQ(errorText(failure), "Bad state: the wallet worker stopped");
  const AgentDraft after = r.stored(d.draftId);
  EXPECT_EQ(after.status, "failed");
  EXPECT_EQ(after.decidedAt, loopNow());
  EXPECT_EQ(after.error, "Bad state: the wallet worker stopped");
  EXPECT_EQ(after.problems, std::vector<std::string>{"unknown"});
  const std::vector<AgentCall> entries = r.entries();
  ASSERT_EQ(entries.size(), entriesBefore + 1);
  EXPECT_EQ(entries.front().result, "failed");
  EXPECT_EQ(entries.front().summary, "you sent 1000 sats");
  EXPECT_EQ(entries.front().reason, "Bad state: the wallet worker stopped");
  // The owner is not offered a second send of money that may have left.
  EXPECT_EQ(refusalOf(r.sendFailure(d.draftId))->message, "This draft is failed");
}

TEST(AgentDraftDecline, OnlyAWaitingDraftIsDeclined) {
  struct Case {
    const char* name;
    std::function<void(DraftRig&, const std::string&)> before;
    std::string status;
  };
  const Case cases[] = {
      {"sent", [](DraftRig& r, const std::string& id) { r.run(r.tools->sendDraft(id)); }, "sent"},
      {"failed",
       [](DraftRig& r, const std::string& id) {
         r.fake->peerOutcomes.push_back(AgentPayOutcome{false, std::nullopt, "No.", {ErrorCode::paymentFailed}});
         r.run(r.tools->sendDraft(id));
       },
       "failed"},
      {"declined", [](DraftRig& r, const std::string& id) { r.run(r.tools->declineDraft(id)); }, "declined"},
      {"expired",
       [](DraftRig& r, const std::string&) {
         r.loop().advance(Duration::seconds(86401));
         r.run(r.drafts->expireOld());
       },
       "expired"},
  };
  for (const Case& c : cases) {
    DraftRig r;
    const AgentDraft d = r.prepared("Alice", 1000, "r-1");
    c.before(r, d.draftId);
    const AgentDraft before = r.stored(d.draftId);
    const std::int64_t changes = AgentDrafts::changes().value();
    const std::size_t entries = r.entries().size();
    r.loop().advance(Duration::seconds(5));
    const AgentDraft declined = r.run(r.tools->declineDraft(d.draftId));
    EXPECT_EQ(declined, before) << c.name;
    EXPECT_EQ(declined.status, c.status) << c.name;
    EXPECT_EQ(r.stored(d.draftId), before) << c.name;
    EXPECT_EQ(AgentDrafts::changes().value(), changes) << c.name << ": nothing written";
    EXPECT_EQ(r.entries().size(), entries) << c.name;
  }

  DraftRig r;
  const AgentDraft d = r.prepared("Alice", 1000, "r-1");
  const std::size_t entries = r.entries().size();
  r.loop().advance(Duration::seconds(5));
  const AgentDraft declined = r.run(r.tools->declineDraft(d.draftId));
  EXPECT_EQ(declined.status, "declined");
  EXPECT_EQ(declined.decidedAt, loopNow());
  EXPECT_EQ(r.stored(d.draftId), declined);
  EXPECT_EQ(r.entries().size(), entries) << "a decline logs nothing";
  EXPECT_TRUE(r.fake->peerPayments.empty());

  auto missing = r.tools->declineDraft("d_nothing");
  r.loop().runUntil([&] { return missing.isCompleted(); });
  ASSERT_TRUE(missing.hasError());
  EXPECT_EQ(errorText(missing.error()), "Bad state: No such draft");
}

TEST(AgentDraftFailureText, TheOwnersSentenceOfAFailedDraft) {
  const l10n::Catalogue en = l10n::lookupCatalogue(l10n::Locale::parse("en"));
  struct Case {
    const char* name;
    std::optional<std::string> error;
    std::optional<std::vector<std::string>> problems;
    std::string expected;
  };
  const Case cases[] = {
      {"no problem list, an error text", "The payee could not be reached.", std::nullopt,
       "The payee could not be reached."},
      {"no problem list, no error", std::nullopt, std::nullopt, "The payment could not be completed."},
      {"an empty problem list", "It did not work.", std::vector<std::string>{}, "The payment could not be completed."},
      {"an unknown stored name", "x", std::vector<std::string>{"noSuchCode"}, "Something went wrong."},
      {"names in order", "x", std::vector<std::string>{"paymentFailed", "insufficientFunds"},
       "The payment could not be completed. " + l10n::codeText(en, ErrorCode::insufficientFunds)},
  };
  for (const Case& c : cases) {
    AgentDraft d;
    d.error = c.error;
    d.problems = c.problems;
    EXPECT_EQ(agentDraftFailure(en, d), c.expected) << c.name;
  }
  // In the owner's language, from the codes.
  const l10n::Catalogue es = l10n::lookupCatalogue(l10n::Locale::parse("es"));
  AgentDraft d;
  d.error = "The payee could not be reached.";
  d.problems = std::vector<std::string>{"paymentFailed"};
  EXPECT_EQ(agentDraftFailure(es, d), l10n::codeText(es, ErrorCode::paymentFailed));
}

// The owner sees a send of a wallet whose history is not checked said in the
// pay screens' words, never as a shortfall: refused before anything is paid
// when the amount is above the coins found, sent from the coins found when
// they pay it, and a shortfall the wallet answers said as not checked, to
// the owner and to the agent.
TEST(AgentDraftSend, AWalletNotCheckedIsSaidNotCheckedNeverShort) {
  const l10n::Catalogue en = l10n::lookupCatalogue(l10n::Locale::parse("en"));
  const std::string notChecked =
      "This wallet's history is not checked yet, so what it holds is not known. It can pay once its history is checked.";
  {
    DraftRig refused;
    const AgentDraft tooMuch = refused.prepared("Alice", 1000, "r-1");
    refused.setSpendable(400);
    refused.fake->histories[PayRig::kWallet] = WalletHistory::queued;
    const std::exception_ptr failure = refused.sendFailure(tooMuch.draftId);
    EXPECT_EQ(l10n::errorText(en, failure), notChecked);
    EXPECT_EQ(l10n::errorSentence(en, failure, "The draft was not sent."), "The draft was not sent. " + notChecked);
    EXPECT_TRUE(refused.fake->peerPayments.empty());
  }

  struct Case {
    const char* name;
    std::optional<WalletHistory> history;  // none: checked
    std::optional<AgentPayOutcome> outcome;  // none: the payment goes out
    std::string status;
    std::optional<std::string> error;
    std::optional<std::vector<std::string>> problems;
    std::optional<std::string> ownerSaid;  // of a failed send
  };
  const AgentPayOutcome shortAnswer{false, std::nullopt, "Insufficient funds", {ErrorCode::insufficientFunds}};
  const AgentPayOutcome otherAnswer{false, std::nullopt, "It did not work.", {ErrorCode::paymentFailed}};
  const std::string agentSaid =
      "The agent wallet's history is not checked yet, so what it holds is not known (100000 sats found so far). It "
      "can pay once its history is checked";
  const Case cases[] = {
      {"not checked, enough found", WalletHistory::owed, std::nullopt, "sent", std::nullopt, std::nullopt,
       std::nullopt},
      {"not checked, answered short", WalletHistory::owed, shortAnswer, "failed", agentSaid,
       std::vector<std::string>{"historyNotChecked"}, notChecked},
      {"not checked, answered otherwise", WalletHistory::checking, otherAnswer, "failed", "It did not work.",
       std::vector<std::string>{"paymentFailed"}, l10n::codeText(en, ErrorCode::paymentFailed)},
      {"checked, answered short", std::nullopt, shortAnswer, "failed", "Insufficient funds",
       std::vector<std::string>{"insufficientFunds"}, l10n::codeText(en, ErrorCode::insufficientFunds)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DraftRig r;
    const AgentDraft d = r.prepared("Alice", PayRig::kSpendable, "r-1");
    if (c.history) r.fake->histories[PayRig::kWallet] = *c.history;
    if (c.outcome) r.fake->peerOutcomes.push_back(*c.outcome);
    const AgentDraft sent = r.run(r.tools->sendDraft(d.draftId));
    EXPECT_EQ(sent.status, c.status);
    EXPECT_EQ(sent.error, c.error);
    EXPECT_EQ(sent.problems, c.problems);
    ASSERT_EQ(r.fake->peerPayments.size(), 1u);
    if (c.ownerSaid) EXPECT_EQ(agentDraftFailure(en, sent), *c.ownerSaid);
  }
}

TEST(AgentDraftFailureText, AsAnAppErrorItKeepsItsCodeWithTheMessageAsDetail) {
  const AppError e = AppError::of(std::make_exception_ptr(
      AgentDraftFailure("Not enough in Agent: 5 sats it can spend now", ErrorCode::insufficientFunds)));
  EXPECT_EQ(e.code(), ErrorCode::insufficientFunds);
  EXPECT_TRUE(e.args().empty());
  EXPECT_EQ(e.detail(), "Not enough in Agent: 5 sats it can spend now");
}

}  // namespace agent_draft_send_test
}  // namespace qm::app::agent
