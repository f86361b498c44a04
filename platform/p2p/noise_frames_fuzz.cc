// A Noise session after its handshake, fed what the input scripts: messages
// sealed as the peer would seal them (empty, small or large), raw frames
// whose length says anything, sealed messages with a byte changed or sent
// twice, and an end in the middle of a frame, all handed over in pieces of
// the size the first byte chooses (larger when the input makes many bytes:
// each input is bounded in what it makes).
//
// The channel gives back exactly the peer's non-empty messages, in order,
// up to the first frame that is not one of them; there it fails with
// FormatError or DecryptionError, and every later read ends. Until then
// what the channel writes opens, on the peer's side, as what was written,
// however many messages it takes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/crypto/cipher.h"
#include "platform/crypto/secret.h"
#include "platform/log/errors.h"
#include "platform/p2p/byte_channel.h"
#include "platform/p2p/noise.h"
#include "platform/p2p/noise_channel.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

using namespace qm;
using namespace qm::p2p;

// The raw connection: hands out the peer's bytes in pieces, keeps what the
// channel writes.
class ScriptedChannel final : public ByteChannel {
 public:
  ScriptedChannel(crypto::Bytes bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      pieces_.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + piece)));
    }
  }

  Future<std::optional<crypto::Bytes>> read() override {
    if (closed_ || pieces_.empty()) return makeReadyFuture(std::optional<crypto::Bytes>());
    crypto::Bytes next = std::move(pieces_.front());
    pieces_.pop_front();
    return makeReadyFuture(std::optional<crypto::Bytes>(std::move(next)));
  }
  Future<void> write(crypto::Bytes bytes) override {
    QM_FUZZ_CHECK(!closed_);
    written.insert(written.end(), bytes.begin(), bytes.end());
    return makeReadyFuture();
  }
  void close() override { closed_ = true; }

  crypto::Bytes written;

 private:
  std::deque<crypto::Bytes> pieces_;
  bool closed_ = false;
};

crypto::SecretBytes keyOf(std::uint8_t fill) { return crypto::SecretBytes(crypto::Bytes(32, fill)); }

void appendFrame(crypto::Bytes& out, const crypto::Bytes& message) {
  out.push_back(static_cast<std::uint8_t>(message.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(message.size() & 0xff));
  out.insert(out.end(), message.begin(), message.end());
}

// What one input may make, so that no input takes much longer than another:
// grown messages of at most kGrowth bytes for each byte of the input (and
// one largest message and a little more in all), and the peer's bytes
// handed out in at most kMostReads pieces (each larger than the input asks
// when the wire would take more).
constexpr std::size_t kGrowth = 64;
constexpr std::size_t kMostGrown = kNoiseMaxPlaintext + 4096;
constexpr std::size_t kMostReads = 64;

// `size` bytes made from `seed`, so a small input can ask for a large message.
// The seed repeated (the bytes 0, 1, 2, ... for none), copied in doubling
// runs rather than byte by byte.
crypto::Bytes grown(const crypto::Bytes& seed, std::size_t size) {
  crypto::Bytes out(size);
  const std::size_t first = std::min(size, seed.empty() ? std::size_t{256} : seed.size());
  for (std::size_t i = 0; i < first; ++i) out[i] = seed.empty() ? static_cast<std::uint8_t>(i) : seed[i];
  for (std::size_t done = first; done < size && done > 0;) {
    const std::size_t n = std::min(done, size - done);
    std::copy_n(out.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  static EventLoop* const loop = EventLoop::createVirtual().release();
  qm::testing::FuzzReader in(data, size);
  const std::size_t askedPiece = 1 + in.byte();
  std::size_t growBudget = std::min(kMostGrown, kGrowth * size);

  // What the peer sends, and what the channel must give back of it.
  NoiseCipher peerSend(keyOf(7));
  crypto::Bytes wire;
  std::vector<crypto::Bytes> expected;
  std::vector<crypto::Bytes> sealedSoFar;
  bool broken = false;
  for (std::size_t n = 0; n < 32 && !in.empty(); ++n) {
    switch (in.choice(6)) {
      case 0:
      case 1:
      case 2: {
        crypto::Bytes plain;
        if (in.choice(8) == 0) {
          const crypto::Bytes seed = in.bytes(16);
          plain = grown(seed, std::min(in.length(kNoiseMaxPlaintext), growBudget));
          growBudget -= plain.size();
        } else {
          plain = in.bytes(300);
        }
        const crypto::Bytes sealed = peerSend.encrypt({}, plain);
        appendFrame(wire, sealed);
        sealedSoFar.push_back(sealed);
        if (!broken && !plain.empty()) expected.push_back(std::move(plain));
        break;
      }
      case 3: {
        // A frame whose length and body say what the input says.
        const std::uint16_t length = in.u16();
        wire.push_back(static_cast<std::uint8_t>(length >> 8));
        wire.push_back(static_cast<std::uint8_t>(length & 0xff));
        const crypto::Bytes body = in.bytes(600);
        wire.insert(wire.end(), body.begin(), body.end());
        broken = true;
        break;
      }
      case 4: {
        crypto::Bytes sealed = peerSend.encrypt({}, in.bytes(100));
        sealed[in.choice(sealed.size())] ^= static_cast<std::uint8_t>(1 + in.choice(255));
        appendFrame(wire, sealed);
        broken = true;
        break;
      }
      default:
        // A message sent again: its nonce is behind the session's.
        if (sealedSoFar.empty()) break;
        appendFrame(wire, sealedSoFar[in.choice(sealedSoFar.size())]);
        broken = true;
        break;
    }
  }
  const crypto::Bytes tail = in.rest();
  if (!tail.empty()) {
    // Bytes after the last frame: a cut frame, or more.
    wire.insert(wire.end(), tail.begin(), tail.end());
    broken = true;
  }

  const std::size_t piece = std::max(askedPiece, (wire.size() + kMostReads - 1) / kMostReads);
  auto raw = std::make_shared<ScriptedChannel>(wire, piece);
  NoiseSession session;
  session.receive = NoiseCipher(keyOf(7));
  session.send = NoiseCipher(keyOf(8));
  NoiseChannel channel(std::make_shared<BufferedReader>(raw), std::move(session));

  std::vector<crypto::Bytes> got;
  bool failed = false;
  for (;;) {
    Future<std::optional<crypto::Bytes>> reading = channel.read();
    loop->runUntilIdle();
    QM_FUZZ_CHECK(reading.isCompleted());
    try {
      std::optional<crypto::Bytes> message = reading.get();
      if (!message) break;
      QM_FUZZ_CHECK(!message->empty() && message->size() <= kNoiseMaxPlaintext);
      got.push_back(std::move(*message));
    } catch (const FormatError&) {
      failed = true;
      break;
    } catch (const crypto::DecryptionError&) {
      failed = true;
      break;
    }
  }
  QM_FUZZ_CHECK(failed == broken);
  QM_FUZZ_CHECK(got == expected);
  if (failed) {
    Future<std::optional<crypto::Bytes>> after = channel.read();
    loop->runUntilIdle();
    QM_FUZZ_CHECK(after.isCompleted() && !after.hasError() && !after.get().has_value());
    return 0;
  }

  // The other way: what the channel seals opens on the peer's side.
  crypto::Bytes outgoing =
      grown(got.empty() ? crypto::Bytes{} : got.front(), std::min((size * 7) % (3 * kNoiseMaxPlaintext), kGrowth * size));
  Future<void> writing = channel.write(outgoing);
  loop->runUntilIdle();
  QM_FUZZ_CHECK(writing.isCompleted() && !writing.hasError());
  NoiseCipher peerReceive(keyOf(8));
  crypto::Bytes opened;
  std::size_t at = 0;
  std::size_t messages = 0;
  while (at < raw->written.size()) {
    QM_FUZZ_CHECK(at + 2 <= raw->written.size());
    const std::size_t length = (std::size_t{raw->written[at]} << 8) | raw->written[at + 1];
    QM_FUZZ_CHECK(at + 2 + length <= raw->written.size());
    const crypto::Bytes sealed(raw->written.begin() + static_cast<std::ptrdiff_t>(at + 2),
                               raw->written.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    const crypto::Bytes plain = peerReceive.decrypt({}, sealed);
    opened.insert(opened.end(), plain.begin(), plain.end());
    at += 2 + length;
    ++messages;
  }
  QM_FUZZ_CHECK(opened == outgoing);
  QM_FUZZ_CHECK(messages == std::max<std::size_t>(1, (outgoing.size() + kNoiseMaxPlaintext - 1) / kNoiseMaxPlaintext));
  return 0;
}
