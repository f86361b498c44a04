#include "platform/db/collection.h"

#include <gtest/gtest.h>

#include <thread>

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
