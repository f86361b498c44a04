#include "platform/crypto/ecdsa.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/hash.h"
#include "platform/crypto/vectors_for_test.h"
#include "platform/log/errors.h"

namespace qm::crypto {
namespace {

using test::caseName;
using test::hexField;

// Strict DER, then verification of SHA-256(msg); with `requireLowS` a high S
// is refused as Bitcoin's malleability rule asks.
bool wycheproofAccepts(const PublicKey& key, ByteView msg, ByteView der, bool requireLowS) {
  auto sig = EcdsaSignature::tryFromDer(der);
  if (!sig) return false;
  if (requireLowS && !sig->isLowS()) return false;
  return ecdsaVerify(key, sha256(msg), *sig);
}

void runWycheproofEcdsa(const char* file, bool requireLowS) {
  const auto vectors = test::loadVectors(file);
  int valid = 0, invalid = 0;
  for (const auto& group : vectors.at("testGroups")) {
    ASSERT_EQ(group.at("sha"), "SHA-256");
    const PublicKey key = PublicKey::fromHex(group.at("publicKey").at("uncompressed").get<std::string>());
    for (const auto& t : group.at("tests")) {
      const std::string result = t.at("result");
      // Neither file has "acceptable" cases; should one appear, it must be
      // decided here rather than pass unnoticed.
      ASSERT_NE(result, "acceptable") << file << " " << caseName(t);
      const bool accepted = wycheproofAccepts(key, hexField(t, "msg"), hexField(t, "sig"), requireLowS);
      EXPECT_EQ(accepted, result == "valid") << file << " " << caseName(t);
      (result == "valid" ? valid : invalid)++;
    }
  }
  EXPECT_GT(valid, 100);
  EXPECT_GT(invalid, 100);
}

TEST(EcdsaTest, WycheproofSecp256k1Sha256) {
  runWycheproofEcdsa("wycheproof/ecdsa_secp256k1_sha256_test.json", /*requireLowS=*/false);
}

TEST(EcdsaTest, WycheproofSecp256k1Sha256Bitcoin) {
  runWycheproofEcdsa("wycheproof/ecdsa_secp256k1_sha256_bitcoin_test.json", /*requireLowS=*/true);
}

TEST(EcdsaTest, DeterministicRfc6979Signature) {
  // Key 1 over SHA-256("Satoshi Nakamoto"), a widely published RFC 6979 case.
  const PrivateKey key = PrivateKey::fromHex(std::string(63, '0') + "1");
  const Bytes32 digest = sha256(textBytes("Satoshi Nakamoto"));
  const EcdsaSignature sig = ecdsaSign(key, digest);
  EXPECT_EQ(toHex(sig.r()), "934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3d8");
  EXPECT_EQ(toHex(sig.s()), "2442ce9d2b916064108014783e923ec36b49743e2ffa1c4496f01a512aafd9e5");
  EXPECT_EQ(ecdsaSign(key, digest), sig);
  EXPECT_TRUE(sig.isLowS());
  EXPECT_TRUE(ecdsaVerify(key.publicKey(), digest, sig));
  Bytes32 other = digest;
  other[0] ^= 1;
  EXPECT_FALSE(ecdsaVerify(key.publicKey(), other, sig));
  EXPECT_FALSE(ecdsaVerify(PrivateKey::generate().publicKey(), digest, sig));
}

TEST(EcdsaTest, HighSVerifiesAfterNormalising) {
  const PrivateKey key = PrivateKey::generate();
  const Bytes32 digest = sha256(textBytes("high s"));
  const EcdsaSignature low = ecdsaSign(key, digest);
  // s' = n - s: the same signature in its malleated form.
  const Bytes32 highS = negateModN(low.s());
  const EcdsaSignature high = EcdsaSignature::fromCompact(concat({low.r(), highS}));
  EXPECT_FALSE(high.isLowS());
  EXPECT_EQ(high.normalized(), low);
  EXPECT_EQ(low.normalized(), low);
  EXPECT_TRUE(ecdsaVerify(key.publicKey(), digest, high));
  // Its DER form parses strictly (low S is a separate rule).
  EXPECT_EQ(EcdsaSignature::fromDer(high.toDer()), high);
}

TEST(EcdsaTest, DerRoundTripAndShortestForm) {
  const PrivateKey key = PrivateKey::generate();
  for (int i = 0; i < 20; ++i) {
    const EcdsaSignature sig = ecdsaSign(key, sha256(textBytes(std::to_string(i))));
    const Bytes der = sig.toDer();
    EXPECT_TRUE(EcdsaSignature::isStrictDer(der)) << toHex(der);
    EXPECT_EQ(EcdsaSignature::fromDer(der), sig);
    EXPECT_EQ(EcdsaSignature::fromDerLax(der), sig);
  }
  // r = 1, s = 1.
  const EcdsaSignature small = EcdsaSignature::fromCompact(concat({Bytes(31, 0), Bytes{1}, Bytes(31, 0), Bytes{1}}));
  EXPECT_EQ(toHex(small.toDer()), "3006020101020101");
}

TEST(EcdsaTest, StrictDerRefusesNonDerForms) {
  // A valid base signature: r = 0x00ff.. (needs its zero pad), s = 0x01.
  const std::string r33 = "022100ff" + std::string(62, '1');
  const std::string goodHex = "3026" + r33 + "020101";
  ASSERT_TRUE(EcdsaSignature::isStrictDer(fromHex(goodHex)));
  ASSERT_TRUE(EcdsaSignature::tryFromDer(fromHex(goodHex)).has_value());
  // The lax reader takes what pre-BIP-66 software took: it ignores the outer
  // length and the sign bit, and reads an empty integer as zero (which never
  // verifies).
  struct Case {
    const char* why;
    std::string hex;
    bool laxAccepts;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"not a sequence", "3106020101020101", false},
      {"sequence length too long", "3007020101020101", true},
      {"sequence length too short", "3005020101020101", true},
      {"long-form sequence length", "308106020101020101", true},
      {"trailing byte", "300602010102010100", true},
      {"sighash byte left on", "300602010102010101", true},
      {"r not an integer", "3006030101020101", false},
      {"s not an integer", "3006020101030101", false},
      {"zero-length r", "30050200020101", true},
      {"zero-length s", "30050201010200", true},
      {"negative r", "3006020181020101", true},
      {"negative s", "3006020101020181", true},
      {"r padded with a needless zero", "300702020001020101", true},
      {"s padded with a needless zero", "300702010102020001", true},
      {"long-form r length", "30070281010102" "0101", true},
      {"r length past the end", "3006020501020101", false},
  };
  for (const Case& c : cases) {
    const Bytes der = fromHex(c.hex);
    EXPECT_FALSE(EcdsaSignature::isStrictDer(der)) << c.why;
    EXPECT_FALSE(EcdsaSignature::tryFromDer(der).has_value()) << c.why;
    EXPECT_THROW(EcdsaSignature::fromDer(der), FormatError) << c.why;
    if (c.laxAccepts) {
      EXPECT_NO_THROW(EcdsaSignature::fromDerLax(der)) << c.why;
    } else {
      EXPECT_THROW(EcdsaSignature::fromDerLax(der), FormatError) << c.why;
    }
  }
}

TEST(EcdsaTest, LaxDerReadsWhatOldSignersWrote) {
  const PrivateKey key = PrivateKey::generate();
  const Bytes32 digest = sha256(textBytes("legacy"));
  const EcdsaSignature sig = ecdsaSign(key, digest);
  const Bytes r = toBytes(sig.r()), s = toBytes(sig.s());
  // Both integers zero-padded to 33 bytes, and a long-form outer length.
  Bytes padded = {0x30, 0x81, 0x46, 0x02, 0x21, 0x00};
  padded.insert(padded.end(), r.begin(), r.end());
  padded.insert(padded.end(), {0x02, 0x21, 0x00});
  padded.insert(padded.end(), s.begin(), s.end());
  EXPECT_FALSE(EcdsaSignature::isStrictDer(padded));
  const EcdsaSignature lax = EcdsaSignature::fromDerLax(padded);
  EXPECT_EQ(lax, sig);
  EXPECT_TRUE(ecdsaVerify(key.publicKey(), digest, lax));

  // An integer too large for 32 bytes reads as a signature that never verifies.
  Bytes huge = {0x30, 0x26, 0x02, 0x21, 0x01};
  huge.insert(huge.end(), r.begin(), r.end());
  huge.insert(huge.end(), {0x02, 0x01, 0x01});
  EXPECT_FALSE(ecdsaVerify(key.publicKey(), digest, EcdsaSignature::fromDerLax(huge)));
}

TEST(EcdsaTest, CompactFormChecksRange) {
  EXPECT_THROW(EcdsaSignature::fromCompact(Bytes(63, 1)), ArgumentError);
  EXPECT_THROW(EcdsaSignature::fromCompact(concat({curveOrder(), Bytes(32, 1)})), ArgumentError);
  EXPECT_THROW(EcdsaSignature::fromCompact(concat({Bytes(32, 1), curveOrder()})), ArgumentError);
}

TEST(EcdsaTest, RecoveredKeyIsTheSigners) {
  for (int i = 0; i < 8; ++i) {
    const PrivateKey key = PrivateKey::generate();
    const Bytes32 digest = sha256(textBytes("recover " + std::to_string(i)));
    const RecoverableSignature rec = ecdsaSignRecoverable(key, digest);
    EXPECT_EQ(rec.signature, ecdsaSign(key, digest));  // same RFC 6979 nonce
    const auto recovered = ecdsaRecover(digest, rec);
    ASSERT_TRUE(recovered.has_value());
    EXPECT_EQ(*recovered, key.publicKey());

    // Through the 65-byte form, with the compression flag kept.
    for (bool compressed : {true, false}) {
      bool flag = !compressed;
      const RecoverableSignature back = RecoverableSignature::fromCompact65(rec.toCompact65(compressed), &flag);
      EXPECT_EQ(flag, compressed);
      EXPECT_EQ(back.recoveryId, rec.recoveryId);
      EXPECT_EQ(ecdsaRecover(digest, back), key.publicKey());
    }

    // A different digest or id recovers some other key, or none.
    Bytes32 other = digest;
    other[31] ^= 0x80;
    const auto wrong = ecdsaRecover(other, rec);
    EXPECT_TRUE(!wrong.has_value() || !(*wrong == key.publicKey()));
    RecoverableSignature badId = rec;
    badId.recoveryId = 4;
    EXPECT_FALSE(ecdsaRecover(digest, badId).has_value());
  }
  EXPECT_THROW(RecoverableSignature::fromCompact65(Bytes(65, 0), nullptr), ArgumentError);  // header 0
  EXPECT_THROW(RecoverableSignature::fromCompact65(Bytes(64, 27), nullptr), ArgumentError);
}

// The published signature vector: a DER signature over SHA-256 of a message by
// a key derived from the "anyone" key.
TEST(EcdsaTest, PublishedSignatureVectorVerifies) {
  const auto v = test::loadVectors("brc/brc3_signature.json");
  const PrivateKey anyone = PrivateKey::fromHex(v.at("verifierIdentityPrivateKey").get<std::string>());
  const PublicKey signer = PublicKey::fromHex(v.at("signerIdentityPublicKey").get<std::string>());
  const Bytes32 tweak = hmacSha256(ecdhPoint(anyone, signer).compressed(), textBytes("2-brc3 test-42"));
  const PublicKey child = signer.addTweakModN(tweak);
  const EcdsaSignature sig = EcdsaSignature::fromDer(fromHex(v.at("signatureDerHex").get<std::string>()));
  EXPECT_TRUE(ecdsaVerify(child, sha256(textBytes(v.at("message").get<std::string>())), sig));
}

}  // namespace
}  // namespace qm::crypto
