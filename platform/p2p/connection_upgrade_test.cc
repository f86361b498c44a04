// The connection upgrade as it goes on the wire: each of the dialler's
// proposals travels with the message behind it, a refusal ends the upgrade
// before anything behind the refused proposal is read, and two sides that
// both offer their multiplexers in the Noise handshake agree on one there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/multistream.h"
#include "platform/p2p/noise.h"
#include "platform/p2p/noise_channel.h"
#include "platform/p2p/p2p_errors.h"
#include "platform/p2p/pipe_channel_test_support.h"
#include "platform/p2p/tcp_transport.h"
#include "platform/p2p/yamux.h"

namespace qm::p2p {
namespace connection_upgrade_test {

crypto::Bytes joined(crypto::Bytes a, const crypto::Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

crypto::Bytes framed(const crypto::Bytes& message) {
  return joined({static_cast<std::uint8_t>(message.size() >> 8), static_cast<std::uint8_t>(message.size() & 0xff)},
                message);
}

// Takes one 2-byte-length frame off the front of `bytes`.
crypto::Bytes takeFrame(crypto::Bytes& bytes) {
  EXPECT_GE(bytes.size(), 2u);
  const std::size_t size = (std::size_t{bytes[0]} << 8) | bytes[1];
  EXPECT_GE(bytes.size(), 2 + size);
  crypto::Bytes frame(bytes.begin() + 2, bytes.begin() + 2 + static_cast<std::ptrdiff_t>(size));
  bytes.erase(bytes.begin(), bytes.begin() + 2 + static_cast<std::ptrdiff_t>(size));
  return frame;
}

crypto::Bytes sealed(NoiseCipher& cipher, const crypto::Bytes& plaintext) {
  crypto::Bytes out(plaintext.size() + kNoiseTagSize);
  cipher.encryptInto(crypto::ByteView(), plaintext, out);
  return framed(out);
}

crypto::Bytes opened(NoiseCipher& cipher, crypto::Bytes message) {
  message.resize(cipher.decryptInPlace(crypto::ByteView(), message));
  return message;
}

// The dialler runs the real upgrade over one end of a pipe; the test plays
// the listener by hand at the other end, reading each of the dialler's
// writes whole.
class ConnectionUpgradeTest : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  PipeChannelPair pipe;
  std::shared_ptr<const KeyPair> alice = std::make_shared<KeyPair>(KeyPair::fromSeed(crypto::Bytes(32, 1)));
  KeyPair bob = KeyPair::fromSeed(crypto::Bytes(32, 2));
  NoiseHandshake responder{NoiseHandshake::Role::responder, crypto::secureRandomSecret(32), crypto::ByteView()};
  std::optional<NoiseSession> session;

  Future<std::shared_ptr<Connection>> dial() {
    ChannelUpgrade how;
    how.identity = alice;
    how.direction = Direction::outbound;
    how.expected = bob.peerId();
    how.remoteAddress = Multiaddr::fromText("/ip4/127.0.0.1/tcp/4001");
    return upgradeByteChannel(pipe.a, alice->peerId(), std::move(how));
  }

  // A fresh pipe and listener for a table's next row, and the dial on it.
  Future<std::shared_ptr<Connection>> redial() {
    pipe = PipeChannelPair();
    responder = NoiseHandshake(NoiseHandshake::Role::responder, crypto::secureRandomSecret(32), crypto::ByteView());
    return dial();
  }

  // The dialler's next write, whole; none may be waiting behind it.
  crypto::Bytes nextWrite() {
    std::optional<crypto::Bytes> chunk = loop->runUntilComplete(pipe.b->read());
    EXPECT_TRUE(chunk.has_value());
    return chunk.value_or(crypto::Bytes());
  }
  bool writesPending() const { return !pipe.state->queued[1].empty(); }

  // The dialler's first write: "/noise" proposed with Noise's first message
  // behind it. Answers that message.
  crypto::Bytes readOpening() {
    crypto::Bytes first = nextWrite();
    const crypto::Bytes opening = multistreamOpening(kNoiseProtocolId);
    EXPECT_TRUE(first.size() > opening.size() && std::equal(opening.begin(), opening.end(), first.begin()));
    first.erase(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(opening.size()));
    crypto::Bytes message = takeFrame(first);
    EXPECT_EQ(message.size(), 32u) << "the ephemeral key alone";
    EXPECT_TRUE(first.empty()) << "nothing behind the first message";
    return message;
  }

  // "/noise" taken and the listener's handshake message behind it, offering
  // `muxers` in its extensions.
  void acceptNoise(const crypto::Bytes& first, const std::vector<std::string>& muxers = {}) {
    responder.readMessage(first);
    const crypto::Bytes32 localStatic = responder.localStatic();
    const crypto::Bytes payload =
        noiseIdentityPayload(bob, crypto::ByteView(localStatic.data(), localStatic.size()), muxers);
    pipe.b->write(joined(multistreamOpening(kNoiseProtocolId), framed(responder.writeMessage(payload))));
  }

  // The dialler's second write: its last handshake message and, sealed
  // behind it, the proposal of Yamux. Answers the plaintext behind it.
  crypto::Bytes readLastMessage() {
    crypto::Bytes write = nextWrite();
    const crypto::Bytes payload = responder.readMessage(takeFrame(write));
    EXPECT_EQ(verifyNoiseIdentityPayload(payload, *responder.remoteStatic(), std::nullopt), alice->peerId());
    EXPECT_TRUE(noiseStreamMuxersOf(payload).empty()) << "offered only to a listener that offered";
    session = responder.split();
    crypto::Bytes plaintext = opened(session->receive, takeFrame(write));
    EXPECT_TRUE(write.empty()) << "one secured message behind the handshake";
    return plaintext;
  }
};

TEST_F(ConnectionUpgradeTest, EachProposalGoesOutWithTheMessageBehindItAndTheAnswersCompleteTheUpgrade) {
  Future<std::shared_ptr<Connection>> dialling = dial();
  const crypto::Bytes first = readOpening();
  loop->runUntilIdle();
  EXPECT_FALSE(writesPending()) << "nothing more before the listener answers";
  acceptNoise(first);
  EXPECT_EQ(readLastMessage(), multistreamOpening(kYamuxProtocolId));
  loop->runUntilIdle();
  EXPECT_FALSE(writesPending());
  EXPECT_FALSE(dialling.isCompleted()) << "Yamux starts on the listener's yes";
  pipe.b->write(sealed(session->send, multistreamOpening(kYamuxProtocolId)));
  const std::shared_ptr<Connection> connection = loop->runUntilComplete(dialling);
  EXPECT_EQ(connection->remotePeer(), bob.peerId());
  EXPECT_EQ(connection->security(), kNoiseProtocolId);
  EXPECT_EQ(connection->multiplexer(), kYamuxProtocolId);
  connection->close();
  loop->runUntilIdle();
}

// A refusal comes before anything else from the listener; the upgrade fails
// with it and never reads what follows as the next step, so the dialler
// writes nothing more (its caller closes the channel).
TEST_F(ConnectionUpgradeTest, AListenerThatAnswersNaEndsTheUpgradeAtThatStep) {
  struct Case {
    const char* name;
    bool yamux;           // refused at the multiplexer, else at "/noise"
    crypto::Bytes after;  // what the listener sends behind its "na"
  };
  const std::vector<Case> cases = {
      {"noise refused", false, {}},
      // Bytes that would read as a handshake message if taken for one.
      {"noise refused, a frame behind the refusal", false, framed(crypto::Bytes(80, 7))},
      {"yamux refused", true, {}},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Future<std::shared_ptr<Connection>> dialling = redial();
    const crypto::Bytes first = readOpening();
    std::size_t writtenBeforeRefusal = pipe.state->written[0];
    const crypto::Bytes refusal = joined(multistreamMessage(kMultistreamProtocol), multistreamMessage("na"));
    if (c.yamux) {
      acceptNoise(first);
      readLastMessage();
      writtenBeforeRefusal = pipe.state->written[0];
      pipe.b->write(sealed(session->send, refusal));
    } else {
      pipe.b->write(joined(refusal, c.after));
    }
    try {
      loop->runUntilComplete(dialling);
      ADD_FAILURE() << "expected a refusal";
    } catch (const ProtocolNotSupportedError& e) {
      EXPECT_EQ(e.name(), "UnsupportedProtocolError");
    }
    loop->runUntilIdle();
    EXPECT_EQ(pipe.state->written[0], writtenBeforeRefusal);
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
}

// The listener's real side refusing "/noise": it reads the handshake
// message behind the proposal as a next proposal and gives up on it, while
// the dialler fails on the "na" it read first.
TEST_F(ConnectionUpgradeTest, AMultistreamListenerRefusingNoiseFailsTheDialWithTheRefusal) {
  auto listener = std::make_shared<BufferedReader>(pipe.b);
  std::vector<std::string> offered;
  std::function<bool(const std::string&)> refuses = [&](const std::string& p) {
    offered.push_back(p);
    return false;
  };
  Future<std::string> handled = multistreamHandle(listener, refuses);
  Future<std::shared_ptr<Connection>> dialling = dial();
  EXPECT_THROW(loop->runUntilComplete(dialling), ProtocolNotSupportedError);
  EXPECT_THROW(loop->runUntilComplete(handled), FormatError);
  EXPECT_EQ(offered, (std::vector<std::string>{kNoiseProtocolId}));
}

// A listener that offers Yamux in its handshake message gets Yamux offered
// back in the last one and nothing behind it: the connection is up without
// waiting for an answer. One offering only what the dialler lacks fails the
// handshake before the dialler's last message.
TEST_F(ConnectionUpgradeTest, AListenerOfferingMultiplexersInTheHandshakeAgreesThereOrFailsIt) {
  struct Case {
    const char* name;
    std::vector<std::string> offered;
    bool agreed;
  };
  const std::vector<Case> cases = {
      {"yamux offered", {kYamuxProtocolId}, true},
      {"yamux offered second", {"/mplex/6.7.0", kYamuxProtocolId}, true},
      {"nothing in common", {"/mplex/6.7.0"}, false},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Future<std::shared_ptr<Connection>> dialling = redial();
    acceptNoise(readOpening(), c.offered);
    if (c.agreed) {
      const std::shared_ptr<Connection> connection = loop->runUntilComplete(dialling);
      EXPECT_EQ(connection->multiplexer(), kYamuxProtocolId);
      crypto::Bytes write = nextWrite();
      const crypto::Bytes payload = responder.readMessage(takeFrame(write));
      EXPECT_EQ(noiseStreamMuxersOf(payload), (std::vector<std::string>{kYamuxProtocolId}));
      EXPECT_TRUE(write.empty()) << "no proposal behind the last message";
      connection->close();
    } else {
      const std::size_t written = pipe.state->written[0];
      try {
        loop->runUntilComplete(dialling);
        ADD_FAILURE() << "expected the handshake to fail";
      } catch (const NamedError& e) {
        EXPECT_EQ(e.name(), "NoiseHandshakeError");
      }
      EXPECT_EQ(pipe.state->written[0], written);
    }
    loop->runUntilIdle();
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
}

TEST(NoiseAgreedMuxerTest, TheFirstOfTheInitiatorsOfferTheResponderSharesWins) {
  struct Case {
    const char* name;
    std::vector<std::string> initiator;
    std::vector<std::string> responder;
    std::optional<std::string> agreed;
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {"neither offers", {}, {}, std::nullopt},
      {"only the initiator offers", {"/yamux/1.0.0"}, {}, std::nullopt},
      {"only the responder offers", {}, {"/yamux/1.0.0"}, std::nullopt},
      {"the initiator's order", {"/yamux/1.0.0", "/mplex/6.7.0"}, {"/mplex/6.7.0", "/yamux/1.0.0"}, "/yamux/1.0.0"},
      {"one in common", {"/mplex/6.7.0", "/yamux/1.0.0"}, {"/yamux/1.0.0"}, "/yamux/1.0.0"},
      {"none in common", {"/mplex/6.7.0"}, {"/yamux/1.0.0"}, std::nullopt, true},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fails) {
      EXPECT_THROW(noiseAgreedMuxer(c.initiator, c.responder), NamedError);
    } else {
      EXPECT_EQ(noiseAgreedMuxer(c.initiator, c.responder), c.agreed);
    }
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(cases.size()));
  // The offer reads back from the payload in its order; a payload without
  // the extension offers none.
  const KeyPair key = KeyPair::fromSeed(crypto::Bytes(32, 4));
  const crypto::Bytes32 staticKey{};
  const crypto::ByteView staticView(staticKey.data(), staticKey.size());
  EXPECT_EQ(noiseStreamMuxersOf(noiseIdentityPayload(key, staticView, {"/a/1", "/b/2"})),
            (std::vector<std::string>{"/a/1", "/b/2"}));
  EXPECT_TRUE(noiseStreamMuxersOf(noiseIdentityPayload(key, staticView)).empty());
}

// A dialler without the extension (it offers nothing in its last message)
// still gets Yamux from the real listener through multistream-select.
TEST_F(ConnectionUpgradeTest, ADiallerWithoutTheExtensionChoosesYamuxWithMultistreamSelect) {
  ChannelUpgrade inbound;
  inbound.identity = std::make_shared<KeyPair>(bob);
  inbound.direction = Direction::inbound;
  inbound.remoteAddress = Multiaddr::fromText("/ip4/127.0.0.1/tcp/4002");
  Future<std::shared_ptr<Connection>> listening = upgradeByteChannel(pipe.b, bob.peerId(), std::move(inbound));
  auto raw = std::make_shared<BufferedReader>(pipe.a);
  std::vector<std::string> noise{kNoiseProtocolId};
  loop->runUntilComplete(multistreamSelect(raw, std::move(noise)));
  const NoiseSecured secured = loop->runUntilComplete(noiseSecureOutbound(raw, *alice, bob.peerId()));
  EXPECT_FALSE(secured.streamMuxer);
  std::vector<std::string> yamux{kYamuxProtocolId};
  EXPECT_EQ(loop->runUntilComplete(multistreamSelect(std::make_shared<BufferedReader>(secured.channel), yamux)),
            kYamuxProtocolId);
  const std::shared_ptr<Connection> b = loop->runUntilComplete(listening);
  EXPECT_EQ(b->remotePeer(), alice->peerId());
  b->close();
  loop->runUntilIdle();
}

// Both sides' real upgrade: the listener takes the dialler's optimistic
// proposal of "/noise", both agree on Yamux in the handshake and end with a
// connection to the other, in two writes of the dialler's.
TEST_F(ConnectionUpgradeTest, BothRealSidesAgreeAndTheDiallerWritesTwiceBeforeItsConnectionIsUp) {
  auto bobKey = std::make_shared<KeyPair>(bob);
  ChannelUpgrade inbound;
  inbound.identity = bobKey;
  inbound.direction = Direction::inbound;
  inbound.remoteAddress = Multiaddr::fromText("/ip4/127.0.0.1/tcp/4002");
  int dialerWrites = 0;
  struct CountingChannel : ByteChannel {
    std::shared_ptr<ByteChannel> inner;
    int* writes;
    Future<std::optional<crypto::Bytes>> read() override { return inner->read(); }
    Future<void> write(crypto::Bytes bytes) override {
      ++*writes;
      return inner->write(std::move(bytes));
    }
    void close() override { inner->close(); }
  };
  auto counted = std::make_shared<CountingChannel>();
  counted->inner = pipe.a;
  counted->writes = &dialerWrites;
  ChannelUpgrade outbound;
  outbound.identity = alice;
  outbound.direction = Direction::outbound;
  outbound.expected = bob.peerId();
  outbound.remoteAddress = Multiaddr::fromText("/ip4/127.0.0.1/tcp/4001");
  Future<std::shared_ptr<Connection>> listening = upgradeByteChannel(pipe.b, bob.peerId(), std::move(inbound));
  Future<std::shared_ptr<Connection>> dialling = upgradeByteChannel(counted, alice->peerId(), std::move(outbound));
  const std::shared_ptr<Connection> a = loop->runUntilComplete(dialling);
  EXPECT_EQ(dialerWrites, 2);
  const std::shared_ptr<Connection> b = loop->runUntilComplete(listening);
  EXPECT_EQ(a->remotePeer(), bob.peerId());
  EXPECT_EQ(b->remotePeer(), alice->peerId());
  a->close();
  b->close();
  loop->runUntilIdle();
}

}  // namespace connection_upgrade_test
}  // namespace qm::p2p
