/*
 * Checks the Base58 codec and its checksummed form against stored vectors, hand-picked edge cases
 * and seeded random input. Plain encoding is tested in both directions, so that bytes and text map
 * one to one, and refused text must raise FormatError. The checksummed calls take the hash as an
 * argument: the tests pass doubleSha256 to encoder and decoder alike, since a text only decodes
 * under the hash it was written with.
 */
#include "platform/value/base58.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include <random>

#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "testing/testdata.h"

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The second pass hashes the 32 raw bytes of the first digest, not their hex text.
std::array<std::uint8_t, 32> doubleSha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> once{};
  std::array<std::uint8_t, 32> twice{};
  SHA256(data.data(), data.size(), once.data());
  SHA256(once.data(), once.size(), twice.data());
  return twice;
}

TEST(Base58, EncodeDecodeVectors) {
  auto rows = nlohmann::json::parse(testing::readTestdata("bitcoin/base58_encode_decode.json"));
  // An empty vector file would let the loop pass without checking anything.
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    Bytes bytes = hexDecode(row[0].get<std::string>());
    std::string text = row[1].get<std::string>();
    EXPECT_EQ(base58Encode(bytes), text);
    EXPECT_EQ(base58Decode(text), bytes) << text;
  }
}

TEST(Base58, LeadingZerosAndOnes) {
  EXPECT_EQ(base58Encode(Bytes{0}), "1");
  // A leading zero byte adds nothing to the number, so it is written as its own '1': two zeros
  // give "11", and the value 1 is the digit '2'.
  EXPECT_EQ(base58Encode(Bytes{0, 0, 1}), "112");
  EXPECT_EQ(base58Decode("111"), (Bytes{0, 0, 0}));
  // 'z' is the last of the 58 digits and so stands for 57.
  EXPECT_EQ(base58Decode("11z"), (Bytes{0, 0, 57}));
  Bytes big(64, 0xff);
  EXPECT_EQ(base58Decode(base58Encode(big)), big);
}

TEST(Base58, RefusesCharactersOutsideTheAlphabet) {
  struct Case {
    const char* text;
    // Zero-based index of the first refused character, blanks counted: "1O" fails at 1.
    std::size_t offset;
  };
  // 0, O, I and l are left out of the alphabet on purpose.
  const Case cases[] = {{"0", 0}, {"1O", 1}, {"abI", 2}, {"l", 0}, {"2g ", 2}, {" 2g", 0}, {"2g\xc3", 2}};
  for (const auto& c : cases) {
    try {
      base58Decode(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.offset(), c.offset) << c.text;
    }
  }
}

TEST(Base58Check, ValidKeyVectors) {
  // Rows are [text, payload hex, properties]; the payload follows a version
  // byte, and a compressed private key ends with one more byte, 0x01.
  auto rows = nlohmann::json::parse(testing::readTestdata("bitcoin/base58_keys_valid.json"));
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    std::string text = row[0].get<std::string>();
    Bytes payload = hexDecode(row[1].get<std::string>());
    Bytes data = base58CheckDecode(text, doubleSha256);
    bool compressed = row[2].value("isCompressed", false);
    // Must stop the test on a mismatch, because the comparison below reads payload.size() bytes
    // from data.begin() + 1. A 32-byte key decodes to 34 bytes when compressed and to 33
    // otherwise.
    ASSERT_EQ(data.size(), payload.size() + (compressed ? 2 : 1)) << text;
    if (compressed) {
      EXPECT_EQ(data.back(), 0x01) << text;
    }
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), data.begin() + 1)) << text;
    EXPECT_EQ(base58CheckEncode(data, doubleSha256), text);
  }
}

TEST(Base58Check, RoundTripAndRefusals) {
  for (const Bytes& payload : {Bytes{}, Bytes{0}, Bytes{0x80, 1, 2, 3}, Bytes(33, 0x02)}) {
    std::string text = base58CheckEncode(payload, doubleSha256);
    EXPECT_EQ(base58CheckDecode(text, doubleSha256), payload) << text;
  }
  std::string good = base58CheckEncode(Bytes{5, 6, 7}, doubleSha256);
  // A changed character changes the checksum or the payload.
  std::string bad = good;
  // Picks a letter that differs from the present one. Both letters are in the alphabet, so the
  // refusal has to come from the checksum.
  bad.back() = bad.back() == 'a' ? 'b' : 'a';
  EXPECT_THROW(base58CheckDecode(bad, doubleSha256), FormatError);
  // Fewer than four bytes cannot hold a checksum.
  EXPECT_THROW(base58CheckDecode("", doubleSha256), FormatError);
  EXPECT_THROW(base58CheckDecode(base58Encode(Bytes{1, 2, 3}), doubleSha256), FormatError);
  EXPECT_THROW(base58CheckDecode("0OIl", doubleSha256), FormatError);
}

TEST(Base58, RandomInput) {
  std::mt19937 rng(17);
  // Mixes digits with refused characters; the repeated '1' makes leading ones frequent. The "- 1"
  // below leaves out the terminating null.
  const char pieces[] = "1112zZaA0OIl \xc3";
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes(rng() % 40);
    // About a quarter of the bytes are forced to zero, so leading zeros come up often.
    for (auto& b : bytes) b = rng() % 4 == 0 ? 0 : static_cast<std::uint8_t>(rng());
    ASSERT_EQ(base58Decode(base58Encode(bytes)), bytes);
    std::string text(rng() % 30, ' ');
    for (auto& c : text) c = pieces[rng() % (sizeof pieces - 1)];
    try {
      // Whatever is accepted is exactly what the encoder writes.
      EXPECT_EQ(base58Encode(base58Decode(text)), text);
      // The result does not matter here: an exception of another type would escape the catch and
      // fail the test.
      base58CheckDecode(text, doubleSha256);
    } catch (const FormatError&) {
    }
  }
}

}  // namespace
}  // namespace qm
