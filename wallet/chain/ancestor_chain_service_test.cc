// The walk back to proofs and the packages built from it, over both
// read-model back ends.

#include "wallet/chain/ancestor_chain_service.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/bitcoin/bytes.h"
#include "platform/log/logger.h"
#include "testing/testdata.h"
#include "wallet/chain/spv_proof_test_support.h"

namespace qm::wallet {

// The service's friend declaration names this class in qm::wallet, so it has to stay outside the
// testing and unnamed namespaces below; in there it would be a different class without access.
class AncestorChainServiceTestPeer {
 public:
  static Future<bool> usable(std::shared_ptr<ReadModelStorage> storage, MerkleProof proof) {
    return AncestorChainService::usableInBeef(std::move(storage), std::move(proof));
  }
  static std::vector<MerkleProof> inOrder(const std::vector<BitcoinTransaction>& ordered,
                                          const std::vector<MerkleProof>& proofs) {
    return AncestorChainService::proofsInTransactionOrder(ordered, proofs);
  }
};

namespace testing {
namespace {

using qm::testing::RegtestChain;
using qm::testing::RegtestCoin;

// Keeps the real txid and raw hex together over sample values, so storage lookups and parsed
// inputs agree with each other.
BitcoinTransaction recordOf(const bsv::Transaction& tx) {
  BitcoinTransaction r = sampleTransaction(tx.txid(), TransactionStatus::pending);
  r.rawHex = tx.toHex();
  r.walletId = "w1";
  return r;
}

// Takes txid and hex separately, so a test can pair a made-up txid with hex that hashes to
// something else or does not parse at all.
BitcoinTransaction rawRecord(const std::string& txid, const std::string& rawHex) {
  BitcoinTransaction r = sampleTransaction(txid, TransactionStatus::pending);
  r.rawHex = rawHex;
  return r;
}

// Reducing records to txids lets one comparison check both content and order.
std::vector<std::string> txidsOf(const std::vector<BitcoinTransaction>& txs) {
  std::vector<std::string> out;
  for (const auto& t : txs) out.push_back(t.txid);
  return out;
}

std::vector<std::string> txidsOf(const std::vector<MerkleProof>& proofs) {
  std::vector<std::string> out;
  for (const auto& p : proofs) out.push_back(p.txid());
  return out;
}

// Block 4 holds `g` (key 1 to key 2, change to key 1) and `g2` (the same from
// another coinbase). Unmined: `p` spends g:0, `c` spends p:0; `u[0..24]` is a
// chain of 25 from coinbase 3; `r1` spends g2's change, `r2` spends r1, and
// `s` spends the chain's last and r2; `both` spends g's change and g2:0.
struct Family {
  RegtestChain chain;
  bsv::Transaction g, g2, p, c, r1, r2, s, both;
  std::vector<bsv::Transaction> u;
  std::string fork4;
  Family() {
    chain.mineBlocks(3);
    const auto key1 = RegtestChain::key(1), key2 = RegtestChain::key(2);
    g = chain.spend({chain.coinbaseCoin(1)}, key1, {bsv::TxOutput{50000, key2.lockingScript()}});
    g2 = chain.spend({chain.coinbaseCoin(2)}, key1, {bsv::TxOutput{50000, key2.lockingScript()}});
    // What was spent before this call goes into block 4, and what is spent after it stays unmined.
    // So of the named transactions only g and g2 can have a proof.
    chain.mine();
    p = chain.spend({RegtestChain::coinOf(g, 0)}, key2, {bsv::TxOutput{40000, RegtestChain::key(3).lockingScript()}});
    c = chain.spend({RegtestChain::coinOf(p, 0)}, RegtestChain::key(3),
                    {bsv::TxOutput{30000, RegtestChain::key(4).lockingScript()}});
    RegtestCoin coin = chain.coinbaseCoin(3);
    for (int i = 0; i < 25; ++i) {
      // Amounts fall by 1000 a link, from 999000 at u[0] to 975000 at u[24], so each link is
      // covered by the output before it.
      u.push_back(chain.spend({coin}, key1, {bsv::TxOutput{static_cast<std::uint64_t>(1000000 - 1000 * (i + 1)), key1.lockingScript()}}));
      coin = RegtestChain::coinOf(u.back(), 0);
    }
    // Output 1 of g2 is the change that spend adds behind the one output given, and it belongs to
    // key 1.
    r1 = chain.spend({RegtestChain::coinOf(g2, 1)}, key1, {bsv::TxOutput{20000, key1.lockingScript()}});
    r2 = chain.spend({RegtestChain::coinOf(r1, 0)}, key1, {bsv::TxOutput{10000, key1.lockingScript()}});
    // Joins two branches: the long chain without a proof, and the short one over r2 and r1 that
    // reaches g2 in block 4.
    s = chain.spend({RegtestChain::coinOf(u.back(), 0), RegtestChain::coinOf(r2, 0)}, key1,
                    {bsv::TxOutput{5000, RegtestChain::key(5).lockingScript()}});
    // Built input by input because the two coins need different keys, while spend signs with one.
    both = chain.build({RegtestChain::p2pkhInput(RegtestChain::coinOf(g, 1), key1),
                        RegtestChain::p2pkhInput(RegtestChain::coinOf(g2, 0), key2)},
                       {bsv::TxOutput{60000, RegtestChain::key(6).lockingScript()}});
    // A rival block at height 4 on top of block 3. Its header has another merkle root than the
    // block that holds g, so it can contradict g's proof.
    fork4 = chain.fork(3, 1);
  }
  MerkleProof proof(const bsv::Transaction& tx, MerkleProofStatus status) const {
    const BUMP bump = chain.bump(tx.txid());
    std::optional<std::string> hash;
    // Only a verified proof names its block hash; for the other statuses it stays empty. In each
    // case the path is a single entry, the whole BUMP as hex.
    if (status == MerkleProofStatus::verified) hash = chain.at(bump.blockHeight()).hash;
    return MerkleProof(hash, bump.blockHeight(), {bump.toHex()}, chain.indexInBlock(tx.txid()), status, tx.txid());
  }
};

template <class B>
class AncestorChainServiceTest : public ProofRig<B> {};

TYPED_TEST_SUITE(AncestorChainServiceTest, ProofBackends, ProofBackendNames);

TYPED_TEST(AncestorChainServiceTest, TheWalkEndsAtUsableProofs) {
  const Family f;
  using Storage = typename TypeParam::Storage;
  const std::string noProofs = "No merkle proofs found in transaction chain - cannot create valid BEEF";
  // Every unmined transaction is a wallet row, the mined ones only ancestors.
  auto stock = [&](Storage& st, bool withParent = true) {
    for (const auto* tx : {&f.p, &f.c, &f.r1, &f.r2, &f.s, &f.both}) {
      // Compares addresses, as the list points at the family's own members. Without p, a walk from
      // c finds nothing at level 1.
      if (tx == &f.p && !withParent) continue;
      this->run(st.storeTransaction("w1", recordOf(*tx)));
    }
    for (const auto& tx : f.u) this->run(st.storeTransaction("w1", recordOf(tx)));
    this->run(st.storeAncestorTransaction(f.g.txid(), f.g.toHex()));
    this->run(st.storeAncestorTransaction(f.g2.txid(), f.g2.toHex()));
    // g spends this coinbase, so it gives the walk a second place to stop when g's own proof is
    // refused. The coinbases under g2 and the long chain are not stored, and a walk that asked for
    // them would fail.
    this->run(st.storeAncestorTransaction(f.chain.at(1).transactions[0].txid(), f.chain.at(1).transactions[0].toHex()));
  };
  const std::string coinbase1 = f.chain.at(1).transactions[0].txid();
  struct Case {
    const char* name;
    std::vector<std::string> txids;
    std::function<void(Storage&)> arrange;
    std::optional<std::string> error;            // set: the walk fails with it
    std::vector<std::string> transactions = {};  // in order
    std::vector<std::string> proofs = {};
    std::vector<std::int64_t> heights = {};
    std::string logged = "";
  };
  const Case cases[] = {
      {"no txids: no storage read", {}, [](Storage&) {}, noProofs},
      {"one proven level", {f.g.txid()},
       [&](Storage& st) {
         stock(st);
         this->run(st.storeMerkleProof(f.g.txid(), f.proof(f.g, MerkleProofStatus::verified)));
       },
       std::nullopt, {f.g.txid()}, {f.g.txid()}, {4}},
      {"three generations, parents first", {f.c.txid()},
       [&](Storage& st) {
         stock(st);
         this->run(st.storeMerkleProof(f.g.txid(), f.proof(f.g, MerkleProofStatus::verified)));
       },
       std::nullopt, {f.g.txid(), f.p.txid(), f.c.txid()}, {f.g.txid()}, {4}},
      {"a missing parent is named even when another branch is proven", {f.c.txid(), f.g2.txid()},
       [&](Storage& st) {
         // g2 is proven at level 0, but c needs p at level 1, and that gap fails the whole walk.
         stock(st, false);
         this->run(st.storeMerkleProof(f.g2.txid(), f.proof(f.g2, MerkleProofStatus::verified)));
       },
       "Transaction " + f.p.txid() + " not found in storage - may need to import historical transactions"},
      {"25 unconfirmed without a proof within 20 levels", {f.u.back().txid()},
       [&](Storage& st) { stock(st); }, noProofs},
      {"a pendingHeader proof without its header is usable", {f.c.txid()},
       [&](Storage& st) {
         stock(st);
         // No header is stored for height 4, so the check can neither confirm nor contradict the
         // proof.
         this->run(st.storeMerkleProof(f.g.txid(), f.proof(f.g, MerkleProofStatus::pendingHeader)));
       },
       std::nullopt, {f.g.txid(), f.p.txid(), f.c.txid()}, {f.g.txid()}, {4}},
      {"a pendingHeader proof that contradicts the header is not, and the walk goes on", {f.p.txid()},
       [&](Storage& st) {
         stock(st);
         // g's proof claims height 4, where the rival header now sits, so the roots differ. The
         // walk then goes on to coinbase 1, and the only proven height is 1 instead of 4.
         this->run(st.storeBlockHeader(f.chain.block(f.fork4).header, 4));
         this->run(st.storeMerkleProof(f.g.txid(), f.proof(f.g, MerkleProofStatus::pendingHeader)));
         this->run(st.storeMerkleProof(coinbase1, f.proof(f.chain.at(1).transactions[0], MerkleProofStatus::verified)));
       },
       std::nullopt, {coinbase1, f.g.txid(), f.p.txid()}, {coinbase1}, {1},
       "Unverified proof for " + f.g.txid() + " does not match the stored header chain (ProofHeaderCheck(rootMismatch"},
      {"an orphaned proof is passed by", {f.p.txid()},
       [&](Storage& st) {
         stock(st);
         this->run(st.storeMerkleProof(f.g.txid(), f.proof(f.g, MerkleProofStatus::verified)));
         // The proof itself is still the correct one for block 4; what rules it out is the status
         // it has after this call.
         this->run(st.markMerkleProofOrphaned(f.g.txid(), f.chain.at(4).hash, {f.chain.bump(f.g.txid()).toHex()}));
         this->run(st.storeMerkleProof(coinbase1, f.proof(f.chain.at(1).transactions[0], MerkleProofStatus::verified)));
       },
       std::nullopt, {coinbase1, f.g.txid(), f.p.txid()}, {coinbase1}, {1}},
      {"a proof kept as TSC nodes is not used", {f.p.txid()},
       [&](Storage& st) {
         stock(st);
         // Two plain 64-digit entries are not one BUMP, so the check answers malformed. No header
         // is stored either, and that alone would have left the proof usable.
         this->run(st.storeMerkleProof(
             f.g.txid(), MerkleProof(std::nullopt, 4, {std::string(64, '1'), std::string(64, '2')}, 1,
                                     MerkleProofStatus::pendingHeader, f.g.txid())));
         this->run(st.storeMerkleProof(coinbase1, f.proof(f.chain.at(1).transactions[0], MerkleProofStatus::verified)));
       },
       std::nullopt, {coinbase1, f.g.txid(), f.p.txid()}, {coinbase1}, {1},
       "Unverified proof for " + f.g.txid() +
           " does not match the stored header chain (ProofHeaderCheck(malformed, height: null, index: null, BUMP does "
           "not parse"},
      {"two proven ancestors of one block", {f.both.txid()},
       [&](Storage& st) {
         stock(st);
         // Both proofs belong to block 4, so two proofs give one height. g comes before g2 because
         // that is the order of the inputs of both.
         this->run(st.storeMerkleProof(f.g.txid(), f.proof(f.g, MerkleProofStatus::verified)));
         this->run(st.storeMerkleProof(f.g2.txid(), f.proof(f.g2, MerkleProofStatus::verified)));
       },
       std::nullopt, {f.g.txid(), f.g2.txid(), f.both.txid()}, {f.g.txid(), f.g2.txid()}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a storage of its own, so proofs and headers from one arrangement cannot
    // affect the next.
    auto storage = this->backend.make();
    c.arrange(*storage);
    // Reset after the arrangement, so the count covers the walk alone.
    storage->transactionBatchReads = 0;
    LogCapture log;
    AncestorChainService service(storage);
    const AncestorChainResult result = this->run(service.collectAncestorChainForUtxos(c.txids));
    EXPECT_EQ(result.success, !c.error);
    EXPECT_EQ(result.error, c.error);
    // A failing case leaves its expected lists empty, so these checks also prove that a failed
    // result carries no partial data.
    EXPECT_EQ(txidsOf(result.transactions), c.transactions);
    EXPECT_EQ(txidsOf(result.merkleProofs), c.proofs);
    EXPECT_EQ(result.provenHeights, c.heights);
    // Cases that leave the text empty do not check the log.
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.contains(c.logged)) << ::testing::PrintToString(log.messages());
    }
    if (c.txids.empty()) {
      EXPECT_EQ(storage->transactionBatchReads, 0);
    }
  }
}

TYPED_TEST(AncestorChainServiceTest, AProvenBranchAtLevelThreeCarriesTheWalkWhoseUnprovenBranchIsCutAtLevel19) {
  const Family f;
  auto storage = this->backend.make();
  for (const auto* tx : {&f.r1, &f.r2, &f.s}) this->run(storage->storeTransaction("w1", recordOf(*tx)));
  for (const auto& tx : f.u) this->run(storage->storeTransaction("w1", recordOf(tx)));
  this->run(storage->storeAncestorTransaction(f.g2.txid(), f.g2.toHex()));
  // g2 is met at level 3, after s, r2 and r1. Its proof is the only one stored, so the success of
  // the walk rests on it.
  this->run(storage->storeMerkleProof(f.g2.txid(), f.proof(f.g2, MerkleProofStatus::verified)));
  AncestorChainService service(storage);
  const AncestorChainResult result = this->run(service.collectAncestorChainForUtxos({f.s.txid()}));
  ASSERT_TRUE(result.success) << result.error.value_or("");
  const auto txids = txidsOf(result.transactions);
  auto has = [&](const bsv::Transaction& tx) { return std::find(txids.begin(), txids.end(), tx.txid()) != txids.end(); };
  // s at level 0, u[24] at 1, ..., u[6] at 19; u[5] would be level 20.
  EXPECT_TRUE(has(f.u[6]));
  EXPECT_FALSE(has(f.u[5]));
  // That is s, the 19 links u[24] to u[6], and then r2, r1 and g2: 23 in all.
  EXPECT_EQ(txids.size(), 1u + 19u + 3u);
  EXPECT_EQ(txidsOf(result.merkleProofs), std::vector<std::string>{f.g2.txid()});
  // Parents before children throughout.
  for (std::size_t i = 0; i < result.transactions.size(); ++i) {
    const auto tx = bsv::Transaction::fromHex(result.transactions[i].rawHex);
    for (const auto& in : tx.inputs) {
      const auto at = std::find(txids.begin(), txids.end(), in.prevout.txidHex());
      // Some parents are not in the result, such as u[5] and the coinbase that g2 spends; only
      // those present have to come earlier.
      if (at != txids.end()) {
        EXPECT_LT(static_cast<std::size_t>(at - txids.begin()), i);
      }
    }
  }
}

TYPED_TEST(AncestorChainServiceTest, TheWalkGivesUpAtALevelThatStartsAfter15Seconds) {
  const Family f;
  auto storage = this->backend.make();
  // The chain has no proofs and more links than the walk has levels, so nothing but the time limit
  // can end it at level 3.
  for (const auto& tx : f.u) this->run(storage->storeTransaction("w1", recordOf(tx)));
  storage->transactionBatchDelay = Duration::seconds(6);  // levels start at 0, 6, 12, 18 s
  LogCapture log;
  AncestorChainService service(storage);
  const AncestorChainResult result = this->run(service.collectAncestorChainForUtxos({f.u.back().txid()}));
  EXPECT_FALSE(result.success);
  // Level 2 still starts at 12 s, but level 3 would start at 18 s, past the limit. Three levels of
  // one transaction each have been read by then, which gives depth 3 and 3 visited. The exact
  // 18000ms needs a clock that moves by nothing but the read delays.
  EXPECT_EQ(result.error, "Ancestor chain collection timed out after 18000ms (depth=3, visited=3)");
  EXPECT_TRUE(log.contains("Ancestor collection timed out at depth 3 after 18000ms (visited 3 txs)"));
  EXPECT_TRUE(result.transactions.empty());
}

TYPED_TEST(AncestorChainServiceTest, OnlyVerifiedAndUncontradictedWaitingProofsAreUsable) {
  const Family f;
  auto storage = this->backend.make();
  // With the true header of block 4 stored, the pendingHeader proof is really compared and found
  // to match, unlike in the table above, where the header is absent.
  this->run(storage->storeBlockHeader(f.chain.at(4).header, 4));
  LogCapture log;
  auto usable = [&](MerkleProofStatus status) {
    return this->run(AncestorChainServiceTestPeer::usable(storage, f.proof(f.g, status)));
  };
  EXPECT_TRUE(usable(MerkleProofStatus::verified));
  EXPECT_TRUE(usable(MerkleProofStatus::pendingHeader));
  // The BUMP is the same good one as in the accepted cases, so the refusal comes from the status
  // alone.
  EXPECT_FALSE(usable(MerkleProofStatus::orphaned));
  EXPECT_FALSE(usable(MerkleProofStatus::rejected));
  EXPECT_TRUE(log.contains("Stored orphaned proof for " + f.g.txid() + " is not used in a BEEF"));
  EXPECT_TRUE(log.contains("Stored rejected proof for " + f.g.txid() + " is not used in a BEEF"));
}

TEST(AncestorChainServiceBuildTest, ParentsComeFirstEachOnceAndCyclesEnd) {
  const Family f;
  // Given children first and one twice.
  const auto ordered = AncestorChainService::orderParentsFirst(
      {recordOf(f.c), recordOf(f.p), rawRecord(f.g.txid(), f.g.toHex()), recordOf(f.c)});
  // c spends p and p spends g, so starting from c the ordering goes down to g and places it first.
  // The second c adds nothing.
  EXPECT_EQ(txidsOf(ordered), (std::vector<std::string>{f.g.txid(), f.p.txid(), f.c.txid()}));
  // Two records that name each other as parents (no valid data does).
  const std::string x(64, 'a'), y(64, 'b');
  // Builds a small transaction that names the given txid as its parent. Its own hash is neither x
  // nor y, which does not matter, because the ordering goes by the txid field of the record.
  auto spending = [](const std::string& parent) {
    bsv::Transaction tx;
    tx.inputs.push_back(bsv::TxInput{bsv::OutPoint{bsv::Hash::fromHex(parent).bytes(), 0}, bsv::Script()});
    tx.outputs.push_back(bsv::TxOutput{1, bsv::Script()});
    return tx.toHex();
  };
  const auto cycle = AncestorChainService::orderParentsFirst(
      {rawRecord(x, spending(y)), rawRecord(y, spending(x)), rawRecord(std::string(64, 'c'), "zz")});
  // From x the ordering follows y, whose parent x is already on the path and is skipped, so y is
  // placed before x. The third record does not parse, so it has no parents and keeps its place at
  // the end.
  EXPECT_EQ(txidsOf(cycle), (std::vector<std::string>{y, x, std::string(64, 'c')}));
}

TEST(AncestorChainServiceBuildTest, TheBrc62ExampleIsRebuiltByteForByte) {
  const std::string json = qm::testing::readTestdata("brc/brc62_beef.json");
  // The 12 is the length of the search text, so at points to the first digit of the value, and the
  // next quote ends it.
  const auto at = json.find("\"beefHex\": \"") + 12;
  const std::string beefHex = json.substr(at, json.find('"', at) - at);
  const BEEF vector = BEEF::parse(bsv::fromHex(beefHex));
  // An ASSERT, because the lines below index both transactions and must not run on a shorter list.
  ASSERT_EQ(vector.transactions.size(), 2u);
  const bsv::Transaction parent = bsv::Transaction::fromBytes(vector.transactions[0]);
  const bsv::Transaction child = bsv::Transaction::fromBytes(vector.transactions[1]);
  const BUMP& bump = vector.bumps[0];
  // The proof is made from the example's own BUMP, so equal bytes at the end also show that the
  // path passes through parsing, merging and serialising unchanged.
  const MerkleProof proof(std::nullopt, bump.blockHeight(), {bump.toHex()}, 0, MerkleProofStatus::verified,
                          parent.txid());
  // A second proof of the parent comes after the first and is never read.
  const MerkleProof unreadable(std::nullopt, 1, {"zz"}, 0, MerkleProofStatus::verified, parent.txid());
  // The path "zz" is not a BUMP, so converting the second proof would make the build fail instead
  // of returning a package.
  const BEEF built = AncestorChainService::buildBeef({rawRecord(parent.txid(), parent.toHex())},
                                                     {rawRecord(child.txid(), child.toHex())}, {proof, unreadable});
  EXPECT_EQ(bsv::toHex(built.serialize()), beefHex);
}

TYPED_TEST(AncestorChainServiceTest, APackageOfTwoAncestorsInOneBlockMergesTheirBumpsAndPassesTheCheck) {
  const Family f;
  this->storeHeaders(f.chain, 0, 4);
  this->run(this->storage->storeAncestorTransaction(f.g.txid(), f.g.toHex()));
  this->run(this->storage->storeAncestorTransaction(f.g2.txid(), f.g2.toHex()));
  this->run(this->storage->storeMerkleProof(f.g.txid(), f.proof(f.g, MerkleProofStatus::verified)));
  this->run(this->storage->storeMerkleProof(f.g2.txid(), f.proof(f.g2, MerkleProofStatus::verified)));
  AncestorChainService service(this->storage);
  // Both transactions are proven at level 0, so the walk ends there. The coinbases they spend are
  // not stored, and going one level further would fail.
  const AncestorChainResult chain = this->run(service.collectAncestorChainForUtxos({f.g.txid(), f.g2.txid()}));
  ASSERT_TRUE(chain.success) << chain.error.value_or("");
  const BEEF beef = AncestorChainService::buildBeef(chain.transactions, {recordOf(f.both)}, chain.merkleProofs);
  ASSERT_EQ(beef.bumps.size(), 1u);
  // The one BUMP of block 4 serves g and g2, so both point at index 0. The subject has neither a
  // BUMP nor an index, which leaves two indexes for three transactions.
  EXPECT_EQ(beef.hasBump, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(beef.bumpIndexes, (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(bsv::Transaction::fromBytes(beef.transactions.back()).txid(), f.both.txid());

  // Key 6 receives the only output of both, so making its address the wallet's own is what yields
  // the one spendable output expected at the end.
  this->owned = {RegtestChain::key(6).address.toString()};
  this->startSpv();
  // The package is serialised and parsed again before it is sent, so the check works on what a
  // receiver would read from the bytes and not on the object built here.
  auto answer = this->run(this->spvRef->template ask<SPVValidationResult>(
      std::make_shared<ReceiveTransactionMessage>(ReceiveTransactionFields{
          .txid = f.both.txid(), .beef = std::make_shared<const BEEF>(BEEF::parse(beef.serialize())),
          .walletId = "w1"}),
      Duration::seconds(60)));
  EXPECT_TRUE(answer->valid) << answer->validationError.value_or("");
  EXPECT_EQ(answer->spendableUTXOs.size(), 1u);
}

}  // namespace
}  // namespace testing
}  // namespace qm::wallet
