/*
 * Builds, updates and stores the rows of reports on their way to Trust & Safety. A row is made
 * waiting, and the note methods change it in memory alone, so a caller has to pass it to the store
 * call after them for the change to last. An attempt is noted before its outcome, since success
 * takes its time from the attempt. The schema and the entity type tie the struct to its
 * collection, and the two queries read that collection in opposite orders of creation.
 */
#include "app/models/report_mail.h"

#include "app/models/text_trim.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "runtime/db_write_scope.h"
#include "wallet/storage/storage_json.h"

namespace qm::app {

// The comparison is exact: "Child_Safety" gets 4, not 6.
std::int64_t ReportMail::priorityFor(std::string_view reason) { return reason == kChildSafetyReason ? 6 : 4; }

ReportMail ReportMail::made(std::string reportId, std::vector<std::uint8_t> frame, std::string kind, std::string reason,
                            std::string targetPeerId, const std::optional<std::string>& targetName,
                            DateTime createdAt) {
  ReportMail r;
  r.reportId = std::move(reportId);
  r.frame = std::move(frame);
  // Has to come before reason is moved into the row below; a moved-from text could no longer be
  // relied on to match.
  r.priority = priorityFor(reason);
  r.kind = std::move(kind);
  r.reason = std::move(reason);
  r.targetPeerId = std::move(targetPeerId);
  if (targetName) {
    std::string trimmed = trimmedText(*targetName);
    if (!trimmed.empty()) r.targetName = std::move(trimmed);
  }
  r.createdAt = createdAt;
  return r;
}

void ReportMail::noteAttempt(DateTime now) {
  attempts += 1;
  lastAttemptAt = now;
}

void ReportMail::noteFailure(std::string error) { lastError = std::move(error); }

void ReportMail::noteSent() {
  // Without an attempt there would be no time to copy, and an empty sentAt would leave the row
  // among the waiting ones with its frame already gone.
  if (!lastAttemptAt) throw StateError("a report is sent by an attempt, and none was noted");
  // The time of sending is the start of the attempt, not its end: an attempt noted at 12:02 gives
  // sentAt 12:02 however long it took.
  sentAt = lastAttemptAt;
  frame.clear();
  lastError.reset();
}

const db::CollectionSchema& ReportMail::schema() {
  using namespace db::prop;
  // Built once and kept for the life of the program, so the returned reference stays valid. The
  // names here must match those that entityType sets and reads.
  static const db::CollectionSchema s(
      "ReportMail",
      {integer("attempts"), dateTime("createdAt"), bytes("frame"), text("kind"), dateTime("lastAttemptAt", true),
       text("lastError", true), integer("priority"), text("reason"), text("reportId"), dateTime("sentAt", true),
       text("targetName", true), text("targetPeerId")},
      {
          db::IndexSchema{kIndexReportId, {db::hashPart("reportId")}, true, true},
          db::IndexSchema{kIndexSentAt, {db::valuePart("sentAt")}},
      });
  return s;
}

const db::EntityType<ReportMail>& ReportMail::entityType() {
  static const db::EntityType<ReportMail> type{
      schema,
      [](const ReportMail& e, db::Row& r) {
        r.set("attempts", e.attempts)
            .set("createdAt", e.createdAt)
            .set("frame", db::Bytes(e.frame))
            .set("kind", e.kind)
            .set("lastAttemptAt", wallet::dbOptional(e.lastAttemptAt))
            .set("lastError", wallet::dbOptional(e.lastError))
            .set("priority", e.priority)
            .set("reason", e.reason)
            .set("reportId", e.reportId)
            .set("sentAt", wallet::dbOptional(e.sentAt))
            .set("targetName", wallet::dbOptional(e.targetName))
            .set("targetPeerId", e.targetPeerId);
      },
      [](const db::Row& r) {
        ReportMail e;
        e.id = r.id();
        e.attempts = r.integer("attempts");
        e.createdAt = r.dateTime("createdAt");
        const db::DbValue& frame = r.get("frame");
        // A row written before the property existed gives null here and keeps the empty frame. The
        // integers have no such check and come back as the smallest 64-bit value.
        if (!frame.isNull()) e.frame = frame.asBytes();
        e.kind = r.text("kind");
        e.lastAttemptAt = wallet::rowOptionalTime(r, "lastAttemptAt");
        e.lastError = wallet::rowOptionalText(r, "lastError");
        e.priority = r.integer("priority");
        e.reason = r.text("reason");
        e.reportId = r.text("reportId");
        e.sentAt = wallet::rowOptionalTime(r, "sentAt");
        e.targetName = wallet::rowOptionalText(r, "targetName");
        e.targetPeerId = r.text("targetPeerId");
        return e;
      },
      [](const ReportMail& e) { return e.id; },
      [](ReportMail& e, std::int64_t id) { e.id = id; },
  };
  return type;
}

db::Collection<ReportMail> reportMails(db::Database& database) { return database.collection(ReportMail::entityType()); }

std::vector<ReportMail> ReportMailQuery::waiting(db::Database& database) {
  auto mails = reportMails(database);
  auto q = mails.query();
  q.filter(db::Filter::isNull("sentAt")).sortBy("createdAt");
  return mails.findAll(q);
}

std::vector<ReportMail> ReportMailQuery::newestFirst(db::Database& database) {
  auto mails = reportMails(database);
  auto q = mails.query();
  q.sortBy("createdAt", true);
  return mails.findAll(q);
}

Future<ReportMail> ReportMailRows::store(std::shared_ptr<db::Database> database, ReportMail row) {
  // The lambda owns a copy of the row and is mutable, so that put can write the new id into it;
  // that copy is what the caller gets back. The caller's own row does not learn the id.
  return runtime::DbWriteScope::run(database, [database, row]() mutable {
    reportMails(*database).put(row);
    return makeReadyFuture(std::move(row));
  });
}

}  // namespace qm::app
