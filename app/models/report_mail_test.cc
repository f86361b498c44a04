/*
 * Follows reports from creation through failed and successful attempts to the lists that show
 * them, storing rows in a test database and reading them back. Rows are changed by the note
 * methods and then stored again, in the order a sender would use, and the queries are checked on
 * the result. The last test covers rows written under a smaller schema and times around changes of
 * daylight saving, repeated for several time zones.
 */
#include "app/models/report_mail.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/models/record_rows_test_support.h"
#include "platform/db/database.h"

namespace qm::app {
namespace {

using testing::kZones;
using testing::RecordDb;
using testing::TzGuard;

DateTime reportTime(int minutes) { return DateTime::utc(2024, 5, 1, 12, minutes, 0, 7); }

// The name has spaces around it so that rows pass through trimming, and the three-byte frame lets
// a test see whether it was kept or emptied.
ReportMail reportSample(std::string id, DateTime createdAt, std::string reason = "spam") {
  return ReportMail::made(std::move(id), {1, 2, 3}, "person", std::move(reason), "12D3KooWTarget", "  Mallory ",
                          createdAt);
}

TEST(ReportMailTest, AReportIsMadeWithThePriorityOfItsReasonAndATrimmedName) {
  struct Case {
    const char* reason;
    std::optional<std::string> name;
    std::int64_t priority;
    std::optional<std::string> storedName;
  };
  const Case cases[] = {
      {"child_safety", "Mallory", 6, "Mallory"},
      {"other", "  Mallory  ", 4, "Mallory"},
      {"spam", "   ", 4, std::nullopt},
      {"harassment", "\xE3\x80\x80\xC2\xA0", 4, std::nullopt},  // ideographic and no-break spaces
      {"impersonation", std::nullopt, 4, std::nullopt},
      {"Child_Safety", "", 4, std::nullopt},  // wire names are exact
  };
  RecordDb rig({ReportMail::schema()});
  for (const auto& c : cases) {
    // The reason is part of the report id, so the rows differ under the unique index and do not
    // replace one another in the shared database.
    const ReportMail made = ReportMail::made(std::string("r-") + c.reason, {9}, "message", c.reason, "peer", c.name,
                                             reportTime(0));
    EXPECT_EQ(made.priority, c.priority) << c.reason;
    EXPECT_EQ(made.targetName, c.storedName) << c.reason;
    EXPECT_EQ(made.attempts, 0) << c.reason;
    const ReportMail stored = rig.run(ReportMailRows::store(rig.instance(), made));
    // Compares whole rows, so a property that is written but not read back, or the reverse, shows
    // up when its value differs from the default.
    EXPECT_EQ(*reportMails(rig.db()).get(stored.id), stored) << c.reason;
  }
}

TEST(ReportMailTest, AttemptsFailSucceedAndDecideWhatStillWaits) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> outcomes;  // an error text, or none for success
    std::int64_t attempts;
    std::optional<std::string> lastError;
    bool sent;
  };
  const Case cases[] = {
      {"never tried", {}, 0, std::nullopt, false},
      {"three failures", {"timeout", "the Bellwake server did not store it", "refused"}, 3, "refused", false},
      {"a failure then success", {"timeout", std::nullopt}, 2, std::nullopt, true},
      {"success at once", {std::nullopt}, 1, std::nullopt, true},
  };
  // A new database per case, because the cases share the report id "r-1" and count the waiting
  // rows.
  for (const auto& c : cases) {
    RecordDb rig({ReportMail::schema()});
    ReportMail row = rig.run(ReportMailRows::store(rig.instance(), reportSample("r-1", reportTime(0))));
    int minute = 1;
    for (const auto& outcome : c.outcomes) {
      row.noteAttempt(reportTime(minute++));
      if (outcome) {
        row.noteFailure(*outcome);
      } else {
        row.noteSent();
      }
      // Storing after each outcome returns the row with its id, so the next round writes the same
      // row back. In "a failure then success" the attempt at 12:01 leaves "timeout"; the one at
      // 12:02 clears it and ends with two attempts and sentAt 12:02.
      row = rig.run(ReportMailRows::store(rig.instance(), row));
    }
    const ReportMail read = *reportMails(rig.db()).get(row.id);
    EXPECT_EQ(read.attempts, c.attempts) << c.name;
    EXPECT_EQ(read.lastError, c.lastError) << c.name;
    EXPECT_EQ(read.sentAt.has_value(), c.sent) << c.name;
    EXPECT_EQ(ReportMailQuery::waiting(rig.db()).size(), c.sent ? 0u : 1u) << c.name;
    if (c.sent) {
      EXPECT_EQ(read.sentAt, read.lastAttemptAt) << c.name;
      EXPECT_TRUE(read.frame.empty()) << c.name;
    } else {
      EXPECT_EQ(read.frame, (std::vector<std::uint8_t>{1, 2, 3})) << c.name;
    }
    EXPECT_EQ(reportMails(rig.db()).count(), 1) << c.name;
  }
  ReportMail never = reportSample("r-2", reportTime(0));
  EXPECT_THROW(never.noteSent(), StateError);
}

TEST(ReportMailTest, TheOldestWaitingReportGoesFirstAndTheListShowsTheNewestFirst) {
  RecordDb rig({ReportMail::schema()});
  // Stored out of order, the later one first, so the expected lists come from createdAt and not
  // from the order of insertion.
  rig.run(ReportMailRows::store(rig.instance(), reportSample("late", reportTime(30))));
  rig.run(ReportMailRows::store(rig.instance(), reportSample("early", reportTime(10))));
  ReportMail sent = reportSample("sent", reportTime(0));
  sent.noteAttempt(reportTime(1));
  sent.noteSent();
  rig.run(ReportMailRows::store(rig.instance(), sent));
  std::vector<std::string> waiting, list;
  for (const auto& r : ReportMailQuery::waiting(rig.db())) waiting.push_back(r.reportId);
  for (const auto& r : ReportMailQuery::newestFirst(rig.db())) list.push_back(r.reportId);
  // "sent" is the oldest, created at 12:00, but has a sentAt and so does not wait. It still
  // appears at the end of the full list.
  EXPECT_EQ(waiting, (std::vector<std::string>{"early", "late"}));
  EXPECT_EQ(list, (std::vector<std::string>{"late", "early", "sent"}));
  // A report made again under its id replaces the row (the unique index).
  ReportMail again = reportSample("late", reportTime(40));
  // The new row carries no id, yet the count stays at 3 instead of rising to 4.
  rig.run(ReportMailRows::store(rig.instance(), again));
  EXPECT_EQ(reportMails(rig.db()).count(), 3);
}

TEST(ReportMailTest, ARowWithoutItsFieldsReadsTheirDefaultsAndTimesComeBackAsTheSameInstant) {
  for (const char* zone : kZones) {
    TzGuard tz(zone);
    // Starts with a collection that knows just reportId and reopens it with the full schema, so
    // the other properties are absent from the stored row.
    RecordDb rig({db::CollectionSchema("ReportMail", {db::prop::text("reportId")})});
    db::Row raw = rig.db().collection("ReportMail").newRow();
    raw.set("reportId", "old");
    rig.db().writeTxnSync([&] { rig.db().collection("ReportMail").put(raw); });
    rig.reopen({ReportMail::schema()});
    const ReportMail old = *reportMails(rig.db()).get(raw.id());
    // An absent integer reads as the smallest 64-bit value, not as the 0 the struct starts with,
    // so code that uses these numbers from old rows has to expect it.
    EXPECT_EQ(old.priority, std::numeric_limits<std::int64_t>::min()) << zone;
    EXPECT_EQ(old.attempts, std::numeric_limits<std::int64_t>::min()) << zone;
    EXPECT_TRUE(old.frame.empty()) << zone;
    EXPECT_EQ(old.createdAt, DateTime()) << zone;
    EXPECT_FALSE(old.createdAt.isUtc()) << zone;
    EXPECT_EQ(old.targetName, std::nullopt) << zone;

    // On this night Central European clocks go back and 02:30 occurs twice. The stored instant
    // must be the one the local time was resolved to.
    ReportMail row = reportSample("new", DateTime::local(2024, 10, 27, 2, 30, 0, 1));
    // The instant at which summer time begins in the European Union, given in UTC.
    row.noteAttempt(DateTime::utc(2024, 3, 31, 1, 0));
    row = rig.run(ReportMailRows::store(rig.instance(), row));
    const ReportMail back = *reportMails(rig.db()).get(row.id);
    EXPECT_EQ(back.createdAt, row.createdAt) << zone;
    EXPECT_EQ(back.lastAttemptAt, row.lastAttemptAt) << zone;
    // The time went in as UTC and comes back as local, yet the comparison above holds: equality
    // here is about the instant, not the zone flag.
    EXPECT_FALSE(back.lastAttemptAt->isUtc()) << zone;
  }
}

}  // namespace
}  // namespace qm::app
