#pragma once

// `Host`: this peer on the peer-to-peer network. Built from `HostOptions`,
// it listens through its transports, dials peers at the addresses of its
// peer store, opens streams for protocol ids, runs one handler per protocol
// id for the streams peers open, keeps the connection manager's rules
// (protection, the idle time-out, the connection limit), answers ping and
// identify (pushing identify to connected peers when the addresses it
// announces change), and tells of connections opened and closed. Everything runs on the loop the
// host was made on.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/stream.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "platform/p2p/host_addresses.h"
#include "platform/p2p/host_options.h"
#include "platform/p2p/multiaddr.h"
#include "platform/p2p/peer_id.h"
#include "platform/p2p/peer_store.h"
#include "platform/p2p/stream.h"

namespace qm {
class EventLoop;
}

namespace qm::p2p {

class AutoNatClient;
class CircuitRelayClient;
class Connection;
class HolePuncher;
class ConnectionSink;
class Transport;
class HostCore;
enum class Reachability;

enum class Connectedness { notConnected, connected, limited };

struct ConnectionInfo {
  std::string id;
  PeerId remotePeer;
  Multiaddr remoteAddress;
  Direction direction = Direction::outbound;
  DateTime openedAt;
  std::string security;
  std::string multiplexer;
  std::size_t streams = 0;
  bool limited = false;
  bool closed = false;
};

struct ConnectionEvent {
  enum class Kind { opened, closed };
  Kind kind = Kind::opened;
  PeerId peer;
  std::string connectionId;
};

using StreamHandler = std::function<void(std::shared_ptr<Stream>)>;

// A relayed connection with limits carries only what fits in them: the hole
// punch that replaces it and protocols of small frames (identify, ping).
// Every other protocol is refused on one, both ways, unless it opts in.
struct StreamHandlerOptions {
  bool runOnLimitedConnection = false;
};
struct StreamOptions {
  bool runOnLimitedConnection = false;
};

inline constexpr const char* kPingProtocol = "/ipfs/ping/1.0.0";

struct PingResult {
  std::optional<Duration> roundTrip;
  std::optional<std::string> error;
};

class Host {
 public:
  explicit Host(HostOptions options);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const HostOptions& options() const;
  // The kinds the host runs without (see HostOptions::unavailable).
  std::vector<std::string> unavailableOptions() const;

  // Opens a listener for every listen address a transport takes and logs one
  // WARNING per unavailable kind; with the AutoNAT option, starts its
  // client's rounds (the first after the option's delay). StateError when no
  // listener opens.
  Future<void> start();
  // Closes the listeners and every connection.
  void stop();
  bool isStarted() const;

  const PeerId& peerId() const;
  // The addresses listened at (each port or number 0 replaced by the one
  // bound).
  std::vector<Multiaddr> listenAddresses() const;
  // The addresses this host tells peers (identify, the DHT, its "started"):
  // the listen addresses in dialable form, an unspecified one as the
  // machine's interface addresses, then the observed addresses confirmed
  // (host_addresses.h). Empty while not started.
  std::vector<Multiaddr> addresses() const;
  // Where peers saw this host, not yet confirmed (host_addresses.h).
  std::vector<Multiaddr> addressCandidates() const;
  // Whether a translator in front of this host was seen to map its listen
  // port to another port for each destination (host_addresses.h): then no
  // candidate is one a hole punch could reach.
  bool mapsPerDestination() const;
  // A candidate found reachable is announced from now on; connected peers
  // get an identify push. False when it is no candidate or already
  // confirmed.
  bool confirmAddress(const Multiaddr& address);
  // A confirmed address found unreachable again is announced no more.
  bool withdrawAddress(const Multiaddr& address);
  // Where the interface addresses are read (the machine's by default).
  void setNetworkInterfaces(std::shared_ptr<const NetworkInterfaces> interfaces);
  // Reads the interfaces again and pushes identify when the set changed.
  void refreshAddresses();
  // The "/p2p-circuit" addresses of the reservations held, announced after
  // the others; connected peers get an identify push when they change.
  void setRelayAddresses(std::vector<Multiaddr> addresses);
  // With the relay option, its client once the host started (null before
  // and without it).
  CircuitRelayClient* relayClient() const { return relay_.get(); }
  // With the hole punching option, the hole puncher once the host started
  // (null before and without it): its events tell of each punch.
  HolePuncher* holePuncher() const { return punch_.get(); }

  // For transports built over this host's own streams (a relayed
  // connection): a dialler beside the options' transports, the sink their
  // connections report to, and an inbound connection taken in.
  void addTransport(std::shared_ptr<Transport> transport);
  std::weak_ptr<ConnectionSink> connectionSink() const;
  void adoptConnection(std::shared_ptr<Connection> connection);
  std::shared_ptr<const KeyPair> identity() const;

  // With the AutoNAT option, what the client has found of this host's
  // reachability (autonat_v2.h); unknown without it and before a verdict.
  // The verdict decides whether the relay client reserves: not while this
  // host is public (reservations made before are given up on the relays
  // too); when private it does. Before the first round ends it waits, the
  // relays connected without a reservation so that one may give the
  // verdict. Still unknown after a round, it reserves when a server was
  // asked and could not tell, or when no relay may tell (each connected,
  // identified, serving no AutoNAT); an unknown that came of having no
  // server yet waits for one (a server identified later is asked at
  // once).
  Reachability reachability() const;
  // The verdict after the first round of probes, then each change of it.
  BroadcastStream<Reachability> reachabilityChanges() const;
  // With the AutoNAT option, its client once the host started (null before
  // and without it).
  AutoNatClient* autoNatClient() const { return autoNat_.get(); }

  // A connection to `peer` at an address of the peer store, or the one open
  // already. DialError when none answers; TimeoutError at exactly `timeout`.
  Future<void> dial(const PeerId& peer, Duration timeout);
  // A stream to `peer` for the first of `protocols` it takes, dialling when
  // not connected, all within `timeout`. When the only connection is a
  // limited one and `options` do not opt in, the stream waits for the
  // direct connection of a hole punch under way, and otherwise (or when the
  // punch fails) DialError: the protocol needs a direct connection.
  // `firstWrite`, when given, is written to the stream as it opens: with a
  // lone protocol in the same write as its proposal, so that the first
  // message costs no round trip of its own.
  Future<std::shared_ptr<Stream>> newStream(const PeerId& peer, std::vector<std::string> protocols,
                                            Duration timeout, StreamOptions options = {},
                                            crypto::Bytes firstWrite = {});
  // One handler per protocol id: a later one replaces the earlier. Streams
  // a peer opens on a limited connection reach it only when `options` opt
  // in; otherwise the protocol is refused there.
  void setHandler(const std::string& protocol, StreamHandler handler, StreamHandlerOptions options = {});
  void removeHandler(const std::string& protocol);
  std::vector<std::string> protocols() const;

  // The connections, to one peer or to all; closed ones are gone from it.
  std::vector<ConnectionInfo> connections(const std::optional<PeerId>& peer = std::nullopt) const;
  Connectedness connectedness(const PeerId& peer) const;
  // Closes every connection to `peer`.
  void hangUp(const PeerId& peer);
  // Closes the connection of that id (ConnectionInfo::id), if open.
  void closeConnection(const std::string& id);
  // For the hole puncher: the first open connection to `peer` that no relay
  // carries (at once when there is one), and the end of the wait of every
  // caller of it (DialError with `why`, its cause relayOnly).
  Future<std::shared_ptr<Connection>> directConnection(const PeerId& peer);
  void endDirectWait(const PeerId& peer, const std::string& why);
  // For the hole puncher's direct try: a new connection to `peer` at one of
  // `addresses` (relayed ones left out), raced as a dial races them,
  // whatever is open already; not taken in (adoptConnection). DialError
  // when none answers; TimeoutError at `timeout`.
  Future<std::shared_ptr<Connection>> dialDirect(const PeerId& peer, std::vector<Multiaddr> addresses,
                                                 Duration timeout);
  // The addresses the peer of a connection (ConnectionInfo::id) told
  // through identify on it, once its answer has been read; empty when it
  // told none, could not be identified, or the connection is not open.
  Future<std::vector<Multiaddr>> identifiedAddresses(const std::string& connectionId) const;
  // Whether a dial to `peer` (to any peer without one) is under way
  // (dial(), or a stream's).
  bool dialling(const std::optional<PeerId>& peer = std::nullopt) const;
  // A peer's id each time a dial to it ends without a connection.
  BroadcastStream<PeerId> failedDials() const;
  // One notice per connection opened and one per connection closed.
  BroadcastStream<ConnectionEvent> connectionEvents() const;
  // A peer's id each time what it tells of itself (identify, or a push of
  // it) has been taken into the peer store.
  BroadcastStream<PeerId> identifiedPeers() const;

  PeerStore& peerStore();
  ConnectionManager& connectionManager();

  // Rounds of ping over one stream: each result is a round trip or, when
  // the echo differs, an error; the stream fails when no stream to the peer
  // can be opened.
  qm::Stream<PingResult> ping(const PeerId& peer, Duration timeout = Duration::seconds(10));

 private:
  std::shared_ptr<HostCore> core_;
  // Made at the first start when the options ask for AutoNAT.
  std::unique_ptr<AutoNatClient> autoNat_;
  void noteAutoNatRound();
  // Whether the relay client reserves, from the verdict (see reachability()).
  void decideReservations();
  // Whether a relay may still give a verdict: one not connected, not yet
  // identified, or serving AutoNAT.
  bool relayMayTell() const;
  StreamSubscription<PeerId> relaysIdentified_;
  // Made at the first start when the options ask for the relay client.
  std::unique_ptr<CircuitRelayClient> relay_;
  // Made at the first start when the options ask for hole punching.
  std::unique_ptr<HolePuncher> punch_;
};

}  // namespace qm::p2p
