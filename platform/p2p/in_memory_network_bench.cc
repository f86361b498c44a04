#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "platform/async/event_loop.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"

namespace qm::p2p {
namespace {

constexpr std::size_t kTotal = 64u << 20;
constexpr std::size_t kChunk = 64u << 10;

Future<void> benchWriteAll(std::shared_ptr<Stream> stream, crypto::Bytes pattern) {
  for (std::size_t sent = 0; sent < kTotal; sent += kChunk) co_await stream->write(pattern);
}

Future<std::size_t> benchReadAll(std::shared_ptr<Stream> stream) {
  std::size_t got = 0;
  while (got < kTotal) {
    const crypto::Bytes chunk = co_await stream->read(kChunk);
    if (chunk.empty()) break;
    got += chunk.size();
  }
  co_return got;
}

// 64 MiB through one in-memory stream in 64 KiB writes, the reader on the
// same loop.
void BM_InMemoryStream64MiB(benchmark::State& state) {
  EventLoop loop;
  auto network = InMemoryNetwork::create();
  Host a(memoryHostOptions(*network, 1));
  Host b(memoryHostOptions(*network, 2));
  loop.runUntilComplete(a.start());
  loop.runUntilComplete(b.start());
  introduce(a, b);
  std::shared_ptr<Stream> served;
  b.setHandler("/bench/1", [&](std::shared_ptr<Stream> s) { served = std::move(s); });
  const auto stream = loop.runUntilComplete(a.newStream(b.peerId(), {"/bench/1"}, Duration::seconds(5)));
  const crypto::Bytes pattern(kChunk, 0x5A);
  for (auto _ : state) {
    Future<std::size_t> reading = benchReadAll(served);
    loop.runUntilComplete(benchWriteAll(stream, pattern));
    benchmark::DoNotOptimize(loop.runUntilComplete(reading));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_InMemoryStream64MiB)->Unit(benchmark::kMillisecond);

// The copies a buffered pipe cannot avoid: the same bytes into a buffer and
// out of it.
void BM_TwoCopies64MiB(benchmark::State& state) {
  const crypto::Bytes pattern(kChunk, 0x5A);
  crypto::Bytes buffer(kChunk);
  crypto::Bytes out(kChunk);
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < kTotal; sent += kChunk) {
      std::memcpy(buffer.data(), pattern.data(), kChunk);
      benchmark::ClobberMemory();
      std::memcpy(out.data(), buffer.data(), kChunk);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_TwoCopies64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::p2p
