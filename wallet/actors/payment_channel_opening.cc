// The client's half of opening a channel: initiating, recording the server's
// acceptance, funding (record in the wallet, build the BEEF, broadcast),
// recording the server's open, a funding that can never be mined and the
// data of a "channel_open" to send again; with the steps both roles share
// (the channel address, the open's journal entry, a BEEF's ancestors).

#include <any>
#include <exception>
#include <set>
#include <utility>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/message_dispatch.h"
#include "wallet/actors/payment_channel_manager_actor.h"
#include "wallet/chain/ancestor_chain_service.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/core/channel_commands.h"
#include "wallet/core/channel_events.h"
#include "wallet/core/channel_replies.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/beef.h"
#include "wallet/model/bitcoin_transaction.h"
#include "wallet/model/deferred_payment.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace payment_channel_opening_detail {

// A missing transaction id prints as "null", so an error message can still show the comparison: no
// id and index 0 give "null:0".
std::string outputText(const std::optional<std::string>& txid, std::int64_t index) {
  return txid.value_or("null") + ":" + std::to_string(index);
}

// The message of a StateError, otherwise the text form.
std::string plainErrorText(const std::exception_ptr& failure) {
  // Rethrowing is the only way to get back the type inside an exception_ptr. The StateError
  // handler has to stand before the catch-all, which would otherwise take that case too and lose
  // the bare message.
  try {
    std::rethrow_exception(failure);
  } catch (const StateError& e) {
    return e.message();
  } catch (...) {
    return errorText(std::current_exception());
  }
}

// Turns a deferred payment's state into the second half of a "because ..." sentence, or nullopt
// while the payment still stands. A cancelled payment with the resolution reason "user request"
// yields "it was cancelled (user request)"; with an empty or absent reason the brackets are left
// out.
std::optional<std::string> holdReleaseReason(const DeferredPayment& payment) {
  std::string reason;
  switch (payment.state) {
    case DeferredPaymentState::cancelled:
      reason = "it was cancelled";
      break;
    case DeferredPaymentState::failed:
      reason = "the network rejected it";
      break;
    case DeferredPaymentState::reclaimed:
      reason = "the wallet reclaimed its inputs";
      break;
    case DeferredPaymentState::completed:
      reason = "its counterparty completed it as another transaction";
      break;
    // Any state not listed above counts as still holding the inputs, so a state added to the enum
    // later lets the funding go on until it gets its own case here.
    default:
      return std::nullopt;
  }
  if (payment.resolutionReason && !payment.resolutionReason->empty()) {
    reason += " (" + *payment.resolutionReason + ")";
  }
  return reason;
}

}  // namespace payment_channel_opening_detail

using payment_channel_opening_detail::outputText;

// ---- shared steps ----

Future<PaymentChannelManagerActor::ChannelAddress> PaymentChannelManagerActor::channelAddress(
    std::string walletId, std::string channelId, std::optional<std::string> context) {
  // Asks the wallet for a fresh receive address with its public key, labelled and correlated by
  // the channel id. It either returns all three address fields or throws, so callers need no check
  // of their own. The shared pointer lives in the coroutine frame and keeps the actor alive across
  // each co_await; the other coroutines here do the same, and take their parameters by value for
  // the same reason.
  auto keepAlive = shared_from_this();
  runtime::Metadata metadata;
  metadata["context"] = std::any(context.value_or("payment-channel"));
  auto command = std::make_shared<GenerateAddressCommand>(
      walletId, GenerateAddressFields{.label = "channel-" + channelId, .purpose = "receive", .includePublicKey = true},
      GenerateAddressOptions{.correlationId = channelId, .metadata = std::move(metadata)});
  // Checked before the dereference below, so a missing manager becomes an ordinary error that the
  // calling handler can report to its sender.
  if (!deps_.walletManager) throw StateError("No wallet manager to ask for a channel address");
  Future<runtime::MessagePtr> asking =
      deps_.walletManager->ask(std::make_shared<WalletCommandMessage>(walletId, std::move(command)), kAggregateAsk);
  const runtime::MessagePtr answer = co_await asking;
  // Both failure types carry an error text worth passing on, so they are told apart before the
  // general type check. A null answer skips this block, fails the cast below and is reported as
  // "null".
  if (answer) {
    if (const auto* failed = dynamic_cast<const WalletCommandFailed*>(answer.get())) throw StateError(failed->error);
    if (const auto* failed = dynamic_cast<const WalletManagerFailure*>(answer.get())) throw StateError(failed->error);
  }
  const auto* generated = dynamic_cast<const AddressGeneratedResponse*>(answer.get());
  if (generated == nullptr) {
    throw StateError("Unexpected response type: " +
                     (answer ? runtime::messageClassName(*answer) : std::string("null")));
  }
  if (!generated->success) throw StateError("Address generation failed: " + generated->error.value_or(""));
  // The channel needs the key as well as the address, since the request command carries both; a
  // successful reply without a key is therefore still an error.
  if (!generated->publicKeyHex || generated->publicKeyHex->empty()) {
    throw StateError("Public key not included in address generation response");
  }
  co_return ChannelAddress{.address = generated->address,
                           .publicKeyHex = *generated->publicKeyHex,
                           .derivationIndex = generated->derivationIndex};
}

// Journals the open and then waits until the channel projection has applied it, so that a caller
// who goes on to query the read model normally finds the channel open. A rejected command is
// thrown; a slow projection is only logged.
Future<void> PaymentChannelManagerActor::journalOpen(std::string channelId, runtime::ActorRefPtr aggregate,
                                                     std::shared_ptr<const OpenChannelCommand> command) {
  auto keepAlive = shared_from_this();
  // The wait is set up before the command goes out. Set up afterwards, it could miss an event that
  // was applied in between. The filter on the channel id keeps another channel's open from ending
  // it.
  AppliedWait wait = awaitApplied(deps_.channelProjection, [channelId](const runtime::EventPtr& event) {
    const auto* opened = dynamic_cast<const ChannelOpenedEvent*>(event.get());
    return opened != nullptr && opened->channelId() == channelId;
  });
  std::exception_ptr failure;
  try {
    Future<std::vector<runtime::EventPtr>> asking = askAggregate(channelId, aggregate, command);
    co_await asking;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A failed ask gives no event to wait for, so the wait is withdrawn before the error goes on
    // to the caller.
    wait.cancel();
    std::rethrow_exception(failure);
  }
  // An outcome with text means the projection did not confirm in time. The aggregate has already
  // accepted the command by now, so reporting failure here would be wrong; the lag is merely
  // noted.
  const std::optional<std::string> lag = co_await wait.outcome;
  if (lag) logger_.warning("ChannelProjection apply timeout for " + channelId + ": " + *lag);
}

// Lists the transactions a BEEF carries besides the funding itself: one holding A, B and funding F
// gives A and B, in the order they are stored. An absent, empty or unreadable BEEF gives an empty
// list rather than an error, so callers cannot tell "no ancestors" from "not readable".
std::vector<std::string> PaymentChannelManagerActor::beefAncestorTxids(const std::optional<std::string>& beefHex,
                                                                       const std::string& fundingTxId) {
  std::vector<std::string> txids;
  if (!beefHex || beefHex->empty()) return txids;
  try {
    const bsv::Bytes bytes = bsv::fromHex(*beefHex);
    const BEEF beef = BEEF::parse(bytes);
    for (const bsv::Bytes& raw : beef.transactions) {
      const std::string txid = bsv::toHex(beef.calculateTxid(raw));
      if (txid != fundingTxId) txids.push_back(txid);
    }
  } catch (...) {
    // Returns a new empty list instead of txids, so that a failure halfway through never hands out
    // a partial set of ancestors.
    return {};
  }
  return txids;
}

// Answers whether the read model has this transaction for this wallet. A failed read is logged and
// counts as "not held": fundClientChannel then goes on to record the transaction, and
// recordFundingInWallet then reports its lag as an error.
Future<bool> PaymentChannelManagerActor::walletHoldsTransaction(std::string walletId, std::string txid) {
  auto keepAlive = shared_from_this();
  bool held = false;
  try {
    Future<std::optional<BitcoinTransaction>> reading = deps_.readModel->getTransaction(txid, walletId);
    held = (co_await reading).has_value();
  } catch (...) {
    const std::string text = errorText(std::current_exception());
    logger_.warning("Looking up " + txid + " in wallet " + walletId + " failed: " + text, text);
  }
  co_return held;
}

// Names the other party for the wallet's record. An explicit marker wins; otherwise the peer id of
// the opposite role is used, so a client gets the server's id.
std::optional<std::string> PaymentChannelManagerActor::counterpartyMarkerFor(const FullChannelStateResponse& state) {
  if (state.counterpartyMarker && !state.counterpartyMarker->empty()) return state.counterpartyMarker;
  const std::optional<std::string>& other = state.role == "client" ? state.serverPeerId : state.clientPeerId;
  // The line above picks the client's id for any role but "client", an unset one included. Testing
  // the role here stops a guess from being returned when the role is unknown.
  if (state.role && other && !other->empty()) return other;
  return std::nullopt;
}

// ---- initiating and the server's acceptance ----

Future<void> PaymentChannelManagerActor::handleInitiateChannel(std::shared_ptr<const InitiateChannelMessage> message) {
  auto keepAlive = shared_from_this();
  // Read before the first suspension, so the reply goes to whoever sent this message even if the
  // actor's context has moved on while the coroutine waited.
  const runtime::ActorRefPtr sender = context().sender();
  const std::string channelId = message->channelId;
  std::exception_ptr failure;
  try {
    // The address and the timing come first because both can throw. If either does, no aggregate
    // has been asked for yet and no request has been journaled for the channel.
    Future<ChannelAddress> generating = channelAddress(message->walletId, channelId, message->context);
    const ChannelAddress address = co_await generating;
    const ChannelTiming timing = timingOrThrow();
    Future<runtime::ActorRefPtr> getting = getOrSpawnChannelAggregate(channelId);
    const runtime::ActorRefPtr aggregate = co_await getting;
    auto command = std::make_shared<RequestChannelCommand>(
        channelId, RequestChannelFields{.walletId = message->walletId,
                                        .serverPeerId = message->serverPeerId,
                                        .clientPubKeyHex = address.publicKeyHex,
                                        .clientAddressB58 = address.address,
                                        .derivationIndex = address.derivationIndex,
                                        .fundingAmountSats = message->fundingAmountSats,
                                        .durationSeconds = message->durationSeconds,
                                        .context = message->context,
                                        .timing = timing});
    Future<std::vector<runtime::EventPtr>> asking = askAggregate(channelId, aggregate, std::move(command));
    const std::vector<runtime::EventPtr> events = co_await asking;
    // Success requires exactly one event, and that one a ChannelRequestedEvent. An empty list
    // fails, and so does a request event accompanied by a second event, since requested is then 1
    // but the size is 2.
    std::size_t requested = 0;
    for (const auto& event : events) requested += dynamic_cast<const ChannelRequestedEvent*>(event.get()) ? 1 : 0;
    if (requested != 1 || events.size() != 1) {
      throw StateError("Channel " + channelId + " journaled " + std::to_string(events.size()) +
                       " events for its request, not one ChannelRequestedEvent");
    }
    tellIfAny(sender, std::make_shared<ChannelInitiatedResponse>(
                          ChannelInitiatedResponseFields{.channelId = channelId, .success = true}));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Initiating channel " + channelId + " failed: " + text, text);
  tellIfAny(sender, std::make_shared<ChannelInitiatedResponse>(
                        ChannelInitiatedResponseFields{.channelId = channelId, .success = false, .error = text}));
}

// Passes the server's public key and address to the channel aggregate. The returned events are not
// inspected: an ask that does not throw counts as recorded, and any exception becomes a reply with
// success set to false.
Future<void> PaymentChannelManagerActor::handleRecordServerAcceptance(
    std::shared_ptr<const RecordServerAcceptanceMessage> message) {
  auto keepAlive = shared_from_this();
  const runtime::ActorRefPtr sender = context().sender();
  const std::string channelId = message->channelId;
  std::exception_ptr failure;
  try {
    Future<runtime::ActorRefPtr> getting = getOrSpawnChannelAggregate(channelId);
    const runtime::ActorRefPtr aggregate = co_await getting;
    auto command = std::make_shared<RecordServerAcceptanceCommand>(
        channelId, RecordServerAcceptanceFields{.serverPubKeyHex = message->serverPubKey,
                                                .serverAddressB58 = message->serverAddress});
    Future<std::vector<runtime::EventPtr>> asking = askAggregate(channelId, aggregate, std::move(command));
    co_await asking;
    tellIfAny(sender, std::make_shared<ServerAcceptanceRecordedResponse>(
                          ServerAcceptanceRecordedResponseFields{.channelId = channelId, .success = true}));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Failed to record server acceptance: " + text, text);
  tellIfAny(sender, std::make_shared<ServerAcceptanceRecordedResponse>(ServerAcceptanceRecordedResponseFields{
                        .channelId = channelId, .success = false, .error = text}));
}

// ---- opening ----

Future<void> PaymentChannelManagerActor::handleOpenChannel(std::shared_ptr<const OpenChannelMessage> message) {
  // Runs openChannelFlow and turns its result into a single reply. Each normal return of the flow
  // answers success, including a repeat and a client whose funding is merely sent, so success does
  // not by itself mean that the channel is open.
  auto keepAlive = shared_from_this();
  const runtime::ActorRefPtr sender = context().sender();
  const std::string channelId = message->channelId;
  std::exception_ptr failure;
  try {
    Future<void> opening = openChannelFlow(message);
    co_await opening;
    // The output in the reply is echoed from the message, not read back from the channel's state.
    tellIfAny(sender, std::make_shared<ChannelOpenedResponse>(
                          ChannelOpenedResponseFields{.channelId = channelId,
                                                      .success = true,
                                                      .fundingTxId = message->fundingTxId,
                                                      .fundingOutputIndex = message->fundingOutputIndex}));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Opening channel " + channelId + " failed: " + text, text);
  tellIfAny(sender, std::make_shared<ChannelOpenedResponse>(
                        ChannelOpenedResponseFields{.channelId = channelId, .success = false, .error = text}));
}

// Sorts an open request into four cases: a repeat of an open already recorded, the server's side,
// a client whose funding is already out, and a client that still has to fund. The order matters,
// because the repeat check applies to both roles and has to come before either does any work.
Future<void> PaymentChannelManagerActor::openChannelFlow(std::shared_ptr<const OpenChannelMessage> message) {
  auto keepAlive = shared_from_this();
  const std::string channelId = message->channelId;
  Future<runtime::ActorRefPtr> finding = channelAggregate(channelId, "Channel aggregate not found");
  const runtime::ActorRefPtr aggregate = co_await finding;
  Future<StatePtr> asking = askState(channelId, aggregate);
  const StatePtr state = co_await asking;
  // Both the transaction id and the output index must match for a repeat. An open channel asked to
  // open on another output does not stop here and goes on to the branches for its role.
  if (state->status == "open" && state->fundingTxId == message->fundingTxId &&
      state->fundingOutputIndex == message->fundingOutputIndex) {
    logger_.info("Channel " + channelId + " is already open on funding output " + message->fundingTxId + ":" +
                 std::to_string(message->fundingOutputIndex) +
                 ": the open is a repeat and nothing is journaled again");
    co_return;
  }
  // A state without a role also takes this path, since an empty optional compares unequal to
  // "client".
  if (state->role != "client") {
    Future<void> serving = serverOpen(message, aggregate, state);
    co_await serving;
    co_return;
  }
  // Keeps a second open request from broadcasting the funding again. The client's channel is
  // opened later, by handleRecordServerOpened.
  if (state->fundingSent) {
    logger_.info("Channel " + channelId + ": its funding is already sent; it opens when the server says it has");
    co_return;
  }
  Future<std::string> funding = fundClientChannel(message, aggregate, state);
  const std::string beefHex = co_await funding;
  // Journaled only after fundClientChannel has returned, which it does only on a successful
  // broadcast. The BEEF stored here is what handleRecordServerOpened and handleResendChannelOpen
  // read later; this step does not open the channel.
  auto sent = std::make_shared<RecordFundingSentCommand>(
      channelId, RecordFundingSentFields{.fundingTxId = message->fundingTxId, .fundingBeefHex = beefHex});
  Future<std::vector<runtime::EventPtr>> recording = askAggregate(channelId, aggregate, std::move(sent));
  co_await recording;
}

// Puts the funding transaction on the network and returns the BEEF it was sent with. The steps run
// in a fixed order: check the wallet's hold, journal the start, record in the wallet, build the
// BEEF, broadcast. Any failure after the start is journaled on the channel and then thrown to the
// caller. The state is a snapshot taken before all of this and does not reflect what the steps
// change.
Future<std::string> PaymentChannelManagerActor::fundClientChannel(std::shared_ptr<const OpenChannelMessage> message,
                                                                  runtime::ActorRefPtr aggregate, StatePtr state) {
  auto keepAlive = shared_from_this();
  const std::string channelId = message->channelId;
  const std::string fundingTxId = message->fundingTxId;
  const std::string walletId = state->walletId;
  // Asked before anything is journaled or sent, so a funding whose inputs were released leaves the
  // channel without a new broadcast attempt.
  Future<std::optional<std::string>> holding = fundingHoldReleased(walletId, fundingTxId);
  const std::optional<std::string> released = co_await holding;
  if (released) {
    throw StateError("The funding transaction " + fundingTxId + " of channel " + channelId +
                     " can no longer be broadcast: wallet " + walletId + " no longer holds its inputs, because " +
                     *released +
                     ". Broadcasting it now would spend inputs the wallet has released and may have spent "
                     "elsewhere. Open a new channel instead");
  }
  // Journals the attempt ahead of the wallet and network work. It stands outside the try block, so
  // if the aggregate refuses the start, its error goes straight to the caller and no failed
  // broadcast is journaled for an attempt that never began.
  auto start = std::make_shared<StartFundingBroadcastCommand>(
      channelId, StartFundingBroadcastFields{.fundingTxId = fundingTxId});
  Future<std::vector<runtime::EventPtr>> starting = askAggregate(channelId, aggregate, std::move(start));
  co_await starting;

  // Follows the wallet record through this call, because the snapshot cannot show a record made
  // below. If recording succeeds and the broadcast then fails, this is true while
  // state->fundingRecordedInWallet is still false, and the failure entry reports the former.
  bool recorded = state->fundingRecordedInWallet;
  std::exception_ptr failure;
  try {
    if (!state->fundingTxHex || state->fundingTxHex->empty()) {
      throw StateError("Channel " + channelId + " holds no funding transaction");
    }
    // Parsed inside the try block, so malformed hex is journaled as a failed attempt like any
    // later error.
    auto tx = std::make_shared<const bsv::Transaction>(bsv::Transaction::fromHex(*state->fundingTxHex));
    if (!recorded) {
      // An earlier attempt may have reached the wallet without the channel having journaled it.
      // Looking first avoids recording the same transaction twice in that case.
      Future<bool> looking = walletHoldsTransaction(walletId, tx->txid());
      const bool held = co_await looking;
      if (!held) {
        Future<void> recording = recordFundingInWallet(channelId, state, tx);
        co_await recording;
      }
      recorded = true;
    }
    // Tests the snapshot and not the local flag, which is true on every path by now. The channel
    // thus also catches up when the wallet already held the transaction but the channel had no
    // entry for it.
    if (!state->fundingRecordedInWallet) {
      auto inWallet = std::make_shared<RecordFundingInWalletCommand>(
          channelId, RecordFundingInWalletFields{.fundingTxId = fundingTxId});
      Future<std::vector<runtime::EventPtr>> journaling = askAggregate(channelId, aggregate, std::move(inWallet));
      co_await journaling;
    }
    // Built before the broadcast message because that message carries it; a missing ancestor chain
    // therefore ends the attempt before anything is sent.
    Future<std::string> building = buildFundingBeef(tx);
    const std::string beefHex = co_await building;
    auto broadcast = std::make_shared<BroadcastTransactionMessage>(BroadcastTransactionMessageFields{
        .walletId = walletId, .rawTxHex = *state->fundingTxHex, .txid = fundingTxId, .retryOnFailure = false,
        .beefHex = beefHex});
    // A rejection counts as an outcome just as a success does, so the network's error text can be
    // passed on below instead of being lost in a wait for success alone.
    Acceptance outcome = [](const runtime::Message& m) {
      return dynamic_cast<const BroadcastSuccessMessage*>(&m) != nullptr ||
             dynamic_cast<const BroadcastFailedMessage*>(&m) != nullptr;
    };
    Future<runtime::MessagePtr> broadcasting = request(deps_.arcActor, std::move(broadcast), std::move(outcome),
                                                       kBroadcastWait, "Broadcasting funding transaction " + fundingTxId);
    const runtime::MessagePtr answer = co_await broadcasting;
    // Returning from within the try block skips the failure handling below, which runs only when
    // something was thrown.
    if (dynamic_cast<const BroadcastSuccessMessage*>(answer.get()) != nullptr) co_return beefHex;
    if (const auto* failed = dynamic_cast<const BroadcastFailedMessage*>(answer.get())) {
      throw StateError("Funding broadcast failed: " + failed->error);
    }
    throw StateError("Funding broadcast failed: unexpected reply " +
                     (answer ? runtime::messageClassName(*answer) : std::string("null")));
  } catch (...) {
    // The exception is kept and dealt with after the handler because C++ does not allow co_await
    // inside a catch block, and journaling the failure has to await.
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Funding channel " + channelId + " failed: " + text, text);
  // Set up before the command is sent, for the same reason as in journalOpen: the event could
  // otherwise be applied before anyone listens for it.
  AppliedWait journaled = awaitApplied(deps_.channelProjection, [channelId](const runtime::EventPtr& event) {
    const auto* failed = dynamic_cast<const FundingBroadcastFailedEvent*>(event.get());
    return failed != nullptr && failed->channelId() == channelId;
  });
  // The journal gets the bare message of a StateError, whereas the log line above uses the general
  // text form. The walletRecorded flag tells the channel whether the wallet already has the
  // transaction despite the failed attempt.
  auto failedBroadcast = std::make_shared<RecordFundingBroadcastFailedCommand>(
      channelId, RecordFundingBroadcastFailedFields{.fundingTxId = fundingTxId,
                                                    .error = payment_channel_opening_detail::plainErrorText(failure),
                                                    .walletRecorded = recorded});
  bool noted = false;
  // Trouble in journaling the failure is logged and goes no further. Letting it escape would
  // replace the original error, which is the one the caller needs to see.
  try {
    Future<std::vector<runtime::EventPtr>> noting = askAggregate(channelId, aggregate, std::move(failedBroadcast));
    co_await noting;
    noted = true;
  } catch (...) {
    const std::string why = errorText(std::current_exception());
    logger_.warning("Channel " + channelId + ": the failed funding broadcast could not be journaled: " + why, why);
  }
  if (noted) {
    // Awaited for its timing only; the outcome is ignored, so a slow projection delays the error
    // but does not change it.
    co_await journaled.outcome;
  } else {
    journaled.cancel();
  }
  // Always throws here, so openChannelFlow never journals a sent funding after a failed attempt,
  // and handleOpenChannel reports the original cause.
  std::rethrow_exception(failure);
}

// Gives the reason the wallet let go of the funding's inputs, or nullopt if it has not. The result
// is also nullopt when the wallet has no deferred payment under this id or when reading it fails,
// so only a payment that was found in a released state stops the funding.
Future<std::optional<std::string>> PaymentChannelManagerActor::fundingHoldReleased(std::string walletId,
                                                                                   std::string txid) {
  auto keepAlive = shared_from_this();
  std::optional<DeferredPayment> payment;
  try {
    Future<std::optional<DeferredPayment>> reading = deps_.readModel->getDeferredPayment(walletId, txid);
    payment = co_await reading;
  } catch (...) {
    const std::string text = errorText(std::current_exception());
    logger_.warning("Reading the deferred payment " + txid + " of wallet " + walletId + " failed: " + text, text);
    co_return std::nullopt;
  }
  if (!payment) co_return std::nullopt;
  co_return payment_channel_opening_detail::holdReleaseReason(*payment);
}

// Has the wallet record the funding as an outgoing transaction and returns once the record is
// visible. It throws only if the projection did not confirm in time and a direct lookup does not
// find the transaction either.
Future<void> PaymentChannelManagerActor::recordFundingInWallet(std::string channelId, StatePtr state,
                                                               std::shared_ptr<const bsv::Transaction> tx) {
  auto keepAlive = shared_from_this();
  const std::string txid = tx->txid();
  const std::string walletId = state->walletId;
  const std::int64_t fundingIndex = state->fundingOutputIndex.value_or(0);
  std::vector<std::string> spent;
  // Each key has the form "txid:index" and names an output that this transaction consumes.
  for (const auto& input : tx->inputs) {
    spent.push_back(input.prevout.txidHex() + ":" + std::to_string(input.prevout.index));
  }
  // Every output except the funding one counts as change. With 100000 sats of inputs, a funding
  // output of 50000 at index 0 and another of 49800 at index 1, outputTotal is 99800, change is
  // 49800 and the fee comes to 200.
  std::int64_t outputTotal = 0;
  std::int64_t change = 0;
  for (std::size_t i = 0; i < tx->outputs.size(); ++i) {
    const auto value = static_cast<std::int64_t>(tx->outputs[i].satoshis);
    outputTotal += value;
    if (static_cast<std::int64_t>(i) != fundingIndex) change += value;
  }
  // A Bitcoin input names the output it spends but not its value, so the input total has to come
  // from the state. Without it the output total stands in, which makes the recorded fee 0 rather
  // than negative.
  const std::int64_t inputTotal = state->fundingInputSats.value_or(outputTotal);
  RecordOutgoingTransactionFields fields{
      .txid = txid,
      .rawHex = state->fundingTxHex.value_or(tx->toHex()),
      .totalInputSats = inputTotal,
      .totalOutputSats = outputTotal,
      .fee = inputTotal - outputTotal,
      .numInputs = static_cast<std::int64_t>(tx->inputs.size()),
      .numOutputs = static_cast<std::int64_t>(tx->outputs.size()),
      .txVersion = static_cast<std::int64_t>(tx->version),
      .txLockTime = static_cast<std::int64_t>(tx->lockTime),
      .spentUtxoKeys = std::move(spent),
      .recipientAddresses = {"channel:" + channelId},
      .paymentAmount = state->fundingAmountSats,
      .purpose = "channel-funding",
      .counterpartyMarker = counterpartyMarkerFor(*state)};
  // Both change fields stay unset when the funding output is the only one with value. Otherwise
  // the change is attributed to the client's channel address.
  if (change > 0) {
    fields.changeAddress = state->clientAddressB58;
    fields.changeAmount = BigInt(change);
  }
  auto command = std::make_shared<RecordOutgoingTransactionCommand>(walletId, std::move(fields));
  // Matches on wallet and transaction together, since the projection also applies events of other
  // wallets and other transactions.
  AppliedWait wait = awaitApplied(deps_.walletProjection, [walletId, txid](const runtime::EventPtr& event) {
    const auto* recorded = dynamic_cast<const TransactionRecordedEvent*>(event.get());
    return recorded != nullptr && recorded->walletId() == walletId && recorded->txid == txid;
  });
  // A tell brings no answer, so a rejection by the wallet is not seen here directly; it shows only
  // as a wait that ends without the event.
  if (deps_.walletManager) deps_.walletManager->tell(std::make_shared<WalletCommandMessage>(walletId, std::move(command)));
  const std::optional<std::string> lag = co_await wait.outcome;
  if (!lag) co_return;
  // A wait that ran out does not prove that the record failed, as the event may have been applied
  // late. The read model has the last word before an error is raised.
  Future<bool> looking = walletHoldsTransaction(walletId, txid);
  const bool held = co_await looking;
  if (!held) throw StateError("Recording funding transaction " + txid + " in wallet " + walletId + " failed: " + *lag);
}

// Bundles the funding transaction with the ancestors and merkle proofs a recipient needs to check
// it, and returns the result as hex. The ancestors come from the wallet's read model; the funding
// itself is taken from the parameter and need not be stored there.
Future<std::string> PaymentChannelManagerActor::buildFundingBeef(std::shared_ptr<const bsv::Transaction> tx) {
  auto keepAlive = shared_from_this();
  const std::string txid = tx->txid();
  std::vector<std::string> parents;
  // Several inputs may spend outputs of one parent: inputs on P:0, P:1 and Q:0 give the parents P
  // and Q. The set removes duplicates while the vector keeps the order of first appearance.
  std::set<std::string> seen;
  for (const auto& input : tx->inputs) {
    const std::string parent = input.prevout.txidHex();
    if (seen.insert(parent).second) parents.push_back(parent);
  }
  AncestorChainService ancestors(deps_.readModel);
  Future<AncestorChainResult> collecting = ancestors.collectAncestorChainForUtxos(std::move(parents));
  const AncestorChainResult chain = co_await collecting;
  if (!chain.success) {
    throw StateError("Cannot build the BEEF of funding transaction " + txid + ": " +
                     chain.error.value_or("no ancestor chain"));
  }
  try {
    // A temporary record that exists only to pass the funding to buildBeef; nothing here saves it.
    // It is marked pending because it is not mined yet, and the fixed epoch time keeps the current
    // clock out of the result.
    BitcoinTransaction record;
    record.txid = txid;
    record.rawHex = tx->toHex();
    record.status = TransactionStatus::pending;
    record.createdAt = DateTime::fromMicrosecondsSinceEpoch(0, true);
    record.updatedAt = record.createdAt;
    record.lockTime = static_cast<std::int64_t>(tx->lockTime);
    record.version = static_cast<std::int64_t>(tx->version);
    const BEEF beef = AncestorChainService::buildBeef(chain.transactions, {record}, chain.merkleProofs);
    co_return bsv::toHex(beef.serialize());
  } catch (const std::exception& e) {
    throw StateError("Cannot build the BEEF of funding transaction " + txid + ": " + errorText(e));
  }
}

// ---- after the funding ----

Future<void> PaymentChannelManagerActor::handleRecordServerOpened(
    std::shared_ptr<const RecordServerOpenedMessage> message) {
  // Opens the client's channel once the server reports that it has opened its side. The checks run
  // from role to funding output to status, and each failure becomes a reply with its own text.
  auto keepAlive = shared_from_this();
  const runtime::ActorRefPtr sender = context().sender();
  const std::string channelId = message->channelId;
  std::exception_ptr failure;
  try {
    Future<runtime::ActorRefPtr> finding = channelAggregate(channelId, "Channel not found");
    const runtime::ActorRefPtr aggregate = co_await finding;
    Future<StatePtr> asking = askState(channelId, aggregate);
    const StatePtr state = co_await asking;
    if (state->role != "client") {
      throw StateError("Only the client of channel " + channelId + " waits for the server to open it");
    }
    // An unset index counts as 0, so a report for index 0 matches and one for index 1 is refused.
    // The output is compared even when the channel is already open, so a repeat naming a different
    // output is still an error.
    const std::int64_t stateIndex = state->fundingOutputIndex.value_or(0);
    if (state->fundingTxId != message->fundingTxId || stateIndex != message->fundingOutputIndex) {
      throw StateError("The server opened channel " + channelId + " on " +
                       outputText(message->fundingTxId, message->fundingOutputIndex) + ", not on its funding " +
                       outputText(state->fundingTxId, stateIndex));
    }
    // A channel that is already open skips the journaling and still answers success, which makes a
    // repeated report from the server harmless.
    if (state->status != "open") {
      if (!state->fundingSent) {
        throw StateError("Channel " + channelId + " has not sent its funding (status=" + state->status + ")");
      }
      // The transaction and its BEEF come from the channel's own state, and only the output,
      // already checked to be equal, from the message. The ancestor ids are derived from the
      // stored BEEF and are empty if it is absent or cannot be read.
      auto open = std::make_shared<OpenChannelCommand>(
          channelId, OpenChannelFields{.fundingTxId = message->fundingTxId,
                                       .fundingOutputIndex = message->fundingOutputIndex,
                                       .fundingTxHex = state->fundingTxHex.value_or(""),
                                       .fundingAncestorTxids =
                                           beefAncestorTxids(state->fundingBeefHex, message->fundingTxId),
                                       .fundingBeefHex = state->fundingBeefHex});
      Future<void> journaling = journalOpen(channelId, aggregate, std::move(open));
      co_await journaling;
    }
    tellIfAny(sender, std::make_shared<ServerOpenRecordedResponse>(
                          ServerOpenRecordedResponseFields{.channelId = channelId, .success = true}));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Recording the server's open of " + channelId + " failed: " + text, text);
  tellIfAny(sender, std::make_shared<ServerOpenRecordedResponse>(
                        ServerOpenRecordedResponseFields{.channelId = channelId, .success = false, .error = text}));
}

// Marks a channel as one that will not open because its funding cannot be mined. Unlike the other
// handlers here it sends no reply, so errors end up in the log alone.
Future<void> PaymentChannelManagerActor::handleRecordFundingFailed(
    std::shared_ptr<const RecordFundingFailedMessage> message) {
  auto keepAlive = shared_from_this();
  const std::string channelId = message->channelId;
  std::exception_ptr failure;
  try {
    Future<runtime::ActorRefPtr> getting = getOrSpawnChannelAggregate(channelId);
    const runtime::ActorRefPtr aggregate = co_await getting;
    Future<StatePtr> asking = askState(channelId, aggregate);
    const StatePtr state = co_await asking;
    // Acts only on a channel whose funding is sent but which is not open yet. A repeated message
    // finds fundingFailed set and does nothing, and a channel in any other status, "open"
    // included, is left as it is.
    if (!state->fundingFailed && state->status == "refundSigned" && state->fundingSent) {
      logger_.warning("Channel " + channelId + ": its funding " + message->txid + " can never be mined (" +
                      message->reason + "); it will not open");
      auto command = std::make_shared<RecordFundingFailedCommand>(
          channelId, RecordFundingFailedFields{.fundingTxId = message->txid, .reason = message->reason});
      Future<std::vector<runtime::EventPtr>> recording = askAggregate(channelId, aggregate, std::move(command));
      co_await recording;
    }
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Recording the failed funding of channel " + channelId + " failed: " + text, text);
}

// Replies with the data needed to send "channel_open" again, taken as it stands from the channel's
// state. It journals nothing and broadcasts nothing, so it can be called repeatedly.
Future<void> PaymentChannelManagerActor::handleResendChannelOpen(
    std::shared_ptr<const ResendChannelOpenMessage> message) {
  auto keepAlive = shared_from_this();
  const runtime::ActorRefPtr sender = context().sender();
  const std::string channelId = message->channelId;
  std::exception_ptr failure;
  try {
    Future<runtime::ActorRefPtr> finding = channelAggregate(channelId, "Channel not found");
    const runtime::ActorRefPtr aggregate = co_await finding;
    Future<StatePtr> asking = askState(channelId, aggregate);
    const StatePtr state = co_await asking;
    if (state->role != "client") {
      throw StateError("Only the client of channel " + channelId + " sends channel_open; this node is its " +
                       state->role.value_or("unknown role"));
    }
    // Before the server has confirmed, the client's channel is still "refundSigned" although its
    // funding is out. That is when the server may have missed the first message, so a resend is
    // allowed then as well as for an open channel.
    const bool sentAndLive = state->status == "refundSigned" && state->fundingSent && !state->fundingFailed;
    if (state->status != "open" && !sentAndLive) {
      std::string text = "Channel " + channelId + " is not open here (status=" + state->status +
                         "): there is no channel_open to re-send";
      if (state->status == "refundSigned") {
        text += ". Its funding has not reached the network; RetryChannelFundingCommand broadcasts it again";
      }
      throw StateError(text);
    }
    // The id and the raw transaction are both required, since the message cannot be rebuilt
    // without them. The BEEF is not checked and is passed on even when the state has none.
    if (!state->fundingTxId || state->fundingTxId->empty() || !state->fundingTxHex || state->fundingTxHex->empty()) {
      throw StateError("Channel " + channelId +
                       " is open but holds no funding transaction: there is no channel_open to rebuild");
    }
    tellIfAny(sender, std::make_shared<ChannelOpenResentResponse>(
                          ChannelOpenResentResponseFields{.channelId = channelId,
                                                          .walletId = state->walletId,
                                                          .fundingTxId = state->fundingTxId,
                                                          .fundingOutputIndex = state->fundingOutputIndex.value_or(0),
                                                          .fundingTxHex = state->fundingTxHex,
                                                          .fundingBeef = state->fundingBeefHex,
                                                          .success = true}));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Re-sending channel_open of channel " + channelId + " failed: " + text, text);
  tellIfAny(sender, std::make_shared<ChannelOpenResentResponse>(
                        ChannelOpenResentResponseFields{.channelId = channelId, .success = false, .error = text}));
}

}  // namespace qm::wallet
