// The end of a channel that was not closed cooperatively. The client's
// refund claim is held to the chain's median time past (the network's view
// of time, so that the refund it broadcasts is final there), is tried
// against the channel before anything happens, and is journaled only once
// the network holds the refund. The expiry is held to this machine's clock
// and records this side's return leg, which a server broadcasts first.

#include <exception>
#include <utility>

#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/message_dispatch.h"
#include "wallet/actors/payment_channel_manager_actor.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/core/channel_commands.h"
#include "wallet/core/channel_events.h"
#include "wallet/core/channel_replies.h"

namespace qm::wallet {

namespace payment_channel_claim_detail {

// A refusal the channel aggregate gave as text: that text is already an
// error's text form.
class ClaimCheckRefused : public StateError {
 public:
  // Thrown inside the claim so that a refusal leaves by the same failure path as any other error.
  explicit ClaimCheckRefused(std::string refusal) : StateError(std::move(refusal)) {}
  // Returns the bare text. A plain StateError shows "Bad state: " in front, and the aggregate's
  // refusal already has its own prefix, which would otherwise appear twice in the reply.
  std::string toString() const override { return message(); }
};

// Whole seconds since the epoch, rounded down. Integer division rounds toward zero, so a negative
// remainder means the quotient is one too high: 1'500'000 microseconds give 1, while -1 gives 0
// from the division and -1 after the correction.
std::int64_t claimUnixSeconds(const DateTime& time) {
  const std::int64_t micros = time.microsecondsSinceEpoch();
  std::int64_t seconds = micros / 1'000'000;
  if (micros % 1'000'000 < 0) --seconds;
  return seconds;
}

}  // namespace payment_channel_claim_detail

// The order is what matters here: parse the refund, read the median time past, let the aggregate
// check the claim, broadcast, journal, then record the money in the wallet. A failure at one step
// throws past the later ones, and both ways out send one reply to the sender, if there is one.
Future<void> PaymentChannelManagerActor::handleClaimRefund(std::shared_ptr<const ClaimRefundMessage> message) {
  // Holds the actor alive while the coroutine is suspended.
  auto keepAlive = shared_from_this();
  const runtime::ActorRefPtr sender = context().sender();
  const std::string channelId = message->channelId;
  // Declared outside the try block so that the failure path below can still cancel a wait that was
  // registered but not yet handed over.
  std::optional<AppliedWait> wait;
  std::exception_ptr failure;
  try {
    Future<runtime::ActorRefPtr> getting = getOrSpawnChannelAggregate(channelId);
    const runtime::ActorRefPtr aggregate = co_await getting;
    Future<StatePtr> asking = askState(channelId, aggregate);
    const StatePtr state = co_await asking;

    if (message->refundTxHex.empty()) {
      throw StateError("Channel " + channelId +
                       " holds no fully signed refund to claim: an absence, not a transaction to invent");
    }
    // Parsed before anything is sent, because the id names the refund in the broadcast, the wallet
    // lookup and the reply.
    std::string refundTxId;
    try {
      refundTxId = bsv::Transaction::fromHex(message->refundTxHex).txid();
    } catch (...) {
      throw StateError("The refund of channel " + channelId +
                       " does not parse: " + errorText(std::current_exception()));
    }

    // Stays empty both when no header chain is configured and when the chain has no median to
    // give; either way the claim stops here.
    std::optional<DateTime> median;
    if (deps_.headerChain) {
      Future<std::optional<DateTime>> reading = deps_.headerChain->medianTimePast();
      median = co_await reading;
    }
    if (!median) {
      throw StateError("No block headers: the chain's median time past, which the refund's lock time is held to, "
                       "is unknown");
    }
    // One command object serves both the check and the journaling, so what was checked is exactly
    // what is journaled.
    auto claim = std::make_shared<ClaimRefundCommand>(
        channelId, ClaimRefundFields{.refundTxHex = message->refundTxHex,
                                     .medianTimePast = payment_channel_claim_detail::claimUnixSeconds(*median)});

    // Asking first keeps a refused claim off the network. With a median time past equal to the
    // lock time, for example, the aggregate refuses and the refund is never submitted.
    auto check = std::make_shared<ChannelCommandCheck>(claim);
    Future<runtime::MessagePtr> checking = aggregate->ask(std::move(check), kAggregateAsk);
    const runtime::MessagePtr checked = co_await checking;
    const auto* verdict = dynamic_cast<const ChannelCommandCheckResponse*>(checked.get());
    // The cast gives null for a null reply as well as for one of another type, so the error text
    // tells the two apart.
    if (verdict == nullptr) {
      throw StateError("Unexpected response type: " +
                       (checked ? runtime::messageClassName(*checked) : std::string("null")));
    }
    if (verdict->error) throw payment_channel_claim_detail::ClaimCheckRefused(*verdict->error);

    // Comes before journaling, so a submission that throws leaves no claim in the journal. A
    // repeated claim passes through here too and submits the same refund again.
    Future<void> broadcasting =
        submitUncontested(state->walletId, message->refundTxHex, refundTxId,
                          "refund " + refundTxId + " of channel " + channelId,
                          fundingSpendBeef(*state, message->refundTxHex));
    co_await broadcasting;

    // Registered before the command is sent; otherwise the projection could apply the event before
    // anyone was waiting for it. The filter ignores claims of other channels.
    wait = awaitApplied(deps_.channelProjection, [channelId](const runtime::EventPtr& event) {
      const auto* claimed = dynamic_cast<const RefundClaimedEvent*>(event.get());
      return claimed != nullptr && claimed->channelId() == channelId;
    });
    Future<std::vector<runtime::EventPtr>> journaling = askAggregate(channelId, aggregate, claim);
    const std::vector<runtime::EventPtr> events = co_await journaling;
    // Ownership moves to the local and the optional is cleared, so a later failure does not cancel
    // a wait that is already being consumed.
    AppliedWait started = std::move(*wait);
    wait.reset();
    if (events.empty()) {
      // A claim repeated with the same refund journals nothing: there is no
      // event for the projection to apply.
      started.cancel();
    } else {
      // A lag is only logged: the event is journaled by now, so a slow projection does not turn
      // the claim into a failure.
      const std::optional<std::string> lag = co_await started.outcome;
      if (lag) logger_.warning("ChannelProjection apply timeout for the refund claim of " + channelId + ": " + *lag);
    }

    // `state` was read before the claim, so this flag tells whether an earlier run already
    // recorded the return leg. It keeps a repeated claim from recording the same money twice.
    if (!state->returnLegRecordedInWallet) {
      // The second argument is fixed to true because a claim that got this far is the client's;
      // the expiry passes the role test in its place.
      const std::optional<ReturnLeg> leg = returnLeg(*state, true, refundTxId);
      if (!leg) {
        logger_.warning("Channel " + channelId + ": refund " + refundTxId +
                        " is broadcast and the claim is journaled, but this side holds no copy of it that pays an "
                        "address of ours, so nothing is recorded in wallet " +
                        state->walletId + ".");
      } else {
        // The wallet comes first and the journal note second. If recording throws, the channel is
        // not marked as recorded, and a repeated claim reaches this step again.
        Future<std::string> recording = recordReturnLegInWallet(channelId, state, *leg);
        const std::string txid = co_await recording;
        Future<void> noting = journalReturnLegRecorded(channelId, aggregate, txid);
        co_await noting;
      }
    }
    tellIfAny(sender, std::make_shared<ChannelRefundClaimedResponse>(ChannelRefundClaimedResponseFields{
                          .channelId = channelId, .refundTxId = refundTxId, .success = true}));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // Set only when the failure came between registering the wait and taking it over, for example
  // when the journaling ask threw.
  if (wait) wait->cancel();
  const std::string text = errorText(failure);
  logger_.warning("Claiming the refund of channel " + channelId + " failed: " + text, text);
  tellIfAny(sender, std::make_shared<ChannelRefundClaimedResponse>(
                        ChannelRefundClaimedResponseFields{.channelId = channelId, .success = false, .error = text}));
}

// Can be repeated. A channel that is expired and recorded is answered at once; one that is expired
// but not recorded skips the journaling and only retries its return leg; any other goes through
// both parts.
Future<void> PaymentChannelManagerActor::handleExpireChannel(std::shared_ptr<const ExpireChannelMessage> message) {
  auto keepAlive = shared_from_this();
  const runtime::ActorRefPtr sender = context().sender();
  const std::string channelId = message->channelId;
  std::optional<AppliedWait> wait;
  std::exception_ptr failure;
  try {
    Future<runtime::ActorRefPtr> getting = getOrSpawnChannelAggregate(channelId);
    const runtime::ActorRefPtr aggregate = co_await getting;
    Future<StatePtr> asking = askState(channelId, aggregate);
    const StatePtr state = co_await asking;
    if (state->status == "expired" && state->returnLegRecordedInWallet) {
      tellIfAny(sender, std::make_shared<ChannelExpiredResponse>(
                            ChannelExpiredResponseFields{.channelId = channelId, .success = true}));
      co_return;
    }
    // An already expired channel would produce no new event here, so waiting for one is skipped
    // along with the command.
    if (state->status != "expired") {
      wait = awaitApplied(deps_.channelProjection, [channelId](const runtime::EventPtr& event) {
        const auto* expired = dynamic_cast<const ChannelExpiredEvent*>(event.get());
        return expired != nullptr && expired->channelId() == channelId;
      });
      auto expire = std::make_shared<ExpireChannelCommand>(
          channelId, ExpireChannelFields{.observedBy = message->observedBy,
                                         .settlementOrRefundTxId = message->settlementOrRefundTxId});
      Future<std::vector<runtime::EventPtr>> journaling = askAggregate(channelId, aggregate, std::move(expire));
      // The events are not needed, but the await is: a refusal, such as an expiry before the lock
      // time, surfaces here as an exception and ends the handler before anything is broadcast.
      co_await journaling;
      AppliedWait started = std::move(*wait);
      wait.reset();
      const std::optional<std::string> lag = co_await started.outcome;
      if (lag) logger_.warning("ChannelProjection apply timeout for " + channelId + ": " + *lag);
    }

    // Works on the state read before the expiry. The role selects which side's transaction is
    // looked for, and a given txid narrows the search to that one.
    const std::optional<ReturnLeg> leg =
        returnLeg(*state, state->role == "client", message->settlementOrRefundTxId);
    // Finding nothing is a warning and not a failure: the expiry itself stands, and the reply
    // still reports success.
    if (!leg) {
      // An empty txid is worded like a missing one, so the warning never ends in "with txid " and
      // nothing after it.
      const std::string txidPart =
          message->settlementOrRefundTxId && !message->settlementOrRefundTxId->empty()
              ? " with txid " + *message->settlementOrRefundTxId
              : std::string();
      logger_.warning("Channel " + channelId +
                      " expired and this side holds no fully signed transaction spending its funding output" +
                      txidPart + ": nothing is recorded in wallet " + state->walletId + ".");
    } else {
      // Only the server submits here, and it does so before recording, so a failed broadcast
      // leaves the wallet untouched. The client's refund goes out through the claim instead.
      if (state->role == "server") {
        Future<void> broadcasting = broadcastSettlement(channelId, state, *leg);
        co_await broadcasting;
      }
      Future<std::string> recording = recordReturnLegInWallet(channelId, state, *leg);
      const std::string txid = co_await recording;
      Future<void> noting = journalReturnLegRecorded(channelId, aggregate, txid);
      co_await noting;
    }
    tellIfAny(sender, std::make_shared<ChannelExpiredResponse>(
                          ChannelExpiredResponseFields{.channelId = channelId, .success = true}));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // Still set when the expire command was refused, since the wait is registered before that
  // command is sent.
  if (wait) wait->cancel();
  const std::string text = errorText(failure);
  logger_.warning("Expiring channel " + channelId + " failed: " + text, text);
  tellIfAny(sender, std::make_shared<ChannelExpiredResponse>(
                        ChannelExpiredResponseFields{.channelId = channelId, .success = false, .error = text}));
}

}  // namespace qm::wallet
