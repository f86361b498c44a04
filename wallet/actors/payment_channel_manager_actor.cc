/*
 * Routes channel messages to their handlers and keeps a map from channel id to the aggregate actor
 * that holds the channel's state. The details query shows the usual path: channelAggregate finds
 * or spawns the aggregate, then askState asks it, while commands go through askAggregate.
 * Exchanges with other actors run through request, whose short-lived receiver keeps the reply out
 * of the manager's own mailbox, and awaitApplied waits for a projection to catch up with an event.
 * Failures travel as exceptions, and one that no handler turns into a reply ends in the log in
 * onMessage. The map can change during any co_await, so an iterator or lookup from before a wait
 * must not be used after it.
 */
#include "wallet/actors/payment_channel_manager_actor.h"

#include <exception>
#include <utility>

#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_system.h"
#include "runtime/message_dispatch.h"
#include "runtime/projection.h"
#include "wallet/core/channel_commands.h"
#include "wallet/core/channel_replies.h"
#include "wallet/core/payment_channel_aggregate.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet {

namespace payment_channel_manager_detail {

// The error text of a failure reply of the wallet library, or none.
std::optional<std::string> channelFailureText(const runtime::Message& message) {
  // The three failure types are tried in turn. Any other message, a success included, gives none,
  // which ReplyReceiver takes as "not meant for this request".
  if (const auto* failed = dynamic_cast<const WalletCommandFailed*>(&message)) return failed->error;
  if (const auto* failed = dynamic_cast<const WalletManagerFailure*>(&message)) return failed->error;
  if (const auto* failed = dynamic_cast<const FailureResponse*>(&message)) return failed->toString();
  return std::nullopt;
}

// Builds a details reply with success false, so the asker gets an answer it can tell from a real
// state instead of waiting for its ask to run out.
FullChannelStateFields failedDetails(const std::string& channelId, std::string error) {
  FullChannelStateFields fields;
  fields.channelId = channelId;
  fields.status = "unknown";
  fields.success = false;
  fields.error = std::move(error);
  return fields;
}

// A command the channel aggregate refused: its text form is the aggregate's
// own refusal, already in text form.
class ChannelCommandRefused : public StateError {
 public:
  explicit ChannelCommandRefused(std::string refusal) : StateError(std::move(refusal)) {}
  std::string toString() const override { return message(); }
};

// Swallows whatever the stop throws, because the callers have something to finish afterwards, such
// as rethrowing an earlier failure, or don't await it at all. The reference is taken by value so
// that the coroutine owns it across the wait.
Future<void> stopQuietly(runtime::LocalActorSystem& system, runtime::ActorRefPtr ref) {
  try {
    co_await system.stop(std::move(ref));
  } catch (...) {
  }
}

}  // namespace payment_channel_manager_detail

using payment_channel_manager_detail::channelFailureText;

// Completes its request with the first accepted reply; a wallet failure
// fails it; everything else, and whatever comes after, is ignored.
class PaymentChannelManagerActor::ReplyReceiver final : public runtime::Actor {
 public:
  // `done` is shared with request(), which waits on its future. The receiver fills it and holds no
  // link to the manager.
  ReplyReceiver(std::shared_ptr<Completer<runtime::MessagePtr>> done, Acceptance accepts)
      : done_(std::move(done)), accepts_(std::move(accepts)) {}

  Future<void> onMessage(runtime::MessagePtr message) override {
    // A completer can be completed once, so a second reply has to be dropped here before it is
    // looked at.
    if (done_->isCompleted() || !message) return makeReadyFuture();
    // Acceptance is asked before the failure check, so a request that accepts a failure type
    // receives that message as its answer and not as an exception. A message that is neither
    // leaves the request waiting until its limit.
    if (accepts_(*message)) {
      done_->complete(std::move(message));
    } else if (std::optional<std::string> error = channelFailureText(*message)) {
      done_->completeError(std::make_exception_ptr(StateError(*error)));
    }
    return makeReadyFuture();
  }

 private:
  std::shared_ptr<Completer<runtime::MessagePtr>> done_;
  Acceptance accepts_;
};

PaymentChannelManagerActor::PaymentChannelManagerActor(PaymentChannelManagerDependencies dependencies)
    : deps_(std::move(dependencies)), logger_(Logger::get(kLoggerName)) {}

PaymentChannelManagerActor::~PaymentChannelManagerActor() = default;

Future<void> PaymentChannelManagerActor::onMessage(runtime::MessagePtr message) {
  if (!message) co_return;
  // Keeps the actor alive while this coroutine is suspended, since the handler works on *this
  // after its waits.
  auto keepAlive = shared_from_this();
  using Self = PaymentChannelManagerActor;
  using Table = runtime::MessageTable<Future<void>(Self&)>;
  // Built once and shared by all instances. It holds member function pointers, and the instance is
  // passed in at dispatch. A new message type needs a row here, otherwise it is ignored without a
  // log line.
  static const Table table = Table(runtime::UnknownMessage::ignored)
                                 .on<ChannelDetailsQueryMessage>(&Self::handleChannelDetailsQuery)
                                 .on<InitiateChannelMessage>(&Self::handleInitiateChannel)
                                 .on<AcceptChannelMessage>(&Self::handleAcceptChannel)
                                 .on<RecordServerAcceptanceMessage>(&Self::handleRecordServerAcceptance)
                                 .on<BuildRefundTransactionMessage>(&Self::handleBuildRefundTransaction)
                                 .on<SignRefundTransactionMessage>(&Self::handleSignRefundTransaction)
                                 .on<RecordRefundSignatureMessage>(&Self::handleRecordRefundSignature)
                                 .on<OpenChannelMessage>(&Self::handleOpenChannel)
                                 .on<RecordServerOpenedMessage>(&Self::handleRecordServerOpened)
                                 .on<RecordFundingFailedMessage>(&Self::handleRecordFundingFailed)
                                 .on<ResendChannelOpenMessage>(&Self::handleResendChannelOpen)
                                 .on<RecordPaymentMessage>(&Self::handleRecordPayment)
                                 .on<AcknowledgePaymentMessage>(&Self::handleAcknowledgePayment)
                                 .on<MultisigTransactionSignedResponse>(&Self::handleMultisigSignedResponse)
                                 .on<CloseChannelMessage>(&Self::handleCloseChannel)
                                 .on<RecordSettlementMessage>(&Self::handleRecordSettlement)
                                 .on<ClaimRefundMessage>(&Self::handleClaimRefund)
                                 .on<ExpireChannelMessage>(&Self::handleExpireChannel);
  std::exception_ptr failure;
  try {
    Future<void> handled = table.dispatch(*this, *message);
    co_await handled;
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure is logged and not rethrown, and no reply is sent from here. A handler that owes
  // its sender an answer must therefore catch its own errors, as handleChannelDetailsQuery does.
  if (!failure) co_return;
  const std::string text = errorText(failure);
  logger_.severe("Unhandled error in " + runtime::messageClassName(*message) +
                     "; the handler failed to answer its sender: " + text,
                 text);
}

Future<void> PaymentChannelManagerActor::postStop() {
  runtime::LocalActorSystem& system = context().system();
  // The map is emptied before the first stop, and the loop runs over the local copy. The stops are
  // not awaited, so aggregates may still be winding down when this returns.
  std::map<std::string, runtime::ActorRefPtr> aggregates = std::exchange(aggregates_, {});
  for (auto& [channelId, aggregate] : aggregates) {
    unawaited(payment_channel_manager_detail::stopQuietly(system, aggregate));
  }
  co_return;
}

// Lists the aggregates held in memory. A channel that is journaled but has not been asked for
// since the manager started does not appear.
std::vector<std::string> PaymentChannelManagerActor::aggregateIds() const {
  std::vector<std::string> ids;
  ids.reserve(aggregates_.size());
  for (const auto& [channelId, aggregate] : aggregates_) ids.push_back(channelId);
  return ids;
}

// A message told without a sender leaves nobody to answer, and the reply is then dropped.
void PaymentChannelManagerActor::tellIfAny(const runtime::ActorRefPtr& to, runtime::MessagePtr message) const {
  if (to) to->tell(std::move(message), context().self());
}

// ---- the details query ----

Future<void> PaymentChannelManagerActor::handleChannelDetailsQuery(
    std::shared_ptr<const ChannelDetailsQueryMessage> message) {
  auto keepAlive = shared_from_this();
  // Taken before the first co_await, so the reply still goes to the asker if the context has moved
  // on to another message by then.
  const runtime::ActorRefPtr sender = context().sender();
  const std::string channelId = message->channelId;
  std::exception_ptr failure;
  try {
    Future<runtime::ActorRefPtr> finding = channelAggregate(channelId, "Channel not found");
    const runtime::ActorRefPtr aggregate = co_await finding;
    // Without a sender the state is not asked for, but the aggregate has been found or spawned by
    // now and stays in the map.
    if (!sender) co_return;
    Future<StatePtr> asking = askState(channelId, aggregate, kDetailsAsk);
    StatePtr state = co_await asking;
    // The cast only fits the type tell takes. This is the very object the aggregate answered with,
    // not a copy, so it must not be modified.
    sender->tell(std::const_pointer_cast<FullChannelStateResponse>(state), context().self());
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!sender) co_return;
  sender->tell(std::make_shared<FullChannelStateResponse>(
                   payment_channel_manager_detail::failedDetails(channelId, errorText(failure))),
               context().self());
}

// ---- the aggregates ----

Future<runtime::ActorRefPtr> PaymentChannelManagerActor::channelAggregate(std::string channelId,
                                                                          std::string notFound) {
  auto keepAlive = shared_from_this();
  // An id already in the map skips the journal read. For an unknown id the head is checked before
  // spawning, so a query for a channel that doesn't exist leaves no empty aggregate behind. With
  // notFound "Channel not found" and id "c1", the error reads "Channel not found: c1".
  if (aggregates_.count(channelId) == 0) {
    // The journal key is this prefix plus the channel id. forgetAggregateWithoutJournal builds the
    // same key, and the two must stay equal.
    Future<std::int64_t> reading = deps_.eventStore->getHighestSequenceNumber("PaymentChannel_" + channelId);
    const std::int64_t head = co_await reading;
    if (head <= 0) throw StateError(notFound + ": " + channelId);
  }
  Future<runtime::ActorRefPtr> getting = getOrSpawnChannelAggregate(channelId);
  runtime::ActorRefPtr aggregate = co_await getting;
  co_return aggregate;
}

// Returns the known aggregate if it is alive and not retiring; otherwise clears it away and spawns
// a new one. It does not look at the journal, so it also serves an id that has no events yet.
Future<runtime::ActorRefPtr> PaymentChannelManagerActor::getOrSpawnChannelAggregate(std::string channelId) {
  auto keepAlive = shared_from_this();
  auto it = aggregates_.find(channelId);
  if (it != aggregates_.end()) {
    // Copied out of the map because the erase below destroys the entry, while the old actor is
    // still needed for retiring and stopping it.
    const runtime::ActorRefPtr known = it->second;
    if (known->isAlive() && !PaymentChannelAggregate::isRetiring(known)) co_return known;
    aggregates_.erase(it);
    if (known->isAlive()) {
      bool retired = false;
      try {
        Future<void> retiring = timeout(PaymentChannelAggregate::retire(known), kRetirementWait);
        co_await retiring;
        retired = true;
      } catch (...) {
      }
      // A retirement that timed out or failed, or one that finished with the actor still alive,
      // ends in a plain stop. The old actor is dealt with before the spawn because its successor
      // gets the same "channel-" name and the same journal.
      if (!retired || known->isAlive()) {
        Future<void> stopping = payment_channel_manager_detail::stopQuietly(context().system(), known);
        co_await stopping;
      }
    }
  }
  auto crypto = deps_.crypto;
  auto eventStore = deps_.eventStore;
  // Captures the id and the two services by value and not `this`, so the factory does not depend
  // on the manager's lifetime.
  runtime::ActorFactory factory = [channelId, crypto, eventStore] {
    return std::make_shared<PaymentChannelAggregate>(channelId, crypto, eventStore);
  };
  Future<std::shared_ptr<runtime::LocalActorRef>> spawning =
      context().system().spawn("channel-" + channelId, std::move(factory));
  const std::shared_ptr<runtime::LocalActorRef> spawned = co_await spawning;
  // Entered only once the spawn has succeeded; a spawn that throws leaves no entry, and the next
  // call tries again.
  aggregates_[channelId] = spawned;
  co_return spawned;
}

// Gives back the events of an accepted command. A refusal is thrown as ChannelCommandRefused, and
// a reply of another type, or null, as a plain StateError without touching the map.
Future<std::vector<runtime::EventPtr>> PaymentChannelManagerActor::askAggregate(
    std::string channelId, runtime::ActorRefPtr aggregate, std::shared_ptr<const ChannelCommand> command) {
  auto keepAlive = shared_from_this();
  Future<runtime::MessagePtr> asking = aggregate->ask(std::const_pointer_cast<ChannelCommand>(command), kAggregateAsk);
  const runtime::MessagePtr answer = co_await asking;
  const auto* result = dynamic_cast<const ChannelCommandResult*>(answer.get());
  if (result == nullptr) {
    throw StateError("Command failed: the aggregate answered " +
                     (answer ? runtime::messageClassName(*answer) : std::string("null")) +
                     ", which is not its reply");
  }
  if (result->success) co_return result->events;
  const std::string error = result->error.value_or("Command failed");
  // Matters when the first command for a new id is refused: the aggregate was spawned but
  // journaled nothing. Left in the map, it would make channelAggregate treat the channel as
  // existing. With a journal head of 1 or more this does nothing.
  Future<void> forgetting = forgetAggregateWithoutJournal(channelId, aggregate);
  co_await forgetting;
  throw payment_channel_manager_detail::ChannelCommandRefused(error);
}

Future<void> PaymentChannelManagerActor::forgetAggregateWithoutJournal(std::string channelId,
                                                                       runtime::ActorRefPtr aggregate) {
  auto keepAlive = shared_from_this();
  Future<std::int64_t> reading = deps_.eventStore->getHighestSequenceNumber("PaymentChannel_" + channelId);
  const std::int64_t head = co_await reading;
  if (head >= 1) co_return;
  auto it = aggregates_.find(channelId);
  // The map may hold a newer aggregate for this id after the journal read, so the entry is erased
  // only if it is still the one that refused. The one passed in is stopped either way.
  if (it != aggregates_.end() && it->second == aggregate) aggregates_.erase(it);
  if (aggregate->isAlive()) {
    Future<void> stopping = payment_channel_manager_detail::stopQuietly(context().system(), aggregate);
    co_await stopping;
  }
}

// Turns a reply with success false into an exception, so callers hold a usable state or none. A
// null answer fails the cast and is reported as "null".
PaymentChannelManagerActor::StatePtr PaymentChannelManagerActor::stateOrThrow(const runtime::MessagePtr& answer) {
  if (auto state = std::dynamic_pointer_cast<const FullChannelStateResponse>(answer)) {
    if (state->success) return state;
    throw StateError(state->error.value_or("Channel state query failed"));
  }
  throw StateError("Unexpected response type: " +
                   (answer ? runtime::messageClassName(*answer) : std::string("null")));
}

Future<PaymentChannelManagerActor::StatePtr> PaymentChannelManagerActor::askState(std::string channelId,
                                                                                  runtime::ActorRefPtr aggregate,
                                                                                  Duration limit) {
  Future<runtime::MessagePtr> asking = aggregate->ask(std::make_shared<ChannelStateQuery>(channelId), limit);
  const runtime::MessagePtr answer = co_await asking;
  co_return stateOrThrow(answer);
}

// ---- requests through a receiver, and projection waits ----

Future<runtime::MessagePtr> PaymentChannelManagerActor::request(runtime::ActorRefPtr target,
                                                                runtime::MessagePtr message, Acceptance accepts,
                                                                Duration limit, std::string label) {
  auto keepAlive = shared_from_this();
  const std::int64_t n = ++requestCounter_;
  // The counter separates requests of one manager. The time keeps names apart if another manager
  // starts counting from the beginning again.
  const std::string name =
      "channel-request-" + std::to_string(n) + "-" + std::to_string(runtime::actorNow().microsecondsSinceEpoch());
  auto done = std::make_shared<Completer<runtime::MessagePtr>>();
  runtime::LocalActorSystem& system = context().system();
  runtime::ActorFactory factory = [done, accepts] { return std::make_shared<ReplyReceiver>(done, accepts); };
  Future<std::shared_ptr<runtime::LocalActorRef>> spawning = system.spawn(name, std::move(factory));
  const std::shared_ptr<runtime::LocalActorRef> receiver = co_await spawning;
  runtime::MessagePtr answer;
  std::exception_ptr failure;
  try {
    // Checked inside the try, so a missing target takes the same way out as other failures and the
    // receiver already spawned is still stopped.
    if (!target) throw StateError(label + ": no actor to ask");
    // The receiver is named as the sender, so the answer goes to it and never passes through the
    // manager's message table.
    target->tell(std::move(message), receiver);
    Future<runtime::MessagePtr> waiting = timeout(done->future(), limit);
    answer = co_await waiting;
  } catch (const TimeoutError&) {
    // Replaces the bare timeout with one that names the request: label "sign" with a limit of 5 s
    // reads "sign timed out after 5000 ms".
    failure = std::make_exception_ptr(
        TimeoutError(label + " timed out after " + std::to_string(limit.inMilliseconds()) + " ms"));
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs on success and failure alike. The failure is parked in a variable because C++ does not
  // allow co_await inside a catch block; it is rethrown after the receiver is stopped.
  Future<void> stopping = payment_channel_manager_detail::stopQuietly(system, receiver);
  co_await stopping;
  if (failure) std::rethrow_exception(failure);
  co_return answer;
}

namespace payment_channel_manager_detail {

// None means the event was applied, and a text says why the wait failed. Errors of the ask become
// text too, so a caller checks the result and needs no try.
Future<std::optional<std::string>> projectionOutcome(runtime::ActorRefPtr projection,
                                                     std::shared_ptr<runtime::AwaitEventApplied> request,
                                                     Duration limit) {
  if (!projection) co_return std::string("no projection to wait on");
  std::optional<std::string> reason;
  try {
    Future<runtime::MessagePtr> asking = projection->ask(std::move(request), limit);
    const runtime::MessagePtr answer = co_await asking;
    // Only AwaitFailed counts as a failure; another answer is taken as applied.
    if (const auto* failed = dynamic_cast<const runtime::AwaitFailed*>(answer.get())) reason = failed->reason();
  } catch (...) {
    reason = errorText(std::current_exception());
  }
  co_return reason;
}

}  // namespace payment_channel_manager_detail

// Hands back the pending outcome without waiting for it, so the caller chooses when to await it or
// may call cancel instead. The await and its cancel are matched by awaitId, which the counter
// makes new for each call.
PaymentChannelManagerActor::AppliedWait PaymentChannelManagerActor::awaitApplied(
    runtime::ActorRefPtr projection, std::function<bool(const runtime::EventPtr&)> matches) {
  const std::string awaitId = "pcma-" + std::to_string(++awaitCounter_);
  // Two limits apply: kProjectionWait travels in the request to the projection, and kProjectionAsk
  // bounds the ask on this side.
  auto awaiting = std::make_shared<runtime::AwaitEventApplied>(std::move(matches), kProjectionWait, awaitId);
  Future<std::optional<std::string>> outcome =
      payment_channel_manager_detail::projectionOutcome(projection, std::move(awaiting), kProjectionAsk);
  // Owns copies of the reference and the id, so it can be called after this method has returned.
  // It does nothing without a projection.
  std::function<void()> cancel = [projection, awaitId] {
    if (projection) projection->tell(std::make_shared<runtime::CancelEventAwait>(awaitId));
  };
  return AppliedWait{.cancel = std::move(cancel), .outcome = std::move(outcome)};
}

Future<std::optional<std::string>> PaymentChannelManagerActor::awaitChannelEvent(
    std::function<bool(const runtime::EventPtr&)> matches) {
  // The cancel function is discarded here, so this wait can't be called off and ends with a match,
  // a failure or its limit.
  return awaitApplied(deps_.channelProjection, std::move(matches)).outcome;
}

}  // namespace qm::wallet
