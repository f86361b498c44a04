/*
 * Builds and prices the spend of a channel's 2-of-2 output, puts its signatures in and checks the
 * result. One key order, decided by sortsFirst, drives both the locking script and the signature
 * order, so the two must change together. A payment goes through applyChannelSignatures first and
 * verifyChannelSpend after, since the check needs a filled input 0.
 */
#include "wallet/core/channel_scripts.h"

#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/templates.h"
#include "wallet/model/transaction_size.h"

namespace qm::wallet {

namespace {

// True when `a` sorts before `b` (hex of the compressed keys, ascending).
bool sortsFirst(const bsv::PublicKey& a, const bsv::PublicKey& b) {
  // Compressed keys have one length, so their hex sorts like their bytes.
  return bsv::toHex(a.serialize(true)) <= bsv::toHex(b.serialize(true));
}

}  // namespace

bsv::Script channelMultisigScript(const bsv::PublicKey& a, const bsv::PublicKey& b) {
  const bool aFirst = sortsFirst(a, b);
  const bsv::PublicKey& first = aFirst ? a : b;
  const bsv::PublicKey& second = aFirst ? b : a;
  return bsv::multisigLockingScript(2, {first.serialize(true), second.serialize(true)});
}

BigInt channelPaymentFee(const bsv::Script& lockingScript, const FeeRate& rate) {
  // Only sizes enter the fee, so no transaction has to exist yet.
  return rate.feeFor(TransactionSize::of({lockingScript.toHex()}, {25, 25}));
}

bsv::Transaction applyChannelSignatures(const bsv::PublicKey& keyA, const bsv::Bytes& signatureA,
                                        const bsv::PublicKey& keyB, const bsv::Bytes& signatureB, bsv::Transaction tx) {
  if (tx.inputs.empty()) throw StateError("The transaction has no input to sign");
  const bool aFirst = sortsFirst(keyA, keyB);
  // OP_CHECKMULTISIG matches signatures in key order: if keyA starts with 03 and keyB with 02,
  // signatureB goes first.
  tx.inputs[0].unlockingScript =
      bsv::multisigUnlockingScript(aFirst ? std::vector<bsv::Bytes>{signatureA, signatureB}
                                          : std::vector<bsv::Bytes>{signatureB, signatureA});
  return tx;
}

void verifyChannelSpend(const BigInt& fundingAmount, const bsv::Script& lockingScript, const bsv::Transaction& tx) {
  if (tx.inputs.empty() || tx.inputs[0].unlockingScript.empty()) {
    throw ScriptVerificationException("Input 0 has no scriptSig", "MISSING_SCRIPTSIG");
  }
  // FORKID signatures cover the spent amount, so a wrong fundingAmount fails verification too.
  const bsv::TxOutput spent{.satoshis = fundingAmount.toUint64(), .lockingScript = lockingScript};
  const bsv::ScriptError result = bsv::verifySpend(tx, 0, spent);
  if (result != bsv::ScriptError::kOk) {
    throw ScriptVerificationException(
        "Multisig script verification failed: " + std::string(bsv::scriptErrorText(result)),
        "SCRIPT_EXECUTION_FAILED");
  }
}

}  // namespace qm::wallet
