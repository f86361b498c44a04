#pragma once

// `DHTActor` ("dht-actor"): the only place in the worker that asks the
// Kademlia DHT. It creates the client over the network actor's host (client
// mode, k 20, alpha 6, beta 3, four retries from 200 ms growing by 1.5 up to
// 5 s, loopback addresses dropped, providers kept in memory), starts and
// bootstraps it, and answers three kinds of question: where a peer is, for
// the coordinator and the network actor (LookupPeerRequest, never failing:
// a record or none); where a peer is, for the user-interface side
// (PeerDiscoveredEvent, or a "Find peer failed: " status); and who provides
// a named service (DHTProvidersFoundEvent with the command's id, or a "DHT
// find providers failed: " status), the providers' addresses going into
// the host's peer store for an hour.
//
// States: new (no client), created, running (started, set before the
// bootstrap), stopped. Questions are answered only while running; in every
// other state they get an empty answer at once. Stopping closes nothing: a
// later start starts the same client again. A start answers once the
// bootstrap has run and a further 2 seconds have passed on the loop's clock.
//
// One message at a time, the whole provider search included. Answers go to
// the sender of the message in hand (none for a told message); events to
// the user-interface side have fresh ids. Logs go to the logger "DHTActor",
// every line at INFO and beginning "[DHTActor] ".

#include <memory>
#include <string>
#include <string_view>

#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/p2p_isolate_messages.h"
#include "app/p2p_worker/send_to_main.h"
#include "app/p2p_worker/worker_messages.h"
#include "platform/crypto/bytes.h"
#include "platform/log/duration.h"
#include "runtime/actor.h"
#include "runtime/actor_ref.h"

namespace qm::p2p {
class KadDht;
struct KadSettings;
}  // namespace qm::p2p

namespace qm::app::p2p_worker {

// The settings of the client the actor creates, before the bootstrap peers
// are added: what the worker runs. Tests of loopback DHT nodes switch the
// loopback filter off.
p2p::KadSettings dhtClientSettings();

class DHTActor final : public runtime::Actor {
 public:
  static constexpr const char* kName = "dht-actor";
  // The pause after the bootstrap before a start answers.
  static constexpr Duration kSettleAfterBootstrap = Duration::seconds(2);
  // How long provider addresses stay in the peer store.
  static constexpr Duration kProviderAddressTtl = Duration::seconds(3600);

  // `settings` shapes the client a creation makes (the bootstrap peers come
  // from the creation command).
  explicit DHTActor(SendToMain sendToMain);
  DHTActor(SendToMain sendToMain, p2p::KadSettings settings);
  ~DHTActor() override;

  Future<void> preStart() override;
  Future<void> onMessage(runtime::MessagePtr message) override;
  Future<void> postStop() override;

  bool hasClient() const { return dht_ != nullptr; }
  bool isStarted() const { return started_; }

  // The DHT key of a service name: the CID (version 1, codec sha2-256) of
  // the SHA-256 digest of the name's UTF-8 bytes, as bytes: 0x01 0x12 0x12
  // 0x20 and the digest. The provider search asks for its multihash (the
  // last 34 bytes).
  static crypto::Bytes serviceNameToCid(std::string_view serviceName);

 private:
  Future<void> handleCreateDHT(runtime::ActorRefPtr replyTo, std::shared_ptr<const internal::CreateDHTCommand> command);
  Future<void> handleStartDHT(runtime::ActorRefPtr replyTo, std::shared_ptr<const internal::StartDHTCommand> command);
  Future<void> handleStopDHT(runtime::ActorRefPtr replyTo, std::shared_ptr<const internal::StopDHTCommand> command);
  Future<void> handleLookupPeer(runtime::ActorRefPtr replyTo, std::shared_ptr<const internal::LookupPeerRequest> request);
  Future<void> handleFindPeer(runtime::ActorRefPtr replyTo, std::shared_ptr<const FindPeerCommand> command);
  Future<void> handleDHTFindProvidersCommand(runtime::ActorRefPtr replyTo,
                                             std::shared_ptr<const DHTFindProvidersCommand> command);
  bool running() const { return started_ && dht_ != nullptr; }
  void statusError(std::string message);

  SendToMain sendToMain_;
  std::unique_ptr<p2p::KadSettings> settings_;
  // The DHT's host: it must outlive the client.
  std::shared_ptr<p2p::Host> host_;
  std::unique_ptr<p2p::KadDht> dht_;
  std::size_t bootstrapPeers_ = 0;
  bool started_ = false;
};

}  // namespace qm::app::p2p_worker
