#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/logger.h"
#include "platform/p2p/gossipsub.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/key_pair.h"
#include "platform/value/json.h"
#include "relay/console_lines.h"
#include "relay/presence_tracker.h"

namespace qm::relay {
namespace {

// What a server's topic carries: 10,000 events of 5 changes each and 1,000
// heartbeats of three pages of 500 peer ids, over 2,000 peers of which the
// tracker follows 1,000.
struct PresenceLoad {
  p2p::PeerId server = p2p::KeyPair::fromSeed(crypto::Bytes(32, 0xA1)).peerId();
  std::vector<p2p::PeerId> peers;
  std::vector<crypto::Bytes> bodies;
};

p2p::PeerId benchPeer(int i) {
  crypto::Bytes key(32, 0);
  key[0] = static_cast<std::uint8_t>(i >> 8);
  key[1] = static_cast<std::uint8_t>(i);
  key[2] = 0x5A;
  return p2p::PeerId::fromEd25519PublicKey(key);
}

const PresenceLoad& presenceLoad() {
  static const PresenceLoad load = [] {
    PresenceLoad l;
    for (int i = 0; i < 2000; ++i) l.peers.push_back(benchPeer(i));
    const std::string server = l.server.toText();
    auto body = [](const Value& v) {
      const std::string text = jsonEncode(v);
      return crypto::Bytes(text.begin(), text.end());
    };
    for (int e = 0; e < 10000; ++e) {
      PresenceEventFields f;
      f.serverId = server;
      f.timestamp = 1700000000 + e;
      for (int c = 0; c < 5; ++c) {
        const int peer = (e * 7 + c * 401) % 2000;
        f.changes.emplace_back(PresenceChangeFields{l.peers[static_cast<std::size_t>(peer)].toText(),
                                                    static_cast<PresenceState>((e + c) % 3), 120});
      }
      l.bodies.push_back(body(PresenceEvent(std::move(f)).toJson()));
    }
    for (int h = 0; h < 1000; ++h) {
      for (int page = 0; page < 3; ++page) {
        PresenceHeartbeat hb;
        hb.serverId = server;
        hb.timestamp = 1700000000 + h;
        hb.onlineCount = 1500;
        for (int i = 0; i < 500; ++i) {
          hb.onlinePeerIds.push_back(l.peers[static_cast<std::size_t>((h * 13 + page * 500 + i) % 2000)].toText());
        }
        hb.heartbeatSequence = h;
        hb.page = page;
        hb.pageCount = 3;
        l.bodies.push_back(body(hb.toJson()));
      }
    }
    return l;
  }();
  return load;
}

void BM_PresenceTrackerHandles13000Messages(benchmark::State& state) {
  const PresenceLoad& load = presenceLoad();
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  auto network = p2p::InMemoryNetwork::create();
  p2p::HostOptions options = p2p::memoryHostOptions(*network, 0xA2);
  const p2p::KeyPair keys = options.keyPair();
  p2p::Host host(std::move(options));
  p2p::GossipSub pubsub(host, keys);
  const ScopedConsoleLines quiet(nullptr);
  Logger::get("PresenceTracker").setLevel(Level::WARNING);
  const std::string serverId = load.server.toText();
  for (auto _ : state) {
    PresenceTracker tracker(pubsub);
    for (int i = 0; i < 1000; ++i) tracker.trackContact(load.peers[static_cast<std::size_t>(i * 2)], load.server);
    std::size_t changes = 0;
    auto listening = tracker.contactPresenceChanges().listen([&](const PresenceChange&) { ++changes; });
    for (const crypto::Bytes& b : load.bodies) tracker.handleMessage(load.server, serverId, b);
    loop->runUntilIdle();
    benchmark::DoNotOptimize(changes);
    listening.cancel();
  }
}
BENCHMARK(BM_PresenceTrackerHandles13000Messages)->Unit(benchmark::kMillisecond);

// The same bodies decoded alone.
void BM_JsonDecode13000PresenceBodies(benchmark::State& state) {
  const PresenceLoad& load = presenceLoad();
  for (auto _ : state) {
    for (const crypto::Bytes& b : load.bodies) {
      benchmark::DoNotOptimize(jsonDecode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
    }
  }
}
BENCHMARK(BM_JsonDecode13000PresenceBodies)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::relay
