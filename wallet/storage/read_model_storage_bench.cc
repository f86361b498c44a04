// The read-model stores beside the database layer they sit on: storing
// 100,000 coins (new, then the same coins merged), each write its own
// transaction, against the layer's put of the same rows one per transaction;
// and reading a wallet's 10,000 unspent coins newest first, against the
// layer's index scan of the same rows. The in-memory store runs the same
// work for scale.
//
// Files go to /dev/shm when it exists (QM_DB_BENCH_DIR overrides), so the
// figures show the cost of the code rather than of the disk's fsync.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/db/temp_dir_for_test.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/in_memory_wallet_storage.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::wallet {
namespace {

constexpr int kCoins = 100000;
constexpr int kScanCoins = 10000;

BitcoinUtxo coinOf(int i, UTXOStatus status = UTXOStatus::available) {
  BitcoinUtxo u;
  u.txid = std::string(56, 'a') + std::to_string(10000000 + i / 4);
  u.vout = i % 4;
  u.satoshis = 1000 + i;
  u.scriptPubKey = "76a914" + std::string(40, '0') + "88ac";
  u.address = "1Coin" + std::to_string(i % 50);
  u.status = status;
  u.confirmations = 1;
  u.blockHeight = 800000;
  u.createdAt = DateTime::fromMicrosecondsSinceEpoch(1700000000000000 + std::int64_t{i} * 1000000, true);
  u.updatedAt = u.createdAt;
  return u;
}

struct Stores {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  db::testing::TempDir dir = db::testing::benchmarkTempDir();
  std::shared_ptr<db::Database> db =
      db::Database::open({.directory = dir.path(), .name = "bench", .schemas = VadUzoredSchemas::walletSchemas()});
  DbWalletStorage dbStore{db};
  InMemoryWalletStorage memory;
  ~Stores() { db->close(); }
};

Future<void> upsertAll(ReadModelStorage* store, int count, UTXOStatus status) {
  for (int i = 0; i < count; ++i) {
    auto written = store->upsertUTXO("w1", coinOf(i, status));
    co_await written;
  }
}

void upsert(Stores& s, ReadModelStorage& store, int count, UTXOStatus status) {
  s.loop->runUntilComplete(upsertAll(&store, count, status));
}

void putRaw(Stores& s, int count) {
  auto rows = bitcoinUtxoEntitys(*s.db);
  for (int i = 0; i < count; ++i) {
    BitcoinUtxoEntity row = BitcoinUtxoEntity::fromDomain(coinOf(i), "w1");
    rows.put(row);  // one transaction per row
  }
}

void BM_UpsertNew_Db(benchmark::State& state) {
  for (auto _ : state) {
    Stores s;
    upsert(s, s.dbStore, kCoins, UTXOStatus::available);
  }
  state.SetItemsProcessed(state.iterations() * kCoins);
}

void BM_UpsertMerged_Db(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Stores s;
    upsert(s, s.dbStore, kCoins, UTXOStatus::available);
    state.ResumeTiming();
    upsert(s, s.dbStore, kCoins, UTXOStatus::reserved);
  }
  state.SetItemsProcessed(state.iterations() * kCoins);
}

void BM_PutOnePerTransaction_Layer(benchmark::State& state) {
  for (auto _ : state) {
    Stores s;
    putRaw(s, kCoins);
  }
  state.SetItemsProcessed(state.iterations() * kCoins);
}

void BM_UpsertNew_InMemory(benchmark::State& state) {
  for (auto _ : state) {
    Stores s;
    upsert(s, s.memory, kCoins, UTXOStatus::available);
  }
  state.SetItemsProcessed(state.iterations() * kCoins);
}

void BM_UpsertMerged_InMemory(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Stores s;
    upsert(s, s.memory, kCoins, UTXOStatus::available);
    state.ResumeTiming();
    upsert(s, s.memory, kCoins, UTXOStatus::reserved);
  }
  state.SetItemsProcessed(state.iterations() * kCoins);
}

// A wallet of kScanCoins coins (one in ten spent) beside another wallet's.
Stores& scanStores() {
  static Stores* s = [] {
    auto* made = new Stores;
    auto rows = bitcoinUtxoEntitys(*made->db);
    made->db->writeTxnSync([&] {
      for (int i = 0; i < 2 * kScanCoins; ++i) {
        BitcoinUtxo coin = coinOf(i, i % 10 == 0 ? UTXOStatus::spent : UTXOStatus::available);
        BitcoinUtxoEntity row = BitcoinUtxoEntity::fromDomain(coin, i < kScanCoins ? "w1" : "w2");
        rows.put(row);
      }
    });
    for (int i = 0; i < kScanCoins; ++i) {
      made->loop->runUntilComplete(
          made->memory.upsertUTXO("w1", coinOf(i, i % 10 == 0 ? UTXOStatus::spent : UTXOStatus::available)));
    }
    return made;
  }();
  return *s;
}

void BM_GetUTXOs_Db(benchmark::State& state) {
  Stores& s = scanStores();
  for (auto _ : state) benchmark::DoNotOptimize(s.loop->runUntilComplete(s.dbStore.getUTXOs("w1")));
  state.SetItemsProcessed(state.iterations() * kScanCoins);
}

void BM_IndexScan_Layer(benchmark::State& state) {
  Stores& s = scanStores();
  auto rows = bitcoinUtxoEntitys(*s.db);
  for (auto _ : state) {
    db::Query q = BitcoinUtxoEntity::walletIdEqualToStatusNotEqualTo(rows, "w1", "spent");
    q.sortBy("createdAt", true);
    benchmark::DoNotOptimize(rows.findAll(q));
  }
  state.SetItemsProcessed(state.iterations() * kScanCoins);
}

void BM_GetUTXOs_InMemory(benchmark::State& state) {
  Stores& s = scanStores();
  for (auto _ : state) benchmark::DoNotOptimize(s.loop->runUntilComplete(s.memory.getUTXOs("w1")));
  state.SetItemsProcessed(state.iterations() * kScanCoins);
}

BENCHMARK(BM_PutOnePerTransaction_Layer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UpsertNew_Db)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UpsertMerged_Db)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UpsertNew_InMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UpsertMerged_InMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IndexScan_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetUTXOs_Db)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetUTXOs_InMemory)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::wallet
