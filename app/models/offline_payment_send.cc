/*
 * Moves the payer's row of an offline payment from one status to the next and converts it to and
 * from its backup and database forms. The mark methods and applyStatusCheck change the row in
 * memory; nothing is persisted until store writes it. Whether a reclaim is still open depends on
 * status, reclaimUnsettled and lastError read together, so a transition that settles one has to
 * clear both marks. The resumable query repeats the in-memory rule as a database filter, and the
 * two must stay in step.
 */
#include "app/models/offline_payment_send.h"

#include <algorithm>
#include <cmath>

#include "app/models/recovery_ledger.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "runtime/db_write_scope.h"
#include "wallet/model/value_fields.h"
#include "wallet/storage/storage_json.h"

namespace qm::app {

namespace {

// Makes two writes, so it has to run inside a write scope; outside one, a failure in the second
// would leave a row without its recovery entry. The row is a local copy that goes to put first and
// is then returned, which is how an id set while storing reaches the caller.
OfflinePaymentSend offlineSendStoreIn(db::Database& database, OfflinePaymentSend row) {
  offlinePaymentSends(database).put(row);
  RecoveryLedger::writeOfflineSend(database, row);
  return row;
}

// Empty text counts as no text, so a blank error from the wallet gives way to a default message.
bool offlineSendHasText(const std::optional<std::string>& text) { return text && !text->empty(); }

// The enumerator names are the texts stored in status. Renaming one would change what is written
// and break the match with the kStatus constants and with rows already stored.
std::string offlineSendStatusName(OfflinePaymentSendStatus s) { return std::string(wallet::enumName(s)); }

// The outcome a report gives, before the row's own state is considered.
std::optional<OfflinePaymentSendStatus> offlineSendOutcomeOf(const OfflineSendStatusReport& report) {
  // The order decides when a report carries several signs. A missing record outranks everything,
  // and confirmed is tested before the network status because a confirmed report can still say
  // "MINED", which alone would give only collected.
  if (report.unknownToWallet) return OfflinePaymentSendStatus::untracked;
  if (report.confirmed) return OfflinePaymentSendStatus::confirmed;
  // An empty optional equals none of these texts, so a report without a network status gives no
  // outcome, just like one with an unlisted text such as "QUEUED".
  const auto& s = report.networkStatus;
  if (s == "SEEN_ON_NETWORK" || s == "MINED") return OfflinePaymentSendStatus::collected;
  if (s == "REJECTED" || s == "INPUT_SPENT") return OfflinePaymentSendStatus::failed;
  return std::nullopt;
}

// "amountSats" of a backup: an integer, or a number without a fraction.
std::int64_t offlineSendWholeNumber(const Value& json, std::string_view key) {
  const Value* v = json.get(key);
  // Only doubles are handled here; a missing key, an integer or another type goes to requireInt
  // below.
  if (v != nullptr && v->isDouble()) {
    double d = v->asDouble();
    // 900.0 equals its truncation and becomes 900, while 900.5 truncates to 900, differs and
    // throws. The bound lies just under 2^63 (about 9.22e18), beyond which the cast would be
    // undefined. NaN fails the equality and infinity fails the bound, so both throw as well.
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    throw TypeError("expected a whole number for \"" + std::string(key) + "\", got " + v->toString());
  }
  return json.requireInt(key);
}

// An unset time becomes a null value, so its key still appears in the backup.
Value offlineSendUtcTime(const std::optional<DateTime>& t) {
  if (!t) return Value();
  return Value(t->toUtc().toIso8601String());
}

}  // namespace

// Resets only the progress fields of the payment passed in. The payee, amount, derivation, txid
// and BEEF stay as the caller filled them.
OfflinePaymentSend OfflinePaymentSend::built(OfflinePaymentSend payment, DateTime now) {
  payment.status = std::string(kStatusBuilt);
  payment.createdAt = now;
  payment.updatedAt = now;
  payment.reclaimUnsettled = false;
  payment.lastError.reset();
  payment.networkStatus.reset();
  payment.handedOffAt.reset();
  return payment;
}

// The status test comes first because the flag or the waiting text means nothing on a row with
// another status. Either mark alone is enough, so settling a reclaim means removing both.
bool OfflinePaymentSend::isUnsettledReclaim() const {
  return status == kStatusReclaimed && (reclaimUnsettled || lastError == kErrorReclaimWaiting);
}

// The resumable query states the same rule for the database; a change here needs the same change
// there.
bool OfflinePaymentSend::isResumable() const {
  return needsHandOff() || status == kStatusHandedOff || status == kStatusCollected || isUnsettledReclaim();
}

// Both sides are made canonical, so a row stored with "test" belongs to "testnet".
bool OfflinePaymentSend::isOn(std::string_view network) const {
  return bsv::NetworkName::canonical(std::string_view(networkType)) == bsv::NetworkName::canonical(network);
}

// The limit itself does not count: 259200 seconds of waiting is not stranded, 259201 is.
bool OfflinePaymentSend::isStranded(DateTime now) const {
  return status == kStatusHandedOff && (now - waitingSince()) > kStrandedAfter;
}

// Call this only once the message is delivered. It ends needsHandOff and drops the row's copy of
// the BEEF, so the row can no longer supply it for another try. The time set here also becomes the
// start of the stranded count.
void OfflinePaymentSend::markHandedOff(DateTime now) {
  status = std::string(kStatusHandedOff);
  handedOffAt = now;
  lastError.reset();
  beefBase64.reset();
}

void OfflinePaymentSend::markSealFailed(std::string_view error) {
  lastError = std::string(kErrorEncryptionPrefix) + std::string(error);
}

void OfflinePaymentSend::markDeliveryFailed() { lastError = std::string(kErrorMailboxDelivery); }

// Clearing lastError matters even on success, since a leftover waiting text would by itself keep
// the reclaim unsettled. With succeeded false the flag alone carries that state, so the row stays
// resumable without any error text.
void OfflinePaymentSend::markReclaimed(std::optional<std::string> reclaimStatus, bool succeeded) {
  status = std::string(kStatusReclaimed);
  networkStatus = std::move(reclaimStatus);
  lastError.reset();
  reclaimUnsettled = !succeeded;
}

// The status is left alone, so a "handedOff" payment whose reclaim failed is still followed as
// waiting for the payee.
void OfflinePaymentSend::markReclaimFailed(const std::optional<std::string>& error) {
  lastError = offlineSendHasText(error) ? *error : std::string(kErrorReclaimFailed);
}

std::optional<OfflinePaymentSendStatus> OfflinePaymentSend::applyStatusCheck(const OfflineSendStatusReport& report) {
  // Recorded before the outcome is known, so a text like "QUEUED" is kept although the status does
  // not move.
  if (report.networkStatus) networkStatus = report.networkStatus;
  auto outcome = offlineSendOutcomeOf(report);
  if (!outcome) return outcome;
  // Has to be asked before status is written, because the answer depends on the old status.
  if (isUnsettledReclaim()) {
    // Only the race between the payee's transaction and the reclaim is
    // decided here; anything else leaves the reclaim waiting.
    switch (*outcome) {
      case OfflinePaymentSendStatus::collected:
      case OfflinePaymentSendStatus::confirmed:
        status = offlineSendStatusName(*outcome);
        break;
      // The payee's transaction lost, so the row keeps "reclaimed" and only the marks below are
      // cleared, which makes it final.
      case OfflinePaymentSendStatus::failed:
        break;
      // Reached for untracked. Returning here skips the clearing below, so the reclaim keeps its
      // marks and is resumed again.
      default:
        return outcome;
    }
    lastError.reset();
    reclaimUnsettled = false;
    return outcome;
  }
  status = offlineSendStatusName(*outcome);
  if (*outcome == OfflinePaymentSendStatus::failed) {
    // The wallet's own text is preferred. Otherwise only "INPUT_SPENT" and "REJECTED" can lead
    // here, so everything that is not the first gets the rejected text.
    if (offlineSendHasText(report.error)) {
      lastError = *report.error;
    } else {
      lastError = std::string(report.networkStatus == "INPUT_SPENT" ? kErrorInputSpent : kErrorRejected);
    }
  } else if (*outcome == OfflinePaymentSendStatus::untracked) {
    reclaimUnsettled = false;
    lastError = std::string(kErrorUntracked);
  }
  return outcome;
}

// The database id is left out, so a row read back has the auto-increment default until it is
// stored. A null optional keeps its key, which gives each backup the same 18 keys.
Value OfflinePaymentSend::toBackupJson() const {
  ValueMapBuilder b;
  b.reserve(18);
  b.set("paymentId", paymentId)
      .set("recipientPeerId", recipientPeerId)
      .set("walletId", walletId)
      .set("networkType", networkType)
      .set("amountSats", amountSats)
      .set("description", wallet::textValue(description))
      .set("anchorPublicKey", anchorPublicKey)
      .set("address", address)
      .set("derivationJson", derivationJson)
      .set("txid", wallet::textValue(txid))
      .set("beefBase64", wallet::textValue(beefBase64))
      .set("status", status)
      .set("networkStatus", wallet::textValue(networkStatus))
      .set("lastError", wallet::textValue(lastError))
      .set("reclaimUnsettled", reclaimUnsettled)
      .set("createdAt", offlineSendUtcTime(createdAt))
      .set("updatedAt", offlineSendUtcTime(updatedAt))
      .set("handedOffAt", offlineSendUtcTime(handedOffAt));
  return std::move(b).buildValue();
}

// Reading stops at the first bad key by throwing, so no half-filled row is returned. Status is
// taken as it stands, without a check against the known names.
OfflinePaymentSend OfflinePaymentSend::fromBackupJson(const Value& json) {
  OfflinePaymentSend p;
  p.paymentId = json.requireText("paymentId");
  p.recipientPeerId = json.requireText("recipientPeerId");
  p.walletId = json.requireText("walletId");
  p.networkType = json.requireText("networkType");
  p.amountSats = offlineSendWholeNumber(json, "amountSats");
  p.description = json.optionalText("description");
  p.anchorPublicKey = json.requireText("anchorPublicKey");
  p.address = json.requireText("address");
  p.derivationJson = json.requireText("derivationJson");
  p.txid = json.optionalText("txid");
  p.beefBase64 = json.optionalText("beefBase64");
  p.status = json.requireText("status");
  p.networkStatus = json.optionalText("networkStatus");
  p.lastError = json.optionalText("lastError");
  p.reclaimUnsettled = json.optionalBool("reclaimUnsettled").value_or(false);
  p.createdAt = wallet::requireIsoTime(json, "createdAt");
  p.updatedAt = wallet::requireIsoTime(json, "updatedAt");
  p.handedOffAt = wallet::optionalIsoTime(json, "handedOffAt");
  return p;
}

// Built once, on first use. The names must match those used by the row writer and reader in
// entityType and by the filters below; the properties marked true are the ones held as
// std::optional.
const db::CollectionSchema& OfflinePaymentSend::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "OfflinePaymentSend",
      {text("address"), integer("amountSats"), text("anchorPublicKey"), text("beefBase64", true),
       dateTime("createdAt"), text("derivationJson"), text("description", true), dateTime("handedOffAt", true),
       text("lastError", true), text("networkStatus", true), text("networkType"), text("paymentId"),
       flag("reclaimUnsettled"), text("recipientPeerId"), text("status"), text("txid", true), dateTime("updatedAt"),
       text("walletId")},
      {
          db::IndexSchema{kIndexPaymentId, {db::hashPart("paymentId")}, true, true},
          db::IndexSchema{kIndexTxid, {db::hashPart("txid")}},
          db::IndexSchema{kIndexStatus, {db::hashPart("status")}},
      });
  return s;
}

// Maps a row to and from its stored properties. A new field has to be added to the writer, the
// reader and the schema, and to both backup methods if it should survive a restore.
const db::EntityType<OfflinePaymentSend>& OfflinePaymentSend::entityType() {
  static const db::EntityType<OfflinePaymentSend> type{
      schema,
      [](const OfflinePaymentSend& e, db::Row& r) {
        r.set("address", e.address)
            .set("amountSats", e.amountSats)
            .set("anchorPublicKey", e.anchorPublicKey)
            .set("beefBase64", wallet::dbOptional(e.beefBase64))
            .set("createdAt", e.createdAt)
            .set("derivationJson", e.derivationJson)
            .set("description", wallet::dbOptional(e.description))
            .set("handedOffAt", wallet::dbOptional(e.handedOffAt))
            .set("lastError", wallet::dbOptional(e.lastError))
            .set("networkStatus", wallet::dbOptional(e.networkStatus))
            .set("networkType", e.networkType)
            .set("paymentId", e.paymentId)
            .set("reclaimUnsettled", e.reclaimUnsettled)
            .set("recipientPeerId", e.recipientPeerId)
            .set("status", e.status)
            .set("txid", wallet::dbOptional(e.txid))
            .set("updatedAt", e.updatedAt)
            .set("walletId", e.walletId);
      },
      [](const db::Row& r) {
        OfflinePaymentSend e;
        // The id comes from the row itself and is not one of the schema's properties.
        e.id = r.id();
        e.address = r.text("address");
        e.amountSats = r.integer("amountSats");
        e.anchorPublicKey = r.text("anchorPublicKey");
        e.beefBase64 = wallet::rowOptionalText(r, "beefBase64");
        e.createdAt = r.dateTime("createdAt");
        e.derivationJson = r.text("derivationJson");
        e.description = wallet::rowOptionalText(r, "description");
        e.handedOffAt = wallet::rowOptionalTime(r, "handedOffAt");
        e.lastError = wallet::rowOptionalText(r, "lastError");
        e.networkStatus = wallet::rowOptionalText(r, "networkStatus");
        e.networkType = r.text("networkType");
        e.paymentId = r.text("paymentId");
        e.reclaimUnsettled = r.flag("reclaimUnsettled");
        e.recipientPeerId = r.text("recipientPeerId");
        e.status = r.text("status");
        e.txid = wallet::rowOptionalText(r, "txid");
        e.updatedAt = r.dateTime("updatedAt");
        e.walletId = r.text("walletId");
        return e;
      },
      [](const OfflinePaymentSend& e) { return e.id; },
      [](OfflinePaymentSend& e, std::int64_t id) { e.id = id; },
  };
  return type;
}

db::Query OfflinePaymentSend::paymentIdEqualTo(const db::Collection<OfflinePaymentSend>& c,
                                               const std::string& paymentId) {
  return c.where(kIndexPaymentId, db::WhereClause::equalTo({paymentId}));
}

// Like the filters after it, takes the query by value, adds one condition and returns it, so
// conditions can be chained.
db::Query OfflinePaymentSend::txidEqualTo(db::Query q, const std::string& txid) {
  q.filter(db::Filter::equalTo("txid", txid));
  return q;
}

db::Query OfflinePaymentSend::recipientPeerIdEqualTo(db::Query q, const std::string& peerId) {
  q.filter(db::Filter::equalTo("recipientPeerId", peerId));
  return q;
}

db::Query OfflinePaymentSend::statusEqualTo(db::Query q, const std::string& status) {
  q.filter(db::Filter::equalTo("status", status));
  return q;
}

db::Query OfflinePaymentSend::lastErrorEqualTo(db::Query q, const std::string& lastError) {
  q.filter(db::Filter::equalTo("lastError", lastError));
  return q;
}

db::Query OfflinePaymentSend::reclaimUnsettledEqualTo(db::Query q, bool reclaimUnsettled) {
  q.filter(db::Filter::equalTo("reclaimUnsettled", reclaimUnsettled));
  return q;
}

db::Query OfflinePaymentSend::resumable(const db::Collection<OfflinePaymentSend>& c) {
  using db::Filter;
  auto statusIs = [](std::string_view s) { return Filter::equalTo("status", std::string(s)); };
  // The database form of isUnsettledReclaim: the status and at least one of the two marks.
  Filter unsettledReclaim = Filter::allOf(
      {statusIs(kStatusReclaimed), Filter::anyOf({Filter::equalTo("reclaimUnsettled", true),
                                                  Filter::equalTo("lastError", std::string(kErrorReclaimWaiting))})});
  return c.query().filter(Filter::anyOf({statusIs(kStatusBuilt), statusIs(kStatusBroadcast),
                                         statusIs(kStatusHandedOff), statusIs(kStatusCollected),
                                         std::move(unsettledReclaim)}));
}

std::vector<OfflinePaymentSend> OfflinePaymentSend::waitingOn(const db::Collection<OfflinePaymentSend>& c,
                                                              std::string_view network) {
  std::vector<OfflinePaymentSend> rows;
  // The network is tested in memory because equivalent names such as "test" and "testnet" are
  // stored as different texts, which an equality filter would not bring together.
  for (auto& row : c.findAll(statusEqualTo(c.query(), std::string(kStatusHandedOff)))) {
    if (row.isOn(network)) rows.push_back(std::move(row));
  }
  // A row handed off at second 500 comes before one created at 100 and never stamped. Rows with
  // equal times keep the order in which the query returned them.
  std::stable_sort(rows.begin(), rows.end(), [](const OfflinePaymentSend& a, const OfflinePaymentSend& b) {
    return a.waitingSince() > b.waitingSince();
  });
  return rows;
}

// The row is a copy, so the caller's object keeps its old updatedAt and id; continue with the row
// the future delivers. The lambda holds the shared pointer, which keeps the database alive until
// the write has run.
Future<OfflinePaymentSend> OfflinePaymentSend::store(std::shared_ptr<db::Database> database, OfflinePaymentSend row,
                                                     DateTime now) {
  row.updatedAt = now;
  return runtime::DbWriteScope::run(database, [database, row] { return makeReadyFuture(offlineSendStoreIn(*database, row)); });
}

db::Collection<OfflinePaymentSend> offlinePaymentSends(db::Database& database) {
  return database.collection(OfflinePaymentSend::entityType());
}

}  // namespace qm::app
