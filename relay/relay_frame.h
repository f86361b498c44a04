#pragma once

// The relay frame: a 4-byte unsigned big-endian body length, then the body
// (UTF-8 JSON unless the protocol says otherwise). One frame each way per
// stream.
//
// A length is only a claim of the peer's: a body longer than the limit
// fails the exchange before anything is allocated, and a body is gathered
// as it arrives, never reserved from the announced length.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/p2p/stream.h"

namespace qm::relay {

// The default limit on a frame body: the largest retrieve answer (many
// messages of up to 1 MiB each) fits.
inline constexpr std::size_t kDefaultMaxFrameBody = 16u << 20;

// The frame of `body` as one byte string, written in a single write.
crypto::Bytes relayFrame(crypto::ByteView body);
Future<void> writeRelayFrame(std::shared_ptr<p2p::Stream> stream, crypto::ByteView body);

// How a stream that ends early is reported: the handlers' reader says
// "Stream closed after reading 2 of 4 bytes", the stream utilities say
// "Stream closed after reading 2 bytes, expected 4 bytes".
enum class ShortReadText { handler, streamUtils };

// Exactly `n` bytes, asking each time for at most what is still missing.
// StateError with the text of `style` when the stream ends first.
Future<crypto::Bytes> readRelayExact(std::shared_ptr<p2p::Stream> stream, std::size_t n,
                                     ShortReadText style = ShortReadText::handler);
// One frame's body. FormatError "Relay frame of N bytes exceeds the limit of
// M bytes" for a longer one, before its body is read.
Future<crypto::Bytes> readRelayFrame(std::shared_ptr<p2p::Stream> stream, std::size_t maxBody = kDefaultMaxFrameBody,
                                     ShortReadText style = ShortReadText::handler);

// The stream utilities of the relay protocols: the same reader with their
// own failure text.
struct StreamUtils {
  static Future<crypto::Bytes> readExactly(std::shared_ptr<p2p::Stream> stream, std::size_t n);
  static Future<std::uint32_t> readLengthPrefix(std::shared_ptr<p2p::Stream> stream);
  static Future<crypto::Bytes> readLengthPrefixedFrame(std::shared_ptr<p2p::Stream> stream,
                                                       std::size_t maxBody = kDefaultMaxFrameBody);
};

}  // namespace qm::relay
