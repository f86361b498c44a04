// Hostile packages and paths: counts and heights chosen to make a careless
// reader allocate without bound, walk past 64-bit offsets or recurse without
// end, and a few thousand random and truncated variants of the published
// example through every reader. Each must end in the reader's own error, and
// the memory a read takes stays a small multiple of the input's size (the
// bytes allocated are counted per thread while a test asks for it).

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "platform/bitcoin/merkle.h"
#include "wallet/model/beef.h"
#include "wallet/model/brc95.h"
#include "wallet/model/bump_test_support.h"
#include "wallet/model/extended_format.h"
#include "wallet/model/tsc_converter.h"
#include "testing/allocation_count.h"

namespace qm::wallet {
namespace {

using namespace test;

// The text of what the step threw ("ok" when it returned), and the bytes it
// allocated on the way.
struct Tracked {
  std::string outcome;
  std::size_t bytes = 0;
};

Tracked track(const std::function<void()>& step) {
  Tracked t;
  qm::testing::AllocationCount count;
  try {
    step();
    t.bytes = count.stop();
    t.outcome = "ok";
  } catch (const std::exception& e) {
    t.bytes = count.stop();
    t.outcome = errorText(e);
  }
  return t;
}

Bytes joinBytes(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kPadding(64 * 1024, 0);
const Bytes kV1 = {0x01, 0x00, 0xBE, 0xEF};
const Bytes kV2 = {0x02, 0x00, 0xBE, 0xEF};
const Bytes kMaxVarInt = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(BeefHostile, CraftedCountsEndInTheReadersOwnErrors) {
  struct Case {
    const char* name;
    std::function<void(const Bytes&)> read;
    Bytes input;
    std::string expected;
  };
  auto bump = [](const Bytes& b) { (void)BUMP::fromBytes(b); };
  auto beef = [](const Bytes& b) { (void)BEEF::parse(b); };
  auto atomic = [](const Bytes& b) { (void)Brc95::read(b); };
  const std::string remain = " exceeds the " + std::to_string(kPadding.size()) + " bytes that remain";
  const Case cases[] = {
      {"BUMP leaf count 2^64-1", bump, joinBytes({Bytes{1, 1}, kMaxVarInt, kPadding}),
       "BUMPException: Failed to parse BUMP: FormatException: leaf count 18446744073709551615" + remain +
           " (at character 2)"},
      {"BUMP leaf count above what fits", bump, joinBytes({Bytes{1, 1, 0xFE, 0x01, 0x80, 0, 0}, kPadding}),
       "BUMPException: Failed to parse BUMP: FormatException: leaf count 32769" + remain + " (at character 2)"},
      {"BUMP tree height 255 with no levels", bump, Bytes{1, 0xFF},
       "BUMPException: Failed to parse BUMP: FormatException: truncated byte: need 1 bytes, 0 remain (at character "
       "2)"},
      {"BEEF BUMP count 2^64-1", beef, joinBytes({kV1, kMaxVarInt, kPadding}),
       "BEEFException: Malformed BEEF: FormatException: BUMP count 18446744073709551615" + remain +
           " (at character 4)"},
      {"BEEF transaction count 2^64-1", beef, joinBytes({kV1, Bytes{0}, kMaxVarInt, kPadding}),
       "BEEFException: Malformed BEEF: FormatException: transaction count 18446744073709551615" + remain +
           " (at character 5)"},
      {"BEEF transaction count larger than the bytes", beef, joinBytes({kV1, Bytes{0, 0xFE, 0xA0, 0x86, 0x01, 0}, kPadding}),
       "BEEFException: Malformed BEEF: FormatException: transaction count 100000" + remain + " (at character 5)"},
      {"BEEF BUMP index 2^64-1", beef, joinBytes({kV1, Bytes{0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, kMaxVarInt}),
       "BEEFException: Invalid BUMP index 18446744073709551615 for tx 0: exceeds number of BUMPs"},
      {"BEEF input count 2^64-1 inside a transaction", beef, joinBytes({kV1, Bytes{0, 1, 1, 0, 0, 0}, kMaxVarInt, kPadding}),
       "BEEFException: Malformed BEEF: FormatException: input count 18446744073709551615" + remain +
           " (at character 10)"},
      {"version-2 transaction count 2^64-1", atomic, joinBytes({kV2, Bytes{0}, kMaxVarInt, kPadding}),
       "BEEFException: Malformed BEEF V2: FormatException: transaction count 18446744073709551615" + remain +
           " (at character 5)"},
      {"version-2 BUMP count 2^64-1 behind the atomic prefix", atomic,
       joinBytes({Bytes{1, 1, 1, 1}, Bytes(32, 7), kV2, kMaxVarInt, kPadding}),
       "BEEFException: Malformed BEEF V2: FormatException: BUMP count 18446744073709551615" + remain +
           " (at character 4)"},
  };
  for (const Case& c : cases) {
    const Tracked t = track([&] { c.read(c.input); });
    EXPECT_EQ(t.outcome, c.expected) << c.name;
    EXPECT_LE(t.bytes, 4096u) << c.name;
  }
}

// A BUMP of 255 levels for the transaction at the highest offset there is,
// with the sibling of every height stored except those listed in `omit`.
BUMP towerBump(const std::vector<std::size_t>& omit) {
  const std::uint64_t index = UINT64_MAX;
  std::vector<BUMP::Level> levels(255);
  levels[0].leaves.push_back(hashed(index, hashOf(1), true));
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (std::find(omit.begin(), omit.end(), i) != omit.end()) continue;
    const std::uint64_t sibling = (i >= 64 ? 0 : index >> i) ^ 1;
    levels[i].leaves.push_back(hashed(sibling, hashOf(static_cast<int>(10 + i))));
  }
  return BUMP(1, std::move(levels));
}

// `bottom` under empty levels, `height` levels in all.
std::vector<BUMP::Level> levelsBelow(std::size_t height, std::vector<BUMP::Level> bottom) {
  bottom.resize(height);
  return bottom;
}

TEST(BeefHostile, TallTreesAndOffsetsAtTheEdgeOfSixtyFourBits) {
  // Every sibling present: the walk is the plain fold, heights past 63
  // pairing with offset 1.
  const BUMP tower = towerBump({});
  std::vector<std::optional<Hash256>> path;
  for (std::size_t i = 0; i < 255; ++i) path.emplace_back(hashOf(static_cast<int>(10 + i)));
  const Bytes serialized = tower.serialize();
  const BUMP read = BUMP::fromBytes(serialized);
  EXPECT_EQ(read, tower);
  EXPECT_EQ(read.computeMerkleRoot(hashOf(1)), bsv::merkle::merkleRootFromPath(hashOf(1), UINT64_MAX, path));

  struct Case {
    const char* name;
    BUMP bump;
    std::string expected;
  };
  const Case cases[] = {
      {"a sibling near 2^63 that cannot be computed", towerBump({1}),
       "BUMPException: Missing sibling at height 1 (offset 9223372036854775806) for txid position "
       "18446744073709551615"},
      {"a sibling past height 63 whose children would lie beyond 64 bits", towerBump({200}),
       "BUMPException: Missing sibling at height 200 (offset 1) for txid position 18446744073709551615"},
      {"the top sibling omitted", towerBump({254}),
       "BUMPException: Missing sibling at height 254 (offset 1) for txid position 18446744073709551615"},
      // Offsets 2^63 and 2^63+1 at level 0 (of a tree tall enough to hold
      // them) make the node 2^62 at level 1; the walk from 2^63 needs the
      // level-1 sibling 2^62+1, which no leaf can give.
      {"leaves at 2^63", BUMP(1, levelsBelow(64, {BUMP::Level{{hashed(1ull << 63, hashOf(1), true),
                                                              hashed((1ull << 63) + 1, hashOf(2))}}})),
       "BUMPException: Missing sibling at height 1 (offset 4611686018427387905) for txid position "
       "9223372036854775808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rootText(c.bump, hashOf(1)), c.expected) << c.name;
    EXPECT_EQ(rootText(BUMP::fromBytes(c.bump.serialize()), hashOf(1)), c.expected) << c.name << " (read back)";
  }
}

TEST(BeefHostile, AWideLevelWithEverythingAboveOmittedStaysLinear) {
  // 4096 leaves and 12 empty levels above: each walk computes its siblings
  // from the leaves, and the root is the block's. Walking every leaf reuses
  // the inner nodes computed before; recomputing them per walk would hash
  // some 16 million nodes here.
  std::vector<Hash256> leaves;
  BUMP::Level bottom;
  for (int i = 0; i < 4096; ++i) {
    leaves.push_back(hashOf(1000 + i));
    bottom.leaves.push_back(hashed(static_cast<std::uint64_t>(i), leaves.back(), i == 4095));
  }
  std::vector<BUMP::Level> levels(12);
  levels[0] = bottom;
  const BUMP wide(1, levels);
  const Hash256 root = bsv::merkle::merkleRoot(leaves);
  EXPECT_EQ(wide.computeMerkleRoot(leaves.back()), root);
  // Copies share what was computed, from several threads at once.
  std::vector<std::thread> walkers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    walkers.emplace_back([copy = wide, &leaves, &root, &wrong, t] {
      for (std::size_t i = static_cast<std::size_t>(t); i < leaves.size(); i += 2) {
        if (copy.computeMerkleRoot(leaves[i]) != root) ++wrong;
      }
    });
  }
  for (std::thread& w : walkers) w.join();
  EXPECT_EQ(wrong.load(), 0);
  // What was computed is never part of the path.
  EXPECT_EQ(wide.path(), levels);
  EXPECT_EQ(BUMP::fromBytes(wide.serialize()), BUMP(1, levels));
  // 255 levels of which only the lowest holds leaves: the walk stops at the
  // first height that cannot be computed.
  levels.resize(255);
  EXPECT_EQ(rootText(BUMP(1, levels), leaves.back()),
            "BUMPException: Missing sibling at height 12 (offset 1) for txid position 4095");
}

// Runs every reader over `input`; each may refuse it only with its own
// errors, and what it reads must write back and read again the same.
void readEverything(const Bytes& input, const std::string& what) {
  try {
    const BEEF beef = BEEF::parse(input);
    const Bytes again = beef.serialize();
    EXPECT_EQ(BEEF::parse(again).serialize(), again) << what;
    for (std::size_t i = 0; i < beef.transactions.size(); ++i) {
      const Hash256 txid = beef.calculateTxid(beef.transactions[i]);
      (void)beef.validateTransactionWithBlockHeader(txid, bsv::BlockHeader()).get();
      try {
        (void)Brc95::wrap(beef, hexEncode(txid));
      } catch (const BEEFException&) {
      }
    }
  } catch (const BEEFException&) {
  }
  try {
    (void)Brc95::read(input);
  } catch (const BEEFException&) {
  }
  Bytes atomic = {1, 1, 1, 1};
  atomic.insert(atomic.end(), input.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(input.size(), 4)),
                input.end());
  try {
    (void)Brc95::read(atomic);
  } catch (const BEEFException&) {
  }
  const TscConverter converter;
  try {
    const BUMP bump = BUMP::fromBytes(ByteView(input).subspan(std::min<std::size_t>(input.size(), 5)));
    EXPECT_EQ(BUMP::fromBytes(bump.serialize()), bump) << what;
    (void)converter.validateBump(bump);
    if (!bump.path().empty()) {
      for (const BUMP::Leaf& leaf : bump.path().front().leaves) {
        if (leaf.hash) (void)bump.validateMerklePath(*leaf.hash);
      }
    }
  } catch (const BUMPException&) {
  }
  try {
    (void)ExtendedFormat::spentTxids(input);
  } catch (const FormatError&) {
  }
  try {
    (void)ExtendedFormat::encode(input, {});
  } catch (const BEEFException&) {
  }
}

TEST(BeefHostile, RandomAndTruncatedVariantsOfTheExample) {
  const Bytes example = hexDecode(brc62().requireText("beefHex"));
  std::mt19937_64 rng(20240517);
  auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  LogCapture quiet;
  std::size_t rounds = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes input = example;
    const int kind = round % 5;
    if (kind == 0) {
      input.resize(below(input.size()));  // truncated anywhere
    } else if (kind == 1) {
      for (int k = 0, n = 1 + static_cast<int>(below(4)); k < n; ++k) input[below(input.size())] = static_cast<std::uint8_t>(rng());
    } else if (kind == 2) {
      // A count-like byte where a count or flag may stand.
      const std::uint8_t markers[] = {0xFD, 0xFE, 0xFF, 0x00, 0x01, 0x02, 0x03};
      input[below(input.size())] = markers[below(sizeof markers)];
    } else if (kind == 3) {
      const std::size_t at = below(input.size());
      const Bytes noise = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
      input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), noise.begin(), noise.end());
    } else {
      input.resize(below(200));
      for (auto& b : input) b = static_cast<std::uint8_t>(rng());
      if (!input.empty() && rng() % 2) std::copy_n(kV1.begin(), std::min<std::size_t>(4, input.size()), input.begin());
    }
    const Tracked t = track([&] { readEverything(input, "round " + std::to_string(round)); });
    ASSERT_EQ(t.outcome, "ok") << "round " << round;
    // Every reader together, with the copies the checks make, stays within a
    // small multiple of the input.
    EXPECT_LE(t.bytes, 64 * input.size() + 64 * 1024) << "round " << round;
    ++rounds;
  }
  EXPECT_EQ(rounds, 3000u);
}

}  // namespace
}  // namespace qm::wallet
