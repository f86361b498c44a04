/*
 * Converts one link between a wallet's transaction and an address among three forms: the domain
 * link, the database row and the JSON of a backup. fromLink makes a row from a link and derives
 * its joined keys, entityType tells the database how to store and load it, and toLink leads back.
 * The amount stays text in the row and is parsed only in toLink, so a text that is no number
 * passes through the database and JSON readers and fails there.
 */
#include "wallet/storage/transaction_address_entity.h"

#include "platform/db/database.h"
#include "wallet/model/value_fields.h"
#include "wallet/storage/storage_json.h"

namespace qm::wallet {

// Built on the first call and then shared, so the returned reference stays valid. The property
// names must match the strings that the writer and reader in entityType use.
const db::CollectionSchema& TransactionAddressEntity::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "TransactionAddressEntity",
      {text("address"), text("amount"), dateTime("createdAt"), text("direction"), text("txid"),
       integer("vin", true), integer("vout", true), text("walletId"), text("walletIdAddress"),
       text("walletIdTxid")},
      {
          // Only a wallet's deletion asks for its links, once: it reads the
          // table instead of every link row writing an index.
          db::IndexSchema{.name = kIndexWalletId, .parts = {db::hashPart("walletId")}, .stored = false},
          // The joined key names the wallet and the transaction already:
          // the txid beside it doubled the width of every key of the one
          // index each link row writes.
          db::IndexSchema{kIndexWalletIdTxid, {db::hashPart("walletIdTxid")}},
          db::IndexSchema{.name = kIndexWalletIdTxidTxid, .parts = {db::hashPart("walletIdTxid"), db::hashPart("txid")},
                          .stored = false},
      },
      // Links are read by transaction and deleted by wallet only. These four
      // cost each link row four index writes (two over random txids) and
      // answered nothing.
      {"txid", "address", "direction", "walletIdAddress_address"});
  return s;
}

const db::EntityType<TransactionAddressEntity>& TransactionAddressEntity::entityType() {
  // The entries are positional: schema, writer, reader, id getter, id setter. The id is no
  // property of the schema, so the writer does not set it.
  static const db::EntityType<TransactionAddressEntity> type{
      schema,
      [](const TransactionAddressEntity& e, db::Row& r) {
        r.set("address", e.address)
            .set("amount", e.amount)
            .set("createdAt", e.createdAt)
            .set("direction", e.direction)
            .set("txid", e.txid)
            .set("vin", dbOptional(e.vin))
            .set("vout", dbOptional(e.vout))
            .set("walletId", e.walletId)
            .set("walletIdAddress", e.walletIdAddress)
            .set("walletIdTxid", e.walletIdTxid);
      },
      [](const db::Row& r) {
        TransactionAddressEntity e;
        // The id comes from the row itself, not from a named column.
        e.id = r.id();
        e.address = r.text("address");
        e.amount = r.text("amount");
        e.createdAt = r.dateTime("createdAt");
        e.direction = r.text("direction");
        e.txid = r.text("txid");
        // rowOptionalInt gives no value for null and for the db::kAutoIncrement marker alike,
        // while a stored 0 stays 0, which matters because 0 is a valid output or input position.
        e.vin = rowOptionalInt(r, "vin");
        e.vout = rowOptionalInt(r, "vout");
        e.walletId = r.text("walletId");
        e.walletIdAddress = r.text("walletIdAddress");
        e.walletIdTxid = r.text("walletIdTxid");
        return e;
      },
      [](const TransactionAddressEntity& e) { return e.id; },
      [](TransactionAddressEntity& e, std::int64_t id) { e.id = id; },
  };
  return type;
}

db::Collection<TransactionAddressEntity> transactionAddressEntitys(db::Database& database) {
  return database.collection(TransactionAddressEntity::entityType());
}

std::string TransactionAddressEntity::joinedKey(std::string_view walletId, std::string_view other) {
  std::string out;
  // One extra character for the separator, so the key is built in a single allocation: "w1" and
  // "1Addr" give "w1_1Addr".
  out.reserve(walletId.size() + 1 + other.size());
  out += walletId;
  out += '_';
  out += other;
  return out;
}

// The id keeps its default, which marks a row not stored yet.
TransactionAddressEntity TransactionAddressEntity::fromLink(const std::string& walletId, const std::string& txid,
                                                            const TransactionAddressLink& link,
                                                            const DateTime& createdAt) {
  TransactionAddressEntity e;
  e.walletId = walletId;
  e.txid = txid;
  e.address = link.address;
  e.direction = link.direction;
  e.amount = link.amount.toString();
  e.vout = link.vout;
  e.vin = link.vin;
  e.createdAt = createdAt;
  // Both keys repeat values set above, so code that changes the wallet id, address or txid of a
  // row must rebuild them too, or lookups by key miss the row.
  e.walletIdAddress = joinedKey(walletId, link.address);
  e.walletIdTxid = joinedKey(walletId, txid);
  return e;
}

TransactionAddressLink TransactionAddressEntity::toLink() const {
  // Parsing throws a typed error if the stored amount is not a number. The values are positional,
  // with vout before vin.
  return TransactionAddressLink{address, direction, BigInt::parse(amount), vout, vin};
}

// The id is left out because it belongs to one database file. Absent positions are written as
// null, so the set of keys is the same for every row.
Value TransactionAddressEntity::toJson() const {
  return Value::map({
      {"walletId", walletId},
      {"txid", txid},
      {"address", address},
      {"direction", direction},
      {"amount", amount},
      {"vout", intValue(vout)},
      {"vin", intValue(vin)},
      {"createdAt", jsonTime(createdAt)},
      {"walletIdAddress", walletIdAddress},
      {"walletIdTxid", walletIdTxid},
  });
}

// A missing or non-text required field throws TypeError and a malformed date FormatError. The
// joined keys are taken as written, not rebuilt from the other fields.
TransactionAddressEntity TransactionAddressEntity::fromJson(const Value& json) {
  TransactionAddressEntity e;
  e.walletId = json.requireText("walletId");
  e.txid = json.requireText("txid");
  e.address = json.requireText("address");
  e.direction = json.requireText("direction");
  e.amount = json.requireText("amount");
  // A missing key and a null both read as absent, so a link may carry just one position.
  e.vout = json.optionalInt("vout");
  e.vin = json.optionalInt("vin");
  e.createdAt = requireIsoTime(json, "createdAt");
  e.walletIdAddress = json.requireText("walletIdAddress");
  e.walletIdTxid = json.requireText("walletIdTxid");
  return e;
}

}  // namespace qm::wallet
