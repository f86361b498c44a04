#include "relay/server_selector.h"

#include <gtest/gtest.h>

#include "platform/log/logger.h"
#include "platform/p2p/host_options.h"
#include "platform/p2p/key_pair.h"
#include "platform/p2p/transport.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/logger.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/memory_host_fixture.h"

namespace qm::relay {
namespace {

// A connection that says it goes through a relay with limits.
class LimitedConnection final : public p2p::Connection {
 public:
  explicit LimitedConnection(std::shared_ptr<p2p::Connection> inner) : inner_(std::move(inner)) {}
  const std::string& id() const override { return inner_->id(); }
  const p2p::PeerId& remotePeer() const override { return inner_->remotePeer(); }
  const p2p::Multiaddr& remoteAddress() const override { return inner_->remoteAddress(); }
  p2p::Direction direction() const override { return inner_->direction(); }
  DateTime openedAt() const override { return inner_->openedAt(); }
  const std::string& security() const override { return inner_->security(); }
  const std::string& multiplexer() const override { return inner_->multiplexer(); }
  bool limited() const override { return true; }
  bool isClosed() const override { return inner_->isClosed(); }
  std::size_t streamCount() const override { return inner_->streamCount(); }
  Future<std::shared_ptr<p2p::Stream>> openStream(std::vector<std::string> protocols) override {
    return inner_->openStream(std::move(protocols));
  }
  void close() override { inner_->close(); }

 private:
  std::shared_ptr<p2p::Connection> inner_;
};

// The in-memory transport whose dialled connections are limited, counting
// its dials.
class LimitedTransport final : public p2p::Transport {
 public:
  explicit LimitedTransport(std::shared_ptr<p2p::Transport> inner) : inner_(std::move(inner)) {}
  bool canListen(const p2p::Multiaddr& a) const override { return inner_->canListen(a); }
  bool canDial(const p2p::Multiaddr& a) const override { return inner_->canDial(a); }
  Future<p2p::Multiaddr> listen(const p2p::Multiaddr& a, const p2p::PeerId& local,
                                std::weak_ptr<p2p::ConnectionSink> sink) override {
    return inner_->listen(a, local, std::move(sink));
  }
  Future<std::shared_ptr<p2p::Connection>> dial(const p2p::Multiaddr& a, const p2p::PeerId& local,
                                                const p2p::PeerId& peer,
                                                std::weak_ptr<p2p::ConnectionSink> sink) override {
    ++dials;
    std::shared_ptr<p2p::Connection> inner = co_await inner_->dial(a, local, peer, std::move(sink));
    co_return std::make_shared<LimitedConnection>(std::move(inner));
  }
  void closeListeners() override { inner_->closeListeners(); }
  int dials = 0;

 private:
  std::shared_ptr<p2p::Transport> inner_;
};

class ServerSelectorTest : public p2p::MemoryHostFixture {
 protected:
  void SetUp() override {
    client = makeHost(1);
    selectorPtr = std::make_unique<ServerSelector>(*client);
    for (std::uint8_t i = 0; i < 3; ++i) {
      servers.push_back(makeHost(static_cast<std::uint8_t>(10 + i)));
      selectorPtr->registerServerAddress(servers.back()->peerId(), servers.back()->listenAddresses().at(0));
    }
  }

  SFServerPreference preference(std::size_t server, std::int64_t priority) {
    return SFServerPreference{servers[server]->peerId(), priority, 50};
  }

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

TEST_F(ServerSelectorTest, AServerBehindALimitedRelayedConnectionIsChosenWithoutADial) {
  auto transport = std::make_shared<LimitedTransport>(network->transport());
  p2p::HostOptions options;
  options.add(p2p::IdentityOption{std::make_shared<p2p::KeyPair>(p2p::KeyPair::fromSeed(crypto::Bytes(32, 5)))})
      .add(p2p::ConnectionManagerOption{})
      .add(p2p::TransportOption{"memory", transport})
      .add(p2p::ListenAddressOption{p2p::Multiaddr::fromText("/memory/0")});
  p2p::Host relayed(options);
  run(relayed.start());
  p2p::introduce(relayed, *servers[0]);
  run(relayed.dial(servers[0]->peerId(), Duration::seconds(5)));
  ASSERT_EQ(relayed.connectedness(servers[0]->peerId()), p2p::Connectedness::limited);
  ServerSelector selector(relayed);
  EXPECT_EQ(run(selector.selectServer({preference(0, 1)})), servers[0]->peerId());
  EXPECT_EQ(transport->dials, 1) << "the limited connection is used as it is";
  relayed.stop();
}

TEST_F(ServerSelectorTest, TheWarningsNameWhatWasSkippedAndHowManyPreferencesThereWere) {
  LogCapture logs;
  EXPECT_FALSE(run(selectorPtr->selectServer({})).has_value());
  EXPECT_TRUE(logs.contains("No preferred servers configured"));
  for (const auto& s : servers) network->refuseDials(s->listenAddresses().at(0), true);
  EXPECT_FALSE(run(selectorPtr->selectServer({preference(0, 1), preference(1, 2), preference(2, 3)})).has_value());
  EXPECT_TRUE(logs.contains("No available servers found from 3 preferences"));
  logs.clear();
  loop->advance(Duration::seconds(5));
  EXPECT_FALSE(run(selectorPtr->selectServer({preference(0, 1)})).has_value());
  EXPECT_TRUE(logs.contains("Skipping unavailable server: " + servers[0]->peerId().toText().substr(0, 12) + "..."));
  EXPECT_TRUE(logs.contains("No available servers found from 1 preferences"));
}

}  // namespace
}  // namespace qm::relay
