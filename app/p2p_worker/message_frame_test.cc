#include "app/p2p_worker/message_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "testing/piece_stream.h"

namespace qm::app::p2p_worker {
namespace {

// A stream whose peer wrote `data` and closed its side: reads hand out at
// most `piece` bytes at a time, and the test sees how many were taken.
std::shared_ptr<qm::testing::PieceStream> frameStream(crypto::Bytes data, std::size_t piece = 7) {
  return std::make_shared<qm::testing::PieceStream>(std::move(data), piece, "/tollamere/payment/1.0.0");
}

crypto::Bytes header(std::uint8_t m0, std::uint8_t m1, std::uint8_t version, std::uint8_t type, std::uint32_t length) {
  return {m0, m1, version, type, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

crypto::Bytes frameOf(std::uint8_t type, std::string_view body, std::optional<std::uint32_t> length = std::nullopt) {
  crypto::Bytes out = header(0x54, 0x4c, 1, type, length.value_or(static_cast<std::uint32_t>(body.size())));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A JSON object whose text is exactly `size` bytes.
std::string objectOfSize(std::size_t size) {
  const std::string open = "{\"pad\":\"";
  const std::string close = "\"}";
  return open + std::string(size - open.size() - close.size(), 'x') + close;
}

std::string jsonErrorText(std::string_view text) {
  try {
    jsonDecode(text);
  } catch (const Error& e) {
    return e.toString();
  }
  return "";
}

TEST(MessageFrameRead, TheEdgeCasesOverAnInMemoryStream) {
  auto loop = EventLoop::createVirtual();
  crypto::Bytes versionTwo = header(0x54, 0x4c, 2, 1, 0xffffffffu);
  crypto::Bytes tooLarge = frameOf(1, "{}", 1'048'577);
  const std::string atLimit = objectOfSize(1'048'576);
  struct Case {
    const char* name;
    crypto::Bytes data;
    std::string error;  // empty: read
    std::size_t consumed;
  };
  const Case cases[] = {
      {"a header of 5 bytes", {0x54, 0x4c, 1, 0, 0}, "Stream closed or insufficient data: got 5 bytes, expected 8", 5},
      {"an empty stream", {}, "Stream closed or insufficient data: got 0 bytes, expected 8", 0},
      {"wrong magic", header(0, 0, 1, 0, 2), "Invalid magic: expected 21580, got 0", 8},
      {"magic read big-endian", header(0x4c, 0x54, 1, 0, 2), "Invalid magic: expected 21580, got 19540", 8},
      {"version 2 before the length", versionTwo, "Unsupported version: 2", 8},
      {"a length of 1048577", tooLarge, "Frame too large: 1048577 bytes, at most 1048576", 8},
      {"a length of 1048576", frameOf(1, atLimit), "", 8 + 1'048'576},
      {"a length of 0", frameOf(1, ""), "Frame payload is not a JSON object: " + jsonErrorText(""), 8},
      {"a JSON array", frameOf(1, "[1,2]"), "Frame payload is not a JSON object: expected a JSON object, got list",
       13},
      {"a JSON string", frameOf(1, "\"x\""), "Frame payload is not a JSON object: expected a JSON object, got text",
       11},
      {"bad JSON", frameOf(1, "{\"a\":"), "Frame payload is not a JSON object: " + jsonErrorText("{\"a\":"), 13},
      {"bad UTF-8", frameOf(1, "{\"a\":\"\xff\"}"),
       "Frame payload is not a JSON object: " + jsonErrorText("{\"a\":\"\xff\"}"), 17},
      {"a body cut short", frameOf(2, "{\"a\"", 10), "Stream closed mid-frame: got 4 of 10 payload bytes", 12},
  };
  for (const Case& c : cases) {
    auto stream = frameStream(c.data);
    try {
      const ProtocolMessage message = loop->runUntilComplete(MessageFrame::read(stream));
      EXPECT_TRUE(c.error.empty()) << c.name << ": read";
      EXPECT_EQ(message.messageType, 1) << c.name;
    } catch (const ProtocolException& e) {
      EXPECT_EQ(e.message(), c.error) << c.name;
      EXPECT_EQ(e.toString(), "ProtocolException: " + c.error) << c.name;
    }
    EXPECT_EQ(stream->consumed(), c.consumed) << c.name;
  }
}

TEST(MessageFrameRead, FramesBackToBackAreReadOneAtATime) {
  auto loop = EventLoop::createVirtual();
  crypto::Bytes data = frameOf(1, "{\"type\":\"payment_request\",\"sessionId\":\"s\"}");
  const std::size_t first = data.size();
  const crypto::Bytes second = frameOf(1, "{\"type\":\"beef_payment\",\"n\":2}");
  data.insert(data.end(), second.begin(), second.end());
  auto stream = frameStream(data, 5);
  const ProtocolMessage a = loop->runUntilComplete(MessageFrame::read(stream));
  EXPECT_EQ(stream->consumed(), first);
  EXPECT_EQ(Value(a.payload), Value::map({{"type", "payment_request"}, {"sessionId", "s"}}));
  const ProtocolMessage b = loop->runUntilComplete(MessageFrame::read(stream));
  EXPECT_EQ(stream->consumed(), data.size());
  EXPECT_EQ(Value(b.payload), Value::map({{"type", "beef_payment"}, {"n", 2}}));
  // Then the end of the stream.
  EXPECT_THROW(loop->runUntilComplete(MessageFrame::read(stream)), ProtocolException);
}

TEST(MessageFrameRead, TheMessageTypeIsTheProtocolsToJudge) {
  auto loop = EventLoop::createVirtual();
  // A ping frame reaching another protocol's reader decodes as it is.
  for (std::uint8_t type : {0, 4, 255}) {
    auto stream = frameStream(frameOf(type, "{\"type\":\"ping\"}"));
    const ProtocolMessage message = loop->runUntilComplete(MessageFrame::read(stream));
    EXPECT_EQ(message.messageType, type);
    EXPECT_EQ(Value(message.payload), Value::map({{"type", "ping"}}));
  }
}

TEST(MessageFrameWrite, OneWriteOfTheWholeFrameAndTheLimitRefusedBeforeWriting) {
  auto loop = EventLoop::createVirtual();
  auto stream = frameStream(crypto::Bytes{});
  const ValueMap payload = Value::map({{"type", "pong"}, {"pingId", "p1"}}).asMap();
  loop->runUntilComplete(MessageFrame::write(stream, 0x100 + 2, payload));
  ASSERT_EQ(stream->writes.size(), 1u);
  const std::string body = "{\"type\":\"pong\",\"pingId\":\"p1\"}";
  EXPECT_EQ(stream->writes[0], frameOf(2, body));

  // A body of exactly the limit is written; one byte more is refused.
  const ValueMap atLimit = jsonDecode(objectOfSize(1'048'576)).asMap();
  loop->runUntilComplete(MessageFrame::write(stream, 1, atLimit));
  EXPECT_EQ(stream->writes.size(), 2u);
  EXPECT_EQ(stream->writes[1].size(), 8u + 1'048'576u);
  const ValueMap over = jsonDecode(objectOfSize(1'048'577)).asMap();
  try {
    loop->runUntilComplete(MessageFrame::write(stream, 1, over));
    ADD_FAILURE() << "written";
  } catch (const ProtocolException& e) {
    EXPECT_EQ(e.message(), "Frame too large: 1048577 bytes, at most 1048576");
  }
  EXPECT_EQ(stream->writes.size(), 2u);

  // What is written reads back.
  auto back = frameStream(stream->writes[0]);
  const ProtocolMessage read = loop->runUntilComplete(MessageFrame::read(back));
  EXPECT_EQ(read.messageType, 2);
  EXPECT_EQ(Value(read.payload), Value(payload));
}

}  // namespace
}  // namespace qm::app::p2p_worker
