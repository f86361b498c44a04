// The payment-request tools: an agent asks to be paid (a signed payment
// link into the agent wallet with a short reference), follows its requests
// and cancels an open one. The requests live in the `PaymentRequests` store,
// which matches incoming payments to them by the reference in their notes;
// every lookup first brings that matching up to date over all of the
// owner's wallets, since a payer may pay into any of them.
//
// A client with read access may neither ask to be paid nor cancel: a
// request signs a link with the owner's identity and publishes an anchor,
// and a cancel changes a request another client may have made.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/agent/agent_call_log.h"
#include "app/agent/agent_request_forms.h"
#include "app/agent/agent_tools.h"
#include "app/l10n/english_count.h"
#include "app/models/agent_call.h"
#include "app/models/payment_request_ref.h"
#include "app/services/payment_link.h"
#include "app/services/payment_requests.h"
#include "platform/async/event_loop.h"

namespace qm::app::agent {

namespace agent_request_tools {

constexpr std::int64_t kDefaultLifetimeMinutes = 24 * 60;
constexpr std::int64_t kShortestMinutes = 5;
// 30 days of 1,440 minutes. The error text in requestPayment spells out both limits, so it has to
// change together with them.
constexpr std::int64_t kLongestMinutes = 43200;
constexpr std::int64_t kDefaultPage = 20;
constexpr std::int64_t kLargestPage = 50;

std::string amountDetail(const std::optional<std::int64_t>& amount) {
  return amount ? l10n::englishSats(*amount) : std::string("any amount");
}

// Goes into the log entry of a refused call; the agent itself gets the text of error().
AgentCheck readAccessRefusal() {
  AgentCheck check;
  check.kind = AgentCheckKind::refusedAccess;
  check.access = AgentAccess::read;
  check.draft = false;
  return check;
}

// Brings the matching of payments to requests up to date for the agent
// wallet and every other wallet of the owner, one after another.
Future<void> refreshRequests(const AgentTools::Services& s, std::string agentWalletId) {
  // The agent wallet goes first and is refreshed even if the environment does not list it. The
  // search below keeps it from being refreshed twice: agent wallet "a" and a listing of "b", "a"
  // give "a", "b".
  std::vector<std::string> ids{agentWalletId};
  Future<std::vector<std::string>> listing = s.environment->walletIds();
  for (std::string& id : co_await listing) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  // The note lookup holds its own share of the environment, so it does not depend on the reference
  // `s` staying valid.
  std::shared_ptr<AgentEnvironment> environment = s.environment;
  PaymentRequests::NoteFor noteFor = [environment](std::string txid) {
    return environment->paymentNote(std::move(txid));
  };
  for (const std::string& id : ids) {
    Future<std::vector<TransactionInfo>> reading = environment->payments(id);
    std::vector<TransactionInfo> transactions = co_await reading;
    // Awaited before the next wallet is read, so the refreshes started by this loop do not overlap
    // in the store.
    Future<void> refreshing = s.requests->refresh(std::move(transactions), noteFor);
    co_await refreshing;
  }
}

// A request of the agent wallet, or the error result that answers instead.
struct Found {
  // findRequest sets exactly one of the two. Callers test refusal first and may then dereference
  // request without a further check.
  std::optional<PaymentRequest> request;
  std::optional<AgentToolResult> refusal;
};

Future<Found> findRequest(const AgentTools::Services& s, std::string agentWalletId, std::optional<std::string> ref,
                          std::optional<std::string> requestId) {
  if (!ref && !requestId) co_return Found{std::nullopt, AgentToolResult{"Give the ref or the request_id.", {}, true}};
  Future<void> refreshing = refreshRequests(s, agentWalletId);
  co_await refreshing;
  std::optional<PaymentRequest> request;
  // The ref wins when both are given, and the request_id is then ignored. Text that does not parse
  // as a ref is looked up as it was written, so it ends in the "No payment request" answer rather
  // than in an error about its form.
  if (ref) {
    Future<std::optional<PaymentRequest>> reading = s.requests->byRef(PaymentRequestRef::parse(*ref).value_or(*ref));
    request = co_await reading;
  } else {
    Future<std::optional<PaymentRequest>> reading = s.requests->byClientRequestId(agentWalletId, *requestId);
    request = co_await reading;
  }
  // A request of another wallet is none of this agent's business.
  if (request && request->walletId == agentWalletId) co_return Found{std::move(request), std::nullopt};
  // A request of another wallet gets the same words as one that does not exist, so the answer does
  // not reveal it. Without a ref the request_id is present, because the first check returned when
  // both were missing.
  const std::string named = ref ? *ref : "with request_id " + *requestId;
  co_return Found{std::nullopt, AgentToolResult{"No payment request " + named + " in the agent wallet.", {}, true}};
}

}  // namespace agent_request_tools

// Works in the order refuse, validate, look for a repeat, draw a ref, build the link, save, log.
// The link carries the ref, so the ref is drawn first, and nothing is saved until the link exists.
Future<AgentToolResult> AgentTools::requestPayment(ToolCall call) {
  namespace r = agent_request_tools;
  // Keeps this object alive across the awaits. refreshRequests also holds s_ by reference while it
  // is suspended, so it relies on this too.
  const std::shared_ptr<AgentTools> self = shared_from_this();
  const Value* amountArg = call.arg("amount_sats");
  const std::optional<std::int64_t> amount = integer(amountArg);
  const std::optional<std::string> note = text(call.arg("note"));
  const std::optional<std::string> requestId = text(call.arg("request_id"));

  // Comes before the argument checks, so a client with read access is logged as refused whatever
  // arguments it sent.
  if (call.client.access == AgentAccess::read) {
    LogParts parts;
    parts.amountSats = amount;
    parts.requestId = requestId;
    parts.reason = "Read access: no payment requests";
    parts.check = r::readAccessRefusal();
    Future<AgentCall> logging = log(call.client, call.wallet, "request_payment", AgentCallResult::refused,
                                    "request payment", r::amountDetail(amount), std::move(parts));
    co_await logging;
    co_return error("This agent may read, but not ask to be paid.");
  }

  if (amount && *amount < 1) co_return error("amount_sats must be more than 0.");
  // integer() gives no value both for a missing argument and for one it cannot read. This tells
  // them apart: missing or null means any amount, anything else unreadable is an error.
  if (amountArg != nullptr && !amountArg->isNull() && !amount) {
    co_return error("amount_sats must be a whole number of satoshis.");
  }
  // The link itself cannot carry more than all the coins there will ever be.
  if (amount) {
    if (std::optional<AgentToolResult> refused = aboveAllCoins(*amount)) co_return std::move(*refused);
  }
  const std::optional<std::int64_t> minutes = integer(call.arg("expires_in_minutes"));
  const std::int64_t lifetime = minutes.value_or(r::kDefaultLifetimeMinutes);
  if (lifetime < r::kShortestMinutes || lifetime > r::kLongestMinutes) {
    co_return error("expires_in_minutes is from 5 to 43200 (30 days).");
  }

  const std::string walletId = call.wallet.walletId;
  // A second call with the same request_id in the same wallet makes no new request. The earlier
  // one answers as it stands; the amount, note and lifetime sent this time are not compared with
  // it.
  if (requestId) {
    Future<std::optional<PaymentRequest>> looking = s_.requests->byClientRequestId(walletId, *requestId);
    std::optional<PaymentRequest> earlier = co_await looking;
    if (earlier) {
      // `earlier` was read before the refresh and may lack a payment matched by it, so the request
      // is read again by its ref. The older copy answers if that reading finds nothing.
      Future<void> refreshing = r::refreshRequests(s_, walletId);
      co_await refreshing;
      Future<std::optional<PaymentRequest>> reading = s_.requests->byRef(earlier->ref);
      std::optional<PaymentRequest> again = co_await reading;
      co_return requestResult(again ? *again : *earlier, true);
    }
  }

  Future<std::string> drawing = s_.requests->newRef();
  const std::string ref = co_await drawing;
  Future<std::optional<std::string>> linking = s_.environment->paymentLink(amount, note, ref, walletId);
  const std::optional<std::string> link = co_await linking;
  if (!link) co_return error("Quillmoor is not connected yet. Try again in a minute.");

  // One reading of the clock serves both times, so the lifetime is exact: the default of 1,440
  // minutes becomes 86,400 seconds. The times are held as local time, and utcText converts them
  // for the agent.
  const DateTime now = loopNow().toLocal();
  PaymentRequest request;
  request.ref = ref;
  request.walletId = walletId;
  request.createdAt = now;
  request.expiresAt = now + Duration::seconds(lifetime * 60);
  request.clientId = call.client.id;
  request.clientName = call.client.name;
  request.clientRequestId = requestId;
  request.amountSats = amount;
  request.note = note;
  request.link = *link;
  // `request` is moved away here, so the log and the answer use what the store returned.
  Future<PaymentRequest> saving = s_.requests->save(std::move(request));
  const PaymentRequest stored = co_await saving;

  LogParts parts;
  parts.amountSats = amount;
  parts.requestId = requestId;
  Future<AgentCall> logging = log(call.client, call.wallet, "request_payment", AgentCallResult::requested,
                                  "request payment " + stored.ref, r::amountDetail(amount), std::move(parts));
  co_await logging;
  co_return requestResult(stored, false);
}

Future<AgentToolResult> AgentTools::getPaymentRequest(ToolCall call) {
  namespace r = agent_request_tools;
  const std::shared_ptr<AgentTools> self = shared_from_this();
  Future<r::Found> finding =
      r::findRequest(s_, call.wallet.walletId, text(call.arg("ref")), text(call.arg("request_id")));
  r::Found found = co_await finding;
  if (found.refusal) co_return std::move(*found.refusal);
  // Refers into `found`, which lives in the coroutine until it ends, so it stays valid across the
  // await on the log.
  const PaymentRequest& request = *found.request;
  Future<AgentCall> logging =
      log(call.client, call.wallet, "get_payment_request", AgentCallResult::read, "get payment request", request.ref);
  co_await logging;
  co_return requestResult(request, false);
}

Future<AgentToolResult> AgentTools::listPaymentRequests(ToolCall call) {
  namespace r = agent_request_tools;
  const std::shared_ptr<AgentTools> self = shared_from_this();
  const std::optional<std::string> status = text(call.arg("status"));
  if (status && *status != "open" && *status != "paid" && *status != "expired" && *status != "cancelled") {
    co_return error("status is open, paid, expired or cancelled.");
  }
  // Must come before the status filter: a payment matched now can turn an open request into a paid
  // one.
  Future<void> refreshing = r::refreshRequests(s_, call.wallet.walletId);
  co_await refreshing;
  Future<std::vector<PaymentRequest>> reading = s_.requests->ofWallet(call.wallet.walletId);
  std::vector<PaymentRequest> kept = co_await reading;
  if (status) {
    std::erase_if(kept, [&](const PaymentRequest& request) { return request.status != *status; });
  }
  // The limit is held to 1..50: 0 becomes 1, 500 becomes 50, and a missing one is 20.
  const std::int64_t limit = std::clamp<std::int64_t>(integer(call.arg("limit")).value_or(r::kDefaultPage), 1,
                                                      r::kLargestPage);
  const std::size_t shown = std::min<std::size_t>(kept.size(), static_cast<std::size_t>(limit));

  // The log and total_matching count what matched before the page was cut: 63 matches with the
  // default limit are logged as "20 of 63".
  Future<AgentCall> logging =
      log(call.client, call.wallet, "list_payment_requests", AgentCallResult::read, "list payment requests",
          std::to_string(shown) + " of " + std::to_string(kept.size()));
  co_await logging;

  std::string out;
  ValueList maps;
  maps.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += "\n";
    out += requestLine(kept[i]);
    maps.push_back(requestData(kept[i]));
  }
  // Since the limit is at least 1, nothing shown means nothing matched. With status "paid" the
  // text is "No payment requests that are paid."
  if (shown == 0) out = "No payment requests" + (status ? " that are " + *status : std::string()) + ".";
  ValueMapBuilder b;
  b.set("wallet", call.wallet.name);
  b.set("wallet_id", call.wallet.walletId);
  b.set("requests", Value(std::move(maps)));
  b.set("total_matching", static_cast<std::int64_t>(kept.size()));
  co_return AgentToolResult{std::move(out), std::move(b).buildValue(), false};
}

Future<AgentToolResult> AgentTools::cancelPaymentRequest(ToolCall call) {
  namespace r = agent_request_tools;
  const std::shared_ptr<AgentTools> self = shared_from_this();
  const std::optional<std::string> ref = text(call.arg("ref"));
  const std::optional<std::string> requestId = text(call.arg("request_id"));

  if (call.client.access == AgentAccess::read) {
    LogParts parts;
    parts.requestId = requestId;
    parts.reason = "Read access: no payment requests";
    parts.check = r::readAccessRefusal();
    Future<AgentCall> logging =
        log(call.client, call.wallet, "cancel_payment_request", AgentCallResult::refused,
            ref ? "cancel payment request " + *ref : std::string("cancel payment request"), std::nullopt,
            std::move(parts));
    co_await logging;
    co_return error("This agent may read, but not cancel payment requests.");
  }

  // findRequest refreshes first, so a payment that has already arrived is taken into account
  // before the decision to cancel.
  Future<r::Found> finding = r::findRequest(s_, call.wallet.walletId, ref, requestId);
  r::Found found = co_await finding;
  if (found.refusal) co_return std::move(*found.refusal);
  const PaymentRequest& request = *found.request;
  // Answered with the error flag off and the request's current map, so cancelling twice does no
  // harm and shows the agent the present state.
  if (request.requestStatus() != PaymentRequestStatus::open) {
    co_return AgentToolResult{
        "Payment request " + request.ref + " is " + request.status + " already: nothing to cancel.",
        requestData(request), false};
  }
  // From here on the returned copy is used; `request` still shows the state from before the
  // cancellation.
  Future<PaymentRequest> cancelling = s_.requests->cancel(request);
  const PaymentRequest cancelled = co_await cancelling;
  LogParts parts;
  parts.amountSats = cancelled.amountSats;
  // Taken from the stored request and not from the call, so a cancellation by ref is logged with
  // the request_id as well.
  parts.requestId = cancelled.clientRequestId;
  Future<AgentCall> logging =
      log(call.client, call.wallet, "cancel_payment_request", AgentCallResult::cancelled,
          "cancel payment request " + cancelled.ref, r::amountDetail(cancelled.amountSats), std::move(parts));
  co_await logging;
  co_return AgentToolResult{"Cancelled payment request " + cancelled.ref +
                                ". Tell the payer: a payment to its link still arrives, and shows as paid late.",
                            requestData(cancelled), false};
}

}  // namespace qm::app::agent
