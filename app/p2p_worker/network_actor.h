#pragma once

// `NetworkActor` ("network-actor"): the only owner of the worker's libp2p
// host. It builds the host from the identity key and the peer-to-peer
// settings, starts it, and serves the host-level commands of the catalogue:
// adding a peer's known addresses, protecting and unprotecting a peer's
// connections, and pinging a peer after asking the DHT actor where it is.
//
// States: new (no host), created, running (started), stopped. Start works
// from created and from stopped; add, protect, unprotect and ping work only
// while running and otherwise log (or, for ping, report) "not started".
// Stopping closes nothing: the host, its listeners and its connections stay
// until the worker ends, and a later start starts the same host again. A
// failed creation leaves the earlier state. postStop only logs.
//
// The host's options are the network actor's ordered list of
// platform/p2p/host_options.h: the identity, the connection manager with
// the configuration's connection time-out as idle time-out, the UDX
// transport (reported unavailable by the layer) beside the TCP one, Noise,
// Yamux with 256 streams, a 256 KiB window, a 30-second keep-alive (whose
// ping unanswered within 10 seconds ends the connection, so a link gone
// silent is noticed within 40 seconds and its peers leave the count) and a
// 10-second open, the UDX listen address "/ip4/0.0.0.0/udp/0/udx" beside the
// TCP one of the settings (and its IPv6 one where the machine has IPv6),
// then the relay client (the relay servers as
// static relays) and hole punching, each only when enabled and reported
// unavailable, and AutoNAT when enabled (its client probes on its own).
//
// From the first start on, every change in the number of peers the host is
// connected to (a relay it holds a reservation on among them: a reservation
// lives on its connection) goes to the user-interface side as a status
// report "peers" with data {"peers": count}, so that the network's state
// can say whether anything outside answers.
//
// Answers go to the sender of the message being handled; a told message
// (no sender) is not answered. Results for the user-interface side go out
// through the send-to-main function. Logs go to the logger "NetworkActor",
// every line beginning "[NetworkActor] ".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/send_to_main.h"
#include "app/p2p_worker/worker_messages.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_options.h"
#include "runtime/actor.h"
#include "runtime/actor_ref.h"

namespace qm::app::p2p_worker {

// Makes the host of the given settings; the default builds it from
// p2p::networkHostOptions.
using HostFactory = std::function<std::shared_ptr<p2p::Host>(const p2p::NetworkHostSettings& settings)>;

struct NetworkActorSettings {
  // The TCP listen address beside the UDX one.
  p2p::Multiaddr tcpListenAddress = p2p::Multiaddr::fromText("/ip4/0.0.0.0/tcp/0");
  // The IPv6 TCP listen address beside it, used only where the machine has
  // IPv6 (an interface with an IPv6 address); none: IPv4 only.
  std::optional<p2p::Multiaddr> tcp6ListenAddress = p2p::Multiaddr::fromText("/ip6/::/tcp/0");
  // Where the host reads the interface addresses it announces for an
  // unspecified listen address; null: the machine's.
  std::shared_ptr<const p2p::NetworkInterfaces> interfaces = nullptr;
  // Empty: a host of p2p::networkHostOptions.
  HostFactory hostFactory = nullptr;
};

class NetworkActor final : public runtime::Actor {
 public:
  static constexpr const char* kName = "network-actor";
  // How long the DHT may take to tell where a peer is before a ping.
  static constexpr Duration kLookupTimeout = Duration::seconds(10);
  // How long a ping waits for its first round trip, dialling included.
  static constexpr Duration kPingTimeout = Duration::seconds(30);

  NetworkActor(SendToMain sendToMain, runtime::ActorRefPtr dhtActor, NetworkActorSettings settings = {});

  Future<void> preStart() override;
  Future<void> onMessage(runtime::MessagePtr message) override;
  Future<void> postStop() override;
  ~NetworkActor() override;

  // The host, once created.
  const std::shared_ptr<p2p::Host>& host() const { return host_; }
  bool isStarted() const { return started_; }

 private:
  // Each handler gets the sender to answer (null: a told message).
  Future<void> handleCreateHost(runtime::ActorRefPtr replyTo, std::shared_ptr<const internal::CreateHostCommand> command);
  Future<void> handleStartHost(runtime::ActorRefPtr replyTo, std::shared_ptr<const internal::StartHostCommand> command);
  Future<void> handleStopHost(runtime::ActorRefPtr replyTo, std::shared_ptr<const internal::StopHostCommand> command);
  Future<void> handleAddPeerAddresses(runtime::ActorRefPtr replyTo, std::shared_ptr<const AddPeerAddressesCommand> command);
  Future<void> handleProtectPeer(runtime::ActorRefPtr replyTo, std::shared_ptr<const ProtectPeerCommand> command);
  Future<void> handleUnprotectPeer(runtime::ActorRefPtr replyTo, std::shared_ptr<const UnprotectPeerCommand> command);
  Future<void> handlePingPeer(runtime::ActorRefPtr replyTo, std::shared_ptr<const PingPeerCommand> command);
  // The result of a ping with the command's id.
  void reportPing(const PingPeerCommand& command, PingPeerResultKeys result);
  bool running() const { return started_ && host_ != nullptr; }

  SendToMain sendToMain_;
  runtime::ActorRefPtr dhtActor_;
  NetworkActorSettings settings_;
  std::shared_ptr<p2p::Host> host_;
  bool started_ = false;
  // Tells the user-interface side each AutoNAT verdict of the host.
  StreamSubscription<p2p::Reachability> reachability_;
  // Tells it each change in the number of peers connected.
  StreamSubscription<p2p::ConnectionEvent> connections_;
  std::int64_t peersTold_ = 0;
};

}  // namespace qm::app::p2p_worker
