// Header rows written as one batch inside a larger write transaction: the
// batch first goes in whole, and a clash with a stored hash undoes that
// attempt alone before the rows take the stored ids.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/db/db_errors.h"
#include "wallet/storage/block_header_entity.h"
#include "wallet/storage/storage_json_test_support.h"

namespace qm::wallet {
namespace {

BlockHeaderEntity headerRowsBatchRow(std::int64_t height) {
  bsv::BlockHeader h;
  h.version = 1;
  h.timestamp = 1231006505 + static_cast<std::uint32_t>(height);
  h.bits = 0x1d00ffff;
  h.nonce = static_cast<std::uint32_t>(height) * 7919;
  return BlockHeaderEntity::fromBlockHeader(h, height);
}

TEST(HeaderRowsBatchTest, AClashWithAStoredHashKeepsTheTransactionsEarlierWrites) {
  testing::TempDatabase db{{BlockHeaderEntity::schema()}};
  auto rows = blockHeaderEntitys(*db);
  std::vector<BlockHeaderEntity> first = {headerRowsBatchRow(1), headerRowsBatchRow(2), headerRowsBatchRow(3)};
  BlockHeaderEntity::putAllByHash(rows, first);
  const std::int64_t storedId = first[1].id;

  struct Case {
    const char* name;
    std::vector<std::int64_t> heights;  // the batch; 2 is stored already
    bool clashes;
  };
  const Case cases[] = {
      {"all new", {4, 5, 6}, false},
      {"stored hash first", {2, 7, 8}, true},
      {"stored hash in the middle", {9, 2, 10}, true},
      {"stored hash last", {11, 12, 2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t before = rows.count();
    std::vector<BlockHeaderEntity> batch;
    for (std::int64_t h : c.heights) batch.push_back(headerRowsBatchRow(h));
    // Stored row 2 is orphaned and moved first, so a replace shows.
    BlockHeaderEntity moved = *rows.get(storedId);
    moved.isOrphaned = true;
    moved.height = 99;
    db->writeTxnSync([&] {
      rows.put(moved);  // an earlier write of the same transaction
      BlockHeaderEntity::putAllByHash(rows, batch);
    });
    EXPECT_EQ(rows.count(), before + static_cast<std::int64_t>(c.heights.size()) - (c.clashes ? 1 : 0));
    const BlockHeaderEntity two = *rows.get(storedId);
    if (c.clashes) {
      // Replaced by the batch's row under the stored id.
      EXPECT_FALSE(two.isOrphaned);
      EXPECT_EQ(two.height, 2);
    } else {
      EXPECT_TRUE(two.isOrphaned);  // the earlier write stands
      EXPECT_EQ(two.height, 99);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      ASSERT_NE(batch[i].id, db::kAutoIncrement);
      const auto stored = rows.get(batch[i].id);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->hash, batch[i].hash);
      EXPECT_EQ(stored->height, c.heights[i]);
      EXPECT_EQ(rows.findAll(BlockHeaderEntity::hashEqualTo(rows, batch[i].hash)).size(), 1u);
    }
    if (c.clashes) {
      const auto at = std::find(c.heights.begin(), c.heights.end(), 2) - c.heights.begin();
      EXPECT_EQ(batch[static_cast<std::size_t>(at)].id, storedId);
    }
  }
}

}  // namespace
}  // namespace qm::wallet
