#include "app/models/payment_anchor.h"

#include "app/models/signed_record_text.h"
#include "platform/db/database.h"
#include "runtime/db_write_scope.h"
#include "wallet/storage/storage_json.h"

namespace qm::app {

namespace {

// A new row of the issue, with its key lower-cased, created at `now`.
PaymentAnchor anchorRowOf(const PaymentAnchorIssue& issue, DateTime now) {
  PaymentAnchor row;
  row.anchorPublicKey = lowerAscii(issue.anchorPublicKey);
  row.anchorContextHex = issue.anchorContextHex;
  row.identityPublicKey = issue.identityPublicKey;
  row.epoch = issue.epoch;
  row.walletId = issue.walletId;
  row.networkType = issue.networkType;
  row.isCurrent = false;
  row.createdAt = now;
  return row;
}

// Runs `write` (which returns the row it wrote) in a write transaction of
// the instance.
template <class F>
Future<PaymentAnchor> anchorWrite(const std::shared_ptr<db::Database>& database, F write) {
  return runtime::DbWriteScope::run(database, [database, write]() { return makeReadyFuture(write(*database)); });
}

}  // namespace

const db::CollectionSchema& PaymentAnchor::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "PaymentAnchor",
      {text("anchorContextHex"), text("anchorPublicKey"), dateTime("createdAt"), integer("epoch"),
       text("identityPublicKey"), flag("isCurrent"), text("networkType"), dateTime("retiredAt", true),
       text("walletId")},
      {
          db::IndexSchema{kIndexKeyNetwork, {db::hashPart("anchorPublicKey"), db::hashPart("networkType")}, true, true},
          db::IndexSchema{kIndexIdentity, {db::hashPart("identityPublicKey")}},
          db::IndexSchema{kIndexWalletId, {db::hashPart("walletId")}},
          db::IndexSchema{kIndexIsCurrent, {db::valuePart("isCurrent")}},
      });
  return s;
}

const db::EntityType<PaymentAnchor>& PaymentAnchor::entityType() {
  static const db::EntityType<PaymentAnchor> type{
      schema,
      [](const PaymentAnchor& e, db::Row& r) {
        r.set("anchorContextHex", e.anchorContextHex)
            .set("anchorPublicKey", e.anchorPublicKey)
            .set("createdAt", e.createdAt)
            .set("epoch", e.epoch)
            .set("identityPublicKey", e.identityPublicKey)
            .set("isCurrent", e.isCurrent)
            .set("networkType", e.networkType)
            .set("retiredAt", wallet::dbOptional(e.retiredAt))
            .set("walletId", e.walletId);
      },
      [](const db::Row& r) {
        PaymentAnchor e;
        e.id = r.id();
        e.anchorContextHex = r.text("anchorContextHex");
        e.anchorPublicKey = r.text("anchorPublicKey");
        e.createdAt = r.dateTime("createdAt");
        e.epoch = r.integer("epoch");
        e.identityPublicKey = r.text("identityPublicKey");
        e.isCurrent = r.flag("isCurrent");
        e.networkType = r.text("networkType");
        e.retiredAt = wallet::rowOptionalTime(r, "retiredAt");
        e.walletId = r.text("walletId");
        return e;
      },
      [](const PaymentAnchor& e) { return e.id; },
      [](PaymentAnchor& e, std::int64_t id) { e.id = id; },
  };
  return type;
}

db::Collection<PaymentAnchor> paymentAnchors(db::Database& database) {
  return database.collection(PaymentAnchor::entityType());
}

db::Query PaymentAnchorQuery::anchorPublicKeyNetworkTypeEqualTo(db::Database& database,
                                                                const std::string& anchorPublicKey,
                                                                const std::string& networkType) {
  return paymentAnchors(database).where(PaymentAnchor::kIndexKeyNetwork,
                                        db::WhereClause::equalTo({anchorPublicKey, networkType}));
}

db::Query PaymentAnchorQuery::anchorPublicKeyEqualToAnyNetworkType(db::Database& database,
                                                                   const std::string& anchorPublicKey) {
  return paymentAnchors(database).where(PaymentAnchor::kIndexKeyNetwork, db::WhereClause::equalTo({anchorPublicKey}));
}

db::Filter PaymentAnchorQuery::identityPublicKeyEqualTo(const std::string& value) {
  return db::Filter::equalTo("identityPublicKey", value);
}
db::Filter PaymentAnchorQuery::networkTypeEqualTo(const std::string& value) {
  return db::Filter::equalTo("networkType", value);
}
db::Filter PaymentAnchorQuery::isCurrentEqualTo(bool value) { return db::Filter::equalTo("isCurrent", value); }
db::Filter PaymentAnchorQuery::retiredAtIsNull() { return db::Filter::isNull("retiredAt"); }

std::int64_t PaymentAnchorQuery::latestEpoch(db::Database& database, const std::string& identityPublicKey) {
  auto anchors = paymentAnchors(database);
  auto q = anchors.query();
  q.filter(identityPublicKeyEqualTo(identityPublicKey)).sortBy("epoch", true);
  const auto first = anchors.findFirst(q);
  return first ? first->epoch : -1;
}

std::optional<PaymentAnchor> PaymentAnchorQuery::currentAnchor(db::Database& database,
                                                               const std::string& identityPublicKey,
                                                               const std::string& networkType) {
  auto anchors = paymentAnchors(database);
  auto q = anchors.query();
  q.filter(identityPublicKeyEqualTo(identityPublicKey)).filter(networkTypeEqualTo(networkType)).filter(
      isCurrentEqualTo(true));
  return anchors.findFirst(q);
}

std::vector<PaymentAnchor> PaymentAnchorQuery::walletAnchors(db::Database& database,
                                                             const std::string& identityPublicKey,
                                                             const std::string& networkType) {
  auto anchors = paymentAnchors(database);
  auto q = anchors.query();
  q.filter(identityPublicKeyEqualTo(identityPublicKey))
      .filter(networkTypeEqualTo(networkType))
      .filter(isCurrentEqualTo(false))
      .filter(retiredAtIsNull());
  return anchors.findAll(q);
}

std::optional<PaymentAnchor> PaymentAnchorQuery::rowOfKey(db::Database& database, const std::string& anchorPublicKey,
                                                          const std::string& networkType) {
  return paymentAnchors(database).findFirst(
      anchorPublicKeyNetworkTypeEqualTo(database, lowerAscii(anchorPublicKey), networkType));
}

std::optional<std::string> PaymentAnchorQuery::anchorContextOfKey(db::Database& database,
                                                                  const std::string& anchorPublicKey) {
  const auto row =
      paymentAnchors(database).findFirst(anchorPublicKeyEqualToAnyNetworkType(database, lowerAscii(anchorPublicKey)));
  if (!row) return std::nullopt;
  return row->anchorContextHex;
}

Future<PaymentAnchor> PaymentAnchorRows::publishCurrent(std::shared_ptr<db::Database> database,
                                                        PaymentAnchorIssue issue, DateTime now) {
  return anchorWrite(database, [issue, now](db::Database& db) {
    auto anchors = paymentAnchors(db);
    const std::string key = lowerAscii(issue.anchorPublicKey);
    auto q = anchors.query();
    q.filter(PaymentAnchorQuery::identityPublicKeyEqualTo(issue.identityPublicKey))
        .filter(PaymentAnchorQuery::networkTypeEqualTo(issue.networkType))
        .filter(PaymentAnchorQuery::isCurrentEqualTo(true));
    std::vector<PaymentAnchor> retiring;
    for (PaymentAnchor& row : anchors.findAll(q)) {
      if (row.anchorPublicKey == key) continue;
      row.isCurrent = false;
      row.retiredAt = now;
      retiring.push_back(std::move(row));
    }
    if (!retiring.empty()) anchors.putAll(retiring, db::BatchScope::transaction);
    PaymentAnchor row = PaymentAnchorQuery::rowOfKey(db, key, issue.networkType).value_or(anchorRowOf(issue, now));
    row.walletId = issue.walletId;
    row.isCurrent = true;
    row.retiredAt.reset();
    anchors.put(row);
    return row;
  });
}

Future<PaymentAnchor> PaymentAnchorRows::recordWalletAnchor(std::shared_ptr<db::Database> database,
                                                            PaymentAnchorIssue issue, DateTime now) {
  return anchorWrite(database, [issue, now](db::Database& db) {
    PaymentAnchor row = PaymentAnchorQuery::rowOfKey(db, issue.anchorPublicKey, issue.networkType)
                            .value_or(anchorRowOf(issue, now));
    row.walletId = issue.walletId;
    row.retiredAt.reset();
    paymentAnchors(db).put(row);
    return row;
  });
}

Future<PaymentAnchor> PaymentAnchorRows::recordRetired(std::shared_ptr<db::Database> database,
                                                       PaymentAnchorIssue issue, DateTime now) {
  return anchorWrite(database, [issue, now](db::Database& db) {
    if (auto existing = PaymentAnchorQuery::rowOfKey(db, issue.anchorPublicKey, issue.networkType)) return *existing;
    PaymentAnchor row = anchorRowOf(issue, now);
    row.retiredAt = now;
    paymentAnchors(db).put(row);
    return row;
  });
}

}  // namespace qm::app
