#include "app/models/recovery_ledger.h"

#include <cctype>
#include <unordered_set>
#include <vector>

#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/json.h"
#include "runtime/db_write_scope.h"

namespace qm::app {

namespace {

// The payment anchors' collection, its key index and columns: the context of
// a derivation that lacks one is taken from the anchor of its key.
constexpr std::string_view kLedgerAnchorCollection = "PaymentAnchor";
constexpr const char* kLedgerAnchorKeyIndex = "anchorPublicKey_networkType";
constexpr std::string_view kLedgerAnchorContextColumn = "anchorContextHex";

Logger& ledgerLog() { return Logger::get("RecoveryLedger"); }

ValueMapBuilder ledgerEntryBody(RecoveryEntryKind kind, std::size_t members) {
  ValueMapBuilder b;
  b.reserve(members + 3);
  b.set("v", 1).set("kind", std::string(wallet::enumName(kind)));
  return b;
}

std::string ledgerLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The rows of a collection whose payment id has no entry under `keyOf`.
template <class KeyOf>
std::vector<std::int64_t> ledgerMissing(const db::Query& rows, const std::unordered_set<std::string>& keys,
                                        KeyOf keyOf) {
  std::vector<std::int64_t> ids;
  rows.forEachRow({"paymentId"}, [&](const db::RowView& view) {
    if (!keys.contains(keyOf(view.text(0)))) ids.push_back(view.id());
  });
  return ids;
}

struct LedgerBackfillWork {
  std::vector<std::int64_t> received;
  std::vector<std::int64_t> viruDuz;
  std::vector<std::int64_t> offline;
};

std::int64_t ledgerBackfillIn(db::Database& db, const LedgerBackfillWork& work) {
  auto entries = recoveryEntrys(db);
  std::int64_t before = entries.count();
  auto received = paymentReceiveds(db);
  for (std::int64_t id : work.received) {
    if (auto row = received.get(id)) RecoveryLedger::writeReceived(db, *row);
  }
  auto viruDuz = viruDuzSends(db);
  for (std::int64_t id : work.viruDuz) {
    if (auto row = viruDuz.get(id)) RecoveryLedger::writeViruDuzSend(db, *row);
  }
  auto offline = offlinePaymentSends(db);
  for (std::int64_t id : work.offline) {
    if (auto row = offline.get(id)) RecoveryLedger::writeOfflineSend(db, *row);
  }
  return entries.count() - before;
}

Future<std::int64_t> ledgerBackfillWrite(std::shared_ptr<db::Database> database,
                                         std::shared_ptr<const LedgerBackfillWork> work) {
  auto written = runtime::DbWriteScope::run(
      database, [database, work] { return makeReadyFuture(ledgerBackfillIn(*database, *work)); });
  std::int64_t added = co_await written;
  ledgerLog().info("[RecoveryLedger] backfilled " + std::to_string(added) + " entries");
  co_return added;
}

}  // namespace

std::string RecoveryLedger::sentKey(std::string_view paymentId) {
  return RecoveryEntry::keyFor(RecoveryEntryKind::send, paymentId);
}

std::string RecoveryLedger::receivedKey(std::string_view paymentId) {
  return RecoveryEntry::keyFor(RecoveryEntryKind::recv, paymentId);
}

std::string RecoveryLedger::lockKey(std::string_view txid) {
  return RecoveryEntry::keyFor(RecoveryEntryKind::lock, txid);
}

void RecoveryLedger::put(db::Database& database, const std::string& key, RecoveryEntryKind kind, DateTime createdAt,
                         ValueMapBuilder body) {
  auto entries = recoveryEntrys(database);
  RecoveryEntry entry;
  if (auto stored = entries.findFirst(RecoveryEntry::keyEqualTo(entries, key))) {
    entry.id = stored->id;
    createdAt = stored->createdAt;
  }
  body.set("at", createdAt.toUtc().toIso8601String());
  entry.key = key;
  entry.kind = std::string(wallet::enumName(kind));
  entry.json = jsonEncode(std::move(body).buildValue());
  entry.createdAt = createdAt;
  entries.put(entry);
}

wallet::Type42Derivation RecoveryLedger::withContext(db::Database& database,
                                                     const wallet::Type42Derivation& derivation) {
  if (derivation.anchorContext() || !database.hasCollection(kLedgerAnchorCollection)) return derivation;
  auto anchors = database.collection(kLedgerAnchorCollection);
  auto anchor =
      anchors.where(kLedgerAnchorKeyIndex, db::WhereClause::equalTo({ledgerLowerCase(derivation.anchorPublicKey())}))
          .findFirst();
  if (!anchor) return derivation;
  const auto& context = anchor->get(kLedgerAnchorContextColumn);
  if (!context.isNull() && !context.asText().empty()) return derivation.withAnchorContext(context.asText());
  return derivation;
}

bool RecoveryLedger::writeViruDuzSend(db::Database& database, const ViruDuzSend& row) {
  auto body = ledgerEntryBody(RecoveryEntryKind::send, 8);
  body.set("paymentId", row.paymentId);
  if (row.txid) body.set("txid", *row.txid);
  body.set("sats", row.amountSats)
      .set("via", "viruduz")
      .set("to", Value::map({{"identityKey", row.recipientIdentityKey}}))
      .set("derivation", Value::map({{"derivationPrefix", row.derivationPrefix},
                                     {"derivationSuffix", row.derivationSuffix},
                                     {"address", row.address}}))
      .set("status", row.status);
  if (row.description) body.set("description", *row.description);
  put(database, sentKey(row.paymentId), RecoveryEntryKind::send, row.createdAt, std::move(body));
  return true;
}

bool RecoveryLedger::writeOfflineSend(db::Database& database, const OfflinePaymentSend& row) {
  Value derivation;
  try {
    derivation = jsonDecode(row.derivationJson);
  } catch (const FormatError& e) {
    ledgerLog().warning("[RecoveryLedger] offline send " + row.paymentId +
                            ": its derivation is not JSON; no recovery entry written",
                        e.toString());
    return false;
  }
  if (!derivation.isMap()) {
    ledgerLog().warning("[RecoveryLedger] offline send " + row.paymentId +
                        ": its derivation is not a JSON object; no recovery entry written");
    return false;
  }
  auto body = ledgerEntryBody(RecoveryEntryKind::send, 8);
  body.set("paymentId", row.paymentId);
  if (row.txid) body.set("txid", *row.txid);
  body.set("sats", row.amountSats)
      .set("via", "offline")
      .set("to", Value::map({{"peerId", row.recipientPeerId}}))
      .set("derivation", derivation.with("address", row.address))
      .set("status", row.status);
  if (row.description) body.set("description", *row.description);
  put(database, sentKey(row.paymentId), RecoveryEntryKind::send, row.createdAt, std::move(body));
  return true;
}

bool RecoveryLedger::writeReceived(db::Database& database, const PaymentReceived& row) {
  if (!row.derivationsJson) return false;
  Value decoded;
  try {
    decoded = jsonDecode(*row.derivationsJson);
  } catch (const FormatError& e) {
    ledgerLog().warning("[RecoveryLedger] received payment " + row.paymentId +
                            ": its derivations are not JSON; no recovery entry written",
                        e.toString());
    return false;
  }
  if (!decoded.isList()) {
    ledgerLog().warning("[RecoveryLedger] received payment " + row.paymentId +
                        ": its derivations are not a JSON list; no recovery entry written");
    return false;
  }
  ValueList derivations;
  derivations.reserve(decoded.size());
  for (const auto& item : decoded.asList()) {
    auto derivation = wallet::Type42Derivation::fromMap(item);
    if (!derivation) continue;
    derivations.push_back(withContext(database, *derivation).toMap());
  }
  if (derivations.empty()) return false;

  bool viaViruDuz = row.source == PaymentReceived::kSourceViruDuz;
  const std::string& sender = row.senderPeerId ? *row.senderPeerId : row.listenerPeerId;
  auto body = ledgerEntryBody(RecoveryEntryKind::recv, 7);
  body.set("paymentId", row.paymentId);
  if (!row.txid.empty()) body.set("txid", row.txid);
  body.set("sats", row.hostAmount)
      .set("derivations", Value(std::move(derivations)))
      .set("via", viaViruDuz ? "viruduz" : "offline")
      .set("from", Value::map({{viaViruDuz ? "identityKey" : "peerId", sender}}));
  if (row.description) body.set("description", *row.description);
  put(database, receivedKey(row.paymentId), RecoveryEntryKind::recv, row.receivedAt, std::move(body));
  return true;
}

Future<void> RecoveryLedger::putViruDuzSend(std::shared_ptr<db::Database> database, ViruDuzSend row) {
  return runtime::DbWriteScope::run(database, [database, row] {
    writeViruDuzSend(*database, row);
    return makeReadyFuture();
  });
}

Future<void> RecoveryLedger::putOfflineSend(std::shared_ptr<db::Database> database, OfflinePaymentSend row) {
  return runtime::DbWriteScope::run(database, [database, row] {
    writeOfflineSend(*database, row);
    return makeReadyFuture();
  });
}

Future<void> RecoveryLedger::putReceived(std::shared_ptr<db::Database> database, PaymentReceived row) {
  return runtime::DbWriteScope::run(database, [database, row] {
    writeReceived(*database, row);
    return makeReadyFuture();
  });
}

Future<void> RecoveryLedger::putLock(std::shared_ptr<db::Database> database, std::string beef,
                                     std::int64_t lockHeight, std::string network, std::string ownerAddress,
                                     std::int64_t sats, std::string txid, DateTime now) {
  return runtime::DbWriteScope::run(database, [=] {
    auto body = ledgerEntryBody(RecoveryEntryKind::lock, 6);
    body.set("txid", txid)
        .set("sats", sats)
        .set("lockHeight", lockHeight)
        .set("ownerAddress", ownerAddress)
        .set("network", network)
        .set("beef", beef);
    put(*database, lockKey(txid), RecoveryEntryKind::lock, now, std::move(body));
    return makeReadyFuture();
  });
}

Future<std::int64_t> RecoveryLedger::backfill(std::shared_ptr<db::Database> database) {
  auto& db = *database;
  std::unordered_set<std::string> keys;
  for (const auto& key : recoveryEntrys(db).query().findProperty("key")) keys.insert(key.asText());

  LedgerBackfillWork work;
  auto received = paymentReceiveds(db);
  work.received = ledgerMissing(received.query().filter(db::Filter::isNotNull("derivationsJson")), keys,
                                [](std::string_view id) { return receivedKey(id); });
  auto viruDuz = viruDuzSends(db);
  work.viruDuz = ledgerMissing(viruDuz.query(), keys, [](std::string_view id) { return sentKey(id); });
  auto offline = offlinePaymentSends(db);
  work.offline = ledgerMissing(offline.query(), keys, [](std::string_view id) { return sentKey(id); });
  if (work.received.empty() && work.viruDuz.empty() && work.offline.empty()) return makeReadyFuture<std::int64_t>(0);

  return ledgerBackfillWrite(std::move(database), std::make_shared<const LedgerBackfillWork>(std::move(work)));
}

}  // namespace qm::app
