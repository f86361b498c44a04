#pragma once

// `AgentTools`: the one object through which every tool call of an AI agent
// reaches the wallet. The endpoint hands `call` an authenticated client, the
// tool name and the arguments; `call` checks, on every call and in this
// order, that agent access is not paused, that an agent wallet is chosen,
// that the wallet is still on this computer, that some key of it is on this
// computer (as the wallet list marks it: one without cannot pay, be paid,
// or hold coins that can be spent here, so no tool serves it) and that its
// policy is an agent policy, and then, for the tools that read or spend the
// wallet's coins and
// payments (`readsCoins`), that its history is checked: while it is not,
// its balance and payments are no figures of the wallet, and an answer of 0
// or of no payments would tell an agent it is empty. The first failure is
// answered with a fixed error result and no log entry. It then refuses a text argument above its cap (error result, no
// log entry), then a number beyond every double in any argument (the same),
// and runs the tool named exactly by `name` from the route table
// (agent_tools.cc); any other name is "Unknown tool " and the name.
//
// `call` checks no access level: the tools that spend check it themselves.
// Every successful tool writes one entry into the call log; argument errors
// write none. Errors of the stores and of the environment are not caught:
// the endpoint answers them as a server failure.
//
// One instance serves all clients, on the user-interface loop; several calls
// may interleave at their waits. Only the pay starts and the approved sends
// run one at a time, chained on `payLane`.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_check.h"
#include "app/agent/agent_environment.h"
#include "app/agent/agent_payee.h"
#include "app/agent/agent_records.h"
#include "app/models/wallet_policy.h"
#include "app/services/spend_policy.h"
#include "app/services/wallet_policy_service.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"

namespace qm::app {
class PaymentRequests;
struct AgentCall;
struct AgentDraft;
enum class AgentCallResult;
}  // namespace qm::app

namespace qm::app::agent {

class AgentApprovals;
class AgentCallLog;
class AgentDrafts;

class AgentTools final : public AgentToolCalls, public std::enable_shared_from_this<AgentTools> {
 public:
  // Texts of the checks made before any tool runs.
  static constexpr std::string_view kPausedText = "The owner has paused agent access.";
  static constexpr std::string_view kNoWalletText = "The owner has not chosen a wallet for agents.";
  static constexpr std::string_view kWalletGoneText = "The agent wallet is not on this computer any more.";
  static constexpr std::string_view kNotAgentWalletText = "The chosen wallet is not an Agent wallet.";
  static constexpr std::string_view kWalletKeysNotHereText =
      "The agent wallet's keys are not on this computer, so it can neither pay nor be paid here.";
  // The refusal of a tool that reads or spends the coins while the agent
  // wallet's history is not checked, true of the state it is in: what it
  // waits for (the block explorer, named as the build names it; the next
  // try after lookups that failed; its turn behind another wallet's import)
  // or that it is being checked now.
  static std::string historyNotCheckedText(const WalletHistoryState& history);

  // Whether the tool reads or spends the agent wallet's coins or payments
  // (get_balance, list_payments, get_payment, pay), so that it is refused
  // while the wallet's history is not checked.
  static bool readsCoins(std::string_view tool);

  // Byte caps of text arguments: the agent's texts reach the call log, the
  // drafts and the owner's screens.
  static constexpr std::size_t kToCap = 4096;
  static constexpr std::size_t kReasonCap = 2000;  // "reason" and "note"
  static constexpr std::size_t kRequestIdCap = 200;
  static constexpr std::size_t kOtherTextCap = 1000;

  struct Services {
    std::shared_ptr<AgentEnvironment> environment;
    // Read for its paused flag and agent wallet, and asked to pause; it owns
    // the tools and outlives them.
    AgentAccessService* access = nullptr;
    WalletPolicyService policies;
    std::shared_ptr<AgentCallLog> calls;
    std::shared_ptr<AgentDrafts> drafts;
    std::shared_ptr<PaymentRequests> requests;
    std::shared_ptr<AgentApprovals> approvals;
  };

  static std::shared_ptr<AgentTools> create(Services services);
  ~AgentTools() override;

  // Never fails for an argument or a precondition (those are error
  // results); store and environment errors reach the caller.
  Future<AgentToolResult> call(AgentClient client, std::string name, Value arguments) override;
  // "mainnet", "testnet" or "regtest" of the wallet service's network.
  std::optional<std::string> networkName() override;

  // The owner's send and decline of a prepared draft.
  Future<AgentDraft> sendDraft(std::string draftId);
  Future<AgentDraft> declineDraft(std::string draftId);
  // Whether the draft can be sent now, judged as sendDraft judges it before
  // it pays: fails with the AgentDraftFailure that sendDraft would (no such
  // draft, no longer waiting, its wallet gone, its amount not covered or
  // its wallet's history not checked); changes nothing. The screen asks it
  // before it asks for the owner's password, so a refusal comes first.
  Future<void> checkDraft(std::string draftId);

  // Settles every payment whose end is not recorded (agent_settlement.h):
  // the pending and unknown pay entries and the drafts whose send broke off
  // (none whose send is under way), and ends as expired each question left
  // waiting that no one can answer any more (none this program asked and
  // still waits on). Runs on the pay lane, so no pay is being sent
  // meanwhile. A failure is printed, never passed on.
  Future<void> settleUnfinished() override;

  const Services& services() const { return s_; }

  // A time as the tools write it: ISO 8601 in UTC with milliseconds, and
  // three more digits when there are microseconds.
  static std::string utcText(const DateTime& time);
  // Satoshis in BSV with exactly 8 decimals.
  static std::string bsvText(std::int64_t sats);

  // The named parts of a log entry, each none unless given.
  struct LogParts {
    std::optional<std::string> agentReason;
    std::optional<std::int64_t> amountSats;
    std::optional<AgentCheck> check;
    std::optional<AgentPayee> payee;
    std::optional<std::string> payeeId;
    std::optional<std::string> reason;
    std::optional<std::string> requestId;
  };

  // Spend totals over past spends at a moment.
  struct Spent {
    std::int64_t day = 0;   // satoshis strictly after now - 24 h
    std::int64_t hour = 0;  // spends strictly after now - 1 h
    std::int64_t week = 0;  // satoshis of all given spends
    bool operator==(const Spent&) const = default;
  };

 private:
  friend class AgentToolsTestPeer;

  // What every tool is handed once the checks passed.
  struct ToolCall {
    AgentClient client;
    WalletInfo wallet;
    WalletPolicy policy;
    Value arguments;  // a map

    // The argument under the key, or nullptr.
    const Value* arg(std::string_view key) const;
  };
  using Tool = Future<AgentToolResult> (AgentTools::*)(ToolCall call);

  struct Route {
    std::string_view name;
    Tool run;
  };
  // The route table, one line per tool.
  static std::span<const Route> routes();


  explicit AgentTools(Services services);

  // ---- argument readers ----
  // A string trimmed of white space; empty and every non-string give none.
  static std::optional<std::string> text(const Value* value);
  // An integer, or a finite floating-point number with a whole value; none
  // for anything else (fractions, strings, booleans, 1e999).
  static std::optional<std::int64_t> integer(const Value* value);
  // `text` read as ISO 8601: up to 10 characters a calendar date at 00:00
  // UTC; longer the instant it names (local time without a zone); UTC. None
  // for a time outside the years 0001 to 9999.
  static std::optional<DateTime> date(const Value* value);
  // The error result naming the first text argument above its cap, or none.
  static std::optional<AgentToolResult> overCap(const Value& arguments);
  // The error result naming the first argument that holds a number no
  // 64-bit whole number holds (1e20, or one no double holds, read as an
  // infinity), or none: taken as no number, such an amount would ask for
  // any amount, such a filter match everything and such a lifetime be the
  // default one.
  static std::optional<AgentToolResult> outOfRange(const Value& arguments);
  static AgentToolResult error(std::string text);
  // The error result for an amount above all the coins there will ever be
  // (21 million BSV), or none.
  static std::optional<AgentToolResult> aboveAllCoins(std::int64_t amountSats);

  // Appends one entry to the call log; the stored entry (with its id).
  Future<AgentCall> log(const AgentClient& client, const WalletInfo& wallet, std::string tool,
                        AgentCallResult result, std::string summary, std::optional<std::string> detail,
                        LogParts parts = {});

  // ---- what the tools share ----
  static Spent sum(std::span<const PastSpend> spends, DateTime now);
  // `sum` of the wallet's agent spends of the last 7 days.
  Future<Spent> spent(std::string walletId);
  // One payment of the agent wallet with its counterparty's name when
  // known: one of the owner's own wallets, or a contact.
  struct PaymentRow {
    TransactionInfo tx;
    // Shared by every payment with that counterparty; null when unknown.
    std::shared_ptr<const std::string> counterparty;
  };
  // Every payment of the wallet, newest first; payments of the same time
  // keep the wallet's order (newest created first).
  Future<std::vector<PaymentRow>> history(const WalletInfo& wallet);
  // The payment map agents see.
  static Value paymentMap(const PaymentRow& row);
  // "in" or "out", the amount, " satoshis of BSV", and " from " or " to "
  // and the counterparty when known.
  static std::string paymentWords(const PaymentRow& row);

  // ---- the reading tools (agent_reading_tools.cc) ----
  Future<AgentToolResult> getBalance(ToolCall call);
  Future<AgentToolResult> listPayments(ToolCall call);
  Future<AgentToolResult> getPayment(ToolCall call);
  Future<AgentToolResult> listContacts(ToolCall call);

  // ---- the other tools, each in a file of its own ----
  Future<AgentToolResult> resolveRecipient(ToolCall call);
  Future<AgentToolResult> requestPayment(ToolCall call);
  Future<AgentToolResult> getPaymentRequest(ToolCall call);
  Future<AgentToolResult> listPaymentRequests(ToolCall call);
  Future<AgentToolResult> cancelPaymentRequest(ToolCall call);
  Future<AgentToolResult> pay(ToolCall call);
  Future<AgentToolResult> preparePayment(ToolCall call);
  Future<AgentToolResult> listWaitingPayments(ToolCall call);

  // The settling itself, on the lane.
  Future<void> settleNow();

  Services s_;
  // The tail of the queued pay actions; complete when nothing waits.
  Future<void> payLane;
  // The drafts whose send is under way: the screen that sends cannot see a
  // second press before it redraws, so a second send of one is refused.
  std::set<std::string> sendingDrafts_;
  // The call-log ids of the pay entries whose question this program asked
  // and whose end it has not written yet.
  std::set<std::int64_t> livePayEntries_;
};

}  // namespace qm::app::agent
