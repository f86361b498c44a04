// The read-model stores beside the database layer they sit on: storing
// 100,000 coins (new, then the same coins merged), each write its own
// transaction, against the layer's put of the same rows one per transaction;
// and reading a wallet's 10,000 unspent coins newest first, against the
// layer's index scan of the same rows. The in-memory store runs the same
// work for scale.
//
//
// Transactions: reading the 25 latest failed rows of a status among 10,000
// and 100,000 in-memory rows (the cost must follow the limit, not the rows),
// and 10,000 transaction merges in the database back end beside the layer's
// put of the same rows, one write transaction each.
//
// On disk, a wallet of 100,000 transactions: opening a file of the first
// layout (which moves it to today's), the queries whose index the file no
// longer keeps, and deleting the wallet.
//
// Files go to /dev/shm when it exists (QM_DB_BENCH_DIR overrides), so the
// figures show the cost of the code rather than of the disk's fsync; the
// OnDisk ones use the system's temporary folder (QM_DB_DISK_BENCH_DIR).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/db/temp_dir_for_test.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/in_memory_wallet_storage.h"
#include "wallet/storage/older_layout_test_support.h"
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

// ---- Transactions ----

constexpr int kTransactions = 10000;

BitcoinTransaction transactionOf(int i, TransactionStatus status) {
  BitcoinTransaction t;
  t.txid = std::string(56, 'b') + std::to_string(10000000 + i);
  t.rawHex = "0100000001" + std::string(300, '0');
  t.status = status;
  t.confirmations = 0;
  t.totalInput = BigInt(5000 + i);
  t.totalOutput = BigInt(4800 + i);
  t.fee = BigInt(200);
  t.netAmount = BigInt(-1200);
  t.receivingAddresses = {"1Them" + std::to_string(i % 50)};
  t.sendingAddresses = {"1Me"};
  t.createdAt = DateTime::fromMicrosecondsSinceEpoch(1700000000000000 + std::int64_t{i} * 1000000, true);
  t.updatedAt = t.createdAt;
  return t;
}

Future<void> storeAll(ReadModelStorage* store, int count, TransactionStatus status, int offset = 0) {
  for (int i = 0; i < count; ++i) {
    auto written = store->storeTransaction("w" + std::to_string(i % 3), transactionOf(offset + i, status));
    co_await written;
  }
}

// An in-memory store holding `rows` transactions, every fourth failed.
InMemoryWalletStorage& sinceStore(int rows) {
  static std::map<int, std::unique_ptr<InMemoryWalletStorage>> stores;
  auto& made = stores[rows];
  if (!made) {
    made = std::make_unique<InMemoryWalletStorage>();
    auto loop = EventLoop::createVirtual();
    for (int i = 0; i < rows; ++i) {
      auto status = i % 4 == 0 ? TransactionStatus::failed : TransactionStatus::confirmed;
      loop->runUntilComplete(made->storeTransaction("w" + std::to_string(i % 3), transactionOf(i, status)));
    }
  }
  return *made;
}

void BM_StatusSinceLimit25_InMemory(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  InMemoryWalletStorage& store = sinceStore(rows);
  auto loop = EventLoop::createVirtual();
  // Since the first row: every failed row qualifies, the limit stops the walk.
  DateTime since = transactionOf(0, TransactionStatus::failed).updatedAt;
  for (auto _ : state) {
    auto found = loop->runUntilComplete(store.getTransactionsByStatusSince(TransactionStatus::failed, since, 25));
    if (found.size() != 25) state.SkipWithError("expected 25 rows");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * 25);
}

void BM_StoreTransactionMerged_Db(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Stores s;
    s.loop->runUntilComplete(storeAll(&s.dbStore, kTransactions, TransactionStatus::broadcast));
    state.ResumeTiming();
    s.loop->runUntilComplete(storeAll(&s.dbStore, kTransactions, TransactionStatus::confirmed));
  }
  state.SetItemsProcessed(state.iterations() * kTransactions);
}

void BM_StoreTransactionNew_Db(benchmark::State& state) {
  for (auto _ : state) {
    Stores s;
    s.loop->runUntilComplete(storeAll(&s.dbStore, kTransactions, TransactionStatus::broadcast));
  }
  state.SetItemsProcessed(state.iterations() * kTransactions);
}

void BM_PutTransactionOnePerTransaction_Layer(benchmark::State& state) {
  for (auto _ : state) {
    Stores s;
    auto rows = bitcoinTransactionEntitys(*s.db);
    for (int i = 0; i < kTransactions; ++i) {
      BitcoinTransactionEntity row =
          BitcoinTransactionEntity::fromDomain(transactionOf(i, TransactionStatus::broadcast), "w" + std::to_string(i % 3));
      rows.put(row);  // one transaction per row
    }
  }
  state.SetItemsProcessed(state.iterations() * kTransactions);
}

// Opening a file of an older layout (range(1): 0 the first, 1 the one with
// served indexes), which changes it to today's, for a wallet of range(0)
// transactions (each with a coin and an address link, a proof every other
// one), in a temporary folder on disk. Building the file is not timed.
void BM_OpenOlderLayout_OnDisk(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    db::testing::TempDir dir = getenv("QM_DB_DISK_BENCH_DIR") ? db::testing::TempDir(getenv("QM_DB_DISK_BENCH_DIR"))
                                                              : db::testing::TempDir();
    const auto layout = state.range(1) == 0 ? older_layout::Layout::everyIndex : older_layout::Layout::servedIndexes;
    const older_layout::Counts counts = older_layout::build(dir.path(), "older", state.range(0), true, layout);
    state.counters["rows"] = static_cast<double>(counts.rows);
    state.ResumeTiming();
    db::Database::open({.directory = dir.path(), .name = "older", .schemas = VadUzoredSchemas::allSchemas()})->close();
    state.PauseTiming();
    if (older_layout::rawRows(db::Database::dataFilePath(dir.path(), "older"),
                              "SELECT COUNT(*) FROM sqlite_master WHERE name='BitcoinTransactionEntity.status_updatedAt'")[0][0] != "0") {
      state.SkipWithError("the file kept the older layout");
    }
    state.ResumeTiming();
  }
}

// A wallet of 100,000 transactions in today's layout on disk, built once:
// the queries whose own index the file no longer keeps, each answered
// through another index or the table.
struct LargeWallet {
  db::testing::TempDir dir = getenv("QM_DB_DISK_BENCH_DIR") ? db::testing::TempDir(getenv("QM_DB_DISK_BENCH_DIR"))
                                                            : db::testing::TempDir();
  older_layout::Counts counts = older_layout::build(dir.path(), "large", 100000, false);
};

LargeWallet& largeWallet() {
  static auto* made = new LargeWallet;
  return *made;
}

void BM_QueryWithoutItsIndex_OnDisk(benchmark::State& state) {
  LargeWallet& wallet = largeWallet();
  auto loop = EventLoop::createVirtual();
  auto db = db::Database::open({.directory = wallet.dir.path(), .name = "large", .schemas = VadUzoredSchemas::allSchemas()});
  DbWalletStorage store(db);
  const std::string txid = loop->runUntilComplete(store.getTransactionHistory("w1")).at(500).txid;
  std::size_t rows = 0;
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: rows = loop->runUntilComplete(store.getTransactionsByStatus(TransactionStatus::broadcast)).size(); break;
      case 1: rows = loop->runUntilComplete(store.getTransactionsByStatus(TransactionStatus::pending)).size(); break;
      case 2:
        rows = loop->runUntilComplete(store.getTransactionsByStatusSince(TransactionStatus::failed,
                                                                         DateTime::utc(2025, 1, 1), 25)).size();
        break;
      default: rows = loop->runUntilComplete(store.getTransactionAddresses("w1", txid)).outputs.size(); break;
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
  db->close();
}

// A wallet's deletion, which reads the address links' table for the
// wallet's rows: a copy of the large file each time (not timed).
void BM_DeleteLargeWallet_OnDisk(benchmark::State& state) {
  LargeWallet& wallet = largeWallet();
  for (auto _ : state) {
    state.PauseTiming();
    db::testing::TempDir copy = getenv("QM_DB_DISK_BENCH_DIR") ? db::testing::TempDir(getenv("QM_DB_DISK_BENCH_DIR"))
                                                               : db::testing::TempDir();
    for (const auto& entry : std::filesystem::directory_iterator(wallet.dir.path())) {
      std::filesystem::copy_file(entry.path(), std::filesystem::path(copy.path()) / entry.path().filename());
    }
    auto loop = EventLoop::createVirtual();
    auto db = db::Database::open({.directory = copy.path(), .name = "large", .schemas = VadUzoredSchemas::allSchemas()});
    DbWalletStorage store(db);
    state.ResumeTiming();
    loop->runUntilComplete(store.deleteWallet("w1"));
    state.PauseTiming();
    if (!loop->runUntilComplete(store.getTransactionHistory("w1")).empty()) state.SkipWithError("the wallet stayed");
    db->close();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_StatusSinceLimit25_InMemory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutTransactionOnePerTransaction_Layer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StoreTransactionNew_Db)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StoreTransactionMerged_Db)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_PutOnePerTransaction_Layer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UpsertNew_Db)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UpsertMerged_Db)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UpsertNew_InMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UpsertMerged_InMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IndexScan_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetUTXOs_Db)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetUTXOs_InMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenOlderLayout_OnDisk)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
// 0: no broadcast row, 1: 50,000 pending rows, 2: no failed row since a
// time, 3: one transaction's links.
BENCHMARK(BM_QueryWithoutItsIndex_OnDisk)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteLargeWallet_OnDisk)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qm::wallet
