// The four tools that only read: get_balance, list_payments, get_payment and
// list_contacts. Each reads the wallet's whole transaction list and all
// contacts at every call; filters and paging work on that list in memory,
// and only the payments of the answer become maps.

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/agent/agent_call_log.h"
#include "app/agent/agent_draft_answer.h"
#include "app/agent/agent_drafts.h"
#include "app/agent/agent_payee_resolution.h"
#include "app/agent/agent_tools.h"
#include "app/l10n/english_count.h"
#include "app/models/agent_call.h"
#include "app/models/agent_draft.h"
#include "app/services/payment_key_text.h"

namespace qm::app::agent {

namespace agent_reading_tools {

// Lower-cases by the root locale's rules, so a name folds the same way whatever locale the device
// is set to. Searching and sorting in listContacts both use this form, and the two must fold
// alike.
icu::UnicodeString lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  return u;
}

// The cursor text as a start: 0 when absent, not a decimal integer or
// negative.
std::size_t startOf(const std::optional<std::string>& cursor) {
  // A cursor that can't be used starts the list again rather than failing the call. The whole text
  // has to parse: "5x" stops before the end, a number too large for 64 bits sets ec, an empty text
  // has no digits, and "-5" parses but is negative. Each gives 0.
  if (!cursor) return 0;
  std::int64_t n = 0;
  const char* first = cursor->data();
  const char* last = first + cursor->size();
  const auto [end, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || end != last || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

// The size of a payment without its sign; which way it went is told by isIncoming alone. The
// minimum filter and the sums per contact rely on this.
std::int64_t sats(const TransactionInfo& tx) { return tx.amount.abs().toInt64(); }

}  // namespace agent_reading_tools

// Joins three sources: the balance from the wallet handed in with the call, the limits from its
// policy, and what agents spent from spent(). Text and map are built from the same figures, so a
// change to one has to be made in the other.
Future<AgentToolResult> AgentTools::getBalance(ToolCall call) {
  const WalletInfo& w = call.wallet;
  const WalletPolicy& p = call.policy;
  auto summing = spent(w.walletId);
  const Spent totals = co_await summing;
  auto logging = log(call.client, w, "get_balance", AgentCallResult::read, "check balance", std::nullopt);
  co_await logging;

  const std::string network = PaymentKeyText::networkName(s_.environment->network());
  const std::int64_t spendable = w.availableSats.toInt64();
  const std::int64_t onTheWay = w.pendingSats.toInt64();
  using l10n::englishSats;
  std::string text = "Agent wallet \"" + w.name + "\" (BSV " + network + "): " +
                     l10n::englishSatoshisOfBsv(spendable) + " it can spend now = " + bsvText(spendable) + " BSV (" +
                     l10n::englishCount(onTheWay, "satoshi", "satoshis") +
                     " on the way, spendable after the next block). ";
  // Compares the name that networkName returned, not the environment's own word: "main" has become
  // "mainnet" by now, and "test" has become "testnet".
  if (network != "mainnet") text += "Coins on " + network + " have no money value. ";
  text += "Spent by agents: " + std::to_string(totals.day) + " of " + englishSats(p.maxDaySats) +
          " in the last 24 hours, " + std::to_string(totals.week) + " of " + englishSats(p.maxWeekSats) +
          " in the last 7 days, " + std::to_string(totals.hour) + " of " +
          l10n::englishCount(p.maxPaymentsPerHour, "payment", "payments") +
          " in the last hour. Largest single payment: " + englishSats(p.maxSingleSats) + ".";

  ValueMapBuilder structured;
  structured.set("wallet", w.name);
  structured.set("wallet_id", w.walletId);
  structured.set("currency", "BSV");
  structured.set("network", network);
  structured.set("balance_sats", spendable);
  structured.set("balance_bsv", bsvText(spendable));
  structured.set("on_the_way_sats", onTheWay);
  structured.set("unconfirmed_sats", w.unconfirmedSats.toInt64());
  // A policy without an ask limit gives ask_above_sats as null. The key stays in the map, so that
  // "no limit" can be told from a limit of 0.
  structured.set("limits", Value::map({{"single_sats", p.maxSingleSats},
                                       {"day_sats", p.maxDaySats},
                                       {"week_sats", p.maxWeekSats},
                                       {"payments_per_hour", p.maxPaymentsPerHour},
                                       {"ask_above_sats", p.askAboveSats ? Value(*p.askAboveSats) : Value()}}));
  structured.set("spent", Value::map({{"day_sats", totals.day},
                                      {"week_sats", totals.week},
                                      {"payments_this_hour", totals.hour}}));
  co_return AgentToolResult{std::move(text), std::move(structured).buildValue(), false};
}

// Checks its arguments first, and each error returns before the history is read or a log entry is
// written. Then it filters the rows, cuts one page out of the matches, logs the call and builds
// the text and the map from that page.
Future<AgentToolResult> AgentTools::listPayments(ToolCall call) {
  using namespace agent_reading_tools;
  // A limit that is missing or not an integer gives 20; others are pulled into 1 to 50, so 0 gives
  // 1 and 80 gives 50.
  const std::int64_t limit = std::clamp<std::int64_t>(integer(call.arg("limit")).value_or(20), 1, 50);
  // The cursor counts matching payments, not all payments, so it continues a list only when the
  // next call repeats the same filters.
  const std::size_t start = startOf(text(call.arg("cursor")));
  const Value* sinceArg = call.arg("since");
  const Value* untilArg = call.arg("until");
  const std::optional<DateTime> since = date(sinceArg);
  const std::optional<DateTime> until = date(untilArg);
  // An explicit null counts as not given. A value that is there but doesn't parse must be an
  // error: passed over, it would drop the filter and answer with payments outside the dates asked
  // for.
  if ((sinceArg && !sinceArg->isNull() && !since) || (untilArg && !untilArg->isNull() && !until)) {
    co_return error("since and until must be ISO 8601 dates, for example 2026-09-01.");
  }
  const std::optional<std::string> direction = text(call.arg("direction"));
  if (direction && *direction != "in" && *direction != "out") co_return error("direction is in or out.");
  // A minimum that isn't an integer, such as 1500.5 or the text "1500", leaves this empty and so
  // sets no filter.
  const std::optional<std::int64_t> minimum = integer(call.arg("min_amount_sats"));
  const std::optional<std::string> contact = text(call.arg("contact"));
  // Has three states: no value means no contact filter, a set with one id keeps that contact's
  // payments, and an empty set keeps none. Taking the empty set for "no filter" would list
  // everybody's payments for a contact without a peer id.
  std::optional<std::set<std::string>> peers;
  if (contact) {
    auto listing = s_.environment->contacts();
    const std::vector<Contact> contacts = co_await listing;
    // One contact, as a payee is: the payments of two that share a name
    // are not joined as if they were one person's.
    std::optional<std::string> problem;
    try {
      const Contact& named = agentContactNamed(
          contacts, *contact, "Ask the owner which one, or give its counterparty_id from a payment as contact.");
      peers.emplace();
      // A contact without a peer id has no payments to match.
      if (!named.peerId.empty()) peers->insert(named.peerId);
    } catch (const PayeeProblemError& e) {
      problem = e.reason();
    }
    if (problem) co_return error(*problem);
  }

  auto reading = history(call.wallet);
  const std::vector<PaymentRow> rows = co_await reading;
  // Points into rows, which therefore must stay alive and unchanged until the page is built.
  std::vector<const PaymentRow*> matching;
  for (const PaymentRow& row : rows) {
    const TransactionInfo& tx = row.tx;
    // The range is half open: a payment at the very moment of since stays, one at until goes. Two
    // calls that share a bound, one as until and one as since, neither repeat nor lose a payment.
    if (since && tx.time.isBefore(*since)) continue;
    if (until && !tx.time.isBefore(*until)) continue;
    if (direction && (*direction == "in") != tx.isIncoming) continue;
    if (minimum && sats(tx) < *minimum) continue;
    // With a contact given, a payment without a counterparty is dropped, since nothing ties it to
    // that contact.
    if (peers && (!tx.counterpartyMarker || !peers->contains(*tx.counterpartyMarker))) continue;
    matching.push_back(&row);
  }
  const std::size_t total = matching.size();
  // Capping first at total keeps total - first from wrapping round, as both are unsigned. With 45
  // matches, cursor 40 and limit 20, first is 40, count is 5 and next is 45, so no cursor follows.
  // A cursor of 60 gives first 45 and count 0, and again no cursor.
  const std::size_t first = std::min(start, total);
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(limit), total - first);
  const std::size_t next = start + count;
  const std::optional<std::string> nextCursor =
      next < total ? std::optional<std::string>(std::to_string(next)) : std::nullopt;

  auto logging = log(call.client, call.wallet, "list_payments", AgentCallResult::read, "list payments",
                     std::to_string(count) + " of " + std::to_string(total));
  co_await logging;

  std::string answer = "Agent wallet \"" + call.wallet.name + "\":\n";
  ValueList page;
  page.reserve(count);
  for (std::size_t i = first; i < first + count; ++i) {
    const PaymentRow& row = *matching[i];
    if (i > first) answer += "\n";
    answer += utcText(row.tx.time) + " " + paymentWords(row) + " " + row.tx.status + " " + row.tx.txid;
    page.push_back(paymentMap(row));
  }
  if (count == 0) answer += "No payments match.";
  if (nextCursor) answer += "\nMore: cursor " + *nextCursor;

  ValueMapBuilder structured;
  structured.set("wallet", call.wallet.name);
  structured.set("wallet_id", call.wallet.walletId);
  structured.set("payments", Value(std::move(page)));
  structured.set("total_matching", static_cast<std::int64_t>(total));
  structured.set("next_cursor", nextCursor ? Value(*nextCursor) : Value());
  co_return AgentToolResult{std::move(answer), std::move(structured).buildValue(), false};
}

// A txid goes straight to the wallet's history. A request_id is first looked up among the drafts
// and in the call log, and most of its states are answered there, without a log entry; only an
// entry with a txid goes on to the history.
Future<AgentToolResult> AgentTools::getPayment(ToolCall call) {
  std::optional<std::string> txid = text(call.arg("txid"));
  const std::optional<std::string> requestId = text(call.arg("request_id"));
  if (!txid && !requestId) co_return error("Give the txid or the request_id.");
  const std::string& walletId = call.wallet.walletId;
  // Set only when the txid came from the call log. After the search it tells a payment the wallet
  // hasn't listed yet from a txid the caller gave that isn't there.
  std::optional<AgentCall> paid;
  if (!txid) {
    const std::string& r = *requestId;
    auto findingDraft = s_.drafts->byRequestId(walletId, r);
    const std::optional<AgentDraft> draft = co_await findingDraft;
    auto findingCall = s_.calls->latestForRequest(walletId, r);
    std::optional<AgentCall> c = co_await findingCall;
    // The draft answers unless the log says the owner sent it and the draft has its txid. Both are
    // needed: a draft marked as sent whose log entry isn't written yet still answers as a draft
    // here, instead of ending in "No payment was made" below.
    if (draft && (!c || c->callResult() != AgentCallResult::ownerSent || !draft->txid)) {
      co_return draftResult(*draft, false);
    }
    if (!c) co_return error("No payment was made under request_id " + r + ".");
    const AgentCallResult result = c->callResult();
    const std::string resultName(wallet::enumName(result));
    const Value reason = c->reason ? Value(*c->reason) : Value();
    // Uses the same status word as an unsent draft, so a client handles both kinds of waiting
    // alike. The reason is left out when there is none, while the refusals below give it as null.
    if (result == AgentCallResult::awaiting) {
      ValueMapBuilder s;
      s.set("status", "waiting_for_owner");
      s.set("request_id", r);
      if (c->reason) s.set("reason", *c->reason);
      co_return AgentToolResult{"Waiting for the owner to approve request_id " + r + ".", std::move(s).buildValue(),
                                false};
    }
    if (result == AgentCallResult::denied || result == AgentCallResult::expired ||
        result == AgentCallResult::refused || result == AgentCallResult::failed) {
      std::string t = "Not paid: request_id " + r + " was " + resultName;
      if (c->reason) t += " (" + *c->reason + ")";
      t += ".";
      co_return AgentToolResult{
          std::move(t), Value::map({{"status", resultName}, {"request_id", r}, {"reason", reason}}), false};
    }
    // Must stay apart from the refusals above: the payment may have gone out, and an agent told
    // "not paid" could pay a second time. The txid is given if the entry has one.
    if (result == AgentCallResult::unknown) {
      ValueMapBuilder s;
      s.set("status", resultName);
      s.set("request_id", r);
      s.set("txid", c->txid ? Value(*c->txid) : Value());
      co_return AgentToolResult{"Not known yet whether the payment under request_id " + r +
                                    " went out: the wallet did not answer when it broke off. Do not pay again.",
                                std::move(s).buildValue(), false};
    }
    if (!c->txid) {
      ValueMapBuilder s;
      s.set("status", resultName);
      if (c->amountSats) s.set("amount_sats", *c->amountSats);
      if (c->payeeName) s.set("to", *c->payeeName);
      co_return AgentToolResult{"The payment under request_id " + r + " is " + resultName + "; it has no txid yet.",
                                std::move(s).buildValue(), false};
    }
    // The txid has to be copied out before the entry is moved into paid.
    txid = *c->txid;
    paid = std::move(c);
  }

  auto reading = history(call.wallet);
  const std::vector<PaymentRow> rows = co_await reading;
  const PaymentRow* found = nullptr;
  for (const PaymentRow& row : rows) {
    if (row.tx.txid == *txid) {
      found = &row;
      break;
    }
  }
  // Logged before the outcome is looked at, so a search for a txid that isn't in the wallet leaves
  // an entry too.
  auto logging = log(call.client, call.wallet, "get_payment", AgentCallResult::read, "get payment", *txid);
  co_await logging;
  if (found) {
    co_return AgentToolResult{paymentWords(*found) + ", " + found->tx.status + ", " + utcText(found->tx.time),
                              paymentMap(*found), false};
  }
  if (!paid) co_return error("No payment " + *txid + " in the agent wallet.");
  // Paid, but the wallet has not listed the transaction yet.
  const std::int64_t amount = paid->amountSats.value_or(0);
  const std::string to = paid->payeeName.value_or("");
  co_return AgentToolResult{
      "Paid " + l10n::englishSatoshisOfBsv(amount) + " to " + to + ", txid " + *txid + ".",
      Value::map({{"status", "paid"}, {"currency", "BSV"}, {"txid", *txid}, {"amount_sats", amount}, {"to", to}}),
      false};
}

// Sums the history once per counterparty, then walks the contacts and picks up each one's sums by
// peer id. Whether those sums may be shown is decided only at the end, from the state of the
// wallet's history.
Future<AgentToolResult> AgentTools::listContacts(ToolCall call) {
  using namespace agent_reading_tools;
  const std::optional<std::string> search = text(call.arg("search"));
  const std::string& walletId = call.wallet.walletId;
  auto reading = history(call.wallet);
  const std::vector<PaymentRow> rows = co_await reading;
  auto readingPolicy = s_.policies.policyFor(walletId);
  const std::optional<WalletPolicy> policy = co_await readingPolicy;
  auto listing = s_.environment->contacts();
  const std::vector<Contact> contacts = co_await listing;

  // Per counterparty id: the newest payment's time and the sums, from the
  // history's newest-first order.
  struct Totals {
    std::optional<DateTime> last;
    std::int64_t sent = 0;
    std::int64_t received = 0;
  };
  std::unordered_map<std::string, Totals> byPeer;
  for (const PaymentRow& row : rows) {
    // Skipping empty ids keeps payments without a counterparty from being added up under one
    // shared empty key.
    if (!row.tx.counterpartyMarker || row.tx.counterpartyMarker->empty()) continue;
    Totals& t = byPeer[*row.tx.counterpartyMarker];
    // Set at the first row met, which is the newest; older rows of the same counterparty leave it
    // alone.
    if (!t.last) t.last = row.tx.time;
    (row.tx.isIncoming ? t.received : t.sent) += sats(row.tx);
  }

  struct Entry {
    icu::UnicodeString key;
    std::string name;
    std::optional<DateTime> last;
    std::int64_t sent = 0;
    std::int64_t received = 0;
    bool skips = false;
  };
  const std::optional<icu::UnicodeString> wanted = search ? std::optional(lower(*search)) : std::nullopt;
  std::vector<Entry> entries;
  for (const Contact& c : contacts) {
    const std::string name = agentContactName(c);
    icu::UnicodeString key = lower(name);
    // Looks in the shown name and in the stored one, so "ICE.K" finds the contact stored as
    // "alice.k" and shown as "Alice". This has to come before key is moved into the entry.
    if (wanted && key.indexOf(*wanted) < 0 && lower(c.name).indexOf(*wanted) < 0) continue;
    Entry e{std::move(key), name, std::nullopt, 0, 0, false};
    if (!c.peerId.empty()) {
      if (auto found = byPeer.find(c.peerId); found != byPeer.end()) {
        e.last = found->second.last;
        e.sent = found->second.sent;
        e.received = found->second.received;
      }
    }
    auto asking = s_.calls->paidBefore(walletId, c.peerId);
    const bool paidBefore = co_await asking;
    // Without a stored policy only an earlier payment skips the question, so the answer leans
    // towards the owner being asked.
    e.skips = paidBefore || (policy && !policy->askFirstPayment);
    entries.push_back(std::move(e));
  }
  // The keys are compared by code unit, not by a language's alphabet. Contacts with equal keys
  // keep the order of the contact list.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

  auto logging = log(call.client, call.wallet, "list_contacts", AgentCallResult::read, "list contacts",
                     l10n::englishCount(static_cast<std::int64_t>(entries.size()), "contact", "contacts"));
  co_await logging;

  // Sums over a history not checked are no figures of the wallet: they are
  // said not known (and given as null), never as 0.
  const WalletHistoryState history = s_.environment->history(walletId);
  const bool known = balanceKnown(history);
  std::string answer;
  ValueList list;
  list.reserve(entries.size());
  for (const Entry& e : entries) {
    if (!answer.empty()) answer += "\n";
    if (known) {
      answer += e.name + ": sent " + std::to_string(e.sent) + ", received " + l10n::englishSatoshisOfBsv(e.received);
      if (e.last) answer += ", last " + utcText(*e.last);
    } else {
      answer += e.name + ": payments not known yet";
    }
    // Said for an unchecked history too, because it rests on the call log and the policy and not
    // on the sums.
    if (!e.skips) answer += " (the owner is asked before the first payment)";
    list.push_back(Value::map({{"name", e.name},
                               {"last_payment_at", known && e.last ? Value(utcText(*e.last)) : Value()},
                               {"sent_sats", known ? Value(e.sent) : Value()},
                               {"received_sats", known ? Value(e.received) : Value()},
                               {"skips_first_payment_question", e.skips}}));
  }
  // An empty list says only that no contact was found; the note on the unchecked history is for
  // lists that would have shown sums.
  if (entries.empty()) {
    answer = search ? "No contact matches \"" + *search + "\"." : "No contacts.";
  } else if (!known) {
    answer = historyNotCheckedText(history) + "\n" + answer;
  }
  co_return AgentToolResult{std::move(answer), Value::map({{"contacts", Value(std::move(list))}}), false};
}

}  // namespace qm::app::agent
