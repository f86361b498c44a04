/*
 * Exercises circuit relaying in three stages: message and voucher encoding on plain values, then
 * whole hosts on an in-memory network around a fake relay, then the same path over loopback TCP.
 * In the host tests a relay is started first, because the peers need its listen address. Peer "a"
 * reserves there, its circuit address is put in "b"'s peer store, and "b" dials through it. Time
 * is a virtual loop's, so a test advances the clock and then runs the loop to idle before it looks
 * at results. Keys come from fixed seeds, which keeps peer ids and signatures the same from run to
 * run.
 */
#include "platform/p2p/circuit_relay.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/p2p/memory_host_fixture.h"
#include "platform/p2p/p2p_errors.h"
#include "testing/fake_circuit_relay.h"

namespace qm::p2p {
namespace circuit_relay_test {

using qm::testing::FakeCircuitRelay;

TEST(CircuitRelayMessages, HopAndStopMessagesReadBackAsWritten) {
  const PeerId peer = seededKeyPair(7)->peerId();
  HopMessage hop;
  hop.type = HopMessage::Type::status;
  hop.status = CircuitStatus::ok;
  hop.peer = CircuitPeer{peer, {Multiaddr::fromText("/ip4/10.0.0.1/tcp/4001")}};
  // The voucher bytes 1, 2, 3 are no sealed voucher. Decoding must hand them back as they are;
  // opening a voucher is a separate step.
  hop.reservation = CircuitReservationInfo{1'900'000'000, {Multiaddr::fromText("/ip4/1.2.3.4/tcp/1")}, {1, 2, 3}};
  hop.limit = CircuitLimit{120, 131072};
  const HopMessage back = decodeHopMessage(encodeHopMessage(hop));
  EXPECT_EQ(back.type, HopMessage::Type::status);
  EXPECT_EQ(back.status, CircuitStatus::ok);
  EXPECT_EQ(back.peer->id, peer);
  EXPECT_EQ(back.peer->addresses, hop.peer->addresses);
  EXPECT_EQ(back.reservation->expire, 1'900'000'000u);
  EXPECT_EQ(back.reservation->addresses, hop.reservation->addresses);
  EXPECT_EQ(back.reservation->voucher, (crypto::Bytes{1, 2, 3}));
  EXPECT_EQ(back.limit, hop.limit);

  StopMessage stop;
  stop.type = StopMessage::Type::connect;
  stop.peer = CircuitPeer{peer, {}};
  // One half of the limit is left out on purpose. It must read back as absent and not as zero,
  // which the whole-struct comparison below would notice.
  stop.limit = CircuitLimit{std::nullopt, 4096};
  const StopMessage stopBack = decodeStopMessage(encodeStopMessage(stop));
  EXPECT_EQ(stopBack.type, StopMessage::Type::connect);
  EXPECT_EQ(stopBack.peer->id, peer);
  EXPECT_EQ(stopBack.limit, stop.limit);
  EXPECT_FALSE(stopBack.status.has_value());

  // A message without a type, or of a type past the last, does not read.
  EXPECT_THROW(decodeHopMessage(crypto::Bytes{}), FormatError);
  // 0x08 is the protobuf tag of field 1 as a varint (1 << 3 | 0), and the byte behind it is the
  // type. Hop types end at 2 and stop types at 1, so 3 and 2 are the first values past each.
  EXPECT_THROW(decodeHopMessage(crypto::Bytes{0x08, 0x03}), FormatError);
  EXPECT_THROW(decodeStopMessage(crypto::Bytes{0x08, 0x02}), FormatError);
}

// What a js-libp2p relay seals for the relay key of seed 1, the peer of
// seed 2 and that expiry: the payload type is the code's two bytes (03 02),
// not its varint. It opens here, and this side seals the same bytes.
TEST(CircuitRelayMessages, VoucherIsTheOneTheReferenceRelaySeals) {
  const crypto::Bytes reference = crypto::fromHex(
      "0a24080112208a88e3dd7409f195fd52db2d3cba5d72ca6709bf1d94121bf3748801b40f6f5c120203021a560a260024080112208a"
      "88e3dd7409f195fd52db2d3cba5d72ca6709bf1d94121bf3748801b40f6f5c12260024080112208139770ea87d175f56a35466c34c"
      "7ecccb8d8a91b4ee37a25df60f5b8fc9b3941880e6fe89072a402f78fdeb414eba5b2e1f2970937b919a9d7d27d65d66bcf4a385dd"
      "9e760eb3e1e31e3af6da6b55b0cd7114c0c14ba21486a9aebeed000400f7602c744fd80304");
  const auto relayKey = seededKeyPair(1);
  const ReservationVoucher voucher{relayKey->peerId(), seededKeyPair(2)->peerId(), 1'900'000'000};
  EXPECT_EQ(openReservationVoucher(reference), voucher);
  // Comparing whole envelopes relies on sealing being deterministic. A signature with fresh
  // randomness, or fields written in another order, would still open but fail here.
  EXPECT_EQ(sealReservationVoucher(voucher, *relayKey), reference);
}

TEST(CircuitRelayMessages, VoucherOpensOnlyUnderTheRelaysOwnKey) {
  const auto relayKey = seededKeyPair(1);
  const auto otherKey = seededKeyPair(9);
  const ReservationVoucher voucher{relayKey->peerId(), seededKeyPair(2)->peerId(), 1'900'000'000};
  const crypto::Bytes good = sealReservationVoucher(voucher, *relayKey);
  // The unchanged envelope has to open first; otherwise the refusals below could come from a
  // broken seal and prove nothing about the changes.
  ASSERT_EQ(openReservationVoucher(good), voucher);

  crypto::Bytes flipped = good;
  flipped[flipped.size() - 1] ^= 0x01;  // in the signature
  crypto::Bytes payloadChanged = good;
  // A 64-byte signature behind a tag and a length byte takes the last 66 bytes, so size - 70 falls
  // four bytes before that field begins.
  payloadChanged[payloadChanged.size() - 70] ^= 0x01;  // in the payload, before the signature field
  struct Case {
    const char* name;
    crypto::Bytes envelope;
  };
  // In the third row the signature itself is valid, but it is made by seed 9 while the voucher
  // names seed 1's peer as the relay. Opening must therefore compare the signer with the named
  // relay besides checking the signature.
  const Case cases[] = {
      {"signature changed", flipped},
      {"payload changed", payloadChanged},
      {"signed by a key that is not the named relay's", sealReservationVoucher(voucher, *otherKey)},
      {"empty", {}},
      {"not a protobuf", {0xFF, 0xFF, 0xFF}},
  };
  // A row is counted after its checks, so the comparison behind the loop fails if a later edit
  // skips rows with a continue or break.
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Malformed bytes and bad signatures both come back as an empty optional. An exception for
    // either would escape the loop and fail the test.
    EXPECT_FALSE(openReservationVoucher(c.envelope).has_value());
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

// A relay's answer to RESERVE gives a reservation only with its own voucher
// for it and an expiry that is still to come and a date at all: one past
// the year 9999 (which once overflowed the microseconds of a date) is the
// relay's fault like any other.
TEST(CircuitRelayMessages, AReservationAnswerIsTakenOnlyWithItsVoucherAndATimeToCome) {
  const auto relayKey = seededKeyPair(1);
  const PeerId relay = relayKey->peerId();
  const PeerId self = seededKeyPair(2)->peerId();
  // The clock stands at 1'700'000'000 seconds, written in microseconds. An expiry of 1'900'000'000
  // is thus 200 million seconds ahead, and one of 1000 is long past.
  const DateTime now = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000, true);
  const std::vector<Multiaddr> known = {Multiaddr::fromText("/ip4/192.0.2.1/tcp/4001")};
  // The answer's expiry and the voucher are passed separately so that a row can make them
  // disagree. A voucher given here is sealed with the relay's real key, so those rows are judged
  // on what the voucher says and not on its signature. Without one, the reservation is still
  // present but its voucher bytes are empty.
  auto answerOf = [&](std::uint64_t expire, std::optional<ReservationVoucher> voucher, CircuitStatus status,
                      std::vector<Multiaddr> addresses) {
    HopMessage m;
    m.type = HopMessage::Type::status;
    m.status = status;
    CircuitReservationInfo info{expire, std::move(addresses), {}};
    if (voucher) info.voucher = sealReservationVoucher(*voucher, *relayKey);
    m.reservation = info;
    return m;
  };
  auto honest = [&](std::uint64_t expire) { return ReservationVoucher{relay, self, expire}; };
  const Multiaddr told = Multiaddr::fromText("/ip4/1.2.3.4/tcp/1");
  struct Case {
    const char* name;
    HopMessage answer;
    std::optional<std::string> refusal;  // the CircuitRelayError's text, or none for a reservation
    std::optional<Multiaddr> announcedAt;
  };
  // Everything but the type is that of a good answer, so the refusal can come from nothing else.
  // The next message likewise lacks just its reservation.
  HopMessage outOfTurn = answerOf(1'900'000'000, honest(1'900'000'000), CircuitStatus::ok, {told});
  outOfTurn.type = HopMessage::Type::connect;
  HopMessage none = answerOf(1'900'000'000, honest(1'900'000'000), CircuitStatus::ok, {told});
  none.reservation.reset();
  // 2^63 + 5 does not fit a signed 64-bit integer; cast to one it turns negative and would look
  // like a time long past. The row expects "past the year 9999", so the bound has to be tested on
  // the unsigned seconds before any conversion.
  const std::uint64_t past63Bits = (std::uint64_t{1} << 63) + 5;
  // 253402300799 is 9999-12-31 23:59:59 UTC, the last second accepted, and one more is refused. In
  // the second row the relay gives no addresses, so the reservation falls back to the ones already
  // known for it.
  const Case cases[] = {
      {"a good one at the addresses it gives", answerOf(1'900'000'000, honest(1'900'000'000), CircuitStatus::ok, {told}),
       std::nullopt, told},
      {"a good one at the relay's known addresses", answerOf(1'900'000'000, honest(1'900'000'000), CircuitStatus::ok, {}),
       std::nullopt, known[0]},
      {"until the last second of 9999", answerOf(253402300799, honest(253402300799), CircuitStatus::ok, {told}),
       std::nullopt, told},
      {"in the year 10000", answerOf(253402300800, honest(253402300800), CircuitStatus::ok, {told}),
       std::string("past the year 9999"), std::nullopt},
      {"past 63 bits of seconds", answerOf(past63Bits, honest(past63Bits), CircuitStatus::ok, {told}),
       std::string("past the year 9999"), std::nullopt},
      {"lapsed already", answerOf(1000, honest(1000), CircuitStatus::ok, {told}), std::string("lapsed already"),
       std::nullopt},
      {"refused", answerOf(1'900'000'000, std::nullopt, CircuitStatus::reservationRefused, {}),
       std::string("RESERVATION_REFUSED"), std::nullopt},
      {"out of turn", outOfTurn, std::string("out of turn"), std::nullopt},
      {"without a reservation", none, std::string("holds no reservation"), std::nullopt},
      {"without a voucher", answerOf(1'900'000'000, std::nullopt, CircuitStatus::ok, {told}),
       std::string("does not open"), std::nullopt},
      {"a voucher of another expiry", answerOf(1'900'000'000, honest(1'900'000'001), CircuitStatus::ok, {told}),
       std::string("another reservation"), std::nullopt},
  };
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refusal) {
      try {
        (void)reservationOfAnswer(c.answer, relay, self, now, known);
        // Reached when a bad answer was accepted. It records the failure without leaving the loop,
        // so the remaining rows still run.
        ADD_FAILURE() << "taken";
      } catch (const CircuitRelayError& e) {
        // Matching the text makes sure the row was refused for its own reason. A lapsed answer
        // refused for its voucher would fail here.
        EXPECT_NE(std::string(e.what()).find(*c.refusal), std::string::npos) << e.what();
      }
    } else {
      const HeldReservation held = reservationOfAnswer(c.answer, relay, self, now, known);
      EXPECT_EQ(held.relay, relay);
      // Seconds become microseconds: 1'900'000'000 gives 1'900'000'000'000'000. Even the last
      // second of 9999 times a million stays well inside 63 bits, so the product cannot overflow
      // for the accepted rows.
      EXPECT_EQ(held.expires, DateTime::fromMicrosecondsSinceEpoch(
                                  static_cast<std::int64_t>(c.answer.reservation->expire) * 1000000, true));
      ASSERT_EQ(held.circuitAddresses.size(), 1u);
      EXPECT_EQ(held.circuitAddresses[0], c.announcedAt->withPeerId(relay).encapsulate(Multiaddr::fromText("/p2p-circuit")));
    }
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

TEST(CircuitRelayMessages, CircuitAddressesAndTheirParts) {
  const PeerId relay = seededKeyPair(1)->peerId();
  const PeerId target = seededKeyPair(2)->peerId();
  // The first input lacks the relay's id and gets it appended, which makes it equal to the second.
  // The third ends in the target's id, so it does not belong to this relay and is dropped.
  const std::vector<Multiaddr> announced =
      circuitAddressesOf(relay, {Multiaddr::fromText("/ip4/1.2.3.4/tcp/4001"),
                                 Multiaddr::fromText("/ip4/1.2.3.4/tcp/4001/p2p/" + relay.toText()),
                                 Multiaddr::fromText("/ip4/5.6.7.8/tcp/1/p2p/" + target.toText())});
  // The same address twice is announced once; another peer's is not taken.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].toText(), "/ip4/1.2.3.4/tcp/4001/p2p/" + relay.toText() + "/p2p-circuit");

  // An announced address stops at the circuit marker. Appending the target's id gives the dialable
  // form, relay address/p2p-circuit/p2p/<target>, which is then split at the marker.
  const auto parts = circuitAddressParts(announced[0].withPeerId(target));
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->relay, relay);
  EXPECT_EQ(parts->target, target);
  EXPECT_EQ(parts->relayAddress.toText(), "/ip4/1.2.3.4/tcp/4001/p2p/" + relay.toText());
  EXPECT_FALSE(circuitAddressParts(Multiaddr::fromText("/ip4/1.2.3.4/tcp/4001")).has_value());
  // The marker alone is not enough: with no relay id before it and no target behind it there is
  // nobody to ask and nobody to reach.
  EXPECT_FALSE(circuitAddressParts(Multiaddr::fromText("/ip4/1.2.3.4/tcp/4001/p2p-circuit")).has_value());
}

// A relay (seed 1) and two peers that use it: "a" (seed 2) reserves on it;
// "b" (seed 3) dials "a" through it.
class CircuitRelayHosts : public MemoryHostFixture {
 protected:
  // A relay afresh: the peers and any earlier relay go first.
  void startRelay(FakeCircuitRelay::Settings settings = {}) {
    // Table tests call this once a row with the same seeds, so the previous row's hosts must be
    // gone before new ones take their identities. It also keeps the old relay from outliving the
    // host it was built on.
    dropAll();
    relayKey = seededKeyPair(1);
    HostOptions options = memoryHostOptions(*network, 1);
    options.add(IdentifyOption{"relay"});
    relayHost = std::make_unique<Host>(std::move(options));
    run(relayHost->start());
    relay = std::make_unique<FakeCircuitRelay>(*relayHost, *relayKey, settings);
  }

  // Needs a started relay host: at(0) throws if there is no listen address yet.
  Multiaddr relayAddress() const { return relayHost->listenAddresses().at(0).withPeerId(relayHost->peerId()); }

  // Starts a peer and lets its background work finish, so callers can check reservations right
  // after the call. With an empty relay list the peer reserves nowhere but can still dial through
  // a relay.
  std::unique_ptr<Host> relayedHost(std::uint8_t seed, std::vector<Multiaddr> relays) {
    HostOptions options = memoryHostOptions(*network, seed);
    options.add(IdentifyOption{"peer"}).add(CircuitRelayOption{true, std::move(relays)});
    auto host = std::make_unique<Host>(std::move(options));
    run(host->start());
    loop->runUntilIdle();
    return host;
  }

  // Reads both the relay host and "a", so both must exist when it is called. The result is relay
  // address/p2p/<relay>/p2p-circuit/p2p/<a>.
  Multiaddr circuitOfA() const {
    return relayAddress().encapsulate(Multiaddr::fromText("/p2p-circuit")).withPeerId(a->peerId());
  }

  static bool hasCircuit(const std::vector<Multiaddr>& addresses) {
    return std::any_of(addresses.begin(), addresses.end(), [](const Multiaddr& m) { return m.isCircuit(); });
  }

  // An echo on "/echo/1", run on limited connections unless told otherwise.
  static void serveEcho(Host& host, bool onLimited = true) {
    // The qualification is needed: inside the class the plain name finds this member and hides the
    // namespace's function of the same name.
    p2p::serveEcho(host, "/echo/1", StreamHandlerOptions{.runOnLimitedConnection = onLimited});
  }

  // The opener's consent to a limited connection. The handler's consent is given separately, and a
  // stream on such a connection needs both.
  static constexpr StreamOptions kOnLimited{.runOnLimitedConnection = true};

  // The parameters are taken by value because the coroutine outlives the call expression;
  // references to a caller's temporaries would dangle after the first suspension.
  static Future<std::string> roundTrip(std::shared_ptr<Stream> stream, std::string text) {
    co_await stream->write(textBytes(text));
    std::string echoed;
    // An echo may arrive in pieces, so reading goes on until as many bytes are back as were sent:
    // "small" arriving as two and three bytes takes two reads. An empty chunk is the end of the
    // stream and breaks the loop, so a short echo fails the caller's comparison instead of reading
    // on.
    while (echoed.size() < text.size()) {
      const crypto::Bytes chunk = co_await stream->read(1 << 16);
      if (chunk.empty()) break;
      echoed += bytesText(chunk);
    }
    co_return echoed;
  }

  // Users go before what they use: the peers first, then the relay, then the host it runs on.
  // Calling it with some of them already gone does no harm, as resetting an empty pointer does
  // nothing.
  void dropAll() {
    b.reset();
    a.reset();
    relay.reset();
    relayHost.reset();
  }

  // This body runs before the base fixture is torn down, so the hosts end while the loop and
  // network they use still exist.
  ~CircuitRelayHosts() override { dropAll(); }

  std::shared_ptr<KeyPair> relayKey;
  std::unique_ptr<Host> relayHost;
  std::unique_ptr<FakeCircuitRelay> relay;
  std::unique_ptr<Host> a;
  std::unique_ptr<Host> b;
};

TEST_F(CircuitRelayHosts, ReservationIsAnnouncedAndPushedToConnectedPeers) {
  startRelay();
  b = relayedHost(3, {});
  a = relayedHost(2, {});
  // b knows a directly before a reserves, so it learns the circuit address
  // only through a's identify push.
  introduce(*b, *a);
  run(b->dial(a->peerId(), Duration::seconds(5)));
  loop->runUntilIdle();
  EXPECT_FALSE(hasCircuit(b->peerStore().addresses(a->peerId())));

  // Resetting first matters: plain assignment would start the new host while the old one with the
  // same seed was still alive. The same seed gives the same peer id, so b's record of "a" carries
  // over.
  a.reset();
  a = relayedHost(2, {relayAddress()});
  introduce(*b, *a);
  run(b->dial(a->peerId(), Duration::seconds(5)));
  loop->runUntilIdle();
  ASSERT_EQ(a->relayClient()->reservations().size(), 1u);
  EXPECT_EQ(relay->reservationsMade(), 1);
  const std::vector<Multiaddr> announced = a->addresses();
  // What "a" announces ends at the circuit marker, without its own id behind it, unlike the
  // address circuitOfA builds for dialling.
  const Multiaddr circuit = relayAddress().encapsulate(Multiaddr::fromText("/p2p-circuit"));
  EXPECT_NE(std::find(announced.begin(), announced.end(), circuit), announced.end());
  EXPECT_TRUE(hasCircuit(b->peerStore().addresses(a->peerId())));
}

TEST_F(CircuitRelayHosts, RelayGivenAsItsCircuitAddressIsReservedOn) {
  startRelay();
  // The address already ends in the circuit marker. The client must find the relay in the part
  // before it and not try to reach the relay through itself.
  a = relayedHost(2, {relayAddress().encapsulate(Multiaddr::fromText("/p2p-circuit"))});
  EXPECT_EQ(relay->reservationsMade(), 1);
  ASSERT_EQ(a->relayClient()->reservations().size(), 1u);
  EXPECT_EQ(a->relayClient()->reservations()[0].relay, relayHost->peerId());
}

TEST_F(CircuitRelayHosts, ReservationIsRenewedBeforeItLapsesAndWithdrawnWhenItDoes) {
  startRelay();  // reservations of one hour; renewed five minutes before
  a = relayedHost(2, {relayAddress()});
  ASSERT_EQ(relay->reservationsMade(), 1);
  const DateTime firstExpiry = a->relayClient()->reservations().at(0).expires;

  struct Step {
    Duration advance;
    int made;
    bool refuseFromHere;
    bool announced;
  };
  // The steps add up to 54, 56, 110, 112, 114 and 116 minutes. The first reservation would lapse
  // at 60; its renewal at 55 runs to 115, so the next renewal falls due at 110 and meets the
  // refusal.
  const Step steps[] = {
      {Duration::minutes(54), 1, false, true},  // before the renewal: the first one
      {Duration::minutes(2), 2, false, true},   // at 55 minutes: renewed
      {Duration::minutes(54), 2, true, true},   // at 110 the relay refuses the renewal
      {Duration::minutes(2), 2, false, true},   // retried, refused; the renewed one still holds
      {Duration::minutes(2), 2, false, true},   // 114 minutes from the start
      {Duration::minutes(2), 2, false, false},  // past its expiry (115): withdrawn
  };
  int rows = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(rows);
    // Set before the clock moves, so the renewal due within this step already finds the relay
    // refusing. Later rows say false but do not lift the refusal.
    if (s.refuseFromHere) {
      FakeCircuitRelay::Settings refusing;
      refusing.refuseReservations = true;
      relay->setSettings(refusing);
    }
    loop->advance(s.advance);
    loop->runUntilIdle();
    EXPECT_EQ(relay->reservationsMade(), s.made);
    EXPECT_EQ(hasCircuit(a->addresses()), s.announced);
    EXPECT_EQ(a->relayClient()->reservations().size(), s.announced ? 1u : 0u);
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(steps)));
  // Three attempts are accounted for: the first, the renewal at 55 minutes and the refused one at
  // 110. A fourth shows that the client kept trying.
  EXPECT_GT(a->relayClient()->reserveAttempts(), 3);  // retried while refused
  // The first expiry has passed by now, so the circuit address still announced after 60 minutes
  // rested on the renewed reservation.
  EXPECT_LT(firstExpiry, loop->wallNow());
}

TEST_F(CircuitRelayHosts, BadVoucherIsRefused) {
  struct Case {
    const char* name;
    FakeCircuitRelay::Voucher voucher;
  };
  const Case cases[] = {
      {"signed by another key", FakeCircuitRelay::Voucher::signedByAnother},
      {"for another peer", FakeCircuitRelay::Voucher::forAnotherPeer},
      {"of another expiry", FakeCircuitRelay::Voucher::otherExpiry},
      {"none", FakeCircuitRelay::Voucher::none},
  };
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCircuitRelay::Settings settings;
    settings.voucher = c.voucher;
    startRelay(settings);
    a = relayedHost(2, {relayAddress()});
    // The relay counts the reservation as made, since from its side nothing went wrong. It is "a"
    // that rejects the voucher, and so it holds and announces nothing.
    EXPECT_EQ(relay->reservationsMade(), 1);
    EXPECT_TRUE(a->relayClient()->reservations().empty());
    EXPECT_FALSE(hasCircuit(a->addresses()));
    // The attempt at start failed in the background without failing the host. Asking directly
    // brings the error out to the caller.
    EXPECT_THROW(run(a->relayClient()->reserve(relayHost->peerId())), CircuitRelayError);
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

TEST_F(CircuitRelayHosts, ConnectThroughTheRelayInTheProtocolsOrder) {
  startRelay();
  a = relayedHost(2, {relayAddress()});
  b = relayedHost(3, {});
  serveEcho(*a);
  b->peerStore().addAddress(a->peerId(), circuitOfA(), Duration::hours(1));
  // No connection to "a" exists yet, so opening the stream first dials the circuit address from
  // the peer store.
  const std::shared_ptr<Stream> stream = run(b->newStream(a->peerId(), {"/echo/1"}, Duration::seconds(10), kOnLimited));
  EXPECT_EQ(run(roundTrip(stream, "a small frame")), "a small frame");

  // The relay's log names a peer by the last six characters of its id.
  const std::string ia = a->peerId().toText().substr(a->peerId().toText().size() - 6);
  const std::string ib = b->peerId().toText().substr(b->peerId().toText().size() - 6);
  // The order matters: "b" gets its OK after "a" has accepted the stop request. An earlier OK
  // would let "b" begin its handshake on a circuit that "a" might still refuse.
  const std::vector<std::string> expected = {
      "hop RESERVE " + ia,          "hop STATUS OK to " + ia,      "hop CONNECT " + ib + " to " + ia,
      "stop CONNECT to " + ia,      "stop STATUS OK from " + ia,  "hop STATUS OK to " + ib,
  };
  EXPECT_EQ(relay->log(), expected);

  // Both ends see one limited connection, authenticated end to end.
  const auto fromB = b->connections(a->peerId());
  ASSERT_EQ(fromB.size(), 1u);
  EXPECT_TRUE(fromB[0].limited);
  EXPECT_TRUE(fromB[0].remoteAddress.isCircuit());
  EXPECT_EQ(b->connectedness(a->peerId()), Connectedness::limited);
  const auto fromA = a->connections(b->peerId());
  ASSERT_EQ(fromA.size(), 1u);
  // "a" dialled the relay itself, yet the relayed connection counts as inbound because "b" asked
  // for it.
  EXPECT_EQ(fromA[0].direction, Direction::inbound);
  EXPECT_TRUE(fromA[0].limited);
}

TEST_F(CircuitRelayHosts, LimitedConnectionCarriesOnlyProtocolsThatOptIn) {
  enum class Outcome { echoed, refusedHere, refusedThere };
  struct Case {
    const char* name;
    bool limited;
    bool handlerOptsIn;
    bool streamOptsIn;
    Outcome outcome;
  };
  const Case cases[] = {
      {"limited, both opt in", true, true, true, Outcome::echoed},
      {"limited, the opener does not opt in", true, true, false, Outcome::refusedHere},
      {"limited, the handler does not opt in", true, false, true, Outcome::refusedThere},
      {"limited, neither opts in", true, false, false, Outcome::refusedHere},
      {"relay without limits, neither opts in", false, false, false, Outcome::echoed},
  };
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCircuitRelay::Settings settings;
    // Without limits from the relay the connection counts as an ordinary one, and neither side's
    // opt-in is consulted.
    if (!c.limited) settings.limit = std::nullopt;
    startRelay(settings);
    a = relayedHost(2, {relayAddress()});
    b = relayedHost(3, {});
    serveEcho(*a, c.handlerOptsIn);
    b->peerStore().addAddress(a->peerId(), circuitOfA(), Duration::hours(1));
    // Dialled apart from the stream, so that a refusal below concerns the stream alone and the
    // connection is there to be checked afterwards.
    run(b->dial(a->peerId(), Duration::seconds(10)));
    loop->runUntilIdle();
    EXPECT_EQ(b->connectedness(a->peerId()), c.limited ? Connectedness::limited : Connectedness::connected);
    const Future<std::shared_ptr<Stream>> opening =
        b->newStream(a->peerId(), {"/echo/1"}, Duration::seconds(10), StreamOptions{c.streamOptsIn});
    loop->runUntilIdle();
    switch (c.outcome) {
      case Outcome::echoed:
        EXPECT_EQ(run(roundTrip(run(opening), "small")), "small");
        break;
      // The opener's side refuses before asking the other, which is why the row where neither opts
      // in ends here too. A refusal by the handler's side shows up as an unsupported protocol
      // instead.
      case Outcome::refusedHere:
        EXPECT_THROW(run(opening), DialError);
        break;
      case Outcome::refusedThere:
        EXPECT_THROW(run(opening), ProtocolNotSupportedError);
        break;
    }
    // Identify and ping are small frames: they run over either.
    EXPECT_FALSE(b->peerStore().protocols(a->peerId()).empty());
    // Qualified because a plain Stream in this namespace is the network stream and not the
    // sequence of results meant here.
    qm::Stream<PingResult> rounds = b->ping(a->peerId());
    const auto first = run(nextItem(rounds));
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->roundTrip.has_value());
    // The connection outlives a refused stream.
    EXPECT_EQ(b->connections(a->peerId()).size(), 1u);
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

TEST_F(CircuitRelayHosts, DialWithoutReservationFails) {
  startRelay();
  a = relayedHost(2, {});
  b = relayedHost(3, {});
  b->peerStore().addAddress(a->peerId(), circuitOfA(), Duration::hours(1));
  EXPECT_THROW(run(b->dial(a->peerId(), Duration::seconds(10))), DialError);
  // The relay's last entry shows that the dial failed on its answer and not on the timeout.
  EXPECT_EQ(relay->log().back(), "hop STATUS NO_RESERVATION to " +
                                     b->peerId().toText().substr(b->peerId().toText().size() - 6));
}

TEST_F(CircuitRelayHosts, StopFromARelayWithoutReservationIsDenied) {
  startRelay();
  a = relayedHost(2, {});
  b = relayedHost(3, {});
  introduce(*b, *a);
  // "b" plays the relay by hand, speaking the stop protocol straight to "a", which holds no
  // reservation with it.
  const std::shared_ptr<Stream> stop = run(b->newStream(a->peerId(), {kCircuitStopProtocol}, Duration::seconds(5)));
  StopMessage connect;
  connect.type = StopMessage::Type::connect;
  connect.peer = CircuitPeer{seededKeyPair(4)->peerId(), {}};
  run(stop->write(lengthPrefixed(encodeStopMessage(connect))));
  auto reader = std::make_shared<BufferedReader>(streamChannel(stop));
  const StopMessage answer =
      decodeStopMessage(run(readLengthPrefixed(reader, kCircuitMaxMessage, "stop answer")));
  EXPECT_EQ(answer.status, CircuitStatus::permissionDenied);
  // The request named seed 4's peer, so a second connection here would mean that "a" had accepted
  // it despite the refusal.
  EXPECT_EQ(a->connections().size(), 1u);  // only b's own
}

TEST_F(CircuitRelayHosts, RelayedConnectionEndsAtTheRelaysLimits) {
  struct Case {
    const char* name;
    CircuitLimit limit;
    std::size_t frame;
    Duration wait;
  };
  // The first row sends 20000 bytes against a limit of 16384 and needs no waiting. The second
  // stays small and lets 121 seconds pass against a limit of 120.
  const Case cases[] = {
      {"data: a frame past the limit", CircuitLimit{std::nullopt, 16384}, 20000, Duration()},
      {"duration: two minutes", CircuitLimit{120, std::nullopt}, 100, Duration::seconds(121)},
  };
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCircuitRelay::Settings settings;
    settings.limit = c.limit;
    startRelay(settings);
    a = relayedHost(2, {relayAddress()});
    b = relayedHost(3, {});
    serveEcho(*a);
    b->peerStore().addAddress(a->peerId(), circuitOfA(), Duration::hours(1));
    const std::shared_ptr<Stream> stream = run(b->newStream(a->peerId(), {"/echo/1"}, Duration::seconds(10), kOnLimited));
    // Small frames pass.
    EXPECT_EQ(run(roundTrip(stream, "ping")), "ping");
    // A zero wait marks the data row, where the write itself must fail with a reset.
    if (c.wait > Duration()) {
      loop->advance(c.wait);
      loop->runUntilIdle();
    } else {
      EXPECT_THROW(run(stream->write(bytePattern(c.frame, 1))), StreamResetError);
      loop->runUntilIdle();
    }
    EXPECT_EQ(b->connectedness(a->peerId()), Connectedness::notConnected);
    EXPECT_TRUE(b->connections(a->peerId()).empty());
    // A row without a data limit compares with the largest 64-bit value, so there the check holds
    // whatever was carried.
    EXPECT_LE(relay->bytesForward(), c.limit.dataBytes.value_or(UINT64_MAX));
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

TEST_F(CircuitRelayHosts, ReservationIsMadeAgainWhenTheRelayGoesAway) {
  startRelay();
  a = relayedHost(2, {relayAddress()});
  ASSERT_EQ(relay->reservationsMade(), 1);
  std::vector<std::size_t> announcedCircuits;
  a->hangUp(relayHost->peerId());
  // The reservation ends with the connection, and is sought again at once.
  loop->runUntilIdle();
  EXPECT_EQ(relay->reservationsMade(), 2);
  EXPECT_EQ(a->relayClient()->reservations().size(), 1u);
  EXPECT_TRUE(hasCircuit(a->addresses()));

  // A relay that is gone for good: the reservation is withdrawn, and tried
  // again at the retry interval.
  relay.reset();
  // The relay was reset just before, so it does not outlive the host it serves on.
  relayHost.reset();
  loop->runUntilIdle();
  EXPECT_TRUE(a->relayClient()->reservations().empty());
  EXPECT_FALSE(hasCircuit(a->addresses()));
  // Taken after the loop is idle, so attempts made at once on losing the relay are already in it.
  // A higher count later can come only from a retry on the timer.
  const int attempts = a->relayClient()->reserveAttempts();
  loop->advance(Duration::seconds(31));
  loop->runUntilIdle();
  EXPECT_GT(a->relayClient()->reserveAttempts(), attempts);
}

}  // namespace circuit_relay_test
}  // namespace qm::p2p

namespace qm::p2p {
namespace circuit_relay_test {

// The same road over loopback TCP sockets: a relay without limits gives a
// connection that is not limited, and a large echo passes whole.
TEST(CircuitRelayTcp, EchoThroughARelayOverLoopbackSockets) {
  // Declared first and so destroyed last, after the hosts that run on it.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  const auto relayKey = seededKeyPair(1);
  Host relayHost{tcpHostOptions(relayKey, std::string("relay"))};
  loop->runUntilComplete(relayHost.start());
  FakeCircuitRelay::Settings unlimited;
  unlimited.limit = std::nullopt;
  FakeCircuitRelay relay(relayHost, *relayKey, unlimited);
  const Multiaddr relayAddress = relayHost.listenAddresses().at(0).withPeerId(relayHost.peerId());

  HostOptions aOptions = tcpHostOptions(seededKeyPair(2), std::string("a"));
  aOptions.add(CircuitRelayOption{true, {relayAddress}});
  Host a{std::move(aOptions)};
  HostOptions bOptions = tcpHostOptions(seededKeyPair(3), std::string("b"));
  bOptions.add(CircuitRelayOption{true, {}});
  Host b{std::move(bOptions)};
  loop->runUntilComplete(a.start());
  loop->runUntilComplete(b.start());
  // Starting a host does not wait for its reservation, so this polls until there is one. The
  // lambda captures nothing and takes the host as a parameter: the lambda object is a temporary
  // gone after this statement, and captures would dangle once the coroutine resumed.
  const Future<void> reserved = [](Host& host) -> Future<void> {
    while (host.relayClient()->reservations().empty()) co_await delay(Duration::milliseconds(10));
  }(a);
  loop->runUntilComplete(qm::timeout(reserved, Duration::seconds(10)));

  serveEcho(a);
  b.peerStore().addAddress(
      a.peerId(), relayAddress.encapsulate(Multiaddr::fromText("/p2p-circuit")).withPeerId(a.peerId()),
      Duration::hours(1));
  // No opt-in is passed, as it was with the limited circuits; the stream opens because this relay
  // sets no limits.
  const std::shared_ptr<Stream> stream =
      loop->runUntilComplete(b.newStream(a.peerId(), {"/echo/1"}, Duration::seconds(10)));
  const crypto::Bytes sent = bytePattern(300000, 5);
  // Writing runs alongside the reading below. 300000 bytes exceed Yamux's initial window of
  // 262144, so waiting for the write first could stall both sides, with the echo filling its
  // window and nobody reading it.
  unawaited(writeInOddPieces(stream, sent));
  const std::string echoed = loop->runUntilComplete(readAllText(stream));
  EXPECT_EQ(echoed, bytesText(sent));
  const auto connections = b.connections(a.peerId());
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_FALSE(connections[0].limited);
  EXPECT_EQ(b.connectedness(a.peerId()), Connectedness::connected);
}

}  // namespace circuit_relay_test
}  // namespace qm::p2p
