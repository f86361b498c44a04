/*
 * Runs one payment channel as an event-sourced actor: commands become events through
 * decideChannelCommand, and applyChannelEvent folds those into an immutable ChannelState. State
 * queries and command checks are answered directly from the current state and journal nothing.
 * Other messages go to the base class, whose hooks later send the reply to the sender remembered
 * in replyTargets_ under the command's id.
 */
#include "wallet/core/payment_channel_aggregate.h"

#include "platform/log/errors.h"
#include "wallet/core/channel_command_handlers.h"
#include "wallet/core/channel_event_application.h"
#include "wallet/core/channel_replies.h"
#include "wallet/model/value_fields.h"

namespace qm::wallet {

PaymentChannelAggregate::PaymentChannelAggregate(std::string channelId,
                                                 std::shared_ptr<const SvCryptoService> cryptoService,
                                                 std::shared_ptr<runtime::EventStore> eventStore)
    : CommandFailureContainment(std::move(channelId), kAggregateType, std::move(eventStore)),
      cryptoService_(std::move(cryptoService)) {}

// Commands and read-only messages part ways here; the latter return before the base class sees
// them.
Future<void> PaymentChannelAggregate::onMessage(runtime::MessagePtr message) {
  const runtime::ActorRefPtr sender = hasContext() ? context().sender() : nullptr;
  // A failed or unfinished recovery leaves the read-only messages to the
  // persistent actor, which drops them: no answer from a state that is not
  // the journal's.
  if (isRecovered() && !isOutOfService()) {
    if (dynamic_cast<const ChannelStateQuery*>(message.get()) != nullptr) {
      answerStateQuery(sender);
      co_return;
    }
    if (const auto* check = dynamic_cast<const ChannelCommandCheck*>(message.get())) {
      if (check->command) {
        answerCommandCheck(sender, *check->command);
      } else if (sender) {
        sender->tell(std::make_shared<ChannelCommandCheckResponse>("Invalid argument(s): No command to check"));
      }
      co_return;
    }
  }
  // The sender is stored before the base class runs because the reply is sent from a later hook.
  // Reusing an id that is still waiting replaces the earlier sender.
  if (const auto* command = dynamic_cast<const runtime::Command*>(message.get()); command != nullptr && sender) {
    replyTargets_[command->commandId()] = sender;
  }
  co_await CommandFailureContainment::onMessage(std::move(message));
}

// The initial state exists but has version 0, so a channel without events counts as not found.
bool PaymentChannelAggregate::channelFound() const { return state() && state()->version() != 0; }

void PaymentChannelAggregate::answerStateQuery(const runtime::ActorRefPtr& sender) const {
  if (!sender) return;
  if (!channelFound()) {
    sender->tell(FullChannelStateResponse::notFound(aggregateId()));
    return;
  }
  sender->tell(FullChannelStateResponse::of(*state()));
}

void PaymentChannelAggregate::answerCommandCheck(const runtime::ActorRefPtr& sender,
                                                 const runtime::Command& command) const {
  if (!sender) return;
  if (!channelFound()) {
    sender->tell(std::make_shared<ChannelCommandCheckResponse>("Channel not found: " + aggregateId() +
                                                               " has no events"));
    return;
  }
  // Runs the same decision as handleCommand but discards the events, so a check and the real
  // command agree as long as the state has not changed in between. No error text means the command
  // would be accepted.
  std::optional<std::string> error;
  try {
    decideChannelCommand(*state(), command);
  } catch (const std::exception& e) {
    error = errorText(e);
  }
  sender->tell(std::make_shared<ChannelCommandCheckResponse>(std::move(error)));
}

PaymentChannelAggregate::StatePtr PaymentChannelAggregate::createInitialState() {
  return std::make_shared<const ChannelState>(ChannelState::empty(aggregateId()));
}

Future<std::vector<runtime::EventPtr>> PaymentChannelAggregate::handleCommand(StatePtr state,
                                                                              runtime::CommandPtr command) {
  // This is no coroutine, so an exception would escape to the caller directly; it is turned into a
  // failed future instead.
  try {
    return makeReadyFuture(decideChannelCommand(*state, *command));
  } catch (...) {
    return makeFailedFuture<std::vector<runtime::EventPtr>>(std::current_exception());
  }
}

PaymentChannelAggregate::StatePtr PaymentChannelAggregate::applyEvent(const StatePtr& state,
                                                                      const runtime::EventPtr& event) {
  return applyChannelEvent(*state, *event);
}

Future<PaymentChannelAggregate::StatePtr> PaymentChannelAggregate::restoreStateFromMap(ValueMap map,
                                                                                       std::int64_t sequenceNumber) {
  try {
    const Value snapshot(std::move(map));
    const Value* id = snapshot.get("channelId");
    // A missing id, one that is not text and one of another channel are all refused, because such
    // a snapshot would put foreign state under this aggregate's id.
    if (id == nullptr || !id->isText() || id->asText() != aggregateId()) {
      throw StateError("Snapshot at " + std::to_string(sequenceNumber) + " belongs to channel " +
                       (id == nullptr ? std::string("null") : textOf(*id)) + ", not " + aggregateId());
    }
    return makeReadyFuture(StatePtr(std::make_shared<const ChannelState>(ChannelState::fromMap(snapshot))));
  } catch (...) {
    return makeFailedFuture<StatePtr>(std::current_exception());
  }
}

Future<void> PaymentChannelAggregate::onSnapshotRestorationFailure(std::int64_t sequenceNumber,
                                                                   std::exception_ptr error) {
  // Without the snapshot, the events after it would be applied to an empty channel and give a
  // wrong state, so the failure is passed on with its cause.
  return makeFailedFuture<void>(std::make_exception_ptr(
      StateError("Channel " + aggregateId() + ": snapshot at " + std::to_string(sequenceNumber) +
                 " cannot be restored (refusing to recover from the events after it alone): " + errorText(error))));
}

Future<void> PaymentChannelAggregate::onCommandProcessed(runtime::CommandPtr command,
                                                         std::vector<runtime::EventPtr> events) {
  // extract removes the entry as it finds it, so a stored sender gets one reply and the map does
  // not grow. It yields nothing for a command that came without a sender.
  if (auto target = replyTargets_.extract(command->commandId())) {
    target.mapped()->tell(std::make_shared<ChannelCommandResult>(command->commandId(), std::move(events)));
  }
  return makeReadyFuture();
}

Future<void> PaymentChannelAggregate::onCommandFailure(runtime::CommandPtr command, std::exception_ptr error) {
  // The base class handles the failure before the sender hears of it. command and error are passed
  // on without a move because both are needed for the reply.
  co_await CommandFailureContainment::onCommandFailure(command, error);
  if (auto target = replyTargets_.extract(command->commandId())) {
    target.mapped()->tell(ChannelCommandResult::failed(command->commandId(), errorText(error)));
  }
}

}  // namespace qm::wallet
