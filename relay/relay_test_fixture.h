#pragma once

// For the relay client's tests: a client host and a loopback relay server
// host on one in-memory network and a virtual clock, with the client made
// over them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/key_pair.h"
#include "platform/p2p/memory_host_fixture.h"
#include "relay/sf_client.h"
#include "testing/fake_relay_server.h"

namespace qm::relay {

class RelayClientFixture : public p2p::MemoryHostFixture {
 protected:
  void SetUp() override {
    clientHost = makeHost(clientSeed);
    serverHost = makeHost(serverSeed);
    server = std::make_unique<qm::testing::FakeRelayServer>(*serverHost);
    client = makeClient(*clientHost, clientSeed, nullptr);
  }

  SFClientConfig config() const {
    SFClientConfig c;
    c.servers = {SFServerPreference{serverHost->peerId(), 1, 50}};
    c.connectionTimeout = Duration::seconds(5);
    c.messageTimeout = Duration::seconds(5);
    return c;
  }

  std::unique_ptr<SFClient> makeClient(p2p::Host& host, std::uint8_t seed, p2p::GossipSub* pubsub,
                                       std::optional<SFClientConfig> with = std::nullopt) {
    auto encryptor = std::make_shared<PayloadEncryptor>(ed25519SeedToX25519(crypto::Bytes(32, seed)));
    auto c = std::make_unique<SFClient>(with.value_or(config()), encryptor, host, pubsub);
    p2p::introduce(host, *serverHost);
    c->serverSelector().registerServerAddress(serverHost->peerId(), serverHost->listenAddresses().at(0));
    c->mailboxManager().serverSelector().registerServerAddress(serverHost->peerId(),
                                                                serverHost->listenAddresses().at(0));
    return c;
  }

  std::uint8_t clientSeed = 60;
  std::uint8_t serverSeed = 61;
  std::unique_ptr<p2p::Host> clientHost;
  std::unique_ptr<p2p::Host> serverHost;
  std::unique_ptr<qm::testing::FakeRelayServer> server;
  std::unique_ptr<SFClient> client;
};

}  // namespace qm::relay
