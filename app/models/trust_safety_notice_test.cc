#include "app/models/trust_safety_notice.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "app/models/record_rows_test_support.h"
#include "platform/db/database.h"

namespace qm::app {
namespace {

using testing::kZones;
using testing::RecordDb;
using testing::TzGuard;

DateTime noticeTime(int minutes) { return DateTime::utc(2024, 5, 1, 12, minutes, 0, 0, 9); }

TrustSafetyNotice noticeSample(std::string noticeId, DateTime createdAt) {
  TrustSafetyNotice n;
  n.noticeId = std::move(noticeId);
  n.type = "actioned";
  n.reportId = "report-1";
  n.subjectKind = "message";
  n.subjectContentId = "content-1";
  n.actions = {"content_removed", "warned", "something_new"};
  n.policyUrl = "https://trust.example.com/policy#spam";
  n.title = "We removed a note";
  n.body = "Thanks for your report.";
  n.createdAt = createdAt;
  return n;
}

TEST(TrustSafetyNoticeTest, NoticesAreKeptOnceAndListedNewestReceivedFirst) {
  struct Case {
    const char* name;
    // Notices kept in this order: (noticeId, createdAt minute, received minute).
    std::vector<std::tuple<std::string, int, int>> kept;
    std::vector<std::string> listed;  // noticeIds, newest received first
  };
  const Case cases[] = {
      {"a second copy of one notice adds nothing", {{"n1", 0, 1}, {"n1", 5, 2}}, {"n1"}},
      {"received order wins over created order", {{"old", 0, 10}, {"new", 9, 5}}, {"old", "new"}},
      {"three notices", {{"a", 0, 1}, {"b", 0, 3}, {"c", 0, 2}}, {"b", "c", "a"}},
  };
  for (const auto& c : cases) {
    RecordDb rig({TrustSafetyNotice::schema()});
    std::set<std::string> seen;
    for (const auto& [id, created, received] : c.kept) {
      TrustSafetyNotice n = noticeSample(id, noticeTime(created));
      n.title = "copy " + std::to_string(created);
      const bool kept = rig.run(TrustSafetyNoticeRows::keep(rig.instance(), n, noticeTime(received)));
      EXPECT_EQ(kept, seen.insert(id).second) << c.name << " " << id;
    }
    std::vector<std::string> listed;
    for (const auto& n : TrustSafetyNoticeRows::load(rig.db())) listed.push_back(n.noticeId);
    EXPECT_EQ(listed, c.listed) << c.name;
  }
  // The first copy is the one kept.
  RecordDb rig({TrustSafetyNotice::schema()});
  TrustSafetyNotice second = noticeSample("n1", noticeTime(3));
  second.body = "changed";
  rig.run(TrustSafetyNoticeRows::keep(rig.instance(), noticeSample("n1", noticeTime(0)), noticeTime(1)));
  rig.run(TrustSafetyNoticeRows::keep(rig.instance(), second, noticeTime(4)));
  const auto kept = TrustSafetyNoticeRows::load(rig.db());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].body, "Thanks for your report.");
  EXPECT_EQ(kept[0].receivedAt, noticeTime(1));
  EXPECT_EQ(kept[0].actions, noticeSample("n1", noticeTime(0)).actions);
}

TEST(TrustSafetyNoticeTest, MarkingAllReadGivesTheUnreadOnesOneTimeAndWritesNothingWhenAllAreRead) {
  RecordDb rig({TrustSafetyNotice::schema()});
  for (const char* id : {"a", "b", "c"}) {
    rig.run(TrustSafetyNoticeRows::keep(rig.instance(), noticeSample(id, noticeTime(0)), noticeTime(1)));
  }
  // "c" was read earlier.
  auto loaded = TrustSafetyNoticeRows::load(rig.db());
  for (auto& n : loaded) {
    if (n.noticeId == "c") n.readAt = noticeTime(2);
  }
  trustSafetyNotices(rig.db()).rows().database().writeTxnSync([&] { trustSafetyNotices(rig.db()).putAll(loaded); });

  const auto after = rig.run(TrustSafetyNoticeRows::markAllRead(rig.instance(), TrustSafetyNoticeRows::load(rig.db()), noticeTime(9)));
  for (const auto& n : TrustSafetyNoticeRows::load(rig.db())) {
    EXPECT_EQ(n.readAt, n.noticeId == "c" ? noticeTime(2) : noticeTime(9)) << n.noticeId;
  }
  EXPECT_EQ(after, TrustSafetyNoticeRows::load(rig.db()));

  // All read: nothing is written, not even an empty transaction.
  rig.db().close();
  const auto unchanged = rig.run(TrustSafetyNoticeRows::markAllRead(rig.instance(), after, noticeTime(20)));
  EXPECT_EQ(unchanged, after);
}

TEST(TrustSafetyNoticeTest, OnlyAnHttpsPolicyAddressIsOfferedAsALink) {
  struct Case {
    const char* url;
    bool link;
  };
  const Case cases[] = {
      {"https://trust.example.com/policy", true},
      {"HTTPS://trust.example.com", true},
      {"https://user@trust.example.com:8443/p?q#f", true},
      {"http://trust.example.com/policy", false},
      {"trust.example.com/policy", false},
      {"javascript:alert(1)", false},
      {"https:/trust.example.com", false},
      {"https://", false},
      {"https:// trust.example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    TrustSafetyNotice n = noticeSample("n", noticeTime(0));
    n.policyUrl = c.url;
    EXPECT_EQ(n.policyLink().has_value(), c.link) << c.url;
    EXPECT_EQ(n.policyUrl, c.url) << c.url;  // kept as stored either way
  }
  TrustSafetyNotice none = noticeSample("n", noticeTime(0));
  none.policyUrl.reset();
  EXPECT_EQ(none.policyLink(), std::nullopt);
}

TEST(TrustSafetyNoticeTest, StoredRowsReadTheirDefaultsAndTheSameInstants) {
  for (const char* zone : kZones) {
    TzGuard tz(zone);
    RecordDb rig({db::CollectionSchema("TrustSafetyNotice", {db::prop::text("noticeId")})});
    db::Row raw = rig.db().collection("TrustSafetyNotice").newRow();
    raw.set("noticeId", "old");
    rig.db().writeTxnSync([&] { rig.db().collection("TrustSafetyNotice").put(raw); });
    rig.reopen({TrustSafetyNotice::schema()});
    const TrustSafetyNotice old = *trustSafetyNotices(rig.db()).get(raw.id());
    EXPECT_TRUE(old.actions.empty()) << zone;
    EXPECT_EQ(old.subjectKind, std::nullopt) << zone;
    EXPECT_EQ(old.subjectContentId, std::nullopt) << zone;
    EXPECT_EQ(old.subjectTargetName, std::nullopt) << zone;
    EXPECT_EQ(old.createdAt, DateTime()) << zone;
    EXPECT_EQ(old.receivedAt, DateTime()) << zone;
    EXPECT_FALSE(old.receivedAt.isUtc()) << zone;

    TrustSafetyNotice bare = noticeSample("bare", DateTime::local(2024, 10, 27, 2, 30));
    bare.subjectKind.reset();
    bare.subjectContentId.reset();
    bare.actions.clear();
    rig.run(TrustSafetyNoticeRows::keep(rig.instance(), bare, noticeTime(0)));
    const TrustSafetyNotice back = *trustSafetyNotices(rig.db()).getByIndex(TrustSafetyNotice::kIndexNoticeId, {"bare"});
    EXPECT_EQ(back.createdAt, bare.createdAt) << zone;
    EXPECT_EQ(back.receivedAt, noticeTime(0)) << zone;
    EXPECT_FALSE(back.createdAt.isUtc()) << zone;
    EXPECT_TRUE(back.actions.empty()) << zone;
    EXPECT_EQ(back.subjectKind, std::nullopt) << zone;
  }
  try {
    TrustSafetyNotice::schema().property(13);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Unknown property with id 13"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace qm::app
