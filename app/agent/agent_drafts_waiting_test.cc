// The drafts still waiting for the owner: expiry first (one raise for the
// drafts it expires, the expired left out), then the waiting drafts oldest
// first, whatever order they were stored in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/agent/agent_drafts.h"
#include "app/models/app_db_test_support.h"
#include "app/models/db_schemas.h"

namespace qm::app::agent {
namespace agent_drafts_waiting_test {

struct WaitingRig : app::testing::AppDbFixture {
  WaitingRig() : configDb(open("ardentil_config", configSchemas())) {}

  AgentDraft draft(const std::string& id, DateTime created, std::string status = "waiting") {
    AgentDraft d;
    d.draftId = id;
    d.createdAt = created;
    d.expiresAt = created + Duration::hours(24);
    d.clientId = "c1";
    d.clientName = "Helper";
    d.walletId = "w1";
    d.to = "Alice";
    d.payeeName = "Alice";
    d.payeeId = "peer0123456789";
    d.amountSats = 500;
    d.status = std::move(status);
    return d;
  }
  void store(AgentDraft d) { loop().runUntilComplete(drafts.save(std::move(d))); }
  std::vector<std::string> waitingIds() {
    std::vector<std::string> ids;
    for (const AgentDraft& d : loop().runUntilComplete(drafts.waiting())) ids.push_back(d.draftId);
    return ids;
  }

  std::shared_ptr<db::Database> configDb;
  DateTime now = DateTime::local(2026, 3, 5, 12, 0);
  AgentDrafts drafts{configDb, [this] { return now; }};
};

TEST(AgentDraftsWaitingTest, OldestFirstWhateverTheStoredOrder) {
  WaitingRig rig;
  rig.store(rig.draft("newer", rig.now - Duration::minutes(5)));
  rig.store(rig.draft("older", rig.now - Duration::hours(2)));
  rig.store(rig.draft("sent", rig.now - Duration::hours(3), "sent"));
  rig.store(rig.draft("declined", rig.now - Duration::hours(4), "declined"));
  EXPECT_EQ(rig.waitingIds(), (std::vector<std::string>{"older", "newer"}));
}

TEST(AgentDraftsWaitingTest, ADraftJustPastItsExpiryIsExpiredWithOneRaiseAndLeftOut) {
  WaitingRig rig;
  // Made 24 hours and one microsecond ago: its expiry lies just before now.
  rig.store(rig.draft("past", rig.now - Duration::hours(24) - Duration::microseconds(1)));
  rig.store(rig.draft("pastToo", rig.now - Duration::hours(30)));
  // Expiring exactly now is not yet past.
  rig.store(rig.draft("atExpiry", rig.now - Duration::hours(24)));
  rig.store(rig.draft("fresh", rig.now - Duration::hours(1)));
  const std::int64_t before = AgentDrafts::changes().value();
  int raises = 0;
  const auto listener = AgentDrafts::changes().addListener([&] { ++raises; });
  EXPECT_EQ(rig.waitingIds(), (std::vector<std::string>{"atExpiry", "fresh"}));
  EXPECT_EQ(raises, 1) << "one raise for the two drafts it expired";
  EXPECT_EQ(AgentDrafts::changes().value(), before + 1);
  const std::optional<AgentDraft> past = rig.loop().runUntilComplete(rig.drafts.byId("past"));
  ASSERT_TRUE(past);
  EXPECT_EQ(past->draftStatus(), AgentDraftStatus::expired);
  // Asking again finds nothing more to expire and raises nothing.
  EXPECT_EQ(rig.waitingIds(), (std::vector<std::string>{"atExpiry", "fresh"}));
  EXPECT_EQ(raises, 1);
  AgentDrafts::changes().removeListener(listener);
}

TEST(AgentDraftsWaitingTest, FailsWithoutTheConfigurationDatabase) {
  EXPECT_THROW(AgentDrafts(nullptr), StateError);
}

}  // namespace agent_drafts_waiting_test
}  // namespace qm::app::agent
