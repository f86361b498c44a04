#include "platform/crypto/cipher.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/crypto/random.h"
#include "platform/crypto/vectors_for_test.h"

namespace qm::crypto {
namespace {

using test::caseName;
using test::hexField;

using AeadOpen = std::function<Bytes(ByteView key, ByteView iv, ByteView ctAndTag, ByteView aad)>;
using AeadSeal = std::function<Bytes(ByteView key, ByteView iv, ByteView pt, ByteView aad)>;

// Runs an AEAD file. Groups whose key size the system never uses are skipped:
// only 256-bit keys are supported (AES-256 and ChaCha20 alone are needed).
void runWycheproofAead(const char* file, const AeadSeal& seal, const AeadOpen& open) {
  const auto vectors = test::loadVectors(file);
  int checked = 0;
  for (const auto& group : vectors.at("testGroups")) {
    if (group.at("keySize") != 256) continue;  // AES-128/192: not supported (see above)
    ASSERT_EQ(group.at("tagSize"), 128);
    for (const auto& t : group.at("tests")) {
      ASSERT_NE(t.at("result"), "acceptable") << caseName(t);
      const Bytes key = hexField(t, "key"), iv = hexField(t, "iv"), aad = hexField(t, "aad");
      const Bytes msg = hexField(t, "msg");
      const Bytes sealed = concat({hexField(t, "ct"), hexField(t, "tag")});
      if (iv.size() > kAesGcmMaxIvSize && t.at("result") == "valid") {
        // One AES-GCM case uses a 257-byte IV, beyond what OpenSSL (and so
        // this layer) accepts; the system's IVs are 12 and 32 bytes.
        EXPECT_THROW(seal(key, iv, msg, aad), ArgumentError) << caseName(t);
        continue;
      }
      ++checked;
      if (t.at("result") == "valid") {
        EXPECT_EQ(toHex(open(key, iv, sealed, aad)), toHex(msg)) << file << " " << caseName(t);
        EXPECT_EQ(toHex(seal(key, iv, msg, aad)), toHex(sealed)) << file << " " << caseName(t);
      } else {
        // Refused either for its IV (ArgumentError) or for its tag (DecryptionError).
        bool refused = false;
        try {
          open(key, iv, sealed, aad);
        } catch (const DecryptionError&) {
          refused = true;
        } catch (const ArgumentError&) {
          refused = true;
        }
        EXPECT_TRUE(refused) << file << " " << caseName(t);
      }
    }
  }
  EXPECT_GT(checked, 100);
}

TEST(CipherTest, WycheproofAesGcm) {
  runWycheproofAead("wycheproof/aes_gcm_test.json", aes256GcmEncrypt, aes256GcmDecrypt);
}

TEST(CipherTest, WycheproofChaCha20Poly1305IntoABufferInPlaceAndApart) {
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "apart");
    const AeadSeal seal = [inPlace](ByteView key, ByteView nonce, ByteView pt, ByteView aad) {
      Bytes buffer(pt.begin(), pt.end());
      buffer.resize(pt.size() + kChaChaPolyTagSize);
      if (inPlace) {
        chacha20Poly1305EncryptInto(key, nonce, ByteView(buffer).first(pt.size()), aad, buffer);
      } else {
        chacha20Poly1305EncryptInto(key, nonce, pt, aad, buffer);
      }
      return buffer;
    };
    const AeadOpen open = [inPlace](ByteView key, ByteView nonce, ByteView sealed, ByteView aad) {
      if (sealed.size() < kChaChaPolyTagSize) throw DecryptionError("short");
      Bytes buffer(sealed.begin(), sealed.end());
      Bytes apart(sealed.size() - kChaChaPolyTagSize);
      const std::span<uint8_t> out =
          inPlace ? std::span<uint8_t>(buffer).first(sealed.size() - kChaChaPolyTagSize) : std::span<uint8_t>(apart);
      const std::size_t n = chacha20Poly1305DecryptInto(key, nonce, buffer, aad, out);
      return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    };
    runWycheproofAead("wycheproof/chacha20_poly1305_test.json", seal, open);
  }
}

TEST(CipherTest, OpeningIntoABufferWipesItWhenTheMessageDoesNotOpen) {
  const Bytes key(32, 3);
  const Bytes nonce(12, 4);
  Bytes sealed = chacha20Poly1305Encrypt(key, nonce, Bytes(100, 0x77));
  sealed.back() ^= 1;
  Bytes out(100, 0xEE);
  EXPECT_THROW(chacha20Poly1305DecryptInto(key, nonce, sealed, {}, out), DecryptionError);
  EXPECT_EQ(out, Bytes(100, 0));
  // Wrong sizes and overlaps other than in place are refused.
  Bytes small(99);
  EXPECT_THROW(chacha20Poly1305DecryptInto(key, nonce, sealed, {}, small), ArgumentError);
  Bytes buffer(132);
  EXPECT_THROW(chacha20Poly1305EncryptInto(key, nonce, ByteView(buffer).subspan(0, 100),
                                           {}, std::span<uint8_t>(buffer).subspan(16, 116)),
               ArgumentError);
}

TEST(CipherTest, WycheproofChaCha20Poly1305) {
  runWycheproofAead("wycheproof/chacha20_poly1305_test.json", chacha20Poly1305Encrypt, chacha20Poly1305Decrypt);
}

TEST(CipherTest, WycheproofAesCbcPkcs7) {
  const auto vectors = test::loadVectors("wycheproof/aes_cbc_pkcs5_test.json");
  int checked = 0;
  for (const auto& group : vectors.at("testGroups")) {
    if (group.at("keySize") != 256) continue;  // AES-128/192: not supported, not needed
    for (const auto& t : group.at("tests")) {
      const Bytes key = hexField(t, "key"), iv = hexField(t, "iv"), ct = hexField(t, "ct");
      ++checked;
      if (t.at("result") == "valid") {
        EXPECT_EQ(toHex(aes256CbcDecrypt(key, iv, ct)), t.at("msg").get<std::string>()) << caseName(t);
        EXPECT_EQ(toHex(aes256CbcEncrypt(key, iv, hexField(t, "msg"))), toHex(ct)) << caseName(t);
      } else {
        EXPECT_THROW(aes256CbcDecrypt(key, iv, ct), DecryptionError) << caseName(t);
      }
    }
  }
  EXPECT_GT(checked, 50);
}

TEST(CipherTest, GcmWithThe32ByteIvOfEncryptedMessages) {
  const Bytes key = secureRandomBytes(32), iv = secureRandomBytes(32);
  for (std::size_t size : {0, 1, 15, 16, 17, 1000}) {
    const Bytes plain = secureRandomBytes(size);
    const Bytes sealed = aes256GcmEncrypt(key, iv, plain);
    ASSERT_EQ(sealed.size(), size + kAesGcmTagSize);
    EXPECT_EQ(aes256GcmDecrypt(key, iv, sealed), plain);
  }
}

TEST(CipherTest, AnyAlteredByteFailsAuthentication) {
  const Bytes key = secureRandomBytes(32), iv = secureRandomBytes(12), aad = toBytes(textBytes("header"));
  const Bytes plain = toBytes(textBytes("attack at dawn"));
  struct Aead {
    const char* name;
    AeadSeal seal;
    AeadOpen open;
  };
  const Aead aeads[] = {{"AES-256-GCM", aes256GcmEncrypt, aes256GcmDecrypt},
                        {"ChaCha20-Poly1305", chacha20Poly1305Encrypt, chacha20Poly1305Decrypt}};
  for (const Aead& a : aeads) {
    const Bytes sealed = a.seal(key, iv, plain, aad);
    for (std::size_t i = 0; i < sealed.size(); ++i) {
      Bytes altered = sealed;
      altered[i] ^= 0x01;
      EXPECT_THROW(a.open(key, iv, altered, aad), DecryptionError) << a.name << " byte " << i;
    }
    Bytes otherKey = key;
    otherKey[0] ^= 1;
    EXPECT_THROW(a.open(otherKey, iv, sealed, aad), DecryptionError) << a.name;
    EXPECT_THROW(a.open(key, iv, sealed, textBytes("other")), DecryptionError) << a.name;
    EXPECT_THROW(a.open(key, iv, ByteView(sealed).first(sealed.size() - 1), aad), DecryptionError) << a.name;
    EXPECT_THROW(a.open(key, iv, ByteView(sealed).first(15), aad), DecryptionError) << a.name;
    // The error says what happened.
    try {
      a.open(otherKey, iv, sealed, aad);
    } catch (const DecryptionError& e) {
      EXPECT_EQ(e.toString(), "DecryptionError: Authentication failed: wrong key or altered data");
    }
  }
}

TEST(CipherTest, WrongKeyOrNonceLengthsAreArgumentErrors) {
  const Bytes key = secureRandomBytes(32);
  EXPECT_THROW(aes256GcmEncrypt(Bytes(16, 0), Bytes(12, 0), {}), ArgumentError);
  EXPECT_THROW(aes256GcmEncrypt(key, {}, {}), ArgumentError);
  EXPECT_THROW(aes256GcmDecrypt(key, {}, Bytes(16, 0)), ArgumentError);
  EXPECT_THROW(chacha20Poly1305Encrypt(key, Bytes(8, 0), {}), ArgumentError);
  EXPECT_THROW(aes256CbcEncrypt(key, Bytes(12, 0), {}), ArgumentError);
  EXPECT_THROW(aes256CbcDecrypt(Bytes(24, 0), Bytes(16, 0), Bytes(16, 0)), ArgumentError);
}

TEST(CipherTest, CbcPaddingAndBlockChecks) {
  const Bytes key = secureRandomBytes(32), iv = secureRandomBytes(16);
  for (std::size_t size : {0, 1, 15, 16, 31, 32}) {
    const Bytes plain = secureRandomBytes(size);
    const Bytes ct = aes256CbcEncrypt(key, iv, plain);
    EXPECT_EQ(ct.size(), (size / 16 + 1) * 16);  // a full block of padding when aligned
    EXPECT_EQ(aes256CbcDecrypt(key, iv, ct), plain);
  }
  EXPECT_THROW(aes256CbcDecrypt(key, iv, {}), DecryptionError);
  EXPECT_THROW(aes256CbcDecrypt(key, iv, Bytes(17, 0)), DecryptionError);
}

}  // namespace
}  // namespace qm::crypto
