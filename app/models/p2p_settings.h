#pragma once

// `P2PSettings`: the configuration database's single row of peer-to-peer
// settings (collection "P2PSettings", accessor `p2PSettings`): the switches
// and limits of the peer-to-peer host, the multiaddresses dialled to join the
// network and to reach circuit relays, and the relay messaging client's
// server list and timing. The settings service reads the first row in id
// order, stores a default row only when there is none, and writes every
// change as a `copyWith` of the loaded record under the same id.
//
// Stored properties (alphabetical): bellwakeAutoRetrieval,
// bellwakeConnectionTimeoutSeconds, bellwakeMessageTimeoutSeconds,
// bellwakeRetrievalIntervalMinutes, bellwakeServerAddresses,
// bellwakeServerPeerIds, bellwakeServerPriorities, bootstrapPeers,
// connectionTimeoutSeconds, dhtMode, enableAutoNAT, enableDHT,
// enableHolePunching, enablePubSub, enableRelay, listenPort, maxConnections,
// relayServers, updatedAt. No index. A property that a stored row lacks reads
// as the constructor's default (a time-out as 30, a switch as its default).
//
// The default relay server is one build setting (`DefaultRelayServer`); every
// default here that names it takes it from there. The record validates
// nothing: numbers, texts and lists are stored as given.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/collection.h"
#include "platform/log/datetime.h"

namespace qm::db {
class Database;
}

namespace qm::app {

// The relay server an installation knows without asking: a DNS host name
// reached over UDP port 55223 with the UDX transport and over a TCP port of
// the build, its libp2p peer id, and the IPv4 address earlier versions
// stored in its place. Our peer-to-peer layer speaks TCP only, so every
// default list that names the server carries its TCP address beside the UDX
// one. Data only: nothing here dials it. The values come from the build
// (QM_DEFAULT_RELAY_HOST, QM_DEFAULT_RELAY_PEER_ID, QM_DEFAULT_RELAY_IPV4,
// QM_DEFAULT_RELAY_TCP_PORT); tests put another host, peer id and address in
// force with `ScopedDefaultRelayServer` (the TCP port stays the build's).
struct DefaultRelayServer {
  static constexpr int kUdpPort = 55223;

  std::string hostName;
  std::string peerId;
  std::string formerIpv4;

  // The values in force on this thread.
  static const DefaultRelayServer& current();
  // The build's values.
  static const DefaultRelayServer& built();

  // "/dns4/" + host + "/udp/55223/udx".
  std::string address() const;
  // address() + "/p2p/" + peerId.
  std::string addressWithPeerId() const;
  // The build's TCP port of the server (QM_DEFAULT_RELAY_TCP_PORT).
  static int tcpPort();
  // "/dns4/" + host + "/tcp/" + tcpPort().
  std::string tcpAddress() const;
  // tcpAddress() + "/p2p/" + peerId.
  std::string tcpAddressWithPeerId() const;

  // The default bootstrap and circuit-relay list: addressWithPeerId(), then
  // tcpAddressWithPeerId().
  std::vector<std::string> peerAddresses() const;
  // The default store-and-forward server lists, position by position: the
  // peer id twice, with address() and tcpAddress(), each of priority 100.
  // The same server appears once per address, so its client learns both.
  std::vector<std::string> serverPeerIds() const;
  std::vector<std::string> serverAddresses() const;
  std::vector<std::int64_t> serverPriorities() const;

};

// Puts other default relay server values in force on the calling thread
// while alive (tests).
class ScopedDefaultRelayServer {
 public:
  explicit ScopedDefaultRelayServer(DefaultRelayServer server);
  ~ScopedDefaultRelayServer();
  ScopedDefaultRelayServer(const ScopedDefaultRelayServer&) = delete;
  ScopedDefaultRelayServer& operator=(const ScopedDefaultRelayServer&) = delete;

 private:
  DefaultRelayServer server_;
  const DefaultRelayServer* previous_;
};

struct P2PSettings {
  std::int64_t id = db::kAutoIncrement;
  std::int64_t maxConnections = 50;
  bool enableRelay = true;
  bool enableHolePunching = true;
  std::vector<std::string> bootstrapPeers = DefaultRelayServer::current().peerAddresses();
  std::vector<std::string> relayServers = DefaultRelayServer::current().peerAddresses();
  bool enableDHT = true;
  bool enablePubSub = true;
  bool enableAutoNAT = true;
  std::int64_t connectionTimeoutSeconds = 30;
  // Stored and shown only.
  std::int64_t listenPort = 0;
  // "client", "server" or "auto"; stored and shown only.
  std::string dhtMode = "client";
  std::vector<std::string> bellwakeServerPeerIds = DefaultRelayServer::current().serverPeerIds();
  // Position i belongs to peer id i; servers past its end take its last entry.
  std::vector<std::string> bellwakeServerAddresses = DefaultRelayServer::current().serverAddresses();
  // Position i belongs to peer id i; a server without one counts as 100.
  std::vector<std::int64_t> bellwakeServerPriorities = DefaultRelayServer::current().serverPriorities();
  bool bellwakeAutoRetrieval = false;
  std::int64_t bellwakeRetrievalIntervalMinutes = 5;
  // Not shown on the settings screen; only a reset changes them.
  std::int64_t bellwakeConnectionTimeoutSeconds = 30;
  std::int64_t bellwakeMessageTimeoutSeconds = 30;
  // The construction time on the loop's clock, local.
  DateTime updatedAt = constructionTime();

  // The arguments of copyWith; each one left out keeps the source's value.
  struct Changes {
    std::optional<std::vector<std::string>> bootstrapPeers = {};
    std::optional<std::int64_t> connectionTimeoutSeconds = {};
    std::optional<std::string> dhtMode = {};
    std::optional<bool> enableAutoNAT = {};
    std::optional<bool> enableDHT = {};
    std::optional<bool> enableHolePunching = {};
    std::optional<bool> enablePubSub = {};
    std::optional<bool> enableRelay = {};
    std::optional<std::int64_t> listenPort = {};
    std::optional<std::int64_t> maxConnections = {};
    std::optional<std::vector<std::string>> relayServers = {};
    std::optional<bool> bellwakeAutoRetrieval = {};
    std::optional<std::int64_t> bellwakeRetrievalIntervalMinutes = {};
    std::optional<std::vector<std::string>> bellwakeServerAddresses = {};
    std::optional<std::vector<std::string>> bellwakeServerPeerIds = {};
    std::optional<std::vector<std::int64_t>> bellwakeServerPriorities = {};
  };
  // A new record with the same id: each given value replaces its field, the
  // others are copied; the two relay time-outs are always copied (they are
  // no arguments); updatedAt is the loop's time now, changed or not.
  P2PSettings copyWith(Changes changes) const;
  P2PSettings copyWith() const;

  static const db::CollectionSchema& schema();
  static const db::EntityType<P2PSettings>& entityType();

  bool operator==(const P2PSettings&) const = default;

 private:
  static DateTime constructionTime();
};

// The P2PSettings collection of an open configuration database;
// MissingCollectionError when it was not opened with it.
db::Collection<P2PSettings> p2PSettings(db::Database& database);

}  // namespace qm::app
