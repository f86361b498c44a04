/*
 * Tests BUMP reading, writing, lookup, merging and root walking against a published example, a
 * table of edge cases, whole generated blocks and random paths. Many checks run a step through
 * outcome, so that a root, a picture drawn by describe and the wording of an exception can all be
 * compared as text. Where no fixed answer is written down, it comes from a second route: a plain
 * scan for lookups, the merkle module for block roots, and the single walk for the batch walk. The
 * tests share no state, and the random ones start from fixed seeds.
 */
#include "wallet/model/bump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "platform/bitcoin/merkle.h"
#include "wallet/model/bump_test_support.h"

namespace qm::wallet {
namespace {

using namespace test;

// A compact picture of a BUMP: "100: [0=h1t 1d] [3=h3]", hashes named by the
// hashOf number that made them.
std::string describe(const BUMP& bump) {
  // Each leaf is written as its offset, then "=" and the hash name if it has a hash, then d and t
  // for the flags. A leaf with neither hash nor flags is a bare offset, so the picture shows that
  // state too.
  std::string out = std::to_string(bump.blockHeight()) + ":";
  for (const BUMP::Level& level : bump.path()) {
    out += " [";
    for (std::size_t i = 0; i < level.leaves.size(); ++i) {
      const BUMP::Leaf& leaf = level.leaves[i];
      if (i > 0) out += " ";
      out += std::to_string(leaf.offset);
      if (leaf.hash) {
        std::string name = display(*leaf.hash).substr(0, 8);
        // Only hashOf(0) to hashOf(9) get a short name; any other hash keeps the first eight hex
        // digits of its display form.
        for (int n = 0; n < 10; ++n) {
          if (*leaf.hash == hashOf(n)) name = "h" + std::to_string(n);
        }
        out += "=" + name;
      }
      if (leaf.duplicate) out += "d";
      if (leaf.txid) out += "t";
    }
    out += "]";
  }
  return out;
}

// Names a lookup's answer by its offset, which tells apart two leaves that carry the same hash.
std::string found(const BUMP::Leaf* leaf) { return leaf == nullptr ? "none" : "offset " + std::to_string(leaf->offset); }

Hash256 parent(const Hash256& l, const Hash256& r) { return bsv::merkle::merkleParent(l, r); }

// Gives the same hash in the opposite byte order, for lookups that must accept both.
Bytes reversed(const Hash256& h) { return hex_utils::reverseBytes(h); }

TEST(BumpVectors, ReadsToThePublishedJsonWritesBackAndWalksToEveryRoot) {
  const Value doc = brc74();
  const std::string hex = doc.requireText("bumpHex");
  const Bytes bytes = hexDecode(hex);
  const BUMP bump = BUMP::fromHex(hex);
  const Value& json = doc.requireMap("bumpJson");

  EXPECT_EQ(bump.blockHeight(), json.requireInt("blockHeight"));
  const ValueList& levels = json.requireList("path");
  // Fatal on purpose, like the leaf count below: the loops index the parsed path with the JSON's
  // sizes, so a shorter path would be read out of bounds.
  ASSERT_EQ(bump.path().size(), levels.size());
  for (std::size_t h = 0; h < levels.size(); ++h) {
    const ValueList& leaves = levels[h].asList();
    ASSERT_EQ(bump.path()[h].leaves.size(), leaves.size()) << "level " << h;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      const Value& e = leaves[i];
      BUMP::Leaf expected;
      expected.offset = static_cast<std::uint64_t>(e.requireInt("offset"));
      // The JSON leaves out flags that are not set, so an absent one counts as false.
      expected.duplicate = e.optionalBool("duplicate").value_or(false);
      expected.txid = e.optionalBool("txid").value_or(false);
      // The JSON holds hashes in display order and a leaf holds them in internal order. A leaf
      // without a hash in the JSON must have none in the parsed path either.
      if (auto hash = e.optionalText("hash")) expected.hash = bsv::hashFromDisplayHex(*hash);
      EXPECT_EQ(bump.path()[h].leaves[i], expected) << "level " << h << " leaf " << i;
    }
  }
  // Equality with the input bytes also proves that leaf order within each level survives reading
  // and writing, not just the set of leaves.
  EXPECT_EQ(bump.serialize(), bytes);
  EXPECT_EQ(bump.toHex(), hex);

  std::size_t walked = 0;
  for (const Value& row : doc.requireList("merkleRoots")) {
    const std::string txid = row.requireText("txid");
    const Bytes internal = hex_utils::displayToInternal(txid);
    EXPECT_EQ(rootText(bump, internal), row.requireText("merkleRoot")) << txid;
    // The same leaf answers to the display order too.
    EXPECT_EQ(rootText(bump, hexDecode(txid)), row.requireText("merkleRoot")) << txid;
    ++walked;
  }
  EXPECT_EQ(walked, doc.requireList("merkleRoots").size());
  // Without this an empty merkleRoots list would pass the test with no root walked.
  EXPECT_GT(walked, 0u);
}

TEST(Bump, EdgeCases) {
  const Hash256 h1 = hashOf(1), h2 = hashOf(2), h3 = hashOf(3), h4 = hashOf(4);
  // With one level and one leaf at offset 0 there is nothing to pair with, so the leaf's hash is
  // the root. The same leaf at offset 1 below has a sibling at offset 0, and its absence is an
  // error.
  const BUMP singleAt0(100, {BUMP::Level{{hashed(0, h1, true)}}});
  const BUMP singleAt1(100, {BUMP::Level{{hashed(1, h1, true)}}});
  const BUMP duplicateRight(100, {BUMP::Level{{hashed(0, h1, true), dup(1)}}});
  // Four leaves and no level-1 node: the sibling at height 1 is computed.
  const BUMP noLevel1(100, {BUMP::Level{{hashed(0, h1, true), hashed(1, h2), hashed(2, h3), hashed(3, h4)}},
                            BUMP::Level{}});
  // A duplicate that carries a hash anyway, then the real leaf.
  const BUMP duplicateFirst(100, {BUMP::Level{{BUMP::Leaf{0, true, true, h1}, hashed(5, h1)}}});
  // Leaf 1 is neither a duplicate nor hashed. It can be built in memory, but walking over it
  // throws a BUMPException and writing it throws a different error, whose text starts with "Bad
  // state".
  const BUMP unhashedSibling(100, {BUMP::Level{{hashed(0, h1, true), BUMP::Leaf{1, false, false, std::nullopt}}}});
  const BUMP empty(100, {});

  // The closures capture the paths and hashes above by reference, so they may run only inside this
  // test body. The expected text is either the result or the full error text, which makes a
  // changed message fail its row.
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
  };
  // In the merkle path rows the offsets follow from the index: each sibling sits at the offset
  // with its lowest bit flipped, and the next level uses half the offset. Index 5 gives sibling 4,
  // then node 2 with sibling 3, then node 1 with sibling 0. In the row for the longer varints,
  // fd6400 is block height 100, fe01000000 is one leaf and ff with eight zero bytes is offset 0;
  // they shrink to 64, 01 and 00.
  const Case cases[] = {
      {"single leaf at offset 0 is its own root", [&] { return rootText(singleAt0, h1); }, display(h1)},
      {"single leaf at offset 1 misses its sibling", [&] { return rootText(singleAt1, h1); },
       "BUMPException: Missing sibling at height 0 (offset 0) for txid position 1"},
      {"duplicate right leaf pairs the left with itself", [&] { return rootText(duplicateRight, h1); },
       display(parent(h1, h1))},
      {"omitted level-1 node is computed", [&] { return rootText(noLevel1, h1); },
       display(bsv::merkle::merkleRoot({h1, h2, h3, h4}))},
      {"omitted level-1 node, from a leaf without the txid flag", [&] { return rootText(noLevel1, h3); },
       display(bsv::merkle::merkleRoot({h1, h2, h3, h4}))},
      {"lookup in internal order", [&] { return found(noLevel1.findTxidLeaf(h1)); }, "offset 0"},
      {"lookup in display order", [&] { return found(noLevel1.findTxidLeaf(reversed(h1))); }, "offset 0"},
      {"lookup finds a leaf without the txid flag", [&] { return found(noLevel1.findTxidLeaf(h4)); }, "offset 3"},
      {"lookup never answers a duplicate", [&] { return found(duplicateFirst.findTxidLeaf(h1)); }, "offset 5"},
      {"lookup of 31 bytes", [&] { return found(noLevel1.findTxidLeaf(ByteView(h1).first(31))); }, "none"},
      {"lookup in an empty path", [&] { return found(empty.findTxidLeaf(h1)); }, "none"},
      {"root of an empty path", [&] { return rootText(empty, h1); },
       "BUMPException: Cannot compute merkle root: path is empty"},
      {"root of an absent txid", [&] { return rootText(noLevel1, hashOf(9)); },
       "BUMPException: Transaction ID not found in merkle path"},
      {"sibling without a hash", [&] { return rootText(unhashedSibling, h1); },
       "BUMPException: Sibling at height 0 offset 1 has no 32-byte hash"},
      {"flags 0x03 are refused: a duplicate is no transaction of its own",
       [] { return describe(BUMP::fromHex("0101010003")); },
       "BUMPException: Failed to parse BUMP: FormatException: leaf 0 of level 0 has flags 03: only 00, 01 (a "
       "duplicate) and 02 (a txid) are defined (at character 3)"},
      {"other flag bits are refused", [] { return BUMP::fromHex("01010100fd").toHex(); },
       "BUMPException: Failed to parse BUMP: FormatException: leaf 0 of level 0 has flags fd: only 00, 01 (a "
       "duplicate) and 02 (a txid) are defined (at character 3)"},
      {"varints in a longer form read, and are written short",
       [] { return BUMP::fromHex("fd6400" "01" "fe01000000" "ff0000000000000000" "01").toHex(); },
       "6401010001"},
      {"merge: conflicting hashes",
       [&] {
         // Offset 0 agrees in both paths and offset 1 holds h2 against h3. The roots differ as
         // well, yet the expected text names the leaf where the paths disagree.
         return describe(BUMP::merge({BUMP(100, {BUMP::Level{{hashed(0, h1, true), hashed(1, h2)}}}),
                                      BUMP(100, {BUMP::Level{{hashed(1, h3, true), hashed(0, h1)}}})}));
       },
       "BUMPException: Conflicting hashes at height 0 offset 1"},
      {"merge: a hashed leaf wins over a duplicate, the txid flag is kept, offsets ascend",
       [&] {
         // Both paths prove the same root: the duplicate at offset 3 stands for h3, which the
         // second path spells out, so each gives parent(h3, h3). Leaf 2 has the txid flag in the
         // first path only and must keep it, and leaf 0, listed last, must come out first.
         return describe(BUMP::merge({BUMP(100, {BUMP::Level{{hashed(2, h3, true), dup(3)}}}),
                                      BUMP(100, {BUMP::Level{{hashed(3, h3), hashed(2, h3), hashed(0, h1)}}})}));
       },
       "100: [0=h1 2=h3t 3=h3]"},
      {"merge: a duplicate after a hashed leaf keeps the hash",
       [&] {
         // The previous case with the inputs the other way round: the duplicate arrives second and
         // must not displace the hash already held at offset 1.
         return describe(BUMP::merge({BUMP(100, {BUMP::Level{{hashed(0, h1, true), hashed(1, h1)}}}),
                                      BUMP(100, {BUMP::Level{{hashed(0, h1, true), dup(1)}}})}));
       },
       "100: [0=h1t 1=h1]"},
      {"merge: different blocks",
       [&] { return describe(BUMP::merge({singleAt0, BUMP(101, {BUMP::Level{{hashed(0, h1, true)}}})})); },
       "BUMPException: Cannot merge BUMPs of different blocks (100 vs 101)"},
      {"merge: different tree heights", [&] { return describe(BUMP::merge({singleAt0, noLevel1})); },
       "BUMPException: Cannot merge BUMPs of different tree heights (1 vs 2)"},
      {"merge: nothing", [] { return describe(BUMP::merge({})); },
       "BUMPException: Cannot merge an empty list of BUMPs"},
      {"TSC proof with the single node * and index 0",
       [&] {
         // The "*" node becomes a duplicate leaf at offset 1, so the root is h1 paired with
         // itself, not h1 alone.
         const BUMP b = BUMP::fromTscProof(100, 0, {"*"}, display(h1));
         return describe(b) + " " + rootText(b, h1);
       },
       "100: [0=h1t 1d] " + display(parent(h1, h1))},
      {"merkle path: index 5 with three siblings",
       [&] { return describe(BUMP::fromMerklePath(100, 5, {Bytes(h2.begin(), h2.end()), Bytes(h3.begin(), h3.end()),
                                                           Bytes(h4.begin(), h4.end())},
                                                  h1)); },
       "100: [4=h2 5=h1t] [3=h3] [0=h4]"},
      {"merkle path: a missing sibling is a duplicate",
       [&] { return describe(BUMP::fromMerklePath(7, 2, {std::nullopt, Bytes(h2.begin(), h2.end())}, h1)); },
       "7: [2=h1t 3d] [0=h2]"},
      {"merkle path: no siblings at index 0", [&] { return describe(BUMP::fromMerklePath(7, 0, {}, h1)); },
       "7: [0=h1t]"},
      {"merkle path: no siblings at index 2", [&] { return describe(BUMP::fromMerklePath(7, 2, {}, h1)); },
       "BUMPException: A merkle path with no siblings is a single-transaction block; index must be 0, got 2"},
      {"merkle path: index 4 with two siblings",
       [&] { return describe(BUMP::fromMerklePath(7, 4, {std::nullopt, Bytes(h2.begin(), h2.end())}, h1)); },
       "BUMPException: A merkle path of 2 siblings holds at most 4 transactions; index must be below 4, got 4"},
      {"TSC proof: the largest index with two nodes",
       [&] { return describe(BUMP::fromTscProof(9, INT64_MAX, {display(h2), "*"}, display(h1))); },
       "BUMPException: A merkle path of 2 siblings holds at most 4 transactions; index must be below 4, got "
       "9223372036854775807"},
      {"merkle path: the largest index with 63 siblings",
       [&] {
         // With 63 siblings the index must be below 2^63, and INT64_MAX is the last value that
         // fits. The vector holds 63 empty optionals, so no hash is needed. Only the round trip is
         // checked here, so the answer is "1" for true.
         const BUMP b = BUMP::fromMerklePath(7, INT64_MAX, std::vector<std::optional<Bytes>>(63), h1);
         return std::to_string(BUMP::fromBytes(b.serialize()) == b);
       },
       "1"},
      {"merkle path: negative index", [&] { return describe(BUMP::fromMerklePath(7, -1, {}, h1)); },
       "BUMPException: Transaction index must not be negative: -1"},
      {"merkle path: short txid", [&] { return describe(BUMP::fromMerklePath(7, 0, {}, ByteView(h1).first(31))); },
       "BUMPException: Transaction ID must be 32 bytes, got 31"},
      {"merkle path: short sibling", [&] { return describe(BUMP::fromMerklePath(7, 0, {std::nullopt, Bytes(31)}, h1)); },
       "BUMPException: Sibling at height 1 must be 32 bytes, got 31"},
      {"TSC proof: txid not hex", [&] { return describe(BUMP::fromTscProof(7, 0, {"*"}, "xyz")); },
       "BUMPException: Invalid hex for txid: xyz"},
      {"TSC proof: node not hex", [&] { return describe(BUMP::fromTscProof(7, 0, {"*", "0g"}, display(h1))); },
       "BUMPException: Invalid hex for sibling at height 1: 0g"},
      {"more than 255 heights", [&] { return describe(BUMP::fromMerklePath(7, 0, std::vector<std::optional<Bytes>>(256), h1)); },
       "BUMPException: A BUMP has at most 255 levels, got 256"},
      {"truncation inside a hash", [] { return describe(BUMP::fromHex("010101000000112233445566778899")); },
       "BUMPException: Failed to parse BUMP: FormatException: truncated hash: need 32 bytes, 10 remain (at "
       "character 5)"},
      {"truncation inside a hash, read from a larger buffer",
       [] {
         // The first five bytes are block height 1, one level, one leaf, offset 0 and flags 00.
         // The hash therefore starts at byte 5, where only 10 of its 32 bytes remain. Read through
         // parse, the message begins "Malformed BUMP" instead of the "Failed to parse BUMP" that
         // fromHex gives.
         const Bytes bytes = hexDecode("010101000000112233445566778899");
         bsv::ByteReader reader(bytes);
         return describe(BUMP::parse(reader));
       },
       "BUMPException: Malformed BUMP: FormatException: truncated hash: need 32 bytes, 10 remain (at character 5)"},
      {"writing a leaf that is neither a duplicate nor hashed", [&] { return hexEncode(unhashedSibling.serialize()); },
       "Bad state: Invalid hash length for level 0 leaf 1: expected 32, got null"},
      {"hex that is not hex", [] { return describe(BUMP::fromHex("0g")); },
       "FormatException: Invalid hex digit 'g' (at character 1)"},
  };
  // A failing row does not stop the loop, so one run reports each row that differs, by its name.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.run), c.expected) << c.name;
}

TEST(Bump, ReaderStopsJustAfterTheBump) {
  // Height 1, one level, one leaf, offset 0 and flags 01 make five bytes, as a duplicate carries
  // no hash. The trailing abcd must stay unread.
  const Bytes bytes = hexDecode("0101010001" "abcd");
  bsv::ByteReader reader(bytes);
  const BUMP bump = BUMP::parse(reader);
  EXPECT_EQ(reader.position(), 5u);
  // fromBytes ignores what follows.
  EXPECT_EQ(BUMP::fromBytes(bytes), bump);
}

TEST(Bump, LookupAnswersTheFirstMatchingLeafInListOrderInNarrowAndWideLevels) {
  // Levels of 1 to 40 leaves (wide ones are searched through an index) in
  // shuffled offset order, with hashes held twice, held once in each byte
  // order, and carried by duplicates or missing: the answer is always the
  // first leaf in list order that a plain scan would give.
  std::mt19937 rng(17);
  for (std::size_t size = 1; size <= 40; ++size) {
    std::vector<BUMP::Leaf> leaves;
    for (std::size_t i = 0; i < size; ++i) {
      // Kind 0 is a duplicate with a hash, 1 a leaf without one, 2 a hash stored in reversed
      // order, 3 a hash with the txid flag, and 4 and 5 plain hashed leaves.
      const int kind = static_cast<int>(rng() % 6);
      // Drawing from just 12 hashes makes repeats common in the larger levels, which is what puts
      // the first-match rule to the test.
      const Hash256 h = hashOf(static_cast<int>(rng() % 12));
      if (kind == 0) {
        leaves.push_back(BUMP::Leaf{i, true, false, h});  // a duplicate carrying a hash anyway
      } else if (kind == 1) {
        leaves.push_back(BUMP::Leaf{i, false, false, std::nullopt});
      } else if (kind == 2) {
        Hash256 r;
        std::reverse_copy(h.begin(), h.end(), r.begin());
        leaves.push_back(hashed(i, r));
      } else {
        leaves.push_back(hashed(i, h, kind == 3));
      }
    }
    // Offsets were given out in ascending order, so without the shuffle the first leaf in the list
    // would also be the one with the lowest offset, and a lookup that confused the two would pass.
    std::shuffle(leaves.begin(), leaves.end(), rng);
    const BUMP bump(1, {BUMP::Level{leaves}});
    // hashOf(12) is never placed in a level, so the last round expects no leaf at all.
    for (int n = 0; n < 13; ++n) {
      const Hash256 key = hashOf(n);
      const Bytes reversedKey = reversed(key);
      // The scan runs over the leaves inside the BUMP, not the local vector, because the checks
      // below compare addresses. A different leaf with an equal hash therefore counts as a wrong
      // answer.
      const BUMP::Leaf* expected = nullptr;
      for (const BUMP::Leaf& leaf : bump.path()[0].leaves) {
        if (leaf.duplicate || !leaf.hash) continue;
        if (*leaf.hash == key || std::equal(leaf.hash->begin(), leaf.hash->end(), reversedKey.begin())) {
          expected = &leaf;
          break;
        }
      }
      EXPECT_EQ(bump.findTxidLeaf(key), expected) << size << " leaves, hash " << n;
      // One expected leaf serves both keys: a stored hash matches the key in either byte order,
      // and reversing the key only swaps the two comparisons.
      EXPECT_EQ(bump.findTxidLeaf(reversedKey), expected) << size << " leaves, hash " << n << " reversed";
    }
  }
}

// An absent txid and a missing sibling both make computeMerkleRoot throw; here they must come back
// as false, without an exception.
TEST(Bump, ValidateMerklePathAnswersTheWalk) {
  const BUMP bump(100, {BUMP::Level{{hashed(0, hashOf(1), true), dup(1)}}});
  EXPECT_TRUE(bump.validateMerklePath(hashOf(1)));
  EXPECT_FALSE(bump.validateMerklePath(hashOf(2)));
  EXPECT_FALSE(BUMP(100, {BUMP::Level{{hashed(1, hashOf(1), true)}}}).validateMerklePath(hashOf(1)));
}

TEST(Bump, PathsOfEveryLeafOfABlockWalkToItsRoot) {
  // Blocks of 1 to 9 transactions: each leaf's own path, and all the paths
  // merged, give the block's root; the merged path omits nothing it needs.
  for (int size = 1; size <= 9; ++size) {
    std::vector<Hash256> leaves;
    for (int i = 0; i < size; ++i) leaves.push_back(hashOf(100 + i));
    // The expected root comes from the full list of leaves through the merkle module, not from any
    // BUMP.
    const Hash256 root = bsv::merkle::merkleRoot(leaves);
    std::vector<BUMP> paths;
    for (int i = 0; i < size; ++i) {
      std::vector<std::optional<Bytes>> siblings;
      for (const auto& s : bsv::merkle::merklePath(leaves, static_cast<std::size_t>(i))) {
        // An empty entry is passed on as none, which fromMerklePath turns into a duplicate leaf.
        siblings.push_back(s ? std::optional<Bytes>(Bytes(s->begin(), s->end())) : std::nullopt);
      }
      // All paths use the same block height, 5, because merge refuses paths of different blocks.
      paths.push_back(BUMP::fromMerklePath(5, i, siblings, leaves[static_cast<std::size_t>(i)]));
      EXPECT_EQ(paths.back().computeMerkleRoot(leaves[static_cast<std::size_t>(i)]), root) << size << "/" << i;
      EXPECT_EQ(BUMP::fromBytes(paths.back().serialize()), paths.back());
    }
    const BUMP merged = BUMP::merge(paths);
    for (int i = 0; i < size; ++i) {
      EXPECT_EQ(merged.computeMerkleRoot(leaves[static_cast<std::size_t>(i)]), root) << size << "/" << i;
    }
  }
}

// The batch walk must answer exactly what the single walks answer, roots and
// failure texts alike, on honest blocks (whole, merged, or with the computable
// levels left out) and on paths made of random, conflicting leaves.
TEST(Bump, RootsOfManyTxidsAreTheRootsOfEachOne) {
  auto one = [](const BUMP& bump, const Hash256& txid) {
    return outcome([&] { return display(bump.computeMerkleRoot(txid)); });
  };
  // The ASSERT checks leave only this lambda when they fail, so the calls after it still run.
  auto check = [&](const BUMP& bump, std::vector<Hash256> txids, const std::string& name) {
    const auto roots = bump.computeMerkleRoots(txids);
    ASSERT_EQ(roots.size(), txids.size()) << name;
    for (std::size_t k = 0; k < txids.size(); ++k) {
      // Each batch entry holds a root or a BUMPException. Both are put into the text form that the
      // single walk gives through outcome, so the two compare directly.
      const std::string batch = std::holds_alternative<Hash256>(roots[k])
                                    ? display(std::get<Hash256>(roots[k]))
                                    : errorText(std::get<BUMPException>(roots[k]));
      ASSERT_EQ(batch, one(bump, txids[k])) << name << ", txid " << k;
    }
  };

  for (int size = 1; size <= 33; ++size) {
    std::vector<Hash256> leaves;
    for (int i = 0; i < size; ++i) leaves.push_back(hashOf(200 + i));
    std::vector<BUMP> paths;
    for (int i = 0; i < size; ++i) {
      std::vector<std::optional<Bytes>> siblings;
      for (const auto& s : bsv::merkle::merklePath(leaves, static_cast<std::size_t>(i))) {
        siblings.push_back(s ? std::optional<Bytes>(Bytes(s->begin(), s->end())) : std::nullopt);
      }
      paths.push_back(BUMP::fromMerklePath(5, i, siblings, leaves[static_cast<std::size_t>(i)]));
    }
    const BUMP merged = BUMP::merge(paths);
    // The request mixes known leaves with an absent hash, a repeated one and one in display order,
    // then is reversed. Each answer must stand at its txid's place in the request, whatever the
    // leaf order in the path.
    std::vector<Hash256> asked = leaves;
    asked.push_back(hashOf(9));       // absent
    asked.push_back(leaves.front());  // asked twice
    Hash256 displayOrder;
    std::reverse_copy(leaves.back().begin(), leaves.back().end(), displayOrder.begin());
    asked.push_back(displayOrder);
    std::reverse(asked.begin(), asked.end());
    check(merged, asked, "merged block of " + std::to_string(size));
    // Keeps the number of levels but empties those above the bottom, so that every sibling higher
    // up has to be computed from the leaves.
    std::vector<BUMP::Level> bottomOnly(merged.path().size());
    bottomOnly.front() = merged.path().front();
    check(BUMP(5, bottomOnly), asked, "bottom level only, block of " + std::to_string(size));
    // check only shows that the batch and single walks agree with each other; this ties the batch
    // roots to the block's real root.
    const auto roots = merged.computeMerkleRoots(leaves);
    for (const auto& root : roots) ASSERT_EQ(std::get<Hash256>(root), bsv::merkle::merkleRoot(leaves)) << size;
  }

  std::mt19937 rng(29);
  for (int round = 0; round < 400; ++round) {
    const std::size_t height = 1 + rng() % 5;
    std::vector<BUMP::Level> levels(height);
    std::vector<Hash256> asked;
    for (std::size_t h = 0; h < height; ++h) {
      // The count may be zero, so empty levels occur at the bottom as well as higher up.
      const std::size_t count = rng() % (h == 0 ? 12 : 5);
      // One more than a full level holds: with height 3 the bottom has 8 places and width is 9, so
      // offset 8, just past the end, is drawn too. Offsets may also repeat within a level.
      const std::uint64_t width = (std::uint64_t{1} << (height - h)) + 1;
      for (std::size_t i = 0; i < count; ++i) {
        const int kind = static_cast<int>(rng() % 8);
        const Hash256 hash = hashOf(static_cast<int>(300 + rng() % 10));
        const std::uint64_t offset = rng() % width;
        if (kind == 0) {
          levels[h].leaves.push_back(dup(offset));
        } else if (kind == 1) {
          levels[h].leaves.push_back(BUMP::Leaf{offset, false, false, std::nullopt});
        } else {
          levels[h].leaves.push_back(hashed(offset, hash, h == 0));
          // Only bottom hashes are asked for, since those are the ones a txid is looked up among.
          if (h == 0) asked.push_back(hash);
        }
      }
    }
    // The leaves use hashOf(300) to hashOf(309), so this one is absent in every round.
    asked.push_back(hashOf(310));
    std::shuffle(asked.begin(), asked.end(), rng);
    // Such a path may have no valid root, and none is assumed: the single walk's answer, root or
    // error text, is what the batch must repeat.
    check(BUMP(7, levels), asked, "random path " + std::to_string(round));
  }
  // An empty path must still give one entry per txid, holding the error.
  check(BUMP(7, {}), {hashOf(1)}, "empty path");
  check(BUMP(7, {BUMP::Level{{hashed(0, hashOf(1), true)}}}), {hashOf(1), hashOf(1)}, "one-leaf block");
}

}  // namespace
}  // namespace qm::wallet
