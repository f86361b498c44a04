// Signed publications over the whole chain: the payment anchor published
// through the coordinator service with its worker on a thread of its own,
// whose real relay actor speaks to a loopback relay server on an in-memory
// network, and the BRC-100 identity record the same way, read back by
// another identity and verified; and the own-profile
// adapter of the published-records check over the real profile services.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/p2p_worker/bellwake_config.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/p2p_worker/p2p_isolate_test_support.h"
#include "app/models/brc100_identity_record.h"
#include "app/services/brc100_identity_publisher.h"
#include "app/services/p2p_bridge_actor.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "app/services/payment_anchor_verifier.h"
#include "app/services/profile_documents_test_support.h"
#include "app/services/published_records_check.h"
#include "app/services/signed_publications_test_support.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "testing/fake_relay_server.h"

namespace qm::app {
namespace {

using p2p_service::testing::settleFor;
using p2p_service::testing::settleUntil;

// The host-routing worker root with the real relay actor and document
// readers.
Worker::Entry publicationRelayWorkerEntry(std::shared_ptr<p2p::InMemoryNetwork> network,
                                          std::shared_ptr<p2p_worker::testing::WorkerLog> log) {
  return p2p_worker::P2PIsolateCoordinator::workerEntry(p2p_worker::testing::hostRoutingOptions(
      std::move(network), log->writer(), p2p_worker::testing::realRelayParts(/*documents=*/true)));
}

TEST(SignedPublicationsOverFakeRelay, BobReadsAndVerifiesAlicesAnchorAndIdentityRecordFromHerStore) {
  // The wallet rig's loop carries the coordinator too, so the publisher's
  // signing and its store calls share one virtual clock.
  testing::PublicationRig rig;
  EventLoop& loop = *rig.wallet.loop;
  auto network = p2p::InMemoryNetwork::create();
  auto serverHost = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*network, 0x63));
  loop.runUntilComplete(serverHost->start());
  auto relay = std::make_unique<qm::testing::FakeRelayServer>(*serverHost);

  // The peer-to-peer side runs as Alice's own key.
  auto identity = std::make_shared<p2p_service::testing::FakeP2PIdentity>();
  identity->publicKey = rig.alice->publicKey();
  identity->seed = crypto::SecretBytes(rig.alice->keyPair().seed());
  auto settings = std::make_shared<p2p_service::testing::FakeP2PSettings>();
  settings->bellwake.servers = {p2p_worker::BellwakeServerInfo{
      .peerId = serverHost->peerId().toText(), .address = serverHost->listenAddresses().at(0).toText(), .priority = 1}};
  auto log = std::make_shared<p2p_worker::testing::WorkerLog>();
  p2p_service::TollamereP2PCoordinator::Options options;
  options.identity = identity;
  options.settings = settings;
  options.launcher = p2p_service::p2pWorkerLauncher(publicationRelayWorkerEntry(network, log));
  auto coordinator = p2p_service::TollamereP2PCoordinator::create(std::move(options));

  // Waits in real time for what crosses the worker's thread, the clock held.
  auto complete = [&](auto future) {
    EventLoop::ExternalWork answer = loop.beginExternalWork();
    settleUntil(loop, [&] {
      if (future.isCompleted()) answer.release();
      return future.isCompleted();
    }, Duration::seconds(120));
    answer.release();
    EXPECT_TRUE(future.isCompleted());
    return future.get();
  };

  auto store = std::make_shared<CoordinatorDocumentStore>(coordinator);
  int starts = 0;
  const std::function<void()> unlisten = store->listenStarted([&] { ++starts; });
  EXPECT_FALSE(store->isStarted());
  EXPECT_EQ(complete(store->getDocument(testing::peerIdOf(*rig.alice), "wallet/payment-anchor")), std::nullopt);
  complete(coordinator->initialize());
  complete(coordinator->start());
  ASSERT_TRUE(store->isStarted());
  EXPECT_EQ(starts, 1);
  const std::string alicePeer = testing::peerIdOf(*rig.alice);
  ASSERT_EQ(store->peerId(), alicePeer);

  // Alice publishes through the coordinator's store.
  auto publisher = std::make_shared<PaymentAnchorPublisher>(rig.wallet.facade, store, rig.registry);
  const std::optional<PaymentAnchorRecord> record = complete(publisher->publish(rig.alice, "w1"));
  ASSERT_TRUE(record) << rig.lines();
  const std::string path = "wallet/payment-anchor";
  EXPECT_EQ(record->path, path);
  EXPECT_EQ(complete(store->setDocumentVisibility(path)), std::optional<std::int64_t>(200));

  // Bob's side reads it from Alice's store through the relay.
  const IdentityAccount bob = rig.wallet.identity(testing::kBobPhrase);
  const std::optional<relay::DocumentResponse> answer = complete(store->getDocument(alicePeer, path));
  ASSERT_TRUE(answer && answer->content);
  EXPECT_EQ(answer->status, 200);
  const std::int64_t now = loop.wallNow().millisecondsSinceEpoch();
  EXPECT_EQ(PaymentAnchorVerifier::verifyBytesNow(*answer->content, "test", alicePeer, path, now), std::nullopt);
  EXPECT_EQ(PaymentAnchorRecord::fromBytes(*answer->content).anchorPublicKey, record->anchorPublicKey);

  // One byte changed (inside the anchor key) is refused.
  crypto::Bytes altered = *answer->content;
  const std::string text(altered.begin(), altered.end());
  const std::size_t at = text.find("\"anchorPublicKey\":\"") + 22;
  altered[at] = altered[at] == 'a' ? 'b' : 'a';
  EXPECT_TRUE(PaymentAnchorVerifier::verifyBytesNow(altered, "test", alicePeer, path, now).has_value());
  // So is Alice's document read as Bob's.
  EXPECT_TRUE(PaymentAnchorVerifier::verifyBytesNow(*answer->content, "test", testing::peerIdOf(bob), path, now)
                  .has_value());
  // A document nobody stored is a 404 from the store.
  const auto missing = complete(store->getDocument(testing::peerIdOf(bob), path));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // Alice's BRC-100 identity record goes the same way; Bob's publisher
  // fetches her key from her store, and refuses the record once a byte of
  // it changed.
  auto bobAccount = std::make_shared<const IdentityAccount>(bob);
  auto identityService = rig.wallet.service(*rig.alice);
  const Brc100Identity designated = complete(identityService->designate("w1"));
  auto alicePublisher = std::make_shared<Brc100IdentityPublisher>(Brc100IdentityPublisher::Options{
      .wallet = rig.wallet.facade,
      .store = store,
      .identityService = identityService,
      .identity = rig.alice,
      .preferences = &rig.wallet.preferences});
  complete(alicePublisher->sync());
  auto bobPublisher = std::make_shared<Brc100IdentityPublisher>(Brc100IdentityPublisher::Options{
      .wallet = rig.wallet.facade,
      .store = store,
      .identityService = rig.wallet.service(*bobAccount),
      .identity = bobAccount,
      .preferences = &rig.wallet.preferences});
  EXPECT_EQ(complete(bobPublisher->fetchKey(alicePeer)), designated.identityKey) << rig.lines();
  const auto recordAnswer = complete(store->getDocument(alicePeer, "wallet/brc100-identity"));
  ASSERT_TRUE(recordAnswer && recordAnswer->content);
  Brc100IdentityRecord changed = *Brc100IdentityRecord::fromBytes(*recordAnswer->content);
  changed.timestamp += 1;
  const auto put = complete(store->putDocument(changed.toBytes(), "application/json", "wallet/brc100-identity",
                                               relay::DocumentVisibility::publicDoc));
  ASSERT_TRUE(put && documentAccepted(put->status));
  EXPECT_EQ(complete(bobPublisher->fetchKey(alicePeer)), std::nullopt);
  EXPECT_TRUE(rig.loggedStart("[Brc100Publish] ⚠️ Rejected the BRC-100 key published by " + alicePeer +
                              ": identity signature does not verify"))
      << rig.lines();
  alicePublisher->dispose();
  bobPublisher->dispose();

  unlisten();
  complete(coordinator->stop());
  coordinator->dispose();
  settleFor(loop, Duration::seconds(10));
  coordinator.reset();
  relay.reset();
  serverHost->stop();
  settleFor(loop, Duration::seconds(1));
}

class OwnProfilePublisherTest : public testing::ProfileRig {};

TEST_F(OwnProfilePublisherTest, ReadsTheStoredProfileAndPublishesItWithItsImages) {
  const testing::ProfilePeer own = testing::profilePeer(0x24);
  store->own = own.id;
  UserProfile profile;
  profile.publicKey = own.key;
  profile.displayName = "Stored";
  profile.avatarData = crypto::Bytes{1, 2, 3};
  run(profiles->saveUserProfile(profile));

  const std::shared_ptr<OwnProfilePublisher> publisher = ownProfilePublisher(profiles, sync);
  const std::optional<UserProfile> read = run(publisher->getUserProfile(own.key));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->displayName, "Stored");
  EXPECT_EQ(read->avatarData, (crypto::Bytes{1, 2, 3}));
  EXPECT_EQ(run(publisher->getUserProfile(std::string(64, 'f'))), std::nullopt);

  run(publisher->syncProfileToBellwake(*read));
  std::vector<std::string> paths;
  for (const auto& put : store->puts) paths.push_back(put.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"avatar", "profile"}));
  EXPECT_EQ(store->puts.at(0).content, (crypto::Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace qm::app
