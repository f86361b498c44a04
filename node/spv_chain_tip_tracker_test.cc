/*
 * Feeds scripted peer tips to trackers and checks the consensus reached, the events fired and the
 * tips kept. Events are gathered by a listener, and the tests run the virtual loop until idle
 * before reading them. The same loop supplies the time, so ages of exactly 1,800 and 1,801 seconds
 * can be tested without waiting. The fixture's tracker serves the longer scenarios, while the
 * table of cases builds a fresh tracker per row so that no tips carry over.
 */
#include "node/spv_chain_tip_tracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "node/peer_test_support.h"
#include "platform/async/event_loop.h"

namespace qm::node {
namespace {

Hash h(std::string_view hex) { return Hash::fromHex(hex); }

class ChainTipTrackerTest : public ::testing::Test {
 protected:
  ChainTipTrackerTest() {
    tracker.tipEvents().listen([this](const ChainTipEvent& e) { events.push_back(e); }).detach();
  }
  // The events fired since the last call.
  std::vector<ChainTipEvent> fired() {
    // Pending deliveries must run first; otherwise an event fired just before this call would show
    // up in the next batch.
    loop->runUntilIdle();
    return std::exchange(events, {});
  }

  // Declared first so that it exists before the tracker is built and outlives it on destruction.
  // The constructor body subscribes only after every member, including the event list, has been
  // constructed.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  ChainTipTracker tracker;
  std::vector<ChainTipEvent> events;
};

TEST_F(ChainTipTrackerTest, ScriptedTipUpdates) {
  struct Case {
    std::string name;
    std::vector<std::function<void(ChainTipTracker&)>> updates;
    std::int64_t height;
    std::string hash;  // the consensus hash's hex
    int peers;
    // The expected values equal the agreeing peers over the number of known tips, with that number
    // taken as at least 2: a lone peer gives 1/2, two agreeing peers 2/2, one of three 1/3 and two
    // of three 2/3.
    double confidence;
    std::vector<std::string> events;  // the texts of the events the last update fires
  };
  // The returned step runs after this call has ended, so it captures by value. The hash is
  // captured as a view, not as characters, which works because the rows pass string literals.
  auto put = [](std::string id, std::string_view hash, std::int64_t height, ChainTipSource s = ChainTipSource::headersResponse) {
    return [=](ChainTipTracker& t) { t.updatePeerTip(id, Hash::fromHex(hash), height, s); };
  };
  using Steps = std::vector<std::function<void(ChainTipTracker&)>>;
  // Gives a braced list the Steps type, so that a row can write its updates inline.
  auto all = [](Steps steps) { return steps; };
  // Group size outranks height: two peers at 100 beat one at 101. In the move to 101, "aa" leads 2
  // to 1 until peer a's second tip replaces its first, leaving "cc" ahead 2 to 1. The same swing
  // at an equal height counts as a reorganization, since only the hash differs.
  const std::vector<Case> cases = {
      {"the first tip", Steps{put("a", "aa", 100)}, 100, "aa", 1, 0.5,
       {"ChainTipEvent(ChainTipEventType.newTip: Initial chain tip established at height 100, height: 100)"}},
      {"a second agreeing peer", all({put("a", "aa", 100), put("b", "aa", 100)}), 100, "aa", 2, 1.0, {}},
      {"three hashes at one height: the first peer's wins",
       all({put("a", "aa", 100), put("b", "bb", 100), put("c", "cc", 100)}), 100, "aa", 1, 1.0 / 3, {}},
      {"three hashes: a higher-priority source wins",
       all({put("a", "aa", 100, ChainTipSource::version), put("b", "bb", 100, ChainTipSource::blockAnnouncement),
            put("c", "cc", 100)}),
       100, "bb", 1, 1.0 / 3, {}},
      {"two of three at 100, one at 101", all({put("a", "aa", 100), put("b", "aa", 100), put("c", "cc", 101)}), 100,
       "aa", 2, 2.0 / 3, {}},
      {"the majority moves to 101",
       all({put("a", "aa", 100), put("b", "aa", 100), put("c", "cc", 101), put("a", "cc", 101)}), 101, "cc", 2,
       2.0 / 3, {"ChainTipEvent(ChainTipEventType.heightIncrease: Chain height increased from 100 to 101, height: 101)"}},
      {"the majority moves to another hash at 100",
       all({put("a", "aa", 100), put("b", "aa", 100), put("c", "bb", 100), put("a", "bb", 100)}), 100, "bb", 2,
       2.0 / 3,
       {"ChainTipEvent(ChainTipEventType.reorganization: Blockchain reorganization: height 100->100, height: 100)"}},
  };
  for (const Case& c : cases) {
    ChainTipTracker t;
    std::vector<ChainTipEvent> seen;
    t.tipEvents().listen([&](const ChainTipEvent& e) { seen.push_back(e); }).detach();
    // Runs all updates but the last. Writing i + 1 < size avoids subtracting from an unsigned
    // size; each row still needs at least one update for the back() call below.
    for (std::size_t i = 0; i + 1 < c.updates.size(); ++i) c.updates[i](t);
    loop->runUntilIdle();
    seen.clear();  // the earlier updates set the scene; the last one is checked
    c.updates.back()(t);
    loop->runUntilIdle();
    ASSERT_TRUE(t.currentConsensus().has_value()) << c.name;
    const ChainTip& tip = *t.currentConsensus();
    EXPECT_EQ(tip.height, c.height) << c.name;
    EXPECT_EQ(tip.hash, h(c.hash)) << c.name;
    EXPECT_EQ(tip.peers, c.peers) << c.name;
    EXPECT_DOUBLE_EQ(tip.confidence, c.confidence) << c.name;
    std::vector<std::string> texts;
    for (const auto& e : seen) texts.push_back(e.toString());
    EXPECT_EQ(texts, c.events) << c.name;
  }
}

TEST_F(ChainTipTrackerTest, EventsAndTheirTexts) {
  tracker.updatePeerTip("a", h("aa"), 100, ChainTipSource::headersResponse);
  auto first = fired();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].previousTip.has_value());
  EXPECT_EQ(first[0].currentTip.toString(), "ChainTip(height: 100, hash: " + h("aa").toString().substr(0, 8) +
                                                "..., peers: 1, confidence: 50.0%)");
  tracker.updatePeerTip("b", h("aa"), 100, ChainTipSource::headersResponse);
  EXPECT_TRUE(fired().empty());
  // The second peer leaves hash and height as they were, so no event fires, yet the history gains
  // an entry.
  EXPECT_EQ(tracker.consensusHistory().size(), 2u);
  EXPECT_EQ(tracker.peerTip("b")->toString(),
            "PeerChainTip(b, height: 100, hash: " + h("aa").toString().substr(0, 8) +
                "..., source: ChainTipSource.headersResponse)");
  // A refused height must not leave a tip behind for a peer that had none.
  tracker.updatePeerTip("c", h("aa"), -1, ChainTipSource::version);
  EXPECT_EQ(tracker.peerTip("c"), nullptr);

  // One of two leaves: peerDisconnected with what remains.
  tracker.unregisterPeer("b");
  auto left = fired();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].toString(), "ChainTipEvent(ChainTipEventType.peerDisconnected: Peer b disconnected, height: 100)");
  // The only one leaves: no consensus, nothing fired.
  tracker.unregisterPeer("a");
  EXPECT_TRUE(fired().empty());
  EXPECT_FALSE(tracker.currentConsensus().has_value());
}

TEST_F(ChainTipTrackerTest, EvidenceFromVersionHeadersAndAnnouncements) {
  MsgVersion version;
  version.startHeight = 800000;
  tracker.handleVersion("a", version);
  EXPECT_EQ(tracker.peerTip("a")->hash, Hash::zero());
  const auto chain = test::linkedChain(2000);
  tracker.handleHeaders("a", MsgHeaders(chain));
  // The header count is added to the height the version gave: 800000 + 2000 = 802000.
  EXPECT_EQ(tracker.peerTip("a")->height, 802000);
  EXPECT_EQ(tracker.peerTip("a")->hash, chain.back().hash());
  tracker.handleBlockAnnouncement("a", h("bb"));
  EXPECT_EQ(tracker.peerTip("a")->height, 802001);
  EXPECT_EQ(tracker.peerTip("a")->source, ChainTipSource::blockAnnouncement);
  tracker.handleBlockAnnouncement("unknown", h("bb"));
  EXPECT_EQ(tracker.peerTip("unknown"), nullptr);
  // An empty list has no last header to take a hash from, so the tip stays at 802001.
  tracker.handleHeaders("a", MsgHeaders());
  EXPECT_EQ(tracker.peerTip("a")->height, 802001);

  // A version after headers at a lower height replaces the tip and is flagged.
  tracker.handleVersion("a", version);
  EXPECT_EQ(tracker.peerTip("a")->height, 800000);
  EXPECT_EQ(tracker.potentialReorganizations(), 1u);
  auto all = fired();
  // Nothing was collected earlier, so this covers the whole test: the first tip at 800000, the
  // rises to 802000 and 802001, and the fall back to 800000. The unknown peer and the empty header
  // list add none.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].type, ChainTipEventType::reorganization);
}

TEST_F(ChainTipTrackerTest, StaleTipsAndTheHistoryCap) {
  tracker.updatePeerTip("old", h("aa"), 100, ChainTipSource::headersResponse);
  loop->advance(Duration::seconds(1800));
  // Stale tips go only when the consensus is recomputed, so another peer's update is needed to
  // trigger the check on "old".
  tracker.updatePeerTip("new", h("bb"), 50, ChainTipSource::headersResponse);
  EXPECT_NE(tracker.peerTip("old"), nullptr);  // exactly 1,800 seconds old: kept
  loop->advance(Duration::seconds(1));
  tracker.updatePeerTip("new", h("bb"), 51, ChainTipSource::headersResponse);
  EXPECT_EQ(tracker.peerTip("old"), nullptr);  // 1,801 seconds: dropped
  EXPECT_TRUE(tracker.isRegistered("old") == false);
  EXPECT_EQ(tracker.currentConsensus()->height, 51);

  // Heights run from 52 to 71, twice as many changes as the history holds, so the oldest entries
  // must give way and the newest must sit at the back.
  for (int i = 0; i < 20; ++i) tracker.updatePeerTip("new", h("bb"), 52 + i, ChainTipSource::headersResponse);
  EXPECT_EQ(tracker.consensusHistory().size(), ChainTipTracker::kMaxHistory);
  EXPECT_EQ(tracker.consensusHistory().back().height, 71);

  // The tables are checked only once the returned future has completed.
  loop->runUntilComplete(tracker.shutdown());
  EXPECT_EQ(tracker.peerTipCount(), 0u);
  EXPECT_FALSE(tracker.currentConsensus().has_value());
}

}  // namespace
}  // namespace qm::node
