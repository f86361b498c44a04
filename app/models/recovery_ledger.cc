/*
 * Builds one JSON entry per payment or lock and stores it under a key made from the entry's kind
 * and its payment id or transaction id. The future-returning put operations enter a write scope
 * and call the synchronous writers, which turn a row into JSON and end in `put` or `putJson`,
 * where the key is looked up and the row stored. Backfill compares stored keys with payment rows
 * by reading alone, and enters a write scope, compares again and runs the same writers only when
 * some row lacks an entry.
 */
#include "app/models/recovery_ledger.h"

#include <unordered_set>
#include <vector>

#include "app/models/payment_anchor.h"
#include "app/models/recovery_json.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/json.h"
#include "runtime/db_write_scope.h"

namespace qm::app {

namespace {

Logger& ledgerLog() { return Logger::get("RecoveryLedger"); }

// `members` is the most members the kind can add, optional ones included; the 3 covers "v", "kind"
// and the "at" that `put` sets later. A lock passes 6 and so reserves 9.
ValueMapBuilder ledgerEntryBody(RecoveryEntryKind kind, std::size_t members) {
  ValueMapBuilder b;
  b.reserve(members + 3);
  b.set("v", 1).set("kind", std::string(wallet::enumName(kind)));
  return b;
}

// The received payment's entry up to its "at" member, in the members' order
// of the other entries ("v", "kind", then the kind's own); false when one of
// its texts is not UTF-8. Written directly: the backfill writes one per
// stored payment.
bool ledgerReceivedJson(std::string& out, const PaymentReceived& row,
                        const std::vector<wallet::Type42Derivation>& derivations, bool viaViruDuz,
                        const std::string& sender) {
  bool ok = true;
  // Starts with a comma, so it can only follow a member already written; the first member of each
  // nested object is therefore spelled out by hand below. `name` goes out unescaped and must be a
  // plain literal.
  auto member = [&](std::string_view name, std::string_view text) {
    out += ",\"";
    out += name;
    out += "\":";
    // The append stands left of `&&` so that it runs even after an earlier failure; one bad text
    // makes the final result false whatever follows.
    ok = recoveryJsonAppendString(out, text) && ok;
  };
  out.reserve(512);
  out += "{\"v\":1,\"kind\":\"recv\"";
  member("paymentId", row.paymentId);
  if (!row.txid.empty()) member("txid", row.txid);
  out += ",\"sats\":";
  out += std::to_string(row.hostAmount);
  out += ",\"derivations\":[";
  for (std::size_t i = 0; i < derivations.size(); ++i) {
    const auto& d = derivations[i];
    out += i == 0 ? "{\"anchorPublicKey\":" : ",{\"anchorPublicKey\":";
    ok = recoveryJsonAppendString(out, d.anchorPublicKey()) && ok;
    if (d.anchorContext()) member("anchorContext", *d.anchorContext());
    member("senderPublicKey", d.senderPublicKey());
    member("invoiceNumber", d.invoiceNumber());
    out += '}';
  }
  out += ']';
  member("via", viaViruDuz ? "viruduz" : "offline");
  out += viaViruDuz ? ",\"from\":{\"identityKey\":" : ",\"from\":{\"peerId\":";
  ok = recoveryJsonAppendString(out, sender) && ok;
  out += '}';
  if (row.description) member("description", *row.description);
  return ok;
}

// The keys of every stored entry.
std::unordered_set<std::string> ledgerStoredKeys(db::Database& db) {
  std::unordered_set<std::string> keys;
  recoveryEntrys(db).query().forEachRow({"key"}, [&](const db::RowView& view) { keys.emplace(view.text(0)); });
  return keys;
}

// The ids of the rows whose payment id has no entry under `keyOf`.
template <class KeyOf>
std::vector<std::int64_t> ledgerMissing(const db::Query& rows, const std::unordered_set<std::string>& keys,
                                        KeyOf keyOf) {
  // Ids are gathered instead of rows, so the scan reads one column and the caller loads full rows
  // one at a time.
  std::vector<std::int64_t> ids;
  rows.forEachRow({"paymentId"}, [&](const db::RowView& view) {
    if (!keys.contains(keyOf(view.text(0)))) ids.push_back(view.id());
  });
  return ids;
}

db::Query ledgerReceivedWithDerivations(db::Database& db) {
  // Rows without derivations are left out here because `writeReceived` writes nothing for them;
  // otherwise they would count as missing at every backfill.
  return paymentReceiveds(db).query().filter(db::Filter::isNotNull("derivationsJson"));
}

// The received payments with derivations and no entry, read with only the
// columns their entries use (a payment's BEEF can be large).
std::vector<PaymentReceived> ledgerMissingReceived(db::Database& db, const std::unordered_set<std::string>& keys) {
  // The numbers passed to `view` are positions in the column list below, so the two must change
  // together. The rows built are partial: fields not listed keep their defaults, which makes them
  // fit for `writeReceived` but not for storing back.
  std::vector<PaymentReceived> rows;
  ledgerReceivedWithDerivations(db).forEachRow(
      {"paymentId", "txid", "hostAmount", "derivationsJson", "source", "senderPeerId", "listenerPeerId",
       "description", "receivedAt"},
      [&](const db::RowView& view) {
        if (keys.contains(RecoveryLedger::receivedKey(view.text(0)))) return;
        PaymentReceived p;
        p.id = view.id();
        p.paymentId = std::string(view.text(0));
        p.txid = std::string(view.text(1));
        p.hostAmount = view.value(2).asInt();
        p.derivationsJson = std::string(view.text(3));
        p.source = std::string(view.text(4));
        // Null stays unset rather than becoming an empty string, since `writeReceived` falls back
        // to the listener only when the sender is unset.
        if (!view.isNull(5)) p.senderPeerId = std::string(view.text(5));
        p.listenerPeerId = std::string(view.text(6));
        if (!view.isNull(7)) p.description = std::string(view.text(7));
        p.receivedAt = view.value(8).asDateTime();
        rows.push_back(std::move(p));
      });
  return rows;
}

// Writes the missing entries; the keys read at its start tell which rows
// lack one, so a key is looked up again only when this run wrote it already
// (a send to an identity key and an offline send may share a payment id).
std::int64_t ledgerBackfillIn(db::Database& db) {
  auto entries = recoveryEntrys(db);
  std::int64_t before = entries.count();
  auto keys = ledgerStoredKeys(db);
  auto received = ledgerMissingReceived(db, keys);
  auto viruDuzIds = ledgerMissing(viruDuzSends(db).query(), keys, RecoveryLedger::sentKey);
  auto offlineIds = ledgerMissing(offlinePaymentSends(db).query(), keys, RecoveryLedger::sentKey);
  // `insert(...).second` is true the first time a key is seen, and is passed on as
  // `keyKnownAbsent`. If both send tables hold a payment "p1" with no entry, the first write gets
  // true and skips the lookup, while the second gets false, finds the entry and replaces it. A key
  // whose first write was skipped also yields false later, which costs just a lookup.
  auto firstWrite = [&](const std::string& key) { return keys.insert(key).second; };

  for (const auto& row : received) {
    RecoveryLedger::writeReceived(db, row, firstWrite(RecoveryLedger::receivedKey(row.paymentId)));
  }
  auto viruDuz = viruDuzSends(db);
  for (std::int64_t id : viruDuzIds) {
    if (auto row = viruDuz.get(id)) RecoveryLedger::writeViruDuzSend(db, *row, firstWrite(RecoveryLedger::sentKey(row->paymentId)));
  }
  auto offline = offlinePaymentSends(db);
  for (std::int64_t id : offlineIds) {
    if (auto row = offline.get(id)) RecoveryLedger::writeOfflineSend(db, *row, firstWrite(RecoveryLedger::sentKey(row->paymentId)));
  }
  // Counts rows gained, not writes made: the two "p1" sends above add 1, and a row whose
  // derivations yield no entry adds 0.
  return entries.count() - before;
}

Future<std::int64_t> ledgerBackfillWrite(std::shared_ptr<db::Database> database) {
  // The backfill does all its work before the lambda returns its ready future, so the write scope
  // never waits on anything else.
  auto written =
      runtime::DbWriteScope::run(database, [database] { return makeReadyFuture(ledgerBackfillIn(*database)); });
  std::int64_t added = co_await written;
  ledgerLog().info("[RecoveryLedger] backfilled " + std::to_string(added) + " entries");
  co_return added;
}

}  // namespace

// Both kinds of send use this key, so sends that share a payment id share one entry and the later
// write wins.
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
                         ValueMapBuilder body, bool keyKnownAbsent) {
  auto entries = recoveryEntrys(database);
  RecoveryEntry entry;
  // With a wrong `keyKnownAbsent` the stored row would be missed, and the entry would go in
  // without its id and with a new creation time.
  if (!keyKnownAbsent) {
    if (auto stored = entries.findFirst(RecoveryEntry::keyEqualTo(entries, key))) {
      entry.id = stored->id;
      createdAt = stored->createdAt;
    }
  }
  // Set only after the lookup, because `createdAt` may have just been replaced. An entry first
  // written at 10:00 and rewritten at 12:00 with a new status still says 10:00, in the JSON and in
  // the column alike.
  body.set("at", createdAt.toUtc().toIso8601String());
  entry.key = key;
  entry.kind = std::string(wallet::enumName(kind));
  entry.json = recoveryJsonText(std::move(body).buildValue());
  entry.createdAt = createdAt;
  entries.put(entry);
}

void RecoveryLedger::putJson(db::Database& database, const std::string& key, RecoveryEntryKind kind,
                             DateTime createdAt, std::string openBody, bool keyKnownAbsent) {
  auto entries = recoveryEntrys(database);
  RecoveryEntry entry;
  if (!keyKnownAbsent) {
    if (auto stored = entries.findFirst(RecoveryEntry::keyEqualTo(entries, key))) {
      entry.id = stored->id;
      createdAt = stored->createdAt;
    }
  }
  // The leading comma relies on `openBody` already holding at least one member and lacking its
  // closing brace, as `ledgerReceivedJson` leaves it.
  openBody += ",\"at\":";
  recoveryJsonAppendString(openBody, createdAt.toUtc().toIso8601String());  // ASCII
  openBody += '}';
  entry.key = key;
  entry.kind = std::string(wallet::enumName(kind));
  entry.json = std::move(openBody);
  entry.createdAt = createdAt;
  entries.put(entry);
}

wallet::Type42Derivation RecoveryLedger::withContext(db::Database& database,
                                                     const wallet::Type42Derivation& derivation) {
  // The collection is checked before the query because a database may be open without the anchor
  // schema; the derivation then comes back as it was.
  if (derivation.anchorContext() || !database.hasCollection(PaymentAnchor::schema().name())) return derivation;
  auto context = PaymentAnchorQuery::anchorContextOfKey(database, derivation.anchorPublicKey());
  // An empty context counts as none, so the entry omits "anchorContext" instead of storing an
  // empty one.
  if (!context || context->empty()) return derivation;
  return derivation.withAnchorContext(*context);
}

bool RecoveryLedger::writeViruDuzSend(db::Database& database, const ViruDuzSend& row, bool keyKnownAbsent) {
  auto body = ledgerEntryBody(RecoveryEntryKind::send, 8);
  body.set("paymentId", row.paymentId);
  // An unknown transaction id leaves the member out rather than writing null; a later write of the
  // same payment can add it, since the whole body is replaced.
  if (row.txid) body.set("txid", *row.txid);
  body.set("sats", row.amountSats)
      .set("via", "viruduz")
      .set("to", Value::map({{"identityKey", row.recipientIdentityKey}}))
      .set("derivation", Value::map({{"derivationPrefix", row.derivationPrefix},
                                     {"derivationSuffix", row.derivationSuffix},
                                     {"address", row.address}}))
      .set("status", row.status);
  if (row.description) body.set("description", *row.description);
  put(database, sentKey(row.paymentId), RecoveryEntryKind::send, row.createdAt, std::move(body), keyKnownAbsent);
  // Nothing here needs decoding, so there is no skip case; the result keeps the same shape as the
  // other writers.
  return true;
}

bool RecoveryLedger::writeOfflineSend(db::Database& database, const OfflinePaymentSend& row, bool keyKnownAbsent) {
  Value derivation;
  // Only malformed JSON becomes a logged skip. Other exceptions, such as those of the database,
  // pass through to the caller.
  try {
    derivation = recoveryJsonValue(row.derivationJson);
  } catch (const FormatError& e) {
    ledgerLog().warning("[RecoveryLedger] offline send " + row.paymentId +
                            ": its derivation is not JSON; no recovery entry written",
                        e.toString());
    return false;
  }
  // Valid JSON such as `[1]` or `"x"` parses but can't take the "address" member added below.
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
  put(database, sentKey(row.paymentId), RecoveryEntryKind::send, row.createdAt, std::move(body), keyKnownAbsent);
  return true;
}

bool RecoveryLedger::writeReceived(db::Database& database, const PaymentReceived& row, bool keyKnownAbsent) {
  // A payment without derivations is an ordinary case, so it is skipped without a warning.
  if (!row.derivationsJson) return false;
  Value decoded;
  try {
    decoded = recoveryJsonValue(*row.derivationsJson);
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
  std::vector<wallet::Type42Derivation> derivations;
  derivations.reserve(decoded.size());
  for (const auto& item : decoded.asList()) {
    auto derivation = wallet::Type42Derivation::fromMap(item);
    // One unusable element doesn't cost the rest: a list of three with one bad element gives an
    // entry with two derivations.
    if (!derivation) continue;
    derivations.push_back(withContext(database, *derivation));
  }
  // Reached with an empty list or when no element was usable; an entry without derivations could
  // not lead back to a key.
  if (derivations.empty()) return false;

  bool viaViruDuz = row.source == PaymentReceived::kSourceViruDuz;
  // Binds to a string inside `row` without copying, so it is valid only as long as `row` is.
  const std::string& sender = row.senderPeerId ? *row.senderPeerId : row.listenerPeerId;
  std::string json;
  // On false, `json` holds partly written text and is dropped; the body is then built anew from
  // `row`.
  if (ledgerReceivedJson(json, row, derivations, viaViruDuz, sender)) {
    putJson(database, receivedKey(row.paymentId), RecoveryEntryKind::recv, row.receivedAt, std::move(json),
            keyKnownAbsent);
    return true;
  }
  // A text that is not UTF-8: the general encoder refuses it with its error.
  ValueList derivationMaps;
  for (const auto& derivation : derivations) derivationMaps.push_back(derivation.toMap());
  auto body = ledgerEntryBody(RecoveryEntryKind::recv, 7);
  // Same members, order and conditions as in `ledgerReceivedJson`; a change to the entry format
  // has to be made in both.
  body.set("paymentId", row.paymentId);
  if (!row.txid.empty()) body.set("txid", row.txid);
  body.set("sats", row.hostAmount)
      .set("derivations", Value(std::move(derivationMaps)))
      .set("via", viaViruDuz ? "viruduz" : "offline")
      .set("from", Value::map({{viaViruDuz ? "identityKey" : "peerId", sender}}));
  if (row.description) body.set("description", *row.description);
  put(database, receivedKey(row.paymentId), RecoveryEntryKind::recv, row.receivedAt, std::move(body), keyKnownAbsent);
  return true;
}

Future<void> RecoveryLedger::putViruDuzSend(std::shared_ptr<db::Database> database, ViruDuzSend row) {
  // The lambda holds its own copies of the pointer and the row, so neither depends on the caller's
  // variables if it runs later.
  return runtime::DbWriteScope::run(database, [database, row] {
    writeViruDuzSend(*database, row);
    return makeReadyFuture();
  });
}

Future<void> RecoveryLedger::putOfflineSend(std::shared_ptr<db::Database> database, OfflinePaymentSend row) {
  return runtime::DbWriteScope::run(database, [database, row] {
    // The boolean is dropped: a skipped entry still completes the future normally, so the caller's
    // payment write isn't failed by it.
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
  // Copies every argument, `beef` included, into the lambda. `now` takes effect only on the first
  // write for a `txid`; a repeat replaces the other members and keeps the first time.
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
  // Looked at outside a transaction first: an opening with nothing to add
  // writes nothing.
  auto& db = *database;
  auto keys = ledgerStoredKeys(db);
  // `||` stops at the first source with a missing entry, so the later tables are scanned only if
  // the earlier ones are complete.
  bool missing = !ledgerMissing(ledgerReceivedWithDerivations(db), keys, receivedKey).empty() ||
                 !ledgerMissing(viruDuzSends(db).query(), keys, sentKey).empty() ||
                 !ledgerMissing(offlinePaymentSends(db).query(), keys, sentKey).empty();
  if (!missing) return makeReadyFuture<std::int64_t>(0);
  // The keys read above are not handed over: entries may be written before the write scope starts,
  // so the backfill reads them again inside it.
  return ledgerBackfillWrite(std::move(database));
}

}  // namespace qm::app
