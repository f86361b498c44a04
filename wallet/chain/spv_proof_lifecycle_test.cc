// The SPV actor's stored proofs as headers arrive, over both read-model back
// ends: waiting proofs checked, confirmations sent or reverted, orphaned
// proofs revived, the warnings about outputs awaiting a fresh proof.

#include <gtest/gtest.h>

#include <functional>

#include "platform/log/logger.h"
#include "wallet/chain/spv_proof_test_support.h"

namespace qm::wallet::testing {
namespace {

using qm::testing::RegtestChain;

// Blocks 1 to 3 hold only coinbases; block 4 holds `a`, block 5 holds `b`;
// `fork4` is a block at height 4 on a side branch.
struct World {
  RegtestChain chain;
  std::string a, b, fork4;
  World() {
    chain.mineBlocks(3);
    // The two spends differ only in the coinbase they use, which is enough to give `a` and `b`
    // different txids.
    a = chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1),
                    {bsv::TxOutput{100000, RegtestChain::key(2).lockingScript()}})
            .txid();
    chain.mine();
    b = chain.spend({chain.coinbaseCoin(2)}, RegtestChain::key(1),
                    {bsv::TxOutput{100000, RegtestChain::key(2).lockingScript()}})
            .txid();
    chain.mine();
    // One block on top of height 3 gives a second header for height 4. The mismatch case relies on
    // chain.at(4) still giving the block that holds `a`.
    fork4 = chain.fork(3, 1);
  }
  std::string hash(std::int64_t h) const { return chain.at(h).hash; }
};

template <class B>
class SPVProofLifecycleTest : public ProofRig<B> {
 protected:
  // A new store, and nothing recorded yet.
  void freshStore() {
    // Earlier actors keep their pointer to the previous store, so they must get no more messages
    // once it is replaced.
    this->storage = this->backend.make();
    this->commands.clear();
    this->arcReverted.clear();
    this->arcPendingChecks = 0;
  }
  // A new actor over the store (an earlier one stays idle).
  void startNext() { this->startSpv(true, "spv-actor-" + std::to_string(++actors_)); }

 private:
  // Counts up for each actor started in a test, so names such as spv-actor-1 and spv-actor-2 do
  // not clash within the one actor system.
  int actors_ = 0;
};

TYPED_TEST_SUITE(SPVProofLifecycleTest, ProofBackends, ProofBackendNames);

// Each case fills a new store, starts an actor over it, acts, and then compares the full command
// list in order before its own checks.
TYPED_TEST(SPVProofLifecycleTest, StoredHeadersMoveWaitingAndOrphanedProofs) {
  using Rig = SPVProofLifecycleTest<TypeParam>;
  const World w;
  const bsv::BlockHeader& forkHeader = w.chain.block(w.fork4).header;
  struct Case {
    const char* name;
    std::int64_t storedUpTo;  // headers held before the actor starts
    std::function<void(Rig&)> arrange;
    std::function<void(Rig&)> act;
    std::vector<std::string> commands;
    std::function<void(Rig&)> check;
  };
  // Must equal the reason built in recheckUnverifiedProofs, status name and detail included. The
  // computed root is that of the block holding `a`, the header root that of the fork block.
  const std::string mismatch = "proof imported before its block header does not match header at height 4: "
                               "rootMismatch (computed root " + w.chain.at(4).header.merkleRoot.toString() +
                               " != header root " + forkHeader.merkleRoot.toString() + ")";
  const Case cases[] = {
      {"a waiting proof verifies: one confirm per unconfirmed wallet and its pending outputs made available", 3,
       [&](Rig& r) {
         // proofOf is called without a block hash, as for a proof stored before its header.
         r.run(r.storage->storeMerkleProof(w.a, Rig::proofOf(w.chain, w.a, MerkleProofStatus::pendingHeader)));
         r.storeRow("w1", w.a, TransactionStatus::pending);
         // Already confirmed, so w2 must get no command at all.
         r.storeRow("w2", w.a, TransactionStatus::confirmed, 4);
         // Of the four outputs, 0 is pending and 1 was reserved from pending, so both are
         // released. Outputs 2 and 3 are available or were reserved from available, and nothing
         // was reverted, so they are passed over.
         r.storeCoin("w1", w.a, 0, UTXOStatus::pending);
         r.storeCoin("w1", w.a, 1, UTXOStatus::reserved, UTXOStatus::pending);
         r.storeCoin("w1", w.a, 2, UTXOStatus::available);
         r.storeCoin("w1", w.a, 3, UTXOStatus::reserved, UTXOStatus::available);
       },
       [&](Rig& r) { r.headerStored(w.chain, 4); },
       {"confirm w1 " + w.a + " at 4 in " + w.hash(4), "available w1 " + w.a + ":0", "available w1 " + w.a + ":1"},
       [&](Rig& r) {
         const auto proof = r.currentProof(w.a);
         ASSERT_TRUE(proof);
         EXPECT_EQ(proof->status(), MerkleProofStatus::verified);
         // The stored proof had no hash; checkProof filled it in from the header.
         EXPECT_EQ(proof->blockHash(), w.hash(4));
         EXPECT_EQ(proof->index(), w.chain.indexInBlock(w.a));
         EXPECT_EQ(r.arcPendingChecks, 1);
         EXPECT_TRUE(r.arcReverted.empty());
         EXPECT_EQ(r.spv->currentHeight(), 4);
       }},
      {"a waiting proof above the reported height is not checked", 3,
       [&](Rig& r) {
         r.run(r.storage->storeMerkleProof(w.b, Rig::proofOf(w.chain, w.b, MerkleProofStatus::pendingHeader)));
         r.storeRow("w1", w.b, TransactionStatus::pending);
       },
       [&](Rig& r) {
         // Header 5 is stored without telling the actor. The proof of `b` could verify, so only
         // the limit at the reported height 4 keeps it waiting.
         r.storeHeaders(w.chain, 5, 5);
         r.headerStored(w.chain, 4);
       },
       {},
       [&](Rig& r) { EXPECT_EQ(r.currentProof(w.b)->status(), MerkleProofStatus::pendingHeader); }},
      {"a mismatching header rejects the proof and reverts the confirmed wallet", 3,
       [&](Rig& r) {
         r.run(r.storage->storeMerkleProof(w.a, Rig::proofOf(w.chain, w.a, MerkleProofStatus::pendingHeader)));
         r.storeRow("w1", w.a, TransactionStatus::confirmed, 4);
       },
       [&](Rig& r) {
         // The fork header goes into the store and the message by hand, because headerStored would
         // use the chain's own header for height 4.
         r.run(r.storage->storeBlockHeader(forkHeader, 4));
         r.tell(std::make_shared<BlockHeaderStoredMessage>(forkHeader, 4));
       },
       {"revert w1 " + w.a + ": " + mismatch},
       [&](Rig& r) {
         // A rejected proof is not a current one but stays in the history, where its missing block
         // hash tells it from an orphaned one.
         EXPECT_EQ(r.currentProof(w.a), std::nullopt);
         const auto rows = r.history(w.a);
         ASSERT_FALSE(rows.empty());
         EXPECT_EQ(rows.back().status(), MerkleProofStatus::rejected);
         EXPECT_EQ(rows.back().blockHash(), std::nullopt);
         EXPECT_EQ(r.arcReverted, std::vector<std::vector<std::string>>{{w.a}});
       }},
      {"an orphaned proof in the newly stored range is revived; one whose txid has a current proof is left", 3,
       [&](Rig& r) {
         // Storing the proof as verified and then orphaning it gives an orphaned row that names
         // its block.
         r.run(r.storage->storeMerkleProof(w.a, Rig::proofOf(w.chain, w.a, MerkleProofStatus::verified, w.hash(4))));
         r.run(r.storage->markMerkleProofOrphaned(w.a, w.hash(4), {w.chain.bump(w.a).toHex()}));
         r.storeRow("w1", w.a, TransactionStatus::pending);
         r.run(r.storage->storeMerkleProof(w.b, Rig::proofOf(w.chain, w.b, MerkleProofStatus::verified, w.hash(5))));
         r.run(r.storage->markMerkleProofOrphaned(w.b, w.hash(5), {w.chain.bump(w.b).toHex()}));
         r.run(r.storage->storeMerkleProof(
             w.b, MerkleProof(std::string(64, 'e'), 5, {"elsewhere"}, 0, MerkleProofStatus::verified, w.b)));
         r.storeRow("w1", w.b, TransactionStatus::pending);
         // These check the starting point: `a` has no current proof, while the one of `b` is the
         // second proof stored for it.
         ASSERT_EQ(r.currentProof(w.a), std::nullopt);
         ASSERT_EQ(r.currentProof(w.b)->path(), std::vector<std::string>{"elsewhere"});
       },
       [&](Rig& r) {
         // Header 4 is stored silently and header 5 is announced, so the actor goes from 3 to 5
         // and the range 4 to 5 takes in both orphaned proofs. The proof of `b` would verify as
         // well; only its current proof keeps it out.
         r.storeHeaders(w.chain, 4, 4);
         r.headerStored(w.chain, 5);
       },
       {"confirm w1 " + w.a + " at 4 in " + w.hash(4)},
       [&](Rig& r) {
         ASSERT_TRUE(r.currentProof(w.a));
         EXPECT_EQ(r.currentProof(w.a)->blockHash(), w.hash(4));
         EXPECT_EQ(r.currentProof(w.b)->path(), std::vector<std::string>{"elsewhere"});
       }},
      {"a header at or below the known height revives nothing", 4,
       [&](Rig& r) {
         r.run(r.storage->storeMerkleProof(w.a, Rig::proofOf(w.chain, w.a, MerkleProofStatus::verified, w.hash(4))));
         r.run(r.storage->markMerkleProofOrphaned(w.a, w.hash(4), {w.chain.bump(w.a).toHex()}));
         // Header 4 is held before the start, so the known height is already 4 and the same header
         // announced again does not reach reviveProofs.
         r.storeRow("w1", w.a, TransactionStatus::pending);
       },
       [&](Rig& r) { r.headerStored(w.chain, 4, false); },
       {},
       [&](Rig& r) { EXPECT_EQ(r.currentProof(w.a), std::nullopt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    this->freshStore();
    this->storeHeaders(w.chain, 0, c.storedUpTo);
    c.arrange(*this);
    // Comes after the case has filled the store, so the check at the actor's start already sees
    // the waiting proofs, but only the headers up to storedUpTo.
    this->startNext();
    c.act(*this);
    EXPECT_EQ(this->commandTexts(), c.commands);
    c.check(*this);
  }
}

TYPED_TEST(SPVProofLifecycleTest, BackfilledHeadersRecheckOnlyOnceTheTipIsKnown) {
  const World w;
  this->freshStore();
  this->run(this->storage->storeMerkleProof(
      w.a, TestFixture::proofOf(w.chain, w.a, MerkleProofStatus::pendingHeader)));
  this->storeRow("w1", w.a, TransactionStatus::pending);
  this->startNext();
  ASSERT_EQ(this->spv->currentHeight(), 0);
  // Height 0: the filled-in headers change nothing.
  this->storeHeaders(w.chain, 0, 4);
  // The proof of `a` at height 4 could verify with these headers, so the empty command list shows
  // that the handler returned before checking.
  this->tell(std::make_shared<BlockHeadersBackfilledMessage>(0, 4));
  EXPECT_TRUE(this->commands.empty());
  EXPECT_EQ(this->currentProof(w.a)->status(), MerkleProofStatus::pendingHeader);
  // Once the tip is known, a backfill below it checks the waiting proofs.
  this->headerStored(w.chain, 5);
  // Header 5 also confirmed `a`; clearing the list leaves only what the backfill below causes.
  this->commands.clear();
  this->run(this->storage->storeMerkleProof(
      w.b, TestFixture::proofOf(w.chain, w.b, MerkleProofStatus::pendingHeader)));
  this->storeRow("w1", w.b, TransactionStatus::pending);
  LogCapture log;
  // The line about filled-in headers is logged at the fine level, so the level is lowered for this
  // one message and then reset.
  Logger::get("SPVActor").setLevel(Level::FINE);
  // The filled-in range 1 to 3 does not hold block 5, yet `b` is confirmed, because the check runs
  // up to the tip and not to the end of the range.
  this->tell(std::make_shared<BlockHeadersBackfilledMessage>(1, 3));
  Logger::get("SPVActor").setLevel(std::nullopt);
  EXPECT_TRUE(log.contains("Headers 1-3 were filled in below the tip 5")) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(this->commandTexts(), std::vector<std::string>{"confirm w1 " + w.b + " at 5 in " + w.hash(5)});
  EXPECT_THROW(BlockHeadersBackfilledMessage(4, 3), ArgumentError);
  try {
    BlockHeadersBackfilledMessage(4, 3);
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "toHeight 3 is below fromHeight 4");
  }
}

TYPED_TEST(SPVProofLifecycleTest, OutputsAwaitingAFreshProofAreReportedOncePerWalletAndHalfHour) {
  const World w;
  // Picks out the report's warnings by a phrase they share, so other log lines do not disturb the
  // counts.
  auto warnings = [](const LogCapture& log) {
    std::vector<std::string> found;
    for (const auto& m : log.messages()) {
      if (m.find("cannot be spent until a fresh merkle proof arrives") != std::string::npos) found.push_back(m);
    }
    return found;
  };
  // Nothing waits: nothing is said.
  {
    this->freshStore();
    this->storeHeaders(w.chain, 0, 3);
    this->storeRow("w1", w.a, TransactionStatus::confirmed, 4);
    this->run(this->storage->storeMerkleProof(
        w.a, TestFixture::proofOf(w.chain, w.a, MerkleProofStatus::verified, w.hash(4))));
    this->storeCoin("w1", w.a, 0, UTXOStatus::available);
    this->startNext();
    LogCapture log;
    // The first header after the start does run the sweep, since none has run before. It stays
    // silent because the output's transaction has a verified proof.
    this->headerStored(w.chain, 4);
    EXPECT_TRUE(warnings(log).empty()) << ::testing::PrintToString(log.messages());
  }
  // Outputs of w1 and w3 rest on a transaction whose proof was orphaned.
  this->freshStore();
  this->storeHeaders(w.chain, 0, 3);
  const std::string lost = std::string(64, '7');
  // Height 2 lies outside the range 4 to 4 that the header below revives, so this made-up path is
  // not checked there.
  this->run(this->storage->storeMerkleProof(
      lost, MerkleProof(std::string(64, '8'), 2, {"00"}, 0, MerkleProofStatus::verified, lost)));
  this->run(this->storage->markMerkleProofOrphaned(lost, std::string(64, '8'), {"00"}));
  // The report goes through listWallets, and storeCoin does not store a wallet as storeRow does,
  // so the wallets are stored here.
  for (const char* wallet : {"w1", "w2", "w3"}) this->run(this->storage->storeWallet(wallet, wallet, Value(ValueMap{})));
  this->storeCoin("w1", lost, 0, UTXOStatus::available);
  this->storeCoin("w3", lost, 1, UTXOStatus::available);
  this->storeCoin("w3", lost, 2, UTXOStatus::available);
  this->run(this->storage->storeMerkleProof(
      w.a, TestFixture::proofOf(w.chain, w.a, MerkleProofStatus::verified, w.hash(4))));
  // Rests on a verified proof, so w2 is listed but gets no warning.
  this->storeCoin("w2", w.a, 0, UTXOStatus::available);
  this->startNext();
  LogCapture log;
  this->headerStored(w.chain, 4);
  auto found = warnings(log);
  ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(log.messages());
  // Sorting makes the test independent of the order of the wallets. Each text starts with its
  // output count, so "1 output(s)" of w1 comes before "2 output(s)" of w3.
  std::sort(found.begin(), found.end());
  // A search backwards from position 0 can match only at the start, so this compares a prefix and
  // leaves the rest of the advice open.
  EXPECT_EQ(found[0].rfind("1 output(s) of wallet w1 cannot be spent until a fresh merkle proof arrives for [" + lost +
                               "]: [" + lost + ":0]. Ask the counterparty",
                           0),
            0u)
      << found[0];
  EXPECT_EQ(found[1].rfind("2 output(s) of wallet w3", 0), 0u) << found[1];
  // Within half an hour the header path says nothing more; after it, again.
  log.clear();
  // Header 5 is new and goes through the whole handler, but 29 minutes is below the interval, so
  // the sweep returns early.
  this->loop->advance(Duration::minutes(29));
  this->headerStored(w.chain, 5);
  EXPECT_TRUE(warnings(log).empty());
  // 29 and 1 make exactly 30 minutes, which is no longer below the interval.
  this->loop->advance(Duration::minutes(1));
  // A header the actor already knows is enough, because the sweep does not depend on the height
  // moving.
  this->headerStored(w.chain, 5, false);
  EXPECT_EQ(warnings(log).size(), 2u);
}

}  // namespace
}  // namespace qm::wallet::testing
