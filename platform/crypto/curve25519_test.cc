#include "platform/crypto/curve25519.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "platform/crypto/cipher.h"
#include "platform/crypto/random.h"
#include "platform/crypto/vectors_for_test.h"
#include "platform/log/errors.h"

namespace qm::crypto {
namespace {

using test::caseName;
using test::hexField;

TEST(Curve25519Test, WycheproofEd25519) {
  const auto vectors = test::loadVectors("wycheproof/ed25519_test.json");
  int checked = 0;
  for (const auto& group : vectors.at("testGroups")) {
    const Bytes pk = hexField(group.at("publicKey"), "pk");
    for (const auto& t : group.at("tests")) {
      ASSERT_NE(t.at("result"), "acceptable") << caseName(t);
      EXPECT_EQ(ed25519Verify(pk, hexField(t, "msg"), hexField(t, "sig")), t.at("result") == "valid")
          << caseName(t);
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

TEST(Curve25519Test, Rfc8032SignatureFromSeed) {
  // RFC 8032, section 7.1, TEST 1 (empty message).
  const auto pair =
      Ed25519KeyPair::fromSeed(fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  EXPECT_EQ(toHex(pair.publicKey()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const Bytes64 sig = pair.sign({});
  EXPECT_EQ(toHex(sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
            "d25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(ed25519Verify(pair.publicKey(), {}, sig));
  EXPECT_FALSE(ed25519Verify(pair.publicKey(), textBytes("x"), sig));
  EXPECT_FALSE(ed25519Verify(ByteView(pair.publicKey()).first(31), {}, sig));
  EXPECT_EQ(toHex(pair.secretKey().view()), toHex(pair.seed().view()) + toHex(pair.publicKey()));
  EXPECT_THROW(Ed25519KeyPair::fromSeed(Bytes(31, 0)), ArgumentError);
}

// Acceptable cases: every one is accepted (the result must match) except those
// whose shared secret is all zeros, which are refused: such a peer key is of
// low order and the agreement would carry no secret.
TEST(Curve25519Test, WycheproofX25519) {
  const auto vectors = test::loadVectors("wycheproof/x25519_test.json");
  int accepted = 0, refused = 0;
  for (const auto& group : vectors.at("testGroups")) {
    for (const auto& t : group.at("tests")) {
      const Bytes priv = hexField(t, "private"), pub = hexField(t, "public");
      const bool zeroShared = test::hasFlag(t, "ZeroSharedSecret");
      ASSERT_FALSE(zeroShared && t.at("result") == "valid") << caseName(t);
      ASSERT_NE(t.at("result"), "invalid") << caseName(t);  // none in this file
      if (zeroShared) {
        EXPECT_THROW(x25519(priv, pub), ArgumentError) << caseName(t);
        ++refused;
      } else {
        EXPECT_EQ(toHex(x25519(priv, pub).view()), t.at("shared").get<std::string>()) << caseName(t);
        ++accepted;
      }
    }
  }
  EXPECT_GT(accepted, 400);
  EXPECT_GT(refused, 10);
}

TEST(Curve25519Test, X25519Rfc7748KeyAgreement) {
  // RFC 7748, section 6.1.
  const Bytes alice = fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob = fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(toHex(x25519PublicKey(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(toHex(x25519(alice, x25519PublicKey(bob)).view()),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(x25519(bob, x25519PublicKey(alice)), x25519(alice, x25519PublicKey(bob)));
  EXPECT_THROW(x25519(alice, Bytes(31, 9)), ArgumentError);
}

TEST(Curve25519Test, ConversionAgreesWithLibsodiumAndKeepsPairsTogether) {
  for (int i = 0; i < 4; ++i) {
    const auto pair = Ed25519KeyPair::generate();
    const Bytes32 xPublic = ed25519PublicToX25519(pair.publicKey());
    const SecretBytes xSecret = ed25519SecretToX25519(pair);

    Bytes32 sodiumPublic;
    ASSERT_EQ(crypto_sign_ed25519_pk_to_curve25519(sodiumPublic.data(), pair.publicKey().data()), 0);
    SecretBytes sk = pair.secretKey();
    Bytes32 sodiumSecret;
    ASSERT_EQ(crypto_sign_ed25519_sk_to_curve25519(sodiumSecret.data(), sk.data()), 0);
    EXPECT_EQ(xPublic, sodiumPublic);
    EXPECT_EQ(toHex(xSecret.view()), toHex(sodiumSecret));

    // The converted halves still form a key pair.
    EXPECT_EQ(x25519PublicKey(xSecret.view()), xPublic);

    // From the seed alone: SHA-512 of the seed, clamped.
    EXPECT_EQ(ed25519SeedToX25519(pair.seed().view()), xSecret);
    Bytes64 digest;
    crypto_hash_sha512(digest.data(), pair.seed().data(), 32);
    digest[0] &= 248;
    digest[31] = static_cast<uint8_t>((digest[31] & 127) | 64);
    EXPECT_EQ(toHex(xSecret.view()), toHex(ByteView(digest).first(32)));
  }
  // The identity point (y = 1) has small order: refused.
  Bytes identity(32, 0);
  identity[0] = 1;
  EXPECT_THROW(ed25519PublicToX25519(identity), ArgumentError);
}

TEST(Curve25519Test, BoxSealedWithConvertedKeysOpensOnTheOtherSide) {
  const auto alice = Ed25519KeyPair::generate();
  const auto bob = Ed25519KeyPair::generate();
  const Bytes nonce = secureRandomBytes(kBoxNonceSize);
  const Bytes message = toBytes(textBytes("meet at the usual place"));

  const Bytes box = naclBoxSeal(message, nonce, ed25519PublicToX25519(bob.publicKey()), ed25519SecretToX25519(alice));
  EXPECT_EQ(box.size(), message.size() + kBoxMacSize);
  EXPECT_EQ(naclBoxOpen(box, nonce, ed25519PublicToX25519(alice.publicKey()), ed25519SecretToX25519(bob)), message);

  // Wrong sender, wrong nonce, altered box: no plaintext.
  const auto eve = Ed25519KeyPair::generate();
  EXPECT_THROW(naclBoxOpen(box, nonce, ed25519PublicToX25519(eve.publicKey()), ed25519SecretToX25519(bob)),
               DecryptionError);
  Bytes otherNonce = nonce;
  otherNonce[0] ^= 1;
  EXPECT_THROW(naclBoxOpen(box, otherNonce, ed25519PublicToX25519(alice.publicKey()), ed25519SecretToX25519(bob)),
               DecryptionError);
  Bytes altered = box;
  altered.back() ^= 1;
  EXPECT_THROW(naclBoxOpen(altered, nonce, ed25519PublicToX25519(alice.publicKey()), ed25519SecretToX25519(bob)),
               DecryptionError);
  EXPECT_THROW(naclBoxOpen(Bytes(15, 0), nonce, ed25519PublicToX25519(alice.publicKey()), ed25519SecretToX25519(bob)),
               DecryptionError);
  // The precomputed box gives the same bytes, both ways.
  const NaclBox aliceSide(ed25519PublicToX25519(bob.publicKey()), ed25519SecretToX25519(alice));
  const NaclBox bobSide(ed25519PublicToX25519(alice.publicKey()), ed25519SecretToX25519(bob));
  EXPECT_EQ(aliceSide.seal(message, nonce), box);
  EXPECT_EQ(bobSide.open(box, nonce), message);
  EXPECT_THROW(bobSide.open(altered, nonce), DecryptionError);
  EXPECT_THROW(bobSide.open(box, otherNonce), DecryptionError);
  EXPECT_THROW(NaclBox(Bytes(32, 0), ed25519SecretToX25519(bob)), ArgumentError);  // low-order key

  EXPECT_THROW(naclBoxSeal(message, Bytes(12, 0), ed25519PublicToX25519(bob.publicKey()), ed25519SecretToX25519(alice)),
               ArgumentError);
}

}  // namespace
}  // namespace qm::crypto
