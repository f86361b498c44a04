/*
 * Feeds MessageProcessor hand-built byte streams and checks the results, the bytes each one used
 * and what stays buffered. Streams are joined from serialized messages, from frames with chosen
 * header fields and from garbage, then cut into chunks in different ways. Results are turned into
 * text, so that whole runs can be compared as lists. A processor keeps unfinished input between
 * calls, so each run over a stream starts with a new one. Readers come from the fixture's
 * registry, which a test may change while a processor is in use.
 */
#include "node/network_processor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "node/msg_control.h"
#include "node/msg_registration.h"

namespace qm::node {
namespace {

using bsv::fromHex;

// gtest builds a new fixture for each test, so a reader that one test registers in registry_
// cannot reach another test.
class MessageProcessorTest : public ::testing::Test {
 protected:
  MessageProcessorTest() { messages::initializeMessages(registry_); }
  // The processor refers to registry_ rather than copying it: registrations made after this call
  // still take effect, and LaterRegistrationsAreSeenByTheNextHeader relies on that.
  MessageProcessor processor(BitcoinNetwork network = BitcoinNetwork::mainnet) {
    return MessageProcessor(Logger::get("test.MessageProcessor"), network, registry_);
  }
  MessageRegistry registry_;
};

// A frame with any header fields; the checksum is the payload's unless given.
Bytes frame(BitcoinNetwork network, const std::string& command, const Bytes& payload,
            std::optional<std::uint32_t> length = std::nullopt, std::optional<Checksum> checksum = std::nullopt) {
  // A given length goes into the header alone; the payload is neither cut nor padded to match. An
  // empty payload with length kMaxPayloadLength + 1 gives a 24-byte frame that claims 67108865
  // bytes.
  Bytes out = MessageHeader(network, command, length.value_or(static_cast<std::uint32_t>(payload.size())),
                            checksum.value_or(calculateChecksum(payload)))
                  .serialize();
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A result as text: "msg:" + the message's text form, or the error.
std::string describe(const ProcessingResult& r) {
  // A result with neither field set becomes "(nothing)", which shows up as a failed comparison
  // instead of an exception from an empty optional.
  if (r.message) return "msg:" + r.message->toString();
  return r.error.value_or("(nothing)");
}

constexpr auto kMain = BitcoinNetwork::mainnet;
const std::string kHeaderError = "Header parse error: ";

TEST_F(MessageProcessorTest, ChunkingsOfOneStream) {
  std::vector<Bytes> frames = {
      {0x00, 0x01, 0x02},  // garbage
      MsgPing(7).serialize(kMain),
      MsgVerAck().serialize(kMain),
      MsgSendHeaders().serialize(kMain),
      frame(kMain, "feefilter", Bytes(8, 1)),  // not understood: skipped silently
      MsgPong(9).serialize(kMain),
      frame(kMain, "verack", {}, std::nullopt, Checksum{0, 0, 0, 0}),
      frame(kMain, "ping", Bytes(7, 0)),
      MsgVerAck().serialize(BitcoinNetwork::testnet),
      frame(kMain, "block", {}, MessageProcessor::kMaxPayloadLength + 1),
      MsgVerAck().serialize(kMain),
      MsgMemPool().serialize(kMain),
  };
  // 10 results here, 23 from the loop and 3 at the end make 36. The three garbage bytes cost one
  // header error each, the feefilter frame adds nothing, and the 7-byte ping passes its checksum
  // but is one byte short of a nonce.
  std::vector<std::string> expected = {kHeaderError, kHeaderError, kHeaderError, "msg:MsgPing(nonce: 7)",
                                       "msg:MsgVerAck()", "msg:MsgSendHeaders()", "msg:MsgPong(nonce: 9)",
                                       "Checksum mismatch", "Message parse failed", "Invalid network"};
  // The testnet frame costs one byte per error until the next mainnet header.
  for (int i = 0; i < 23; ++i) expected.push_back(kHeaderError);
  // The refused block frame has no payload behind its header, so the next verack starts right
  // after those 24 bytes and is read normally.
  for (const char* tail : {"Payload too large: 67108865", "msg:MsgVerAck()", "msg:MsgMemPool()"}) expected.push_back(tail);

  Bytes stream;
  std::vector<std::size_t> frameEnds;
  for (const Bytes& f : frames) {
    stream.insert(stream.end(), f.begin(), f.end());
    frameEnds.push_back(stream.size());
  }
  // A fixed seed and the engine's raw output give the same cuts with every standard library; the
  // standard distributions do not promise that.
  std::mt19937 random(38);
  std::vector<std::size_t> randomCuts;
  for (std::size_t at = 0; at < stream.size();) {
    // The added 1 keeps each step between 1 and 60 bytes, so the loop ends and no chunk is empty;
    // min pins the last cut to the stream's end.
    at = std::min(stream.size(), at + 1 + random() % 60);
    randomCuts.push_back(at);
  }
  auto everyN = [&](std::size_t n) {
    std::vector<std::size_t> cuts;
    // Running up to size + n adds a shorter last chunk when n does not divide the size: with n =
    // 7, 10 bytes are cut at 7 and 10, and 14 bytes at 7 and 14.
    for (std::size_t at = n; at < stream.size() + n; at += n) cuts.push_back(std::min(at, stream.size()));
    return cuts;
  };
  struct Chunking {
    std::string name;
    std::vector<std::size_t> cuts;  // chunk end offsets
  };
  const std::vector<Chunking> chunkings = {
      {"whole stream", {stream.size()}}, {"one frame per chunk", frameEnds}, {"one byte per chunk", everyN(1)},
      {"seven bytes per chunk", everyN(7)}, {"random cuts", randomCuts},
  };
  for (const Chunking& c : chunkings) {
    MessageProcessor p = processor();
    std::vector<std::string> got;
    std::size_t from = 0;
    for (std::size_t to : c.cuts) {
      for (const ProcessingResult& r : p.processData(ByteView(stream).subspan(from, to - from))) {
        got.push_back(describe(r));
      }
      from = to;
    }
    // Fatal, because the loop below indexes `expected` with positions taken from `got`.
    ASSERT_EQ(got.size(), expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (expected[i] == kHeaderError) {
        // rfind from position 0 can match only at the start, so this is a prefix test; the detail
        // after the prefix is not compared.
        EXPECT_EQ(got[i].rfind(kHeaderError, 0), 0u) << c.name << " #" << i << ": " << got[i];
      } else {
        EXPECT_EQ(got[i], expected[i]) << c.name << " #" << i;
      }
    }
    // Every byte fed was used up.
    EXPECT_EQ(p.buffered(), 0u) << c.name;
    EXPECT_EQ(p.state(), ProcessingState::waitingForHeader) << c.name;
  }
}

// Wherever the chunks are cut, a stream gives the same results, with the same
// bytes used, as when it is fed whole: random mixes of good frames, garbage,
// skipped commands, bad checksums, refused payloads and other networks.
TEST_F(MessageProcessorTest, ChunkCutsNeverChangeResults) {
  std::mt19937 random(380);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // Feeds the stream to a new processor, taking chunk sizes from `sizes` in turn and starting over
  // at its end: {23, 25} cuts at 23, 48, 71 and so on. `sizes` must not be empty, because of the
  // modulo, and needs a size above 0, or `at` would never advance.
  const auto feed = [&](const Bytes& stream, const std::vector<std::size_t>& sizes) {
    MessageProcessor p = processor();
    std::vector<std::string> got;
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
      const std::size_t n = std::min(sizes[i % sizes.size()], stream.size() - at);
      for (const ProcessingResult& r : p.processData(ByteView(stream).subspan(at, n))) {
        got.push_back(describe(r) + " / " + std::to_string(r.bytesConsumed));
      }
      at += n;
    }
    // The leftover count joins the list, so two runs with equal results but different remainders
    // still compare unequal.
    got.push_back("buffered " + std::to_string(p.buffered()));
    return got;
  };
  for (int round = 0; round < 40; ++round) {
    Bytes stream;
    for (int i = 0; i < 30; ++i) {
      Bytes f;
      switch (pick(8)) {
        case 0: f = MsgPing(pick(1000)).serialize(kMain); break;
        case 1: f = MsgVerAck().serialize(kMain); break;
        case 2: f = frame(kMain, "feefilter", Bytes(pick(100), 1)); break;
        case 3: f = frame(kMain, "pong", Bytes(8, 2), std::nullopt, Checksum{1, 2, 3, 4}); break;
        // Lengths from 0 to 19 lie on both sides of the 8 bytes a nonce takes. The checksum is
        // right, so the outcome is left to the reader.
        case 4: f = frame(kMain, "ping", Bytes(pick(20), 3)); break;
        case 5: f = MsgVerAck().serialize(BitcoinNetwork::regtest); break;
        case 6: f = Bytes(pick(30), 0xE3); break;  // garbage that looks like a magic's first byte
        default: f = frame(kMain, "inv", Bytes(1 + pick(80), 0)); break;
      }
      stream.insert(stream.end(), f.begin(), f.end());
    }
    // A header whose payload never comes ends the stream half the time.
    if (round % 2 == 1) {
      const Bytes tail = frame(kMain, "ping", Bytes(8, 4));
      // Leaving off 3 bytes puts in the 24 of the header and 5 of the 8 payload bytes.
      stream.insert(stream.end(), tail.begin(), tail.end() - 3);
    }
    const std::vector<std::string> whole = feed(stream, {stream.size()});
    // 23 stops one byte short of a header and 24 is exactly one header long; the random sizes
    // reach up to 40, 40 and 200 bytes. The first element names its type, which lets the others be
    // bare braces.
    for (const std::vector<std::size_t>& sizes :
         {std::vector<std::size_t>{1}, {23, 25}, {24}, {1 + pick(40), 1 + pick(40), 1 + pick(200)}}) {
      EXPECT_EQ(feed(stream, sizes), whole) << "round " << round << ", first size " << sizes[0];
    }
  }
}

TEST_F(MessageProcessorTest, ResultsComeWithTheCompletingChunk) {
  const Bytes ping = MsgPing(1).serialize(kMain);
  MessageProcessor p = processor();
  // The ping is 24 + 8 = 32 bytes long, so the first 31 one-byte calls must give nothing.
  for (std::size_t i = 0; i + 1 < ping.size(); ++i) EXPECT_TRUE(p.processData(ByteView(ping).subspan(i, 1)).empty()) << i;
  const auto results = p.processData(ByteView(ping).last(1));
  ASSERT_EQ(results.size(), 1u);
  // Counts the 8 payload bytes, not the 24 of the header before them.
  EXPECT_EQ(results[0].bytesConsumed, 8);
  EXPECT_EQ(p.buffered(), 0u);

  // Several messages in one chunk, zero-length payloads among them, come out in order.
  Bytes chunk = MsgVerAck().serialize(kMain);
  for (const Bytes& f : {MsgSendHeaders().serialize(kMain), MsgPong(2).serialize(kMain), MsgVerAck().serialize(kMain)}) {
    chunk.insert(chunk.end(), f.begin(), f.end());
  }
  std::vector<std::string> got;
  for (const auto& r : p.processData(chunk)) got.push_back(describe(r));
  EXPECT_EQ(got, (std::vector<std::string>{"msg:MsgVerAck()", "msg:MsgSendHeaders()", "msg:MsgPong(nonce: 2)",
                                           "msg:MsgVerAck()"}));
}

TEST_F(MessageProcessorTest, PayloadLimit) {
  MessageProcessor accepted = processor();
  // The limit itself is still allowed: a header claiming 67108864 bytes gives no error, and the
  // processor goes on to wait for the payload.
  EXPECT_TRUE(accepted.processData(frame(kMain, "block", {}, MessageProcessor::kMaxPayloadLength)).empty());
  EXPECT_EQ(accepted.state(), ProcessingState::waitingForPayload);

  MessageProcessor refused = processor();
  // One byte more is refused from the header alone, before any payload arrives, and uses up just
  // the 24 header bytes.
  const auto results = refused.processData(frame(kMain, "block", {}, MessageProcessor::kMaxPayloadLength + 1));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, "Payload too large: 67108865");
  EXPECT_EQ(results[0].bytesConsumed, 24);
  EXPECT_EQ(refused.state(), ProcessingState::waitingForHeader);
}

TEST_F(MessageProcessorTest, OtherNetworksSlideOneByte) {
  MessageProcessor p = processor(BitcoinNetwork::regtest);
  const auto results = p.processData(MsgVerAck().serialize(BitcoinNetwork::mainnet));
  ASSERT_EQ(results.size(), 1u);  // only one window of 24 bytes was there
  EXPECT_EQ(results[0].error, "Invalid network");
  EXPECT_EQ(results[0].bytesConsumed, 1);
  // 24 - 1 = 23 bytes are left, one too few for another header, so they wait for more input.
  EXPECT_EQ(p.buffered(), 23u);
}

TEST_F(MessageProcessorTest, UnregisteredCommandsAreIgnoredBeforeInitialization) {
  MessageRegistry empty;
  MessageProcessor p(Logger::get("test.MessageProcessor"), kMain, empty);
  // An unknown command gives neither message nor error, yet its payload is still taken out of the
  // buffer along with the header.
  EXPECT_TRUE(p.processData(MsgPing(3).serialize(kMain)).empty());
  EXPECT_EQ(p.buffered(), 0u);
}

// The processor keeps the reader of a repeated command; a registration made
// since is seen from the next header on (a header already waiting for its
// payload keeps the reader it was resolved to).
TEST_F(MessageProcessorTest, LaterRegistrationsAreSeenByTheNextHeader) {
  MessageProcessor p = processor();
  const auto describeAll = [&](const Bytes& bytes) {
    std::vector<std::string> out;
    for (const ProcessingResult& r : p.processData(bytes)) out.push_back(describe(r));
    return out;
  };
  const Bytes ping = MsgPing(5).serialize(kMain);
  // The return type is spelled out because a body that only throws would otherwise be deduced to
  // return void.
  const auto refusing = [](ByteView, int, MessageEncoding) -> std::shared_ptr<WireMessage> {
    throw std::runtime_error("refused");
  };
  EXPECT_EQ(describeAll(ping), std::vector<std::string>{"msg:MsgPing(nonce: 5)"});
  // The processor has already used the first ping reader here, so the next check shows whether it
  // notices the replacement.
  registry_.registerMessage("ping", refusing, [] { return std::make_shared<MsgPing>(); });
  EXPECT_EQ(describeAll(ping), std::vector<std::string>{"Message parse failed"});

  // The header resolved before the registration keeps its reader.
  const ByteView whole(ping);
  EXPECT_TRUE(describeAll(Bytes(whole.begin(), whole.begin() + 24)).empty());
  // Puts the working reader back while the processor sits between header and payload. The waiting
  // frame must still fail, and the ping after it must be read again.
  MsgPing::registerWithFactory(registry_);
  EXPECT_EQ(describeAll(Bytes(whole.begin() + 24, whole.end())), std::vector<std::string>{"Message parse failed"});
  EXPECT_EQ(describeAll(ping), std::vector<std::string>{"msg:MsgPing(nonce: 5)"});

  // A command registered after it was first skipped is read from then on.
  const Bytes fee = frame(kMain, "feefilter", Bytes(8, 1));
  EXPECT_TRUE(describeAll(fee).empty());
  registry_.registerMessage("feefilter", refusing, [] { return std::make_shared<MsgPing>(); });
  // The error proves that the new reader was called, since a skipped command gives no result at
  // all.
  EXPECT_EQ(describeAll(fee), std::vector<std::string>{"Message parse failed"});
  EXPECT_EQ(p.buffered(), 0u);
}

}  // namespace
}  // namespace qm::node
