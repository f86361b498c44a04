#pragma once

// The worker-internal messages: what the coordinator asks of the actors it
// drives (the network, DHT, publish-subscribe and relay actors) and their
// answers. Plain objects told inside the runtime's envelope, never written
// as maps and never leaving the worker. Each command is asked with a
// time-out; the asked actor answers the ask's sender with the answer object.
// The host, the publish-subscribe service and the relay client travel by
// reference: they live until the worker ends.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/p2p_worker/bellwake_config.h"
#include "platform/crypto/secret.h"
#include "platform/log/duration.h"
#include "platform/p2p/kad_message.h"
#include "runtime/message_family.h"

namespace qm::p2p {
class GossipSub;
class Host;
class KeyPair;
}  // namespace qm::p2p

namespace qm::relay {
class SFClient;
}

namespace qm::app::p2p_worker::internal {

// ---- network actor ----

class CreateHostCommand final : public runtime::QueryOf<CreateHostCommand> {
 public:
  CreateHostCommand(std::shared_ptr<const p2p::KeyPair> keyPair, std::vector<std::string> relayServers,
                    Duration idleTimeout, bool enableRelay, bool enableHolePunching, bool enableAutoNAT)
      : keyPair(std::move(keyPair)),
        relayServers(std::move(relayServers)),
        idleTimeout(idleTimeout),
        enableRelay(enableRelay),
        enableHolePunching(enableHolePunching),
        enableAutoNAT(enableAutoNAT) {}
  // The host's identity.
  std::shared_ptr<const p2p::KeyPair> keyPair;
  // Multiaddress texts of circuit-relay servers.
  std::vector<std::string> relayServers;
  // The configuration's connection time-out.
  Duration idleTimeout;
  bool enableRelay;
  bool enableHolePunching;
  bool enableAutoNAT;
};
class HostCreatedResponse final : public runtime::ReplyOf<HostCreatedResponse> {
 public:
  HostCreatedResponse(std::shared_ptr<p2p::Host> host, std::string peerId, bool success,
                      std::optional<std::string> error = std::nullopt)
      : host(std::move(host)), peerId(std::move(peerId)), success(success), error(std::move(error)) {}
  // The host; on failure the one the actor already held, if any.
  std::shared_ptr<p2p::Host> host;
  // Empty on failure.
  std::string peerId;
  bool success;
  // Only on failure.
  std::optional<std::string> error;
};

class StartHostCommand final : public runtime::QueryOf<StartHostCommand> {
 public:
  StartHostCommand() = default;
};
class HostStartedResponse final : public runtime::ReplyOf<HostStartedResponse> {
 public:
  HostStartedResponse(bool success, std::vector<std::string> addresses, std::optional<std::string> error = std::nullopt)
      : success(success), addresses(std::move(addresses)), error(std::move(error)) {}
  bool success;
  // The listen addresses as multiaddress texts; empty on failure.
  std::vector<std::string> addresses;
  std::optional<std::string> error;
};

class StopHostCommand final : public runtime::QueryOf<StopHostCommand> {
 public:
  StopHostCommand() = default;
};
class HostStoppedResponse final : public runtime::ReplyOf<HostStoppedResponse> {
 public:
  HostStoppedResponse() = default;
};

// ---- DHT actor ----

class CreateDHTCommand final : public runtime::QueryOf<CreateDHTCommand> {
 public:
  CreateDHTCommand(std::shared_ptr<p2p::Host> host, std::vector<std::string> bootstrapPeers)
      : host(std::move(host)), bootstrapPeers(std::move(bootstrapPeers)) {}
  std::shared_ptr<p2p::Host> host;
  // Multiaddress texts.
  std::vector<std::string> bootstrapPeers;
};
class DHTCreatedResponse final : public runtime::ReplyOf<DHTCreatedResponse> {
 public:
  explicit DHTCreatedResponse(bool success, std::optional<std::string> error = std::nullopt)
      : success(success), error(std::move(error)) {}
  bool success;
  std::optional<std::string> error;
};

class StartDHTCommand final : public runtime::QueryOf<StartDHTCommand> {
 public:
  StartDHTCommand() = default;
};
class DHTStartedResponse final : public runtime::ReplyOf<DHTStartedResponse> {
 public:
  explicit DHTStartedResponse(bool success, std::optional<std::string> error = std::nullopt)
      : success(success), error(std::move(error)) {}
  bool success;
  std::optional<std::string> error;
};

class StopDHTCommand final : public runtime::QueryOf<StopDHTCommand> {
 public:
  StopDHTCommand() = default;
};
class DHTStoppedResponse final : public runtime::ReplyOf<DHTStoppedResponse> {
 public:
  DHTStoppedResponse() = default;
};

// A peer's record from the DHT, asked before a ping or a dial.
class LookupPeerRequest final : public runtime::QueryOf<LookupPeerRequest> {
 public:
  explicit LookupPeerRequest(std::string peerId) : peerId(std::move(peerId)) {}
  std::string peerId;
};
class LookupPeerResponse final : public runtime::ReplyOf<LookupPeerResponse> {
 public:
  explicit LookupPeerResponse(std::optional<p2p::PeerRecord> record = std::nullopt) : record(std::move(record)) {}
  // None when the DHT knows nothing of the peer.
  std::optional<p2p::PeerRecord> record;
};

// ---- publish-subscribe actor ----

class CreatePubSubCommand final : public runtime::QueryOf<CreatePubSubCommand> {
 public:
  CreatePubSubCommand(std::shared_ptr<p2p::Host> host, std::shared_ptr<const p2p::KeyPair> keyPair)
      : host(std::move(host)), keyPair(std::move(keyPair)) {}
  std::shared_ptr<p2p::Host> host;
  std::shared_ptr<const p2p::KeyPair> keyPair;
};
class PubSubCreatedResponse final : public runtime::ReplyOf<PubSubCreatedResponse> {
 public:
  explicit PubSubCreatedResponse(bool success, std::optional<std::string> error = std::nullopt)
      : success(success), error(std::move(error)) {}
  bool success;
  std::optional<std::string> error;
};

class StartPubSubCommand final : public runtime::QueryOf<StartPubSubCommand> {
 public:
  StartPubSubCommand() = default;
};
class PubSubStartedResponse final : public runtime::ReplyOf<PubSubStartedResponse> {
 public:
  explicit PubSubStartedResponse(bool success, std::optional<std::string> error = std::nullopt)
      : success(success), error(std::move(error)) {}
  bool success;
  std::optional<std::string> error;
};

class StopPubSubCommand final : public runtime::QueryOf<StopPubSubCommand> {
 public:
  StopPubSubCommand() = default;
};
class PubSubStoppedResponse final : public runtime::ReplyOf<PubSubStoppedResponse> {
 public:
  PubSubStoppedResponse() = default;
};

class GetPubSubCommand final : public runtime::QueryOf<GetPubSubCommand> {
 public:
  GetPubSubCommand() = default;
};
class GetPubSubResponse final : public runtime::ReplyOf<GetPubSubResponse> {
 public:
  explicit GetPubSubResponse(std::shared_ptr<p2p::GossipSub> pubSub) : pubSub(std::move(pubSub)) {}
  // None when the actor holds no service.
  std::shared_ptr<p2p::GossipSub> pubSub;
};

// ---- relay actor ----

class CreateBellwakeClientCommand final : public runtime::QueryOf<CreateBellwakeClientCommand> {
 public:
  CreateBellwakeClientCommand(std::shared_ptr<p2p::Host> host, std::shared_ptr<p2p::GossipSub> pubSub,
                              std::vector<BellwakeServerInfo> servers, Duration connectionTimeout,
                              Duration messageTimeout, Duration retrievalInterval, bool autoRetrieval,
                              crypto::SecretBytes identitySeed)
      : host(std::move(host)),
        pubSub(std::move(pubSub)),
        servers(std::move(servers)),
        connectionTimeout(connectionTimeout),
        messageTimeout(messageTimeout),
        retrievalInterval(retrievalInterval),
        autoRetrieval(autoRetrieval),
        identitySeed(std::move(identitySeed)) {}
  std::shared_ptr<p2p::Host> host;
  // None: presence tracking is off.
  std::shared_ptr<p2p::GossipSub> pubSub;
  std::vector<BellwakeServerInfo> servers;
  Duration connectionTimeout;
  Duration messageTimeout;
  Duration retrievalInterval;
  bool autoRetrieval;
  // The 32-byte identity seed.
  crypto::SecretBytes identitySeed;
};
class BellwakeClientCreatedResponse final : public runtime::ReplyOf<BellwakeClientCreatedResponse> {
 public:
  explicit BellwakeClientCreatedResponse(bool success, std::optional<std::string> error = std::nullopt)
      : success(success), error(std::move(error)) {}
  bool success;
  std::optional<std::string> error;
};

class StartBellwakeClientCommand final : public runtime::QueryOf<StartBellwakeClientCommand> {
 public:
  StartBellwakeClientCommand() = default;
};
class BellwakeClientStartedResponse final : public runtime::ReplyOf<BellwakeClientStartedResponse> {
 public:
  explicit BellwakeClientStartedResponse(bool success, std::optional<std::string> error = std::nullopt)
      : success(success), error(std::move(error)) {}
  bool success;
  std::optional<std::string> error;
};

class GetSFClientCommand final : public runtime::QueryOf<GetSFClientCommand> {
 public:
  GetSFClientCommand() = default;
};
class GetSFClientResponse final : public runtime::ReplyOf<GetSFClientResponse> {
 public:
  GetSFClientResponse(std::shared_ptr<relay::SFClient> client, bool available)
      : client(std::move(client)), available(available) {}
  std::shared_ptr<relay::SFClient> client;
  // True when a client exists.
  bool available;
};

}  // namespace qm::app::p2p_worker::internal
