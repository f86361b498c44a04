// The block-time lookup of 1,000 heights through the one-shot worker, beside
// the same 1,000 look-ups as raw SQLite statements on a connection already
// open to the same file, so the ratio shows what the worker costs. Its
// shares are measured apart in the same run: the worker's start and end
// with nothing to do, the second opening of the wallet database with every
// schema of the wallet library (and its close), and the 1,000 look-ups
// through the database layer on an open instance.
//
// The database holds 10,000 header rows (heights 800,000 to 809,999) and an
// orphaned row at every hundredth height; the heights asked are every tenth.
// Files go to /dev/shm when it exists (QM_DB_BENCH_DIR overrides).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/services/block_time_lookup.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/worker/one_shot_worker.h"
#include "wallet/storage/block_header_entity.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::app {
namespace {

constexpr std::int64_t kFirstHeight = 800000;
constexpr int kRows = 10000;
constexpr int kAsked = 1000;

std::string hashOf(std::int64_t height, bool orphaned) {
  char text[65];
  std::snprintf(text, sizeof text, "%c%063lld", orphaned ? 'f' : '0', static_cast<long long>(height));
  return text;
}

struct Bench {
  Bench() {
    database = db::Database::open({dir.path(), "ardentil_wallet_test", wallet::VadUzoredSchemas::allSchemas()});
    auto rows = wallet::blockHeaderEntitys(*database);
    database->writeTxnSync([&] {
      for (int i = 0; i < kRows; ++i) {
        const std::int64_t height = kFirstHeight + i;
        if (i % 100 == 0) {
          wallet::BlockHeaderEntity orphan;
          orphan.height = height;
          orphan.hash = hashOf(height, true);
          orphan.timestamp = 1;
          orphan.isOrphaned = true;
          rows.put(orphan);
        }
        wallet::BlockHeaderEntity row;
        row.height = height;
        row.hash = hashOf(height, false);
        row.timestamp = 1700000000 + i * 600;
        rows.put(row);
      }
    });
    for (int i = 0; i < kAsked; ++i) heights.push_back(kFirstHeight + i * (kRows / kAsked));
  }

  std::unique_ptr<EventLoop> loop = std::make_unique<EventLoop>();
  db::testing::TempDir dir = db::testing::benchmarkTempDir();
  std::shared_ptr<db::Database> database;
  std::vector<std::int64_t> heights;
};

Bench& bench() {
  static Bench* b = new Bench();
  return *b;
}

void BM_BlockTimes_Worker(benchmark::State& state) {
  Bench& b = bench();
  WorkerBlockTimeLookup lookup;
  for (auto _ : state) {
    std::map<std::int64_t, std::int64_t> found = b.loop->runUntilComplete(lookup.timestamps(b.database, b.heights));
    if (found.size() != b.heights.size()) state.SkipWithError("heights missing");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_BlockTimes_Worker)->Unit(benchmark::kMicrosecond);

void BM_BlockTimes_RawSqlite(benchmark::State& state) {
  Bench& b = bench();
  sqlite3* raw = nullptr;
  const std::string path = db::Database::dataFilePath(b.dir.path(), "ardentil_wallet_test");
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("open failed");
    return;
  }
  sqlite3_stmt* statement = nullptr;
  const char* sql =
      "SELECT \"timestamp\" FROM \"BlockHeaderEntity\" WHERE (\"height\"=? AND \"isOrphaned\"=0) "
      "ORDER BY \"height\",\"isOrphaned\",\"id\" LIMIT 1";
  if (sqlite3_prepare_v3(raw, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(raw));
    sqlite3_close(raw);
    return;
  }
  for (auto _ : state) {
    std::map<std::int64_t, std::int64_t> found;
    for (std::int64_t height : b.heights) {
      sqlite3_bind_int64(statement, 1, height);
      if (sqlite3_step(statement) == SQLITE_ROW) found.emplace(height, sqlite3_column_int64(statement, 0));
      sqlite3_reset(statement);
    }
    if (found.size() != b.heights.size()) state.SkipWithError("heights missing");
    benchmark::DoNotOptimize(found);
  }
  sqlite3_finalize(statement);
  sqlite3_close(raw);
}
BENCHMARK(BM_BlockTimes_RawSqlite)->Unit(benchmark::kMicrosecond);

// The shares of the worker's time.
void BM_Share_WorkerStartOnly(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    int answer = b.loop->runUntilComplete(runOneShotWorker([] { return 1; }));
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_Share_WorkerStartOnly)->Unit(benchmark::kMicrosecond);

void BM_Share_SecondOpeningAndClose(benchmark::State& state) {
  Bench& b = bench();
  // On a thread of its own, as in the worker: the instance name is open on
  // the benchmark's thread already.
  for (auto _ : state) {
    bool ok = b.loop->runUntilComplete(runOneShotWorker([dir = b.dir.path()] {
      auto again = db::Database::open({dir, "ardentil_wallet_test", wallet::VadUzoredSchemas::allSchemas()});
      again->close();
      return true;
    }));
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_Share_SecondOpeningAndClose)->Unit(benchmark::kMicrosecond);

void BM_Share_LookupsThroughTheDatabaseLayer(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    std::map<std::int64_t, std::int64_t> found = lookUpBlockTimes(*b.database, b.heights);
    if (found.size() != b.heights.size()) state.SkipWithError("heights missing");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_Share_LookupsThroughTheDatabaseLayer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm::app
