#include "platform/p2p/multistream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/p2p_errors.h"
#include "platform/p2p/pipe_channel_test_support.h"

namespace qm::p2p {
namespace {

crypto::Bytes multistreamRaw(std::initializer_list<std::uint8_t> head, std::string_view text) {
  crypto::Bytes out(head);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

TEST(MultistreamTest, MessagesReadOrAskForMoreOrAreRefused) {
  struct Case {
    const char* name;
    crypto::Bytes bytes;
    std::optional<std::string> text;  // nullopt: needs more
    bool refused = false;
  };
  const std::vector<Case> cases = {
      {"header", multistreamMessage("/multistream/1.0.0"), "/multistream/1.0.0"},
      {"na", multistreamRaw({3}, "na\n"), "na"},
      {"empty input", {}, std::nullopt},
      {"length only", {5}, std::nullopt},
      {"half a varint", {0x80}, std::nullopt},
      {"body cut short", multistreamRaw({5}, "/ab"), std::nullopt},
      {"no newline", multistreamRaw({3}, "abc"), std::nullopt, true},
      {"zero length", {0}, std::nullopt, true},
      {"longer than the limit", {0x81, 0x08}, std::nullopt, true},
      {"padded varint", multistreamRaw({0x83, 0x00}, "na\n"), std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refused) {
      EXPECT_THROW(parseMultistreamMessage(c.bytes), FormatError);
      continue;
    }
    const auto parsed = parseMultistreamMessage(c.bytes);
    ASSERT_EQ(parsed.has_value(), c.text.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->text, *c.text);
      EXPECT_EQ(parsed->consumed, c.bytes.size());
    }
  }
  // The largest message allowed reads; one byte more does not.
  const std::string longest(kMultistreamMaxMessage - 1, 'p');
  EXPECT_EQ(parseMultistreamMessage(multistreamMessage(longest))->text, longest);
  EXPECT_THROW(parseMultistreamMessage(multistreamMessage(longest + "p")), FormatError);
}

class MultistreamPipeTest : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  PipeChannelPair pipe;
  std::shared_ptr<BufferedReader> dialler = std::make_shared<BufferedReader>(pipe.a);
  std::shared_ptr<BufferedReader> listener = std::make_shared<BufferedReader>(pipe.b);
};

TEST_F(MultistreamPipeTest, TheFirstProtocolTheListenerTakesIsChosenAndDataAfterItIsKept) {
  std::vector<std::string> offered;
  std::function<bool(const std::string&)> accepts = [&](const std::string& p) {
    offered.push_back(p);
    return p == "/echo/1.0.0";
  };
  Future<std::string> handled = multistreamHandle(listener, accepts);
  Future<std::string> chosen = multistreamSelect(dialler, {"/chat/2.0.0", "/echo/1.0.0", "/never/1"});
  EXPECT_EQ(loop->runUntilComplete(chosen), "/echo/1.0.0");
  EXPECT_EQ(loop->runUntilComplete(handled), "/echo/1.0.0");
  EXPECT_EQ(offered, (std::vector<std::string>{"/chat/2.0.0", "/echo/1.0.0"}));
  // Whatever the dialler sent right behind its choice stays for the
  // protocol's own reader.
  loop->runUntilComplete(pipe.a->write(textBytes("first data")));
  EXPECT_EQ(bytesText(*loop->runUntilComplete(listener->readSome())), "first data");
}

// The first message of a lone protocol goes out with the header and the
// proposal, before any answer: the listener reads all of it having said
// nothing, and its answer then completes the choice. Data with
// more than one proposal is refused (a refusal would leave it read as the
// next one).
TEST_F(MultistreamPipeTest, DataSentWithALoneProposalArrivesWithItAndStaysForTheProtocol) {
  Future<std::string> chosen = multistreamSelect(dialler, {"/echo/1.0.0"}, textBytes("first data"));
  loop->runUntilIdle();
  EXPECT_FALSE(chosen.isCompleted());
  crypto::Bytes expected = multistreamMessage("/multistream/1.0.0");
  const crypto::Bytes proposal = multistreamMessage("/echo/1.0.0");
  expected.insert(expected.end(), proposal.begin(), proposal.end());
  const crypto::Bytes data = textBytes("first data");
  expected.insert(expected.end(), data.begin(), data.end());
  // Read whole before the listener has said anything.
  EXPECT_EQ(loop->runUntilComplete(listener->readExact(expected.size(), "the opening")), expected);
  crypto::Bytes answer = multistreamMessage("/multistream/1.0.0");
  answer.insert(answer.end(), proposal.begin(), proposal.end());
  loop->runUntilComplete(pipe.b->write(answer));
  EXPECT_EQ(loop->runUntilComplete(chosen), "/echo/1.0.0");

  EXPECT_THROW(loop->runUntilComplete(multistreamSelect(dialler, {"/a/1", "/b/1"}, textBytes("x"))), ArgumentError);
}

// The listener answers the dialler's header with its own: in the same
// write as its answer to the proposal when the proposal came with the
// header, else at once, so that a dialler that waits for it before
// proposing is not left waiting.
TEST_F(MultistreamPipeTest, TheListenersHeaderGoesWithItsFirstAnswerOrAtOnceWhenNoProposalCame) {
  std::function<bool(const std::string&)> echoOnly = [](const std::string& p) { return p == "/echo/1.0.0"; };
  const crypto::Bytes header = multistreamMessage("/multistream/1.0.0");
  const crypto::Bytes proposal = multistreamMessage("/echo/1.0.0");
  auto joined = [](crypto::Bytes a, const crypto::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  Future<std::string> handled = multistreamHandle(listener, echoOnly);
  loop->runUntilIdle();
  EXPECT_EQ(pipe.state->written[1], 0u) << "nothing before the dialler's header";
  pipe.a->write(joined(header, proposal));
  EXPECT_EQ(loop->runUntilComplete(handled), "/echo/1.0.0");
  const std::optional<crypto::Bytes> answer = loop->runUntilComplete(pipe.a->read());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, joined(header, proposal)) << "one write";

  PipeChannelPair other;
  Future<std::string> waiting = multistreamHandle(std::make_shared<BufferedReader>(other.b), echoOnly);
  other.a->write(header);
  loop->runUntilIdle();
  const std::optional<crypto::Bytes> first = loop->runUntilComplete(other.a->read());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, header);
  other.a->write(multistreamMessage("/chat/1.0.0"));
  other.a->write(proposal);
  EXPECT_EQ(loop->runUntilComplete(waiting), "/echo/1.0.0");
  EXPECT_EQ(*loop->runUntilComplete(other.a->read()), multistreamMessage("na"));
  EXPECT_EQ(*loop->runUntilComplete(other.a->read()), proposal);
}

TEST_F(MultistreamPipeTest, NoProtocolTakenFailsTheOpenWithTheInMemoryNetworksError) {
  std::function<bool(const std::string&)> none = [](const std::string&) { return false; };
  Future<std::string> handled = multistreamHandle(listener, none);
  Future<std::string> chosen = multistreamSelect(dialler, {"/a/1", "/b/1"});
  try {
    loop->runUntilComplete(chosen);
    FAIL() << "expected a refusal";
  } catch (const ProtocolNotSupportedError& e) {
    EXPECT_EQ(e.name(), "UnsupportedProtocolError");
  }
  // The listener keeps answering until the dialler goes.
  EXPECT_FALSE(handled.isCompleted());
  pipe.a->close();
  EXPECT_THROW(loop->runUntilComplete(handled), FormatError);
}

TEST_F(MultistreamPipeTest, APeerSpeakingSomethingElseIsRefused) {
  Future<std::string> chosen = multistreamSelect(dialler, {"/a/1"});
  pipe.a->inject(multistreamMessage("/multistream/2.0.0"));
  EXPECT_THROW(loop->runUntilComplete(chosen), FormatError);

  std::function<bool(const std::string&)> all = [](const std::string&) { return true; };
  PipeChannelPair other;
  Future<std::string> handled = multistreamHandle(std::make_shared<BufferedReader>(other.b), all);
  crypto::Bytes oversized = multistreamMessage("/multistream/1.0.0");
  const crypto::Bytes tooLong = {0xff, 0x7f};
  oversized.insert(oversized.end(), tooLong.begin(), tooLong.end());
  other.a->write(oversized);
  EXPECT_THROW(loop->runUntilComplete(handled), FormatError);
}

}  // namespace
}  // namespace qm::p2p
