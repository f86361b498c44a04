/*
 * Checks the settings against the fixture's database and event loop: saving, editing and resetting
 * one row, copying in memory, and reading rows written under a schema that lacks a property. Time
 * moves by advancing the loop, so differences between updatedAt values can be compared exactly.
 */
#include "app/models/notification_settings.h"

#include <gtest/gtest.h>

#include "app/models/identity_records_test_support.h"

namespace qm::app {
namespace {

using testing::IdentityRecordsTest;

class NotificationSettingsTest : public IdentityRecordsTest {};

// Compares with literal numbers, not the kDefault constants, so changing a constant fails here.
// The id and updatedAt are left out because they depend on the caller.
void expectDefaults(const NotificationSettings& s, const std::string& label) {
  EXPECT_TRUE(s.enablePaymentNotifications) << label;
  EXPECT_TRUE(s.enableAudioSpaceNotifications) << label;
  EXPECT_TRUE(s.enableChannelNotifications) << label;
  EXPECT_TRUE(s.enableRoomInvitationNotifications) << label;
  EXPECT_TRUE(s.enableFollowedSpaceLiveNotifications) << label;
  EXPECT_TRUE(s.enableSpeakerRequestNotifications) << label;
  EXPECT_EQ(s.paymentMinimumSats, 0) << label;
  EXPECT_EQ(s.notificationRetentionDays, 30) << label;
  EXPECT_EQ(s.maxDeliveryRetryAttempts, 10) << label;
  EXPECT_EQ(s.deliverySyncIntervalMinutes, 5) << label;
}

// The whole cycle of save, edit, reset and reload runs once per time zone, because updatedAt is
// held as local time and must come back from the database as the same moment.
TEST_F(NotificationSettingsTest, ResetToDefaultsKeepsTheRowId) {
  for (const char* zone : testing::kZones) {
    testing::TzGuard tz(zone);
    auto settings = notificationSettings(*identityDb_);
    // The zones share one database, so a row left by the previous zone would spoil the count and
    // could be the one found first.
    settings.clear();
    NotificationSettings s;
    expectDefaults(s, "constructor");
    EXPECT_EQ(s.updatedAt, loopNow());
    // Saving also gives s its row id. The copy below carries that id, which is why the later puts
    // land on the same row.
    settings.put(s);
    NotificationSettings edited = s.copyWith({.deliverySyncIntervalMinutes = 15,
                                              .enableAudioSpaceNotifications = false,
                                              .enableChannelNotifications = false,
                                              .enablePaymentNotifications = false,
                                              .maxDeliveryRetryAttempts = 3,
                                              .notificationRetentionDays = 7,
                                              .paymentMinimumSats = 1000});
    settings.put(edited);
    // Separates the time of the edit from the time of the reset, for the ten-minute difference
    // checked at the end.
    loop_->advance(Duration::minutes(10));

    NotificationSettings loaded = *firstNotificationSettings(*identityDb_);
    // Shows that the edit reached the database; otherwise the reset would start from defaults and
    // prove nothing.
    EXPECT_EQ(loaded.paymentMinimumSats, 1000) << zone;
    NotificationSettings reset = loaded.resetToDefaults();
    EXPECT_EQ(reset.id, loaded.id) << zone;
    settings.put(reset);

    // Three puts have been made by now, and still one row exists.
    EXPECT_EQ(settings.count(), 1) << zone;
    NotificationSettings back = *firstNotificationSettings(*identityDb_);
    expectDefaults(back, zone);
    EXPECT_EQ(back.id, s.id) << zone;
    EXPECT_EQ(back.updatedAt, loopNow()) << zone;
    EXPECT_EQ(back.updatedAt - loaded.updatedAt, Duration::minutes(10)) << zone;
    EXPECT_FALSE(back.updatedAt.isUtc()) << zone;
  }
}

TEST_F(NotificationSettingsTest, CopyWithTakesItsSevenValuesAndCopiesTheOtherSwitches) {
  NotificationSettings stored;
  // An id other than the initial one shows that the copy takes it from its source.
  stored.id = 4;
  // These two switches differ from their defaults, so a copy that started from a fresh object
  // would fail below. The speaker-request switch stays on.
  stored.enableRoomInvitationNotifications = false;
  stored.enableFollowedSpaceLiveNotifications = false;
  loop_->advance(Duration::hours(1));

  NotificationSettings all = stored.copyWith({.deliverySyncIntervalMinutes = 15,
                                              .enableAudioSpaceNotifications = false,
                                              .enableChannelNotifications = false,
                                              .enablePaymentNotifications = false,
                                              .maxDeliveryRetryAttempts = 3,
                                              .notificationRetentionDays = 7,
                                              .paymentMinimumSats = 1000});
  EXPECT_EQ(all.id, 4);
  EXPECT_FALSE(all.enableRoomInvitationNotifications);
  EXPECT_FALSE(all.enableFollowedSpaceLiveNotifications);
  EXPECT_TRUE(all.enableSpeakerRequestNotifications);
  EXPECT_FALSE(all.enablePaymentNotifications);
  EXPECT_FALSE(all.enableAudioSpaceNotifications);
  EXPECT_FALSE(all.enableChannelNotifications);
  EXPECT_EQ(all.deliverySyncIntervalMinutes, 15);
  EXPECT_EQ(all.maxDeliveryRetryAttempts, 3);
  EXPECT_EQ(all.notificationRetentionDays, 7);
  EXPECT_EQ(all.paymentMinimumSats, 1000);
  EXPECT_EQ(all.updatedAt - stored.updatedAt, Duration::hours(1));

  // Values left out keep theirs.
  NotificationSettings one = stored.copyWith({.paymentMinimumSats = 50});
  EXPECT_EQ(one.paymentMinimumSats, 50);
  // The copy starts from stored, not from the edited copy above, so the retry limit is 10 and not
  // 3.
  EXPECT_EQ(one.maxDeliveryRetryAttempts, 10);
  EXPECT_FALSE(one.enableRoomInvitationNotifications);
}

// Each case writes a row under a schema without one property, reopens the database and reads the
// row back.
TEST_F(NotificationSettingsTest, SwitchesAndLimitsAddedLaterReadAsTheirDefaultsInOlderRows) {
  struct Case {
    const char* missing;
  };
  // The defaults of these properties are true or above zero, so reading a missing one as plain
  // false or 0 would fail.
  const Case cases[] = {{"enableSpeakerRequestNotifications"}, {"maxDeliveryRetryAttempts"},
                        {"deliverySyncIntervalMinutes"}, {"enableChannelNotifications"}};
  for (const auto& c : cases) {
    recreateIdentity({testing::schemaWithout(NotificationSettings::schema(), c.missing)});
    NotificationSettings old;
    // Values unlike the defaults show that properties present in the old row are read from it and
    // not reset.
    old.enableRoomInvitationNotifications = false;
    old.paymentMinimumSats = 250;
    testing::putAsOlderVersion(*identityDb_, NotificationSettings::entityType(), old);

    reopenIdentity();
    NotificationSettings back = *firstNotificationSettings(*identityDb_);
    EXPECT_TRUE(back.enableSpeakerRequestNotifications) << c.missing;
    EXPECT_TRUE(back.enableChannelNotifications) << c.missing;
    EXPECT_EQ(back.maxDeliveryRetryAttempts, 10) << c.missing;
    EXPECT_EQ(back.deliverySyncIntervalMinutes, 5) << c.missing;
    EXPECT_FALSE(back.enableRoomInvitationNotifications) << c.missing;
    EXPECT_EQ(back.paymentMinimumSats, 250) << c.missing;
  }
}

}  // namespace
}  // namespace qm::app
