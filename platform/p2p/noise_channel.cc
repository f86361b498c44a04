#include "platform/p2p/noise_channel.h"

#include <algorithm>
#include <span>

#include "platform/crypto/curve25519.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"

namespace qm::p2p {

namespace {

crypto::Bytes noiseFramed(const crypto::Bytes& message) {
  crypto::Bytes out;
  out.reserve(message.size() + 2);
  out.push_back(static_cast<std::uint8_t>(message.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(message.size() & 0xff));
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

Future<crypto::Bytes> readNoiseFrame(BufferedReader& raw, std::size_t limit) {
  const crypto::Bytes length = co_await raw.readExact(2, "Noise message length");
  const std::size_t size = (std::size_t{length[0]} << 8) | length[1];
  if (size > limit) throw FormatError("Noise handshake message too long");
  co_return co_await raw.readExact(size, "Noise message");
}

Future<void> writeNoiseFrame(BufferedReader& raw, const crypto::Bytes& message) {
  crypto::Bytes framed = noiseFramed(message);
  co_await raw.channel().write(std::move(framed));
}

constexpr std::size_t kNoiseHandshakeLimit = kNoiseMaxHandshakeMessage;

NoiseHandshake freshHandshake(NoiseHandshake::Role role) {
  return NoiseHandshake(role, crypto::secureRandomSecret(32), crypto::ByteView());
}

}  // namespace

NoiseChannel::NoiseChannel(std::shared_ptr<BufferedReader> raw, NoiseSession session)
    : raw_(std::move(raw)), session_(std::move(session)) {}

Future<std::optional<crypto::Bytes>> NoiseChannel::read() {
  std::shared_ptr<BufferedReader> raw = raw_;
  for (;;) {
    if (failed_) co_return std::nullopt;
    if (co_await raw->atEnd()) co_return std::nullopt;
    try {
      // Opened where it lies: the message's buffer becomes the plaintext's.
      crypto::Bytes message = co_await readNoiseFrame(*raw, kNoiseMaxMessage);
      message.resize(session_.receive.decryptInPlace(crypto::ByteView(), message));
      // An empty message is legal and carries nothing; read on.
      if (!message.empty()) co_return std::optional<crypto::Bytes>(std::move(message));
    } catch (...) {
      failed_ = true;
      raw->channel().close();
      throw;
    }
  }
}

Future<void> NoiseChannel::write(crypto::Bytes bytes) { return writeView(bytes); }

Future<void> NoiseChannel::writeView(crypto::ByteView bytes) { return writeAfter({}, bytes); }

Future<void> NoiseChannel::writeAfter(crypto::Bytes before, crypto::ByteView bytes) {
  // Sealed before the first suspension: `bytes` is not looked at again.
  // Every message is sealed straight into its place in one buffer, written
  // at once: no message of its own to allocate and copy.
  if (failed_) throw StateError("the secured connection has ended");
  const std::size_t messages = std::max<std::size_t>(1, (bytes.size() + kNoiseMaxPlaintext - 1) / kNoiseMaxPlaintext);
  crypto::Bytes out = std::move(before);
  std::size_t at = out.size();
  out.resize(at + bytes.size() + messages * (2 + kNoiseTagSize));
  try {
    std::size_t offset = 0;
    do {
      const std::size_t take = std::min(kNoiseMaxPlaintext, bytes.size() - offset);
      const std::size_t sealedSize = take + kNoiseTagSize;
      out[at] = static_cast<std::uint8_t>(sealedSize >> 8);
      out[at + 1] = static_cast<std::uint8_t>(sealedSize & 0xff);
      session_.send.encryptInto(crypto::ByteView(), bytes.subspan(offset, take),
                                std::span<std::uint8_t>(out).subspan(at + 2, sealedSize));
      offset += take;
      at += 2 + sealedSize;
    } while (offset < bytes.size());
  } catch (...) {
    // Out of nonces: the session cannot go on without reusing one.
    failed_ = true;
    raw_->channel().close();
    throw;
  }
  co_await raw_->channel().write(std::move(out));
}

void NoiseChannel::close() {
  failed_ = true;
  raw_->channel().close();
}

NoiseOutboundStart noiseStartOutbound() {
  NoiseHandshake handshake = freshHandshake(NoiseHandshake::Role::initiator);
  const crypto::Bytes first = handshake.writeMessage(crypto::ByteView());
  return NoiseOutboundStart{std::move(handshake), noiseFramed(first)};
}

Future<NoiseSecured> noiseFinishOutbound(std::shared_ptr<BufferedReader> raw, NoiseHandshake handshake,
                                         const KeyPair& identity, std::optional<PeerId> expected,
                                         NoiseMuxerOffer muxers) {
  const crypto::Bytes second = co_await readNoiseFrame(*raw, kNoiseHandshakeLimit);
  const crypto::Bytes theirPayload = handshake.readMessage(second);
  const PeerId remote = verifyNoiseIdentityPayload(theirPayload, *handshake.remoteStatic(), expected);
  // Offered back only to a listener that offered: one without the
  // extension expects multistream-select, and so does the dialler then.
  const std::vector<std::string> theirMuxers = noiseStreamMuxersOf(theirPayload);
  std::optional<std::string> agreed = noiseAgreedMuxer(muxers.streamMuxers, theirMuxers);
  const crypto::Bytes32 localStatic = handshake.localStatic();
  const crypto::Bytes ourPayload = noiseIdentityPayload(
      identity, crypto::ByteView(localStatic.data(), localStatic.size()),
      agreed ? muxers.streamMuxers : std::vector<std::string>());
  const crypto::Bytes third = handshake.writeMessage(ourPayload);
  NoiseSecured secured{std::make_shared<NoiseChannel>(raw, handshake.split()), remote, std::move(agreed)};
  if (secured.streamMuxer || muxers.proposal.empty()) {
    co_await writeNoiseFrame(*raw, third);
  } else {
    crypto::Bytes framed = noiseFramed(third);
    co_await secured.channel->writeAfter(std::move(framed), muxers.proposal);
  }
  co_return secured;
}

Future<NoiseSecured> noiseSecureOutbound(std::shared_ptr<BufferedReader> raw, const KeyPair& identity,
                                         std::optional<PeerId> expected) {
  NoiseOutboundStart start = noiseStartOutbound();
  co_await raw->channel().write(std::move(start.firstMessage));
  co_return co_await noiseFinishOutbound(raw, std::move(start.handshake), identity, std::move(expected));
}

Future<NoiseSecured> noiseSecureInbound(std::shared_ptr<BufferedReader> raw, const KeyPair& identity,
                                        std::vector<std::string> streamMuxers) {
  NoiseHandshake handshake = freshHandshake(NoiseHandshake::Role::responder);
  const crypto::Bytes first = co_await readNoiseFrame(*raw, kNoiseHandshakeLimit);
  // The dialler's first message is its ephemeral key and nothing it could
  // hide a payload in matters; an empty payload is all it may carry.
  handshake.readMessage(first);
  const crypto::Bytes32 localStatic = handshake.localStatic();
  const crypto::Bytes ourPayload =
      noiseIdentityPayload(identity, crypto::ByteView(localStatic.data(), localStatic.size()), streamMuxers);
  const crypto::Bytes second = handshake.writeMessage(ourPayload);
  co_await writeNoiseFrame(*raw, second);
  const crypto::Bytes third = co_await readNoiseFrame(*raw, kNoiseHandshakeLimit);
  const crypto::Bytes theirPayload = handshake.readMessage(third);
  const PeerId remote = verifyNoiseIdentityPayload(theirPayload, *handshake.remoteStatic(), std::nullopt);
  std::optional<std::string> agreed = noiseAgreedMuxer(noiseStreamMuxersOf(theirPayload), streamMuxers);
  NoiseSecured secured{std::make_shared<NoiseChannel>(raw, handshake.split()), remote, std::move(agreed)};
  co_return secured;
}

}  // namespace qm::p2p
