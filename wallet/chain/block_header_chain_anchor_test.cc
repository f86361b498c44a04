// The header chain's anchor over both read-model back ends: choosing it,
// seeding or checking it at start-up, taking over a window above the tip,
// and storing older headers below it.

#include <gtest/gtest.h>

#include "platform/log/logger.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/chain_test_support.h"
#include "wallet/chain/header_checkpoint.h"

namespace qm::wallet::testing {
namespace {

using qm::testing::RegtestChain;

template <class B>
class AnchorTest : public ChainFixture<B> {
 protected:
  AnchorTest() { this->regtest.mineBlocks(30); }

  const NetworkParams& params = NetworkParams::regtest();
  // The window of regtest headers 10..30, as the wallet would read it.
  HeaderCheckpoint window(std::int64_t from = 10, std::int64_t to = 30) {
    return HeaderCheckpoint::decode(HeaderCheckpoint::encode("regtest", from, this->regtest.headers(from, to)), params);
  }
  BlockHeaderAnchor anchorAt(std::int64_t h) { return BlockHeaderAnchor{this->regtest.at(h).header, h}; }
  // Writes regtest headers from..to into the store directly.
  void storeRaw(const std::vector<bsv::BlockHeader>& headers, std::int64_t from) {
    std::vector<HeaderAtHeight> rows;
    for (std::size_t i = 0; i < headers.size(); ++i) rows.emplace_back(headers[i], from + static_cast<std::int64_t>(i));
    this->run(this->backend.storage.storeBlockHeadersBulk(rows));
  }
  std::unique_ptr<BlockHeaderChain> chainAnchoredAt(const BlockHeaderAnchor& anchor) {
    return std::make_unique<BlockHeaderChain>(this->backend.storage, anchor, params);
  }
  std::string initializeFailure(BlockHeaderChain& chain) {
    try {
      this->run(chain.initialize());
    } catch (const StateError& e) {
      return e.message();
    }
    return "";
  }

  LogCapture log;
};

TYPED_TEST_SUITE(AnchorTest, ChainBackends, ChainBackendNames);

TYPED_TEST(AnchorTest, AnEmptyStoreStartsAtTheWindowAndTakesItsHeaders) {
  const auto [windowAnchor, last] = HeaderCheckpoint::readAnchor(
      HeaderCheckpoint::encode("regtest", 10, this->regtest.headers(10, 30)), this->params);
  EXPECT_EQ(last, 30);
  const BlockHeaderAnchor anchor = this->run(BlockHeaderChain::chooseAnchor(this->backend.storage, this->params, windowAnchor));
  EXPECT_EQ(anchor.height, 10);
  EXPECT_EQ(anchor.hash(), this->regtest.at(10).hash);

  auto chain = this->chainAnchoredAt(anchor);
  this->run(chain->initialize());
  EXPECT_TRUE(this->log.contains("Seeded regtest anchor at height 10: " + this->regtest.at(10).hash));
  EXPECT_TRUE(this->log.contains("Initialized header chain: tip at height 10"));
  EXPECT_EQ(chain->tipHeight(), 10);

  EXPECT_EQ(this->run(chain->extendFromWindow(this->window())), 20);
  EXPECT_TRUE(this->log.contains("Stored 20 headers from the built-in regtest window: tip at 30"));
  EXPECT_EQ(chain->tipHeight(), 30);
  EXPECT_EQ(chain->tip()->hash().toString(), this->regtest.at(30).hash);
  EXPECT_EQ(this->run(this->backend.storage.getBestHeight()), 30);
  EXPECT_FALSE(this->run(this->backend.storage.getBlockHeaderByHeight(9)).has_value());

  // The chain goes on from the window's end.
  auto next = this->regtest.mine().header;
  EXPECT_TRUE(this->accept(*chain, next).accepted);
}

TYPED_TEST(AnchorTest, ChoosesGenesisUnlessTheStoreFitsTheWindow) {
  const auto genesisHash = this->regtest.genesis().hash;
  const auto windowAnchor = this->anchorAt(10);
  auto choose = [&](std::optional<BlockHeaderAnchor> w) {
    return this->run(BlockHeaderChain::chooseAnchor(this->backend.storage, this->params, w)).hash();
  };
  // Empty store, no window, or a window at 0: genesis.
  EXPECT_EQ(choose(std::nullopt), genesisHash);
  EXPECT_EQ(choose(this->anchorAt(0)), genesisHash);
  {
    auto chain = this->chainAnchoredAt(this->anchorAt(0));
    this->run(chain->initialize());
    EXPECT_TRUE(this->log.contains("Seeded regtest anchor at height 0: " + genesisHash));
  }
  // A store holding genesis keeps it, window or not; the window then serves
  // only above a tip that lies on it.
  EXPECT_EQ(choose(windowAnchor), genesisHash);
  auto chain = this->chainAnchoredAt(this->anchorAt(0));
  this->run(chain->initialize());
  this->run(chain->bulkImportHeaders(this->regtest.headers(1, 15), 1));
  EXPECT_EQ(this->run(chain->extendFromWindow(this->window())), 15);
  EXPECT_EQ(chain->tipHeight(), 30);
}

TYPED_TEST(AnchorTest, AStoreWithoutGenesisKeepsTheWindowAnchorItHolds) {
  this->storeRaw(this->regtest.headers(10, 20), 10);
  EXPECT_EQ(this->run(BlockHeaderChain::chooseAnchor(this->backend.storage, this->params, this->anchorAt(10))).height, 10);
  auto chain = this->chainAnchoredAt(this->anchorAt(10));
  this->run(chain->initialize());
  EXPECT_EQ(chain->tipHeight(), 20);
  EXPECT_FALSE(this->log.contains("Seeded"));
  // Its tip lies on the window: the rest of the window is taken.
  EXPECT_EQ(this->run(chain->extendFromWindow(this->window())), 10);
  EXPECT_EQ(chain->tipHeight(), 30);
}

TYPED_TEST(AnchorTest, AStoreAnchoredElsewhereFailsInitialize) {
  // Written with a window at 10; the window now starts at 5, so the store
  // holds neither genesis nor the new anchor: genesis is chosen and missing.
  this->storeRaw(this->regtest.headers(10, 20), 10);
  const BlockHeaderAnchor anchor =
      this->run(BlockHeaderChain::chooseAnchor(this->backend.storage, this->params, this->anchorAt(5)));
  EXPECT_EQ(anchor.height, 0);
  auto chain = this->chainAnchoredAt(anchor);
  const std::string genesisHash = this->regtest.genesis().hash;
  EXPECT_EQ(this->initializeFailure(*chain), "Header store is not anchored to regtest: no header at height 0 and height 1 "
                                             "does not link to " + genesisHash + ". Clear the header database.");
  EXPECT_TRUE(this->log.contains("Failed to initialize header chain: Bad state: Header store is not anchored"));

  // Another header at the anchor's height.
  const auto otherBranch = RegtestChain::fastHeaders(12, this->regtest.genesis().header, 9);
  auto elsewhere = this->chainAnchoredAt(BlockHeaderAnchor{otherBranch[9], 10});
  EXPECT_EQ(this->initializeFailure(*elsewhere), "Header store is not anchored to regtest: height 10 holds " +
                                                     this->regtest.at(10).hash + ", expected " +
                                                     otherBranch[9].hash().toString() + ". Clear the header database.");
}

TYPED_TEST(AnchorTest, GenesisIsBackFilledUnderItsChild) {
  this->storeRaw(this->regtest.headers(1, 20), 1);
  auto chain = this->chainAnchoredAt(this->anchorAt(0));
  this->run(chain->initialize());
  EXPECT_TRUE(this->log.contains(
      "Back-filled regtest anchor at height 0 into a header store written before anchoring existed"));
  EXPECT_EQ(this->run(this->backend.storage.getBlockHeaderByHeight(0))->hash().toString(), this->regtest.genesis().hash);
  EXPECT_EQ(chain->tipHeight(), 20);
}

TYPED_TEST(AnchorTest, TheWindowIsUsedOnlyAboveATipOnIt) {
  auto chain = this->chainAnchoredAt(this->anchorAt(0));
  this->run(chain->initialize());
  this->run(chain->bulkImportHeaders(this->regtest.headers(1, 30), 1));
  this->log.clear();
  // A tip at the window's last height, and a window of another network.
  EXPECT_EQ(this->run(chain->extendFromWindow(this->window())), 0);
  HeaderCheckpoint foreign = this->window();
  foreign.network = "testnet";
  EXPECT_EQ(this->run(chain->extendFromWindow(foreign)), 0);
  EXPECT_TRUE(this->log.records().empty());

}

TYPED_TEST(AnchorTest, ATipInsideTheWindowOnAnotherBranchLeavesItUnused) {
  const std::string fork = this->regtest.fork(12, 3);  // 13..15, lighter than the active branch
  auto chain = this->chainAnchoredAt(this->anchorAt(0));
  this->run(chain->initialize());
  this->run(chain->bulkImportHeaders(this->regtest.headers(1, 12), 1));
  this->run(chain->bulkImportHeaders(this->regtest.branchHeaders(fork, 13), 13));
  this->log.clear();
  EXPECT_EQ(this->run(chain->extendFromWindow(this->window())), 0);
  EXPECT_TRUE(this->log.contains("The regtest tip at height 15 is not on the built-in header window; it is not used"));
  EXPECT_EQ(chain->tipHeight(), 15);
  EXPECT_EQ(chain->tip()->hash().toString(), fork);
}

TYPED_TEST(AnchorTest, LowestHeldHeightAndStoringBelow) {
  auto chain = this->chainAnchoredAt(this->anchorAt(20));
  this->run(chain->initialize());
  EXPECT_EQ(this->run(chain->lowestHeldHeight()), 20);

  EXPECT_EQ(this->run(chain->storeBelow(this->regtest.headers(12, 19), 12)), 8);
  EXPECT_TRUE(this->log.contains("Stored 8 older regtest headers, 12..19"));
  EXPECT_EQ(this->run(chain->lowestHeldHeight()), 12);
  EXPECT_EQ(this->run(chain->storeBelow({}, 3)), 0);

  auto storeFailure = [&](std::vector<bsv::BlockHeader> headers, std::int64_t start) -> std::string {
    this->backend.storage.resetCounts();
    try {
      this->run(chain->storeBelow(std::move(headers), start));
    } catch (const FormatError& e) {
      EXPECT_EQ(this->backend.storage.calls("storeBlockHeadersBulk"), 0) << "wrote before every check passed";
      return e.message();
    }
    return "";
  };
  const auto other = RegtestChain::fastHeaders(12, this->regtest.genesis().header, 5);  // heights 1..12
  auto broken = this->regtest.headers(5, 11);
  broken[2] = other[6];  // height 7

  struct Case {
    const char* name;
    std::vector<bsv::BlockHeader> headers;
    std::int64_t start;
    std::string error;
  };
  const Case cases[] = {
      {"not ending below the lowest", this->regtest.headers(5, 10), 5,
       "Headers 5..10 do not end right below the lowest header held, at 12"},
      {"a negative start", this->regtest.headers(0, 12), -1,
       "Headers -1..11 do not end right below the lowest header held, at 12"},
      {"not the held header's parent", std::vector<bsv::BlockHeader>(other.begin() + 4, other.begin() + 11), 5,
       "The header at 11 is " + other[10].hash().toString() + ", but the header held at 12 names " +
           this->regtest.at(11).hash + " below it"},
      {"a break inside the run", broken, 5, "The header at 8 does not link to the one at 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(storeFailure(c.headers, c.start), c.error);
  }
  EXPECT_EQ(this->run(chain->lowestHeldHeight()), 12);

  // The rest down to genesis.
  EXPECT_EQ(this->run(chain->storeBelow(this->regtest.headers(0, 11), 0)), 12);
  EXPECT_EQ(this->run(chain->lowestHeldHeight()), 0);
}

TYPED_TEST(AnchorTest, ARunFromZeroMustStartWithGenesisAndNoProofOfWorkIsNamed) {
  // A chain whose headers all link, over a first header that is not genesis.
  bsv::BlockHeader notGenesis = this->regtest.genesis().header;
  notGenesis.timestamp += 1;
  notGenesis = RegtestChain::solve(notGenesis);
  const auto run = RegtestChain::fastHeaders(4, notGenesis);  // heights 1..4
  auto chain = this->chainAnchoredAt(BlockHeaderAnchor{run[3], 4});
  this->run(chain->initialize());
  try {
    this->run(chain->storeBelow({notGenesis, run[0], run[1], run[2]}, 0));
    FAIL() << "stored a run from a false genesis";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.message(), "The header at height 0 is " + notGenesis.hash().toString() +
                               ", not the regtest genesis block " + this->regtest.genesis().hash);
  }

}

TYPED_TEST(AnchorTest, AHeaderWithoutProofOfWorkIsNamedByItsFailure) {
  // The anchor is trusted as it is; the header below it must carry work.
  bsv::BlockHeader weak = this->regtest.at(3).header;
  while (this->params.checkProofOfWork(weak.bits, weak.hash()).ok()) ++weak.nonce;
  bsv::BlockHeader anchorHeader = this->regtest.at(4).header;
  anchorHeader.prevBlock = weak.hash();
  auto chain = this->chainAnchoredAt(BlockHeaderAnchor{anchorHeader, 4});
  this->run(chain->initialize());
  try {
    this->run(chain->storeBelow({weak}, 3));
    FAIL() << "stored a header without proof of work";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.message(), "The header at 3 has no valid proof of work (hashAboveTarget)");
  }
  EXPECT_EQ(this->run(chain->lowestHeldHeight()), 4);
}

TYPED_TEST(AnchorTest, OlderHeadersAreWrittenFromTheTopDownInSlices) {
  std::vector<bsv::BlockHeader> all{this->regtest.genesis().header};
  const auto more = RegtestChain::fastHeaders(2600, this->regtest.genesis().header, 11);
  all.insert(all.end(), more.begin(), more.end());
  auto chain = this->chainAnchoredAt(BlockHeaderAnchor{all[2600], 2600});
  this->run(chain->initialize());
  this->backend.storage.resetCounts();

  // The first slice (1600..2599) is written, the second fails.
  Completer<void> gate = this->backend.storage.holdNext("storeBlockHeadersBulk");
  Future<std::int64_t> stored = chain->storeBelow({all.begin() + 100, all.begin() + 2600}, 100);
  this->backend.loop->runUntilIdle();
  this->backend.storage.failOn("storeBlockHeadersBulk");
  gate.complete();
  EXPECT_THROW(this->run(stored), StateError);
  EXPECT_EQ(this->backend.storage.calls("storeBlockHeadersBulk"), 2);
  this->backend.storage.heal();
  EXPECT_EQ(this->run(chain->lowestHeldHeight()), 1600);

  this->backend.storage.resetCounts();
  EXPECT_EQ(this->run(chain->storeBelow({all.begin() + 100, all.begin() + 1600}, 100)), 1500);
  EXPECT_EQ(this->backend.storage.calls("storeBlockHeadersBulk"), 2);
  EXPECT_EQ(this->run(chain->lowestHeldHeight()), 100);
}

}  // namespace
}  // namespace qm::wallet::testing
