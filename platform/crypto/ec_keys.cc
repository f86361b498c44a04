/*
 * Private keys, public keys and scalars mod n are computed here on top of libsecp256k1, with small
 * 256-bit helpers covering what the library refuses, such as zero scalars and values of n or more.
 * Library calls share one context, built on first use. A public key is parsed once and then kept
 * in the library's 64-byte form, which toLib and fromLib copy in and out around point operations.
 * The strict tweak methods check the range and then hand over to their ModN variants, which reduce
 * the tweak before adding it.
 */
#include "platform/crypto/ec_keys.h"

#include <openssl/bn.h>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>

#include <cstring>
#include <ostream>

#include "platform/crypto/random.h"
#include "platform/crypto/secp_context.h"
#include "platform/log/errors.h"

namespace qm::crypto {

namespace detail {

// The function-local static lets the first caller build the context while concurrent first callers
// wait. If the set-up throws, the static stays unset and the next call tries again.
const secp256k1_context* secpContext() {
  static const secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    // Blinding against side channels in signing and key generation.
    WipedArray<32> seed;
    secureRandomFill(seed.bytes);
    if (secp256k1_context_randomize(c, seed.data()) != 1) throw StateError("secp256k1 context randomisation failed");
    return c;
  }();
  return ctx;
}

}  // namespace detail

using detail::secpContext;

namespace {

// Most significant byte first, so index 31 is the lowest byte and the loops below run downwards
// from it.
constexpr Bytes32 kOrder = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                            0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};

// a - b over 256 bits (wrapping), returning the borrow; constant time.
uint32_t sub256(Bytes32& out, const Bytes32& a, const Bytes32& b) {
  int32_t borrow = 0;
  for (int i = 31; i >= 0; --i) {
    // For 0x00 - 0x01, d is -1: the byte stored is 0xff and a borrow of 1 moves to the next higher
    // byte.
    int32_t d = int32_t(a[i]) - int32_t(b[i]) - borrow;
    borrow = d < 0 ? 1 : 0;
    out[i] = static_cast<uint8_t>(d & 0xff);
  }
  // A final borrow of 1 means a < b and 0 means a >= b; the callers use this as their comparison
  // with n.
  return static_cast<uint32_t>(borrow);
}

// a + b over 256 bits, returning the carry.
uint32_t add256(Bytes32& out, const Bytes32& a, const Bytes32& b) {
  uint32_t carry = 0;
  for (int i = 31; i >= 0; --i) {
    uint32_t s = uint32_t(a[i]) + uint32_t(b[i]) + carry;
    // For 0xff + 0x01, s is 0x100: the byte stored is 0x00 and the carry is 1.
    carry = s >> 8;
    out[i] = static_cast<uint8_t>(s & 0xff);
  }
  return carry;
}

// Picks `ifOne` when flag is 1, `ifZero` when 0, without branching.
void select256(Bytes32& out, uint32_t flag, const Bytes32& ifOne, const Bytes32& ifZero) {
  // A flag of 1 gives the mask 0xff and a flag of 0 gives 0x00. Any other flag would mix the two
  // inputs, so callers must pass exactly 0 or 1.
  uint8_t mask = static_cast<uint8_t>(0 - flag);
  for (int i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>((ifOne[i] & mask) | (ifZero[i] & ~mask));
}

// x mod n for any 256-bit x (x < 2n always holds, so one subtraction).
Bytes32 reduce256(const Bytes32& x) {
  Bytes32 diff;
  // Both candidates are always computed. No borrow means x >= n, so x - n is taken; with a borrow
  // x was already reduced and is kept.
  uint32_t borrow = sub256(diff, x, kOrder);
  Bytes32 out;
  select256(out, borrow ^ 1u, diff, x);
  wipe(diff);
  return out;
}

// Every byte is read before the answer is formed, so the running time does not tell where the
// first non-zero byte sits.
bool isZero(const Bytes32& x) {
  uint8_t acc = 0;
  for (uint8_t b : x) acc |= b;
  return acc == 0;
}

// Slow path for values that still exceed 32 bytes without their leading zeros; one subtraction of
// n is not enough there, so OpenSSL divides.
Bytes32 reduceLong(ByteView bigEndian) {
  BN_CTX* ctx = BN_CTX_secure_new();
  BIGNUM* value = BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), nullptr);
  BIGNUM* order = BN_bin2bn(kOrder.data(), 32, nullptr);
  BIGNUM* rem = BN_new();
  // A failed allocation only clears ok. The frees below run in either case, since OpenSSL's free
  // functions accept null.
  bool ok = ctx && value && order && rem && BN_mod(rem, value, order, ctx) == 1;
  Bytes32 out{};
  // Pads on the left to exactly 32 bytes; the remainder is below n, so it fits.
  if (ok) ok = BN_bn2binpad(rem, out.data(), 32) == 32;
  BN_clear_free(value);
  BN_free(order);
  BN_clear_free(rem);
  BN_CTX_free(ctx);
  if (!ok) throw StateError("Reduction mod n failed");
  return out;
}

// The rejected encoding is quoted in the error because a public key is not secret, unlike the
// bytes refused by PrivateKey::fromBytes.
[[noreturn]] void invalidPublicKey(ByteView encoded) {
  throw ArgumentError("publicKey", "is not a valid secp256k1 public key", toHex(encoded));
}

// A plain copy with no curve check, so the raw bytes must have come from fromLib. They are the
// library's internal layout, not an SEC encoding.
secp256k1_pubkey toLib(const PublicKey& key) {
  secp256k1_pubkey pk;
  std::memcpy(pk.data, key.raw().data(), 64);
  return pk;
}

PublicKey fromLib(const secp256k1_pubkey& pk) {
  std::array<uint8_t, 64> raw;
  std::memcpy(raw.data(), pk.data, 64);
  return PublicKey(raw);
}

// No borrow from tweak - n means the tweak is n or more; n itself gives a difference of 0 and is
// refused too. The value is left out of the error.
void requireTweakBelowOrder(const Bytes32& tweak) {
  Bytes32 diff;
  if (sub256(diff, tweak, kOrder) == 0) {
    throw ArgumentError("tweak", "must be less than the order of the curve", std::nullopt);
  }
}

}  // namespace

// ---- scalars ----

const Bytes32& curveOrder() { return kOrder; }

Bytes32 reduceModN(ByteView bigEndian) {
  // Leading zeros are dropped only while more than 32 bytes remain, so 34 bytes made of two zeros
  // and n still take the short path, while 01 followed by 32 zero bytes goes to reduceLong.
  std::size_t skip = 0;
  while (skip < bigEndian.size() && bigEndian.size() - skip > 32 && bigEndian[skip] == 0) ++skip;
  ByteView rest = bigEndian.subspan(skip);
  if (rest.size() > 32) return reduceLong(rest);
  Bytes32 padded{};
  // Short input is aligned to the right: the single byte 07 lands at index 31 and reads as 7.
  // Empty input leaves the zeros and reduces to 0.
  if (!rest.empty()) std::memcpy(padded.data() + (32 - rest.size()), rest.data(), rest.size());
  Bytes32 out = reduce256(padded);
  wipe(padded);
  return out;
}

Bytes32 addModN(const Bytes32& a, const Bytes32& b) {
  Bytes32 ra = reduce256(a), rb = reduce256(b);
  Bytes32 sum, diff, out;
  uint32_t carry = add256(sum, ra, rb);
  // (n-1) + (n-1) passes 2^256, so carry is 1; the subtraction borrows, yet diff wraps to the
  // right answer, n-2. (n-1) + 1 has no carry and no borrow, and diff is 0. Testing the borrow
  // alone would get the first case wrong.
  uint32_t borrow = sub256(diff, sum, kOrder);
  // Subtract n when the sum reached 2^256 or is at least n.
  select256(out, carry | (borrow ^ 1u), diff, sum);
  wipe(ra);
  wipe(rb);
  wipe(sum);
  wipe(diff);
  return out;
}

Bytes32 multiplyModN(const Bytes32& a, const Bytes32& b) {
  Bytes32 out = reduce256(a);
  Bytes32 rb = reduce256(b);
  // The library refuses a zero scalar on either side, so a product of zero has to be answered
  // here.
  if (isZero(out) || isZero(rb)) return Bytes32{};
  if (secp256k1_ec_seckey_tweak_mul(secpContext(), out.data(), rb.data()) != 1) {
    throw StateError("Scalar multiplication failed");
  }
  wipe(rb);
  return out;
}

Bytes32 negateModN(const Bytes32& a) {
  Bytes32 out = reduce256(a);
  // Zero is its own negative, but the library would reject it as a key.
  if (isZero(out)) return out;
  if (secp256k1_ec_seckey_negate(secpContext(), out.data()) != 1) throw StateError("Scalar negation failed");
  return out;
}

// The length test comes first because the library reads 32 bytes whatever the view holds.
bool isValidScalar(ByteView scalar) {
  return scalar.size() == 32 && secp256k1_ec_seckey_verify(secpContext(), scalar.data()) == 1;
}

// ---- PrivateKey ----

PrivateKey PrivateKey::fromBytes(ByteView bytes) {
  if (!isValidScalar(bytes)) {
    // The value is secret: the error names the length only.
    throw ArgumentError("privateKey", "must be 32 bytes holding a number from 1 to n - 1",
                        std::to_string(bytes.size()) + " bytes");
  }
  return PrivateKey(SecretBytes(bytes));
}

// The decoded bytes are a plain buffer, so they are wiped on both ways out, also when fromBytes
// rejects them.
PrivateKey PrivateKey::fromHex(std::string_view hex) {
  Bytes b = crypto::fromHex(hex);
  try {
    PrivateKey key = fromBytes(b);
    wipe(b);
    return key;
  } catch (...) {
    wipe(b);
    throw;
  }
}

// Draws again until the value lies in 1 .. n-1, which keeps the choice uniform where reducing
// would not. Fewer than one draw in 2^127 is rejected.
PrivateKey PrivateKey::generate() {
  for (;;) {
    SecretBytes candidate = secureRandomSecret(32);
    if (isValidScalar(candidate.view())) return PrivateKey(std::move(candidate));
  }
}

PublicKey PrivateKey::publicKey() const {
  secp256k1_pubkey pk;
  if (secp256k1_ec_pubkey_create(secpContext(), &pk, secret_.data()) != 1) {
    throw StateError("Public key creation failed");
  }
  return fromLib(pk);
}

PrivateKey PrivateKey::addTweak(const Bytes32& tweak) const {
  // The check has to come first, because addTweakModN would quietly reduce a tweak of n or more.
  requireTweakBelowOrder(tweak);
  return addTweakModN(tweak);
}

PrivateKey PrivateKey::addTweakModN(ByteView tweak) const {
  WipedArray<32> reduced;
  reduced.bytes = reduceModN(tweak);
  // The library adds in place, so it works on a copy and this key stays unchanged. A tweak that
  // reduces to 0 gives an equal key.
  SecretBytes out(secret_.view());
  // libsecp256k1 refuses a tweak of n or more, and a zero result.
  if (secp256k1_ec_seckey_tweak_add(secpContext(), out.data(), reduced.data()) != 1) {
    throw StateError("Adding the tweak gives the zero key");
  }
  return PrivateKey(std::move(out));
}

// GoogleTest finds this by argument-dependent lookup when it prints a key in a failed assertion.
void PrintTo(const PrivateKey&, std::ostream* os) { *os << "PrivateKey(hidden)"; }

// ---- PublicKey ----

PublicKey PublicKey::fromBytes(ByteView encoded) {
  // The library also parses the hybrid prefixes 06 and 07, so this test is the only difference
  // between the strict reader and the lax one.
  bool shapeOk = (encoded.size() == 33 && (encoded[0] == 0x02 || encoded[0] == 0x03)) ||
                 (encoded.size() == 65 && encoded[0] == 0x04);
  if (!shapeOk) invalidPublicKey(encoded);
  return fromBytesLax(encoded);
}

PublicKey PublicKey::fromBytesLax(ByteView encoded) {
  secp256k1_pubkey pk;
  if (encoded.empty() || secp256k1_ec_pubkey_parse(secpContext(), &pk, encoded.data(), encoded.size()) != 1) {
    invalidPublicKey(encoded);
  }
  return fromLib(pk);
}

PublicKey PublicKey::fromHex(std::string_view hex) { return fromBytes(crypto::fromHex(hex)); }

// Only ArgumentError means an invalid key; any other exception, such as a failed context set-up,
// passes through.
bool PublicKey::isValid(ByteView encoded) {
  try {
    fromBytes(encoded);
    return true;
  } catch (const ArgumentError&) {
    return false;
  }
}

PublicKey PublicKey::fromScalar(const Bytes32& scalar) {
  secp256k1_pubkey pk;
  if (secp256k1_ec_pubkey_create(secpContext(), &pk, scalar.data()) != 1) {
    throw ArgumentError("scalar", "must be a number from 1 to n - 1", std::nullopt);
  }
  return fromLib(pk);
}

PublicKey PublicKey::generator() {
  Bytes32 one{};
  one[31] = 1;
  return fromScalar(one);
}

Bytes PublicKey::serialize(bool compressed) const {
  secp256k1_pubkey pk = toLib(*this);
  Bytes out(compressed ? 33 : 65);
  // The library takes the buffer size in len and writes back the bytes used.
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(secpContext(), out.data(), &len, &pk,
                                compressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
  return out;
}

Bytes33 PublicKey::compressed() const { return toArray<33>(serialize(true)); }
Bytes65 PublicKey::uncompressed() const { return toArray<65>(serialize(false)); }
std::string PublicKey::toHex() const { return crypto::toHex(serialize(true)); }

// In the uncompressed form byte 0 is the prefix 04, bytes 1 to 32 are x and bytes 33 to 64 are y.
Bytes32 PublicKey::x() const {
  Bytes65 u = uncompressed();
  Bytes32 out;
  std::memcpy(out.data(), u.data() + 1, 32);
  return out;
}

Bytes32 PublicKey::y() const {
  Bytes65 u = uncompressed();
  Bytes32 out;
  std::memcpy(out.data(), u.data() + 33, 32);
  return out;
}

PublicKey PublicKey::add(const PublicKey& other) const {
  secp256k1_pubkey a = toLib(*this), b = toLib(other), sum;
  const secp256k1_pubkey* parts[2] = {&a, &b};
  if (secp256k1_ec_pubkey_combine(secpContext(), &sum, parts, 2) != 1) {
    throw StateError("The sum of the points is the point at infinity");
  }
  return fromLib(sum);
}

PublicKey PublicKey::multiply(const Bytes32& scalar) const {
  // Checked beforehand so that a bad scalar is reported as an argument error and not as a failed
  // multiplication.
  if (!isValidScalar(scalar)) throw ArgumentError("scalar", "must be a number from 1 to n - 1", std::nullopt);
  secp256k1_pubkey pk = toLib(*this);
  if (secp256k1_ec_pubkey_tweak_mul(secpContext(), &pk, scalar.data()) != 1) {
    throw StateError("Point multiplication failed");
  }
  return fromLib(pk);
}

PublicKey PublicKey::addTweak(const Bytes32& tweak) const {
  requireTweakBelowOrder(tweak);
  return addTweakModN(tweak);
}

PublicKey PublicKey::addTweakModN(ByteView tweak) const {
  Bytes32 reduced = reduceModN(tweak);
  secp256k1_pubkey pk = toLib(*this);
  if (secp256k1_ec_pubkey_tweak_add(secpContext(), &pk, reduced.data()) != 1) {
    throw StateError("Adding the tweak gives the point at infinity");
  }
  return fromLib(pk);
}

PublicKey PublicKey::negate() const {
  secp256k1_pubkey pk = toLib(*this);
  if (secp256k1_ec_pubkey_negate(secpContext(), &pk) != 1) throw StateError("Point negation failed");
  return fromLib(pk);
}

// The library's layout is opaque, so keys are compared through its own function and not byte by
// byte.
bool PublicKey::operator==(const PublicKey& other) const {
  secp256k1_pubkey a = toLib(*this), b = toLib(other);
  return secp256k1_ec_pubkey_cmp(secpContext(), &a, &b) == 0;
}

void PrintTo(const PublicKey& key, std::ostream* os) { *os << "PublicKey(" << key.toHex() << ")"; }

// ---- ECDH ----

namespace {
// Hands the whole point to the caller instead of hashing it.
int copyPoint(unsigned char* output, const unsigned char* x32, const unsigned char* y32, void*) {
  // Writes the 65-byte uncompressed encoding, which ecdhPoint reads back through
  // PublicKey::fromBytes. Returning 1 tells the library that the callback succeeded.
  output[0] = 0x04;
  std::memcpy(output + 1, x32, 32);
  std::memcpy(output + 33, y32, 32);
  return 1;
}
}  // namespace

PublicKey ecdhPoint(const PrivateKey& privateKey, const PublicKey& publicKey) {
  secp256k1_pubkey pk = toLib(publicKey);
  // The shared point is secret, so this buffer wipes itself, also when the call below throws.
  WipedArray<65> point;
  if (secp256k1_ecdh(secpContext(), point.data(), &pk, privateKey.bytes().data(), copyPoint, nullptr) != 1) {
    throw ArgumentError("Invalid ECDH shared secret (point at infinity)");
  }
  return PublicKey::fromBytes(point.view());
}

}  // namespace qm::crypto
