// The pay tool: an agent with pay access spends from the agent wallet within
// the owner's limits, recipient rule and approvals, with its request_id
// making retries safe. Every stage of a payment is written to the call log
// under one entry: refused; or awaiting, then denied, expired, refused
// (approved but refused now) or pending; pending, then paid, approved or
// failed.

#include <algorithm>
#include <span>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_approvals.h"
#include "app/agent/agent_call_log.h"
#include "app/agent/agent_check.h"
#include "app/agent/agent_environment.h"
#include "app/agent/agent_pay_tool.h"
#include "app/agent/agent_payee_resolution.h"
#include "app/agent/agent_settlement.h"
#include "app/agent/agent_tools.h"
#include "app/l10n/english_count.h"
#include "app/models/agent_call.h"
#include "app/models/console_line.h"
#include "app/models/wallet_policy.h"
#include "app/services/spend_policy.h"
#include "app/services/wallet_policy_service.h"
#include "platform/async/event_loop.h"
#include "platform/async/timer.h"
#include "platform/log/errors.h"
#include "platform/value/value.h"

namespace qm::app::agent {
namespace agent_pay_tool {

// Seven days (7 × 24 × 3600). Past spends are read over this one window, and the hour, day and
// week totals are all summed from that same list, so a shorter window would understate the week.
constexpr std::int64_t kWeekSeconds = 604800;
constexpr std::int64_t kDefaultWaitSeconds = 30;
// Caps only how long the agent's call is held open. The question itself stays open for
// `AgentApprovals::kAnswerTime`, whatever wait the agent asked for.
constexpr std::int64_t kMaxWaitSeconds = 55;

// Carries no structured value, only the sentence and the error flag, so an agent has to read the
// text to learn why.
AgentToolResult errorResult(std::string text) { return AgentToolResult{std::move(text), std::nullopt, true}; }

std::string utc(const DateTime& t) { return AgentTools::utcText(t); }

// A pay call that waits for the owner.
struct Waiting {
  std::string requestId;
  // Taken from `Payee::name()` once the payee is resolved, not from the `to` text the agent sent.
  std::string name;  // the payee's English name
  std::int64_t amountSats = 0;
  std::string reason;  // why the owner is asked, in English
  // The same instant is given to the approval request as its expiry and told to the agent, so both
  // sides see one deadline.
  DateTime answerBy;
  // Completes when the approval road ends, whether or not the pay call still waits for it. It may
  // hold an error, which its reader has to handle.
  Future<AgentToolResult> outcome;
};

// The first stage's outcome: a final answer, or a call that waits.
struct PayStart {
  // Exactly one of the two members is set. `pay` tests `result` first and dereferences `waiting`
  // without a check when `result` is empty, so each new way out of `payStart` must keep this.
  std::optional<AgentToolResult> result;
  std::optional<Waiting> waiting;
};

// The named parts of one pay entry of the call log.
struct Entry {
  // The agent's own words for why it pays. `reason` below is this program's sentence for why the
  // call was refused or put to the owner.
  std::optional<std::string> agentReason;
  std::optional<std::int64_t> amountSats;
  std::optional<AgentCheck> check;
  std::optional<AgentPayee> payee;
  // Set together with `payee` once the payee is resolved. Entries refused before that carry
  // neither, only the raw `to` text as the log's detail.
  std::optional<std::string> payeeId;
  std::optional<std::string> reason;
  std::optional<std::string> requestId;
};

// The arguments as read from the call, each possibly absent. `payStart` turns the call down when
// anything but `note` is missing.
struct PayArgs {
  std::optional<std::string> to;
  std::optional<std::int64_t> amount;
  std::optional<std::string> reason;
  std::optional<std::string> note;
  std::optional<std::string> requestId;
};

// What the road takes from the tools, handed over by the pay tool.
struct Hooks {
  // Only the services are set here. The caller must fill `log`, `sum` and `lane` before a road
  // uses them; `track` alone may stay empty, since `LiveEntry` tests it.
  explicit Hooks(AgentTools::Services s) : services(std::move(s)) {}
  AgentTools::Services services;
  // Gives back the entry as stored. Later stages change that copy and store it again, which is
  // what keeps one payment under one entry.
  std::function<Future<AgentCall>(const AgentClient& client, const WalletInfo& wallet, AgentCallResult result,
                                  std::string summary, std::optional<std::string> detail, Entry entry)>
      log;
  std::function<AgentTools::Spent(std::span<const PastSpend> spends, DateTime now)> sum;
  // The tools' lane of pay actions.
  std::function<Future<void>&()> lane;
  // Marks a pay entry whose question this program asked as still worked on
  // (true) until its end is written (false).
  std::function<void(std::int64_t entryId, bool live)> track;
};

// Keeps an entry marked as worked on for as long as it lives.
class LiveEntry {
 public:
  // Marks the entry in the constructor and unmarks it in the destructor, so the mark ends on every
  // way out, errors included.
  LiveEntry(std::function<void(std::int64_t, bool)> track, std::int64_t id) : track_(std::move(track)), id_(id) {
    if (track_) track_(id_, true);
  }
  ~LiveEntry() {
    if (track_) track_(id_, false);
  }
  // Not copyable, because the first copy destroyed would unmark an entry still being worked on.
  // Sharing goes through a `shared_ptr` instead.
  LiveEntry(const LiveEntry&) = delete;
  LiveEntry& operator=(const LiveEntry&) = delete;

 private:
  std::function<void(std::int64_t, bool)> track_;
  std::int64_t id_;
};

std::string summaryOf(std::int64_t amount) { return "pay " + l10n::englishSats(amount); }

// The answer to a pay whose request_id has an earlier pay or draft entry, or
// none when the call goes on as a new attempt.
std::optional<AgentToolResult> repeatAnswer(const AgentCall& e, const std::string& requestId) {
  const std::string what = l10n::englishSatoshisOfBsv(e.amountSats.value_or(0)) + " to " + e.payeeName.value_or("");
  const Value structured = Value::map({{"status", e.result},
                                       {"txid", e.txid ? Value(*e.txid) : Value()},
                                       {"repeat", true},
                                       {"request_id", requestId}});
  switch (e.callResult()) {
    case AgentCallResult::paid:
    case AgentCallResult::approved:
    case AgentCallResult::ownerSent: {
      std::string text = "Already paid under request_id " + requestId + ": " + what;
      if (e.txid) text += ", txid " + *e.txid;
      return AgentToolResult{text + ".", structured, false};
    }
    // The states still in motion are answered without the error flag, so that an agent does not
    // take them for a failure and pay a second time under a new request_id.
    case AgentCallResult::pending:
      return AgentToolResult{"Being paid now under request_id " + requestId + ": " + what + ".", structured, false};
    case AgentCallResult::awaiting:
      return AgentToolResult{"Still waiting for the owner under request_id " + requestId + ": " + what + ".",
                             structured, false};
    case AgentCallResult::unknown: {
      std::string text = "Not known yet whether request_id " + requestId + " was paid: " + what;
      if (e.txid) text += ", txid " + *e.txid;
      return AgentToolResult{text + ". The wallet did not answer when the payment broke off; Quillmoor asks it again "
                                    "at its next start. Do not pay again.",
                             structured, false};
    }
    // A no, like a missed answer, uses up the request_id: repeating the call gets this error and
    // does not put the question to the owner again.
    case AgentCallResult::denied:
      return errorResult("The owner said no to request_id " + requestId +
                         ". Use a new request_id only if the owner asks you to try again.");
    case AgentCallResult::expired:
      return errorResult("The owner did not answer request_id " + requestId + " in time.");
    // Results such as refused or failed end here. No payment came of them, so the same request_id
    // may try again, for example after the owner has raised a limit.
    default:
      return std::nullopt;
  }
}

// One pay call's way from arguments to answer. `payStart` refuses, sends at once, or asks the
// owner and leaves `afterAnswer` running; a yes leads to `afterYes`, which checks again and calls
// the same `send`; a send that throws ends in `settleBroken`. The coroutines each hold a
// `shared_ptr` to the road, since an approval can outlive the call that began it.
class PayRoad : public std::enable_shared_from_this<PayRoad> {
 public:
  explicit PayRoad(Hooks hooks) : h_(std::move(hooks)) {}

  Future<PayStart> payStart(AgentClient client, WalletInfo wallet, WalletPolicy policy, PayArgs args);

 private:
  Future<SpendDecision> decide(WalletInfo wallet, WalletPolicy policy, Payee payee, std::int64_t amount,
                               std::vector<PastSpend> spends, DateTime now);
  Future<AgentToolResult> send(AgentClient client, WalletInfo wallet, Payee payee, std::int64_t amount,
                               std::optional<std::string> note, std::string agentReason, std::string requestId,
                               AgentCallResult result, AgentCheck check, std::optional<AgentCall> entry);
  Future<AgentToolResult> afterAnswer(Future<AgentApprovalAnswer> answer, AgentCall entry, AgentClient client,
                                      WalletInfo wallet, Payee payee, std::int64_t amount,
                                      std::optional<std::string> note, std::string agentReason,
                                      std::string requestId);
  // The answer to a payment that broke off after its entry became pending:
  // the entry settled from the wallet; the break itself when even that
  // cannot be written.
  Future<AgentToolResult> settleBroken(AgentCall pending, std::exception_ptr failure, std::string name,
                                       std::int64_t amount, std::string requestId);
  // The re-check and send after the owner's yes, run on the lane.
  Future<AgentToolResult> afterYes(AgentCall entry, AgentCheck check, DateTime answeredAt, AgentClient client,
                                   WalletInfo wallet, Payee payee, std::int64_t amount,
                                   std::optional<std::string> note, std::string agentReason, std::string requestId);

  Hooks h_;
};

// Used both at the start and again after the owner's yes, so both apply the same rules to fresh
// numbers. The policy is checked first and the coins second, so a broken rule is the reason given
// even when the wallet is short as well.
Future<SpendDecision> PayRoad::decide(WalletInfo wallet, WalletPolicy policy, Payee payee, std::int64_t amount,
                                      std::vector<PastSpend> spends, DateTime now) {
  auto self = shared_from_this();
  const bool isKey = payee.payee.kind == AgentPayeeKind::paymentKey;
  // Stays false for a payee that is not a payment key, whatever the list holds.
  const bool keyApproved =
      isKey && std::find(policy.approvedKeys.begin(), policy.approvedKeys.end(), payee.payee.id) !=
                   policy.approvedKeys.end();
  // Asked per wallet and payee: a payee already paid from another wallet still counts as a first
  // payment here.
  auto paidBefore = h_.services.calls->paidBefore(wallet.walletId, payee.payee.id);
  const bool before = co_await paidBefore;
  SpendRequest request;
  request.actor = SpendActor::agent;
  request.sats = amount;
  request.payeeIsContact = payee.isContact;
  request.payeeKeyApproved = keyApproved;
  request.firstPaymentToPayee = !before;
  SpendDecision decision = SpendPolicy::check(policy, request, spends, now);
  // A decision that needs approval goes on to the coins check too, so the owner is not asked about
  // a payment the wallet could not make.
  if (std::holds_alternative<SpendRefused>(decision)) co_return decision;
  // Read now: the history may have been set to be checked again while the
  // owner was asked.
  if (std::optional<SpendRefused> refused =
          SpendPolicy::coinsCheck(h_.services.environment->history(wallet.walletId), amount, wallet.availableSats)) {
    co_return std::move(*refused);
  }
  co_return decision;
}

// Runs on the pay lane, one start at a time. The order of its checks matters: access, then the
// repeated request_id, then the payee, the link's amount, and last the policy and the coins. From
// the access check on, each refusal is logged before it is answered.
Future<PayStart> PayRoad::payStart(AgentClient client, WalletInfo wallet, WalletPolicy policy, PayArgs args) {
  auto self = shared_from_this();
  // Turned down before anything is logged.
  if (!args.to || !args.amount || !args.reason || !args.requestId) {
    co_return PayStart{errorResult("pay needs to, amount_sats, reason and request_id."), std::nullopt};
  }
  const std::string to = *args.to;
  const std::int64_t amount = *args.amount;
  const std::string agentReason = *args.reason;
  const std::string requestId = *args.requestId;
  const std::string summary = summaryOf(amount);

  // Comes before the request_id lookup, so an agent without pay access gets this refusal and not
  // the state of an earlier payment. The payee is not resolved yet, hence the raw `to` as the
  // log's detail.
  if (client.access != AgentAccess::pay) {
    Entry e;
    e.amountSats = amount;
    e.reason = std::string(agentAccessName(client.access)) + " access: no paying";
    e.agentReason = agentReason;
    e.requestId = requestId;
    AgentCheck check;
    check.kind = AgentCheckKind::refusedAccess;
    check.access = client.access;
    e.check = check;
    auto logged = h_.log(client, wallet, AgentCallResult::refused, summary, to, e);
    co_await logged;
    co_return PayStart{errorResult(client.access == AgentAccess::read
                                       ? "This agent may read, but not pay."
                                       : "This agent may not pay. Use prepare_payment: the owner sends it in Quillmoor."),
                       std::nullopt};
  }

  // Looked up before the payee and the limits, so a retry hears how the first attempt stands even
  // if the rules have changed since. It relies on the lane: of two calls with the same request_id
  // sent together, the second starts after the first has written its entry and so finds it.
  auto latest = h_.services.calls->latestForRequest(wallet.walletId, requestId);
  const std::optional<AgentCall> earlier = co_await latest;
  if (earlier) {
    if (auto repeat = repeatAnswer(*earlier, requestId)) co_return PayStart{std::move(*repeat), std::nullopt};
  }

  // The error is copied out of the handler because `co_await` is not allowed inside a `catch`
  // block, and logging the refusal has to be awaited. The same pattern returns wherever a failure
  // here needs further awaited work.
  std::optional<Payee> resolved;
  std::optional<PayeeProblemError> problem;
  try {
    auto resolving = resolvePayee(*h_.services.environment, to);
    resolved = co_await resolving;
  } catch (const PayeeProblemError& p) {
    problem = p;
  }
  if (problem) {
    Entry e;
    e.amountSats = amount;
    e.reason = problem->reason();
    e.agentReason = agentReason;
    e.requestId = requestId;
    e.check = problem->check();
    auto logged = h_.log(client, wallet, AgentCallResult::refused, summary, to, e);
    co_await logged;
    co_return PayStart{errorResult(problem->reason()), std::nullopt};
  }
  // Set whenever this line is reached: a `PayeeProblemError` has returned above, and other errors
  // leave the coroutine and are turned into an answer by `pay`.
  const Payee payee = *resolved;
  const std::string name = payee.name();

  // Builds the log parts for every stage from here on that knows its payee. It captures by
  // reference, so it must not outlive this coroutine's frame.
  auto entryOf = [&](std::string reason, AgentCheck check) {
    Entry e;
    e.amountSats = amount;
    e.payeeId = payee.payee.id;
    e.reason = std::move(reason);
    e.agentReason = agentReason;
    e.requestId = requestId;
    e.payee = payee.payee;
    e.check = std::move(check);
    return e;
  };

  // A link may name its own amount. A link asking for 500 and a call offering 1000, say, is logged
  // with `asked` 500 and `offered` 1000.
  if (auto amountProblem = payee.amountProblem(amount)) {
    AgentCheck check;
    check.kind = AgentCheckKind::refusedAmount;
    check.asked = payee.asksSats;
    check.offered = amount;
    auto logged =
        h_.log(client, wallet, AgentCallResult::refused, summary, name, entryOf("Not the amount the link asks for", check));
    co_await logged;
    co_return PayStart{errorResult(*amountProblem + "."), std::nullopt};
  }

  const std::optional<std::string> note = payee.noteFor(args.note);
  const DateTime now = loopNow().toLocal();
  // Entries still waiting for the owner count among these spends. With a limit of 6 payments an
  // hour and six open questions, a seventh call is refused.
  auto spendsRead = h_.services.calls->spendsSince(wallet.walletId, now.add(Duration::seconds(-kWeekSeconds)));
  const std::vector<PastSpend> spends = co_await spendsRead;
  auto deciding = decide(wallet, policy, payee, amount, spends, now);
  const SpendDecision decision = co_await deciding;

  if (const auto* refused = std::get_if<SpendRefused>(&decision)) {
    AgentCheck check;
    check.kind = AgentCheckKind::refusedRule;
    check.why = refused->why;
    auto logged = h_.log(client, wallet, AgentCallResult::refused, summary, name, entryOf(refused->reason(), check));
    co_await logged;
    co_return PayStart{errorResult("Refused: " + refused->reason() + "."), std::nullopt};
  }

  // These totals leave out the payment at hand, so its amount is added wherever they are shown or
  // recorded.
  const AgentTools::Spent totals = h_.sum(spends, now);
  if (const auto* asks = std::get_if<SpendNeedsApproval>(&decision)) {
    const DateTime answerBy = now.add(AgentApprovals::kAnswerTime);
    const std::string why = asks->reason.english();
    AgentCheck check;
    check.kind = AgentCheckKind::asked;
    check.why = asks->reason;
    // Stored before the owner is asked, so that the next start on the lane finds this question,
    // both as a repeated request_id and as a counted spend.
    auto logged = h_.log(client, wallet, AgentCallResult::awaiting, summary, name, entryOf(why, check));
    const AgentCall entry = co_await logged;
    // Worked on from here, so no settling takes it for a question of a
    // program that stopped.
    auto live = std::make_shared<LiveEntry>(h_.track, entry.id);

    AgentApprovalRequest::Fields f;
    f.clientName = client.name;
    f.walletLabel = wallet.name;
    f.payee = payee.payee;
    f.requestId = requestId;
    f.amountSats = amount;
    f.agentReason = agentReason;
    f.note = note;
    f.why = asks->reason;
    // The totals as they would stand after a yes: with 3000 sats already spent today and 1000
    // asked, the owner sees 4000 against the day's limit. `hourCount` adds one for the same
    // reason.
    f.dayTotal = amount + totals.day;
    f.dayLimit = policy.maxDaySats;
    f.weekTotal = amount + totals.week;
    f.weekLimit = policy.maxWeekSats;
    f.hourCount = totals.hour + 1;
    f.hourLimit = policy.maxPaymentsPerHour;
    f.expiresAt = answerBy;
    auto answer = h_.services.approvals->ask(AgentApprovalRequest::create(std::move(f)));
    Waiting w;
    w.requestId = requestId;
    w.name = name;
    w.amountSats = amount;
    w.reason = why;
    w.answerBy = answerBy;
    // Not awaited: the start ends here and frees the lane while the owner thinks. Awaiting it
    // would hold up the other pay calls for as long as the question is open.
    w.outcome = afterAnswer(answer, entry, client, wallet, payee, amount, note, agentReason, requestId);
    // The callback holds the last reference to the live mark, so the entry counts as worked on
    // until the outcome completes, with a result or with an error. It is `mutable` so that it can
    // let go of the mark itself.
    w.outcome.onComplete([live](const Future<AgentToolResult>&) mutable { live.reset(); });
    co_return PayStart{std::nullopt, std::move(w)};
  }

  // Only a decision that is neither a refusal nor a question gets here, so the entry records the
  // limits it was held against.
  AgentCheck check;
  check.kind = AgentCheckKind::withinLimits;
  check.day = amount + totals.day;
  check.dayLimit = policy.maxDaySats;
  check.singleLimit = policy.maxSingleSats;
  // Awaited inside the start, so the next start on the lane sees its entry.
  auto sending = send(client, wallet, payee, amount, note, agentReason, requestId, AgentCallResult::paid, check,
                      std::nullopt);
  AgentToolResult sent = co_await sending;
  co_return PayStart{std::move(sent), std::nullopt};
}

// Makes the payment for both roads. `result` is what the entry becomes on success: `paid` when it
// was within the limits, `approved` after a yes. `existing` is the question's entry in the second
// case and empty in the first.
Future<AgentToolResult> PayRoad::send(AgentClient client, WalletInfo wallet, Payee payee, std::int64_t amount,
                                      std::optional<std::string> note, std::string agentReason,
                                      std::string requestId, AgentCallResult result, AgentCheck check,
                                      std::optional<AgentCall> existing) {
  auto self = shared_from_this();
  const std::string name = payee.name();
  AgentCall entry;
  // Either way the entry is stored as pending before the payment is tried. If that write fails,
  // the error leaves here and no payment is made.
  if (!existing) {
    Entry e;
    e.amountSats = amount;
    e.payeeId = payee.payee.id;
    e.agentReason = agentReason;
    e.requestId = requestId;
    e.check = check;
    e.payee = payee.payee;
    auto logged = h_.log(client, wallet, AgentCallResult::pending, summaryOf(amount), name, e);
    entry = co_await logged;
  } else {
    entry = std::move(*existing);
    entry.setResult(AgentCallResult::pending);
    entry.check = check.encode();
    auto stored = h_.services.calls->add(entry);
    entry = co_await stored;
  }

  // From here money may move: a send that breaks off is settled from the
  // wallet, never left pending.
  std::optional<AgentPayOutcome> sentWith;
  std::exception_ptr failure;
  try {
    // A payment key is paid by key; every other payee is paid as a peer, along with the receiving
    // wallet its link names, if any.
    Future<AgentPayOutcome> paying =
        payee.payee.kind == AgentPayeeKind::paymentKey
            ? h_.services.environment->payKey(amount, payee.payee.id, note, wallet.walletId)
            : h_.services.environment->payPeer(amount, note, payee.payee.id, payee.intoWallet, wallet.walletId);
    sentWith = co_await paying;
  } catch (...) {
    failure = std::current_exception();
  }
  // An exception does not tell whether the money went out, so it is not reported as a failure
  // here. A payment that is known to have failed comes back as an outcome with `ok` false instead.
  if (failure) {
    auto settling = settleBroken(entry, failure, name, amount, requestId);
    co_return co_await settling;
  }

  const AgentPayOutcome& outcome = *sentWith;
  entry.setResult(outcome.ok ? result : AgentCallResult::failed);
  entry.txid = outcome.txid;
  if (outcome.ok) {
    // An entry that went through the owner still carries the reason for the question, which would
    // read as a problem on a finished payment.
    entry.reason = std::nullopt;
    entry.problems = std::nullopt;
  } else {
    entry.reason = outcome.message;
    std::vector<std::string> names;
    // Stored as names rather than numbers, so the entry does not depend on the order of the enum.
    for (ErrorCode code : outcome.problems) names.emplace_back(wallet::enumName(code));
    entry.problems = std::move(names);
  }
  // `failure` is still null here, since a broken send has returned above; what it holds afterwards
  // comes from this write alone.
  try {
    auto stored = h_.services.calls->add(entry);
    co_await stored;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The payment ended as its outcome says; the entry stays pending and is
    // settled from the wallet at the next start. A payment that went out is
    // answered as paid all the same.
    consoleLine("[AgentAccess] The payment under request_id " + requestId +
                " ended, but its entry could not be written: " + errorText(failure));
    // A payment that did not go out has no success to protect, so the write error goes up to
    // `pay`, which reports that the payment could not be made.
    if (!outcome.ok) std::rethrow_exception(failure);
  }

  // By now the outcome is known not to be a success, and its message is the sentence the agent
  // reads.
  if (!outcome.ok) co_return errorResult("The payment did not go through: " + outcome.message);
  std::string text = "Paid " + l10n::englishSatoshisOfBsv(amount) + " to " + name + ". " + outcome.message;
  if (outcome.txid) text += " txid " + *outcome.txid;
  co_return AgentToolResult{text,
                            Value::map({{"status", "paid"},
                                        {"currency", "BSV"},
                                        {"txid", outcome.txid ? Value(*outcome.txid) : Value()},
                                        {"amount_sats", amount},
                                        {"to", name}}),
                            false};
}

// Waits off the lane for the owner's answer and writes how the question ended. A yes is handed on
// to `afterYes`; the other answers are settled here and pay nothing.
Future<AgentToolResult> PayRoad::afterAnswer(Future<AgentApprovalAnswer> answerFuture, AgentCall entry,
                                             AgentClient client, WalletInfo wallet, Payee payee, std::int64_t amount,
                                             std::optional<std::string> note, std::string agentReason,
                                             std::string requestId) {
  auto self = shared_from_this();
  const AgentApprovalAnswer answer = co_await answerFuture;
  AgentCheck asked;
  asked.kind = AgentCheckKind::asked;
  // The check stored with the question is carried on, so the final entry keeps why the owner was
  // asked. If it cannot be parsed, a bare `asked` check takes its place.
  const AgentCheck check = AgentCheck::parse(entry.check).value_or(asked);

  if (answer == AgentApprovalAnswer::yes) {
    const DateTime answeredAt = loopNow().toLocal();
    // Everything is captured by value, because the action may run well after this point if the
    // lane is busy.
    std::function<Future<AgentToolResult>()> action = [self, entry, check, answeredAt, client, wallet, payee, amount,
                                                       note, agentReason, requestId] {
      return self->afterYes(entry, check, answeredAt, client, wallet, payee, amount, note, agentReason, requestId);
    };
    // Back onto the lane, so that the new check and the send run as one step among the other
    // starts. Without it, two payments approved at the same moment could both be measured against
    // totals that leave out the other.
    auto onLane = queued<AgentToolResult>(h_.lane(), std::move(action));
    AgentToolResult result = co_await onLane;
    co_return result;
  }

  if (answer == AgentApprovalAnswer::noAndPause && h_.services.access != nullptr) {
    // The service is paused before it stores the flag; a failed store must
    // not keep the owner's no out of the log.
    std::exception_ptr pauseFailure;
    try {
      auto pausing = h_.services.access->pause();
      co_await pausing;
    } catch (...) {
      pauseFailure = std::current_exception();
    }
    if (pauseFailure) consoleLine("[AgentAccess] Pausing agent access failed: " + errorText(pauseFailure));
  }
  // A plain no and a no that also pauses access are logged alike, as denied.
  const bool timedOut = answer == AgentApprovalAnswer::timedOut;
  entry.setResult(timedOut ? AgentCallResult::expired : AgentCallResult::denied);
  entry.reason = timedOut ? "No answer in time" : "The owner said no";
  // Only a real answer has a time to record; a question that ran out is stored without one.
  entry.check = (timedOut ? check.answered(AgentCheckKind::noAnswer, std::nullopt, std::nullopt)
                          : check.answered(AgentCheckKind::saidNo, loopNow().toLocal(), std::nullopt))
                    .encode();
  auto stored = h_.services.calls->add(entry);
  co_await stored;
  co_return errorResult(timedOut ? "The owner did not answer in time." : "The owner said no.");
}

// Minutes may have passed since the question, so policy, wallet and spends are all read again. The
// owner's yes settles the question, not the limits: a payment that breaks a rule by now is still
// refused.
Future<AgentToolResult> PayRoad::afterYes(AgentCall entry, AgentCheck check, DateTime answeredAt, AgentClient client,
                                          WalletInfo callWallet, Payee payee, std::int64_t amount,
                                          std::optional<std::string> note, std::string agentReason,
                                          std::string requestId) {
  auto self = shared_from_this();
  // None means the wallet is no longer one that agents may use; `decision` below then keeps its
  // starting value, a refusal.
  auto policyRead = h_.services.policies.policyFor(callWallet.walletId);
  std::optional<WalletPolicy> policy = co_await policyRead;
  const DateTime now = loopNow().toLocal();
  auto walletRead = h_.services.environment->wallet(callWallet.walletId);
  // Falls back to the wallet as the call saw it when the lookup finds none, so the coins check
  // still has a balance to work with.
  const WalletInfo wallet = (co_await walletRead).value_or(callWallet);
  // Its own question is not counted against it.
  auto spendsRead =
      h_.services.calls->spendsSince(wallet.walletId, now.add(Duration::seconds(-kWeekSeconds)), entry.id);
  const std::vector<PastSpend> spends = co_await spendsRead;
  // Starts as a refusal so that a missing policy cannot fall through to the send.
  SpendDecision decision = SpendRefused{SpendReason{SpendRule::noLongerAgentWallet, 0, 0}};
  if (policy) {
    auto deciding = decide(wallet, *policy, payee, amount, spends, now);
    decision = co_await deciding;
  }

  // Only a refusal stops here. A decision that again asks for approval passes, since the owner has
  // just given it.
  if (const auto* refused = std::get_if<SpendRefused>(&decision)) {
    entry.setResult(AgentCallResult::refused);
    entry.reason = "Approved, but now: " + refused->reason();
    entry.check = check.answered(AgentCheckKind::saidYesThenRefused, answeredAt, refused->why).encode();
    auto stored = h_.services.calls->add(entry);
    co_await stored;
    co_return errorResult("Approved, but refused now: " + refused->reason() + ".");
  }

  // `policy` is set here, as a missing one was refused above. Where agents may pay contacts and
  // approved keys, a yes to a new key also adds it to the wallet's approved keys, so later
  // payments to it count as going to an approved key. The search keeps the key from being listed
  // twice.
  if (payee.payee.kind == AgentPayeeKind::paymentKey &&
      policy->agentRecipients() == AgentRecipients::contactsAndApproved &&
      std::find(policy->approvedKeys.begin(), policy->approvedKeys.end(), payee.payee.id) ==
          policy->approvedKeys.end()) {
    policy->approvedKeys.push_back(payee.payee.id);
    auto saving = h_.services.policies.save(*policy);
    co_await saving;
  }

  // Passes the question's own entry on, so it moves from awaiting to pending to approved instead
  // of a second entry being written.
  auto sending = send(client, wallet, payee, amount, note, agentReason, requestId, AgentCallResult::approved,
                      check.answered(AgentCheckKind::saidYes, answeredAt, std::nullopt), entry);
  AgentToolResult sent = co_await sending;
  co_return sent;
}

// Asks the wallet what became of a payment whose send threw, and words the answer from the settled
// entry. The text of the exception is passed along for the entry.
Future<AgentToolResult> PayRoad::settleBroken(AgentCall pending, std::exception_ptr failure, std::string name,
                                              std::int64_t amount, std::string requestId) {
  auto self = shared_from_this();
  std::optional<SettledEntry> settled;
  try {
    auto settling = settlePayEntry(h_.services, pending, errorText(failure));
    settled = co_await settling;
  } catch (...) {
    consoleLine("[AgentAccess] Settling the payment under request_id " + requestId +
                " failed: " + errorText(std::current_exception()));
  }
  // Settling failed as well, so the first error is thrown on, as it says more about the payment
  // than the error from settling, which has just been printed.
  if (!settled) std::rethrow_exception(failure);
  const AgentCall& entry = settled->entry;
  const Value txid = entry.txid ? Value(*entry.txid) : Value();
  switch (entry.callResult()) {
    case AgentCallResult::paid:
    case AgentCallResult::approved: {
      std::string text = "Paid " + l10n::englishSatoshisOfBsv(amount) + " to " + name + ". The wallet shows it " +
                         settled->settlement.state + ".";
      if (entry.txid) text += " txid " + *entry.txid;
      co_return AgentToolResult{text,
                                Value::map({{"status", "paid"},
                                            {"currency", "BSV"},
                                            {"txid", txid},
                                            {"amount_sats", amount},
                                            {"to", name}}),
                                false};
    }
    // Not flagged as an error, and worded as a warning, because an agent that reads a failure here
    // might pay twice.
    case AgentCallResult::unknown:
      co_return AgentToolResult{
          "Not known yet whether " + l10n::englishSatoshisOfBsv(amount) + " went to " + name +
              ": the payment broke off and the wallet did not answer. Quillmoor asks it again at its next start. Do "
              "not pay again; check with get_payment (request_id " + requestId + ") later.",
          Value::map({{"status", "unknown"}, {"request_id", requestId}, {"txid", txid}}), false};
    default:
      // The settled entry's own reason comes first; the text of the break stands in when it has
      // none.
      co_return errorResult("The payment did not go through: " + entry.reason.value_or(errorText(failure)));
  }
}

// Which came first: the owner's outcome (true) or the end of the wait.
Future<bool> outcomeWithin(Future<AgentToolResult> outcome, Duration wait) {
  // Both callbacks hold the same completer, and whichever runs first decides. The `isCompleted`
  // tests are needed because completing it a second time would be an error.
  Completer<bool> first;
  // Running out of time ends only the wait. The outcome is not cancelled, and the payment may
  // still go out later.
  Timer timer = Timer::oneShot(wait, [first]() mutable {
    if (!first.isCompleted()) first.complete(false);
  });
  // Also runs when the outcome holds an error, so true means "ended", not "paid". Cancelling the
  // timer keeps it from lingering for the rest of the wait.
  outcome.onComplete([first, timer](const Future<AgentToolResult>&) mutable {
    timer.cancel();
    if (!first.isCompleted()) first.complete(true);
  });
  return first.future();
}

// Not an error: the payment is still open. The request_id is repeated in the text because it is
// the agent's handle for asking again later.
AgentToolResult waitingAnswer(const Waiting& w) {
  const std::string answerBy = utc(w.answerBy);
  return AgentToolResult{"Waiting for the owner to approve paying " + l10n::englishSatoshisOfBsv(w.amountSats) +
                             " to " + w.name + " (" + w.reason + "). They have until " + answerBy +
                             ". Check with get_payment (request_id " + w.requestId +
                             ") or list_waiting_payments; do not pay again.",
                         Value::map({{"status", "waiting_for_owner"},
                                     {"request_id", w.requestId},
                                     {"reason", w.reason},
                                     {"answer_by", answerBy}}),
                         false};
}

}  // namespace agent_pay_tool

// Reads the arguments, queues the start on the lane, then holds the call for at most `waitSeconds`
// if the owner has to be asked. Errors from the start or from the awaited outcome become error
// answers here instead of leaving the tool.
Future<AgentToolResult> AgentTools::pay(ToolCall call) {
  using namespace agent_pay_tool;
  auto self = shared_from_this();
  PayArgs args;
  args.to = text(call.arg("to"));
  args.amount = integer(call.arg("amount_sats"));
  args.reason = text(call.arg("reason"));
  args.note = text(call.arg("note"));
  args.requestId = text(call.arg("request_id"));
  // Missing gives 30, 120 becomes 55 and -5 becomes 0. With 0 the agent is told at once that the
  // owner has been asked, unless the outcome is already there.
  const std::int64_t waitSeconds =
      std::clamp<std::int64_t>(integer(call.arg("wait_seconds")).value_or(kDefaultWaitSeconds), 0, kMaxWaitSeconds);

  Hooks hooks(s_);
  // Copies the road's `Entry` into the tools' own log parts and adds the tool name. The lambda
  // holds `self`, so the tools live as long as a road that may still log.
  hooks.log = [self](const AgentClient& client, const WalletInfo& wallet, AgentCallResult result, std::string summary,
                     std::optional<std::string> detail, Entry e) {
    LogParts parts;
    parts.agentReason = std::move(e.agentReason);
    parts.amountSats = e.amountSats;
    parts.check = std::move(e.check);
    parts.payee = std::move(e.payee);
    parts.payeeId = std::move(e.payeeId);
    parts.reason = std::move(e.reason);
    parts.requestId = std::move(e.requestId);
    return self->log(client, wallet, "pay", result, std::move(summary), std::move(detail), std::move(parts));
  };
  hooks.sum = [](std::span<const PastSpend> spends, DateTime now) { return AgentTools::sum(spends, now); };
  // Hands out a reference to the tools' one lane. Each call has its own road, so a lane kept in
  // the road would put nothing in order between calls.
  hooks.lane = [self]() -> Future<void>& { return self->payLane; };
  // An entry is in this set exactly while its `LiveEntry` lives, which tells a question still
  // being handled from one left behind by an earlier run.
  hooks.track = [self](std::int64_t entryId, bool live) {
    if (live) {
      self->livePayEntries_.insert(entryId);
    } else {
      self->livePayEntries_.erase(entryId);
    }
  };
  auto road = std::make_shared<PayRoad>(std::move(hooks));

  // Wallet and policy are those the call came in with. The start uses them as they are; only the
  // road after a yes reads them again.
  std::function<Future<PayStart>()> start = [road, client = call.client, wallet = call.wallet, policy = call.policy,
                                             args] { return road->payStart(client, wallet, policy, args); };
  auto starting = queued<PayStart>(payLane, std::move(start));
  std::optional<PayStart> started;
  std::exception_ptr failure;
  try {
    started = co_await starting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return error("The payment could not be made: " + errorText(failure));
  if (started->result) co_return std::move(*started->result);

  // No result means the start left a waiting call. The lane is free again at this point, so
  // waiting here holds up no other payment.
  const Waiting waiting = std::move(*started->waiting);
  auto racing = outcomeWithin(waiting.outcome, Duration::seconds(waitSeconds));
  const bool answered = co_await racing;
  if (answered) {
    std::optional<AgentToolResult> result;
    // `get` throws again what the outcome failed with, for instance a write to the call log that
    // did not succeed.
    try {
      result = waiting.outcome.get();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) co_return error("The payment could not be made: " + errorText(failure));
    co_return std::move(*result);
  }
  // The approval goes on without the caller; a failure of it is printed,
  // since nobody is left to answer.
  waiting.outcome.onComplete([requestId = waiting.requestId](const Future<AgentToolResult>& done) {
    if (done.hasError()) {
      consoleLine("[AgentAccess] The payment under request_id " + requestId +
                  " could not be made: " + errorText(done.error()));
    }
  });
  co_return waitingAnswer(waiting);
}

}  // namespace qm::app::agent
