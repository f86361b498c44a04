// The SPV actor takes confirmations back after a reorganisation and in its
// sweep over rejected and orphaned proofs, over both read-model back ends.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/log/logger.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/spv_proof_test_support.h"

namespace qm::wallet::testing {
namespace {

using qm::testing::RegtestChain;

std::vector<std::string> sortedTexts(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Blocks up to 100 on one branch; `t` mined in block 101 of branch A, which a
// heavier branch B of two blocks on 100 replaces.
struct ForkAt100 {
  RegtestChain chain;
  std::string t;
  std::string a101;           // hash of branch A's block 101
  bsv::BlockHeader a101Header;
  std::string tBumpHex;
  std::int64_t tIndex = 0;
  std::string b102;           // hash of branch B's tip
  ForkAt100() {
    chain.mineBlocks(100);
    t = chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1),
                    {bsv::TxOutput{100000, RegtestChain::key(2).lockingScript()}})
            .txid();
    chain.mine();
    a101 = chain.at(101).hash;
    a101Header = chain.at(101).header;
    tBumpHex = chain.bump(t).toHex();
    tIndex = chain.indexInBlock(t);
    b102 = chain.fork(100, 2);
  }
  MerkleProof tProof(MerkleProofStatus status, std::optional<std::string> hash) const {
    return MerkleProof(std::move(hash), 101, {tBumpHex}, tIndex, status, t);
  }
  std::vector<HeaderAtHeight> branchB() const {
    std::vector<HeaderAtHeight> rows;
    const auto headers = chain.branchHeaders(b102, 101);
    for (std::size_t i = 0; i < headers.size(); ++i) rows.emplace_back(headers[i], 101 + static_cast<std::int64_t>(i));
    return rows;
  }
};

template <class B>
class SPVRevertedConfirmationsTest : public ProofRig<B> {
 protected:
  // Stores the headers of `chain`'s active blocks from..to, leaving out `skip`.
  void storeActive(const RegtestChain& chain, std::int64_t from, std::int64_t to,
                   std::optional<std::int64_t> skip = std::nullopt) {
    std::vector<HeaderAtHeight> rows;
    for (std::int64_t h = from; h <= to; ++h) {
      if (h != skip) rows.emplace_back(chain.at(h).header, h);
    }
    this->run(this->storage->storeBlockHeadersBulk(rows));
  }
};

TYPED_TEST_SUITE(SPVRevertedConfirmationsTest, ProofBackends, ProofBackendNames);

TYPED_TEST(SPVRevertedConfirmationsTest, AReorganisationRevertsWhatLostItsGroundAndLeavesTheRest) {
  const ForkAt100 f;
  // Branch A is stored (the header at 50 is missing), as the chain was before
  // branch B arrived.
  this->storeActive(f.chain, 0, 100, 50);
  this->run(this->storage->storeBlockHeader(f.a101Header, 101));
  // t: confirmed at 101 in two wallets on a proof of branch A's block 101.
  this->run(this->storage->storeMerkleProof(f.t, f.tProof(MerkleProofStatus::verified, f.a101)));
  this->storeRow("w1", f.t, TransactionStatus::confirmed, 101, 5);
  this->storeRow("w2", f.t, TransactionStatus::confirmed, 101, 4);
  this->storeCoin("w1", f.t, 0, UTXOStatus::available);
  // Confirmed without any stored proof: above the fork, and below it.
  const std::string above(64, 'a'), below(64, 'b');
  this->storeRow("w1", above, TransactionStatus::confirmed, 101, 3);
  this->storeRow("w1", below, TransactionStatus::confirmed, 99, 2);
  // A proof waiting for a header the new chain does not hold yet (a block
  // at 103 of another chain).
  RegtestChain other;
  other.mineBlocks(103);
  const std::string waiting = other.at(103).transactions[0].txid();
  this->storeRow("w1", waiting, TransactionStatus::confirmed, 102, 1);
  this->run(this->storage->storeMerkleProof(
      waiting, MerkleProof(std::nullopt, 103, {other.bump(waiting).toHex()}, 0, MerkleProofStatus::pendingHeader,
                           waiting)));
  // A proof at height 50, below the fork in a block not orphaned, whose
  // header is not held.
  const std::string unknownBelow = f.chain.at(50).transactions[0].txid();
  this->storeRow("w1", unknownBelow, TransactionStatus::confirmed, 101, 0);
  this->run(this->storage->storeMerkleProof(
      unknownBelow, MerkleProof(f.chain.at(50).hash, 50, {f.chain.bump(unknownBelow).toHex()}, 0,
                                MerkleProofStatus::verified, unknownBelow)));
  this->startSpv();
  ASSERT_TRUE(this->commands.empty()) << ::testing::PrintToString(this->commandTexts());

  this->run(this->storage->reorganizeHeaders({f.a101}, f.branchB()));
  LogCapture log;
  this->tell(std::make_shared<HeaderChainReorganizedMessage>(100, std::vector<std::string>{f.a101}, 102));

  const std::string mismatch = "reorganization at height 100: rootMismatch (computed root " +
                               f.a101Header.merkleRoot.toString() + " != header root " +
                               f.chain.at(101).header.merkleRoot.toString() + ")";
  EXPECT_EQ(sortedTexts(this->commandTexts()),
            sortedTexts({"revert w1 " + f.t + ": " + mismatch, "revert w2 " + f.t + ": " + mismatch,
                         "revert w1 " + above +
                             ": reorganization at height 100: confirmed above the fork point with no "
                             "stored proof"}));
  ASSERT_EQ(this->arcReverted.size(), 1u);
  EXPECT_EQ(sortedTexts(this->arcReverted[0]), sortedTexts({f.t, above}));
  EXPECT_EQ(this->currentProof(f.t), std::nullopt);
  EXPECT_EQ(this->history(f.t).back().status(), MerkleProofStatus::orphaned);
  EXPECT_EQ(this->currentProof(waiting)->status(), MerkleProofStatus::pendingHeader);
  EXPECT_EQ(this->currentProof(unknownBelow)->status(), MerkleProofStatus::verified);
  EXPECT_EQ(this->spv->currentHeight(), 102);
  EXPECT_TRUE(log.contains("Reorganization at height 100 (1 block(s) orphaned): reverted 2 confirmation(s)"));
  EXPECT_TRUE(log.contains("output(s) of wallet w1 cannot be spent until a fresh merkle proof arrives for [" + f.t))
      << ::testing::PrintToString(log.messages());
  // The revert carries the proof it rested on.
  for (const auto& m : this->commands) {
    auto revert = std::dynamic_pointer_cast<const RevertTransactionConfirmationCommand>(m->command);
    ASSERT_TRUE(revert);
    if (revert->txid == f.t) {
      EXPECT_EQ(revert->blockHeight, 101);
      EXPECT_EQ(revert->blockHash, f.a101);
      EXPECT_EQ(revert->merkleProof, std::vector<std::string>{f.tBumpHex});
    } else {
      EXPECT_EQ(revert->blockHeight, std::nullopt);
      EXPECT_EQ(revert->blockHash, std::nullopt);
      EXPECT_EQ(revert->merkleProof, std::nullopt);
    }
  }
}

TYPED_TEST(SPVRevertedConfirmationsTest, AProofThatStillVerifiesAfterAReorganisationIsRewrittenNotReverted) {
  RegtestChain chain;
  chain.mineBlocks(100);
  const std::string t = chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1),
                                    {bsv::TxOutput{100000, RegtestChain::key(2).lockingScript()}})
                            .txid();
  chain.mine();
  // Another header at 101 over the same transactions: the same merkle root.
  bsv::BlockHeader twin = chain.at(101).header;
  twin.timestamp += 1;
  twin = RegtestChain::solve(twin);
  const std::string twinHash = twin.hash().toString();
  this->storeActive(chain, 0, 100);
  this->run(this->storage->storeBlockHeader(twin, 101));
  const BUMP bump = chain.bump(t);
  this->run(this->storage->storeMerkleProof(
      t, MerkleProof(twinHash, 101, {bump.toHex()}, chain.indexInBlock(t), MerkleProofStatus::verified, t)));
  this->storeRow("w1", t, TransactionStatus::confirmed, 101);
  this->startSpv();

  this->run(this->storage->reorganizeHeaders({twinHash}, {{chain.at(101).header, 101}}));
  this->tell(std::make_shared<HeaderChainReorganizedMessage>(100, std::vector<std::string>{twinHash}, 101));
  EXPECT_TRUE(this->commands.empty()) << ::testing::PrintToString(this->commandTexts());
  EXPECT_TRUE(this->arcReverted.empty());
  const auto proof = this->currentProof(t);
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->status(), MerkleProofStatus::verified);
  EXPECT_EQ(proof->blockHash(), chain.at(101).hash);
}

// A transaction mined in both branches: the revert of the first and the
// revival of its proof on the second happen in one reorganisation, and the
// wallet whose row still reads confirmed is confirmed again.
TYPED_TEST(SPVRevertedConfirmationsTest, AConfirmationJustRevertedIsRestoredByAProofOfTheNewBranch) {
  RegtestChain chain;
  chain.mineBlocks(100);
  const bsv::Transaction tx = chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1),
                                          {bsv::TxOutput{100000, RegtestChain::key(2).lockingScript()}});
  const std::string t = tx.txid();
  chain.mine();
  const std::string a101 = chain.at(101).hash;
  const BUMP onA = chain.bump(t);
  const std::int64_t indexOnA = chain.indexInBlock(t);
  RegtestChain::MineOptions empty;
  empty.includeMempool = false;
  const std::string b101 = chain.mineOn(chain.at(100).hash, empty).hash;
  RegtestChain::MineOptions withTx;
  withTx.transactions = {tx};
  withTx.includeMempool = false;
  const std::string b102 = chain.mineOn(b101, withTx).hash;
  const std::string b103 = chain.extend(b102, 1);
  ASSERT_EQ(chain.tip().hash, b103);
  const BUMP onB = chain.bump(t);
  this->storeActive(chain, 0, 100);
  this->run(this->storage->storeBlockHeader(chain.block(a101).header, 101));
  // Branch B's proof was seen while A was active and is kept as orphaned.
  this->run(this->storage->storeMerkleProof(
      t, MerkleProof(b102, 102, {onB.toHex()}, chain.indexInBlock(t), MerkleProofStatus::verified, t)));
  this->run(this->storage->markMerkleProofOrphaned(t, b102, {onB.toHex()}));
  this->run(this->storage->storeMerkleProof(
      t, MerkleProof(a101, 101, {onA.toHex()}, indexOnA, MerkleProofStatus::verified, t)));
  ASSERT_EQ(this->currentProof(t)->blockHash(), a101);
  this->storeRow("w1", t, TransactionStatus::confirmed, 101);
  this->storeCoin("w1", t, 0, UTXOStatus::available);
  this->storeCoin("w1", t, 1, UTXOStatus::spent);
  this->startSpv();

  std::vector<HeaderAtHeight> branch;
  for (std::int64_t h = 101; h <= 103; ++h) branch.emplace_back(chain.at(h).header, h);
  this->run(this->storage->reorganizeHeaders({a101}, branch));
  LogCapture log;
  this->tell(std::make_shared<HeaderChainReorganizedMessage>(100, std::vector<std::string>{a101}, 103));
  const auto texts = this->commandTexts();
  ASSERT_EQ(texts.size(), 3u) << ::testing::PrintToString(texts);
  EXPECT_EQ(texts[0].rfind("revert w1 " + t + ": reorganization at height 100: ", 0), 0u) << texts[0];
  EXPECT_EQ(texts[1], "confirm w1 " + t + " at 102 in " + b102);
  EXPECT_EQ(texts[2], "available w1 " + t + ":0");
  EXPECT_EQ(this->currentProof(t)->blockHash(), b102);
  EXPECT_TRUE(log.contains("verify on the active chain again: [" + t + "]; confirmation restored in 1 wallet(s)"));
  // A stored header later does not confirm the still-confirmed row again.
  this->commands.clear();
  this->storeActive(chain, 103, 103);
  this->tell(std::make_shared<BlockHeaderStoredMessage>(chain.at(103).header, 103));
  EXPECT_TRUE(this->commands.empty()) << ::testing::PrintToString(this->commandTexts());
}

TYPED_TEST(SPVRevertedConfirmationsTest, TheSweepRevertsOnceFullThenIncrementalAndSparesProofsThatVerify) {
  RegtestChain chain;
  chain.mineBlocks(3);
  const auto spendOf = [&](int coinbase) {
    return chain
        .spend({chain.coinbaseCoin(coinbase)}, RegtestChain::key(1),
               {bsv::TxOutput{100000, RegtestChain::key(2).lockingScript()}})
        .txid();
  };
  const std::string a = spendOf(1);
  chain.mine();  // 4
  const std::string b = spendOf(2);
  chain.mine();  // 5
  this->storeActive(chain, 0, 4);
  // Both rest only on rejected proofs: a's verifies against the header at 4
  // after all, b's header is not held.
  const DateTime rejectedAt = runtime::actorNow();
  for (const std::string& txid : {a, b}) {
    const BUMP bump = chain.bump(txid);
    this->run(this->storage->storeMerkleProof(
        txid, MerkleProof(std::nullopt, bump.blockHeight(), {bump.toHex()}, chain.indexInBlock(txid),
                          MerkleProofStatus::rejected, txid, rejectedAt, rejectedAt)));
    this->storeRow("w1", txid, TransactionStatus::confirmed, bump.blockHeight());
  }
  const std::string reason = "its only proof does not match the block header at height 5 (rejected)";

  this->startSpv();  // the start re-checks, and its sweep is full (before the ARC actor is known)
  EXPECT_EQ(this->commandTexts(), std::vector<std::string>{"revert w1 " + b + ": " + reason});
  EXPECT_EQ(this->storage->statusReads, (std::vector<std::string>{"pendingHeader", "orphaned", "rejected"}));
  const std::int64_t firstSweep = this->storage->statusReadTimes.back();

  // 20 minutes later: incremental from 10 minutes before the first sweep; the
  // revert is not projected yet, so nothing is sent again.
  this->loop->advance(Duration::minutes(20));
  this->storage->statusReads.clear();
  this->tell(std::make_shared<BlockHeadersBackfilledMessage>(1, 2));
  const std::string since = " since " + std::to_string(firstSweep - 10 * 60 * 1000);
  EXPECT_EQ(this->storage->statusReads,
            (std::vector<std::string>{"pendingHeader", "rejected" + since, "orphaned" + since}));
  EXPECT_EQ(this->commands.size(), 1u);

  // The revert is projected and the row confirmed again later; an hour after
  // the first full sweep the next one is full and reverts it once more.
  BitcoinTransaction row = sampleTransaction(b, TransactionStatus::pending, 5);
  row.walletId = "w1";
  row.updatedAt = row.updatedAt + Duration::minutes(30);
  this->run(this->storage->storeRevertedTransaction("w1", row));
  row.status = TransactionStatus::confirmed;
  row.updatedAt = row.updatedAt + Duration::minutes(1);
  this->run(this->storage->storeTransaction("w1", row));
  this->loop->advance(Duration::minutes(40));
  this->storage->statusReads.clear();
  this->tell(std::make_shared<BlockHeadersBackfilledMessage>(1, 2));
  EXPECT_EQ(this->storage->statusReads, (std::vector<std::string>{"pendingHeader", "orphaned", "rejected"}));
  EXPECT_EQ(this->commandTexts(),
            (std::vector<std::string>{"revert w1 " + b + ": " + reason, "revert w1 " + b + ": " + reason}));
  EXPECT_EQ(this->arcReverted, std::vector<std::vector<std::string>>{{b}});
}

}  // namespace
}  // namespace qm::wallet::testing
