/*
 * Checks notices in memory and after a trip through a real collection of the identity database. A
 * small fixture helper builds a plain unread notice, and each test changes the fields it cares
 * about before encoding or storing it. The tests cover the exact JSON text across time zones, the
 * fields the two factories fill in, and the stored rules on replacement, unread counting and
 * unknown types.
 */
#include "app/models/app_notification.h"

#include <gtest/gtest.h>

#include "app/models/identity_records_test_support.h"
#include "platform/value/json.h"

namespace qm::app {
namespace {

using testing::IdentityRecordsTest;

class AppNotificationTest : public IdentityRecordsTest {
 protected:
  // Leaves the optional fields empty, the priority at 1 and the id at kAutoIncrement, so a notice
  // from here is unread and gets its id when it is put.
  AppNotification notice(std::string id, DateTime createdAt) {
    AppNotification n;
    n.notificationId = std::move(id);
    n.type = NotificationType::generic;
    n.title = "Title";
    n.body = "Body";
    n.createdAt = createdAt;
    return n;
  }
};

TEST_F(AppNotificationTest, JsonHasSixOrTenKeysInOrderWithLocalTimes) {
  for (const char* zone : testing::kZones) {
    // Has to come before the cases are built, because DateTime::local reads its numbers in the
    // zone in force. That is how the same expected text holds in each zone.
    testing::TzGuard tz(zone);
    struct Case {
      const char* name;
      bool full;
      DateTime createdAt;
      const char* expected;
    };
    // The two rows also differ in precision: 120 milliseconds print as ".120", while a further 45
    // microseconds print as ".120045".
    const Case cases[] = {
        {"unread, no side data", false, DateTime::local(2026, 3, 8, 14, 5, 9, 120),
         R"({"notificationId":"n-1","type":"generic","title":"Title","body":"Body",)"
         R"("createdAt":"2026-03-08T14:05:09.120","priority":1})"},
        {"all four optional fields", true, DateTime::local(2026, 3, 8, 14, 5, 9, 120, 45),
         R"({"notificationId":"n-1","type":"generic","title":"Title","body":"Body","metadata":"{\"a\":1}",)"
         R"("createdAt":"2026-03-08T14:05:09.120045","readAt":"2026-03-09T08:00:00.000",)"
         R"("actionRoute":"/wallet/transaction","actionParams":"{\"txid\":\"ab\"}","priority":1})"},
    };
    for (const auto& c : cases) {
      AppNotification n = notice("n-1", c.createdAt);
      if (c.full) {
        n.metadata = R"({"a":1})";
        n.readAt = DateTime::local(2026, 3, 9, 8);
        n.actionRoute = "/wallet/transaction";
        n.actionParams = R"({"txid":"ab"})";
      }
      EXPECT_EQ(jsonEncode(n.toJson()), c.expected) << zone << ": " << c.name;
      // A time made in UTC prints as the same instant in local time, and so
      // does the row read back.
      AppNotification fromUtc = n;
      // The same instant marked as UTC; without the conversion to local time in toJson, its
      // printed hour would shift in a zone away from UTC.
      fromUtc.createdAt = c.createdAt.toUtc();
      EXPECT_EQ(jsonEncode(fromUtc.toJson()), c.expected) << zone << ": " << c.name;
      // Each round stores the notice id "n-1" again, so the unique index replaces the row of the
      // round before. The put also fills in fromUtc.id, which the next line reads; n itself keeps
      // its unset id.
      appNotifications(*identityDb_).put(fromUtc);
      auto back = appNotifications(*identityDb_).get(fromUtc.id);
      // ASSERT stops the test here, because the next line dereferences the optional.
      ASSERT_TRUE(back.has_value()) << zone << ": " << c.name;
      EXPECT_EQ(jsonEncode(back->toJson()), c.expected) << zone << ": " << c.name;
    }
  }
}

TEST_F(AppNotificationTest, ARefusedPaymentNoticeCarriesWhatIsKnown) {
  const DateTime now = DateTime::utc(2026, 6, 1, 10);
  struct Case {
    const char* name;
    std::optional<std::string> txid;
    std::optional<std::int64_t> amount;
    const char* metadata;
    std::optional<std::string> route;
    std::optional<std::string> params;
  };
  // The middle row shows that an amount without a transaction id reaches the metadata but gives
  // the notice nothing to open.
  const Case cases[] = {
      {"nothing known", std::nullopt, std::nullopt, "{}", std::nullopt, std::nullopt},
      {"amount only", std::nullopt, 1500, R"({"amount":"1500"})", std::nullopt, std::nullopt},
      {"both known", "ab12", 1500, R"({"txid":"ab12","amount":"1500"})", "/wallet/transaction",
       R"({"txid":"ab12"})"},
  };
  for (const auto& c : cases) {
    AppNotification n = AppNotification::paymentRefused(
        "n-2", "Payment refused",
        "The network refused this payment, so your contact was not paid. The funds stay in this wallet.", c.txid,
        c.amount, now);
    EXPECT_EQ(n.type, NotificationType::generic) << c.name;
    EXPECT_EQ(n.title, "Payment refused") << c.name;
    EXPECT_EQ(n.body,
              "The network refused this payment, so your contact was not paid. The funds stay in this wallet.")
        << c.name;
    EXPECT_EQ(n.metadata, c.metadata) << c.name;
    EXPECT_EQ(n.actionRoute, c.route) << c.name;
    EXPECT_EQ(n.actionParams, c.params) << c.name;
    EXPECT_EQ(n.priority, 2) << c.name;
    EXPECT_FALSE(n.readAt.has_value()) << c.name;
    EXPECT_EQ(n.createdAt, now) << c.name;
  }
}

TEST_F(AppNotificationTest, ARestoreNoticeNamesAPartialRestore) {
  const DateTime now = DateTime::utc(2026, 6, 1, 10);
  AppNotification whole =
      AppNotification::backupRestored("n-3", "Backup restored", "3 wallets came back.", std::nullopt, now);
  EXPECT_EQ(whole.title, "Backup restored");
  EXPECT_EQ(whole.body, "3 wallets came back.");
  EXPECT_EQ(whole.priority, 1);
  AppNotification partly =
      AppNotification::backupRestored("n-4", "Backup partly restored", "3 wallets came back.", "No contacts.", now);
  EXPECT_EQ(partly.title, "Backup partly restored");
  EXPECT_EQ(partly.body, "3 wallets came back. No contacts.");
  // Unlike a refused payment, which has at least "{}" as metadata, a restore notice carries no
  // side data.
  EXPECT_FALSE(partly.metadata || partly.actionRoute || partly.actionParams);
}

TEST_F(AppNotificationTest, StoredNoticesReplaceByIdCountUnreadAndFallBackOnUnknownTypes) {
  const DateTime now = DateTime::utc(2026, 6, 1, 10);
  auto notices = appNotifications(*identityDb_);
  AppNotification a = notice("n-a", now);
  notices.put(a);
  AppNotification b = notice("n-b", now);
  b.readAt = now;
  notices.put(b);
  // Same notice id as the first one but a fresh row id, so the put removes the old row: the count
  // stays at 2 and the old row id finds nothing.
  AppNotification a2 = notice("n-a", now);
  a2.title = "Replaced";
  notices.put(a2);
  EXPECT_EQ(notices.count(), 2);
  EXPECT_FALSE(notices.get(a.id).has_value());
  EXPECT_EQ(notices.get(a2.id)->title, "Replaced");
  // The notice "n-b" has a read time, which leaves the replaced "n-a" as the one unread row.
  EXPECT_EQ(notices.query().filter(appNotificationReadAtIsNull()).count(), 1);

  // Goes through the untyped collection, because the typed struct cannot hold a type name that is
  // missing from the enum.
  auto rows = identityDb_->collection("AppNotification");
  db::Row row = *rows.get(b.id);
  row.set("type", "systemUpdate");
  rows.put(row);
  EXPECT_EQ(notices.get(b.id)->type, NotificationType::audioSpaceInvitation);

  notices.clear();
  EXPECT_EQ(notices.count(), 0);
}

}  // namespace
}  // namespace qm::app
