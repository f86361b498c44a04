#pragma once

// `ReportMail`: one report that the user of this identity made to Trust &
// Safety about a person or an item (identity database, collection
// "ReportMail"), kept with the sealed bytes that carry it until they reach
// Trust & Safety, and afterwards as the user's record of the report.
//
// A row waits while sentAt is null; each attempt counts itself and its start
// before the frame is handed to the relay, a failure keeps the row waiting
// with its reason, and success empties the frame so the sealed report is not
// kept longer than needed. Nothing is ever deleted: the rows go only with
// the identity database.
//
// Stored properties (alphabetical, numbered from 0): attempts, createdAt,
// frame, kind, lastAttemptAt (optional), lastError (optional), priority,
// reason, reportId, sentAt (optional), targetName (optional), targetPeerId.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/db/collection.h"
#include "platform/log/datetime.h"

namespace qm::db {
class Database;
}

namespace qm::app {

struct ReportMail {
  static constexpr const char* kIndexReportId = "reportId";
  static constexpr const char* kIndexSentAt = "sentAt";
  // The reason whose reports travel with the higher relay priority.
  static constexpr std::string_view kChildSafetyReason = "child_safety";

  std::int64_t id = db::kAutoIncrement;
  std::string reportId;  // a random UUID, unique in the collection
  std::vector<std::uint8_t> frame;  // the sealed report; empty once sent
  std::int64_t priority = 0;
  std::string kind;    // "person" or "message"
  std::string reason;  // the reason's wire name
  std::string targetPeerId;
  std::optional<std::string> targetName;
  DateTime createdAt;
  std::optional<DateTime> sentAt;
  std::int64_t attempts = 0;
  std::optional<DateTime> lastAttemptAt;
  std::optional<std::string> lastError;

  // 6 for the reason "child_safety", 4 for every other reason.
  static std::int64_t priorityFor(std::string_view reason);
  // A new waiting row: the priority of its reason, the target name trimmed
  // (none when nothing is left), no attempts.
  static ReportMail made(std::string reportId, std::vector<std::uint8_t> frame, std::string kind, std::string reason,
                         std::string targetPeerId, const std::optional<std::string>& targetName, DateTime createdAt);

  // An attempt starts at `now`: one more attempt, lastAttemptAt = now.
  void noteAttempt(DateTime now);
  // The attempt failed with `error`; the row keeps waiting.
  void noteFailure(std::string error);
  // The attempt succeeded: sentAt = lastAttemptAt, the frame emptied, no
  // error. StateError when no attempt was noted.
  void noteSent();

  static const db::CollectionSchema& schema();
  static const db::EntityType<ReportMail>& entityType();

  bool operator==(const ReportMail&) const = default;
};

// The collection of an open identity database; MissingCollectionError when
// it was not opened with it.
db::Collection<ReportMail> reportMails(db::Database& database);

struct ReportMailQuery {
  // The reports still waiting (sentAt null), oldest created first: the order
  // in which they are sent.
  static std::vector<ReportMail> waiting(db::Database& database);
  // Every report, newest created first: the user's report list.
  static std::vector<ReportMail> newestFirst(db::Database& database);
};

struct ReportMailRows {
  // Stores the row (a new one learns its id; one with an id is written
  // back) in one write transaction, joining the caller's; completes with
  // the row as stored.
  static Future<ReportMail> store(std::shared_ptr<db::Database> database, ReportMail row);
};

}  // namespace qm::app
