#pragma once

// ECDSA on secp256k1: RFC 6979 nonces, low-S signatures, strict DER (the
// BIP-66 rules) and a lax DER reader for legacy data, compact recoverable
// signatures and public-key recovery.
//
// Digests are 32 bytes and used as they are: hashing is the caller's.

#include <optional>

#include "platform/crypto/bytes.h"
#include "platform/crypto/ec_keys.h"

namespace qm::crypto {

class EcdsaSignature {
 public:
  // r || s, 32 bytes each, big-endian. ArgumentError when r or s is n or more.
  static EcdsaSignature fromCompact(ByteView compact64);
  // Strict DER (BIP-66 encoding rules, no trailing sighash byte). FormatError
  // when the bytes break a rule. An r or s of n or more parses but never
  // verifies.
  static EcdsaSignature fromDer(ByteView der);
  static std::optional<EcdsaSignature> tryFromDer(ByteView der);
  // Lenient DER as older software wrote it (extra padding, long length forms,
  // trailing garbage within the outer length). FormatError when even that fails.
  static EcdsaSignature fromDerLax(ByteView der);
  // Whether `der` obeys the strict encoding rules (without a sighash byte).
  static bool isStrictDer(ByteView der);

  // Shortest DER.
  Bytes toDer() const;
  Bytes64 toCompact() const { return rs_; }
  Bytes32 r() const;
  Bytes32 s() const;
  // s <= n/2.
  bool isLowS() const;
  // The same signature with s replaced by n - s when s is high.
  EcdsaSignature normalized() const;

  bool operator==(const EcdsaSignature& other) const { return rs_ == other.rs_; }

 private:
  explicit EcdsaSignature(const Bytes64& rs) : rs_(rs) {}
  Bytes64 rs_{};
};

// Deterministic (RFC 6979, HMAC-SHA-256) signature with low S.
EcdsaSignature ecdsaSign(const PrivateKey& key, const Bytes32& digest);
// True when the signature is valid for the digest; a high-S signature is
// normalised first (so both forms verify; refuse high S with isLowS()).
bool ecdsaVerify(const PublicKey& key, const Bytes32& digest, const EcdsaSignature& signature);

// A signature with the id (0..3) that lets the public key be recovered.
struct RecoverableSignature {
  EcdsaSignature signature;
  int recoveryId = 0;

  // The 65-byte "compact" form of signed messages: header 27 + id (+ 4 when the
  // key is used compressed), then r || s.
  Bytes65 toCompact65(bool compressedKey) const;
  // Reads that form; ArgumentError for a bad header or out-of-range r or s.
  // `compressedKey`, when given, receives the compression flag.
  static RecoverableSignature fromCompact65(ByteView compact65, bool* compressedKey = nullptr);
};

RecoverableSignature ecdsaSignRecoverable(const PrivateKey& key, const Bytes32& digest);
// The public key that made `signature` over `digest`; nullopt when none does.
std::optional<PublicKey> ecdsaRecover(const Bytes32& digest, const RecoverableSignature& signature);

}  // namespace qm::crypto
