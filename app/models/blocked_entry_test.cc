#include "app/models/blocked_entry.h"

#include <gtest/gtest.h>

#include "app/models/record_rows_test_support.h"
#include "platform/db/database.h"
#include "platform/value/json.h"

namespace qm::app {
namespace {

using testing::kZones;
using testing::RecordDb;
using testing::TzGuard;

BlockedEntry blockedPerson(std::string peer, std::optional<std::string> name, DateTime at) {
  BlockedEntry e;
  e.kind = BlockedKind::person;
  e.target = peer;
  e.key = BlockedEntry::keyOf(e.kind, e.target);
  e.authorPeerId = peer;
  e.name = std::move(name);
  e.at = at;
  return e;
}

TEST(BlockedEntryTest, KeysJoinTheKindsNameAndTheWholeTarget) {
  struct Case {
    BlockedKind kind;
    const char* target;
    const char* key;
  };
  const Case cases[] = {
      {BlockedKind::person, "12D3KooWPeer", "person:12D3KooWPeer"},
      {BlockedKind::message, "12D3KooWPeer", "message:12D3KooWPeer"},
      {BlockedKind::message, "note:7:a", "message:note:7:a"},
      {BlockedKind::person, " spaced ", "person: spaced "},
  };
  for (const auto& c : cases) EXPECT_EQ(BlockedEntry::keyOf(c.kind, c.target), c.key) << c.key;
  EXPECT_EQ(wallet::enumText(BlockedKind::message), "BlockedKind.message");
}

TEST(BlockedEntryTest, RowsReplaceByKeyStoreTheKindAsAByteAndDeleteByKey) {
  RecordDb rig({BlockedEntry::schema()});
  auto entries = blockedEntrys(rig.db());
  BlockedEntry first = blockedPerson("peer-1", "Ann", DateTime::utc(2024, 5, 1));
  BlockedEntry second = blockedPerson("peer-1", "Ann B.", DateTime::utc(2024, 6, 1));
  BlockedEntry item;
  item.kind = BlockedKind::message;
  item.target = "peer-1";  // the same text as a person's target: another key
  item.key = BlockedEntry::keyOf(item.kind, item.target);
  item.authorPeerId = "peer-9";
  item.at = DateTime::utc(2024, 7, 1);
  rig.db().writeTxnSync([&] {
    entries.put(first);
    entries.put(second);
    entries.put(item);
  });
  auto rows = entries.findAll(entries.query());
  ASSERT_EQ(rows.size(), 2u);
  const BlockedEntry person = *entries.getByIndex(BlockedEntry::kIndexKey, {"person:peer-1"});
  EXPECT_EQ(person.name, "Ann B.");
  EXPECT_EQ(person.at, DateTime::utc(2024, 6, 1));
  EXPECT_EQ(entries.getByIndex(BlockedEntry::kIndexKey, {"message:peer-1"})->kind, BlockedKind::message);
  EXPECT_EQ(entries.rows().get(item.id)->get("kind"), db::DbValue(1));
  EXPECT_EQ(entries.rows().get(person.id)->get("kind"), db::DbValue(0));

  // Stored bytes other than 1, or none, read as a person.
  struct Case {
    const char* name;
    db::DbValue stored;
    BlockedKind expected;
  };
  const Case cases[] = {
      {"byte 1", db::DbValue(1), BlockedKind::message},
      {"byte 2", db::DbValue(2), BlockedKind::person},
      {"byte 255", db::DbValue(255), BlockedKind::person},
      {"no byte", db::DbValue(), BlockedKind::person},
  };
  for (const auto& c : cases) {
    db::Row raw = entries.toRow(item);
    raw.set("kind", c.stored);
    rig.db().writeTxnSync([&] { entries.rows().put(raw); });
    EXPECT_EQ(entries.get(item.id)->kind, c.expected) << c.name;
  }

  EXPECT_TRUE(BlockedEntryByIndex::deleteByKey(rig.db(), "person:peer-1"));
  EXPECT_FALSE(BlockedEntryByIndex::deleteByKey(rig.db(), "person:peer-1"));
  EXPECT_EQ(entries.count(), 1);
}

TEST(BlockedEntryTest, TheBackupFormHasItsKeysInOrderAndRoundTrips) {
  for (const char* zone : kZones) {
    TzGuard tz(zone);
    BlockedEntry bare;
    bare.id = 12;
    bare.kind = BlockedKind::message;
    bare.target = "content-7";
    bare.key = BlockedEntry::keyOf(bare.kind, bare.target);
    bare.at = DateTime::local(2024, 5, 1, 9, 15, 30, 250);
    const Value backup = bare.toBackup();
    EXPECT_EQ(backup.asMap().keys(), (std::vector<std::string>{"kind", "target", "at"})) << zone;
    EXPECT_EQ(backup["at"].asText(), bare.at.toUtc().toIso8601String()) << zone;
    EXPECT_TRUE(backup["at"].asText().ends_with(".250Z")) << zone;

    BlockedEntry full = blockedPerson("peer-2", "Bo", DateTime::fromMicrosecondsSinceEpoch(1714566600123456));
    full.id = 3;
    EXPECT_EQ(jsonEncode(full.toBackup()),
              "{\"kind\":\"person\",\"target\":\"peer-2\",\"authorPeerId\":\"peer-2\",\"name\":\"Bo\","
              "\"at\":\"2024-05-01T12:30:00.123456Z\"}")
        << zone;

    for (const BlockedEntry& e : {bare, full}) {
      const BlockedEntry back = *BlockedEntry::fromBackup(jsonDecode(jsonEncode(e.toBackup())));
      EXPECT_EQ(back.id, db::kAutoIncrement) << zone;
      EXPECT_EQ(back.key, e.key) << zone;
      EXPECT_EQ(back.kind, e.kind) << zone;
      EXPECT_EQ(back.target, e.target) << zone;
      EXPECT_EQ(back.authorPeerId, e.authorPeerId) << zone;
      EXPECT_EQ(back.name, e.name) << zone;
      EXPECT_EQ(back.at, e.at) << zone;
      EXPECT_FALSE(back.at.isUtc()) << zone;
    }
  }
}

TEST(BlockedEntryTest, ABackupObjectGivesAnEntryOrNoneNeverAnError) {
  auto loop = EventLoop::createVirtual();
  loop->advance(Duration::hours(24 * 400));
  const DateTime now = loopNow();
  struct Case {
    const char* name;
    const char* json;
    std::optional<std::string> key;  // none: no entry
    bool currentTime = false;
  };
  const Case cases[] = {
      {"a person with everything", R"({"kind":"person","target":"p","authorPeerId":"p","name":"N","at":"2024-05-01T00:00:00.000Z"})",
       "person:p"},
      {"an empty target", R"({"kind":"person","target":""})", std::nullopt},
      {"a capitalised kind", R"({"kind":"Person","target":"p"})", std::nullopt},
      {"an unknown kind", R"({"kind":"note","target":"p"})", std::nullopt},
      {"no kind", R"({"target":"p"})", std::nullopt},
      {"a kind that is a number", R"({"kind":0,"target":"p"})", std::nullopt},
      {"a target that is a number", R"({"kind":"person","target":5})", std::nullopt},
      {"a bare message entry", R"({"kind":"message","target":"c:1"})", "message:c:1", true},
      {"a word as at", R"({"kind":"message","target":"c","at":"yesterday"})", "message:c", true},
      {"an empty at", R"({"kind":"message","target":"c","at":""})", "message:c", true},
      {"a null at", R"({"kind":"message","target":"c","at":null})", "message:c", true},
      {"null author and name", R"({"kind":"person","target":"p","authorPeerId":null,"name":null})", "person:p", true},
      {"a number as name", R"({"kind":"person","target":"p","name":7})", std::nullopt},
      {"a list as authorPeerId", R"({"kind":"person","target":"p","authorPeerId":["p"]})", std::nullopt},
      {"a number as at", R"({"kind":"person","target":"p","at":1714566600})", std::nullopt},
      {"not an object", R"(["person","p"])", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<BlockedEntry> e;
    ASSERT_NO_THROW(e = BlockedEntry::fromBackup(jsonDecode(c.json))) << c.name;
    ASSERT_EQ(e.has_value(), c.key.has_value()) << c.name;
    if (!e) continue;
    EXPECT_EQ(e->key, *c.key) << c.name;
    EXPECT_EQ(e->id, db::kAutoIncrement) << c.name;
    if (c.currentTime) {
      EXPECT_EQ(e->at, now) << c.name;
      EXPECT_FALSE(e->at.isUtc()) << c.name;
    }
  }
  const auto bare = *BlockedEntry::fromBackup(jsonDecode(R"({"kind":"message","target":"c:1"})"));
  EXPECT_EQ(bare.kind, BlockedKind::message);
  EXPECT_EQ(bare.target, "c:1");
  EXPECT_EQ(bare.authorPeerId, std::nullopt);
  EXPECT_EQ(bare.name, std::nullopt);
}

}  // namespace
}  // namespace qm::app
