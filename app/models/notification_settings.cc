/*
 * Maps a settings object to a database row and back, and derives edited or reset copies of it.
 * entityType() ties schema() to the two row converters and the id accessors, and
 * notificationSettings() hands that bundle to the database, so reads and writes through the
 * collection go by it. copyWith and resetToDefaults only build a new object in memory; nothing is
 * stored until the caller puts the result into the collection.
 */
#include "app/models/notification_settings.h"

#include "platform/async/event_loop.h"
#include "platform/db/database.h"

namespace qm::app {

// The time comes from the event loop's clock, so a test that advances the loop by ten minutes sees
// exactly ten minutes here.
DateTime NotificationSettings::loopNowLocal() { return loopNow().toLocal(); }

// The names must match the strings in both converters of entityType(). Each withDefault value is
// the one the struct's own initializer uses, so a row that lacks the property and a newly built
// object agree; change both together.
const db::CollectionSchema& NotificationSettings::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "NotificationSettings",
      {
          withDefault(integer("deliverySyncIntervalMinutes"), db::DbValue(kDefaultDeliverySyncIntervalMinutes)),
          withDefault(flag("enableAudioSpaceNotifications"), db::DbValue(true)),
          withDefault(flag("enableChannelNotifications"), db::DbValue(true)),
          withDefault(flag("enableFollowedSpaceLiveNotifications"), db::DbValue(true)),
          withDefault(flag("enablePaymentNotifications"), db::DbValue(true)),
          withDefault(flag("enableRoomInvitationNotifications"), db::DbValue(true)),
          withDefault(flag("enableSpeakerRequestNotifications"), db::DbValue(true)),
          withDefault(integer("maxDeliveryRetryAttempts"), db::DbValue(kDefaultMaxDeliveryRetryAttempts)),
          withDefault(integer("notificationRetentionDays"), db::DbValue(kDefaultNotificationRetentionDays)),
          withDefault(integer("paymentMinimumSats"), db::DbValue(kDefaultPaymentMinimumSats)),
          dateTime("updatedAt"),
      });
  return s;
}

const db::EntityType<NotificationSettings>& NotificationSettings::entityType() {
  static const db::EntityType<NotificationSettings> type{
      schema,
      [](const NotificationSettings& n, db::Row& r) {
        // The row id is not set here because it is no schema property; it travels through r.id()
        // and the two id lambdas below.
        r.set("deliverySyncIntervalMinutes", n.deliverySyncIntervalMinutes)
            .set("enableAudioSpaceNotifications", n.enableAudioSpaceNotifications)
            .set("enableChannelNotifications", n.enableChannelNotifications)
            .set("enableFollowedSpaceLiveNotifications", n.enableFollowedSpaceLiveNotifications)
            .set("enablePaymentNotifications", n.enablePaymentNotifications)
            .set("enableRoomInvitationNotifications", n.enableRoomInvitationNotifications)
            .set("enableSpeakerRequestNotifications", n.enableSpeakerRequestNotifications)
            .set("maxDeliveryRetryAttempts", n.maxDeliveryRetryAttempts)
            .set("notificationRetentionDays", n.notificationRetentionDays)
            .set("paymentMinimumSats", n.paymentMinimumSats)
            .set("updatedAt", n.updatedAt);
      },
      [](const db::Row& r) {
        NotificationSettings n;
        n.id = r.id();
        n.deliverySyncIntervalMinutes = r.integer("deliverySyncIntervalMinutes");
        n.enableAudioSpaceNotifications = r.flag("enableAudioSpaceNotifications");
        n.enableChannelNotifications = r.flag("enableChannelNotifications");
        n.enableFollowedSpaceLiveNotifications = r.flag("enableFollowedSpaceLiveNotifications");
        n.enablePaymentNotifications = r.flag("enablePaymentNotifications");
        n.enableRoomInvitationNotifications = r.flag("enableRoomInvitationNotifications");
        n.enableSpeakerRequestNotifications = r.flag("enableSpeakerRequestNotifications");
        n.maxDeliveryRetryAttempts = r.integer("maxDeliveryRetryAttempts");
        n.notificationRetentionDays = r.integer("notificationRetentionDays");
        n.paymentMinimumSats = r.integer("paymentMinimumSats");
        // Replaces the current time that the constructor put in, so loading a row keeps the time
        // it was saved with.
        n.updatedAt = r.dateTime("updatedAt");
        return n;
      },
      [](const NotificationSettings& n) { return n.id; },
      [](NotificationSettings& n, std::int64_t id) { n.id = id; },
  };
  return type;
}

db::Collection<NotificationSettings> notificationSettings(db::Database& database) {
  return database.collection(NotificationSettings::entityType());
}

std::optional<NotificationSettings> firstNotificationSettings(db::Database& database) {
  auto collection = notificationSettings(database);
  // The query has no condition. The result is empty when no row has been stored, so check it
  // before dereferencing.
  return collection.findFirst(collection.query());
}

// Each test asks whether a value was given, not whether it is true or non-zero: a given false or 0
// is applied. With only paymentMinimumSats = 50 given, the other settings stay as they were.
NotificationSettings NotificationSettings::copyWith(const Changes& changes) const {
  NotificationSettings next = *this;
  if (changes.deliverySyncIntervalMinutes) next.deliverySyncIntervalMinutes = *changes.deliverySyncIntervalMinutes;
  if (changes.enableAudioSpaceNotifications) {
    next.enableAudioSpaceNotifications = *changes.enableAudioSpaceNotifications;
  }
  if (changes.enableChannelNotifications) next.enableChannelNotifications = *changes.enableChannelNotifications;
  if (changes.enablePaymentNotifications) next.enablePaymentNotifications = *changes.enablePaymentNotifications;
  if (changes.maxDeliveryRetryAttempts) next.maxDeliveryRetryAttempts = *changes.maxDeliveryRetryAttempts;
  if (changes.notificationRetentionDays) next.notificationRetentionDays = *changes.notificationRetentionDays;
  if (changes.paymentMinimumSats) next.paymentMinimumSats = *changes.paymentMinimumSats;
  // Set even when no change was given, so the copy can differ from its source under operator==,
  // which compares this field too.
  next.updatedAt = loopNowLocal();
  return next;
}

// Also turns back on the three switches that copyWith cannot change.
NotificationSettings NotificationSettings::resetToDefaults() const {
  NotificationSettings fresh;
  // Without the old id the object would keep kAutoIncrement, and saving it would add a second row
  // instead of overwriting the first.
  fresh.id = id;
  return fresh;
}

}  // namespace qm::app
