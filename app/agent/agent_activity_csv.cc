// The export of the call log as CSV text, one row per call under a header
// row. Every cell a spreadsheet would take for a formula is defused: several
// columns hold texts the agent chose (its request id and reason, and the
// payee and rule-check texts built from what it asked to pay), and a cell
// that begins with "=", "+", "-", "@", a tab or a carriage return is run as a
// formula by common spreadsheets. Such a cell gets a "'" in front. The
// amount is an integer this program writes and stays as it is, sign and all.
// A cell holding a carriage return is quoted as one holding a line feed is:
// readers that end a line at a bare carriage return would split the row.

#include <string_view>

#include "app/agent/agent_activity_feed.h"

namespace qm::app::agent {

namespace agent_activity_csv_detail {

bool formulaLeading(std::string_view text) {
  if (text.empty()) return false;
  const char c = text.front();
  return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

void appendCell(std::string& out, std::string_view text, bool defuse) {
  std::string cell;
  if (defuse && formulaLeading(text)) cell += '\'';
  cell += text;
  if (cell.find_first_of("\",\n\r") == std::string::npos) {
    out += cell;
    return;
  }
  out += '"';
  for (const char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void appendCell(std::string& out, const std::optional<std::string>& text) {
  appendCell(out, text ? std::string_view(*text) : std::string_view(), true);
}

}  // namespace agent_activity_csv_detail

std::string AgentActivityFeed::csv(const std::vector<AgentCall>& calls,
                                   const std::function<std::string(const AgentCall&)>& payeeText,
                                   const std::function<std::string(const AgentCall&)>& ruleCheckText) {
  using agent_activity_csv_detail::appendCell;
  std::string out = "time,agent,tool,result,amount_sats,payee,request_id,txid,agent_reason,rule_check\n";
  for (const AgentCall& call : calls) {
    appendCell(out, call.at.toUtc().toIso8601String(), true);
    out += ',';
    appendCell(out, call.clientName, true);
    out += ',';
    appendCell(out, call.tool, true);
    out += ',';
    appendCell(out, call.result, true);
    out += ',';
    if (call.amountSats) out += std::to_string(*call.amountSats);
    out += ',';
    appendCell(out, payeeText ? payeeText(call) : std::string(), true);
    out += ',';
    appendCell(out, call.requestId);
    out += ',';
    appendCell(out, call.txid);
    out += ',';
    appendCell(out, call.agentReason);
    out += ',';
    appendCell(out, ruleCheckText ? ruleCheckText(call) : std::string(), true);
    out += '\n';
  }
  return out;
}

}  // namespace qm::app::agent
