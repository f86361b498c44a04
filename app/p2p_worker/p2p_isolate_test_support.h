#pragma once

// For the tests that run the peer-to-peer worker on a real worker thread:
// the root actor's parts made on the worker's own loop (stand-in DHT,
// publish-subscribe, relay and fetch actors, stand-in protocols, the real
// network actor on an in-memory network that several workers share), and a
// root that puts the real coordinator actor behind the routing of host
// commands to the network actor, which that actor does not do itself yet.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/p2p_worker/network_actor.h"
#include "app/p2p_worker/p2p_coordinator_actor.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/p2p_worker/p2p_worker_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "runtime/actor_ref.h"

namespace qm::app::p2p_worker::testing {

// Log lines written on a worker's thread, read on the test's.
// Make it with make_shared: the writer keeps it alive on the worker's side.
struct WorkerLog : std::enable_shared_from_this<WorkerLog> {
  std::mutex mutex;
  std::vector<std::string> lines;

  std::function<void(const std::string&)> writer() {
    return [self = shared_from_this()](const std::string& text) {
      std::lock_guard lock(self->mutex);
      self->lines.push_back(text);
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
  // The messages of one logger's records, in order (first lines only).
  std::vector<std::string> messagesOf(const std::string& logger) {
    std::vector<std::string> out;
    const std::string marker = " [P2PIsolate] " + logger + ": ";
    for (const auto& text : snapshot()) {
      const auto at = text.find(marker);
      if (at == std::string::npos) continue;
      const auto end = text.find('\n', at);
      out.push_back(text.substr(at + marker.size(), end == std::string::npos ? std::string::npos : end - at - marker.size()));
    }
    return out;
  }
  bool has(const std::string& logger, const std::string& message) {
    for (const auto& m : messagesOf(logger)) {
      if (m == message) return true;
    }
    return false;
  }
};

// The network actor a worker's root made, once it has started.
struct NetworkActorSlot {
  std::weak_ptr<NetworkActor> actor;
};

// The root's parts for a worker thread; everything is made when called, on
// the worker's loop. The stand-ins note what they are told in `told`, which
// only the worker's thread touches.
inline P2PCoordinatorParts workerStandInParts(std::shared_ptr<p2p::InMemoryNetwork> network,
                                              std::shared_ptr<NetworkActorSlot> slot = nullptr) {
  P2PCoordinatorParts parts;
  auto told = std::make_shared<Told>();
  auto served = std::make_shared<Served>();
  const HostFactory hosts = memoryHostFactory(std::move(network));
  parts.dhtActor = [told](SendToMain) { return std::make_shared<StandInActor>("dht-actor", dhtReplies(), told); };
  parts.networkActor = [hosts, slot](SendToMain send, runtime::ActorRefPtr dht) -> std::shared_ptr<runtime::Actor> {
    auto actor =
        std::make_shared<NetworkActor>(std::move(send), std::move(dht), NetworkActorSettings{.hostFactory = hosts});
    if (slot) slot->actor = actor;
    return actor;
  };
  parts.messageActor = [told](SendToMain) {
    return std::make_shared<StandInActor>("message-actor", messageReplies(), told);
  };
  parts.bellwakeActor = [told] { return std::make_shared<StandInActor>("bellwake-actor", relayReplies(), told); };
  parts.documentFetchActor = [told](SendToMain, std::shared_ptr<relay::SFClient>) {
    return std::make_shared<StandInActor>("document-fetch", Replies{}, told);
  };
  auto protocol = [served](PeerProtocol p) {
    return [served, p](const ProtocolContext&) { return std::make_shared<StandInProtocol>(p, served); };
  };
  parts.pingProtocol = protocol(kPingProtocol);
  parts.paymentProtocol = protocol(kPaymentProtocol);
  parts.channelProtocol = protocol(kChannelProtocol);
  parts.tokenTransferProtocol = protocol(kTokenTransferProtocol);
  parts.tokenStampProtocol = protocol(kTokenStampProtocol);
  return parts;
}

// The real coordinator actor as a child ("p2p-coordinator-core"), told
// everything the entry hands this root, except the ping and peer-address
// commands, which go to the network actor the coordinator made.
class HostRoutingRoot final : public runtime::Actor {
 public:
  HostRoutingRoot(P2PCoordinatorParts parts, std::shared_ptr<NetworkActorSlot> slot)
      : parts_(std::move(parts)), slot_(std::move(slot)) {}

  Future<void> preStart() override {
    P2PCoordinatorParts parts = parts_;
    runtime::ActorFactory factory = [parts]() -> std::shared_ptr<runtime::Actor> {
      return std::make_shared<P2PCoordinatorActor>(parts);
    };
    Future<std::shared_ptr<runtime::LocalActorRef>> spawned = context().spawn("p2p-coordinator-core", factory);
    core_ = co_await spawned;
  }

  Future<void> onMessage(runtime::MessagePtr message) override {
    const bool hostCommand = dynamic_cast<const PingPeerCommand*>(message.get()) != nullptr ||
                             dynamic_cast<const AddPeerAddressesCommand*>(message.get()) != nullptr;
    if (hostCommand) {
      if (auto network = slot_->actor.lock(); network && network->hasContext()) network->context().self()->tell(message);
    } else if (core_) {
      core_->tell(message);
    }
    return makeReadyFuture();
  }

 private:
  P2PCoordinatorParts parts_;
  std::shared_ptr<NetworkActorSlot> slot_;
  runtime::ActorRefPtr core_;
};

// Entry options whose root is a HostRoutingRoot over the stand-in parts on
// `network`, changed by `adjust` when given (a part set to none is made by
// the coordinator as the worker ships it).
inline P2PIsolateOptions hostRoutingOptions(std::shared_ptr<p2p::InMemoryNetwork> network,
                                            std::function<void(const std::string&)> logWrite = nullptr,
                                            std::function<void(P2PCoordinatorParts&)> adjust = nullptr) {
  P2PIsolateOptions options;
  options.logWrite = std::move(logWrite);
  options.makeCoordinator = [network, adjust](SendToMain send, RegisterWalletResponseHandler registerHandler) {
    auto slot = std::make_shared<NetworkActorSlot>();
    P2PCoordinatorParts parts = workerStandInParts(network, slot);
    if (adjust) adjust(parts);
    parts.sendToMain = std::move(send);
    parts.registerWalletResponseHandler = std::move(registerHandler);
    return std::make_shared<HostRoutingRoot>(std::move(parts), slot);
  };
  return options;
}

// The real relay client in place of its stand-in, and with `documents` the
// real document readers too.
inline std::function<void(P2PCoordinatorParts&)> realRelayParts(bool documents = false) {
  return [documents](P2PCoordinatorParts& parts) {
    parts.bellwakeActor = nullptr;
    if (documents) parts.documentFetchActor = nullptr;
  };
}

}  // namespace qm::app::p2p_worker::testing
