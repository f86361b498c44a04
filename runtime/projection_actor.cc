#include "runtime/projection_actor.h"

#include <algorithm>
#include <coroutine>
#include <functional>
#include <utility>

#include "platform/async/stream.h"
#include "platform/log/errors.h"
#include "runtime/actor_ref.h"
#include "runtime/actor_system.h"
#include "runtime/actor_timers.h"
#include "runtime/db_write_scope.h"
#include "runtime/journal_records.h"
#include "runtime/message_dispatch.h"
#include "runtime/message_family.h"

namespace qm::runtime {

// The running subscription to the journal: a pump that reads the event stream
// and tells the events the projection wants to the actor.
//
// The pump reads in rounds of at most kMaxEventsInFlight journal events.
// The wanted events it reads without waiting go to the actor as one run:
// the run is told when the round is full, when the stream has to wait for
// its next event (the journal's tail: live events come one to a run) and at
// the stream's end. After a round it waits until the actor has handled every
// event it was told and then gives the loop a turn before it reads on. So the mailbox never
// holds more than one round of journal events, the journal's reader keeps
// one page in memory, and whatever else reaches the actor during a long
// rebuild (an info request, an await, a stop, a timer, a message from
// another thread) is handled after at most one round, or sooner: after the
// run's transaction that reached kLongestRunTransaction.
struct ProjectionActor::Subscription {
  Stream<SequencedEvent> stream;
  bool cancelled = false;
  Future<void> done;
  // Events told to the actor and not yet handled by it.
  std::int64_t inFlight = 0;
  // Pending while the pump waits for inFlight to reach zero.
  std::optional<Completer<void>> drained;

  void cancel() {
    cancelled = true;
    stream.cancel();
    wakePump();
  }

  // The actor has handled `count` events the pump told it.
  void eventsHandled(std::int64_t count) {
    inFlight = std::max<std::int64_t>(0, inFlight - count);
    if (inFlight == 0) wakePump();
  }

  // Completes once the actor has handled every event told so far.
  Future<void> allHandled() {
    if (inFlight == 0 || cancelled) return makeReadyFuture();
    if (!drained) drained.emplace();
    return drained->future();
  }

  void wakePump() {
    if (!drained) return;
    Completer<void> waiting = std::move(*drained);
    drained.reset();
    waiting.complete();
  }
};

namespace {

// Told by the pump: consecutive events that passed the type filter, in
// journal order. Names its subscription, whose round they count in until
// handled.
class EventsReceived final : public MessageOf<EventsReceived> {
 public:
  EventsReceived(std::vector<SequencedEvent> events, std::weak_ptr<ProjectionActor::Subscription> subscription)
      : events(std::move(events)), subscription(std::move(subscription)) {}
  std::vector<SequencedEvent> events;
  std::weak_ptr<ProjectionActor::Subscription> subscription;
};

// Awaits `inner` (an awaiter), calling `beforeWaiting` when it is about to
// suspend: the awaited value was not there at once.
template <class Inner, class F>
struct NoticingWait {
  Inner inner;
  F& beforeWaiting;

  bool await_ready() { return inner.await_ready(); }
  bool await_suspend(std::coroutine_handle<> waiter) {
    const bool waits = inner.await_suspend(waiter);
    if (waits) beforeWaiting();
    return waits;
  }
  decltype(auto) await_resume() { return inner.await_resume(); }
};

// Told by the pump: the event stream failed.
class StreamError final : public MessageOf<StreamError> {
 public:
  explicit StreamError(std::exception_ptr error) : error(std::move(error)) {}
  std::exception_ptr error;
};

// Told by an awaiter's timer.
class AwaitTimeout final : public MessageOf<AwaitTimeout> {
 public:
  explicit AwaitTimeout(std::int64_t awaiterId) : awaiterId(awaiterId) {}
  std::int64_t awaiterId;
};

// Told by the retry timer: time for the next try of the failed event.
class RetryFailedEvent final : public MessageOf<RetryFailedEvent> {};

// Told by the actor itself: the first held run goes on.
class ResumeRun final : public MessageOf<ResumeRun> {};

std::string timerKey(std::int64_t awaiterId) { return "await-" + std::to_string(awaiterId); }

constexpr const char* kRetryTimerKey = "retry-failed-event";

Future<void> pump(std::shared_ptr<ProjectionActor::Subscription> subscription, std::shared_ptr<LocalActorRef> self,
                  std::set<std::type_index> types) {
  std::exception_ptr error;
  std::vector<SequencedEvent> run;
  auto tellRun = [&run, &subscription, &self] {
    if (run.empty() || subscription->cancelled) return;
    subscription->inFlight += static_cast<std::int64_t>(run.size());
    self->tell(std::make_shared<EventsReceived>(std::exchange(run, {}), subscription));
  };
  try {
    std::int64_t readThisRound = 0;
    while (!subscription->cancelled) {
      if (readThisRound == ProjectionActor::kMaxEventsInFlight) {
        tellRun();
        readThisRound = 0;
        Future<void> handled = subscription->allHandled();
        co_await handled;
        if (subscription->cancelled) break;
        // A turn of the loop: its tasks and timers run before the next round.
        Future<void> nextTurn = delay(Duration());
        co_await nextTurn;
        if (subscription->cancelled) break;
      }
      // Named: GCC 12 may destroy a temporary of a co_await expression twice.
      NoticingWait<decltype(subscription->stream.next()), decltype(tellRun)> reading{subscription->stream.next(),
                                                                                     tellRun};
      std::optional<SequencedEvent> item = co_await reading;
      if (!item || subscription->cancelled) break;
      ++readThisRound;
      const Event* event = item->first.get();
      if (event != nullptr && types.count(std::type_index(typeid(*event))) != 0) run.push_back(std::move(*item));
    }
  } catch (...) {
    error = std::current_exception();
  }
  // The events read before the end (or the failure) come first.
  tellRun();
  if (error && !subscription->cancelled) self->tell(std::make_shared<StreamError>(error));
}

struct CheckpointFields {
  std::string projectionId;
  std::optional<std::int64_t> position;
  ProjectionStatus status = ProjectionStatus::running;
  std::optional<std::string> lastError;
  DateTime lastUpdated;
  std::int64_t processed = 0;
};

// Finds or creates the projection's row and stores the fields in one write
// transaction. Owns everything it uses, so it may outlive the actor.
Future<void> writeRow(std::shared_ptr<db::Database> database, CheckpointFields fields) {
  auto body = [database, fields]() -> Future<void> {
    try {
      auto rows = projectionCheckpoints(*database);
      std::optional<ProjectionCheckpoint> found =
          rows.findFirst(ProjectionCheckpoint::projectionIdEqualTo(rows, fields.projectionId));
      ProjectionCheckpoint row = found ? std::move(*found) : ProjectionCheckpoint::create(fields.projectionId);
      if (fields.position) row.lastProcessedSequence = *fields.position;
      row.status = fields.status;
      row.lastError = fields.lastError;
      row.lastUpdated = fields.lastUpdated;
      row.eventsProcessed = fields.processed;
      rows.put(row);
      return makeReadyFuture();
    } catch (...) {
      return makeFailedFuture<void>(std::current_exception());
    }
  };
  Future<void> written = database->writeTxn(std::move(body));
  co_await written;
}

}  // namespace

ProjectionActor::ProjectionActor(std::shared_ptr<Projection> projection, std::shared_ptr<EventStream> eventStream,
                                 std::shared_ptr<db::Database> checkpointDatabase)
    : projection_(std::move(projection)),
      eventStream_(std::move(eventStream)),
      checkpointDatabase_(std::move(checkpointDatabase)),
      lastUpdated_(actorNow()) {
  if (projection_ == nullptr) throw ArgumentError("projection", "Must not be null", std::nullopt);
  if (eventStream_ == nullptr) throw ArgumentError("eventStream", "Must not be null", std::nullopt);
}

ProjectionActor::~ProjectionActor() {
  if (subscription_) subscription_->cancel();
}

ProjectionInfo ProjectionActor::info() const {
  ProjectionInfo info{projection_->projectionId(), status_, lastSequence_, processed_};
  if (stall_) info.stall = stall_->reported;
  return info;
}

Future<std::int64_t> ProjectionActor::loadCheckpoint() {
  if (!checkpointDatabase_) co_return co_await projection_->getCheckpoint();
  auto rows = projectionCheckpoints(*checkpointDatabase_);
  std::optional<ProjectionCheckpoint> row =
      rows.findFirst(ProjectionCheckpoint::projectionIdEqualTo(rows, projection_->projectionId()));
  co_return row ? row->lastProcessedSequence : 0;
}

Future<void> ProjectionActor::preStart() { return startFromCheckpoint(); }

Future<void> ProjectionActor::startFromCheckpoint() {
  std::int64_t position = 0;
  std::exception_ptr failure;
  try {
    position = co_await loadCheckpoint();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await enterErrorState(errorText(failure));
    co_return;
  }
  lastSequence_ = position;
  status_ = ProjectionStatus::running;
  lastError_.reset();
  lastUpdated_ = actorNow();
  co_await writeCheckpointRow(std::nullopt);
  subscribe(position);
}

void ProjectionActor::subscribe(std::int64_t afterPosition) {
  std::vector<std::type_index> wanted = projection_->interestedEventTypes();
  std::set<std::type_index> types(wanted.begin(), wanted.end());
  subscription_ = std::make_shared<Subscription>();
  subscription_->stream = eventStream_->allEventsWithSequence(afterPosition);
  subscription_->done = pump(subscription_, context().self(), std::move(types));
}

Future<void> ProjectionActor::onMessage(MessagePtr message) {
  // Anything else (no payload included) is ignored.
  if (message == nullptr) return makeReadyFuture();
  static const auto table =
      MessageTable<Future<void>(ProjectionActor&)>(UnknownMessage::ignored)
          .on<EventsReceived>([](ProjectionActor& self, const EventsReceived& m) {
            return self.applyReceived(m.events, m.subscription);
          })
          .on<StreamError>([](ProjectionActor& self, const StreamError& m) {
            self.recordFailure(errorText(m.error));
            return self.writeCheckpointRow(std::nullopt);
          })
          .on<RetryFailedEvent>([](ProjectionActor& self, const RetryFailedEvent&) { return self.retryFailedEvent(); })
          .on<ResumeRun>([](ProjectionActor& self, const ResumeRun&) { return self.resumeHeld(); })
          .on<AwaitTimeout>([](ProjectionActor& self, const AwaitTimeout& m) {
            self.resolveAwaiterTimeout(m.awaiterId);
            return makeReadyFuture();
          })
          .on<AwaitEventApplied>([](ProjectionActor& self, const AwaitEventApplied& m) {
            self.registerAwaiter(m, self.context().sender());
            return makeReadyFuture();
          })
          .on<CancelEventAwait>([](ProjectionActor& self, const CancelEventAwait& m) {
            self.cancelAwaits(m.awaitId(), self.context().sender());
            return makeReadyFuture();
          })
          .on<GetProjectionInfo>([](ProjectionActor& self, const GetProjectionInfo&) {
            if (const ActorRefPtr& sender = self.context().sender()) {
              sender->tell(std::make_shared<ProjectionInfoResponse>(self.info()));
            }
            return makeReadyFuture();
          })
          .on<StopProjection>([](ProjectionActor& self, const StopProjection&) {
            return self.stop(self.context().sender());
          });
  return table.dispatch(*this, *message);
}

Future<void> ProjectionActor::applyReceived(std::vector<SequencedEvent> events, std::weak_ptr<Subscription> from) {
  if (!held_.empty()) {
    // The rest of an earlier run goes first.
    held_.emplace_back(std::move(events), std::move(from));
    co_return;
  }
  Future<bool> applying = applyTold(std::move(events), std::move(from));
  co_await applying;
}

Future<bool> ProjectionActor::applyTold(std::vector<SequencedEvent> events, std::weak_ptr<Subscription> from) {
  std::shared_ptr<Subscription> subscription = from.lock();
  // Told before the actor let go of the journal at a failed event: these
  // stay in the journal and are read again once that event is applied.
  if (!subscription || subscription != subscription_) co_return false;
  const auto count = static_cast<std::int64_t>(events.size());
  Future<std::vector<SequencedEvent>> applying = applyRun(std::move(events));
  std::vector<SequencedEvent> rest = co_await std::move(applying);
  if (!rest.empty() && subscription == subscription_) {
    // Its transaction ran long: the rest after the messages waiting now.
    const auto left = static_cast<std::int64_t>(rest.size());
    held_.emplace_front(std::move(rest), std::move(from));
    context().self()->tell(std::make_shared<ResumeRun>());
    subscription->eventsHandled(count - left);
    co_return true;
  }
  // Its round may go on.
  subscription->eventsHandled(count);
  co_return false;
}

Future<void> ProjectionActor::resumeHeld() {
  if (held_.empty()) co_return;
  auto [events, from] = std::move(held_.front());
  held_.pop_front();
  Future<bool> applying = applyTold(std::move(events), std::move(from));
  const bool heldAgain = co_await applying;
  if (!heldAgain && !held_.empty()) context().self()->tell(std::make_shared<ResumeRun>());
}

Future<std::vector<SequencedEvent>> ProjectionActor::applyRun(std::vector<SequencedEvent> events, bool mayCut) {
  // A live event alone takes this road too: its rows are made again from
  // the journal after a crash, so its commit need not wait for the disk.
  if (!events.empty() && checkpointDatabase_) {
    Future<std::vector<SequencedEvent>> applying = applyInOneTransaction(std::move(events), mayCut);
    co_return co_await std::move(applying);
  }
  for (auto& [event, position] : events) {
    Future<bool> handling = handleEvent(std::move(event), position);
    if (!co_await handling) break;
  }
  co_return std::vector<SequencedEvent>{};
}

// What a run's transaction got through: the events applied so far, and the
// one that failed.
struct ProjectionActor::RunProgress {
  std::vector<SequencedEvent> applied;
  std::optional<std::size_t> failedAt;
  std::exception_ptr failure;
  // The first event left for a later transaction, when it ran long.
  std::optional<std::size_t> cutAt;
};

Future<std::vector<SequencedEvent>> ProjectionActor::applyInOneTransaction(std::vector<SequencedEvent> events,
                                                                           bool mayCut) {
  // The counters move as the events are applied (the checkpoint rows written
  // inside the transaction need them) and go back when it rolls back.
  const std::int64_t lastSequence = lastSequence_;
  const std::int64_t processed = processed_;
  const std::int64_t sinceCheckpoint = sinceCheckpoint_;
  const DateTime lastUpdated = lastUpdated_;
  auto progress = std::make_shared<RunProgress>();
  auto run = std::make_shared<const std::vector<SequencedEvent>>(std::move(events));
  std::function<Future<void>()> body = [this, run, progress, mayCut] {
    return applyInsideTransaction(*run, progress, mayCut);
  };
  // The run's rows and its checkpoint are made again from the journal after
  // a crash, so its commit need not wait for the disk: a power cut loses the
  // run whole (rows and checkpoint together), and it is applied again.
  Future<void> committing = checkpointDatabase_->writeTxnRebuildable(std::move(body));
  std::exception_ptr failure;
  try {
    co_await committing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    for (const SequencedEvent& applied : progress->applied) announceApplied(applied);
    if (!progress->cutAt) co_return std::vector<SequencedEvent>{};
    co_return std::vector<SequencedEvent>(run->begin() + static_cast<std::ptrdiff_t>(*progress->cutAt), run->end());
  }

  lastSequence_ = lastSequence;
  processed_ = processed;
  sinceCheckpoint_ = sinceCheckpoint;
  lastUpdated_ = lastUpdated;
  projection_->writesRolledBack();
  if (!progress->failedAt) {
    // The transaction itself failed (its begin, a checkpoint, the commit):
    // every event again, each on its own, up to one that fails.
    for (const auto& [event, position] : *run) {
      Future<bool> handling = handleEvent(event, position);
      if (!co_await handling) break;
    }
    co_return std::vector<SequencedEvent>{};
  }
  const auto failedAt = static_cast<std::ptrdiff_t>(*progress->failedAt);
  std::vector<SequencedEvent> before(run->begin(), run->begin() + failedAt);
  if (!before.empty()) {
    // Whole this time: the failing event comes right after them.
    Future<std::vector<SequencedEvent>> again = applyRun(std::move(before), false);
    co_await std::move(again);
    // Stopped at an earlier event already.
    if (stall_) co_return std::vector<SequencedEvent>{};
  }
  // The events after it are not applied: they stay in the journal.
  Future<void> stopping = stopAtFailedEvent((*run)[failedAt], progress->failure);
  co_await stopping;
  co_return std::vector<SequencedEvent>{};
}

Future<void> ProjectionActor::applyInsideTransaction(const std::vector<SequencedEvent>& events,
                                                     std::shared_ptr<RunProgress> progress, bool mayCut) {
  const DateTime started = actorNow();
  projection_->runStarts();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (mayCut && i > 0 && actorNow() - started >= kLongestRunTransaction) {
      progress->cutAt = i;
      break;
    }
    const auto& [event, position] = events[i];
    bool applied = false;
    std::exception_ptr failure;
    try {
      applied = co_await projection_->handleAt(event, position);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      progress->failedAt = i;
      progress->failure = failure;
      // Rolls the whole run back.
      std::rethrow_exception(failure);
    }
    if (!applied) continue;
    Future<void> counting = countApplied(position);
    co_await counting;
    progress->applied.push_back(events[i]);
  }
  // What the projection held back lands in this transaction; a failure
  // here rolls the run back like a failed event's.
  Future<void> ending = projection_->runEnds();
  co_await ending;
}

Future<bool> ProjectionActor::handleEvent(EventPtr event, std::int64_t position) {
  bool applied = false;
  std::exception_ptr failure;
  try {
    applied = co_await projection_->handleAt(event, position);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Future<void> stopping = stopAtFailedEvent(SequencedEvent(std::move(event), position), failure);
    co_await stopping;
    co_return false;
  }
  if (!applied) co_return true;
  Future<void> counting = countApplied(position);
  co_await counting;
  announceApplied(SequencedEvent(std::move(event), position));
  co_return true;
}

Future<void> ProjectionActor::countApplied(std::int64_t position) {
  lastSequence_ = position;
  ++processed_;
  ++sinceCheckpoint_;
  lastUpdated_ = actorNow();
  if (sinceCheckpoint_ >= kCheckpointInterval) {
    co_await writeCheckpointRow(lastSequence_);
    sinceCheckpoint_ = 0;
  }
}

void ProjectionActor::announceApplied(const SequencedEvent& applied) {
  resolveMatchingAwaiters(applied.first);
  if (!applied_.isClosed()) applied_.add(applied);
}

Future<void> ProjectionActor::stopAtFailedEvent(SequencedEvent failed, std::exception_ptr failure) {
  const std::string text = errorText(failure);
  const std::int64_t position = failed.second;
  if (stall_ && stall_->reported.failedSequence == position) {
    // One more failed try: wait twice as long, up to the longest wait.
    stall_->wait = std::min(stall_->wait * 2, kLongestRetryWait);
    ++stall_->reported.tries;
  } else {
    letGoOfJournal();
    std::string eventType = failed.first ? failed.first->typeName() : std::string();
    stall_ = Stall{std::move(failed), ProjectionStall{position, text, 1, DateTime(), std::move(eventType)},
                   kFirstRetryWait};
  }
  status_ = ProjectionStatus::error;
  recordFailure(text);
  stall_->reported.error = text;
  stall_->reported.nextTryAt = lastUpdated_ + stall_->wait;
  context().timers().startSingleTimer(kRetryTimerKey, std::make_shared<RetryFailedEvent>(), stall_->wait);
  publishStall();
  // The row keeps its position, short of the failed event.
  co_await writeCheckpointRow(std::nullopt);
}

Future<void> ProjectionActor::retryFailedEvent() {
  if (!stall_) co_return;
  const SequencedEvent failed = stall_->event;
  Future<bool> trying = handleEvent(failed.first, failed.second);
  if (!co_await trying) co_return;
  // Through: the wait starts from the first again at the next failure, and
  // the events after it are read from the journal.
  stall_.reset();
  status_ = ProjectionStatus::running;
  lastUpdated_ = actorNow();
  publishStall();
  Future<void> writing = writeCheckpointRow(std::nullopt);
  co_await writing;
  if (status_ == ProjectionStatus::running && !subscription_) subscribe(failed.second);
}

void ProjectionActor::letGoOfJournal() {
  if (auto subscription = std::move(subscription_)) subscription->cancel();
}

void ProjectionActor::publishStall() {
  if (stallChanges_.isClosed()) return;
  stallChanges_.add(stall_ ? std::optional<ProjectionStall>(stall_->reported) : std::nullopt);
}

void ProjectionActor::resolveMatchingAwaiters(const EventPtr& event) {
  std::vector<Awaiter> matched;
  std::vector<Awaiter> kept;
  for (auto& awaiter : awaiters_) {
    bool matches = false;
    try {
      matches = awaiter.predicate && awaiter.predicate(event);
    } catch (...) {
      matches = false;  // a failing predicate does not match
    }
    (matches ? matched : kept).push_back(std::move(awaiter));
  }
  awaiters_ = std::move(kept);
  for (const auto& awaiter : matched) {
    context().timers().cancel(timerKey(awaiter.id));
    awaiter.replyTo->tell(std::make_shared<EventAppliedResponse>());
  }
}

void ProjectionActor::registerAwaiter(const AwaitEventApplied& request, ActorRefPtr sender) {
  if (!sender) return;
  const std::int64_t id = ++awaiterCounter_;
  awaiters_.push_back(Awaiter{id, request.predicate(), std::move(sender), request.awaitId()});
  context().timers().startSingleTimer(timerKey(id), std::make_shared<AwaitTimeout>(id), request.timeout());
}

void ProjectionActor::resolveAwaiterTimeout(std::int64_t awaiterId) {
  auto it = std::find_if(awaiters_.begin(), awaiters_.end(), [&](const Awaiter& a) { return a.id == awaiterId; });
  if (it == awaiters_.end()) return;  // answered or cancelled already
  ActorRefPtr replyTo = std::move(it->replyTo);
  awaiters_.erase(it);
  replyTo->tell(std::make_shared<AwaitFailed>(AwaitFailed::kTimeout));
}

void ProjectionActor::cancelAwaits(const std::optional<std::string>& awaitId, ActorRefPtr sender) {
  std::vector<Awaiter> removed;
  std::vector<Awaiter> kept;
  for (auto& awaiter : awaiters_) (awaiter.awaitId == awaitId ? removed : kept).push_back(std::move(awaiter));
  awaiters_ = std::move(kept);
  for (const auto& awaiter : removed) {
    context().timers().cancel(timerKey(awaiter.id));
    awaiter.replyTo->tell(std::make_shared<AwaitFailed>(AwaitFailed::kCancelled));
  }
  if (sender) sender->tell(std::make_shared<EventAwaitCancelled>());
}

void ProjectionActor::recordFailure(const std::string& text) {
  lastError_ = text;
  lastUpdated_ = actorNow();
}

Future<void> ProjectionActor::enterErrorState(std::string text) {
  status_ = ProjectionStatus::error;
  recordFailure(text);
  co_await writeCheckpointRow(std::nullopt, false);
}

Future<void> ProjectionActor::stop(ActorRefPtr sender) {
  if (auto subscription = std::move(subscription_)) {
    subscription->cancel();
    co_await subscription->done;
  }
  context().timers().cancel(kRetryTimerKey);
  status_ = ProjectionStatus::stopped;
  lastUpdated_ = actorNow();
  co_await writeCheckpointRow(lastSequence_);
  sinceCheckpoint_ = 0;
  failAllAwaiters(AwaitFailed::kStopped);
  closeStreams();
  if (sender) sender->tell(std::make_shared<StoppedAck>());
  ActorRefPtr self = context().self();
  co_await context().system().stop(std::move(self));
}

Future<void> ProjectionActor::postStop() {
  if (auto subscription = std::move(subscription_)) subscription->cancel();
  if (hasContext()) context().timers().cancel(kRetryTimerKey);
  if (status_ != ProjectionStatus::stopped) {
    status_ = ProjectionStatus::stopped;
    lastUpdated_ = actorNow();
    sinceCheckpoint_ = 0;
    if (checkpointDatabase_) {
      // Started, not awaited; a failure is of no use to anyone now.
      writeRow(checkpointDatabase_, CheckpointFields{projection_->projectionId(), lastSequence_, status_,
                                                     lastError_, lastUpdated_, processed_});
    }
  }
  failAllAwaiters(AwaitFailed::kStopped);
  closeStreams();
  return makeReadyFuture();
}

void ProjectionActor::failAllAwaiters(const char* reason) {
  std::vector<Awaiter> all = std::move(awaiters_);
  awaiters_.clear();
  for (const auto& awaiter : all) {
    if (hasContext()) context().timers().cancel(timerKey(awaiter.id));
    awaiter.replyTo->tell(std::make_shared<AwaitFailed>(reason));
  }
}

void ProjectionActor::closeStreams() {
  if (!applied_.isClosed()) applied_.close();
  if (!stallChanges_.isClosed()) stallChanges_.close();
}

Future<void> ProjectionActor::writeCheckpointRow(std::optional<std::int64_t> position, bool report) {
  if (!checkpointDatabase_) co_return;
  Future<void> written = writeRow(checkpointDatabase_, CheckpointFields{projection_->projectionId(), position, status_,
                                                                        lastError_, lastUpdated_, processed_});
  std::exception_ptr failure;
  try {
    co_await written;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && report) lastError_ = errorText(failure);
}

}  // namespace qm::runtime
