// The loopback side of the paying run (scripts/person-pay-contact):
//
//   person_pay_peer <ready-file>
//
// serves, on 127.0.0.1 of the run's network namespace and on a real clock
// until SIGTERM or SIGINT: a peer-to-peer host over TCP carrying the relay
// server (FakeRelayServer, whose presence heartbeat names the peers
// connected to it every two seconds) and a server-mode DHT node, which both programs
// of the run (the payer, and the payee whose identity is Bob) take as their
// relay and bootstrap peer, so that the payer finds Bob's address through
// it; the transaction processor (FakeArcServer) both wallets broadcast to;
// and the header download service (FakeHeaderService over plain HTTP)
// serving the run's regtest chain (testing/person_pay_chain.h), so that both
// wallets know the block that proves the payer's coin.
//
// Once everything listens it writes <ready-file>, one "name value" line
// each: "relay" (the host's multiaddress with /p2p/<id>), "arc" (the
// processor's base URL), "node" (the node's host:port) and "funding" (the
// txid of the payer's coin). It
// prints a line for every peer that connects and every transaction posted.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/timer.h"
#include "platform/log/errors.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_options.h"
#include "platform/p2p/gossipsub.h"
#include "platform/p2p/kad_dht.h"
#include "platform/p2p/key_pair.h"
#include "testing/fake_arc_server.h"
#include "testing/fake_bitcoin_node.h"
#include "testing/fake_relay_server.h"
#include "testing/person_pay_chain.h"
#include "testing/regtest_chain.h"

namespace person_pay_peer {

using namespace qm;

std::atomic<bool> stopAsked{false};

void onSignal(int) { stopAsked = true; }

// The relay's key, the same in every run.
constexpr std::uint8_t kRelaySeed = 0x52;

Future<void> serve(EventLoop& loop, const std::string& readyFile) {
  testing::RegtestChain chain;
  const bsv::Transaction funding = testing::person_pay::buildChain(chain);

  std::unique_ptr<testing::FakeBitcoinNode> node = testing::FakeBitcoinNode::start(
      node::BitcoinNetwork::regtest, {.startHeight = static_cast<std::uint32_t>(chain.tipHeight())});
  node->setChain(chain.headers(0, chain.tipHeight()));
  const std::string nodeAddress = node->host() + ":" + std::to_string(node->port());
  testing::FakeArcServer arc;

  p2p::NetworkHostSettings settings;
  settings.keyPair = std::make_shared<const p2p::KeyPair>(p2p::KeyPair::fromSeed(crypto::Bytes(32, kRelaySeed)));
  settings.tcpListenAddress = p2p::Multiaddr::fromText("/ip4/127.0.0.1/tcp/0");
  auto host = std::make_shared<p2p::Host>(p2p::networkHostOptions(settings));
  co_await host->start();
  testing::FakeRelayServer relay(*host);
  p2p::GossipSub pubsub(*host, *settings.keyPair);
  pubsub.start();
  relay.attachPubsub(pubsub);
  p2p::KadSettings kad;
  kad.clientMode = false;
  p2p::KadDht dht(*host, kad);
  dht.start();

  // Every peer that connects is put in the DHT's table with the addresses
  // it announced, so the payer's lookup of Bob finds him.
  std::map<std::string, std::size_t> announced;
  // The peers connected now, by their open connections.
  std::map<std::string, std::set<std::string>> connected;
  auto connections = host->connectionEvents().listen([&](const p2p::ConnectionEvent& e) {
    std::set<std::string>& open = connected[e.peer.toText()];
    if (e.kind == p2p::ConnectionEvent::Kind::closed) {
      open.erase(e.connectionId);
      return;
    }
    if (open.empty()) std::printf("person_pay_peer: connected %s\n", e.peer.toText().c_str());
    std::fflush(stdout);
    open.insert(e.connectionId);
  });

  std::string relayAddress;
  for (const p2p::Multiaddr& a : host->listenAddresses()) {
    if (a.toText().find("/tcp/") != std::string::npos) relayAddress = a.withPeerId(host->peerId()).toText();
  }
  {
    std::ofstream ready(readyFile + ".part");
    ready << "relay " << relayAddress << "\n"
          << "arc " << arc.baseUrl() << "\n"
          << "node " << nodeAddress << "\n"
          << "funding " << funding.txid() << "\n";
  }
  std::rename((readyFile + ".part").c_str(), readyFile.c_str());
  std::printf("person_pay_peer: ready: relay %s, arc %s, node %s\n", relayAddress.c_str(), arc.baseUrl().c_str(),
              nodeAddress.c_str());
  std::fflush(stdout);

  std::size_t posted = 0;
  for (int tick = 0; !stopAsked; ++tick) {
    co_await delay(Duration::milliseconds(100));
    if (tick % 20 == 0) {
      std::vector<std::string> online;
      for (const auto& [peer, open] : connected) {
        if (!open.empty()) online.push_back(peer);
      }
      // Nobody may subscribe yet: the next beat tries again.
      try {
        relay.publishHeartbeat(online);
      } catch (const std::exception&) {
      }
    }
    // Peers whose addresses identify has told since the last look.
    for (const p2p::PeerId& peer : host->peerStore().peersWithAddresses()) {
      std::vector<p2p::Multiaddr> addresses = host->peerStore().addresses(peer);
      if (peer == host->peerId() || addresses.empty() || announced[peer.toText()] == addresses.size()) continue;
      announced[peer.toText()] = addresses.size();
      dht.addPeer(p2p::PeerRecord{peer, addresses});
      std::printf("person_pay_peer: announced %s at %s\n", peer.toText().c_str(), addresses.front().toText().c_str());
      std::fflush(stdout);
    }
    while (posted < arc.submissions().size()) {
      std::printf("person_pay_peer: posted %s\n", arc.submissions()[posted].txid.c_str());
      std::fflush(stdout);
      ++posted;
    }
  }
  dht.stop();
  pubsub.stop();
  host->stop();
  (void)loop;
}

int run(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: person_pay_peer <ready-file>\n");
    return 2;
  }
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  EventLoop loop;
  loop.runUntilComplete(serve(loop, argv[1]));
  return 0;
}

}  // namespace person_pay_peer

int main(int argc, char** argv) {
  try {
    return person_pay_peer::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "person_pay_peer: %s\n", qm::errorText(e).c_str());
    return 1;
  }
}
