// The cost of the peer-to-peer catalogue's maps crossing between the loops,
// paid twice per crossing (toJson on the sending side,
// P2PIsolateMessage::fromJson on the receiving one), through the key tables,
// beside the raw work on the same maps in the same program: building each
// map again with ValueMapBuilder and copying its values out again. Each iteration handles 100,000 maps of a mix of
// four: a "P2PStatus" event, an "InitializeP2P" message with its settings
// and two relay servers, a "PeerConnectionsResponse" with five connections
// and a "TopicMessage" of 1 KiB.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/p2p_isolate_messages.h"
#include "platform/async/event_loop.h"

namespace qm::app::p2p_worker {
namespace {

constexpr int kMapsPerIteration = 100'000;

std::vector<P2PMessagePtr> p2pBenchMix() {
  crypto::Bytes seed(32);
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7);
  BellwakeConfig relay;
  relay.servers = {{.peerId = "12D3KooWRelayServerA000000000000000000000000000000", .address = "/ip4/10.0.0.1/tcp/4001", .priority = 1},
                   {.peerId = "12D3KooWRelayServerB000000000000000000000000000000", .address = "/ip4/10.0.0.2/tcp/4001", .priority = 2}};
  std::vector<ValueMap> connections;
  for (int i = 0; i < 5; ++i) {
    connections.push_back(Value::map({{"remoteAddress", "/ip4/10.0.0." + std::to_string(i) + "/tcp/4001"},
                                      {"relayed", false},
                                      {"direction", "outbound"},
                                      {"openedAt", "2026-03-04T05:06:07.123"},
                                      {"security", "/noise"},
                                      {"muxer", "/yamux/1.0.0"},
                                      {"streams", i}})
                              .asMap());
  }
  return {
      std::make_shared<P2PStatusEvent>(P2PStatusKeys{
          .status = "started",
          .message = "P2P services started",
          .data = Value::map({{"addresses", Value::list({Value("/ip4/127.0.0.1/tcp/4001")})}}).asMap()}),
      std::make_shared<InitializeP2PMessage>(InitializeP2PKeys{
          .userId = "02" + std::string(64, 'a'),
          .identitySeed = crypto::SecretBytes(crypto::ByteView(seed.data(), seed.size())),
          .bootstrapPeers = {"/ip4/10.0.0.9/tcp/4001/p2p/12D3KooWBootstrap000000000000000000000000000000"},
          .relayServers = {"/ip4/10.0.0.1/tcp/4001/p2p/12D3KooWRelayServerA000000000000000000000000000000"},
          .config = P2PConfiguration{},
          .bellwakeConfig = relay}),
      std::make_shared<PeerConnectionsResponseEvent>(
          PeerConnectionsResponseKeys{.peerId = "12D3KooWPeer00000000000000000000000000000000000", .connections = connections}),
      std::make_shared<TopicMessageEvent>(TopicMessageKeys{.topic = "/sf-network/presence/12D3KooWRelay",
                                                           .senderPeerId = "12D3KooWPeer00000000000000000000000000000000000",
                                                           .data = Value::map({{"raw", std::string(1024, 'x')}}).asMap(),
                                                           .receivedAt = DateTime::utc(2026, 3, 4, 5, 6, 7, 123)}),
  };
}

void BM_P2PCatalogueTables(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  registerP2PIsolateMessageTypes();
  const auto mix = p2pBenchMix();
  for (auto _ : state) {
    for (int i = 0; i < kMapsPerIteration; ++i) {
      P2PMessagePtr read = P2PIsolateMessage::fromJson(mix[i % mix.size()]->toJson());
      benchmark::DoNotOptimize(read);
    }
  }
  state.SetItemsProcessed(state.iterations() * kMapsPerIteration);
}
BENCHMARK(BM_P2PCatalogueTables)->Unit(benchmark::kMillisecond);

// The same maps built key by key and their values copied out again (texts
// copied, nested maps and lists shared, as the tables share them), with no
// message object, no rule and no registry: the wallet catalogue's baseline.
void BM_P2PCatalogueRawMaps(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  const auto mix = p2pBenchMix();
  std::vector<ValueMap> maps;
  for (const auto& message : mix) maps.push_back(message->toJson());
  for (auto _ : state) {
    for (int i = 0; i < kMapsPerIteration; ++i) {
      const ValueMap& map = maps[i % maps.size()];
      ValueMapBuilder built;
      for (const auto& [k, v] : map) built.set(k, v);
      ValueMap copy = std::move(built).build();
      std::vector<Value> out;
      out.reserve(copy.size());
      for (const auto& [k, v] : copy) {
        if (v.isText()) {
          out.emplace_back(std::string(v.asText()));
        } else {
          out.push_back(v);
        }
      }
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kMapsPerIteration);
}
BENCHMARK(BM_P2PCatalogueRawMaps)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::app::p2p_worker
