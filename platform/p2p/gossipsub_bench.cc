#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/crypto/curve25519.h"
#include "platform/p2p/byte_channel.h"
#include "platform/p2p/gossipsub.h"
#include "platform/p2p/gossipsub_rpc.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"

namespace qm::p2p {
namespace {

constexpr int kGossipBenchMessages = 10000;
constexpr char kGossipBenchTopic[] = "/bench";

// 10,000 signed messages of 1 KiB, framed as RPCs of 100 messages each.
std::vector<crypto::Bytes> gossipBenchRpcs(const KeyPair& signer, std::uint64_t firstSeqno,
                                           std::vector<PubsubWireMessage>* messages) {
  std::vector<crypto::Bytes> out;
  PubsubRpc rpc;
  for (int i = 0; i < kGossipBenchMessages; ++i) {
    PubsubWireMessage m;
    m.topic = kGossipBenchTopic;
    m.data = crypto::Bytes(1024, static_cast<std::uint8_t>(i));
    const std::uint64_t n = firstSeqno + static_cast<std::uint64_t>(i);
    for (int b = 7; b >= 0; --b) m.seqno.push_back(static_cast<std::uint8_t>(n >> (8 * b)));
    signPubsubMessage(m, signer);
    if (messages) messages->push_back(m);
    rpc.messages.push_back(std::move(m));
    if (rpc.messages.size() == 100) {
      out.push_back(lengthPrefixed(encodePubsubRpc(rpc)));
      rpc.messages.clear();
    }
  }
  return out;
}

Future<int> gossipBenchCount(StreamSubscription<PubsubMessage>* subscription, int want) {
  int got = 0;
  while (got < want) {
    auto m = co_await subscription->next();
    if (!m) break;
    benchmark::DoNotOptimize(m->data.data());
    ++got;
  }
  co_return got;
}

Future<void> gossipBenchWrite(std::shared_ptr<Stream> stream, std::vector<crypto::Bytes> rpcs) {
  for (crypto::Bytes& rpc : rpcs) co_await stream->write(std::move(rpc));
}

// The receive path: RPCs read, each message's signature checked, the seen
// cache and message cache kept, and every message delivered to a
// subscriber.
void BM_GossipSubReceive10kSigned(benchmark::State& state) {
  EventLoop loop;
  auto network = InMemoryNetwork::create();
  HostOptions options = memoryHostOptions(*network, 1);
  const KeyPair keys = options.keyPair();
  Host receiver(std::move(options));
  Host sender(memoryHostOptions(*network, 2));
  loop.runUntilComplete(receiver.start());
  loop.runUntilComplete(sender.start());
  sender.setHandler(kGossipSubProtocol, [](std::shared_ptr<Stream>) {});
  GossipSub pubsub(receiver, keys);
  pubsub.start();
  auto subscription = pubsub.subscribe(kGossipBenchTopic);
  introduce(sender, receiver);
  const auto stream = loop.runUntilComplete(sender.newStream(receiver.peerId(), {kGossipSubProtocol}, Duration::seconds(5)));
  const KeyPair signer = KeyPair::fromSeed(crypto::Bytes(32, 9));
  std::uint64_t seqno = 1;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<crypto::Bytes> rpcs = gossipBenchRpcs(signer, seqno, nullptr);
    seqno += kGossipBenchMessages;
    state.ResumeTiming();
    Future<int> counted = gossipBenchCount(&subscription, kGossipBenchMessages);
    loop.runUntilComplete(gossipBenchWrite(stream, std::move(rpcs)));
    if (loop.runUntilComplete(counted) != kGossipBenchMessages) state.SkipWithError("messages lost");
  }
  subscription.cancel();
}
BENCHMARK(BM_GossipSubReceive10kSigned)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same messages' signatures checked alone: the work no receiver of
// signed messages avoids.
void BM_Ed25519Verify10kSigned(benchmark::State& state) {
  const KeyPair signer = KeyPair::fromSeed(crypto::Bytes(32, 9));
  std::vector<PubsubWireMessage> messages;
  gossipBenchRpcs(signer, 1, &messages);
  const auto key = *signer.peerId().ed25519PublicKey();
  const crypto::ByteView publicKey(key.data(), key.size());
  std::vector<crypto::Bytes> signedBytes;
  for (const PubsubWireMessage& m : messages) signedBytes.push_back(pubsubSignedBytes(m));
  for (auto _ : state) {
    int good = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      good += crypto::ed25519Verify(publicKey, signedBytes[i], messages[i].signature) ? 1 : 0;
    }
    benchmark::DoNotOptimize(good);
  }
}
BENCHMARK(BM_Ed25519Verify10kSigned)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace qm::p2p
