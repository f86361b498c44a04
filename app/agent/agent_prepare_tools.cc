// prepare_payment and list_waiting_payments: an agent that may not pay (or
// whose owner sends payments themselves) leaves a draft for the owner, and
// every agent can see what waits for the owner: drafts, and pay calls that
// asked for approval, with how each ended. No limit, recipient rule or
// balance applies to a draft; the owner decides when sending it.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/agent/agent_call_log.h"
#include "app/agent/agent_check.h"
#include "app/agent/agent_draft_answer.h"
#include "app/agent/agent_drafts.h"
#include "app/agent/agent_payee_resolution.h"
#include "app/agent/agent_prepare_tools.h"
#include "app/agent/agent_tools.h"
#include "app/l10n/english_count.h"
#include "app/models/agent_call.h"
#include "app/models/agent_draft.h"
#include "platform/async/event_loop.h"
#include "platform/value/value.h"

namespace qm::app::agent {

namespace agent_prepare_tools {

std::string base36(std::uint64_t n) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.push_back(kDigits[n % 36]);
    n /= 36;
  } while (n != 0);
  std::reverse(out.begin(), out.end());
  return out;
}

std::uint32_t fnv1a32(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

constexpr std::int64_t kDraftSeconds = 86400;
constexpr std::int64_t kWeekSeconds = 604800;
constexpr std::int64_t kRecentCalls = 500;

std::string summaryOf(std::int64_t amount) { return "prepare " + l10n::englishSats(amount); }

// The list status of a pay entry that asked the owner, or none for every
// other entry.
std::optional<std::string> approvalStatus(AgentCallResult result) {
  switch (result) {
    case AgentCallResult::awaiting:
      return "waiting_for_owner";
    case AgentCallResult::approved:
      return "approved_and_paid";
    case AgentCallResult::denied:
      return "denied";
    case AgentCallResult::expired:
      return "expired";
    default:
      return std::nullopt;
  }
}

Value approvalJson(const AgentCall& call, const std::string& status) {
  ValueMapBuilder b;
  b.set("kind", "approval");
  b.set("request_id", call.requestId ? Value(*call.requestId) : Value());
  b.set("to", call.payeeName ? Value(*call.payeeName) : Value());
  b.set("amount_sats", call.amountSats ? Value(*call.amountSats) : Value());
  b.set("currency", "BSV");
  b.set("status", status);
  b.set("created_at", AgentTools::utcText(call.at));
  if (call.reason) b.set("reason", *call.reason);
  if (call.txid) b.set("txid", *call.txid);
  return std::move(b).buildValue();
}

std::string textOf(const Value& map, std::string_view key) {
  const Value* v = map.asMap().find(key);
  if (v == nullptr || v->isNull()) return "";
  if (v->isText()) return std::string(v->asText());
  if (v->isInt()) return std::to_string(v->asInt());
  return "";
}

std::string lineOf(const Value& item) {
  const Value* amount = item.asMap().find("amount_sats");
  const std::string sats = amount && amount->isInt() ? l10n::englishSatoshisOfBsv(amount->asInt())
                                                     : textOf(item, "amount_sats") + " satoshis of BSV";
  std::string line = textOf(item, "kind") + " " + textOf(item, "request_id") + ": " + sats + " to " +
                     textOf(item, "to") + " \u2014 " + textOf(item, "status");
  const std::string txid = textOf(item, "txid");
  if (!txid.empty()) line += " (txid " + txid + ")";
  return line;
}

}  // namespace agent_prepare_tools

std::string draftIdFor(const DateTime& now, std::string_view requestId) {
  using namespace agent_prepare_tools;
  const std::int64_t us = now.microsecondsSinceEpoch();
  return "d_" + base36(static_cast<std::uint64_t>(us < 0 ? 0 : us)) + "_" + base36(fnv1a32(requestId) & 0xFFFFFu);
}

Future<AgentToolResult> AgentTools::preparePayment(ToolCall call) {
  using namespace agent_prepare_tools;
  auto self = shared_from_this();
  const std::optional<std::string> to = text(call.arg("to"));
  const std::optional<std::int64_t> amountArg = integer(call.arg("amount_sats"));
  const std::optional<std::string> agentReason = text(call.arg("reason"));
  const std::optional<std::string> noteArg = text(call.arg("note"));
  const std::optional<std::string> requestId = text(call.arg("request_id"));
  if (!to || !amountArg || !agentReason || !requestId) {
    co_return error("prepare_payment needs to, amount_sats, reason and request_id.");
  }
  const std::int64_t amount = *amountArg;
  if (amount < 1) co_return error("amount_sats must be more than 0.");
  // A draft is a payment the owner may send: never more than there are
  // coins.
  if (std::optional<AgentToolResult> refused = aboveAllCoins(amount)) co_return std::move(*refused);
  const std::string summary = summaryOf(amount);
  const AgentClient& client = call.client;
  const WalletInfo& wallet = call.wallet;

  if (client.access == AgentAccess::read) {
    LogParts parts;
    parts.amountSats = amount;
    parts.reason = "Read access: no drafts";
    parts.agentReason = agentReason;
    parts.requestId = requestId;
    AgentCheck check;
    check.kind = AgentCheckKind::refusedAccess;
    check.draft = true;
    check.access = AgentAccess::read;
    parts.check = check;
    auto logged = log(client, wallet, "prepare_payment", AgentCallResult::refused, summary, to, parts);
    co_await logged;
    co_return error("This agent may read, but not prepare payments.");
  }

  auto earlierRead = s_.drafts->byRequestId(wallet.walletId, *requestId);
  const std::optional<AgentDraft> earlier = co_await earlierRead;
  if (earlier) co_return draftResult(*earlier, true);

  std::optional<Payee> resolved;
  std::optional<PayeeProblemError> problem;
  try {
    auto resolving = resolvePayee(*s_.environment, *to);
    resolved = co_await resolving;
  } catch (const PayeeProblemError& p) {
    problem = p;
  }
  if (problem) {
    LogParts parts;
    parts.amountSats = amount;
    parts.reason = problem->reason();
    parts.agentReason = agentReason;
    parts.requestId = requestId;
    parts.check = problem->check();
    auto logged = log(client, wallet, "prepare_payment", AgentCallResult::refused, summary, to, parts);
    co_await logged;
    co_return error(problem->reason());
  }
  const Payee payee = *resolved;
  const std::string name = payee.name();

  LogParts parts;
  parts.amountSats = amount;
  parts.payeeId = payee.payee.id;
  parts.agentReason = agentReason;
  parts.requestId = requestId;
  parts.payee = payee.payee;

  if (auto amountProblem = payee.amountProblem(amount)) {
    parts.reason = "Not the amount the link asks for";
    AgentCheck check;
    check.kind = AgentCheckKind::refusedAmount;
    check.draft = true;
    check.asked = payee.asksSats;
    check.offered = amount;
    parts.check = check;
    auto logged = log(client, wallet, "prepare_payment", AgentCallResult::refused, summary, name, parts);
    co_await logged;
    co_return error(*amountProblem + ".");
  }

  const DateTime now = loopNow().toLocal();
  AgentDraft draft;
  draft.draftId = draftIdFor(now, *requestId);
  draft.createdAt = now;
  draft.expiresAt = now.add(Duration::seconds(kDraftSeconds));
  draft.clientId = client.id;
  draft.clientName = client.name;
  draft.walletId = wallet.walletId;
  draft.to = *to;
  draft.payeeName = name;
  draft.payee = payee.payee.encode();
  draft.payeeId = payee.payee.id;
  draft.payeeIsKey = payee.payee.kind == AgentPayeeKind::paymentKey;
  draft.toWallet = payee.intoWallet;
  draft.amountSats = amount;
  draft.note = payee.noteFor(noteArg);
  draft.agentReason = agentReason;
  draft.requestId = requestId;
  draft.setStatus(AgentDraftStatus::waiting);
  auto saving = s_.drafts->save(std::move(draft));
  const AgentDraft stored = co_await saving;

  AgentCheck check;
  check.kind = AgentCheckKind::draft;
  check.draft = true;
  parts.check = check;
  auto logged = log(client, wallet, "prepare_payment", AgentCallResult::drafted, summary, name, parts);
  co_await logged;
  co_return draftResult(stored, false);
}

Future<AgentToolResult> AgentTools::listWaitingPayments(ToolCall call) {
  using namespace agent_prepare_tools;
  auto self = shared_from_this();
  const Value* finishedArg = call.arg("include_finished");
  const bool includeFinished = !(finishedArg != nullptr && finishedArg->isBool() && !finishedArg->asBool());
  const DateTime cutoff = loopNow().toLocal().add(Duration::seconds(-kWeekSeconds));
  const std::string walletId = call.wallet.walletId;

  std::vector<Value> items;
  auto draftsRead = s_.drafts->since(cutoff);
  const std::vector<AgentDraft> drafts = co_await draftsRead;
  for (const AgentDraft& d : drafts) {
    if (d.walletId != walletId) continue;
    if (!includeFinished && d.draftStatus() != AgentDraftStatus::waiting) continue;
    items.push_back(draftJson(d));
  }
  auto callsRead = s_.calls->recent(kRecentCalls, walletId);
  const std::vector<AgentCall> calls = co_await callsRead;
  for (const AgentCall& c : calls) {
    if (c.tool != "pay" || c.at.isBefore(cutoff)) continue;
    const AgentCallResult result = c.callResult();
    const std::optional<std::string> status = approvalStatus(result);
    if (!status) continue;
    if (!includeFinished && result != AgentCallResult::awaiting) continue;
    items.push_back(approvalJson(c, *status));
  }
  std::stable_sort(items.begin(), items.end(), [](const Value& a, const Value& b) {
    return textOf(a, "created_at") > textOf(b, "created_at");
  });

  auto logged = log(call.client, call.wallet, "list_waiting_payments", AgentCallResult::read, "list waiting payments",
                    std::to_string(items.size()));
  co_await logged;

  std::string text;
  if (items.empty()) {
    text = "Nothing is waiting for the owner.";
  } else {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) text += "\n";
      text += lineOf(items[i]);
    }
  }
  co_return AgentToolResult{std::move(text), Value::map({{"items", Value::list(std::move(items))}}), false};
}

}  // namespace qm::app::agent
