// Payments inside an open channel. The client builds each payment, has its
// wallet sign its half of the 2-of-2 input and journals it; the peer adapter
// carries it to the server, whose wallet adds the second signature. The
// server journals an acknowledgement only together with the fully signed
// payment, checked with the interpreter against the funding output: that
// transaction is what it settles the channel with, so a payment it could
// not settle with is refused rather than taken as its latest.

#include <exception>
#include <utility>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "wallet/actors/payment_channel_manager_actor.h"
#include "wallet/core/channel_commands.h"
#include "wallet/core/channel_replies.h"
#include "wallet/core/payment_channel_builder.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet {

namespace payment_channel_payments_detail {

// A refusal of the channel aggregate, whose text is already in text form.
class PaymentRefusedByChannel : public StateError {
 public:
  // Takes the aggregate's refusal word for word, as returned by a ChannelCommandCheck.
  explicit PaymentRefusedByChannel(std::string refusal) : StateError(std::move(refusal)) {}
  // Returns the bare message. The refusal already reads as a complete error text, so a prefix such
  // as "Bad state: " must not be put in front of it again.
  std::string toString() const override { return message(); }
};

// Reads a field that the channel state may not have yet. The result refers into the state itself,
// so the caller must keep the state alive for as long as it uses it; both callers hold it in a
// local for the whole coroutine.
template <class T>
const T& paymentStateFact(const std::optional<T>& value, const char* name) {
  // The field's name goes into the error, for example "Channel state missing fundingTxId", so the
  // log tells which step of the opening is absent.
  if (!value) throw StateError(std::string("Channel state missing ") + name);
  return *value;
}

}  // namespace payment_channel_payments_detail

using payment_channel_payments_detail::paymentStateFact;

// ---- client: record a payment ----

Future<void> PaymentChannelManagerActor::handleRecordPayment(std::shared_ptr<const RecordPaymentMessage> message) {
  // The coroutine can be suspended for long. This reference in its frame keeps the actor alive
  // until it ends; the other handlers here do the same.
  auto keepAlive = shared_from_this();
  // The sender is read before the first suspension, because the context belongs to the message
  // being handled now and may show another one later.
  Future<void> recording = recordPayment(message, context().sender());
  co_await recording;
}

// Prepares the next payment and asks the wallet for the client's signature. Nothing is journaled
// here; that happens in handlePaymentSignatureResponse once the signature is back. With balances
// of 900 and 100 at sequence 4, a payment of 50 is prepared as sequence 5 with 850 and 150. A null
// replyTo is allowed and means that nobody is told the outcome.
Future<void> PaymentChannelManagerActor::recordPayment(std::shared_ptr<const RecordPaymentMessage> message,
                                                       runtime::ActorRefPtr replyTo) {
  auto keepAlive = shared_from_this();
  const runtime::ActorRefPtr self = context().self();
  const std::string channelId = message->channelId;
  const BigInt amount = message->amountSats;
  std::exception_ptr failure;
  try {
    Future<runtime::ActorRefPtr> finding = channelAggregate(channelId);
    const runtime::ActorRefPtr aggregate = co_await finding;
    Future<StatePtr> asking = askState(channelId, aggregate);
    // A snapshot. The sequence, the balances and the keys below all come from this one state, so
    // they fit each other even though the coroutine suspends again before they are used.
    const StatePtr state = co_await asking;
    // A payment marked as closing may also be made while the channel is closing. An ordinary one
    // needs the status "open".
    if (!(state->status == "open" || (message->closing && state->status == "closing"))) {
      throw StateError("Channel not open: " + state->status);
    }
    // The whole balance may be spent: with 500 left, a payment of 500 passes and leaves 0, while
    // 501 is refused.
    if (amount > state->clientBalanceSats) {
      throw StateError("Insufficient balance: " + state->clientBalanceSats.toString() + " < " + amount.toString());
    }
    const std::string& clientPubKeyHex = paymentStateFact(state->clientPubKeyHex, "clientPubKeyHex");
    const std::string& serverPubKeyHex = paymentStateFact(state->serverPubKeyHex, "serverPubKeyHex");
    const std::string& clientAddress = paymentStateFact(state->clientAddressB58, "clientAddressB58");
    const std::string& serverAddress = paymentStateFact(state->serverAddressB58, "serverAddressB58");
    const std::string& fundingTxId = paymentStateFact(state->fundingTxId, "fundingTxId");
    const std::int64_t fundingOutputIndex = paymentStateFact(state->fundingOutputIndex, "fundingOutputIndex");
    const std::int64_t derivationIndex = paymentStateFact(state->derivationIndex, "derivationIndex");
    // Malformed keys throw here, as malformed addresses do just below, before the wallet is asked
    // to sign anything.
    const bsv::PublicKey clientKey = bsv::PublicKey::fromHex(clientPubKeyHex);
    const bsv::PublicKey serverKey = bsv::PublicKey::fromHex(serverPubKeyHex);
    (void)bsv::Address::fromString(clientAddress);
    (void)bsv::Address::fromString(serverAddress);

    // Each payment replaces the one before it, so it needs a higher number. The server treats a
    // number it has already reached as a repeat.
    const std::int64_t sequence = state->latestSequenceNumber + 1;
    // What the client loses the server gains, so the sum of the two balances stays the same.
    const BigInt newClientBalance = state->clientBalanceSats - amount;
    const BigInt newServerBalance = state->serverBalanceSats + amount;
    // Fetched before signing and kept with the pending payment, as is the fee rate, so the command
    // journaled later carries the values this payment was built with.
    const ChannelTiming timing = timingOrThrow();
    Future<FeeRate> rating = policyRate();
    const FeeRate rate = co_await rating;
    // Spends the funding output. The builder is given the funding amount, the server's new total
    // and the fee rate, but not the client's new balance. The server's amount is its whole
    // balance, not just this payment: 150 in the example above, not 50.
    const ChannelTransactionResult payment =
        PaymentChannelBuilder::buildPaymentTransaction(PaymentChannelBuilder::PaymentTransaction{
            .clientAddress = clientAddress,
            .clientPublicKey = clientKey,
            .feeRate = rate,
            .fundingAmount = state->fundingAmountSats,
            .fundingOutputIndex = fundingOutputIndex,
            .fundingTxId = fundingTxId,
            .sequenceNumber = static_cast<std::uint32_t>(sequence),
            .serverAddress = serverAddress,
            .serverAmount = newServerBalance,
            .serverPublicKey = serverKey});

    // Serves as the transaction id in the signing request and as the key in pendingPayments_, so
    // both must use the same string. For channel ch-1 at sequence 5 it is "payment-ch-1-5".
    const std::string label = "payment-" + channelId + "-" + std::to_string(sequence);
    // The signature hash covers the value and the script of the output being spent, so the wallet
    // is given the funding amount and the multisig script along with the raw transaction. The
    // derivation index selects its key.
    auto signing = std::make_shared<SignMultisigTransactionCommand>(
        state->walletId, SignMultisigTransactionFields{.originalTransactionId = label,
                                                       .rawHex = payment.txHex,
                                                       .derivationIndex = derivationIndex,
                                                       .satoshis = state->fundingAmountSats.toInt64(),
                                                       .lockingScript = payment.multisigScript.toHex(),
                                                       .sighashType = kChannelSighashType});
    // Carries all that the second half needs once the wallet has answered. With acknowledgement
    // false, that half takes the recording branch, which does not read the keys, the funding
    // amount or the client signature left empty here.
    auto pending = std::make_shared<PaymentSignatureContext>(PaymentSignatureContext{
        .channelId = channelId,
        .replyTo = replyTo,
        .paymentTxHex = payment.txHex,
        .paymentTxId = payment.txid,
        .sequenceNumber = sequence,
        .newClientBalance = newClientBalance,
        .newServerBalance = newServerBalance,
        .amount = amount,
        .description = message->description,
        .clientSignatureHex = std::nullopt,
        .clientPubKeyHex = std::nullopt,
        .serverPubKeyHex = std::nullopt,
        .fundingAmount = std::nullopt,
        .acknowledgement = false,
        .closing = message->closing,
        .feeRate = rate,
        .timing = timing});
    // Registered before the request goes out; a reply that came first would find no context to
    // continue with.
    pendingPayments_[label] = pending;
    // Captures by value, because it may run after this coroutine's locals are gone. It tests
    // replyTo itself, since it does not go through tellIfAny.
    std::function<void(std::string)> fail = [replyTo, self, channelId, amount](std::string text) {
      if (replyTo) {
        replyTo->tell(std::make_shared<PaymentRecordedResponse>(PaymentRecordedResponseFields{
                          .channelId = channelId, .amountSats = amount, .success = false, .error = std::move(text)}),
                      self);
      }
    };
    // The callback is handed on and must not keep the actor alive by itself, hence the weak
    // pointer.
    std::weak_ptr<PaymentChannelManagerActor> weakSelf = weak_from_this();
    // Asking has an effect: it also removes the entry, so it works as a claim on the pending
    // payment and not as a plain query. It yields false when the manager is gone. The context is
    // passed with the label, so the entry is identified by more than its name.
    std::function<bool()> stillPending = [weakSelf, label, pending] {
      auto manager = weakSelf.lock();
      return manager && manager->removePendingPayment(label, pending);
    };
    Future<void> signingDone = signAndContinue(std::move(signing), std::move(fail), std::move(stillPending),
                                               state->walletId);
    co_await signingDone;
    // Leaves without touching the error path below. From here on, the requester is answered by the
    // signature handler or by the fail callback.
    co_return;
  } catch (...) {
    // Keeps the error past the end of the handler, so that every failure in the block above is
    // logged and answered in one place.
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Recording a payment on channel " + channelId + " failed: " + text, text);
  // The requester also hears of failures that came before signing, such as a closed channel or too
  // small a balance, with the amount it asked for.
  tellIfAny(replyTo, std::make_shared<PaymentRecordedResponse>(PaymentRecordedResponseFields{
                         .channelId = channelId, .amountSats = amount, .success = false, .error = text}));
}

// ---- server: acknowledge a payment ----

Future<void> PaymentChannelManagerActor::handleAcknowledgePayment(
    std::shared_ptr<const AcknowledgePaymentMessage> message) {
  auto keepAlive = shared_from_this();
  // Both references are taken before the first suspension, as they depend on the message now being
  // handled.
  const runtime::ActorRefPtr replyTo = context().sender();
  const runtime::ActorRefPtr self = context().self();
  const std::string channelId = message->channelId;
  const std::int64_t sequence = message->proposedSequence;
  std::exception_ptr failure;
  try {
    Future<runtime::ActorRefPtr> finding = channelAggregate(channelId);
    const runtime::ActorRefPtr aggregate = co_await finding;
    Future<StatePtr> asking = askState(channelId, aggregate);
    const StatePtr state = co_await asking;
    // Tested before the status, so a repeat is still confirmed when the channel is no longer open.
    // The reply names the latest sequence held, not the one asked for: if 5 is held and 3 is
    // proposed, the answer is 5 with repeat set.
    if (state->latestSequenceNumber >= sequence) {
      // The peer resends until it hears back: a payment already taken is
      // confirmed again, never signed twice.
      tellIfAny(replyTo, std::make_shared<PaymentAcknowledgedResponse>(PaymentAcknowledgedResponseFields{
                             .channelId = channelId, .sequenceNumber = state->latestSequenceNumber, .repeat = true,
                             .success = true}));
      co_return;
    }
    // The same rule as on the client's side, so a closing payment that the client could make is
    // not turned away here for its status.
    if (!(state->status == "open" || (message->closing && state->status == "closing"))) {
      throw StateError("Channel not open: " + state->status);
    }
    const ChannelTiming timing = timingOrThrow();
    Future<FeeRate> rating = policyRate();
    const FeeRate rate = co_await rating;
    const std::string& clientPubKeyHex = paymentStateFact(state->clientPubKeyHex, "clientPubKeyHex");
    const std::string& serverPubKeyHex = paymentStateFact(state->serverPubKeyHex, "serverPubKeyHex");
    // Built from the keys in the server's own channel state and not from anything in the proposal.
    // The wallet therefore signs for the script of this channel, whatever transaction the peer
    // sent.
    const bsv::Script multisig = PaymentChannelBuilder::buildMultisigRedeemScript(
        bsv::PublicKey::fromHex(clientPubKeyHex), bsv::PublicKey::fromHex(serverPubKeyHex));
    // Checked last, but still before anything is registered or sent; a missing fact leaves no
    // pending entry behind.
    const std::int64_t derivationIndex = paymentStateFact(state->derivationIndex, "derivationIndex");

    // The "ack-" prefix keeps this entry apart from a client's "payment-" entry in the same map,
    // even for the same channel id and sequence.
    const std::string label = "ack-" + channelId + "-" + std::to_string(sequence);
    // Here the wallet signs the transaction as the client sent it. The server does not build its
    // own version, because the client's signature belongs to exactly these bytes.
    auto signing = std::make_shared<SignMultisigTransactionCommand>(
        state->walletId, SignMultisigTransactionFields{.originalTransactionId = label,
                                                       .rawHex = message->paymentTxHex,
                                                       .derivationIndex = derivationIndex,
                                                       .satoshis = state->fundingAmountSats.toInt64(),
                                                       .lockingScript = multisig.toHex(),
                                                       .sighashType = kChannelSighashType});
    // The amount is what the server's balance rises by; the proposal's own
    // amount field is not trusted.
    auto pending = std::make_shared<PaymentSignatureContext>(PaymentSignatureContext{
        .channelId = channelId,
        .replyTo = replyTo,
        .paymentTxHex = message->paymentTxHex,
        .paymentTxId = "",
        .sequenceNumber = sequence,
        .newClientBalance = message->proposedClientBalance,
        .newServerBalance = message->proposedServerBalance,
        .amount = message->proposedServerBalance - state->serverBalanceSats,
        .description = std::nullopt,
        .clientSignatureHex = message->clientSignatureHex,
        .clientPubKeyHex = clientPubKeyHex,
        .serverPubKeyHex = serverPubKeyHex,
        .fundingAmount = state->fundingAmountSats,
        .acknowledgement = true,
        .closing = message->closing,
        .feeRate = rate,
        .timing = timing});
    // The context mixes two sources. The keys and the funding amount come from the server's state,
    // while the transaction, the new balances and the client's signature are the peer's proposal
    // and are judged after signing. If the server holds 100 and 150 is proposed, the amount is 50.
    pendingPayments_[label] = pending;
    // Reports the proposed sequence, so the peer can match the refusal to the payment it sent.
    std::function<void(std::string)> fail = [replyTo, self, channelId, sequence](std::string text) {
      if (replyTo) {
        replyTo->tell(std::make_shared<PaymentAcknowledgedResponse>(PaymentAcknowledgedResponseFields{
                          .channelId = channelId, .sequenceNumber = sequence, .success = false,
                          .error = std::move(text)}),
                      self);
      }
    };
    std::weak_ptr<PaymentChannelManagerActor> weakSelf = weak_from_this();
    // As on the client's side, this claims and removes the entry, and it fails when the manager no
    // longer exists.
    std::function<bool()> stillPending = [weakSelf, label, pending] {
      auto manager = weakSelf.lock();
      return manager && manager->removePendingPayment(label, pending);
    };
    Future<void> signingDone = signAndContinue(std::move(signing), std::move(fail), std::move(stillPending),
                                               state->walletId);
    co_await signingDone;
    // The acknowledgement is not given yet. It is sent only after the signature handler has
    // journaled the payment.
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Acknowledging a payment on channel " + channelId + " failed: " + text, text);
  // The refusal carries the proposed sequence, unlike the confirmation of a repeat, which carries
  // the latest one held.
  tellIfAny(replyTo, std::make_shared<PaymentAcknowledgedResponse>(PaymentAcknowledgedResponseFields{
                         .channelId = channelId, .sequenceNumber = sequence, .success = false, .error = text}));
}

// ---- completing a payment with the wallet's signature ----

Future<void> PaymentChannelManagerActor::handlePaymentSignatureResponse(
    std::shared_ptr<const MultisigTransactionSignedResponse> reply, std::shared_ptr<PaymentSignatureContext> pending) {
  // Second half of both roles, entered with the wallet's reply and the context saved before. The
  // acknowledgement flag selects the command to journal and the type of the reply.
  auto keepAlive = shared_from_this();
  const std::string channelId = pending->channelId;
  std::exception_ptr failure;
  try {
    // A refusal by the wallet joins the common error path. When the wallet gives no reason, a
    // general text is used so that the requester still gets one.
    if (!reply->success) throw StateError(reply->error.value_or("Payment signature failed"));
    // The aggregate is looked up again, since the context keeps only the channel id across the
    // wait for the wallet.
    Future<runtime::ActorRefPtr> finding = channelAggregate(channelId);
    const runtime::ActorRefPtr aggregate = co_await finding;
    if (pending->acknowledgement) {
      // Stays empty when assembly fails. An empty value goes no further than the check below and
      // is not journaled.
      std::string fullySigned;
      std::exception_ptr unassembled;
      try {
        fullySigned = fullySignedPayment(*pending, reply->signatureHex);
      } catch (...) {
        // Kept for later instead of being handled here, because the check that follows has to
        // co_await and C++ does not allow that inside a catch block.
        unassembled = std::current_exception();
      }
      // Built even when the assembly failed, because the check needs the complete command to let
      // the aggregate judge it.
      auto acknowledged = std::make_shared<AcknowledgePaymentCommand>(
          channelId, AcknowledgePaymentFields{.amountSats = pending->amount,
                                              .paymentTxHex = pending->paymentTxHex,
                                              .clientSignatureHex = pending->clientSignatureHex.value_or(""),
                                              .serverSignatureHex = reply->signatureHex,
                                              .fullySignedPaymentTxHex = fullySigned,
                                              .sequenceNumber = pending->sequenceNumber,
                                              .newClientBalanceSats = pending->newClientBalance,
                                              .newServerBalanceSats = pending->newServerBalance,
                                              .feeRate = pending->feeRate,
                                              .closing = pending->closing,
                                              .timing = pending->timing});
      if (unassembled) {
        // The aggregate's own refusal (a client signature that does not
        // verify or has another sighash type, a balance that does not
        // follow) names the fault better; only a payment the aggregate would
        // take is refused for the settlement that cannot be assembled.
        Future<runtime::MessagePtr> checking =
            aggregate->ask(std::make_shared<ChannelCommandCheck>(acknowledged), kAggregateAsk);
        // Only asks whether the command would be refused. The payment itself is journaled further
        // down, on the path where assembly worked.
        const runtime::MessagePtr answer = co_await checking;
        const auto* checked = dynamic_cast<const ChannelCommandCheckResponse*>(answer.get());
        // An answer of another type, or one without an error, means that the aggregate has nothing
        // to add, and the assembly error is used instead.
        if (checked != nullptr && checked->error) {
          throw payment_channel_payments_detail::PaymentRefusedByChannel(*checked->error);
        }
        // Both ways out of this block throw, so the journaling below is reached only with a fully
        // signed payment in hand.
        std::rethrow_exception(unassembled);
      }
      Future<std::vector<runtime::EventPtr>> journaling = askAggregate(channelId, aggregate, acknowledged);
      // The success reply must stay after this line. If journaling throws, the peer gets a
      // failure, and it is not told that a payment was taken when the server holds no record of
      // it.
      co_await journaling;
      tellIfAny(pending->replyTo, std::make_shared<PaymentAcknowledgedResponse>(PaymentAcknowledgedResponseFields{
                                      .channelId = channelId, .sequenceNumber = pending->sequenceNumber,
                                      .repeat = false, .success = true}));
    } else {
      // On the client's side the wallet's reply is the client's own signature. It is stored with
      // the payment for the server to complete; no second signature exists yet, so nothing is
      // assembled here.
      auto recorded = std::make_shared<RecordPaymentCommand>(
          channelId, RecordPaymentFields{.amountSats = pending->amount,
                                         .sequenceNumber = pending->sequenceNumber,
                                         .paymentTxHex = pending->paymentTxHex,
                                         .paymentTxId = pending->paymentTxId,
                                         .clientSignatureHex = reply->signatureHex,
                                         .newClientBalanceSats = pending->newClientBalance,
                                         .newServerBalanceSats = pending->newServerBalance,
                                         .purpose = pending->description,
                                         .feeRate = pending->feeRate,
                                         .closing = pending->closing,
                                         .timing = pending->timing});
      Future<std::vector<runtime::EventPtr>> journaling = askAggregate(channelId, aggregate, std::move(recorded));
      // As with the acknowledgement, the payment is reported as recorded only after it has been
      // journaled.
      co_await journaling;
      tellIfAny(pending->replyTo, std::make_shared<PaymentRecordedResponse>(PaymentRecordedResponseFields{
                                      .channelId = channelId, .amountSats = pending->amount, .success = true}));
    }
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Completing the payment signature for channel " + channelId + " failed: " + text, text);
  // The two roles answer with different message types, so the failure has to be sorted by role
  // just as the success was.
  if (pending->acknowledgement) {
    tellIfAny(pending->replyTo, std::make_shared<PaymentAcknowledgedResponse>(PaymentAcknowledgedResponseFields{
                                    .channelId = channelId, .sequenceNumber = pending->sequenceNumber,
                                    .repeat = false, .success = false, .error = text}));
  } else {
    tellIfAny(pending->replyTo, std::make_shared<PaymentRecordedResponse>(PaymentRecordedResponseFields{
                                    .channelId = channelId, .amountSats = pending->amount, .success = false,
                                    .error = text}));
  }
}

// ---- the fully signed payment ----

std::string PaymentChannelManagerActor::fullySignedPayment(const PaymentSignatureContext& pending,
                                                           const std::string& serverSignatureHex) {
  // Shared start of the error texts, for example "Channel ch-1: the payment at sequence 5".
  const std::string where = "Channel " + pending.channelId + ": the payment at sequence " +
                            std::to_string(pending.sequenceNumber);
  // Names the first absent part, in the order tested, and stays empty when all are there. The
  // tests also protect the dereferences below: the keys, the amount and the client's signature are
  // optional and are left unset for a client's payment.
  std::string missing;
  if (!pending.clientPubKeyHex) {
    missing = "the client's public key";
  } else if (!pending.serverPubKeyHex) {
    missing = "the server's public key";
  } else if (!pending.fundingAmount) {
    // Only the presence of the amount is tested. Whether it is the right one shows when the
    // interpreter runs the spend.
    missing = "the funding amount";
  } else if (!pending.clientSignatureHex || pending.clientSignatureHex->empty()) {
    missing = "the client's signature";
  } else if (serverSignatureHex.empty()) {
    missing = "the server's signature";
  } else if (pending.paymentTxHex.empty()) {
    missing = "the payment transaction";
  }
  if (!missing.empty()) {
    // Thrown before any parsing, so a missing part is reported as such and not as malformed hex.
    throw StateError(where + " cannot be fully signed without " + missing + ", so it is not acknowledged");
  }
  try {
    // All optionals are known to be set here. A normal return means that the combined transaction
    // has passed the interpreter.
    return combineSignatures(*pending.clientPubKeyHex, *pending.clientSignatureHex, *pending.fundingAmount,
                             pending.paymentTxHex, *pending.serverPubKeyHex, serverSignatureHex);
  } catch (...) {
    const std::string text = errorText(std::current_exception());
    logger_.warning(where +
                        " was acknowledged, but no fully signed settlement could be assembled from the two "
                        "signatures, so the channel holds none: " +
                        text,
                    text);
    // Wraps whatever went wrong, from bad hex to a failed script, in one error type and keeps the
    // cause at the end. The caller holds this error back until the aggregate has been asked for
    // its own view.
    throw StateError(where + " is not acknowledged: no fully signed settlement could be assembled from the two "
                             "signatures: " +
                     text);
  }
}

// Joins both signatures into the payment's input and returns the hex only if the result spends the
// funding output. It touches no state of the actor, and any malformed or wrong part makes it
// throw.
std::string PaymentChannelManagerActor::combineSignatures(const std::string& clientPubKeyHex,
                                                          const std::string& clientSignatureHex,
                                                          const BigInt& fundingAmount, const std::string& paymentTxHex,
                                                          const std::string& serverPubKeyHex,
                                                          const std::string& serverSignatureHex) {
  const bsv::PublicKey clientKey = bsv::PublicKey::fromHex(clientPubKeyHex);
  const bsv::PublicKey serverKey = bsv::PublicKey::fromHex(serverPubKeyHex);
  // Not const, because it is moved into applyMultisigSignatures below and must not be used after
  // that.
  bsv::Transaction payment = bsv::Transaction::fromHex(paymentTxHex);
  // Each signature is DER followed by one sighash byte, the form in which a script expects it.
  const bsv::Bytes clientSignature = bsv::fromHex(clientSignatureHex);
  const bsv::Bytes serverSignature = bsv::fromHex(serverSignatureHex);
  // Both must be DER with a sighash byte before they go into a script.
  (void)bsv::parseSignatureWithHashType(clientSignature);
  (void)bsv::parseSignatureWithHashType(serverSignature);
  // Each signature is passed next to its own key. In a multisig script, signatures have to appear
  // in the order of their keys, so swapping the two would make the spend fail.
  const bsv::Transaction fullySigned = PaymentChannelBuilder::applyMultisigSignatures(
      clientKey, clientSignature, serverKey, serverSignature, std::move(payment));
  // The keys go in client first, then server, as when the server asked its wallet to sign. Another
  // order would give another script, which neither signature covers.
  const bsv::Script multisig = PaymentChannelBuilder::buildMultisigRedeemScript(clientKey, serverKey);
  // The check that makes the result usable for settlement: a well-formed signature by the wrong
  // key, or over other bytes or another amount, gets past the parsing above and is caught here.
  PaymentChannelBuilder::verifyMultisigSpend(fundingAmount, multisig, fullySigned);
  return fullySigned.toHex();
}

}  // namespace qm::wallet
