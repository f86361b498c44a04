#include "app/agent/agent_tools.h"

#include <cmath>
#include <utility>

#include "app/services/payment_key_text.h"

namespace qm::app::agent {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::size_t capOf(std::string_view key) {
  if (key == "to") return AgentTools::kToCap;
  if (key == "reason" || key == "note") return AgentTools::kReasonCap;
  if (key == "request_id") return AgentTools::kRequestIdCap;
  return AgentTools::kOtherTextCap;
}

}  // namespace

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
  };
  return table;
}

std::shared_ptr<AgentTools> AgentTools::create(Services services) {
  return std::shared_ptr<AgentTools>(new AgentTools(std::move(services)));
}

AgentTools::AgentTools(Services services) : s_(std::move(services)), payLane(makeReadyFuture()) {}

AgentTools::~AgentTools() = default;

const Value* AgentTools::ToolCall::arg(std::string_view key) const {
  return arguments.isMap() ? arguments.asMap().find(key) : nullptr;
}

std::optional<std::string> AgentTools::text(const Value* value) {
  if (value == nullptr || !value->isText()) return std::nullopt;
  const std::string_view t = trimmed(value->asText());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::int64_t> AgentTools::integer(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->isInt()) return value->asInt();
  if (!value->isDouble()) return std::nullopt;
  const double d = value->asDouble();
  // 2^63 itself is no int64; every double below it is.
  if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(d);
}

std::optional<DateTime> AgentTools::date(const Value* value) {
  const std::optional<std::string> t = text(value);
  if (!t) return std::nullopt;
  const std::optional<DateTime> parsed = DateTime::tryParse(*t);
  if (!parsed) return std::nullopt;
  if (t->size() <= 10) {
    // A calendar date names that day in UTC, wherever the computer is.
    return DateTime::utc(parsed->year(), parsed->month(), parsed->day());
  }
  return parsed->toUtc();
}

std::optional<AgentToolResult> AgentTools::overCap(const Value& arguments) {
  if (!arguments.isMap()) return std::nullopt;
  for (const auto& [key, value] : arguments.asMap()) {
    if (!value.isText()) continue;
    const std::size_t cap = capOf(key);
    if (value.asText().size() > cap) {
      return error(key + " is too long: at most " + std::to_string(cap) + " bytes.");
    }
  }
  return std::nullopt;
}

AgentToolResult AgentTools::error(std::string text) { return AgentToolResult{std::move(text), std::nullopt, true}; }

std::optional<std::string> AgentTools::networkName() {
  return PaymentKeyText::networkName(s_.environment->network());
}

Future<AgentToolResult> AgentTools::call(AgentClient client, std::string name, Value arguments) {
  // The service may drop its tools while a call waits.
  const std::shared_ptr<AgentTools> self = shared_from_this();
  if (s_.access->paused()) co_return error(std::string(kPausedText));
  const std::optional<std::string> walletId = s_.access->walletId();
  if (!walletId) co_return error(std::string(kNoWalletText));
  auto finding = s_.environment->wallet(*walletId);
  std::optional<WalletInfo> wallet = co_await finding;
  if (!wallet) co_return error(std::string(kWalletGoneText));
  auto reading = s_.policies.policyFor(*walletId);
  std::optional<WalletPolicy> policy = co_await reading;
  if (!policy || policy->walletKind() != WalletKind::agent) co_return error(std::string(kNotAgentWalletText));
  if (std::optional<AgentToolResult> refused = overCap(arguments)) co_return std::move(*refused);
  for (const Route& route : routes()) {
    if (route.name != name) continue;
    auto running = (this->*route.run)(ToolCall{std::move(client), std::move(*wallet), std::move(*policy),
                                               std::move(arguments)});
    co_return co_await running;
  }
  co_return error("Unknown tool " + name);
}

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

}  // namespace qm::app::agent
