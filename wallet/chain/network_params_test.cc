/*
 * Pins the compact-bits arithmetic, the proof-of-work outcomes, the failure texts and the
 * constants of each network to literal values. Most tests run a table of cases, with SCOPED_TRACE
 * or a streamed name telling which row failed. The genesis and block-one tests use real headers,
 * so hashing, header decoding and the target check are tried together. The tests share only the
 * immutable network instances and can run in any order.
 */
#include "wallet/chain/network_params.h"

#include <gtest/gtest.h>

#include "platform/bitcoin/bytes.h"

namespace qm::wallet {
namespace {

using bsv::Uint256;

// Keeps the expected limits readable as hex, but relies on hashToBigInt, the parser under test.
Uint256 hex(const char* digits) { return NetworkParams::hashToBigInt(digits); }

// Each row gives the decoded target and the outcome separately, so a wrong decoding shows even
// where the outcome happens to be right. The all-zero hash is below any usable target, so a
// failure in its rows comes from the bits alone. With 0x1b00ffff the target has 208 bits while the
// genesis hash has 213, hence hashAboveTarget. Sizes under 3 shift the mantissa right: 0x02123456
// gives 0x123456 >> 8 = 0x1234.
TEST(NetworkParamsTest, CompactBitsAndProofOfWorkEdgeCases) {
  const std::string genesis = NetworkParams::mainnet().genesisHash();
  struct Case {
    const char* name;
    const NetworkParams& params;
    std::uint32_t bits;
    Uint256 target;
    std::string hash;
    std::optional<ProofOfWorkFailure> failure;
  };
  using F = ProofOfWorkFailure;
  const std::string zeroHash(64, '0');
  const Case cases[] = {
      {"genesis bits and hash", NetworkParams::mainnet(), 0x1d00ffff, Uint256(0xffff) << 208, genesis, std::nullopt},
      {"harder bits than the genesis hash meets", NetworkParams::mainnet(), 0x1b00ffff, Uint256(0xffff) << 192, genesis,
       F::hashAboveTarget},
      {"sign bit", NetworkParams::mainnet(), 0x1d80ffff, 0, zeroHash, F::noTarget},
      {"zero mantissa", NetworkParams::mainnet(), 0x1d000000, 0, zeroHash, F::noTarget},
      {"257 bits", NetworkParams::mainnet(), 0x22010000, 0, zeroHash, F::noTarget},
      {"exactly 256 bits", NetworkParams::mainnet(), 0x2100ffff, Uint256(0xffff) << 240, zeroHash, F::aboveLimit},
      {"exponent 3 keeps the mantissa", NetworkParams::regtest(), 0x03123456, 0x123456, zeroHash, std::nullopt},
      {"exponent 2 drops a byte", NetworkParams::regtest(), 0x02123456, 0x1234, zeroHash, std::nullopt},
      {"exponent 1 drops everything", NetworkParams::regtest(), 0x01003456, 0, zeroHash, F::noTarget},
      {"regtest bits on main", NetworkParams::mainnet(), 0x207fffff, Uint256(0x7fffff) << 232, zeroHash,
       F::aboveLimit},
      {"regtest bits on test", NetworkParams::testnet(), 0x207fffff, Uint256(0x7fffff) << 232, zeroHash,
       F::aboveLimit},
      {"regtest bits on regtest", NetworkParams::regtest(), 0x207fffff, Uint256(0x7fffff) << 232, zeroHash,
       std::nullopt},
      {"hash equal to the target", NetworkParams::regtest(), 0x03123456, 0x123456,
       std::string(58, '0') + "123456", std::nullopt},
      {"hash one above the target", NetworkParams::regtest(), 0x03123456, 0x123456,
       std::string(58, '0') + "123457", F::hashAboveTarget},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NetworkParams::bitsToTarget(c.bits), c.target);
    EXPECT_EQ(c.params.checkProofOfWork(c.bits, c.hash).failure, c.failure);
    // The same hash as a value instead of text must give the same outcome, which ties the byte
    // order of hashToNumber to that of the display text.
    EXPECT_EQ(c.params.checkProofOfWork(c.bits, bsv::Hash::fromHex(c.hash)).failure, c.failure);
  }
  // A shift by 232 bits is 58 zero digits and one by 208 bits is 52.
  EXPECT_EQ(NetworkParams::regtest().powLimit(), hex("7fffff" "0000000000000000000000000000000000000000000000000000000000"));
  EXPECT_EQ(NetworkParams::mainnet().powLimit(), hex("ffff" "0000000000000000000000000000000000000000000000000000"));
}

// The sentences are formed from the arguments as given: "ab" is no full hash and shows up in
// neither of the first two texts, and "00ab" keeps its zeros.
TEST(NetworkParamsTest, FailureTexts) {
  const auto& main = NetworkParams::mainnet();
  EXPECT_EQ(main.describeFailure(ProofOfWorkFailure::noTarget, 0x1d80ffff, "ab"), "bits 0x1d80ffff encode no valid target");
  EXPECT_EQ(main.describeFailure(ProofOfWorkFailure::aboveLimit, 0x207fffff, "ab"),
            "bits 0x207fffff are easier than the mainnet powLimit 0x1d00ffff");
  EXPECT_EQ(main.describeFailure(ProofOfWorkFailure::hashAboveTarget, 0x1b00ffff, "00ab"),
            "hash 00ab exceeds target for bits 0x1b00ffff");
  // The leading zero goes, so the text can be shorter than 8 digits.
  EXPECT_EQ(bitsHex(0x03000001), "3000001");
  EXPECT_THROW(NetworkParams::hashToBigInt("xyz"), FormatError);
}

// Outer blanks and case do not matter, but an inner blank does: "main net" is an unknown name and
// ends at the test network like "signet".
TEST(NetworkParamsTest, ForNetworkNames) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {{"main", "mainnet"},      {"MainNet", "mainnet"},     {"  livenet ", "mainnet"},
                        {"LIVENET", "mainnet"},   {"regtest", "regtest"},     {"RegTest", "regtest"},
                        {"testnet", "testnet"},   {"", "testnet"},            {"signet", "testnet"},
                        {"main net", "testnet"}};
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkParams::forNetwork(c.name).name(), c.expected) << "'" << c.name << "'";
  }
}

TEST(NetworkParamsTest, GenesisHeadersHashToTheirPublishedHashesAndPassTheirLimits) {
  // Pointers, because the instances cannot be copied into the list.
  for (const NetworkParams* p : {&NetworkParams::mainnet(), &NetworkParams::testnet(), &NetworkParams::regtest()}) {
    SCOPED_TRACE(p->name());
    const bsv::Bytes raw = bsv::fromHex(p->genesisHeaderHex());
    // An ASSERT, so that a header text of the wrong length ends the test before the comparisons
    // below.
    ASSERT_EQ(raw.size(), 80u);
    EXPECT_EQ(HashUtils::doubleSha256(raw).toString(), p->genesisHash());
    // Writing the decoded header back must give the same 80 bytes, so no field is lost or
    // reordered.
    EXPECT_EQ(p->genesisHeader().serialize(), raw);
    EXPECT_EQ(p->genesisHeader().hash().toString(), p->genesisHash());
    EXPECT_EQ(p->genesisHeader().prevBlock, bsv::Hash::zero());
    EXPECT_EQ(p->genesisHeader().bits, p->powLimitBits());
    EXPECT_TRUE(p->checkProofOfWork(p->genesisHeader().bits, p->genesisHash()).ok());
  }
  // These counts follow the default lists in network_params.cc and change with them.
  EXPECT_EQ(NetworkParams::mainnet().dnsSeeds().size(), 3u);
  EXPECT_EQ(NetworkParams::testnet().dnsSeeds().size(), 5u);
  EXPECT_TRUE(NetworkParams::regtest().dnsSeeds().empty());
  for (const auto& seed : NetworkParams::mainnet().dnsSeeds()) EXPECT_TRUE(seed.ends_with(":8333")) << seed;
  for (const auto& seed : NetworkParams::testnet().dnsSeeds()) EXPECT_TRUE(seed.ends_with(":18333")) << seed;
}

// The hash has 8 leading zero digits, so it is 224 bits wide like the target 0xffff << 208; the
// top digits decide, 0x839a against 0xffff, and it passes.
TEST(NetworkParamsTest, MainNetworkBlockOneLinksToGenesisAndMeetsItsTarget) {
  const bsv::BlockHeader one = bsv::BlockHeader::deserialize(bsv::fromHex(
      "010000006fe28c0ab6f1b372c1a6a246ae63f74f931e8365e15a089c68d6190000000000982051fd1e4ba744bbbe680e1fee14677ba1a3c3"
      "540bf7b1cdb606e857233e0e61bc6649ffff001d01e36299"));
  EXPECT_EQ(one.prevBlock.toString(), NetworkParams::mainnet().genesisHash());
  EXPECT_EQ(one.hash().toString(), "00000000839a8e6886ab5951d76f411475428afc90947ee320161bbf18eb6048");
  EXPECT_TRUE(NetworkParams::mainnet().checkProofOfWork(one.bits, one.hash().toString()).ok());
}

TEST(NetworkParamsTest, TargetToBitsRoundTrips) {
  EXPECT_EQ(NetworkParams::targetToBits(Uint256(0xffff) << 208), 0x1d00ffffu);
  EXPECT_EQ(NetworkParams::targetToBits(0), 0u);
  // A leading byte of 0x80 or above would read as the sign bit: the size
  // grows by one and the mantissa starts with 0x00.
  EXPECT_EQ(NetworkParams::targetToBits(Uint256(0x8000)), 0x03008000u);
  // The top byte 0xff would set the sign bit, so the 32-byte number is written with size 33 = 0x21
  // and mantissa 0x00ff00.
  EXPECT_EQ(NetworkParams::targetToBits(Uint256(0xff) << 248), 0x2100ff00u);
  EXPECT_EQ(NetworkParams::targetToBits(Uint256(0x123456)), 0x03123456u);
  // A number shorter than three bytes is moved to the top of the mantissa: one byte 0x12 becomes
  // size 1 and 0x120000.
  EXPECT_EQ(NetworkParams::targetToBits(Uint256(0x12)), 0x01120000u);
}

}  // namespace
}  // namespace qm::wallet
