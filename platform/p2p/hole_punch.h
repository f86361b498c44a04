#pragma once

// Hole punching over a relayed connection (DCUtR, "/libp2p/dcutr"). When a
// peer reaches this host through a relay, this host (the side the relayed
// connection came in to) first reads what the peer told through identify:
// when that names addresses a plain dial could reach (dialable, not
// relayed, outside the private ranges), it dials them, and a connection
// that comes of it ends the matter without an exchange (the unilateral
// upgrade). Otherwise, or when that dial fails, it opens the exchange on
// the relayed connection: it sends
// CONNECT with the addresses it can be reached at and times the answer,
// the peer's CONNECT with its own; it then sends SYNC and, half that round
// trip later, dials the peer's addresses while the peer dials this host's
// on receiving SYNC. Both dial from their listen ports, so the two TCP
// dials meet in one connection across the NATs (transport.h, punch()).
// Whichever socket comes of it, the side that dialled through the relay is
// the client of the security handshake and this side the server, so both
// agree on one Noise and Yamux session. A failed attempt is tried again on
// the same stream, three attempts in all.
//
// Two peers that dial each other through a relay at once each get a
// relayed connection in, and each would begin. They agree without a word:
// the exchange of the lower peer id runs (on the connection the higher one
// dialled), and the higher one gives way, refused or not, and waits as the
// side that dialled.
//
// The direct connection replaces the relayed one: new streams take it (the
// host prefers a connection without a relay, and a stream that would have
// waited for the punch gets it), and the relayed connection closes after a
// grace period for the streams still on it.
//
// Addresses exchanged are the host's own (listen and interface addresses
// and those peers observed), TCP only, never relay addresses; loopback ones
// only between two hosts that have nothing else (tests on one machine).
//
// A punch that cannot succeed ends at the first CONNECT of each side, with
// no dials: a side whose translator maps its listen port to another port
// for each destination (host_addresses.h) has no address to give, and one
// that failed to punch to the peer a short while ago (at the addresses the
// peer tells now) gives none either; it sends CONNECT without addresses,
// and a side that gets or sends such a CONNECT ends the exchange as failed
// (the initiator without SYNC). A failure is remembered for the peer's
// addresses a few minutes (`failureMemory`): a new relayed connection to
// the peer meanwhile tries no dials, and the side that dialled through the
// relay gives up its wait at once, so that what waits for a direct
// connection learns within a round trip that only the relay reaches the
// peer.
// Messages are `HolePunch` protobufs prefixed by their varint length, at
// most 4096 bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/broadcast.h"
#include "platform/crypto/bytes.h"
#include "platform/log/duration.h"
#include "platform/p2p/multiaddr.h"
#include "platform/p2p/peer_id.h"

namespace qm::p2p {

class Host;

inline constexpr char kDcutrProtocol[] = "/libp2p/dcutr";
inline constexpr std::size_t kDcutrMaxMessage = 4096;

struct HolePunchMessage {
  enum class Type : std::uint32_t { connect = 100, sync = 300 };
  Type type = Type::connect;
  std::vector<Multiaddr> addresses;
};

crypto::Bytes encodeHolePunchMessage(const HolePunchMessage& message);
// FormatError for a message that does not read, has no type or another
// than CONNECT and SYNC; addresses this layer cannot read are left out.
HolePunchMessage decodeHolePunchMessage(crypto::ByteView bytes);

// What the hole puncher tells of each exchange.
struct HolePunchEvent {
  enum class Kind {
    // An attempt's dials begin.
    attempt,
    // A direct connection replaced the relayed one.
    direct,
    // Every attempt failed (or the peer does not take part): the relayed
    // connection stays.
    failed,
  };
  HolePunchEvent(Kind k, PeerId p) : kind(k), peer(std::move(p)) {}
  Kind kind;
  PeerId peer;
  // This host opened the exchange (the relayed connection came in to it).
  bool initiator = false;
  // 1 to 3; 0 for the direct dial to the addresses the peer told through
  // identify, before any exchange.
  int attempt = 0;
  // The initiator's measure of the relayed round trip, for this attempt.
  std::optional<Duration> roundTrip;
  // attempt: the peer's addresses dialled.
  std::vector<Multiaddr> addresses;
  // direct: the new connection's id (Host::connections()).
  std::string connectionId;
  // failed: why.
  std::string error;
};
// "attempt", "direct", "failed".
std::string holePunchEventKindName(HolePunchEvent::Kind kind);

class HolePuncher {
 public:
  struct Settings {
    int maxAttempts = 3;
    // From the dials' start to the connection's upgrade.
    Duration attemptTimeout = Duration::seconds(10);
    // For each message of the exchange.
    Duration messageTimeout = Duration::seconds(10);
    // How long the relayed connection stays once the direct one is up.
    Duration relayedGrace = Duration::seconds(5);
    // How long the side that dialled through a relay holds its streams
    // for the other side to begin, before it counts the punch as failed.
    Duration initiatorWait = Duration::seconds(10);
    // The unilateral upgrade's wait for the peer's identify and its dial,
    // together (well within the peer's initiatorWait).
    Duration directDialTimeout = Duration::seconds(5);
    // How long a failed punch with a peer is remembered for the addresses
    // it told.
    Duration failureMemory = Duration::minutes(5);
  };

  // Serves "/libp2p/dcutr" on `host` (which must outlive it) and watches
  // its connections for relayed ones.
  explicit HolePuncher(Host& host);
  HolePuncher(Host& host, Settings settings);
  ~HolePuncher();
  HolePuncher(const HolePuncher&) = delete;
  HolePuncher& operator=(const HolePuncher&) = delete;

  BroadcastStream<HolePunchEvent> events() const;
  // Whether an exchange with `peer` is under way or awaited.
  bool upgrading(const PeerId& peer) const;
  // The addresses this host would send in CONNECT now (to a peer with no
  // failure remembered): none while a translator maps per destination.
  std::vector<Multiaddr> ownAddresses() const;
  // Why a punch with `peer` would not be tried now (a failure remembered
  // for the addresses it told on its latest relayed connection), or none.
  std::optional<std::string> rememberedFailure(const PeerId& peer) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qm::p2p
