#include "wallet/storage/deferred_payment_entity.h"

#include "wallet/storage/storage_json.h"

namespace qm::wallet {

namespace {

using db::DbValue;
using db::Row;

}  // namespace

// Leaves id and eventPosition at their defaults, since the payment supplies neither. Code that
// replaces a stored row has to fill them in from that row, or the new row gets a fresh id and no
// position.
DeferredPaymentEntity DeferredPaymentEntity::fromDomain(const DeferredPayment& payment) {
  DeferredPaymentEntity e;
  e.walletId = payment.walletId;
  e.txid = payment.txid;
  e.state = std::string(enumName(payment.state));
  e.createdAt = payment.createdAt;
  e.updatedAt = payment.updatedAt;
  e.invoiceId = payment.invoiceId;
  e.purpose = payment.purpose;
  e.recipientAddresses = payment.recipientAddresses;
  e.amount = payment.amount.toString();
  e.fee = payment.fee.toString();
  e.heldInputsJson = payment.heldInputsJson();
  e.lastNetworkStatus = payment.lastNetworkStatus;
  e.lastNetworkStatusSource = payment.lastNetworkStatusSource;
  e.lastCheckedAt = payment.lastCheckedAt;
  e.resolvedAt = payment.resolvedAt;
  e.resolutionReason = payment.resolutionReason;
  e.inferred = payment.inferred;
  e.competingTxids = payment.competingTxids;
  e.deadline = payment.deadline;
  return e;
}

DeferredPayment DeferredPaymentEntity::toDomain() const {
  DeferredPayment p;
  p.walletId = walletId;
  p.txid = txid;
  p.invoiceId = invoiceId;
  p.purpose = purpose;
  p.recipientAddresses = recipientAddresses;
  // An unreadable amount or fee does not stop the load, unlike heldInputsJson below, which can
  // throw.
  p.amount = BigInt::tryParse(amount).value_or(BigInt(0));
  p.fee = BigInt::tryParse(fee).value_or(BigInt(0));
  p.heldInputs = DeferredPayment::heldInputsFromJson(heldInputsJson);
  p.state = DeferredPayment::stateFromName(state);
  p.lastNetworkStatus = lastNetworkStatus;
  p.lastNetworkStatusSource = lastNetworkStatusSource;
  p.lastCheckedAt = lastCheckedAt;
  p.competingTxids = competingTxids;
  p.createdAt = createdAt;
  p.updatedAt = updatedAt;
  p.resolvedAt = resolvedAt;
  p.resolutionReason = resolutionReason;
  p.inferred = inferred;
  // Row times come back local; toUtc changes the zone, not the instant. createdAt and the other
  // times stay as read.
  if (deadline) p.deadline = deadline->toUtc();
  return p;
}

const db::CollectionSchema& DeferredPaymentEntity::schema() {
  using namespace db::prop;
  // Built on the first call and kept for the program's life, so returned references stay valid. A
  // trailing true on a property marks it as one that may be null, and these are the ones written
  // with dbOptional below. In the second index the hashed walletId and state serve equality, while
  // createdAt is kept as a value so that it can be ordered and ranged over.
  static const db::CollectionSchema s(
      "DeferredPaymentEntity",
      {text("walletId"), text("txid"), text("state"), dateTime("createdAt"), dateTime("updatedAt"),
       text("invoiceId", true), text("purpose", true), textList("recipientAddresses"), text("amount"), text("fee"),
       text("heldInputsJson"), text("lastNetworkStatus", true), text("lastNetworkStatusSource", true),
       dateTime("lastCheckedAt", true), dateTime("resolvedAt", true), text("resolutionReason", true),
       flag("inferred"), textList("competingTxids"), dateTime("deadline", true),
       integer("eventPosition", true)},
      {db::IndexSchema{"walletId_txid", {db::hashPart("walletId"), db::hashPart("txid")}, true, true},
       db::IndexSchema{"walletId_state_createdAt",
                       {db::hashPart("walletId"), db::hashPart("state"), db::valuePart("createdAt")}}});
  return s;
}

const db::EntityType<DeferredPaymentEntity>& DeferredPaymentEntity::entityType() {
  static const db::EntityType<DeferredPaymentEntity> t{
      []() -> const db::CollectionSchema& { return schema(); },
      [](const DeferredPaymentEntity& e, Row& row) {
        // Optional properties are set even when they hold nothing, eventPosition included, so an
        // entity that lost its position writes a row without one.
        row.set("walletId", e.walletId)
            .set("txid", e.txid)
            .set("state", e.state)
            .set("createdAt", e.createdAt)
            .set("updatedAt", e.updatedAt)
            .set("invoiceId", dbOptional(e.invoiceId))
            .set("purpose", dbOptional(e.purpose))
            .set("recipientAddresses", e.recipientAddresses)
            .set("amount", e.amount)
            .set("fee", e.fee)
            .set("heldInputsJson", e.heldInputsJson)
            .set("lastNetworkStatus", dbOptional(e.lastNetworkStatus))
            .set("lastNetworkStatusSource", dbOptional(e.lastNetworkStatusSource))
            .set("lastCheckedAt", dbOptional(e.lastCheckedAt))
            .set("resolvedAt", dbOptional(e.resolvedAt))
            .set("resolutionReason", dbOptional(e.resolutionReason))
            .set("inferred", e.inferred)
            .set("competingTxids", e.competingTxids)
            .set("deadline", dbOptional(e.deadline))
            .set("eventPosition", dbOptional(e.eventPosition));
      },
      [](const Row& row) {
        DeferredPaymentEntity e;
        // The id belongs to the row itself and is not a schema property, which is why the writer
        // above does not set it.
        e.id = row.id();
        e.walletId = row.text("walletId");
        e.txid = row.text("txid");
        e.state = row.text("state");
        e.createdAt = row.dateTime("createdAt");
        e.updatedAt = row.dateTime("updatedAt");
        e.invoiceId = rowOptionalText(row, "invoiceId");
        e.purpose = rowOptionalText(row, "purpose");
        e.recipientAddresses = rowTextList(row, "recipientAddresses");
        e.amount = row.text("amount");
        e.fee = row.text("fee");
        e.heldInputsJson = row.text("heldInputsJson");
        e.lastNetworkStatus = rowOptionalText(row, "lastNetworkStatus");
        e.lastNetworkStatusSource = rowOptionalText(row, "lastNetworkStatusSource");
        e.lastCheckedAt = rowOptionalTime(row, "lastCheckedAt");
        e.resolvedAt = rowOptionalTime(row, "resolvedAt");
        e.resolutionReason = rowOptionalText(row, "resolutionReason");
        e.inferred = row.flag("inferred");
        e.competingTxids = rowTextList(row, "competingTxids");
        e.deadline = rowOptionalTime(row, "deadline");
        e.eventPosition = rowOptionalInt(row, "eventPosition");
        return e;
      },
      [](const DeferredPaymentEntity& e) { return e.id; },
      [](DeferredPaymentEntity& e, std::int64_t id) { e.id = id; }};
  return t;
}

std::optional<DeferredPaymentEntity> DeferredPaymentEntity::getByWalletIdTxid(
    const db::Collection<DeferredPaymentEntity>& c, const std::string& walletId, const std::string& txid) {
  return c.getByIndex("walletId_txid", {DbValue(walletId), DbValue(txid)});
}

db::Query DeferredPaymentEntity::walletIdEqualToAnyTxid(const db::Collection<DeferredPaymentEntity>& c,
                                                        const std::string& walletId) {
  // Giving only the first part of the two-part index matches every txid.
  return c.where("walletId_txid", db::WhereClause::equalTo({DbValue(walletId)}));
}

db::Query DeferredPaymentEntity::walletIdStateEqualToAnyCreatedAt(const db::Collection<DeferredPaymentEntity>& c,
                                                                  const std::string& walletId,
                                                                  const std::string& state) {
  return c.where("walletId_state_createdAt", db::WhereClause::equalTo({DbValue(walletId), DbValue(state)}));
}

db::Query DeferredPaymentEntity::walletIdStateEqualToCreatedAtBetween(
    const db::Collection<DeferredPaymentEntity>& c, const std::string& walletId, const std::string& state,
    const DateTime& from, const DateTime& to) {
  // The list fixes the two leading index parts, and the bounds apply to the next one, createdAt.
  return c.where("walletId_state_createdAt",
                 db::WhereClause::between({DbValue(walletId), DbValue(state)}, DbValue(from), DbValue(to)));
}

db::Query DeferredPaymentEntity::deadlineAtOrBefore(const db::Collection<DeferredPaymentEntity>& c,
                                                    const DateTime& at) {
  // No index covers deadline, so this starts from the whole collection: rows of every wallet and
  // state can match, and a caller that wants fewer narrows them itself. Rows without a deadline
  // are dropped, and the trailing true makes the bound inclusive.
  return c.query()
      .filter(db::Filter::isNotNull("deadline"))
      .filter(db::Filter::lessThan("deadline", DbValue(at), true));
}

db::Collection<DeferredPaymentEntity> deferredPaymentEntitys(db::Database& database) {
  return database.collection(DeferredPaymentEntity::entityType());
}

}  // namespace qm::wallet
