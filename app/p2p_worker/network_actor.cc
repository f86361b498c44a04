#include "app/p2p_worker/network_actor.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/p2p_worker/p2p_isolate_messages.h"
#include "platform/async/stream.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "platform/p2p/autonat_v2.h"
#include "platform/p2p/multiaddr.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/value.h"
#include "runtime/message_dispatch.h"

namespace qm::app::p2p_worker {
namespace {

Logger& networkLog() { return Logger::get("NetworkActor"); }
void networkInfo(const std::string& line) { networkLog().info("[NetworkActor] " + line); }
// A failure line, then the stack where it was met as a line of its own.
void networkFailure(const std::string& line) {
  networkInfo(line);
  networkLog().info(currentStackTrace());
}

std::vector<std::string> addressTexts(const std::vector<p2p::Multiaddr>& addresses) {
  std::vector<std::string> out;
  out.reserve(addresses.size());
  for (const p2p::Multiaddr& a : addresses) out.push_back(a.toText());
  return out;
}

// A time-to-live in seconds as a duration, kept within what a duration holds.
Duration ttlOf(std::int64_t seconds) {
  constexpr std::int64_t kMost = INT64_MAX / 1'000'000;
  return Duration::seconds(std::clamp(seconds, -kMost, kMost));
}

std::shared_ptr<p2p::Host> defaultHost(const p2p::NetworkHostSettings& settings) {
  return std::make_shared<p2p::Host>(p2p::networkHostOptions(settings));
}

// The first ping round, or none when the rounds end without one.
Future<std::optional<p2p::PingResult>> firstRound(std::shared_ptr<qm::Stream<p2p::PingResult>> rounds) {
  co_return co_await rounds->next();
}

}  // namespace

NetworkActor::NetworkActor(SendToMain sendToMain, runtime::ActorRefPtr dhtActor, NetworkActorSettings settings)
    : sendToMain_(std::move(sendToMain)), dhtActor_(std::move(dhtActor)), settings_(std::move(settings)) {
  if (!settings_.hostFactory) settings_.hostFactory = defaultHost;
}

Future<void> NetworkActor::preStart() {
  networkInfo("Network actor started in P2P isolate");
  return makeReadyFuture();
}

NetworkActor::~NetworkActor() {
  reachability_.cancel();
  connections_.cancel();
}

Future<void> NetworkActor::postStop() {
  networkInfo("🛑 Network actor stopped");
  return makeReadyFuture();
}

Future<void> NetworkActor::onMessage(runtime::MessagePtr message) {
  using Table = runtime::MessageTable<Future<void>(NetworkActor&, runtime::ActorRefPtr)>;
  static const Table table = Table(runtime::UnknownMessage::ignored)
                                 .on<internal::CreateHostCommand>(&NetworkActor::handleCreateHost)
                                 .on<internal::StartHostCommand>(&NetworkActor::handleStartHost)
                                 .on<internal::StopHostCommand>(&NetworkActor::handleStopHost)
                                 .on<AddPeerAddressesCommand>(&NetworkActor::handleAddPeerAddresses)
                                 .on<ProtectPeerCommand>(&NetworkActor::handleProtectPeer)
                                 .on<UnprotectPeerCommand>(&NetworkActor::handleUnprotectPeer)
                                 .on<PingPeerCommand>(&NetworkActor::handlePingPeer)
                                 .otherwise([](NetworkActor&, runtime::ActorRefPtr, const runtime::Message& m) {
                                   networkInfo("Unknown message type: " + m.typeName());
                                   return makeReadyFuture();
                                 });
  if (!message) co_return;
  networkInfo("📨 Received message: " + message->typeName());
  runtime::ActorRefPtr replyTo = context().sender();
  try {
    co_await table.dispatch(*this, std::move(replyTo), *message);
  } catch (const std::exception& e) {
    networkFailure("❌ Error handling message: " + errorText(e));
  }
}

Future<void> NetworkActor::handleCreateHost(runtime::ActorRefPtr replyTo,
                                            std::shared_ptr<const internal::CreateHostCommand> command) {
  networkInfo("🚀 Creating Host...");
  std::shared_ptr<runtime::Message> reply;
  try {
    p2p::NetworkHostSettings settings;
    settings.keyPair = command->keyPair;
    for (const std::string& relay : command->relayServers) settings.relayServers.push_back(p2p::Multiaddr::fromText(relay));
    settings.idleTimeout = command->idleTimeout;
    settings.enableRelay = command->enableRelay;
    settings.enableHolePunching = command->enableHolePunching;
    settings.enableAutoNat = command->enableAutoNAT;
    settings.tcpListenAddress = settings_.tcpListenAddress;
    const std::shared_ptr<const p2p::NetworkInterfaces> interfaces =
        settings_.interfaces ? settings_.interfaces : p2p::systemNetworkInterfaces();
    if (settings_.tcp6ListenAddress && p2p::hasIpv6(interfaces->addresses())) {
      settings.tcp6ListenAddress = settings_.tcp6ListenAddress;
    }
    // Made afresh: the connection manager, the transports and the host.
    std::shared_ptr<p2p::Host> host = settings_.hostFactory(settings);
    host->setNetworkInterfaces(interfaces);
    const std::string peerId = host->peerId().toText();
    host_ = std::move(host);
    started_ = false;
    networkInfo("✅ Host created with peer ID: " + peerId);
    reply = std::make_shared<internal::HostCreatedResponse>(host_, peerId, true);
  } catch (const std::exception& e) {
    networkFailure("❌ Host creation failed: " + errorText(e));
    reply = std::make_shared<internal::HostCreatedResponse>(host_, "", false, errorText(e));
  }
  if (replyTo) replyTo->tell(std::move(reply));
  co_return;
}

Future<void> NetworkActor::handleStartHost(runtime::ActorRefPtr replyTo,
                                           std::shared_ptr<const internal::StartHostCommand>) {
  if (!host_) {
    networkInfo("❌ Cannot start - Host not created");
    if (replyTo) replyTo->tell(std::make_shared<internal::HostStartedResponse>(false, std::vector<std::string>{}, "Host not created"));
    co_return;
  }
  if (started_) {
    // The coordinator never starts twice; an answer keeps an asker from
    // waiting out its time-out all the same.
    networkInfo("⚠️  Host already started");
    if (replyTo) {
      replyTo->tell(std::make_shared<internal::HostStartedResponse>(true, addressTexts(host_->addresses())));
    }
    co_return;
  }
  std::shared_ptr<runtime::Message> reply;
  try {
    networkInfo("🚀 Starting Host...");
    const std::shared_ptr<p2p::Host> host = host_;
    co_await host->start();
    started_ = true;
    if (!reachability_.isActive()) {
      // The verdict reaches the network status as a status report of its
      // own ("reachability"), each time it changes.
      const SendToMain send = sendToMain_;
      reachability_ = host->reachabilityChanges().listen([send](const p2p::Reachability& r) {
        const std::string name = p2p::reachabilityName(r);
        networkInfo("🧭 Reachability: " + name);
        ValueMapBuilder data;
        data.set("reachability", Value(name));
        send(std::make_shared<P2PStatusEvent>(P2PStatusKeys{.status = std::string(p2p_status::kReachability),
                                                            .message = "Reachability: " + name,
                                                            .data = std::move(data).build()}));
      });
    }
    if (!connections_.isActive()) {
      // Counted by peer: several connections to one peer are one answer.
      std::weak_ptr<p2p::Host> weakHost = host;
      const SendToMain send = sendToMain_;
      // The subscription ends with the actor.
      std::int64_t* told = &peersTold_;
      connections_ = host->connectionEvents().listen([weakHost, send, told](const p2p::ConnectionEvent&) {
        const std::shared_ptr<p2p::Host> h = weakHost.lock();
        if (!h) return;
        std::vector<std::string> peers;
        for (const p2p::ConnectionInfo& c : h->connections()) {
          if (!c.closed) peers.push_back(c.remotePeer.toText());
        }
        std::sort(peers.begin(), peers.end());
        const auto count = static_cast<std::int64_t>(std::unique(peers.begin(), peers.end()) - peers.begin());
        if (count == *told) return;
        *told = count;
        ValueMapBuilder data;
        data.set("peers", Value(count));
        send(std::make_shared<P2PStatusEvent>(P2PStatusKeys{.status = std::string(p2p_status::kPeers),
                                                            .message = "Connected peers: " + std::to_string(count),
                                                            .data = std::move(data).build()}));
      });
    }
    // What peers are told: dialable addresses, never 0.0.0.0 or "::".
    const std::vector<std::string> addresses = addressTexts(host->addresses());
    networkInfo("✅ Host started");
    networkInfo("📍 Listening on " + std::to_string(addresses.size()) + " address(es):");
    for (const std::string& a : addresses) networkInfo("   - " + a);
    reply = std::make_shared<internal::HostStartedResponse>(true, addresses);
  } catch (const std::exception& e) {
    networkFailure("❌ Host start failed: " + errorText(e));
    reply = std::make_shared<internal::HostStartedResponse>(false, std::vector<std::string>{}, errorText(e));
  }
  if (replyTo) replyTo->tell(std::move(reply));
}

Future<void> NetworkActor::handleStopHost(runtime::ActorRefPtr replyTo, std::shared_ptr<const internal::StopHostCommand>) {
  if (host_ && started_) {
    networkInfo("🛑 Stopping Host...");
    // Nothing is closed: a later start starts the same host again.
    started_ = false;
    networkInfo("✅ Host stopped");
  }
  if (replyTo) replyTo->tell(std::make_shared<internal::HostStoppedResponse>());
  co_return;
}

Future<void> NetworkActor::handleAddPeerAddresses(runtime::ActorRefPtr,
                                                  std::shared_ptr<const AddPeerAddressesCommand> command) {
  if (!running()) {
    networkInfo("❌ Cannot add peer addresses - Host not started");
    co_return;
  }
  try {
    networkInfo("📍 Adding " + std::to_string(command->addresses.size()) + " address(es) for peer: " + command->peerId);
    const p2p::PeerId peer = p2p::PeerId::fromText(command->peerId);
    std::size_t added = 0;
    for (const Value& item : command->addresses) {
      const std::string shown = item.isText() ? item.asText() : item.toString();
      try {
        if (!item.isText()) throw TypeError("address must be String, got " + std::string(item.kindName()));
        host_->peerStore().addAddress(peer, p2p::Multiaddr::fromText(item.asText()), ttlOf(command->ttlSeconds));
        ++added;
        networkLog().fine("[NetworkActor]   Added: " + shown);
      } catch (const std::exception& e) {
        networkLog().warning("[NetworkActor]   Failed to add address " + shown + ": " + errorText(e));
      }
    }
    networkInfo("✅ Added " + std::to_string(added) + "/" + std::to_string(command->addresses.size()) +
                " addresses for " + command->peerId);
  } catch (const std::exception& e) {
    networkFailure("❌ Failed to add peer addresses: " + errorText(e));
  }
}

Future<void> NetworkActor::handleProtectPeer(runtime::ActorRefPtr, std::shared_ptr<const ProtectPeerCommand> command) {
  if (!running()) {
    networkInfo("❌ Cannot protect peer - Host not started");
    co_return;
  }
  try {
    networkInfo("🛡️ Protecting peer: " + command->peerId + " with tag: " + command->tag);
    host_->connectionManager().protect(p2p::PeerId::fromText(command->peerId), command->tag);
    networkInfo("✅ Protected peer " + command->peerId);
  } catch (const std::exception& e) {
    networkFailure("❌ Failed to protect peer: " + errorText(e));
  }
}

Future<void> NetworkActor::handleUnprotectPeer(runtime::ActorRefPtr,
                                               std::shared_ptr<const UnprotectPeerCommand> command) {
  if (!running()) {
    networkInfo("❌ Cannot unprotect peer - Host not started");
    co_return;
  }
  try {
    networkInfo("🔓 Unprotecting peer: " + command->peerId + " with tag: " + command->tag);
    host_->connectionManager().unprotect(p2p::PeerId::fromText(command->peerId), command->tag);
    networkInfo("✅ Unprotected peer " + command->peerId);
  } catch (const std::exception& e) {
    networkFailure("❌ Failed to unprotect peer: " + errorText(e));
  }
}

void NetworkActor::reportPing(const PingPeerCommand& command, PingPeerResultKeys result) {
  sendToMain_(std::make_shared<PingPeerResultEvent>(std::move(result), command.messageId()));
}

Future<void> NetworkActor::handlePingPeer(runtime::ActorRefPtr, std::shared_ptr<const PingPeerCommand> command) {
  if (!running()) {
    reportPing(*command, {.peerId = command->peerId, .success = false, .error = "Host not started or not available"});
    co_return;
  }
  std::optional<std::vector<std::string>> addresses;
  try {
    networkInfo("🏓 Pinging peer: " + command->peerId);
    const p2p::PeerId peer = p2p::PeerId::fromText(command->peerId);

    networkInfo("🔍 Requesting peer lookup from DHTActor...");
    try {
      auto request = std::make_shared<internal::LookupPeerRequest>(command->peerId);
      const runtime::MessagePtr found = co_await dhtActor_->ask(std::move(request), kLookupTimeout);
      std::size_t count = 0;
      if (const auto response = std::dynamic_pointer_cast<const internal::LookupPeerResponse>(found)) {
        if (response->record) {
          addresses = addressTexts(response->record->addresses);
          count = addresses->size();
        }
      }
      networkInfo("   DHT returned " + std::to_string(count) + " addresses");
    } catch (const std::exception& e) {
      // The ping goes on: the host dials with what its peer store knows.
      networkInfo("   DHT lookup failed: " + errorText(e));
    }

    // The host of this layer always serves ping, so there is no case of a
    // missing ping service to report.
    const std::shared_ptr<p2p::Host> host = host_;
    const Duration began = EventLoop::currentOrThrow().now();
    try {
      // The host's own wait to open the stream is longer than the ping's,
      // so the ping's time-out is the one met.
      auto rounds = std::make_shared<qm::Stream<p2p::PingResult>>(host->ping(peer, kPingTimeout + Duration::seconds(1)));
      std::function<Future<std::optional<p2p::PingResult>>()> onTimeout = [] {
        return makeFailedFuture<std::optional<p2p::PingResult>>(
            std::make_exception_ptr(TimeoutError("Ping timeout", kPingTimeout)));
      };
      const Future<std::optional<p2p::PingResult>> first = timeout(firstRound(rounds), kPingTimeout, onTimeout);
      const std::optional<p2p::PingResult> result = co_await first;
      // A round that came back wrong (another echo) fails with its own text.
      std::optional<std::string> failure;
      if (!result) {
        failure = "Ping ended without a round trip";
      } else if (result->error) {
        failure = *result->error;
      }
      if (failure) {
        networkInfo("❌ Ping failed: " + *failure);
        reportPing(*command, {.peerId = command->peerId, .success = false, .error = failure, .addresses = addresses});
      } else {
        const std::int64_t latency = (EventLoop::currentOrThrow().now() - began).inMilliseconds();
        networkInfo("✅ Ping successful! Latency: " + std::to_string(latency) + "ms");
        reportPing(*command, {.peerId = command->peerId, .success = true, .latencyMs = latency, .addresses = addresses});
      }
    } catch (const std::exception& e) {
      networkInfo("❌ Ping failed: " + errorText(e));
      reportPing(*command, {.peerId = command->peerId, .success = false, .error = errorText(e), .addresses = addresses});
    }
  } catch (const std::exception& e) {
    networkFailure("❌ Ping peer failed: " + errorText(e));
    reportPing(*command, {.peerId = command->peerId, .success = false, .error = errorText(e)});
  }
}

}  // namespace qm::app::p2p_worker
