#include "app/models/blocked_entry.h"

#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "wallet/storage/storage_json.h"

namespace qm::app {

namespace {

constexpr std::int64_t kBlockedPersonByte = 0;
constexpr std::int64_t kBlockedMessageByte = 1;

BlockedKind blockedKindOfByte(const db::DbValue& stored) {
  return stored.kind() == db::DbValue::Kind::Int && stored.asInt() == kBlockedMessageByte ? BlockedKind::message
                                                                                           : BlockedKind::person;
}

// An optional text of a backup object: absent or null give none; another
// kind makes the object unreadable (nullopt of the outer optional).
std::optional<std::optional<std::string>> blockedOptionalText(const Value& object, std::string_view key) {
  const Value* v = object.get(key);
  if (v == nullptr || v->isNull()) return std::optional<std::string>();
  if (!v->isText()) return std::nullopt;
  return std::optional<std::string>(v->asText());
}

}  // namespace

std::string BlockedEntry::keyOf(BlockedKind kind, std::string_view target) {
  return std::string(wallet::enumName(kind)) + ":" + std::string(target);
}

Value BlockedEntry::toBackup() const {
  ValueMapBuilder b;
  b.set("kind", std::string(wallet::enumName(kind))).set("target", target);
  if (authorPeerId) b.set("authorPeerId", *authorPeerId);
  if (name) b.set("name", *name);
  b.set("at", at.toUtc().toIso8601String());
  return std::move(b).buildValue();
}

std::optional<BlockedEntry> BlockedEntry::fromBackup(const Value& object) {
  if (!object.isMap()) return std::nullopt;
  const Value* kindValue = object.get("kind");
  std::optional<BlockedKind> kind;
  if (kindValue != nullptr && kindValue->isText()) kind = wallet::enumByName<BlockedKind>(kindValue->asText());
  const Value* target = object.get("target");
  if (!kind || target == nullptr || !target->isText() || target->asText().empty()) return std::nullopt;

  const auto author = blockedOptionalText(object, "authorPeerId");
  const auto name = blockedOptionalText(object, "name");
  const auto at = blockedOptionalText(object, "at");
  if (!author || !name || !at) return std::nullopt;

  BlockedEntry e;
  e.kind = *kind;
  e.target = target->asText();
  e.key = keyOf(e.kind, e.target);
  e.authorPeerId = *author;
  e.name = *name;
  const auto parsed = DateTime::tryParse(at->value_or(""));
  e.at = parsed ? parsed->toLocal() : loopNow().toLocal();
  return e;
}

const db::CollectionSchema& BlockedEntry::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "BlockedEntry",
      {dateTime("at"), text("authorPeerId", true), text("key"), integer("kind"), text("name", true), text("target")},
      {db::IndexSchema{kIndexKey, {db::hashPart("key")}, true, true}});
  return s;
}

const db::EntityType<BlockedEntry>& BlockedEntry::entityType() {
  static const db::EntityType<BlockedEntry> type{
      schema,
      [](const BlockedEntry& e, db::Row& r) {
        r.set("at", e.at)
            .set("authorPeerId", wallet::dbOptional(e.authorPeerId))
            .set("key", e.key)
            .set("kind", e.kind == BlockedKind::message ? kBlockedMessageByte : kBlockedPersonByte)
            .set("name", wallet::dbOptional(e.name))
            .set("target", e.target);
      },
      [](const db::Row& r) {
        BlockedEntry e;
        e.id = r.id();
        e.at = r.dateTime("at");
        e.authorPeerId = wallet::rowOptionalText(r, "authorPeerId");
        e.key = r.text("key");
        e.kind = blockedKindOfByte(r.get("kind"));
        e.name = wallet::rowOptionalText(r, "name");
        e.target = r.text("target");
        return e;
      },
      [](const BlockedEntry& e) { return e.id; },
      [](BlockedEntry& e, std::int64_t id) { e.id = id; },
  };
  return type;
}

db::Collection<BlockedEntry> blockedEntrys(db::Database& database) {
  return database.collection(BlockedEntry::entityType());
}

bool BlockedEntryByIndex::deleteByKey(db::Database& database, const std::string& key) {
  return database.writeTxnSync([&] {
    return blockedEntrys(database).where(BlockedEntry::kIndexKey, db::WhereClause::equalTo({key})).deleteAll() > 0;
  });
}

}  // namespace qm::app
