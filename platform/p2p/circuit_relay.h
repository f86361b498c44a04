#pragma once

// Circuit relay v2, the client side. A peer that cannot be dialled reserves
// a slot on a relay ("/libp2p/circuit/relay/0.2.0/hop", RESERVE) and, while
// the reservation holds, announces "<relay address>/p2p/<relay>/p2p-circuit";
// the reservation is renewed before it lapses and made again when the relay
// goes away. A peer dials it through the relay (CONNECT); the relay tells
// the reserving peer on "/libp2p/circuit/relay/0.2.0/stop" (CONNECT), and
// the two run Noise and Yamux over the relayed stream as over a socket.
//
// The relay's voucher is a signed envelope (domain "libp2p-relay-rsvp",
// payload type 0x0302) that the relay's own key signs: a reservation whose
// voucher does not open under the relay's key, or names another relay,
// another peer or another expiry, is not taken.
//
// A relayed connection is limited when the relay says so: it closes when
// the relay's duration has passed or either direction has carried the
// relay's number of bytes, and the host prefers any direct connection to it.
// It carries only the protocols that opt in (the hole punch, identify, ping;
// host.h): any other is refused on it both ways.
//
// Messages are protobufs prefixed by their varint length, at most 4096
// bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "platform/p2p/key_pair.h"
#include "platform/p2p/multiaddr.h"
#include "platform/p2p/peer_id.h"

namespace qm::p2p {

class ByteChannel;
class Host;
class Stream;
class Transport;

inline constexpr char kCircuitHopProtocol[] = "/libp2p/circuit/relay/0.2.0/hop";
inline constexpr char kCircuitStopProtocol[] = "/libp2p/circuit/relay/0.2.0/stop";
inline constexpr std::size_t kCircuitMaxMessage = 4096;
inline constexpr char kRelayVoucherDomain[] = "libp2p-relay-rsvp";
inline constexpr std::uint64_t kRelayVoucherPayloadType = 0x0302;

enum class CircuitStatus : std::uint32_t {
  unused = 0,
  ok = 100,
  reservationRefused = 200,
  resourceLimitExceeded = 201,
  permissionDenied = 202,
  connectionFailed = 203,
  noReservation = 204,
  malformedMessage = 400,
  unexpectedMessage = 401,
};
// "OK", "RESERVATION_REFUSED", ... as the protocol names them.
std::string circuitStatusName(CircuitStatus status);

struct CircuitPeer {
  PeerId id;
  std::vector<Multiaddr> addresses;
};

struct CircuitLimit {
  // Seconds a relayed connection may last; none for no limit.
  std::optional<std::uint32_t> durationSeconds;
  // Bytes each direction may carry; none for no limit.
  std::optional<std::uint64_t> dataBytes;
  bool operator==(const CircuitLimit&) const = default;
};

struct CircuitReservationInfo {
  // Seconds since the Unix epoch (UTC) when it lapses.
  std::uint64_t expire = 0;
  std::vector<Multiaddr> addresses;
  // The signed envelope; empty when the relay gave none.
  crypto::Bytes voucher;
};

struct HopMessage {
  enum class Type : std::uint32_t { reserve = 0, connect = 1, status = 2 };
  Type type = Type::reserve;
  std::optional<CircuitPeer> peer;
  std::optional<CircuitReservationInfo> reservation;
  std::optional<CircuitLimit> limit;
  std::optional<CircuitStatus> status;
};

struct StopMessage {
  enum class Type : std::uint32_t { connect = 0, status = 1 };
  Type type = Type::connect;
  std::optional<CircuitPeer> peer;
  std::optional<CircuitLimit> limit;
  std::optional<CircuitStatus> status;
};

crypto::Bytes encodeHopMessage(const HopMessage& message);
// FormatError for a message that does not read, has no type or an unknown
// one, or a peer without a readable id; addresses this layer cannot read
// are left out.
HopMessage decodeHopMessage(crypto::ByteView bytes);
crypto::Bytes encodeStopMessage(const StopMessage& message);
StopMessage decodeStopMessage(crypto::ByteView bytes);

struct ReservationVoucher {
  PeerId relay;
  PeerId peer;
  std::uint64_t expiration = 0;
  bool operator==(const ReservationVoucher&) const = default;
};

// The voucher in its envelope, signed with `relayKey`.
crypto::Bytes sealReservationVoucher(const ReservationVoucher& voucher, const KeyPair& relayKey);
// The voucher of an envelope whose Ed25519 key signed it under the relay
// voucher domain and payload type, and whose key is the key of the relay
// the voucher names; none for anything else.
std::optional<ReservationVoucher> openReservationVoucher(crypto::ByteView envelope);

// "<relay address>/p2p/<relay>/p2p-circuit" for each address the relay
// gave (its peer id added where missing).
std::vector<Multiaddr> circuitAddressesOf(const PeerId& relay, const std::vector<Multiaddr>& relayAddresses);
// The relay of a "…/p2p/<relay>/p2p-circuit[/p2p/<target>]" address and
// the part before "/p2p-circuit"; none for another address.
struct CircuitAddressParts {
  Multiaddr relayAddress;  // ends with /p2p/<relay>
  PeerId relay;
  std::optional<PeerId> target;
};
std::optional<CircuitAddressParts> circuitAddressParts(const Multiaddr& address);

// A reservation held on one relay.
struct HeldReservation {
  PeerId relay;
  DateTime expires;
  std::vector<Multiaddr> circuitAddresses;
  std::optional<CircuitLimit> limit;
};

// What `relay`'s answer to a RESERVE of `self` holds at `now`: the
// reservation, once its voucher opens under the relay's key and names this
// very reservation, announced at the addresses the answer gives (`known`
// when it gives none). CircuitRelayError for an answer out of turn, a
// refusal, no reservation, a bad voucher, or an expiry that has passed or
// lies past the year 9999.
HeldReservation reservationOfAnswer(const HopMessage& answer, const PeerId& relay, const PeerId& self, DateTime now,
                                    const std::vector<Multiaddr>& known);

// The client: reservations on the given relays while the host runs, the
// circuit addresses announced through the host, the transport that dials
// "/p2p-circuit" addresses and the stop handler that takes relayed
// connections from the relays reserved on.
class CircuitRelayClient {
 public:
  struct Settings {
    // A reservation is renewed this long before it lapses (or at three
    // quarters of its time, when that is sooner).
    Duration renewMargin = Duration::minutes(5);
    // After a refusal, a failed renewal or the relay's going away.
    Duration retryInterval = Duration::seconds(30);
    Duration requestTimeout = Duration::seconds(10);
  };

  CircuitRelayClient(Host& host, std::vector<Multiaddr> relays);
  CircuitRelayClient(Host& host, std::vector<Multiaddr> relays, Settings settings);
  ~CircuitRelayClient();
  CircuitRelayClient(const CircuitRelayClient&) = delete;
  CircuitRelayClient& operator=(const CircuitRelayClient&) = delete;

  // Reserves on every relay now (unless not wanted), and keeps the
  // reservations.
  void start();
  // Whether reservations are sought: when not, none is made or renewed,
  // those held are withdrawn (the circuit addresses announced no more) and
  // given up on the relays too (each relay's connection closed where
  // nothing else uses it: no stream open, no other protection); when
  // wanted again, each relay is reserved on at once. Wanted at first.
  void setWanted(bool wanted);
  // Not wanted until a reachability verdict says (setWanted): said so in
  // the log as a wait, not as reservations given up. Meanwhile each relay
  // is connected to without a reservation (tried again at the retry
  // interval), so that a relay that serves AutoNAT can give the verdict.
  void awaitVerdict();
  bool wanted() const;
  bool awaitingVerdict() const;
  // The relays' peer ids, as start() read them.
  std::vector<PeerId> relays() const;

  // One RESERVE exchange with `relay` (dialled at its addresses of the peer
  // store): the reservation once its voucher is checked. CircuitRelayError
  // for a refusal or a bad voucher.
  Future<HeldReservation> reserve(PeerId relay);

  std::vector<HeldReservation> reservations() const;
  // RESERVE exchanges sent so far, made and refused.
  int reserveAttempts() const;

  // What the host dials "/p2p-circuit" addresses with.
  std::shared_ptr<Transport> transport() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qm::p2p
