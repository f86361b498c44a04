/*
 * Checks how proofs are built, orphaned and turned back into BUMPs, and the map form of explorer
 * data. Proofs made without a creation time read the loop's clock, so the tests that build them
 * first create a virtual loop and keep it alive. The conversion test is a table whose expected
 * text is either a BUMP's hex or the message of a failure.
 */
#include "wallet/model/merkle_proof.h"

#include <gtest/gtest.h>

#include "platform/async/event_loop.h"
#include "platform/value/json.h"
#include "wallet/model/bump_test_support.h"
#include "wallet/model/merkle_proof_data.h"

namespace qm::wallet {
namespace {

using namespace test;

TEST(MerkleProof, BuiltWithDefaultsAndOrphanedByCopy) {
  const DateTime start = DateTime::utc(2024, 3, 1, 12);
  // Must exist before the proof below, which gives no creation time and so asks the loop for the
  // time.
  auto loop = EventLoop::createVirtual(start);
  const MerkleProof proof(std::string("00ab"), 812000, {"bumphex"}, 4, MerkleProofStatus::verified, "t1");
  EXPECT_EQ(proof.createdAt(), start);  // now, on the loop's clock
  EXPECT_EQ(proof.statusChangedAt(), std::nullopt);
  EXPECT_EQ(proof.status(), MerkleProofStatus::verified);

  const DateTime changed = DateTime::utc(2024, 3, 2);
  // Only the status time is given, so the old block hash has to survive along with the other
  // fields.
  const MerkleProof kept = proof.copyWith({.statusChangedAt = changed});
  EXPECT_EQ(kept.status(), MerkleProofStatus::orphaned);
  EXPECT_EQ(kept.blockHash(), "00ab");
  EXPECT_EQ(kept.statusChangedAt(), changed);
  EXPECT_EQ(kept.txid(), "t1");
  EXPECT_EQ(kept.path(), std::vector<std::string>{"bumphex"});
  EXPECT_EQ(kept.index(), 4);
  EXPECT_EQ(kept.blockHeight(), 812000);
  EXPECT_EQ(kept.createdAt(), start);

  // The opposite case: a new block hash replaces the old one, and the status time stays unset
  // because none was given.
  const MerkleProof moved = proof.copyWith({.blockHash = "00cd"});
  EXPECT_EQ(moved.blockHash(), "00cd");
  EXPECT_EQ(moved.statusChangedAt(), std::nullopt);

  // Both times are given and differ from each other, so a constructor that swapped them or fell
  // back to the clock would fail here.
  const MerkleProof pending(std::nullopt, 1, {}, 0, MerkleProofStatus::pendingHeader, "t2", changed, start);
  EXPECT_EQ(pending.createdAt(), changed);
  EXPECT_EQ(pending.statusChangedAt(), start);
  // With no hash in the changes and none in the proof, the copy has none either.
  EXPECT_EQ(pending.copyWith({}).blockHash(), std::nullopt);
}

TEST(MerkleProof, StatusTextForms) {
  const char* expected[] = {"MerkleProofStatus.verified", "MerkleProofStatus.pendingHeader",
                            "MerkleProofStatus.orphaned", "MerkleProofStatus.rejected"};
  // Stops the test on a wrong count, since the loop below indexes four values.
  ASSERT_EQ(enumValues<MerkleProofStatus>().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(enumText(enumValues<MerkleProofStatus>()[i]), expected[i]);
}

TEST(CryptoUtils, BuildsTheBumpOfAStoredProof) {
  auto loop = EventLoop::createVirtual();
  const Hash256 t = hashOf(1);
  const BUMP single(90, {BUMP::Level{{hashed(0, t, true)}}});
  // 65 characters: the hex of a whole BUMP (shorter ones cannot be a proof).
  const BUMP wide(90, {BUMP::Level{{hashed(0, t, true), hashed(1, hashOf(2))}}});
  struct Case {
    const char* name;
    std::vector<std::string> path;
    std::int64_t index;
    std::string expected;
  };
  // Display hex of a 32-byte hash is 64 characters, the longest single element still read as a TSC
  // node.
  const std::string node = display(hashOf(2));
  // The unreadable BUMP is 10 + 56 = 66 characters, so it passes the 64 limit and goes to
  // BUMP::fromHex. Of its 33 bytes 5 come before the hash, which leaves 28 where 32 are needed.
  // The run of 64 z's stays at the limit and fails as a TSC node instead.
  const Case cases[] = {
      {"one element longer than 64 characters is a BUMP", {wide.toHex()}, 0, wide.toHex()},
      {"one element of exactly 64 characters is a TSC node", {node}, 0,
       BUMP::fromTscProof(90, 0, {node}, display(t)).toHex()},
      {"a TSC node list", {"*", node}, 1, BUMP::fromTscProof(90, 1, {"*", node}, display(t)).toHex()},
      {"no path is a single-transaction block", {}, 0, single.toHex()},
      {"a BUMP hex that does not read", {"0001010000" + std::string(56, '0')}, 0,
       "BUMPException: Failed to parse BUMP: FormatException: truncated hash: need 32 bytes, 28 remain (at "
       "character 5)"},
      {"a TSC node that is not hex", {std::string(64, 'z')}, 0,
       "BUMPException: Invalid hex for sibling at height 0: " + std::string(64, 'z')},
  };
  for (const Case& c : cases) {
    const MerkleProof proof(std::nullopt, 90, c.path, c.index, MerkleProofStatus::pendingHeader, display(t));
    EXPECT_EQ(outcome([&] { return CryptoUtils::buildBUMPFromMerkleProof(proof).toHex(); }), c.expected) << c.name;
  }
}

TEST(MerkleProofData, MapFormKeepsItsKeyOrder) {
  MerkleProofData data;
  data.txid = "ab";
  data.blockHeight = 812000;
  data.merkleRoot = "cd";
  data.index = 3;
  data.nodes = {"*", "ef"};
  // A nested map with its own order of keys, which must come through unchanged under "rawData".
  data.rawData = Value::map({{"index", 3}, {"txOrId", "ab"}});
  EXPECT_EQ(std::string(data.format()), "tsc");
  EXPECT_EQ(jsonEncode(data.toJson()),
            R"({"txid":"ab","blockHeight":812000,"merkleRoot":"cd","index":3,"nodes":["*","ef"],"format":"tsc",)"
            R"("rawData":{"index":3,"txOrId":"ab"}})");
}

}  // namespace
}  // namespace qm::wallet
