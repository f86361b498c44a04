#include "platform/p2p/noise_channel.h"

#include <gtest/gtest.h>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/pipe_channel_test_support.h"

namespace qm::p2p {
namespace {

class NoiseChannelTest : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  PipeChannelPair pipe;
  KeyPair alice = KeyPair::fromSeed(crypto::Bytes(32, 1));
  KeyPair bob = KeyPair::fromSeed(crypto::Bytes(32, 2));
};

TEST_F(NoiseChannelTest, BothSidesLearnTheOthersPeerIdAndMessagesOfAnySizeArrive) {
  Future<NoiseSecured> dialler = noiseSecureOutbound(std::make_shared<BufferedReader>(pipe.a), alice, bob.peerId());
  Future<NoiseSecured> listener = noiseSecureInbound(std::make_shared<BufferedReader>(pipe.b), bob);
  const NoiseSecured a = loop->runUntilComplete(dialler);
  const NoiseSecured b = loop->runUntilComplete(listener);
  EXPECT_EQ(a.remotePeer, bob.peerId());
  EXPECT_EQ(b.remotePeer, alice.peerId());
  // Larger than one Noise message: split on the way, whole at the other end.
  crypto::Bytes big(200000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  loop->runUntilComplete(a.channel->write(big));
  crypto::Bytes got;
  while (got.size() < big.size()) {
    const auto chunk = loop->runUntilComplete(b.channel->read());
    ASSERT_TRUE(chunk);
    EXPECT_LE(chunk->size(), kNoiseMaxPlaintext);
    got.insert(got.end(), chunk->begin(), chunk->end());
  }
  EXPECT_EQ(got, big);
}

TEST_F(NoiseChannelTest, RunningOutOfNoncesClosesTheConnectionInsteadOfReusingOne) {
  Future<NoiseSecured> dialler = noiseSecureOutbound(std::make_shared<BufferedReader>(pipe.a), alice, std::nullopt);
  Future<NoiseSecured> listener = noiseSecureInbound(std::make_shared<BufferedReader>(pipe.b), bob);
  const NoiseSecured a = loop->runUntilComplete(dialler);
  const NoiseSecured b = loop->runUntilComplete(listener);
  a.channel->sessionForTest().send.setNonceForTest(UINT64_MAX - 1);
  b.channel->sessionForTest().receive.setNonceForTest(UINT64_MAX - 1);
  loop->runUntilComplete(a.channel->write(textBytes("last")));
  EXPECT_EQ(bytesText(*loop->runUntilComplete(b.channel->read())), "last");
  EXPECT_THROW(loop->runUntilComplete(a.channel->write(textBytes("one more"))), StateError);
  EXPECT_TRUE(pipe.state->closed);
  EXPECT_FALSE(loop->runUntilComplete(b.channel->read()).has_value());
}

}  // namespace
}  // namespace qm::p2p
