// A batch judges each header on the tip just as a single acceptance does:
// the same results, in the same order, and the same rows stored, also when a
// header in the middle of a long run fails a check.

#include <gtest/gtest.h>

#include <optional>

#include "platform/db/temp_dir_for_test.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/chain_test_support.h"

namespace qm::wallet::testing {
namespace {

using qm::testing::RegtestChain;

// Another store of the same kind, on the same loop.
template <class B>
struct SecondStore;
// Memory needs no name; the parameter is there so that both kinds are constructed alike.
template <>
struct SecondStore<MemoryChainBackend> {
  explicit SecondStore(const char*) {}
  MemoryChainBackend::Storage storage;
};
// Members are initialised in declaration order: the directory exists before the database opens in
// it, and `held` is filled before `storage` binds to its content.
template <>
struct SecondStore<DbChainBackend> {
  explicit SecondStore(const char* name)
      : db(db::Database::open({.directory = dir.path(), .name = name, .schemas = VadUzoredSchemas::walletSchemas()})),
        held(std::in_place, db) {}
  ~SecondStore() {
    // The storage is given up before the database it was built on is closed; the directory goes
    // last.
    held.reset();
    db->close();
  }
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> db;
  std::optional<DbChainBackend::Storage> held;
  DbChainBackend::Storage& storage = *held;
};

template <class B>
class HeaderBatchTest : public ChainFixture<B> {
 protected:
  // Gives a solved child of `parent`. The salt changes the merkle root, so two children with the
  // same timestamp still differ; only its low byte counts.
  bsv::BlockHeader on(const bsv::BlockHeader& parent, std::uint32_t timestamp, std::uint32_t salt) {
    bsv::BlockHeader h;
    h.version = 0x20000000;
    h.prevBlock = parent.hash();
    h.merkleRoot = bsv::Hash(bsv::doubleSha256(bsv::Bytes{static_cast<std::uint8_t>(salt)}));
    h.timestamp = timestamp;
    h.bits = qm::testing::kRegtestBits;
    return RegtestChain::solve(h);
  }
};

TYPED_TEST_SUITE(HeaderBatchTest, ChainBackends, ChainBackendNames);

TYPED_TEST(HeaderBatchTest, ABatchAnswersAsHeadersTakenOneByOne) {
  this->regtest.mineBlocks(30);
  const bsv::BlockHeader parent = this->regtest.at(20).header;
  const std::uint32_t median = this->regtest.medianTimePast(this->regtest.at(20).hash);
  // In seconds; the clock below multiplies by 1000. The limit on future timestamps is measured
  // from here, not from the parent.
  this->now = parent.timestamp + 1000;

  bsv::BlockHeader aboveTarget = this->on(parent, parent.timestamp + 1, 5);
  // The header comes solved, so the nonce is raised until the proof-of-work check reports a
  // failure.
  while (!NetworkParams::regtest().checkProofOfWork(aboveTarget.bits, aboveTarget.hash().toString()).failure) {
    ++aboveTarget.nonce;
  }
  bsv::BlockHeader badBits = this->on(parent, parent.timestamp + 1, 6);
  // Set after solving, and not solved again, since the target itself is what should be refused.
  badBits.bits = 0x2100ffff;
  // The timestamps come in pairs on either side of a limit: the median and one second later, then
  // 7200 and 7201 seconds ahead.
  const struct {
    const char* name;
    bsv::BlockHeader header;
  } defects[] = {
      {"at the median time past", this->on(parent, median, 1)},
      {"one second after it", this->on(parent, median + 1, 2)},
      {"7200 s ahead", this->on(parent, static_cast<std::uint32_t>(this->now + 7200), 3)},
      {"7201 s ahead", this->on(parent, static_cast<std::uint32_t>(this->now + 7201), 4)},
      {"hash above its target", aboveTarget},
      {"target above the limit", badBits},
  };
  for (const auto& defect : defects) {
    SCOPED_TRACE(defect.name);
    // The list is 0..20, the defect, 21..30 and 25 again: 33 headers. The defect shares its parent
    // with block 21, so if accepted it competes with that block, and if refused the run must carry
    // on past it.
    std::vector<bsv::BlockHeader> headers = this->regtest.headers(0, 20);
    headers.push_back(defect.header);
    for (const auto& h : this->regtest.headers(21, 30)) headers.push_back(h);
    headers.push_back(this->regtest.at(25).header);  // known by then

    // New stores for each defect, so nothing held from the previous one affects the answers.
    SecondStore<TypeParam> batchStore("batch");
    SecondStore<TypeParam> singleStore("single");
    const auto clock = [this] { return DateTime::fromMillisecondsSinceEpoch(this->now * 1000, true); };
    const BlockHeaderAnchor anchor{this->regtest.genesis().header, 0};
    BlockHeaderChain batched(batchStore.storage, anchor, NetworkParams::regtest(), clock);
    BlockHeaderChain single(singleStore.storage, anchor, NetworkParams::regtest(), clock);

    const std::vector<HeaderAcceptResult> fromBatch = this->run(batched.acceptHeaders(headers));
    std::vector<HeaderAcceptResult> oneByOne;
    for (const auto& h : headers) oneByOne.push_back(this->run(single.acceptHeader(h)));
    // Stops the test on a mismatch, because the loop below indexes both lists by one size.
    ASSERT_EQ(fromBatch.size(), oneByOne.size());
    for (std::size_t i = 0; i < fromBatch.size(); ++i) EXPECT_EQ(fromBatch[i], oneByOne[i]) << i;

    EXPECT_EQ(batched.tipHeight(), single.tipHeight());
    EXPECT_EQ(batched.tip(), single.tip());
    // The range reaches past the top height of 30, so a stray row above it would show as well.
    EXPECT_EQ(this->run(batchStore.storage.getBlockHeaderRange(0, 40)),
              this->run(singleStore.storage.getBlockHeaderRange(0, 40)));
    EXPECT_EQ(batched.sideHeaderCount(), single.sideHeaderCount());
  }
}

}  // namespace
}  // namespace qm::wallet::testing
