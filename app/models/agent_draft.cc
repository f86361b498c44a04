#include "app/models/agent_draft.h"

#include "platform/db/database.h"

namespace qm::app {

AgentDraftStatus agentDraftStatusByName(std::string_view name) {
  return wallet::enumByName(name, AgentDraftStatus::waiting);
}

namespace agent_draft_rows {

db::DbValue optionalValue(const std::optional<std::string>& v) { return v ? db::DbValue(*v) : db::DbValue(); }
db::DbValue optionalValue(const std::optional<DateTime>& v) { return v ? db::DbValue(v->toUtc()) : db::DbValue(); }
db::DbValue optionalValue(const std::optional<std::vector<std::string>>& v) {
  return v ? db::DbValue(*v) : db::DbValue();
}

std::optional<std::string> optionalText(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  if (v.isNull()) return std::nullopt;
  return v.asText();
}

std::optional<DateTime> optionalTime(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  if (v.isNull()) return std::nullopt;
  return v.asDateTime().toLocal();
}

std::optional<std::vector<std::string>> optionalList(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  if (v.isNull()) return std::nullopt;
  return v.asTextList();
}

}  // namespace agent_draft_rows

const db::CollectionSchema& AgentDraft::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      kCollection,
      {
          text("agentReason", true),
          integer("amountSats"),
          text("clientId"),
          text("clientName"),
          dateTime("createdAt"),
          dateTime("decidedAt", true),
          text("draftId"),
          text("error", true),
          dateTime("expiresAt"),
          text("note", true),
          text("payee", true),
          text("payeeId"),
          flag("payeeIsKey"),
          text("payeeName"),
          textList("problems", true),
          text("requestId", true),
          text("status"),
          text("to"),
          text("toWallet", true),
          text("txid", true),
          text("walletId"),
      },
      {
          db::IndexSchema{kIndexDraftId, {db::hashPart("draftId")}, true, false},
          db::IndexSchema{kIndexCreatedAt, {db::valuePart("createdAt")}, false, false},
          db::IndexSchema{kIndexWalletId, {db::hashPart("walletId")}, false, false},
          db::IndexSchema{kIndexRequestId, {db::hashPart("requestId")}, false, false},
          db::IndexSchema{kIndexStatus, {db::hashPart("status")}, false, false},
      });
  return s;
}

const db::EntityType<AgentDraft>& AgentDraft::entityType() {
  using namespace agent_draft_rows;
  static const db::EntityType<AgentDraft> type{
      schema,
      [](const AgentDraft& d, db::Row& r) {
        r.set("agentReason", optionalValue(d.agentReason))
            .set("amountSats", d.amountSats)
            .set("clientId", d.clientId)
            .set("clientName", d.clientName)
            .set("createdAt", d.createdAt.toUtc())
            .set("decidedAt", optionalValue(d.decidedAt))
            .set("draftId", d.draftId)
            .set("error", optionalValue(d.error))
            .set("expiresAt", d.expiresAt.toUtc())
            .set("note", optionalValue(d.note))
            .set("payee", optionalValue(d.payee))
            .set("payeeId", d.payeeId)
            .set("payeeIsKey", d.payeeIsKey)
            .set("payeeName", d.payeeName)
            .set("problems", optionalValue(d.problems))
            .set("requestId", optionalValue(d.requestId))
            .set("status", d.status)
            .set("to", d.to)
            .set("toWallet", optionalValue(d.toWallet))
            .set("txid", optionalValue(d.txid))
            .set("walletId", d.walletId);
      },
      [](const db::Row& r) {
        AgentDraft d;
        d.id = r.id();
        d.agentReason = optionalText(r, "agentReason");
        d.amountSats = r.integer("amountSats");
        d.clientId = r.text("clientId");
        d.clientName = r.text("clientName");
        d.createdAt = r.dateTime("createdAt").toLocal();
        d.decidedAt = optionalTime(r, "decidedAt");
        d.draftId = r.text("draftId");
        d.error = optionalText(r, "error");
        d.expiresAt = r.dateTime("expiresAt").toLocal();
        d.note = optionalText(r, "note");
        d.payee = optionalText(r, "payee");
        d.payeeId = r.text("payeeId");
        d.payeeIsKey = r.flag("payeeIsKey");
        d.payeeName = r.text("payeeName");
        d.problems = optionalList(r, "problems");
        d.requestId = optionalText(r, "requestId");
        d.status = r.text("status");
        d.to = r.text("to");
        d.toWallet = optionalText(r, "toWallet");
        d.txid = optionalText(r, "txid");
        d.walletId = r.text("walletId");
        return d;
      },
      [](const AgentDraft& d) { return d.id; },
      [](AgentDraft& d, std::int64_t id) { d.id = id; },
  };
  return type;
}

db::Query AgentDraft::whereDraftIdEqualTo(db::Database& database, const std::string& draftId) {
  return agentDrafts(database).where(kIndexDraftId, db::WhereClause::equalTo({draftId}));
}

db::Query AgentDraft::whereCreatedAtGreaterThan(db::Database& database, const DateTime& after) {
  return agentDrafts(database).where(kIndexCreatedAt, db::WhereClause::greaterThan({}, after.toUtc()));
}

db::Query AgentDraft::whereStatusEqualTo(db::Database& database, const std::string& status) {
  return agentDrafts(database).where(kIndexStatus, db::WhereClause::equalTo({status}));
}

db::Query AgentDraft::whereRequestIdEqualTo(db::Database& database, const std::string& requestId) {
  return agentDrafts(database).where(kIndexRequestId, db::WhereClause::equalTo({requestId}));
}

db::Filter AgentDraft::expiresAtLessThan(const DateTime& time) {
  return db::Filter::lessThan("expiresAt", time.toUtc());
}

db::Filter AgentDraft::walletIdEqualTo(const std::string& walletId) {
  return db::Filter::equalTo("walletId", walletId);
}

db::Query& AgentDraft::sortByCreatedAtDesc(db::Query& query) { return query.sortBy("createdAt", true); }

db::Query& AgentDraft::sortByCreatedAt(db::Query& query) { return query.sortBy("createdAt", false); }

db::Collection<AgentDraft> agentDrafts(db::Database& database) {
  return database.collection(AgentDraft::entityType());
}

}  // namespace qm::app
