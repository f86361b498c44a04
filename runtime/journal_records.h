#pragma once

// The rows of the event journal: one `EventEnvelope` per journaled event, one
// `SnapshotEnvelope` per stored aggregate snapshot and one
// `ProjectionCheckpoint` per projection, each a collection of the object
// database, with the indexes and queries the journal uses and the JSON forms
// a wallet backup exports.
//
// Payloads are CBOR bytes. Rows of older writers hold them as lists of
// integers, one element per byte (`eventData`, `snapshotData`,
// `metadataData`); the payload accessors fall back to those when the byte
// properties are absent, and `setPayload` always writes the byte properties
// with empty legacy lists.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/database.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"

namespace qm::runtime {

struct EventEnvelope {
  std::int64_t id = db::kAutoIncrement;  // journal position
  std::string persistenceId;
  std::int64_t sequenceNumber = 0;
  std::vector<std::int64_t> eventData;  // legacy payload
  std::optional<Bytes> eventBytes;
  std::string eventType;
  DateTime timestamp;
  std::vector<std::int64_t> metadataData;  // legacy metadata payload
  std::optional<Bytes> metadataBytes;
  std::string eventId;
  std::int64_t schemaVersion = 1;

  // eventBytes when present, else the legacy list taken byte by byte.
  Bytes payload() const;
  // metadataBytes when present, else the legacy metadata list.
  Bytes metadataPayload() const;
  void setPayload(Bytes payload, Bytes metadata);

  // Keys: "persistenceId", "sequenceNumber", "eventData" (base64 of the
  // payload), "eventType", "timestamp" (ISO 8601), "metadataData" (base64 of
  // the metadata payload), "eventId", "schemaVersion". The id is not
  // exported.
  Value toJson() const;
  // Reads the keys of toJson, every one required (TypeError for a missing
  // key or a value of another kind, FormatError for a bad timestamp or
  // base64). The result carries the automatic-id marker.
  static EventEnvelope fromJson(const Value& json);

  static const db::CollectionSchema& schema();
  static const db::EntityType<EventEnvelope>& entityType();

  // All rows of a stream on "persistenceId_sequenceNumber", in index order
  // (descending(): highest sequence number first).
  static db::Query persistenceIdEqualToAnySequenceNumber(const db::Collection<EventEnvelope>& c,
                                                         const std::string& persistenceId);
  // Rows of a stream whose sequence number is strictly greater, ascending.
  static db::Query persistenceIdEqualToSequenceNumberGreaterThan(const db::Collection<EventEnvelope>& c,
                                                                 const std::string& persistenceId,
                                                                 std::int64_t sequenceNumber);
  // Rows whose id is strictly greater, ascending.
  static db::Query idGreaterThan(const db::Collection<EventEnvelope>& c, std::int64_t id);
  // All rows in id order (descending(): the journal head first).
  static db::Query anyId(const db::Collection<EventEnvelope>& c);

  bool operator==(const EventEnvelope&) const = default;
};

struct SnapshotEnvelope {
  std::int64_t id = db::kAutoIncrement;
  std::string persistenceId;
  std::int64_t sequenceNumber = 0;
  std::vector<std::int64_t> snapshotData;  // legacy payload
  std::optional<Bytes> snapshotBytes;
  DateTime timestamp;
  std::string stateType;
  std::int64_t schemaVersion = 1;
  std::int64_t sizeBytes = 0;
  std::vector<std::int64_t> metadataData;  // legacy metadata payload
  std::optional<Bytes> metadataBytes;

  Bytes payload() const;
  Bytes metadataPayload() const;
  void setPayload(Bytes payload, Bytes metadata);

  // Keys: "persistenceId", "sequenceNumber", "snapshotData", "timestamp",
  // "stateType", "schemaVersion", "sizeBytes", "metadataData".
  Value toJson() const;
  static SnapshotEnvelope fromJson(const Value& json);

  static const db::CollectionSchema& schema();
  static const db::EntityType<SnapshotEnvelope>& entityType();

  // The snapshot rows of a stream on "persistenceId", in id order.
  static db::Query persistenceIdEqualTo(const db::Collection<SnapshotEnvelope>& c,
                                        const std::string& persistenceId);

  bool operator==(const SnapshotEnvelope&) const = default;
};

enum class ProjectionStatus { running, paused, stopped, error };

// "running", "paused", "stopped", "error".
std::string_view projectionStatusName(ProjectionStatus status);
// The status of a stored name; an absent or unknown name reads as running.
ProjectionStatus projectionStatusFromName(std::string_view name);

struct ProjectionCheckpoint {
  std::int64_t id = db::kAutoIncrement;
  std::string projectionId;
  std::int64_t lastProcessedSequence = 0;
  ProjectionStatus status = ProjectionStatus::running;
  DateTime lastUpdated;
  std::int64_t eventsProcessed = 0;
  std::optional<std::int64_t> averageProcessingTimeMs;
  std::optional<std::string> lastError;
  DateTime startedAt;
  std::int64_t projectionVersion = 1;
  std::map<std::string, std::string> metadata;  // JSON form only, never stored

  // A new row for a projection: sequence 0, running, started and updated now
  // (the loop's local time).
  static ProjectionCheckpoint create(std::string projectionId);

  // Keys: "projectionId", "lastProcessedSequence", "status" (the name),
  // "lastUpdated", "eventsProcessed", "averageProcessingTimeMs" (null when
  // absent), "lastError" (null when absent), "startedAt",
  // "projectionVersion", "metadata". Checkpoints are not restored, so there
  // is no reader.
  Value toJson() const;

  static const db::CollectionSchema& schema();
  static const db::EntityType<ProjectionCheckpoint>& entityType();

  static db::Query projectionIdEqualTo(const db::Collection<ProjectionCheckpoint>& c,
                                       const std::string& projectionId);

  bool operator==(const ProjectionCheckpoint&) const = default;
};

// The bytes of a legacy payload list: each element's low eight bits.
Bytes legacyPayloadBytes(const std::vector<std::int64_t>& list);

// The three journal collections, as a database instance is opened with them.
std::vector<db::CollectionSchema> journalSchemas();

// The journal collections of an instance (MissingCollectionError when it was
// not opened with them).
db::Collection<EventEnvelope> eventEnvelopes(db::Database& database);
db::Collection<SnapshotEnvelope> snapshotEnvelopes(db::Database& database);
db::Collection<ProjectionCheckpoint> projectionCheckpoints(db::Database& database);

}  // namespace qm::runtime
