#include "platform/db/collection.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "platform/db/connection.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"

namespace qm::db {
namespace {

// An entity declared the way later code declares its rows.
struct Checkpoint {
  std::int64_t id = kAutoIncrement;
  std::string projectionId;
  std::int64_t lastProcessedSequence = 0;
  std::string status = "running";
  DateTime lastUpdated;
  std::optional<std::string> lastError;
};

const CollectionSchema& checkpointSchema() {
  static const CollectionSchema schema(
      "ProjectionCheckpoint",
      {prop::text("projectionId"), prop::integer("lastProcessedSequence"), prop::text("status"),
       prop::dateTime("lastUpdated"), prop::text("lastError", true)},
      {IndexSchema{"projectionId", {hashPart("projectionId")}, true, false}});
  return schema;
}

const EntityType<Checkpoint> kCheckpoint{
    checkpointSchema,
    [](const Checkpoint& c, Row& r) {
      r.set("projectionId", c.projectionId)
          .set("lastProcessedSequence", c.lastProcessedSequence)
          .set("status", c.status)
          .set("lastUpdated", c.lastUpdated);
      if (c.lastError) r.set("lastError", *c.lastError);
    },
    [](const Row& r) {
      Checkpoint c;
      c.id = r.id();
      c.projectionId = r.text("projectionId");
      c.lastProcessedSequence = r.integer("lastProcessedSequence");
      c.status = r.text("status");
      c.lastUpdated = r.dateTime("lastUpdated");
      if (!r.get("lastError").isNull()) c.lastError = r.text("lastError");
      return c;
    },
    [](const Checkpoint& c) { return c.id; },
    [](Checkpoint& c, std::int64_t id) { c.id = id; },
};

class CollectionTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(CollectionTest, TypedEntitiesLearnTheirIdsAndRoundTrip) {
  auto db = Database::open({dir_.path(), "typed", {checkpointSchema()}});
  auto checkpoints = db->collection(kCheckpoint);
  Checkpoint wallet{kAutoIncrement, "wallet-projection", 0, "running", DateTime::utc(2024, 2, 3), std::nullopt};
  std::int64_t id = checkpoints.put(wallet);
  EXPECT_EQ(wallet.id, id);

  // Updating in place: look the row up by its key and write under its id.
  auto found = checkpoints.getByIndex("projectionId", {"wallet-projection"});
  ASSERT_TRUE(found);
  found->lastProcessedSequence = 42;
  found->lastError = "boom";
  checkpoints.put(*found);
  EXPECT_EQ(checkpoints.count(), 1);
  auto back = checkpoints.get(id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->lastProcessedSequence, 42);
  EXPECT_EQ(back->lastError, "boom");
  EXPECT_EQ(back->lastUpdated, DateTime::utc(2024, 2, 3));

  std::vector<Checkpoint> more{{kAutoIncrement, "invoice-projection", 1, "error", {}, "x"},
                               {kAutoIncrement, "channel-projection", 2, "stopped", {}, std::nullopt}};
  auto ids = checkpoints.putAll(more);
  EXPECT_EQ(more[0].id, ids[0]);
  EXPECT_EQ(more[1].id, ids[1]);
  auto stopped = checkpoints.findFirst(checkpoints.query().filter(Filter::equalTo("status", "stopped")));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->projectionId, "channel-projection");
  EXPECT_EQ(checkpoints.findAll(checkpoints.query().sortBy("projectionId")).front().projectionId,
            "channel-projection");
}

// An entity of every property type, written through a Row or bound directly.
struct Sample {
  std::int64_t id = kAutoIncrement;
  std::string key;
  std::int64_t count = 0;
  bool flag = false;
  DateTime when;
  double ratio = 0;
  std::optional<Bytes> blob;
  std::vector<std::string> tags;
  std::vector<std::int64_t> numbers;
  std::vector<Bytes> chunks;
  std::optional<std::string> note;
};

const CollectionSchema& sampleSchema() {
  static const CollectionSchema schema(
      "Sample",
      {prop::text("key"), prop::integer("count"), prop::flag("flag"), prop::dateTime("when"), prop::real("ratio"),
       prop::bytes("blob", true), prop::textList("tags"), prop::intList("numbers"), prop::bytesList("chunks"),
       prop::text("note", true)},
      {IndexSchema{"key", {hashPart("key")}, true, false}});
  return schema;
}

EntityType<Sample> sampleType(bool direct) {
  EntityType<Sample> t{
      sampleSchema,
      [](const Sample& e, Row& r) {
        r.set("key", e.key)
            .set("count", e.count)
            .set("flag", e.flag)
            .set("when", e.when)
            .set("ratio", e.ratio)
            .set("tags", e.tags)
            .set("numbers", e.numbers)
            .set("chunks", e.chunks);
        if (e.blob) r.set("blob", *e.blob);
        if (e.note) r.set("note", *e.note);
      },
      [](const Row& r) {
        Sample e;
        e.id = r.id();
        e.key = r.text("key");
        e.count = r.integer("count");
        e.flag = r.flag("flag");
        e.when = r.dateTime("when");
        e.ratio = r.get("ratio").asDouble();
        if (!r.get("blob").isNull()) e.blob = r.get("blob").asBytes();
        e.tags = r.get("tags").asTextList();
        e.numbers = r.get("numbers").asIntList();
        e.chunks = r.get("chunks").asBytesList();
        if (!r.get("note").isNull()) e.note = r.text("note");
        return e;
      },
      [](const Sample& e) { return e.id; },
      [](Sample& e, std::int64_t id) { e.id = id; },
  };
  if (direct) {
    t.bind = [](const Sample& e, RowBinder& b) {
      const CollectionSchema& s = sampleSchema();
      b.text(s.requireProperty("key"), e.key)
          .integer(s.requireProperty("count"), e.count)
          .flag(s.requireProperty("flag"), e.flag)
          .dateTime(s.requireProperty("when"), e.when)
          .real(s.requireProperty("ratio"), e.ratio)
          .value(s.requireProperty("tags"), e.tags)
          .intList(s.requireProperty("numbers"), e.numbers)
          .value(s.requireProperty("chunks"), e.chunks);
      if (e.blob) {
        b.bytes(s.requireProperty("blob"), *e.blob);
      } else {
        b.null(s.requireProperty("blob"));
      }
      if (e.note) {
        b.text(s.requireProperty("note"), *e.note);
      } else {
        b.null(s.requireProperty("note"));
      }
    };
  }
  return t;
}

std::vector<Sample> samples() {
  return {
      {kAutoIncrement, "full", -7, true, DateTime::utc(2024, 5, 1, 1, 2, 3, 4, 5), 2.5, Bytes{0, 1, 255},
       {"", "a,b"}, {std::numeric_limits<std::int64_t>::min(), 0, 42}, {{}, {9, 8}}, std::string("caf\xc3\xa9")},
      {kAutoIncrement, "", 0, false, DateTime(), 0.0, Bytes{}, {}, {}, {}, std::string()},
      {kAutoIncrement, "absent", 1, false, DateTime(), -0.0, std::nullopt, {}, {1}, {}, std::nullopt},
  };
}

// Every column of every row as SQLite stores it: storage class and value.
std::vector<std::string> storedRows(Database& db) {
  std::string select = "SELECT id";
  for (const auto& p : sampleSchema().properties()) select += " || '|' || typeof(\"" + p.name + "\") || ':' || quote(\"" + p.name + "\")";
  std::vector<std::string> out;
  Statement::Use st(db.readConnection().prepare(select + " FROM Sample ORDER BY id"));
  while (st->step()) out.push_back(st->column(0, PropertyType::Text).asText());
  return out;
}

TEST_F(CollectionTest, BoundEntitiesAreStoredExactlyAsTheirRowsWouldBe) {
  const EntityType<Sample> viaRows = sampleType(false);
  const EntityType<Sample> bound = sampleType(true);
  auto throughRows = Database::open({dir_.path(), "rows", {sampleSchema()}});
  auto direct = Database::open({dir_.path(), "bound", {sampleSchema()}});

  for (const auto* type : {&viaRows, &bound}) {
    auto c = (type == &bound ? direct : throughRows)->collection(*type);
    std::vector<Sample> batch = samples();
    auto ids = c.putAll(batch);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(batch[2].id, ids[2]);
    // One at a time, then overwritten under its id.
    Sample single = samples()[0];
    single.key = "single";
    c.put(single);
    single.count = 99;
    single.blob.reset();
    c.put(single);
  }
  EXPECT_EQ(storedRows(*direct), storedRows(*throughRows));
  EXPECT_EQ(storedRows(*direct).size(), 4u);

  auto c = direct->collection(bound);
  auto back = c.get(1);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tags, samples()[0].tags);
  EXPECT_EQ(back->chunks, samples()[0].chunks);
  EXPECT_EQ(back->note, samples()[0].note);
}

TEST_F(CollectionTest, ABoundBatchThatFailsWritesNothingAndKeepsItsIds) {
  const EntityType<Sample> bound = sampleType(true);
  auto db = Database::open({dir_.path(), "failing", {sampleSchema()}});
  auto c = db->collection(bound);
  std::vector<Sample> first = {samples()[0]};
  c.putAll(first);

  std::vector<Sample> clash = samples();
  try {
    c.putAll(clash);
    FAIL() << "expected a unique violation";
  } catch (const UniqueViolationError& e) {
    EXPECT_EQ(e.toString(), "DatabaseError: Unique index violated: index key of collection Sample");
  }
  for (const auto& e : clash) EXPECT_EQ(e.id, kAutoIncrement);
  EXPECT_EQ(c.count(), 1);

  // A binder that leaves a property unbound, or binds one of another type.
  EntityType<Sample> missing = bound;
  missing.bind = [](const Sample& e, RowBinder& b) { b.text(sampleSchema().requireProperty("key"), e.key); };
  std::vector<Sample> two = {samples()[1], samples()[2]};
  EXPECT_THROW(db->collection(missing).putAll(two), StateError);
  EntityType<Sample> mistyped = bound;
  mistyped.bind = [](const Sample& e, RowBinder& b) { b.text(sampleSchema().requireProperty("count"), e.key); };
  EXPECT_THROW(db->collection(mistyped).putAll(two), ArgumentError);
  EXPECT_EQ(c.count(), 1);
  EXPECT_EQ(two[0].id, kAutoIncrement);

  // The next batch is bound afresh and written whole.
  c.putAll(two);
  EXPECT_EQ(c.count(), 3);
  EXPECT_EQ(c.get(two[1].id)->key, "absent");
}

// Writing a few properties of a stored row leaves the others as stored; a
// missing row, a wrong name or a unique clash change nothing.
TEST_F(CollectionTest, UpdatingSomePropertiesLeavesTheOthers) {
  auto db = Database::open({dir_.path(), "partial", {checkpointSchema()}});
  auto checkpoints = db->collection(kCheckpoint);
  Checkpoint a{kAutoIncrement, "a", 1, "running", DateTime::utc(2024, 2, 3), std::nullopt};
  Checkpoint b{kAutoIncrement, "b", 2, "running", DateTime::utc(2024, 2, 4), std::string("old")};
  checkpoints.put(a);
  checkpoints.put(b);
  // The in-memory copy differs in every property; only two are written.
  Checkpoint changed{a.id, "a-renamed", 9, "done", DateTime::utc(2025, 1, 1), std::string("boom")};
  EXPECT_TRUE(checkpoints.updateProperties(changed, {"status", "lastError"}));
  const Checkpoint stored = *checkpoints.get(a.id);
  EXPECT_EQ(stored.projectionId, "a");
  EXPECT_EQ(stored.lastProcessedSequence, 1);
  EXPECT_EQ(stored.status, "done");
  EXPECT_EQ(stored.lastError, std::optional<std::string>("boom"));
  EXPECT_EQ(stored.lastUpdated, DateTime::utc(2024, 2, 3));
  // A none written as null.
  Checkpoint cleared = *checkpoints.get(b.id);
  cleared.lastError = std::nullopt;
  EXPECT_TRUE(checkpoints.updateProperties(cleared, {"lastError"}));
  EXPECT_EQ(checkpoints.get(b.id)->lastError, std::nullopt);

  Checkpoint gone = a;
  gone.id = 999;
  EXPECT_FALSE(checkpoints.updateProperties(gone, {"status"}));
  EXPECT_EQ(checkpoints.count(), 2);
  Checkpoint unsaved = a;
  unsaved.id = kAutoIncrement;
  EXPECT_THROW(checkpoints.updateProperties(unsaved, {"status"}), ArgumentError);
  EXPECT_THROW(checkpoints.updateProperties(changed, {"status", "nonsense"}), ArgumentError);
  Checkpoint clash = *checkpoints.get(b.id);
  clash.projectionId = "a";
  clash.status = "clashing";
  EXPECT_THROW(checkpoints.updateProperties(clash, {"status", "projectionId"}), UniqueViolationError);
  EXPECT_EQ(checkpoints.get(b.id)->status, "running");
  EXPECT_EQ(checkpoints.get(b.id)->projectionId, "b");
}

// Partial updates of several property lists, over two databases whose
// collections share a name but not their properties (so the same list names
// other column numbers in each), taken in turns and more lists than are
// remembered: every write lands in the columns it names.
TEST_F(CollectionTest, PartialUpdatesInTurnsWriteTheColumnsTheyName) {
  const CollectionSchema wide("Item", {prop::text("a"), prop::text("b"), prop::text("c"), prop::text("d"),
                                       prop::text("e"), prop::text("f"), prop::text("g"), prop::text("h"),
                                       prop::text("i"), prop::text("status")});
  const CollectionSchema narrow("Item", {prop::text("c"), prop::text("status"), prop::text("z")});
  testing::TempDir other;
  auto wideDb = Database::open({dir_.path(), "wide", {wide}});
  auto narrowDb = Database::open({other.path(), "narrow", {narrow}});
  auto wideItems = wideDb->collection("Item");
  auto narrowItems = narrowDb->collection("Item");
  auto fresh = [](RowCollection& items) {
    Row r = items.newRow();
    for (const auto& p : items.schema().properties()) r.set(p.name, std::string("-"));
    items.put(r);
    return r;
  };
  Row w = fresh(wideItems);
  Row n = fresh(narrowItems);
  struct Case {
    const char* name;
    bool onWide;
    std::vector<std::string> properties;
  };
  const Case cases[] = {
      {"status alone, wide", true, {"status"}},
      {"status alone, narrow", false, {"status"}},
      {"two, wide", true, {"c", "status"}},
      {"the same two, narrow", false, {"c", "status"}},
      {"reversed, narrow", false, {"status", "c"}},
      {"a", true, {"a"}},
      {"b", true, {"b"}},
      {"d", true, {"d"}},
      {"e", true, {"e"}},
      {"f", true, {"f"}},
      {"g", true, {"g"}},
      {"h", true, {"h"}},
      {"i and a", true, {"i", "a"}},
      {"status alone, wide again", true, {"status"}},
      {"z, narrow", false, {"z"}},
      {"status alone, narrow again", false, {"status"}},
  };
  int round = 0;
  for (const Case& c : cases) {
    ++round;
    RowCollection& items = c.onWide ? wideItems : narrowItems;
    Row& row = c.onWide ? w : n;
    // Every property of the row changes in memory; only the named ones are
    // written.
    Row changed = row;
    for (const auto& p : items.schema().properties()) changed.set(p.name, p.name + std::to_string(round));
    ASSERT_TRUE(items.updateProperties(changed, c.properties)) << c.name;
    for (const std::string& p : c.properties) row.set(p, p + std::to_string(round));
    const std::optional<Row> stored = items.get(row.id());
    ASSERT_TRUE(stored) << c.name;
    for (const auto& p : items.schema().properties()) {
      EXPECT_EQ(stored->get(p.name), row.get(p.name)) << c.name << ": " << p.name;
    }
  }
  EXPECT_THROW(narrowItems.updateProperties(n, {"status", "a"}), ArgumentError);
  EXPECT_THROW(wideItems.updateProperties(w, {"z"}), ArgumentError);
}

// Properties read and set by name in any order, and rows of two schemas in
// turns, each give the named property.
TEST_F(CollectionTest, PropertiesByNameInAnyOrder) {
  const CollectionSchema first("First", {prop::integer("a"), prop::integer("b"), prop::integer("c")});
  const CollectionSchema second("Second", {prop::integer("b"), prop::integer("c"), prop::integer("d")});
  auto firstDb = Database::open({dir_.path(), "order", {first, second}});
  Row x = firstDb->collection("First").newRow();
  Row y = firstDb->collection("Second").newRow();
  x.set("a", std::int64_t{1}).set("b", std::int64_t{2}).set("c", std::int64_t{3});
  y.set("d", std::int64_t{40}).set("b", std::int64_t{20}).set("c", std::int64_t{30});
  struct Case {
    const char* name;
    std::vector<std::pair<bool, std::string>> reads;  // (from x, property)
  };
  const Case cases[] = {
      {"in order", {{true, "a"}, {true, "b"}, {true, "c"}}},
      {"backwards", {{true, "c"}, {true, "b"}, {true, "a"}}},
      {"the same twice", {{true, "b"}, {true, "b"}, {false, "b"}, {false, "b"}}},
      {"two rows in turns", {{true, "a"}, {false, "b"}, {true, "b"}, {false, "c"}, {true, "c"}, {false, "d"}}},
  };
  for (const Case& c : cases) {
    for (const auto& [fromX, property] : c.reads) {
      const Row& row = fromX ? x : y;
      const std::int64_t want = (fromX ? 1 : 10) * (property[0] - 'a' + 1);
      EXPECT_EQ(row.get(property).asInt(), want) << c.name << ": " << property;
    }
  }
  EXPECT_THROW(x.get("d"), ArgumentError);
  EXPECT_THROW(y.get("a"), ArgumentError);
}

TEST_F(CollectionTest, AnInstanceIsUsedOnlyOnTheThreadThatOpenedIt) {
  auto db = Database::open({dir_.path(), "owned", {checkpointSchema()}});
  auto rows = db->collection("ProjectionCheckpoint");
  bool refused = false;
  std::thread([&] {
    try {
      rows.count();
    } catch (const StateError&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
}

TEST_F(CollectionTest, AnIndexThatBecomesUniqueIsRebuiltOnOpen) {
  CollectionSchema loose("Tag", {prop::text("name")}, {IndexSchema{"name", {hashPart("name")}}});
  CollectionSchema strict("Tag", {prop::text("name")}, {IndexSchema{"name", {hashPart("name")}, true, false}});
  {
    auto db = Database::open({dir_.path(), "tags", {loose}});
    Row r = db->collection("Tag").newRow();
    r.set("name", "a");
    db->collection("Tag").put(r);
  }
  auto db = Database::open({dir_.path(), "tags", {strict}});
  auto tags = db->collection("Tag");
  Row dup = tags.newRow();
  dup.set("name", "a");
  EXPECT_THROW(tags.put(dup), UniqueViolationError);
  EXPECT_EQ(tags.count(), 1);
}

}  // namespace
}  // namespace qm::db
