#include "app/p2p_worker/message_frame.h"

#include <string>
#include <string_view>
#include <utility>

#include "platform/value/json.h"

namespace qm::app::p2p_worker {
namespace {

std::string frameTooLarge(std::uint64_t length) {
  return "Frame too large: " + std::to_string(length) + " bytes, at most " +
         std::to_string(MessageFrame::kMaxBodySize);
}

}  // namespace

crypto::Bytes MessageFrame::encode(int messageType, const ValueMap& payload) {
  const std::string body = jsonEncode(Value(payload));
  if (body.size() > kMaxBodySize) throw ProtocolException(frameTooLarge(body.size()));
  const auto length = static_cast<std::uint32_t>(body.size());
  crypto::Bytes frame;
  frame.reserve(kHeaderSize + body.size());
  frame.push_back(static_cast<std::uint8_t>(kMagic >> 8));
  frame.push_back(static_cast<std::uint8_t>(kMagic & 0xff));
  frame.push_back(kVersion);
  frame.push_back(static_cast<std::uint8_t>(messageType & 0xff));
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(length >> shift));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

Future<void> MessageFrame::write(std::shared_ptr<p2p::Stream> stream, int messageType, ValueMap payload) {
  crypto::Bytes frame = encode(messageType, payload);
  co_await stream->write(std::move(frame));
}

FrameHeader MessageFrame::parseHeader(crypto::ByteView header) {
  if (header.size() < kHeaderSize) {
    throw ProtocolException("Stream closed or insufficient data: got " + std::to_string(header.size()) +
                            " bytes, expected " + std::to_string(kHeaderSize));
  }
  const unsigned magic = static_cast<unsigned>(header[0]) * 256 + header[1];
  if (magic != kMagic) {
    throw ProtocolException("Invalid magic: expected " + std::to_string(kMagic) + ", got " + std::to_string(magic));
  }
  if (header[2] != kVersion) throw ProtocolException("Unsupported version: " + std::to_string(header[2]));
  FrameHeader out;
  out.messageType = header[3];
  out.length = (static_cast<std::uint32_t>(header[4]) << 24) | (static_cast<std::uint32_t>(header[5]) << 16) |
               (static_cast<std::uint32_t>(header[6]) << 8) | static_cast<std::uint32_t>(header[7]);
  if (out.length > kMaxBodySize) throw ProtocolException(frameTooLarge(out.length));
  return out;
}

ValueMap MessageFrame::parseBody(crypto::ByteView body) {
  Value decoded;
  try {
    decoded = jsonDecode(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  } catch (const Error& e) {
    throw ProtocolException("Frame payload is not a JSON object: " + e.toString());
  }
  if (!decoded.isMap()) {
    throw ProtocolException("Frame payload is not a JSON object: expected a JSON object, got " +
                            std::string(decoded.kindName()));
  }
  return decoded.asMap();
}

Future<crypto::Bytes> MessageFrame::readExactly(std::shared_ptr<p2p::Stream> stream, std::size_t n) {
  crypto::Bytes held;
  held.reserve(n);
  while (held.size() < n) {
    const crypto::Bytes chunk = co_await stream->read(n - held.size());
    if (chunk.empty()) break;
    held.insert(held.end(), chunk.begin(), chunk.end());
  }
  co_return held;
}

Future<ProtocolMessage> MessageFrame::read(std::shared_ptr<p2p::Stream> stream) {
  const crypto::Bytes header = co_await readExactly(stream, kHeaderSize);
  const FrameHeader fields = parseHeader(header);
  const crypto::Bytes body = co_await readExactly(stream, fields.length);
  if (body.size() < fields.length) {
    throw ProtocolException("Stream closed mid-frame: got " + std::to_string(body.size()) + " of " +
                            std::to_string(fields.length) + " payload bytes");
  }
  co_return ProtocolMessage{fields.messageType, parseBody(body)};
}

}  // namespace qm::app::p2p_worker
