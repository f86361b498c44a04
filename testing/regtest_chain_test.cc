/*
 * Drives a RegtestChain through two scenarios and checks what it produces against independent
 * code: the network parameters, the script interpreter, the merkle functions and the wallet's own
 * parsers. The first test builds competing branches and checks links, timestamps and proof of
 * work. The second carries one coin through a payment, its two spends and an unmined grandchild,
 * so each step relies on the transactions and blocks made before it.
 */
#include "testing/regtest_chain.h"

#include <gtest/gtest.h>

#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/merkle.h"
#include "wallet/chain/network_params.h"
#include "wallet/model/hodlocker.h"

namespace qm::testing {
namespace {

const wallet::NetworkParams& regtest() { return wallet::NetworkParams::regtest(); }

TEST(RegtestChainTest, HeadersLinkAndCarryRealProofOfWork) {
  RegtestChain chain;
  EXPECT_EQ(chain.genesis().hash, regtest().genesisHash());
  chain.mineBlocks(30);
  const std::string side = chain.fork(25, 3);
  // The side branch covers heights 26 to 28, short of the active 30, so the tip must not move.
  EXPECT_EQ(chain.tipHeight(), 30);
  // A branch of harder bits outweighs a longer one.
  const std::string heavy = chain.fork(20, 2, 0x200fffff);
  EXPECT_EQ(chain.tip().hash, heavy);
  // Leaving at height 20, the two new blocks displace ten active ones (21 to 30), so the tip
  // height falls from 30 to 22.
  EXPECT_EQ(chain.tipHeight(), 22);

  auto all = chain.headers(0, chain.tipHeight());
  // Since the switch the active range ends at 22, so the side blocks 26, 27 and 28 have to be
  // fetched through their own branch.
  auto sideHeaders = chain.branchHeaders(side, 26);
  ASSERT_EQ(sideHeaders.size(), 3u);
  all.insert(all.end(), sideHeaders.begin(), sideHeaders.end());
  for (const auto& h : all) {
    EXPECT_TRUE(regtest().checkProofOfWork(h.bits, h.hash().toString()).ok()) << h.hash().toString();
  }
  // Starts at 1 because genesis has no parent to compare with.
  for (std::int64_t height = 1; height <= chain.tipHeight(); ++height) {
    EXPECT_EQ(chain.at(height).header.prevBlock.toString(), chain.at(height - 1).hash);
    EXPECT_GT(chain.at(height).header.timestamp, chain.medianTimePast(chain.at(height - 1).hash));
  }
  EXPECT_EQ(chain.block(side).height, 28);

  const auto fast = RegtestChain::fastHeaders(50);
  EXPECT_EQ(fast.front().prevBlock.toString(), regtest().genesisHash());
  for (std::size_t i = 0; i < fast.size(); ++i) {
    EXPECT_TRUE(regtest().checkProofOfWork(fast[i].bits, fast[i].hash()).ok());
    if (i > 0) {
      EXPECT_EQ(fast[i].prevBlock, fast[i - 1].hash());
    }
  }
}

TEST(RegtestChainTest, SpendsPassTheInterpreterAndProofsGiveTheRoot) {
  RegtestChain chain;
  chain.mineBlocks(3);
  const RegtestKey alice = RegtestChain::key(1), bob = RegtestChain::key(2), carol = RegtestChain::key(3);

  // A P2PKH spend to bob and to a 2-of-3 multisig.
  const RegtestCoin funding = chain.coinbaseCoin(1);
  const bsv::Transaction pay = chain.spend(
      {funding}, alice,
      {bsv::TxOutput{100000, bob.lockingScript()}, bsv::TxOutput{50000, RegtestChain::multisigScript(2, {alice, bob, carol})}});
  EXPECT_EQ(bsv::verifySpend(pay, 0, funding.output), bsv::ScriptError::kOk);
  chain.mine();

  const RegtestCoin multisig = RegtestChain::coinOf(pay, 1);
  // Alice and carol sign, leaving out the middle key; OP_CHECKMULTISIG wants signatures in the
  // order of the keys in the script.
  const bsv::Transaction unlock =
      chain.build({RegtestChain::multisigInput(multisig, {alice, carol}, 2)}, {}, carol.lockingScript());
  EXPECT_EQ(bsv::verifySpend(unlock, 0, multisig.output), bsv::ScriptError::kOk);
  const bsv::Transaction child = chain.spend({RegtestChain::coinOf(pay, 0)}, bob, {});
  EXPECT_EQ(bsv::verifySpend(child, 0, pay.outputs[0]), bsv::ScriptError::kOk);
  // `pay` was mined above, so only `unlock` and `child` are waiting.
  ASSERT_EQ(chain.mempool().size(), 2u);
  chain.mine();
  EXPECT_TRUE(chain.mempool().empty());

  const bsv::Script lock = RegtestChain::hodlockerScript(bob, 500);
  EXPECT_EQ(wallet::HodlockerLock::parse(lock), wallet::HodlockerLock(bsv::toHex(bob.publicKeyHash), 500));

  for (const bsv::Transaction* tx : {&pay, &unlock, &child}) {
    const std::string txid = tx->txid();
    const auto height = chain.minedHeight(txid);
    // Stops the test here, since the height is dereferenced next.
    ASSERT_TRUE(height.has_value());
    const bsv::Hash256 root = chain.at(*height).header.merkleRoot.bytes();
    EXPECT_EQ(bsv::merkle::merkleRootFromPath(tx->hash(), static_cast<std::uint64_t>(chain.indexInBlock(txid)),
                                              chain.merklePath(txid)),
              root);
    EXPECT_EQ(chain.bump(txid).computeMerkleRoot(tx->hash()), root);
  }

  // A package of an unmined spend of `child` with child unproven and pay
  // proven: pay, child, subject, one BUMP.
  const bsv::Transaction subject = chain.spend({RegtestChain::coinOf(child, 0)}, bob, {});
  // The predicate denies a proof for `child` although it is mined, which forces the walk on to its
  // parent `pay`.
  const wallet::BEEF package = chain.beef(subject, [&](const std::string& txid) { return txid == pay.txid(); });
  ASSERT_EQ(package.transactions.size(), 3u);
  EXPECT_EQ(package.transactions[0], pay.serialize());
  EXPECT_EQ(package.transactions[2], subject.serialize());
  // Parents come before children, and only `pay`, at index 0, carries a proof.
  EXPECT_EQ(package.hasBump, (std::vector<bool>{true, false, false}));
  ASSERT_EQ(package.bumps.size(), 1u);
  EXPECT_TRUE(package.validate());
  const wallet::BEEF reread = wallet::BEEF::parse(package.serialize());
  EXPECT_EQ(reread.transactions, package.transactions);
  // Proving everything mined stops the walk at child.
  EXPECT_EQ(chain.beef(subject).transactions.size(), 2u);
}

}  // namespace
}  // namespace qm::testing
