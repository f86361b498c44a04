/*
 * Turns stored wallet and payment rows into backup maps and reads such maps back into rows. The
 * writers set keys one after another on a ValueMapBuilder, so the order of the set calls is the
 * key order of the file, and the readers look the same keys up by name. The file-local helpers
 * hold the shared rules for nulls, times and text lists. Wallet rows go through the time helpers
 * that leave the zone alone, payment rows through the UTC ones. Apart from these conversions, the
 * code builds the names of an imported phrase's keychain entries.
 */
#include "app/services/backup_rows.h"

#include "platform/host/secure_storage.h"

namespace qm::app {

namespace {

// A missing text becomes a null value, so the key is still written and the map keeps the same keys
// whether or not the field is set.
Value backupRowsOptionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// Writes the time in whatever zone it carries, with no conversion.
Value backupRowsTime(const DateTime& time) { return Value(time.toIso8601String()); }

Value backupRowsOptionalTime(const std::optional<DateTime>& time) {
  return time ? Value(time->toIso8601String()) : Value();
}

// Moves the time to UTC before writing it: 09:05 in a zone five and a half hours ahead of UTC is
// written as 03:35.
Value backupRowsUtc(const DateTime& time) { return Value(time.toUtc().toIso8601String()); }

Value backupRowsOptionalUtc(const std::optional<DateTime>& time) {
  return time ? Value(time->toUtc().toIso8601String()) : Value();
}

// An empty vector becomes an empty list, not null, which matters for keys that the readers
// require.
Value backupRowsTextList(const std::vector<std::string>& items) {
  ValueList list;
  list.reserve(items.size());
  for (const auto& item : items) list.emplace_back(item);
  return Value(std::move(list));
}

// A missing or non-text key fails in requireText, before any parsing is tried.
DateTime backupRowsRequiredTime(const Value& json, std::string_view key) {
  return DateTime::parse(json.requireText(key));
}

// Only an absent or null key gives none. A text that is present but does not parse still throws,
// so a damaged time is not taken for an unset one.
std::optional<DateTime> backupRowsOptionalDate(const Value& json, std::string_view key) {
  const auto text = json.optionalText(key);
  if (!text) return std::nullopt;
  return DateTime::parse(*text);
}

// Checks each element as well as the list itself, and throws at the first one that is not text.
// For ["1A", 2] the first is copied, the second throws, and the partial result is dropped. An
// empty list is accepted.
std::vector<std::string> backupRowsRequiredTextList(const Value& json, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& item : json.requireList(key)) {
    if (!item.isText()) throw TypeError("expected text in \"" + std::string(key) + "\", got " +
                                        std::string(item.kindName()));
    out.push_back(item.asText());
  }
  return out;
}

// Called first by the readers that pick out keys themselves, so a list or a plain value is refused
// with its kind named before any key is looked up.
void backupRowsRequireMap(const Value& json) {
  if (!json.isMap()) throw TypeError("expected map, got " + std::string(json.kindName()));
}

}  // namespace

// ---- WalletRows ----

std::optional<DateTime> WalletRows::date(const Value& json, std::string_view key) {
  return backupRowsOptionalDate(json, key);
}

Value WalletRows::ancestorToJson(const wallet::AncestorTransactionEntity& row) {
  ValueMapBuilder b;
  b.set("txid", Value(row.txid));
  b.set("rawHex", Value(row.rawHex));
  b.set("createdAt", backupRowsTime(row.createdAt));
  return std::move(b).buildValue();
}

// The row id is left out, because it has meaning only in the database the row came from.
Value WalletRows::pendingReceiveToJson(const wallet::PendingReceiveEntity& row) {
  ValueMapBuilder b;
  b.set("walletId", Value(row.walletId));
  b.set("txid", Value(row.txid));
  b.set("beefHex", Value(row.beefHex));
  b.set("fromCounterparty", Value(row.fromCounterparty));
  // The one optional field here whose key is left out instead of written as null.
  // pendingReceiveFromJson uses optionalText for it, so both forms read back as no memo.
  if (row.memo) b.set("memo", Value(*row.memo));
  b.set("invoiceId", backupRowsOptionalText(row.invoiceId));
  b.set("waiting", Value(row.waiting));
  b.set("neededHeight", Value(row.neededHeight));
  b.set("createdAt", backupRowsTime(row.createdAt));
  b.set("updatedAt", backupRowsTime(row.updatedAt));
  b.set("resolvedAt", backupRowsOptionalTime(row.resolvedAt));
  b.set("resolution", backupRowsOptionalText(row.resolution));
  return std::move(b).buildValue();
}

// Writes every key each time, with null for unset optionals, even those that deferredFromJson
// would accept as absent.
Value WalletRows::deferredToJson(const wallet::DeferredPaymentEntity& row) {
  ValueMapBuilder b;
  b.set("walletId", Value(row.walletId));
  b.set("txid", Value(row.txid));
  b.set("state", Value(row.state));
  b.set("createdAt", backupRowsTime(row.createdAt));
  b.set("updatedAt", backupRowsTime(row.updatedAt));
  b.set("invoiceId", backupRowsOptionalText(row.invoiceId));
  b.set("purpose", backupRowsOptionalText(row.purpose));
  b.set("recipientAddresses", backupRowsTextList(row.recipientAddresses));
  // Amount and fee are texts in the entity and stay texts in the map. The reader asks for text, so
  // writing numbers here would make the backup unreadable to it.
  b.set("amount", Value(row.amount));
  b.set("fee", Value(row.fee));
  b.set("heldInputsJson", Value(row.heldInputsJson));
  b.set("lastNetworkStatus", backupRowsOptionalText(row.lastNetworkStatus));
  b.set("lastNetworkStatusSource", backupRowsOptionalText(row.lastNetworkStatusSource));
  b.set("lastCheckedAt", backupRowsOptionalTime(row.lastCheckedAt));
  b.set("resolvedAt", backupRowsOptionalTime(row.resolvedAt));
  b.set("resolutionReason", backupRowsOptionalText(row.resolutionReason));
  b.set("inferred", Value(row.inferred));
  b.set("competingTxids", backupRowsTextList(row.competingTxids));
  return std::move(b).buildValue();
}

// Copies just the two ids; other fields of the entity, such as its state, do not reach the map.
Value WalletRows::channelToJson(const wallet::PaymentChannelEntity& row) {
  ValueMapBuilder b;
  b.set("channelId", Value(row.channelId));
  b.set("walletId", Value(row.walletId));
  return std::move(b).buildValue();
}

// Fills a local row, so a throw part way through hands nothing half-read to the caller.
wallet::AncestorTransactionEntity WalletRows::ancestorFromJson(const Value& json) {
  backupRowsRequireMap(json);
  wallet::AncestorTransactionEntity row;
  row.txid = json.requireText("txid");
  row.rawHex = json.requireText("rawHex");
  row.createdAt = backupRowsRequiredTime(json, "createdAt");
  return row;
}

// Does not touch the row id, which keeps its default of db::kAutoIncrement, so restoring inserts a
// new row instead of claiming an old id.
wallet::PendingReceiveEntity WalletRows::pendingReceiveFromJson(const Value& json) {
  backupRowsRequireMap(json);
  wallet::PendingReceiveEntity row;
  row.walletId = json.requireText("walletId");
  row.txid = json.requireText("txid");
  row.beefHex = json.requireText("beefHex");
  row.fromCounterparty = json.requireText("fromCounterparty");
  row.memo = json.optionalText("memo");
  row.invoiceId = json.optionalText("invoiceId");
  row.waiting = json.requireBool("waiting");
  row.neededHeight = json.requireInt("neededHeight");
  row.createdAt = backupRowsRequiredTime(json, "createdAt");
  row.updatedAt = backupRowsRequiredTime(json, "updatedAt");
  row.resolvedAt = date(json, "resolvedAt");
  row.resolution = json.optionalText("resolution");
  return row;
}

wallet::DeferredPaymentEntity WalletRows::deferredFromJson(const Value& json) {
  backupRowsRequireMap(json);
  wallet::DeferredPaymentEntity row;
  row.walletId = json.requireText("walletId");
  row.txid = json.requireText("txid");
  row.state = json.requireText("state");
  row.createdAt = backupRowsRequiredTime(json, "createdAt");
  row.updatedAt = backupRowsRequiredTime(json, "updatedAt");
  row.invoiceId = json.optionalText("invoiceId");
  row.purpose = json.optionalText("purpose");
  // Must be present, even if empty, unlike competingTxids below.
  row.recipientAddresses = backupRowsRequiredTextList(json, "recipientAddresses");
  row.amount = json.requireText("amount");
  row.fee = json.requireText("fee");
  row.heldInputsJson = json.requireText("heldInputsJson");
  row.lastNetworkStatus = json.optionalText("lastNetworkStatus");
  row.lastNetworkStatusSource = json.optionalText("lastNetworkStatusSource");
  row.lastCheckedAt = date(json, "lastCheckedAt");
  row.resolvedAt = date(json, "resolvedAt");
  row.resolutionReason = json.optionalText("resolutionReason");
  row.inferred = json.optionalBool("inferred").value_or(false);
  // The key is looked up twice: first to see whether it is there, then through the strict reader,
  // which checks each element. When absent, the vector keeps its empty default.
  if (json.optionalList("competingTxids")) row.competingTxids = backupRowsRequiredTextList(json, "competingTxids");
  return row;
}

// ---- PaymentRows ----

std::optional<DateTime> PaymentRows::date(const Value& json, std::string_view key) {
  return backupRowsOptionalDate(json, key);
}

// Times go through the UTC helpers, so a backup written in one time zone names the same instants
// when read in another.
Value PaymentRows::viruDuzSendToJson(const ViruDuzSend& row) {
  ValueMapBuilder b;
  b.set("paymentId", Value(row.paymentId));
  b.set("recipientIdentityKey", Value(row.recipientIdentityKey));
  b.set("walletId", Value(row.walletId));
  b.set("networkType", Value(row.networkType));
  // A number in this form, unlike the text amount of a deferred payment; viruDuzSendFromJson reads
  // it with requireInt.
  b.set("amountSats", Value(row.amountSats));
  b.set("description", backupRowsOptionalText(row.description));
  b.set("derivationPrefix", Value(row.derivationPrefix));
  b.set("derivationSuffix", Value(row.derivationSuffix));
  b.set("address", Value(row.address));
  b.set("txid", backupRowsOptionalText(row.txid));
  b.set("beefBase64", backupRowsOptionalText(row.beefBase64));
  b.set("status", Value(row.status));
  b.set("networkStatus", backupRowsOptionalText(row.networkStatus));
  b.set("messageId", backupRowsOptionalText(row.messageId));
  b.set("outputIndexed", Value(row.outputIndexed));
  b.set("lastError", backupRowsOptionalText(row.lastError));
  b.set("createdAt", backupRowsUtc(row.createdAt));
  b.set("updatedAt", backupRowsUtc(row.updatedAt));
  b.set("deliveredAt", backupRowsOptionalUtc(row.deliveredAt));
  return std::move(b).buildValue();
}

// The model owns this form, so a new field of an offline send is added there and not here.
Value PaymentRows::offlineSendToJson(const OfflinePaymentSend& row) { return row.toBackupJson(); }

Value PaymentRows::anchorToJson(const PaymentAnchor& row) {
  ValueMapBuilder b;
  b.set("anchorPublicKey", Value(row.anchorPublicKey));
  b.set("anchorContextHex", Value(row.anchorContextHex));
  b.set("identityPublicKey", Value(row.identityPublicKey));
  b.set("epoch", Value(row.epoch));
  b.set("walletId", Value(row.walletId));
  b.set("networkType", Value(row.networkType));
  b.set("isCurrent", Value(row.isCurrent));
  b.set("createdAt", backupRowsUtc(row.createdAt));
  b.set("retiredAt", backupRowsOptionalUtc(row.retiredAt));
  return std::move(b).buildValue();
}

// The UTC texts go through the same parser as the wallet rows' times; the trailing Z in the text
// is what marks them as UTC.
ViruDuzSend PaymentRows::viruDuzSendFromJson(const Value& json) {
  backupRowsRequireMap(json);
  ViruDuzSend row;
  row.paymentId = json.requireText("paymentId");
  row.recipientIdentityKey = json.requireText("recipientIdentityKey");
  row.walletId = json.requireText("walletId");
  row.networkType = json.requireText("networkType");
  // Refuses the text "1234" and the fraction 12.5 alike, so an amount is neither converted nor
  // rounded.
  row.amountSats = json.requireInt("amountSats");
  row.description = json.optionalText("description");
  row.derivationPrefix = json.requireText("derivationPrefix");
  row.derivationSuffix = json.requireText("derivationSuffix");
  row.address = json.requireText("address");
  row.txid = json.optionalText("txid");
  row.beefBase64 = json.optionalText("beefBase64");
  row.status = json.requireText("status");
  row.networkStatus = json.optionalText("networkStatus");
  row.messageId = json.optionalText("messageId");
  row.outputIndexed = json.optionalBool("outputIndexed").value_or(false);
  row.lastError = json.optionalText("lastError");
  row.createdAt = backupRowsRequiredTime(json, "createdAt");
  row.updatedAt = backupRowsRequiredTime(json, "updatedAt");
  row.deliveredAt = date(json, "deliveredAt");
  return row;
}

// Makes no map check of its own; the shape and the keys are up to fromBackupJson.
OfflinePaymentSend PaymentRows::offlineSendFromJson(const Value& json) {
  return OfflinePaymentSend::fromBackupJson(json);
}

// isCurrent and retiredAt are read separately, and neither is worked out from the other.
PaymentAnchor PaymentRows::anchorFromJson(const Value& json) {
  backupRowsRequireMap(json);
  PaymentAnchor row;
  row.anchorPublicKey = json.requireText("anchorPublicKey");
  row.anchorContextHex = json.requireText("anchorContextHex");
  row.identityPublicKey = json.requireText("identityPublicKey");
  row.epoch = json.requireInt("epoch");
  row.walletId = json.requireText("walletId");
  row.networkType = json.requireText("networkType");
  row.isCurrent = json.optionalBool("isCurrent").value_or(false);
  row.createdAt = backupRowsRequiredTime(json, "createdAt");
  row.retiredAt = date(json, "retiredAt");
  return row;
}

// ---- ImportedMnemonicKeys ----

std::string ImportedMnemonicKeys::mnemonic(std::string_view walletId) {
  // Joins prefix and id as they are: "w1" gives "quillmoor_import_mnemonic_w1". Entries are found
  // by this exact name, so changing a prefix would leave those already stored out of reach.
  return std::string(kMnemonicPrefix) + std::string(walletId);
}

std::string ImportedMnemonicKeys::passphrase(std::string_view walletId) {
  // The id is not checked; an empty one gives the bare prefix.
  return std::string(kPassphrasePrefix) + std::string(walletId);
}

std::string ImportedMnemonicKeys::path(std::string_view walletId) {
  return std::string(kPathPrefix) + std::string(walletId);
}

}  // namespace qm::app
