/*
 * Stores a wallet's coins as database rows and turns them back into `BitcoinUtxo` records. A write
 * finds the row by coin key and wallet inside one write transaction, merges the record into it or
 * creates a new row, and puts the result; the positioned form also skips events the row has
 * already taken in. Reads go the other way, with the JSON metadata decoded through a small cache
 * because many coins share the same text. The same columns also have a JSON form, and the query
 * builders name the indexes declared in the schema, so schema, row mapping and queries have to
 * change together.
 */
#include "wallet/storage/bitcoin_utxo_entity.h"

#include <unordered_map>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "wallet/model/value_fields.h"
#include "wallet/storage/storage_json.h"

namespace qm::wallet {

namespace {

using db::DbValue;
using db::Row;

constexpr std::string_view kAvailable = "available";

}  // namespace

// Sets the columns that are decided once, then lets `applyDomain` fill the rest. A later merge
// does not touch walletId, txid, vout, utxoKey, createdAt, scriptType or category, so a wrong
// value here is not corrected by the next write.
BitcoinUtxoEntity BitcoinUtxoEntity::fromDomain(const BitcoinUtxo& utxo, const std::string& walletId) {
  BitcoinUtxoEntity e;
  e.walletId = walletId;
  e.txid = utxo.txid;
  e.vout = utxo.vout;
  // For txid "ab" and output 1 the key is "ab:1". The write methods look rows up by `utxo.key()`,
  // so both must give the same text; otherwise the stored row is missed and a second one is
  // attempted.
  e.utxoKey = utxo.txid + ":" + std::to_string(utxo.vout);
  e.createdAt = utxo.createdAt;
  e.scriptType = "p2pkh";
  e.category = "funding";
  e.applyDomain(utxo);
  return e;
}

// Merges a record into the row under three rules: most columns take the record's value, some keep
// the stored value when the record has none, and spentAt and spentInTxId keep the first value they
// got. id and eventPosition are left alone.
void BitcoinUtxoEntity::applyDomain(const BitcoinUtxo& utxo) {
  // Encoded before anything changes, so a coin whose metadata cannot be
  // written leaves the row as it was.
  std::optional<std::string> pluginJson;
  if (utxo.pluginMetadata) pluginJson = jsonEncode(*utxo.pluginMetadata);

  satoshis = utxo.satoshis.toString();
  scriptPubKey = utxo.scriptPubKey;
  address = utxo.address;
  // Presence is tested, not the value, so height 0 is stored. With 800000 in the row and no height
  // in the record, 3 confirmations keep 800000 and 0 or absent confirmations clear it.
  if (utxo.blockHeight) {
    blockHeight = utxo.blockHeight;
  } else if (utxo.confirmations.value_or(0) < 1) {
    // An unconfirmed coin has no block; one that still counts confirmations
    // keeps the height an earlier write knew.
    blockHeight.reset();
  }
  confirmations = utxo.confirmations.value_or(0);
  status = std::string(enumName(utxo.status));
  updatedAt = utxo.updatedAt;
  // Set by the first write that brings the coin as spent. A second spent write does not move the
  // time, and a later write with another status does not clear it.
  if (utxo.status == UTXOStatus::spent && !spentAt) spentAt = utxo.updatedAt;
  // Derived from the status on each merge, so the flag and the status text agree after a write.
  isAvailable = utxo.status == UTXOStatus::available;
  // A record without metadata keeps the stored text, so absence cannot be used to erase it.
  if (pluginJson) pluginMetadataJson = std::move(pluginJson);
  // The first known spending transaction stays, whereas the derivation index below takes the
  // latest known value. Neither is cleared by a record that lacks it.
  if (!spentInTxId) spentInTxId = utxo.spentInTxId;
  if (utxo.derivationIndex) derivationIndex = utxo.derivationIndex;
  // The reservation columns are copied even when absent. That is how a released coin loses its
  // reservation: keeping old values, as done for the metadata, would leave it looking reserved.
  reservedByTxId = utxo.reservedByTxId;
  reservationReason = utxo.reservationReason;
  reservationExpiresAt = utxo.reservationExpiresAt;
  reservationPriority = utxo.reservationPriority;
  // Cleared first because the next line assigns only when the record has a value; without this an
  // ended reservation would leave its earlier status behind.
  statusBeforeReservation.reset();
  if (utxo.statusBeforeReservation) statusBeforeReservation = std::string(enumName(*utxo.statusBeforeReservation));
}

namespace bitcoin_utxo_entity_detail {

// Decodes one metadata text, which must be a JSON object. The cache key is the whole text, so
// coins with equal descriptions share a result; `utxoKey` serves only to name the coin in the
// error.
Value decodePluginMetadata(const std::string& json, const std::string& utxoKey) {
  // The coins of one address carry the same description: the short texts
  // read last are decoded once (a decoded value is never changed, so it is
  // shared).
  constexpr std::size_t kRemembered = 64;
  // Measured in bytes of the JSON text. Longer texts are decoded on each call, which bounds the
  // memory the cache can hold on to.
  constexpr std::size_t kLongestRemembered = 4096;
  // One cache per thread, so no lock is needed. It lives as long as the thread and outlasts the
  // call.
  thread_local std::unordered_map<std::string, Value> remembered;
  if (auto it = remembered.find(json); it != remembered.end()) return it->second;
  Value decoded = jsonDecode(json);
  // Checked before the text is remembered, so a text that is not an object throws on each read and
  // never comes out of the cache.
  if (!decoded.isMap()) {
    throw TypeError("expected a JSON object in \"pluginMetadataJson\" of coin " + utxoKey + ", got " +
                    std::string(kindName(decoded.kind())));
  }
  if (json.size() <= kLongestRemembered) {
    // The cache is emptied whole instead of dropping its oldest entry: with 64 texts held, the
    // 65th different one clears them and starts again as the only entry.
    if (remembered.size() >= kRemembered) remembered.clear();
    remembered.emplace(json, decoded);
  }
  return decoded;
}

}  // namespace bitcoin_utxo_entity_detail

// Converts a batch in order and decodes each distinct metadata text once per call. The rows are
// taken by value because their metadata texts are moved out. One row that cannot be read throws
// and ends the whole batch.
std::vector<BitcoinUtxo> BitcoinUtxoEntity::toDomainAll(std::vector<BitcoinUtxoEntity> rows) {
  std::vector<BitcoinUtxo> coins;
  coins.reserve(rows.size());
  // Lives for this call and has no size limit, so texts too long for the per-thread cache are
  // still decoded only once here.
  std::unordered_map<std::string, Value> decoded;
  for (BitcoinUtxoEntity& row : rows) {
    std::optional<std::string> json = std::move(row.pluginMetadataJson);
    row.pluginMetadataJson.reset();
    BitcoinUtxo coin = row.toDomain();
    if (json) {
      auto it = decoded.find(*json);
      if (it == decoded.end()) {
        // Decoded before the text is moved into the map as its key; the other order would decode a
        // moved-from string.
        Value value = bitcoin_utxo_entity_detail::decodePluginMetadata(*json, row.utxoKey);
        it = decoded.emplace(std::move(*json), std::move(value)).first;
      }
      coin.pluginMetadata = it->second;
    }
    coins.push_back(std::move(coin));
  }
  return coins;
}

// Rebuilds the record from the columns. spentAt, isAvailable, scriptType, category and
// eventPosition are not carried over, so a record read and written again relies on the merge to
// keep what the row knows.
BitcoinUtxo BitcoinUtxoEntity::toDomain() const {
  BitcoinUtxo u;
  u.txid = txid;
  u.vout = vout;
  u.satoshis = BigInt::parse(satoshis);
  u.scriptPubKey = scriptPubKey;
  // An absent address reads as the empty text.
  u.address = address.value_or("");
  // A status name that matches no `UTXOStatus` falls back to pending instead of failing the read,
  // unlike a transaction row, which throws for an unknown name.
  u.status = enumByName(status, UTXOStatus::pending);
  u.blockHeight = blockHeight;
  // The column is a plain number, so a coin written without a confirmation count comes back with 0
  // and not with none.
  u.confirmations = confirmations;
  u.createdAt = createdAt;
  u.updatedAt = updatedAt.value_or(createdAt);
  u.reservedByTxId = reservedByTxId;
  u.reservationExpiresAt = reservationExpiresAt;
  u.reservationPriority = reservationPriority;
  u.reservationReason = reservationReason;
  u.derivationIndex = derivationIndex;
  u.statusBeforeReservation = enumByName<UTXOStatus>(statusBeforeReservation);
  u.spentInTxId = spentInTxId;
  if (pluginMetadataJson) u.pluginMetadata = bitcoin_utxo_entity_detail::decodePluginMetadata(*pluginMetadataJson, utxoKey);
  return u;
}

// Writes the columns as stored, with amounts and metadata still as text. id and eventPosition are
// left out, since both have meaning only within the database the row came from.
Value BitcoinUtxoEntity::toJson() const {
  ValueMapBuilder m;
  m.set("walletId", walletId);
  m.set("txid", txid);
  m.set("vout", vout);
  m.set("utxoKey", utxoKey);
  m.set("satoshis", satoshis);
  m.set("scriptPubKey", scriptPubKey);
  m.set("address", textValue(address));
  m.set("blockHeight", intValue(blockHeight));
  m.set("confirmations", confirmations);
  m.set("status", status);
  m.set("createdAt", jsonTime(createdAt));
  m.set("updatedAt", jsonTime(updatedAt));
  m.set("spentAt", jsonTime(spentAt));
  m.set("spentInTxId", textValue(spentInTxId));
  m.set("scriptType", scriptType);
  m.set("isAvailable", isAvailable);
  m.set("category", category);
  m.set("pluginMetadataJson", textValue(pluginMetadataJson));
  m.set("derivationIndex", intValue(derivationIndex));
  m.set("reservedByTxId", textValue(reservedByTxId));
  m.set("reservationReason", textValue(reservationReason));
  m.set("reservationExpiresAt", jsonTime(reservationExpiresAt));
  m.set("reservationPriority", intValue(reservationPriority));
  m.set("statusBeforeReservation", textValue(statusBeforeReservation));
  return std::move(m).buildValue();
}

// Takes the values as they stand: utxoKey is not rebuilt from txid and vout, and isAvailable is
// not derived from the status. The row has no eventPosition, so once stored it accepts the first
// positioned write that reaches it, whatever its position.
BitcoinUtxoEntity BitcoinUtxoEntity::fromJson(const Value& json) {
  BitcoinUtxoEntity e;
  e.walletId = json.requireText("walletId");
  e.txid = json.requireText("txid");
  e.vout = json.requireInt("vout");
  e.utxoKey = json.requireText("utxoKey");
  e.satoshis = json.requireText("satoshis");
  e.scriptPubKey = json.requireText("scriptPubKey");
  e.address = json.optionalText("address");
  e.blockHeight = json.optionalInt("blockHeight");
  e.confirmations = json.requireInt("confirmations");
  e.status = json.requireText("status");
  e.createdAt = requireIsoTime(json, "createdAt");
  e.updatedAt = optionalIsoTime(json, "updatedAt");
  e.spentAt = optionalIsoTime(json, "spentAt");
  e.spentInTxId = json.optionalText("spentInTxId");
  e.scriptType = json.requireText("scriptType");
  // Older backups name the flag "isSpendable".
  if (std::optional<bool> available = json.optionalBool("isAvailable")) {
    // The condition tests whether the key gave a value, so a stored false is taken here and does
    // not fall through to the older name.
    e.isAvailable = *available;
  } else {
    const Value* spendable = json.get("isSpendable");
    // One of the two names must supply a bool. The error tells a missing key from a value of the
    // wrong kind.
    if (spendable == nullptr || !spendable->isBool()) {
      throw TypeError("expected bool for \"isAvailable\" (or \"isSpendable\"), got " +
                      (spendable == nullptr ? std::string("nothing (key absent)")
                                            : std::string(kindName(spendable->kind()))));
    }
    e.isAvailable = spendable->asBool();
  }
  e.category = json.requireText("category");
  e.pluginMetadataJson = json.optionalText("pluginMetadataJson");
  e.derivationIndex = json.optionalInt("derivationIndex");
  e.reservedByTxId = json.optionalText("reservedByTxId");
  e.reservationReason = json.optionalText("reservationReason");
  e.reservationExpiresAt = optionalIsoTime(json, "reservationExpiresAt");
  e.reservationPriority = json.optionalInt("reservationPriority");
  e.statusBeforeReservation = json.optionalText("statusBeforeReservation");
  return e;
}

// The property names must match the texts used by the reader and writer in `entityType`. The
// properties marked `true` are the optional ones, the same that the writer passes through
// `dbOptional`. The index names are repeated as plain text in the query builders below, so a
// rename here has to be made there too.
const db::CollectionSchema& BitcoinUtxoEntity::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "BitcoinUtxoEntity",
      {text("walletId"), text("txid"), integer("vout"), text("utxoKey"), text("satoshis"), text("scriptPubKey"),
       text("address", true), integer("blockHeight", true), integer("confirmations"), text("status"),
       dateTime("createdAt"), dateTime("updatedAt", true), dateTime("spentAt", true), text("spentInTxId", true),
       text("scriptType"), flag("isAvailable"), text("category"), text("pluginMetadataJson", true),
       integer("derivationIndex", true), text("reservedByTxId", true), text("reservationReason", true),
       dateTime("reservationExpiresAt", true), integer("reservationPriority", true),
       text("statusBeforeReservation", true), integer("eventPosition", true)},
      // A wallet's coins by the leading part of walletId_status.
      {db::IndexSchema{.name = "walletId", .parts = {db::hashPart("walletId")}, .servedBy = "walletId_status"},
       db::IndexSchema{"walletId_status", {db::hashPart("walletId"), db::hashPart("status")}},
       db::IndexSchema{"walletId_txid", {db::hashPart("walletId"), db::hashPart("txid")}},
       // Nothing asks for coins by txid alone or by status across wallets:
       // a coin write pays for neither (the txid one is over random keys).
       db::IndexSchema{.name = "txid", .parts = {db::hashPart("txid")}, .stored = false},
       db::IndexSchema{"utxoKey_walletId", {db::hashPart("utxoKey"), db::hashPart("walletId")}, true, false},
       db::IndexSchema{.name = "status", .parts = {db::hashPart("status")}, .stored = false}});
  return s;
}

// Bundles what a collection needs to handle this struct: the schema, a writer, a reader, and
// access to the id. A new column needs a line in both the writer and the reader; missing from the
// reader, it would come back as its default and be lost on the next merge and put.
const db::EntityType<BitcoinUtxoEntity>& BitcoinUtxoEntity::entityType() {
  static const db::EntityType<BitcoinUtxoEntity> t{
      []() -> const db::CollectionSchema& { return schema(); },
      [](const BitcoinUtxoEntity& e, Row& row) {
        // The id is not among the columns; it travels through the two id functions at the end and
        // through `row.id()` when reading.
        row.set("walletId", e.walletId)
            .set("txid", e.txid)
            .set("vout", e.vout)
            .set("utxoKey", e.utxoKey)
            .set("satoshis", e.satoshis)
            .set("scriptPubKey", e.scriptPubKey)
            .set("address", dbOptional(e.address))
            .set("blockHeight", dbOptional(e.blockHeight))
            .set("confirmations", e.confirmations)
            .set("status", e.status)
            .set("createdAt", e.createdAt)
            .set("updatedAt", dbOptional(e.updatedAt))
            .set("spentAt", dbOptional(e.spentAt))
            .set("spentInTxId", dbOptional(e.spentInTxId))
            .set("scriptType", e.scriptType)
            .set("isAvailable", e.isAvailable)
            .set("category", e.category)
            .set("pluginMetadataJson", dbOptional(e.pluginMetadataJson))
            .set("derivationIndex", dbOptional(e.derivationIndex))
            .set("reservedByTxId", dbOptional(e.reservedByTxId))
            .set("reservationReason", dbOptional(e.reservationReason))
            .set("reservationExpiresAt", dbOptional(e.reservationExpiresAt))
            .set("reservationPriority", dbOptional(e.reservationPriority))
            .set("statusBeforeReservation", dbOptional(e.statusBeforeReservation))
            .set("eventPosition", dbOptional(e.eventPosition));
      },
      [](const Row& row) {
        BitcoinUtxoEntity e;
        e.id = row.id();
        e.walletId = row.text("walletId");
        e.txid = row.text("txid");
        e.vout = row.integer("vout");
        e.utxoKey = row.text("utxoKey");
        e.satoshis = row.text("satoshis");
        e.scriptPubKey = row.text("scriptPubKey");
        e.address = rowOptionalText(row, "address");
        e.blockHeight = rowOptionalInt(row, "blockHeight");
        e.confirmations = row.integer("confirmations");
        e.status = row.text("status");
        e.createdAt = row.dateTime("createdAt");
        e.updatedAt = rowOptionalTime(row, "updatedAt");
        e.spentAt = rowOptionalTime(row, "spentAt");
        e.spentInTxId = rowOptionalText(row, "spentInTxId");
        e.scriptType = row.text("scriptType");
        e.isAvailable = row.flag("isAvailable");
        e.category = row.text("category");
        e.pluginMetadataJson = rowOptionalText(row, "pluginMetadataJson");
        e.derivationIndex = rowOptionalInt(row, "derivationIndex");
        e.reservedByTxId = rowOptionalText(row, "reservedByTxId");
        e.reservationReason = rowOptionalText(row, "reservationReason");
        e.reservationExpiresAt = rowOptionalTime(row, "reservationExpiresAt");
        e.reservationPriority = rowOptionalInt(row, "reservationPriority");
        e.statusBeforeReservation = rowOptionalText(row, "statusBeforeReservation");
        e.eventPosition = rowOptionalInt(row, "eventPosition");
        return e;
      },
      [](const BitcoinUtxoEntity& e) { return e.id; },
      [](BitcoinUtxoEntity& e, std::int64_t id) { e.id = id; }};
  return t;
}

// The values follow the order of the index parts, utxoKey and then walletId. Both are texts, so
// swapping them would compile and simply find nothing.
db::Query BitcoinUtxoEntity::utxoKeyWalletIdEqualTo(const db::Collection<BitcoinUtxoEntity>& c,
                                                    const std::string& utxoKey, const std::string& walletId) {
  return c.where("utxoKey_walletId", db::WhereClause::equalTo({DbValue(utxoKey), DbValue(walletId)}));
}

// The index narrows to the wallet by its leading part, and the filter then drops the unwanted
// status row by row. The cost therefore grows with all of the wallet's coins, not just with those
// returned.
db::Query BitcoinUtxoEntity::walletIdEqualToStatusNotEqualTo(const db::Collection<BitcoinUtxoEntity>& c,
                                                             const std::string& walletId,
                                                             const std::string& status) {
  return c.where("walletId_status", db::WhereClause::equalTo({DbValue(walletId)}))
      .filter(db::Filter::notOf(db::Filter::equalTo("status", DbValue(status))));
}

db::Query BitcoinUtxoEntity::walletIdStatusEqualToAnyOf(const db::Collection<BitcoinUtxoEntity>& c,
                                                       const std::string& walletId,
                                                       const std::vector<std::string>& statuses) {
  // The first status is read without a check just below, so an empty list has to be refused here.
  if (statuses.empty()) throw ArgumentError("statuses", "at least one status is needed", "none");
  db::Query q = c.where("walletId_status", db::WhereClause::equalTo({DbValue(walletId), DbValue(statuses[0])}));
  // Each further status becomes its own index lookup with the wallet id repeated. For two statuses
  // the query has two clauses, (wallet, first) or (wallet, second).
  for (std::size_t i = 1; i < statuses.size(); ++i) {
    q.orWhere(db::WhereClause::equalTo({DbValue(walletId), DbValue(statuses[i])}));
  }
  return q;
}

db::Query BitcoinUtxoEntity::walletIdStatusEqualTo(const db::Collection<BitcoinUtxoEntity>& c,
                                                   const std::string& walletId, const std::string& status) {
  return c.where("walletId_status", db::WhereClause::equalTo({DbValue(walletId), DbValue(status)}));
}

// Gives the coins this wallet holds from one transaction; there can be several, one for each
// output.
db::Query BitcoinUtxoEntity::walletIdTxidEqualTo(const db::Collection<BitcoinUtxoEntity>& c,
                                                 const std::string& walletId, const std::string& txid) {
  return c.where("walletId_txid", db::WhereClause::equalTo({DbValue(walletId), DbValue(txid)}));
}

db::Query BitcoinUtxoEntity::walletIdEqualTo(const db::Collection<BitcoinUtxoEntity>& c,
                                             const std::string& walletId) {
  return c.where("walletId", db::WhereClause::equalTo({DbValue(walletId)}));
}

// Inserts or merges a coin without regard to event order. A found row keeps its eventPosition, so
// later positioned writes are still judged against the last position recorded.
BitcoinUtxoEntity BitcoinUtxoEntity::write(const db::Collection<BitcoinUtxoEntity>& c, const BitcoinUtxo& utxo,
                                           const std::string& walletId, std::optional<std::string>* before) {
  // Finding and putting share one write transaction, so no other write can change the row between
  // the two steps.
  return c.rows().database().writeTxnSync([&] {
    std::optional<BitcoinUtxoEntity> stored = c.findFirst(utxoKeyWalletIdEqualTo(c, utxo.key(), walletId));
    // The earlier status has to be copied out before the row is moved and merged below. None tells
    // the caller that the coin was new.
    if (before != nullptr) *before = stored ? std::optional<std::string>(stored->status) : std::nullopt;
    BitcoinUtxoEntity row;
    if (stored) {
      // Taking over the stored row keeps its id, so the put replaces that row instead of adding
      // one.
      row = std::move(*stored);
      row.applyDomain(utxo);
    } else {
      row = fromDomain(utxo, walletId);
    }
    c.put(row);
    return row;
  });
}

// Like `write`, but applies an event at most once and returns none when the row is already at or
// past `position`. With 12 stored, positions 11 and 12 are skipped and 13 is written. A row
// without a position accepts any.
std::optional<BitcoinUtxoEntity> BitcoinUtxoEntity::writeAt(const db::Collection<BitcoinUtxoEntity>& c,
                                                             const BitcoinUtxo& utxo, const std::string& walletId,
                                                             std::int64_t position,
                                                             std::optional<std::string>* before) {
  return c.rows().database().writeTxnSync([&]() -> std::optional<BitcoinUtxoEntity> {
    std::optional<BitcoinUtxoEntity> stored = c.findFirst(utxoKeyWalletIdEqualTo(c, utxo.key(), walletId));
    // Filled before the position check, so the caller learns the stored status even when the write
    // is skipped.
    if (before != nullptr) *before = stored ? std::optional<std::string>(stored->status) : std::nullopt;
    BitcoinUtxoEntity row;
    if (stored) {
      // Already written for this event or a later one: applying the event
      // again would undo what came after it.
      if (stored->eventPosition && *stored->eventPosition >= position) return std::nullopt;
      row = std::move(*stored);
      row.applyDomain(utxo);
    } else {
      row = fromDomain(utxo, walletId);
    }
    // Stored by the same put as the merged columns, so the row and the position it claims to have
    // reached cannot drift apart.
    row.eventPosition = position;
    c.put(row);
    return row;
  });
}

db::Collection<BitcoinUtxoEntity> bitcoinUtxoEntitys(db::Database& database) {
  return database.collection(BitcoinUtxoEntity::entityType());
}

}  // namespace qm::wallet
