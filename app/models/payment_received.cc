#include "app/models/payment_received.h"

#include "app/models/recovery_ledger.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "runtime/db_write_scope.h"
#include "wallet/model/value_fields.h"
#include "wallet/storage/storage_json.h"

namespace qm::app {

namespace {

std::optional<std::string_view> receivedNetworkView(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  return std::string_view(*name);
}

// A stored receipt may be replaced by its own sender only, when either side
// came as an offline payment: that payment id was picked by whoever sent it.
bool receivedFromAnotherSender(const PaymentReceived& stored, const PaymentReceived& incoming) {
  bool offline = stored.source == PaymentReceived::kSourceOffline || incoming.source == PaymentReceived::kSourceOffline;
  return offline && stored.senderPeerId != incoming.senderPeerId;
}

PaymentReceived receivedStoreIn(db::Database& database, PaymentReceived row) {
  auto rows = paymentReceiveds(database);
  auto stored = rows.findFirst(PaymentReceived::paymentIdEqualTo(rows, row.paymentId));
  if (stored && receivedFromAnotherSender(*stored, row)) {
    throw StateError("Payment " + row.paymentId + " was already received from another sender; it is not replaced");
  }
  rows.put(row);
  RecoveryLedger::writeReceived(database, row);
  return row;
}

}  // namespace

bool PaymentReceived::isOn(std::string_view network) const {
  return bsv::NetworkName::canonical(receivedNetworkView(networkType)) == bsv::NetworkName::canonical(network);
}

PaymentReceived PaymentReceived::fromOfflinePayment(std::int64_t amountSats, std::string beefHex,
                                                    std::optional<std::string> description, std::string paymentId,
                                                    std::string senderPeerId, std::string txid,
                                                    std::optional<DateTime> receivedAt) {
  PaymentReceived p;
  p.paymentId = std::move(paymentId);
  p.recordingId = "";
  p.listenerPeerId = senderPeerId;
  p.senderPeerId = std::move(senderPeerId);
  p.totalAmount = amountSats;
  p.hostAmount = amountSats;
  p.derivationIndex = 0;
  p.txid = std::move(txid);
  p.receivedAt = (receivedAt ? *receivedAt : EventLoop::currentOrThrow().wallNow()).toLocal();
  p.imported = false;
  p.beefHex = std::move(beefHex);
  p.source = std::string(kSourceOffline);
  p.description = std::move(description);
  return p;
}

Value PaymentReceived::toJson() const {
  ValueMapBuilder b;
  b.reserve(19);
  b.set("paymentId", paymentId)
      .set("recordingId", recordingId)
      .set("recordingTitle", wallet::textValue(recordingTitle))
      .set("listenerPeerId", listenerPeerId)
      .set("totalAmount", totalAmount)
      .set("hostAmount", hostAmount)
      .set("derivationIndex", derivationIndex)
      .set("txid", txid)
      .set("beefHex", beefHex)
      .set("receivedAt", receivedAt.toIso8601String())
      .set("imported", imported)
      .set("importError", wallet::textValue(importError))
      .set("source", source);
  if (senderPeerId) b.set("senderPeerId", *senderPeerId);
  if (description) b.set("description", *description);
  if (bellwakeMessageId) b.set("bellwakeMessageId", *bellwakeMessageId);
  if (derivationsJson) b.set("derivationsJson", *derivationsJson);
  if (networkStatus) b.set("networkStatus", *networkStatus);
  if (networkType) b.set("networkType", *networkType);
  return std::move(b).buildValue();
}

PaymentReceived PaymentReceived::fromJson(const Value& json) {
  PaymentReceived p;
  p.paymentId = json.requireText("paymentId");
  p.recordingId = json.requireText("recordingId");
  p.recordingTitle = json.optionalText("recordingTitle");
  p.listenerPeerId = json.requireText("listenerPeerId");
  p.totalAmount = json.requireInt("totalAmount");
  p.hostAmount = json.requireInt("hostAmount");
  p.derivationIndex = json.requireInt("derivationIndex");
  p.txid = json.requireText("txid");
  p.beefHex = json.requireText("beefHex");
  p.receivedAt = wallet::requireIsoTime(json, "receivedAt");
  p.imported = json.optionalBool("imported").value_or(false);
  p.importError = json.optionalText("importError");
  p.source = json.optionalText("source").value_or(std::string(kSourceCorvelle));
  p.senderPeerId = json.optionalText("senderPeerId");
  p.description = json.optionalText("description");
  p.bellwakeMessageId = json.optionalText("bellwakeMessageId");
  p.derivationsJson = json.optionalText("derivationsJson");
  p.networkStatus = json.optionalText("networkStatus");
  p.networkType = json.optionalText("networkType");
  return p;
}

const db::CollectionSchema& PaymentReceived::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "PaymentReceived",
      {text("beefHex"), text("bellwakeMessageId", true), integer("derivationIndex"), text("derivationsJson", true),
       text("description", true), flag("hasFailed"), integer("hostAmount"), text("importError", true),
       flag("imported"), flag("isImported"), text("listenerPeerId"), text("networkStatus", true),
       text("networkType", true), text("paymentId"), dateTime("receivedAt"), text("recordingId"),
       text("recordingTitle", true), text("senderPeerId", true), text("source"), integer("totalAmount"),
       text("txid")},
      {
          db::IndexSchema{kIndexPaymentId, {db::hashPart("paymentId")}, true, true},
          db::IndexSchema{kIndexRecordingId, {db::hashPart("recordingId")}},
          db::IndexSchema{kIndexReceivedAt, {db::valuePart("receivedAt")}},
          db::IndexSchema{kIndexBellwakeMessageId, {db::hashPart("bellwakeMessageId")}},
      });
  return s;
}

const db::EntityType<PaymentReceived>& PaymentReceived::entityType() {
  static const db::EntityType<PaymentReceived> type{
      schema,
      [](const PaymentReceived& e, db::Row& r) {
        r.set("beefHex", e.beefHex)
            .set("bellwakeMessageId", wallet::dbOptional(e.bellwakeMessageId))
            .set("derivationIndex", e.derivationIndex)
            .set("derivationsJson", wallet::dbOptional(e.derivationsJson))
            .set("description", wallet::dbOptional(e.description))
            .set("hasFailed", e.hasFailed())
            .set("hostAmount", e.hostAmount)
            .set("importError", wallet::dbOptional(e.importError))
            .set("imported", e.imported)
            .set("isImported", e.isImported())
            .set("listenerPeerId", e.listenerPeerId)
            .set("networkStatus", wallet::dbOptional(e.networkStatus))
            .set("networkType", wallet::dbOptional(e.networkType))
            .set("paymentId", e.paymentId)
            .set("receivedAt", e.receivedAt)
            .set("recordingId", e.recordingId)
            .set("recordingTitle", wallet::dbOptional(e.recordingTitle))
            .set("senderPeerId", wallet::dbOptional(e.senderPeerId))
            .set("source", e.source)
            .set("totalAmount", e.totalAmount)
            .set("txid", e.txid);
      },
      [](const db::Row& r) {
        PaymentReceived e;
        e.id = r.id();
        e.beefHex = r.text("beefHex");
        e.bellwakeMessageId = wallet::rowOptionalText(r, "bellwakeMessageId");
        e.derivationIndex = r.integer("derivationIndex");
        e.derivationsJson = wallet::rowOptionalText(r, "derivationsJson");
        e.description = wallet::rowOptionalText(r, "description");
        e.hostAmount = r.integer("hostAmount");
        e.importError = wallet::rowOptionalText(r, "importError");
        e.imported = r.flag("imported");
        e.listenerPeerId = r.text("listenerPeerId");
        e.networkStatus = wallet::rowOptionalText(r, "networkStatus");
        e.networkType = wallet::rowOptionalText(r, "networkType");
        e.paymentId = r.text("paymentId");
        e.receivedAt = r.dateTime("receivedAt");
        e.recordingId = r.text("recordingId");
        e.recordingTitle = wallet::rowOptionalText(r, "recordingTitle");
        e.senderPeerId = wallet::rowOptionalText(r, "senderPeerId");
        e.source = r.text("source");
        e.totalAmount = r.integer("totalAmount");
        e.txid = r.text("txid");
        return e;
      },
      [](const PaymentReceived& e) { return e.id; },
      [](PaymentReceived& e, std::int64_t id) { e.id = id; },
  };
  return type;
}

db::Query PaymentReceived::paymentIdEqualTo(const db::Collection<PaymentReceived>& c, const std::string& paymentId) {
  return c.where(kIndexPaymentId, db::WhereClause::equalTo({paymentId}));
}

db::Query PaymentReceived::bellwakeMessageIdEqualTo(const db::Collection<PaymentReceived>& c,
                                                    const std::string& messageId) {
  return c.where(kIndexBellwakeMessageId, db::WhereClause::equalTo({messageId}));
}

db::Query PaymentReceived::sourceEqualTo(db::Query q, const std::string& source) {
  q.filter(db::Filter::equalTo("source", source));
  return q;
}

db::Query PaymentReceived::importedEqualTo(db::Query q, bool imported) {
  q.filter(db::Filter::equalTo("imported", imported));
  return q;
}

db::Query PaymentReceived::txidEqualTo(db::Query q, const std::string& txid) {
  q.filter(db::Filter::equalTo("txid", txid));
  return q;
}

Future<PaymentReceived> PaymentReceived::store(std::shared_ptr<db::Database> database, PaymentReceived row) {
  return runtime::DbWriteScope::run(database, [database, row] { return makeReadyFuture(receivedStoreIn(*database, row)); });
}

db::Collection<PaymentReceived> paymentReceiveds(db::Database& database) {
  return database.collection(PaymentReceived::entityType());
}

}  // namespace qm::app
