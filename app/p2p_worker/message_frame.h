#pragma once

// `MessageFrame`: the frame of every peer protocol message of the worker (the
// "TL" frame). A frame is an 8-byte header and a JSON object:
//
//   offset 0  2 bytes  magic "TL" (0x54 0x4C; 21580 read big-endian)
//   offset 2  1 byte   version 1
//   offset 3  1 byte   message type: the sending protocol's id
//   offset 4  4 bytes  body length, unsigned big-endian
//   offset 8  length   the UTF-8 text of one JSON object
//
// A body holds at most 1,048,576 bytes. The reader checks the announced
// length before it reads a single body byte, and never reads past the frame
// it returns, so frames may follow one another on a stream; the writer
// refuses a larger body before it writes anything. The reader does not look
// at the message type: the protocol decides what to do with it. Nothing is
// retried here; the stream stays with the caller, and the stream's own
// errors pass through unchanged.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/log/errors.h"
#include "platform/p2p/stream.h"
#include "platform/value/value.h"

namespace qm::app::p2p_worker {

// A frame the codec refuses, and a peer protocol's refusal of a frame.
// Text form: "ProtocolException: " + the message.
class ProtocolException : public Error {
 public:
  explicit ProtocolException(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string toString() const override { return "ProtocolException: " + message_; }

 private:
  std::string message_;
};

// One decoded frame.
struct ProtocolMessage {
  // 0 to 255: the header's message type byte.
  int messageType = 0;
  // The body. Every protocol puts a text "type" in it, session protocols a
  // text "sessionId" too.
  ValueMap payload;
};

// The header's fields.
struct FrameHeader {
  int messageType = 0;
  std::uint32_t length = 0;
};

class MessageFrame {
 public:
  static constexpr std::uint16_t kMagic = 21580;
  static constexpr std::uint8_t kVersion = 1;
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::uint32_t kMaxBodySize = 1'048'576;

  // The whole frame of `payload`: magic, version, the low 8 bits of
  // `messageType`, the body's length and its JSON text. ProtocolException
  // "Frame too large: <n> bytes, at most 1048576" for a longer body;
  // ArgumentError for a payload JSON cannot hold (bytes, not-a-number).
  static crypto::Bytes encode(int messageType, const ValueMap& payload);
  // Writes the frame of `payload` in one write of the stream and waits for
  // it. The failures of encode before anything is written; the stream's
  // errors afterwards.
  static Future<void> write(std::shared_ptr<p2p::Stream> stream, int messageType, ValueMap payload);

  // Reads one frame. ProtocolException with these texts, the first check
  // that fails winning:
  //   "Stream closed or insufficient data: got <n> bytes, expected 8"
  //   "Invalid magic: expected 21580, got <16-bit number>"
  //   "Unsupported version: <byte>"             (before the length is read)
  //   "Frame too large: <length> bytes, at most 1048576"  (no body byte read)
  //   "Stream closed mid-frame: got <n> of <length> payload bytes"
  //   "Frame payload is not a JSON object: <the underlying error's text>"
  static Future<ProtocolMessage> read(std::shared_ptr<p2p::Stream> stream);

  // The checks of the header alone (the first four texts above, the first
  // with the given size).
  static FrameHeader parseHeader(crypto::ByteView header);
  // The check of the body alone (the last text above).
  static ValueMap parseBody(crypto::ByteView body);

 private:
  // Up to `n` bytes: fewer only when the stream ended first.
  static Future<crypto::Bytes> readExactly(std::shared_ptr<p2p::Stream> stream, std::size_t n);
};

}  // namespace qm::app::p2p_worker
