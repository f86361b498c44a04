#pragma once

// The event bus of an actor system: subscriptions of actors to message types,
// and a broadcast stream of the bus's own events. The system cleans a stopped
// actor out of the bus and disposes the bus at shutdown.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeindex>

#include "platform/async/broadcast.h"
#include "platform/log/datetime.h"
#include "runtime/actor_message.h"

namespace qm::runtime {

class LocalActorRef;

// The base of what the bus publishes on its stream.
class EventBusEvent {
 public:
  virtual ~EventBusEvent() = default;
  virtual std::string toString() const = 0;
};
using EventBusEventPtr = std::shared_ptr<const EventBusEvent>;

// Published when a stopped actor's subscriptions are removed.
class CleanupEvent : public EventBusEvent {
 public:
  CleanupEvent(std::shared_ptr<LocalActorRef> actor, std::size_t subscriptionsRemoved);
  const std::shared_ptr<LocalActorRef>& actor() const { return actor_; }
  std::size_t subscriptionsRemoved() const { return removed_; }
  const DateTime& time() const { return time_; }
  // "CleanupEvent(<reference>, <n> subscriptions)".
  std::string toString() const override;

 private:
  std::shared_ptr<LocalActorRef> actor_;
  std::size_t removed_;
  DateTime time_;
};

class EventBus {
 public:
  EventBus() = default;
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // Subscribes `actor` to messages of `type`.
  void subscribe(const std::shared_ptr<LocalActorRef>& actor, std::type_index type);
  // The actors subscribed to `type`.
  std::set<std::shared_ptr<LocalActorRef>> subscribers(std::type_index type) const;

  // Removes every subscription of `actor`; publishes a CleanupEvent when it
  // had any.
  void cleanup(const std::shared_ptr<LocalActorRef>& actor);
  // Forgets every subscription and closes the stream.
  void dispose();

  BroadcastStream<EventBusEventPtr> events() const { return events_.stream(); }

 private:
  std::map<std::type_index, std::set<std::shared_ptr<LocalActorRef>>> subscribers_;
  std::map<std::shared_ptr<LocalActorRef>, std::set<std::type_index>> subscriptions_;
  StreamController<EventBusEventPtr> events_;
};

}  // namespace qm::runtime
