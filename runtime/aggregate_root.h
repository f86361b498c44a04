#pragma once

// The persistent actor every aggregate extends. It keeps an immutable state
// of type S (null until first set), journals under "<aggregateType>_<id>",
// and turns each command into events with the aggregate's own handleCommand
// and applyEvent:
//
//   command -> handleCommand(state, command) -> events -> persistEvents
//           -> applyEvent(state, event) for each written event
//           -> onCommandProcessed(command, events)
//
// An aggregate dispatches handleCommand and applyEvent on the class of the
// command or event with a MessageTable (message_dispatch.h) whose fall-through
// is UnknownMessage::commandType or UnknownMessage::eventType.
//
// S is the aggregate's state type; it provides `int version() const`.
// States are shared as `std::shared_ptr<const S>` and never change: applying
// an event gives a new state.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "platform/value/value.h"
#include "runtime/persistent_actor.h"

namespace qm::runtime {

template <class S>
class AggregateRoot : public PersistentActor {
 public:
  using StatePtr = std::shared_ptr<const S>;

  AggregateRoot(std::string id, std::string aggregateType, std::shared_ptr<EventStore> eventStore)
      : PersistentActor(std::move(eventStore), aggregateType + "_" + id),
        aggregateType_(std::move(aggregateType)),
        aggregateId_(std::move(id)) {}

  const std::string& aggregateId() const { return aggregateId_; }
  const std::string& aggregateType() const { return aggregateType_; }

  // The state, or null before there is one.
  const StatePtr& state() const { return state_; }
  // The state; StateError "Aggregate <id> has not been initialized" while
  // there is none.
  const StatePtr& currentState() const {
    if (!state_) throw StateError("Aggregate " + aggregateId_ + " has not been initialized");
    return state_;
  }

  // "AggregateRoot(type: <type>, id: <id>, version: <state version or 0>)".
  std::string toString() const {
    return "AggregateRoot(type: " + aggregateType_ + ", id: " + aggregateId_ +
           ", version: " + std::to_string(state_ ? state_->version() : 0) + ")";
  }

  // A snapshot's state: only a map is accepted (ArgumentError "Unsupported
  // snapshot data type: <kind>" otherwise), which restoreStateFromMap turns
  // into a state.
  Future<StatePtr> restoreFromSnapshot(Value data, std::int64_t sequenceNumber) {
    if (!data.isMap()) {
      throw ArgumentError("Unsupported snapshot data type: " + std::string(data.kindName()));
    }
    StatePtr restored = co_await restoreStateFromMap(data.asMap(), sequenceNumber);
    if (!restored) throw StateError("Snapshot of " + persistenceId() + " restored to no state");
    co_return restored;
  }

 protected:
  // What each aggregate supplies.
  // A new empty state for the aggregate id.
  virtual StatePtr createInitialState() = 0;
  // The events that decide `command` on `state` (possibly none).
  virtual Future<std::vector<EventPtr>> handleCommand(StatePtr state, CommandPtr command) = 0;
  // The state after `event`.
  virtual StatePtr applyEvent(const StatePtr& state, const EventPtr& event) = 0;
  // A state rebuilt from a snapshot's map.
  virtual Future<StatePtr> restoreStateFromMap(ValueMap map, std::int64_t sequenceNumber) = 0;
  // Runs when a snapshot cannot be restored (the state is then the initial
  // one); failing here fails the recovery, which is what an aggregate does
  // that must not recover from the later events alone.
  virtual Future<void> onSnapshotRestorationFailure(std::int64_t sequenceNumber, std::exception_ptr error) = 0;

  // After a command and the append of its events. Default: nothing.
  virtual Future<void> onCommandProcessed(CommandPtr, std::vector<EventPtr>) { return makeReadyFuture(); }
  // When an event cannot be applied; the error passes on afterwards.
  // Default: nothing.
  virtual void onEventApplicationFailure(const EventPtr&, std::exception_ptr) {}

  // Sets the state outright: for a replay that folds its events into one
  // state instead of one state per event (see replayEvents). `state` must be
  // what applyEvent per event would have given.
  void replaceState(StatePtr state) { state_ = std::move(state); }

  Future<void> onSnapshot(Value data, std::int64_t sequenceNumber) override {
    if (data.isNull()) {
      state_ = createInitialState();
      co_return;
    }
    std::exception_ptr failure;
    try {
      state_ = co_await restoreFromSnapshot(std::move(data), sequenceNumber);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      state_ = createInitialState();
      co_await onSnapshotRestorationFailure(sequenceNumber, failure);
    }
  }

  void eventHandler(const EventPtr& event) override {
    try {
      if (!state_) state_ = createInitialState();
      state_ = applyEvent(state_, event);
    } catch (...) {
      onEventApplicationFailure(event, std::current_exception());
      throw;
    }
  }

  Future<void> commandHandler(CommandPtr command) override {
    std::exception_ptr failure;
    try {
      if (!state_) state_ = createInitialState();
      std::vector<EventPtr> events = co_await handleCommand(state_, command);
      if (!events.empty() || this->holdsEvents()) co_await persistEvents(events);
      co_await onCommandProcessed(command, std::move(events));
    } catch (...) {
      failure = std::current_exception();
    }
    // A refused command does not leave earlier marked steps waiting either;
    // when they cannot be written, that journal failure is the command's.
    if (failure && this->holdsEvents()) {
      try {
        co_await persistEvents({});
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (failure) {
      co_await onCommandFailure(command, failure);
      std::rethrow_exception(failure);
    }
  }

 private:
  std::string aggregateType_;
  std::string aggregateId_;
  StatePtr state_;
};

}  // namespace qm::runtime
