// Circuit relay messages from relays and peers, chosen by the first byte:
//
//   0  a hop message: it reads or fails with FormatError, and what reads
//      writes back to the same bytes on a second round;
//   1  a stop message, the same;
//   2  a voucher envelope as it came: it opens or not and never throws,
//      and one that opens names the relay whose key signed it;
//   3  a voucher envelope whose payload (and, by a flag, payload type) the
//      input gives and the relay's key signs: it opens only with the
//      voucher payload type and a payload naming that relay, and a voucher
//      that opens seals again to one that opens the same; with a signature
//      byte changed it never opens;
//   4  a relay's answer to RESERVE, with the voucher the relay would seal
//      for the expiry the answer gives (or the input's own): it gives a
//      reservation on that relay that has not lapsed, announced only at
//      circuit addresses through it, or fails with CircuitRelayError.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/crypto/bytes.h"
#include "platform/log/datetime.h"
#include "platform/log/errors.h"
#include "platform/p2p/circuit_relay.h"
#include "platform/p2p/key_pair.h"
#include "platform/p2p/p2p_errors.h"
#include "platform/p2p/protobuf.h"
#include "platform/p2p/varint.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

using namespace qm;
using namespace qm::p2p;

struct Keys {
  KeyPair relay = KeyPair::fromSeed(crypto::Bytes(32, 1));
  KeyPair self = KeyPair::fromSeed(crypto::Bytes(32, 2));
};

const Keys& keys() {
  static const Keys* const k = new Keys();
  return *k;
}

// Both rounds of a message: decode(encode(m)) encodes to the same bytes as m.
template <class Message>
void checkRoundTrip(const Message& m, crypto::Bytes (*encode)(const Message&), Message (*decode)(crypto::ByteView)) {
  const crypto::Bytes once = encode(m);
  const Message back = decode(once);
  QM_FUZZ_CHECK(encode(back) == once);
  QM_FUZZ_CHECK(back.type == m.type && back.status == m.status && back.limit == m.limit);
  QM_FUZZ_CHECK(back.peer.has_value() == m.peer.has_value());
  if (m.peer) QM_FUZZ_CHECK(back.peer->id == m.peer->id && back.peer->addresses == m.peer->addresses);
}

// The envelope as a relay makes it, over what the input gives.
crypto::Bytes envelopeOf(crypto::ByteView type, crypto::ByteView payload, bool spoilSignature) {
  const std::string_view domain = kRelayVoucherDomain;
  crypto::Bytes signedPart;
  writeVarint(signedPart, domain.size());
  signedPart.insert(signedPart.end(), domain.begin(), domain.end());
  writeVarint(signedPart, type.size());
  signedPart.insert(signedPart.end(), type.begin(), type.end());
  writeVarint(signedPart, payload.size());
  signedPart.insert(signedPart.end(), payload.begin(), payload.end());
  crypto::Bytes64 signature = keys().relay.sign(signedPart);
  if (spoilSignature) signature[payload.size() % signature.size()] ^= 0x20;
  pb::Writer envelope;
  envelope.bytes(1, keys().relay.publicKeyProto());
  envelope.bytes(2, type);
  envelope.bytes(3, payload);
  envelope.bytes(5, crypto::ByteView(signature.data(), signature.size()));
  return envelope.take();
}

const crypto::Bytes kVoucherType = {0x03, 0x02};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // What the client reads of one message at most, and a little more.
  if (size < 1 || size > 2 * kCircuitMaxMessage) return 0;
  qm::testing::fuzzQuietLogs();
  const std::uint8_t mode = data[0] % 5;
  const std::uint8_t flags = data[0] / 5;
  const crypto::ByteView body(data + 1, size - 1);
  const PeerId relay = keys().relay.peerId();
  const PeerId self = keys().self.peerId();

  switch (mode) {
    case 0:
      try {
        checkRoundTrip<HopMessage>(decodeHopMessage(body), &encodeHopMessage, &decodeHopMessage);
      } catch (const FormatError&) {
      }
      break;
    case 1:
      try {
        checkRoundTrip<StopMessage>(decodeStopMessage(body), &encodeStopMessage, &decodeStopMessage);
      } catch (const FormatError&) {
      }
      break;
    case 2:
      if (const auto voucher = openReservationVoucher(body)) {
        // The key that signed is the relay's the voucher names.
        crypto::ByteView key;
        pb::Reader r(body);
        while (auto f = r.next()) {
          if (f->number == 1) key = f->asBytes();
        }
        QM_FUZZ_CHECK(PeerId::fromEd25519PublicKey(PublicKeyProto::decode(key).data) == voucher->relay);
      }
      break;
    case 3: {
      qm::testing::FuzzReader in(body.data(), body.size());
      const crypto::Bytes type = (flags & 1) != 0 ? in.bytes(8) : kVoucherType;
      const crypto::Bytes payload = in.rest();
      const bool spoiled = (flags & 2) != 0;
      const std::optional<ReservationVoucher> voucher = openReservationVoucher(envelopeOf(type, payload, spoiled));
      if (spoiled || type != kVoucherType) {
        QM_FUZZ_CHECK(!voucher.has_value());
        break;
      }
      if (voucher) {
        QM_FUZZ_CHECK(voucher->relay == relay);
        QM_FUZZ_CHECK(openReservationVoucher(sealReservationVoucher(*voucher, keys().relay)) == voucher);
      }
      break;
    }
    default: {
      HopMessage answer;
      try {
        answer = decodeHopMessage(body);
      } catch (const FormatError&) {
        break;
      }
      if ((flags & 1) == 0 && answer.reservation) {
        // What an honest relay seals for this reservation.
        answer.reservation->voucher =
            sealReservationVoucher(ReservationVoucher{relay, self, answer.reservation->expire}, keys().relay);
      }
      // A fixed "now": the answer's expiry is what the input says.
      const DateTime now = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000, true);
      const std::vector<Multiaddr> known = {Multiaddr::fromText("/ip4/192.0.2.1/tcp/4001")};
      try {
        const HeldReservation held = reservationOfAnswer(answer, relay, self, now, known);
        QM_FUZZ_CHECK(held.relay == relay);
        QM_FUZZ_CHECK(now < held.expires);
        (void)held.expires.toIso8601String();
        for (const Multiaddr& a : held.circuitAddresses) {
          const auto parts = circuitAddressParts(a);
          QM_FUZZ_CHECK(parts.has_value() && parts->relay == relay && !parts->target);
        }
      } catch (const CircuitRelayError&) {
      }
      break;
    }
  }
  return 0;
}
