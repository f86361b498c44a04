#pragma once

// `TrustSafetyNotice`: one notice that the Trust & Safety service sent to the
// user of this identity (identity database, collection
// "TrustSafetyNotice"): that a report arrived ("ack"), its outcome
// ("actioned", "declined"), a "warning", or that access was restored
// ("reinstated"). Types and actions the application does not know are kept
// as they came.
//
// A notice is kept once per noticeId (the unique index replaces, and the
// keeper looks the id up first, so a second copy writes nothing). A notice
// is unread while readAt is null; marking all read gives every unread one
// the same time. Rows are never deleted.
//
// Stored properties (alphabetical, numbered from 0): actions, body,
// createdAt, noticeId, policyUrl (optional), readAt (optional), receivedAt,
// reportId (optional), subjectContentId (optional), subjectKind (optional),
// subjectTargetName (optional), title, type.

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

struct TrustSafetyNotice {
  static constexpr const char* kIndexNoticeId = "noticeId";
  static constexpr const char* kIndexReportId = "reportId";
  static constexpr const char* kIndexReceivedAt = "receivedAt";

  std::int64_t id = db::kAutoIncrement;
  std::string noticeId;
  std::string type;
  std::optional<std::string> reportId;  // the user's report this answers
  std::optional<std::string> subjectKind;  // "person" or "message"
  std::optional<std::string> subjectContentId;
  std::optional<std::string> subjectTargetName;
  std::vector<std::string> actions;
  std::optional<std::string> policyUrl;
  std::string title;
  std::string body;
  DateTime createdAt;   // as the signed notice carries it
  DateTime receivedAt;  // when the app kept it
  std::optional<DateTime> readAt;

  // The policy address to offer as a link: policyUrl when it is an address
  // with the scheme "https" and a host, else none (the text is kept as
  // stored either way).
  std::optional<std::string> policyLink() const;

  static const db::CollectionSchema& schema();
  static const db::EntityType<TrustSafetyNotice>& entityType();

  bool operator==(const TrustSafetyNotice&) const = default;
};

// Whether `url` is an "https" address with a host (the scheme compared
// without regard to case), containing no white space or control character.
bool isHttpsLink(std::string_view url);

// The collection of an open identity database; MissingCollectionError when
// it was not opened with it.
db::Collection<TrustSafetyNotice> trustSafetyNotices(db::Database& database);

struct TrustSafetyNoticeRows {
  // Keeps a notice that was opened and checked: when a row of its noticeId
  // exists nothing is written and the result is false; otherwise the notice
  // is inserted with receivedAt = `now` and no readAt, and the result is
  // true. One write transaction, joining the caller's.
  static Future<bool> keep(std::shared_ptr<db::Database> database, TrustSafetyNotice notice, DateTime now);
  // Every kept notice, newest received first.
  static std::vector<TrustSafetyNotice> load(db::Database& database);
  // Gives every notice of `loaded` whose readAt is null the same readAt
  // (`now`) and writes those rows back together; rows already read keep
  // their time. Writes nothing (and opens no transaction) when none is
  // unread. Completes with the list as it is after.
  static Future<std::vector<TrustSafetyNotice>> markAllRead(std::shared_ptr<db::Database> database,
                                                           std::vector<TrustSafetyNotice> loaded, DateTime now);
};

}  // namespace qm::app
