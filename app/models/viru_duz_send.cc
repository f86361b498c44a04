/*
 * Moves a payment row through its stages and maps it to the database. A row starts in built, then
 * passes applyBroadcast and markDelivered, which change just the object in memory; store has to
 * follow for a change to last. The query helpers find rows again by payment id, status, output
 * flag or transaction id. The schema and the two row converters share property names as plain
 * text, so a renamed or added property must be changed in all three places.
 */
#include "app/models/viru_duz_send.h"

#include "app/models/recovery_ledger.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/db/database.h"
#include "runtime/db_write_scope.h"
#include "wallet/storage/storage_json.h"

namespace qm::app {

namespace {

// put comes first because it fills in the row's id, so both the recovery entry and the returned
// copy are made from the row as stored. The two writes belong to one transaction, which store
// opens around this call.
ViruDuzSend viruDuzStoreIn(db::Database& database, ViruDuzSend row) {
  viruDuzSends(database).put(row);
  RecoveryLedger::writeViruDuzSend(database, row);
  return row;
}

// An empty text counts as none, so applyBroadcast falls back to its fixed message instead of
// recording a blank error.
bool viruDuzHasText(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

// Resets the progress fields of whatever row is passed in, so leftovers from an earlier attempt do
// not survive. The id, the transaction id, the BEEF and the payment details pass through
// unchanged.
ViruDuzSend ViruDuzSend::built(ViruDuzSend payment, DateTime now) {
  payment.status = std::string(kStatusBuilt);
  payment.createdAt = now;
  payment.updatedAt = now;
  payment.outputIndexed = false;
  payment.messageId.reset();
  payment.deliveredAt.reset();
  payment.lastError.reset();
  payment.networkStatus.reset();
  return payment;
}

void ViruDuzSend::applyBroadcast(bool success, const std::optional<std::string>& reportedStatus,
                                 const std::optional<std::string>& error) {
  if (reportedStatus) networkStatus = reportedStatus;
  // Success is tested before the reported status, so a report of success leads to "broadcast"
  // whatever the status text says. A missing status never equals "REJECTED" and so ends in the
  // last branch.
  if (success) {
    status = std::string(kStatusBroadcast);
    lastError.reset();
  } else if (reportedStatus == "REJECTED") {
    status = std::string(kStatusFailed);
    lastError = viruDuzHasText(error) ? *error : std::string(kErrorRejected);
  } else {
    // The status is left alone here: a "built" row that fails with "timeout" stays "built" with
    // that text as its error, and isUnfinished still picks it up.
    lastError = viruDuzHasText(error) ? *error : std::string(kErrorNotBroadcast);
  }
}

// Setting outputIndexed together with the status is what ends the work; "delivered" without it
// would still count as needing redelivery. updatedAt is not touched, since store stamps it.
void ViruDuzSend::markDelivered(std::string deliveredMessageId, DateTime now) {
  status = std::string(kStatusDelivered);
  messageId = std::move(deliveredMessageId);
  outputIndexed = true;
  deliveredAt = now;
  lastError.reset();
  beefBase64.reset();
}

// "failed" matches none of the three conditions and is therefore final, as is any status text this
// code does not know.
bool ViruDuzSend::isUnfinished() const {
  return status == kStatusBuilt || status == kStatusBroadcast || needsRedelivery();
}

bool ViruDuzSend::isOn(std::string_view network) const {
  // Both sides are reduced to their canonical names, so a row saved as "main" belongs to
  // "mainnet".
  return bsv::NetworkName::canonical(std::string_view(networkType)) == bsv::NetworkName::canonical(network);
}

const db::CollectionSchema& ViruDuzSend::schema() {
  using namespace db::prop;
  // Built once, on the first call. A true after a name marks an optional property, and these must
  // be the same ones the converters below treat as optional. The two true flags on the paymentId
  // index make it unique and replacing; the other indexes allow many rows per value.
  static const db::CollectionSchema s(
      "ViruDuzSend",
      {text("address"), integer("amountSats"), text("beefBase64", true), dateTime("createdAt"),
       dateTime("deliveredAt", true), text("derivationPrefix"), text("derivationSuffix"), text("description", true),
       text("lastError", true), text("messageId", true), text("networkStatus", true), text("networkType"),
       flag("outputIndexed"), text("paymentId"), text("recipientIdentityKey"), text("status"), text("txid", true),
       dateTime("updatedAt"), text("walletId")},
      {
          db::IndexSchema{kIndexPaymentId, {db::hashPart("paymentId")}, true, true},
          db::IndexSchema{kIndexRecipientIdentityKey, {db::hashPart("recipientIdentityKey")}},
          db::IndexSchema{kIndexTxid, {db::hashPart("txid")}},
          db::IndexSchema{kIndexStatus, {db::hashPart("status")}},
      });
  return s;
}

const db::EntityType<ViruDuzSend>& ViruDuzSend::entityType() {
  static const db::EntityType<ViruDuzSend> type{
      schema,
      [](const ViruDuzSend& e, db::Row& r) {
        // The row id is not written here, as the collection reads and sets it through the last two
        // functions. Optional fields pass through dbOptional so that none is stored as null and
        // reads back as none.
        r.set("address", e.address)
            .set("amountSats", e.amountSats)
            .set("beefBase64", wallet::dbOptional(e.beefBase64))
            .set("createdAt", e.createdAt)
            .set("deliveredAt", wallet::dbOptional(e.deliveredAt))
            .set("derivationPrefix", e.derivationPrefix)
            .set("derivationSuffix", e.derivationSuffix)
            .set("description", wallet::dbOptional(e.description))
            .set("lastError", wallet::dbOptional(e.lastError))
            .set("messageId", wallet::dbOptional(e.messageId))
            .set("networkStatus", wallet::dbOptional(e.networkStatus))
            .set("networkType", e.networkType)
            .set("outputIndexed", e.outputIndexed)
            .set("paymentId", e.paymentId)
            .set("recipientIdentityKey", e.recipientIdentityKey)
            .set("status", e.status)
            .set("txid", wallet::dbOptional(e.txid))
            .set("updatedAt", e.updatedAt)
            .set("walletId", e.walletId);
      },
      [](const db::Row& r) {
        ViruDuzSend e;
        e.id = r.id();
        e.address = r.text("address");
        e.amountSats = r.integer("amountSats");
        e.beefBase64 = wallet::rowOptionalText(r, "beefBase64");
        e.createdAt = r.dateTime("createdAt");
        e.deliveredAt = wallet::rowOptionalTime(r, "deliveredAt");
        e.derivationPrefix = r.text("derivationPrefix");
        e.derivationSuffix = r.text("derivationSuffix");
        e.description = wallet::rowOptionalText(r, "description");
        e.lastError = wallet::rowOptionalText(r, "lastError");
        e.messageId = wallet::rowOptionalText(r, "messageId");
        e.networkStatus = wallet::rowOptionalText(r, "networkStatus");
        e.networkType = r.text("networkType");
        e.outputIndexed = r.flag("outputIndexed");
        e.paymentId = r.text("paymentId");
        e.recipientIdentityKey = r.text("recipientIdentityKey");
        e.status = r.text("status");
        e.txid = wallet::rowOptionalText(r, "txid");
        e.updatedAt = r.dateTime("updatedAt");
        e.walletId = r.text("walletId");
        return e;
      },
      [](const ViruDuzSend& e) { return e.id; },
      [](ViruDuzSend& e, std::int64_t id) { e.id = id; },
  };
  return type;
}

db::Query ViruDuzSend::paymentIdEqualTo(const db::Collection<ViruDuzSend>& c, const std::string& paymentId) {
  return c.where(kIndexPaymentId, db::WhereClause::equalTo({paymentId}));
}

// The query is taken by value, narrowed and returned, so these helpers can be nested. "delivered"
// here followed by outputIndexedEqualTo with false gives the rows that needsRedelivery describes.
db::Query ViruDuzSend::statusEqualTo(db::Query q, const std::string& status) {
  q.filter(db::Filter::equalTo("status", status));
  return q;
}

db::Query ViruDuzSend::outputIndexedEqualTo(db::Query q, bool outputIndexed) {
  q.filter(db::Filter::equalTo("outputIndexed", outputIndexed));
  return q;
}

// Can match several rows, because the transaction id is not unique among payments.
db::Query ViruDuzSend::txidEqualTo(db::Query q, const std::string& txid) {
  q.filter(db::Filter::equalTo("txid", txid));
  return q;
}

Future<ViruDuzSend> ViruDuzSend::store(std::shared_ptr<db::Database> database, ViruDuzSend row, DateTime now) {
  // Only this function's own copy is stamped; the caller's row keeps its old time and id, so later
  // steps should work on the completed result.
  row.updatedAt = now;
  // The lambda holds the shared pointer and its own copy of the row, so both outlive this call if
  // the write has to wait.
  return runtime::DbWriteScope::run(database, [database, row] { return makeReadyFuture(viruDuzStoreIn(*database, row)); });
}

db::Collection<ViruDuzSend> viruDuzSends(db::Database& database) {
  return database.collection(ViruDuzSend::entityType());
}

}  // namespace qm::app
