// The profile sync through the real coordinator service, its worker and the
// relay client, against a fake relay server on the in-memory network.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/p2p_worker/bellwake_config.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/p2p_worker/p2p_isolate_test_support.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "app/services/profile_sync_service.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/peer_id.h"
#include "testing/fake_relay_server.h"

namespace qm::app::p2p_service {
namespace {

namespace pw = p2p_worker;

// The real coordinator actor with the relay client and document readers it
// ships.
pw::P2PIsolateOptions relayWorkerOptions(std::shared_ptr<p2p::InMemoryNetwork> network) {
  return pw::testing::hostRoutingOptions(std::move(network), nullptr, pw::testing::realRelayParts(/*documents=*/true));
}

// Runs the loop until `f` completes. While the worker's thread works, the
// virtual clock waits for it, so no time-out fires before its answer comes.
template <class T>
T settled(testing::CoordinatorRig& rig, Future<T> f) {
  EventLoop::ExternalWork work = rig.loop->beginExternalWork();
  testing::settleUntil(*rig.loop, [&] {
    if (f.isCompleted()) work.release();
    return f.isCompleted();
  }, Duration::seconds(120));
  work.release();
  EXPECT_TRUE(f.isCompleted());
  return f.get();
}

TEST(ProfileSyncThroughTheRelay, APublishedProfileReadsBackFreshThenUnchanged) {
  auto network = p2p::InMemoryNetwork::create();
  testing::CoordinatorRig::Config config;
  config.entry = pw::P2PIsolateCoordinator::workerEntry(relayWorkerOptions(network));
  auto rig = std::make_unique<testing::CoordinatorRig>(config);
  auto serverHost = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*network, 0x61));
  rig->loop->runUntilComplete(serverHost->start());
  auto server = std::make_unique<qm::testing::FakeRelayServer>(*serverHost);
  rig->settings->bellwake.servers = {pw::BellwakeServerInfo{.peerId = serverHost->peerId().toText(),
                                                            .address = serverHost->listenAddresses().at(0).toText(),
                                                            .priority = 0}};
  rig->up();
  const std::optional<std::string> own = rig->coordinator->peerId();
  ASSERT_TRUE(own);

  ProfileSyncService sync(coordinatorDocumentStore(rig->coordinator), nullptr);
  UserProfile profile;
  profile.publicKey = crypto::toHex(p2p::ed25519PublicKeyOfPeerId(*own));
  profile.displayName = "Relayed";
  profile.bio = "through the store";
  Future<void> publishing = sync.syncProfileToBellwake(profile, crypto::Bytes{1, 2, 3}, std::nullopt);
  settled(*rig, publishing);
  ASSERT_TRUE(sync.cachedEtag(*own, "profile"));

  // A reader of its own, with an empty tag cache.
  ProfileSyncService reader(coordinatorDocumentStore(rig->coordinator), nullptr);
  const ProfileFetchResult fresh = settled(*rig, reader.fetchProfileFromBellwake(*own));
  ASSERT_EQ(fresh.status, ProfileFetchStatus::fresh);
  ASSERT_TRUE(fresh.profile);
  EXPECT_EQ(fresh.profile->displayName, "Relayed");
  EXPECT_EQ(fresh.profile->avatarHash, ProfileSyncService::computeHash(crypto::Bytes{1, 2, 3}));
  EXPECT_EQ(settled(*rig, reader.fetchProfileFromBellwake(*own)).status, ProfileFetchStatus::notModified);
  EXPECT_EQ(settled(*rig, reader.fetchAvatarIfChanged(*own, std::nullopt, fresh.profile->avatarHash)),
            (crypto::Bytes{1, 2, 3}));
  EXPECT_EQ(settled(*rig, reader.fetchProfileFromBellwake(serverHost->peerId().toText())).status,
            ProfileFetchStatus::notFound);

  ASSERT_EQ(rig->run(rig->coordinator->stop()), std::nullopt);
  rig.reset();
  server.reset();
  serverHost->stop();
}

}  // namespace
}  // namespace qm::app::p2p_service
