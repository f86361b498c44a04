/*
 * Checks what the other party of a payment channel sends against the channel's state, and throws a
 * StateError that names the first rule broken. The multisig script is rebuilt from the two public
 * keys in the state, and the funding, signature and fee checks all use it. Funding is checked by
 * id, output, script and amount; refund and payment transactions must spend that output and
 * nothing else. Nothing here changes the state: a check that returns has passed, and recording the
 * step is left to the caller.
 */
#include "wallet/core/channel_checks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/bitcoin/sighash.h"
#include "platform/bitcoin/templates.h"
#include "platform/log/errors.h"
#include "wallet/core/payment_channel_builder.h"
#include "wallet/model/beef.h"
#include "wallet/model/sv_crypto_service.h"
#include "wallet/model/text_helpers.h"

namespace qm::wallet {

namespace {

// Two upper-case hex digits, so 65 becomes "0x41". With the terminator that fills five of the
// eight bytes.
std::string byteText(std::uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

std::string outpoint(const std::string& txid, std::int64_t index) { return txid + ":" + std::to_string(index); }

// The input count comes first, since it also guards the access to inputs[0]. The given txid is
// lower-cased before the comparison, and the index is compared as a signed 64-bit number, so a
// negative one matches nothing.
bool spendsExactly(const bsv::Transaction& tx, const std::string& txid, std::int64_t index) {
  return tx.inputs.size() == 1 && tx.inputs[0].prevout.txidHex() == lowerCase(txid) &&
         static_cast<std::int64_t>(tx.inputs[0].prevout.index) == index;
}

}  // namespace

std::int64_t ChannelChecks::nowUnix() { return channelNowUnix(); }

// The script is built before the keys are moved into the result, as it needs both. The client's
// key goes first; another order would give another script, and the funding output would no longer
// match.
ChannelKeys ChannelChecks::channelKeys() const {
  if (!state_.clientPubKeyHex) throw StateError("Channel " + state_.channelId() + " has no client public key yet");
  if (!state_.serverPubKeyHex) throw StateError("Channel " + state_.channelId() + " has no server public key yet");
  bsv::PublicKey client = bsv::PublicKey::fromHex(*state_.clientPubKeyHex);
  bsv::PublicKey server = bsv::PublicKey::fromHex(*state_.serverPubKeyHex);
  bsv::Script multisig = PaymentChannelBuilder::buildMultisigRedeemScript(client, server);
  return ChannelKeys{.client = std::move(client), .multisig = std::move(multisig), .server = std::move(server)};
}

void ChannelChecks::checkClientSignature(const bsv::Transaction& tx, const std::string& signatureHex,
                                         std::string_view what) const {
  // Fetched outside the try block, so a missing key keeps its own message and is not reported as a
  // malformed signature.
  const ChannelKeys keys = channelKeys();
  const std::string prefix = "Client " + std::string(what) + " signature ";
  bool valid = false;
  // Carries a wrong hash type out of the try block. Thrown inside, the error would be caught below
  // and wrapped in a second "is malformed" message.
  std::optional<std::uint8_t> refusedType;
  try {
    const auto [signature, hashType] = bsv::parseSignatureWithHashType(bsv::fromHex(signatureHex));
    if (hashType != kChannelSighashType) {
      refusedType = hashType;
    } else {
      // The digest covers input 0, the multisig script and the funding amount. A signature made
      // for another amount or another script therefore fails to verify, even if the transaction is
      // the same.
      const bsv::Hash256 digest =
          bsv::forkIdSignatureHash(tx, 0, keys.multisig, state_.fundingAmountSats.toUint64(), hashType);
      valid = SvCryptoService::verifySignature(keys.client, signature, digest);
    }
  } catch (const std::exception& e) {
    throw StateError(prefix + "is malformed: " + errorText(e));
  }
  if (refusedType) {
    throw StateError(prefix + "is malformed: sighash type " + byteText(*refusedType) + " is not " +
                     byteText(kChannelSighashType) + " (ALL with FORKID), the only type channel transactions are signed with");
  }
  // Reached by a signature that parses and has the right hash type but does not match the client's
  // key and this digest.
  if (!valid) throw StateError(prefix + "does not verify");
}

bsv::Transaction ChannelChecks::checkFundingOutput(const std::string& fundingTxHex, const std::string& fundingTxId,
                                                   std::int64_t index) const {
  bsv::Transaction funding;
  try {
    funding = bsv::Transaction::fromHex(fundingTxHex);
  } catch (const std::exception& e) {
    throw StateError("Invalid funding transaction: " + errorText(e));
  }
  const std::string actual = funding.txid();
  // The id is computed from the transaction's own bytes, so the claimed id cannot stand for a
  // different transaction.
  if (actual != fundingTxId) throw StateError("Funding transaction is " + actual + ", not " + fundingTxId);
  // The range is checked while the index is still signed. Cast first, -1 would become a huge
  // position.
  if (index < 0 || index >= static_cast<std::int64_t>(funding.outputs.size())) {
    throw StateError("Funding transaction " + fundingTxId + " has no output " + std::to_string(index));
  }
  const bsv::TxOutput& output = funding.outputs[static_cast<std::size_t>(index)];
  const ChannelKeys keys = channelKeys();
  if (output.lockingScript.toHex() != keys.multisig.toHex()) {
    throw StateError("Funding output " + outpoint(fundingTxId, index) + " is not the channel 2-of-2");
  }
  // The amount must match exactly: an overfunded output is refused just like an underfunded one,
  // since balances and signature digests are reckoned from the agreed amount.
  if (BigInt(output.satoshis) != state_.fundingAmountSats) {
    throw StateError("Funding output " + outpoint(fundingTxId, index) + " holds " + std::to_string(output.satoshis) +
                     " sats, not the agreed " + state_.fundingAmountSats.toString());
  }
  return funding;
}

bsv::Transaction ChannelChecks::parseRefund(const std::string& refundTxHex) const {
  try {
    return bsv::Transaction::fromHex(refundTxHex);
  } catch (const std::exception& e) {
    throw StateError("Invalid refund transaction: " + errorText(e));
  }
}

void ChannelChecks::checkRefundSpends(const bsv::Transaction& refund, std::int64_t fundingOutputIndex,
                                      const std::string& fundingTxId) const {
  if (!state_.lockTimeUnix) throw StateError("Channel " + state_.channelId() + " has no lockTime");
  // Must come before the sequence check, which reads inputs[0] and relies on there being exactly
  // one input.
  if (!spendsExactly(refund, fundingTxId, fundingOutputIndex)) {
    throw StateError("Refund transaction does not spend exactly the funding output " +
                     outpoint(fundingTxId, fundingOutputIndex));
  }
  // The time must be equal, not merely late enough: an earlier one would free the refund too soon,
  // a later one would hold the client's money longer than agreed.
  if (static_cast<std::int64_t>(refund.lockTime) != *state_.lockTimeUnix) {
    throw StateError("Refund nLockTime " + std::to_string(refund.lockTime) + " is not the channel lockTime " +
                     std::to_string(*state_.lockTimeUnix));
  }
  // A transaction whose inputs are all final ignores its nLockTime. With a single input, this one
  // sequence number decides whether the refund really has to wait.
  if (refund.inputs[0].sequence == bsv::kFinalSequence) {
    throw StateError("Refund input sequence is final: its nLockTime would not be enforced");
  }
}

bsv::Transaction ChannelChecks::parsePaymentTransaction(const std::string& paymentTxHex) const {
  try {
    return bsv::Transaction::fromHex(paymentTxHex);
  } catch (const std::exception& e) {
    throw StateError("Invalid payment transaction: " + errorText(e));
  }
}

// Tests the numbers alone, before any transaction is looked at. With 1000 sats funded, balances of
// 900 and 100 and a payment of 50, the one accepted proposal is 850 and 150. A payment above the
// client's balance cannot pass: it would need a negative client balance, which is refused.
void ChannelChecks::checkPaymentInvariants(const BigInt& amount, bool closing, const BigInt& proposedClient,
                                           const BigInt& proposedServer) const {
  if (closing) {
    if (!amount.isZero()) throw StateError("A closing payment pays nothing");
    // Sequence number 0 stands for a channel without payments; a zero payment may close the
    // channel only in that state.
    if (state_.latestSequenceNumber != 0) {
      throw StateError("A channel with a payment closes with its latest payment, not a payment of nothing");
    }
  } else if (amount.sign() <= 0) {
    throw StateError("Payment amount must be positive");
  }
  if (proposedClient.isNegative() || proposedServer.isNegative()) {
    throw StateError("Proposed balances must not be negative: client " + proposedClient.toString() + ", server " +
                     proposedServer.toString());
  }
  if (proposedClient + proposedServer != state_.fundingAmountSats) {
    throw StateError("Proposed balances " + proposedClient.toString() + " + " + proposedServer.toString() +
                     " do not sum to the funding amount " + state_.fundingAmountSats.toString());
  }
  // Worked out from the balances in the state, because a correct sum is not enough: 800 and 200
  // also add up to 1000 but do not follow from a payment of 50.
  const BigInt expectedClient = state_.clientBalanceSats - amount;
  const BigInt expectedServer = state_.serverBalanceSats + amount;
  if (proposedClient != expectedClient || proposedServer != expectedServer) {
    throw StateError("Proposed balances do not follow from a payment of " + amount.toString() + ": proposed client " +
                     proposedClient.toString() + " / server " + proposedServer.toString() + ", expected client " +
                     expectedClient.toString() + " / server " + expectedServer.toString());
  }
}

void ChannelChecks::checkPaymentTransaction(const bsv::Transaction& payment, const BigInt& proposedClient,
                                            const FeeRate& feeRate, const BigInt& proposedServer) const {
  const std::string& id = state_.channelId();
  // These optional fields are dereferenced below, so all four must be present first.
  if (!state_.fundingTxId || !state_.fundingOutputIndex || !state_.clientAddressB58 || !state_.serverAddressB58) {
    throw StateError("Channel " + id + " has no funding output or party addresses journaled");
  }
  if (!spendsExactly(payment, *state_.fundingTxId, *state_.fundingOutputIndex)) {
    throw StateError("Payment transaction does not spend exactly the funding output " +
                     outpoint(*state_.fundingTxId, *state_.fundingOutputIndex));
  }
  // The server must be able to broadcast a payment at any time, above all before the refund
  // becomes valid, so no lock time other than 0 is accepted.
  if (payment.lockTime != 0) {
    throw StateError("Payment transaction has lock time " + std::to_string(payment.lockTime) +
                     ": the server could not broadcast it until then");
  }
  const bsv::Address serverAddress = bsv::Address::fromString(*state_.serverAddressB58);
  const std::string serverScript = serverAddress.lockingScript().toHex();
  const std::string clientScript = bsv::Address::fromString(*state_.clientAddressB58).lockingScript().toHex();
  BigInt serverSum;
  BigInt clientSum;
  // Each output must pay one of the two parties; several outputs to the same party are added up. A
  // single output to anyone else refuses the whole transaction.
  for (const bsv::TxOutput& output : payment.outputs) {
    const std::string script = output.lockingScript.toHex();
    if (script == serverScript) {
      serverSum = serverSum + BigInt(output.satoshis);
    } else if (script == clientScript) {
      clientSum = clientSum + BigInt(output.satoshis);
    } else {
      // Only for the message: the recipient is shown as an address where the script has one, else
      // as raw script hex.
      const auto address = bsv::addressOfScript(output.lockingScript, serverAddress.network);
      const std::string recipient = address ? address->toString() : "script " + script;
      throw StateError("Payment transaction pays " + std::to_string(output.satoshis) + " sats to " + recipient +
                       ", which is neither party of channel " + id);
    }
  }
  if (serverSum != proposedServer) {
    throw StateError("Payment transaction pays the server " + serverSum.toString() + " sats, not its balance of " +
                     proposedServer.toString());
  }
  // The server's sum must be exact, but the client's may fall short, since the fee comes out of
  // the client's share. A client with no output at all counts as 0.
  if (clientSum > proposedClient) {
    throw StateError("Payment transaction pays the client " + clientSum.toString() + " sats, more than its balance of " +
                     proposedClient.toString());
  }
  if (!state_.clientPubKeyHex || !state_.serverPubKeyHex) {
    throw StateError("Channel " + id + " has no channel keys journaled");
  }
  const ChannelKeys keys = channelKeys();
  // The single input is worth the funding amount, so whatever the outputs leave over is the fee.
  // With 10000 funded, 3000 to the server and 6900 to the client, it is 100. A fee equal to the
  // one asked passes.
  const BigInt fee = state_.fundingAmountSats - serverSum - clientSum;
  const BigInt feeAsked = PaymentChannelBuilder::paymentFee(keys.multisig, feeRate);
  if (fee < feeAsked) {
    throw StateError("Payment transaction pays a " + fee.toString() + " sat fee; ARC's policy rate of " +
                     feeRate.toString() + " on its signed size asks " + feeAsked.toString());
  }
}

// Payments stop a margin before the lock time, leaving time to settle before the refund becomes
// valid. With a lock time of 1000000 and a margin of 3600 s, 996399 still passes and 996400 is
// refused. A channel without a lock time is not restricted.
void ChannelChecks::checkBeforeSettlement(const ChannelTiming& timing) const {
  if (!state_.lockTimeUnix) return;
  const std::int64_t margin = timing.settlementMargin.inSeconds();
  const std::int64_t settlementStart = *state_.lockTimeUnix - margin;
  if (nowUnix() < settlementStart) return;
  throw StateError("Channel " + state_.channelId() + " settles from " + std::to_string(settlementStart) + ", " +
                   std::to_string(margin) + " s before its lock time " + std::to_string(*state_.lockTimeUnix) +
                   ": it takes no more payments");
}

void ChannelChecks::checkBeefCarriesFunding(const std::string& fundingBeefHex, const std::string& fundingTxHex,
                                            const std::string& fundingTxId) const {
  BEEF beef;
  try {
    beef = BEEF::parse(bsv::fromHex(fundingBeefHex));
  } catch (const std::exception& e) {
    throw StateError("Invalid funding BEEF: " + errorText(e));
  }
  std::optional<BeefTransactionEntry> entry;
  bsv::Bytes txid;
  try {
    txid = bsv::fromHex(fundingTxId);
  } catch (const std::exception&) {
    // Text that is no txid names nothing the package could carry.
  }
  // Hex that does not parse leaves txid empty, and hex of another length fails the size test; both
  // end in the same "does not carry" error as an id that is not found.
  if (txid.size() == 32) entry = beef.findTransactionByTxid(txid);
  if (!entry) throw StateError("The funding BEEF does not carry " + fundingTxId);
  // Finding the id is not enough: the carried bytes must equal the funding transaction given
  // beside the package. The given hex is lower-cased, so its spelling does not matter.
  if (bsv::toHex(entry->txData) != lowerCase(fundingTxHex)) {
    throw StateError("The funding BEEF carries another " + fundingTxId);
  }
}

}  // namespace qm::wallet
