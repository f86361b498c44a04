// The coordinator's routing beside the runtime's raw ask, in one program.
// BM_CoordinatorRouting tells 100,000 catalogue commands to a started
// coordinator (a third each: connections queries to its host, stream pings
// to a scripted ping protocol that answers at once, and publishes told to a
// scripted publish-subscribe actor that reports at once), each once the
// answer to the one before has reached a recording send-to-main. BM_AskRoundTrip is the raw
// floor: one actor asking another and waiting for its answer, 100,000
// times, as runtime/actor_bench.cc measures it. Log lines are formatted in
// the worker's form (with its thread's zone memo) and dropped.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/network_actor.h"
#include "app/p2p_worker/p2p_catalogue_test_support.h"
#include "app/p2p_worker/p2p_coordinator_actor.h"
#include "app/p2p_worker/peer_protocol_calls.h"
#include "app/p2p_worker/worker_messages.h"
#include "platform/async/event_loop.h"
#include "platform/log/logger.h"
#include "platform/p2p/host.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/key_pair.h"
#include "runtime/actor_system.h"
#include "runtime/message_family.h"

namespace qm::app::p2p_worker {
namespace {

constexpr int kCommands = 100'000;

// Answers the coordinator's life-cycle asks at once; a publish is reported
// to the user-interface side at once.
class ScriptedActor final : public runtime::Actor {
 public:
  explicit ScriptedActor(SendToMain send) : send_(std::move(send)) {}
  Future<void> onMessage(runtime::MessagePtr message) override {
    using namespace internal;
    const runtime::Message* m = message.get();
    runtime::MessagePtr reply;
    if (dynamic_cast<const PublishToTopicCommand*>(m) != nullptr) {
      send_(std::make_shared<P2PStatusEvent>(P2PStatusKeys{.status = "topic_published", .message = "Published"}));
    } else if (dynamic_cast<const CreateDHTCommand*>(m) != nullptr) {
      reply = std::make_shared<DHTCreatedResponse>(true);
    } else if (dynamic_cast<const StartDHTCommand*>(m) != nullptr) {
      reply = std::make_shared<DHTStartedResponse>(true);
    } else if (dynamic_cast<const CreatePubSubCommand*>(m) != nullptr) {
      reply = std::make_shared<PubSubCreatedResponse>(true);
    } else if (dynamic_cast<const StartPubSubCommand*>(m) != nullptr) {
      reply = std::make_shared<PubSubStartedResponse>(true);
    } else if (dynamic_cast<const LookupPeerRequest*>(m) != nullptr) {
      reply = std::make_shared<LookupPeerResponse>();
    }
    if (reply && context().sender()) context().sender()->tell(std::move(reply));
    return makeReadyFuture();
  }

 private:
  SendToMain send_;
};

// A ping protocol whose peer answers at once.
class ScriptedPing final : public ProtocolHandler, public PingSender {
 public:
  int protocolId() const override { return kPingProtocol.id; }
  std::vector<std::string> protocolStrings() const override { return {std::string(kPingProtocol.protocolString)}; }
  std::string protocolName() const override { return std::string(kPingProtocol.name); }
  Future<void> handleStream(std::shared_ptr<p2p::Stream>) override { return makeReadyFuture(); }
  Future<ValueMap> sendRequest(std::shared_ptr<p2p::Host>, p2p::PeerId, ValueMap) override {
    return makeReadyFuture(pong_);
  }

 private:
  ValueMap pong_ = Value::map({{"type", "pong"}}).asMap();
};

struct Recording {
  std::size_t received = 0;
  std::size_t expected = 0;
  std::optional<Completer<void>> done;
};

// Tells each command once the answer to the one before has come, as the
// raw floor asks each question once the one before is answered.
Future<void> routeEach(std::shared_ptr<runtime::LocalActorRef> coordinator,
                       const std::vector<runtime::MessagePtr>& commands, std::shared_ptr<Recording> recording) {
  for (const runtime::MessagePtr& c : commands) {
    recording->received = 0;
    recording->expected = 1;
    recording->done.emplace();
    coordinator->tell(c);
    co_await recording->done->future();
  }
}

void BM_CoordinatorRouting(benchmark::State& state) {
  ScopedLogSink quiet(LogSink{.format = logformat::p2pWorker, .write = [](const std::string&) {}, .minimumLevel = Level::INFO});
  // The worker's thread remembers the zone offset for its whole life.
  const DateTime::ZoneMemo zoneMemo;
  EventLoop loop;
  registerP2PIsolateMessageTypes();
  auto network = p2p::InMemoryNetwork::create();
  runtime::LocalActorSystem system;
  auto recording = std::make_shared<Recording>();
  P2PCoordinatorParts parts;
  parts.sendToMain = [recording](P2PMessagePtr message) {
    benchmark::DoNotOptimize(message);
    if (++recording->received == recording->expected && recording->done) recording->done->complete();
  };
  parts.dhtActor = [](SendToMain send) { return std::make_shared<ScriptedActor>(std::move(send)); };
  parts.messageActor = [](SendToMain send) { return std::make_shared<ScriptedActor>(std::move(send)); };
  parts.networkActor = [network](SendToMain send, runtime::ActorRefPtr dht) {
    HostFactory hosts = [network](const p2p::NetworkHostSettings& settings) {
      p2p::HostOptions options;
      options.add(p2p::IdentityOption{settings.keyPair})
          .add(p2p::ConnectionManagerOption{settings.idleTimeout})
          .add(p2p::TransportOption{"memory", network->transport()})
          .add(p2p::ListenAddressOption{p2p::Multiaddr::fromText("/memory/0")});
      return std::make_shared<p2p::Host>(std::move(options));
    };
    return std::make_shared<NetworkActor>(std::move(send), std::move(dht), NetworkActorSettings{.hostFactory = hosts});
  };
  parts.pingProtocol = [](const ProtocolContext&) { return std::make_shared<ScriptedPing>(); };
  parts.registerWalletResponseHandler = [](WalletAnswerRouter) {};
  auto coordinator = loop.runUntilComplete(
      system.spawn("p2p-coordinator", [parts] { return std::make_shared<P2PCoordinatorActor>(parts); }));

  InitializeP2PKeys keys = testing::testInitializeKeys();
  keys.config.enableDHT = true;
  keys.config.enablePubSub = true;
  keys.bellwakeConfig.reset();
  recording->expected = 2;
  recording->done.emplace();
  coordinator->tell(std::make_shared<InitializeP2PMessage>(std::move(keys)));
  coordinator->tell(std::make_shared<StartP2PMessage>());
  loop.runUntilComplete(recording->done->future());

  const std::string peer = p2p::KeyPair::fromSeed(crypto::Bytes(32, 0x45)).peerId().toText();
  std::vector<runtime::MessagePtr> commands;
  commands.reserve(kCommands);
  for (int i = 0; i < kCommands; ++i) {
    switch (i % 3) {
      case 0:
        commands.push_back(std::make_shared<PeerConnectionsQueryCommand>(PeerIdKeys{.peerId = peer}));
        break;
      case 1:
        commands.push_back(std::make_shared<SendStreamPingCommand>(
            SendStreamPingKeys{.targetPeerId = peer, .pingId = "stream-ping-" + std::to_string(i)}));
        break;
      default:
        commands.push_back(std::make_shared<PublishToTopicCommand>(
            PublishToTopicKeys{.topic = "/quillmoor/bench", .data = Value::map({{"n", i}}).asMap()}));
        break;
    }
  }
  for (auto _ : state) {
    loop.runUntilComplete(routeEach(coordinator, commands, recording));
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
  loop.runUntilComplete(system.shutdown());
}
BENCHMARK(BM_CoordinatorRouting)->Unit(benchmark::kMillisecond);

// ---- the raw floor ----

class Question final : public runtime::MessageOf<Question> {};
class Reply final : public runtime::ReplyOf<Reply> {};

class Echo final : public runtime::Actor {
 public:
  Future<void> onMessage(runtime::MessagePtr) override {
    context().sender()->tell(reply_);
    return makeReadyFuture();
  }

 private:
  runtime::MessagePtr reply_ = std::make_shared<Reply>();
};

Future<int> askMany(std::shared_ptr<runtime::LocalActorRef> echo, int n) {
  auto question = std::make_shared<Question>();
  int answered = 0;
  for (int i = 0; i < n; ++i) {
    auto answer = co_await echo->ask<Reply>(question, Duration::seconds(5));
    if (answer) ++answered;
  }
  co_return answered;
}

void BM_AskRoundTrip(benchmark::State& state) {
  EventLoop loop;
  runtime::LocalActorSystem system;
  auto echo = loop.runUntilComplete(system.spawn("echo", [] { return std::make_shared<Echo>(); }));
  for (auto _ : state) {
    benchmark::DoNotOptimize(loop.runUntilComplete(askMany(echo, kCommands)));
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
  loop.runUntilComplete(system.shutdown());
}
BENCHMARK(BM_AskRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::app::p2p_worker

