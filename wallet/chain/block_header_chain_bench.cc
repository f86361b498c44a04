// Accepting one million regtest headers (real proof of work) through
// acceptHeaders in batches of 2,000, as peers send them, into the in-memory
// read model and into the database back end, beside the bare double SHA-256
// of the same million 80-byte headers: the figure that matters is the ratio
// of the in-memory run to the hashing.
//
// Database files go to /dev/shm when it exists (QM_DB_BENCH_DIR overrides).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/hashes.h"
#include "platform/db/temp_dir_for_test.h"
#include "testing/regtest_chain.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/in_memory_wallet_storage.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::wallet {
namespace {

constexpr std::int64_t kHeaders = 1000000;
constexpr std::size_t kBatch = 2000;

const std::vector<bsv::BlockHeader>& millionHeaders() {
  static const std::vector<bsv::BlockHeader> headers = qm::testing::RegtestChain::fastHeaders(kHeaders);
  return headers;
}

void BM_DoubleSha256OfTheHeaders(benchmark::State& state) {
  std::vector<bsv::Bytes> raw;
  raw.reserve(millionHeaders().size());
  for (const auto& h : millionHeaders()) raw.push_back(h.serialize());
  for (auto _ : state) {
    for (const auto& bytes : raw) benchmark::DoNotOptimize(bsv::doubleSha256(bytes));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kHeaders);
}

// Feeds the headers in batches as a peer session would, taking each batch's
// results (moved out, not copied) and counting those accepted.
Future<std::int64_t> feedBatches(BlockHeaderChain& chain, const std::vector<bsv::BlockHeader>& headers) {
  std::int64_t accepted = 0;
  for (std::size_t from = 0; from < headers.size(); from += kBatch) {
    std::vector<bsv::BlockHeader> batch(headers.begin() + static_cast<std::ptrdiff_t>(from),
                                        headers.begin() + static_cast<std::ptrdiff_t>(std::min(headers.size(), from + kBatch)));
    const std::vector<HeaderAcceptResult> results = co_await chain.acceptHeaders(std::move(batch));
    for (const auto& r : results) accepted += r.accepted ? 1 : 0;
  }
  co_return accepted;
}

// Accepts the million headers with the timer running for that alone (set-up
// and tear-down of storage and chain stay outside it).
void acceptAll(benchmark::State& state, ReadModelStorage& storage, EventLoop& loop) {
  const NetworkParams& params = NetworkParams::regtest();
  BlockHeaderChain chain(storage, BlockHeaderAnchor{params.genesisHeader(), 0}, params,
                         [] { return DateTime::utc(2100, 1, 1); });
  loop.runUntilComplete(chain.acceptHeader(params.genesisHeader()));
  state.ResumeTiming();
  const std::int64_t accepted = loop.runUntilComplete(feedBatches(chain, millionHeaders()));
  state.PauseTiming();
  if (accepted != kHeaders || chain.tipHeight() != kHeaders) state.SkipWithError("not every header was accepted");
}

void BM_AcceptHeadersInMemory(benchmark::State& state) {
  millionHeaders();
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto loop = EventLoop::createVirtual();
      InMemoryWalletStorage storage;
      acceptAll(state, storage, *loop);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kHeaders);
}

void BM_AcceptHeadersDatabase(benchmark::State& state) {
  millionHeaders();
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto loop = EventLoop::createVirtual();
      db::testing::TempDir dir = db::testing::benchmarkTempDir();
      auto db = db::Database::open({.directory = dir.path(), .name = "bench", .schemas = VadUzoredSchemas::walletSchemas()});
      {
        DbWalletStorage storage(db);
        acceptAll(state, storage, *loop);
      }
      db->close();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kHeaders);
}

BENCHMARK(BM_DoubleSha256OfTheHeaders)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AcceptHeadersInMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AcceptHeadersDatabase)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace qm::wallet
