/*
 * Takes an agent's tool call through the checks that are common to all tools and on to the tool's
 * handler. call goes through them in a fixed order: paused, wallet chosen, wallet present with its
 * keys, agent policy, history, argument sizes. The first that fails ends the call with an error
 * text for the agent. Then the route table gives the handler, which gets the client, wallet,
 * policy and arguments together in a ToolCall. The other functions are building blocks for
 * handlers: reading arguments, adding up recent spends, turning transactions into JSON or words,
 * and writing the call log.
 */
#include "app/agent/agent_tools.h"

#include <cmath>
#include <utility>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "app/agent/agent_call_log.h"
#include "app/agent/agent_payee_resolution.h"
#include "app/l10n/english_count.h"
#include "app/l10n/explorer_name.h"
#include "app/models/agent_call.h"
#include "app/models/agent_draft.h"
#include "app/models/payment_request_ref.h"
#include "app/services/block_explorer_host.h"
#include "app/services/payment_link.h"
#include "app/services/payment_key_text.h"
#include "platform/async/event_loop.h"

namespace qm::app::agent {

namespace agent_tools {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the same text, so the result lasts only as long as what was passed in;
// text() copies it for that reason.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The caps are in bytes, so text outside ASCII reaches them with fewer characters. A key not named
// here gets the general text cap, which also covers arguments a tool does not know.
std::size_t capOf(std::string_view key) {
  if (key == "to") return AgentTools::kToCap;
  if (key == "reason" || key == "note") return AgentTools::kReasonCap;
  if (key == "request_id") return AgentTools::kRequestIdCap;
  return AgentTools::kOtherTextCap;
}

// Gives -1 when the text is too short or holds anything but digits, so a real 0 stays distinct
// from a failure. In "2026-06-15", position 5 with length 2 gives 6.
int digitsAt(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// The date parser rolls fields over (month 13 is January of the next
// year); an agent's "2026-13-01" is a mistake, not a date. Checks the
// fields of the usual "yyyy-MM-dd" and "THH:mm:ss" shapes.
bool fieldsInRange(std::string_view t) {
  const int year = digitsAt(t, 0, 4);
  // True here means that no wrong field was found, not that the text is a date. Other shapes, such
  // as "tomorrow", pass through and are left to the parser. A year that was read means at least 4
  // characters, and the size test comes before t[4] and t[7] are touched.
  if (year < 0 || t.size() < 10 || t[4] != '-' || t[7] != '-') return true;
  const int month = digitsAt(t, 5, 2);
  const int day = digitsAt(t, 8, 2);
  // Has to come before the table lookup below, which uses month - 1 as its index. Letters in place
  // of the month read as -1 and are refused here too.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The table allows 29 days in February, and the second half takes the 29th back outside leap
  // years: 2024-02-29 passes and 2026-02-29 does not. By the century rule 2000 is a leap year and
  // 1900 is not.
  if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return false;
  if (t.size() < 16 || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':') return true;
  const int hour = digitsAt(t, 11, 2);
  const int minute = digitsAt(t, 14, 2);
  if (hour > 23 || minute > 59) return false;
  if (t.size() >= 19 && t[16] == ':' && digitsAt(t, 17, 2) > 59) return false;
  return true;
}

// Whether `d` lies in the range of a 64-bit whole number, [-2^63, 2^63):
// -2^63 is one, 2^63 itself is not (the largest is 2^63 - 1, which no
// double holds: the double below 2^63 is 2^63 - 1024). NaN and the
// infinities are outside.
bool inInt64Range(double d) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  return d >= -kTwoTo63 && d < kTwoTo63;
}

// A number no 64-bit whole number holds, anywhere in the value: one the
// reader took as an infinity, and a whole number such as 1e20 that a double
// holds but no tool's integer reader can take. Read as none, either would
// pass for a missing or a malformed argument.
bool hasHugeNumber(const Value& v) {
  // Only doubles can be out of range, since a value held as an integer already fits 64 bits. A
  // fraction such as 1.5 passes here, and integer() then turns it down.
  if (v.isDouble()) {
    return !inInt64Range(v.asDouble());
  }
  if (v.isList()) return std::any_of(v.asList().begin(), v.asList().end(), hasHugeNumber);
  if (v.isMap()) {
    for (const auto& [key, item] : v.asMap()) {
      if (hasHugeNumber(item)) return true;
    }
  }
  return false;
}

}  // namespace agent_tools


// The table is made once and lives on, so the returned span stays valid. Names are compared
// exactly, and each must equal the one in the tool descriptions.
std::span<const AgentTools::Route> AgentTools::routes() {
  // One line per tool; the endpoint refuses names outside its twelve before
  // a call gets here.
  static const Route table[] = {
      {"get_balance", &AgentTools::getBalance},
      {"list_payments", &AgentTools::listPayments},
      {"get_payment", &AgentTools::getPayment},
      {"list_contacts", &AgentTools::listContacts},

      // The recipient check and the payment request tools.
      {"resolve_recipient", &AgentTools::resolveRecipient},
      {"request_payment", &AgentTools::requestPayment},
      {"get_payment_request", &AgentTools::getPaymentRequest},
      {"list_payment_requests", &AgentTools::listPaymentRequests},
      {"cancel_payment_request", &AgentTools::cancelPaymentRequest},

      // Paying, prepared payments and the waiting list.
      {"pay", &AgentTools::pay},
      {"prepare_payment", &AgentTools::preparePayment},
      {"list_waiting_payments", &AgentTools::listWaitingPayments},
  };
  return table;
}

// call refuses these tools while the wallet's history is not known, because their answers would
// rest on a balance or a list of payments that may be incomplete. The others, such as
// list_contacts and request_payment, go ahead without it.
bool AgentTools::readsCoins(std::string_view tool) {
  // A draft (prepare_payment) spends nothing until the owner sends it, and
  // the owner's send checks the coins then.
  return tool == "get_balance" || tool == "list_payments" || tool == "get_payment" || tool == "pay";
}

// The object has to be owned by a shared_ptr, because call uses shared_from_this, which throws for
// an object without such an owner.
std::shared_ptr<AgentTools> AgentTools::create(Services services) {
  return std::shared_ptr<AgentTools>(new AgentTools(std::move(services)));
}

// The pay lane starts as a finished future, so the first to wait on it goes straight on.
AgentTools::AgentTools(Services services) : s_(std::move(services)), payLane(makeReadyFuture()) {}

AgentTools::~AgentTools() = default;

// Null both when the key is missing and when the arguments are not a map. The pointer leads into
// this call's arguments and is valid only while they are.
const Value* AgentTools::ToolCall::arg(std::string_view key) const {
  return arguments.isMap() ? arguments.asMap().find(key) : nullptr;
}

// Missing, not text and blank all give nothing, so a caller cannot tell them apart: "  Anna "
// gives "Anna", and "   " counts as not given.
std::optional<std::string> AgentTools::text(const Value* value) {
  if (value == nullptr || !value->isText()) return std::nullopt;
  const std::string_view t = agent_tools::trimmed(value->asText());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::int64_t> AgentTools::integer(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->isInt()) return value->asInt();
  if (!value->isDouble()) return std::nullopt;
  const double d = value->asDouble();
  // The range test must come before the cast, because casting a double that does not fit is
  // undefined in C++; it also turns away NaN. After it 5.0 gives 5, while 5.5 gives nothing.
  if (!agent_tools::inInt64Range(d) || std::trunc(d) != d) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(d);
}

std::optional<DateTime> AgentTools::date(const Value* value) {
  const std::optional<std::string> t = text(value);
  // The fields are checked before parsing, since afterwards a rolled-over month could not be told
  // from a real one.
  if (!t || !agent_tools::fieldsInRange(*t)) return std::nullopt;
  const std::optional<DateTime> parsed = DateTime::tryParseOutside(*t);
  if (!parsed) return std::nullopt;
  // Ten characters are the length of "yyyy-MM-dd", so anything longer is taken as a date with a
  // time and keeps its moment, converted to UTC.
  if (t->size() <= 10) {
    // A calendar date names that day in UTC, wherever the computer is.
    return DateTime::utc(parsed->year(), parsed->month(), parsed->day());
  }
  return parsed->toUtc();
}

// Looks inside nested lists and maps too, but names the top-level argument in the error, which is
// the name the agent can act on.
std::optional<AgentToolResult> AgentTools::outOfRange(const Value& arguments) {
  if (!arguments.isMap()) return std::nullopt;
  for (const auto& [key, value] : arguments.asMap()) {
    if (agent_tools::hasHugeNumber(value)) return error(key + " is out of range: no number that large can be read.");
  }
  return std::nullopt;
}

std::optional<AgentToolResult> AgentTools::overCap(const Value& arguments) {
  if (!arguments.isMap()) return std::nullopt;
  for (const auto& [key, value] : arguments.asMap()) {
    if (!value.isText()) continue;
    const std::size_t cap = agent_tools::capOf(key);
    // Measures the text as it came, before any trimming, so spaces at either end count towards the
    // cap.
    if (value.asText().size() > cap) {
      return error(key + " is too long: at most " +
                   l10n::englishCount(static_cast<std::int64_t>(cap), "byte", "bytes") + ".");
    }
  }
  return std::nullopt;
}

// Called once balanceKnown has said no. Checking and queued have sentences of their own, and the
// other kinds go on to the text below, where an explorer that does not answer is given as the
// reason ahead of a planned retry.
std::string AgentTools::historyNotCheckedText(const WalletHistoryState& history) {
  const std::string notKnown = ", so its balance and payments are not known";
  const std::string onceChecked = " They are known once its history is checked.";
  switch (history.kind) {
    case WalletHistory::checked: break;
    case WalletHistory::checking:
      return "The agent wallet's history is being checked now" + notKnown + " yet." + onceChecked;
    case WalletHistory::queued:
      return "The agent wallet's history waits its turn to be checked, behind another wallet's" + notKnown + " yet." +
             onceChecked;
    case WalletHistory::owed: break;
  }
  const std::string lead = "The agent wallet's history is not checked yet" + notKnown;
  // It waits for the block explorer alone, where its lookups go: named as
  // the screens name it.
  if (!history.networkAnswers) {
    return lead + ". They are known once " + l10n::explorerName(blockExplorerHost()) + " answers.";
  }
  if (history.nextTryAt) {
    return lead + ": its last lookup failed, and it is tried again at " + utcText(*history.nextTryAt) + "." +
           onceChecked;
  }
  return lead + "." + onceChecked;
}

AgentToolResult AgentTools::error(std::string text) { return AgentToolResult{std::move(text), std::nullopt, true}; }

// 21,000,000 coins of 100,000,000 satoshis make 2,100,000,000,000,000. An amount equal to the cap
// passes. The figure in the message is written out and not taken from kMaxAmountSats, so the two
// have to be changed together.
std::optional<AgentToolResult> AgentTools::aboveAllCoins(std::int64_t amountSats) {
  if (amountSats <= PaymentLink::kMaxAmountSats) return std::nullopt;
  return error("amount_sats must be at most 2100000000000000 (21 million BSV).");
}

std::optional<std::string> AgentTools::networkName() {
  return PaymentKeyText::networkName(s_.environment->network());
}

// The client, name and arguments are taken by value because this is a coroutine: references could
// dangle once it has waited.
Future<AgentToolResult> AgentTools::call(AgentClient client, std::string name, Value arguments) {
  // The service may drop its tools while a call waits.
  const std::shared_ptr<AgentTools> self = shared_from_this();
  // The pause is tested before anything is looked up, so a paused agent learns nothing about the
  // wallet, not even whether one is chosen.
  if (s_.access->paused()) co_return error(std::string(kPausedText));
  const std::optional<std::string> walletId = s_.access->walletId();
  if (!walletId) co_return error(std::string(kNoWalletText));
  auto finding = s_.environment->wallet(*walletId);
  std::optional<WalletInfo> wallet = co_await finding;
  if (!wallet) co_return error(std::string(kWalletGoneText));
  if (!wallet->keysOnDevice) co_return error(std::string(kWalletKeysNotHereText));
  auto reading = s_.policies.policyFor(*walletId);
  std::optional<WalletPolicy> policy = co_await reading;
  if (!policy || policy->walletKind() != WalletKind::agent) co_return error(std::string(kNotAgentWalletText));
  // Comes before the argument checks, so while the history is unknown the agent gets that answer
  // even when its arguments are wrong as well.
  if (readsCoins(name)) {
    if (const WalletHistoryState history = s_.environment->history(*walletId); !balanceKnown(history)) {
      co_return error(historyNotCheckedText(history));
    }
  }
  if (std::optional<AgentToolResult> refused = overCap(arguments)) co_return std::move(*refused);
  if (std::optional<AgentToolResult> refused = outOfRange(arguments)) co_return std::move(*refused);
  for (const Route& route : routes()) {
    if (route.name != name) continue;
    // Empties client, wallet, policy and arguments into the handler's ToolCall. The co_return
    // below must follow directly, as going round the loop again would use moved-from values.
    auto running = (this->*route.run)(ToolCall{std::move(client), std::move(*wallet), std::move(*policy),
                                               std::move(arguments)});
    co_return co_await running;
  }
  co_return error("Unknown tool " + name);
}

// Expects spends no older than a week, as it adds each one to the week without looking at its age.
// The day is a sum of sats, but the hour is a count of payments. With 100 paid half an hour ago,
// 200 five hours ago and 300 three days ago, hour is 1, day is 300 and week is 600. A spend
// exactly 86,400 seconds old no longer counts for the day.
AgentTools::Spent AgentTools::sum(std::span<const PastSpend> spends, DateTime now) {
  Spent spent;
  const DateTime dayAgo = now - Duration::seconds(86400);
  const DateTime hourAgo = now - Duration::seconds(3600);
  for (const PastSpend& s : spends) {
    if (s.paidAt.isAfter(dayAgo)) spent.day += s.sats;
    if (s.paidAt.isAfter(hourAgo)) ++spent.hour;
    spent.week += s.sats;
  }
  return spent;
}

std::string AgentTools::utcText(const DateTime& time) { return time.toUtc().toIso8601String(); }

// Always eight decimals: 150000000 gives "1.50000000" and 1 gives "0.00000001". The longest 64-bit
// amount takes 21 characters with its sign, well within the buffer.
std::string AgentTools::bsvText(std::int64_t sats) {
  char out[48];
  std::snprintf(out, sizeof out, "%.8f", static_cast<double>(sats) / 100000000.0);
  return out;
}

// Not a coroutine: the entry is filled before the function returns, so client and wallet need to
// last only for the call itself. The detail is stored in the entry's payeeName.
Future<AgentCall> AgentTools::log(const AgentClient& client, const WalletInfo& wallet, std::string tool,
                                  AgentCallResult result, std::string summary, std::optional<std::string> detail,
                                  LogParts parts) {
  AgentCall entry;
  entry.at = loopNow().toLocal();
  entry.clientId = client.id;
  entry.clientName = client.name;
  entry.walletId = wallet.walletId;
  entry.tool = std::move(tool);
  entry.setResult(result);
  entry.summary = std::move(summary);
  entry.payeeName = std::move(detail);
  entry.payeeId = std::move(parts.payeeId);
  entry.amountSats = parts.amountSats;
  entry.reason = std::move(parts.reason);
  entry.agentReason = std::move(parts.agentReason);
  entry.requestId = std::move(parts.requestId);
  if (parts.check) entry.check = parts.check->encode();
  if (parts.payee) entry.payee = parts.payee->encode();
  return s_.calls->add(std::move(entry));
}

Future<AgentTools::Spent> AgentTools::spent(std::string walletId) {
  // The clock is read once and used for both the query and the sum, so the week asked for, 604,800
  // seconds, and the day and hour within it end at the same moment.
  const DateTime now = loopNow();
  auto reading = s_.calls->spendsSince(std::move(walletId), now - Duration::seconds(604800));
  const std::vector<PastSpend> spends = co_await reading;
  co_return sum(spends, now);
}

// The wallet reference is read only before the first wait. Code that uses it later would need the
// caller to keep the wallet alive until the future is done.
Future<std::vector<AgentTools::PaymentRow>> AgentTools::history(const WalletInfo& wallet) {
  auto reading = s_.environment->payments(wallet.walletId);
  std::vector<TransactionInfo> transactions = co_await reading;
  auto listing = s_.environment->contacts();
  const std::vector<Contact> contacts = co_await listing;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> names;
  names.reserve(contacts.size());
  // Names sit behind shared pointers so that all rows of one contact share a single string. If two
  // contacts have the same peerId, the later one wins.
  for (const Contact& c : contacts) names.insert_or_assign(c.peerId, std::make_shared<const std::string>(agentContactName(c)));
  const auto ownWallets = std::make_shared<const std::string>("one of the owner's own wallets");
  // Newest first; stable, so payments of one time keep the wallet's order.
  // The order is found on (time, position) pairs and each transaction moved
  // once.
  std::vector<std::pair<std::int64_t, std::uint32_t>> order;
  order.reserve(transactions.size());
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    order.emplace_back(transactions[i].time.microsecondsSinceEpoch(), static_cast<std::uint32_t>(i));
  }
  // Compares the time alone, which lets the stable sort keep the given order for equal times.
  // Times 5, 9 and 9 at positions 0, 1 and 2 come out as positions 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<PaymentRow> rows;
  rows.reserve(transactions.size());
  for (const auto& [time, index] : order) {
    // Each position occurs once in the order, so no transaction is moved twice. From here on the
    // transactions vector holds emptied entries and must not be read.
    PaymentRow row{std::move(transactions[index]), nullptr};
    if (row.tx.counterpartyMarker && !row.tx.counterpartyMarker->empty()) {
      const std::string& id = *row.tx.counterpartyMarker;
      if (id.starts_with("self:")) {
        // A marker that matches no contact leaves counterparty null, and paymentMap then sends the
        // raw id without a name.
        row.counterparty = ownWallets;
      } else if (auto found = names.find(id); found != names.end()) {
        row.counterparty = found->second;
      }
    }
    rows.push_back(std::move(row));
  }
  co_return rows;
}

// The amount is sent without a sign and direction tells which way it went. The optional keys are
// left out when there is nothing to say, not sent empty, so a reader has to test for them. The
// reserve of 11 is the count with all of them present.
Value AgentTools::paymentMap(const PaymentRow& row) {
  const TransactionInfo& tx = row.tx;
  ValueMapBuilder map;
  map.reserve(11);
  map.set("currency", "BSV");
  map.set("txid", tx.txid);
  map.set("direction", tx.isIncoming ? "in" : "out");
  map.set("amount_sats", tx.amount.abs().toInt64());
  map.set("status", tx.status);
  map.set("confirmations", tx.confirmations);
  map.set("time", utcText(tx.time));
  if (tx.counterpartyMarker && !tx.counterpartyMarker->empty()) map.set("counterparty_id", *tx.counterpartyMarker);
  if (row.counterparty) map.set("counterparty", *row.counterparty);
  if (tx.note && !tx.note->empty()) {
    map.set("note", *tx.note);
    if (std::optional<std::string> ref = PaymentRequestRef::inNote(*tx.note)) map.set("request_ref", *ref);
  }
  return std::move(map).buildValue();
}

// The same row as a phrase: the direction, the unsigned amount, then "from" or "to" with the name.
// The last part is dropped when the other side has no known name.
std::string AgentTools::paymentWords(const PaymentRow& row) {
  std::string words = row.tx.isIncoming ? "in " : "out ";
  words += l10n::englishSatoshisOfBsv(row.tx.amount.abs());
  if (row.counterparty) {
    words += row.tx.isIncoming ? " from " : " to ";
    words += *row.counterparty;
  }
  return words;
}

}  // namespace qm::app::agent
