#include "platform/p2p/in_memory_network.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/p2p_errors.h"
#include "testing/driven_loop_thread.h"

namespace qm::p2p {
namespace {

// Writes `total` bytes numbered by position in `chunk`-sized writes.
Future<void> memNetWriteCounted(std::shared_ptr<Stream> stream, std::size_t total, std::size_t chunk) {
  for (std::size_t sent = 0; sent < total;) {
    crypto::Bytes bytes(std::min(chunk, total - sent));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((sent + i) * 7);
    sent += bytes.size();
    co_await stream->write(std::move(bytes));
  }
  stream->closeWrite();
}

// Reads to the end; answers the count, or throws when a byte is out of order.
Future<std::size_t> memNetReadCounted(std::shared_ptr<Stream> stream, std::size_t readSize) {
  std::size_t got = 0;
  for (;;) {
    const crypto::Bytes chunk = co_await stream->read(readSize);
    if (chunk.empty()) co_return got;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (chunk[i] != static_cast<std::uint8_t>((got + i) * 7)) throw StateError("byte out of order");
    }
    got += chunk.size();
  }
}

TEST(InMemoryNetworkTest, ASlowReaderHoldsTheWriterAndTheBufferStaysBounded) {
  auto loop = EventLoop::createVirtual();
  auto network = InMemoryNetwork::create(64 * 1024);
  Host a(memoryHostOptions(*network, 1));
  Host b(memoryHostOptions(*network, 2));
  loop->runUntilComplete(a.start());
  loop->runUntilComplete(b.start());
  introduce(a, b);
  std::shared_ptr<Stream> served;
  b.setHandler("/bulk/1", [&](std::shared_ptr<Stream> s) { served = std::move(s); });
  const auto stream = loop->runUntilComplete(a.newStream(b.peerId(), {"/bulk/1"}, Duration::seconds(5)));

  // Nobody reads: the writer is held once the reader's buffer is full.
  Future<void> held = stream->write(crypto::Bytes(200 * 1024, 1));
  loop->runUntilIdle();
  EXPECT_FALSE(held.isCompleted());
  EXPECT_LE(network->bufferedHighWater(), 64u * 1024);
  loop->runUntilComplete(served->read(100 * 1024));
  loop->runUntilIdle();
  EXPECT_FALSE(held.isCompleted());
  loop->runUntilComplete(served->read(100 * 1024));
  loop->runUntilComplete(served->read(100 * 1024));
  loop->runUntilComplete(held);
  // The last 8 KiB of the 200.
  EXPECT_EQ(loop->runUntilComplete(served->read(100 * 1024)).size(), 8u * 1024);

  // 64 MiB pass through in order with the buffered bytes bounded.
  Future<std::size_t> reading = memNetReadCounted(served, 4096);
  loop->runUntilComplete(memNetWriteCounted(stream, 64u << 20, 64 * 1024));
  EXPECT_EQ(loop->runUntilComplete(reading), 64u << 20);
  EXPECT_LE(network->bufferedHighWater(), 64u * 1024);
}

TEST(InMemoryNetworkTest, HostsOnTwoThreadsCarryAMebibyteEachWayInOrderAndSeeResetsAndCloses) {
  auto network = InMemoryNetwork::create(32 * 1024);
  qm::testing::DrivenLoopThread left(EventLoop::Options{});
  qm::testing::DrivenLoopThread right(EventLoop::Options{});
  std::unique_ptr<Host> a;
  std::unique_ptr<Host> b;
  std::vector<std::shared_ptr<Stream>> accepted;
  left.call<void>([&]() -> Future<void> {
    a = std::make_unique<Host>(memoryHostOptions(*network, 1));
    return a->start();
  });
  right.call<void>([&]() -> Future<void> {
    b = std::make_unique<Host>(memoryHostOptions(*network, 2));
    b->setHandler("/both/1", [&](std::shared_ptr<Stream> s) { accepted.push_back(std::move(s)); });
    return b->start();
  });
  const Multiaddr bAddress = right.call<Multiaddr>([&] { return makeReadyFuture(b->listenAddresses().at(0)); });
  const PeerId bId = b->peerId();
  std::shared_ptr<Stream> stream = left.call<std::shared_ptr<Stream>>([&] {
    a->peerStore().addAddress(bId, bAddress, Duration::hours(1));
    return a->newStream(bId, {"/both/1"}, Duration::seconds(10));
  });
  ASSERT_EQ(right.call<std::size_t>([&] { return makeReadyFuture(accepted.size()); }), 1u);
  // Streams live and go on their own loop's thread: the right side's are
  // reached only through `accepted`, inside its calls.

  constexpr std::size_t kMiB = 1 << 20;
  Future<std::size_t> leftReads;
  Future<std::size_t> rightReads;
  left.call<void>([&] {
    leftReads = memNetReadCounted(stream, 10000);
    unawaited(memNetWriteCounted(stream, kMiB, 10000));
    return makeReadyFuture();
  });
  right.call<void>([&] {
    rightReads = memNetReadCounted(accepted[0], 7000);
    unawaited(memNetWriteCounted(accepted[0], kMiB, 13000));
    return makeReadyFuture();
  });
  EXPECT_EQ(left.call<std::size_t>([&] { return leftReads; }), kMiB);
  EXPECT_EQ(right.call<std::size_t>([&] { return rightReads; }), kMiB);

  // A reset made on one loop is seen on the other.
  std::shared_ptr<Stream> other = left.call<std::shared_ptr<Stream>>(
      [&] { return a->newStream(bId, {"/both/1"}, Duration::seconds(10)); });
  Future<crypto::Bytes> waiting;
  right.call<void>([&] {
    waiting = accepted.at(1)->read(10);
    return makeReadyFuture();
  });
  left.call<void>([&] {
    other->reset();
    return makeReadyFuture();
  });
  EXPECT_THROW(right.call<crypto::Bytes>([&] { return waiting; }), StreamResetError);

  // And a close: the other side reads to its end.
  std::shared_ptr<Stream> closing = left.call<std::shared_ptr<Stream>>(
      [&] { return a->newStream(bId, {"/both/1"}, Duration::seconds(10)); });
  left.call<void>([&] {
    closing->closeWrite();
    return makeReadyFuture();
  });
  EXPECT_TRUE(right.call<crypto::Bytes>([&] { return accepted.at(2)->read(10); }).empty());

  left.call<void>([&] {
    stream.reset();
    other.reset();
    closing.reset();
    a.reset();
    return makeReadyFuture();
  });
  right.call<void>([&] {
    accepted.clear();
    b.reset();
    return makeReadyFuture();
  });
}

}  // namespace
}  // namespace qm::p2p
