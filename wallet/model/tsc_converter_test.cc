/*
 * Runs the converter on a proof computed from a real tree, on proofs that cannot make a BUMP, and
 * on hand-built BUMPs with one fault each. Log records are captured and compared as well, because
 * the converter's warnings are the only account of why a BUMP was turned down.
 */
#include "wallet/model/tsc_converter.h"

#include <gtest/gtest.h>

#include "platform/bitcoin/merkle.h"
#include "wallet/model/bump_test_support.h"

namespace qm::wallet {
namespace {

using namespace test;

MerkleProofData proofOf(std::int64_t height, std::int64_t index, std::vector<std::string> nodes, std::string txid) {
  MerkleProofData proof;
  proof.txid = std::move(txid);
  proof.blockHeight = height;
  proof.index = index;
  proof.nodes = std::move(nodes);
  return proof;
}

// With five leaves, index 4 has no sibling on the lowest level, nor does its parent, index 2 of 3,
// on the next. Both become `*`, and only the third node is a hash, so duplicates and a real
// sibling are covered in one proof.
TEST(TscConverter, ConvertsAProofOfABlock) {
  std::vector<Hash256> block;
  for (int i = 0; i < 5; ++i) block.push_back(hashOf(20 + i));
  std::vector<std::string> nodes;
  for (const auto& sibling : bsv::merkle::merklePath(block, 4)) nodes.push_back(sibling ? display(*sibling) : "*");
  ASSERT_EQ(nodes.front(), "*");

  Logger& log = Logger::get("TscConverter");
  // Lowered so that the FINE record reaches the capture; the level is cleared again after the
  // conversion so that later tests do not inherit it.
  log.setLevel(Level::FINE);
  LogCapture capture;
  const TscConverter converter;
  const BUMP bump = converter.convertToBump(proofOf(321, 4, nodes, display(block[4])));
  log.setLevel(std::nullopt);

  EXPECT_EQ(bump, BUMP::fromTscProof(321, 4, nodes, display(block[4])));
  EXPECT_EQ(bump.computeMerkleRoot(block[4]), bsv::merkle::merkleRoot(block));
  EXPECT_TRUE(converter.validateBump(bump));
  // One record in all: `validateBump` has also run by now, and it logs nothing for a sound BUMP.
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].loggerName, "TscConverter");
  EXPECT_EQ(capture.records()[0].level, Level::FINE);
  EXPECT_EQ(capture.records()[0].message, "Converting TSC proof for " + display(block[4]));
}

TEST(TscConverter, AProofThatMakesNoBumpNamesItsCause) {
  const TscConverter converter;
  try {
    // No siblings means a block of one transaction, where the only possible index is 0, so index 2
    // contradicts the empty node list.
    converter.convertToBump(proofOf(321, 2, {}, display(hashOf(1))));
    FAIL() << "converted";
  } catch (const TscConversionException& e) {
    const std::string cause =
        "BUMPException: A merkle path with no siblings is a single-transaction block; index must be 0, got 2";
    EXPECT_EQ(e.message(), "A merkle path with no siblings is a single-transaction block; index must be 0, got 2");
    EXPECT_EQ(e.txid(), display(hashOf(1)));
    EXPECT_EQ(e.cause().toString(), cause);
    EXPECT_EQ(e.toString(), "TscConversionException: " + e.message() + " (txid: " + display(hashOf(1)) +
                                ")\nCaused by: " + cause);
    EXPECT_EQ(std::string(e.what()), e.toString());
  }
  try {
    // Height, index and node are acceptable here, which leaves the txid as the cause.
    converter.convertToBump(proofOf(321, 0, {"*"}, "not hex"));
    FAIL() << "converted";
  } catch (const TscConversionException& e) {
    EXPECT_EQ(e.message(), "Invalid hex for txid: not hex");
  }
}

TEST(TscConverter, ValidateBumpWarnsOfTheFirstProblem) {
  const TscConverter converter;
  const Hash256 h = hashOf(1);
  // The BUMP constructor takes unsound values, so each fault can be built directly. An empty
  // `warning` doubles as the expected result true.
  struct Case {
    const char* name;
    BUMP bump;
    std::string warning;  // empty: valid
  };
  const Case cases[] = {
      {"sound", BUMP(5, {BUMP::Level{{hashed(0, h, true), dup(1)}}}), ""},
      {"negative height", BUMP(-1, {BUMP::Level{{hashed(0, h, true)}}}), "BUMP has invalid block height: -1"},
      {"no levels", BUMP(5, {}), "BUMP has empty path"},
      {"one level without leaves", BUMP(5, {BUMP::Level{}}), "BUMP level 0 has no leaves"},
      {"a later level without leaves", BUMP(5, {BUMP::Level{{hashed(0, h, true)}}, BUMP::Level{}}),
       "BUMP level 1 has no leaves"},
      {"a leaf without a hash", BUMP(5, {BUMP::Level{{hashed(0, h), BUMP::Leaf{1, false, false, std::nullopt}}}}),
       "BUMP level 0 has invalid hash (length: null)"},
      {"the lowest height there is", BUMP(INT64_MIN, {BUMP::Level{{hashed(0, h, true)}}}),
       "BUMP has invalid block height: -9223372036854775808"},
  };
  for (const Case& c : cases) {
    // A new capture for each row, so the count of one record is not raised by earlier rows.
    LogCapture capture;
    EXPECT_EQ(converter.validateBump(c.bump), c.warning.empty()) << c.name;
    if (c.warning.empty()) {
      EXPECT_TRUE(capture.records().empty()) << c.name;
      continue;
    }
    // ASSERT, because the lines below read record 0.
    ASSERT_EQ(capture.records().size(), 1u) << c.name;
    EXPECT_EQ(capture.records()[0].level, Level::WARNING) << c.name;
    EXPECT_EQ(capture.records()[0].loggerName, "TscConverter") << c.name;
    EXPECT_EQ(capture.records()[0].message, c.warning) << c.name;
  }
}

}  // namespace
}  // namespace qm::wallet
