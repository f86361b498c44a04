#include "relay/server_selector.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/logger.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"

namespace qm::relay {
namespace {

class ServerSelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::make_unique<p2p::Host>(p2p::memoryHostOptions(*network, 1));
    run(client->start());
    selectorPtr = std::make_unique<ServerSelector>(*client);
    for (std::uint8_t i = 0; i < 3; ++i) {
      servers.push_back(std::make_unique<p2p::Host>(p2p::memoryHostOptions(*network, static_cast<std::uint8_t>(10 + i))));
      run(servers.back()->start());
      selectorPtr->registerServerAddress(servers.back()->peerId(), servers.back()->listenAddresses().at(0));
    }
  }

  SFServerPreference preference(std::size_t server, std::int64_t priority) {
    return SFServerPreference{servers[server]->peerId(), priority, 50};
  }

  template <class T>
  T run(const Future<T>& future) {
    return loop->runUntilComplete(future);
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<p2p::InMemoryNetwork> network = p2p::InMemoryNetwork::create();
  std::unique_ptr<p2p::Host> client;
  std::vector<std::unique_ptr<p2p::Host>> servers;
  std::unique_ptr<ServerSelector> selectorPtr;
};

TEST_F(ServerSelectorTest, TheLowestPriorityIsTriedFirstAndTiesKeepTheConfiguredOrder) {
  EXPECT_EQ(run(selectorPtr->selectServer({preference(0, 5), preference(1, 1), preference(2, 3)})), servers[1]->peerId());
  client->hangUp(servers[1]->peerId());
  loop->runUntilIdle();
  EXPECT_EQ(run(selectorPtr->selectServer({preference(2, 1), preference(1, 1)})), servers[2]->peerId());
  EXPECT_FALSE(run(selectorPtr->selectServer({})).has_value());
}

TEST_F(ServerSelectorTest, AFailedDialMarksTheServerForThirtySecondsAndTheNextIsTried) {
  network->refuseDials(servers[0]->listenAddresses().at(0), true);
  EXPECT_EQ(run(selectorPtr->selectServer({preference(0, 1), preference(1, 2)})), servers[1]->peerId());
  EXPECT_TRUE(selectorPtr->isMarked(servers[0]->peerId()));
  // Let the refusal go: within the window the server is still skipped
  // without a dial; past it, the mark goes and it is dialled again.
  network->refuseDials(servers[0]->listenAddresses().at(0), false);
  loop->advance(Duration::seconds(29));
  EXPECT_EQ(run(selectorPtr->selectServer({preference(0, 1), preference(1, 2)})), servers[1]->peerId());
  EXPECT_EQ(client->connectedness(servers[0]->peerId()), p2p::Connectedness::notConnected);
  loop->advance(Duration::seconds(1));  // exactly 30 seconds still counts
  EXPECT_EQ(run(selectorPtr->selectServer({preference(0, 1), preference(1, 2)})), servers[1]->peerId());
  loop->advance(Duration::seconds(1));
  EXPECT_EQ(run(selectorPtr->selectServer({preference(0, 1), preference(1, 2)})), servers[0]->peerId());
  EXPECT_FALSE(selectorPtr->isMarked(servers[0]->peerId()));
}

TEST_F(ServerSelectorTest, NoServerReachableGivesNoneAndTheRegisteredAddressIsPutBackBeforeEachDial) {
  for (const auto& s : servers) network->refuseDials(s->listenAddresses().at(0), true);
  EXPECT_FALSE(run(selectorPtr->selectServer({preference(0, 1), preference(1, 2), preference(2, 3)})).has_value());
  for (const auto& s : servers) EXPECT_TRUE(selectorPtr->isMarked(s->peerId()));
  // The peer store forgets the address; the next dial puts it back.
  client->peerStore().clearAddresses(servers[0]->peerId());
  network->refuseDials(servers[0]->listenAddresses().at(0), false);
  EXPECT_TRUE(run(selectorPtr->isServerAvailable(servers[0]->peerId())));
  EXPECT_EQ(client->peerStore().addresses(servers[0]->peerId()), servers[0]->listenAddresses());
}

}  // namespace
}  // namespace qm::relay
