// The relay actor reading a mailbox: one retrieve command for 1,000
// messages of 1 KiB held by the loopback relay server on the in-memory
// network, each message turned into a BellwakeMessageReceivedEvent and its
// map handed to a recording send-to-main (as the worker entry writes every
// message it posts); beside the raw work in the same program: the relay
// client's own read of the same messages from the same server, alone.
//
// Both run on one virtual loop (no waits pass, so the figure is the work),
// with the same log sink, which drops the lines after they are made: the
// relay client's lines are the same in both.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/p2p_worker/bellwake_actor.h"
#include "platform/async/event_loop.h"
#include "platform/log/logger.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/key_pair.h"
#include "relay/console_lines.h"
#include "relay/payload_encryptor.h"
#include "relay/sf_client.h"
#include "runtime/actor_system.h"
#include "testing/fake_relay_server.h"

namespace qm::app::p2p_worker {
namespace {

constexpr int kBenchMessages = 1000;
constexpr std::size_t kBenchPayload = 1024;
constexpr std::uint8_t kBenchOwnSeed = 0x51;
constexpr std::uint8_t kBenchServerSeed = 0x61;

// The worker's host, the relay server with the own inbox filled, and the
// log lines dropped.
struct RelayBench {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<p2p::InMemoryNetwork> network = p2p::InMemoryNetwork::create();
  ScopedLogSink quiet{LogSink{.format = [](const LogRecord&) { return std::string(); },
                              .write = [](const std::string&) {}}};
  relay::ScopedConsoleLines quietConsole{nullptr};
  std::shared_ptr<p2p::Host> host;
  std::shared_ptr<p2p::Host> serverHost;
  std::unique_ptr<qm::testing::FakeRelayServer> server;

  RelayBench() {
    host = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*network, kBenchOwnSeed));
    loop->runUntilComplete(host->start());
    serverHost = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*network, kBenchServerSeed));
    loop->runUntilComplete(serverHost->start());
    server = std::make_unique<qm::testing::FakeRelayServer>(*serverHost);
    const p2p::PeerId sender = p2p::KeyPair::fromSeed(crypto::Bytes(32, 0x70)).peerId();
    for (int i = 0; i < kBenchMessages; ++i) {
      crypto::Bytes payload(kBenchPayload);
      for (std::size_t b = 0; b < payload.size(); ++b) payload[b] = static_cast<std::uint8_t>(b * 31 + i);
      server->store(relay::SFMessage("bench-" + std::to_string(i), host->peerId(), sender, std::move(payload),
                                     relay::MessagePriority::normal, 4'102'444'800'000, 0, relay::SFMessageFlags{},
                                     1'767'225'600'000, std::string("inbox")));
    }
  }
  ~RelayBench() {
    server.reset();
    serverHost->stop();
    host->stop();
    loop->runUntilIdle();
  }

  BellwakeServerInfo serverInfo() const {
    return BellwakeServerInfo{.peerId = serverHost->peerId().toText(),
                              .address = serverHost->listenAddresses().at(0).toText(),
                              .priority = 1};
  }
};

void BM_RelayActorReads1000Messages(benchmark::State& state) {
  RelayBench bench;
  std::vector<ValueMap> posted;
  posted.reserve(kBenchMessages + 1);
  SendToMain send = [&posted](P2PMessagePtr message) { posted.push_back(message->toJson()); };
  std::optional<runtime::LocalActorSystem> system{std::in_place};
  auto factory = [send]() -> std::shared_ptr<runtime::Actor> { return std::make_shared<BellwakeActor>(send); };
  runtime::ActorRefPtr actor = bench.loop->runUntilComplete(system->spawn(BellwakeActor::kName, factory));
  const crypto::Bytes seed(32, kBenchOwnSeed);
  auto create = std::make_shared<internal::CreateBellwakeClientCommand>(
      bench.host, nullptr, std::vector<BellwakeServerInfo>{bench.serverInfo()}, Duration::seconds(30),
      Duration::seconds(30), Duration::minutes(5), false, crypto::SecretBytes(crypto::ByteView(seed.data(), seed.size())));
  bench.loop->runUntilComplete(actor->ask(create, Duration::seconds(30)));
  bench.loop->runUntilComplete(actor->ask(std::make_shared<internal::StartBellwakeClientCommand>(), Duration::seconds(30)));
  posted.clear();

  std::size_t received = 0;
  for (auto _ : state) {
    posted.clear();
    actor->tell(std::make_shared<BellwakeRetrieveMessagesCommand>(BellwakeRetrieveMessagesKeys{.folderPath = "inbox"}));
    bench.loop->runUntilIdle();
    received = posted.size();
    benchmark::DoNotOptimize(posted.data());
  }
  if (received != kBenchMessages + 1) state.SkipWithError("the actor did not hand on every message");
  state.counters["maps"] = static_cast<double>(received);
  bench.loop->runUntilComplete(system->shutdown());
  bench.loop->runUntilIdle();
  system.reset();
}
BENCHMARK(BM_RelayActorReads1000Messages)->Unit(benchmark::kMillisecond);

// The relay client's own read of the same messages, alone.
void BM_SFClientRetrieves1000Messages(benchmark::State& state) {
  RelayBench bench;
  relay::SFClientConfig config;
  config.servers = {relay::SFServerPreference{bench.serverHost->peerId(), 1, 50}};
  auto encryptor = std::make_shared<const relay::PayloadEncryptor>(relay::ed25519SeedToX25519(crypto::Bytes(32, kBenchOwnSeed)));
  relay::SFClient client(config, encryptor, *bench.host, nullptr);
  client.serverSelector().registerServerAddress(bench.serverHost->peerId(), bench.serverHost->listenAddresses().at(0));
  bench.host->peerStore().addAddress(bench.serverHost->peerId(), bench.serverHost->listenAddresses().at(0),
                                     Duration::hours(1));
  std::size_t received = 0;
  for (auto _ : state) {
    relay::RetrieveOptions options;
    options.folderPath = "inbox";
    options.throwOnFailure = true;
    const std::vector<relay::SFMessage> messages = bench.loop->runUntilComplete(client.retrieveMessages(options));
    received = messages.size();
    benchmark::DoNotOptimize(messages.data());
  }
  if (received != kBenchMessages) state.SkipWithError("the client did not read every message");
  state.counters["messages"] = static_cast<double>(received);
}
BENCHMARK(BM_SFClientRetrieves1000Messages)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::app::p2p_worker
