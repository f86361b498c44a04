#include "app/models/agent_call.h"

#include "platform/db/database.h"

namespace qm::app {

AgentCallResult agentCallResultByName(std::string_view name) {
  return wallet::enumByName(name, AgentCallResult::failed);
}

namespace agent_call_rows {

db::DbValue optionalValue(const std::optional<std::string>& v) { return v ? db::DbValue(*v) : db::DbValue(); }
db::DbValue optionalValue(const std::optional<std::int64_t>& v) { return v ? db::DbValue(*v) : db::DbValue(); }
db::DbValue optionalValue(const std::optional<std::vector<std::string>>& v) {
  return v ? db::DbValue(*v) : db::DbValue();
}

std::optional<std::string> optionalText(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  if (v.isNull()) return std::nullopt;
  return v.asText();
}

std::optional<std::int64_t> optionalInt(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  if (v.isNull()) return std::nullopt;
  return v.asInt();
}

std::optional<std::vector<std::string>> optionalList(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  if (v.isNull()) return std::nullopt;
  return v.asTextList();
}

}  // namespace agent_call_rows

const db::CollectionSchema& AgentCall::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      kCollection,
      {
          text("agentReason", true),
          integer("amountSats", true),
          dateTime("at"),
          text("check", true),
          text("clientId"),
          text("clientName"),
          text("payee", true),
          text("payeeId", true),
          text("payeeName", true),
          textList("problems", true),
          text("reason", true),
          text("requestId", true),
          text("result"),
          text("ruleCheck", true),
          text("summary"),
          text("tool"),
          text("txid", true),
          text("walletId"),
      },
      {
          db::IndexSchema{kIndexAt, {db::valuePart("at")}, false, false},
          db::IndexSchema{kIndexWalletId, {db::hashPart("walletId")}, false, false},
          db::IndexSchema{kIndexPayeeId, {db::hashPart("payeeId")}, false, false},
          db::IndexSchema{kIndexRequestId, {db::hashPart("requestId")}, false, false},
          db::IndexSchema{kIndexSpends,
                          {db::valuePart("walletId"), db::valuePart("at")},
                          false,
                          false,
                          "amountSats"},
      });
  return s;
}

const db::EntityType<AgentCall>& AgentCall::entityType() {
  using namespace agent_call_rows;
  static const db::EntityType<AgentCall> type{
      schema,
      [](const AgentCall& c, db::Row& r) {
        r.set("agentReason", optionalValue(c.agentReason))
            .set("amountSats", optionalValue(c.amountSats))
            .set("at", c.at.toUtc())
            .set("check", optionalValue(c.check))
            .set("clientId", c.clientId)
            .set("clientName", c.clientName)
            .set("payee", optionalValue(c.payee))
            .set("payeeId", optionalValue(c.payeeId))
            .set("payeeName", optionalValue(c.payeeName))
            .set("problems", optionalValue(c.problems))
            .set("reason", optionalValue(c.reason))
            .set("requestId", optionalValue(c.requestId))
            .set("result", c.result)
            .set("ruleCheck", optionalValue(c.ruleCheck))
            .set("summary", c.summary)
            .set("tool", c.tool)
            .set("txid", optionalValue(c.txid))
            .set("walletId", c.walletId);
      },
      [](const db::Row& r) {
        AgentCall c;
        c.id = r.id();
        c.agentReason = optionalText(r, "agentReason");
        c.amountSats = optionalInt(r, "amountSats");
        c.at = r.dateTime("at").toLocal();
        c.check = optionalText(r, "check");
        c.clientId = r.text("clientId");
        c.clientName = r.text("clientName");
        c.payee = optionalText(r, "payee");
        c.payeeId = optionalText(r, "payeeId");
        c.payeeName = optionalText(r, "payeeName");
        c.problems = optionalList(r, "problems");
        c.reason = optionalText(r, "reason");
        c.requestId = optionalText(r, "requestId");
        c.result = r.text("result");
        c.ruleCheck = optionalText(r, "ruleCheck");
        c.summary = r.text("summary");
        c.tool = r.text("tool");
        c.txid = optionalText(r, "txid");
        c.walletId = r.text("walletId");
        return c;
      },
      [](const AgentCall& c) { return c.id; },
      [](AgentCall& c, std::int64_t id) { c.id = id; },
      // Every tool call writes one: bound straight into the insert
      // statement, without building a row.
      [](const AgentCall& c, db::RowBinder& b) {
        static const struct {
          std::size_t agentReason, amountSats, at, check, clientId, clientName, payee, payeeId, payeeName, problems,
              reason, requestId, result, ruleCheck, summary, tool, txid, walletId;
        } n{schema().requireProperty("agentReason"), schema().requireProperty("amountSats"),
            schema().requireProperty("at"),          schema().requireProperty("check"),
            schema().requireProperty("clientId"),    schema().requireProperty("clientName"),
            schema().requireProperty("payee"),       schema().requireProperty("payeeId"),
            schema().requireProperty("payeeName"),   schema().requireProperty("problems"),
            schema().requireProperty("reason"),      schema().requireProperty("requestId"),
            schema().requireProperty("result"),      schema().requireProperty("ruleCheck"),
            schema().requireProperty("summary"),     schema().requireProperty("tool"),
            schema().requireProperty("txid"),        schema().requireProperty("walletId")};
        auto text = [&b](std::size_t property, const std::optional<std::string>& v) {
          if (v) {
            b.text(property, *v);
          } else {
            b.null(property);
          }
        };
        text(n.agentReason, c.agentReason);
        if (c.amountSats) {
          b.integer(n.amountSats, *c.amountSats);
        } else {
          b.null(n.amountSats);
        }
        b.dateTime(n.at, c.at.toUtc());
        text(n.check, c.check);
        b.text(n.clientId, c.clientId).text(n.clientName, c.clientName);
        text(n.payee, c.payee);
        text(n.payeeId, c.payeeId);
        text(n.payeeName, c.payeeName);
        if (c.problems) {
          b.value(n.problems, db::DbValue(*c.problems));
        } else {
          b.null(n.problems);
        }
        text(n.reason, c.reason);
        text(n.requestId, c.requestId);
        b.text(n.result, c.result);
        text(n.ruleCheck, c.ruleCheck);
        b.text(n.summary, c.summary).text(n.tool, c.tool);
        text(n.txid, c.txid);
        b.text(n.walletId, c.walletId);
      },
  };
  return type;
}

db::Query AgentCall::whereWalletIdEqualTo(db::Database& database, const std::string& walletId) {
  return agentCalls(database).where(kIndexWalletId, db::WhereClause::equalTo({walletId}));
}

db::Query AgentCall::wherePayeeIdEqualTo(db::Database& database, const std::string& payeeId) {
  return agentCalls(database).where(kIndexPayeeId, db::WhereClause::equalTo({payeeId}));
}

db::Query AgentCall::whereRequestIdEqualTo(db::Database& database, const std::string& requestId) {
  return agentCalls(database).where(kIndexRequestId, db::WhereClause::equalTo({requestId}));
}

db::Query AgentCall::whereAtGreaterThan(db::Database& database, const DateTime& at) {
  return agentCalls(database).where(kIndexAt, db::WhereClause::greaterThan({}, at.toUtc()));
}

db::Filter AgentCall::walletIdEqualTo(const std::string& walletId) {
  return db::Filter::equalTo("walletId", walletId);
}

db::Filter AgentCall::atGreaterThan(const DateTime& at) { return db::Filter::greaterThan("at", at.toUtc()); }

db::Query& AgentCall::sortByAtDesc(db::Query& query) { return query.sortBy("at", true); }

db::Collection<AgentCall> agentCalls(db::Database& database) { return database.collection(AgentCall::entityType()); }

}  // namespace qm::app
