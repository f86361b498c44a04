/*
 * Checks key ranges, encodings, point and scalar arithmetic, tweaks and ECDH against fixed values,
 * and against each other where two routes must meet. Point operations are compared with the same
 * sum or product done on scalars and then multiplied by the generator. Edge values around the
 * order n recur throughout, because that is where reducing and refusing part ways. The derivation
 * vectors at the end join ECDH, an HMAC and the reducing tweak in one path.
 */
#include "platform/crypto/ec_keys.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/crypto/hash.h"
#include "platform/crypto/vectors_for_test.h"
#include "platform/log/errors.h"

namespace qm::crypto {
namespace {

// The order and the generator's coordinates are written out independently of the code under test,
// in lower-case hex as toHex gives it.
const char* const kOrderHex = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const char* const kGx = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const char* const kGy = "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";

// Fills the low eight bytes from the end, so scalar(5) has 5 at index 31 and zeros elsewhere.
Bytes32 scalar(uint64_t v) {
  Bytes32 out{};
  for (int i = 0; i < 8; ++i) out[31 - i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

Bytes32 scalarHex(const char* hex) { return fromHexFixed<32>(hex); }

TEST(EcKeysTest, PrivateKeyRange) {
  EXPECT_EQ(toHex(curveOrder()), kOrderHex);
  struct Case {
    std::string hex;
    bool valid;
  };
  // The cases sit on both sides of each limit: 0 and 1 at the bottom, n - 1 and n at the top, then
  // the largest 256-bit number.
  const Case cases[] = {
      {std::string(64, '0'), false},
      {std::string(63, '0') + "1", true},
      {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140", true},   // n - 1
      {kOrderHex, false},                                                             // n
      {std::string(64, 'f'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidScalar(fromHex(c.hex)), c.valid) << c.hex;
    if (c.valid) {
      EXPECT_NO_THROW(PrivateKey::fromHex(c.hex));
    } else {
      EXPECT_THROW(PrivateKey::fromHex(c.hex), ArgumentError) << c.hex;
    }
  }
  // Filled with ones, these would be fine as numbers; only the length, one byte short or one byte
  // long, makes them fail.
  EXPECT_THROW(PrivateKey::fromBytes(Bytes(31, 1)), ArgumentError);
  EXPECT_THROW(PrivateKey::fromBytes(Bytes(33, 1)), ArgumentError);
}

TEST(EcKeysTest, ErrorsAndTestOutputNeverShowThePrivateKey) {
  const std::string secretHex = "00" + std::string(62, 'a');  // 31 significant bytes: still valid
  const PrivateKey key = PrivateKey::fromHex(secretHex);
  std::ostringstream os;
  PrintTo(key, &os);
  // The key is a run of the digit a, so even a partial leak into the output would contain this
  // piece.
  EXPECT_EQ(os.str().find("aaaa"), std::string::npos);
  try {
    // The order is out of range and begins with many f digits, so an error that quoted the input
    // would be caught by the search below. FAIL covers the case where nothing is thrown.
    PrivateKey::fromHex(kOrderHex);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(std::string(e.what()).find("ffff"), std::string::npos) << e.what();
  }
}

TEST(EcKeysTest, PublicKeyEncodings) {
  // The private key 1 gives the generator itself, so the expected encodings are the constants
  // above.
  const PublicKey g = PrivateKey::fromHex(std::string(63, '0') + "1").publicKey();
  EXPECT_EQ(g, PublicKey::generator());
  EXPECT_EQ(toHex(g.compressed()), std::string("02") + kGx);
  EXPECT_EQ(toHex(g.uncompressed()), std::string("04") + kGx + kGy);
  EXPECT_EQ(toHex(g.x()), kGx);
  EXPECT_EQ(toHex(g.y()), kGy);
  EXPECT_EQ(g.toHex(), std::string("02") + kGx);
  EXPECT_EQ(PublicKey::fromBytes(g.uncompressed()), g);
  EXPECT_EQ(PublicKey::fromBytes(g.compressed()), g);
  EXPECT_EQ(PublicKey::fromHex(std::string("02") + kGx), g);

  // The same point in its hybrid form: the strict reader must refuse it and the lax one must give
  // back an equal key.
  const std::string hybrid = std::string("06") + kGx + kGy;  // even y: 06
  EXPECT_THROW(PublicKey::fromHex(hybrid), ArgumentError);
  EXPECT_EQ(PublicKey::fromBytesLax(fromHex(hybrid)), g);

  // Each entry breaks one rule. The empty string also checks that no prefix byte is read from an
  // empty view.
  const std::string bad[] = {
      "",
      std::string("02") + std::string(kGx).substr(0, 62),          // short
      std::string("05") + kGx,                        // bad prefix
      std::string("04") + kGx + std::string(64, '0'),  // off the curve
      std::string("02") + std::string(64, 'f'),        // x beyond the field
      std::string("03") + kGx + "00",                 // trailing byte
  };
  for (const std::string& hex : bad) {
    EXPECT_FALSE(PublicKey::isValid(fromHex(hex))) << hex;
    EXPECT_THROW(PublicKey::fromHex(hex), ArgumentError) << hex;
  }
}

TEST(EcKeysTest, PointArithmeticAgreesWithScalars) {
  // b is n - 65, so a + b passes n and the scalar side really has to reduce: the sum is 123456789
  // - 65 = 123456724.
  const Bytes32 a = scalar(123456789), b = scalarHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364100");
  const PublicKey aG = PublicKey::fromScalar(a), bG = PublicKey::fromScalar(b);
  EXPECT_EQ(aG.add(bG), PublicKey::fromScalar(addModN(a, b)));
  EXPECT_EQ(aG.multiply(b), PublicKey::fromScalar(multiplyModN(a, b)));
  // a(bG) and b(aG) are the same point, the property ECDH rests on.
  EXPECT_EQ(bG.multiply(a), aG.multiply(b));
  EXPECT_EQ(aG.negate(), PublicKey::fromScalar(negateModN(a)));
  EXPECT_THROW(aG.add(aG.negate()), StateError);  // the point at infinity
  // Zero and n would both give the point at infinity; they are refused as arguments before any
  // point is computed.
  EXPECT_THROW(aG.multiply(Bytes32{}), ArgumentError);
  EXPECT_THROW(aG.multiply(curveOrder()), ArgumentError);
}

TEST(EcKeysTest, ScalarArithmeticModN) {
  const Bytes32 nMinus1 = scalarHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140");
  EXPECT_EQ(addModN(nMinus1, scalar(1)), Bytes32{});
  // The sum 2n - 2 does not fit in 256 bits, so this covers the carry in addModN; the line before
  // covers a sum of exactly n with no carry.
  EXPECT_EQ(addModN(nMinus1, nMinus1), scalarHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd036413f"));
  EXPECT_EQ(addModN(curveOrder(), scalar(5)), scalar(5));  // inputs are reduced first
  EXPECT_EQ(reduceModN(curveOrder()), Bytes32{});
  // 2^256 - 1 is below 2n, so a single subtraction of n gives the expected value.
  EXPECT_EQ(reduceModN(fromHex(std::string(64, 'f'))),
            scalarHex("000000000000000000000000000000014551231950b75fc4402da1732fc9bebe"));
  EXPECT_EQ(reduceModN(fromHex("07")), scalar(7));
  // Empty input counts as the number 0.
  EXPECT_EQ(reduceModN({}), Bytes32{});
  // Longer than 32 bytes: 2^256 mod n.
  EXPECT_EQ(reduceModN(fromHex("01" + std::string(64, '0'))),
            scalarHex("000000000000000000000000000000014551231950b75fc4402da1732fc9bebf"));
  // The input has 34 bytes, but its two leading zeros are skipped, so the value is n and reduces
  // to 0.
  EXPECT_EQ(reduceModN(fromHex("0000" + std::string(kOrderHex))), Bytes32{});
  EXPECT_EQ(multiplyModN(nMinus1, nMinus1), scalar(1));  // (-1)^2
  EXPECT_EQ(multiplyModN(scalar(0), nMinus1), Bytes32{});
  // The negative of 1 is n - 1, while 0 must stay 0 and not become n.
  EXPECT_EQ(negateModN(scalar(1)), nMinus1);
  EXPECT_EQ(negateModN(Bytes32{}), Bytes32{});
}

// A Type-42 tweak is an HMAC output read as an integer and not reduced: it may
// be n or more, which libsecp256k1's tweak functions refuse on their own.
TEST(EcKeysTest, TweakOfOrderOrMoreIsReducedModN) {
  const PrivateKey key = PrivateKey::fromHex("6a14ec530ad67b3dcc1f62e1aa4c7d9b9fe690061cb731129182c08d0c7a7bfc");
  const Bytes32 five = scalar(5);
  // n + 5 as a raw 256-bit number (not reduced).
  const Bytes32 nPlus5 = scalarHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364146");
  const PrivateKey viaReduction = key.addTweakModN(nPlus5);
  EXPECT_EQ(viaReduction, key.addTweak(five));
  // Tweaking the public key must match tweaking the private key first: keyG + tG = (key + t)G. A
  // holder of the public key alone depends on this to derive the same child key.
  EXPECT_EQ(key.publicKey().addTweakModN(nPlus5), viaReduction.publicKey());
  EXPECT_EQ(key.publicKey().addTweak(five), viaReduction.publicKey());

  // The strict (BIP-32 style) form refuses such a tweak instead.
  EXPECT_THROW(key.addTweak(nPlus5), ArgumentError);
  EXPECT_THROW(key.addTweak(curveOrder()), ArgumentError);
  EXPECT_THROW(key.publicKey().addTweak(nPlus5), ArgumentError);

  // A tweak of exactly n adds nothing; 2^256 - 1 works as well.
  EXPECT_EQ(key.addTweakModN(curveOrder()), key);
  // This tweak reduces to a non-zero value far from n - key, so the sum is a usable key.
  EXPECT_NO_THROW(key.addTweakModN(fromHex(std::string(64, 'f'))));

  // key + (n - key) is zero: no such private key, no such point.
  const Bytes32 negated = negateModN(toArray<32>(key.bytes().view()));
  EXPECT_THROW(key.addTweakModN(negated), StateError);
  EXPECT_THROW(key.publicKey().addTweakModN(negated), StateError);
}

TEST(EcKeysTest, EcdhGivesTheWholeSharedPointOnBothSides) {
  // A fixed key of 3 lets the shared point be checked without ECDH, as three times Bob's public
  // key.
  const PrivateKey alice = PrivateKey::fromHex(std::string(63, '0') + "3");
  const PrivateKey bob = PrivateKey::generate();
  const PublicKey ab = ecdhPoint(alice, bob.publicKey());
  EXPECT_EQ(ab, ecdhPoint(bob, alice.publicKey()));
  EXPECT_EQ(ab, bob.publicKey().multiply(scalar(3)));
  // Comparing y shows that the point survives whole; an interface that returned only x or a hash
  // could not pass.
  EXPECT_EQ(ab.y(), bob.publicKey().multiply(scalar(3)).y());
}

// The key-derivation vectors: ECDH point (compressed) keys an HMAC over the
// invoice number; the HMAC is the tweak, added mod n.
TEST(EcKeysTest, PublishedKeyDerivationVectors) {
  const auto vectors = test::loadVectors("brc/brc42_key_derivation.json");
  for (const auto& v : vectors.at("privateKeyDerivation")) {
    const PrivateKey recipient = PrivateKey::fromHex(v.at("recipientPrivateKey").get<std::string>());
    const PublicKey sender = PublicKey::fromHex(v.at("senderPublicKey").get<std::string>());
    // Each side uses its own private key and the other's public key, so both loops reach the tweak
    // through ECDH. Here it is added to the recipient's private key, in the second loop to the
    // recipient's public key.
    const Bytes32 tweak = hmacSha256(ecdhPoint(recipient, sender).compressed(),
                                     textBytes(v.at("invoiceNumber").get<std::string>()));
    EXPECT_EQ(toHex(recipient.addTweakModN(tweak).bytes().view()), v.at("privateKey").get<std::string>());
  }
  for (const auto& v : vectors.at("publicKeyDerivation")) {
    const PrivateKey sender = PrivateKey::fromHex(v.at("senderPrivateKey").get<std::string>());
    const PublicKey recipient = PublicKey::fromHex(v.at("recipientPublicKey").get<std::string>());
    const Bytes32 tweak = hmacSha256(ecdhPoint(sender, recipient).compressed(),
                                     textBytes(v.at("invoiceNumber").get<std::string>()));
    EXPECT_EQ(recipient.addTweakModN(tweak).toHex(), v.at("publicKey").get<std::string>());
  }
}

TEST(EcKeysTest, GeneratedKeysDiffer) {
  // Two equal draws from about 2^256 values would in practice mean a broken random source.
  EXPECT_FALSE(PrivateKey::generate() == PrivateKey::generate());
}

}  // namespace
}  // namespace qm::crypto
