// The refund of a channel: the client builds, signs and journals it, the
// server countersigns the client's refund, and the client completes it with
// the server's signature. Its aggregate verifies the fully signed refund, and
// refuses to broadcast the funding before it holds one.

#include <exception>
#include <utility>

#include "platform/bitcoin/keys.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "wallet/actors/payment_channel_manager_actor.h"
#include "wallet/core/channel_commands.h"
#include "wallet/core/channel_replies.h"
#include "wallet/core/payment_channel_builder.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet {

// Builds the unsigned refund from the values in the message and answers with its hex. For the
// client's side it first has the refund signed and journaled, so there a success reply means the
// journal already holds it.
Future<void> PaymentChannelManagerActor::handleBuildRefundTransaction(
    std::shared_ptr<const BuildRefundTransactionMessage> message) {
  // Holds the actor alive while the coroutine is suspended, since the code after each co_await
  // still uses its members.
  auto keepAlive = shared_from_this();
  // Read before the first co_await, because the actor may be handling another message by the time
  // the coroutine resumes.
  const runtime::ActorRefPtr sender = context().sender();
  const std::string channelId = message->channelId;
  // The success path returns from inside the try, so the code behind the catch runs only with a
  // failure stored here.
  std::exception_ptr failure;
  try {
    Future<runtime::ActorRefPtr> finding = channelAggregate(channelId);
    const runtime::ActorRefPtr aggregate = co_await finding;
    // Keys and address are parsed before the fee rate is requested, so input that does not parse
    // ends in the failure reply early. The address is parsed just for this check and its result is
    // dropped.
    const bsv::PublicKey clientKey = bsv::PublicKey::fromHex(message->clientPubKey);
    const bsv::PublicKey serverKey = bsv::PublicKey::fromHex(message->serverPubKey);
    (void)bsv::Address::fromString(message->clientAddress);
    Future<FeeRate> rating = policyRate();
    const FeeRate rate = co_await rating;
    auto refund = std::make_shared<const ChannelTransactionResult>(
        PaymentChannelBuilder::buildRefundTransaction(PaymentChannelBuilder::RefundTransaction{
            .clientAddress = message->clientAddress,
            .clientPublicKey = clientKey,
            .feeRate = rate,
            .fundingAmount = message->fundingAmountSats,
            .fundingOutputIndex = message->fundingOutputIndex,
            .fundingTxId = message->fundingTxId,
            .refundLockTimeUnix = message->lockTimeUnix,
            .serverPublicKey = serverKey}));
    Future<StatePtr> asking = askState(channelId, aggregate);
    const StatePtr state = co_await asking;
    // Any other role, or none, gets the transaction back without a signature or a journal entry.
    if (state->role == "client") {
      Future<void> journaling = journalClientRefund(message, aggregate, state, refund);
      // Awaited before the reply goes out. If signing or journaling throws, the sender gets the
      // failure and no refund hex.
      co_await journaling;
    }
    tellIfAny(sender, std::make_shared<RefundTransactionBuiltResponse>(RefundTransactionBuiltResponseFields{
                          .channelId = channelId, .refundTxHex = refund->txHex, .success = true}));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Building the refund transaction for channel " + channelId + " failed: " + text, text);
  tellIfAny(sender, std::make_shared<RefundTransactionBuiltResponse>(RefundTransactionBuiltResponseFields{
                        .channelId = channelId, .refundTxHex = "", .success = false, .error = text}));
}

// Has the client's wallet sign the refund, then gives the aggregate the refund, the signature and
// the funding transaction in one command. It catches nothing, so its errors end in the catch of
// handleBuildRefundTransaction. The parameters are taken by value because they have to outlive the
// suspensions.
Future<void> PaymentChannelManagerActor::journalClientRefund(
    std::shared_ptr<const BuildRefundTransactionMessage> message, runtime::ActorRefPtr aggregate, StatePtr state,
    std::shared_ptr<const ChannelTransactionResult> refund) {
  auto keepAlive = shared_from_this();
  const std::string channelId = message->channelId;
  // Checked before the wallet is asked, so a request without the funding transaction costs no
  // signature.
  if (!message->fundingTxHex || message->fundingTxHex->empty()) {
    throw StateError("The client refund of channel " + channelId +
                     " needs the signed funding transaction (fundingTxHex)");
  }
  if (!state->derivationIndex) throw StateError("Channel " + channelId + " has no client key index");
  // The label begins with "client-refund-" and so does not share the "refund-" prefix of the
  // server's requests, whose replies handleRefundSignatureResponse completes. The amount signed
  // over and the key index come from the channel's journaled state.
  auto signing = std::make_shared<SignMultisigTransactionCommand>(
      state->walletId, SignMultisigTransactionFields{.originalTransactionId = "client-refund-" + channelId,
                                                     .rawHex = refund->txHex,
                                                     .derivationIndex = *state->derivationIndex,
                                                     .satoshis = state->fundingAmountSats.toInt64(),
                                                     .lockingScript = refund->multisigScript.toHex(),
                                                     .sighashType = kChannelSighashType});
  Future<std::shared_ptr<const MultisigTransactionSignedResponse>> asking =
      requestMultisigSignature(state->walletId, std::move(signing));
  // The reply is awaited right here, so this path needs no entry in pendingRefunds_.
  const std::shared_ptr<const MultisigTransactionSignedResponse> reply = co_await asking;
  if (!reply->success) throw StateError("Signing the client refund failed: " + reply->error.value_or(""));
  auto built = std::make_shared<RecordRefundBuiltCommand>(
      channelId, RecordRefundBuiltFields{.fundingTxId = message->fundingTxId,
                                         .fundingOutputIndex = message->fundingOutputIndex,
                                         .fundingTxHex = *message->fundingTxHex,
                                         .refundTxHex = refund->txHex,
                                         .clientSignatureHex = reply->signatureHex,
                                         .fundingInputSats = message->totalInputSats});
  Future<std::vector<runtime::EventPtr>> journaling = askAggregate(channelId, std::move(aggregate), std::move(built));
  co_await journaling;
}

// The server's half of the refund: checks the channel, notes the request in pendingRefunds_ and
// asks the wallet to sign. The success reply is not sent from here but from
// handleRefundSignatureResponse, which picks up the noted record.
Future<void> PaymentChannelManagerActor::handleSignRefundTransaction(
    std::shared_ptr<const SignRefundTransactionMessage> message) {
  auto keepAlive = shared_from_this();
  const runtime::ActorRefPtr replyTo = context().sender();
  const runtime::ActorRefPtr self = context().self();
  const std::string channelId = message->channelId;
  std::exception_ptr failure;
  try {
    Future<runtime::ActorRefPtr> finding = channelAggregate(channelId);
    const runtime::ActorRefPtr aggregate = co_await finding;
    Future<StatePtr> asking = askState(channelId, aggregate);
    const StatePtr state = co_await asking;
    // A channel without a role is refused as well, and the error then shows "role=null".
    if (state->role != "server") {
      throw StateError("Only the server of channel " + channelId + " signs its refund (role=" +
                       state->role.value_or("null") + ")");
    }
    // The refund is countersigned in this one state only; a channel before or beyond "accepted" is
    // turned away with its status in the error.
    if (state->status != "accepted") {
      throw StateError("Channel not in accepted state (channel " + channelId + ", status=" + state->status + ")");
    }
    if (state->walletId.empty()) throw StateError("Channel " + channelId + " has no wallet");
    // Naming a wallet is optional. A missing or empty name passes, while a name other than the
    // channel's own wallet is refused, so a request cannot pick which wallet signs.
    const std::string requested = message->walletId.value_or("");
    if (!requested.empty() && requested != state->walletId) {
      throw StateError("Refund signing request for channel " + channelId + " names wallet " + requested +
                       ", but the channel belongs to wallet " + state->walletId + ": refused");
    }
    // These four optionals are dereferenced below without further checks.
    if (!state->derivationIndex || !state->clientPubKeyHex || !state->serverPubKeyHex || !state->lockTimeUnix) {
      throw StateError("Channel " + channelId + " has no channel keys or lockTime journaled");
    }
    // Rebuilt from the journaled keys, client first and server second. The order is part of the
    // script, so swapping the keys would give another script and a signature that does not fit the
    // funding output.
    const bsv::Script multisig = PaymentChannelBuilder::buildMultisigRedeemScript(
        bsv::PublicKey::fromHex(*state->clientPubKeyHex), bsv::PublicKey::fromHex(*state->serverPubKeyHex));
    auto signing = std::make_shared<SignMultisigTransactionCommand>(
        state->walletId, SignMultisigTransactionFields{.originalTransactionId = "refund-" + channelId,
                                                       .rawHex = message->refundTxHex,
                                                       .derivationIndex = *state->derivationIndex,
                                                       .satoshis = state->fundingAmountSats.toInt64(),
                                                       .lockingScript = multisig.toHex(),
                                                       .sighashType = kChannelSighashType});
    // Keeps what the wallet's reply does not carry but the aggregate's command or the answer will
    // need. The lock time is the journaled one.
    auto record = std::make_shared<PendingRefundSignature>(PendingRefundSignature{
        .fundingOutputIndex = message->fundingOutputIndex,
        .fundingTxHex = message->fundingTxHex,
        .fundingTxId = message->fundingTxId,
        .lockTimeUnix = *state->lockTimeUnix,
        .refundTxHex = message->refundTxHex,
        .replyTo = replyTo});
    // Stored before signing starts, so that even a quick reply finds it. A newer request for the
    // same channel takes the place of the older record.
    pendingRefunds_[channelId] = record;
    // Captures the reply target and ids by value and not the actor, so it works without touching
    // the manager's members.
    std::function<void(std::string)> fail = [replyTo, self, channelId](std::string text) {
      if (replyTo) {
        replyTo->tell(std::make_shared<RefundTransactionSignedResponse>(RefundTransactionSignedResponseFields{
                          .channelId = channelId, .success = false, .error = std::move(text)}),
                      self);
      }
    };
    // A weak reference, so that a callback still held somewhere does not keep the manager alive.
    std::weak_ptr<PaymentChannelManagerActor> weakSelf = weak_from_this();
    std::function<bool()> stillPending = [weakSelf, channelId, record] {
      auto manager = weakSelf.lock();
      if (!manager) return false;
      auto it = manager->pendingRefunds_.find(channelId);
      // Compares the record itself and not just the channel id. If a second request has replaced
      // the first, the first one's callback returns false and leaves the newer record in place.
      if (it == manager->pendingRefunds_.end() || it->second != record) return false;
      // Claims the record while confirming it, so a second call returns false and the request is
      // not settled twice.
      manager->pendingRefunds_.erase(it);
      return true;
    };
    Future<void> signingDone = signAndContinue(std::move(signing), std::move(fail), std::move(stillPending),
                                               state->walletId);
    co_await signingDone;
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Signing the refund transaction for channel " + channelId + " failed: " + text, text);
  tellIfAny(replyTo, std::make_shared<RefundTransactionSignedResponse>(
                         RefundTransactionSignedResponseFields{.channelId = channelId, .success = false, .error = text}));
}

// Finishes what handleSignRefundTransaction began: finds the record by the channel id in the
// label, passes the server's signature to the aggregate and answers the original requester.
Future<void> PaymentChannelManagerActor::handleRefundSignatureResponse(
    std::shared_ptr<const MultisigTransactionSignedResponse> reply) {
  auto keepAlive = shared_from_this();
  // Cuts the prefix off by length without comparing it, so the caller must pass only labels that
  // start with "refund-". "refund-ch-1" gives "ch-1", and the bare prefix gives an empty id, which
  // is ignored below.
  const std::string channelId = reply->originalTransactionId.substr(std::string("refund-").size());
  if (channelId.empty()) co_return;
  auto it = pendingRefunds_.find(channelId);
  // With no record, a late or repeated reply ends here, without an answer or a log entry.
  if (it == pendingRefunds_.end()) co_return;
  // Copies the pointer first, because erasing the entry invalidates the iterator.
  const std::shared_ptr<PendingRefundSignature> record = it->second;
  // Removed before the first co_await, so a duplicate reply that arrives during the suspension
  // finds nothing to complete.
  pendingRefunds_.erase(it);
  std::exception_ptr failure;
  try {
    // Thrown inside the try so that a wallet's refusal takes the same path as other failures and
    // still reaches the requester.
    if (!reply->success) throw StateError(reply->error.value_or("Signature failed"));
    Future<runtime::ActorRefPtr> finding = channelAggregate(channelId);
    const runtime::ActorRefPtr aggregate = co_await finding;
    auto countersigned = std::make_shared<RequestRefundSignatureCommand>(
        channelId, RequestRefundSignatureFields{.fundingTxId = record->fundingTxId,
                                                .fundingOutputIndex = record->fundingOutputIndex,
                                                .refundTxHex = record->refundTxHex,
                                                .serverSignatureHex = reply->signatureHex,
                                                .fundingTxHex = record->fundingTxHex.value_or("")});
    Future<std::vector<runtime::EventPtr>> asking = askAggregate(channelId, aggregate, std::move(countersigned));
    // The events themselves are not needed; waiting for them makes sure that success is reported
    // only after the aggregate has answered.
    co_await asking;
    tellIfAny(record->replyTo, std::make_shared<RefundTransactionSignedResponse>(
                                   RefundTransactionSignedResponseFields{.channelId = channelId, .success = true}));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Completing the refund signature for channel " + channelId + " failed: " + text, text);
  tellIfAny(record->replyTo, std::make_shared<RefundTransactionSignedResponse>(RefundTransactionSignedResponseFields{
                                 .channelId = channelId, .success = false, .error = text}));
}

// Passes the server's signature on to the client's aggregate without involving a wallet and
// without checking it here. The sender learns of success only once the aggregate has answered.
Future<void> PaymentChannelManagerActor::handleRecordRefundSignature(
    std::shared_ptr<const RecordRefundSignatureMessage> message) {
  auto keepAlive = shared_from_this();
  const runtime::ActorRefPtr sender = context().sender();
  const std::string channelId = message->channelId;
  std::exception_ptr failure;
  try {
    Future<runtime::ActorRefPtr> finding = channelAggregate(channelId);
    const runtime::ActorRefPtr aggregate = co_await finding;
    auto provided = std::make_shared<ProvideRefundSignatureCommand>(
        channelId, ProvideRefundSignatureFields{.serverSignatureHex = message->serverSignatureHex});
    Future<std::vector<runtime::EventPtr>> asking = askAggregate(channelId, aggregate, std::move(provided));
    co_await asking;
    tellIfAny(sender, std::make_shared<RefundSignatureRecordedResponse>(
                          RefundSignatureRecordedResponseFields{.channelId = channelId, .success = true}));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // The same text goes to the log and to the sender, so the two can be matched.
  const std::string text = errorText(failure);
  logger_.warning("Recording the refund signature for channel " + channelId + " failed: " + text, text);
  tellIfAny(sender, std::make_shared<RefundSignatureRecordedResponse>(RefundSignatureRecordedResponseFields{
                        .channelId = channelId, .success = false, .error = text}));
}

}  // namespace qm::wallet
