#pragma once

// `PaymentChannelBuilder`: the scripts and transactions of a two-party
// payment channel, built one way for every caller (the channel aggregate,
// the channel manager and the wallet's funding book).
//
// A channel locks its funding in one 2-of-2 bare multisig output of the
// client's and the server's public keys. The two keys are ordered by the hex
// of their compressed encoding, ascending, so both parties build the same
// script whatever order they name the keys in, and the two signatures of a
// spend go into its unlocking script in that same order.
//
// A payment spends the funding output to the server's balance and the rest
// to the client; the refund returns the whole funding, less its fee, to the
// client once its lock time (a Unix time) has passed. Every spend is checked
// with the script interpreter under the wallet's rules: FORKID signatures
// and the rules for outputs created after Genesis.
//
// The builder is stateless: every operation is a static function of its
// arguments. Amounts are whole satoshis.

#include <cstdint>
#include <string>

#include "platform/bitcoin/builder.h"
#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/script.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/value/bigint.h"
#include "wallet/model/fee_rate.h"

namespace qm::wallet {

// A built channel transaction: serialised as hex, its txid, and the 2-of-2
// locking script its input spends.
struct ChannelTransactionResult {
  std::string txHex;
  std::string txid;
  bsv::Script multisigScript;
};

// A channel transaction that cannot be built from the amounts or lock time
// given. Text form "TransactionBuildException (<code>): <message>", with the
// codes "INSUFFICIENT_FUNDS", "NO_OUTPUTS", "INVALID_LOCKTIME" and
// "DUST_OUTPUT".
class TransactionBuildException : public Error {
 public:
  TransactionBuildException(std::string message, std::string code)
      : message_(std::move(message)), code_(std::move(code)) {}
  const std::string& message() const { return message_; }
  const std::string& code() const { return code_; }
  std::string toString() const override { return "TransactionBuildException (" + code_ + "): " + message_; }

 private:
  std::string message_;
  std::string code_;
};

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

// The unlocking script of a time-locked (HODLocker) coin: <signature>
// <public key> <signature-hash preimage>, each pushed in its shortest form.
// The contract checks the preimage against the spending transaction itself,
// so the builder carries its signature and preimage from construction and
// collects none.
class HodlUnlockBuilder final : public bsv::UnlockingScriptBuilder {
 public:
  // `signature` in transaction form (DER and the sighash byte); the public
  // key as hex (FormatError when it is not hex).
  HodlUnlockBuilder(bsv::Bytes signature, std::string_view publicKeyHex, bsv::Bytes preimage);

  bsv::Script getScriptSig() const;
  bsv::Script script() const override { return getScriptSig(); }
  std::size_t maxScriptSize() const override;
  std::size_t signaturesNeeded() const override { return 0; }

 private:
  bsv::Bytes signature_;
  bsv::Bytes publicKey_;
  bsv::Bytes preimage_;
};

class PaymentChannelBuilder {
 public:
  PaymentChannelBuilder() = delete;

  // FORKID signatures, outputs created after Genesis: the rules of every
  // check here.
  static constexpr bsv::ScriptFlags kScriptFlags = bsv::verify::kSighashForkId | bsv::verify::kUtxoAfterGenesis;

  struct PaymentTransaction {
    std::string clientAddress;
    bsv::PublicKey clientPublicKey;
    FeeRate feeRate;
    BigInt fundingAmount;
    std::int64_t fundingOutputIndex = 0;
    std::string fundingTxId;
    std::uint32_t sequenceNumber = 0;  // the payment's running number
    std::string serverAddress;
    BigInt serverAmount;
    bsv::PublicKey serverPublicKey;
  };

  struct RefundTransaction {
    std::string clientAddress;
    bsv::PublicKey clientPublicKey;
    FeeRate feeRate;
    BigInt fundingAmount;
    std::int64_t fundingOutputIndex = 0;
    std::string fundingTxId;
    std::int64_t refundLockTimeUnix = 0;
    bsv::PublicKey serverPublicKey;
  };

  // OP_2 <first key> <second key> OP_2 OP_CHECKMULTISIG, the compressed keys
  // in sorted order; the order of the arguments does not matter.
  static bsv::Script buildMultisigRedeemScript(const bsv::PublicKey& a, const bsv::PublicKey& b);

  // The fee of a channel payment at `rate`: one input spending
  // `lockingScript` and two outputs with 25-byte scripts (266 bytes for a
  // 2-of-2), priced by FeeRate::feeFor.
  static BigInt paymentFee(const bsv::Script& lockingScript, const FeeRate& rate);

  // Version 1, lock time 0, one input spending the funding output with the
  // given sequence number and no unlocking script, then the server's output
  // and the client's output, each only when it is at least 1 satoshi; the
  // fee always counts two outputs. TransactionBuildException
  // INSUFFICIENT_FUNDS when the server amount and the fee exceed the
  // funding, NO_OUTPUTS when neither party is paid. ArgumentError for a
  // negative amount or an output index outside 0..4294967295; an address or
  // txid that does not parse fails with its parser's FormatError.
  static ChannelTransactionResult buildPaymentTransaction(const PaymentTransaction& request);

  // Version 1, the refund lock time, one input spending the funding output
  // with sequence number 0 (so the lock time is enforced), one output to the
  // client of the funding less the fee of that one-output transaction.
  // TransactionBuildException INVALID_LOCKTIME for a lock time outside
  // 500000000..4294967295, DUST_OUTPUT when less than 1 satoshi is left.
  static ChannelTransactionResult buildRefundTransaction(const RefundTransaction& request);

  // `tx` with input 0's unlocking script set to OP_0 and the two signatures
  // (DER and sighash byte), the signature of the key that sorts first first.
  // StateError when the transaction has no input.
  static bsv::Transaction applyMultisigSignatures(const bsv::PublicKey& keyA, const bsv::Bytes& signatureA,
                                                  const bsv::PublicKey& keyB, const bsv::Bytes& signatureB,
                                                  bsv::Transaction tx);

  // Nothing when input 0 of `tx` spends `fundingAmount` satoshis locked by
  // `lockingScript` under kScriptFlags. ScriptVerificationException "Input 0
  // has no scriptSig" (MISSING_SCRIPTSIG) or "Multisig script verification
  // failed: <failure>" (SCRIPT_EXECUTION_FAILED) otherwise.
  static void verifyMultisigSpend(const BigInt& fundingAmount, const bsv::Script& lockingScript,
                                  const bsv::Transaction& tx);
};

}  // namespace qm::wallet
