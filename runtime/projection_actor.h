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
  // Applies an event the subscription `from` told, then counts it handled.
  Future<void> applyReceived(EventPtr event, std::int64_t position, std::weak_ptr<Subscription> from);
  Future<void> handleEvent(EventPtr event, std::int64_t position);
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
