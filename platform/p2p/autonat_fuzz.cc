// AutoNAT v2 messages from servers and dial backs, chosen by the first byte:
//
//   0  a message: it reads or fails with FormatError, holds at most 64
//      addresses, and what reads writes back to the same bytes on a second
//      round;
//   1  a dial back: its nonce reads back as written, or FormatError;
//   2  a whole dial request, the server's side being the input after a
//      byte that says how much data the client pays at most and a byte
//      that sets the size of the pieces it arrives in: the probe ends with
//      a FormatError or an outcome whose tested address is one asked, and
//      the client writes its request and then data messages carrying no
//      more than the bytes it allows, however often the server asks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/p2p/autonat_v2.h"
#include "platform/p2p/byte_channel.h"
#include "platform/p2p/varint.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"
#include "testing/piece_stream.h"

namespace {

using namespace qm;
using namespace qm::p2p;

void checkRoundTrip(const AutoNatMessage& m) {
  QM_FUZZ_CHECK(m.addresses.size() <= 64);
  const crypto::Bytes once = encodeAutoNatMessage(m);
  const AutoNatMessage back = decodeAutoNatMessage(once);
  QM_FUZZ_CHECK(encodeAutoNatMessage(back) == once);
  QM_FUZZ_CHECK(back.kind == m.kind && back.addresses == m.addresses && back.nonce == m.nonce &&
                back.status == m.status && back.addrIdx == m.addrIdx && back.dialStatus == m.dialStatus &&
                back.numBytes == m.numBytes && back.data == m.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4 * kAutoNatMaxMessage) return 0;
  qm::testing::fuzzQuietLogs();
  static EventLoop* const loop = EventLoop::createVirtual().release();
  const crypto::ByteView body(data + 1, size - 1);

  switch (data[0] % 3) {
    case 0:
      try {
        checkRoundTrip(decodeAutoNatMessage(body));
      } catch (const FormatError&) {
      }
      break;
    case 1:
      try {
        const std::uint64_t nonce = decodeAutoNatDialBack(body);
        QM_FUZZ_CHECK(decodeAutoNatDialBack(encodeAutoNatDialBack(nonce)) == nonce);
      } catch (const FormatError&) {
      }
      break;
    default: {
      qm::testing::FuzzReader in(body.data(), body.size());
      const std::size_t budgets[] = {0, 10000, 30000, 100000};
      AutoNatClient::Settings settings;
      settings.maxDialData = budgets[in.choice(std::size(budgets))];
      const std::size_t piece = 1 + in.byte();
      const std::vector<Multiaddr> addresses = {Multiaddr::fromText("/ip4/203.0.113.9/tcp/4001"),
                                                Multiaddr::fromText("/ip6/2001:db8::1/tcp/4002")};
      auto stream = std::make_shared<qm::testing::PieceStream>(in.rest(), piece, kAutoNatDialRequestProtocol);
      Future<AutoNatProbe> probing = autoNatDialRequest(stream, addresses, 0x0102030405060708ull, settings);
      loop->runUntilIdle();
      QM_FUZZ_CHECK(probing.isCompleted());
      try {
        const AutoNatProbe probe = probing.get();
        if (probe.tested) {
          QM_FUZZ_CHECK(*probe.tested == addresses[0] || *probe.tested == addresses[1]);
        }
        QM_FUZZ_CHECK(!probe.error || !probe.status);
        (void)probe.verdict();
      } catch (const FormatError&) {
      }
      // The request, then data messages, in all no more than the budget.
      crypto::Bytes written;
      for (const crypto::Bytes& w : stream->writes) written.insert(written.end(), w.begin(), w.end());
      std::size_t pos = 0;
      bool first = true;
      std::uint64_t paid = 0;
      while (pos < written.size()) {
        const std::uint64_t length = readVarint(written, pos, "written message");
        QM_FUZZ_CHECK(length <= written.size() - pos);
        const AutoNatMessage m = decodeAutoNatMessage(crypto::ByteView(written).subspan(pos, length));
        pos += length;
        if (first) {
          QM_FUZZ_CHECK(m.kind == AutoNatMessage::Kind::dialRequest && m.addresses == addresses);
          first = false;
          continue;
        }
        QM_FUZZ_CHECK(m.kind == AutoNatMessage::Kind::dialDataResponse);
        QM_FUZZ_CHECK(!m.data.empty() && m.data.size() <= kAutoNatDataChunk);
        paid += m.data.size();
      }
      QM_FUZZ_CHECK(!first);
      QM_FUZZ_CHECK(paid <= settings.maxDialData);
      break;
    }
  }
  return 0;
}
