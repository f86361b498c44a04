// The header-sync actor against a recording peer manager, on the virtual
// clock: which peer is asked and when, what each batch leads to, the notices
// to the SPV actor, the reports, and the asks for the header at one height.

#include "wallet/chain/header_sync_actor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "wallet/chain/header_chain_messages.h"
#include "wallet/chain/header_sync_test_support.h"
#include "wallet/chain/sync_order.h"

namespace qm::wallet::testing {
namespace {

using qm::testing::RegtestChain;

// Table test of two helpers. inSyncOrder puts the highest claim first and keeps ties in the order
// given. networkHeightOf takes the higher of the best claim and the local tip, so claims of 900
// and 950 against a local 1000 give 1000. A best claim of 0, or no claim at all, gives 0 whatever
// the local height.
TEST(SyncOrder, AsksTheLongestClaimFirstAndJudgesTheNetworkHeight) {
  auto peer = [](std::string name, std::optional<std::int64_t> height) -> std::shared_ptr<node::PeerI> {
    return std::make_shared<StubPeer>(std::move(name), height);
  };
  // Reduces peers to their names, so a wrong order fails with a readable list instead of pointers.
  auto names = [](const std::vector<std::shared_ptr<node::PeerI>>& peers) {
    std::vector<std::string> out;
    for (const auto& p : peers) out.push_back(p->toString());
    return out;
  };
  struct Case {
    std::string name;
    std::vector<std::shared_ptr<node::PeerI>> peers;
    std::vector<std::string> order;
    std::int64_t localHeight;
    std::int64_t networkHeight;
  };
  // The tie row gives b and c the same 7 and lists b first: a sort that isn't stable could swap
  // them and send requests to a different peer from run to run.
  const std::vector<Case> cases = {
      {"the highest claim first, no claim last",
       {peer("a", 800000), peer("b", std::nullopt), peer("c", 800100)},
       {"c", "a", "b"},
       1000,
       800100},
      {"equal claims keep their order", {peer("a", 5), peer("b", 7), peer("c", 7)}, {"b", "c", "a"}, 0, 7},
      {"a claim of 0 before no claim", {peer("a", std::nullopt), peer("b", 0)}, {"b", "a"}, 10, 0},
      {"nobody announced: 0 even above a local tip", {peer("a", std::nullopt)}, {"a"}, 1000, 0},
      {"claims below the local tip read as the tip", {peer("a", 900), peer("b", 950)}, {"b", "a"}, 1000, 1000},
      {"no peers", {}, {}, 1000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names(sync_order::inSyncOrder(c.peers)), c.order) << c.name;
    EXPECT_EQ(sync_order::networkHeightOf(c.peers, c.localHeight), c.networkHeight) << c.name;
  }
  // A null argument has to read as "no claim", the same value as for a peer created without a
  // height.
  EXPECT_EQ(sync_order::handshakeHeight(nullptr), std::nullopt);
}

// Puts one actor between a recording peer manager and two recording inboxes. The stub peers only
// record what they are asked; a test plays the answering node itself by calling batch(). Time
// moves only through the virtual clock, so the limits of 10 and 30 seconds can be tested to the
// second.
class HeaderSyncActorTest : public HeaderSyncFixture {
 protected:
  // Repeated findings are logged only at FINE, so the level is lowered for the tests that count
  // them. The destructor removes the setting again, so it doesn't carry over into other tests.
  HeaderSyncActorTest() { Logger::get("HeaderSyncActor").setLevel(Level::FINE); }
  ~HeaderSyncActorTest() override { Logger::get("HeaderSyncActor").setLevel(std::nullopt); }

  // Spawns the actor, wires the peers (when any) and the coordinator.
  void start(bool withPeers = true) {
    spv = spawn("spv-actor", recordingActor(spvInbox));
    coordinator = spawn("wallet-coordinator", recordingActor(coordinatorInbox));
    // The actor works on the chain object that exists at this moment. A test that replaces `chain`
    // or wants it pre-filled does so before start().
    BlockHeaderChain* headerChain = chain.get();
    runtime::ActorRefPtr spvRef = spv;
    actor = spawn("header-sync", [headerChain, spvRef] { return std::make_shared<HeaderSyncActor>(*headerChain, spvRef); });
    // Leaving this message out gives the state "no manager", which the actor reports differently
    // from a manager with no peers in it.
    if (withPeers) actor->tell(std::make_shared<SetPeerManagerMessage>(peers));
    actor->tell(std::make_shared<SetCoordinatorForHeadersMessage>(coordinator));
    idle();
    // Registering a coordinator makes the actor send a report at once. Dropping it here means
    // lastReport() sees only what the test itself caused.
    coordinatorInbox->clear();
  }
  // Runs the loop until idle after the send, so the next expectation sees everything this message
  // led to.
  void tell(runtime::MessagePtr m) {
    actor->tell(std::move(m));
    idle();
  }
  // Delivers headers as the bridge would. By default the batch counts as the answer to an
  // outstanding getheaders; with answersGetHeaders false it is one handed in by an application.
  void batch(std::vector<bsv::BlockHeader> headers, bool answersGetHeaders = true,
             std::optional<std::string> requestId = std::nullopt) {
    // The start height is passed as -1, so heights in the reports can't come from the caller: the
    // reorganisation test still expects startHeight 6, found through the parent links.
    tell(std::make_shared<BlockHeadersReceivedMessage>(
        "olvanenode-bridge", std::move(headers), -1,
        BlockHeadersReceivedOptions{.answersGetHeaders = answersGetHeaders, .requestId = std::move(requestId)}));
  }
  // A running total since the peer was added, not since the last check, so the expected numbers
  // grow through a test.
  std::size_t sent(const std::shared_ptr<StubPeer>& peer) const { return peer->getHeaders().size(); }
  // Null until a report has arrived since the inbox was last cleared; the tests that dereference
  // it directly do so after a batch or a registration.
  std::shared_ptr<const HeaderSyncReport> lastReport() const {
    auto reports = messagesOf<HeaderSyncReport>(coordinatorInbox);
    return reports.empty() ? nullptr : reports.back();
  }
  // The ask waits 15 seconds, longer than the 10 the actor is given, so the actor's own time-out
  // answer arrives before the ask itself would fail.
  std::shared_ptr<const SpecificHeaderResponseMessage> askHeader(std::int64_t height,
                                                                 Duration timeout = Duration::seconds(10)) {
    return run(actor->ask<SpecificHeaderResponseMessage>(std::make_shared<RequestSpecificHeaderMessage>(height, timeout),
                                                         Duration::seconds(15)));
  }

  // Shared with the actor, so peers that a test adds or clears after start() count at the next
  // request.
  std::shared_ptr<StubPeerManager> peers = std::make_shared<StubPeerManager>();
  Inbox spvInbox = std::make_shared<std::vector<runtime::MessagePtr>>();
  Inbox coordinatorInbox = std::make_shared<std::vector<runtime::MessagePtr>>();
  std::shared_ptr<runtime::LocalActorRef> spv;
  std::shared_ptr<runtime::LocalActorRef> coordinator;
  std::shared_ptr<runtime::LocalActorRef> actor;
};

// Follows one outstanding request through its life: sent, protected from duplicates, expired,
// answered, and failed on write. An empty batch() between the steps answers the open request;
// without it the next initiate would be skipped as a duplicate.
TEST_F(HeaderSyncActorTest, OneRequestGoesToTheLongestPeerAndIsRepeatedOnlyAfterThirtySeconds) {
  auto a = peers->add("a", 800000);
  auto b = peers->add("b");
  auto c = peers->add("c", 800100);
  start();
  LogCapture capture;
  tell(std::make_shared<InitiateHeaderSyncMessage>());
  ASSERT_EQ(sent(c), 1u);
  EXPECT_EQ(sent(a) + sent(b), 0u);
  const auto request = c->getHeaders()[0];
  EXPECT_EQ(request->protocolVersion, 70016u);
  EXPECT_EQ(request->hashStop, bsv::Hash::zero());
  // Nothing has been delivered yet, so a locator built now from the same chain must equal the one
  // that was sent.
  EXPECT_EQ(request->blockLocatorHashes, run(chain->buildBlockLocator()));
  EXPECT_TRUE(capture.contains("Triggering header sync from height 0... (3 peers, states: [PeerState.ready, "));
  EXPECT_TRUE(capture.contains("✓ Requested next batch of headers from height 0"));

  capture.clear();
  // 29 seconds are still inside the window; the single second added below makes exactly 30, which
  // already counts as expired.
  loop().advance(Duration::seconds(29));
  tell(std::make_shared<InitiateHeaderSyncMessage>());
  EXPECT_EQ(sent(c), 1u);
  EXPECT_TRUE(capture.contains("Header sync already in progress, skipping duplicate request"));

  loop().advance(Duration::seconds(1));
  tell(std::make_shared<InitiateHeaderSyncMessage>());
  EXPECT_EQ(sent(c), 2u);
  EXPECT_TRUE(capture.contains("was never answered; asking again"));

  // A failed write moves on to the next peer; when every write fails the
  // request is not outstanding.
  batch({});
  // c claims the most and is tried first. When its write fails the request goes to a with 800000,
  // ahead of b, which claims nothing.
  c->failWrites = true;
  capture.clear();
  tell(std::make_shared<InitiateHeaderSyncMessage>());
  EXPECT_EQ(sent(a), 1u);
  EXPECT_TRUE(capture.contains("Failed to send getHeaders to c: "));
  // Answers the request a has just received, so the next initiate really tries all three peers.
  batch({});
  a->failWrites = true;
  b->failWrites = true;
  tell(std::make_shared<InitiateHeaderSyncMessage>());
  EXPECT_TRUE(capture.contains("❌ Failed to send getHeaders to any peer"));
  // No time passes between the total failure and this retry, so it goes out only if the failed
  // round left no request open. The count of 2 also shows that the stub doesn't record a failed
  // write.
  a->failWrites = false;
  tell(std::make_shared<InitiateHeaderSyncMessage>());
  EXPECT_EQ(sent(a), 2u);
}

// Tells apart two states that both send nothing: no manager set, and a manager without peers.
// Neither may start the 30-second window.
TEST_F(HeaderSyncActorTest, WithoutPeersNothingIsSent) {
  start(false);
  LogCapture capture;
  tell(std::make_shared<InitiateHeaderSyncMessage>());
  EXPECT_TRUE(capture.contains("Cannot initiate sync: PeerManager not set"));
  tell(std::make_shared<SetPeerManagerMessage>(peers));
  tell(std::make_shared<InitiateHeaderSyncMessage>());
  EXPECT_TRUE(capture.contains("No peers available for header sync"));
  // Nothing is outstanding, so the first peer is asked at once.
  auto a = peers->add("a");
  tell(std::make_shared<InitiateHeaderSyncMessage>());
  EXPECT_EQ(sent(a), 1u);
}

// The coordinator asks for the status every few seconds, and each ask
// triggers a sync: while what the sync finds stays the same, it is written
// once (at INFO, or WARNING without peers), the repeats only at FINE.
TEST_F(HeaderSyncActorTest, RepeatedStatusRequestsSayWhatTheyFindOnceUntilItChanges) {
  // A manager is set but has no peers yet, so each ask gets as far as looking for one and finds
  // none.
  start();
  LogCapture capture;
  // One round of the coordinator's polling: wait for the status reply, let the sync it triggered
  // finish, then let 3 seconds pass.
  auto ask = [&] {
    run(actor->ask<HeaderSyncStatusMessage>(std::make_shared<RequestHeaderSyncMessage>(0)));
    idle();
    loop().advance(Duration::seconds(3));
  };
  // What reached INFO or above of the lines that start with `start`.
  auto written = [&](std::string_view start) {
    // Collects level and text together, so a line that comes at INFO where WARNING is expected
    // also fails.
    std::vector<std::string> out;
    for (const LogRecord& record : capture.records()) {
      if (record.level >= Level::INFO && record.message.starts_with(start)) {
        out.push_back(std::string(levelName(record.level)) + " " + record.message);
      }
    }
    return out;
  };
  auto fine = [&](std::string_view text) {
    // Compares the whole text, not a prefix, and counts FINE records only; the one loud copy of a
    // message is not included.
    std::size_t n = 0;
    for (const LogRecord& record : capture.records()) n += record.level == Level::FINE && record.message == text;
    return n;
  };
  for (int i = 0; i < 5; ++i) ask();
  EXPECT_EQ(written("Triggering"),
            std::vector<std::string>{"INFO Triggering header sync from height 0... (0 peers, states: [])"});
  EXPECT_EQ(written("No peers"), std::vector<std::string>{"WARNING No peers available for header sync"});
  EXPECT_TRUE(written("Processing header sync request").empty());
  // Every ask is still there for a reader of FINE lines.
  EXPECT_EQ(fine("Processing header sync request from height 0"), 5u);
  // Five asks make one loud line and four quiet ones. The "Processing" line above is quiet all
  // five times, as it finds nothing new.
  EXPECT_EQ(fine("Triggering header sync from height 0... (0 peers, states: [])"), 4u);
  EXPECT_EQ(fine("No peers available for header sync"), 4u);

  // A peer comes: that is news, once; its answers keep the same words.
  capture.clear();
  auto a = peers->add("a");
  // The empty batch answers each request. Without it the second and third ask, only 3 seconds
  // apart, would be skipped as duplicates and the count would stay at 1.
  for (int i = 0; i < 3; ++i) {
    ask();
    batch({});
  }
  EXPECT_EQ(sent(a), 3u);
  const std::string withPeer = "INFO Triggering header sync from height 0... (1 peers, states: [PeerState.ready])";
  EXPECT_EQ(written("Triggering"), std::vector<std::string>{withPeer});
  // It goes again: no peers is news again.
  capture.clear();
  peers->peers.clear();
  ask();
  ask();
  EXPECT_EQ(written("No peers"), std::vector<std::string>{"WARNING No peers available for header sync"});
}

// Without node peers at all (no peer manager), the status requests every few
// seconds say so once; the repeats only at FINE.
TEST_F(HeaderSyncActorTest, WithoutAPeerManagerTheRepeatedStatusRequestsSaySoOnce) {
  start(/*withPeers=*/false);
  LogCapture capture;
  for (int i = 0; i < 5; ++i) {
    run(actor->ask<HeaderSyncStatusMessage>(std::make_shared<RequestHeaderSyncMessage>(0)));
    idle();
    loop().advance(Duration::seconds(3));
  }
  // Here the status request is still answered, although the sync it triggers can't start.
  const std::string said = "Cannot trigger header sync: no peer manager available";
  std::size_t written = 0;
  std::size_t fine = 0;
  for (const LogRecord& record : capture.records()) {
    if (record.message != said) continue;
    // Adds 1 for a true comparison: of five asks one is written at INFO or above and four at FINE.
    written += record.level >= Level::INFO;
    fine += record.level == Level::FINE;
  }
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(fine, 4u);
}

// A batch of 2000, the most a headers message may carry, suggests that the peer has more. The
// actor asks on if the batch added headers or ended at the tip, and stops if it only repeated
// older ones.
TEST_F(HeaderSyncActorTest, FullBatchesAskForMoreWhenTheyAddedOrEndAtTheTip) {
  auto a = peers->add("a", 3000);
  // Element i has height i + 1, since the list starts on top of genesis: the first 2000 reach
  // height 2000 and headers[2000] is height 2001.
  const auto headers = RegtestChain::fastHeaders(2001, regtest.genesis().header);
  start();
  const std::vector<bsv::BlockHeader> first(headers.begin(), headers.begin() + 2000);

  batch(first);  // all new
  EXPECT_EQ(sent(a), 1u);
  EXPECT_EQ(chain->tipHeight(), 2000);
  EXPECT_FALSE(lastReport()->synced);
  batch(first);  // all known, the last is the tip
  EXPECT_EQ(sent(a), 2u);
  batch({headers[2000]});
  EXPECT_EQ(chain->tipHeight(), 2001);
  // The peer claimed 3000 and the tip is 2001, yet this reads as synced: an answer of fewer than
  // 2000 headers means that the peer has no more to give.
  EXPECT_TRUE(lastReport()->synced);
  const std::size_t before = sent(a);
  // The batch now ends at 2000 below a tip of 2001. It brings no further request, and being full
  // it also doesn't count as caught up.
  batch(first);  // all known, the last below the tip
  EXPECT_EQ(sent(a), before);
  EXPECT_FALSE(lastReport()->synced);
}

// An empty answer ends the sync even though the chain is at 0 and the peer claims 10: synced
// follows the answer, while networkHeight still shows the claim. The second empty answer changes
// nothing, so the line is not written again.
TEST_F(HeaderSyncActorTest, AShortAnswerCatchesUpOnce) {
  auto a = peers->add("a", 10);
  start();
  LogCapture capture;
  batch({});
  batch({});
  int lines = 0;
  for (const auto& m : capture.messages()) lines += m == "✅ Header sync caught up with its peer at height 0";
  EXPECT_EQ(lines, 1);
  EXPECT_TRUE(lastReport()->synced);
  EXPECT_EQ(lastReport()->networkHeight, 10);
  EXPECT_EQ(lastReport()->peers, 1);
  EXPECT_EQ(sent(a), 0u);
}

TEST_F(HeaderSyncActorTest, UnconnectableAnswersAreRetriedThreeTimesThenGivenUp) {
  auto a = peers->add("a");
  // stray[0] sits on genesis and is never delivered, so the others link to
  // no block of ours.
  const auto stray = RegtestChain::fastHeaders(3, std::nullopt, 99);
  const auto good = RegtestChain::fastHeaders(1, regtest.genesis().header);
  start();
  LogCapture capture;
  // Batches one to three each lead to a new request; the fourth reaches the limit and is dropped,
  // which leaves three requests.
  for (int i = 0; i < 4; ++i) batch({stray[1], stray[2]});
  EXPECT_EQ(sent(a), 3u);
  EXPECT_TRUE(capture.contains("re-requesting with a full block locator (attempt 3)"));
  EXPECT_TRUE(capture.contains("Giving up on unconnectable batches from olvanenode-bridge after 3 attempts"));
  // A prefix test: rfind with position 0 can match only at the start. A missing rejection becomes
  // an empty text and fails the check.
  EXPECT_EQ(lastReport()->batch->firstRejection.value_or("").rfind("unknownParent: ", 0), 0u);

  // This single header is a short answer and asks for nothing more, so the fourth request below
  // comes from the stray batch alone.
  batch({good[0]});  // adds a header: the count starts again
  capture.clear();
  batch({stray[1]});
  EXPECT_EQ(sent(a), 4u);
  EXPECT_TRUE(capture.contains("(attempt 1)"));
}

// The SPV actor must hear which blocks were dropped before it hears of the new tip, so the
// position of the two notices in the inbox is checked, not just their presence.
TEST_F(HeaderSyncActorTest, AReorganisationIsToldBeforeTheStoredHeader) {
  peers->add("a");
  regtest.mineBlocks(10);
  extendChain(1, 10);
  std::vector<std::string> orphaned;
  // The notice lists the dropped blocks from the lowest height up: 6 to 10, five hashes.
  for (std::int64_t h = 6; h <= 10; ++h) orphaned.push_back(regtest.at(h).hash);
  const std::string fork = regtest.fork(5, 6);  // heavier: 11 blocks against 10
  start();
  batch(regtest.branchHeaders(fork, 6));
  // Six headers give one stored notice, for the last of them at height 11, and not one each.
  ASSERT_EQ(spvInbox->size(), 2u);
  auto reorganized = std::dynamic_pointer_cast<const HeaderChainReorganizedMessage>((*spvInbox)[0]);
  auto stored = std::dynamic_pointer_cast<const BlockHeaderStoredMessage>((*spvInbox)[1]);
  ASSERT_TRUE(reorganized);
  ASSERT_TRUE(stored);
  EXPECT_EQ(reorganized->forkHeight, 5);
  EXPECT_EQ(reorganized->newTipHeight, 11);
  EXPECT_EQ(reorganized->orphanedHashes, orphaned);
  EXPECT_EQ(stored->height, 11);
  EXPECT_EQ(stored->header.hash().toString(), fork);
  const auto report = lastReport();
  ASSERT_TRUE(report && report->batch);
  EXPECT_EQ(report->batch->headersStored, 6);
  EXPECT_EQ(report->batch->startHeight, 6);
  EXPECT_EQ(report->batch->endHeight, 11);
  EXPECT_EQ(report->height, 11);

  spvInbox->clear();
  // Takes only the second of two linked headers; the first, its parent, is never delivered.
  batch({RegtestChain::fastHeaders(2, std::nullopt, 5)[1]});  // its parent is unknown: nothing accepted
  EXPECT_TRUE(spvInbox->empty());
}

TEST_F(HeaderSyncActorTest, TheHeaderAtOneHeight) {
  // Anchored at 5: heights below it are not held although they are below the tip.
  regtest.mineBlocks(12);
  // Must come before start(), because the actor is bound to the chain it is spawned with.
  chain = makeChain(5);
  extendChain(5, 10);
  auto a = peers->add("a", 12);
  start();

  auto held = askHeader(7);
  EXPECT_TRUE(held->success);
  EXPECT_EQ(held->header, regtest.at(7).header);

  // Height 3 lies below the anchor at 5 but also below the tip at 10. The actor answers with an
  // error at once instead of asking a peer and waiting.
  auto missing = askHeader(3);
  EXPECT_FALSE(missing->success);
  EXPECT_EQ(missing->error, "Exception: Header at height 3 should exist (current height: 10) but not found in storage");
  EXPECT_EQ(sent(a), 0u);

  // Above the tip: parked, answered by the batch that brings the height, each
  // requester under its own correlation id.
  auto first = std::make_shared<RequestSpecificHeaderMessage>(12, Duration::seconds(10));
  auto second = std::make_shared<RequestSpecificHeaderMessage>(12, Duration::seconds(10));
  // A fixed id of its own lets the checks below tell whether each answer went back under the id of
  // its request.
  second->correlationId = "req_header_second";
  auto firstAnswer = actor->ask<SpecificHeaderResponseMessage>(first, Duration::seconds(15));
  auto secondAnswer = actor->ask<SpecificHeaderResponseMessage>(second, Duration::seconds(15));
  idle();
  // Each parked request sends its own getheaders, even though the first is still unanswered.
  EXPECT_EQ(sent(a), 2u);
  EXPECT_FALSE(firstAnswer.isCompleted());
  // Half of the 10 seconds, so both time-out timers are still running when the batch arrives and
  // have to be cancelled by it.
  loop().advance(Duration::seconds(5));
  batch(regtest.headers(11, 12));
  ASSERT_TRUE(firstAnswer.isCompleted());
  ASSERT_TRUE(secondAnswer.isCompleted());
  EXPECT_TRUE(firstAnswer.get()->success);
  EXPECT_EQ(firstAnswer.get()->header, regtest.at(12).header);
  EXPECT_EQ(firstAnswer.get()->runtime::LocalMessage::correlationId(), first->correlationId);
  EXPECT_EQ(secondAnswer.get()->runtime::LocalMessage::correlationId(), "req_header_second");
  loop().advance(Duration::seconds(10));  // the cancelled timers send nothing more

  // Nobody brings it: the time-out answers after 10 seconds.
  LogCapture capture;
  auto late = actor->ask<SpecificHeaderResponseMessage>(std::make_shared<RequestSpecificHeaderMessage>(20, Duration::seconds(10)),
                                                        Duration::seconds(15));
  // Nine seconds must not be enough and the tenth must be, which fixes the limit from both sides.
  loop().advance(Duration::seconds(9));
  EXPECT_FALSE(late.isCompleted());
  loop().advance(Duration::seconds(1));
  ASSERT_TRUE(late.isCompleted());
  EXPECT_FALSE(late.get()->success);
  EXPECT_EQ(late.get()->error, "Timeout waiting for header at height 20");
  EXPECT_TRUE(capture.contains("⏰ Timeout waiting for header at height 20 after 10s"));

  // Without peers the fetch fails at once.
  peers->peers.clear();
  // The failure comes back as an answer with an error text, without waiting for the time-out.
  EXPECT_EQ(askHeader(30)->error, "Exception: No peers available for header fetch");
}

// Headers from an application are stored and reported like others, but they say nothing about the
// peer. They must not close the open getheaders, start a follow-up, count as an unconnectable
// answer or mark the chain as synced.
TEST_F(HeaderSyncActorTest, AnApplicationBatchLeavesTheRequestStateAlone) {
  auto a = peers->add("a");
  regtest.mineBlocks(3);
  start();
  tell(std::make_shared<InitiateHeaderSyncMessage>());
  ASSERT_EQ(sent(a), 1u);
  const auto stray = RegtestChain::fastHeaders(2, std::nullopt, 42);
  batch({stray[1]}, false, "req-app");  // unconnectable, but not an answer
  batch(regtest.headers(1, 3), false, "req-app-2");
  EXPECT_EQ(chain->tipHeight(), 3);
  EXPECT_EQ(sent(a), 1u);  // no follow-up, no re-request
  const auto report = lastReport();
  ASSERT_TRUE(report && report->batch);
  EXPECT_EQ(report->requestId, "req-app-2");
  EXPECT_EQ(report->batch->requestId, "req-app-2");
  EXPECT_FALSE(report->batch->answersGetHeaders);
  EXPECT_FALSE(report->synced);
  // The getheaders sent before is still outstanding.
  tell(std::make_shared<InitiateHeaderSyncMessage>());
  // No time has passed, so only the open request can hold this one back; had either application
  // batch closed it, the count would be 2.
  EXPECT_EQ(sent(a), 1u);
  // And the stored notice still goes to the SPV actor.
  ASSERT_EQ(messagesOf<BlockHeaderStoredMessage>(spvInbox).size(), 1u);
  EXPECT_EQ(messagesOf<BlockHeaderStoredMessage>(spvInbox)[0]->height, 3);
}

// Checks which events lead to a getheaders: a status request above the tip, a tip far enough
// ahead, and a reorganisation to a block that isn't ours.
TEST_F(HeaderSyncActorTest, SyncRequestsAndTipEvents) {
  auto a = peers->add("a");
  regtest.mineBlocks(3);
  extendChain(1, 3);
  start();
  // The tip is at 3, so asking from 4 is not up to date, and the same message also triggers a
  // sync.
  auto status = run(actor->ask<HeaderSyncStatusMessage>(std::make_shared<RequestHeaderSyncMessage>(4)));
  EXPECT_FALSE(status->upToDate);
  EXPECT_EQ(status->message, "Headers needed from height 4");
  EXPECT_EQ(status->current, 3);
  idle();
  EXPECT_EQ(sent(a), 1u);

  // Behind by at most 100: nothing; the event still reaches the SPV actor.
  batch({});
  // 103 - 3 = 100 is still tolerated; the next event with 104 - 3 = 101 is the first that asks.
  tell(std::make_shared<ChainTipEventMessage>(node::ChainTip{bsv::Hash::zero(), 103, 1, 1.0},
                                              node::ChainTipEventType::heightIncrease, "Chain tip update at height 103"));
  EXPECT_EQ(sent(a), 1u);
  EXPECT_EQ(messagesOf<ChainTipEventMessage>(spvInbox).size(), 1u);
  tell(std::make_shared<ChainTipEventMessage>(node::ChainTip{bsv::Hash::zero(), 104, 1, 1.0},
                                              node::ChainTipEventType::heightIncrease, "Chain tip update at height 104"));
  // This request stays unanswered on purpose, so that the reorganisation below meets one that is
  // still out.
  EXPECT_EQ(sent(a), 2u);

  // A reorganisation to a tip the chain lacks asks at once, even with a request out.
  tell(std::make_shared<ChainTipEventMessage>(node::ChainTip{bsv::Hash::zero(), 3, 1, 1.0},
                                              node::ChainTipEventType::reorganization,
                                              "Chain tip reorganization at height 3"));
  EXPECT_EQ(sent(a), 3u);
  // One it holds asks nothing.
  LogCapture capture;
  // The same height as before, but now with the hash of our own block at 3: the hash decides, not
  // the height.
  tell(std::make_shared<ChainTipEventMessage>(node::ChainTip{regtest.at(3).header.hash(), 3, 1, 1.0},
                                              node::ChainTipEventType::reorganization,
                                              "Chain tip reorganization at height 3"));
  EXPECT_EQ(sent(a), 3u);
  EXPECT_TRUE(capture.contains("is already our active tip"));
}

// The reply to the sender and the report to the coordinator count differently. Of three headers
// sent, the reply says 3 processed, known genesis included, while the report says 2 stored, from
// height 1 to 2.
TEST_F(HeaderSyncActorTest, AskedBatchesAreAnsweredAndReportsFollowTheCoordinator) {
  peers->add("a", 50);
  regtest.mineBlocks(2);
  start();
  auto processed = run(actor->ask<BlockHeadersProcessedMessage>(std::make_shared<BlockHeadersReceivedMessage>(
      "app", regtest.headers(0, 2), 0, BlockHeadersReceivedOptions{.answersGetHeaders = false, .requestId = "req-9"})));
  EXPECT_EQ(processed->processed, 3);  // genesis already known, two new
  EXPECT_EQ(processed->failed, 0);
  EXPECT_EQ(processed->currentHeight, 2);
  const auto report = lastReport();
  ASSERT_TRUE(report && report->batch);
  EXPECT_EQ(report->batch->headersStored, 2);
  EXPECT_EQ(report->batch->startHeight, 1);
  EXPECT_EQ(report->batch->endHeight, 2);
  EXPECT_EQ(report->networkHeight, 50);
  EXPECT_EQ(report->requestId, "req-9");
  // A coordinator that registers gets a report at once.
  coordinatorInbox->clear();
  tell(std::make_shared<SetCoordinatorForHeadersMessage>(coordinator));
  ASSERT_EQ(messagesOf<HeaderSyncReport>(coordinatorInbox).size(), 1u);
  // A report caused by registering carries only the present state; batch is set when headers led
  // to the report.
  EXPECT_FALSE(lastReport()->batch);
  EXPECT_EQ(lastReport()->height, 2);
}

}  // namespace
}  // namespace qm::wallet::testing

namespace qm::wallet::testing {
namespace {

TEST_F(HeaderSyncActorTest, ABatchThatCannotBeProcessedIsReportedAndAnswered) {
  peers->add("a");
  regtest.mineBlocks(4);
  start();
  // Another batch holds the chain: the actor's own batch is refused.
  Completer<void> gate = backend.storage.holdNext("storeBlockHeadersBulk");
  // Started but not awaited: its store is held by the gate, so the chain stays busy and refuses a
  // second acceptHeaders.
  Future<std::vector<HeaderAcceptResult>> holding = chain->acceptHeaders(regtest.headers(1, 2));
  idle();
  LogCapture capture;
  // An untyped ask, because the reply here is an SPVErrorMessage and not the
  // BlockHeadersProcessedMessage that a successful batch gets.
  auto answered = actor->ask(std::make_shared<BlockHeadersReceivedMessage>(
      "app", regtest.headers(3, 4), 3, BlockHeadersReceivedOptions{.answersGetHeaders = false, .requestId = "req-5"}));
  idle();
  ASSERT_TRUE(answered.isCompleted());
  auto error = std::dynamic_pointer_cast<const SPVErrorMessage>(answered.get());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->op, "process_headers");
  EXPECT_EQ(error->error, "Bad state: acceptHeaders is already running on this chain");
  EXPECT_FALSE(error->fatal);
  EXPECT_TRUE(capture.contains("Error processing headers from app: Bad state: acceptHeaders is already running"));
  const auto report = lastReport();
  ASSERT_TRUE(report && report->batch);
  EXPECT_EQ(report->requestId, "req-5");
  // The whole batch counts as failed, both headers, since the refusal came before any of them was
  // looked at.
  EXPECT_EQ(report->batch->failed, 2);
  EXPECT_EQ(report->batch->headersStored, 0);
  EXPECT_EQ(report->batch->firstRejection,
            "The headers could not be processed: Bad state: acceptHeaders is already running on this chain");
  // The gate has to open before the first batch can end. The tip of 2 then shows that it was
  // completed and that the refused headers 3 and 4 left no trace.
  gate.complete();
  run(holding);
  EXPECT_EQ(chain->tipHeight(), 2);
}

}  // namespace
}  // namespace qm::wallet::testing
