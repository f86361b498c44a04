// The stream processor over realistic traffic, beside the two costs it cannot
// avoid on the same bytes, so its own overhead shows as a ratio:
//   processData of 200 "headers" messages of 2,000 headers each (64 KiB chunks)
//   processData of "tx" messages of a typical size (64 KiB chunks)
//   a plain copy of the stream's bytes
//   the double SHA-256 of every payload (the checksum)

#include <benchmark/benchmark.h>

#include <cstring>

#include "node/msg_chain.h"
#include "node/msg_registration.h"
#include "node/network_processor.h"
#include "platform/crypto/hash.h"

namespace qm::node {
namespace {

// A headers message is larger than this and gets cut across chunks, so the processor must hold
// bytes back, while roughly 160 transaction messages fit in one chunk.
constexpr std::size_t kChunk = 64 * 1024;

// Frames lie back to back in bytes. Payloads are kept as offsets, not pointers, because bytes may
// reallocate while frames are still being appended.
struct Stream {
  Bytes bytes;
  std::vector<std::pair<std::size_t, std::size_t>> payloads;  // offset, length
};

void append(Stream& s, const WireMessage& m) {
  const Bytes frame = m.serialize(BitcoinNetwork::mainnet);
  // Has to come before the insert: s.bytes.size() is still the offset at which this frame will
  // start, so adding the header size gives where its payload begins.
  s.payloads.emplace_back(s.bytes.size() + MessageHeader::kSize, frame.size() - MessageHeader::kSize);
  s.bytes.insert(s.bytes.end(), frame.begin(), frame.end());
}

const Stream& headersStream() {
  // Built once, on the first call, and shared by the three headers benchmarks. The call is an
  // argument of the benchmark body, so the building is done before the timed loop starts.
  static const Stream s = [] {
    Stream out;
    std::vector<BlockHeader> headers(2000);
    for (std::size_t i = 0; i < headers.size(); ++i) {
      headers[i].version = 0x20000000;
      headers[i].timestamp = static_cast<std::uint32_t>(1700000000 + i);
      headers[i].nonce = static_cast<std::uint32_t>(i * 7919);
      headers[i].bits = 0x18034379;
    }
    const MsgHeaders message(headers);
    for (int i = 0; i < 200; ++i) append(out, message);
    return out;
  }();
  return s;
}

const Stream& txStream() {
  static const Stream s = [] {
    Stream out;
    // Two inputs with 107-byte scripts and two outputs with 25-byte scripts serialize to 4 + 1 + 2
    // * 148 + 1 + 2 * 34 + 4 = 374 payload bytes.
    const std::vector<TxIn> inputs(2, TxIn{Hash::fromHex("0abc"), 1, Bytes(107, 0x30), 0xffffffff});
    const std::vector<TxOut> outputs(2, TxOut{5000, Bytes(25, 0x76)});
    for (int i = 0; i < 20000; ++i) append(out, MsgTx(1, inputs, outputs, static_cast<std::uint32_t>(i)));
    return out;
  }();
  return s;
}

void process(benchmark::State& state, const Stream& s) {
  messages::initializeMessages();
  std::size_t messages = 0;
  for (auto _ : state) {
    // A new processor for each pass, so no held-back bytes, state or cached reader carries over
    // from the pass before.
    MessageProcessor p(Logger::get("bench.MessageProcessor"), BitcoinNetwork::mainnet);
    for (std::size_t at = 0; at < s.bytes.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, s.bytes.size() - at);
      // Counts error results as well as messages, since processData returns both.
      messages += p.processData(ByteView(s.bytes).subspan(at, n)).size();
    }
  }
  benchmark::DoNotOptimize(messages);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
}

void copyBaseline(benchmark::State& state, const Stream& s) {
  Bytes target(s.bytes.size());
  for (auto _ : state) {
    for (std::size_t at = 0; at < s.bytes.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, s.bytes.size() - at);
      std::memcpy(target.data() + at, s.bytes.data() + at, n);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
}

void hashBaseline(benchmark::State& state, const Stream& s) {
  for (auto _ : state) {
    for (const auto& [offset, length] : s.payloads) {
      // Each payload is hashed on its own, as a checksum covers one message. DoNotOptimize keeps
      // the compiler from dropping a digest nobody reads.
      benchmark::DoNotOptimize(crypto::sha256d(ByteView(s.bytes).subspan(offset, length)));
    }
  }
  // Counts the whole stream, frame headers included, though only payloads are hashed, so the rate
  // compares directly with the other two benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
}

void BM_ProcessHeaders(benchmark::State& state) { process(state, headersStream()); }
void BM_CopyHeaders(benchmark::State& state) { copyBaseline(state, headersStream()); }
void BM_HashHeaders(benchmark::State& state) { hashBaseline(state, headersStream()); }
void BM_ProcessTx(benchmark::State& state) { process(state, txStream()); }
void BM_CopyTx(benchmark::State& state) { copyBaseline(state, txStream()); }
void BM_HashTx(benchmark::State& state) { hashBaseline(state, txStream()); }

BENCHMARK(BM_ProcessHeaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyHeaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashHeaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessTx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyTx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashTx)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::node
