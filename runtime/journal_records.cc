/*
 * Maps the journal's three kinds of record, events, snapshots and projection checkpoints, to
 * database rows and to JSON. For each type, schema() declares the columns and indexes,
 * entityType() hands the database layer the functions that read, write and bind a row, and the
 * query helpers go by an index of that schema or by the row id. Event and snapshot payloads have
 * two stored forms, a byte column and a legacy list of integers; reading accepts both, while
 * setPayload() leaves only the bytes. Schemas and entity types are function-local statics, built
 * on first use and then shared.
 */
#include "runtime/journal_records.h"

#include "platform/async/event_loop.h"
#include "platform/value/base64.h"

namespace qm::runtime {

namespace {

using db::DbValue;
using db::Row;

// A byte column that is present wins, even when it is empty: an empty payload must not fall back
// to the list. Only NULL leads to the legacy list, and an empty list then gives an empty payload.
Bytes payloadOf(const std::optional<Bytes>& bytes, const std::vector<std::int64_t>& legacy) {
  return bytes ? *bytes : legacyPayloadBytes(legacy);
}

// NULL reads as an empty list; payloadOf() makes no difference between the two.
std::vector<std::int64_t> intListOf(const Row& row, std::string_view name) {
  const DbValue& v = row.get(name);
  return v.isNull() ? std::vector<std::int64_t>{} : v.asIntList();
}

// Keeps NULL apart from an empty blob, since payloadOf() chooses between the two stored forms by
// that difference alone.
std::optional<Bytes> bytesOf(const Row& row, std::string_view name) {
  const DbValue& v = row.get(name);
  if (v.isNull()) return std::nullopt;
  return v.asBytes();
}

DbValue optionalBytes(const std::optional<Bytes>& b) { return b ? DbValue(*b) : DbValue(); }

// The counterpart of optionalBytes() for the binding path: unset becomes NULL, while empty bytes
// stay a value.
void bindOptionalBytes(db::RowBinder& b, std::size_t property, const std::optional<Bytes>& bytes) {
  if (bytes) {
    b.bytes(property, *bytes);
  } else {
    b.null(property);
  }
}

// A property's number in a schema, looked up once per entity type.
std::size_t numberOf(const db::CollectionSchema& schema, std::string_view name) {
  return schema.requireProperty(name);
}

Bytes base64Field(const Value& json, std::string_view key) { return base64Decode(json.requireText(key)); }

}  // namespace

// ---- EventEnvelope ----

Bytes EventEnvelope::payload() const { return payloadOf(eventBytes, eventData); }
// Chosen apart from the event's payload, so a row may have one part in bytes and the other as a
// list.
Bytes EventEnvelope::metadataPayload() const { return payloadOf(metadataBytes, metadataData); }

// Moves the record to the byte form. Both lists are cleared along with it, so a legacy record that
// is given a new payload does not keep the old one in a second column.
void EventEnvelope::setPayload(Bytes payload, Bytes metadata) {
  eventBytes = std::move(payload);
  metadataBytes = std::move(metadata);
  eventData.clear();
  metadataData.clear();
}

// Leaves out id, which belongs to the row in this database and not to the event.
Value EventEnvelope::toJson() const {
  ValueMapBuilder m;
  m.set("persistenceId", persistenceId);
  m.set("sequenceNumber", sequenceNumber);
  // The JSON has one key for either stored form: payload() resolves bytes or list first, so the
  // bytes 0, 1, 2 come out as AAEC from both.
  m.set("eventData", base64Encode(payload()));
  m.set("eventType", eventType);
  m.set("timestamp", timestamp.toIso8601String());
  m.set("metadataData", base64Encode(metadataPayload()));
  m.set("eventId", eventId);
  m.set("schemaVersion", schemaVersion);
  return std::move(m).buildValue();
}

EventEnvelope EventEnvelope::fromJson(const Value& json) {
  EventEnvelope e;
  e.persistenceId = json.requireText("persistenceId");
  e.sequenceNumber = json.requireInt("sequenceNumber");
  // The key is called eventData, but the decoded bytes end up in eventBytes, through setPayload()
  // below; a legacy record exported and read back is thereby turned into the byte form.
  Bytes payload = base64Field(json, "eventData");
  e.eventType = json.requireText("eventType");
  e.timestamp = DateTime::parse(json.requireText("timestamp"));
  Bytes metadata = base64Field(json, "metadataData");
  e.eventId = json.requireText("eventId");
  e.schemaVersion = json.requireInt("schemaVersion");
  e.setPayload(std::move(payload), std::move(metadata));
  return e;
}

const db::CollectionSchema& EventEnvelope::schema() {
  // These names are repeated as text in entityType() and in the queries, so a rename has to be
  // made in all of them. Only the byte columns may be NULL. The first index serves queries by
  // stream, with or without a range of sequence numbers. The second is unique: an eventId cannot
  // be stored twice, not even in different streams.
  static const db::CollectionSchema s(
      "EventEnvelope",
      {db::prop::text("persistenceId"), db::prop::integer("sequenceNumber"), db::prop::intList("eventData"),
       db::prop::bytes("eventBytes", true), db::prop::text("eventType"), db::prop::dateTime("timestamp"),
       db::prop::intList("metadataData"), db::prop::bytes("metadataBytes", true), db::prop::text("eventId"),
       db::prop::integer("schemaVersion")},
      {db::IndexSchema{"persistenceId_sequenceNumber",
                       {db::hashPart("persistenceId"), db::valuePart("sequenceNumber")}},
       db::IndexSchema{"eventId", {db::hashPart("eventId")}, true, false}});
  return s;
}

const db::EntityType<EventEnvelope>& EventEnvelope::entityType() {
  // The functions are, in order: the schema, object to row, row to object, reading the id, setting
  // the id, and binding by property number. The row and binder paths must write the same values,
  // so a new field goes into both, into the reader and into the schema.
  static const db::EntityType<EventEnvelope> t{
      []() -> const db::CollectionSchema& { return schema(); },
      [](const EventEnvelope& e, Row& row) {
        row.set("persistenceId", e.persistenceId)
            .set("sequenceNumber", e.sequenceNumber)
            .set("eventData", e.eventData)
            .set("eventBytes", optionalBytes(e.eventBytes))
            .set("eventType", e.eventType)
            .set("timestamp", e.timestamp)
            .set("metadataData", e.metadataData)
            .set("metadataBytes", optionalBytes(e.metadataBytes))
            .set("eventId", e.eventId)
            .set("schemaVersion", e.schemaVersion);
      },
      [](const Row& row) {
        EventEnvelope e;
        // The id is the row's own and not one of the schema's properties.
        e.id = row.id();
        e.persistenceId = row.text("persistenceId");
        e.sequenceNumber = row.integer("sequenceNumber");
        // Both forms are loaded as stored; payload() makes the choice when it is asked. Writing
        // the record back unchanged therefore keeps its form.
        e.eventData = intListOf(row, "eventData");
        e.eventBytes = bytesOf(row, "eventBytes");
        e.eventType = row.text("eventType");
        e.timestamp = row.dateTime("timestamp");
        e.metadataData = intListOf(row, "metadataData");
        e.metadataBytes = bytesOf(row, "metadataBytes");
        e.eventId = row.text("eventId");
        e.schemaVersion = row.integer("schemaVersion");
        return e;
      },
      [](const EventEnvelope& e) { return e.id; },
      [](EventEnvelope& e, std::int64_t id) { e.id = id; },
      [](const EventEnvelope& e, db::RowBinder& b) {
        // Filled on the first bind and reused for each later row, which saves ten lookups by name
        // per event. The initializers are matched to the members by position, and all are
        // std::size_t, so two swapped entries would compile and write values to the wrong columns.
        static const struct {
          std::size_t persistenceId, sequenceNumber, eventData, eventBytes, eventType, timestamp, metadataData,
              metadataBytes, eventId, schemaVersion;
        } n{numberOf(schema(), "persistenceId"), numberOf(schema(), "sequenceNumber"),
            numberOf(schema(), "eventData"),     numberOf(schema(), "eventBytes"),
            numberOf(schema(), "eventType"),     numberOf(schema(), "timestamp"),
            numberOf(schema(), "metadataData"),  numberOf(schema(), "metadataBytes"),
            numberOf(schema(), "eventId"),       numberOf(schema(), "schemaVersion")};
        b.text(n.persistenceId, e.persistenceId)
            .integer(n.sequenceNumber, e.sequenceNumber)
            .intList(n.eventData, e.eventData)
            .text(n.eventType, e.eventType)
            .dateTime(n.timestamp, e.timestamp)
            .intList(n.metadataData, e.metadataData)
            .text(n.eventId, e.eventId)
            .integer(n.schemaVersion, e.schemaVersion);
        bindOptionalBytes(b, n.eventBytes, e.eventBytes);
        bindOptionalBytes(b, n.metadataBytes, e.metadataBytes);
      }};
  return t;
}

db::Query EventEnvelope::persistenceIdEqualToAnySequenceNumber(const db::Collection<EventEnvelope>& c,
                                                               const std::string& persistenceId) {
  // Gives only the first part of the two-part index, so entries with that persistenceId match
  // whatever their sequenceNumber.
  return c.where("persistenceId_sequenceNumber", db::WhereClause::equalTo({DbValue(persistenceId)}));
}

db::Query EventEnvelope::persistenceIdEqualToSequenceNumberGreaterThan(const db::Collection<EventEnvelope>& c,
                                                                       const std::string& persistenceId,
                                                                       std::int64_t sequenceNumber) {
  // The first list fixes persistenceId and the second value bounds sequenceNumber within it;
  // without the fixed part the range would run across streams. With 7, a stream of 9 events yields
  // 8 and 9.
  return c.where("persistenceId_sequenceNumber",
                 db::WhereClause::greaterThan({DbValue(persistenceId)}, DbValue(sequenceNumber)));
}

db::Query EventEnvelope::idGreaterThan(const db::Collection<EventEnvelope>& c, std::int64_t id) {
  // Only the lower bound is set here. id counts rows over all streams, unlike sequenceNumber,
  // which counts within one.
  db::WhereClause clause;
  clause.lower = db::Bound{DbValue(id), false};
  return c.where("id", std::move(clause));
}

db::Query EventEnvelope::anyId(const db::Collection<EventEnvelope>& c) {
  return c.where("id", db::WhereClause::any());
}

// ---- SnapshotEnvelope ----

Bytes SnapshotEnvelope::payload() const { return payloadOf(snapshotBytes, snapshotData); }
Bytes SnapshotEnvelope::metadataPayload() const { return payloadOf(metadataBytes, metadataData); }

// sizeBytes is not touched here, so a caller that replaces the payload sets it separately.
void SnapshotEnvelope::setPayload(Bytes payload, Bytes metadata) {
  snapshotBytes = std::move(payload);
  metadataBytes = std::move(metadata);
  snapshotData.clear();
  metadataData.clear();
}

Value SnapshotEnvelope::toJson() const {
  ValueMapBuilder m;
  m.set("persistenceId", persistenceId);
  m.set("sequenceNumber", sequenceNumber);
  m.set("snapshotData", base64Encode(payload()));
  m.set("timestamp", timestamp.toIso8601String());
  m.set("stateType", stateType);
  m.set("schemaVersion", schemaVersion);
  m.set("sizeBytes", sizeBytes);
  m.set("metadataData", base64Encode(metadataPayload()));
  return std::move(m).buildValue();
}

// sizeBytes is taken from the JSON as it stands and not recomputed from the decoded payload. As
// with events, the result holds the byte form and no id.
SnapshotEnvelope SnapshotEnvelope::fromJson(const Value& json) {
  SnapshotEnvelope s;
  s.persistenceId = json.requireText("persistenceId");
  s.sequenceNumber = json.requireInt("sequenceNumber");
  Bytes payload = base64Field(json, "snapshotData");
  s.timestamp = DateTime::parse(json.requireText("timestamp"));
  s.stateType = json.requireText("stateType");
  s.schemaVersion = json.requireInt("schemaVersion");
  s.sizeBytes = json.requireInt("sizeBytes");
  Bytes metadata = base64Field(json, "metadataData");
  s.setPayload(std::move(payload), std::move(metadata));
  return s;
}

const db::CollectionSchema& SnapshotEnvelope::schema() {
  // The one index is on persistenceId alone, the lookup that persistenceIdEqualTo() makes;
  // sequenceNumber is an ordinary column here, not part of a key.
  static const db::CollectionSchema s(
      "SnapshotEnvelope",
      {db::prop::text("persistenceId"), db::prop::integer("sequenceNumber"), db::prop::intList("snapshotData"),
       db::prop::bytes("snapshotBytes", true), db::prop::dateTime("timestamp"), db::prop::text("stateType"),
       db::prop::integer("schemaVersion"), db::prop::integer("sizeBytes"), db::prop::intList("metadataData"),
       db::prop::bytes("metadataBytes", true)},
      {db::IndexSchema{"persistenceId", {db::hashPart("persistenceId")}}});
  return s;
}

const db::EntityType<SnapshotEnvelope>& SnapshotEnvelope::entityType() {
  // The same six functions in the same order as for EventEnvelope. A new field has to go into both
  // write paths and the reader, or it is lost on the way.
  static const db::EntityType<SnapshotEnvelope> t{
      []() -> const db::CollectionSchema& { return schema(); },
      [](const SnapshotEnvelope& s, Row& row) {
        row.set("persistenceId", s.persistenceId)
            .set("sequenceNumber", s.sequenceNumber)
            .set("snapshotData", s.snapshotData)
            .set("snapshotBytes", optionalBytes(s.snapshotBytes))
            .set("timestamp", s.timestamp)
            .set("stateType", s.stateType)
            .set("schemaVersion", s.schemaVersion)
            .set("sizeBytes", s.sizeBytes)
            .set("metadataData", s.metadataData)
            .set("metadataBytes", optionalBytes(s.metadataBytes));
      },
      [](const Row& row) {
        SnapshotEnvelope s;
        s.id = row.id();
        s.persistenceId = row.text("persistenceId");
        s.sequenceNumber = row.integer("sequenceNumber");
        s.snapshotData = intListOf(row, "snapshotData");
        s.snapshotBytes = bytesOf(row, "snapshotBytes");
        s.timestamp = row.dateTime("timestamp");
        s.stateType = row.text("stateType");
        s.schemaVersion = row.integer("schemaVersion");
        s.sizeBytes = row.integer("sizeBytes");
        s.metadataData = intListOf(row, "metadataData");
        s.metadataBytes = bytesOf(row, "metadataBytes");
        return s;
      },
      [](const SnapshotEnvelope& s) { return s.id; },
      [](SnapshotEnvelope& s, std::int64_t id) { s.id = id; },
      [](const SnapshotEnvelope& s, db::RowBinder& b) {
        // Positional again: each number must stand at the place of its member, since the compiler
        // cannot tell one std::size_t from another.
        static const struct {
          std::size_t persistenceId, sequenceNumber, snapshotData, snapshotBytes, timestamp, stateType, schemaVersion,
              sizeBytes, metadataData, metadataBytes;
        } n{numberOf(schema(), "persistenceId"), numberOf(schema(), "sequenceNumber"),
            numberOf(schema(), "snapshotData"),  numberOf(schema(), "snapshotBytes"),
            numberOf(schema(), "timestamp"),     numberOf(schema(), "stateType"),
            numberOf(schema(), "schemaVersion"), numberOf(schema(), "sizeBytes"),
            numberOf(schema(), "metadataData"),  numberOf(schema(), "metadataBytes")};
        b.text(n.persistenceId, s.persistenceId)
            .integer(n.sequenceNumber, s.sequenceNumber)
            .intList(n.snapshotData, s.snapshotData)
            .dateTime(n.timestamp, s.timestamp)
            .text(n.stateType, s.stateType)
            .integer(n.schemaVersion, s.schemaVersion)
            .integer(n.sizeBytes, s.sizeBytes)
            .intList(n.metadataData, s.metadataData);
        bindOptionalBytes(b, n.snapshotBytes, s.snapshotBytes);
        bindOptionalBytes(b, n.metadataBytes, s.metadataBytes);
      }};
  return t;
}

db::Query SnapshotEnvelope::persistenceIdEqualTo(const db::Collection<SnapshotEnvelope>& c,
                                                 const std::string& persistenceId) {
  return c.where("persistenceId", db::WhereClause::equalTo({DbValue(persistenceId)}));
}

// ---- ProjectionCheckpoint ----

std::string_view projectionStatusName(ProjectionStatus status) {
  // These names are what the database and the JSON hold. Changing one makes stored rows with the
  // old name read back as running.
  switch (status) {
    case ProjectionStatus::running: return "running";
    case ProjectionStatus::paused: return "paused";
    case ProjectionStatus::stopped: return "stopped";
    case ProjectionStatus::error: return "error";
  }
  // Reached only by a value outside the four enumerators, such as one cast from an integer.
  return "running";
}

ProjectionStatus projectionStatusFromName(std::string_view name) {
  // Searches by projectionStatusName(), so the two directions cannot disagree. A new status must
  // be added to this list too, or its stored name would be read as running.
  for (auto s : {ProjectionStatus::running, ProjectionStatus::paused, ProjectionStatus::stopped,
                 ProjectionStatus::error}) {
    if (projectionStatusName(s) == name) return s;
  }
  // Unknown names, an empty one and other spellings such as Paused end here, without an error.
  return ProjectionStatus::running;
}

ProjectionCheckpoint ProjectionCheckpoint::create(std::string projectionId) {
  ProjectionCheckpoint c;
  c.projectionId = std::move(projectionId);
  // Read once, so lastUpdated and startedAt are equal in a new checkpoint.
  const DateTime now = loopNow().toLocal();
  c.lastUpdated = now;
  c.startedAt = now;
  return c;
}

Value ProjectionCheckpoint::toJson() const {
  ValueMapBuilder meta;
  // metadata goes only into the JSON: the schema has no property for it, so it is neither stored
  // in a row nor restored from one.
  for (const auto& [k, v] : metadata) meta.set(k, v);
  ValueMapBuilder m;
  m.set("projectionId", projectionId);
  m.set("lastProcessedSequence", lastProcessedSequence);
  m.set("status", std::string(projectionStatusName(status)));
  m.set("lastUpdated", lastUpdated.toIso8601String());
  m.set("eventsProcessed", eventsProcessed);
  // An unset average is written as a null Value, which keeps it apart from a measured 0.
  m.set("averageProcessingTimeMs", averageProcessingTimeMs ? Value(*averageProcessingTimeMs) : Value());
  m.set("lastError", lastError ? Value(*lastError) : Value());
  m.set("startedAt", startedAt.toIso8601String());
  m.set("projectionVersion", projectionVersion);
  m.set("metadata", std::move(meta).buildValue());
  return std::move(m).buildValue();
}

const db::CollectionSchema& ProjectionCheckpoint::schema() {
  // true marks the two nullable properties, the ones that are optional in the object.
  static const db::CollectionSchema s(
      "ProjectionCheckpoint",
      {db::prop::text("projectionId"), db::prop::integer("lastProcessedSequence"), db::prop::text("status"),
       db::prop::dateTime("lastUpdated"), db::prop::integer("eventsProcessed"),
       db::prop::integer("averageProcessingTimeMs", true), db::prop::text("lastError", true),
       db::prop::dateTime("startedAt"), db::prop::integer("projectionVersion")},
      {db::IndexSchema{"projectionId", {db::hashPart("projectionId")}}});
  return s;
}

const db::EntityType<ProjectionCheckpoint>& ProjectionCheckpoint::entityType() {
  static const db::EntityType<ProjectionCheckpoint> t{
      []() -> const db::CollectionSchema& { return schema(); },
      [](const ProjectionCheckpoint& c, Row& row) {
        // status is stored by name, not by number, so reordering the enumerators does not change
        // what stored rows mean.
        row.set("projectionId", c.projectionId)
            .set("lastProcessedSequence", c.lastProcessedSequence)
            .set("status", std::string(projectionStatusName(c.status)))
            .set("lastUpdated", c.lastUpdated)
            .set("eventsProcessed", c.eventsProcessed)
            .set("averageProcessingTimeMs",
                 c.averageProcessingTimeMs ? DbValue(*c.averageProcessingTimeMs) : DbValue())
            .set("lastError", c.lastError ? DbValue(*c.lastError) : DbValue())
            .set("startedAt", c.startedAt)
            .set("projectionVersion", c.projectionVersion);
      },
      [](const Row& row) {
        ProjectionCheckpoint c;
        c.id = row.id();
        c.projectionId = row.text("projectionId");
        c.lastProcessedSequence = row.integer("lastProcessedSequence");
        c.status = projectionStatusFromName(row.text("status"));
        c.lastUpdated = row.dateTime("lastUpdated");
        c.eventsProcessed = row.integer("eventsProcessed");
        // NULL leaves the optional unset; a stored 0 sets it to 0.
        if (const DbValue& v = row.get("averageProcessingTimeMs"); !v.isNull()) c.averageProcessingTimeMs = v.asInt();
        if (const DbValue& v = row.get("lastError"); !v.isNull()) c.lastError = v.asText();
        c.startedAt = row.dateTime("startedAt");
        c.projectionVersion = row.integer("projectionVersion");
        return c;
      },
      [](const ProjectionCheckpoint& c) { return c.id; },
      [](ProjectionCheckpoint& c, std::int64_t id) { c.id = id; },
      [](const ProjectionCheckpoint& c, db::RowBinder& b) {
        static const struct {
          std::size_t projectionId, lastProcessedSequence, status, lastUpdated, eventsProcessed,
              averageProcessingTimeMs, lastError, startedAt, projectionVersion;
        } n{numberOf(schema(), "projectionId"),      numberOf(schema(), "lastProcessedSequence"),
            numberOf(schema(), "status"),            numberOf(schema(), "lastUpdated"),
            numberOf(schema(), "eventsProcessed"),   numberOf(schema(), "averageProcessingTimeMs"),
            numberOf(schema(), "lastError"),         numberOf(schema(), "startedAt"),
            numberOf(schema(), "projectionVersion")};
        b.text(n.projectionId, c.projectionId)
            .integer(n.lastProcessedSequence, c.lastProcessedSequence)
            .text(n.status, projectionStatusName(c.status))
            .dateTime(n.lastUpdated, c.lastUpdated)
            .integer(n.eventsProcessed, c.eventsProcessed)
            .dateTime(n.startedAt, c.startedAt)
            .integer(n.projectionVersion, c.projectionVersion);
        // Both branches bind the property: an unset average must reach the column as NULL rather
        // than be left out.
        if (c.averageProcessingTimeMs) {
          b.integer(n.averageProcessingTimeMs, *c.averageProcessingTimeMs);
        } else {
          b.null(n.averageProcessingTimeMs);
        }
        // An empty error text is bound as text; only an unset optional becomes NULL.
        if (c.lastError) {
          b.text(n.lastError, *c.lastError);
        } else {
          b.null(n.lastError);
        }
      }};
  return t;
}

db::Query ProjectionCheckpoint::projectionIdEqualTo(const db::Collection<ProjectionCheckpoint>& c,
                                                    const std::string& projectionId) {
  return c.where("projectionId", db::WhereClause::equalTo({DbValue(projectionId)}));
}

Bytes legacyPayloadBytes(const std::vector<std::int64_t>& list) {
  // Takes one byte from each element, whatever its value: 200 gives c8, -1 gives ff and 256 gives
  // 00. The result is as long as the list.
  Bytes out;
  out.reserve(list.size());
  // Each element holds one byte; only its low eight bits are meaningful.
  for (std::int64_t v : list) out.push_back(static_cast<std::uint8_t>(v & 0xff));
  return out;
}

std::vector<db::CollectionSchema> journalSchemas() {
  // Database::open() is given this list, so a further record type has to be added here as well as
  // given an accessor below.
  return {EventEnvelope::schema(), SnapshotEnvelope::schema(), ProjectionCheckpoint::schema()};
}

db::Collection<EventEnvelope> eventEnvelopes(db::Database& database) {
  // entityType() returns a reference to a static, so the type description outlives the collection
  // object returned here. The same holds for the two functions below.
  return database.collection(EventEnvelope::entityType());
}
db::Collection<SnapshotEnvelope> snapshotEnvelopes(db::Database& database) {
  return database.collection(SnapshotEnvelope::entityType());
}
db::Collection<ProjectionCheckpoint> projectionCheckpoints(db::Database& database) {
  return database.collection(ProjectionCheckpoint::entityType());
}

}  // namespace qm::runtime
