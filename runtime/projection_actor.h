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
// events and at stop.
//
// An event the projection fails to apply stops it there: nothing after that
// event is applied, so the read model never runs ahead of an event it is
// missing. The actor lets go of the journal (the later events stay in it),
// reports the stop (status error, the stall in info(), the row's lastError,
// stallChanges()) and tries the same event again on the loop's clock, after
// kFirstRetryWait, doubling to at most kLongestRetryWait. Once it applies,
// the wait is reset and the actor follows the journal again from the event
// after it, so the later events are applied in order, each once. Awaiters
// of later events keep waiting until their own time-out. The stored
// position never passes the failed event, so a restart while stopped offers
// it again first.
//
// With a checkpoint database, events that the journal hands over at once
// (a catch-up after a start, at most one round; a live event is a run of
// one) are applied in ONE write transaction of that database, the
// checkpoint row writes they cause included: a read model kept in the same
// database then pays one commit for the run rather than one per event, and
// a crash leaves all of the run or none of it. That commit does not wait
// for the disk (db::Database::writeTxnRebuildable): a power cut may take the
// last runs back, rows and checkpoint together, and they are applied again
// from the journal; nothing the journal does not hold may be written there.
// A run whose applying reaches kLongestRunTransaction commits there and
// goes on in a transaction of its own after the waiting messages, each such
// part whole or not at all. Its events count as applied (awaiters, the
// applied stream) only once they are committed. When one of them fails, the
// run is rolled back (the projection is told, see
// Projection::writesRolledBack), the events before the failing one are
// applied again as a run of their own, and the projection stops at the
// failing one.

#include <cstdint>
#include <deque>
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
  // A round's run pays one commit, so a long catch-up commits once per this
  // many events (each commit writes the pages it dirtied, many of them the
  // same from one event to the next).
  static constexpr std::int64_t kMaxEventsInFlight = 1000;
  // The longest a run's transaction applies events on the loop's clock: the
  // event that reaches it is the last of the transaction, which commits,
  // and the rest of the run goes behind what reached the mailbox meanwhile.
  // So a slow projection still answers requests within their usual second.
  static constexpr Duration kLongestRunTransaction = Duration::milliseconds(250);
  // The wait before the second try of a failed event; it doubles with each
  // further failure, up to the longest.
  static constexpr Duration kFirstRetryWait = Duration::seconds(1);
  static constexpr Duration kLongestRetryWait = Duration::minutes(5);

  // `checkpointDatabase` holds the ProjectionCheckpoint collection; null when
  // the read model lives in memory (no row is then written).
  ProjectionActor(std::shared_ptr<Projection> projection, std::shared_ptr<EventStream> eventStream,
                  std::shared_ptr<db::Database> checkpointDatabase = nullptr);
  ~ProjectionActor() override;

  // One (event, journal position) per applied event, in application order;
  // ends when the actor stops.
  BroadcastStream<SequencedEvent> appliedEventsWithSequence() const { return applied_.stream(); }
  // The stall each time the projection stops at a failed event and each time
  // a further try of it fails; none once the event is applied and the
  // projection moves again. Ends when the actor stops.
  BroadcastStream<std::optional<ProjectionStall>> stallChanges() const { return stallChanges_.stream(); }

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
  // handled; events of a subscription let go of since are dropped.
  Future<void> applyReceived(std::vector<SequencedEvent> events, std::weak_ptr<Subscription> from);
  // The same for a run next in turn; true when its rest was held (held_).
  Future<bool> applyTold(std::vector<SequencedEvent> events, std::weak_ptr<Subscription> from);
  // Applies the first held run.
  Future<void> resumeHeld();
  // A run of consecutive journal events: one at a time without a checkpoint
  // database, otherwise by applyInOneTransaction. Ends early
  // when the projection stops at one of them. Answers the events left for a
  // later transaction (kLongestRunTransaction; none when `mayCut` is false).
  Future<std::vector<SequencedEvent>> applyRun(std::vector<SequencedEvent> events, bool mayCut = true);
  Future<std::vector<SequencedEvent>> applyInOneTransaction(std::vector<SequencedEvent> events, bool mayCut);
  struct RunProgress;
  // The body of applyInOneTransaction's write transaction; fails (so the
  // transaction rolls back) when an event fails, noting which in `progress`.
  Future<void> applyInsideTransaction(const std::vector<SequencedEvent>& events,
                                      std::shared_ptr<RunProgress> progress, bool mayCut);
  // Applies one event in the projection's own transaction; false when it
  // failed (the projection is then stopped at it).
  Future<bool> handleEvent(EventPtr event, std::int64_t position);
  // The actor's part of an applied event, once its writes are committed.
  void announceApplied(const SequencedEvent& applied);
  // Counts the event at `position` applied.
  Future<void> countApplied(std::int64_t position);
  // Stops at an event the projection failed to apply (or counts one more
  // failed try of it) and sets the timer of the next try.
  Future<void> stopAtFailedEvent(SequencedEvent failed, std::exception_ptr failure);
  // The timer's try of the failed event; once it goes through, the journal
  // is followed again from the event after it.
  Future<void> retryFailedEvent();
  // Drops the subscription without waiting for its pump to end.
  void letGoOfJournal();
  void publishStall();
  void resolveMatchingAwaiters(const EventPtr& event);
  void registerAwaiter(const AwaitEventApplied& request, ActorRefPtr sender);
  void resolveAwaiterTimeout(std::int64_t awaiterId);
  void cancelAwaits(const std::optional<std::string>& awaitId, ActorRefPtr sender);
  void recordFailure(const std::string& text);
  Future<void> enterErrorState(std::string text);
  Future<void> stop(ActorRefPtr sender);
  void failAllAwaiters(const char* reason);
  void closeStreams();

  // Writes the row (with the position when given); a failure becomes the
  // last error when `report` is set and is never passed on.
  Future<void> writeCheckpointRow(std::optional<std::int64_t> position, bool report = true);

  // The event the projection is stopped at, with what info() reports of it
  // and the current wait between tries.
  struct Stall {
    SequencedEvent event;
    ProjectionStall reported;
    Duration wait;
  };

  std::shared_ptr<Projection> projection_;
  std::shared_ptr<EventStream> eventStream_;
  std::shared_ptr<db::Database> checkpointDatabase_;
  std::shared_ptr<Subscription> subscription_;
  // The rest of a run whose transaction ran long, then the runs told after
  // it, in journal order; one ResumeRun waits in the mailbox while any is.
  std::deque<std::pair<std::vector<SequencedEvent>, std::weak_ptr<Subscription>>> held_;
  ProjectionStatus status_ = ProjectionStatus::running;
  std::int64_t lastSequence_ = 0;
  std::int64_t processed_ = 0;
  std::int64_t sinceCheckpoint_ = 0;
  DateTime lastUpdated_;
  std::optional<std::string> lastError_;
  // Set while stopped at a failed event.
  std::optional<Stall> stall_;
  std::vector<Awaiter> awaiters_;
  std::int64_t awaiterCounter_ = 0;
  StreamController<SequencedEvent> applied_;
  StreamController<std::optional<ProjectionStall>> stallChanges_;
};

}  // namespace qm::runtime
