// The database layer beside raw SQLite running the same statements on the
// same kind of file (WAL, full sync): inserting journal-like rows one
// transaction per row and in batches of 1,000, point lookups through a unique
// index, and a range scan of 10,000 rows.
//
// Files go to /dev/shm when it exists (QM_DB_BENCH_DIR overrides), so the
// figures show the cost of the code rather than of the disk's fsync.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"

namespace qm::db {
namespace {

constexpr int kRows = 100000;
constexpr int kBatch = 1000;
constexpr int kLookups = 100000;
constexpr int kScan = 10000;
constexpr int kStreams = 10;  // rows spread over streams; a stream holds kRows / kStreams rows

CollectionSchema envelopeSchema() {
  return CollectionSchema(
      "EventEnvelope",
      {prop::text("persistenceId"), prop::integer("sequenceNumber"), prop::intList("eventData"),
       prop::bytes("eventBytes", true), prop::text("eventType"), prop::dateTime("timestamp"),
       prop::intList("metadataData"), prop::bytes("metadataBytes", true), prop::text("eventId"),
       prop::integer("schemaVersion")},
      {IndexSchema{"persistenceId_sequenceNumber", {hashPart("persistenceId"), valuePart("sequenceNumber")}},
       IndexSchema{"eventId", {hashPart("eventId")}, true, false}});
}

std::string streamOf(int i) { return "BitcoinWallet_" + std::to_string(i % kStreams); }
std::int64_t sequenceOf(int i) { return i / kStreams + 1; }
std::string eventIdOf(int i) { return "evt_" + std::to_string(1000000 + i) + "-4f1c-9a7e-0123456789ab"; }

const Bytes& payload() {
  static const Bytes p(180, 0xA5);
  return p;
}
const Bytes& metadata() {
  static const Bytes m(40, 0x5A);
  return m;
}

// ---- the layer ----

struct LayerDb {
  testing::TempDir dir = testing::benchmarkTempDir();
  std::shared_ptr<Database> db = Database::open({dir.path(), "bench", {envelopeSchema()}});
  RowCollection envelopes = db->collection("EventEnvelope");

  Row make(int i) const {
    Row r = envelopes.newRow();
    r.set("persistenceId", streamOf(i))
        .set("sequenceNumber", sequenceOf(i))
        .set("eventData", std::vector<std::int64_t>{})
        .set("eventBytes", payload())
        .set("eventType", "wallet.utxo.reserved")
        .set("timestamp", DateTime::fromMicrosecondsSinceEpoch(1700000000000000 + i))
        .set("metadataData", std::vector<std::int64_t>{})
        .set("metadataBytes", metadata())
        .set("eventId", eventIdOf(i))
        .set("schemaVersion", 1);
    return r;
  }
  void fill() {
    for (int start = 0; start < kRows; start += kBatch) {
      db->writeTxnSync([&] {
        for (int i = start; i < start + kBatch; ++i) {
          Row r = make(i);
          envelopes.put(r);
        }
      });
    }
  }
};

// ---- raw SQLite ----

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

struct RawDb {
  testing::TempDir dir = testing::benchmarkTempDir();
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit = nullptr;
  sqlite3_stmt* byEventId = nullptr;
  sqlite3_stmt* range = nullptr;

  RawDb() {
    check(sqlite3_open_v2((dir.path() + "/raw.sqlite").c_str(), &db,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
          db);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("CREATE TABLE \"EventEnvelope\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"eventBytes\" BLOB, "
         "\"eventData\" BLOB, \"eventId\" TEXT, \"eventType\" TEXT, \"metadataBytes\" BLOB, \"metadataData\" BLOB, "
         "\"persistenceId\" TEXT, \"schemaVersion\" INTEGER, \"sequenceNumber\" INTEGER, \"timestamp\" INTEGER)");
    exec("CREATE INDEX \"EventEnvelope.persistenceId_sequenceNumber\" ON \"EventEnvelope\" (\"persistenceId\", "
         "\"sequenceNumber\")");
    exec("CREATE UNIQUE INDEX \"EventEnvelope.eventId\" ON \"EventEnvelope\" (\"eventId\")");
    const std::string cols =
        "\"id\",\"eventBytes\",\"eventData\",\"eventId\",\"eventType\",\"metadataBytes\",\"metadataData\","
        "\"persistenceId\",\"schemaVersion\",\"sequenceNumber\",\"timestamp\"";
    prepare("INSERT INTO \"EventEnvelope\" (\"eventBytes\",\"eventData\",\"eventId\",\"eventType\","
            "\"metadataBytes\",\"metadataData\",\"persistenceId\",\"schemaVersion\",\"sequenceNumber\","
            "\"timestamp\") VALUES (?,?,?,?,?,?,?,?,?,?)",
            &insert);
    prepare("BEGIN IMMEDIATE", &begin);
    prepare("COMMIT", &commit);
    prepare("SELECT " + cols + " FROM \"EventEnvelope\" WHERE \"eventId\"=? ORDER BY \"eventId\",\"id\" LIMIT ? OFFSET ?",
            &byEventId);
    prepare("SELECT " + cols +
                " FROM \"EventEnvelope\" WHERE (\"persistenceId\"=? AND \"sequenceNumber\">?) ORDER BY "
                "\"persistenceId\",\"sequenceNumber\",\"id\"",
            &range);
  }
  ~RawDb() {
    for (auto* s : {insert, begin, commit, byEventId, range}) sqlite3_finalize(s);
    sqlite3_close_v2(db);
  }
  void exec(const std::string& sql) { check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db); }
  void prepare(const std::string& sql, sqlite3_stmt** s) {
    check(sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, s, nullptr), db);
  }
  void run(sqlite3_stmt* s) {
    check(sqlite3_step(s), db);
    sqlite3_reset(s);
  }
  std::int64_t put(int i) {
    static const std::uint8_t empty = 0;
    std::string stream = streamOf(i), eventId = eventIdOf(i);
    sqlite3_bind_blob(insert, 1, payload().data(), static_cast<int>(payload().size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, &empty, 0, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, eventId.data(), static_cast<int>(eventId.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, "wallet.utxo.reserved", -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 5, metadata().data(), static_cast<int>(metadata().size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 6, &empty, 0, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 7, stream.data(), static_cast<int>(stream.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 8, 1);
    sqlite3_bind_int64(insert, 9, sequenceOf(i));
    sqlite3_bind_int64(insert, 10, 1700000000000000 + i);
    run(insert);
    return sqlite3_last_insert_rowid(db);
  }
  void fill() {
    for (int start = 0; start < kRows; start += kBatch) {
      run(begin);
      for (int i = start; i < start + kBatch; ++i) put(i);
      run(commit);
    }
  }
};

// What a raw reader copies out of a row: the same data the layer's row holds.
struct RawRow {
  std::int64_t id;
  Bytes eventBytes, metadataBytes;
  std::string eventId, eventType, persistenceId;
  std::int64_t schemaVersion, sequenceNumber, timestamp;
};

RawRow readRaw(sqlite3_stmt* s) {
  auto blob = [&](int c) {
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, c));
    return p ? Bytes(p, p + sqlite3_column_bytes(s, c)) : Bytes{};
  };
  auto text = [&](int c) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
    return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
  };
  return RawRow{sqlite3_column_int64(s, 0), blob(1), blob(5), text(3), text(4), text(7),
                sqlite3_column_int64(s, 8), sqlite3_column_int64(s, 9), sqlite3_column_int64(s, 10)};
}

// ---- inserts ----

void BM_InsertOnePerTransaction_Layer(benchmark::State& state) {
  for (auto _ : state) {
    LayerDb l;
    for (int i = 0; i < kRows; ++i) {
      Row r = l.make(i);
      l.envelopes.put(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertOnePerTransaction_Raw(benchmark::State& state) {
  for (auto _ : state) {
    RawDb raw;
    for (int i = 0; i < kRows; ++i) {
      raw.run(raw.begin);
      raw.put(i);
      raw.run(raw.commit);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertBatchesOf1000_Layer(benchmark::State& state) {
  for (auto _ : state) {
    LayerDb l;
    l.fill();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertBatchesOf1000_Raw(benchmark::State& state) {
  for (auto _ : state) {
    RawDb raw;
    raw.fill();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// ---- point lookups through the unique index ----

void BM_UniqueLookup_Layer(benchmark::State& state) {
  LayerDb l;
  l.fill();
  std::mt19937 rng(7);
  std::vector<std::string> keys;
  for (int i = 0; i < kLookups; ++i) keys.push_back(eventIdOf(static_cast<int>(rng() % kRows)));
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const auto& k : keys) sum += l.envelopes.getByIndex("eventId", {k})->id();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_UniqueLookup_Raw(benchmark::State& state) {
  RawDb raw;
  raw.fill();
  std::mt19937 rng(7);
  std::vector<std::string> keys;
  for (int i = 0; i < kLookups; ++i) keys.push_back(eventIdOf(static_cast<int>(rng() % kRows)));
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const auto& k : keys) {
      sqlite3_bind_text(raw.byEventId, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(raw.byEventId, 2, 1);
      sqlite3_bind_int64(raw.byEventId, 3, 0);
      if (sqlite3_step(raw.byEventId) == SQLITE_ROW) sum += readRaw(raw.byEventId).id;
      sqlite3_reset(raw.byEventId);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// ---- a range scan of 10,000 rows ----

void BM_RangeScan10000_Layer(benchmark::State& state) {
  LayerDb l;
  l.fill();
  for (auto _ : state) {
    auto rows = l.envelopes
                    .where("persistenceId_sequenceNumber",
                           WhereClause::greaterThan({DbValue(streamOf(3))}, std::int64_t{0}))
                    .findAll();
    if (rows.size() != kScan) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kScan);
}

void BM_RangeScan10000_Raw(benchmark::State& state) {
  RawDb raw;
  raw.fill();
  std::string stream = streamOf(3);
  for (auto _ : state) {
    std::vector<RawRow> rows;
    sqlite3_bind_text(raw.range, 1, stream.data(), static_cast<int>(stream.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(raw.range, 2, 0);
    while (sqlite3_step(raw.range) == SQLITE_ROW) rows.push_back(readRaw(raw.range));
    sqlite3_reset(raw.range);
    if (rows.size() != kScan) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kScan);
}

BENCHMARK(BM_InsertOnePerTransaction_Layer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertOnePerTransaction_Raw)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertBatchesOf1000_Layer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertBatchesOf1000_Raw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UniqueLookup_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UniqueLookup_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeScan10000_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeScan10000_Raw)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::db
