#pragma once

// `NotificationSettings`: the identity database's one row of notification
// switches and of the store-and-forward inbox's limits and intervals
// (collection "NotificationSettings", no index). The settings service keeps
// exactly one row: `copyWith` and `resetToDefaults` carry the row id over, so
// every save overwrites the same row.
//
// A row written before a property existed reads it as the constructor's
// default, so a switch added later reads on (true), not off.
//
// Stored properties (alphabetical, numbered from 0):
// deliverySyncIntervalMinutes, enableAudioSpaceNotifications,
// enableChannelNotifications, enableFollowedSpaceLiveNotifications,
// enablePaymentNotifications, enableRoomInvitationNotifications,
// enableSpeakerRequestNotifications, maxDeliveryRetryAttempts,
// notificationRetentionDays, paymentMinimumSats, updatedAt.

#include <cstdint>
#include <optional>

#include "platform/db/collection.h"
#include "platform/log/datetime.h"

namespace qm::app {

struct NotificationSettings {
  static constexpr std::int64_t kDefaultPaymentMinimumSats = 0;
  static constexpr std::int64_t kDefaultNotificationRetentionDays = 30;
  static constexpr std::int64_t kDefaultMaxDeliveryRetryAttempts = 10;
  static constexpr std::int64_t kDefaultDeliverySyncIntervalMinutes = 5;

  std::int64_t id = db::kAutoIncrement;
  bool enablePaymentNotifications = true;
  bool enableAudioSpaceNotifications = true;
  bool enableChannelNotifications = true;
  bool enableRoomInvitationNotifications = true;
  bool enableFollowedSpaceLiveNotifications = true;
  bool enableSpeakerRequestNotifications = true;
  std::int64_t paymentMinimumSats = kDefaultPaymentMinimumSats;
  std::int64_t notificationRetentionDays = kDefaultNotificationRetentionDays;
  std::int64_t maxDeliveryRetryAttempts = kDefaultMaxDeliveryRetryAttempts;
  std::int64_t deliverySyncIntervalMinutes = kDefaultDeliverySyncIntervalMinutes;
  // When these settings were last built or changed; the loop's current time.
  DateTime updatedAt = loopNowLocal();

  static const db::CollectionSchema& schema();
  static const db::EntityType<NotificationSettings>& entityType();

  // The seven values the settings screen edits; each given one replaces its
  // field, each left out keeps it.
  struct Changes {
    std::optional<std::int64_t> deliverySyncIntervalMinutes = {};
    std::optional<bool> enableAudioSpaceNotifications = {};
    std::optional<bool> enableChannelNotifications = {};
    std::optional<bool> enablePaymentNotifications = {};
    std::optional<std::int64_t> maxDeliveryRetryAttempts = {};
    std::optional<std::int64_t> notificationRetentionDays = {};
    std::optional<std::int64_t> paymentMinimumSats = {};
  };
  // A copy under this row id with the changes applied; the room-invitation,
  // followed-space-live and speaker-request switches are copied unchanged;
  // `updatedAt` is now.
  NotificationSettings copyWith(const Changes& changes) const;
  // Fresh defaults under this row id, `updatedAt` now.
  NotificationSettings resetToDefaults() const;

  bool operator==(const NotificationSettings&) const = default;

 private:
  static DateTime loopNowLocal();
};

// The settings collection of an open identity database;
// MissingCollectionError when it was not opened with the collection.
db::Collection<NotificationSettings> notificationSettings(db::Database& database);
// The first settings row, or none.
std::optional<NotificationSettings> firstNotificationSettings(db::Database& database);

}  // namespace qm::app
