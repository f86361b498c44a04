/*
 * Decides what each payment-channel command does: a handler reads the journaled state and the
 * command, then returns the events that follow or throws to refuse the command.
 * decideChannelCommand at the bottom picks the handler by command type. Handlers test role, status
 * and stored fields themselves and leave transactions, signatures, balances and time limits to
 * ChannelChecks. No handler changes the state it is given, and an accepted command yields at most
 * one event. A repeat of something already recorded yields an empty list in several handlers. The
 * status and fields each step demands fix the order: acceptance, countersigned refund, funding
 * broadcast, opening, payments, then closing or refund.
 */
#include "wallet/core/channel_command_handlers.h"

#include "platform/bitcoin/keys.h"
#include "platform/log/errors.h"
#include "runtime/message_dispatch.h"
#include "wallet/core/channel_checks.h"
#include "wallet/core/channel_commands.h"
#include "wallet/core/channel_events.h"
#include "wallet/core/payment_channel_builder.h"

namespace qm::wallet {

namespace {

using Events = std::vector<runtime::EventPtr>;

// Wraps a single event of type E for the command's channel. Callers name E explicitly because the
// braced field list they pass has no type to deduce it from.
template <class E>
Events one(const ChannelState& s, const ChannelCommand& c, typename E::Fields fields) {
  // The event takes the version right after the state's: a state at version 4 produces event 5.
  // This holds only while a handler emits one event; a second one built here from the same state
  // would get the same number.
  runtime::EventOptions options{.version = static_cast<int>(s.version() + 1)};
  return {std::make_shared<const E>(c.channelId(), std::move(fields), std::move(options))};
}

std::string statusName(ChannelStatus status) { return std::string(enumName(status)); }
// Both overloads serve error texts, where an absent value must still print: a missing index reads
// "null" instead of dereferencing an empty optional.
std::string orNull(const std::optional<std::string>& text) { return text ? *text : "null"; }
std::string orNull(const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : "null"; }

// The role is optional, and an empty optional equals no value, so a state without a role makes
// both isClient and isServer false.
bool isClient(const ChannelState& s) { return s.role == ChannelRole::client; }
bool isServer(const ChannelState& s) { return s.role == ChannelRole::server; }

// ---- negotiation ----

Events requestChannel(const ChannelState& s, const RequestChannelCommand& c) {
  if (c.fundingAmountSats.sign() <= 0) throw ArgumentError("Funding amount must be positive");
  // The minimum itself is allowed: with a minimum lifetime of 3600 s, a duration of 3599 is
  // refused and 3600 passes.
  const std::int64_t minimum = c.timing.minimumLifetime.inSeconds();
  if (c.durationSeconds < minimum) {
    throw ArgumentError("A channel of " + std::to_string(c.durationSeconds) +
                        " s is shorter than the minimum lifetime of " + std::to_string(minimum) + " s");
  }
  // The requested duration becomes an absolute lock time here: 86,400 s requested at Unix time
  // 1,700,000,000 gives 1,700,086,400. Later steps work with that fixed point in time and never
  // with the duration.
  return one<ChannelRequestedEvent>(s, c,
                                    {.walletId = c.walletId,
                                     .clientPeerId = "",
                                     .serverPeerId = c.serverPeerId,
                                     .clientPubKeyHex = c.clientPubKeyHex,
                                     .clientAddressB58 = c.clientAddressB58,
                                     .derivationIndex = c.derivationIndex,
                                     .fundingAmountSats = c.fundingAmountSats,
                                     .lockTimeUnix = ChannelChecks::nowUnix() + c.durationSeconds,
                                     .context = c.context,
                                     .counterpartyMarker = std::nullopt});
}

// Unlike requestChannel, which computes the lock time, this handler receives it as an absolute
// value and so has to judge both its kind and how much lifetime it still leaves.
Events acceptChannel(const ChannelState& s, const AcceptChannelCommand& c) {
  if (s.status != ChannelStatus::pending) throw StateError("Channel not in pending state");
  if (c.fundingAmountSats.sign() <= 0) throw ArgumentError("Funding amount must be positive");
  // Bitcoin reads a lock time below 500,000,000 as a block height and anything from there up as
  // Unix seconds. A value of 800,000 would therefore pass for a time in 1970 in the subtraction
  // below while meaning a block to the network.
  if (c.lockTimeUnix < 500'000'000) {
    throw ArgumentError("Lock time " + std::to_string(c.lockTimeUnix) + " is a block height, not a time");
  }
  const std::int64_t minimum = c.timing.minimumLifetime.inSeconds();
  // Time already gone since the request counts against the minimum: 3600 s requested and accepted
  // 5 s later leaves 3595. A lock time in the past gives a negative number, which a positive
  // minimum refuses by the same comparison.
  const std::int64_t secondsLeft = c.lockTimeUnix - ChannelChecks::nowUnix();
  if (secondsLeft < minimum) {
    throw ArgumentError("A channel locked until " + std::to_string(c.lockTimeUnix) + " runs " +
                        std::to_string(secondsLeft) + " s, less than the minimum lifetime of " +
                        std::to_string(minimum) + " s");
  }
  return one<ChannelAcceptedEvent>(s, c,
                                   {.walletId = c.walletId,
                                    .clientPeerId = c.clientPeerId,
                                    .serverPeerId = c.serverPeerId,
                                    .clientPubKeyHex = c.clientPubKeyHex,
                                    .clientAddressB58 = c.clientAddressB58,
                                    .serverPubKeyHex = c.serverPubKeyHex,
                                    .serverAddressB58 = c.serverAddressB58,
                                    .derivationIndex = c.derivationIndex,
                                    .fundingAmountSats = c.fundingAmountSats,
                                    .lockTimeUnix = c.lockTimeUnix,
                                    .context = c.context,
                                    .counterpartyMarker = std::nullopt});
}

// The presence of a server key in the state, not the status, tells a first acceptance from a later
// one.
Events recordServerAcceptance(const ChannelState& s, const RecordServerAcceptanceCommand& c) {
  if (!isClient(s)) throw StateError("Only client can record server acceptance");
  if (!s.serverPubKeyHex) {
    // Status matters only for the first acceptance; a repeat can arrive after the channel has
    // moved past pending and is judged by its content alone.
    if (s.status != ChannelStatus::pending) throw StateError("Channel not in pending state");
    return one<ServerAcceptanceRecordedEvent>(
        s, c, {.serverPubKeyHex = c.serverPubKeyHex, .serverAddressB58 = c.serverAddressB58});
  }
  // A repeat with the same key and address changes nothing. The comparison is on text, so the same
  // key written in different hex case counts as a conflicting acceptance and throws.
  if (*s.serverPubKeyHex == c.serverPubKeyHex && s.serverAddressB58 == c.serverAddressB58) return {};
  throw StateError("Channel " + s.channelId() + " was already accepted by " + *s.serverPubKeyHex + " paying to " +
                   orNull(s.serverAddressB58) + "; this acceptance names " + c.serverPubKeyHex + " paying to " +
                   c.serverAddressB58);
}

// ---- refund ----

Events recordRefundBuilt(const ChannelState& s, const RecordRefundBuiltCommand& c) {
  if (!isClient(s)) throw StateError("Only the client records its refund transaction");
  if (s.status != ChannelStatus::accepted) {
    throw StateError("Channel not in accepted state (status=" + statusName(s.status) + ")");
  }
  // Both values are needed further down: the refund is compared with the channel's lock time, and
  // the address is dereferenced to build the expected output script.
  if (!s.lockTimeUnix || !s.clientAddressB58) {
    throw StateError("Channel " + s.channelId() + " has no lockTime or client address");
  }
  const ChannelChecks checks(s);
  // Called for its checks; the parsed transaction it returns is not needed. It ties the txid and
  // index to the channel's 2-of-2 output, so that the refund check after it compares against an
  // output known to hold the agreed amount.
  checks.checkFundingOutput(c.fundingTxHex, c.fundingTxId, c.fundingOutputIndex);
  const bsv::Transaction refund = checks.parseRefund(c.refundTxHex);
  checks.checkRefundSpends(refund, c.fundingOutputIndex, c.fundingTxId);
  const std::string clientScript = bsv::Address::fromString(*s.clientAddressB58).lockingScript().toHex();
  // Starting from "has outputs" matters: the loop alone would leave a refund without outputs
  // counted as paying the client. Each output must carry the client's script, so a refund with one
  // output to the client and a second one elsewhere is refused.
  bool paysClient = !refund.outputs.empty();
  for (const auto& output : refund.outputs) paysClient = paysClient && output.lockingScript.toHex() == clientScript;
  if (!paysClient) throw StateError("Refund transaction does not pay the client address " + *s.clientAddressB58);
  // The client's own signature is verified before it is journaled, because provideRefundSignature
  // later takes it from the state and combines it with the server's.
  checks.checkClientSignature(refund, c.clientSignatureHex, "refund");
  return one<RefundBuiltEvent>(s, c,
                               {.fundingTxId = c.fundingTxId,
                                .fundingOutputIndex = c.fundingOutputIndex,
                                .fundingTxHex = c.fundingTxHex,
                                .refundTxHex = c.refundTxHex,
                                .clientSignatureHex = c.clientSignatureHex,
                                .fundingInputSats = c.fundingInputSats});
}

// The server's counterpart of recordRefundBuilt. The command brings the refund and funding
// transactions along, and the event carries them on with the server's signature; no fully signed
// refund is assembled on this side.
Events requestRefundSignature(const ChannelState& s, const RequestRefundSignatureCommand& c) {
  if (!isServer(s)) throw StateError("Only server can sign refund");
  if (s.status != ChannelStatus::accepted) throw StateError("Channel not in accepted state");
  const ChannelChecks checks(s);
  const bsv::Transaction refund = checks.parseRefund(c.refundTxHex);
  // The two checks form a chain: the refund spends the named txid and index, and that very output
  // is the channel's 2-of-2 with the agreed amount. Either one alone would leave the refund tied
  // to an output of unknown value or script.
  checks.checkRefundSpends(refund, c.fundingOutputIndex, c.fundingTxId);
  checks.checkFundingOutput(c.fundingTxHex, c.fundingTxId, c.fundingOutputIndex);
  return one<RefundCountersignedEvent>(s, c,
                                       {.serverSignatureHex = c.serverSignatureHex,
                                        .signedRefundTxHex = std::nullopt,
                                        .refundTxHex = c.refundTxHex,
                                        .fundingTxId = c.fundingTxId,
                                        .fundingOutputIndex = c.fundingOutputIndex,
                                        .fundingTxHex = c.fundingTxHex});
}

// Completes the refund from the stored transaction, the stored client signature and the server
// signature in the command, and emits it only after the script check has passed.
// startFundingBroadcast refuses to go on without the result.
Events provideRefundSignature(const ChannelState& s, const ProvideRefundSignatureCommand& c) {
  if (!isClient(s)) throw StateError("Only client can record the server refund signature");
  // Tested before the status, so a signature delivered again after the channel has left the
  // accepted state is ignored instead of refused.
  if (s.signedRefundTxHex) return {};
  if (s.status != ChannelStatus::accepted) {
    throw StateError("Channel not in accepted state (status=" + statusName(s.status) + ")");
  }
  if (!s.refundTxHex || !s.refundClientSigHex) {
    throw StateError("No refund transaction built for channel " + s.channelId() +
                     ": nothing for the server signature to complete");
  }
  bsv::Bytes serverSignature;
  // The parse result is dropped; the call is there to throw. Bad hex and a badly formed signature
  // thus end in the same message, which names the server's signature as the culprit before any
  // keys or stored data are touched.
  try {
    serverSignature = bsv::fromHex(c.serverSignatureHex);
    bsv::parseSignatureWithHashType(serverSignature);
  } catch (const std::exception& e) {
    throw StateError("Server refund signature is malformed: " + errorText(e));
  }
  // Each key is handed over beside its own signature, since a multisig script matches signatures
  // to keys in order. The transaction being completed is the one journaled by the client, so the
  // server contributes a signature and nothing else.
  const ChannelKeys keys = ChannelChecks(s).channelKeys();
  const bsv::Transaction signedRefund =
      PaymentChannelBuilder::applyMultisigSignatures(keys.client, bsv::fromHex(*s.refundClientSigHex), keys.server,
                                                     serverSignature, bsv::Transaction::fromHex(*s.refundTxHex));
  // The funding amount takes part because a FORKID signature commits to the value of the output it
  // spends: one made for a different amount fails here. Only a script failure gets the message
  // below; other errors propagate with their own text.
  try {
    PaymentChannelBuilder::verifyMultisigSpend(s.fundingAmountSats, keys.multisig, signedRefund);
  } catch (const ScriptVerificationException& e) {
    throw StateError(
        "Server refund signature does not verify: the fully signed refund fails the script check against the "
        "funding output (" +
        e.message() + ")");
  }
  return one<RefundCountersignedEvent>(
      s, c, {.serverSignatureHex = c.serverSignatureHex, .signedRefundTxHex = signedRefund.toHex()});
}

// ---- funding ----

void requireBroadcastInProgress(const ChannelState& s, const std::string& fundingTxId) {
  // Shared gate of the three handlers that report on a running broadcast: recordFundingInWallet,
  // recordFundingBroadcastFailed and recordFundingSent. An absent fundingTxId in the state equals
  // no txid, so it is refused like a wrong one.
  if (s.status != ChannelStatus::refundSigned || !s.fundingBroadcastInFlight || s.fundingTxId != fundingTxId) {
    throw StateError("No funding broadcast of " + fundingTxId + " in progress (status=" + statusName(s.status) + ")");
  }
}

// Guards the point where the client's coins go into the 2-of-2 output. From then on they cannot
// move without the server's signature, so the client must already hold a refund that carries it.
Events startFundingBroadcast(const ChannelState& s, const StartFundingBroadcastCommand& c) {
  if (!isClient(s)) throw StateError("Only the client broadcasts the funding transaction");
  if (s.status != ChannelStatus::refundSigned) {
    throw StateError(
        "Refund not signed yet: funding is not broadcast before the client holds the countersigned refund (status=" +
        statusName(s.status) + ")");
  }
  if (!s.signedRefundTxHex) {
    throw StateError("No fully signed refund retained for channel " + s.channelId() +
                     ": refusing to broadcast its funding");
  }
  // An empty funding transaction is refused just as an absent one: there would be nothing to
  // broadcast.
  if (s.fundingTxId != c.fundingTxId || !s.fundingTxHex || s.fundingTxHex->empty()) {
    throw StateError("Funding transaction " + c.fundingTxId + " is not the one the refund spends (" +
                     orNull(s.fundingTxId) + ")");
  }
  // The fallback to 0 only makes the comparison below possible. With no index stored, a refund
  // spending output 0 would match it, which is why the condition also ends with a test that an
  // index is really there.
  const std::int64_t index = s.fundingOutputIndex.value_or(0);
  const bsv::Transaction refund = bsv::Transaction::fromHex(*s.signedRefundTxHex);
  if (refund.inputs.size() != 1 || refund.inputs[0].prevout.txidHex() != c.fundingTxId ||
      static_cast<std::int64_t>(refund.inputs[0].prevout.index) != index || !s.fundingOutputIndex) {
    throw StateError("The retained refund does not spend funding output " + c.fundingTxId + ":" +
                     orNull(s.fundingOutputIndex));
  }
  // Attempts count from 1: a state with 0 earlier attempts starts attempt 1, one with 2 starts
  // attempt 3.
  return one<FundingBroadcastStartedEvent>(s, c,
                                           {.fundingTxId = c.fundingTxId, .attempt = s.fundingBroadcastAttempts + 1});
}

Events recordFundingInWallet(const ChannelState& s, const RecordFundingInWalletCommand& c) {
  if (!isClient(s)) throw StateError("Only the client records its funding transaction");
  requireBroadcastInProgress(s, c.fundingTxId);
  // A second report throws here, unlike the handlers that answer a repeat with an empty list; a
  // caller that retries has to expect the error.
  if (s.fundingRecordedInWallet) {
    throw StateError("Funding transaction " + c.fundingTxId + " is already recorded in the wallet");
  }
  return one<FundingRecordedInWalletEvent>(s, c, {.fundingTxId = c.fundingTxId});
}

Events recordFundingBroadcastFailed(const ChannelState& s, const RecordFundingBroadcastFailedCommand& c) {
  if (!isClient(s)) throw StateError("Only the client broadcasts the funding transaction");
  requireBroadcastInProgress(s, c.fundingTxId);
  return one<FundingBroadcastFailedEvent>(
      s, c, {.fundingTxId = c.fundingTxId, .error = c.error, .walletRecorded = c.walletRecorded});
}

Events recordFundingSent(const ChannelState& s, const RecordFundingSentCommand& c) {
  if (!isClient(s)) throw StateError("Only the client sends the funding transaction");
  requireBroadcastInProgress(s, c.fundingTxId);
  // Output index and raw transaction come from the state, where startFundingBroadcast required
  // both, and only the BEEF comes from the command. The fallbacks turn optional fields into the
  // plain values the event takes.
  return one<FundingSentEvent>(s, c,
                               {.fundingTxId = c.fundingTxId,
                                .fundingOutputIndex = s.fundingOutputIndex.value_or(0),
                                .fundingTxHex = s.fundingTxHex.value_or(""),
                                .fundingBeefHex = c.fundingBeefHex});
}

Events recordFundingFailed(const ChannelState& s, const RecordFundingFailedCommand& c) {
  if (!isClient(s)) throw StateError("Only the client funds the channel");
  // The order of the three tests decides what a repeat does. Another txid throws even after a
  // failure was recorded; the same txid reported again yields no event whatever the status; only a
  // first report has to meet the status test.
  if (s.fundingTxId != c.fundingTxId) {
    throw StateError("Funding transaction " + c.fundingTxId + " is not the funding of channel " + s.channelId() +
                     " (" + orNull(s.fundingTxId) + ")");
  }
  if (s.fundingFailed) return {};
  // Failure can be recorded only between sending and opening: before the funding is sent, and
  // again once the channel has left refundSigned, this throws.
  if (s.status != ChannelStatus::refundSigned || !s.fundingSent) {
    throw StateError("Channel " + s.channelId() + " has no sent funding waiting to open it (status=" +
                     statusName(s.status) + ")");
  }
  return one<FundingFailedEvent>(s, c, {.fundingTxId = c.fundingTxId, .reason = c.reason});
}

// ---- opening ----

Events openChannel(const ChannelState& s, const OpenChannelCommand& c) {
  if (s.status != ChannelStatus::refundSigned) throw StateError("Refund not signed yet");
  // Starts as the command's copy; on the client side the journaled transaction, if present,
  // replaces it, so the event then carries the one the client itself stored.
  std::string fundingTxHex = c.fundingTxHex;
  // The client compares the command with what it journaled on the way here: refund held, same
  // txid, funding sent and not failed. The other branch has no such history of its own and tests
  // the transactions in the command instead.
  if (isClient(s)) {
    if (!s.signedRefundTxHex) throw StateError("No fully signed refund retained for channel " + s.channelId());
    if (s.fundingTxId != c.fundingTxId) {
      throw StateError("Funding transaction " + c.fundingTxId + " is not the one the refund spends (" +
                       orNull(s.fundingTxId) + ")");
    }
    if (!s.fundingSent) throw StateError("Funding transaction " + c.fundingTxId + " has not been sent");
    if (s.fundingFailed) {
      throw StateError("Funding transaction " + c.fundingTxId + " can never be mined (bead libolvane-4kfq)");
    }
    if (s.fundingTxHex) fundingTxHex = *s.fundingTxHex;
  } else {
    const ChannelChecks checks(s);
    checks.checkFundingOutput(c.fundingTxHex, c.fundingTxId, c.fundingOutputIndex);
    // Both parts must match, because the countersigned refund spends one exact output: if it
    // spends output 0, opening on output 1 of the same transaction would leave the channel without
    // a refund that fits. A stored txid without an index matches no number and is refused too.
    if (s.fundingTxId && (*s.fundingTxId != c.fundingTxId || s.fundingOutputIndex != c.fundingOutputIndex)) {
      throw StateError("Funding output " + c.fundingTxId + ":" + std::to_string(c.fundingOutputIndex) +
                       " is not the one the signed refund spends (" + *s.fundingTxId + ":" +
                       orNull(s.fundingOutputIndex) + ")");
    }
    // Absent and empty are treated alike, and the test has to come before the dereference below.
    if (!c.fundingBeefHex || c.fundingBeefHex->empty()) {
      throw StateError("No BEEF for funding transaction " + c.fundingTxId +
                       ": the server opens a channel only for a funding transaction it SPV-validated");
    }
    checks.checkBeefCarriesFunding(*c.fundingBeefHex, c.fundingTxHex, c.fundingTxId);
  }
  // The whole funding amount starts on the client's side: a channel funded with 10,000 satoshis
  // opens at 10,000 and 0, and each payment shifts value from there to the server.
  return one<ChannelOpenedEvent>(s, c,
                                 {.fundingTxId = c.fundingTxId,
                                  .fundingOutputIndex = c.fundingOutputIndex,
                                  .fundingTxHex = std::move(fundingTxHex),
                                  .fundingAncestorTxids = c.fundingAncestorTxids,
                                  .initialClientBalanceSats = s.fundingAmountSats,
                                  .initialServerBalanceSats = BigInt(0),
                                  .fundingBeefHex = c.fundingBeefHex});
}

// ---- payments ----

Events recordPayment(const ChannelState& s, const RecordPaymentCommand& c) {
  if (s.status != ChannelStatus::open) throw StateError("Channel not open");
  if (!isClient(s)) throw StateError("Only client can initiate payments");
  // Spending the whole balance is allowed: with 500 satoshis left, a payment of 500 passes and one
  // of 501 is refused.
  if (s.clientBalanceSats < c.amountSats) throw StateError("Insufficient balance");
  if (s.isExpired()) throw StateError("Channel has expired");
  const ChannelChecks checks(s);
  // Stricter than the expiry test before it: with a settlement margin of 600 s, a payment is
  // refused during the last 600 s before the lock time, although the channel has not expired yet.
  checks.checkBeforeSettlement(c.timing);
  // Strictly greater, but gaps are fine: after number 3, another 3 is refused while 4 or 7 passes.
  // This is also what stops a payment that was already recorded from being recorded again.
  if (c.sequenceNumber <= s.latestSequenceNumber) throw StateError("Sequence number must be incrementing");
  // Balances first, transaction second: with 900 and 100 journaled and a payment of 50, the
  // command must propose 850 and 150. Only then are those figures used to judge the outputs of the
  // payment transaction below.
  checks.checkPaymentInvariants(c.amountSats, c.closing, c.newClientBalanceSats, c.newServerBalanceSats);
  const bsv::Transaction payment = checks.parsePaymentTransaction(c.paymentTxHex);
  checks.checkPaymentTransaction(payment, c.newClientBalanceSats, c.feeRate, c.newServerBalanceSats);
  return one<PaymentRecordedEvent>(s, c,
                                   {.amountSats = c.amountSats,
                                    .newClientBalanceSats = c.newClientBalanceSats,
                                    .newServerBalanceSats = c.newServerBalanceSats,
                                    .sequenceNumber = c.sequenceNumber,
                                    .paymentTxHex = c.paymentTxHex,
                                    .paymentTxId = c.paymentTxId,
                                    .clientSignatureHex = c.clientSignatureHex,
                                    .purpose = c.purpose,
                                    .invoiceId = std::nullopt});
}

// The server's side of recordPayment: it repeats the sequence, time, balance and transaction
// checks against its own state instead of relying on the client having made them, and adds the
// check of the client's signature.
Events acknowledgePayment(const ChannelState& s, const AcknowledgePaymentCommand& c) {
  // A payment marked as closing is still accepted once the channel is in the closing state; an
  // ordinary one needs an open channel.
  if (!(s.status == ChannelStatus::open || (c.closing && s.status == ChannelStatus::closing))) {
    throw StateError("Channel not open");
  }
  if (!isServer(s)) throw StateError("Only server can acknowledge payments");
  if (c.sequenceNumber <= s.latestSequenceNumber) throw StateError("Sequence number must be incrementing");
  if (s.isExpired()) throw StateError("Channel has expired");
  const ChannelChecks checks(s);
  checks.checkBeforeSettlement(c.timing);
  checks.checkPaymentInvariants(c.amountSats, c.closing, c.newClientBalanceSats, c.newServerBalanceSats);
  const bsv::Transaction payment = checks.parsePaymentTransaction(c.paymentTxHex);
  checks.checkPaymentTransaction(payment, c.newClientBalanceSats, c.feeRate, c.newServerBalanceSats);
  // Comes last so that the signature is verified over a transaction whose spent output and payouts
  // have already been matched to the agreed balances.
  checks.checkClientSignature(payment, c.clientSignatureHex, "payment");
  return one<PaymentAcknowledgedEvent>(s, c,
                                       {.amountSats = c.amountSats,
                                        .sequenceNumber = c.sequenceNumber,
                                        .newClientBalanceSats = c.newClientBalanceSats,
                                        .newServerBalanceSats = c.newServerBalanceSats,
                                        .fullySignedPaymentTxHex = c.fullySignedPaymentTxHex,
                                        .serverSignatureHex = c.serverSignatureHex});
}

// ---- the end ----

Events closeChannel(const ChannelState& s, const CloseChannelCommand& c) {
  if (s.status != ChannelStatus::open) throw StateError("Channel not open");
  // Either side may close. The balances come from the state, not from the command, and a state
  // without a role reports "unknown" as the initiator.
  return one<ChannelClosingEvent>(s, c,
                                  {.reason = c.reason,
                                   .initiator = s.role ? std::string(enumName(*s.role)) : "unknown",
                                   .clientBalanceSats = s.clientBalanceSats,
                                   .serverBalanceSats = s.serverBalanceSats});
}

Events finalizeClose(const ChannelState& s, const FinalizeCloseCommand& c) {
  // An open channel cannot be finalized directly; it has to pass through the closing state first.
  if (s.status != ChannelStatus::closing) throw StateError("Channel not in closing state");
  return one<ChannelClosedEvent>(s, c,
                                 {.settlementTxId = c.settlementTxId,
                                  .finalClientBalanceSats = c.finalClientBalanceSats,
                                  .finalServerBalanceSats = c.finalServerBalanceSats,
                                  .settlementTxHex = c.settlementTxHex});
}

Events recordReturnLeg(const ChannelState& s, const RecordReturnLegInWalletCommand& c) {
  // Either role may report this, but only for a channel that is closing, closed or expired; a
  // rejected one is refused. The status is tested before the repeat, so a repeat too needs one of
  // these three.
  if (s.status != ChannelStatus::closing && s.status != ChannelStatus::closed && s.status != ChannelStatus::expired) {
    throw StateError("Channel " + s.channelId() + " is not ending (status=" + statusName(s.status) + ")");
  }
  if (s.returnLegRecordedInWallet) return {};
  return one<ReturnLegRecordedInWalletEvent>(s, c, {.txId = c.txId});
}

// Used by expireChannel, for which an expired channel is already over. claimRefund does not use
// it, because a refund may still be claimed after expiry.
bool isTerminated(const ChannelState& s) {
  return s.status == ChannelStatus::expired || s.status == ChannelStatus::closed ||
         s.status == ChannelStatus::rejected;
}

Events expireChannel(const ChannelState& s, const ExpireChannelCommand& c) {
  // Time comes before status: an already closed channel whose lock time is still ahead gets the
  // lock time message, not the one about termination.
  if (!s.isExpired()) throw StateError("Channel not yet past lockTime");
  if (isTerminated(s)) throw StateError("Channel already terminated (status=" + statusName(s.status) + ")");
  return one<ChannelExpiredEvent>(s, c,
                                  {.observedBy = c.observedBy, .settlementOrRefundTxId = c.settlementOrRefundTxId});
}

Events claimRefund(const ChannelState& s, const ClaimRefundCommand& c) {
  // The network compares a time lock with the median time past of recent blocks, which runs behind
  // the wall clock, so the chain's value from the command decides here and not isExpired. It must
  // be strictly greater: with a lock time of 1,700,000,000, a median of the same value is refused
  // and 1,700,000,001 passes.
  if (!s.lockTimeUnix || c.medianTimePast <= *s.lockTimeUnix) {
    throw StateError("Channel not yet expired on the network: the chain's median time past " +
                     std::to_string(c.medianTimePast) + " has not passed the lock time " + orNull(s.lockTimeUnix));
  }
  if (!isClient(s)) throw StateError("Only client can claim refund");
  // Expired is deliberately left out of this test, since that is a state in which the client still
  // needs its refund.
  if (s.status == ChannelStatus::closed || s.status == ChannelStatus::rejected) {
    throw StateError("Channel already terminated (status=" + statusName(s.status) + "): no refund to claim");
  }
  if (c.refundTxHex.empty()) throw StateError("No refund transaction known for channel " + s.channelId());
  const bsv::Transaction refund = ChannelChecks(s).parseRefund(c.refundTxHex);
  if (s.fundingTxId) {
    const std::int64_t index = s.fundingOutputIndex.value_or(0);
    // Txid and index have to match on the same input; one input with the right txid and another
    // with the right index do not add up to a spend of the funding output.
    bool spends = false;
    for (const auto& input : refund.inputs) {
      spends = spends || (input.prevout.txidHex() == *s.fundingTxId &&
                          static_cast<std::int64_t>(input.prevout.index) == index);
    }
    if (!spends) {
      throw StateError("Refund transaction does not spend the funding output " + *s.fundingTxId + ":" +
                       std::to_string(index));
    }
  }
  // Computed from the parsed transaction, so the comparison below recognizes a repeated claim by
  // the transaction itself.
  const std::string refundTxId = refund.txid();
  // Three outcomes: a first claim emits the event with the full funding amount, the same txid
  // again changes nothing, and a different txid throws.
  if (!s.refundClaimedTxId) {
    return one<RefundClaimedEvent>(s, c, {.refundTxId = refundTxId, .refundAmountSats = s.fundingAmountSats});
  }
  if (*s.refundClaimedTxId == refundTxId) return {};
  throw StateError("Channel " + s.channelId() + " already claimed its refund with " + *s.refundClaimedTxId + "; " +
                   refundTxId + " is a different transaction and only one of the two can spend the funding output");
}

}  // namespace

// The one entry point of this code; everything above it has internal linkage. Errors thrown by the
// chosen handler pass straight through to the caller.
std::vector<runtime::EventPtr> decideChannelCommand(const ChannelState& state, const runtime::Command& command) {
  using runtime::MessageTable;
  using runtime::UnknownMessage;
  // Built once, on the first call, and reused by later ones; it holds only function pointers and
  // no channel data, so all channels can share it. A new command type needs its own line here, or
  // it is handled as an unknown command.
  static const auto table = MessageTable<Events(const ChannelState&)>(UnknownMessage::commandType)
                                .on<RequestChannelCommand>(&requestChannel)
                                .on<AcceptChannelCommand>(&acceptChannel)
                                .on<RecordServerAcceptanceCommand>(&recordServerAcceptance)
                                .on<RecordRefundBuiltCommand>(&recordRefundBuilt)
                                .on<RequestRefundSignatureCommand>(&requestRefundSignature)
                                .on<ProvideRefundSignatureCommand>(&provideRefundSignature)
                                .on<StartFundingBroadcastCommand>(&startFundingBroadcast)
                                .on<RecordFundingInWalletCommand>(&recordFundingInWallet)
                                .on<RecordFundingBroadcastFailedCommand>(&recordFundingBroadcastFailed)
                                .on<RecordFundingSentCommand>(&recordFundingSent)
                                .on<RecordFundingFailedCommand>(&recordFundingFailed)
                                .on<OpenChannelCommand>(&openChannel)
                                .on<RecordPaymentCommand>(&recordPayment)
                                .on<AcknowledgePaymentCommand>(&acknowledgePayment)
                                .on<RecordReturnLegInWalletCommand>(&recordReturnLeg)
                                .on<CloseChannelCommand>(&closeChannel)
                                .on<FinalizeCloseCommand>(&finalizeClose)
                                .on<ExpireChannelCommand>(&expireChannel)
                                .on<ClaimRefundCommand>(&claimRefund);
  return table.dispatch(state, command);
}

}  // namespace qm::wallet
