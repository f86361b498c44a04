/*
 * Runs the profile service over a rig's databases, which are opened before each test. The first
 * test steps through a table of save and ensure cases, the second gives the service a
 * configuration source that throws, and the third looks at list order and at calls made after
 * closing. Results are read back through the service or straight from the collections, and the
 * logged lines are compared in full.
 */
#include "app/services/user_profile_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/models/console_line.h"
#include "app/models/db_service_test_support.h"
#include "platform/db/database.h"

namespace qm::app {
namespace {

const std::string kProfileKey = std::string(64, 'e');

// The banner stays unset, so the comparisons in these tests turn on the name and the avatar alone.
UserProfile profileNamed(std::optional<std::string> name, std::optional<db::Bytes> avatar = std::nullopt) {
  UserProfile p;
  p.publicKey = kProfileKey;
  p.displayName = std::move(name);
  p.avatarData = std::move(avatar);
  return p;
}

class UserProfileServiceTest : public ::testing::Test {
 protected:
  // The service member already exists when this runs; it works because it fetches its databases at
  // each call.
  void SetUp() override {
    rig_.run(rig_.service.openConfigDB());
    rig_.run(rig_.service.openIdentityDB(testing::kIdentityKey1));
  }
  // The summary as stored, written straight into the configuration
  // database as an older version left it.
  void storeSummary(std::optional<std::string> name, std::optional<db::Bytes> avatar) {
    IdentityProfileSummary s;
    s.publicKey = kProfileKey;
    s.displayName = std::move(name);
    s.avatarData = std::move(avatar);
    // Takes over the id of a row already there, so that the key keeps a single summary.
    if (auto old = identityProfileSummaryByPublicKey(*rig_.service.configDb(), kProfileKey)) s.id = old->id;
    rig_.service.configDb()->writeTxnSync([&] { identityProfileSummarys(*rig_.service.configDb()).put(s); });
  }

  testing::DbServiceRig rig_;
  // Must be declared after rig_, since members are built in declaration order and this one refers
  // to rig_.service.
  UserProfileService profiles_{rig_.service};
};

TEST_F(UserProfileServiceTest, ProfilesAndSharedSummaries) {
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"a new object for a stored key replaces the record",
       [&] {
         rig_.run(profiles_.saveUserProfile(profileNamed("First")));
         rig_.run(profiles_.saveUserProfile(profileNamed("Second")));
         // Both profiles came in without the stored id, so a count of 1 shows that the second save
         // found the first row by its key.
         EXPECT_EQ(userProfiles(*rig_.service.identityDb()).count(), 1);
         EXPECT_EQ(rig_.run(profiles_.getUserProfile(kProfileKey))->displayName, "Second");
         EXPECT_EQ(rig_.run(profiles_.getIdentitySummary(kProfileKey))->displayName, "Second");
       }},
      {"a same-length new avatar refreshes the summary",
       [&] {
         storeSummary("Me", db::Bytes{1, 2, 3});
         rig_.run(profiles_.ensureSharedSummary(profileNamed("Me", db::Bytes{7, 8, 9})));
         EXPECT_EQ(rig_.run(profiles_.getIdentitySummary(kProfileKey))->avatarData, (db::Bytes{7, 8, 9}));
       }},
      {"an equal summary is left alone",
       [&] {
         storeSummary("Me", db::Bytes{1, 2, 3});
         const std::int64_t id = rig_.run(profiles_.getIdentitySummary(kProfileKey))->id;
         rig_.run(profiles_.ensureSharedSummary(profileNamed("Me", db::Bytes{1, 2, 3})));
         EXPECT_EQ(rig_.run(profiles_.getIdentitySummary(kProfileKey))->id, id);
       }},
      {"a new name refreshes the summary",
       [&] {
         storeSummary("Old", std::nullopt);
         rig_.run(profiles_.ensureSharedSummary(profileNamed("New")));
         EXPECT_EQ(rig_.run(profiles_.getIdentitySummary(kProfileKey))->displayName, "New");
       }},
      {"no summaries yet gives an empty list",
       [&] { EXPECT_TRUE(rig_.run(profiles_.getAllIdentitySummaries()).empty()); }},
  };
  // All cases share one fixture, so both collections are cleared after each. The last case, which
  // expects an empty list, depends on that.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
    rig_.service.configDb()->writeTxnSync([&] { identityProfileSummarys(*rig_.service.configDb()).clear(); });
    rig_.service.identityDb()->writeTxnSync([&] { userProfiles(*rig_.service.identityDb()).clear(); });
  }
}

TEST_F(UserProfileServiceTest, WithTheConfigurationDatabaseClosedTheSummaryOnlyLogs) {
  ConsoleCapture console;
  // A configuration database that is not open: every summary write fails.
  UserProfileService closedConfig([&] { return rig_.service.identityDb(); },
                                  []() -> std::shared_ptr<db::Database> { throw NamedError("Exception", "closed"); });
  // The save completes although the configuration source throws, because the profile is written
  // first and the summary failure is only logged.
  rig_.run(closedConfig.saveUserProfile(profileNamed("Stored")));
  EXPECT_EQ(rig_.run(closedConfig.getUserProfile(kProfileKey))->displayName, "Stored");
  rig_.run(closedConfig.ensureSharedSummary(profileNamed("Stored")));
  // The two lines differ because the save fails inside updateSharedSummary, while the ensure fails
  // at its own call of the source and does not get that far.
  EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                 "[UserProfileService] Failed to update shared summary: Exception: closed",
                                 "[UserProfileService] Failed to ensure shared summary: Exception: closed"}));
}

TEST_F(UserProfileServiceTest, SummariesComeInStoredOrderAndReadsFailBeforeTheDatabasesOpen) {
  // The keys are saved as c, a, b, so reading back "cab" shows the order of storing; sorting by
  // key would give "abc".
  for (char c : {'c', 'a', 'b'}) {
    UserProfile p;
    p.publicKey = std::string(64, c);
    rig_.run(profiles_.saveUserProfile(p));
  }
  std::string order;
  for (const auto& s : rig_.run(profiles_.getAllIdentitySummaries())) order += s.publicKey.front();
  EXPECT_EQ(order, "cab");

  rig_.run(rig_.service.closeAll());
  const std::string identityNotOpen = std::string("Exception: ") + "Identity Db database not initialized. Call openIdentityDB() first.";
  EXPECT_EQ(testing::dbServiceErrorOf([&] { rig_.run(profiles_.getUserProfile(kProfileKey)); }), identityNotOpen);
  // The identity source throws before anything is written, so here the save itself fails, unlike
  // the failing summary in the test above.
  EXPECT_EQ(testing::dbServiceErrorOf([&] { rig_.run(profiles_.saveUserProfile(profileNamed("x"))); }),
            identityNotOpen);
  // Accepts whatever error text comes, as long as the read fails.
  EXPECT_NE(testing::dbServiceErrorOf([&] { rig_.run(profiles_.getAllIdentitySummaries()); }), "(no error)");
}

}  // namespace
}  // namespace qm::app
