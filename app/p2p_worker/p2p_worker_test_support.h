#pragma once

// Stand-ins for the worker's tests: actors that answer the coordinator's
// asks from a script (or never), protocols that acknowledge one frame per
// stream, hosts on an in-memory network, and a world holding a loop on the
// virtual clock, its actor system and everything the worker sends out.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/p2p_worker/message_frame.h"
#include "app/p2p_worker/network_actor.h"
#include "app/p2p_worker/p2p_catalogue_test_support.h"
#include "app/p2p_worker/p2p_coordinator_actor.h"
#include "app/p2p_worker/worker_messages.h"
#include "platform/async/event_loop.h"
#include "platform/log/logger.h"
#include "platform/p2p/host.h"
#include "platform/p2p/in_memory_network.h"
#include "runtime/actor_system.h"

namespace qm::app::p2p_worker::testing {

// The answer of a stand-in to one class of message (by its class name); a
// class without an entry is never answered.
using Replies = std::map<std::string, std::function<runtime::MessagePtr()>>;

// What the stand-ins of one world were told, in order, by actor name.
struct Told {
  std::map<std::string, std::vector<runtime::MessagePtr>> byActor;

  std::vector<std::string> classes(const std::string& actor) const {
    std::vector<std::string> out;
    if (auto found = byActor.find(actor); found != byActor.end()) {
      for (const auto& m : found->second) out.push_back(m->typeName());
    }
    return out;
  }
};

// Answers each message from its replies, and notes it.
class StandInActor final : public runtime::Actor {
 public:
  StandInActor(std::string name, Replies replies, std::shared_ptr<Told> told)
      : name_(std::move(name)), replies_(std::move(replies)), told_(std::move(told)) {}

  Future<void> onMessage(runtime::MessagePtr message) override {
    if (!message) return makeReadyFuture();
    told_->byActor[name_].push_back(message);
    const auto reply = replies_.find(message->typeName());
    if (reply != replies_.end() && context().sender()) context().sender()->tell(reply->second());
    return makeReadyFuture();
  }

 private:
  std::string name_;
  Replies replies_;
  std::shared_ptr<Told> told_;
};

inline Replies dhtReplies() {
  using namespace internal;
  return {{"CreateDHTCommand", [] { return std::make_shared<DHTCreatedResponse>(true); }},
          {"StartDHTCommand", [] { return std::make_shared<DHTStartedResponse>(true); }},
          {"StopDHTCommand", [] { return std::make_shared<DHTStoppedResponse>(); }},
          {"LookupPeerRequest", [] { return std::make_shared<LookupPeerResponse>(); }}};
}
inline Replies messageReplies() {
  using namespace internal;
  return {{"CreatePubSubCommand", [] { return std::make_shared<PubSubCreatedResponse>(true); }},
          {"StartPubSubCommand", [] { return std::make_shared<PubSubStartedResponse>(true); }},
          {"StopPubSubCommand", [] { return std::make_shared<PubSubStoppedResponse>(); }},
          {"GetPubSubCommand", [] { return std::make_shared<GetPubSubResponse>(nullptr); }}};
}
inline Replies relayReplies() {
  using namespace internal;
  return {{"CreateBellwakeClientCommand", [] { return std::make_shared<BellwakeClientCreatedResponse>(true); }},
          {"StartBellwakeClientCommand", [] { return std::make_shared<BellwakeClientStartedResponse>(true); }},
          {"GetSFClientCommand", [] { return std::make_shared<GetSFClientResponse>(nullptr, true); }}};
}

// What each stand-in protocol served: "<protocol name> <remote peer> <type>".
using Served = std::vector<std::string>;

// Reads one frame per stream, notes it, answers {"type": "ack"} in the same
// protocol and closes its side.
class StandInProtocol final : public ProtocolHandler {
 public:
  StandInProtocol(PeerProtocol protocol, std::shared_ptr<Served> served)
      : protocol_(protocol), served_(std::move(served)) {}

  int protocolId() const override { return protocol_.id; }
  std::vector<std::string> protocolStrings() const override { return {std::string(protocol_.protocolString)}; }
  std::string protocolName() const override { return std::string(protocol_.name); }
  Future<void> handleStream(std::shared_ptr<p2p::Stream> stream) override {
    return serve(protocol_, served_, std::move(stream));
  }

 private:
  static Future<void> serve(PeerProtocol protocol, std::shared_ptr<Served> served, std::shared_ptr<p2p::Stream> stream) {
    try {
      const ProtocolMessage message = co_await MessageFrame::read(stream);
      const Value* type = message.payload.find("type");
      const std::string kind = type && type->isText() ? type->asText() : std::string("?");
      served->push_back(std::string(protocol.name) + " " + stream->remotePeer().toText() + " " + kind);
      ValueMap ack = Value::map({{"type", "ack"}}).asMap();
      co_await MessageFrame::write(stream, protocol.id, std::move(ack));
      stream->closeWrite();
    } catch (const std::exception&) {
      stream->reset();
    }
  }

  PeerProtocol protocol_;
  std::shared_ptr<Served> served_;
};

// A host of the given settings that listens on the in-memory network only.
inline HostFactory memoryHostFactory(std::shared_ptr<p2p::InMemoryNetwork> network) {
  return [network](const p2p::NetworkHostSettings& settings) {
    p2p::HostOptions options;
    options.add(p2p::IdentityOption{settings.keyPair})
        .add(p2p::ConnectionManagerOption{settings.idleTimeout})
        .add(p2p::TransportOption{"memory", network->transport()})
        .add(p2p::ListenAddressOption{p2p::Multiaddr::fromText("/memory/0")});
    return std::make_shared<p2p::Host>(std::move(options));
  };
}

// A started host on the network with the seed byte's identity.
inline std::shared_ptr<p2p::Host> startedMemoryHost(EventLoop& loop, p2p::InMemoryNetwork& network, std::uint8_t seed) {
  p2p::HostOptions options;
  options.add(p2p::IdentityOption{std::make_shared<p2p::KeyPair>(p2p::KeyPair::fromSeed(crypto::Bytes(32, seed)))})
      .add(p2p::ConnectionManagerOption{})
      .add(p2p::TransportOption{"memory", network.transport()})
      .add(p2p::ListenAddressOption{p2p::Multiaddr::fromText("/memory/0")});
  auto host = std::make_shared<p2p::Host>(std::move(options));
  loop.runUntilComplete(host->start());
  return host;
}

// One loop on the virtual clock with an in-memory network, an actor system,
// what the worker sends to the user-interface side and the log it writes.
struct WorkerWorld {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 4, 5, 6, 7, 123));
  std::shared_ptr<p2p::InMemoryNetwork> network = p2p::InMemoryNetwork::create();
  LogCapture logs;
  std::vector<P2PMessagePtr> sent;
  std::shared_ptr<Told> told = std::make_shared<Told>();
  std::shared_ptr<Served> served = std::make_shared<Served>();
  std::optional<runtime::LocalActorSystem> system{std::in_place};

  ~WorkerWorld() {
    loop->runUntilComplete(system->shutdown());
    system.reset();
  }

  SendToMain sendToMain() {
    return [this](P2PMessagePtr message) { sent.push_back(std::move(message)); };
  }

  // The statuses sent, each as "<status>: <message>".
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const P2PMessagePtr& m : sent) {
      if (const auto* s = dynamic_cast<const P2PStatusEvent*>(m.get())) out.push_back(s->status + ": " + s->message.value_or(""));
    }
    return out;
  }
  const P2PStatusEvent* status(std::size_t index) const {
    std::size_t seen = 0;
    for (const P2PMessagePtr& m : sent) {
      if (const auto* s = dynamic_cast<const P2PStatusEvent*>(m.get()); s != nullptr && seen++ == index) return s;
    }
    return nullptr;
  }
  bool logged(std::string_view line) const {
    for (const std::string& m : logs.messages()) {
      if (m == line) return true;
    }
    return false;
  }
  std::size_t loggedCount(std::string_view line) const {
    std::size_t n = 0;
    for (const std::string& m : logs.messages()) n += m == line ? 1 : 0;
    return n;
  }
};

// The coordinator's parts on the world's stand-ins; the network actor is the
// real one over the in-memory network.
inline P2PCoordinatorParts standInParts(WorkerWorld& world, std::vector<WalletAnswerRouter>* routers = nullptr) {
  P2PCoordinatorParts parts;
  parts.sendToMain = world.sendToMain();
  const std::shared_ptr<Told> told = world.told;
  const std::shared_ptr<Served> served = world.served;
  const HostFactory hosts = memoryHostFactory(world.network);
  parts.dhtActor = [told](SendToMain) { return std::make_shared<StandInActor>("dht-actor", dhtReplies(), told); };
  parts.networkActor = [hosts](SendToMain send, runtime::ActorRefPtr dht) {
    return std::make_shared<NetworkActor>(std::move(send), std::move(dht), NetworkActorSettings{.hostFactory = hosts});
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
  parts.registerWalletResponseHandler = [routers](WalletAnswerRouter router) {
    if (routers != nullptr) routers->push_back(std::move(router));
  };
  return parts;
}

}  // namespace qm::app::p2p_worker::testing
