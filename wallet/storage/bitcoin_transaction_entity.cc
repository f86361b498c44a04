#include "wallet/storage/bitcoin_transaction_entity.h"

#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "wallet/model/value_fields.h"
#include "wallet/storage/storage_json.h"
#include "wallet/storage/transaction_row_rules.h"

namespace qm::wallet {

namespace {

// An empty list becomes the text "[]", which decodeAddresses recognises without parsing.
std::string encodeAddresses(const std::vector<std::string>& addresses) {
  ValueList items;
  items.reserve(addresses.size());
  for (const auto& a : addresses) items.emplace_back(a);
  return jsonEncode(Value(std::move(items)));
}

// Reverses encodeAddresses and also accepts an empty text as no addresses. The column name serves
// only the error messages. One item that is not a text fails the whole column, so a caller never
// gets a partial list.
std::vector<std::string> decodeAddresses(const std::string& text, std::string_view column) {
  std::vector<std::string> out;
  if (text.empty() || text == "[]") return out;
  Value decoded = jsonDecode(text);
  if (!decoded.isList()) {
    throw TypeError("expected a JSON array for \"" + std::string(column) + "\", got " +
                    std::string(decoded.kindName()));
  }
  out.reserve(decoded.size());
  for (const auto& item : decoded.asList()) {
    if (!item.isText()) {
      throw TypeError("expected texts in \"" + std::string(column) + "\", got " + std::string(item.kindName()));
    }
    out.push_back(item.asText());
  }
  return out;
}

}  // namespace

const db::CollectionSchema& BitcoinTransactionEntity::schema() {
  using namespace db::prop;
  // A true after a property name marks a column that may be null, and it has to agree with the
  // optional fields handled in entityType(). The properties run alphabetically except
  // eventPosition, which stands last. The index over txid and walletId is unique: a wallet has one
  // row per transaction, while the same txid may appear under several wallets.
  static const db::CollectionSchema s(
      "BitcoinTransactionEntity",
      {text("blockHash", true),
       integer("blockHeight", true),
       dateTime("broadcastAt", true),
       integer("confirmations"),
       dateTime("confirmedAt", true),
       text("counterparty", true),
       text("counterpartyMarker", true),
       dateTime("createdAt"),
       text("fee"),
       flag("isIncoming"),
       flag("isOutgoing"),
       integer("lockTime", true),
       text("netAmount"),
       text("notes", true),
       text("primaryCounterparty", true),
       text("rawHex"),
       text("receivingAddressesJson"),
       text("sendingAddressesJson"),
       text("status"),
       text("totalInput"),
       text("totalOutput"),
       text("txid"),
       dateTime("updatedAt", true),
       integer("version", true),
       text("walletId"),
       integer("eventPosition", true)},
      {
          // The two single-part indexes lead two-part ones, which answer
          // their queries: each transaction row updates two indexes fewer,
          // one of them over random txids.
          db::IndexSchema{.name = kIndexWalletId, .parts = {db::hashPart("walletId")},
                          .servedBy = kIndexWalletIdCreatedAt},
          db::IndexSchema{kIndexWalletIdCreatedAt, {db::hashPart("walletId"), db::valuePart("createdAt")}},
          db::IndexSchema{.name = kIndexTxid, .parts = {db::hashPart("txid")}, .servedBy = kIndexTxidWalletId},
          db::IndexSchema{kIndexTxidWalletId, {db::hashPart("txid"), db::hashPart("walletId")}, true, false},
          // Rows of one status are read whole (the status scan sorts them
          // itself), never by wallet: the status part alone, which the
          // status and height index leads.
          db::IndexSchema{.name = kIndexStatusWalletId, .parts = {db::hashPart("status")},
                          .servedBy = kIndexStatusBlockHeight},
          db::IndexSchema{kIndexStatusBlockHeight, {db::hashPart("status"), db::valuePart("blockHeight")}},
          // Asked only for the failed rows of the last hours, which are few:
          // the status and height index finds them and SQLite sorts them by
          // update, so no row pays for an index of its own.
          db::IndexSchema{.name = kIndexStatusUpdatedAt,
                          .parts = {db::hashPart("status"), db::valuePart("updatedAt")},
                          .stored = false},
          db::IndexSchema{kIndexCreatedAt, {db::valuePart("createdAt")}},
          // Nothing of the wallet asks for rows by counterparty.
          db::IndexSchema{.name = kIndexPrimaryCounterparty, .parts = {db::hashPart("primaryCounterparty")},
                          .stored = false},
      });
  return s;
}

const db::EntityType<BitcoinTransactionEntity>& BitcoinTransactionEntity::entityType() {
  // A column added to the schema must also be added to both the writer and the reader here. The id
  // is not among the written columns; the two accessors at the end carry it.
  static const db::EntityType<BitcoinTransactionEntity> type{
      schema,
      [](const BitcoinTransactionEntity& e, db::Row& r) {
        // dbOptional wraps the fields that may be absent, and the rowOptional helpers in the
        // reader are its counterpart. Columns set directly are the ones the schema declares as
        // required.
        r.set("blockHash", dbOptional(e.blockHash))
            .set("blockHeight", dbOptional(e.blockHeight))
            .set("broadcastAt", dbOptional(e.broadcastAt))
            .set("confirmations", e.confirmations)
            .set("confirmedAt", dbOptional(e.confirmedAt))
            .set("counterparty", dbOptional(e.counterparty))
            .set("counterpartyMarker", dbOptional(e.counterpartyMarker))
            .set("createdAt", e.createdAt)
            .set("fee", e.fee)
            .set("isIncoming", e.isIncoming)
            .set("isOutgoing", e.isOutgoing)
            .set("lockTime", dbOptional(e.lockTime))
            .set("netAmount", e.netAmount)
            .set("notes", dbOptional(e.notes))
            .set("primaryCounterparty", dbOptional(e.primaryCounterparty))
            .set("rawHex", e.rawHex)
            .set("receivingAddressesJson", e.receivingAddressesJson)
            .set("sendingAddressesJson", e.sendingAddressesJson)
            .set("status", e.status)
            .set("totalInput", e.totalInput)
            .set("totalOutput", e.totalOutput)
            .set("txid", e.txid)
            .set("updatedAt", dbOptional(e.updatedAt))
            .set("version", dbOptional(e.version))
            .set("walletId", e.walletId)
            .set("eventPosition", dbOptional(e.eventPosition));
      },
      [](const db::Row& r) {
        BitcoinTransactionEntity e;
        e.id = r.id();
        e.blockHash = rowOptionalText(r, "blockHash");
        e.blockHeight = rowOptionalInt(r, "blockHeight");
        e.broadcastAt = rowOptionalTime(r, "broadcastAt");
        e.confirmations = r.integer("confirmations");
        e.confirmedAt = rowOptionalTime(r, "confirmedAt");
        e.counterparty = rowOptionalText(r, "counterparty");
        e.counterpartyMarker = rowOptionalText(r, "counterpartyMarker");
        e.createdAt = r.dateTime("createdAt");
        e.fee = r.text("fee");
        e.isIncoming = r.flag("isIncoming");
        e.isOutgoing = r.flag("isOutgoing");
        e.lockTime = rowOptionalInt(r, "lockTime");
        e.netAmount = r.text("netAmount");
        e.notes = rowOptionalText(r, "notes");
        e.primaryCounterparty = rowOptionalText(r, "primaryCounterparty");
        e.rawHex = r.text("rawHex");
        e.receivingAddressesJson = r.text("receivingAddressesJson");
        e.sendingAddressesJson = r.text("sendingAddressesJson");
        e.status = r.text("status");
        e.totalInput = r.text("totalInput");
        e.totalOutput = r.text("totalOutput");
        e.txid = r.text("txid");
        e.updatedAt = rowOptionalTime(r, "updatedAt");
        e.version = rowOptionalInt(r, "version");
        e.walletId = r.text("walletId");
        e.eventPosition = rowOptionalInt(r, "eventPosition");
        return e;
      },
      [](const BitcoinTransactionEntity& e) { return e.id; },
      [](BitcoinTransactionEntity& e, std::int64_t id) { e.id = id; },
  };
  return type;
}

db::Collection<BitcoinTransactionEntity> bitcoinTransactionEntitys(db::Database& database) {
  return database.collection(BitcoinTransactionEntity::entityType());
}

BitcoinTransactionEntity BitcoinTransactionEntity::fromDomain(const BitcoinTransaction& transaction,
                                                              std::string walletId) {
  // Sets the columns that applyDomain leaves alone, namely wallet, txid, creation time and
  // counterparty, and then lets it fill the rest. counterparty is therefore fixed when the row is
  // created, while primaryCounterparty is worked out again on each apply. confirmedAt stays empty
  // here; forStore sets it.
  BitcoinTransactionEntity e;
  e.walletId = std::move(walletId);
  e.txid = transaction.txid;
  e.rawHex = transaction.rawHex;
  e.createdAt = transaction.createdAt;
  e.counterparty = TransactionRowRules::primaryCounterpartyOf(transaction);
  e.applyDomain(transaction);
  return e;
}

void BitcoinTransactionEntity::applyDomain(const BitcoinTransaction& t) {
  // A transaction that arrives without its raw hex must not erase the hex already stored.
  if (!t.rawHex.empty()) rawHex = t.rawHex;
  status = std::string(enumName(t.status));
  // A given height is taken. Without one, a confirmed transaction keeps the height the row already
  // has, and any other status clears it. A row at height 800000 thus keeps 800000 after a
  // confirmed update that lacks a height, but loses it after an unconfirmed one.
  if (t.blockHeight) {
    blockHeight = t.blockHeight;
  } else if (t.status != TransactionStatus::confirmed) {
    blockHeight.reset();
  }
  // The column is required, so an absent count is stored as 0.
  confirmations = t.confirmations.value_or(0);
  totalInput = t.totalInput.toString();
  totalOutput = t.totalOutput.toString();
  fee = t.fee.toString();
  netAmount = t.netAmount.toString();
  // The flags are not opposites: a net amount of -1500 sets only isOutgoing, and a net amount of 0
  // leaves both false.
  isIncoming = t.netAmount.sign() > 0;
  isOutgoing = t.netAmount.sign() < 0;
  receivingAddressesJson = encodeAddresses(t.receivingAddresses);
  sendingAddressesJson = encodeAddresses(t.sendingAddresses);
  primaryCounterparty = TransactionRowRules::primaryCounterpartyOf(t);
  // The stored value and the incoming one are both passed in, so the result may depend on what the
  // row held before. Notes follow the same rule as the marker, with the memo as the incoming
  // value.
  counterpartyMarker = TransactionRowRules::counterpartyMarkerAfter(counterpartyMarker, t.counterpartyMarker);
  notes = TransactionRowRules::counterpartyMarkerAfter(notes, t.memo);
  // Lock time and version are only filled in, never replaced, and the work of finding them is
  // skipped once both are known. The tests ask for presence, so a stored lock time of 0 counts as
  // known.
  if (!lockTime || !version) {
    TransactionIntrinsics intrinsics = TransactionRowRules::intrinsicsOf(t);
    if (!lockTime) lockTime = intrinsics.lockTime;
    if (!version) version = intrinsics.version;
  }
  updatedAt = t.updatedAt;
}

BitcoinTransaction BitcoinTransactionEntity::toDomain() const {
  // The status text must be the name of an enum value; any other text ends the conversion here,
  // before the other columns are decoded.
  std::optional<TransactionStatus> parsedStatus = enumByName<TransactionStatus>(std::string_view(status));
  if (!parsedStatus) throw StateError("No element");
  BitcoinTransaction t;
  t.receivingAddresses = decodeAddresses(receivingAddressesJson, "receivingAddressesJson");
  t.sendingAddresses = decodeAddresses(sendingAddressesJson, "sendingAddressesJson");
  t.lockTime = lockTime;
  t.version = version;
  // Rows stored without a lock time or version get them from the raw hex on reading. The row
  // itself is not updated, and when the hex yields nothing the fields stay absent.
  if (!t.lockTime || !t.version) {
    if (std::optional<TransactionIntrinsics> parsed = TransactionRowRules::intrinsicsOfRawHex(rawHex)) {
      if (!t.lockTime) t.lockTime = parsed->lockTime;
      if (!t.version) t.version = parsed->version;
    }
  }
  // An empty wallet id is not passed on, so the transaction keeps its default there.
  if (!walletId.empty()) t.walletId = walletId;
  t.status = *parsedStatus;
  // These read the decimal texts written by applyDomain through toString, so the amounts are not
  // limited to 64 bits.
  t.totalInput = BigInt::parse(totalInput);
  t.totalOutput = BigInt::parse(totalOutput);
  t.fee = BigInt::parse(fee);
  t.netAmount = BigInt::parse(netAmount);
  // A row that was never updated reports its creation time as the update time.
  t.updatedAt = updatedAt.value_or(createdAt);
  t.memo = notes;
  t.txid = txid;
  t.rawHex = rawHex;
  t.blockHeight = blockHeight;
  // A count that was absent when stored comes back as 0, not as absent.
  t.confirmations = confirmations;
  t.createdAt = createdAt;
  t.counterpartyMarker = counterpartyMarker;
  return t;
}

// Returns the row to write and writes nothing itself. The found row must belong to the same
// transaction and wallet, since neither key is compared or changed here; walletId is used only for
// a new row.
BitcoinTransactionEntity BitcoinTransactionEntity::forStore(const std::optional<BitcoinTransactionEntity>& found,
                                                            const BitcoinTransaction& transaction,
                                                            const std::string& walletId, bool reverted) {
  const bool confirmed = transaction.status == TransactionStatus::confirmed;
  if (!found) {
    BitcoinTransactionEntity row = fromDomain(transaction, walletId);
    // The transaction has no separate confirmation time at hand here, so its update time serves as
    // one. A new row in any other status gets none.
    row.confirmedAt = confirmed ? std::optional<DateTime>(transaction.updatedAt) : std::nullopt;
    return row;
  }
  // Starting from a copy keeps the id, the creation time and the columns applyDomain does not
  // touch, such as blockHash and broadcastAt.
  BitcoinTransactionEntity row = *found;
  // If the stored status text is not a known name, the incoming status stands in for it, and the
  // rule below is asked about a change from that status to itself.
  TransactionStatus stored =
      enumByName<TransactionStatus>(std::string_view(found->status)).value_or(transaction.status);
  // A reverted call takes the incoming status without asking the rule.
  bool accepted = reverted || TransactionRowRules::setsStatus(stored, transaction.status);
  // The first confirmation time is kept: a row already confirmed with a time is left as it is. A
  // confirmed row without a time gets one, and a row that had left the confirmed status takes the
  // new time when it is confirmed again.
  if (accepted && confirmed && !(stored == TransactionStatus::confirmed && found->confirmedAt)) {
    row.confirmedAt = transaction.updatedAt;
  }
  row.applyDomain(transaction);
  // applyDomain has already overwritten these columns, so a refused status puts all three back
  // together. If a row with 6 confirmations at height 800000 refuses an update, it keeps its
  // status, the 6 and the 800000, yet still takes the new amounts, addresses and update time.
  if (!accepted) {
    row.status = found->status;
    row.blockHeight = found->blockHeight;
    row.confirmations = found->confirmations;
  }
  return row;
}

// The id and eventPosition are not part of this form. Absent optional fields appear through the
// value helpers, while the two address columns go out as their stored JSON text, not as nested
// lists.
Value BitcoinTransactionEntity::toJson() const {
  return Value::map({
      {"walletId", walletId},
      {"txid", txid},
      {"rawHex", rawHex},
      {"blockHeight", intValue(blockHeight)},
      {"blockHash", textValue(blockHash)},
      {"confirmations", confirmations},
      {"totalInput", totalInput},
      {"totalOutput", totalOutput},
      {"fee", fee},
      {"netAmount", netAmount},
      {"isIncoming", isIncoming},
      {"isOutgoing", isOutgoing},
      {"status", status},
      {"createdAt", jsonTime(createdAt)},
      {"updatedAt", jsonTime(updatedAt)},
      {"confirmedAt", jsonTime(confirmedAt)},
      {"broadcastAt", jsonTime(broadcastAt)},
      {"counterparty", textValue(counterparty)},
      {"notes", textValue(notes)},
      {"receivingAddressesJson", receivingAddressesJson},
      {"sendingAddressesJson", sendingAddressesJson},
      {"primaryCounterparty", textValue(primaryCounterparty)},
      {"counterpartyMarker", textValue(counterpartyMarker)},
      {"lockTime", intValue(lockTime)},
      {"version", intValue(version)},
  });
}

BitcoinTransactionEntity BitcoinTransactionEntity::fromJson(const Value& json) {
  BitcoinTransactionEntity e;
  e.walletId = json.requireText("walletId");
  e.txid = json.requireText("txid");
  e.rawHex = json.requireText("rawHex");
  e.blockHeight = json.optionalInt("blockHeight");
  e.blockHash = json.optionalText("blockHash");
  e.confirmations = json.requireInt("confirmations");
  e.totalInput = json.requireText("totalInput");
  e.totalOutput = json.requireText("totalOutput");
  e.fee = json.requireText("fee");
  e.netAmount = json.requireText("netAmount");
  e.isIncoming = json.requireBool("isIncoming");
  e.isOutgoing = json.requireBool("isOutgoing");
  e.status = json.requireText("status");
  e.createdAt = requireIsoTime(json, "createdAt");
  e.updatedAt = optionalIsoTime(json, "updatedAt");
  e.confirmedAt = optionalIsoTime(json, "confirmedAt");
  e.broadcastAt = optionalIsoTime(json, "broadcastAt");
  e.counterparty = json.optionalText("counterparty");
  e.notes = json.optionalText("notes");
  e.receivingAddressesJson = json.requireText("receivingAddressesJson");
  e.sendingAddressesJson = json.requireText("sendingAddressesJson");
  e.primaryCounterparty = json.optionalText("primaryCounterparty");
  e.counterpartyMarker = json.optionalText("counterpartyMarker");
  e.lockTime = json.optionalInt("lockTime");
  e.version = json.optionalInt("version");
  return e;
}

}  // namespace qm::wallet
