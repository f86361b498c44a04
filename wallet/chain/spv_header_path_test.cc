// The SPV actor behind the real header path: headers handed to the
// header-sync actor and its chain, over both read-model back ends.

#include <gtest/gtest.h>

#include <algorithm>

#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/header_sync_actor.h"
#include "wallet/chain/spv_proof_test_support.h"

namespace qm::wallet::testing {
namespace {

using qm::testing::RegtestChain;

// The argument is a copy, so the caller's list keeps its order; sorting both sides makes the
// confirmation check independent of the order in which the commands were sent.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

template <class B>
class SPVHeaderPathTest : public ProofRig<B> {};

TYPED_TEST_SUITE(SPVHeaderPathTest, ProofBackends, ProofBackendNames);

// Headers served through the header-sync actor and its chain: a branch that
// replaces block 101 reverts exactly the confirmation that rested on it.
TYPED_TEST(SPVHeaderPathTest, AForkServedThroughTheHeaderSyncActorRevertsTheReplacedConfirmations) {
  RegtestChain regtest;
  // Heights 1 to 49, so `early` lands in block 50; the 50 blocks after that reach height 100 and
  // `late` lands in 101, the only block of the two that the later fork replaces.
  regtest.mineBlocks(49);
  const std::string early = regtest.spend({regtest.coinbaseCoin(1)}, RegtestChain::key(1),
                                          {bsv::TxOutput{100000, RegtestChain::key(2).lockingScript()}})
                                .txid();
  regtest.mine();  // 50
  regtest.mineBlocks(50);
  const std::string late = regtest.spend({regtest.coinbaseCoin(2)}, RegtestChain::key(1),
                                         {bsv::TxOutput{100000, RegtestChain::key(2).lockingScript()}})
                               .txid();
  regtest.mine();  // 101 of branch A
  const std::string a101 = regtest.at(101).hash;
  const auto branchA = regtest.headers(1, 101);
  for (const std::string& txid : {early, late}) {
    const BUMP bump = regtest.bump(txid);
    // Both proofs go in as `pendingHeader` before the chain holds their headers, so it is the
    // arrival of the headers that confirms them.
    this->run(this->storage->storeMerkleProof(
        txid, MerkleProof(std::nullopt, bump.blockHeight(), {bump.toHex()}, regtest.indexInBlock(txid),
                          MerkleProofStatus::pendingHeader, txid)));
    this->storeRow("w1", txid, TransactionStatus::pending);
  }
  // The clock stands 100 years of 365 days after genesis, later than the mined headers. The `LL`
  // matters: 100 * 365 * 86400 is 3153600000, more than a 32-bit int holds.
  const std::int64_t now = regtest.genesis().header.timestamp + 100LL * 365 * 24 * 3600;
  BlockHeaderChain headerChain(*this->storage, BlockHeaderAnchor{regtest.genesis().header, 0},
                               NetworkParams::regtest(),
                               [now] { return DateTime::fromMillisecondsSinceEpoch(now * 1000, true); });
  this->run(headerChain.acceptHeaders({regtest.genesis().header}));
  this->startSpv();
  // The factory holds `headerChain` by reference, so the chain must outlive the actor, but takes
  // its own copy of the SPV reference.
  auto headerSync = this->spawn("header-sync", [&headerChain, ref = this->spvRef] {
    return std::make_shared<HeaderSyncActor>(headerChain, ref);
  });
  this->idle();

  headerSync->tell(std::make_shared<BlockHeadersReceivedMessage>(
      "peer-1", branchA, 1, BlockHeadersReceivedOptions{.answersGetHeaders = false}));
  this->idle();
  const auto confirmed = sorted(this->commandTexts());
  ASSERT_EQ(confirmed, sorted({"confirm w1 " + early + " at 50 in " + regtest.at(50).hash,
                               "confirm w1 " + late + " at 101 in " + a101}));
  // The wallet's projection records both confirmations.
  this->storeRow("w1", early, TransactionStatus::confirmed, 50);
  this->storeRow("w1", late, TransactionStatus::confirmed, 101);
  // Emptied so that the commands read after the fork are only those the fork caused.
  this->commands.clear();

  // Two blocks on top of height 100 give branch B the tip 102 against 101 for branch A, so B has
  // more work and replaces A's block 101.
  const std::string b102 = regtest.fork(100, 2);
  headerSync->tell(
      std::make_shared<BlockHeadersReceivedMessage>("peer-2", regtest.branchHeaders(b102, 101), 101,
                                                    BlockHeadersReceivedOptions{.answersGetHeaders = false}));
  this->idle();
  ASSERT_EQ(headerChain.tipHeight(), 102);
  const auto reverted = this->commandTexts();
  // Fatal on a mismatch, because the next check reads `reverted[0]`.
  ASSERT_EQ(reverted.size(), 1u) << ::testing::PrintToString(reverted);
  // `rfind` from position 0 is a prefix test: the detail inside the parentheses is left open.
  EXPECT_EQ(reverted[0].rfind("revert w1 " + late + ": reorganization at height 100: rootMismatch (", 0), 0u)
      << reverted[0];
  EXPECT_EQ(this->arcReverted, std::vector<std::vector<std::string>>{{late}});
  EXPECT_EQ(this->spv->currentHeight(), 102);
  // Block 50 lies below the fork point, so its proof stays verified, while the replaced block
  // leaves `late` with no current proof.
  EXPECT_EQ(this->currentProof(early)->status(), MerkleProofStatus::verified);
  EXPECT_EQ(this->currentProof(late), std::nullopt);
}

}  // namespace
}  // namespace qm::wallet::testing
