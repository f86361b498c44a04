// The notification settings service and the notification service on a real
// identity database in a temporary folder, on the virtual clock.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/models/app_notification.h"
#include "app/models/db_provider.h"
#include "app/models/notification_settings.h"
#include "app/services/notification_service.h"
#include "app/services/notification_settings_service.h"
#include "app/services/sf_inbox_test_support.h"

namespace qm::app::inbox_services {
namespace {

using testing::InboxRig;

std::int64_t settingsRows(InboxRig& r) { return notificationSettings(*r.service.identityDb()).count(); }

ValueMap txidMap() {
  ValueMapBuilder b;
  b.set("txid", Value("ab"));
  return std::move(b).build();
}

bool isDefault(const NotificationSettings& s) {
  NotificationSettings d;
  d.id = s.id;
  d.updatedAt = s.updatedAt;
  return s == d;
}

TEST(NotificationServices, SettingsAndNotices) {
  struct Case {
    const char* name;
    std::function<void(InboxRig&)> check;
  };
  const Case cases[] = {
      {"a fresh identity database gets one default record on the first load",
       [](InboxRig& r) {
         auto settings = NotificationSettingsService::create(r.service);
         EXPECT_EQ(settings->settings(), std::nullopt);
         r.run(settings->loaded());
         ASSERT_TRUE(settings->settings().has_value());
         EXPECT_TRUE(isDefault(*settings->settings()));
         EXPECT_EQ(settings->settings()->maxDeliveryRetryAttempts, 10);
         EXPECT_EQ(settings->settings()->deliverySyncIntervalMinutes, 5);
         EXPECT_EQ(settings->settings()->notificationRetentionDays, 30);
         EXPECT_EQ(settings->settings()->paymentMinimumSats, 0);
         EXPECT_EQ(settingsRows(r), 1);
         // A second service over the same database finds that record.
         auto again = NotificationSettingsService::create(r.service);
         r.run(again->loaded());
         EXPECT_EQ(again->settings(), settings->settings());
         EXPECT_EQ(settingsRows(r), 1);
       }},
      {"an update that starts while the first load runs stores no second record",
       [](InboxRig& r) {
         auto settings = NotificationSettingsService::create(r.service);
         r.run(settings->updateSettings({.paymentMinimumSats = 500}));
         r.run(settings->loaded());
         EXPECT_EQ(settingsRows(r), 1);
         EXPECT_EQ(settings->settings()->paymentMinimumSats, 500);
         EXPECT_EQ(firstNotificationSettings(*r.service.identityDb())->paymentMinimumSats, 500);
       }},
      {"reset after changes leaves one record with the defaults and a new updatedAt",
       [](InboxRig& r) {
         auto settings = NotificationSettingsService::create(r.service);
         r.run(settings->updateSettings({.enablePaymentNotifications = false, .maxDeliveryRetryAttempts = 3}));
         const DateTime changed = settings->settings()->updatedAt;
         r.advance(Duration::minutes(1));
         int told = 0;
         settings->addListener([&] { ++told; });
         r.run(settings->resetToDefaults());
         EXPECT_EQ(told, 1);
         EXPECT_EQ(settingsRows(r), 1);
         const auto stored = firstNotificationSettings(*r.service.identityDb());
         EXPECT_TRUE(isDefault(*stored));
         EXPECT_EQ(*stored, *settings->settings());
         EXPECT_EQ(stored->updatedAt - changed, Duration::minutes(1));
       }},
      {"a reset before anything loaded replaces the stored record",
       [](InboxRig& r) {
         NotificationSettings old;
         old.paymentMinimumSats = 99;
         notificationSettings(*r.service.identityDb()).put(old);
         auto settings = NotificationSettingsService::create(r.service);
         r.run(settings->resetToDefaults());
         r.loop().runUntilIdle();
         EXPECT_EQ(settingsRows(r), 1);
         EXPECT_TRUE(isDefault(*firstNotificationSettings(*r.service.identityDb())));
       }},
      {"an update never changes the three switches it does not take",
       [](InboxRig& r) {
         NotificationSettings stored;
         stored.enableRoomInvitationNotifications = false;
         stored.enableFollowedSpaceLiveNotifications = false;
         stored.enableSpeakerRequestNotifications = false;
         notificationSettings(*r.service.identityDb()).put(stored);
         auto settings = NotificationSettingsService::create(r.service);
         r.run(settings->updateSettings({.deliverySyncIntervalMinutes = 9,
                                         .enableAudioSpaceNotifications = false,
                                         .enableChannelNotifications = false,
                                         .enablePaymentNotifications = false,
                                         .maxDeliveryRetryAttempts = 4,
                                         .notificationRetentionDays = 7,
                                         .paymentMinimumSats = 1000}));
         const auto back = firstNotificationSettings(*r.service.identityDb());
         EXPECT_FALSE(back->enableRoomInvitationNotifications);
         EXPECT_FALSE(back->enableFollowedSpaceLiveNotifications);
         EXPECT_FALSE(back->enableSpeakerRequestNotifications);
         EXPECT_FALSE(back->enablePaymentNotifications);
         EXPECT_FALSE(back->enableAudioSpaceNotifications);
         EXPECT_FALSE(back->enableChannelNotifications);
         EXPECT_EQ(back->deliverySyncIntervalMinutes, 9);
         EXPECT_EQ(back->maxDeliveryRetryAttempts, 4);
         EXPECT_EQ(back->notificationRetentionDays, 7);
         EXPECT_EQ(back->paymentMinimumSats, 1000);
         EXPECT_EQ(back->id, stored.id);
         EXPECT_EQ(settingsRows(r), 1);
       }},
      {"made before the identity database is open, it fails with the not-open error",
       [](InboxRig& r) {
         r.run(r.service.closeAll());
         EXPECT_EQ(app::testing::dbServiceErrorOf([&] { NotificationSettingsService::create(r.service); }),
                   "Exception: Identity Db database not initialized. Call openIdentityDB() first.");
       }},
      {"a notice without priority or metadata stores priority 1 and no metadata",
       [](InboxRig& r) {
         auto notices = NotificationService::create(r.databases);
         r.run(notices->initialize());
         const AppNotification added = r.run(notices->addNotification({.title = "Restored", .body = "2 wallets"}));
         const auto rows = appNotifications(*r.service.identityDb()).findAll(
             appNotifications(*r.service.identityDb()).query());
         ASSERT_EQ(rows.size(), 1u);
         EXPECT_EQ(rows[0], added);
         EXPECT_EQ(added.priority, 1);
         EXPECT_EQ(added.metadata, std::nullopt);
         EXPECT_EQ(added.actionParams, std::nullopt);
         EXPECT_EQ(added.type, NotificationType::generic);
         EXPECT_EQ(added.readAt, std::nullopt);
         EXPECT_EQ(added.notificationId.size(), 36u);
         EXPECT_EQ(added.createdAt, loopNow().toLocal());
         EXPECT_EQ(notices->unreadCount(), 1);
         const AppNotification full = r.run(notices->addNotification(
             {.title = "Refused",
              .body = "b",
              .metadata = txidMap(),
              .actionRoute = "/wallet/transaction",
              .actionParams = txidMap(),
              .priority = 2}));
         EXPECT_EQ(full.metadata, std::optional<std::string>("{\"txid\":\"ab\"}"));
         EXPECT_EQ(full.actionParams, std::optional<std::string>("{\"txid\":\"ab\"}"));
         EXPECT_EQ(full.priority, 2);
         EXPECT_NE(full.notificationId, added.notificationId);
         EXPECT_EQ(notices->unreadCount(), 2);
       }},
      {"deleteAll counts read and unread notices and leaves the unread count at 0",
       [](InboxRig& r) {
         auto notices = NotificationService::create(r.databases);
         AppNotification read = AppNotification::backupRestored("n-read", "Backup restored", "1 wallet", std::nullopt, loopNow());
         read.readAt = loopNow();
         appNotifications(*r.service.identityDb()).put(read);
         AppNotification unread = AppNotification::backupRestored("n-unread", "Backup restored", "1 wallet", std::nullopt, loopNow());
         appNotifications(*r.service.identityDb()).put(unread);
         r.run(notices->initialize());
         EXPECT_EQ(notices->unreadCount(), 1);
         r.run(notices->addNotification({.title = "t", .body = "b"}));
         EXPECT_EQ(notices->unreadCount(), 2);
         EXPECT_EQ(r.run(notices->deleteAll()), 3);
         EXPECT_EQ(notices->unreadCount(), 0);
         EXPECT_EQ(appNotifications(*r.service.identityDb()).count(), 0);
         EXPECT_TRUE(r.logs.contains("Notification Service initialized (unread: 1)"));
         EXPECT_TRUE(r.logs.contains("Deleted 3 notifications"));
       }},
      {"a failed write reaches the caller after its severe record",
       [](InboxRig& r) {
         auto notices = NotificationService::create(r.databases);
         r.run(r.service.closeAll());
         EXPECT_THROW(r.run(notices->addNotification({.title = "t", .body = "b"})), Error);
         EXPECT_TRUE(r.logs.contains("Failed to add notification: "));
         EXPECT_EQ(notices->unreadCount(), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InboxRig rig;
    c.check(rig);
  }
}

// Both services follow the identity database through two switches: the
// settings row and the unread count are the open identity's each time, and
// what one identity stores stays in its own database.
TEST(NotificationServices, BothFollowTheIdentityDatabaseThroughTwoSwitches) {
  InboxRig r;
  r.run(r.service.openConfigDB());
  r.run(r.service.openWalletDB("test"));
  auto provider = std::make_shared<DbProvider>(r.service);
  r.run(provider->initialize());
  auto settings = NotificationSettingsService::create(r.service);
  auto notices = NotificationService::create(r.databases);
  r.run(settings->loaded());
  r.run(settings->updateSettings({.paymentMinimumSats = 100}));
  r.run(notices->initialize());
  r.run(notices->addNotification({.title = "first", .body = "b"}));
  r.run(notices->addNotification({.title = "second", .body = "b"}));
  settings->followIdentitySwitches(provider);
  notices->followIdentitySwitches(provider);
  int settingsTold = 0;
  int noticesTold = 0;
  settings->addListener([&] { ++settingsTold; });
  notices->addListener([&] { ++noticesTold; });

  struct Step {
    const std::string& identity;
    std::int64_t minimum;
    std::int64_t unread;
  };
  const Step steps[] = {{testing::kIdentityKey3, 0, 0}, {testing::kIdentityKey1, 100, 2}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.identity.substr(0, 8));
    settingsTold = 0;
    noticesTold = 0;
    r.run(provider->switchIdentity(step.identity));
    r.run(settings->loaded());
    r.loop().runUntilIdle();
    ASSERT_TRUE(settings->settings().has_value());
    EXPECT_EQ(settings->settings()->paymentMinimumSats, step.minimum);
    EXPECT_EQ(notices->unreadCount(), step.unread);
    EXPECT_GE(settingsTold, 1);
    EXPECT_GE(noticesTold, 1);
    EXPECT_EQ(settingsRows(r), 1);
    if (step.identity == testing::kIdentityKey3) {
      // Written while the second identity is open: into its own database.
      r.run(settings->updateSettings({.paymentMinimumSats = 300}));
      r.run(notices->addNotification({.title = "third", .body = "b"}));
      EXPECT_EQ(notices->unreadCount(), 1);
      EXPECT_EQ(firstNotificationSettings(*r.service.identityDb())->paymentMinimumSats, 300);
      EXPECT_EQ(appNotifications(*r.service.identityDb()).count(), 1);
    }
  }
  EXPECT_EQ(firstNotificationSettings(*r.service.identityDb())->paymentMinimumSats, 100);
  EXPECT_EQ(appNotifications(*r.service.identityDb()).count(), 2);
  settings->dispose();
  notices->dispose();
  provider->dispose();
}

// The caller's answer comes first, then the listeners, for each operation.
Future<void> addThenMark(std::shared_ptr<NotificationService> notices, bool* answered) {
  NewNotification notice{.title = "t", .body = "b"};
  Future<AppNotification> adding = notices->addNotification(std::move(notice));
  co_await adding;
  *answered = true;
}
Future<void> deleteThenMark(std::shared_ptr<NotificationService> notices, bool* answered) {
  Future<std::int64_t> deleting = notices->deleteAll();
  co_await deleting;
  *answered = true;
}

TEST(NotificationServices, ListenersAreToldAfterTheCallerHasTheResult) {
  struct Case {
    const char* name;
    std::function<Future<void>(std::shared_ptr<NotificationService>, bool*)> operation;
  };
  const Case cases[] = {{"addNotification", addThenMark}, {"deleteAll", deleteThenMark}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InboxRig r;
    auto notices = NotificationService::create(r.databases);
    r.run(notices->initialize());
    bool answered = false;
    std::vector<bool> answeredWhenTold;
    notices->addListener([&] { answeredWhenTold.push_back(answered); });
    std::vector<std::string> announced;
    auto sub = notices->notifications().listen([&](const AppNotification& n) { announced.push_back(n.title); });
    r.run(c.operation(notices, &answered));
    r.loop().runUntilIdle();
    EXPECT_EQ(answeredWhenTold, std::vector<bool>{true});
    EXPECT_EQ(announced.size(), std::string(c.name) == "addNotification" ? 1u : 0u);
    sub.cancel();
    notices->dispose();
  }
}

}  // namespace
}  // namespace qm::app::inbox_services
