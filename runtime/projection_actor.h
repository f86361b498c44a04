#pragma once

// Runs one Projection as an actor.
//
// At start it loads its checkpoint (the ProjectionCheckpoint row of the
// projection id, or the projection's own getCheckpoint() without a checkpoint
// database) and follows the journal from there: replayed events, then live
// ones. Every event whose class the projection wants is told to the actor
// itself, so events are applied strictly in journal order and never
// concurrently with a request. The journal is read a round at a time: the
// next round only once the actor has handled the events of the last, so a
// rebuild of a long journal keeps a bounded number of events in the mailbox
// and requests are answered between rounds. Each applied event answers the
// awaiters whose predicate it satisfies and is published on
// appliedEventsWithSequence().
//
// The checkpoint row records the position every kCheckpointInterval applied
// events and at stop. An event the projection fails to apply is not retried
// in this incarnation, but the recorded position never moves past it: the
// next start offers it again (with the events after it, which projections
// must tolerate seeing twice anyway).
//
// With a checkpoint database, events that the journal hands over at once
// (a catch-up after a start, at most one round) are applied in ONE write
// transaction of that database, the checkpoint row writes they cause
// included: a read model kept in the same database then pays one commit for
// the run rather than one per event, and a crash leaves all of the run or
// none of it. Its events count as applied (awaiters, the applied stream)
// only once it is committed. When one of them fails, the run is rolled back
// (the projection is told, see Projection::writesRolledBack), the events
// before the failing one are applied again as a run of their own, the
// failing one is recorded as failed just as a lone event is, and the events
// after it go on as a further run. A live event, alone in its run, keeps the
// projection's own transaction.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/db/database.h"
#include "platform/log/datetime.h"
#include "runtime/actor.h"
#include "runtime/event_store.h"
#include "runtime/projection.h"

namespace qm::runtime {

class ProjectionActor : public Actor {
 public:
  // Applied events between two checkpoint writes.
  static constexpr std::int64_t kCheckpointInterval = 100;
  // Journal events read per round; at most this many wait in the mailbox.
  static constexpr std::int64_t kMaxEventsInFlight = 100;

  // `checkpointDatabase` holds the ProjectionCheckpoint collection; null when
  // the read model lives in memory (no row is then written).
  ProjectionActor(std::shared_ptr<Projection> projection, std::shared_ptr<EventStream> eventStream,
                  std::shared_ptr<db::Database> checkpointDatabase = nullptr);
  ~ProjectionActor() override;

  // One (event, journal position) per applied event, in application order;
  // ends when the actor stops.
  BroadcastStream<SequencedEvent> appliedEventsWithSequence() const { return applied_.stream(); }

  // The position to resume from: the stored row's lastProcessedSequence (0
  // without a row), or the projection's getCheckpoint() without a database.
  Future<std::int64_t> loadCheckpoint();

  // The current state, as GetProjectionInfo reports it.
  ProjectionInfo info() const;
  const std::optional<std::string>& lastError() const { return lastError_; }

  Future<void> preStart() override;
  Future<void> onMessage(MessagePtr message) override;
  Future<void> postStop() override;

  struct Subscription;

 private:
  struct Awaiter {
    std::int64_t id = 0;
    AwaitEventApplied::Predicate predicate;
    ActorRefPtr replyTo;
    std::optional<std::string> awaitId;
  };

  Future<void> startFromCheckpoint();
  void subscribe(std::int64_t afterPosition);
  // Applies the events the subscription `from` told, then counts them
  // handled.
  Future<void> applyReceived(std::vector<SequencedEvent> events, std::weak_ptr<Subscription> from);
  // A run of consecutive journal events: one at a time without a checkpoint
  // database or when alone, otherwise by applyInOneTransaction.
  Future<void> applyRun(std::vector<SequencedEvent> events);
  Future<void> applyInOneTransaction(std::vector<SequencedEvent> events);
  struct RunProgress;
  // The body of applyInOneTransaction's write transaction; fails (so the
  // transaction rolls back) when an event fails, noting which in `progress`.
  Future<void> applyInsideTransaction(const std::vector<SequencedEvent>& events,
                                      std::shared_ptr<RunProgress> progress);
  Future<void> handleEvent(EventPtr event, std::int64_t position);
  // The actor's part of an applied event, once its writes are committed.
  void announceApplied(const SequencedEvent& applied);
  // Counts the event at `position` applied.
  Future<void> countApplied(std::int64_t position);
  // An event the projection failed to apply: kept ahead of the stored
  // position, so that the next start offers it again.
  Future<void> recordFailedEvent(std::int64_t position, std::exception_ptr failure);
  void resolveMatchingAwaiters(const EventPtr& event);
  void registerAwaiter(const AwaitEventApplied& request, ActorRefPtr sender);
  void resolveAwaiterTimeout(std::int64_t awaiterId);
  void cancelAwaits(const std::optional<std::string>& awaitId, ActorRefPtr sender);
  void recordFailure(const std::string& text);
  Future<void> enterErrorState(std::string text);
  Future<void> stop(ActorRefPtr sender);
  void failAllAwaiters(const char* reason);
  void closeApplied();

  // The position a checkpoint row may record: the last applied event, but
  // never at or past an event that failed to apply.
  std::int64_t storablePosition() const;
  // Writes the row (with the position when given); a failure becomes the
  // last error when `report` is set and is never passed on.
  Future<void> writeCheckpointRow(std::optional<std::int64_t> position, bool report = true);

  std::shared_ptr<Projection> projection_;
  std::shared_ptr<EventStream> eventStream_;
  std::shared_ptr<db::Database> checkpointDatabase_;
  std::shared_ptr<Subscription> subscription_;
  ProjectionStatus status_ = ProjectionStatus::running;
  std::int64_t lastSequence_ = 0;
  std::int64_t processed_ = 0;
  std::int64_t sinceCheckpoint_ = 0;
  DateTime lastUpdated_;
  std::optional<std::string> lastError_;
  // The position of the first event this incarnation failed to apply.
  std::optional<std::int64_t> firstFailedPosition_;
  std::vector<Awaiter> awaiters_;
  std::int64_t awaiterCounter_ = 0;
  StreamController<SequencedEvent> applied_;
};

}  // namespace qm::runtime
