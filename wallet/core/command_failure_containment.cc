/*
 * Takes an aggregate out of service after a journal failure and lets others wait until it has
 * stopped. takeOutOfService puts an open completer on the actor's reference, and its mere presence
 * marks the aggregate as retiring. retire then queues a marker message and hands out the
 * completer's future, which completeRetirement fulfils. Without the signal set first, retire has
 * nothing to wait for and returns at once.
 */
#include "wallet/core/command_failure_containment.h"

#include <typeinfo>

#include "platform/log/logger.h"
#include "runtime/event_store.h"
#include "runtime/message_family.h"

namespace qm::wallet {

// The base class is initialised before the members, so the message is put together while both
// strings are still whole and only then are they moved.
AggregateOutOfServiceException::AggregateOutOfServiceException(std::string persistenceId, std::string commandType)
    : NamedError("AggregateOutOfServiceException",
                 commandType + " not processed: " + persistenceId +
                     " is out of service after a journal write failed for an earlier command; send it again to "
                     "reach an aggregate recovered from the journal"),
      persistenceId_(std::move(persistenceId)),
      commandType_(std::move(commandType)) {}

namespace containment {

namespace {

// Asks an out-of-service aggregate to stop itself; queued behind the
// commands told before it, which are answered first.
class RetireAggregate final : public runtime::MessageOf<RetireAggregate> {};

}  // namespace

Logger& containmentLog() { return Logger::get("CommandFailureContainment"); }

const runtime::MessagePtr& retireMarker() {
  // The marker carries no data, so one object made on first use serves every aggregate.
  static const runtime::MessagePtr marker = std::make_shared<RetireAggregate>();
  return marker;
}

bool isJournalFailure(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // Compares the exact type, so a class derived from EventStoreException doesn't count as a
    // journal failure.
    return typeid(e) == typeid(runtime::EventStoreException);
  } catch (...) {
    return false;
  }
}

// Returns a finished future when there is nothing to wait for: the actor isn't local, has no
// signal, or its signal is already completed.
Future<void> retire(const runtime::ActorRefPtr& ref) {
  auto local = std::dynamic_pointer_cast<runtime::LocalActorRef>(ref);
  if (!local) return makeReadyFuture();
  std::shared_ptr<Completer<void>> signal = local->retirementSignal();
  if (!signal || signal->isCompleted()) return makeReadyFuture();
  if (local->isAlive()) {
    local->tell(retireMarker());
  } else {
    // A stopped actor will not process the marker, so the signal is completed here; otherwise the
    // caller would wait for ever.
    signal->complete();
  }
  return signal->future();
}

bool isRetiring(const runtime::ActorRefPtr& ref) {
  auto local = std::dynamic_pointer_cast<runtime::LocalActorRef>(ref);
  // Stays true after the signal has completed, since only its presence is checked.
  return local && local->retirementSignal() != nullptr;
}

void takeOutOfService(const std::shared_ptr<runtime::LocalActorRef>& self, const std::string& persistenceId,
                      const std::string& commandType, const std::exception_ptr& error) {
  if (self) self->setRetirementSignal(std::make_shared<Completer<void>>());
  containmentLog().severe(persistenceId + ": " + commandType +
               " failed after the journal write started; this aggregate is out of service: commands queued to it "
               "are answered with a failure, and the next command reaches an aggregate recovered from the journal: " +
               errorText(error));
}

void completeRetirement(const std::shared_ptr<runtime::LocalActorRef>& self) {
  if (!self) return;
  const std::shared_ptr<Completer<void>>& signal = self->retirementSignal();
  // Does nothing for an actor that was never taken out of service, and the check keeps a second
  // call from completing the signal twice.
  if (signal && !signal->isCompleted()) signal->complete();
}

void logNotAnswered(const std::string& persistenceId, const runtime::Message* message) {
  containmentLog().warning(persistenceId + " is out of service after a journal failure; " + runtime::payloadTypeName(message) +
                " not answered");
}

void logRejected(const std::string& persistenceId, const std::string& commandType, const std::exception_ptr& error) {
  containmentLog().fine(persistenceId + ": rejected " + commandType + ": " + errorText(error));
}

}  // namespace containment
}  // namespace qm::wallet
