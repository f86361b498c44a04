/*
 * Checks the journal's row types in three ways: as plain values, through their JSON forms, and as
 * rows stored in the fixture's `database`. Two sample builders supply filled rows that the tests
 * then alter, store, export or read back. Typed collections assign an id to the row passed to
 * `put`, and later steps rely on that id for lookups, updates and comparisons. Where a test needs
 * a row the typed structs would not write, such as one with absent properties or an unknown status
 * name, it writes through the raw collection and reads through the typed one.
 */
#include "runtime/journal_records.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/value/base64.h"
#include "runtime/journal_test_support.h"

namespace qm::runtime::testing {
namespace {

// Adds nothing to JournalTest beyond a suite name; the tests use its `database` and
// `openDatabase`.
class JournalRecordsTest : public JournalTest {};

// The id stays at the automatic marker, so `put` inserts a new row. The eventId is the same on
// every call, so two unaltered samples cannot both be stored in one database. The payload bytes A1
// 61 61 01 are CBOR for {"a": 1}, and A0 is the empty map.
EventEnvelope sampleEnvelope() {
  EventEnvelope e;
  e.persistenceId = "BitcoinWallet_w1";
  e.sequenceNumber = 7;
  e.eventType = "wallet.utxo.reserved";
  e.timestamp = DateTime::local(2024, 5, 1, 13, 45, 7, 123, 456);
  e.eventId = "evt_0b6c3c0e-5d0c-4c41-9f55-8e1ef7e0d7a1";
  e.schemaVersion = 1;
  e.setPayload(Bytes{0xA1, 0x61, 'a', 0x01}, Bytes{0xA0});
  return e;
}

// `sizeBytes` is filled in by hand to match the three payload bytes. The metadata bytes are CBOR
// for {"k": "v"}.
SnapshotEnvelope sampleSnapshot() {
  SnapshotEnvelope s;
  s.persistenceId = "BitcoinWallet_w1";
  s.sequenceNumber = 42;
  s.timestamp = DateTime::local(2024, 5, 1, 13, 45, 7);
  s.stateType = "WalletState";
  s.schemaVersion = 1;
  s.sizeBytes = 3;
  s.setPayload(Bytes{0x83, 0x01, 0x02}, Bytes{0xA1, 0x61, 'k', 0x61, 'v'});
  return s;
}

TEST_F(JournalRecordsTest, PayloadAccessorsPreferTheBytesAndFallBackToTheLegacyLists) {
  EventEnvelope e;
  // The legacy lists are filled first, with values unlike the new bytes, so the checks show both
  // that `setPayload` empties them and that the accessors no longer read them.
  e.eventData = {1, 2};
  e.metadataData = {3};
  e.setPayload(Bytes{0xA0, 0xFF}, Bytes{0x00});
  EXPECT_TRUE(e.eventData.empty());
  EXPECT_TRUE(e.metadataData.empty());
  EXPECT_EQ(e.payload(), (Bytes{0xA0, 0xFF}));
  EXPECT_EQ(e.metadataPayload(), Bytes{0x00});

  SnapshotEnvelope s;
  s.snapshotData = {9};
  s.metadataData = {8};
  // Empty metadata is the delicate case: if the old list {8} survived, an accessor that treated
  // empty bytes as absent would bring it back.
  s.setPayload(Bytes{0x01}, Bytes{});
  EXPECT_TRUE(s.snapshotData.empty());
  EXPECT_TRUE(s.metadataData.empty());
  EXPECT_EQ(s.payload(), Bytes{0x01});
  EXPECT_TRUE(s.metadataPayload().empty());

  // Rows of older writers: each list element is one byte, exported as bytes.
  EventEnvelope legacy;
  legacy.eventData = {0xA1, 0x61, 0x61, 0x01};
  legacy.metadataData = {0xA0};
  EXPECT_EQ(legacy.payload(), (Bytes{0xA1, 0x61, 0x61, 0x01}));
  EXPECT_EQ(legacy.metadataPayload(), Bytes{0xA0});
  // The export goes by the effective payload, so a legacy list leaves as base64 text just as byte
  // properties do, and a reader of the JSON cannot tell the two apart.
  EXPECT_EQ(legacy.toJson().requireText("eventData"), base64Encode(Bytes{0xA1, 0x61, 0x61, 0x01}));
  EXPECT_EQ(legacy.toJson().requireText("metadataData"), "oA==");

  SnapshotEnvelope oldSnapshot;
  oldSnapshot.snapshotData = {0x83, 0x01, 0x02, 0x03};
  EXPECT_EQ(oldSnapshot.payload(), (Bytes{0x83, 0x01, 0x02, 0x03}));
  EXPECT_EQ(oldSnapshot.toJson().requireText("snapshotData"), "gwECAw==");
}

TEST_F(JournalRecordsTest, EnvelopeJsonFormsKeepTheirKeysAndRestoreAsNewRows) {
  const EventEnvelope e = sampleEnvelope();
  const Value json = e.toJson();
  // The key list is compared as an ordered vector, so moving a key in `toJson` fails here as well
  // as renaming one.
  EXPECT_EQ(json.asMap().keys(), (std::vector<std::string>{"persistenceId", "sequenceNumber", "eventData", "eventType",
                                                            "timestamp", "metadataData", "eventId", "schemaVersion"}));
  EXPECT_EQ(json.requireText("eventData"), "oWFhAQ==");
  EXPECT_EQ(json.requireText("metadataData"), "oA==");
  // Microseconds are kept to six digits and a local time carries no zone suffix.
  EXPECT_EQ(json.requireText("timestamp"), "2024-05-01T13:45:07.123456");
  EXPECT_EQ(json.requireInt("sequenceNumber"), 7);

  const Value snapshotJson = sampleSnapshot().toJson();
  EXPECT_EQ(snapshotJson.asMap().keys(),
            (std::vector<std::string>{"persistenceId", "sequenceNumber", "snapshotData", "timestamp", "stateType",
                                      "schemaVersion", "sizeBytes", "metadataData"}));
  EXPECT_EQ(snapshotJson.requireText("snapshotData"), "gwEC");

  // Stored, exported and restored: equal but for the id, which is new.
  auto envelopes = eventEnvelopes(*database);
  EventEnvelope stored = sampleEnvelope();
  // `put` writes the new id into `stored`, which the lookup on the next line needs.
  envelopes.put(stored);
  EventEnvelope restored = EventEnvelope::fromJson(envelopes.get(stored.id)->toJson());
  EXPECT_EQ(restored.id, db::kAutoIncrement);
  // The id is the one field the export drops. Copying it over lets the whole-row comparison cover
  // all the other fields at once.
  restored.id = stored.id;
  EXPECT_EQ(restored, stored);

  auto snapshots = snapshotEnvelopes(*database);
  SnapshotEnvelope storedSnapshot = sampleSnapshot();
  snapshots.put(storedSnapshot);
  SnapshotEnvelope restoredSnapshot = SnapshotEnvelope::fromJson(snapshots.get(storedSnapshot.id)->toJson());
  EXPECT_EQ(restoredSnapshot.id, db::kAutoIncrement);
  // The restored snapshot can be stored beside its original and gets a higher id. An event could
  // not be handled this way here, because its eventId is unique and the original row is still
  // present.
  snapshots.put(restoredSnapshot);
  EXPECT_GT(restoredSnapshot.id, storedSnapshot.id);
  restoredSnapshot.id = storedSnapshot.id;
  EXPECT_EQ(restoredSnapshot, storedSnapshot);

  // A legacy row restores with byte payloads and no legacy lists.
  EventEnvelope legacy = sampleEnvelope();
  // Only the event payload is turned into legacy form; the metadata keeps its bytes. After the
  // round trip A0 comes back in `eventBytes` and the list is empty, so restoring also moves a row
  // to the newer form.
  legacy.eventBytes.reset();
  legacy.eventData = {0xA0};
  const EventEnvelope fromLegacy = EventEnvelope::fromJson(legacy.toJson());
  EXPECT_EQ(fromLegacy.eventBytes, Bytes{0xA0});
  EXPECT_TRUE(fromLegacy.eventData.empty());
}

TEST_F(JournalRecordsTest, FromJsonNeedsEveryKeyWithItsKind) {
  const Value event = sampleEnvelope().toJson();
  // Removes one key at a time, so a key that `fromJson` silently defaulted would show up by name
  // in the trace.
  for (const auto& key : event.asMap().keys()) {
    SCOPED_TRACE(key);
    EXPECT_ANY_THROW(EventEnvelope::fromJson(event.without(key)));
  }
  const Value snapshot = sampleSnapshot().toJson();
  for (const auto& key : snapshot.asMap().keys()) {
    SCOPED_TRACE(key);
    EXPECT_ANY_THROW(SnapshotEnvelope::fromJson(snapshot.without(key)));
  }
  // Kinds are not converted: the text "7" is no integer, a null is no text even though the key is
  // present, and 3.0 below is refused although it is a whole number.
  EXPECT_THROW(EventEnvelope::fromJson(event.with("sequenceNumber", "7")), TypeError);
  EXPECT_THROW(EventEnvelope::fromJson(event.with("eventId", Value())), TypeError);
  EXPECT_THROW(EventEnvelope::fromJson(event.with("timestamp", "May Day")), FormatError);
  EXPECT_THROW(EventEnvelope::fromJson(event.with("eventData", "not base64!")), FormatError);
  EXPECT_THROW(SnapshotEnvelope::fromJson(snapshot.with("sizeBytes", 3.0)), TypeError);
}

TEST_F(JournalRecordsTest, RowsWrittenBeforeAPropertyExistedReadItsNull) {
  // Rows that hold only some properties, as older writers left them.
  auto raw = database->collection("EventEnvelope");
  db::Row row = raw.newRow();
  row.set("persistenceId", "Test_old").set("eventData", std::vector<std::int64_t>{0xA0});
  const std::int64_t id = raw.put(row);

  const auto e = eventEnvelopes(*database).get(id);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->payload(), Bytes{0xA0});
  EXPECT_FALSE(e->eventBytes.has_value());
  EXPECT_FALSE(e->metadataBytes.has_value());
  EXPECT_TRUE(e->metadataPayload().empty());
  EXPECT_EQ(e->eventType, "");
  EXPECT_EQ(e->eventId, "");
  // Absent properties do not take the struct's member initialisers. A missing integer reads as the
  // smallest 64-bit value rather than the 1 a new envelope starts with, and a missing timestamp
  // reads as the epoch. Code that tests `schemaVersion` must allow for this.
  EXPECT_EQ(e->schemaVersion, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(e->timestamp, DateTime::fromMicrosecondsSinceEpoch(0));

  auto rawCheckpoints = database->collection("ProjectionCheckpoint");
  db::Row c = rawCheckpoints.newRow();
  c.set("projectionId", "old-projection");
  const auto checkpoint = projectionCheckpoints(*database).get(rawCheckpoints.put(c));
  ASSERT_TRUE(checkpoint);
  EXPECT_EQ(checkpoint->status, ProjectionStatus::running);
  EXPECT_FALSE(checkpoint->lastError.has_value());
  EXPECT_FALSE(checkpoint->averageProcessingTimeMs.has_value());
}

TEST_F(JournalRecordsTest, CheckpointStatusReadsByNameWithRunningAsTheFallBack) {
  auto raw = database->collection("ProjectionCheckpoint");
  auto checkpoints = projectionCheckpoints(*database);
  struct Case {
    const char* stored;
    ProjectionStatus status;
  };
  // Names match exactly, including case, so "Paused" reads as running, as does the unknown
  // "suspended".
  const Case cases[] = {{"running", ProjectionStatus::running}, {"paused", ProjectionStatus::paused},
                        {"stopped", ProjectionStatus::stopped}, {"error", ProjectionStatus::error},
                        {"suspended", ProjectionStatus::running}, {"", ProjectionStatus::running},
                        {"Paused", ProjectionStatus::running}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    db::Row row = raw.newRow();
    row.set("projectionId", std::string("p-") + c.stored).set("status", c.stored);
    EXPECT_EQ(checkpoints.get(raw.put(row))->status, c.status);
  }
}

TEST_F(JournalRecordsTest, CheckpointStartsRunningAndIsUpdatedInPlace) {
  const ProjectionCheckpoint fresh = ProjectionCheckpoint::create("wallet-projection");
  EXPECT_EQ(fresh.id, db::kAutoIncrement);
  EXPECT_EQ(fresh.lastProcessedSequence, 0);
  EXPECT_EQ(fresh.status, ProjectionStatus::running);
  EXPECT_EQ(fresh.eventsProcessed, 0);
  EXPECT_EQ(fresh.projectionVersion, 1);
  EXPECT_FALSE(fresh.averageProcessingTimeMs.has_value());
  EXPECT_FALSE(fresh.lastError.has_value());
  // The two checks belong together: comparison with a UTC value goes by the instant, so it would
  // pass for either kind of time, and `isUtc` then shows that the value is a local one.
  EXPECT_EQ(fresh.startedAt, DateTime::utc(2024, 5, 1, 12, 30));
  EXPECT_FALSE(fresh.startedAt.isUtc());
  EXPECT_EQ(fresh.lastUpdated, fresh.startedAt);

  const Value json = fresh.toJson();
  EXPECT_EQ(json.asMap().keys(),
            (std::vector<std::string>{"projectionId", "lastProcessedSequence", "status", "lastUpdated",
                                      "eventsProcessed", "averageProcessingTimeMs", "lastError", "startedAt",
                                      "projectionVersion", "metadata"}));
  EXPECT_EQ(json.requireText("status"), "running");
  EXPECT_TRUE(json["lastError"].isNull());
  EXPECT_TRUE(json["averageProcessingTimeMs"].isNull());
  EXPECT_EQ(json["metadata"], Value::emptyMap());
  // Local time, written without a zone.
  EXPECT_EQ(json.requireText("startedAt"), DateTime::utc(2024, 5, 1, 12, 30).toLocal().toIso8601String());
  // A UTC time would end in 'Z'. The last character is a digit of the fraction, which shows that
  // no zone was written.
  EXPECT_EQ(json.requireText("startedAt").back(), '0');

  auto checkpoints = projectionCheckpoints(*database);
  ProjectionCheckpoint row = fresh;
  // The first `put` gives `row` its id, so the second one below replaces that row instead of
  // adding another, and the count stays 1.
  checkpoints.put(row);
  row.lastProcessedSequence = 1234;
  row.eventsProcessed = 17;
  row.status = ProjectionStatus::error;
  row.lastError = "Bad state: projection failed";
  row.averageProcessingTimeMs = 3;
  row.metadata = {{"note", "kept in JSON only"}};
  checkpoints.put(row);

  EXPECT_EQ(checkpoints.count(), 1);
  auto found = checkpoints.findFirst(ProjectionCheckpoint::projectionIdEqualTo(checkpoints, "wallet-projection"));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->metadata.empty());  // never stored
  // Metadata is lost on storing, so it is copied back before the whole-row comparison; the rest
  // must match as read.
  found->metadata = row.metadata;
  EXPECT_EQ(*found, row);

  const Value failed = row.toJson();
  EXPECT_EQ(failed.requireText("status"), "error");
  EXPECT_EQ(failed.requireText("lastError"), "Bad state: projection failed");
  EXPECT_EQ(failed.requireInt("averageProcessingTimeMs"), 3);
  EXPECT_EQ(failed["metadata"], Value::map({{"note", "kept in JSON only"}}));
  EXPECT_FALSE(checkpoints.findFirst(ProjectionCheckpoint::projectionIdEqualTo(checkpoints, "invoice-projection")));
}

TEST_F(JournalRecordsTest, SecondRowWithTheSameEventIdIsRefused) {
  auto envelopes = eventEnvelopes(*database);
  EventEnvelope first = sampleEnvelope();
  envelopes.put(first);
  EventEnvelope second = sampleEnvelope();
  // Stream and sequence number are changed so that the eventId is the sole clash: uniqueness holds
  // across streams, not just within one. The refused `put` must also leave the first row and the
  // count untouched.
  second.persistenceId = "BitcoinWallet_other";
  second.sequenceNumber = 1;
  EXPECT_THROW(envelopes.put(second), db::UniqueViolationError);
  EXPECT_EQ(envelopes.count(), 1);
  EXPECT_EQ(envelopes.get(first.id)->persistenceId, "BitcoinWallet_w1");
}

TEST_F(JournalRecordsTest, JournalQueriesWalkTheirIndexes) {
  auto envelopes = eventEnvelopes(*database);
  // Two streams interleaved, one stream's rows inserted out of sequence order.
  const std::vector<std::pair<std::string, std::int64_t>> rows = {
      {"S_a", 2}, {"S_b", 1}, {"S_a", 1}, {"S_a", 3}, {"S_b", 2}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EventEnvelope e;
    e.persistenceId = rows[i].first;
    e.sequenceNumber = rows[i].second;
    // Each row needs its own eventId, or the unique index would refuse the second one.
    e.eventId = "evt_" + std::to_string(i);
    e.setPayload(Bytes{0xA0}, Bytes{0xA0});
    envelopes.put(e);
  }
  auto sequences = [](const std::vector<EventEnvelope>& found) {
    std::vector<std::int64_t> out;
    for (const auto& e : found) out.push_back(e.sequenceNumber);
    return out;
  };
  auto ids = [](const std::vector<EventEnvelope>& found) {
    std::vector<std::int64_t> out;
    for (const auto& e : found) out.push_back(e.id);
    return out;
  };

  auto stream = EventEnvelope::persistenceIdEqualToAnySequenceNumber(envelopes, "S_a");
  EXPECT_EQ(sequences(envelopes.findAll(stream)), (std::vector<std::int64_t>{1, 2, 3}));
  // `descending` changes the query object itself, so the same `stream` now yields its highest
  // sequence number first.
  stream.descending();
  EXPECT_EQ(envelopes.findFirst(stream)->sequenceNumber, 3);
  // The bound is exclusive: sequence 1 itself is left out, so a caller can pass the last number it
  // has handled. The id query below works alike, with 3 giving 4 and 5.
  EXPECT_EQ(sequences(envelopes.findAll(EventEnvelope::persistenceIdEqualToSequenceNumberGreaterThan(envelopes, "S_a", 1))),
            (std::vector<std::int64_t>{2, 3}));
  // Stream names are matched with case, so "S_A" does not find the rows of "S_a".
  EXPECT_TRUE(envelopes.findAll(EventEnvelope::persistenceIdEqualToAnySequenceNumber(envelopes, "S_A")).empty());
  EXPECT_EQ(ids(envelopes.findAll(EventEnvelope::idGreaterThan(envelopes, 3))), (std::vector<std::int64_t>{4, 5}));
  auto head = EventEnvelope::anyId(envelopes);
  head.descending();
  EXPECT_EQ(envelopes.findFirst(head)->id, 5);

  auto snapshots = snapshotEnvelopes(*database);
  for (std::int64_t sequence : {5, 9}) {
    SnapshotEnvelope s = sampleSnapshot();
    s.sequenceNumber = sequence;
    snapshots.put(s);
  }
  // The query walks in id order, so the first hit is the snapshot stored first, 5, and not the
  // newest, 9. Whoever wants the latest must not take the first row of the query as it stands.
  EXPECT_EQ(snapshots.findFirst(SnapshotEnvelope::persistenceIdEqualTo(snapshots, "BitcoinWallet_w1"))->sequenceNumber, 5);
  EXPECT_FALSE(snapshots.findFirst(SnapshotEnvelope::persistenceIdEqualTo(snapshots, "BitcoinWallet_w2")));
}

TEST_F(JournalRecordsTest, CollectionsAreMissingFromAnInstanceOpenedWithoutThem) {
  // Opened with an empty schema list, so each typed accessor has no collection to find and throws
  // at the call, before any row is touched.
  auto other = openDatabase({}, "other");
  EXPECT_THROW(eventEnvelopes(*other), db::MissingCollectionError);
  EXPECT_THROW(snapshotEnvelopes(*other), db::MissingCollectionError);
  EXPECT_THROW(projectionCheckpoints(*other), db::MissingCollectionError);
  EXPECT_EQ(journalSchemas().size(), 3u);
  other->close();
}

}  // namespace
}  // namespace qm::runtime::testing
