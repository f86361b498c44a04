#include "app/ui/settings/model/notification_settings_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/models/app_db_test_support.h"
#include "app/models/console_line.h"
#include "app/models/db_schemas.h"
#include "app/models/notification_settings.h"
#include "app/models/p2p_settings.h"
#include "app/services/identity_databases.h"
#include "app/services/notification_service.h"
#include "app/services/notification_settings_service.h"
#include "app/services/p2p_settings_service.h"
#include "platform/async/event_loop.h"
#include "platform/db/connection.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::ui {
namespace notification_settings_screen_test {

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// The identity database the rig opened, as the notices' service asks for
// it.
class OpenIdentityDatabase final : public app::IdentityDatabases {
 public:
  explicit OpenIdentityDatabase(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}
  Future<std::shared_ptr<db::Database>> openDB() override { return makeReadyFuture(db_); }
  std::optional<std::string> identityDbName() const override { return "identity_settings"; }

 private:
  std::shared_ptr<db::Database> db_;
};

// The real notification settings, notices and peer-to-peer settings
// services over an identity and a configuration database in a temporary
// folder.
struct NoticeRig : app::testing::AppDbFixture {
  LogCapture logs;
  app::ConsoleCapture console;
  std::shared_ptr<db::Database> identityDb = open("identity_settings", app::identitySchemas());
  std::shared_ptr<db::Database> configDb = open("config_settings", app::configSchemas());
  std::shared_ptr<app::inbox_services::NotificationSettingsService> settings;
  std::shared_ptr<app::inbox_services::NotificationService> notices;
  std::shared_ptr<app::P2PSettingsService> p2p;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  std::vector<std::string> snacks;
  std::vector<std::string> errorLeads;
  std::vector<SettingsAlert> alerts;
  bool answer = true;
  Lifetime life;
  std::unique_ptr<NotificationSettingsScreen> screen;

  explicit NoticeRig(std::function<void(app::NotificationSettings&)> edit = nullptr) {
    if (edit) {
      app::NotificationSettings record;
      edit(record);
      app::notificationSettings(*identityDb).put(record);
    }
    settings = app::inbox_services::NotificationSettingsService::create(identityDb);
    p2p = app::P2PSettingsService::create(configDb);
    notices = app::inbox_services::NotificationService::create(std::make_shared<OpenIdentityDatabase>(identityDb));
    loop().runUntilComplete(settings->loaded());
    loop().runUntilComplete(p2p->loaded());
    loop().runUntilComplete(notices->initialize());
    queue->addListener([this] {
      if (queue->current()) {
        snacks.push_back(queue->current()->text);
        queue->dismiss();
      }
    });
    NotificationSettingsScreen::Deps d;
    d.settings = settings;
    d.p2p = p2p;
    d.deleteAll = [this] { return notices->deleteAll(); };
    d.ask = [this](SettingsAlert alert) {
      alerts.push_back(std::move(alert));
      return makeReadyFuture(answer);
    };
    d.leave = [] {};
    d.snacks = queue->handle();
    d.showError = [this](const std::exception_ptr&, const std::string& lead) { errorLeads.push_back(lead); };
    d.formats = [] { return english(); };
    screen = std::make_unique<NotificationSettingsScreen>(std::move(d), life.ref());
  }
  void settle() { loop().runUntilIdle(); }
  void save() {
    Future<void> saving = screen->save();
    loop().runUntilComplete(saving);
    settle();
  }
  void addNotices(int n) {
    for (int i = 0; i < n; ++i) {
      Future<app::AppNotification> added =
          notices->addNotification({"Payment", "Received " + std::to_string(i), std::nullopt, std::nullopt,
                                    std::nullopt, 1});
      loop().runUntilComplete(added);
    }
  }
};

inline void storedNotices(app::NotificationSettings& record) {
  record.paymentMinimumSats = 2500;
  record.notificationRetentionDays = 14;
  record.maxDeliveryRetryAttempts = 4;
  record.deliverySyncIntervalMinutes = 9;
  record.enableAudioSpaceNotifications = false;
  record.enableRoomInvitationNotifications = false;
}

TEST(NotificationSettingsScreenTest, EditsFollowEachFieldsRule) {
  struct Case {
    const char* name;
    std::function<void(NoticeRig&)> act;
    std::function<void(NoticeRig&)> check;
    bool dirty;
  };
  const Case cases[] = {
      {"the minimum is hidden and written back when the switch is off",
       [](NoticeRig& r) {
         EXPECT_TRUE(r.screen->showsMinimum());
         EXPECT_EQ(r.screen->minimumText(), "2,500 sats");
         r.screen->setPaymentNotifications(false);
         EXPECT_FALSE(r.screen->showsMinimum());
         r.save();
       },
       [](NoticeRig& r) {
         const app::NotificationSettings& stored = *r.settings->settings();
         EXPECT_FALSE(stored.enablePaymentNotifications);
         EXPECT_EQ(stored.paymentMinimumSats, 2500);
         EXPECT_FALSE(stored.enableAudioSpaceNotifications) << "the hidden switch is written back as loaded";
         EXPECT_FALSE(stored.enableRoomInvitationNotifications) << "the other switches are not touched";
         EXPECT_EQ(r.snacks, std::vector<std::string>{"Notification settings saved"});
       },
       false},
      {"a minimum of 0 reads All payments and All",
       [](NoticeRig& r) { r.screen->setPaymentMinimum(0); },
       [](NoticeRig& r) {
         EXPECT_EQ(r.screen->minimumText(), "All payments");
         EXPECT_EQ(r.screen->minimumDragLabel(), "All");
       },
       true},
      {"the sliders keep to their bounds and are stored rounded",
       [](NoticeRig& r) {
         r.screen->setPaymentMinimum(12000);
         EXPECT_EQ(r.screen->copy().paymentMinimumSats, 10000);
         r.screen->setRetentionDays(3);
         EXPECT_EQ(r.screen->copy().notificationRetentionDays, 7);
         EXPECT_EQ(r.screen->retentionText(), "7 days");
         r.screen->setRetentionDays(120);
         EXPECT_EQ(r.screen->copy().notificationRetentionDays, 90);
         r.screen->setRetentionDays(1.4);
         r.screen->setRetentionDays(30.6);
         r.screen->setPaymentMinimum(349.5);
         r.save();
       },
       [](NoticeRig& r) {
         EXPECT_EQ(r.settings->settings()->notificationRetentionDays, 31);
         EXPECT_EQ(r.settings->settings()->paymentMinimumSats, 350);
       },
       false},
      {"retry 0 is ignored",
       [](NoticeRig& r) {
         r.screen->setMaxRetriesText("0");
         r.screen->setMaxRetriesText("");
         r.screen->setSyncIntervalText("0");
       },
       [](NoticeRig& r) {
         EXPECT_EQ(r.screen->copy().maxDeliveryRetryAttempts, 4);
         EXPECT_EQ(r.screen->copy().deliverySyncIntervalMinutes, 9);
       },
       false},
      {"auto-retrieval off keeps its interval, and both reach the peer-to-peer settings only",
       [](NoticeRig& r) {
         const std::vector<std::string> servers = r.p2p->settings()->bellwakeServerPeerIds;
         r.screen->setAutoRetrieval(true);
         EXPECT_TRUE(r.screen->showsRetrievalInterval());
         r.screen->setRetrievalIntervalText("20");
         r.screen->setAutoRetrieval(false);
         EXPECT_FALSE(r.screen->showsRetrievalInterval());
         r.save();
         EXPECT_EQ(r.p2p->settings()->bellwakeServerPeerIds, servers) << "the server lists stay";
       },
       [](NoticeRig& r) {
         EXPECT_FALSE(r.p2p->settings()->bellwakeAutoRetrieval);
         EXPECT_EQ(r.p2p->settings()->bellwakeRetrievalIntervalMinutes, 20);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoticeRig rig(storedNotices);
    c.act(rig);
    rig.settle();
    c.check(rig);
    EXPECT_EQ(rig.screen->guard().dirty(), c.dirty);
  }
}

TEST(NotificationSettingsScreenTest, ClearingTellsHowManyNoticesWentWhateverTheFlags) {
  struct Case {
    int stored;
    const char* message;
  };
  const Case cases[] = {{0, "No notifications to clear"}, {1, "Cleared 1 notification"}, {3, "Cleared 3 notifications"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    NoticeRig rig;
    rig.addNotices(c.stored);
    rig.screen->setMaxRetriesText("8");
    rig.screen->confirmClearAll();
    rig.settle();
    ASSERT_EQ(rig.alerts.size(), 1u);
    EXPECT_EQ(rig.alerts[0].title, "Clear All Notifications");
    EXPECT_EQ(rig.alerts[0].body, "This will permanently delete all notifications. Continue?");
    EXPECT_EQ(rig.alerts[0].secondAction, "Clear");
    EXPECT_EQ(rig.snacks, std::vector<std::string>{c.message});
    EXPECT_EQ(rig.notices->unreadCount(), 0);
    EXPECT_TRUE(rig.screen->guard().dirty()) << "clearing leaves the flag alone";
  }
  // Cancel deletes nothing.
  NoticeRig rig;
  rig.addNotices(2);
  rig.answer = false;
  rig.screen->confirmClearAll();
  rig.settle();
  EXPECT_TRUE(rig.snacks.empty());
  EXPECT_EQ(rig.notices->unreadCount(), 2);
}

TEST(NotificationSettingsScreenTest, TheSecondWriteFailingKeepsTheFirstAndAFailedDeletionSaysSo) {
  NoticeRig rig(storedNotices);
  rig.screen->setMaxRetriesText("6");
  rig.screen->setAutoRetrieval(true);
  rig.configDb->writeTxnSync([&] {
    rig.configDb->writeConnection().exec(
        "CREATE TRIGGER p2p_refused BEFORE INSERT ON P2PSettings BEGIN SELECT RAISE(ABORT, 'injected'); END");
  });
  rig.save();
  EXPECT_EQ(rig.settings->settings()->maxDeliveryRetryAttempts, 6) << "the first write stays stored";
  EXPECT_FALSE(rig.p2p->settings()->bellwakeAutoRetrieval);
  EXPECT_TRUE(rig.screen->guard().dirty());
  EXPECT_EQ(rig.errorLeads, std::vector<std::string>{"The settings could not be saved."});
  EXPECT_TRUE(rig.snacks.empty());

  rig.identityDb->writeTxnSync([&] {
    rig.identityDb->writeConnection().exec(
        "CREATE TRIGGER notices_kept BEFORE DELETE ON AppNotification BEGIN SELECT RAISE(ABORT, 'injected'); END");
  });
  rig.addNotices(1);
  rig.screen->confirmClearAll();
  rig.settle();
  EXPECT_EQ(rig.errorLeads,
            (std::vector<std::string>{"The settings could not be saved.", "The notifications could not be deleted."}));
  EXPECT_TRUE(rig.snacks.empty());
}

TEST(NotificationSettingsScreenTest, AResetReloadsBothServicesAndSetsDirty) {
  NoticeRig rig(storedNotices);
  rig.alerts.clear();
  rig.screen->guard().confirmResetToDefaults();
  rig.settle();
  ASSERT_EQ(rig.alerts.size(), 1u);
  EXPECT_EQ(rig.alerts[0].body, "This will reset all notification settings to their default values. Continue?");
  EXPECT_EQ(rig.settings->settings()->maxDeliveryRetryAttempts, 10);
  EXPECT_EQ(rig.screen->copy().maxDeliveryRetryAttempts, 10);
  EXPECT_EQ(rig.screen->copy().paymentMinimumSats, 0);
  EXPECT_TRUE(rig.screen->guard().dirty());
  EXPECT_EQ(rig.screen->guard().banner(), std::nullopt) << "this screen has no banner";
}

}  // namespace notification_settings_screen_test
}  // namespace qm::ui
