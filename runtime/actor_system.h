#pragma once

// The in-process actor system of one event loop.
//
// A system creates actors from factories under unique string ids, queues the
// messages told to them in per-actor mailboxes and delivers them through one
// message pump: a mailbox leaves the ready queue when one of its messages is
// taken and goes back to its end when that message is done, so ready actors
// take turns one message each. The pump starts a handler without waiting for
// it, so handlers of different actors interleave at their suspension points,
// while one actor never handles two messages at once.
//
// A failing pool worker is restarted by its router; any other actor whose
// handler fails is stopped. shutdown() stops every actor, last created first.
//
// A system lives on the event loop of the thread that made it and never
// crosses it. Destroy it on that thread, before the loop; destroying it stops
// whatever is still registered, as shutdown() does. Handlers still running at
// shutdown finish on their own.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runtime/actor.h"
#include "platform/async/future.h"
#include "runtime/actor_event_bus.h"
#include "runtime/actor_log.h"
#include "runtime/actor_ref.h"
#include "runtime/actor_router.h"

namespace qm::runtime {

struct ActorSystemConfig {
  AskConfig askConfig;
  std::size_t deadLetterCapacity = DeadLetterQueue::kDefaultCapacity;
};

// The interface of actor systems.
class ActorSystem {
 public:
  virtual ~ActorSystem() = default;
  virtual Future<std::shared_ptr<LocalActorRef>> spawn(std::string id, ActorFactory factory,
                                                       std::optional<Pool> pool = std::nullopt) = 0;
  virtual Future<void> stop(ActorRefPtr ref) = 0;
  virtual Future<void> shutdown() = 0;
};

template <class A>
struct SpawnedActor {
  std::shared_ptr<A> actor;
  std::shared_ptr<LocalActorRef> ref;
};

class LocalActorSystem : public ActorSystem {
 public:
  // Starts the message pump on the calling thread's event loop.
  explicit LocalActorSystem(ActorSystemConfig config = {});
  // Stops whatever is still registered (as shutdown does).
  ~LocalActorSystem() override;
  LocalActorSystem(const LocalActorSystem&) = delete;
  LocalActorSystem& operator=(const LocalActorSystem&) = delete;

  // Spawns the factory's actor under `id` (with `pool`: a RouterActor under
  // `id` whose workers come from the factory) and completes once its preStart
  // has finished. Fails with StateError "Actor system is shutdown" after
  // shutdown, ArgumentError for an empty id or one in use, and with preStart's
  // own error (the id then stays registered, not started, until stopped).
  Future<std::shared_ptr<LocalActorRef>> spawn(std::string id, ActorFactory factory,
                                               std::optional<Pool> pool = std::nullopt) override;

  // As spawn without a pool, also handing back the created instance.
  template <class A>
  Future<SpawnedActor<A>> spawnAndGetActor(std::string id, std::function<std::shared_ptr<A>()> factory) {
    return castSpawned<A>(spawnInstance(std::move(id), [factory = std::move(factory)]() -> std::shared_ptr<Actor> {
      return factory();
    }));
  }
  Future<SpawnedActor<Actor>> spawnInstance(std::string id, ActorFactory factory);

  // Spawns a child of the supervisor `parentId` under "<parentId>/<childId>";
  // the child's handler failures go to the supervisor's onChildFailure.
  Future<std::shared_ptr<LocalActorRef>> spawnChild(std::string parentId, std::string childId,
                                                    ActorFactory factory);

  // Stops the actor now registered under the reference's id (also when the
  // reference is from an earlier incarnation of that id). Stopping an id the
  // system does not hold leaves a dead letter. Does nothing after shutdown.
  Future<void> stop(ActorRefPtr ref) override;

  // Stops every actor, last created first. Only the first call acts.
  Future<void> shutdown() override;

  // Queues a mailbox for the pump (called by Mailbox::enqueue).
  void scheduleMailbox(const std::shared_ptr<Mailbox>& mailbox);

  DeadLetterQueue& deadLetterQueue();
  EventBus& eventBus();
  ConsoleLogCollector& logCollector();
  const AskConfig& askConfig() const;
  bool isShutdown() const;

  // Restarts the actor registered under `id` with a new instance from its
  // factory (what ActorContext::restart does); the reference and the queued
  // messages stay. Does nothing after shutdown or for an unknown id; when
  // the new instance fails to start, the actor is stopped and the error is
  // passed on.
  Future<void> restartActor(std::string id);

  struct Impl;

 private:
  template <class A>
  static Future<SpawnedActor<A>> castSpawned(Future<SpawnedActor<Actor>> spawned) {
    SpawnedActor<Actor> s = co_await spawned;
    co_return SpawnedActor<A>{std::dynamic_pointer_cast<A>(s.actor), std::move(s.ref)};
  }

  static Future<std::shared_ptr<LocalActorRef>> refOnly(Future<SpawnedActor<Actor>> spawned);

  std::shared_ptr<Impl> impl_;
};

}  // namespace qm::runtime
