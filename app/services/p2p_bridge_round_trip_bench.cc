// Round trips between the user-interface loop and the peer-to-peer worker,
// beside their floor:
//
//   raw ports   a "GetStats" map sent through the ports of platform/worker
//               to a worker that answers each with a "stats" status map of
//               the size the worker's root answers with
//   bridge      a "GetStats" told to the bridge actor, sent as its map
//               through the ports to the worker's entry, decoded there and
//               told to the worker's root actor (P2PCoordinatorActor), whose
//               "stats" status comes back through the entry, the bridge and
//               the event listener onto the incoming-message stream
//
// Every loop runs on the real clock: the worker is a real thread. Log
// records and console lines are formatted as the program formats them but
// written nowhere, so the terminal is no part of the figures.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "app/models/console_line.h"
#include "app/p2p_worker/p2p_coordinator_actor.h"
#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/p2p_worker/p2p_isolate_messages.h"
#include "app/services/p2p_bridge_actor.h"
#include "app/services/p2p_event_listener_actor.h"
#include "platform/async/event_loop.h"
#include "platform/log/logger.h"
#include "platform/worker/ports.h"
#include "platform/worker/worker.h"
#include "runtime/actor_system.h"

namespace qm::app::p2p_service {
namespace {

// Formats each record on the calling thread and writes it nowhere.
LogSink p2pBenchSilentSink(std::function<std::string(const LogRecord&)> format) {
  LogSink sink;
  sink.format = std::move(format);
  sink.write = [](const std::string&) {};
  sink.minimumLevel = Level::INFO;
  return sink;
}

// The root's answer to "GetStats" before initialisation.
Value statsAnswerMap() {
  ValueMapBuilder actors;
  actors.set("network", Value(false));
  actors.set("dht", Value(false));
  actors.set("message", Value(false));
  ValueMapBuilder protocols;
  protocols.set("ping", Value(false));
  protocols.set("payment", Value(false));
  ValueMapBuilder data;
  data.set("initialized", Value(false));
  data.set("started", Value(false));
  data.set("userId", Value());
  data.set("actors", std::move(actors).buildValue());
  data.set("protocols", std::move(protocols).buildValue());
  const p2p_worker::P2PStatusEvent answer(
      p2p_worker::P2PStatusKeys{.status = "stats", .message = "P2P statistics", .data = std::move(data).build()});
  return Value(answer.toJson());
}

// A worker that answers every map with the same status map, after its port.
void p2pBenchEchoEntry(SendPort back) {
  auto port = std::make_shared<ReceivePort>();
  back.send(PortMessage(port->sendPort()));
  const Value answer = statsAnswerMap();
  port->listen([port, back, answer](PortMessage) { back.send(PortMessage(answer)); });
}

void BM_RawPortStatsRoundTrip(benchmark::State& state) {
  std::unique_ptr<EventLoop> ui = std::make_unique<EventLoop>(EventLoop::Options{});
  ReceivePort fromWorker;
  ReceivePort exits;
  WorkerOptions options;
  options.name = "echo";
  options.onExit = exits.sendPort();
  Worker echo = Worker::spawn(p2pBenchEchoEntry, fromWorker.sendPort(), options);
  const SendPort toWorker = ui->runUntilComplete(fromWorker.next()).sendPort();
  const Value request(p2p_worker::GetStatsCommand().toJson());
  for (auto _ : state) {
    toWorker.send(PortMessage(request));
    PortMessage answer = ui->runUntilComplete(fromWorker.next());
    benchmark::DoNotOptimize(answer);
  }
  echo.kill();
  ui->runUntilComplete(exits.next());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPortStatsRoundTrip)->Unit(benchmark::kMicrosecond);

// The root's parts are never called for "GetStats"; each only has to be
// there for the root to be made.
p2p_worker::P2PCoordinatorParts unusedParts() {
  using p2p_worker::SendToMain;
  p2p_worker::P2PCoordinatorParts parts;
  auto none = [](SendToMain) { return std::shared_ptr<runtime::Actor>(); };
  parts.dhtActor = none;
  parts.messageActor = none;
  parts.bellwakeActor = [] { return std::shared_ptr<runtime::Actor>(); };
  parts.documentFetchActor = [](SendToMain, std::shared_ptr<relay::SFClient>) {
    return std::shared_ptr<runtime::Actor>();
  };
  auto noProtocol = [](const p2p_worker::ProtocolContext&) { return std::shared_ptr<p2p_worker::ProtocolHandler>(); };
  parts.pingProtocol = noProtocol;
  parts.paymentProtocol = noProtocol;
  parts.channelProtocol = noProtocol;
  parts.tokenTransferProtocol = noProtocol;
  parts.tokenStampProtocol = noProtocol;
  return parts;
}

void BM_BridgeGetStatsRoundTrip(benchmark::State& state) {
  std::unique_ptr<EventLoop> ui = std::make_unique<EventLoop>(EventLoop::Options{});
  ScopedLogSink quiet(p2pBenchSilentSink(logformat::ui));
  ConsoleCapture console;
  runtime::LocalActorSystem system;
  auto incoming = std::make_shared<P2PMessageController>();
  std::optional<Completer<void>> answered;
  auto sub = incoming->stream().listen([&answered](const P2PMessagePtr& m) {
    const auto* status = dynamic_cast<const p2p_worker::P2PStatusEvent*>(m.get());
    if (status != nullptr && status->status == "stats" && answered) answered->complete();
  });
  runtime::ActorFactory listenerFactory = [incoming]() -> std::shared_ptr<runtime::Actor> {
    return std::make_shared<P2PEventListenerActor>(incoming);
  };
  runtime::ActorRefPtr listener = ui->runUntilComplete(system.spawn(P2PEventListenerActor::kName, listenerFactory));

  p2p_worker::P2PIsolateOptions entry;
  entry.parts = unusedParts;
  entry.logWrite = [](const std::string&) {};
  P2PBridgeActor::Options bridgeOptions{p2pWorkerLauncher(p2p_worker::P2PIsolateCoordinator::workerEntry(entry))};
  std::function<std::shared_ptr<P2PBridgeActor>()> bridgeFactory = [listener, bridgeOptions] {
    return std::make_shared<P2PBridgeActor>(listener, bridgeOptions);
  };
  auto bridge = ui->runUntilComplete(system.spawnAndGetActor<P2PBridgeActor>(P2PBridgeActor::kName, bridgeFactory));
  bridge.ref->tell(std::make_shared<SpawnP2PIsolateCommand>());
  ui->runUntil([&] { return bridge.actor->isReady(); });

  for (auto _ : state) {
    answered.emplace();
    Future<void> done = answered->future();
    bridge.ref->tell(std::make_shared<const p2p_worker::GetStatsCommand>());
    ui->runUntilComplete(done);
    console.clear();
  }
  state.SetItemsProcessed(state.iterations());

  // The worker is asked to end, and ends, within the bridge's grace.
  bridge.ref->tell(std::make_shared<ShutdownP2PIsolateCommand>());
  ui->runUntilComplete(delay(P2PBridgeActor::kShutdownGrace + Duration::milliseconds(500)));
  sub.cancel();
  ui->runUntilComplete(system.shutdown());
}
BENCHMARK(BM_BridgeGetStatsRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm::app::p2p_service
