/*
 * Builds the payment and refund transactions that spend a channel's 2-of-2 funding output, and
 * completes and checks such spends. Both build functions derive the multisig script from the two
 * keys, take a fee priced on an estimated size, and return the transaction unsigned. The
 * signatures are made elsewhere, then applyMultisigSignatures places them and verifyMultisigSpend
 * runs the script. Script and signatures depend on one key order, so both take it from the same
 * comparison.
 */
#include "wallet/core/payment_channel_builder.h"

#include <limits>
#include <memory>

#include "platform/bitcoin/templates.h"
#include "wallet/model/transaction_size.h"

namespace qm::wallet {

namespace {

// True when `a` sorts before `b` (hex of the compressed keys, ascending).
bool sortsFirst(const bsv::PublicKey& a, const bsv::PublicKey& b) { return a.toHex() <= b.toHex(); }

// Refuses a negative amount and one above 64 bits, so nothing is silently wrapped when it goes
// into a transaction output.
std::uint64_t satoshisOf(const BigInt& amount, const char* name) {
  std::optional<std::uint64_t> value = amount.tryToUint64();
  if (!value) throw ArgumentError::value(amount.toString(), name, "must be a whole number of satoshis, not negative");
  return *value;
}

bsv::OutPoint fundingOutPoint(const std::string& txid, std::int64_t index) {
  // Checked before the cast below: 4294967296 would otherwise become index 0 and name a different
  // output.
  if (index < 0 || index > std::numeric_limits<std::uint32_t>::max()) {
    throw ArgumentError::value(std::to_string(index), "fundingOutputIndex", "not an output index");
  }
  return bsv::OutPoint{.txid = bsv::hashFromDisplayHex(txid), .index = static_cast<std::uint32_t>(index)};
}

// One input spending the funding output, unsigned: the builder writes an
// empty unlocking script for an unlocker without signatures or keys.
bsv::TransactionBuilder::Input fundingInput(const bsv::OutPoint& prevout, std::uint64_t fundingAmount,
                                            const bsv::Script& multisig, std::uint32_t sequence) {
  return bsv::TransactionBuilder::Input{.prevout = prevout,
                                        .spent = bsv::TxOutput{fundingAmount, multisig},
                                        .sequence = sequence,
                                        .unlocker = std::make_shared<bsv::MultisigUnlockBuilder>(2),
                                        .keys = {}};
}

ChannelTransactionResult resultOf(const bsv::Transaction& tx, bsv::Script multisig) {
  return ChannelTransactionResult{.txHex = tx.toHex(), .txid = tx.txid(), .multisigScript = std::move(multisig)};
}

}  // namespace

HodlUnlockBuilder::HodlUnlockBuilder(bsv::Bytes signature, std::string_view publicKeyHex, bsv::Bytes preimage)
    : signature_(std::move(signature)), publicKey_(bsv::fromHex(publicKeyHex)), preimage_(std::move(preimage)) {}

bsv::Script HodlUnlockBuilder::getScriptSig() const {
  bsv::Script script;
  // The push order matters: the preimage goes last and so lies on top of the stack when the
  // contract starts.
  script.addData(signature_).addData(publicKey_).addData(preimage_);
  return script;
}

// An upper bound for fee estimates that ignores the real length of signature_. With a 33-byte key
// and a 200-byte preimage it is 73 + 1 + 33 + 2 + 200 = 309, a 200-byte push needing a 2-byte
// prefix.
std::size_t HodlUnlockBuilder::maxScriptSize() const {
  // The signature counts at its longest, as every other unlocker's does.
  return 73 + bsv::pushPrefixSize(publicKey_.size()) + publicKey_.size() + bsv::pushPrefixSize(preimage_.size()) +
         preimage_.size();
}

bsv::Script PaymentChannelBuilder::buildMultisigRedeemScript(const bsv::PublicKey& a, const bsv::PublicKey& b) {
  // A key whose hex starts with 02 goes before one starting with 03. applyMultisigSignatures must
  // use the same comparison, or the signatures no longer line up with the keys.
  const bool aFirst = sortsFirst(a, b);
  const bsv::PublicKey& first = aFirst ? a : b;
  const bsv::PublicKey& second = aFirst ? b : a;
  return bsv::multisigLockingScript(2, {first.serialize(true), second.serialize(true)});
}

BigInt PaymentChannelBuilder::paymentFee(const bsv::Script& lockingScript, const FeeRate& rate) {
  return rate.feeFor(TransactionSize::of({lockingScript.toHex()}, {25, 25}));
}

ChannelTransactionResult PaymentChannelBuilder::buildPaymentTransaction(const PaymentTransaction& r) {
  bsv::Script multisig = buildMultisigRedeemScript(r.clientPublicKey, r.serverPublicKey);
  const BigInt fee = paymentFee(multisig, r.feeRate);
  // Has to come before the subtraction: a server amount of -50 would raise the client's share,
  // possibly above the funding itself.
  if (r.serverAmount.isNegative()) {
    throw ArgumentError::value(r.serverAmount.toString(), "serverAmount", "must not be negative");
  }
  // The client bears the fee. With a funding of 100000, a server amount of 4000 and a fee of 27,
  // the client gets 95973.
  const BigInt clientAmount = r.fundingAmount - r.serverAmount - fee;
  if (clientAmount.isNegative()) {
    throw TransactionBuildException("Server amount + fee exceeds funding", "INSUFFICIENT_FUNDS");
  }
  // Neither output exceeds the funding amount, so once that fits into 64 bits the toUint64 calls
  // below do too.
  const std::uint64_t funding = satoshisOf(r.fundingAmount, "fundingAmount");
  const bsv::Address server = bsv::Address::fromString(r.serverAddress);
  const bsv::Address client = bsv::Address::fromString(r.clientAddress);

  bsv::TransactionBuilder builder;
  // The fee is what the two outputs leave over; the builder adds none.
  builder.setVersion(1).setLockTime(0).setFeeRate(0, 1);
  builder.addInput(fundingInput(fundingOutPoint(r.fundingTxId, r.fundingOutputIndex), funding, multisig,
                                r.sequenceNumber));
  bool paid = false;
  if (r.serverAmount >= 1) {
    builder.payTo(server, r.serverAmount.toUint64());
    paid = true;
  }
  if (clientAmount >= 1) {
    builder.payTo(client, clientAmount.toUint64());
    paid = true;
  }
  // Reached when the server gets 0 and the fee equals the funding exactly; a fee any higher has
  // already failed as INSUFFICIENT_FUNDS.
  if (!paid) {
    throw TransactionBuildException("The fee takes the whole funding amount: neither party is paid", "NO_OUTPUTS");
  }
  return resultOf(builder.build(), std::move(multisig));
}

ChannelTransactionResult PaymentChannelBuilder::buildRefundTransaction(const RefundTransaction& r) {
  // The upper bound is the largest value of the 32-bit nLockTime field, so the cast further down
  // loses nothing.
  if (r.refundLockTimeUnix < 500000000 || r.refundLockTimeUnix > 4294967295) {
    throw TransactionBuildException(
        "Refund lockTimeUnix " + std::to_string(r.refundLockTimeUnix) +
            " is not a Unix timestamp nLockTime (must be in 500000000..4294967295; smaller values are block heights)",
        "INVALID_LOCKTIME");
  }
  bsv::Script multisig = buildMultisigRedeemScript(r.clientPublicKey, r.serverPublicKey);
  // Priced for one output, so the refund counts 34 bytes less than a payment: 8 for the amount, 1
  // for the script length and 25 for the script.
  const BigInt fee = r.feeRate.feeFor(TransactionSize::of({multisig.toHex()}, {25}));
  const BigInt refund = r.fundingAmount - fee;
  // Also catches a fee larger than the funding, where the difference is negative and could not be
  // converted below.
  if (refund < 1) throw TransactionBuildException("Refund amount after fee is below 1 sat", "DUST_OUTPUT");
  const bsv::Address client = bsv::Address::fromString(r.clientAddress);

  bsv::TransactionBuilder builder;
  builder.setVersion(1).setLockTime(static_cast<std::uint32_t>(r.refundLockTimeUnix)).setFeeRate(0, 1);
  // The final sequence number 0xffffffff on this only input would switch the lock time off.
  builder.addInput(fundingInput(fundingOutPoint(r.fundingTxId, r.fundingOutputIndex),
                                satoshisOf(r.fundingAmount, "fundingAmount"), multisig, 0));
  builder.payTo(client, refund.toUint64());
  return resultOf(builder.build(), std::move(multisig));
}

// Works on its own copy of `tx` and touches input 0 alone. It does not check the signatures;
// verifyMultisigSpend does that.
bsv::Transaction PaymentChannelBuilder::applyMultisigSignatures(const bsv::PublicKey& keyA,
                                                                const bsv::Bytes& signatureA,
                                                                const bsv::PublicKey& keyB,
                                                                const bsv::Bytes& signatureB, bsv::Transaction tx) {
  if (tx.inputs.empty()) throw StateError("The transaction has no input to sign");
  const bool aFirst = sortsFirst(keyA, keyB);
  // OP_CHECKMULTISIG matches signatures to keys in one pass, so they must follow the key order. If
  // keyA starts with 03 and keyB with 02, signatureB is pushed first.
  tx.inputs[0].unlockingScript =
      bsv::multisigUnlockingScript(aFirst ? std::vector<bsv::Bytes>{signatureA, signatureB}
                                          : std::vector<bsv::Bytes>{signatureB, signatureA});
  return tx;
}

void PaymentChannelBuilder::verifyMultisigSpend(const BigInt& fundingAmount, const bsv::Script& lockingScript,
                                                const bsv::Transaction& tx) {
  // An unsigned transaction, such as one fresh from the build functions, gets a code of its own
  // here instead of a general script failure.
  if (tx.inputs.empty() || tx.inputs[0].unlockingScript.empty()) {
    throw ScriptVerificationException("Input 0 has no scriptSig", "MISSING_SCRIPTSIG");
  }
  // FORKID signatures cover the value of the spent output, so a wrong `fundingAmount` makes even
  // correct signatures fail.
  const bsv::TxOutput spent{.satoshis = satoshisOf(fundingAmount, "fundingAmount"), .lockingScript = lockingScript};
  const bsv::ScriptError result = bsv::verifySpend(tx, 0, spent, kScriptFlags);
  if (result != bsv::ScriptError::kOk) {
    throw ScriptVerificationException(
        "Multisig script verification failed: " + std::string(bsv::scriptErrorText(result)),
        "SCRIPT_EXECUTION_FAILED");
  }
}

}  // namespace qm::wallet
