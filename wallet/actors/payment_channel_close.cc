// The cooperative end of a channel. Only the server holds the latest
// payment fully signed, so the server settles: it broadcasts that payment,
// records its own output and finalises. The client closes its side, waits
// for the settlement the server hands over, takes it only when it is one of
// the channel's payments and no worse for the client than the latest,
// records its own output and finalises. The wallet records the settlement
// and the channel journals that it did before the channel is finalised, so
// a close that fails half-way is finished by a repeated one without
// recording anything twice.

#include <exception>
#include <utility>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "wallet/actors/payment_channel_manager_actor.h"
#include "wallet/core/channel_commands.h"
#include "wallet/core/channel_events.h"
#include "wallet/core/channel_replies.h"
#include "wallet/core/payment_channel_builder.h"

namespace qm::wallet {

namespace payment_channel_close_detail {

// Serves both as the warning finalizeClose logs and as the error a server's close fails with. Any
// role other than "client" gets the server's wording, and the text says "closing" without looking
// at the status, so it fits only once the close command has gone through.
std::string closeNoSettlementText(const FullChannelStateResponse& state) {
  const std::string what = state.role == "client" ? "its server has not handed over the settlement it broadcast"
                                                  : "this server holds no fully signed payment to settle it with";
  return "Channel " + state.channelId + " is closing and " + what + ": nothing is recorded in wallet " +
         state.walletId + " and the channel is not finalised.";
}

// Lists the outputs as satoshis:script, joined by commas, as in "6000:76a9...,14000:76a9...", so a
// refusal shows what the settlement would have paid. A transaction without outputs gives an empty
// text.
std::string closeOutputsText(const bsv::Transaction& tx) {
  std::string text;
  for (const auto& output : tx.outputs) {
    if (!text.empty()) text += ",";
    text += std::to_string(output.satoshis) + ":" + output.lockingScript.toHex();
  }
  return text;
}

}  // namespace payment_channel_close_detail

// Adds up the outputs whose whole locking script equals the one the address stands for. Several
// outputs to the same address count together; an output that pays the same key through another
// kind of script does not count, and no match gives zero.
BigInt PaymentChannelManagerActor::paidTo(const bsv::Transaction& tx, const std::string& address) {
  const bsv::Script script = bsv::Address::fromString(address).lockingScript();
  BigInt total;
  for (const auto& output : tx.outputs) {
    if (output.lockingScript == script) total += BigInt(static_cast<std::int64_t>(output.satoshis));
  }
  return total;
}

// Works the id out from the stored latest payment. A payment that is missing, empty or does not
// parse gives no id instead of an exception, so a repeated close of a closed channel still answers
// with success.
std::optional<std::string> PaymentChannelManagerActor::settlementTxId(const FullChannelStateResponse& state) {
  if (!state.latestPaymentTxHex || state.latestPaymentTxHex->empty()) return std::nullopt;
  try {
    return bsv::Transaction::fromHex(*state.latestPaymentTxHex).txid();
  } catch (...) {
    return std::nullopt;
  }
}

// Reads the channel's state first and takes only the steps that are still missing, which is what
// lets a repeated close pick up where an earlier one stopped. Every exception inside the try block
// ends as one failure reply. For a client, success without a settlement id means that its side is
// closing, not that the channel is settled.
Future<void> PaymentChannelManagerActor::handleCloseChannel(std::shared_ptr<const CloseChannelMessage> message) {
  // The coroutine suspends several times; this reference keeps the actor alive until its frame is
  // gone.
  auto keepAlive = shared_from_this();
  const runtime::ActorRefPtr sender = context().sender();
  const std::string channelId = message->channelId;
  std::exception_ptr failure;
  try {
    Future<runtime::ActorRefPtr> finding = channelAggregate(channelId);
    const runtime::ActorRefPtr aggregate = co_await finding;
    Future<StatePtr> asking = askState(channelId, aggregate);
    StatePtr state = co_await asking;
    // Fixed from the first state read, because state is replaced below. A close that finalises the
    // channel now therefore still answers alreadyClosed = false.
    const bool alreadyClosed = state->status == "closed";
    std::optional<std::string> settled;
    if (!alreadyClosed) {
      // The payment must come before the close command, while the channel is still open. A
      // repeated close finds the status "closing" and does not try it again.
      if (state->role == "client" && state->status == "open" && state->latestSequenceNumber == 0) {
        // The server can settle only with a payment it holds signed; a
        // channel without payments gets one of nothing.
        auto nothing = std::make_shared<RecordPaymentMessage>(RecordPaymentMessageFields{
            .channelId = channelId, .walletId = state->walletId, .amountSats = BigInt(0), .description = "close",
            .closing = true});
        Future<void> paying = recordPayment(std::move(nothing), nullptr);
        co_await paying;
        // The state held is a snapshot from before the payment, and recordPayment returns nothing
        // to judge by. Only a fresh state shows whether the sequence number has left 0.
        Future<StatePtr> again = askState(channelId, aggregate);
        state = co_await again;
        // Not a reason to stop: the client's side is closed all the same, and only the log tells
        // that the payment is missing.
        if (state->latestSequenceNumber == 0) {
          logger_.warning("Channel " + channelId +
                          ": the payment of nothing to close with was not recorded; the server has nothing to "
                          "settle with");
        }
      }
      // Already "closing" means an earlier attempt got this far. The command is skipped and the
      // close goes straight on to finalising.
      if (state->status != "closing") {
        auto close = std::make_shared<CloseChannelCommand>(channelId, CloseChannelFields{.reason = message->reason});
        Future<std::vector<runtime::EventPtr>> closing = askAggregate(channelId, aggregate, std::move(close));
        co_await closing;
        Future<StatePtr> again = askState(channelId, aggregate);
        state = co_await again;
      }
      // No settlement is passed along here, so on a client this returns nothing and the channel
      // stays "closing" until handleRecordSettlement brings one. On a server it settles or throws.
      Future<std::optional<std::string>> finalizing = finalizeClose(channelId, aggregate, state);
      settled = co_await finalizing;
      // A server that cannot settle has not closed anything: the channel
      // stays "closing", and a success would tell its client otherwise.
      if (!settled && state->role != "client") {
        throw StateError(payment_channel_close_detail::closeNoSettlementText(*state));
      }
    }
    const bool server = state->role == "server";
    std::optional<std::string> txid = settled;
    // Only the server's latest payment is sure to be what it settled with. A client may have taken
    // an earlier one: with payments 1 to 3 recorded and the second handed over, the id of its
    // latest would name the wrong transaction, so a closed client gives none.
    if (!txid && alreadyClosed && server) txid = settlementTxId(*state);
    std::optional<std::string> hex;
    // Filled only for a repeated close, so that a caller who missed the first answer can still get
    // the transaction. A close that settles now answers with the id alone.
    if (alreadyClosed && server) hex = state->latestPaymentTxHex;
    tellIfAny(sender, std::make_shared<ChannelClosedResponse>(
                          ChannelClosedResponseFields{.channelId = channelId,
                                                      .success = true,
                                                      .settlementTxId = txid,
                                                      .alreadyClosed = alreadyClosed,
                                                      .settlementTxHex = hex}));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Closing channel " + channelId + " failed: " + text, text);
  tellIfAny(sender, std::make_shared<ChannelClosedResponse>(
                        ChannelClosedResponseFields{.channelId = channelId, .success = false, .error = text}));
}

// The client's way to the end of a channel. The settlement is checked before any command is sent,
// so a refused one leaves the channel in the status it had and a proper one can still follow.
Future<void> PaymentChannelManagerActor::handleRecordSettlement(
    std::shared_ptr<const RecordSettlementMessage> message) {
  auto keepAlive = shared_from_this();
  const runtime::ActorRefPtr sender = context().sender();
  const std::string channelId = message->channelId;
  std::exception_ptr failure;
  try {
    Future<runtime::ActorRefPtr> finding = channelAggregate(channelId);
    const runtime::ActorRefPtr aggregate = co_await finding;
    Future<StatePtr> asking = askState(channelId, aggregate);
    StatePtr state = co_await asking;
    if (state->role != "client") {
      throw StateError("Only a client is handed its settlement; this side of channel " + channelId + " is the " +
                       state->role.value_or("unknown"));
    }
    std::optional<std::string> settled;
    // On a closed channel the transaction handed over is not even parsed. The answer is success
    // without an id, which makes a repeated hand-over harmless.
    if (state->status != "closed") {
      ReturnLeg leg = handedOverSettlement(*state, message->settlementTxHex);
      // The server may settle before this client has asked for a close. The channel is then moved
      // to "closing" here, since it is still in an earlier status.
      if (state->status != "closing") {
        auto close =
            std::make_shared<CloseChannelCommand>(channelId, CloseChannelFields{.reason = "settled by the server"});
        Future<std::vector<runtime::EventPtr>> closing = askAggregate(channelId, aggregate, std::move(close));
        co_await closing;
        Future<StatePtr> again = askState(channelId, aggregate);
        state = co_await again;
      }
      Future<std::optional<std::string>> finalizing = finalizeClose(channelId, aggregate, state, std::move(leg));
      settled = co_await finalizing;
    }
    tellIfAny(sender, std::make_shared<ChannelClosedResponse>(ChannelClosedResponseFields{
                          .channelId = channelId, .success = true, .settlementTxId = settled}));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Recording the settlement of channel " + channelId + " failed: " + text, text);
  tellIfAny(sender, std::make_shared<ChannelClosedResponse>(
                        ChannelClosedResponseFields{.channelId = channelId, .success = false, .error = text}));
}

// Compares the transaction with the client's own latest payment and checks the signatures only
// when its shape fits. It returns the leg that pays the client's address, and throws StateError
// when a stored field is missing, the text does not parse or the shape is wrong.
PaymentChannelManagerActor::ReturnLeg PaymentChannelManagerActor::handedOverSettlement(
    const FullChannelStateResponse& state, const std::string& settlementHex) const {
  const std::string& channelId = state.channelId;
  const auto present = [](const std::optional<std::string>& text) { return text && !text->empty(); };
  if (!present(state.latestPaymentTxHex) || !present(state.clientAddressB58) || !present(state.clientPubKeyHex) ||
      !present(state.serverPubKeyHex)) {
    throw StateError("Channel " + channelId + " holds no payment for a settlement to settle");
  }
  bsv::Transaction latest;
  try {
    latest = bsv::Transaction::fromHex(*state.latestPaymentTxHex);
  } catch (...) {
    throw StateError("Channel " + channelId + " holds no payment for a settlement to settle");
  }
  // The first input is read below, so a payment without inputs has to be turned away here.
  if (latest.inputs.empty()) throw StateError("Channel " + channelId + " holds no payment for a settlement to settle");
  auto settlement = std::make_shared<bsv::Transaction>();
  try {
    *settlement = bsv::Transaction::fromHex(settlementHex);
  } catch (...) {
    throw StateError("The settlement of channel " + channelId +
                     " does not parse: " + errorText(std::current_exception()));
  }
  // Exactly one input is asked for first, because the comparison below reads inputs[0].
  bool ours = settlement->inputs.size() == 1;
  if (ours) {
    const bsv::TxInput& input = settlement->inputs[0];
    const bsv::TxInput& mine = latest.inputs[0];
    // The same funding output must be spent, with a sequence no higher than the latest and the
    // same lock time and version. The amount protects the client: with a server balance of 6000, a
    // settlement paying the server 6001 is refused, while an earlier payment of 3000 passes.
    ours = input.prevout == mine.prevout && input.sequence <= mine.sequence && settlement->lockTime == latest.lockTime &&
           settlement->version == latest.version && present(state.serverAddressB58) &&
           paidTo(*settlement, *state.serverAddressB58) <= state.serverBalanceSats;
  }
  if (!ours) {
    throw StateError("Settlement " + settlement->txid() + " of channel " + channelId +
                     " is not one of its payments up to the latest (sequence " +
                     std::to_string(state.latestSequenceNumber) +
                     "): " + payment_channel_close_detail::closeOutputsText(*settlement));
  }
  // The script is rebuilt from the keys this side has stored; nothing about it is taken from the
  // transaction handed over.
  const bsv::Script multisig = PaymentChannelBuilder::buildMultisigRedeemScript(
      bsv::PublicKey::fromHex(*state.clientPubKeyHex), bsv::PublicKey::fromHex(*state.serverPubKeyHex));
  PaymentChannelBuilder::verifyMultisigSpend(state.fundingAmountSats, multisig, *settlement);
  // Has to be made before the return, which moves the settlement away.
  std::string hex = settlement->toHex();
  return ReturnLeg{.txHex = std::move(hex), .address = *state.clientAddressB58, .tx = std::move(settlement)};
}

// Returns the settlement's id, or nothing when there is no leg to settle with; in that case no
// step below has run. The arguments are taken by value because the coroutine outlives the call
// that starts it.
Future<std::optional<std::string>> PaymentChannelManagerActor::finalizeClose(std::string channelId,
                                                                             runtime::ActorRefPtr aggregate,
                                                                             StatePtr state,
                                                                             std::optional<ReturnLeg> handedOver) {
  auto keepAlive = shared_from_this();
  const bool server = state->role == "server";
  // A server builds its leg from its own state and ignores handedOver; a client has only what it
  // was handed.
  std::optional<ReturnLeg> leg = server ? returnLeg(*state) : std::move(handedOver);
  if (!leg) {
    logger_.warning(payment_channel_close_detail::closeNoSettlementText(*state));
    co_return std::nullopt;
  }
  // The client does not broadcast, since the server has done so before handing the settlement
  // over. An exception from the broadcast leaves before anything is recorded.
  if (server) {
    Future<void> broadcasting = broadcastSettlement(channelId, state, *leg);
    co_await broadcasting;
  }
  Future<std::string> recording = recordReturnLegInWallet(channelId, state, *leg);
  const std::string txid = co_await recording;
  Future<void> noting = journalReturnLegRecorded(channelId, aggregate, txid);
  co_await noting;

  // Measured on the settlement itself, because it may be an earlier payment than the latest: the
  // state can say 6000 where the transaction pays the server 3000. The state's balance is used
  // only when no server address is known.
  const BigInt finalServer = state->serverAddressB58 && !state->serverAddressB58->empty()
                                 ? paidTo(*leg->tx, *state->serverAddressB58)
                                 : state->serverBalanceSats;
  // Whatever does not go to the server counts as the client's, a miner's fee included, so both
  // balances add up to the funding amount: 20000 - 6000 = 14000.
  const BigInt finalClient = state->fundingAmountSats - finalServer;
  // Set up before the command is sent; otherwise the projection could apply the event before
  // anyone waits for it.
  AppliedWait wait = awaitApplied(deps_.channelProjection, [channelId](const runtime::EventPtr& event) {
    const auto* closed = dynamic_cast<const ChannelClosedEvent*>(event.get());
    return closed != nullptr && closed->channelId() == channelId;
  });
  auto finalize = std::make_shared<FinalizeCloseCommand>(
      channelId, FinalizeCloseFields{.settlementTxId = txid,
                                     .finalClientBalanceSats = finalClient,
                                     .finalServerBalanceSats = finalServer,
                                     .settlementTxHex = leg->txHex});
  std::exception_ptr failure;
  try {
    Future<std::vector<runtime::EventPtr>> asking = askAggregate(channelId, aggregate, std::move(finalize));
    co_await asking;
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed command leaves no closing event to wait for, so the wait is dropped before the error
  // goes on to the caller.
  if (failure) {
    wait.cancel();
    std::rethrow_exception(failure);
  }
  // The aggregate has already answered the command by now. A projection that lags behind is only
  // logged, and the close still counts as done.
  const std::optional<std::string> lag = co_await wait.outcome;
  if (lag) logger_.warning("ChannelProjection apply timeout for the close of " + channelId + ": " + *lag);
  co_return txid;
}

Future<void> PaymentChannelManagerActor::broadcastSettlement(std::string channelId, StatePtr state, ReturnLeg leg) {
  auto keepAlive = shared_from_this();
  const std::string txid = leg.tx->txid();
  Future<void> submitting = submitUncontested(state->walletId, leg.txHex, txid,
                                              "settlement " + txid + " of channel " + channelId,
                                              fundingSpendBeef(*state, leg.txHex));
  co_await submitting;
}

}  // namespace qm::wallet
