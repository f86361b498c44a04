#include "runtime/projection_actor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/async/stream.h"
#include "platform/db/temp_dir_for_test.h"
#include "runtime/cbor_serializer.h"
#include "runtime/db_write_scope.h"
#include "runtime/message_dispatch.h"
#include "runtime/persistent_actor_test_util.h"

namespace qm::runtime::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Applies the counters' Added events to a list; can be told to fail on, or
// to ignore, chosen amounts.
class CountingProjection : public Projection {
 public:
  std::string projectionId() const override { return "counting-projection"; }
  std::vector<std::type_index> interestedEventTypes() const override { return {std::type_index(typeid(Added))}; }

  Future<bool> handle(EventPtr event) override {
    const auto& added = dynamic_cast<const Added&>(*event);
    const std::string seen = added.aggregateId() + ":" + std::to_string(added.amount);
    offered.push_back(seen);
    if (failOn.count(added.amount) != 0) {
      return makeFailedFuture<bool>(std::make_exception_ptr(StateError("cannot apply " + seen)));
    }
    return makeReadyFuture(ignore.count(added.amount) == 0);
  }

  Future<std::int64_t> getCheckpoint() override { return makeReadyFuture(checkpoint); }

  std::vector<std::string> offered;
  std::set<std::int64_t> failOn;
  std::set<std::int64_t> ignore;
  std::int64_t checkpoint = 0;
};

// What a projection actor answered, in a form tests compare.
std::string describe(const MessagePtr& m) {
  if (!m) return textOf(m);
  static const auto answers =
      MessageTable<std::string()>(UnknownMessage::ignored)
          .on<EventAppliedResponse>([](const EventAppliedResponse&) { return std::string("applied"); })
          .on<AwaitFailed>([](const AwaitFailed& failed) { return "failed:" + failed.reason(); })
          .on<EventAwaitCancelled>([](const EventAwaitCancelled&) { return std::string("cancel-done"); })
          .on<StoppedAck>([](const StoppedAck&) { return std::string("stopped-ack"); })
          .on<ProjectionInfoResponse>([](const ProjectionInfoResponse& info) { return info.info().toString(); })
          .otherwise([](const Message& other) { return textOf(other.shared_from_this()); });
  return answers.dispatch(*m);
}

// Writes "<name>:<answer>" for every answer it receives.
ActorFactory answers(Journal journal, std::string name) {
  return [journal, name] {
    return std::make_shared<ScriptedActor>([journal, name](ScriptedActor&, MessagePtr m) {
      journal->push_back(name + ":" + describe(m));
      return makeReadyFuture();
    });
  };
}

AwaitEventApplied::Predicate amountIs(std::int64_t amount) {
  return [amount](const EventPtr& e) {
    const auto* added = dynamic_cast<const Added*>(e.get());
    return added != nullptr && added->amount == amount;
  };
}

std::shared_ptr<AwaitEventApplied> awaitAmount(std::int64_t amount, Duration timeout = Duration::seconds(10),
                                               std::optional<std::string> awaitId = std::nullopt) {
  return std::make_shared<AwaitEventApplied>(amountIs(amount), timeout, std::move(awaitId));
}

std::vector<EventPtr> notes(const std::string& counterId, int count) {
  std::vector<EventPtr> events;
  for (int i = 0; i < count; ++i) events.push_back(std::make_shared<Noted>(counterId, "note " + std::to_string(i)));
  return events;
}

std::vector<std::int64_t> oneTo(std::int64_t n) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = 1; i <= n; ++i) out.push_back(i);
  return out;
}

// The row as (position, status, events processed).
struct RowView {
  std::int64_t position;
  ProjectionStatus status;
  std::int64_t processed;
  bool operator==(const RowView&) const = default;
};

void PrintTo(const RowView& r, std::ostream* os) {
  *os << "{" << r.position << ", " << projectionStatusName(r.status) << ", " << r.processed << "}";
}

class ProjectionActorTest : public PersistenceTest {
 protected:
  // Spawns an actor over `projection` (the test's own by default) that
  // reads the store and keeps its checkpoint in `checkpoints`; `actor` is
  // its instance and `applied` what it published, as "<id>:<amount>@<pos>".
  std::shared_ptr<LocalActorRef> spawnProjection(std::shared_ptr<db::Database> checkpoints,
                                                 std::shared_ptr<EventStream> stream = nullptr) {
    if (!stream) stream = store;
    auto spawned = run(system->spawnAndGetActor<ProjectionActor>(
        "projection-counting", [this, checkpoints, stream] {
          auto created = std::make_shared<ProjectionActor>(projection, stream, checkpoints);
          // Listen before the actor starts, so no applied event is missed.
          auto published = applied;
          auto ended = appliedEnded;
          appliedListener = created->appliedEventsWithSequence().listen(
              [published](const SequencedEvent& e) {
                const auto& added = dynamic_cast<const Added&>(*e.first);
                published->push_back(added.aggregateId() + ":" + std::to_string(added.amount) + "@" +
                                     std::to_string(e.second));
              },
              nullptr, [ended] { *ended = true; });
          auto stalls = stallsSeen;
          stallListener = created->stallChanges().listen([stalls](const std::optional<ProjectionStall>& stall) {
            stalls->push_back(stall ? std::to_string(stall->failedSequence) + " " + std::to_string(stall->tries)
                                    : "moving");
          });
          return created;
        }));
    actor = spawned.actor;
    return spawned.ref;
  }
  std::shared_ptr<LocalActorRef> spawnProjection() { return spawnProjection(database); }

  std::optional<ProjectionCheckpoint> row(std::shared_ptr<db::Database> db = nullptr) {
    auto rows = projectionCheckpoints(db ? *db : *database);
    return rows.findFirst(ProjectionCheckpoint::projectionIdEqualTo(rows, "counting-projection"));
  }
  RowView rowView() {
    auto r = row();
    if (!r) return RowView{-1, ProjectionStatus::paused, -1};
    return RowView{r->lastProcessedSequence, r->status, r->eventsProcessed};
  }

  std::shared_ptr<LocalActorRef> answerer(const std::string& name) {
    return run(system->spawn("answers-" + name, answers(replies, name)));
  }

  std::string info(const std::shared_ptr<LocalActorRef>& ref) {
    return describe(run(ref->ask(std::make_shared<GetProjectionInfo>(), Duration::seconds(1))));
  }

  std::shared_ptr<CountingProjection> projection = std::make_shared<CountingProjection>();
  std::shared_ptr<ProjectionActor> actor;
  Journal applied = newJournal();
  std::shared_ptr<bool> appliedEnded = std::make_shared<bool>(false);
  StreamSubscription<SequencedEvent> appliedListener;
  // What stallChanges() published, as "<position> <tries>" or "moving".
  Journal stallsSeen = newJournal();
  StreamSubscription<std::optional<ProjectionStall>> stallListener;
  Journal replies = newJournal();
};

TEST_F(ProjectionActorTest, StartCreatesTheRowThenAppliesWantedEventsInJournalOrder) {
  run(store->write("Counter_a", addedEvents("a", {1})));   // position 1
  run(store->write("Counter_a", notes("a", 1)));           // 2: not a wanted class
  run(store->write("Counter_b", addedEvents("b", {2})));   // 3
  run(store->write("Counter_a", addedEvents("a", {3, 4})));  // 4, 5
  projection->ignore = {4};
  ASSERT_FALSE(row());

  auto ref = spawnProjection();
  idle();
  EXPECT_THAT(projection->offered, ElementsAre("a:1", "b:2", "a:3", "a:4"));
  EXPECT_THAT(*applied, ElementsAre("a:1@1", "b:2@3", "a:3@4"));
  // The start wrote the row; nothing since, as the interval is not reached.
  EXPECT_EQ(rowView(), (RowView{0, ProjectionStatus::running, 0}));
  EXPECT_EQ(row()->lastError, std::nullopt);
  // A message of another kind is ignored, and an ignored event moves neither
  // the position nor the count.
  ref->tell(note("unrelated"));
  EXPECT_EQ(info(ref),
            "ProjectionInfo(id: counting-projection, status: ProjectionStatus.running, lastSequence: 4, processed: 3)");

  // Then live, as the journal grows.
  run(store->write("Counter_b", addedEvents("b", {5})));  // 6
  run(store->write("Counter_b", notes("b", 1)));          // 7
  run(store->write("Counter_a", addedEvents("a", {6})));  // 8
  idle();
  EXPECT_THAT(*applied, ElementsAre("a:1@1", "b:2@3", "a:3@4", "b:5@6", "a:6@8"));
  EXPECT_EQ(actor->info(), (ProjectionInfo{"counting-projection", ProjectionStatus::running, 8, 5}));
}

TEST_F(ProjectionActorTest, CheckpointIsWrittenEveryHundredAppliedEventsAndAtStop) {
  run(store->write("Counter_n", notes("n", 5)));  // positions 1 to 5
  run(store->write("Counter_a", addedEvents("a", oneTo(250))));  // positions 6 to 255
  auto ref = spawnProjection();
  idle();
  ASSERT_EQ(actor->info().processed, 250);
  // The 200th applied event sits at position 205.
  EXPECT_EQ(rowView(), (RowView{205, ProjectionStatus::running, 200}));

  auto stopper = answerer("s");
  ref->tell(std::make_shared<StopProjection>(), stopper);
  idle();
  EXPECT_THAT(*replies, ElementsAre("s:stopped-ack"));
  EXPECT_EQ(rowView(), (RowView{255, ProjectionStatus::stopped, 250}));
  EXPECT_TRUE(*appliedEnded);
  EXPECT_FALSE(ref->isAlive());

  // A new start resumes after the stored position.
  run(store->write("Counter_a", addedEvents("a", {251, 252})));  // 256, 257
  projection->offered.clear();
  applied->clear();
  *appliedEnded = false;
  spawnProjection();
  EXPECT_EQ(rowView(), (RowView{255, ProjectionStatus::running, 0}));
  idle();
  EXPECT_THAT(projection->offered, ElementsAre("a:251", "a:252"));
  EXPECT_THAT(*applied, ElementsAre("a:251@256", "a:252@257"));
}

TEST_F(ProjectionActorTest, StopAnswersPendingAwaitersThenAcknowledges) {
  auto ref = spawnProjection();
  auto first = answerer("w1");
  auto second = answerer("w2");
  auto stopper = answerer("s");
  ref->tell(awaitAmount(1), first);
  ref->tell(awaitAmount(2), second);
  ref->tell(std::make_shared<StopProjection>(), stopper);
  idle();
  EXPECT_THAT(*replies, ElementsAre("w1:failed:stopped", "w2:failed:stopped", "s:stopped-ack"));
  EXPECT_TRUE(*appliedEnded);
  // Their timers went with them.
  loop->advance(Duration::seconds(20));
  EXPECT_EQ(replies->size(), 3u);
}

TEST_F(ProjectionActorTest, StoppedByTheSystemItStillRecordsItsPositionAndEndsItsAwaiters) {
  run(store->write("Counter_a", addedEvents("a", {1, 2, 3})));
  auto ref = spawnProjection();
  idle();
  ref->tell(awaitAmount(9), answerer("w"));
  idle();
  run(system->stop(ref));
  idle();
  EXPECT_THAT(*replies, ElementsAre("w:failed:stopped"));
  EXPECT_EQ(rowView(), (RowView{3, ProjectionStatus::stopped, 3}));
  EXPECT_TRUE(*appliedEnded);
}

TEST_F(ProjectionActorTest, AwaiterIsAnsweredOnceByTheFirstMatchingAppliedEvent) {
  run(store->write("Counter_a", addedEvents("a", {2})));
  projection->ignore = {4};
  auto ref = spawnProjection();
  idle();

  // Only events applied after registration count: the stored 2 does not.
  ref->tell(awaitAmount(2), answerer("two"));
  // An ignored event satisfies nobody.
  ref->tell(awaitAmount(4), answerer("four"));
  // A predicate that throws does not match.
  ref->tell(std::make_shared<AwaitEventApplied>([](const EventPtr&) -> bool { throw StateError("broken"); },
                                                Duration::seconds(10)),
            answerer("broken"));
  // Without a sender there is nobody to answer: ignored.
  ref->tell(awaitAmount(2));
  idle();
  EXPECT_THAT(*replies, IsEmpty());

  run(store->write("Counter_a", addedEvents("a", {4})));
  run(store->write("Counter_a", notes("a", 1)));
  idle();
  EXPECT_THAT(*replies, IsEmpty());

  run(store->write("Counter_a", addedEvents("a", {2})));
  idle();
  EXPECT_THAT(*replies, ElementsAre("two:applied"));
  run(store->write("Counter_a", addedEvents("a", {2})));
  idle();
  EXPECT_THAT(*replies, ElementsAre("two:applied"));

  loop->advance(Duration::seconds(10));
  idle();
  EXPECT_THAT(*replies, ElementsAre("two:applied", "four:failed:timeout", "broken:failed:timeout"));
}

TEST_F(ProjectionActorTest, AwaiterTimesOutAtItsDeadlineInVirtualTime) {
  auto ref = spawnProjection();
  auto asked = ref->ask(awaitAmount(5, Duration::seconds(10)), Duration::seconds(60));
  idle();
  loop->advance(Duration::milliseconds(9999));
  idle();
  ASSERT_FALSE(asked.isCompleted());
  loop->advance(Duration::milliseconds(1));
  idle();
  ASSERT_TRUE(asked.isCompleted());
  EXPECT_EQ(describe(asked.get()), "failed:timeout");

  // A matching event afterwards answers nobody.
  ref->tell(awaitAmount(6), answerer("later"));
  run(store->write("Counter_a", addedEvents("a", {5})));
  idle();
  EXPECT_THAT(*replies, IsEmpty());
}

TEST_F(ProjectionActorTest, CancellationAnswersEveryWaiterWithThatAwaitId) {
  auto ref = spawnProjection();
  const Duration timeout = Duration::seconds(10);
  ref->tell(awaitAmount(1, timeout, "job"), answerer("job1"));
  ref->tell(awaitAmount(2, timeout, "other"), answerer("other"));
  ref->tell(awaitAmount(3, timeout, "job"), answerer("job2"));
  ref->tell(awaitAmount(4, timeout), answerer("plain"));
  auto canceller = answerer("c");
  ref->tell(std::make_shared<CancelEventAwait>("job"), canceller);
  idle();
  EXPECT_THAT(*replies, ElementsAre("job1:failed:cancelled", "job2:failed:cancelled", "c:cancel-done"));

  // An absent id matches the awaiters registered without one; a cancel that
  // matches nothing is still acknowledged.
  replies->clear();
  ref->tell(std::make_shared<CancelEventAwait>(std::nullopt), canceller);
  ref->tell(std::make_shared<CancelEventAwait>("job"), canceller);
  idle();
  EXPECT_THAT(*replies, ElementsAre("plain:failed:cancelled", "c:cancel-done", "c:cancel-done"));

  // Cancelled awaiters get no second answer, from an event or a timer.
  replies->clear();
  run(store->write("Counter_a", addedEvents("a", {1, 3})));
  loop->advance(timeout);
  idle();
  EXPECT_THAT(*replies, ElementsAre("other:failed:timeout"));
}

TEST_F(ProjectionActorTest, InfoAnsweredAfterAnAwaitTellsItsSenderTheAwaitIsRegistered) {
  auto ref = spawnProjection();
  auto counter = spawnCounter("a");
  // The sender waits for the event that its command will cause.
  auto asked = ref->ask(awaitAmount(7), Duration::seconds(30));
  EXPECT_THAT(info(ref), ::testing::HasSubstr("processed: 0"));
  EXPECT_EQ(ask(counter, add({7})), "7");
  EXPECT_EQ(describe(run(asked)), "applied");
  EXPECT_THAT(*applied, ElementsAre("a:7@1"));
}

TEST_F(ProjectionActorTest, AProjectionStopsAtAFailedEventAndTriesItAgainUntilItApplies) {
  run(store->write("Counter_a", addedEvents("a", oneTo(150))));  // amount n at position n
  projection->failOn = {3};
  auto ref = spawnProjection();
  idle();
  // The round's run rolled back at 3, the two before it went again, and
  // nothing after 3 was applied.
  EXPECT_THAT(projection->offered, ElementsAre("a:1", "a:2", "a:3", "a:1", "a:2"));
  EXPECT_THAT(*applied, ElementsAre("a:1@1", "a:2@2"));
  const DateTime stoppedAt = loopNow();
  EXPECT_EQ(actor->info(),
            (ProjectionInfo{"counting-projection", ProjectionStatus::error, 2, 2,
                            ProjectionStall{3, "Bad state: cannot apply a:3", 1, stoppedAt + Duration::seconds(1),
                                            "counter.added"}}));
  EXPECT_EQ(info(ref), "ProjectionInfo(id: counting-projection, status: ProjectionStatus.error, lastSequence: 2, "
                       "processed: 2, stoppedAt: 3, error: Bad state: cannot apply a:3, tries: 1, nextTryAt: " +
                           (stoppedAt + Duration::seconds(1)).toIso8601String() + ")");
  // The row says so too, and keeps its position short of the failed event.
  EXPECT_EQ(rowView(), (RowView{0, ProjectionStatus::error, 2}));
  EXPECT_EQ(row()->lastError, "Bad state: cannot apply a:3");

  // Waits for a later event run out their own time; one for the failed
  // event is answered once it applies.
  ref->tell(awaitAmount(5, Duration::seconds(20)), answerer("later"));
  ref->tell(awaitAmount(3, Duration::hours(2)), answerer("failed"));
  idle();

  // Tried again after 1 s, then after twice the last wait, up to 5 minutes.
  const std::int64_t waits[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300};
  std::int64_t tries = 1;
  for (const std::int64_t wait : waits) {
    SCOPED_TRACE("the wait of " + std::to_string(wait) + " s");
    const std::size_t offered = projection->offered.size();
    loop->advance(Duration::seconds(wait) - Duration::milliseconds(1));
    idle();
    EXPECT_EQ(projection->offered.size(), offered);
    loop->advance(Duration::milliseconds(1));
    idle();
    ++tries;
    ASSERT_EQ(projection->offered.size(), offered + 1);
    EXPECT_EQ(projection->offered.back(), "a:3");
    const std::optional<ProjectionStall> stall = actor->info().stall;
    ASSERT_TRUE(stall.has_value());
    EXPECT_EQ(stall->tries, tries);
    const std::int64_t next = std::min<std::int64_t>(wait * 2, 300);
    EXPECT_EQ(stall->nextTryAt, loopNow() + Duration::seconds(next));
  }
  EXPECT_THAT(*applied, ElementsAre("a:1@1", "a:2@2"));
  EXPECT_THAT(*replies, ElementsAre("later:failed:timeout"));

  // Mended: the next try applies it, and every event after it follows once,
  // in journal order.
  projection->failOn.clear();
  projection->offered.clear();
  loop->advance(Duration::seconds(300));
  idle();
  std::vector<std::string> rest;
  for (std::int64_t n = 3; n <= 150; ++n) rest.push_back("a:" + std::to_string(n));
  EXPECT_EQ(projection->offered, rest);
  ASSERT_EQ(applied->size(), 150u);
  for (std::size_t i = 0; i < applied->size(); ++i) {
    EXPECT_EQ((*applied)[i], "a:" + std::to_string(i + 1) + "@" + std::to_string(i + 1));
  }
  EXPECT_THAT(*replies, ElementsAre("later:failed:timeout", "failed:applied"));
  EXPECT_EQ(actor->info(), (ProjectionInfo{"counting-projection", ProjectionStatus::running, 150, 150}));
  EXPECT_EQ(rowView(), (RowView{100, ProjectionStatus::running, 100}));
  EXPECT_THAT(*stallsSeen, ElementsAre("3 1", "3 2", "3 3", "3 4", "3 5", "3 6", "3 7", "3 8", "3 9", "3 10", "3 11",
                                   "3 12", "moving"));

  // A later failure starts from the first wait again.
  projection->failOn = {152};
  run(store->write("Counter_a", addedEvents("a", {151, 152, 153})));
  idle();
  EXPECT_EQ(actor->info().lastSequence, 151);
  ASSERT_TRUE(actor->info().stall.has_value());
  EXPECT_EQ(actor->info().stall->nextTryAt, loopNow() + Duration::seconds(1));
  projection->failOn.clear();
  loop->advance(Duration::seconds(1));
  idle();
  EXPECT_EQ(actor->info(), (ProjectionInfo{"counting-projection", ProjectionStatus::running, 153, 153}));
  EXPECT_EQ(applied->back(), "a:153@153");
}

TEST_F(ProjectionActorTest, StoppedAtAFailedEventARestartStopsThereAgainAndGoesOnOnceItApplies) {
  run(store->write("Counter_a", addedEvents("a", oneTo(150))));
  projection->failOn = {120};
  auto ref = spawnProjection();
  idle();
  EXPECT_EQ(actor->info().lastSequence, 119);
  loop->advance(Duration::seconds(3));  // two more tries
  idle();
  EXPECT_EQ(actor->info().stall->tries, 3);

  auto stopper = answerer("s");
  ref->tell(std::make_shared<StopProjection>(), stopper);
  idle();
  EXPECT_THAT(*replies, ElementsAre("s:stopped-ack"));
  EXPECT_EQ(rowView(), (RowView{119, ProjectionStatus::stopped, 119}));
  EXPECT_EQ(row()->lastError, "Bad state: cannot apply a:120");
  // Its timer went with it.
  const std::size_t offered = projection->offered.size();
  loop->advance(Duration::minutes(10));
  idle();
  EXPECT_EQ(projection->offered.size(), offered);

  // Started again with the fault still there: it stops at the same event,
  // counting its tries afresh.
  projection->offered.clear();
  applied->clear();
  ref = spawnProjection();
  idle();
  EXPECT_THAT(projection->offered, ElementsAre("a:120"));
  EXPECT_THAT(*applied, IsEmpty());
  EXPECT_EQ(info(ref), "ProjectionInfo(id: counting-projection, status: ProjectionStatus.error, lastSequence: 119, "
                       "processed: 0, stoppedAt: 120, error: Bad state: cannot apply a:120, tries: 1, nextTryAt: " +
                           (loopNow() + Duration::seconds(1)).toIso8601String() + ")");
  ref->tell(awaitAmount(121, Duration::seconds(30)), answerer("w"));
  idle();

  projection->failOn.clear();
  loop->advance(Duration::seconds(1));
  idle();
  std::vector<std::string> expected;
  for (std::int64_t n = 120; n <= 150; ++n) expected.push_back("a:" + std::to_string(n) + "@" + std::to_string(n));
  EXPECT_EQ(*applied, expected);
  // The failed try at the start, then each event once.
  EXPECT_EQ(projection->offered.size(), expected.size() + 1);
  EXPECT_THAT(*replies, ElementsAre("s:stopped-ack", "w:applied"));
  EXPECT_EQ(actor->info(), (ProjectionInfo{"counting-projection", ProjectionStatus::running, 150, 31}));
}

TEST_F(ProjectionActorTest, FailureBeforeAnyAppliedEventKeepsTheStoredPosition) {
  // A stored position of 10, then a failure on the first event after it.
  run(store->write("Counter_a", addedEvents("a", oneTo(12))));
  database->writeTxnSync([&] {
    auto rows = projectionCheckpoints(*database);
    ProjectionCheckpoint stored = ProjectionCheckpoint::create("counting-projection");
    stored.lastProcessedSequence = 10;
    rows.put(stored);
  });
  projection->failOn = {11};
  auto ref = spawnProjection();
  idle();
  EXPECT_THAT(projection->offered, ElementsAre("a:11"));
  ref->tell(std::make_shared<StopProjection>());
  idle();
  EXPECT_EQ(rowView(), (RowView{10, ProjectionStatus::stopped, 0}));
}

TEST_F(ProjectionActorTest, CheckpointThatCannotBeLoadedLeavesTheActorInTheErrorState) {
  run(store->write("Counter_a", addedEvents("a", {1})));
  // A database opened without the checkpoint collection.
  auto noCheckpoints = openDatabase("bare", {EventEnvelope::schema(), SnapshotEnvelope::schema()});
  auto ref = spawnProjection(noCheckpoints);
  idle();
  EXPECT_EQ(info(ref),
            "ProjectionInfo(id: counting-projection, status: ProjectionStatus.error, lastSequence: 0, processed: 0)");
  EXPECT_TRUE(actor->lastError().has_value());
  EXPECT_THAT(projection->offered, IsEmpty());

  // It follows nothing, so awaiters end by their timers.
  ref->tell(awaitAmount(2, Duration::seconds(5)), answerer("w"));
  run(store->write("Counter_a", addedEvents("a", {2})));
  loop->advance(Duration::seconds(5));
  idle();
  EXPECT_THAT(*replies, ElementsAre("w:failed:timeout"));
}

TEST_F(ProjectionActorTest, WithoutACheckpointDatabaseTheProjectionChoosesWhereToResume) {
  run(store->write("Counter_a", addedEvents("a", {1, 2, 3, 4})));
  projection->checkpoint = 2;
  auto ref = spawnProjection(nullptr);
  idle();
  EXPECT_THAT(projection->offered, ElementsAre("a:3", "a:4"));
  ref->tell(std::make_shared<StopProjection>());
  idle();
  EXPECT_EQ(projectionCheckpoints(*database).count(), 0);
}

// Takes a millisecond of (virtual) time per event, as a projection writing
// its read model does, and records the amounts it applied and the most
// messages it ever saw waiting in the actor's mailbox.
class SlowProjection : public Projection {
 public:
  std::string projectionId() const override { return "counting-projection"; }
  std::vector<std::type_index> interestedEventTypes() const override { return {std::type_index(typeid(Added))}; }

  Future<bool> handle(EventPtr event) override {
    if (mailboxOf) mostWaiting = std::max(mostWaiting, mailboxOf->mailbox()->size());
    appliedAmounts.push_back(dynamic_cast<const Added&>(*event).amount);
    return applyAfter(Duration::milliseconds(1));
  }
  Future<std::int64_t> getCheckpoint() override { return makeReadyFuture<std::int64_t>(0); }

  std::shared_ptr<LocalActorRef> mailboxOf;
  std::size_t mostWaiting = 0;
  std::vector<std::int64_t> appliedAmounts;

 private:
  static Future<bool> applyAfter(Duration d) {
    Future<void> done = delay(d);
    co_await done;
    co_return true;
  }
};

class ProjectionRebuildTest : public PersistenceTest {
 protected:
  // Journals `rows` events, the Added of amount 1,000 last. Before it, the
  // event at position p is Added with amount p % 30, or Noted (which the
  // projection does not want) where that is 0. The rows go straight into the
  // journal collection in one transaction, each kind encoded once, as a
  // bulk import would store them: appending them one by one through the
  // store would take most of the test's time. Returns the positions of the
  // Added events.
  std::vector<std::int64_t> journal(int rows) {
    std::vector<Bytes> payloads;
    for (int amount = 0; amount < 30; ++amount) {
      payloads.push_back(amount == 0 ? CborSerializer::serializeEvent(Noted("a", "note"))
                                     : CborSerializer::serializeEvent(Added("a", amount)));
    }
    const Bytes metadata = CborSerializer::serializeMetadata({});
    std::vector<std::int64_t> addedAt;
    std::vector<EventEnvelope> envelopes;
    envelopes.reserve(rows);
    for (int position = 1; position < rows; ++position) {
      EventEnvelope row;
      row.persistenceId = "Counter_a";
      row.sequenceNumber = position;
      row.setPayload(payloads[position % 30], metadata);
      row.eventType = position % 30 == 0 ? "counter.noted" : "counter.added";
      row.eventId = "evt_" + std::to_string(position);
      envelopes.push_back(std::move(row));
      if (position % 30 != 0) addedAt.push_back(position);
    }
    journalDatabase->writeTxnSync([&] { eventEnvelopes(*journalDatabase).putAll(envelopes); });
    run(journalStore->persistEvents("Counter_a", addedEvents("a", {1000}), rows - 1));
    addedAt.push_back(rows);
    return addedAt;
  }

  // Amount 1,000 comes last.
  static bool isLast(const EventPtr& e) { return dynamic_cast<const Added&>(*e).amount == 1000; }

  // A journal and checkpoints of their own, in memory where the machine
  // allows: a rebuild writes a thousand checkpoints.
  db::testing::TempDir memoryDir = db::testing::benchmarkTempDir();
  std::shared_ptr<db::Database> journalDatabase =
      db::Database::open(db::Database::Options{memoryDir.path(), "rebuilt-journal", journalSchemas()});
  std::shared_ptr<DbEventStore> journalStore = std::make_shared<DbEventStore>(journalDatabase, registry);

  std::shared_ptr<LocalActorRef> spawnProjection() {
    auto spawned = run(system->spawnAndGetActor<ProjectionActor>("projection-counting", [this] {
      auto created = std::make_shared<ProjectionActor>(projection, journalStore, journalDatabase);
      auto positions = appliedPositions;
      listener = created->appliedEventsWithSequence().listen(
          [positions](const SequencedEvent& e) { positions->push_back(e.second); });
      return created;
    }));
    actor = spawned.actor;
    projection->mailboxOf = spawned.ref;
    return spawned.ref;
  }

  RowView rowView() {
    auto rows = projectionCheckpoints(*journalDatabase);
    auto r = rows.findFirst(ProjectionCheckpoint::projectionIdEqualTo(rows, "counting-projection"));
    if (!r) return RowView{-1, ProjectionStatus::paused, -1};
    return RowView{r->lastProcessedSequence, r->status, r->eventsProcessed};
  }

  std::shared_ptr<SlowProjection> projection = std::make_shared<SlowProjection>();
  std::shared_ptr<ProjectionActor> actor;
  std::shared_ptr<std::vector<std::int64_t>> appliedPositions = std::make_shared<std::vector<std::int64_t>>();
  StreamSubscription<SequencedEvent> listener;
};

TEST_F(ProjectionRebuildTest, RequestsSentAtTheStartOfALongRebuildAreHandledBetweenRounds) {
  const std::vector<std::int64_t> addedAt = journal(100000);
  const auto added = static_cast<std::int64_t>(addedAt.size());
  ASSERT_EQ(eventEnvelopes(*journalDatabase).count(), 100000);
  const Duration start = loop->now();

  auto ref = spawnProjection();
  EXPECT_LE(ref->mailbox()->size(), static_cast<std::size_t>(ProjectionActor::kMaxEventsInFlight));
  // Sent at once, before any event is handled: an info request with the
  // usual one-second time-out, and an await that only the last event meets.
  auto info = ref->ask<ProjectionInfoResponse>(std::make_shared<GetProjectionInfo>(), Duration::seconds(1));
  auto awaited =
      ref->ask<EventAppliedResponse>(std::make_shared<AwaitEventApplied>(&isLast, Duration::hours(1)), Duration::hours(1));

  auto answer = run(info);
  // Answered after the first round's first transaction, which ends once it
  // has run for its longest: a quarter of a second at a millisecond an
  // event, where the whole rebuild takes a hundred seconds.
  const std::int64_t longest = ProjectionActor::kLongestRunTransaction.inMilliseconds();
  EXPECT_LE(answer->info().processed, std::min(longest, ProjectionActor::kMaxEventsInFlight));
  EXPECT_LE(loop->now() - start, Duration::milliseconds(longest + 1));

  run(awaited);
  idle();
  // One round of journal events at most, and the two requests.
  EXPECT_LE(projection->mostWaiting, static_cast<std::size_t>(ProjectionActor::kMaxEventsInFlight + 2));

  // Every wanted event once, in journal order, and the checkpoint at the
  // last hundredth applied event.
  EXPECT_EQ(*appliedPositions, addedAt);
  ASSERT_EQ(static_cast<std::int64_t>(projection->appliedAmounts.size()), added);
  for (std::int64_t i = 0; i + 1 < added; ++i) {
    ASSERT_EQ(projection->appliedAmounts[i], addedAt[i] % 30) << "at " << addedAt[i];
  }
  const std::int64_t lastRound = added / 100 * 100;
  EXPECT_EQ(rowView(), (RowView{addedAt[lastRound - 1], ProjectionStatus::running, lastRound}));
  EXPECT_EQ(actor->info(), (ProjectionInfo{"counting-projection", ProjectionStatus::running, addedAt.back(), added}));
}

TEST_F(ProjectionRebuildTest, StopSentAtTheStartOfARebuildEndsItAfterOneRound) {
  const std::vector<std::int64_t> addedAt = journal(5000);
  auto ref = spawnProjection();
  run(ref->ask<StoppedAck>(std::make_shared<StopProjection>(), Duration::seconds(1)));
  idle();
  EXPECT_FALSE(ref->isAlive());

  const auto applied = static_cast<std::int64_t>(projection->appliedAmounts.size());
  EXPECT_GT(applied, 0);
  EXPECT_LE(applied, ProjectionActor::kMaxEventsInFlight);
  EXPECT_EQ(rowView(), (RowView{addedAt[applied - 1], ProjectionStatus::stopped, applied}));

  // The next start goes on from there.
  appliedPositions->clear();
  spawnProjection();
  loop->advanceUntilIdle();
  EXPECT_EQ(*appliedPositions, std::vector<std::int64_t>(addedAt.begin() + applied, addedAt.end()));
}

// Keeps a row per applied amount in the database the actor keeps its
// checkpoint in (an "entry-<amount>" row of the checkpoint collection, the
// one collection at hand), written in a write transaction that joins the
// actor's when one is open. A failing amount fails after writing its row, so
// only a rollback takes the row away. Once `diesAt` is offered, every event
// fails: the process is gone, nothing it does lands any more.
class LedgerProjection : public Projection {
 public:
  explicit LedgerProjection(std::shared_ptr<db::Database> database) : database_(std::move(database)) {}

  std::string projectionId() const override { return "counting-projection"; }
  std::vector<std::type_index> interestedEventTypes() const override { return {std::type_index(typeid(Added))}; }

  Future<bool> handle(EventPtr event) override {
    const std::int64_t amount = dynamic_cast<const Added&>(*event).amount;
    offered.push_back(amount);
    if (diesAt && amount >= *diesAt) dead = true;
    if (!DbWriteScope::isActive(database_)) ++ownTransactions;
    if (database_->commitsWithoutSync()) ++unsynced;
    auto database = database_;
    const bool fails = dead || failOn.count(amount) != 0;
    std::function<Future<bool>()> write = [database, amount, fails] {
      // Once per amount, however often applied.
      auto rows = projectionCheckpoints(*database);
      const std::string id = "entry-" + std::to_string(amount);
      ProjectionCheckpoint row = rows.findFirst(ProjectionCheckpoint::projectionIdEqualTo(rows, id))
                                     .value_or(ProjectionCheckpoint::create(id));
      rows.put(row);
      if (fails) {
        return makeFailedFuture<bool>(std::make_exception_ptr(StateError("cannot apply " + std::to_string(amount))));
      }
      return makeReadyFuture(true);
    };
    return DbWriteScope::run(database_, std::move(write));
  }
  Future<std::int64_t> getCheckpoint() override { return makeReadyFuture<std::int64_t>(0); }
  void writesRolledBack() override { ++rollbacks; }

  // The amounts whose row is stored (committed), in ascending order.
  std::vector<std::int64_t> stored() const {
    std::vector<std::int64_t> out;
    auto rows = projectionCheckpoints(*database_);
    for (const auto& row : rows.findAll(rows.query())) {
      if (row.projectionId.rfind("entry-", 0) == 0) out.push_back(std::stoll(row.projectionId.substr(6)));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::int64_t> offered;
  std::set<std::int64_t> failOn;
  std::optional<std::int64_t> diesAt;
  bool dead = false;
  int ownTransactions = 0;
  // Events offered inside a transaction that commits without a sync.
  int unsynced = 0;
  int rollbacks = 0;

 private:
  std::shared_ptr<db::Database> database_;
};

class ProjectionRunTest : public ProjectionActorTest {
 protected:
  std::shared_ptr<LocalActorRef> spawnLedger() {
    auto spawned = run(system->spawnAndGetActor<ProjectionActor>("projection-ledger-" + std::to_string(++spawns), [this] {
      auto created = std::make_shared<ProjectionActor>(ledger, store, database);
      auto published = applied;
      appliedListener = created->appliedEventsWithSequence().listen([published](const SequencedEvent& e) {
        published->push_back(std::to_string(dynamic_cast<const Added&>(*e.first).amount));
      });
      return created;
    }));
    actor = spawned.actor;
    return spawned.ref;
  }

  static std::vector<std::string> texts(const std::vector<std::int64_t>& amounts) {
    std::vector<std::string> out;
    for (std::int64_t a : amounts) out.push_back(std::to_string(a));
    return out;
  }
  static std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = from; i <= to; ++i) out.push_back(i);
    return out;
  }

  std::shared_ptr<LedgerProjection> ledger = std::make_shared<LedgerProjection>(database);
  int spawns = 0;
};

TEST_F(ProjectionRunTest, EventsAlreadyJournaledAreAppliedInOneTransactionPerRoundAndLiveOnesInARunOfOne) {
  run(store->write("Counter_a", addedEvents("a", oneTo(250))));
  auto ref = spawnLedger();
  idle();
  // Every catch-up event joined the transaction of its run, which commits
  // without a sync; the checkpoint rows written inside the runs hold the
  // usual interval.
  EXPECT_EQ(ledger->ownTransactions, 0);
  EXPECT_EQ(ledger->unsynced, 250);
  EXPECT_EQ(ledger->stored(), oneTo(250));
  EXPECT_EQ(*applied, texts(oneTo(250)));
  EXPECT_EQ(rowView(), (RowView{200, ProjectionStatus::running, 200}));
  EXPECT_EQ(ledger->rollbacks, 0);

  // A live event is a run of one: a transaction of the checkpoint database
  // that commits without a sync too, and an awaiter answered once it is
  // committed.
  ref->tell(awaitAmount(251), answerer("w"));
  idle();
  run(store->write("Counter_a", addedEvents("a", {251})));
  idle();
  EXPECT_EQ(ledger->ownTransactions, 0);
  EXPECT_EQ(ledger->unsynced, 251);
  EXPECT_THAT(*replies, ElementsAre("w:applied"));
  EXPECT_EQ(ledger->stored(), oneTo(251));
}

TEST_F(ProjectionRunTest, AFailureInsideARunRollsItBackAppliesTheEventsBeforeItAndStopsAtTheFailingOne) {
  struct Case {
    std::set<std::int64_t> failOn;
    std::vector<std::int64_t> offered;
  };
  const std::vector<Case> cases = {
      // The first event: nothing to apply again before it.
      {{1}, {1}},
      // The events before the failing one go again as a run of their own;
      // the ones after it are not offered.
      {{4}, {1, 2, 3, 4, 1, 2, 3}},
      {{10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {{3, 7}, {1, 2, 3, 1, 2}},
  };
  run(store->write("Counter_a", addedEvents("a", oneTo(10))));  // amount n at position n
  for (const Case& c : cases) {
    SCOPED_TRACE("failing " + ::testing::PrintToString(c.failOn));
    database->writeTxnSync([&] { projectionCheckpoints(*database).clear(); });
    ledger = std::make_shared<LedgerProjection>(database);
    ledger->failOn = c.failOn;
    applied->clear();
    auto ref = spawnLedger();
    idle();
    EXPECT_EQ(ledger->offered, c.offered);
    // The failure rolled its run back once; the events before it are stored
    // and announced exactly once, nothing from the failing one on.
    const std::int64_t first = *c.failOn.begin();
    EXPECT_EQ(ledger->rollbacks, 1);
    EXPECT_EQ(ledger->stored(), range(1, first - 1));
    EXPECT_EQ(*applied, texts(range(1, first - 1)));
    EXPECT_EQ(actor->info().processed, first - 1);
    EXPECT_EQ(actor->lastError(), "Bad state: cannot apply " + std::to_string(first));

    // Mended, the next try applies it and the events after it follow, each
    // stored and announced once, in order.
    ledger->failOn.clear();
    ledger->offered.clear();
    loop->advance(ProjectionActor::kFirstRetryWait);
    idle();
    EXPECT_EQ(ledger->offered, range(first, 10));
    EXPECT_EQ(ledger->stored(), oneTo(10));
    EXPECT_EQ(*applied, texts(oneTo(10)));
    EXPECT_EQ(actor->info(), (ProjectionInfo{"counting-projection", ProjectionStatus::running, 10, 10}));
    run(system->stop(ref));
    idle();
  }
}

TEST_F(ProjectionRunTest, AProcessThatDiesInsideARunLeavesNoneOfItAndTheNextStartResumesAtItsCheckpoint) {
  const std::int64_t round = ProjectionActor::kMaxEventsInFlight;
  const std::int64_t total = round * 5 / 2;
  run(store->write("Counter_a", addedEvents("a", oneTo(total))));
  // Dies in the middle of the second round.
  ledger->diesAt = round * 3 / 2;
  auto spawnedRef = spawnLedger();
  idle();
  // The first round is committed with its checkpoint at its last event; of
  // the second nothing landed, nor of anything after it.
  EXPECT_EQ(ledger->stored(), oneTo(round));
  EXPECT_EQ(*applied, texts(oneTo(round)));
  auto dying = spawnedRef;
  run(system->stop(dying));
  idle();
  EXPECT_EQ(rowView().position, round);

  // Started again with its memory gone, it resumes after the checkpoint.
  ledger = std::make_shared<LedgerProjection>(database);
  applied->clear();
  spawnLedger();
  idle();
  EXPECT_EQ(ledger->offered, range(round + 1, total));
  EXPECT_EQ(ledger->stored(), oneTo(total));
  EXPECT_EQ(*applied, texts(range(round + 1, total)));
  // The checkpoint of the last whole hundred applied since the restart.
  const std::int64_t checkpointed =
      (total - round) / ProjectionActor::kCheckpointInterval * ProjectionActor::kCheckpointInterval;
  EXPECT_EQ(rowView(), (RowView{round + checkpointed, ProjectionStatus::running, checkpointed}));
}

// One event, then a failure of the journal read.
class FailingStream : public EventStream {
 public:
  Stream<SequencedEvent> allEventsWithSequence(std::int64_t) override { return produce(); }

 private:
  static Stream<SequencedEvent> produce() {
    co_yield SequencedEvent(std::make_shared<Added>("a", 1), 1);
    throw EventStoreException("journal unreadable");
  }
};

TEST_F(ProjectionActorTest, StreamErrorIsRecordedAndTheActorGoesOn) {
  auto ref = spawnProjection(database, std::make_shared<FailingStream>());
  idle();
  EXPECT_THAT(*applied, ElementsAre("a:1@1"));
  EXPECT_EQ(actor->lastError(), "EventStoreException: journal unreadable");
  EXPECT_EQ(row()->lastError, "EventStoreException: journal unreadable");
  EXPECT_EQ(info(ref),
            "ProjectionInfo(id: counting-projection, status: ProjectionStatus.running, lastSequence: 1, processed: 1)");
}

}  // namespace
}  // namespace qm::runtime::testing
