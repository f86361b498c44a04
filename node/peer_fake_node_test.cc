// The loopback node's answers to "getheaders", which every header-sync test
// trusts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/peer_test_support.h"
#include "platform/async/event_loop.h"
#include "testing/fake_bitcoin_node.h"

namespace qm::node {
namespace {

using testing::FakeBitcoinNode;

TEST(FakeBitcoinNode, GetHeadersFollowsTheLocatorAndTheLimit) {
  auto loop = EventLoop::createVirtual();
  auto node = FakeBitcoinNode::start(BitcoinNetwork::regtest);
  // Index and height coincide: chain[0] is the genesis and chain[2499] the tip.
  const auto chain = test::linkedChain(2500);
  node->setChain(chain);
  // Built with another second argument, so its hashes are unknown to the node.
  const auto fork = test::linkedChain(5, 0x5a5a5a5a);

  struct Case {
    std::string name;
    std::vector<Hash> locator;
    Hash stop;
    std::size_t first;  // height of the first header answered
    std::size_t count;
  };
  // An answer starts one above the first known locator hash and holds at most 2000 headers. From
  // chain[2400] that leaves 2401 to 2499, which is 99; with chain[20] as the stop hash, itself
  // included, 11 to 20 is 10.
  const std::vector<Case> cases = {
      {"from a known tip", {chain[5].hash()}, Hash::zero(), 6, 2000},
      {"the first known hash of the locator counts", {fork[4].hash(), chain[2400].hash(), chain[3].hash()}, Hash::zero(),
       2401, 99},
      {"nothing known: after the genesis", {fork[4].hash()}, Hash::zero(), 1, 2000},
      {"empty locator", {}, Hash::zero(), 1, 2000},
      {"ends at the stop hash", {chain[10].hash()}, chain[20].hash(), 11, 10},
      {"at the tip: nothing", {chain[2499].hash()}, Hash::zero(), 0, 0},
  };
  for (const Case& c : cases) {
    const auto answer = node->answerGetHeaders(MsgGetHeaders(c.locator, c.stop, 70016));
    ASSERT_EQ(answer.size(), c.count) << c.name;
    // front() needs a non-empty answer.
    if (c.count == 0) continue;
    EXPECT_EQ(answer.front(), chain[c.first]) << c.name;
    // With the first header fixed, unbroken links rule out gaps and reordering.
    for (std::size_t i = 1; i < answer.size(); ++i) EXPECT_EQ(answer[i].prevBlock, answer[i - 1].hash()) << c.name;
  }
}

}  // namespace
}  // namespace qm::node
