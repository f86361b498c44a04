#include "app/agent/agent_drafts.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/app_db_test_support.h"
#include "app/models/db_schemas.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/db_errors.h"
#include "platform/log/errors.h"

namespace qm::app::agent {
namespace agent_drafts_test {

using app::testing::AppDbFixture;
using app::testing::AppTzGuard;
using app::testing::kAppTestZones;

// Fails the n-th draft written (counting from 1) through this store.
class FailingDrafts final : public AgentDrafts {
 public:
  using AgentDrafts::AgentDrafts;
  int failAt = 0;
  int written = 0;

 protected:
  void writeDraft(const db::Collection<AgentDraft>& collection, AgentDraft& draft) override {
    if (++written == failAt) throw StateError("injected write failure");
    AgentDrafts::writeDraft(collection, draft);
  }
};

// The store on the loop's virtual clock (its default).
class DraftRig {
 public:
  DraftRig() : database(fixture.open("ardentil_config", configSchemas())), drafts(database) {}

  template <class T>
  T run(const Future<T>& future) {
    return fixture.loop().runUntilComplete(future);
  }
  void run(const Future<void>& future) { fixture.loop().runUntilComplete(future); }
  DateTime now() { return loopNow().toLocal(); }

  // A waiting draft made `age` before now, expiring 24 hours after it was
  // made unless told otherwise.
  AgentDraft make(const std::string& id, Duration age, std::string status = "waiting",
                  std::optional<Duration> life = std::nullopt, std::string wallet = "w1") {
    AgentDraft d;
    d.draftId = id;
    d.createdAt = now() - age;
    d.expiresAt = d.createdAt + life.value_or(Duration::seconds(86'400));
    d.clientId = "cl_a";
    d.clientName = "Agent A";
    d.walletId = std::move(wallet);
    d.to = "alice";
    d.payeeName = "Alice";
    d.payeeId = "12D3KooWAlice";
    d.amountSats = 1000;
    d.status = std::move(status);
    return run(drafts.save(d));
  }
  AgentDraft stored(const std::string& id) { return *run(drafts.byId(id)); }

  AppDbFixture fixture;
  std::shared_ptr<db::Database> database;
  FailingDrafts drafts;
};

std::string idsOf(const std::vector<AgentDraft>& drafts) {
  std::string out;
  for (const auto& d : drafts) out += (out.empty() ? "" : " ") + d.draftId;
  return out;
}

TEST(AgentDrafts, SaveInsertsThenReplacesAndRaisesTheCounterEachTime) {
  DraftRig r;
  int heard = 0;
  const std::uint64_t listener = AgentDrafts::changes().addListener([&] { ++heard; });
  const std::int64_t before = AgentDrafts::changes().value();
  AgentDraft d = r.make("d1", Duration::seconds(0));
  EXPECT_NE(d.id, db::kAutoIncrement);
  EXPECT_EQ(AgentDrafts::changes().value(), before + 1);
  d.setStatus(AgentDraftStatus::declined);
  d.decidedAt = r.now();
  AgentDraft saved = r.run(r.drafts.save(d));
  EXPECT_EQ(saved.id, d.id);
  EXPECT_EQ(agentDrafts(*r.database).count(), 1);
  EXPECT_EQ(r.stored("d1").status, "declined");
  EXPECT_EQ(AgentDrafts::changes().value(), before + 2);
  EXPECT_EQ(heard, 2);
  AgentDrafts::changes().removeListener(listener);
  r.make("d2", Duration::seconds(0));
  EXPECT_EQ(heard, 2);
}

TEST(AgentDrafts, ASecondDraftIdIsRefusedAndTheCounterStays) {
  DraftRig r;
  r.make("same", Duration::seconds(0));
  const std::int64_t before = AgentDrafts::changes().value();
  AgentDraft copy = r.stored("same");
  copy.id = db::kAutoIncrement;
  copy.amountSats = 5;
  EXPECT_THROW(r.run(r.drafts.save(copy)), db::UniqueViolationError);
  EXPECT_EQ(AgentDrafts::changes().value(), before);
  EXPECT_EQ(agentDrafts(*r.database).count(), 1);
  EXPECT_EQ(r.stored("same").amountSats, 1000);
}

TEST(AgentDrafts, AFailedSaveRaisesNothing) {
  DraftRig r;
  r.drafts.failAt = 1;
  AgentDraft d;
  d.draftId = "d";
  const std::int64_t before = AgentDrafts::changes().value();
  EXPECT_THROW(r.run(r.drafts.save(d)), StateError);
  EXPECT_EQ(AgentDrafts::changes().value(), before);
  EXPECT_EQ(agentDrafts(*r.database).count(), 0);
}

TEST(AgentDrafts, ExpiryOnTheVirtualClock) {
  for (const char* zone : kAppTestZones) {
    AppTzGuard tz(zone);
    DraftRig r;
    const Duration day = Duration::seconds(86'400);
    const Duration us = Duration::microseconds(1);
    struct Case {
      const char* id;
      Duration age;
      const char* status;
      const char* after;  // the stored status after one run
    };
    const Case cases[] = {
        {"expires exactly now", day, "waiting", "waiting"},
        {"a microsecond overdue", day + us, "waiting", "expired"},
        {"an hour overdue", day + Duration::hours(1), "waiting", "expired"},
        {"a week overdue", day * 7, "waiting", "expired"},
        {"sent, overdue", day * 2, "sent", "sent"},
        {"declined, overdue", day * 2, "declined", "declined"},
        {"failed, overdue", day * 2, "failed", "failed"},
        {"a name that reads as waiting", day * 2, "Waiting", "Waiting"},
        {"fresh", Duration::seconds(0), "waiting", "waiting"},
    };
    for (const auto& c : cases) r.make(c.id, c.age, c.status);
    const std::int64_t before = AgentDrafts::changes().value();
    const DateTime runAt = r.now();
    r.run(r.drafts.expireOld());
    EXPECT_EQ(AgentDrafts::changes().value(), before + 1) << zone << ": three expiries, one raise";
    for (const auto& c : cases) {
      AgentDraft d = r.stored(c.id);
      EXPECT_EQ(d.status, c.after) << zone << ": " << c.id;
      if (std::string(c.after) == "expired") {
        ASSERT_TRUE(d.decidedAt) << zone << ": " << c.id;
        EXPECT_EQ(*d.decidedAt, runAt) << zone << ": " << c.id;
        EXPECT_FALSE(d.decidedAt->isUtc()) << zone << ": " << c.id;
      } else {
        EXPECT_EQ(d.decidedAt, std::nullopt) << zone << ": " << c.id;
      }
    }
    // Nothing left to expire: nothing written, the counter stays.
    r.run(r.drafts.expireOld());
    EXPECT_EQ(AgentDrafts::changes().value(), before + 1) << zone;

    // Once the clock has moved a microsecond, the draft due exactly then goes.
    r.fixture.loop().advance(us);
    r.run(r.drafts.expireOld());
    EXPECT_EQ(r.stored("expires exactly now").status, "expired") << zone;
    EXPECT_EQ(*r.stored("expires exactly now").decidedAt, runAt + us) << zone;
    EXPECT_EQ(r.stored("fresh").status, "waiting") << zone;
    EXPECT_EQ(AgentDrafts::changes().value(), before + 2) << zone;

    // A day on, the fresh one is due exactly and stays; a microsecond more
    // and it goes.
    r.fixture.loop().advance(day - us);
    r.run(r.drafts.expireOld());
    EXPECT_EQ(r.stored("fresh").status, "waiting") << zone;
    r.fixture.loop().advance(us);
    r.run(r.drafts.expireOld());
    EXPECT_EQ(r.stored("fresh").status, "expired") << zone;
  }
}

TEST(AgentDrafts, AFailedExpiryWritesNoneAndRaisesNothing) {
  DraftRig r;
  const Duration overdue = Duration::seconds(86'401);
  for (const char* id : {"a", "b", "c"}) r.make(id, overdue);
  r.drafts.written = 0;
  r.drafts.failAt = 2;  // the second of the three expiries
  const std::int64_t before = AgentDrafts::changes().value();
  EXPECT_THROW(r.run(r.drafts.expireOld()), StateError);
  EXPECT_EQ(AgentDrafts::changes().value(), before);
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ(r.stored(id).status, "waiting") << id;
  r.drafts.failAt = 0;
  r.run(r.drafts.expireOld());
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ(r.stored(id).status, "expired") << id;
  EXPECT_EQ(AgentDrafts::changes().value(), before + 1);
}

// The owner's send of a draft, inside a write transaction that waits for
// `release` before it writes.
Future<void> sendOnceReleased(std::shared_ptr<db::Database> database, AgentDraft draft, Future<void> release) {
  co_await release;
  draft.setStatus(AgentDraftStatus::sent);
  draft.decidedAt = loopNow().toLocal();
  draft.txid = std::string(64, 'e');
  agentDrafts(*database).put(draft);
}

TEST(AgentDrafts, ADecisionMadeWhileAnExpiryWaitsForItsTurnIsKept) {
  DraftRig r;
  AgentDraft draft = r.make("d", Duration::seconds(86'401));
  const std::int64_t before = AgentDrafts::changes().value();
  Completer<void> release;
  std::shared_ptr<db::Database> database = r.database;
  Future<void> released = release.future();
  Future<void> sending =
      database->writeTxn([database, draft, released] { return sendOnceReleased(database, draft, released); });
  r.fixture.loop().runUntilIdle();
  // The expiry sees the draft overdue and waits for the open transaction.
  Future<void> expiring = r.drafts.expireOld();
  r.fixture.loop().runUntilIdle();
  EXPECT_FALSE(expiring.isCompleted());
  release.complete();
  r.run(sending);
  r.run(expiring);
  AgentDraft stored = r.stored("d");
  EXPECT_EQ(stored.status, "sent");
  EXPECT_EQ(stored.txid, std::string(64, 'e'));
  EXPECT_EQ(AgentDrafts::changes().value(), before) << "the expiry changed nothing";
}

TEST(AgentDrafts, SinceIsStrictNewestFirstOfEveryStatusAndExpiresFirst) {
  for (const char* zone : kAppTestZones) {
    AppTzGuard tz(zone);
    DraftRig r;
    const DateTime t = r.now() - Duration::hours(30);
    // Created at t + the offset, in an order unlike their times.
    r.make("at t", Duration::hours(30));
    r.make("sent", Duration::hours(29), "sent");
    r.make("overdue", Duration::hours(25));  // due 1 hour ago
    r.make("declined", Duration::hours(28), "declined", std::nullopt, "w2");
    r.make("before t", Duration::hours(31), "failed");
    r.make("waiting", Duration::hours(1));
    const std::int64_t before = AgentDrafts::changes().value();
    auto found = r.run(r.drafts.since(t));
    EXPECT_EQ(idsOf(found), "waiting overdue declined sent") << zone;
    EXPECT_EQ(AgentDrafts::changes().value(), before + 1) << zone;
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[1].status, "expired") << zone << ": read after it expired";
    for (const auto& d : found) EXPECT_FALSE(d.createdAt.isUtc()) << zone;
    EXPECT_EQ(idsOf(r.run(r.drafts.since(t - Duration::microseconds(1)))),
              "waiting overdue declined sent at t")
        << zone;
    EXPECT_EQ(idsOf(r.run(r.drafts.since(r.now()))), "") << zone;
  }
}

TEST(AgentDrafts, ByRequestIdAndByIdFindWithoutExpiring) {
  DraftRig r;
  AgentDraft overdue = r.make("d-over", Duration::seconds(86'401));
  overdue.requestId = "req-1";
  r.run(r.drafts.save(overdue));
  AgentDraft other = r.make("d-other", Duration::seconds(0), "waiting", std::nullopt, "w2");
  other.requestId = "req-2";
  r.run(r.drafts.save(other));
  const std::int64_t before = AgentDrafts::changes().value();
  struct Case {
    const char* name;
    const char* wallet;
    const char* request;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"the right wallet", "w1", "req-1", "d-over"},
      {"another wallet", "w2", "req-1", std::nullopt},
      {"the other's on its own wallet", "w2", "req-2", "d-other"},
      {"the other's on the first wallet", "w1", "req-2", std::nullopt},
      {"another case", "w1", "REQ-1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = r.run(r.drafts.byRequestId(c.wallet, c.request));
    EXPECT_EQ(found ? std::optional<std::string>(found->draftId) : std::nullopt, c.expected) << c.name;
    if (found) {
      EXPECT_EQ(found->status, "waiting") << c.name << ": nothing expired";
    }
  }
  EXPECT_EQ(r.run(r.drafts.byId("d-over"))->status, "waiting");
  EXPECT_EQ(r.run(r.drafts.byId("D-OVER")), std::nullopt);
  EXPECT_EQ(r.run(r.drafts.byId("")), std::nullopt);
  EXPECT_EQ(AgentDrafts::changes().value(), before);
}

TEST(AgentDrafts, WaitingExpiresFirstThenListsOldestFirst) {
  for (const char* zone : kAppTestZones) {
    AppTzGuard tz(zone);
    DraftRig r;
    // Saved newest first, so the order comes from createdAt, not the ids.
    r.make("newest", Duration::minutes(1));
    r.make("just due", Duration::seconds(86'400));
    r.make("older", Duration::hours(2));
    r.make("sent", Duration::hours(3), "sent");
    r.make("just past", Duration::seconds(86'400) + Duration::microseconds(1));
    r.make("odd name", Duration::hours(4), "Waiting");
    const std::int64_t before = AgentDrafts::changes().value();
    EXPECT_EQ(idsOf(r.run(r.drafts.waiting())), "just due older newest") << zone;
    EXPECT_EQ(r.stored("just past").status, "expired") << zone;
    EXPECT_EQ(AgentDrafts::changes().value(), before + 1) << zone;
    // Again: nothing more expires, the list is the same.
    EXPECT_EQ(idsOf(r.run(r.drafts.waiting())), "just due older newest") << zone;
    EXPECT_EQ(AgentDrafts::changes().value(), before + 1) << zone;
  }
}

TEST(AgentDrafts, AStoreNeedsAnOpenConfigurationDatabase) {
  EXPECT_THROW(AgentDrafts(nullptr), StateError);
  DraftRig r;
  r.database->close();
  EXPECT_THROW(r.run(r.drafts.waiting()), StateError);
  EXPECT_THROW(r.run(r.drafts.byId("x")), StateError);
}

}  // namespace agent_drafts_test
}  // namespace qm::app::agent
