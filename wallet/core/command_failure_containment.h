#pragma once

// `CommandFailureContainment`: what keeps an aggregate from serving commands
// from a state that may differ from its journal.
//
// Mixed in between the runtime's AggregateRoot and a concrete aggregate (the
// wallet, payment-channel and invoice aggregates):
//
//   class InvoiceAggregate : public CommandFailureContainment<InvoiceState> { ... };
//
// - A command refused by a business rule ends quietly (a fine line; the
//   sender has its failure reply), and the aggregate serves on.
// - A command that fails once its events were handed to the journal (or
//   with the journal's own EventStoreException, which leaves the journal in
//   doubt) takes an aggregate running as an actor out of service for good:
//   one SEVERE line, and from then on every command is answered through
//   onCommandFailure with an AggregateOutOfServiceException and every other
//   message is dropped with a warning.
// - Its owner then retires it (`retire`: the actor stops, the future
//   completes) and spawns a replacement under the same name, which recovers
//   from the journal.
//
// The retirement signal hangs on the aggregate's actor reference, so it is
// per event loop and goes away with the reference; `isRetiring` stays true
// for that reference after the stop. An aggregate without an actor context
// is never taken out of service: its journal failures are passed on.
//
// A concrete aggregate that overrides onCommandFailure (for its failure
// replies) calls this class's first; one that overrides onMessage hands
// messages on to this class's.

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "runtime/actor_message.h"
#include "runtime/actor_ref.h"
#include "runtime/actor_system.h"
#include "runtime/aggregate_root.h"
#include "runtime/command.h"
#include "runtime/event.h"

namespace qm {
class Logger;
}

namespace qm::wallet {

// The answer to a command sent to an aggregate that is out of service. Text
// form "AggregateOutOfServiceException: <command type> not processed:
// <persistence id> is out of service after a journal write failed for an
// earlier command; send it again to reach an aggregate recovered from the
// journal".
class AggregateOutOfServiceException : public NamedError {
 public:
  AggregateOutOfServiceException(std::string persistenceId, std::string commandType);
  const std::string& persistenceId() const { return persistenceId_; }
  const std::string& commandType() const { return commandType_; }

 private:
  std::string persistenceId_;
  std::string commandType_;
};

// The part of the containment that does not depend on the state type.
namespace containment {

// The logger "CommandFailureContainment".
Logger& log();
// The one retire marker of the process; compared by identity.
const runtime::MessagePtr& retireMarker();
// True for an error of exactly the journal's EventStoreException (not a
// subclass: EventTooLargeException is raised before anything is written).
bool isJournalFailure(const std::exception_ptr& error);

// See CommandFailureContainment::retire and isRetiring.
Future<void> retire(const runtime::ActorRefPtr& ref);
bool isRetiring(const runtime::ActorRefPtr& ref);

// Registers an incomplete retirement signal under `self` and logs the SEVERE
// line for `commandType`.
void takeOutOfService(const std::shared_ptr<runtime::LocalActorRef>& self, const std::string& persistenceId,
                      const std::string& commandType, const std::exception_ptr& error);
// Completes the retirement signal of `self` if it is still incomplete.
void completeRetirement(const std::shared_ptr<runtime::LocalActorRef>& self);
// The warning for a message that is not a command reaching an aggregate out
// of service.
void logNotAnswered(const std::string& persistenceId, const runtime::Message* message);
// The fine line of a command refused by a business rule.
void logRejected(const std::string& persistenceId, const std::string& commandType, const std::exception_ptr& error);

}  // namespace containment

template <class S>
class CommandFailureContainment : public runtime::AggregateRoot<S> {
 public:
  using runtime::AggregateRoot<S>::AggregateRoot;

  // A future that completes once the aggregate behind `ref` has stopped.
  // When the reference is retiring and its signal is still incomplete: a
  // live actor is told the retire marker (it stops itself), a dead one has
  // its signal completed at once; either way the signal's future is
  // returned. Otherwise (not retiring, or already stopped) a completed
  // future. Never fails.
  static Future<void> retire(const runtime::ActorRefPtr& ref) { return containment::retire(ref); }
  // True once an aggregate behind `ref` has gone out of service, also after
  // it stopped.
  static bool isRetiring(const runtime::ActorRefPtr& ref) { return containment::isRetiring(ref); }

  // Set once a command failed after its journal write started; never cleared.
  bool isOutOfService() const { return outOfService_; }
  // Whether the command being handled (or the last failed one) handed events
  // to the journal.
  bool journalWriteStarted() const { return writeStarted_; }

  // In this order: the retire marker stops the actor; out of service, a
  // command gets its failure reply through onCommandFailure and anything
  // else a warning; otherwise the message is handled as the persistent actor
  // does. A failed command then ends here unless its journal write started
  // outside an actor system, where the failure is passed on.
  Future<void> onMessage(runtime::MessagePtr message) override {
    if (message.get() == containment::retireMarker().get()) {
      if (this->hasContext()) {
        runtime::ActorContext& context = this->context();
        co_await context.system().stop(context.self());
      }
      co_return;
    }
    auto command = std::dynamic_pointer_cast<const runtime::Command>(message);
    if (outOfService_) {
      if (command) {
        auto refusal = std::make_exception_ptr(
            AggregateOutOfServiceException(this->persistenceId(), command->typeName()));
        co_await onCommandFailure(command, refusal);
      } else {
        containment::logNotAnswered(this->persistenceId(), message.get());
      }
      co_return;
    }
    if (!command) {
      co_await runtime::PersistentActor::onMessage(std::move(message));
      co_return;
    }
    std::exception_ptr failure;
    try {
      co_await runtime::PersistentActor::onMessage(message);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure || outOfService_) co_return;
    if (writeStarted_ || containment::isJournalFailure(failure)) std::rethrow_exception(failure);
    containment::logRejected(this->persistenceId(), command->typeName(), failure);
  }

  // Completes this aggregate's retirement signal, if it has one.
  Future<void> postStop() override {
    if (this->hasContext()) containment::completeRetirement(this->context().self());
    return runtime::AggregateRoot<S>::postStop();
  }

  // Notes that the journal write started, then appends as the aggregate root
  // does.
  Future<void> persistEvents(std::vector<runtime::EventPtr> events) override {
    if (!events.empty()) writeStarted_ = true;
    return runtime::AggregateRoot<S>::persistEvents(std::move(events));
  }

 protected:
  Future<void> commandHandler(runtime::CommandPtr command) override {
    writeStarted_ = false;
    co_await runtime::AggregateRoot<S>::commandHandler(std::move(command));
    writeStarted_ = false;
  }

  // The persistent actor's warning; then, for an aggregate in service running
  // as an actor whose failure left the journal in doubt, out of service.
  Future<void> onCommandFailure(runtime::CommandPtr command, std::exception_ptr error) override {
    co_await runtime::AggregateRoot<S>::onCommandFailure(command, error);
    if (!outOfService_ && (writeStarted_ || containment::isJournalFailure(error)) && this->hasContext()) {
      outOfService_ = true;
      containment::takeOutOfService(this->context().self(), this->persistenceId(), command->typeName(), error);
    }
  }

 private:
  bool writeStarted_ = false;
  bool outOfService_ = false;
};

}  // namespace qm::wallet
