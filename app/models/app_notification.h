#pragma once

// `AppNotification`: the identity database's row of one notice shown inside
// the application's own window (collection "AppNotification"), with its
// unread state (`readAt` none), an optional route to open and JSON side data
// kept as text.
//
// One row per notice id: the unique index "notificationId" (hash,
// case-sensitive) replaces the older row on conflict. Other indexes: "type"
// (hash) and "createdAt" (value). The type is stored by name; a missing or
// unknown name reads as `audioSpaceInvitation`.
//
// Stored properties (alphabetical, numbered from 0): actionParams (optional),
// actionRoute (optional), body, createdAt, metadata (optional),
// notificationId, priority, readAt (optional), title, type.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/db/collection.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"
#include "wallet/model/enum.h"

namespace qm::app {

// Kinds of notice; the system writes only `generic`.
QM_ENUM(NotificationType, audioSpaceInvitation, followedSpaceLive, speakerRequest, spvPaymentReceived,
        channelOpened, channelFundingUpdated, channelClosed, tokenReceived, generic)

struct AppNotification {
  static constexpr const char* kIndexNotificationId = "notificationId";
  static constexpr const char* kIndexType = "type";
  static constexpr const char* kIndexCreatedAt = "createdAt";

  std::int64_t id = db::kAutoIncrement;
  std::string notificationId = {};
  NotificationType type = NotificationType::audioSpaceInvitation;
  std::string title = {};
  std::string body = {};
  std::optional<std::string> metadata = {};
  DateTime createdAt = {};
  std::optional<DateTime> readAt = {};
  std::optional<std::string> actionRoute = {};
  std::optional<std::string> actionParams = {};
  std::int64_t priority = 1;

  static const db::CollectionSchema& schema();
  static const db::EntityType<AppNotification>& entityType();

  // The JSON form, in this order: "notificationId", "type" (its name),
  // "title", "body", "metadata" (the stored text, only when present),
  // "createdAt", "readAt" (only when present), "actionRoute" and
  // "actionParams" (each only when present), "priority". Times are local
  // ISO-8601 without a zone: milliseconds, and the microseconds when not
  // zero.
  Value toJson() const;

  // The unread notice of a payment the network refused (priority 2): the
  // title and body in the language shown when it is raised (the caller
  // reads them from the catalogue: notificationPaymentRefusedTitle and
  // errorPaymentRefusedByNetwork); metadata with "txid" and "amount" (decimal
  // text) for those known, "{}" for neither; the route "/wallet/transaction"
  // with {"txid": …} only when the transaction id is known.
  static AppNotification paymentRefused(std::string notificationId, std::string title, std::string body,
                                        const std::optional<std::string>& txid,
                                        const std::optional<std::int64_t>& amountSats, const DateTime& now);
  // The unread notice of a backup restored at start-up (priority 1): the
  // title the caller read (restoreNotificationTitle, or
  // restoreNotificationPartlyTitle when the restore reported an error, whose
  // text then follows the summary after a space).
  static AppNotification backupRestored(std::string notificationId, std::string title, const std::string& summary,
                                        const std::optional<std::string>& error, const DateTime& now);

  bool operator==(const AppNotification&) const = default;
};

// The notices of an open identity database; MissingCollectionError when it
// was not opened with the collection.
db::Collection<AppNotification> appNotifications(db::Database& database);
// The filter of the unread notices.
db::Filter appNotificationReadAtIsNull();

}  // namespace qm::app
