#include "relay/relay_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/memory_host_fixture.h"
#include "relay/access_frame.h"
#include "testing/allocation_count.h"

namespace qm::relay {
namespace {

using p2p::bytesText;
using p2p::textBytes;

class RelayFrameTest : public p2p::MemoryHostFixture {
 protected:
  void SetUp() override {
    a = makeHost(1);
    b = makeHost(2);
    p2p::introduce(*a, *b);
    b->setHandler("/frame-test/1", [this](std::shared_ptr<p2p::Stream> s) { served = std::move(s); });
    stream = run(a->newStream(b->peerId(), {"/frame-test/1"}, Duration::seconds(5)));
    loop->runUntilIdle();
  }

  std::unique_ptr<p2p::Host> a;
  std::unique_ptr<p2p::Host> b;
  std::shared_ptr<p2p::Stream> stream;
  std::shared_ptr<p2p::Stream> served;
};

TEST_F(RelayFrameTest, AFrameIsItsBigEndianLengthAndBodyInOneWrite) {
  EXPECT_EQ(crypto::toHex(relayFrame(textBytes("{}"))), "000000027b7d");
  run(writeRelayFrame(stream, textBytes(R"({"op":"x"})")));
  run(writeRelayFrame(stream, {}));
  EXPECT_EQ(bytesText(run(readRelayFrame(served))), R"({"op":"x"})");
  // A length of 0 is an empty body.
  EXPECT_TRUE(run(readRelayFrame(served)).empty());
}

TEST_F(RelayFrameTest, AStreamEndingEarlyFailsWithEachReadersOwnText) {
  struct Case {
    const char* name;
    ShortReadText style;
    const char* expected;
  };
  const Case cases[] = {
      {"handler", ShortReadText::handler, "Stream closed after reading 2 of 4 bytes"},
      {"stream utilities", ShortReadText::streamUtils, "Stream closed after reading 2 bytes, expected 4 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    run(stream->write(crypto::Bytes{0, 0}));
    stream->closeWrite();
    try {
      run(readRelayFrame(served, kDefaultMaxFrameBody, c.style));
      FAIL() << "expected a failure";
    } catch (const StateError& e) {
      EXPECT_EQ(std::string(e.what()).find(c.expected) != std::string::npos, true) << e.what();
    }
  }
}

TEST_F(RelayFrameTest, ALengthOverTheLimitFailsBeforeItsBodyIsRead) {
  run(stream->write(crypto::Bytes{0xff, 0xff, 0xff, 0xff, 1, 2, 3}));
  try {
    run(readRelayFrame(served));
    FAIL() << "expected a failure";
  } catch (const FormatError& e) {
    EXPECT_NE(std::string(e.what()).find("Relay frame of 4294967295 bytes exceeds the limit of 16777216 bytes"),
              std::string::npos)
        << e.what();
  }
  // The stream utilities read the same layout.
  SetUp();
  run(stream->write(relayFrame(textBytes("hello"))));
  EXPECT_EQ(bytesText(run(StreamUtils::readLengthPrefixedFrame(served))), "hello");
  run(stream->write(crypto::Bytes{0, 0, 1, 0}));
  EXPECT_EQ(run(StreamUtils::readLengthPrefix(served)), 256u);
  EXPECT_TRUE(run(StreamUtils::readExactly(served, 0)).empty());
}

TEST_F(RelayFrameTest, AnnouncedLengthsAreNeverAllocated) {
  // A server announcing a frame of 4 GiB: refused before its body.
  run(stream->write(crypto::Bytes{0xff, 0xff, 0xff, 0xff, 1, 2, 3}));
  loop->runUntilIdle();
  {
    qm::testing::AllocationCount count;
    Future<crypto::Bytes> reading = readRelayFrame(served);
    EXPECT_THROW(run(reading), FormatError);
    EXPECT_LT(count.stop(), 64u * 1024u);
  }
  // A retrieve answer whose header or record length runs past the body.
  crypto::Bytes header = {0x7f, 0xff, 0xff, 0xff, '{', '}'};
  crypto::Bytes record = AccessFrame::encodeRetrieveResponse({}, false);
  const std::string oneMessage = R"({"hasMore":false,"messageCount":1})";
  record = {0, 0, 0, static_cast<std::uint8_t>(oneMessage.size())};
  record.insert(record.end(), oneMessage.begin(), oneMessage.end());
  record.insert(record.end(), {0xff, 0xff, 0xff, 0xf0, '{'});
  for (const crypto::Bytes& body : {header, record}) {
    qm::testing::AllocationCount count;
    EXPECT_THROW(AccessFrame::decodeRetrieveResponse(body), FormatError);
    EXPECT_LT(count.stop(), 64u * 1024u);
  }
  // The client goes on: the next frame on a new stream reads.
  SetUp();
  run(stream->write(relayFrame(textBytes("fine"))));
  EXPECT_EQ(bytesText(run(readRelayFrame(served))), "fine");
}

}  // namespace
}  // namespace qm::relay
