// Header rows commit without waiting for the disk, so a power cut may take
// the last header commits of the wallet file. What the disk then holds is
// the file as it was before those commits: here, a copy of the data file and
// its WAL taken between two commits. A chain opened on it starts from the
// last header the copy holds and takes the rest from a peer again; a header
// write inside a durable transaction keeps that transaction's sync.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/db/temp_dir_for_test.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/chain_test_support.h"

namespace qm::wallet::testing {
namespace header_lost_tail_test {

using qm::testing::RegtestChain;

// The wallet file as the disk holds it when the commits after this moment
// are lost: the data file and the WAL, copied while the instance stays
// open (its shared-memory index is made again from them on opening).
void copyAsTheDiskHoldsIt(const db::Database& from, const std::string& toDirectory) {
  const std::string data = db::Database::dataFilePath(toDirectory, from.name());
  std::filesystem::copy_file(from.path(), data, std::filesystem::copy_options::overwrite_existing);
  const std::filesystem::path wal = from.path() + "-wal";
  if (std::filesystem::exists(wal)) {
    std::filesystem::copy_file(wal, data + "-wal", std::filesystem::copy_options::overwrite_existing);
  }
}

// The wallet after the restart: the copy opened, its store, and a chain over
// it on the fixture's loop and clock, started.
struct Restarted {
  Restarted(std::shared_ptr<db::Database> opened, BlockHeaderAnchor anchor, BlockHeaderChain::Clock clock)
      : db(std::move(opened)),
        storage(db),
        chain(storage, std::move(anchor), NetworkParams::regtest(), std::move(clock)) {}
  ~Restarted() { db->close(); }
  std::shared_ptr<db::Database> db;
  DbWalletStorage storage;
  BlockHeaderChain chain;
};

class HeaderLostTailTest : public ChainFixture<DbChainBackend> {
 protected:
  // The process ends with the original open; the copy is the file after
  // the restart.
  std::unique_ptr<Restarted> restart() {
    backend.db->close();
    auto restarted = std::make_unique<Restarted>(
        db::Database::open({.directory = copyDir.path(), .name = backend.db->name(),
                            .schemas = VadUzoredSchemas::walletSchemas()}),
        BlockHeaderAnchor{regtest.genesis().header, 0},
        [this] { return DateTime::fromMillisecondsSinceEpoch(now * 1000, true); });
    run(restarted->chain.initialize());
    return restarted;
  }

  // A chain that took the regtest headers up to `height`, with the file
  // copied as it is then.
  std::unique_ptr<BlockHeaderChain> syncedThenCopied(std::int64_t height) {
    auto chain = makeChain();
    run(chain->initialize());
    for (const auto& r : acceptAll(*chain, regtest.headers(1, height))) EXPECT_TRUE(r.accepted) << r.toString();
    copyAsTheDiskHoldsIt(*backend.db, copyDir.path());
    return chain;
  }

  db::testing::TempDir copyDir;
};

TEST_F(HeaderLostTailTest, AChainOnAFileThatLostItsLastHeaderCommitsStartsFromTheLastHeldAndSyncsOn) {
  regtest.mineBlocks(60);
  auto chain = syncedThenCopied(30);
  // Two more chunks reach the file and are lost with the power.
  for (const auto& r : acceptAll(*chain, regtest.headers(31, 45))) ASSERT_TRUE(r.accepted) << r.toString();
  for (const auto& r : acceptAll(*chain, regtest.headers(46, 60))) ASSERT_TRUE(r.accepted) << r.toString();
  ASSERT_EQ(run(backend.storage.getBestHeight()), 60);
  chain.reset();

  {
    const std::unique_ptr<Restarted> after = restart();
    BlockHeaderChain* restarted = &after->chain;
    DbWalletStorage& storage = after->storage;
    EXPECT_EQ(restarted->tipHeight(), 30);
    ASSERT_TRUE(restarted->tip().has_value());
    EXPECT_EQ(hashOf(*restarted->tip()), regtest.at(30).hash);
    // The locator a peer is asked with starts at that header.
    const std::vector<bsv::Hash> locator = run(restarted->buildBlockLocator());
    ASSERT_FALSE(locator.empty());
    EXPECT_EQ(locator.front().toString(), regtest.at(30).hash);
    EXPECT_EQ(run(storage.getHeightByBlockHash(regtest.at(31).hash)), std::nullopt);

    // The peer's answer: everything above it, taken as new headers.
    const std::vector<HeaderAcceptResult> again = acceptAll(*restarted, regtest.headers(31, 60));
    ASSERT_EQ(again.size(), 30u);
    for (const auto& r : again) {
      EXPECT_TRUE(r.accepted && !r.alreadyKnown && r.newTip) << r.toString();
    }
    EXPECT_EQ(restarted->tipHeight(), 60);
    const std::vector<bsv::BlockHeader> stored = run(storage.getBlockHeaderRange(0, 60));
    ASSERT_EQ(stored.size(), 61u);
    for (std::int64_t h = 0; h <= 60; ++h) {
      EXPECT_EQ(hashOf(stored[static_cast<std::size_t>(h)]), regtest.at(h).hash) << h;
    }
    EXPECT_EQ(run(storage.getHeightByBlockHash(regtest.at(45).hash)), std::optional<std::int64_t>(45));
  }
}

TEST_F(HeaderLostTailTest, ALostSwitchToAHeavierBranchLeavesTheOldChainAndIsMadeAgain) {
  regtest.mineBlocks(20);
  auto chain = syncedThenCopied(20);
  const std::string old18 = regtest.at(18).hash;
  const std::string old20 = regtest.at(20).hash;
  const std::string side = regtest.fork(15, 8);
  const std::vector<bsv::BlockHeader> branch = regtest.branchHeaders(side, 16);
  const auto switchedIn = [](const std::vector<HeaderAcceptResult>& results) {
    return std::count_if(results.begin(), results.end(), [](const HeaderAcceptResult& r) { return r.reorganized; });
  };
  ASSERT_EQ(switchedIn(acceptAll(*chain, branch)), 1);
  ASSERT_EQ(chain->tipHeight(), 23);
  chain.reset();

  {
    const std::unique_ptr<Restarted> after = restart();
    BlockHeaderChain* restarted = &after->chain;
    DbWalletStorage& storage = after->storage;
    EXPECT_EQ(restarted->tipHeight(), 20);
    EXPECT_EQ(hashOf(*restarted->tip()), old20);
    // No row of the lost switch survives: the old headers are active, none
    // of the branch is held.
    EXPECT_EQ(run(storage.getHeightByBlockHash(old18)), std::optional<std::int64_t>(18));
    EXPECT_EQ(run(storage.getHeightByBlockHash(side)), std::nullopt);

    const std::vector<HeaderAcceptResult> again = acceptAll(*restarted, branch);
    ASSERT_EQ(again.size(), branch.size());
    for (const auto& r : again) EXPECT_TRUE(r.accepted) << r.toString();
    EXPECT_EQ(switchedIn(again), 1);
    EXPECT_EQ(restarted->tipHeight(), 23);
    EXPECT_EQ(hashOf(*run(storage.getChainTip())), side);
    EXPECT_EQ(run(storage.getHeightByBlockHash(old18)), std::nullopt);
  }
}

TEST_F(HeaderLostTailTest, AHeaderWriteCommitsWithoutASyncUnlessItJoinsADurableTransaction) {
  regtest.mineBlocks(3);
  auto db = backend.db.get();
  std::vector<bool> unsynced;
  backend.storage.setWriteHookForTesting([db, &unsynced](const std::string& operation) {
    if (operation == "storeBlockHeadersBulk") unsynced.push_back(db->commitsWithoutSync());
  });
  run(backend.storage.storeBlockHeader(regtest.at(0).header, 0));
  run(backend.storage.storeBlockHeadersBulk({{regtest.at(1).header, 1}}));

  DbWalletStorage* storage = &backend.storage;
  const bsv::BlockHeader second = regtest.at(2).header;
  run(db->writeTxn([db, storage, second]() -> Future<void> {
    // Rows kept nowhere else may share the transaction: it still syncs.
    db->requireDurability();
    Future<void> stored = storage->storeBlockHeader(second, 2);
    co_await stored;
    db->requireDurability();
  }));
  EXPECT_EQ(unsynced, (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(db->commitsWithoutSync());
  EXPECT_EQ(run(backend.storage.getBestHeight()), 2);
}

}  // namespace header_lost_tail_test
}  // namespace qm::wallet::testing
