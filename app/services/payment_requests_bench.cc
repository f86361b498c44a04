// A refresh of the payment requests over 1,000 open requests and 10,000
// incoming transactions of which 500 carry the mark of a request (each a
// different one, so 500 requests change), beside raw SQLite reading the same
// 1,000 rows through one prepared statement and updating the 500 changed
// rows in one transaction. The stored-note lookup answers at once, so the
// figure is the store's and the matcher's own cost. Between iterations both
// put the 1,000 rows back as they were, and the refresh gets its copy of
// the transaction list, outside the timing.
//
// Files go to /dev/shm when it exists (QM_DB_BENCH_DIR overrides).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/models/payment_request.h"
#include "app/models/payment_request_ref.h"
#include "app/services/payment_requests.h"
#include "app/services/wallet_query_service.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"

namespace qm::app {
namespace {

constexpr int kRequests = 1000;
constexpr int kTransactions = 10000;
constexpr int kMarked = 500;
const char* const kName = "config_bench";
const DateTime kT0 = DateTime::utc(2026, 3, 1, 12);

std::string refOf(int i) {
  std::string ref(8, '0');
  for (int k = 7; k >= 0; --k, i /= 32) ref[k] = PaymentRequestRef::kAlphabet[i % 32];
  return ref;
}

std::vector<PaymentRequest> freshRequests() {
  std::vector<PaymentRequest> out;
  for (int i = 0; i < kRequests; ++i) {
    PaymentRequest r;
    r.id = i + 1;
    r.ref = refOf(i);
    r.walletId = "w1";
    r.link = "https://pay.example/?r=" + r.ref;
    r.createdAt = kT0;
    r.expiresAt = kT0.add(Duration::seconds(86400));
    r.amountSats = 1000;
    r.note = "request " + std::to_string(i);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<TransactionInfo> transactions() {
  std::vector<TransactionInfo> out;
  for (int i = 0; i < kTransactions; ++i) {
    TransactionInfo t;
    t.txid = std::string(58, 'a') + std::to_string(100000 + i);
    t.walletId = "w1";
    t.isIncoming = true;
    t.amount = BigInt(1000);
    t.time = kT0.add(Duration::seconds(i));
    // Every 20th transaction pays a request.
    t.note = i % 20 == 0 ? std::optional<std::string>("thanks · ref " + refOf(i / 20)) : std::nullopt;
    out.push_back(std::move(t));
  }
  return out;
}

struct Files {
  db::testing::TempDir dir = db::testing::benchmarkTempDir();
  std::shared_ptr<db::Database> db = db::Database::open({dir.path(), kName, {PaymentRequest::schema()}});
  void reset() {
    auto rows = freshRequests();
    db->writeTxnSync([&] { paymentRequests(*db).putAll(rows); });
  }
};

void BM_RequestsRefresh(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  Files files;
  files.reset();
  PaymentRequests store(files.db, [] { return kT0.add(Duration::seconds(20000)); });
  const std::vector<TransactionInfo> rows = transactions();
  PaymentRequests::NoteFor noteFor = [](const std::string&) { return makeReadyFuture(std::optional<std::string>()); };
  std::vector<TransactionInfo> batch = rows;
  for (auto _ : state) {
    loop->runUntilComplete(store.refresh(std::move(batch), noteFor));
    state.PauseTiming();
    files.reset();
    batch = rows;
    state.ResumeTiming();
  }
  const auto check = paymentRequests(*files.db).count();
  if (check != kRequests) state.SkipWithError("rows lost");
}
BENCHMARK(BM_RequestsRefresh)->Unit(benchmark::kMillisecond);

void checkRc(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The same rows, read whole and the changed ones written back, through one
// raw connection on the same file.
void BM_RequestsRefresh_RawSqlite(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  Files files;
  files.reset();
  sqlite3* raw = nullptr;
  checkRc(sqlite3_open_v2(db::Database::dataFilePath(files.dir.path(), kName).c_str(), &raw,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
          raw);
  checkRc(sqlite3_exec(raw, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), raw);
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* update = nullptr;
  checkRc(sqlite3_prepare_v3(raw, "SELECT * FROM \"PaymentRequest\" ORDER BY \"createdAt\" DESC", -1,
                             SQLITE_PREPARE_PERSISTENT, &select, nullptr),
          raw);
  checkRc(sqlite3_prepare_v3(raw,
                             "UPDATE \"PaymentRequest\" SET \"paidTxids\"=?,\"paidWalletIds\"=?,\"paidSats\"=?,"
                             "\"status\"=?,\"paidAt\"=? WHERE \"id\"=?",
                             -1, SQLITE_PREPARE_PERSISTENT, &update, nullptr),
          raw);
  const int columns = sqlite3_column_count(select);
  for (auto _ : state) {
    std::vector<std::pair<std::int64_t, std::string>> read;
    read.reserve(kRequests);
    checkRc(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), raw);
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::string bytes;
      for (int c = 1; c < columns; ++c) {
        const auto* text = sqlite3_column_text(select, c);
        if (text) bytes.append(reinterpret_cast<const char*>(text), sqlite3_column_bytes(select, c));
      }
      read.emplace_back(sqlite3_column_int64(select, 0), std::move(bytes));
    }
    sqlite3_reset(select);
    for (int i = 0; i < kMarked; ++i) {
      const std::string txids = "[\"" + std::string(58, 'a') + std::to_string(100000 + i * 20) + "\"]";
      sqlite3_bind_text(update, 1, txids.data(), static_cast<int>(txids.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(update, 2, "[\"w1\"]", -1, SQLITE_STATIC);
      sqlite3_bind_int64(update, 3, 1000);
      sqlite3_bind_text(update, 4, "paid", -1, SQLITE_STATIC);
      sqlite3_bind_int64(update, 5, 1772366400000000 + i);
      sqlite3_bind_int64(update, 6, read[kRequests - 1 - i].first);
      checkRc(sqlite3_step(update), raw);
      sqlite3_reset(update);
    }
    checkRc(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
    benchmark::DoNotOptimize(read.data());
    state.PauseTiming();
    files.reset();
    state.ResumeTiming();
  }
  sqlite3_finalize(select);
  sqlite3_finalize(update);
  sqlite3_close_v2(raw);
}
BENCHMARK(BM_RequestsRefresh_RawSqlite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::app
