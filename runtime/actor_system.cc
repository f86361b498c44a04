/*
 * Runs actors on one event loop: spawn registers a record under an id, runs preStart and opens the
 * mailbox, and a pump scheduled as a microtask starts handlers one message at a time.
 * scheduleMailbox, runPump and processMessage form a cycle, steered by the mailbox flags
 * scheduled_ and busy_. A handler's failure goes through supervise to the parent or to stopActor.
 * Coroutines hold Impl by shared pointer, so a handler still suspended when the facade is
 * destroyed can finish against live state.
 */
#include "runtime/actor_system.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/async/task_local.h"
#include "platform/log/errors.h"
#include "runtime/actor_timers.h"
#include "runtime/system_messages.h"

namespace qm::runtime {

// The bookkeeping of one actor id.
struct ActorRecord : std::enable_shared_from_this<ActorRecord> {
  std::string id;
  std::shared_ptr<LocalActorRef> ref;
  std::shared_ptr<Actor> instance;  // null between a failed restart and the stop
  // Kept for the record's whole life, because each restart calls it again. For a pool it builds
  // the router, not a worker.
  ActorFactory factory;
  std::shared_ptr<Mailbox> mailbox;
  std::optional<std::string> parentId;  // set for children of a supervisor
  bool started = false;                 // the incarnation's preStart has finished
  std::uint64_t sequence = 0;           // creation order
};

namespace {

// The context of one incarnation. It reaches the system weakly: an actor
// whose handler outlives its system gets a StateError, not a dangling system.
class IncarnationContext final : public ActorContext {
 public:
  IncarnationContext(std::shared_ptr<LocalActorRef> self, std::weak_ptr<LocalActorSystem::Impl> system)
      : self_(std::move(self)), system_(std::move(system)), timers_(self_) {}

  const std::shared_ptr<LocalActorRef>& self() const override { return self_; }
  LocalActorSystem& system() const override;
  const ActorRefPtr& sender() const override { return sender_; }
  TimerScheduler& timers() override { return timers_; }
  Future<std::shared_ptr<LocalActorRef>> spawn(std::string id, ActorFactory factory) override {
    return system().spawn(std::move(id), std::move(factory));
  }
  // Only the id is passed on, so the actor now registered under that id is restarted, whichever
  // reference was given.
  Future<void> restart(ActorRefPtr ref) override { return system().restartActor(ref->id()); }

  void setSender(ActorRefPtr sender) { sender_ = std::move(sender); }
  void disposeTimers() { timers_.dispose(); }

 private:
  // Must stay declared before timers_, which is built from it: members are initialized in
  // declaration order.
  std::shared_ptr<LocalActorRef> self_;
  std::weak_ptr<LocalActorSystem::Impl> system_;
  // Set for the message being handled and cleared when its handler and any supervision are done.
  // It stays null for a message that came without a LocalMessage envelope.
  ActorRefPtr sender_;
  KinnactTimerScheduler timers_;
};

// Quoted as a text value appears in an argument error.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// The shared state behind the facade. All of it is used on one loop's thread without locks, so the
// invariants only need to hold at suspension points and before calls into actor code.
struct LocalActorSystem::Impl final : MailboxScheduler, std::enable_shared_from_this<Impl> {
  // Null once the facade is destroyed, which can happen while suspended handlers still keep this
  // object alive.
  LocalActorSystem* facade;
  EventLoop* loop;
  AskConfig askConfig;
  std::shared_ptr<DeadLetterQueue> deadLetters;
  EventBus eventBus;
  ConsoleLogCollector logCollector;
  std::unordered_map<std::string, std::shared_ptr<ActorRecord>> records;
  std::uint64_t nextSequence = 0;
  // Holds a mailbox at most once, guarded by scheduled_: five tells to an idle actor give one
  // entry here and five messages in its mailbox.
  std::deque<std::shared_ptr<Mailbox>> ready;
  bool isShutdown = false;
  bool pumpScheduled = false;
  bool pumpRunning = false;

  Impl(LocalActorSystem* owner, const ActorSystemConfig& config)
      : facade(owner),
        loop(&EventLoop::currentOrThrow()),
        askConfig(config.askConfig),
        deadLetters(std::make_shared<DeadLetterQueue>(config.deadLetterCapacity)) {}

  // ---- the pump ----

  void scheduleMailbox(const std::shared_ptr<Mailbox>& mailbox) override {
    // A busy actor is rescheduled when its current message is done.
    if (mailbox->busy_ || mailbox->disposed_ || mailbox->scheduled_) return;
    // Set together with the push and cleared at the pop, so the flag says whether the mailbox is
    // in the ready queue.
    mailbox->scheduled_ = true;
    ready.push_back(mailbox);
    wakeUpPump();
  }

  void wakeUpPump() {
    // One pending microtask serves any number of tells. While the pump runs, its loop picks up new
    // entries by itself, so no second run is needed.
    if (pumpScheduled || pumpRunning || isShutdown) return;
    pumpScheduled = true;
    loop->scheduleMicrotask([self = shared_from_this()] {
      // Handlers run in the system's own task context, never in the
      // task-local values of whoever told the message.
      runDetachedFromTaskLocals([&self] { self->runPump(); });
    });
  }

  void runPump() {
    pumpScheduled = false;
    pumpRunning = true;
    while (!isShutdown && !ready.empty()) {
      std::shared_ptr<Mailbox> mailbox = std::move(ready.front());
      ready.pop_front();
      // Cleared before the checks below, so a mailbox skipped there can be queued again later.
      mailbox->scheduled_ = false;
      ActorRecord* record = mailbox->record_;
      // An actor still in preStart loses its place in the queue but not its messages;
      // startIncarnation schedules the mailbox again once preStart is done.
      if (mailbox->disposed_ || record == nullptr || !record->started || !record->instance) continue;
      if (mailbox->isEmpty()) continue;
      MessagePtr message = mailbox->dequeue();
      // Must be set before the handler starts: a handler that tells its own actor would otherwise
      // put the mailbox back and let a second message start beside it.
      mailbox->busy_ = true;
      // Started, not awaited: the next mailbox goes on while this handler waits.
      processMessage(shared_from_this(), std::move(mailbox), record->shared_from_this(), std::move(message));
    }
    pumpRunning = false;
  }

  static Future<void> processMessage(std::shared_ptr<Impl> self, std::shared_ptr<Mailbox> mailbox,
                                     std::shared_ptr<ActorRecord> record, MessagePtr message) {
    // The incarnation that takes the message keeps it to the end, even when a
    // restart or a stop replaces or drops it meanwhile.
    std::shared_ptr<Actor> actor = record->instance;
    // Taken from this incarnation, so the sender is set and cleared on its own context even if a
    // restart has since created another one.
    std::shared_ptr<ActorContext> context = actor->context_;
    auto* incarnation = static_cast<IncarnationContext*>(context.get());
    std::exception_ptr failure;
    try {
      // Calling onMessage inside the try catches a handler that throws before it returns a future
      // as well as one whose future fails.
      Future<void> handled;
      if (const auto* envelope = dynamic_cast<const LocalMessage*>(message.get())) {
        incarnation->setSender(envelope->sender());
        handled = actor->onMessage(envelope->payload());
      } else {
        handled = actor->onMessage(message);
      }
      co_await std::move(handled);
    } catch (...) {
      failure = std::current_exception();
    }
    // Runs outside the catch block, where co_await is not allowed. busy_ is still set, so the next
    // queued message waits until the failure has been dealt with.
    if (failure) co_await self->supervise(record, mailbox, failure);
    incarnation->setSender(nullptr);
    mailbox->busy_ = false;
    // Tells and restarts that came while busy_ was set did not queue the mailbox, so this is where
    // waiting messages get their next turn.
    if (!mailbox->isEmpty() && !mailbox->disposed_) self->scheduleMailbox(mailbox);
  }

  // Hands a failed actor to its supervising parent, or stops it. Never fails.
  Future<void> supervise(std::shared_ptr<ActorRecord> record, std::shared_ptr<Mailbox> mailbox,
                         std::exception_ptr failure) {
    // Keeps the system state alive across the supervisor's co_await.
    auto self = shared_from_this();
    // Stopped while its handler ran: nothing is left to supervise (and the id
    // may already belong to a new actor).
    if (mailbox->disposed_) co_return;
    std::shared_ptr<Actor> parent;
    if (record->parentId) {
      // The parent is looked up at the time of failure. If it is gone or has no instance, parent
      // stays null, the cast below gives null and the child is stopped.
      if (auto it = records.find(*record->parentId); it != records.end()) parent = it->second->instance;
    }
    std::exception_ptr supervisionFailure;
    try {
      if (auto* supervisor = dynamic_cast<SupervisorActor*>(parent.get())) {
        co_await supervisor->onChildFailure(record->ref);
      } else {
        stopActor(record->ref);
      }
    } catch (...) {
      supervisionFailure = std::current_exception();
    }
    if (supervisionFailure) {
      LogRecord entry;
      entry.level = LogLevel::error;
      entry.message = "Supervision of " + record->id + " failed after " + errorText(failure) + ": " +
                      errorText(supervisionFailure);
      entry.time = actorNow();
      entry.actor = record->ref;
      logCollector.record(entry);
      stopActor(record->ref);
    }
  }

  // ---- incarnations ----

  static Future<void> startIncarnation(std::shared_ptr<Impl> self, std::shared_ptr<ActorRecord> record,
                                       std::shared_ptr<Actor> instance) {
    // Set before preStart, which may already use the context. Each incarnation gets a fresh one,
    // and with it no sender and new timers.
    instance->context_ = std::make_shared<IncarnationContext>(record->ref, self);
    // An error here leaves started false and passes to the caller: spawn keeps the record
    // registered, restart stops the actor.
    co_await instance->preStart();
    // A stop or another restart while preStart ran leaves this incarnation out.
    if (record->instance != instance || record->mailbox->disposed_) co_return;
    record->started = true;
    if (!record->mailbox->isEmpty()) self->scheduleMailbox(record->mailbox);
  }

  // Ends an incarnation: its timers stop and its postStop starts, not awaited.
  static void endIncarnation(const std::shared_ptr<Actor>& instance) {
    // Null after a failed restart has already ended the old instance, so the stop that follows
    // does not run its postStop again.
    if (!instance) return;
    if (instance->context_) static_cast<IncarnationContext*>(instance->context_.get())->disposeTimers();
    // Without a loop (a system outliving its loop) postStop cannot run.
    if (EventLoop::current() != nullptr) runPostStop(instance);
  }

  // Takes the pointer by value, so the coroutine keeps the instance alive until postStop finishes,
  // although the record has let go of it.
  static Future<void> runPostStop(std::shared_ptr<Actor> instance) {
    try {
      co_await instance->postStop();
    } catch (...) {
      // A failing postStop never affects a stop or a restart.
    }
  }

  // Being a coroutine, it reports the throws below through the returned future. The id is
  // registered before preStart runs, so a second spawn of it fails even while the first is still
  // starting.
  static Future<SpawnedActor<Actor>> spawn(std::shared_ptr<Impl> self, std::string id, ActorFactory factory,
                                           std::optional<std::string> parentId) {
    if (self->isShutdown) throw StateError("Actor system is shutdown");
    if (id.empty()) throw ArgumentError("id", "must not be empty", quoted(id));
    if (self->records.count(id) != 0) throw ArgumentError("Actor with id " + id + " already exists");
    std::shared_ptr<Actor> instance = factory();
    if (!instance) throw ArgumentError("factory", "returned no actor", std::nullopt);

    auto record = std::make_shared<ActorRecord>();
    record->id = id;
    record->mailbox = std::make_shared<Mailbox>(id, self.get());
    // A plain back pointer, since the record owns the mailbox and a shared one would form a cycle.
    // stopActor clears it before the record can go away.
    record->mailbox->record_ = record.get();
    record->ref = std::make_shared<LocalActorRef>(id, record->mailbox, self->deadLetters, self->askConfig);
    record->instance = instance;
    record->factory = std::move(factory);
    record->parentId = std::move(parentId);
    record->sequence = self->nextSequence++;
    self->records.emplace(id, record);

    co_await startIncarnation(self, record, instance);
    co_return SpawnedActor<Actor>{std::move(instance), record->ref};
  }

  static Future<void> restart(std::shared_ptr<Impl> self, std::string id) {
    if (self->isShutdown) co_return;
    auto it = self->records.find(id);
    if (it == self->records.end()) co_return;
    std::shared_ptr<ActorRecord> record = it->second;
    // Closes the mailbox to the pump before the old instance goes. Mailbox, reference and sequence
    // stay, so queued messages survive and the actor keeps its place in the shutdown order.
    record->started = false;
    endIncarnation(std::exchange(record->instance, nullptr));
    std::exception_ptr failure;
    try {
      std::shared_ptr<Actor> instance = record->factory();
      if (!instance) throw StateError("Actor factory of " + id + " returned no actor");
      record->instance = instance;
      co_await startIncarnation(self, record, instance);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      self->stopActor(record->ref);
      std::rethrow_exception(failure);
    }
  }

  // ---- stopping ----

  void stopActor(const ActorRefPtr& ref) {
    const std::string& id = ref->id();
    auto it = records.find(id);
    if (it == records.end()) {
      deadLetters->enqueue(std::make_shared<LocalMessage>(
          std::make_shared<TextMessage>("Message to non-existent actor: " + id)));
      return;
    }
    // Holds the record past the erase below. The id may be a reference into the record's own ref,
    // so it must live that long too.
    std::shared_ptr<ActorRecord> record = it->second;
    // The instance is taken out before postStop starts, so a nested stop of the same id finds null
    // and cannot run postStop twice.
    endIncarnation(std::exchange(record->instance, nullptr));
    eventBus.cleanup(record->ref);
    record->mailbox->record_ = nullptr;
    record->ref->stop();
    // The watchers' tells may have changed the map; erase by id.
    records.erase(id);
  }

  void shutdownNow() {
    if (isShutdown) return;
    // Set first, so that postStop code run below can neither spawn new actors nor wake the pump.
    isShutdown = true;
    // A snapshot, because stopActor erases from the map and would invalidate an iteration over it.
    std::vector<std::shared_ptr<ActorRecord>> byAge;
    byAge.reserve(records.size());
    for (auto& [id, record] : records) byAge.push_back(record);
    std::sort(byAge.begin(), byAge.end(),
              [](const auto& a, const auto& b) { return a->sequence > b->sequence; });
    for (auto& record : byAge) {
      // Stopping one actor may have stopped another in the list. Without this check, stopActor
      // would leave a dead letter for the missing id.
      if (records.count(record->id) != 0 && records.at(record->id) == record) stopActor(record->ref);
    }
    records.clear();
    ready.clear();
    // Disposed last, since the stops above still use the event bus and may add dead letters.
    deadLetters->dispose();
    eventBus.dispose();
  }
};

LocalActorSystem& IncarnationContext::system() const {
  auto system = system_.lock();
  if (!system || system->facade == nullptr) throw StateError("Actor system is gone");
  return *system->facade;
}

// ---- LocalActorSystem ----

LocalActorSystem::LocalActorSystem(ActorSystemConfig config)
    : impl_(std::make_shared<Impl>(this, config)) {}

LocalActorSystem::~LocalActorSystem() {
  impl_->shutdownNow();
  // Cleared only after the stops, so postStop code that runs during them can still reach the
  // system through its context.
  impl_->facade = nullptr;
}

Future<std::shared_ptr<LocalActorRef>> LocalActorSystem::spawn(std::string id, ActorFactory factory,
                                                               std::optional<Pool> pool) {
  if (pool) {
    const Pool p = *pool;
    // The router factory owns the worker factory, so a restart of the router builds a new one from
    // the same pool settings.
    factory = [p, workerFactory = std::move(factory)]() -> std::shared_ptr<Actor> {
      return std::make_shared<RouterActor>(p, workerFactory);
    };
  }
  return refOnly(Impl::spawn(impl_, std::move(id), std::move(factory), std::nullopt));
}

Future<SpawnedActor<Actor>> LocalActorSystem::spawnInstance(std::string id, ActorFactory factory) {
  return Impl::spawn(impl_, std::move(id), std::move(factory), std::nullopt);
}

Future<std::shared_ptr<LocalActorRef>> LocalActorSystem::spawnChild(std::string parentId, std::string childId,
                                                                    ActorFactory factory) {
  // A slash would make ids ambiguous: parent "a" with child "b/c" and parent "a/b" with child "c"
  // would both give "a/b/c".
  if (childId.empty() || childId.find('/') != std::string::npos) {
    return makeFailedFuture<std::shared_ptr<LocalActorRef>>(std::make_exception_ptr(
        ArgumentError("childId", "must be a non-empty single path segment", quoted(childId))));
  }
  auto it = impl_->records.find(parentId);
  if (it == impl_->records.end() || dynamic_cast<SupervisorActor*>(it->second->instance.get()) == nullptr) {
    return makeFailedFuture<std::shared_ptr<LocalActorRef>>(
        std::make_exception_ptr(ArgumentError("parentId", "is not a live Supervisor", quoted(parentId))));
  }
  std::string id = parentId + "/" + childId;
  return refOnly(Impl::spawn(impl_, std::move(id), std::move(factory), std::move(parentId)));
}

Future<std::shared_ptr<LocalActorRef>> LocalActorSystem::refOnly(Future<SpawnedActor<Actor>> spawned) {
  SpawnedActor<Actor> s = co_await std::move(spawned);
  co_return std::move(s.ref);
}

Future<void> LocalActorSystem::stop(ActorRefPtr ref) {
  // A null reference is ignored. The returned future is ready at once and does not wait for
  // postStop to finish.
  if (!impl_->isShutdown && ref) impl_->stopActor(ref);
  return makeReadyFuture();
}

Future<void> LocalActorSystem::restartActor(std::string id) { return Impl::restart(impl_, std::move(id)); }

Future<void> LocalActorSystem::shutdown() {
  impl_->shutdownNow();
  return makeReadyFuture();
}

void LocalActorSystem::scheduleMailbox(const std::shared_ptr<Mailbox>& mailbox) { impl_->scheduleMailbox(mailbox); }

DeadLetterQueue& LocalActorSystem::deadLetterQueue() { return *impl_->deadLetters; }
EventBus& LocalActorSystem::eventBus() { return impl_->eventBus; }
ConsoleLogCollector& LocalActorSystem::logCollector() { return impl_->logCollector; }
const AskConfig& LocalActorSystem::askConfig() const { return impl_->askConfig; }
bool LocalActorSystem::isShutdown() const { return impl_->isShutdown; }

}  // namespace qm::runtime
