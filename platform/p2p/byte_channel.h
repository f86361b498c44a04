#pragma once

// The byte pipe each layer of a network connection runs over (the socket,
// then the Noise session, then a multiplexed stream), and a reader over one
// that keeps what it read past the end of a message for the next layer: a
// peer may send its protocol choice and its first data in one segment.

#include <cstddef>
#include <memory>
#include <optional>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/p2p/stream.h"

namespace qm::p2p {

class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  // The next bytes, never empty; std::nullopt once the peer ended its side.
  // One read at a time.
  virtual Future<std::optional<crypto::Bytes>> read() = 0;
  // Completes once the bytes are handed on (the layer below took them).
  virtual Future<void> write(crypto::Bytes bytes) = 0;
  // The same for bytes the caller keeps: they are taken (copied, or sealed
  // into a message of their own) before this returns, so the caller may
  // reuse its buffer at once.
  virtual Future<void> writeView(crypto::ByteView bytes) { return write(crypto::Bytes(bytes.begin(), bytes.end())); }
  // Ends both ways at once; a pending read ends with std::nullopt.
  virtual void close() = 0;
};

class BufferedReader {
 public:
  explicit BufferedReader(std::shared_ptr<ByteChannel> channel) : channel_(std::move(channel)) {}

  ByteChannel& channel() { return *channel_; }
  const std::shared_ptr<ByteChannel>& channelPtr() const { return channel_; }

  // Exactly `count` bytes. FormatError naming `what` when the channel ends
  // first.
  Future<crypto::Bytes> readExact(std::size_t count, const char* what);
  // A varint, each byte read as it comes. FormatError when the channel ends
  // first, and as `readVarint` says for a bad varint.
  Future<std::uint64_t> readVarint(const char* what);
  // What is buffered, or else the channel's next bytes (std::nullopt at its
  // end).
  Future<std::optional<crypto::Bytes>> readSome();
  // Waits for a byte or the end: true once the channel ended with nothing
  // left to read.
  Future<bool> atEnd();
  // Hands over what was read ahead and not yet used.
  crypto::Bytes takeBuffered();
  std::size_t buffered() const { return buffer_.size() - offset_; }

 private:
  Future<bool> fill(const char* what);

  std::shared_ptr<ByteChannel> channel_;
  crypto::Bytes buffer_;
  std::size_t offset_ = 0;
};

// A stream read and written as a channel (a read asks for up to 64 KiB;
// closing resets the stream).
std::shared_ptr<ByteChannel> streamChannel(std::shared_ptr<Stream> stream);

// A message prefixed with its length as a varint.
crypto::Bytes lengthPrefixed(crypto::ByteView message);
// Reads one such message; FormatError (naming `what`) for one longer than
// `maxSize`, before any of its body is read, or cut short by the end.
Future<crypto::Bytes> readLengthPrefixed(std::shared_ptr<BufferedReader> reader, std::size_t maxSize,
                                         const char* what);

}  // namespace qm::p2p
