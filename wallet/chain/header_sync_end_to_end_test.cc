// The whole header path over loopback: two Bitcoin nodes serving a regtest
// chain, the node client's peer manager, the peer handler and bridge, the
// header-sync actor and the wallet's header chain, on the virtual clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "node/peer_manager.h"
#include "platform/log/logger.h"
#include "testing/fake_bitcoin_node.h"
#include "wallet/chain/header_chain_messages.h"
#include "wallet/chain/header_sync_actor.h"
#include "wallet/chain/header_sync_test_support.h"
#include "wallet/chain/olvane_node_bridge.h"
#include "wallet/chain/vad_uzored_peer_handler.h"

namespace qm::wallet::testing {
namespace {

using qm::testing::FakeBitcoinNode;
using qm::testing::RegtestChain;

class HeaderSyncEndToEnd : public HeaderSyncFixture {};

TEST_F(HeaderSyncEndToEnd, TwoNodesLeadTheChainToTheirTipThroughForksAndAnnouncements) {
  // Quiet: thousands of headers pass through INFO lines.
  LogCapture quiet;
  auto headers = RegtestChain::fastHeaders(5000, regtest.genesis().header);
  headers.insert(headers.begin(), regtest.genesis().header);

  auto a = FakeBitcoinNode::start(node::BitcoinNetwork::regtest, {.startHeight = 5000});
  auto b = FakeBitcoinNode::start(node::BitcoinNetwork::regtest, {.startHeight = 5001});
  a->setChain(headers);
  b->setChain(headers);

  auto spvInbox = std::make_shared<std::vector<runtime::MessagePtr>>();
  auto spv = spawn("spv-actor", recordingActor(spvInbox));
  BlockHeaderChain* headerChain = chain.get();
  runtime::ActorRefPtr spvRef = spv;
  auto actor =
      spawn("header-sync", [headerChain, spvRef] { return std::make_shared<HeaderSyncActor>(*headerChain, spvRef); });

  auto manager = std::make_shared<node::PeerManager>(Logger::get("PeerManager"), node::BitcoinNetwork::regtest);
  auto bridge = std::make_shared<OlvaneNodeBridge>(actor, manager);
  auto handler = std::make_shared<VadUzoredPeerHandler>(bridge, *chain, actor);
  run(bridge->initialize());
  run(manager->addPeerByAddress(a->host(), a->port(), handler, node::PeerConfig{}));
  run(manager->addPeerByAddress(b->host(), b->port(), handler, node::PeerConfig{}));
  actor->tell(std::make_shared<SetOlvaneNodeBridgeMessage>(bridge));
  actor->tell(std::make_shared<SetPeerManagerMessage>(manager));
  actor->tell(std::make_shared<InitiateHeaderSyncMessage>());

  auto reaches = [&](const bsv::BlockHeader& tip) {
    loop().runUntil([&] { return chain->tip() && chain->tip()->hash() == tip.hash(); }, Duration::minutes(10));
  };
  reaches(headers.back());
  EXPECT_EQ(chain->tipHeight(), 5000);
  // 2000, 2000 and 1000 headers, each asked of the node that claims the most.
  EXPECT_EQ(b->count("getheaders"), 3u);
  EXPECT_EQ(a->count("getheaders"), 0u);
  EXPECT_EQ(run(chain->getHeaderByHeight(2500)), headers[2500]);

  // The second node switches to a heavier branch from 4990 and announces it.
  spvInbox->clear();
  auto fork = RegtestChain::fastHeaders(20, headers[4990], 1);
  std::vector<bsv::BlockHeader> forked(headers.begin(), headers.begin() + 4991);
  forked.insert(forked.end(), fork.begin(), fork.end());
  b->setChain(forked);
  run(b->announceBlock(fork.back().hash()));
  reaches(fork.back());
  EXPECT_EQ(chain->tipHeight(), 5010);
  idle();
  const auto reorganized = messagesOf<HeaderChainReorganizedMessage>(spvInbox);
  const auto stored = messagesOf<BlockHeaderStoredMessage>(spvInbox);
  ASSERT_EQ(reorganized.size(), 1u);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(reorganized[0]->forkHeight, 4990);
  EXPECT_EQ(reorganized[0]->orphanedHashes.size(), 10u);
  EXPECT_EQ(reorganized[0]->orphanedHashes.front(), headers[4991].hash().toString());
  EXPECT_EQ(stored.back()->height, 5010);
  // The reorganisation notice comes before the stored notice of its batch.
  std::size_t reorgAt = 0;
  std::size_t storedAt = 0;
  for (std::size_t i = 0; i < spvInbox->size(); ++i) {
    if ((*spvInbox)[i] == reorganized[0]) reorgAt = i;
    if ((*spvInbox)[i] == stored.back()) storedAt = i;
  }
  EXPECT_LT(reorgAt, storedAt);

  // One new block announced by "inv": one getheaders and the new tip.
  const std::size_t asked = b->count("getheaders") + a->count("getheaders");
  const auto next = RegtestChain::fastHeaders(1, fork.back(), 2);
  forked.push_back(next[0]);
  b->setChain(forked);
  run(b->announceBlock(next[0].hash()));
  reaches(next[0]);
  idle();
  EXPECT_EQ(chain->tipHeight(), 5011);
  EXPECT_EQ(b->count("getheaders") + a->count("getheaders"), asked + 1);

  run(bridge->shutdown());
  run(manager->shutdown());
  idle();
}

}  // namespace
}  // namespace qm::wallet::testing
