/*
 * Checks block headers, hash text, proof-of-work numbers and merkle trees against known values
 * from the main network and against the BUMP and BEEF example files. The merkle tests work in two
 * ways: some compare with published roots and txids, others build small trees and require
 * merkleRoot, merklePath and merkleRootFromPath to agree with each other. genesis() supplies the
 * header shared by the header and work tests. The two example tests need their JSON files among
 * the test data.
 */
#include "platform/bitcoin/block_header.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/bitcoin/merkle.h"
#include "platform/bitcoin/transaction.h"
#include "platform/bitcoin/work.h"
#include "testing/testdata.h"

namespace qm::bsv {
namespace {

using nlohmann::json;

// The main network's first block.
BlockHeader genesis() {
  // prevBlock stays at its zero default, since no block comes before the first.
  BlockHeader h;
  h.version = 1;
  h.merkleRoot = Hash::fromHex("4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b");
  h.timestamp = 1231006505;
  h.bits = 0x1d00ffff;
  h.nonce = 2083236893;
  return h;
}

TEST(BlockHeader, SerialisesHashesAndReadsBack) {
  const BlockHeader h = genesis();
  const Bytes raw = h.serialize();
  ASSERT_EQ(raw.size(), 80u);
  EXPECT_EQ(toHex(raw).substr(0, 8), "01000000");
  // Hex digit 136 is byte 68, after the version (4) and two hashes (32 each). The last 12 bytes
  // are time, bits and nonce, each little-endian: 1231006505 is 0x495fab29 and so reads 29ab5f49.
  EXPECT_EQ(toHex(raw).substr(136), "29ab5f49ffff001d1dac2b7c");
  EXPECT_EQ(h.hash().toString(), "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");
  Bytes longer = raw;
  longer.push_back(0xEE);
  EXPECT_EQ(BlockHeader::deserialize(longer), h);
  try {
    // One byte short of a header, the largest size that must be refused.
    BlockHeader::deserialize(ByteView(raw.data(), 79));
    ADD_FAILURE();
  } catch (const FormatError& e) {
    EXPECT_EQ(e.message(), "Insufficient data for block header: need 80, got 79");
  }
}

TEST(Hash, TextForms) {
  const std::string digits = "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f";
  EXPECT_EQ(Hash::fromHex("0x" + digits), Hash::fromHex(digits));
  EXPECT_EQ(Hash::fromHex(digits.substr(1)), Hash::fromHex(digits));  // 63 digits: a 0 in front
  EXPECT_EQ(Hash::fromHex(digits).toString(), digits);
  EXPECT_EQ(Hash::zero().toString(), std::string(64, '0'));
  Hash256 first{};
  first[0] = 1;
  // Byte 0 of the digest is the last pair of the text, because display order reverses the bytes.
  EXPECT_EQ(Hash(first).toString(), std::string(62, '0') + "01");
  EXPECT_THROW(Hash::fromHex(digits + "0"), HashStringSizeException);
  // Only a lower-case "0x" is stripped. With "0X" all 66 characters count, so the length error
  // comes before the X could be reported as a bad digit.
  EXPECT_THROW(Hash::fromHex("0X" + digits), HashStringSizeException);
  try {
    Hash::fromHex("zz");
    ADD_FAILURE();
  } catch (const FormatError& e) {
    EXPECT_EQ(e.message(), "Invalid hex string: " + std::string(62, '0') + "zz");
  }
  EXPECT_THROW(Hash::fromBytes(Bytes(31)), ArgumentError);
}

TEST(Work, TargetsAndWork) {
  struct Case {
    std::uint32_t bits;
    const char* targetHex;  // empty: invalid
    const char* work;
  };
  // The top byte of bits is the target's length in bytes and the rest its leading digits, with
  // 0x00800000 as the sign. So 0x1b0404cb is 0x0404cb followed by 27 - 3 = 24 zero bytes. Work is
  // 2^256 / (target + 1), which for 0x207fffff, a target just under 2^255, rounds down to 2.
  const Case cases[] = {
      {0x1d00ffff, "ffff0000000000000000000000000000000000000000000000000000", "4295032833"},
      {0x1b0404cb, "404cb000000000000000000000000000000000000000000000000", "70040908352512"},
      {0x207fffff, "7fffff0000000000000000000000000000000000000000000000000000000000", "2"},
      {0x04923456, "", "0"},  // negative
      {0xff123456, "", "0"},  // overflow
      {0x01003456, "0", "0"}, // zero target
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const CompactTarget t = targetFromBits(c.bits);
    if (*c.targetHex != 0) {
      EXPECT_FALSE(t.negative || t.overflow);
      EXPECT_EQ(Uint256("0x" + std::string(c.targetHex)), t.target);
      // Many bits values give a zero target, so 0x01003456 could not be recovered from it and the
      // round trip is skipped.
      if (t.target != 0) {
        EXPECT_EQ(bitsFromTarget(t.target), c.bits);
      }
    }
    EXPECT_EQ(workFromBits(c.bits).str(), c.work);
  }
  // A hash reads as a little-endian number: its first byte is the lowest.
  struct HashCase {
    std::size_t index;
    std::uint8_t byte;
    const char* number;
  };
  const HashCase hashes[] = {
      {0, 0x01, "0x1"},
      {1, 0xff, "0xff00"},
      {31, 0x80, "0x8000000000000000000000000000000000000000000000000000000000000000"},
  };
  for (const HashCase& h : hashes) {
    Hash256 hash{};
    hash[h.index] = h.byte;
    EXPECT_EQ(hashToNumber(hash), Uint256(h.number)) << h.number;
  }
  // Bytes 1 to 32 are all different, so a swapped or misplaced byte anywhere changes the number.
  Hash256 all;
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(hashToNumber(all), Uint256("0x201f1e1d1c1b1a191817161514131211100f0e0d0c0b0a090807060504030201"));
  EXPECT_TRUE(meetsTarget(genesis().hash().bytes(), genesis().bits));
  BlockHeader other = genesis();
  // One step of the nonce gives an unrelated hash, which misses the target.
  other.nonce += 1;
  EXPECT_FALSE(meetsTarget(other.hash().bytes(), other.bits));
}

// The BUMP example's three proven txids each walk up to the published root.
TEST(Merkle, RootFromPathMatchesThePublishedBump) {
  json doc = json::parse(testing::readTestdata("brc/brc74_bump.json"));
  const json& levels = doc["bumpJson"]["path"];
  for (const json& expected : doc["merkleRoots"]) {
    const std::string txid = expected["txid"].get<std::string>();
    std::uint64_t index = 0;
    for (const json& leaf : levels[0]) {
      // The txid's offset in the lowest level is its position in the block, and its bits steer the
      // walk upwards.
      if (leaf.contains("hash") && leaf["hash"] == txid) index = leaf["offset"].get<std::uint64_t>();
    }
    std::vector<std::optional<Hash256>> path;
    for (std::size_t h = 0; h < levels.size(); ++h) {
      // At level h the node on the way up has index >> h, and flipping the lowest bit gives its
      // neighbour. For index 5 the siblings are 4, then 3, then 0.
      const std::uint64_t sibling = (index >> h) ^ 1;
      std::optional<Hash256> node;
      bool found = false;
      for (const json& leaf : levels[h]) {
        if (leaf["offset"].get<std::uint64_t>() != sibling) continue;
        found = true;
        // A leaf marked duplicate leaves the node empty, which tells merkleRootFromPath to pair
        // the running hash with itself.
        if (!leaf.value("duplicate", false)) node = hashFromDisplayHex(leaf["hash"].get<std::string>());
      }
      // Without this check a level lacking the sibling would look the same as a duplicate.
      ASSERT_TRUE(found) << txid << " level " << h;
      path.push_back(node);
    }
    const Hash256 root = merkle::merkleRootFromPath(hashFromDisplayHex(txid), index, path);
    EXPECT_EQ(hashToDisplayHex(root), expected["merkleRoot"].get<std::string>()) << txid;
  }
}

TEST(Merkle, TreesAndPathsAgree) {
  std::vector<Hash256> leaves;
  for (std::uint8_t i = 0; i < 7; ++i) leaves.push_back(merkle::hash256(Bytes{i}));
  // One leaf: the root is the leaf.
  EXPECT_EQ(merkle::merkleRoot({leaves[0]}), leaves[0]);
  EXPECT_EQ(merkle::merkleRootFromPath(leaves[0], 0, {}), leaves[0]);
  // Two leaves, and an odd count whose last node pairs with itself.
  EXPECT_EQ(merkle::merkleRoot({leaves[0], leaves[1]}), merkle::merkleParent(leaves[0], leaves[1]));
  EXPECT_EQ(merkle::merkleRoot({leaves[0], leaves[1], leaves[2]}),
            merkle::merkleParent(merkle::merkleParent(leaves[0], leaves[1]), merkle::merkleParent(leaves[2], leaves[2])));
  // Each size from 1 to 7 and each position in it, so odd levels occur at several heights: 5
  // leaves give 3 nodes, then 2, then the root.
  for (std::size_t n = 1; n <= leaves.size(); ++n) {
    std::vector<Hash256> some(leaves.begin(), leaves.begin() + static_cast<std::ptrdiff_t>(n));
    const Hash256 root = merkle::merkleRoot(some);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(merkle::merkleRootFromPath(some[i], i, merkle::merklePath(some, i)), root) << n << " " << i;
    }
  }
  const auto path = merkle::merklePath(leaves, 6);
  EXPECT_FALSE(path[0].has_value());  // the seventh leaf has no sibling
  // Index 7 is one past the last of the seven leaves.
  EXPECT_THROW(merkle::merklePath(leaves, 7), RangeError);
  EXPECT_THROW(merkle::merkleRoot({}), ArgumentError);
}

// The BEEF example: both transactions parse where they stand inside the
// package, and give their txids.
TEST(Merkle, BeefExampleTransactionsParseInPlaceWithTheirTxids) {
  json doc = json::parse(testing::readTestdata("brc/brc62_beef.json"));
  const Bytes beef = fromHex(doc["beefHex"].get<std::string>());
  const json& parts = doc["breakdown"];
  // Skips the 4-byte version, the one-byte BUMP count, the single BUMP (two hex digits per byte)
  // and the one-byte transaction count, to land on the first transaction.
  std::size_t offset = 4 + 1 + parts["bumps"][0].get<std::string>().size() / 2 + 1;
  const char* txids[] = {"3ecead27a44d013ad1aae40038acbb1883ac9242406808bb4667c15b4f164eac",
                         "157428aee67d11123203735e4c540fa1bdab3b36d5882c6f8c5ff79f07d20d1c"};
  for (std::size_t i = 0; i < 2; ++i) {
    const json& entry = parts["transactions"][i];
    const std::string raw = entry["rawTx"].get<std::string>();
    std::size_t consumed = 0;
    // parse starts at offset inside the larger buffer and reports how many bytes it used, which is
    // the only way to find where the next part begins.
    const Transaction tx = Transaction::parse(beef, offset, &consumed);
    EXPECT_EQ(consumed, raw.size() / 2);
    EXPECT_EQ(tx.toHex(), raw);
    EXPECT_EQ(tx.txid(), txids[i]);
    EXPECT_EQ(toHex(merkle::txidDisplayBytes(fromHex(raw))), txids[i]);
    offset += consumed;
    const bool hasBump = beef[offset++] == 1;
    EXPECT_EQ(hasBump, entry["hasBump"].get<std::string>() == "01");
    if (hasBump) ++offset;  // the BUMP index (a one-byte var-int here)
  }
  // Ending exactly at the end of the package shows that no byte was skipped or left over.
  EXPECT_EQ(offset, beef.size());
  // The child spends the parent.
  const Transaction child = Transaction::fromHex(parts["transactions"][1]["rawTx"].get<std::string>());
  EXPECT_EQ(child.inputs[0].prevout.txidHex(), txids[0]);
}

}  // namespace
}  // namespace qm::bsv
