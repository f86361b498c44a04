#pragma once

// Signature hashes. The FORKID digest (the BIP-143 form that Bitcoin SV signs
// with SIGHASH_FORKID) and the original digest of the pre-fork rules.

#include <cstdint>
#include <optional>

#include "platform/bitcoin/transaction.h"

namespace qm::bsv {

namespace sighash {
inline constexpr std::uint32_t kAll = 0x01;
inline constexpr std::uint32_t kNone = 0x02;
inline constexpr std::uint32_t kSingle = 0x03;
inline constexpr std::uint32_t kForkId = 0x40;
// With SIGHASH_FORKID, asks for the original digest instead of the FORKID
// form (the node's rule since its Chronicle upgrade).
inline constexpr std::uint32_t kChronicle = 0x20;
inline constexpr std::uint32_t kAnyoneCanPay = 0x80;
inline constexpr std::uint32_t kBaseMask = 0x1f;
}  // namespace sighash

// The per-transaction parts of the FORKID digest (hashPrevouts, hashSequence,
// hashOutputs), computed once so that signing every input stays linear.
// The cache is tied to the transaction it was made for: make a new one after
// the transaction changes.
class SighashCache {
 public:
  explicit SighashCache(const Transaction& tx);

  const Transaction& transaction() const { return tx_; }
  const Hash256& hashPrevouts();
  const Hash256& hashSequence();
  const Hash256& hashOutputs();

 private:
  const Transaction& tx_;
  std::optional<Hash256> prevouts_;
  std::optional<Hash256> sequence_;
  std::optional<Hash256> outputs_;
};

// The FORKID (BIP-143 form) digest of input `inputIndex` spending an output
// of `amount` satoshis locked by `scriptCode`, in internal order. The full
// 32-bit `hashType` is committed to. RangeError for an input index out of
// range.
Hash256 forkIdSignatureHash(SighashCache& cache, std::size_t inputIndex, const Script& scriptCode,
                            std::uint64_t amount, std::uint32_t hashType);
// The same over the script code's bytes, for callers that hold a part of a
// larger script (the interpreter) and should not copy it.
Hash256 forkIdSignatureHash(SighashCache& cache, std::size_t inputIndex, ByteView scriptCode, std::uint64_t amount,
                            std::uint32_t hashType);
Hash256 forkIdSignatureHash(const Transaction& tx, std::size_t inputIndex, const Script& scriptCode,
                            std::uint64_t amount, std::uint32_t hashType);

// The original digest. OP_CODESEPARATORs are removed from the script code, and
// the two historic quirks are kept: an input index past the inputs, or
// SIGHASH_SINGLE without a matching output, give the digest 1 (0x01 then 31
// zero bytes).
Hash256 legacySignatureHash(const Transaction& tx, std::size_t inputIndex, const Script& scriptCode,
                            std::uint32_t hashType);
Hash256 legacySignatureHash(const Transaction& tx, std::size_t inputIndex, ByteView scriptCode,
                            std::uint32_t hashType);

// The digest the node computes: the FORKID form when `hashType` carries
// SIGHASH_FORKID without the 0x20 bit and `forkIdEnabled`, otherwise the
// original form.
Hash256 signatureHash(const Transaction& tx, std::size_t inputIndex, const Script& scriptCode, std::uint64_t amount,
                      std::uint32_t hashType, bool forkIdEnabled = true);

// The serialised preimage of the FORKID digest (what a script that inspects
// its own transaction sees).
Bytes forkIdPreimage(SighashCache& cache, std::size_t inputIndex, const Script& scriptCode, std::uint64_t amount,
                     std::uint32_t hashType);

}  // namespace qm::bsv
