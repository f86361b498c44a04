#include "relay/relay_frame.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/log/errors.h"

namespace qm::relay {

namespace {

// What one read asks for at most while a body is gathered.
constexpr std::size_t kRelayReadChunk = 64 * 1024;

std::uint32_t relayLength(const crypto::Bytes& b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}

}  // namespace

crypto::Bytes relayFrame(crypto::ByteView body) {
  if (body.size() > 0xffffffffu) throw ArgumentError("body", "is longer than a relay frame holds", std::to_string(body.size()));
  crypto::Bytes out(4 + body.size());
  const auto n = static_cast<std::uint32_t>(body.size());
  out[0] = static_cast<std::uint8_t>(n >> 24);
  out[1] = static_cast<std::uint8_t>(n >> 16);
  out[2] = static_cast<std::uint8_t>(n >> 8);
  out[3] = static_cast<std::uint8_t>(n);
  if (!body.empty()) std::memcpy(out.data() + 4, body.data(), body.size());
  return out;
}

Future<void> writeRelayFrame(std::shared_ptr<p2p::Stream> stream, crypto::ByteView body) {
  crypto::Bytes frame = relayFrame(body);
  co_await stream->write(std::move(frame));
}

Future<crypto::Bytes> readRelayExact(std::shared_ptr<p2p::Stream> stream, std::size_t n, ShortReadText style) {
  crypto::Bytes out;
  while (out.size() < n) {
    const std::size_t missing = n - out.size();
    const crypto::Bytes chunk = co_await stream->read(std::min(missing, kRelayReadChunk));
    if (chunk.empty()) {
      if (style == ShortReadText::handler) {
        throw StateError("Stream closed after reading " + std::to_string(out.size()) + " of " + std::to_string(n) +
                         " bytes");
      }
      throw StateError("Stream closed after reading " + std::to_string(out.size()) + " bytes, expected " +
                       std::to_string(n) + " bytes");
    }
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  co_return out;
}

Future<crypto::Bytes> readRelayFrame(std::shared_ptr<p2p::Stream> stream, std::size_t maxBody, ShortReadText style) {
  const crypto::Bytes prefix = co_await readRelayExact(stream, 4, style);
  const std::uint32_t length = relayLength(prefix);
  if (length > maxBody) {
    throw FormatError("Relay frame of " + std::to_string(length) + " bytes exceeds the limit of " +
                      std::to_string(maxBody) + " bytes");
  }
  co_return co_await readRelayExact(stream, length, style);
}

Future<crypto::Bytes> StreamUtils::readExactly(std::shared_ptr<p2p::Stream> stream, std::size_t n) {
  return readRelayExact(std::move(stream), n, ShortReadText::streamUtils);
}

Future<std::uint32_t> StreamUtils::readLengthPrefix(std::shared_ptr<p2p::Stream> stream) {
  const crypto::Bytes prefix = co_await readRelayExact(std::move(stream), 4, ShortReadText::streamUtils);
  co_return relayLength(prefix);
}

Future<crypto::Bytes> StreamUtils::readLengthPrefixedFrame(std::shared_ptr<p2p::Stream> stream, std::size_t maxBody) {
  return readRelayFrame(std::move(stream), maxBody, ShortReadText::streamUtils);
}

}  // namespace qm::relay
