#include "wallet/storage/wallet_metadata_entity.h"

#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "wallet/model/value_fields.h"
#include "wallet/storage/storage_json.h"
#include "wallet/storage/wallet_row_rules.h"

namespace qm::wallet {

const db::CollectionSchema& WalletMetadataEntity::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "WalletMetadataEntity",
      {text("addressesJson"), integer("aggregateVersion"), text("confirmedBalance"), dateTime("createdAt"),
       integer("derivationIndex"), flag("isCreated"), flag("isDeleted"), dateTime("lastAccessedAt"),
       text("metadataJson"), text("name"), text("network"), text("publicKeysJson"), text("rootAddress", true),
       text("unconfirmedBalance"), text("walletId"), text("walletType")},
      {db::IndexSchema{kIndexWalletId, {db::hashPart("walletId")}, true, false}});
  return s;
}

const db::EntityType<WalletMetadataEntity>& WalletMetadataEntity::entityType() {
  static const db::EntityType<WalletMetadataEntity> type{
      schema,
      [](const WalletMetadataEntity& e, db::Row& r) {
        r.set("addressesJson", e.addressesJson)
            .set("aggregateVersion", e.aggregateVersion)
            .set("confirmedBalance", e.confirmedBalance)
            .set("createdAt", e.createdAt)
            .set("derivationIndex", e.derivationIndex)
            .set("isCreated", e.isCreated)
            .set("isDeleted", e.isDeleted)
            .set("lastAccessedAt", e.lastAccessedAt)
            .set("metadataJson", e.metadataJson)
            .set("name", e.name)
            .set("network", e.network)
            .set("publicKeysJson", e.publicKeysJson)
            .set("rootAddress", dbOptional(e.rootAddress))
            .set("unconfirmedBalance", e.unconfirmedBalance)
            .set("walletId", e.walletId)
            .set("walletType", e.walletType);
      },
      [](const db::Row& r) {
        WalletMetadataEntity e;
        e.id = r.id();
        e.addressesJson = r.text("addressesJson");
        e.aggregateVersion = r.integer("aggregateVersion");
        e.confirmedBalance = r.text("confirmedBalance");
        e.createdAt = r.dateTime("createdAt");
        e.derivationIndex = r.integer("derivationIndex");
        e.isCreated = r.flag("isCreated");
        e.isDeleted = r.flag("isDeleted");
        e.lastAccessedAt = r.dateTime("lastAccessedAt");
        e.metadataJson = r.text("metadataJson");
        e.name = r.text("name");
        e.network = r.text("network");
        e.publicKeysJson = r.text("publicKeysJson");
        e.rootAddress = rowOptionalText(r, "rootAddress");
        e.unconfirmedBalance = r.text("unconfirmedBalance");
        e.walletId = r.text("walletId");
        e.walletType = r.text("walletType");
        return e;
      },
      [](const WalletMetadataEntity& e) { return e.id; },
      [](WalletMetadataEntity& e, std::int64_t id) { e.id = id; },
  };
  return type;
}

db::Collection<WalletMetadataEntity> walletMetadataEntitys(db::Database& database) {
  return database.collection(WalletMetadataEntity::entityType());
}

Value WalletMetadataEntity::toJson() const {
  return Value::map({
      {"walletId", walletId},
      {"name", name},
      {"walletType", walletType},
      {"network", network},
      {"rootAddress", textValue(rootAddress)},
      {"derivationIndex", derivationIndex},
      {"isCreated", isCreated},
      {"createdAt", jsonTime(createdAt)},
      {"lastAccessedAt", jsonTime(lastAccessedAt)},
      {"metadataJson", metadataJson},
      {"aggregateVersion", aggregateVersion},
      {"confirmedBalance", confirmedBalance},
      {"unconfirmedBalance", unconfirmedBalance},
      {"addressesJson", addressesJson},
      {"publicKeysJson", publicKeysJson},
  });
}

WalletMetadataEntity WalletMetadataEntity::fromJson(const Value& json) {
  WalletMetadataEntity e;
  e.walletId = json.requireText("walletId");
  e.name = json.requireText("name");
  e.walletType = json.requireText("walletType");
  e.network = json.requireText("network");
  e.rootAddress = json.optionalText("rootAddress");
  e.derivationIndex = json.requireInt("derivationIndex");
  e.isCreated = json.requireBool("isCreated");
  e.createdAt = requireIsoTime(json, "createdAt");
  e.lastAccessedAt = requireIsoTime(json, "lastAccessedAt");
  e.metadataJson = json.requireText("metadataJson");
  e.aggregateVersion = json.requireInt("aggregateVersion");
  e.confirmedBalance = json.requireText("confirmedBalance");
  e.unconfirmedBalance = json.requireText("unconfirmedBalance");
  e.addressesJson = json.requireText("addressesJson");
  e.publicKeysJson = json.requireText("publicKeysJson");
  return e;
}

namespace {

// The last metadata text read or written on this thread, with its value.
struct DecodedMetadata {
  std::string text;
  Value value;
};

std::optional<DecodedMetadata>& lastDecodedMetadata() {
  thread_local std::optional<DecodedMetadata> last;
  return last;
}

// Whether the JSON text of `value` reads back as the same value: only the
// kinds JSON has of its own. A double's text may read back as an integer,
// and bytes and date-times are written as texts.
bool readsBackSame(const Value& value) {
  switch (value.kind()) {
    case ValueKind::null:
    case ValueKind::boolean:
    case ValueKind::integer:
    case ValueKind::text:
      return true;
    case ValueKind::list:
      for (const Value& item : value.asList()) {
        if (!readsBackSame(item)) return false;
      }
      return true;
    case ValueKind::map:
      for (const auto& [key, item] : value.asMap()) {
        if (!readsBackSame(item)) return false;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

Value decodeWalletMetadataJson(std::string_view text) {
  std::optional<DecodedMetadata>& last = lastDecodedMetadata();
  if (last && last->text == text) return last->value;
  Value decoded = jsonDecode(text);
  last = DecodedMetadata{std::string(text), decoded};
  return decoded;
}

namespace {

// A row's metadata is read back right after it is written (a projected
// event reads the wallet row its predecessor wrote): the text just written
// is known to read as the value it was written from, when that value holds
// only kinds that read back the same.
void rememberWrittenMetadata(const std::string& text, const Value& value) {
  if (text == "{}" || !readsBackSame(value)) return;
  lastDecodedMetadata() = DecodedMetadata{text, value};
}

// The stored metadata map; an empty or unreadable text, or one that is not a
// JSON object, counts as an empty map.
ValueMap storedMetadata(const std::string& text) {
  if (text.empty()) return {};
  try {
    Value decoded = decodeWalletMetadataJson(text);
    if (decoded.isMap()) return decoded.asMap();
  } catch (const FormatError&) {
  }
  return {};
}

std::string encodedOrEmptyObject(const Value& map) {
  try {
    return jsonEncode(map);
  } catch (const ArgumentError&) {
    return "{}";
  }
}

const Value* presentEntry(const Value& metadata, std::string_view key) {
  const Value* v = metadata.get(key);
  return (v == nullptr || v->isNull()) ? nullptr : v;
}

std::string textOr(const Value& metadata, std::string_view key, std::string fallback) {
  const Value* v = presentEntry(metadata, key);
  return v != nullptr && v->isText() ? v->asText() : std::move(fallback);
}

std::int64_t intOr(const Value& metadata, std::string_view key, std::int64_t fallback) {
  const Value* v = presentEntry(metadata, key);
  return v != nullptr && v->isInt() ? v->asInt() : fallback;
}

}  // namespace

WalletMetadataEntity WalletMetadataEntity::forStore(const std::optional<WalletMetadataEntity>& found,
                                                    std::string walletId, std::string name, const Value& metadata,
                                                    const std::optional<std::string>& network,
                                                    const std::optional<std::string>& rootAddress,
                                                    const DateTime& now) {
  Value normalized = WalletRowRules::normalizeMetadata(metadata);
  if (found && !found->isDeleted) {
    WalletMetadataEntity row = *found;
    row.name = std::move(name);
    if (network) row.network = *WalletRowRules::canonicalNetwork(network);
    if (rootAddress) row.rootAddress = rootAddress;
    row.lastAccessedAt = now;
    if (const Value* v = presentEntry(normalized, "confirmedBalance"); v != nullptr && v->isText()) {
      row.confirmedBalance = v->asText();
    }
    if (const Value* v = presentEntry(normalized, "unconfirmedBalance"); v != nullptr && v->isText()) {
      row.unconfirmedBalance = v->asText();
    }
    ValueMapBuilder merged(storedMetadata(row.metadataJson));
    for (const auto& [key, value] : normalized.asMap()) merged.set(key, value);
    const Value written = std::move(merged).buildValue();
    row.metadataJson = encodedOrEmptyObject(written);
    rememberWrittenMetadata(row.metadataJson, written);
    return row;
  }
  WalletMetadataEntity row;
  if (found) row.id = found->id;
  row.walletId = std::move(walletId);
  row.name = std::move(name);
  row.walletType = textOr(normalized, "walletType", "hd");
  row.network = network ? *WalletRowRules::canonicalNetwork(network) : WalletRowRules::defaultNetwork();
  row.rootAddress = rootAddress;
  row.derivationIndex = intOr(normalized, "derivationIndex", 0);
  row.aggregateVersion = intOr(normalized, "aggregateVersion", 0);
  row.isCreated = true;
  row.isDeleted = false;
  row.createdAt = now;
  row.lastAccessedAt = now;
  row.metadataJson = encodedOrEmptyObject(normalized);
  row.confirmedBalance = textOr(normalized, "confirmedBalance", "0");
  row.unconfirmedBalance = textOr(normalized, "unconfirmedBalance", "0");
  row.addressesJson = textOr(normalized, "addressesJson", "");
  row.publicKeysJson = textOr(normalized, "publicKeysJson", "");
  return row;
}

}  // namespace qm::wallet
