#pragma once

// Building and signing transactions: unlocking-script builders that collect
// signatures (P2PKH, P2PK, bare multisig), a transaction builder that prices
// the transaction and places the change where its caller asks, and the
// signing step over the FORKID digest.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/sighash.h"
#include "platform/bitcoin/transaction.h"

namespace qm::bsv {

// Collects signatures (DER with the sighash byte) and writes the unlocking
// script from them.
class UnlockingScriptBuilder {
 public:
  virtual ~UnlockingScriptBuilder() = default;

  void addSignature(Bytes signatureWithHashType) { signatures_.push_back(std::move(signatureWithHashType)); }
  void clearSignatures() { signatures_.clear(); }
  const std::vector<Bytes>& signatures() const { return signatures_; }

  // The script from the signatures added so far.
  virtual Script script() const = 0;
  // The most bytes the finished script takes (for fee estimates): a
  // signature push counts 73 bytes.
  virtual std::size_t maxScriptSize() const = 0;
  // How many signatures the script needs.
  virtual std::size_t signaturesNeeded() const = 0;

 private:
  std::vector<Bytes> signatures_;
};

// <signature> <public key>; empty before a signature is added.
class P2pkhUnlockBuilder : public UnlockingScriptBuilder {
 public:
  explicit P2pkhUnlockBuilder(Bytes publicKey) : publicKey_(std::move(publicKey)) {}
  explicit P2pkhUnlockBuilder(const PublicKey& key, bool compressed = true) : publicKey_(key.serialize(compressed)) {}
  Script script() const override;
  std::size_t maxScriptSize() const override { return 73 + 1 + publicKey_.size(); }
  std::size_t signaturesNeeded() const override { return 1; }
  const Bytes& publicKey() const { return publicKey_; }

 private:
  Bytes publicKey_;
};

// <signature>; empty before a signature is added.
class P2pkUnlockBuilder : public UnlockingScriptBuilder {
 public:
  Script script() const override;
  std::size_t maxScriptSize() const override { return 73; }
  std::size_t signaturesNeeded() const override { return 1; }
};

// OP_0 <signature>... in the order added (which must be the order of their
// keys in the locking script).
class MultisigUnlockBuilder : public UnlockingScriptBuilder {
 public:
  explicit MultisigUnlockBuilder(std::size_t threshold) : threshold_(threshold) {}
  Script script() const override;
  std::size_t maxScriptSize() const override { return 1 + 73 * threshold_; }
  std::size_t signaturesNeeded() const override { return threshold_; }

 private:
  std::size_t threshold_;
};

// The signature of input `inputIndex` that spends `spent`, with the FORKID
// digest: DER followed by the sighash byte. `hashType` must carry
// SIGHASH_FORKID (ArgumentError otherwise: the network refuses the rest).
Bytes signInput(SighashCache& cache, std::size_t inputIndex, const TxOutput& spent, const PrivateKey& key,
                std::uint32_t hashType = sighash::kAll | sighash::kForkId);

// Whether `signatureWithHashType` is a valid FORKID signature by `key` of
// input `inputIndex` spending `spent` (the script code is the spent locking
// script). A malformed signature is simply not valid.
bool verifyInputSignature(SighashCache& cache, std::size_t inputIndex, const TxOutput& spent, const PublicKey& key,
                          ByteView signatureWithHashType);

class TransactionBuilder {
 public:
  struct Input {
    OutPoint prevout;
    TxOutput spent;  // the output being spent: its amount and locking script
    std::uint32_t sequence = kFinalSequence;
    std::shared_ptr<UnlockingScriptBuilder> unlocker;
    std::vector<PrivateKey> keys;  // the keys that sign, in signature order
    std::uint32_t hashType = sighash::kAll | sighash::kForkId;
  };

  TransactionBuilder& setVersion(std::uint32_t version);
  TransactionBuilder& setLockTime(std::uint32_t lockTime);

  TransactionBuilder& addInput(Input input);
  // A P2PKH coin of `key` (compressed public key).
  TransactionBuilder& spendP2pkh(const OutPoint& prevout, const TxOutput& spent, const PrivateKey& key,
                                 std::uint32_t sequence = kFinalSequence);
  // A P2PK coin of `key`.
  TransactionBuilder& spendP2pk(const OutPoint& prevout, const TxOutput& spent, const PrivateKey& key,
                                std::uint32_t sequence = kFinalSequence);

  TransactionBuilder& addOutput(TxOutput output);
  TransactionBuilder& payTo(const Address& address, std::uint64_t satoshis);

  // What is left after the outputs and the fee goes to `lockingScript`, at
  // index `position` of the outputs (default: last). A change below the dust
  // limit is left to the fee instead.
  TransactionBuilder& setChange(Script lockingScript, std::optional<std::size_t> position = std::nullopt);
  // Fee: `satoshis` for every `bytes` bytes, rounded up (default 1 per 1000).
  TransactionBuilder& setFeeRate(std::uint64_t satoshis, std::uint64_t bytes);
  TransactionBuilder& setDustLimit(std::uint64_t satoshis);

  std::uint64_t inputTotal() const;
  std::uint64_t outputTotal() const;  // without change
  // The size of the finished transaction, with every unlocking script at its
  // largest and with a change output when one is set.
  std::size_t estimatedSize(bool withChange) const;
  std::uint64_t feeFor(std::size_t size) const;

  // The unsigned transaction, change included. StateError when the inputs do
  // not cover the outputs and the fee; RangeError for a change position past
  // the end of the outputs.
  Transaction build() const;
  // Builds and signs every input that has keys (each input's unlocker is
  // cleared and refilled), then writes the unlocking scripts.
  Transaction buildAndSign() const;

  const std::vector<Input>& inputs() const { return inputs_; }

 private:
  std::uint32_t version_ = 1;
  std::uint32_t lockTime_ = 0;
  std::vector<Input> inputs_;
  std::vector<TxOutput> outputs_;
  std::optional<Script> change_;
  std::optional<std::size_t> changePosition_;
  std::uint64_t feeSatoshis_ = 1;
  std::uint64_t feeBytes_ = 1000;
  std::uint64_t dustLimit_ = 1;
};

}  // namespace qm::bsv
