#pragma once

// An actor whose state is the fold of one journal stream.
//
// Before it takes any message a persistent actor rebuilds itself in preStart:
// it loads the stream's snapshot (if any), replays the later events through
// `eventHandler`, and takes the stream's highest sequence number as the
// expected version of its next append. The system queues what is told
// meanwhile, so those messages are handled after recovery, in order. A failed
// recovery does not fail the spawn: the actor runs on and drops (and logs)
// every message until it is stopped and spawned again.
//
// Commands go to `commandHandler` one at a time under an asynchronous lock;
// every other message goes to `queryHandler`. `persistEvents` appends under
// optimistic concurrency and applies the events only once they are written.
//
// Everything is logged on "ledgewain.PersistentActor".

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/async_mutex.h"
#include "platform/async/future.h"
#include "platform/value/value.h"
#include "runtime/actor.h"
#include "runtime/command.h"
#include "runtime/event.h"
#include "runtime/event_store.h"

namespace qm {
class Logger;
}

namespace qm::runtime {

// The logger of every persistent actor.
Logger& persistentActorLog();

// Marks `command` as an inner step of a flow whose next step appends to the
// same stream and which tells nobody outside the process of this step before
// that append: its events go in the next append's transaction (see
// EventStore::persistEventsWithNextAppend) instead of a synced commit of
// their own. Only for steps whose loss in a power cut, together with
// everything after them, leaves a true state (a reservation, a key derived,
// a signature made again from the same keys). Set before the command is
// told; it travels in the command's metadata.
void markJournaledWithNextAppend(const Command& command);
bool isJournaledWithNextAppend(const Command& command);

class PersistentActor : public Actor {
 public:
  // How long a message waits for a recovery that has not finished.
  static constexpr std::int64_t kRecoveryWaitSeconds = 10;
  // Journal events read and replayed at a time during recovery.
  static constexpr std::int64_t kRecoveryPageSize = 2000;

  // Throws ArgumentError "Persistence ID cannot be empty" for an empty id and
  // ArgumentError for a null store.
  PersistentActor(std::shared_ptr<EventStore> eventStore, std::string persistenceId);

  const std::string& persistenceId() const { return persistenceId_; }
  // The highest sequence number of the stream as far as this actor knows.
  std::int64_t sequenceNumber() const { return sequenceNumber_; }
  bool isRecovering() const { return recovering_; }
  bool isRecovered() const { return recovered_; }
  EventStore& eventStore() const { return *eventStore_; }

  // Runs recovery and waits for it; a failed recovery is absorbed.
  Future<void> preStart() override;
  // Waits for recovery (dropping the message when it failed), then hands a
  // Command to command handling under the command lock and anything else to
  // queryHandler. A failed command fails the returned future.
  Future<void> onMessage(MessagePtr message) override;

  // Appends `events` to the stream with the current sequence number as the
  // expected version, advances the sequence number and applies each event
  // with eventHandler. During a command marked with
  // markJournaledWithNextAppend the events are held for the stream's next
  // append; otherwise they take along what earlier marked commands left
  // held, and an empty list writes that alone (see holdsEvents). Fails with StateError "Cannot persist events during
  // recovery or before recovery is complete" unless recovery succeeded; a
  // failed append (or a failure to apply a written event) runs
  // onPersistBatchFailure and passes the error on. An empty list does
  // nothing. Virtual so that an aggregate can note that a write began
  // before it is attempted.
  virtual Future<void> persistEvents(std::vector<EventPtr> events);

 protected:
  // Whether events of marked commands wait in the store for this stream's
  // next append. A command that is not marked and decides on no events
  // still writes them (persistEvents with none) before it is answered, so
  // that a flow whose last step appends nothing does not leave its steps
  // waiting.
  bool holdsEvents() const { return holdsEvents_; }

  // The steps a concrete persistent actor supplies.
  // A snapshot's data (null when it has none) and its sequence number.
  virtual Future<void> onSnapshot(Value data, std::int64_t sequenceNumber) = 0;
  // Applies one journaled event to the state; throws when it cannot.
  virtual void eventHandler(const EventPtr& event) = 0;
  // Applies the events a recovery read, in order. Default: eventHandler per
  // event. An actor may fold them in one go, as long as the outcome (state,
  // hooks, the error of a failing event) is what eventHandler per event gives.
  virtual void replayEvents(const std::vector<EventPtr>& events);
  // Decides on a command (appending its events with persistEvents).
  virtual Future<void> commandHandler(CommandPtr command) = 0;

  // Hooks; the defaults are described beside each.
  // Any message that is not a command. Default: nothing.
  virtual Future<void> queryHandler(MessagePtr message);
  // After a successful recovery. Default: nothing.
  virtual Future<void> onRecoveryComplete();
  // After a failed recovery. Default: warning "Recovery failed for <id>: <error>".
  virtual Future<void> onRecoveryFailure(std::exception_ptr error);
  // After a failed append. Default: warning "Batch event persistence failed
  // for <id>: <error>".
  virtual Future<void> onPersistBatchFailure(std::exception_ptr error);
  // After a failed command. Default: warning "Command processing failed for
  // <id>: <error>".
  virtual Future<void> onCommandFailure(CommandPtr command, std::exception_ptr error);

 private:
  Future<void> performRecovery();
  Future<void> handleCommand(CommandPtr command);
  Future<void> awaitRecovery();

  std::shared_ptr<EventStore> eventStore_;
  std::string persistenceId_;
  AsyncMutex commandLock_;
  std::int64_t sequenceNumber_ = 0;
  // The command being handled is marked to journal with the next append.
  bool withNextAppend_ = false;
  bool holdsEvents_ = false;
  bool recovering_ = false;
  bool recovered_ = false;
  Completer<void> recoveryCompletion_;
};

}  // namespace qm::runtime
