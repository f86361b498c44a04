/*
 * Builds and signs transactions from inputs that each carry the output they spend, an
 * unlocking-script builder and their keys. The setters only record; build() checks the funds,
 * decides on change and returns a transaction with empty unlocking scripts, and buildAndSign()
 * then fills those scripts through signInput. Signatures are collected inside the unlockers, which
 * are held by shared pointer, so buildAndSign() changes them although it is const, and copies of a
 * builder share them.
 */
#include "platform/bitcoin/builder.h"

#include "platform/bitcoin/templates.h"
#include "platform/log/errors.h"

namespace qm::bsv {

// Gives an empty script until a signature has been added, and uses only the first one.
Script P2pkhUnlockBuilder::script() const {
  if (signatures().empty()) return Script();
  return p2pkhUnlockingScript(signatures().front(), publicKey_);
}

Script P2pkUnlockBuilder::script() const {
  if (signatures().empty()) return Script();
  return p2pkUnlockingScript(signatures().front());
}

Script MultisigUnlockBuilder::script() const { return multisigUnlockingScript(signatures()); }

Bytes signInput(SighashCache& cache, std::size_t inputIndex, const TxOutput& spent, const PrivateKey& key,
                std::uint32_t hashType) {
  // For example 0x41 (all, with FORKID) passes, while 0x01 is refused before anything is signed.
  if ((hashType & sighash::kForkId) == 0 || (hashType & sighash::kChronicle) != 0) {
    throw ArgumentError::value(std::to_string(hashType), "hashType", "signatures must use SIGHASH_FORKID");
  }
  // The digest commits to the spent amount and locking script, so a wrong `spent` yields a
  // signature that does not verify.
  const Hash256 digest = forkIdSignatureHash(cache, inputIndex, spent.lockingScript, spent.satoshis, hashType);
  return signatureWithHashType(crypto::ecdsaSign(key, digest), hashType);
}

bool verifyInputSignature(SighashCache& cache, std::size_t inputIndex, const TxOutput& spent, const PublicKey& key,
                          ByteView signatureWithHashType) {
  try {
    auto [signature, hashType] = parseSignatureWithHashType(signatureWithHashType);
    if ((hashType & sighash::kForkId) == 0) return false;
    const Hash256 digest = forkIdSignatureHash(cache, inputIndex, spent.lockingScript, spent.satoshis, hashType);
    // A high S value is refused even when the signature is mathematically valid. Malformed
    // signatures throw on the way here and end as false.
    return signature.isLowS() && crypto::ecdsaVerify(key, digest, signature);
  } catch (const Error&) {
    return false;
  }
}

TransactionBuilder& TransactionBuilder::setVersion(std::uint32_t version) {
  version_ = version;
  return *this;
}

TransactionBuilder& TransactionBuilder::setLockTime(std::uint32_t lockTime) {
  lockTime_ = lockTime;
  return *this;
}

TransactionBuilder& TransactionBuilder::addInput(Input input) {
  // Refused here because estimatedSize and buildAndSign use the unlocker without checking it.
  if (!input.unlocker) throw ArgumentError("an input needs an unlocking-script builder");
  inputs_.push_back(std::move(input));
  return *this;
}

TransactionBuilder& TransactionBuilder::spendP2pkh(const OutPoint& prevout, const TxOutput& spent,
                                                   const PrivateKey& key, std::uint32_t sequence) {
  Input in{prevout, spent, sequence, std::make_shared<P2pkhUnlockBuilder>(key.publicKey()), {key}};
  return addInput(std::move(in));
}

TransactionBuilder& TransactionBuilder::spendP2pk(const OutPoint& prevout, const TxOutput& spent,
                                                  const PrivateKey& key, std::uint32_t sequence) {
  Input in{prevout, spent, sequence, std::make_shared<P2pkUnlockBuilder>(), {key}};
  return addInput(std::move(in));
}

TransactionBuilder& TransactionBuilder::addOutput(TxOutput output) {
  outputs_.push_back(std::move(output));
  return *this;
}

TransactionBuilder& TransactionBuilder::payTo(const Address& address, std::uint64_t satoshis) {
  // lockingScript() throws UnsupportedError for a P2SH address, and then no output is added.
  return addOutput(TxOutput{satoshis, address.lockingScript()});
}

// Without a position the change goes last. The position is checked in build(), since outputs may
// still be added after this call.
TransactionBuilder& TransactionBuilder::setChange(Script lockingScript, std::optional<std::size_t> position) {
  change_ = std::move(lockingScript);
  changePosition_ = position;
  return *this;
}

TransactionBuilder& TransactionBuilder::setFeeRate(std::uint64_t satoshis, std::uint64_t bytes) {
  feeSatoshis_ = satoshis;
  feeBytes_ = bytes;
  return *this;
}

TransactionBuilder& TransactionBuilder::setDustLimit(std::uint64_t satoshis) {
  dustLimit_ = satoshis;
  return *this;
}

namespace {
// Throws instead of wrapping, because a wrapped total could make an unfunded transaction look
// funded.
std::uint64_t checkedAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) throw RangeError("amounts overflow 64 bits");
  return sum;
}
}  // namespace

std::uint64_t TransactionBuilder::inputTotal() const {
  std::uint64_t sum = 0;
  for (const Input& in : inputs_) sum = checkedAdd(sum, in.spent.satoshis);
  return sum;
}

std::uint64_t TransactionBuilder::outputTotal() const {
  std::uint64_t sum = 0;
  for (const TxOutput& out : outputs_) sum = checkedAdd(sum, out.satoshis);
  return sum;
}

std::size_t TransactionBuilder::estimatedSize(bool withChange) const {
  const std::size_t nOut = outputs_.size() + (withChange && change_ ? 1 : 0);
  // The 8 bytes are version and lock time.
  std::size_t size = 8 + varIntSize(inputs_.size()) + varIntSize(nOut);
  for (const Input& in : inputs_) {
    // The largest script size is used because fees are set before signing. The 40 bytes are txid,
    // output index and sequence, so a 107-byte script counts 40 + 1 + 107 = 148.
    const std::size_t u = in.unlocker->maxScriptSize();
    size += 40 + varIntSize(u) + u;
  }
  for (const TxOutput& out : outputs_) size += 8 + varIntSize(out.lockingScript.size()) + out.lockingScript.size();
  if (withChange && change_) size += 8 + varIntSize(change_->size()) + change_->size();
  return size;
}

std::uint64_t TransactionBuilder::feeFor(std::size_t size) const {
  // Zero bytes means no fee, and keeps the division below from dividing by zero.
  if (feeBytes_ == 0) return 0;
  // Rounded up, in 128 bits so a large rate cannot wrap.
  const unsigned __int128 product = static_cast<unsigned __int128>(size) * feeSatoshis_;
  // At 50 satoshis per 1,000 bytes, 226 bytes give (11,300 + 999) / 1,000 = 12.
  return static_cast<std::uint64_t>((product + feeBytes_ - 1) / feeBytes_);
}

Transaction TransactionBuilder::build() const {
  Transaction tx;
  tx.version = version_;
  tx.lockTime = lockTime_;
  for (const Input& in : inputs_) {
    tx.inputs.push_back(TxInput{in.prevout, Script(), in.sequence});
  }
  tx.outputs = outputs_;

  const std::uint64_t available = inputTotal();
  const std::uint64_t paid = outputTotal();
  const std::uint64_t feeWithout = feeFor(estimatedSize(false));
  // Tested with the fee without change, so a transaction that cannot afford a change output can
  // still be built.
  if (available < checkedAdd(paid, feeWithout)) {
    throw StateError("insufficient funds: inputs " + std::to_string(available) + " sat, outputs " +
                     std::to_string(paid) + " sat, fee " + std::to_string(feeWithout) + " sat");
  }
  if (change_) {
    const std::size_t position = changePosition_.value_or(outputs_.size());
    if (position > outputs_.size()) {
      throw RangeError("change position " + std::to_string(position) + " is past the " +
                       std::to_string(outputs_.size()) + " outputs");
    }
    const std::uint64_t feeWith = feeFor(estimatedSize(true));
    const std::uint64_t needed = checkedAdd(paid, feeWith);
    // The first test keeps the unsigned subtraction from wrapping and rules out zero change. With
    // 10,000 in, 9,000 paid and a fee of 12, change is 988; under a dust limit of 1,000 it is
    // dropped and the whole 1,000 goes to the fee.
    if (available > needed && available - needed >= dustLimit_) {
      tx.outputs.insert(tx.outputs.begin() + static_cast<std::ptrdiff_t>(position),
                        TxOutput{available - needed, *change_});
    }
  }
  return tx;
}

Transaction TransactionBuilder::buildAndSign() const {
  Transaction tx = build();
  {
    // The FORKID parts do not cover the unlocking scripts, so one cache serves
    // every input even as the scripts are written.
    SighashCache cache(tx);
    std::vector<Script> scripts;
    scripts.reserve(inputs_.size());
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      const Input& in = inputs_[i];
      // An input without keys keeps whatever its unlocker already holds, such as signatures added
      // beforehand.
      if (in.keys.empty()) {
        scripts.push_back(in.unlocker->script());
        continue;
      }
      // Cleared first, so a second call does not pile new signatures onto the old ones.
      in.unlocker->clearSignatures();
      for (const PrivateKey& key : in.keys) in.unlocker->addSignature(signInput(cache, i, in.spent, key, in.hashType));
      scripts.push_back(in.unlocker->script());
    }
    for (std::size_t i = 0; i < scripts.size(); ++i) tx.inputs[i].unlockingScript = std::move(scripts[i]);
  }
  return tx;
}

}  // namespace qm::bsv
