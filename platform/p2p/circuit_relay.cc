#include "platform/p2p/circuit_relay.h"

#include <algorithm>
#include <map>

#include "platform/async/broadcast.h"
#include "platform/async/event_loop.h"
#include "platform/async/timer.h"
#include "platform/crypto/curve25519.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/p2p/byte_channel.h"
#include "platform/p2p/host.h"
#include "platform/p2p/p2p_errors.h"
#include "platform/p2p/protobuf.h"
#include "platform/p2p/tcp_transport.h"
#include "platform/p2p/transport.h"
#include "platform/p2p/varint.h"

namespace qm::p2p {

namespace {

Logger& relayLogger() { return Logger::get("CircuitRelay"); }

void writePeer(pb::Writer& w, std::uint32_t field, const CircuitPeer& peer) {
  pb::Writer inner;
  inner.bytes(1, peer.id.multihash());
  for (const Multiaddr& a : peer.addresses) inner.bytes(2, a.toBytes());
  w.bytes(field, inner.data());
}

void writeLimit(pb::Writer& w, std::uint32_t field, const CircuitLimit& limit) {
  pb::Writer inner;
  if (limit.durationSeconds) inner.varint(1, *limit.durationSeconds);
  if (limit.dataBytes) inner.varint(2, *limit.dataBytes);
  w.bytes(field, inner.data());
}

std::vector<Multiaddr> readableAddress(crypto::ByteView bytes) {
  try {
    return {Multiaddr::fromBytes(bytes)};
  } catch (const FormatError&) {
    return {};
  }
}

CircuitPeer readPeer(crypto::ByteView body) {
  std::optional<PeerId> id;
  std::vector<Multiaddr> addresses;
  pb::Reader r(body);
  while (auto f = r.next()) {
    if (f->number == 1) id = PeerId::fromMultihash(f->asBytes());
    if (f->number == 2) {
      for (Multiaddr& a : readableAddress(f->asBytes())) addresses.push_back(std::move(a));
    }
  }
  if (!id) throw FormatError("circuit relay peer without an id");
  return CircuitPeer{std::move(*id), std::move(addresses)};
}

CircuitLimit readLimit(crypto::ByteView body) {
  CircuitLimit limit;
  pb::Reader r(body);
  while (auto f = r.next()) {
    if (f->number == 1) {
      if (f->asUint() > UINT32_MAX) throw FormatError("circuit relay duration out of range");
      limit.durationSeconds = static_cast<std::uint32_t>(f->asUint());
    }
    if (f->number == 2) limit.dataBytes = f->asUint();
  }
  return limit;
}

CircuitStatus readStatus(const pb::Field& f) {
  const std::uint64_t value = f.asUint();
  switch (value) {
    case 0: case 100: case 200: case 201: case 202: case 203: case 204: case 400: case 401:
      return static_cast<CircuitStatus>(value);
    default:
      throw FormatError("circuit relay status " + std::to_string(value) + " unknown");
  }
}

CircuitReservationInfo readReservation(crypto::ByteView body) {
  CircuitReservationInfo info;
  pb::Reader r(body);
  while (auto f = r.next()) {
    if (f->number == 1) info.expire = f->asUint();
    if (f->number == 2) {
      for (Multiaddr& a : readableAddress(f->asBytes())) info.addresses.push_back(std::move(a));
    }
    if (f->number == 3) info.voucher.assign(f->asBytes().begin(), f->asBytes().end());
  }
  return info;
}

// The bytes an envelope's signature covers: each part prefixed by its
// varint length.
crypto::Bytes envelopeSigned(crypto::ByteView payloadType, crypto::ByteView payload) {
  crypto::Bytes out;
  const std::string_view domain = kRelayVoucherDomain;
  writeVarint(out, domain.size());
  out.insert(out.end(), domain.begin(), domain.end());
  writeVarint(out, payloadType.size());
  out.insert(out.end(), payloadType.begin(), payloadType.end());
  writeVarint(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The code's two bytes as they are written (as the peer record's 0x0301
// is), not its varint: what other relays sign and check.
crypto::Bytes voucherPayloadType() {
  return {static_cast<std::uint8_t>(kRelayVoucherPayloadType >> 8),
          static_cast<std::uint8_t>(kRelayVoucherPayloadType & 0xff)};
}

}  // namespace

std::string circuitStatusName(CircuitStatus status) {
  switch (status) {
    case CircuitStatus::unused: return "UNUSED";
    case CircuitStatus::ok: return "OK";
    case CircuitStatus::reservationRefused: return "RESERVATION_REFUSED";
    case CircuitStatus::resourceLimitExceeded: return "RESOURCE_LIMIT_EXCEEDED";
    case CircuitStatus::permissionDenied: return "PERMISSION_DENIED";
    case CircuitStatus::connectionFailed: return "CONNECTION_FAILED";
    case CircuitStatus::noReservation: return "NO_RESERVATION";
    case CircuitStatus::malformedMessage: return "MALFORMED_MESSAGE";
    case CircuitStatus::unexpectedMessage: return "UNEXPECTED_MESSAGE";
  }
  return std::to_string(static_cast<std::uint32_t>(status));
}

crypto::Bytes encodeHopMessage(const HopMessage& m) {
  pb::Writer w;
  w.varint(1, static_cast<std::uint32_t>(m.type));
  if (m.peer) writePeer(w, 2, *m.peer);
  if (m.reservation) {
    pb::Writer inner;
    inner.varint(1, m.reservation->expire);
    for (const Multiaddr& a : m.reservation->addresses) inner.bytes(2, a.toBytes());
    if (!m.reservation->voucher.empty()) inner.bytes(3, m.reservation->voucher);
    w.bytes(3, inner.data());
  }
  if (m.limit) writeLimit(w, 4, *m.limit);
  if (m.status) w.varint(5, static_cast<std::uint32_t>(*m.status));
  return w.take();
}

HopMessage decodeHopMessage(crypto::ByteView bytes) {
  HopMessage m;
  bool typed = false;
  pb::Reader r(bytes);
  while (auto f = r.next()) {
    switch (f->number) {
      case 1:
        if (f->asUint() > 2) throw FormatError("circuit relay hop message of an unknown type");
        m.type = static_cast<HopMessage::Type>(f->asUint());
        typed = true;
        break;
      case 2: m.peer = readPeer(f->asBytes()); break;
      case 3: m.reservation = readReservation(f->asBytes()); break;
      case 4: m.limit = readLimit(f->asBytes()); break;
      case 5: m.status = readStatus(*f); break;
      default: break;
    }
  }
  if (!typed) throw FormatError("circuit relay hop message without a type");
  return m;
}

crypto::Bytes encodeStopMessage(const StopMessage& m) {
  pb::Writer w;
  w.varint(1, static_cast<std::uint32_t>(m.type));
  if (m.peer) writePeer(w, 2, *m.peer);
  if (m.limit) writeLimit(w, 3, *m.limit);
  if (m.status) w.varint(4, static_cast<std::uint32_t>(*m.status));
  return w.take();
}

StopMessage decodeStopMessage(crypto::ByteView bytes) {
  StopMessage m;
  bool typed = false;
  pb::Reader r(bytes);
  while (auto f = r.next()) {
    switch (f->number) {
      case 1:
        if (f->asUint() > 1) throw FormatError("circuit relay stop message of an unknown type");
        m.type = static_cast<StopMessage::Type>(f->asUint());
        typed = true;
        break;
      case 2: m.peer = readPeer(f->asBytes()); break;
      case 3: m.limit = readLimit(f->asBytes()); break;
      case 4: m.status = readStatus(*f); break;
      default: break;
    }
  }
  if (!typed) throw FormatError("circuit relay stop message without a type");
  return m;
}

crypto::Bytes sealReservationVoucher(const ReservationVoucher& voucher, const KeyPair& relayKey) {
  pb::Writer payload;
  payload.bytes(1, voucher.relay.multihash());
  payload.bytes(2, voucher.peer.multihash());
  payload.varint(3, voucher.expiration);
  const crypto::Bytes type = voucherPayloadType();
  const crypto::Bytes64 signature = relayKey.sign(envelopeSigned(type, payload.data()));
  pb::Writer envelope;
  envelope.bytes(1, relayKey.publicKeyProto());
  envelope.bytes(2, type);
  envelope.bytes(3, payload.data());
  envelope.bytes(5, crypto::ByteView(signature.data(), signature.size()));
  return envelope.take();
}

std::optional<ReservationVoucher> openReservationVoucher(crypto::ByteView bytes) {
  try {
    crypto::ByteView key, type, payload, signature;
    pb::Reader r(bytes);
    while (auto f = r.next()) {
      if (f->number == 1) key = f->asBytes();
      if (f->number == 2) type = f->asBytes();
      if (f->number == 3) payload = f->asBytes();
      if (f->number == 5) signature = f->asBytes();
    }
    const crypto::Bytes expectedType = voucherPayloadType();
    if (!std::equal(type.begin(), type.end(), expectedType.begin(), expectedType.end())) return std::nullopt;
    const PublicKeyProto proto = PublicKeyProto::decode(key);
    if (proto.type != static_cast<std::uint64_t>(KeyType::ed25519) || proto.data.size() != 32) return std::nullopt;
    if (signature.size() != 64) return std::nullopt;
    if (!crypto::ed25519Verify(proto.data, envelopeSigned(type, payload), signature)) return std::nullopt;
    std::optional<PeerId> relay, peer;
    std::uint64_t expiration = 0;
    pb::Reader p(payload);
    while (auto f = p.next()) {
      if (f->number == 1) relay = PeerId::fromMultihash(f->asBytes());
      if (f->number == 2) peer = PeerId::fromMultihash(f->asBytes());
      if (f->number == 3) expiration = f->asUint();
    }
    if (!relay || !peer) return std::nullopt;
    // The key that signed is the relay's own.
    if (PeerId::fromEd25519PublicKey(proto.data) != *relay) return std::nullopt;
    return ReservationVoucher{*relay, *peer, expiration};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<Multiaddr> circuitAddressesOf(const PeerId& relay, const std::vector<Multiaddr>& relayAddresses) {
  std::vector<Multiaddr> out;
  for (const Multiaddr& a : relayAddresses) {
    if (a.isCircuit()) continue;
    const auto owner = a.peerId();
    if (owner && *owner != relay) continue;
    Multiaddr circuit = a.withPeerId(relay).encapsulate(Multiaddr::fromText("/p2p-circuit"));
    if (std::find(out.begin(), out.end(), circuit) == out.end()) out.push_back(std::move(circuit));
  }
  return out;
}

std::optional<CircuitAddressParts> circuitAddressParts(const Multiaddr& address) {
  const auto& c = address.components();
  const auto circuit = std::find_if(c.begin(), c.end(), [](const auto& x) { return x.protocol == "p2p-circuit"; });
  if (circuit == c.end() || circuit == c.begin()) return std::nullopt;
  const auto& before = *(circuit - 1);
  if (before.protocol != "p2p") return std::nullopt;
  const auto relay = PeerId::tryFromText(before.value);
  if (!relay) return std::nullopt;
  std::string relayText;
  for (auto it = c.begin(); it != circuit; ++it) relayText += "/" + it->protocol + "/" + it->value;
  std::optional<PeerId> target;
  const auto after = circuit + 1;
  if (after != c.end()) {
    if (after->protocol != "p2p" || after + 1 != c.end()) return std::nullopt;
    target = PeerId::tryFromText(after->value);
    if (!target) return std::nullopt;
  }
  return CircuitAddressParts{Multiaddr::fromText(relayText), *relay, target};
}

HeldReservation reservationOfAnswer(const HopMessage& answer, const PeerId& relay, const PeerId& self, DateTime now,
                                    const std::vector<Multiaddr>& known) {
  if (answer.type != HopMessage::Type::status) throw CircuitRelayError("the relay answered RESERVE out of turn");
  const CircuitStatus status = answer.status.value_or(CircuitStatus::unused);
  if (status != CircuitStatus::ok) throw CircuitRelayError("the relay refused: " + circuitStatusName(status));
  if (!answer.reservation) throw CircuitRelayError("the relay's answer holds no reservation");
  const CircuitReservationInfo& info = *answer.reservation;
  // The voucher is what proves the relay made this reservation for us:
  // without a good one the relay's word is not taken.
  const auto voucher = openReservationVoucher(info.voucher);
  if (!voucher) throw CircuitRelayError("the relay's voucher does not open under its key");
  if (voucher->relay != relay || voucher->peer != self || voucher->expiration != info.expire) {
    throw CircuitRelayError("the relay's voucher is for another reservation");
  }
  // An expiry is the relay's word too: one past what a date holds is no
  // reservation (and its microseconds would pass 64 bits).
  const std::optional<DateTime> expires =
      info.expire > static_cast<std::uint64_t>(DateTime::kOutsideMaxSeconds)
          ? std::nullopt
          : DateTime::fromOutsideSeconds(static_cast<std::int64_t>(info.expire), true);
  if (!expires) throw CircuitRelayError("the relay's reservation ends past the year 9999");
  if (expires->difference(now) <= Duration()) throw CircuitRelayError("the relay's reservation has lapsed already");
  const std::vector<Multiaddr>& relayAddresses = info.addresses.empty() ? known : info.addresses;
  return HeldReservation{relay, *expires, circuitAddressesOf(relay, relayAddresses), answer.limit};
}

namespace {

Future<void> sendMessage(const std::shared_ptr<Stream>& stream, crypto::Bytes body) {
  co_await stream->write(lengthPrefixed(body));
}

// The relayed stream as the channel the upgrade runs over, closed when the
// relay's limit is reached: its duration, or its bytes in either direction.
// The relay would cut the circuit there anyway; closing first means no
// frame is left half-sent in a connection the host still counts as open.
class LimitedChannel : public ByteChannel, public std::enable_shared_from_this<LimitedChannel> {
 public:
  LimitedChannel(std::shared_ptr<Stream> stream, BufferedReader& ahead, std::optional<CircuitLimit> limit)
      : inner_(streamChannel(stream)), ahead_(ahead.takeBuffered()), limit_(std::move(limit)) {}

  void arm() {
    if (!limit_ || !limit_->durationSeconds) return;
    const std::weak_ptr<LimitedChannel> weak = weak_from_this();
    timer_ = EventLoop::currentOrThrow().startTimer(Duration::seconds(*limit_->durationSeconds), [weak] {
      if (auto self = weak.lock()) {
        relayLogger().fine("Relayed connection closed: its time is up");
        self->close();
      }
    });
  }

  ~LimitedChannel() override { timer_.cancel(); }

  Future<std::optional<crypto::Bytes>> read() override {
    if (closed_) co_return std::nullopt;
    if (!ahead_.empty()) {
      crypto::Bytes first = std::exchange(ahead_, {});
      received_ += first.size();
      co_return first;
    }
    std::optional<crypto::Bytes> chunk = co_await inner_->read();
    if (chunk) {
      received_ += chunk->size();
      if (overLimit(received_)) {
        relayLogger().fine("Relayed connection closed: the relay's data limit was reached");
        close();
        co_return std::nullopt;
      }
    }
    co_return chunk;
  }

  Future<void> write(crypto::Bytes bytes) override {
    if (closed_) throw StreamResetError();
    if (overLimit(sent_ + bytes.size())) {
      relayLogger().fine("Relayed connection closed: a write would pass the relay's data limit");
      close();
      throw StreamResetError();
    }
    sent_ += bytes.size();
    co_await inner_->write(std::move(bytes));
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    inner_->close();
  }

 private:
  bool overLimit(std::uint64_t total) const { return limit_ && limit_->dataBytes && total > *limit_->dataBytes; }

  std::shared_ptr<ByteChannel> inner_;
  crypto::Bytes ahead_;
  std::optional<CircuitLimit> limit_;
  Timer timer_;
  std::uint64_t sent_ = 0;
  std::uint64_t received_ = 0;
  bool closed_ = false;
};

// What a relay's refusal of CONNECT tells of the way to the peer: no
// reservation, or a peer the relay could not reach, is no route; a refusal
// of ours (limits, permission) is a refusal.
DialFailure relayDialFailure(CircuitStatus status) {
  switch (status) {
    case CircuitStatus::noReservation:
    case CircuitStatus::connectionFailed: return DialFailure::noRoute;
    case CircuitStatus::permissionDenied:
    case CircuitStatus::resourceLimitExceeded:
    case CircuitStatus::reservationRefused: return DialFailure::refused;
    default: break;
  }
  return DialFailure::other;
}

}  // namespace

struct CircuitRelayClient::State : std::enable_shared_from_this<CircuitRelayClient::State> {
  State(Host& h, std::vector<Multiaddr> r, Settings s) : host(h), relays(std::move(r)), settings(s) {}

  struct Slot {
    std::optional<HeldReservation> held;
    Timer timer;
  };

  Host& host;
  std::vector<Multiaddr> relays;
  Settings settings;
  std::map<PeerId, Slot> slots;
  int attempts = 0;
  bool closed = false;
  // Whether reservations are sought (a host found publicly reachable needs
  // none).
  bool wanted = true;
  // While reservations wait for a verdict: each relay is kept connected
  // without one, so that a relay that serves AutoNAT can give it.
  bool connectOnly = false;
  // The relays start() read, by peer.
  std::vector<PeerId> known;
  std::shared_ptr<Transport> transport;
  StreamSubscription<ConnectionEvent> events;

  std::vector<Multiaddr> announced() const {
    std::vector<Multiaddr> out;
    for (const auto& [relay, slot] : slots) {
      if (!slot.held) continue;
      for (const Multiaddr& a : slot.held->circuitAddresses) out.push_back(a);
    }
    return out;
  }

  void publish() { host.setRelayAddresses(announced()); }

  // Every reservation dropped and its renewal stopped; the circuit
  // addresses are announced no more.
  void withdrawAll() {
    for (auto& [relay, slot] : slots) {
      slot.timer.cancel();
      slot.held.reset();
    }
    publish();
  }

  void schedule(const PeerId& relay, Duration delay) {
    if (!wanted && !connectOnly) return;
    Slot& slot = slots[relay];
    slot.timer.cancel();
    const std::weak_ptr<State> weak = weak_from_this();
    slot.timer = EventLoop::currentOrThrow().startTimer(delay, [weak, relay] {
      if (auto self = weak.lock(); self && !self->closed) unawaited(keep(self, relay));
    });
  }

  void lapse(const PeerId& relay, const char* why) {
    Slot& slot = slots[relay];
    if (!slot.held) return;
    relayLogger().info(std::string("Reservation on ") + relay.toText() + " ended: " + why);
    slot.held.reset();
    publish();
  }

  // Makes or renews the reservation on `relay`, and plans the next step:
  // the renewal before it lapses, or a retry.
  static Future<void> keep(std::shared_ptr<State> self, PeerId relay) {
    if (!self->wanted) {
      if (self->connectOnly) co_await connectTo(self, relay);
      co_return;
    }
    try {
      HeldReservation held = co_await reserveOnce(self, relay);
      if (self->closed || !self->wanted) co_return;
      const Duration remaining = held.expires.difference(EventLoop::currentOrThrow().wallNow());
      self->slots[relay].held = held;
      self->publish();
      const Duration margin = std::min(self->settings.renewMargin, Duration::microseconds(remaining.inMicroseconds() / 4));
      self->schedule(relay, remaining - margin);
    } catch (const std::exception& e) {
      if (self->closed || !self->wanted) co_return;
      relayLogger().warning("No reservation on " + relay.toText() + ": " + errorText(e));
      Slot& slot = self->slots[relay];
      const DateTime now = EventLoop::currentOrThrow().wallNow();
      if (slot.held && slot.held->expires.difference(now) <= self->settings.retryInterval) {
        // The old reservation lapses before the next try: it is announced no
        // more from its expiry.
        const Duration left = slot.held->expires.difference(now);
        const std::weak_ptr<State> weak = self;
        slot.timer = EventLoop::currentOrThrow().startTimer(left, [weak, relay] {
          auto s = weak.lock();
          if (!s || s->closed) return;
          s->lapse(relay, "it expired");
          unawaited(keep(s, relay));
        });
        co_return;
      }
      if (slot.held && slot.held->expires.difference(now) <= Duration()) self->lapse(relay, "it expired");
      self->schedule(relay, self->settings.retryInterval);
    }
  }

  // A connection to `relay` without a reservation, tried again at the
  // retry interval until one stands.
  static Future<void> connectTo(std::shared_ptr<State> self, PeerId relay) {
    try {
      co_await self->host.dial(relay, self->settings.requestTimeout);
    } catch (const std::exception& e) {
      if (self->closed || self->wanted || !self->connectOnly) co_return;
      relayLogger().fine("The relay " + relay.toText() + " is not reached yet: " + errorText(e));
      self->schedule(relay, self->settings.retryInterval);
    }
  }

  // Every reservation given up on the relays too: no renewal, and the
  // connection to each relay closed where nothing else uses it (no stream
  // open, no other protection), since a relay keeps a reservation while
  // its peer stays connected. A connection with streams closes once idle.
  void releaseRelays() {
    withdrawAll();
    for (const PeerId& relay : known) {
      host.connectionManager().unprotect(relay, "circuit-relay");
      if (host.connectionManager().isProtected(relay)) continue;
      for (const ConnectionInfo& c : host.connections(relay)) {
        if (c.streams == 0) host.closeConnection(c.id);
      }
    }
  }

  static Future<HeldReservation> reserveOnce(std::shared_ptr<State> self, PeerId relay) {
    ++self->attempts;
    std::vector<std::string> protocols{kCircuitHopProtocol};
    const std::shared_ptr<Stream> stream =
        co_await self->host.newStream(relay, std::move(protocols), self->settings.requestTimeout);
    HopMessage answer;
    try {
      HopMessage request;
      request.type = HopMessage::Type::reserve;
      co_await sendMessage(stream, encodeHopMessage(request));
      auto reader = std::make_shared<BufferedReader>(streamChannel(stream));
      Future<crypto::Bytes> reading = readLengthPrefixed(reader, kCircuitMaxMessage, "circuit relay answer");
      const crypto::Bytes body = co_await qm::timeout(std::move(reading), self->settings.requestTimeout);
      answer = decodeHopMessage(body);
      stream->close();
    } catch (...) {
      stream->reset();
      throw;
    }
    // The client (and with it the host) may have gone while the relay answered.
    if (self->closed) throw StateError("the relay client stopped");
    HeldReservation held = reservationOfAnswer(answer, relay, self->host.peerId(),
                                               EventLoop::currentOrThrow().wallNow(),
                                               self->host.peerStore().addresses(relay));
    relayLogger().info("Reservation on " + relay.toText() + " until " + held.expires.toIso8601String());
    co_return held;
  }

  // A relay's going away ends its reservation (a relay keeps one only while
  // the reserving peer stays connected); a new one is sought at once, and
  // then at the retry interval.
  void relayGone(const PeerId& relay) {
    if (closed || host.connectedness(relay) != Connectedness::notConnected) return;
    if (!wanted && connectOnly && std::find(known.begin(), known.end(), relay) != known.end()) {
      // Still waiting for a verdict the relay may give: back at once.
      schedule(relay, Duration());
      return;
    }
    if (!slots.contains(relay) || !slots[relay].held) return;
    lapse(relay, "the relay went away");
    schedule(relay, Duration());
  }

  // Incoming relayed connections: only from a relay this host holds a
  // reservation on, and only from the peer the relay names.
  static Future<void> acceptStop(std::weak_ptr<State> weak, std::shared_ptr<Stream> stream) {
    const auto self = weak.lock();
    if (!self) {
      stream->reset();
      co_return;
    }
    const PeerId relay = stream->remotePeer();
    try {
      auto reader = std::make_shared<BufferedReader>(streamChannel(stream));
      Future<crypto::Bytes> reading = readLengthPrefixed(reader, kCircuitMaxMessage, "circuit relay stop");
      const crypto::Bytes body = co_await qm::timeout(std::move(reading), self->settings.requestTimeout);
      const StopMessage request = decodeStopMessage(body);
      StopMessage answer;
      answer.type = StopMessage::Type::status;
      const auto slot = self->slots.find(relay);
      if (request.type != StopMessage::Type::connect || !request.peer) {
        answer.status = CircuitStatus::malformedMessage;
      } else if (self->closed || slot == self->slots.end() || !slot->second.held) {
        answer.status = CircuitStatus::permissionDenied;
      } else {
        answer.status = CircuitStatus::ok;
      }
      co_await sendMessage(stream, encodeStopMessage(answer));
      if (answer.status != CircuitStatus::ok) {
        stream->close();
        co_return;
      }
      const PeerId from = request.peer->id;
      auto channel = std::make_shared<LimitedChannel>(stream, *reader, request.limit);
      channel->arm();
      ChannelUpgrade how;
      how.identity = self->host.identity();
      how.direction = Direction::inbound;
      how.expected = from;
      how.remoteAddress = Multiaddr::fromText("/p2p/" + relay.toText() + "/p2p-circuit/p2p/" + from.toText());
      how.sink = self->host.connectionSink();
      how.idPrefix = "relayed-";
      how.limited = request.limit.has_value();
      const PeerId local = self->host.peerId();
      Future<std::shared_ptr<Connection>> upgrading = upgradeByteChannel(channel, local, std::move(how));
      std::shared_ptr<Connection> connection;
      try {
        connection = co_await qm::timeout(std::move(upgrading), self->settings.requestTimeout);
      } catch (...) {
        channel->close();
        throw;
      }
      if (self->closed) {
        connection->close();
        co_return;
      }
      self->host.adoptConnection(std::move(connection));
    } catch (const std::exception& e) {
      relayLogger().fine("Relayed connection from " + relay.toText() + " not taken: " + errorText(e));
      stream->reset();
    }
  }
};

namespace {

// Dials "…/p2p/<relay>/p2p-circuit/p2p/<target>": CONNECT on the relay's
// hop protocol, then the upgrade over the relayed stream.
class CircuitTransport : public Transport {
 public:
  explicit CircuitTransport(std::weak_ptr<CircuitRelayClient::State> state) : state_(std::move(state)) {}

  bool canListen(const Multiaddr&) const override { return false; }
  bool canDial(const Multiaddr& address) const override { return circuitAddressParts(address).has_value(); }
  Future<Multiaddr> listen(const Multiaddr& address, const PeerId&, std::weak_ptr<ConnectionSink>) override {
    throw StateError("a circuit address is not listened at: " + address.toText());
  }

  Future<std::shared_ptr<Connection>> dial(const Multiaddr& address, const PeerId& local, const PeerId& peer,
                                           std::weak_ptr<ConnectionSink> sink) override {
    return dialThrough(state_, address, local, peer, std::move(sink));
  }

  void closeListeners() override {}

 private:
  static Future<std::shared_ptr<Connection>> dialThrough(std::weak_ptr<CircuitRelayClient::State> weak,
                                                         Multiaddr address, PeerId local, PeerId peer,
                                                         std::weak_ptr<ConnectionSink> sink) {
    const auto self = weak.lock();
    if (!self) throw DialError("the relay client is gone");
    const auto parts = circuitAddressParts(address);
    if (!parts) throw DialError(address.toText() + " is not a circuit address");
    if (parts->target && *parts->target != peer) throw DialError(address.toText() + " is not an address of " + peer.toText());
    if (parts->relay == peer || parts->relay == local) throw DialError("a relay is not dialled through itself");
    // The relay's own address, when the circuit address carries one.
    if (parts->relayAddress.components().size() > 1) {
      self->host.peerStore().addAddress(parts->relay, parts->relayAddress, Duration::hours(1));
    }
    std::vector<std::string> protocols{kCircuitHopProtocol};
    HopMessage request;
    request.type = HopMessage::Type::connect;
    request.peer = CircuitPeer{peer, {}};
    // CONNECT goes with the stream's proposal: no round trip to the relay
    // before it.
    std::shared_ptr<Stream> stream;
    try {
      stream = co_await self->host.newStream(parts->relay, std::move(protocols), self->settings.requestTimeout, {},
                                             lengthPrefixed(encodeHopMessage(request)));
    } catch (const std::exception& e) {
      // The relay out of reach is no way to the peer.
      throw DialError("the relay " + parts->relay.toText() + " is not reached: " + errorText(e), DialFailure::noRoute);
    }
    try {
      auto reader = std::make_shared<BufferedReader>(streamChannel(stream));
      Future<crypto::Bytes> reading = readLengthPrefixed(reader, kCircuitMaxMessage, "circuit relay answer");
      const crypto::Bytes body = co_await qm::timeout(std::move(reading), self->settings.requestTimeout);
      const HopMessage answer = decodeHopMessage(body);
      if (self->closed) throw DialError("the relay client stopped");
      if (answer.type != HopMessage::Type::status) throw DialError("the relay answered CONNECT out of turn");
      const CircuitStatus status = answer.status.value_or(CircuitStatus::unused);
      if (status != CircuitStatus::ok) {
        throw DialError("the relay could not connect: " + circuitStatusName(status), relayDialFailure(status));
      }
      auto channel = std::make_shared<LimitedChannel>(stream, *reader, answer.limit);
      channel->arm();
      ChannelUpgrade how;
      how.identity = self->host.identity();
      how.direction = Direction::outbound;
      how.expected = peer;
      how.remoteAddress = parts->relayAddress.encapsulate(Multiaddr::fromText("/p2p-circuit")).withPeerId(peer);
      how.sink = std::move(sink);
      how.idPrefix = "relayed-";
      how.limited = answer.limit.has_value();
      Future<std::shared_ptr<Connection>> upgrading = upgradeByteChannel(channel, local, std::move(how));
      try {
        co_return co_await qm::timeout(std::move(upgrading), self->settings.requestTimeout);
      } catch (...) {
        channel->close();
        throw;
      }
    } catch (...) {
      stream->reset();
      throw;
    }
  }

  std::weak_ptr<CircuitRelayClient::State> state_;
};

}  // namespace

CircuitRelayClient::CircuitRelayClient(Host& host, std::vector<Multiaddr> relays)
    : CircuitRelayClient(host, std::move(relays), Settings{}) {}

CircuitRelayClient::CircuitRelayClient(Host& host, std::vector<Multiaddr> relays, Settings settings)
    : state_(std::make_shared<State>(host, std::move(relays), settings)) {
  state_->transport = std::make_shared<CircuitTransport>(state_);
  const std::weak_ptr<State> weak = state_;
  host.setHandler(kCircuitStopProtocol,
                  [weak](std::shared_ptr<Stream> stream) { unawaited(State::acceptStop(weak, std::move(stream))); });
  state_->events = host.connectionEvents().listen([weak](const ConnectionEvent& event) {
    if (event.kind != ConnectionEvent::Kind::closed) return;
    if (auto self = weak.lock()) self->relayGone(event.peer);
  });
}

CircuitRelayClient::~CircuitRelayClient() {
  state_->closed = true;
  state_->events.cancel();
  for (auto& [relay, slot] : state_->slots) slot.timer.cancel();
  state_->host.removeHandler(kCircuitStopProtocol);
  state_->host.setRelayAddresses({});
}

void CircuitRelayClient::start() {
  for (const Multiaddr& entry : state_->relays) {
    // A relay may be given as its circuit address ("…/p2p/<relay>/p2p-circuit").
    const auto circuit = circuitAddressParts(entry);
    const Multiaddr address = circuit ? circuit->relayAddress : entry;
    const auto relay = address.peerId();
    if (!relay) {
      relayLogger().warning("The relay address " + address.toText() + " names no peer; it is left out");
      continue;
    }
    if (address.components().size() > 1) {
      state_->host.peerStore().addAddress(*relay, address.withoutPeerId(), Duration::hours(24 * 365));
    }
    state_->host.connectionManager().protect(*relay, "circuit-relay");
    if (std::find(state_->known.begin(), state_->known.end(), *relay) == state_->known.end()) {
      state_->known.push_back(*relay);
    }
    state_->schedule(*relay, Duration());
  }
}

void CircuitRelayClient::setWanted(bool wanted) {
  if (state_->closed) return;
  if (wanted) {
    if (state_->wanted) return;
    state_->wanted = true;
    state_->connectOnly = false;
    relayLogger().info("Reservations are sought on the relays");
    for (const PeerId& relay : state_->known) {
      state_->host.connectionManager().protect(relay, "circuit-relay");
      state_->schedule(relay, Duration());
    }
    return;
  }
  if (!state_->wanted && !state_->connectOnly) return;
  state_->wanted = false;
  state_->connectOnly = false;
  relayLogger().info("Reservations are given up: this host is reachable without a relay");
  state_->releaseRelays();
}

void CircuitRelayClient::awaitVerdict() {
  if (!state_->wanted || state_->closed) return;
  state_->wanted = false;
  state_->connectOnly = true;
  relayLogger().info("Reservations wait for the first AutoNAT verdict: a host reachable without a relay needs none");
  state_->withdrawAll();
  for (const PeerId& relay : state_->known) state_->schedule(relay, Duration());
}

bool CircuitRelayClient::wanted() const { return state_->wanted; }
bool CircuitRelayClient::awaitingVerdict() const { return !state_->wanted && state_->connectOnly; }
std::vector<PeerId> CircuitRelayClient::relays() const { return state_->known; }

Future<HeldReservation> CircuitRelayClient::reserve(PeerId relay) { return State::reserveOnce(state_, std::move(relay)); }

std::vector<HeldReservation> CircuitRelayClient::reservations() const {
  std::vector<HeldReservation> out;
  for (const auto& [relay, slot] : state_->slots) {
    if (slot.held) out.push_back(*slot.held);
  }
  return out;
}

int CircuitRelayClient::reserveAttempts() const { return state_->attempts; }

std::shared_ptr<Transport> CircuitRelayClient::transport() const { return state_->transport; }

}  // namespace qm::p2p
