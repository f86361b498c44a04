// The primitives as the peer sessions use them, against the published
// vectors: RFC 7748 (X25519), RFC 8032 (Ed25519), RFC 5869 (HKDF-SHA-256),
// RFC 4231 (HMAC-SHA-256) and NIST SP 800-38A (AES-256-CBC, here with
// PKCS#7 padding); and the Ed25519-to-X25519 map against the crypto
// layer's own conversion.

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/cipher.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/hash.h"
#include "relay/double_ratchet/ed_public_to_x25519.h"
#include "relay/double_ratchet/exceptions.h"
#include "relay/double_ratchet/keys.h"
#include "relay/double_ratchet/ratchet.h"

namespace qm::double_ratchet {
namespace {

using crypto::Bytes;
using crypto::fromHex;
using crypto::toHex;

std::string hexRange(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) out += toHex(Bytes{static_cast<std::uint8_t>(i)});
  return out;
}

std::string repeatHex(const char* byte, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += byte;
  return out;
}

// RFC 7748, section 5.2: single scalar multiplications.
TEST(PrimitivesTest, X25519Rfc7748ScalarMultiplication) {
  struct Case {
    const char* name;
    const char* scalar;
    const char* u;
    const char* output;
  };
  const Case cases[] = {
      {"first vector", "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // The u-coordinate's top bit is set; X25519 ignores it.
      {"second vector", "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Case& c : cases) {
    const DhKeyPair pair = DhKeyPair::fromPrivate(fromHex(c.scalar));
    EXPECT_EQ(toHex(pair.agree(DhPublicKey(fromHex(c.u))).view()), c.output) << c.name;
  }
}

// RFC 7748, section 5.2: k and u start as 9; each round k, u = X25519(k, u), k.
TEST(PrimitivesTest, X25519Rfc7748Iterations) {
  Bytes k = fromHex("0900000000000000000000000000000000000000000000000000000000000000");
  Bytes u = k;
  for (int round = 1; round <= 1000; ++round) {
    Bytes next = crypto::toBytes(DhKeyPair::fromPrivate(k).agree(DhPublicKey(u)).view());
    u = k;
    k = next;
    if (round == 1) {
      EXPECT_EQ(toHex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(toHex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// RFC 7748, section 6.1: both public keys and the shared secret.
TEST(PrimitivesTest, X25519Rfc7748DiffieHellman) {
  const DhKeyPair alice = DhKeyPair::fromPrivate(fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  const DhKeyPair bob = DhKeyPair::fromPrivate(fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  EXPECT_EQ(toHex(alice.publicKey().bytes()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(toHex(bob.publicKey().bytes()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(toHex(alice.agree(bob.publicKey()).view()), shared);
  EXPECT_EQ(toHex(bob.agree(alice.publicKey()).view()), shared);
}

struct Rfc8032Case {
  const char* name;
  const char* secret;
  const char* publicKey;
  std::string message;
  const char* signature;
};

std::vector<Rfc8032Case> rfc8032Cases() {
  return {
      {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
       "24655141438e7a100b"},
      {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
       "eeb00d291612bb0c00"},
      {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
       "8dc027beceea1ec40a"},
      {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
       "0e2a9ac94fa54ca49f",
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac1"
       "7ad9bef1177331a704"},
  };
}

// RFC 8032, section 7.1, through identities: the seed gives the published
// public key, signing gives the published signature, and it verifies.
TEST(PrimitivesTest, Ed25519Rfc8032ThroughIdentities) {
  for (const Rfc8032Case& c : rfc8032Cases()) {
    const IdentityKeyPair identity = IdentityKeyPair::fromSeed(fromHex(c.secret));
    const Bytes message = fromHex(c.message);
    EXPECT_EQ(toHex(identity.identityKey().bytes()), c.publicKey) << c.name;
    EXPECT_EQ(toHex(identity.sign(message)), c.signature) << c.name;
    const IdentityKey key(fromHex(c.publicKey));
    EXPECT_TRUE(key.verify(message, fromHex(c.signature))) << c.name;
    Bytes altered = fromHex(c.signature);
    altered[0] ^= 1;
    EXPECT_FALSE(key.verify(message, altered)) << c.name;
  }
}

TEST(PrimitivesTest, HkdfRfc5869) {
  struct Case {
    const char* name;
    std::string ikm, salt, info;
    std::size_t length;
    const char* prk;
    const char* okm;
  };
  const Case cases[] = {
      {"A.1", repeatHex("0b", 22), "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.2", hexRange(0x00, 0x50), hexRange(0x60, 0xb0), hexRange(0xb0, 0x100), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f0"
       "9b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      // An empty salt is as good as 32 zero bytes, the salt the message keys use.
      {"A.3", repeatHex("0b", 22), "", "", 42, "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    const Bytes ikm = fromHex(c.ikm), salt = fromHex(c.salt), info = fromHex(c.info);
    EXPECT_EQ(toHex(hmacSha256(salt, ikm)), c.prk) << c.name;
    EXPECT_EQ(toHex(hkdf(ikm, info, c.length, salt).view()), c.okm) << c.name;
    if (salt.empty()) {
      EXPECT_EQ(toHex(hkdf(ikm, info, c.length, Bytes(32, 0)).view()), c.okm) << c.name;
    }
  }
}

TEST(PrimitivesTest, HmacSha256Rfc4231) {
  auto text = [](std::string_view s) { return toHex(crypto::textBytes(s)); };
  struct Case {
    const char* name;
    std::string key, data;
    const char* tag;  // test case 5 publishes the first 128 bits only
  };
  const Case cases[] = {
      {"4.2", repeatHex("0b", 20), text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"4.3", text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"4.4", repeatHex("aa", 20), repeatHex("dd", 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4.5", hexRange(1, 26), repeatHex("cd", 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"4.6", repeatHex("0c", 20), text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {"4.7", repeatHex("aa", 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"4.8", repeatHex("aa", 131),
       text("This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
            "hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    const std::string tag = toHex(hmacSha256(fromHex(c.key), fromHex(c.data)));
    EXPECT_EQ(tag.substr(0, std::string(c.tag).size()), c.tag) << c.name;
  }
}

// SP 800-38A, F.2.5 and F.2.6 (CBC-AES256). The published four blocks come
// first; PKCS#7 then adds a whole block of padding, which decryption removes.
TEST(PrimitivesTest, AesCbcSp80038aWithPadding) {
  const Bytes key = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plaintext = fromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b"
      "17ad2b417be66c3710");
  const std::string published =
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9"
      "fcda6c19078c6a9d1b";
  const Bytes sealed = crypto::aes256CbcEncrypt(key, iv, plaintext);
  ASSERT_EQ(sealed.size(), 80u);
  EXPECT_EQ(toHex(crypto::ByteView(sealed).first(64)), published);
  EXPECT_EQ(crypto::aes256CbcDecrypt(key, iv, sealed), plaintext);
  // Without the padding block the last plaintext block (ending 0x10) is not
  // valid padding.
  EXPECT_THROW(crypto::aes256CbcDecrypt(key, iv, fromHex(published)), crypto::DecryptionError);
}

TEST(PrimitivesTest, EdToX25519MatchesTheCryptoLayer) {
  for (const Rfc8032Case& c : rfc8032Cases()) {
    const Bytes key = fromHex(c.publicKey);
    EXPECT_EQ(edPublicToX25519(key), crypto::ed25519PublicToX25519(key)) << c.name;
  }
  for (int i = 0; i < 1000; ++i) {
    const crypto::Ed25519KeyPair pair = crypto::Ed25519KeyPair::generate();
    ASSERT_EQ(edPublicToX25519(pair.publicKey()), crypto::ed25519PublicToX25519(pair.publicKey()))
        << "key " << toHex(pair.publicKey());
  }
}

// p = 2^255 - 19, little-endian, with a value added to its lowest byte.
Bytes nearP(int add) {
  Bytes p(32, 0xff);
  p[31] = 0x7f;
  p[0] = static_cast<std::uint8_t>(0xed + add);
  return p;
}

TEST(PrimitivesTest, EdToX25519Failures) {
  Bytes neutral(32, 0);
  neutral[0] = 1;
  Bytes neutralWithSign = neutral;
  neutralWithSign[31] = 0x80;
  // y = 2: (4 - 1) / (4d + 1) is not a square modulo p.
  Bytes two(32, 0);
  two[0] = 2;
  struct Case {
    const char* name;
    Bytes key;
    const char* text;
  };
  const Case cases[] = {
      {"31 bytes", Bytes(31, 0), "an Ed25519 key is 32 bytes"},
      {"33 bytes", Bytes(33, 0), "an Ed25519 key is 32 bytes"},
      {"y = 1, the neutral point", neutral, "not an Ed25519 key"},
      {"y = 1 with the sign bit", neutralWithSign, "not an Ed25519 key"},
      {"y = p", nearP(0), "not an Ed25519 key"},
      {"y = p + 1", nearP(1), "not an Ed25519 key"},
      {"y = 2, no point", two, "not a point on Ed25519"},
  };
  for (const Case& c : cases) {
    try {
      edPublicToX25519(c.key);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const InvalidKeyException& e) {
      EXPECT_EQ(e.text(), c.text) << c.name;
    }
  }
  // y = p - 1 (x = 0, a point of order 2) maps to u = 0; the agreement
  // refuses it later as a low-order key.
  EXPECT_EQ(edPublicToX25519(nearP(-1)), crypto::Bytes32{});
  // y = 0 is the point of order 4 with x^2 = -1, a square: u = 1.
  crypto::Bytes32 one{};
  one[0] = 1;
  EXPECT_EQ(edPublicToX25519(Bytes(32, 0)), one);
}

TEST(PrimitivesTest, EdToX25519IgnoresTheSignBit) {
  const crypto::Ed25519KeyPair pair = crypto::Ed25519KeyPair::generate();
  Bytes flipped = crypto::toBytes(pair.publicKey());
  flipped[31] ^= 0x80;
  EXPECT_EQ(edPublicToX25519(flipped), edPublicToX25519(pair.publicKey()));
  EXPECT_EQ(IdentityKey(flipped).dh(), IdentityKey(pair.publicKey()).dh());
}

}  // namespace
}  // namespace qm::double_ratchet
