/*
 * Reads, writes, makes and checks ECDSA signatures over secp256k1, including the recoverable kind.
 * A signature is held as 64 bytes, r then s, and turned into the library's form for each operation
 * that needs it. The strict DER path tests the shape byte by byte before the library parses it,
 * while the lax path walks the bytes itself with a shared position. An r or s of n or more from
 * DER is kept as a zeroed value that fails verification, whereas the compact form refuses it with
 * an error.
 */
#include "platform/crypto/ecdsa.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cstring>
#include <string>

#include "platform/crypto/secp_context.h"
#include "platform/log/errors.h"

namespace qm::crypto {

using detail::secpContext;

namespace {

secp256k1_ecdsa_signature toLib(const Bytes64& rs) {
  secp256k1_ecdsa_signature sig;
  // A compact form we hold was checked when it was made, except for the
  // zeroed value that stands for an out-of-range r or s.
  if (secp256k1_ecdsa_signature_parse_compact(secpContext(), &sig, rs.data()) != 1) {
    // The library gives no usable result when parsing fails, so the content is set to zero
    // explicitly.
    std::memset(sig.data, 0, sizeof sig.data);
  }
  return sig;
}

Bytes64 fromLib(const secp256k1_ecdsa_signature& sig) {
  Bytes64 rs;
  secp256k1_ecdsa_signature_serialize_compact(secpContext(), rs.data(), &sig);
  return rs;
}

// Reads one DER INTEGER leniently at `pos`; returns false when the bytes run
// out. `value` receives the integer's content bytes (not yet stripped).
bool laxReadLength(ByteView der, std::size_t& pos, std::size_t& length) {
  if (pos >= der.size()) return false;
  // Short form: a first byte below 0x80 is the length itself, so 0x45 means 69.
  uint8_t first = der[pos++];
  if ((first & 0x80) == 0) {
    length = first;
    return true;
  }
  // Long form: the low seven bits count the length bytes that follow. 81 45 gives 69, and 82 00 45
  // gives 69 too once the zero is skipped. 0x80 has a count of 0 and gives length 0.
  std::size_t count = first & 0x7f;
  // Leading zero bytes of a long length form are padding.
  while (count > 0 && pos < der.size() && der[pos] == 0) {
    ++pos;
    --count;
  }
  // More bytes than a size_t holds would shift the top ones out of length, and the second test
  // keeps the loop inside the input.
  if (count > sizeof(std::size_t) || pos + count > der.size()) return false;
  length = 0;
  for (std::size_t i = 0; i < count; ++i) length = (length << 8) | der[pos++];
  return true;
}

// One INTEGER into 32 big-endian bytes; `overflow` is set when the value
// does not fit.
bool laxReadInteger(ByteView der, std::size_t& pos, Bytes32& out, bool& overflow) {
  if (pos >= der.size() || der[pos] != 0x02) return false;
  ++pos;
  std::size_t length = 0;
  // Written as a subtraction because pos never exceeds the size here, whereas pos + length could
  // wrap for a huge length.
  if (!laxReadLength(der, pos, length) || length > der.size() - pos) return false;
  ByteView content = der.subspan(pos, length);
  pos += length;
  while (!content.empty() && content[0] == 0) content = content.subspan(1);
  out.fill(0);
  // Only the content without leading zeros counts, so 33 bytes made of 00 and a 32-byte value
  // still fit. On overflow pos has already moved past this integer, which lets the caller go on to
  // s.
  if (content.size() > 32) {
    overflow = true;
    return true;
  }
  // Short values are aligned to the right, so a one-byte integer lands at index 31.
  std::memcpy(out.data() + (32 - content.size()), content.data(), content.size());
  return true;
}

}  // namespace

// ---- EcdsaSignature ----

EcdsaSignature EcdsaSignature::fromCompact(ByteView compact64) {
  // The length is checked before the library reads 64 bytes from the view. Zero for r or s passes
  // here; only values of n or more are refused.
  if (compact64.size() != 64) throwLengthError("signature", 64, compact64.size());
  secp256k1_ecdsa_signature sig;
  if (secp256k1_ecdsa_signature_parse_compact(secpContext(), &sig, compact64.data()) != 1) {
    throw ArgumentError("signature", "r and s must be less than the order of the curve", toHex(compact64));
  }
  return EcdsaSignature(fromLib(sig));
}

bool EcdsaSignature::isStrictDer(ByteView sig) {
  // The encoding rules of BIP-66, for a signature without the sighash byte:
  // 0x30 len 0x02 lenR R 0x02 lenS S, every length in its short form, both
  // integers positive and minimally encoded, nothing after S.
  const std::size_t size = sig.size();
  // The smallest form is six bytes of framing with one byte each for R and S, 8 in all; the
  // largest has 33 bytes for each, 72 in all.
  if (size < 8 || size > 72) return false;
  if (sig[0] != 0x30) return false;
  if (sig[1] != size - 2) return false;
  const std::size_t lenR = sig[3];
  // Must come before the next line, which reads the length of S at index 5 + lenR. With lenR = 32,
  // the tag of S is at 36, its length at 37 and S itself starts at 38.
  if (5 + lenR >= size) return false;
  const std::size_t lenS = sig[5 + lenR];
  // The two lengths must account for every byte, which rules out trailing data and keeps the later
  // reads of S in bounds.
  if (lenR + lenS + 6 != size) return false;

  if (sig[2] != 0x02) return false;
  if (lenR == 0) return false;
  // A set top bit would make the DER integer negative.
  if (sig[4] & 0x80) return false;
  // A leading 00 is allowed only when the next byte has its top bit set: 00 80 is the shortest
  // form of 128, while 00 7f must be written as 7f.
  if (lenR > 1 && sig[4] == 0x00 && !(sig[5] & 0x80)) return false;

  if (sig[lenR + 4] != 0x02) return false;
  if (lenS == 0) return false;
  if (sig[lenR + 6] & 0x80) return false;
  if (lenS > 1 && sig[lenR + 6] == 0x00 && !(sig[lenR + 7] & 0x80)) return false;
  return true;
}

std::optional<EcdsaSignature> EcdsaSignature::tryFromDer(ByteView der) {
  if (!isStrictDer(der)) return std::nullopt;
  secp256k1_ecdsa_signature sig;
  // An r or s of n or more does not fail here: the library accepts the encoding and zeroes the
  // value, so the caller gets a signature that cannot verify.
  if (secp256k1_ecdsa_signature_parse_der(secpContext(), &sig, der.data(), der.size()) != 1) return std::nullopt;
  return EcdsaSignature(fromLib(sig));
}

EcdsaSignature EcdsaSignature::fromDer(ByteView der) {
  auto sig = tryFromDer(der);
  if (!sig) throw FormatError("Not a strict DER signature: " + toHex(der));
  return *sig;
}

EcdsaSignature EcdsaSignature::fromDerLax(ByteView der) {
  std::size_t pos = 0;
  if (der.empty() || der[pos++] != 0x30) throw FormatError("Not a DER signature: " + toHex(der));
  std::size_t outerLength = 0;
  // The sequence length is read but not trusted: old signers got it wrong.
  if (!laxReadLength(der, pos, outerLength)) throw FormatError("Not a DER signature: " + toHex(der));
  // Both integers share pos and overflow, so r has to be read before s. Bytes left after s are
  // ignored.
  Bytes32 r{}, s{};
  bool overflow = false;
  if (!laxReadInteger(der, pos, r, overflow) || !laxReadInteger(der, pos, s, overflow)) {
    throw FormatError("Not a DER signature: " + toHex(der));
  }
  Bytes64 rs{};
  // If either integer is too long, both halves stay zero. A 32-byte value of n or more passes this
  // point and is zeroed by toLib instead.
  if (!overflow) {
    std::memcpy(rs.data(), r.data(), 32);
    std::memcpy(rs.data() + 32, s.data(), 32);
  }
  // Values of n or more stand as zero, which never verifies.
  return EcdsaSignature(fromLib(toLib(rs)));
}

Bytes EcdsaSignature::toDer() const {
  secp256k1_ecdsa_signature sig = toLib(rs_);
  // 72 bytes is the longest encoding, with a padding byte on both integers. The library puts the
  // real length in len, and the buffer is cut to it.
  Bytes out(72);
  std::size_t len = out.size();
  secp256k1_ecdsa_signature_serialize_der(secpContext(), out.data(), &len, &sig);
  out.resize(len);
  return out;
}

Bytes32 EcdsaSignature::r() const {
  Bytes32 out;
  std::memcpy(out.data(), rs_.data(), 32);
  return out;
}

Bytes32 EcdsaSignature::s() const {
  Bytes32 out;
  std::memcpy(out.data(), rs_.data() + 32, 32);
  return out;
}

bool EcdsaSignature::isLowS() const {
  secp256k1_ecdsa_signature sig = toLib(rs_);
  // The library returns 1 when s lies in the upper half and would have to change, so 0 means it is
  // already low. A null output asks for the answer alone.
  return secp256k1_ecdsa_signature_normalize(secpContext(), nullptr, &sig) == 0;
}

EcdsaSignature EcdsaSignature::normalized() const {
  secp256k1_ecdsa_signature sig = toLib(rs_), out;
  // A high s is replaced by n - s, which signs the same digest under the same key; a low s comes
  // back as it was.
  secp256k1_ecdsa_signature_normalize(secpContext(), &out, &sig);
  return EcdsaSignature(fromLib(out));
}

// ---- signing and verification ----

namespace {
secp256k1_pubkey libKey(const PublicKey& key) {
  secp256k1_pubkey pk;
  std::memcpy(pk.data, key.raw().data(), 64);
  return pk;
}
}  // namespace

EcdsaSignature ecdsaSign(const PrivateKey& key, const Bytes32& digest) {
  secp256k1_ecdsa_signature sig;
  // The default nonce function is RFC 6979 with HMAC-SHA-256; the library
  // always produces a low S.
  if (secp256k1_ecdsa_sign(secpContext(), &sig, digest.data(), key.bytes().data(), nullptr, nullptr) != 1) {
    throw StateError("ECDSA signing failed");
  }
  // The result goes through the checked constructor, so a signature made here meets the same range
  // rule as one read from outside.
  return EcdsaSignature::fromCompact(fromLib(sig));
}

bool ecdsaVerify(const PublicKey& key, const Bytes32& digest, const EcdsaSignature& signature) {
  secp256k1_ecdsa_signature sig = toLib(signature.toCompact()), normal;
  // The library's verify accepts only a low s, so s is normalised first and a high-s signature can
  // still verify. Callers that must refuse high s have to ask isLowS themselves.
  secp256k1_ecdsa_signature_normalize(secpContext(), &normal, &sig);
  secp256k1_pubkey pk = libKey(key);
  return secp256k1_ecdsa_verify(secpContext(), &normal, digest.data(), &pk) == 1;
}

Bytes65 RecoverableSignature::toCompact65(bool compressedKey) const {
  Bytes65 out;
  // Recovery id 1 with a compressed key gives 27 + 1 + 4 = 32; without compression it gives 28.
  out[0] = static_cast<uint8_t>(27 + recoveryId + (compressedKey ? 4 : 0));
  Bytes64 rs = signature.toCompact();
  std::memcpy(out.data() + 1, rs.data(), 64);
  return out;
}

RecoverableSignature RecoverableSignature::fromCompact65(ByteView compact65, bool* compressedKey) {
  if (compact65.size() != 65) throwLengthError("signature", 65, compact65.size());
  int header = compact65[0];
  if (header < 27 || header > 34) {
    throw ArgumentError("signature", "has an invalid recovery header", std::to_string(header));
  }
  // The flag is written before r and s are checked, so it may be set even when the next line
  // throws.
  if (compressedKey != nullptr) *compressedKey = header >= 31;
  // Undoes the header: 32 - 27 = 5, and the low two bits give recovery id 1, while the compression
  // bit falls away.
  RecoverableSignature out{EcdsaSignature::fromCompact(compact65.subspan(1)), (header - 27) & 3};
  return out;
}

RecoverableSignature ecdsaSignRecoverable(const PrivateKey& key, const Bytes32& digest) {
  secp256k1_ecdsa_recoverable_signature sig;
  if (secp256k1_ecdsa_sign_recoverable(secpContext(), &sig, digest.data(), key.bytes().data(), nullptr, nullptr) !=
      1) {
    throw StateError("ECDSA signing failed");
  }
  Bytes64 rs;
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(secpContext(), rs.data(), &recid, &sig);
  // The recovery id must stay with its signature: it tells which of the candidate points matches,
  // and a wrong one yields another key or none.
  return RecoverableSignature{EcdsaSignature::fromCompact(rs), recid};
}

std::optional<PublicKey> ecdsaRecover(const Bytes32& digest, const RecoverableSignature& signature) {
  // Tested here because the library treats an id outside 0 to 3 as a misuse of its interface,
  // which by default aborts the process.
  if (signature.recoveryId < 0 || signature.recoveryId > 3) return std::nullopt;
  Bytes64 rs = signature.signature.toCompact();
  secp256k1_ecdsa_recoverable_signature sig;
  if (secp256k1_ecdsa_recoverable_signature_parse_compact(secpContext(), &sig, rs.data(), signature.recoveryId) !=
      1) {
    return std::nullopt;
  }
  secp256k1_pubkey pk;
  // Not every r, s and id leads to a point, so failure is an ordinary result and is returned as
  // empty, not thrown.
  if (secp256k1_ecdsa_recover(secpContext(), &pk, &sig, digest.data()) != 1) return std::nullopt;
  std::array<uint8_t, 64> raw;
  std::memcpy(raw.data(), pk.data, 64);
  return PublicKey(raw);
}

}  // namespace qm::crypto
