/*
 * Times 64 MiB crossing loopback three ways: through secured, multiplexed streams between two
 * hosts, through a bare socket pair, and through sealing and opening alone with no socket. Reading
 * the rates side by side shows what the layers above TCP cost and how much of that is cipher work.
 * Connections and streams are set up before the timed loops, so handshakes are not counted.
 * Writers and readers are coroutines sharing one event loop, and each reader is started before its
 * writer is waited for.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/crypto/cipher.h"
#include "platform/net/tcp.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/noise_channel.h"
#include "platform/p2p/tcp_transport.h"

namespace qm::p2p {
namespace {

// Must divide evenly by the stream count and then by the chunk: 64 MiB over 16 streams is 4 MiB
// each, or 64 writes of 64 KiB. With a remainder the writer, which sends whole chunks, would send
// more than the reader counts, and the rest would spill into the next iteration.
constexpr std::size_t kTcpBenchTotal = 64u << 20;
constexpr std::size_t kTcpBenchChunk = 64u << 10;

Future<void> tcpBenchWrite(std::shared_ptr<Stream> stream, crypto::Bytes pattern, std::size_t total) {
  for (std::size_t sent = 0; sent < total; sent += pattern.size()) co_await stream->write(pattern);
}

Future<std::size_t> tcpBenchRead(std::shared_ptr<Stream> stream, std::size_t total) {
  std::size_t got = 0;
  // Stops at a byte count, not at the stream's end, because the streams stay open from one
  // iteration to the next. An empty chunk means the end came early, and the short count is
  // returned.
  while (got < total) {
    const crypto::Bytes chunk = co_await stream->read(kTcpBenchChunk);
    if (chunk.empty()) break;
    got += chunk.size();
  }
  co_return got;
}

// 64 MiB over `streams` secured, multiplexed streams between two hosts on
// loopback, on one loop, in 64 KiB writes shared among the streams.
void tcpBenchStreams(benchmark::State& state, std::size_t streams) {
  EventLoop loop;
  Host a(tcpHostOptions(seededKeyPair(1)));
  Host b(tcpHostOptions(seededKeyPair(2)));
  loop.runUntilComplete(a.start());
  loop.runUntilComplete(b.start());
  introduce(a, b);
  std::vector<std::shared_ptr<Stream>> served;
  b.setHandler("/bench/1", [&](std::shared_ptr<Stream> s) { served.push_back(std::move(s)); });
  std::vector<std::shared_ptr<Stream>> opened;
  for (std::size_t i = 0; i < streams; ++i) {
    opened.push_back(loop.runUntilComplete(a.newStream(b.peerId(), {"/bench/1"}, Duration::seconds(5))));
  }
  // An open can complete on the dialling side before the other host's handler has run, and the
  // loop below indexes `served` up to `streams`.
  loop.runUntil([&] { return served.size() == streams; });
  const crypto::Bytes pattern(kTcpBenchChunk, 0x5A);
  const std::size_t each = kTcpBenchTotal / streams;
  for (auto _ : state) {
    std::vector<Future<std::size_t>> reading;
    std::vector<Future<void>> writing;
    for (std::size_t i = 0; i < streams; ++i) {
      // `served[i]` need not be the far end of `opened[i]`: each stream carries the same number of
      // bytes, so any pairing drains them all.
      reading.push_back(tcpBenchRead(served[i], each));
      writing.push_back(tcpBenchWrite(opened[i], pattern, each));
    }
    for (auto& w : writing) loop.runUntilComplete(w);
    for (auto& r : reading) benchmark::DoNotOptimize(loop.runUntilComplete(r));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTcpBenchTotal));
}

void BM_SecuredStream64MiB(benchmark::State& state) { tcpBenchStreams(state, 1); }
BENCHMARK(BM_SecuredStream64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SecuredStreams16x4MiB(benchmark::State& state) { tcpBenchStreams(state, 16); }
BENCHMARK(BM_SecuredStreams16x4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

Future<void> rawBenchWrite(std::shared_ptr<net::TcpConnection> c, crypto::Bytes pattern) {
  for (std::size_t sent = 0; sent < kTcpBenchTotal; sent += pattern.size()) co_await c->write(pattern);
}

Future<std::size_t> rawBenchRead(std::shared_ptr<net::TcpConnection> c) {
  std::size_t got = 0;
  while (got < kTcpBenchTotal) {
    auto chunk = co_await c->read();
    if (!chunk) break;
    got += chunk->size();
  }
  co_return got;
}

Future<std::pair<std::shared_ptr<net::TcpConnection>, std::shared_ptr<net::TcpConnection>>> rawBenchPair(
    net::TcpListener& listener) {
  // Accepting is started first but awaited last; awaiting it before connecting would wait for a
  // client that this same coroutine has yet to create.
  auto accepted = listener.accept();
  auto client = co_await net::TcpConnection::connect("127.0.0.1", listener.port(), Duration::seconds(5));
  auto server = co_await accepted;
  co_return std::make_pair(client, server);
}

// The same bytes through a plain socket pair on the same loop.
void BM_RawTcp64MiB(benchmark::State& state) {
  EventLoop loop;
  auto listener = net::TcpListener::bind();
  const auto pair = loop.runUntilComplete(rawBenchPair(*listener));
  const crypto::Bytes pattern(kTcpBenchChunk, 0x5A);
  for (auto _ : state) {
    // Started before the write, so the socket is drained while 64 MiB goes in, far more than one
    // chunk at a time could leave waiting.
    Future<std::size_t> reading = rawBenchRead(pair.second);
    loop.runUntilComplete(rawBenchWrite(pair.first, pattern));
    benchmark::DoNotOptimize(loop.runUntilComplete(reading));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTcpBenchTotal));
}
BENCHMARK(BM_RawTcp64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cipher work no secured stream avoids: sealing and opening the same
// bytes in the largest Noise messages.
void BM_ChaChaPoly64MiB(benchmark::State& state) {
  const crypto::Bytes key(32, 7);
  const std::uint8_t nonce[12] = {};
  const crypto::Bytes message(kNoiseMaxPlaintext, 0x5A);
  for (auto _ : state) {
    for (std::size_t done = 0; done < kTcpBenchTotal; done += message.size()) {
      const crypto::Bytes sealed = crypto::chacha20Poly1305Encrypt(key, crypto::ByteView(nonce, 12), message, {});
      // Each message is opened right after it is sealed, so a byte counted once stands for both
      // ends' work, as on a secured stream.
      benchmark::DoNotOptimize(crypto::chacha20Poly1305Decrypt(key, crypto::ByteView(nonce, 12), sealed, {}));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTcpBenchTotal));
}
BENCHMARK(BM_ChaChaPoly64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qm::p2p
