/*
 * Puts the wallet's input checks in front of the extended-key library and adds byte encodings and
 * tweak helpers. Seeds are decoded and indexes narrowed here, before the library is called, while
 * paths are handed over as they come. The tweak helpers turn the key classes' state errors into
 * `DerivationError`, so callers handle one type of failure. No state is kept between calls.
 */
#include "wallet/model/bip32.h"

#include <string>

#include "platform/crypto/hash.h"
#include "platform/crypto/secret.h"
#include "platform/log/errors.h"

namespace qm::wallet {

namespace {

constexpr std::int64_t kMaxIndex = 0xFFFFFFFFll;

// Takes 64 bits so that the range is tested before narrowing. Otherwise 0x100000000 would silently
// become child 0, and -1 would become 0xFFFFFFFF.
std::uint32_t checkedIndex(std::int64_t index) {
  if (index < 0 || index > kMaxIndex) throw bsv::DerivationError("Child index out of range: " + std::to_string(index));
  return static_cast<std::uint32_t>(index);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The seed's digits are secret: errors name the count, never the text.
std::string digitCount(std::string_view hex) { return std::to_string(hex.size()) + " hex digits, not shown"; }

}  // namespace

bsv::ExtendedPrivateKey Bip32::masterFromSeed(std::string_view seedHex, bsv::Network network) {
  if (seedHex.size() % 2 != 0) throw ArgumentError("seedHex", "odd-length hex string", digitCount(seedHex));
  // Digits are decoded straight into the secret buffer, so this function makes no ordinary copy of
  // the seed bytes. The even length checked above keeps `2 * i + 1` inside the text.
  crypto::SecretBytes seed(seedHex.size() / 2);
  for (std::size_t i = 0; i < seed.size(); ++i) {
    const int hi = hexDigit(seedHex[2 * i]);
    const int lo = hexDigit(seedHex[2 * i + 1]);
    // Tested before the shift, as -1 marks a bad digit. The offset is where the pair starts, so
    // "abcg" reports 2 although the bad character is at 3.
    if (hi < 0 || lo < 0) throw FormatError("seedHex is not hex", 2 * i);
    seed.data()[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return bsv::ExtendedPrivateKey::fromSeed(seed.view(), network);
}

bsv::ExtendedPrivateKey Bip32::derivePrivateChild(const bsv::ExtendedPrivateKey& key, std::int64_t index) {
  return key.deriveChild(checkedIndex(index));
}

bsv::ExtendedPublicKey Bip32::derivePublicChild(const bsv::ExtendedPublicKey& key, std::int64_t index) {
  // Only the 32-bit range is checked here; refusing hardened indexes is left to the key.
  return key.deriveChild(checkedIndex(index));
}

bsv::ExtendedPrivateKey Bip32::derivePrivatePath(const bsv::ExtendedPrivateKey& key, std::string_view path) {
  return key.derivePath(path);
}

bsv::ExtendedPublicKey Bip32::derivePublicPath(const bsv::ExtendedPublicKey& key, std::string_view path) {
  return key.derivePath(path);
}

crypto::Bytes64 Bip32::hmacSha512(crypto::ByteView key, crypto::ByteView data) { return crypto::hmacSha512(key, data); }

std::array<std::uint8_t, 4> Bip32::ser32(std::uint32_t i) {
  return {static_cast<std::uint8_t>(i >> 24), static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
          static_cast<std::uint8_t>(i)};
}

crypto::Bytes32 Bip32::ser256(const BigInt& v) {
  static const BigInt kLimit = BigInt::parse(
      "115792089237316195423570985008687907853269984665640564039457584007913129639936");  // 2^256
  // The upper bound ensures that 32 bytes are enough for the loop below.
  if (v.isNegative() || v >= kLimit) {
    throw ArgumentError("value", "not a 256-bit unsigned integer", v.toString());
  }
  crypto::Bytes32 out{};
  BigInt rest = v;
  static const BigInt kByte(256);
  // Writes the lowest byte last in the array and moves forward, leaving the zeros already there as
  // padding. For 258, byte 31 becomes 2, byte 30 becomes 1, and the loop stops.
  for (int i = 31; i >= 0 && !rest.isZero(); --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((rest % kByte).toInt64());
    rest = rest / kByte;
  }
  return out;
}

crypto::PrivateKey Bip32::addPrivateTweak(const crypto::Bytes32& il, const crypto::PrivateKey& k) {
  // Answered before the scalar check, so a zero tweak returns the key unchanged whatever that
  // check says of zero.
  if (il == crypto::Bytes32{}) return k;
  if (!crypto::isValidScalar(il)) throw bsv::DerivationError("IL is not below the curve order");
  try {
    return k.addTweak(il);
  } catch (const StateError&) {
    // Happens when `il` equals the curve order minus `k`, so the two cancel out.
    throw bsv::DerivationError("the child key is zero");
  }
}

crypto::PublicKey Bip32::addPublicTweak(const crypto::Bytes32& il, const crypto::PublicKey& point) {
  if (il == crypto::Bytes32{}) return point;
  if (!crypto::isValidScalar(il)) throw bsv::DerivationError("IL is not below the curve order");
  try {
    return point.addTweak(il);
  } catch (const StateError&) {
    // The public counterpart: `il` times the generator is the exact negative of `point`.
    throw bsv::DerivationError("the child key is the point at infinity");
  }
}

}  // namespace qm::wallet
