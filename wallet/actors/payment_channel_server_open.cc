// The server's half of opening a channel: accepting the client's request,
// and opening only for a funding transaction it verified itself (the BEEF
// carries the very bytes, SPV passes, an unconfirmed funding pays no more
// than its inputs, and the network holds it uncontested); with the
// uncontested broadcast every ending of a channel shares.

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/message_dispatch.h"
#include "wallet/actors/payment_channel_manager_actor.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/spv_messages.h"
#include "wallet/core/channel_commands.h"
#include "wallet/core/channel_replies.h"
#include "wallet/model/beef.h"

namespace qm::wallet {

namespace payment_channel_server_open_detail {

// The cast to unsigned char matters, since std::tolower is undefined for a negative char. The
// funding hex passes through here before it is compared, broadcast and journaled, so "AB" and "ab"
// count as the same bytes.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The stored entry of a txid (display-order hex), or none, also for text
// that is not a txid.
std::optional<BeefTransactionEntry> entryOf(const BEEF& beef, const std::string& txidHex) {
  bsv::Bytes txid;
  try {
    // Malformed hex makes the decoder throw. Any such throw becomes "no entry", so callers have a
    // single failure to handle.
    txid = bsv::fromHex(txidHex);
  } catch (...) {
    return std::nullopt;
  }
  // Well-formed hex of another length decodes without complaint, so the size is checked before the
  // lookup: a txid is exactly 32 bytes.
  if (txid.size() != 32) return std::nullopt;
  return beef.findTransactionByTxid(txid);
}

}  // namespace payment_channel_server_open_detail

using payment_channel_server_open_detail::entryOf;

// Handles the client's request in the order address, timing, aggregate, command. A throw at any of
// these steps lands in the one catch below, which turns it into a logged warning and a reply with
// success false.
Future<void> PaymentChannelManagerActor::handleAcceptChannel(std::shared_ptr<const AcceptChannelMessage> message) {
  // The coroutine frame holds this reference, so the actor outlives each suspension below.
  auto keepAlive = shared_from_this();
  // Read before the first co_await, because the context describes the message being handled and
  // may have moved on by the time the coroutine resumes.
  const runtime::ActorRefPtr sender = context().sender();
  const std::string channelId = message->channelId;
  std::exception_ptr failure;
  try {
    Future<ChannelAddress> generating = channelAddress(message->walletId, channelId, message->context);
    const ChannelAddress address = co_await generating;
    // Throws before the aggregate is fetched or spawned, so a timing failure never gets that far.
    const ChannelTiming timing = timingOrThrow();
    Future<runtime::ActorRefPtr> getting = getOrSpawnChannelAggregate(channelId);
    const runtime::ActorRefPtr aggregate = co_await getting;
    // Joins the client's terms with the key, address and derivation index the server has just
    // derived for this channel.
    auto command = std::make_shared<AcceptChannelCommand>(
        channelId, AcceptChannelFields{.walletId = message->walletId,
                                       .clientPeerId = message->clientPeerId,
                                       .clientPubKeyHex = message->clientPubKey,
                                       .clientAddressB58 = message->clientAddress,
                                       .serverPubKeyHex = address.publicKeyHex,
                                       .serverAddressB58 = address.address,
                                       .derivationIndex = address.derivationIndex,
                                       .fundingAmountSats = message->fundingAmountSats,
                                       .lockTimeUnix = message->lockTimeUnix,
                                       .context = message->context,
                                       .serverPeerId = message->serverPeerId,
                                       .timing = timing});
    Future<std::vector<runtime::EventPtr>> asking = askAggregate(channelId, aggregate, std::move(command));
    // A refusal by the aggregate surfaces here as an exception, so the success reply below is sent
    // only once the command has gone through.
    co_await asking;
    tellIfAny(sender, std::make_shared<ChannelAcceptedResponse>(
                          ChannelAcceptedResponseFields{.channelId = channelId, .success = true}));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Accepting channel " + channelId + " failed: " + text, text);
  tellIfAny(sender, std::make_shared<ChannelAcceptedResponse>(
                        ChannelAcceptedResponseFields{.channelId = channelId, .success = false, .error = text}));
}

// Runs verification, broadcast and journaling strictly in that order. Nothing is caught here, so a
// throw from one step reaches the caller and the later steps never run: an unverified funding is
// not broadcast, and one the network does not hold is not journaled as open.
Future<void> PaymentChannelManagerActor::serverOpen(std::shared_ptr<const OpenChannelMessage> message,
                                                    runtime::ActorRefPtr aggregate, StatePtr state) {
  auto keepAlive = shared_from_this();
  const std::string channelId = message->channelId;
  Future<void> verifying = verifyFundingBeef(message, state);
  co_await verifying;
  Future<void> submitting =
      submitUncontested(state->walletId, payment_channel_server_open_detail::lowerCase(message->fundingTxHex),
                        message->fundingTxId,
                        "funding transaction " + message->fundingTxId + " of channel " + channelId,
                        message->fundingBeefHex);
  co_await submitting;
  auto open = std::make_shared<OpenChannelCommand>(
      channelId, OpenChannelFields{.fundingTxId = message->fundingTxId,
                                   .fundingOutputIndex = message->fundingOutputIndex,
                                   // The very bytes the BEEF carries, in the journal's one spelling.
                                   .fundingTxHex = payment_channel_server_open_detail::lowerCase(message->fundingTxHex),
                                   .fundingAncestorTxids = beefAncestorTxids(message->fundingBeefHex, message->fundingTxId),
                                   .fundingBeefHex = message->fundingBeefHex});
  // Last on purpose, because the open command claims a funding that both earlier steps have
  // accepted.
  Future<void> journaling = journalOpen(channelId, std::move(aggregate), std::move(open));
  co_await journaling;
}

// Returns normally only if the funding passes. The local checks of presence, parsing and matching
// bytes come first, so a message that fails them never costs an SPV request.
Future<void> PaymentChannelManagerActor::verifyFundingBeef(std::shared_ptr<const OpenChannelMessage> message,
                                                           StatePtr state) {
  auto keepAlive = shared_from_this();
  const std::string channelId = message->channelId;
  const std::string fundingTxId = message->fundingTxId;
  // A missing BEEF and an empty one are refused alike.
  if (!message->fundingBeefHex || message->fundingBeefHex->empty()) {
    throw StateError("channel_open of channel " + channelId + " carries no BEEF of funding transaction " +
                     fundingTxId + ": the server opens a channel only for a funding transaction it SPV-validated");
  }
  // Shared because the validation message holds the package too, while the fee check still reads
  // it after the await.
  auto beef = std::make_shared<BEEF>();
  try {
    *beef = BEEF::parse(bsv::fromHex(*message->fundingBeefHex));
  } catch (const std::exception& e) {
    // Bad hex and a bad BEEF structure both end up here and leave as one kind of error.
    throw StateError("Invalid funding BEEF for channel " + channelId + ": " + errorText(e));
  }
  const std::optional<BeefTransactionEntry> funding = entryOf(*beef, fundingTxId);
  // Finding the txid is not enough: the hex in the message must spell the same bytes as the entry.
  // toHex is compared with the lowered message text, so upper-case hex still matches.
  if (!funding ||
      bsv::toHex(funding->txData) != payment_channel_server_open_detail::lowerCase(message->fundingTxHex)) {
    throw StateError("The funding BEEF of channel " + channelId + " does not carry funding transaction " +
                     fundingTxId);
  }
  // Noted now but acted on only after the SPV answer is known to be valid.
  const bool proven = funding->hasMerkleProof;

  auto validation = std::make_shared<ValidateCounterpartyTransactionMessage>(
      fundingTxId, std::const_pointer_cast<const BEEF>(beef), state->clientPeerId.value_or(""));
  // Takes only a result for this very txid, so a result for another transaction does not settle
  // the wait. The txid is captured by value because the predicate is handed on to the request.
  Acceptance resultForFunding = [fundingTxId](const runtime::Message& m) {
    const auto* result = dynamic_cast<const SPVValidationResult*>(&m);
    return result != nullptr && result->txid == fundingTxId;
  };
  Future<runtime::MessagePtr> checking = request(deps_.spvActor, std::move(validation), std::move(resultForFunding),
                                                 kSpvWait, "SPV validation of funding transaction " + fundingTxId);
  const runtime::MessagePtr answer = co_await checking;
  const auto* result = dynamic_cast<const SPVValidationResult*>(answer.get());
  if (result == nullptr || !result->valid) {
    throw StateError("Funding transaction " + fundingTxId + " failed SPV validation: " +
                     (result ? result->validationError.value_or("") : std::string("no result")));
  }
  // A funding with a Merkle proof skips the fee check, so its BEEF need not carry the parents.
  if (proven) co_return;

  // Unconfirmed: no miner has vouched for it, so its fee is checked from
  // the parents the package carries.
  const bsv::Transaction tx = bsv::Transaction::fromHex(message->fundingTxHex);
  // BigInt keeps the sums from wrapping, whatever 64-bit amounts the transactions state.
  BigInt inputs;
  for (const auto& input : tx.inputs) {
    const std::string parentId = input.prevout.txidHex();
    const std::optional<BeefTransactionEntry> parent = entryOf(*beef, parentId);
    std::optional<std::uint64_t> value;
    if (parent) {
      const bsv::Transaction parentTx = bsv::Transaction::fromBytes(parent->txData);
      // The index comes from the funding's input and may lie beyond the parent's outputs. The
      // value then stays empty, and the open is refused just as for a missing parent.
      if (input.prevout.index < parentTx.outputs.size()) value = parentTx.outputs[input.prevout.index].satoshis;
    }
    if (!value) {
      throw StateError("Funding transaction " + fundingTxId + ": the value of input " + parentId + ":" +
                       std::to_string(input.prevout.index) + " is not in its BEEF");
    }
    inputs += *value;
  }
  BigInt outputs;
  for (const auto& output : tx.outputs) outputs += output.satoshis;
  // Equal sums pass, so a fee of 0 is allowed. Outputs of 23000 against inputs of 22999 are
  // refused.
  if (outputs > inputs) {
    throw StateError("Funding transaction " + fundingTxId + " pays out " + outputs.toString() + " sats from " +
                     inputs.toString() + " sats of inputs: negative fee");
  }
}

// Returns only when ARC reports a status that means the network holds the transaction, and throws
// for every other outcome. The strings are taken by value so that the coroutine frame owns them;
// the label is still needed for errors after the await.
Future<void> PaymentChannelManagerActor::submitUncontested(std::string walletId, std::string txHex, std::string txid,
                                                           std::string label, std::optional<std::string> beefHex) {
  auto keepAlive = shared_from_this();
  auto broadcast = std::make_shared<BroadcastTransactionMessage>(BroadcastTransactionMessageFields{
      .walletId = std::move(walletId), .rawTxHex = std::move(txHex), .txid = std::move(txid), .retryOnFailure = false,
      .beefHex = std::move(beefHex)});
  // Both outcomes end the wait, so a refusal is reported with its own error instead of as a
  // timeout.
  Acceptance outcome = [](const runtime::Message& m) {
    return dynamic_cast<const BroadcastSuccessMessage*>(&m) != nullptr ||
           dynamic_cast<const BroadcastFailedMessage*>(&m) != nullptr;
  };
  Future<runtime::MessagePtr> broadcasting =
      request(deps_.arcActor, std::move(broadcast), std::move(outcome), kBroadcastWait, "Broadcasting " + label);
  const runtime::MessagePtr answer = co_await broadcasting;
  if (const auto* failed = dynamic_cast<const BroadcastFailedMessage*>(answer.get())) {
    throw StateError("Broadcasting " + label + " failed: " + failed->error);
  }
  const auto* success = dynamic_cast<const BroadcastSuccessMessage*>(answer.get());
  // An empty status matches none of the names below and falls through to the final throw.
  const std::string status = success ? success->networkStatus : std::string();
  if (status == "SEEN_ON_NETWORK" || status == "SEEN_MULTIPLE_NODES" || status == "MINED") co_return;
  if (status == "DOUBLE_SPEND_ATTEMPTED") {
    throw StateError("The " + label + " is contested: ARC reports another spend of its inputs");
  }
  if (status == "SEEN_IN_ORPHAN_MEMPOOL") {
    throw StateError("The network cannot connect the " + label +
                     ": ARC reports it in the orphan mempool, so one of its inputs is unknown or already spent");
  }
  // Reached by any status not named above. STORED is one example: the broadcast succeeded, yet
  // that does not show the network holding the transaction.
  throw StateError("ARC does not report the network holding the " + label + " yet (status " + status + ")");
}

}  // namespace qm::wallet
