#include "app/models/payment_request.h"

#include <algorithm>

#include "platform/db/database.h"
#include "platform/log/errors.h"

namespace qm::app {

PaymentRequestStatus paymentRequestStatusByName(std::string_view name) {
  return wallet::enumByName(name, PaymentRequestStatus::open);
}

std::vector<std::string> PaymentRequest::otherWalletIds() const {
  std::vector<std::string> out;
  for (const auto& w : paidWalletIds) {
    if (w == walletId) continue;
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  }
  return out;
}

bool PaymentRequest::paidLate() const {
  if (requestStatus() != PaymentRequestStatus::paid || !paidAt) return false;
  if (paidAt->isAfter(expiresAt)) return true;
  return cancelledAt && paidAt->isAfter(*cancelledAt);
}

namespace {

db::DbValue paymentRequestOptional(const std::optional<std::string>& v) { return v ? db::DbValue(*v) : db::DbValue(); }
db::DbValue paymentRequestOptional(const std::optional<std::int64_t>& v) {
  return v ? db::DbValue(*v) : db::DbValue();
}
db::DbValue paymentRequestOptional(const std::optional<DateTime>& v) { return v ? db::DbValue(*v) : db::DbValue(); }

std::optional<std::string> paymentRequestText(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  if (v.isNull()) return std::nullopt;
  return v.asText();
}

std::optional<std::int64_t> paymentRequestInt(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  if (v.isNull()) return std::nullopt;
  return v.asInt();
}

std::optional<DateTime> paymentRequestTime(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  if (v.isNull()) return std::nullopt;
  return v.asDateTime().toLocal();
}

std::vector<std::string> paymentRequestList(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  return v.isNull() ? std::vector<std::string>{} : v.asTextList();
}

void paymentRequestRequire(const std::string& value, const char* name) {
  if (value.empty()) throw ArgumentError(name, "must be set before the request is stored", "");
}

}  // namespace

const db::CollectionSchema& PaymentRequest::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "PaymentRequest",
      {
          integer("amountSats", true),
          dateTime("cancelledAt", true),
          text("clientId", true),
          text("clientName", true),
          text("clientRequestId", true),
          dateTime("createdAt"),
          dateTime("expiresAt"),
          text("link"),
          text("note", true),
          dateTime("paidAt", true),
          withDefault(integer("paidSats"), std::int64_t{0}),
          textList("paidTxids"),
          textList("paidWalletIds"),
          text("ref"),
          withDefault(text("status"), "open"),
          text("walletId"),
      },
      {
          db::IndexSchema{kIndexRef, {db::hashPart("ref")}, true, false},
          db::IndexSchema{kIndexWalletId, {db::hashPart("walletId")}, false, false},
          db::IndexSchema{kIndexCreatedAt, {db::valuePart("createdAt")}, false, false},
          db::IndexSchema{kIndexClientRequestId, {db::hashPart("clientRequestId")}, false, false},
          db::IndexSchema{kIndexStatus, {db::hashPart("status")}, false, false},
      });
  return s;
}

const db::EntityType<PaymentRequest>& PaymentRequest::entityType() {
  static const db::EntityType<PaymentRequest> type{
      schema,
      [](const PaymentRequest& p, db::Row& r) {
        paymentRequestRequire(p.ref, "ref");
        paymentRequestRequire(p.walletId, "walletId");
        paymentRequestRequire(p.link, "link");
        r.set("amountSats", paymentRequestOptional(p.amountSats))
            .set("cancelledAt", paymentRequestOptional(p.cancelledAt))
            .set("clientId", paymentRequestOptional(p.clientId))
            .set("clientName", paymentRequestOptional(p.clientName))
            .set("clientRequestId", paymentRequestOptional(p.clientRequestId))
            .set("createdAt", p.createdAt)
            .set("expiresAt", p.expiresAt)
            .set("link", p.link)
            .set("note", paymentRequestOptional(p.note))
            .set("paidAt", paymentRequestOptional(p.paidAt))
            .set("paidSats", p.paidSats)
            .set("paidTxids", p.paidTxids)
            .set("paidWalletIds", p.paidWalletIds)
            .set("ref", p.ref)
            .set("status", p.status)
            .set("walletId", p.walletId);
      },
      [](const db::Row& r) {
        PaymentRequest p;
        p.id = r.id();
        p.amountSats = paymentRequestInt(r, "amountSats");
        p.cancelledAt = paymentRequestTime(r, "cancelledAt");
        p.clientId = paymentRequestText(r, "clientId");
        p.clientName = paymentRequestText(r, "clientName");
        p.clientRequestId = paymentRequestText(r, "clientRequestId");
        p.createdAt = r.dateTime("createdAt").toLocal();
        p.expiresAt = r.dateTime("expiresAt").toLocal();
        p.link = r.text("link");
        p.note = paymentRequestText(r, "note");
        p.paidAt = paymentRequestTime(r, "paidAt");
        p.paidSats = r.integer("paidSats");
        p.paidTxids = paymentRequestList(r, "paidTxids");
        p.paidWalletIds = paymentRequestList(r, "paidWalletIds");
        p.ref = r.text("ref");
        p.status = r.text("status");
        p.walletId = r.text("walletId");
        return p;
      },
      [](const PaymentRequest& p) { return p.id; },
      [](PaymentRequest& p, std::int64_t id) { p.id = id; },
  };
  return type;
}

db::Query PaymentRequest::whereRefEqualTo(db::Database& database, const std::string& ref) {
  return paymentRequests(database).where(kIndexRef, db::WhereClause::equalTo({ref}));
}

db::Query PaymentRequest::whereWalletIdEqualTo(db::Database& database, const std::string& walletId) {
  return paymentRequests(database).where(kIndexWalletId, db::WhereClause::equalTo({walletId}));
}

db::Query PaymentRequest::whereClientRequestIdEqualTo(db::Database& database, const std::string& clientRequestId) {
  return paymentRequests(database).where(kIndexClientRequestId, db::WhereClause::equalTo({clientRequestId}));
}

db::Filter PaymentRequest::walletIdEqualTo(const std::string& walletId) {
  return db::Filter::equalTo("walletId", walletId);
}

db::Query& PaymentRequest::sortByCreatedAtDesc(db::Query& query) { return query.sortBy("createdAt", true); }

std::optional<PaymentRequest> PaymentRequest::findByClientRequestId(db::Database& database,
                                                                    const std::string& clientRequestId,
                                                                    const std::string& walletId) {
  db::Query q = whereClientRequestIdEqualTo(database, clientRequestId);
  q.filter(walletIdEqualTo(walletId));
  return paymentRequests(database).findFirst(q);
}

db::Collection<PaymentRequest> paymentRequests(db::Database& database) {
  return database.collection(PaymentRequest::entityType());
}

}  // namespace qm::app
