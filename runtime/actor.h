#pragma once

// The base of every actor and the context it is given.
//
// An actor handles one message at a time: the system delivers the next message
// of an actor only after the previous `onMessage` has finished, while the
// handlers of different actors interleave at their suspension points (every
// co_await). Subclasses override the hooks below; each returns a Future, so a
// hook may await before it finishes.
//
// Building on these hooks: an actor that must rebuild its state before it
// takes any message does so in preStart (the system waits for it and only
// queues what is told meanwhile); one that must not interleave the awaits of
// two of its own operations needs nothing extra for its messages (they never
// overlap) but may serialise other entry points with an AsyncMutex. The
// system keeps the instance alive while any of its hooks runs.

#include <functional>
#include <memory>
#include <string>

#include "platform/async/future.h"
#include "runtime/actor_message.h"

namespace qm::runtime {

class Actor;
class LocalActorRef;
class LocalActorSystem;
class TimerScheduler;

// Makes a new instance of an actor; called once per incarnation (again on
// every restart).
using ActorFactory = std::function<std::shared_ptr<Actor>()>;

// What an actor's incarnation is given by its system.
class ActorContext {
 public:
  virtual ~ActorContext() = default;

  // The actor's own reference (the same reference across restarts).
  virtual const std::shared_ptr<LocalActorRef>& self() const = 0;
  // The owning system.
  virtual LocalActorSystem& system() const = 0;
  // The sender of the message being handled; null between messages and when
  // the message was told without one.
  virtual const ActorRefPtr& sender() const = 0;
  // The incarnation's keyed timers; disposed when the incarnation ends.
  virtual TimerScheduler& timers() = 0;
  // Same as LocalActorSystem::spawn without a pool.
  virtual Future<std::shared_ptr<LocalActorRef>> spawn(std::string id, ActorFactory factory) = 0;
  // Restarts the actor behind the reference with a new instance from its
  // factory; the reference and the queued messages stay.
  virtual Future<void> restart(ActorRefPtr ref) = 0;
};

class Actor {
 public:
  Actor() = default;
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;
  virtual ~Actor() = default;

  // Set by the system before preStart runs; reading it earlier throws a
  // StateError (a programming error).
  ActorContext& context() const;
  bool hasContext() const { return context_ != nullptr; }

  // Runs before the incarnation receives any message; the system waits for
  // it, and messages told meanwhile are queued. A failure here fails the
  // spawn (or the restart). Default: nothing.
  virtual Future<void> preStart();

  // Handles one delivered message: the envelope's payload (null when the
  // envelope carries none). The next message of this actor is delivered only
  // after the returned future completes. A failure hands the actor to its
  // supervising parent, which restarts it, or, without one, stops it.
  virtual Future<void> onMessage(MessagePtr message) = 0;

  // Started when the incarnation is stopped or replaced by a restart; the
  // system does not wait for it, and a failure here is ignored. The instance
  // is kept alive until it finishes. Default: nothing.
  virtual Future<void> postStop();

 private:
  friend class LocalActorSystem;
  std::shared_ptr<ActorContext> context_;
};

}  // namespace qm::runtime
