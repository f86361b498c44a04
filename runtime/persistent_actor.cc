/*
 * Rebuilds an actor's state from its journal stream, then appends and applies new events under a
 * version check. performRecovery folds the snapshot and later pages into the state and completes
 * recoveryCompletion_, on which onMessage waits before routing a message. handleCommand holds
 * commandLock_ for a whole command, and persistEvents, called from within it, relies on that for
 * the hold flags and the sequence number. Errors are kept as exception_ptr and handled after the
 * catch block, because C++ forbids co_await inside a handler.
 */
#include "runtime/persistent_actor.h"

#include <any>
#include <functional>
#include <optional>
#include <utility>

#include "platform/async/clock.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::runtime {

Logger& persistentActorLog() { return Logger::get("ledgewain.PersistentActor"); }

namespace {

std::string ms(const Stopwatch& watch) { return std::to_string(watch.elapsedMilliseconds()) + "ms"; }

std::string flag(bool value) { return value ? "true" : "false"; }

constexpr const char* kWithNextAppendKey = "journalWithNextAppend";

}  // namespace

void markJournaledWithNextAppend(const Command& command) { (*command.metadata())[kWithNextAppendKey] = true; }

bool isJournaledWithNextAppend(const Command& command) {
  const Metadata& metadata = *command.metadata();
  auto found = metadata.find(kWithNextAppendKey);
  if (found == metadata.end()) return false;
  // The pointer form of any_cast gives null for a value of another type instead of throwing, so a
  // non-bool entry counts as unmarked.
  const bool* marked = std::any_cast<bool>(&found->second);
  return marked != nullptr && *marked;
}

PersistentActor::PersistentActor(std::shared_ptr<EventStore> eventStore, std::string persistenceId)
    : eventStore_(std::move(eventStore)), persistenceId_(std::move(persistenceId)) {
  // The checks read the members because the parameters have been moved from by now.
  if (persistenceId_.empty()) throw ArgumentError("Persistence ID cannot be empty");
  if (eventStore_ == nullptr) throw ArgumentError("eventStore", "Must not be null", std::nullopt);
}

Future<void> PersistentActor::preStart() {
  try {
    co_await performRecovery();
  } catch (...) {
    // Logged and handed to onRecoveryFailure already; the actor starts in the
    // failed state and drops its messages.
  }
}

Future<void> PersistentActor::performRecovery() {
  recovering_ = true;
  Stopwatch total;
  total.start();
  std::exception_ptr failure;
  try {
    // A snapshot at 40 makes the first page start after 40; without one, reading starts after 0.
    std::int64_t after = 0;
    Stopwatch step;
    step.start();
    std::optional<SnapshotData> snapshot = co_await eventStore_->loadSnapshot(persistenceId_);
    if (snapshot) {
      co_await onSnapshot(snapshot->state, snapshot->sequenceNumber);
      sequenceNumber_ = snapshot->sequenceNumber;
      after = snapshot->sequenceNumber;
      persistentActorLog().fine("Restored snapshot at seq " + std::to_string(snapshot->sequenceNumber) + " (" +
                                ms(step) + ")");
    }

    // Read and replayed a page at a time: a long journal is never held
    // whole, only the state it folds into. The times add up over the pages.
    Stopwatch reading;
    Stopwatch replaying;
    std::size_t count = 0;
    for (;;) {
      reading.start();
      Future<EventPage> paging = eventStore_->getEventPage(persistenceId_, after, kRecoveryPageSize);
      EventPage page = co_await std::move(paging);
      reading.stop();
      count += page.events.size();
      // A short page ends the loop, which relies on the store filling a page while events remain.
      // 4500 events come as 2000, 2000 and 500; exactly 4000 need a third, empty page.
      const bool last = page.events.size() < static_cast<std::size_t>(kRecoveryPageSize);
      if (last) {
        persistentActorLog().fine("Loaded " + std::to_string(count) + " events for " + persistenceId_ + " (" +
                                  ms(reading) + ")");
      }
      replaying.start();
      replayEvents(page.events);
      replaying.stop();
      after = page.lastSequenceNumber;
      if (last) break;
    }
    if (count > 0) {
      persistentActorLog().fine("Replayed " + std::to_string(count) + " events (" + ms(replaying) + ")");
    }

    // Replay does not move sequenceNumber_, which until here is the snapshot's number or 0.
    // Counting the replayed events instead would leave out those the snapshot covers.
    sequenceNumber_ = co_await eventStore_->getHighestSequenceNumber(persistenceId_);
    // The flags change before the completer fires, so that a resumed onMessage sees them and
    // onRecoveryComplete may already call persistEvents.
    recovered_ = true;
    recovering_ = false;
    recoveryCompletion_.complete();
    persistentActorLog().fine("Recovery complete for " + persistenceId_ + " (total: " + ms(total) + ")");
    co_await onRecoveryComplete();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    recovering_ = false;
    persistentActorLog().severe("Recovery FAILED for " + persistenceId_ + " after " + ms(total) + ": " +
                                errorText(failure));
    // An error thrown by onRecoveryComplete arrives with the completer already completed, so it
    // must not be completed again.
    if (!recoveryCompletion_.isCompleted()) recoveryCompletion_.completeError(failure);
    co_await onRecoveryFailure(failure);
    std::rethrow_exception(failure);
  }
}

Future<void> PersistentActor::awaitRecovery() {
  std::function<Future<void>()> onTimeout = []() -> Future<void> {
    return makeFailedFuture<void>(std::make_exception_ptr(TimeoutError(
        "Recovery did not complete within " + std::to_string(kRecoveryWaitSeconds) + " seconds",
        Duration::seconds(kRecoveryWaitSeconds))));
  };
  // Running out of time ends this one message's wait; nothing here stops the recovery itself.
  return timeout<void>(recoveryCompletion_.future(), Duration::seconds(kRecoveryWaitSeconds), std::move(onTimeout));
}

Future<void> PersistentActor::onMessage(MessagePtr message) {
  if (!recovered_) {
    std::exception_ptr waitError;
    try {
      co_await awaitRecovery();
    } catch (...) {
      waitError = std::current_exception();
    }
    if (waitError) {
      // The recovery's own failure, when it has one; otherwise the wait ran out.
      const Future<void> completion = recoveryCompletion_.future();
      if (completion.isCompleted() && completion.hasError()) {
        persistentActorLog().severe("Recovery of " + persistenceId_ + " failed; dropping " +
                                    payloadTypeName(message.get()) + ": " + errorText(completion.error()));
      } else {
        persistentActorLog().severe("Recovery of " + persistenceId_ + " timed out; dropping " +
                                    payloadTypeName(message.get()) + " (isRecovered: " + flag(recovered_) +
                                    ", isRecovering: " + flag(recovering_) + ")");
      }
      // A dropped message does not fail the returned future. After a failed recovery the completer
      // already holds the error, so later messages need not wait for the timeout.
      co_return;
    }
  }
  if (auto command = std::dynamic_pointer_cast<const Command>(message)) {
    co_await handleCommand(std::move(command));
  } else {
    co_await queryHandler(std::move(message));
  }
}

Future<void> PersistentActor::handleCommand(CommandPtr command) {
  auto guard = co_await commandLock_.lock();
  std::exception_ptr failure;
  // Set only once the lock is held; any earlier, it would change how a command still running
  // journals its events.
  withNextAppend_ = isJournaledWithNextAppend(*command);
  try {
    co_await commandHandler(command);
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared on success and failure alike, so the mark cannot carry over to the next command. The
  // lock is still held while onCommandFailure runs.
  withNextAppend_ = false;
  if (failure) {
    co_await onCommandFailure(command, failure);
    std::rethrow_exception(failure);
  }
}

Future<void> PersistentActor::persistEvents(std::vector<EventPtr> events) {
  if (recovering_ || !recovered_) {
    throw StateError("Cannot persist events during recovery or before recovery is complete");
  }
  // An empty list has work to do only when events are held and the command is unmarked; a marked
  // one leaves them for a later append.
  if (events.empty() && (withNextAppend_ || !holdsEvents_)) co_return;
  std::exception_ptr failure;
  try {
    if (events.empty()) {
      std::exception_ptr unwritten;
      try {
        co_await eventStore_->writeHeldEvents(persistenceId_);
      } catch (...) {
        unwritten = std::current_exception();
      }
      // The state holds events the journal lost: a journal failure, whatever
      // the cause.
      if (unwritten) {
        throw EventStoreException("The held events of " + persistenceId_ + " were not written", errorText(unwritten));
      }
      // Reached only after a successful write. On failure the flag stays set, so a later unmarked
      // command tries again.
      holdsEvents_ = false;
    } else if (withNextAppend_) {
      // Held events count in the sequence number too: at 5, a marked command with two events moves
      // it to 7, and the next append expects 7.
      co_await eventStore_->persistEventsWithNextAppend(persistenceId_, events, sequenceNumber_);
      holdsEvents_ = true;
    } else {
      co_await eventStore_->persistEvents(persistenceId_, events, sequenceNumber_);
      holdsEvents_ = false;
    }
    // Only written events reach the state.
    sequenceNumber_ += static_cast<std::int64_t>(events.size());
    for (const auto& event : events) eventHandler(event);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // An append error that commandHandler lets through reaches two hooks: this one first, then
    // onCommandFailure in handleCommand.
    co_await onPersistBatchFailure(failure);
    std::rethrow_exception(failure);
  }
}

void PersistentActor::replayEvents(const std::vector<EventPtr>& events) {
  for (const auto& event : events) eventHandler(event);
}

Future<void> PersistentActor::queryHandler(MessagePtr) { return makeReadyFuture(); }

Future<void> PersistentActor::onRecoveryComplete() { return makeReadyFuture(); }

Future<void> PersistentActor::onRecoveryFailure(std::exception_ptr error) {
  persistentActorLog().warning("Recovery failed for " + persistenceId_ + ": " + errorText(error));
  return makeReadyFuture();
}

Future<void> PersistentActor::onPersistBatchFailure(std::exception_ptr error) {
  persistentActorLog().warning("Batch event persistence failed for " + persistenceId_ + ": " + errorText(error));
  return makeReadyFuture();
}

Future<void> PersistentActor::onCommandFailure(CommandPtr, std::exception_ptr error) {
  persistentActorLog().warning("Command processing failed for " + persistenceId_ + ": " + errorText(error));
  return makeReadyFuture();
}

}  // namespace qm::runtime
