#include "platform/crypto/hash.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/openssl_util.h"
#include "platform/crypto/vectors_for_test.h"
#include "platform/log/errors.h"

namespace qm::crypto {
namespace {

using test::caseName;
using test::hexField;
using test::loadVectors;

TEST(HashTest, KnownDigests) {
  EXPECT_EQ(toHex(sha256(textBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(toHex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(toHex(sha256d(textBytes("hello"))), "9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50");
  EXPECT_EQ(toHex(sha512(textBytes("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
            "454d4423643ce80e2a9ac94fa54ca49f");
  // Bitcoin's HASH160 of the generator's compressed encoding (address of the key 1).
  EXPECT_EQ(toHex(hash160(fromHex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"))),
            "751e76e8199196d454941c45d1b3a323f1433bd6");
}

// The published RIPEMD-160 test suite, through both the library path and the
// portable fallback.
std::string repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

TEST(HashTest, Ripemd160Vectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
      {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
      {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
      {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "b0e20b6e3116640286ed3a87a5713079b21f5189"},
      {repeat("1234567890", 8),
       "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
      {repeat("a", 1000000), "52783243c1697bdbe16d37f97f68f08325dc1528"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toHex(ripemd160(textBytes(c.input))), c.digest) << c.input.substr(0, 20);
    EXPECT_EQ(toHex(detail::ripemd160Portable(textBytes(c.input))), c.digest) << c.input.substr(0, 20);
  }
}

// Padding boundaries (55, 56, 63, 64 bytes...) are where a hand-written
// compression loop goes wrong.
TEST(HashTest, Ripemd160PortableMatchesLibraryAtEveryLength) {
  Bytes data;
  for (int len = 0; len <= 200; ++len) {
    EXPECT_EQ(detail::ripemd160Portable(data), ripemd160(data)) << "length " << len;
    data.push_back(static_cast<uint8_t>(len * 7 + 3));
  }
}

TEST(HashTest, IncrementalSha256MatchesOneShotAtEverySplit) {
  Bytes data;
  for (int i = 0; i < 150; ++i) data.push_back(static_cast<uint8_t>(i));
  const Bytes32 expected = sha256(data);
  Sha256Hasher hasher;
  for (std::size_t split = 0; split <= data.size(); split += 7) {
    hasher.update(ByteView(data).first(split)).update(ByteView(data).subspan(split));
    EXPECT_EQ(hasher.finish(), expected) << "split " << split;
  }
}

TEST(HashTest, IncrementalSha256HelpersAndCopies) {
  Sha256Hasher hasher;
  hasher.update(uint8_t{0x01}).updateLE32(0x04030201).updateLE64(0x0c0b0a0908070605ULL);
  Sha256Hasher copy = hasher;  // the running state, not a fresh hasher
  hasher.update(textBytes("tail"));
  copy.update(textBytes("tail"));
  const Bytes expectedInput = concat({fromHex("01010203040506" "0708090a0b0c"), textBytes("tail")});
  EXPECT_EQ(copy.finish(), sha256(expectedInput));
  EXPECT_EQ(hasher.finishDouble(), sha256d(expectedInput));
  // finish() resets the hasher.
  EXPECT_EQ(hasher.finish(), sha256({}));
}

TEST(HashTest, IncrementalHmacMatchesOneShot) {
  const Bytes key = fromHex("0b0b0b0b");
  HmacSha256 mac(key);
  mac.update(textBytes("Hi ")).update(textBytes("There"));
  EXPECT_EQ(mac.finish(), hmacSha256(key, textBytes("Hi There")));
  HmacSha256 emptyKey({});
  EXPECT_EQ(emptyKey.update(textBytes("x")).finish(), hmacSha256({}, textBytes("x")));
}

// The MAC of parts equals the MAC of the parts joined, wherever they are
// split, with short, block-long and longer keys.
TEST(HashTest, HmacOfPartsMatchesTheJoinedInput) {
  Bytes data(150);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  const ByteView all(data);
  for (std::size_t keySize : {0, 20, 64, 65, 131}) {
    const Bytes key(keySize, 0xaa);
    const Bytes32 whole = hmacSha256(key, all);
    HmacSha256 incremental(key);
    EXPECT_EQ(incremental.update(all).finish(), whole) << keySize;
    for (std::size_t split : {0, 1, 64, 149, 150}) {
      EXPECT_EQ(hmacSha256(key, {all.first(split), all.subspan(split)}), whole) << keySize << " at " << split;
    }
    EXPECT_EQ(hmacSha256(key, {all.first(10), {}, all.subspan(10, 90), all.subspan(100)}), whole) << keySize;
  }
}

template <typename Mac>
void runWycheproofHmac(const char* file, Mac mac) {
  const auto vectors = loadVectors(file);
  for (const auto& group : vectors.at("testGroups")) {
    const std::size_t tagBytes = group.at("tagSize").get<std::size_t>() / 8;
    for (const auto& t : group.at("tests")) {
      const auto full = mac(hexField(t, "key"), hexField(t, "msg"));
      const Bytes expected = hexField(t, "tag");
      // Truncated tags are compared on their length; a tag of another length
      // never matches.
      const bool matches = expected.size() == tagBytes &&
                           constantTimeEqual(ByteView(full).first(tagBytes), expected);
      EXPECT_EQ(matches, t.at("result") == "valid") << file << " " << caseName(t);
    }
  }
}

TEST(HashTest, WycheproofHmacSha256) {
  runWycheproofHmac("wycheproof/hmac_sha256_test.json", [](ByteView k, ByteView m) { return hmacSha256(k, m); });
}

TEST(HashTest, WycheproofHmacSha512) {
  runWycheproofHmac("wycheproof/hmac_sha512_test.json", [](ByteView k, ByteView m) { return hmacSha512(k, m); });
}

TEST(HashTest, WycheproofHkdfSha256) {
  const auto vectors = loadVectors("wycheproof/hkdf_sha256_test.json");
  for (const auto& group : vectors.at("testGroups")) {
    for (const auto& t : group.at("tests")) {
      const std::size_t size = t.at("size").get<std::size_t>();
      if (t.at("result") == "valid") {
        const SecretBytes okm = hkdfSha256(hexField(t, "ikm"), hexField(t, "salt"), hexField(t, "info"), size);
        EXPECT_EQ(toHex(okm.view()), t.at("okm").get<std::string>()) << caseName(t);
      } else {
        // The invalid cases ask for more output than HKDF-SHA-256 can give.
        EXPECT_THROW(hkdfSha256(hexField(t, "ikm"), hexField(t, "salt"), hexField(t, "info"), size), ArgumentError)
            << caseName(t);
      }
    }
  }
}

TEST(HashTest, HkdfHalvesComposeToTheWhole) {
  const Bytes ikm = fromHex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  const Bytes salt = fromHex("000102030405060708090a0b0c");
  const Bytes info = fromHex("f0f1f2f3f4f5f6f7f8f9");
  const Bytes32 prk = hkdfSha256Extract(salt, ikm);
  EXPECT_EQ(toHex(prk), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  EXPECT_EQ(hkdfSha256Expand(prk, info, 42), hkdfSha256(ikm, salt, info, 42));
  EXPECT_EQ(hkdfSha256(ikm, salt, info, 0).size(), 0u);
}

TEST(HashTest, Pbkdf2) {
  // RFC 7914, section 11 (PBKDF2-HMAC-SHA256, one iteration).
  EXPECT_EQ(toHex(pbkdf2HmacSha256(textBytes("passwd"), textBytes("salt"), 1, 64).view()),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  EXPECT_THROW(pbkdf2HmacSha512(textBytes("p"), textBytes("s"), 0, 64), ArgumentError);
  EXPECT_THROW(pbkdf2HmacSha256(textBytes("p"), textBytes("s"), 0x80000000u, 32), ArgumentError);
  EXPECT_EQ(pbkdf2HmacSha256(textBytes("p"), textBytes("s"), 1, 0).size(), 0u);
  // Empty password and salt are legal inputs.
  EXPECT_EQ(pbkdf2HmacSha512({}, {}, 1, 64).size(), 64u);
}

}  // namespace
}  // namespace qm::crypto
