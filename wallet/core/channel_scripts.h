#pragma once

// The channel's 2-of-2 output and the spending of it, as the aggregate's
// checks need them: the locking script of two keys, the fee a payment must
// pay, the two signatures put into input 0, and the script interpreter's
// verdict on the result.
//
// The two keys of a channel are ordered by the hex of their compressed
// encoding, ascending, so both sides build the same script whatever order
// they name the keys in; the signatures go into the unlocking script in the
// same order.

#include <string>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/script.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/value/bigint.h"
#include "wallet/model/fee_rate.h"

namespace qm::wallet {

// A spend of the 2-of-2 output that the interpreter refuses. Text form
// "ScriptVerificationException (<code>): <message>", with the codes
// "MISSING_SCRIPTSIG" and "SCRIPT_EXECUTION_FAILED".
class ScriptVerificationException : public Error {
 public:
  ScriptVerificationException(std::string message, std::string code)
      : message_(std::move(message)), code_(std::move(code)) {}
  const std::string& message() const { return message_; }
  const std::string& code() const { return code_; }
  std::string toString() const override { return "ScriptVerificationException (" + code_ + "): " + message_; }

 private:
  std::string message_;
  std::string code_;
};

// OP_2 <first key> <second key> OP_2 OP_CHECKMULTISIG, the keys in sorted
// order.
bsv::Script channelMultisigScript(const bsv::PublicKey& a, const bsv::PublicKey& b);

// The fee of a channel payment at `rate`: one input spending `lockingScript`
// and two outputs with 25-byte scripts, priced by FeeRate::feeFor.
BigInt channelPaymentFee(const bsv::Script& lockingScript, const FeeRate& rate);

// `tx` with input 0's unlocking script set to OP_0 and the two signatures
// (DER plus sighash byte), the signature of the key that sorts first first.
bsv::Transaction applyChannelSignatures(const bsv::PublicKey& keyA, const bsv::Bytes& signatureA,
                                        const bsv::PublicKey& keyB, const bsv::Bytes& signatureB, bsv::Transaction tx);

// Nothing when input 0 of `tx` spends `fundingAmount` satoshis locked by
// `lockingScript` under the wallet's rules (FORKID signatures, outputs after
// Genesis). ScriptVerificationException "Input 0 has no scriptSig"
// (MISSING_SCRIPTSIG) or "Multisig script verification failed: <failure>"
// (SCRIPT_EXECUTION_FAILED) otherwise.
void verifyChannelSpend(const BigInt& fundingAmount, const bsv::Script& lockingScript, const bsv::Transaction& tx);

}  // namespace qm::wallet
