#include "wallet/model/beef.h"

#include <gtest/gtest.h>

#include "platform/bitcoin/merkle.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/logger.h"
#include "wallet/model/beef_bumps.h"
#include "wallet/model/bump_test_support.h"

namespace qm::wallet {
namespace {

using namespace test;

// The pieces of the published example.
struct Example {
  Bytes beef;
  Bytes bump;
  Bytes parent;
  Bytes payment;

  Example() {
    const Value doc = brc62();
    beef = hexDecode(doc.requireText("beefHex"));
    const Value& parts = doc.requireMap("breakdown");
    bump = hexDecode(parts.requireList("bumps").at(0).asText());
    parent = hexDecode(parts.requireList("transactions").at(0).requireText("rawTx"));
    payment = hexDecode(parts.requireList("transactions").at(1).requireText("rawTx"));
  }
};

Bytes join(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes bytesOf(std::initializer_list<std::uint8_t> b) { return Bytes(b); }

bsv::BlockHeader headerWithRoot(const std::string& displayRoot) {
  bsv::BlockHeader header;
  header.merkleRoot = bsv::Hash(bsv::hashFromDisplayHex(displayRoot));
  return header;
}

std::string entryText(const std::optional<BeefTransactionEntry>& e) {
  if (!e) return "none";
  return "tx " + std::to_string(e->index) + (e->hasMerkleProof ? " proven by " + std::to_string(*e->bumpIndex) : "");
}

TEST(BeefVectors, PublishedExampleReadsIntoItsPiecesAndWritesBack) {
  const Value doc = brc62();
  const Bytes bytes = hexDecode(doc.requireText("beefHex"));
  const BEEF beef = BEEF::parse(bytes);
  const Value& parts = doc.requireMap("breakdown");

  // The version is 0100beef in its bytes; the published number is those
  // bytes read little-endian.
  EXPECT_EQ(beef.version(), 0x0100BEEFu);
  EXPECT_EQ(hexEncode(ByteView(bytes).first(4)), parts.requireText("version"));
  EXPECT_EQ(bsv::ByteReader(bytes).readU32(), static_cast<std::uint32_t>(doc.requireInt("versionNumber")));
  const ValueList& bumps = parts.requireList("bumps");
  ASSERT_EQ(beef.bumps.size(), bumps.size());
  for (std::size_t i = 0; i < bumps.size(); ++i) EXPECT_EQ(beef.bumps[i].toHex(), bumps[i].asText());

  const ValueList& txs = parts.requireList("transactions");
  ASSERT_EQ(beef.transactions.size(), txs.size());
  std::size_t proven = 0;
  for (std::size_t i = 0; i < txs.size(); ++i) {
    EXPECT_EQ(hexEncode(beef.transactions[i]), txs[i].requireText("rawTx")) << i;
    const bool hasBump = txs[i].requireText("hasBump") == "01";
    EXPECT_EQ(beef.hasBump[i], hasBump) << i;
    if (hasBump) {
      ASSERT_LT(proven, beef.bumpIndexes.size());
      EXPECT_EQ(beef.bumpIndexes[proven++], hexDecode(txs[i].requireText("bumpIndex")).at(0)) << i;
    }
  }
  EXPECT_EQ(beef.bumpIndexes.size(), proven);
  EXPECT_EQ(beef.serialize(), bytes);
  EXPECT_TRUE(beef.validate());

  EXPECT_EQ(hexEncode(beef.calculateTxid(beef.transactions[0])), kParentTxid);
  EXPECT_EQ(hexEncode(beef.calculateTxid(beef.transactions[1])), kPaymentTxid);
  EXPECT_EQ(beef.bumps[0].blockHeight(), kParentHeight);
  EXPECT_EQ(rootText(beef.bumps[0], hex_utils::displayToInternal(kParentTxid)), kParentRoot);

  const Bytes parent = hexDecode(kParentTxid);
  EXPECT_TRUE(beef.validateTransactionWithBlockHeader(parent, headerWithRoot(kParentRoot)).get());
  std::string otherRoot = kParentRoot;
  otherRoot[10] = otherRoot[10] == '0' ? '1' : '0';
  EXPECT_FALSE(beef.validateTransactionWithBlockHeader(parent, headerWithRoot(otherRoot)).get());
  // The payment is not proven, and an absent txid is not either.
  EXPECT_FALSE(beef.validateTransactionWithBlockHeader(hexDecode(kPaymentTxid), headerWithRoot(kParentRoot)).get());
  EXPECT_FALSE(beef.validateTransactionWithBlockHeader(Bytes(32, 7), headerWithRoot(kParentRoot)).get());
}

TEST(Beef, EdgeCases) {
  const Example ex;
  const Bytes v1 = bytesOf({0x01, 0x00, 0xBE, 0xEF});
  const BEEF example = BEEF::parse(ex.beef);
  const BEEF heldTwice = BEEF::create({}, {ex.parent, ex.payment, ex.parent}, {false, false, true}, {0});

  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
  };
  auto parsed = [](Bytes bytes) {
    return [bytes] {
      const BEEF beef = BEEF::parse(bytes);
      return std::to_string(beef.bumps.size()) + " bumps, " + std::to_string(beef.transactions.size()) + " txs";
    };
  };
  const Case cases[] = {
      {"three bytes", parsed({0x01, 0x00, 0xBE}), "BEEFException: Invalid BEEF format: data too short"},
      {"the version and nothing more", parsed(v1),
       "BEEFException: Malformed BEEF: FormatException: truncated byte: need 1 bytes, 0 remain (at character 4)"},
      {"version 2", parsed(join({bytesOf({0x02, 0x00, 0xBE, 0xEF}), bytesOf({0, 0})})),
       "BEEFException: Invalid BEEF version: expected 100beef, got 200beef"},
      {"an unknown version keeps its digits", parsed(bytesOf({0x00, 0x00, 0x00, 0x0A, 0, 0})),
       "BEEFException: Invalid BEEF version: expected 100beef, got a"},
      {"has-BUMP 2 is refused", parsed(join({v1, bytesOf({0, 1}), ex.payment, bytesOf({2})})),
       "BEEFException: Invalid has-BUMP byte 2 for tx 0: must be 0 or 1"},
      {"index 1 with one BUMP", parsed(join({v1, bytesOf({1}), ex.bump, bytesOf({1}), ex.parent, bytesOf({1, 1})})),
       "BEEFException: Invalid BUMP index 1 for tx 0: exceeds number of BUMPs"},
      {"one trailing byte", parsed(join({ex.beef, bytesOf({0})})),
       "BEEFException: Invalid BEEF: 1 trailing byte(s) after the last transaction"},
      {"a BUMP that ends early",
       parsed(join({v1, bytesOf({1}), ByteView(ex.bump).first(40)})),
       "BEEFException: Malformed BEEF: BUMPException: Malformed BUMP: FormatException: truncated hash: need 32 "
       "bytes, 31 remain (at character 14)"},
      {"counts in a longer form", parsed(join({v1, bytesOf({0xFD, 0, 0, 0xFE, 1, 0, 0, 0}), ex.payment, bytesOf({0})})),
       "0 bumps, 1 txs"},
      {"lookup in internal order", [&] { return entryText(example.findTransactionByTxid(hex_utils::displayToInternal(kParentTxid))); },
       "none"},
      {"lookup in display order", [&] { return entryText(example.findTransactionByTxid(hexDecode(kParentTxid))); },
       "tx 0 proven by 0"},
      {"lookup of the unproven payment", [&] { return entryText(example.findTransactionByTxid(hexDecode(kPaymentTxid))); },
       "tx 1"},
      {"a transaction held twice answers its first position",
       [&] { return entryText(heldTwice.findTransactionByTxid(hexDecode(kParentTxid))); }, "tx 0"},
      {"proof of the parent, upper case", [&] { return std::to_string(example.carriesProofOf("3ECEAD27A44D013AD1AAE40038ACBB1883AC9242406808BB4667C15B4F164EAC")); }, "1"},
      {"proof of the unproven payment", [&] { return std::to_string(example.carriesProofOf(kPaymentTxid)); }, "0"},
      {"proof of text that is not hex", [&] { return std::to_string(example.carriesProofOf("xyz")); }, "0"},
      {"validate: two proven, one index",
       [&] { return std::to_string(BEEF::create({BUMP::fromBytes(ex.bump)}, {ex.parent, ex.payment}, {true, true}, {0}).validate()); },
       "0"},
      {"validate: index equal to the number of BUMPs",
       [&] { return std::to_string(BEEF::create({BUMP::fromBytes(ex.bump)}, {ex.parent}, {true}, {1}).validate()); }, "0"},
      {"writing runs out of BUMP indexes",
       [&] { return hexEncode(BEEF::create({}, {ex.parent, ex.payment}, {false, true}, {}).serialize()); },
       "Bad state: Missing BUMP index for tx 1"},
      {"a lookup in a package missing a has-BUMP flag",
       [&] { return entryText(BEEF::create({}, {ex.parent, ex.payment}, {false}, {}).findTransactionByTxid(hexDecode(kPaymentTxid))); },
       "Bad state: Inconsistent BEEF: no has-BUMP flag for tx 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.run), c.expected) << c.name;
}

TEST(Beef, TxidOfAStoredBufferComesFromTheCache) {
  BEEF beef = BEEF::parse(Example().beef);
  const std::optional<BeefTransactionEntry> entry = beef.findTransactionByTxid(hexDecode(kPaymentTxid));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->txData.data(), beef.transactions[1].data());
  EXPECT_EQ(hexEncode(beef.calculateTxid(entry->txData)), kPaymentTxid);
  // A copy of the bytes is hashed and gives the same txid.
  const Bytes copy(entry->txData.begin(), entry->txData.end());
  EXPECT_EQ(hexEncode(beef.calculateTxid(copy)), kPaymentTxid);
  // Bytes that are not a stored transaction are hashed.
  EXPECT_EQ(beef.calculateTxid(bytesOf({1, 2, 3})), bsv::merkle::txidDisplayBytes(bytesOf({1, 2, 3})));
}

TEST(Beef, TablesAreRebuiltWhenTheCountsChange) {
  const Example ex;
  BEEF beef = BEEF::create({}, {ex.parent}, {false}, {});
  EXPECT_FALSE(beef.findTransactionByTxid(hexDecode(kPaymentTxid)));
  beef.transactions.push_back(ex.payment);
  beef.hasBump.push_back(false);
  EXPECT_EQ(entryText(beef.findTransactionByTxid(hexDecode(kPaymentTxid))), "tx 1");
  // Copies build their own tables over their own buffers.
  const BEEF copy = beef;
  const auto entry = copy.findTransactionByTxid(hexDecode(kPaymentTxid));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->txData.data(), copy.transactions[1].data());
}

// Small and large packages (a large one's txid table is built another way),
// each holding some transactions twice: every txid is found at its first
// position, every position holding it is listed, and each member's txid is
// the hash of its bytes.
TEST(Beef, EveryMemberIsFoundByItsTxidInSmallAndLargePackages) {
  for (const std::size_t count : {std::size_t{7}, std::size_t{5000}}) {
    BEEF beef;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t n = i % 5 == 4 ? i - 3 : i;  // every fifth repeats an earlier one
      beef.transactions.push_back(
          spending({{hashOf(static_cast<int>(n)), static_cast<std::uint32_t>(n >> 8)}}, {1000 + n}, 1).serialize());
      beef.hasBump.push_back(false);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const Hash256 txid = bsv::merkle::txidDisplayBytes(beef.transactions[i]);
      ASSERT_EQ(beef.txidOfMember(i), txid) << count << "/" << i;
      const std::size_t first = i % 5 == 4 ? i - 3 : i;
      ASSERT_EQ(entryText(beef.findTransactionByTxid(txid)), "tx " + std::to_string(first)) << count << "/" << i;
      const std::vector<std::size_t> expected =
          first + 3 < count && first % 5 == 1 ? std::vector<std::size_t>{first, first + 3} : std::vector<std::size_t>{first};
      ASSERT_EQ(beef.positionsOfTxid(txid), expected) << count << "/" << i;
    }
    EXPECT_TRUE(beef.positionsOfTxid(hashOf(1)).empty());
    EXPECT_THROW((void)beef.txidOfMember(count), std::out_of_range);
  }
}

// A block of `size` synthetic transactions and the BUMP of each one.
struct Block {
  std::vector<Hash256> txids;  // internal order
  std::vector<BUMP> paths;

  Block(std::int64_t height, int size, int seed) {
    for (int i = 0; i < size; ++i) txids.push_back(hashOf(seed + i));
    for (int i = 0; i < size; ++i) {
      std::vector<std::optional<Bytes>> siblings;
      for (const auto& s : bsv::merkle::merklePath(txids, static_cast<std::size_t>(i))) {
        siblings.push_back(s ? std::optional<Bytes>(Bytes(s->begin(), s->end())) : std::nullopt);
      }
      paths.push_back(BUMP::fromMerklePath(height, i, siblings, txids[static_cast<std::size_t>(i)]));
    }
  }
  std::string txid(int i) const { return display(txids[static_cast<std::size_t>(i)]); }
};

TEST(BeefBumps, GroupsByBlockAndKeepsUnsoundBumpsApart) {
  const Block a(100, 5, 10);
  const Block b(200, 3, 30);
  LogCapture log;

  // Two transactions of one block merge; a third of another block stays.
  BeefBumps grouped = BeefBumps::of({{a.txid(1), a.paths[1]}, {b.txid(0), b.paths[0]}, {a.txid(3), a.paths[3]}});
  ASSERT_EQ(grouped.bumps.size(), 2u);
  EXPECT_EQ(grouped.txidToBumpIndex.at(a.txid(1)), 0u);
  EXPECT_EQ(grouped.txidToBumpIndex.at(a.txid(3)), 0u);
  EXPECT_EQ(grouped.txidToBumpIndex.at(b.txid(0)), 1u);
  EXPECT_EQ(grouped.bumps[0], BUMP::merge({a.paths[1], a.paths[3]}));
  EXPECT_TRUE(log.messages().empty());

  // A BUMP that does not prove its txid is kept as its own BUMP, with the
  // warning; upper-case keys map in lower case.
  std::string upper = a.txid(0);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  grouped = BeefBumps::of({{upper, a.paths[0]}, {a.txid(2), a.paths[4]}, {a.txid(4), a.paths[4]}});
  ASSERT_EQ(grouped.bumps.size(), 2u);
  EXPECT_EQ(grouped.txidToBumpIndex.at(a.txid(0)), 0u);
  EXPECT_EQ(grouped.txidToBumpIndex.at(a.txid(2)), 1u);
  EXPECT_EQ(grouped.bumps[1], a.paths[4]);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].loggerName, "BEEF");
  EXPECT_EQ(log.records()[0].level, Level::WARNING);
  EXPECT_EQ(log.records()[0].message, "BUMP at height 100 does not prove " + a.txid(2) +
                                          " (BUMPException: Transaction ID not found in merkle path); it is kept "
                                          "as its own BUMP");
  log.clear();

  // A merged path that loses a txid flag, and one with a conflicting node
  // neither walk uses, are not merged.
  BUMP::Level unflagged = a.paths[2].path()[0];
  for (auto& leaf : unflagged.leaves) leaf.txid = false;
  std::vector<BUMP::Level> levels = a.paths[2].path();
  levels[0] = unflagged;
  const BUMP withoutFlag(100, levels);
  grouped = BeefBumps::of({{a.txid(0), a.paths[0]}, {a.txid(2), withoutFlag}});
  EXPECT_EQ(grouped.bumps.size(), 2u);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Not merging the BUMPs at height 100: the merged path does not mark " +
                                                     a.txid(2) + " as a txid"});
  log.clear();

  levels = a.paths[0].path();
  levels[0].leaves.push_back(hashed(3, hashOf(99)));
  const BUMP withWrongNode(100, levels);
  grouped = BeefBumps::of({{a.txid(0), withWrongNode}, {a.txid(3), a.paths[3]}});
  EXPECT_EQ(grouped.bumps.size(), 2u);
  EXPECT_EQ(grouped.bumps[0], withWrongNode);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Not merging the BUMPs of 2 transactions: BUMPException: "
                                                     "Conflicting hashes at height 0 offset 3"});
}

}  // namespace
}  // namespace qm::wallet
