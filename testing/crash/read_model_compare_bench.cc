// The crash check's comparison of a kept read model against a rebuilt one,
// at the size of a wallet with 10,000 transactions: each with its
// transaction row, its address link and two coins (one spent), so 40,000
// rows per side. Both databases hold the same rows, so the whole comparison
// runs (an equal read model is the common case and the most expensive one).
//
// Files go to /dev/shm when it exists (QM_DB_BENCH_DIR overrides), so the
// figure shows the cost of reading and comparing rather than of the disk.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/row.h"
#include "platform/db/temp_dir_for_test.h"
#include "testing/crash/read_model_rebuild.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::testing::crash {
namespace {

constexpr int kTransactions = 10000;

std::string crashBenchTxid(int i) { return std::string(56, 'c') + std::to_string(10000000 + i); }

void crashBenchFill(db::Database& database) {
  db::RowCollection transactions = database.collection("BitcoinTransactionEntity");
  db::RowCollection links = database.collection("TransactionAddressEntity");
  db::RowCollection coins = database.collection("BitcoinUtxoEntity");
  std::vector<db::Row> txRows;
  std::vector<db::Row> linkRows;
  std::vector<db::Row> coinRows;
  for (int i = 0; i < kTransactions; ++i) {
    const std::string txid = crashBenchTxid(i);
    db::Row tx = transactions.newRow();
    tx.set("walletId", "w0").set("txid", txid).set("status", "confirmed").set("rawHex", std::string(450, 'a'));
    tx.set("netAmount", std::to_string(1000 + i)).set("fee", "1").set("blockHeight", std::int64_t{100 + i / 10});
    txRows.push_back(std::move(tx));
    db::Row link = links.newRow();
    link.set("walletId", "w0").set("txid", txid).set("address", "mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef");
    link.set("direction", "output").set("amount", std::to_string(500 + i)).set("vout", std::int64_t{1});
    linkRows.push_back(std::move(link));
    for (int vout = 0; vout < 2; ++vout) {
      db::Row coin = coins.newRow();
      coin.set("walletId", "w0").set("txid", txid).set("vout", std::int64_t{vout});
      coin.set("utxoKey", txid + ":" + std::to_string(vout)).set("satoshis", std::to_string(500 + i));
      coin.set("status", vout == 0 ? "spent" : "available").set("scriptPubKey", std::string(50, 'b'));
      coinRows.push_back(std::move(coin));
    }
  }
  database.writeTxnSync([&] {
    transactions.putAll(txRows);
    links.putAll(linkRows);
    coins.putAll(coinRows);
  });
}

void BM_CompareReadModelOf10000Transactions(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  db::testing::TempDir dir = db::testing::benchmarkTempDir();
  auto open = [&](const char* name) {
    db::Database::Options options;
    options.directory = dir.path();
    options.name = name;
    options.schemas = wallet::VadUzoredSchemas::allSchemas();
    return db::Database::open(std::move(options));
  };
  std::shared_ptr<db::Database> kept = open("kept");
  std::shared_ptr<db::Database> rebuilt = open("rebuilt");
  crashBenchFill(*kept);
  crashBenchFill(*rebuilt);
  for (auto _ : state) {
    std::vector<std::string> differences = compareReadModels(*kept, *rebuilt, projectedCollections());
    if (!differences.empty()) state.SkipWithError("the read models differ");
    benchmark::DoNotOptimize(differences);
  }
}
BENCHMARK(BM_CompareReadModelOf10000Transactions)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::testing::crash
