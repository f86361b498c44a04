// The journal's throughput: 100,000 events appended one per batch, the same
// number in 1,000 batches of 100, then replayed from the start through the
// replay-then-live stream; and a stream of 10,000 events read back as an
// aggregate's recovery reads it. Each event is about the size of a wallet
// event (a UTXO key, an amount, a reservation id, a little metadata).
//
// Each figure has its raw-SQLite baseline in this program, so the ratio is
// measured in one run:
//  - appends: the same encoded rows (same table, indexes and pragmas, one
//    transaction per batch of 100, the same event ids) inserted with plain
//    prepared statements, and the same rows written through the journal's
//    collection (the database layer alone);
//  - replay: a raw scan of the columns a replay reads, page by page, and the
//    same scan decoding each payload's CBOR.
// The writing benchmarks run once with random event ids (as the system makes
// them) and once with ids that grow in order, which spares the unique index
// on event ids its random inserts.
//
// Files go to /dev/shm when it exists (QM_DB_BENCH_DIR overrides), as in the
// database benchmark (platform/db/db_bench.cc).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/db/connection.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/value/cbor.h"
#include "runtime/cbor_serializer.h"
#include "runtime/event_store.h"
#include "runtime/journal_records.h"

namespace qm::runtime {
namespace {

constexpr int kEvents = 100000;
constexpr int kBatch = 100;
constexpr int kStreams = 10;  // a stream holds kEvents / kStreams events

// A coin reserved for a payment: the shape of a typical wallet event.
class ReservedEvent : public SerializableEvent {
 public:
  static constexpr const char* kType = "bench.utxo.reserved";

  ReservedEvent(std::string walletId, std::string utxoKey, std::string amount, std::string reservationId,
                EventOptions options = {})
      : SerializableEvent(std::move(walletId), "Wallet", std::move(options)),
        utxoKey_(std::move(utxoKey)),
        amount_(std::move(amount)),
        reservationId_(std::move(reservationId)) {}

  static EventPtr fromMap(const ValueMap& map) {
    const Value m(map);
    return std::make_shared<ReservedEvent>(m.requireText("aggregateId"), m.requireText("utxoKey"),
                                           m.requireText("amount"), m.requireText("reservationId"),
                                           EventOptions::fromMap(map));
  }

  std::string typeName() const override { return kType; }
  ValueMap getEventData() const override {
    ValueMapBuilder b;
    b.set("utxoKey", utxoKey_);
    b.set("amount", amount_);
    b.set("reservationId", reservationId_);
    return std::move(b).build();
  }

 private:
  std::string utxoKey_;
  std::string amount_;
  std::string reservationId_;
};

std::string streamOf(int i) { return "BitcoinWallet_w" + std::to_string(i % kStreams); }

// The events of the journal in append order: event i belongs to stream i %
// kStreams. Their ids are "evt_" and a random UUID, as the system makes them;
// with `sequentialIds` they grow in order instead, as the database
// benchmark's rows do, which spares the unique index on event ids its random
// inserts.
std::vector<EventPtr> makeEvents(int count, bool sequentialIds = false) {
  std::vector<EventPtr> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(1000000 + i);
    out.push_back(std::make_shared<ReservedEvent>(
        "w" + std::to_string(i % kStreams), "9f2c41d07be3a6158e0d4c7a2b91f36e5d08c4b7a1e29f63d5b0c8e7f41a" + n + ":1",
        std::to_string(12345 + i), "res_" + n,
        EventOptions{.eventId = sequentialIds ? std::optional<std::string>("evt_" + n + "-4f1c-9a7e-0123456789ab")
                                              : std::nullopt,
                     .metadata = {{"commandId", Value("cmd_" + n)}, {"source", Value("payment")}}}));
  }
  return out;
}

std::int64_t encodedSize(const Event& e) {
  return static_cast<std::int64_t>(CborSerializer::serializeEvent(e).size() +
                                   CborSerializer::serializeMetadata(e.persistableMetadata()).size());
}

struct Journal {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  db::testing::TempDir dir = db::testing::benchmarkTempDir();
  std::shared_ptr<db::Database> db;
  std::shared_ptr<DbEventStore> store;

  Journal() {
    auto registry = std::make_shared<EventRegistry>();
    registry->registerEvent(ReservedEvent::kType, &ReservedEvent::fromMap, {"ReservedEvent"});
    db = db::Database::open({dir.path(), "journal", journalSchemas()});
    store = std::make_shared<DbEventStore>(db, std::move(registry));
  }
  ~Journal() { loop->runUntilComplete(store->close()); }

  template <class T>
  T run(const Future<T>& f) {
    return loop->runUntilComplete(f);
  }
};

// The batches of an append run: events[i] goes to stream i % kStreams, and a
// batch holds the next `batch` events of one stream, in the order the batches
// fill up.
struct Batch {
  int stream = 0;
  std::int64_t expectedVersion = 0;
  std::vector<EventPtr> events;
};

std::vector<Batch> batchesOf(std::vector<EventPtr> events, int batch) {
  std::vector<Batch> out;
  std::vector<std::int64_t> heads(kStreams, 0);
  std::vector<std::vector<EventPtr>> pending(kStreams);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const int s = static_cast<int>(i % kStreams);
    pending[s].push_back(std::move(events[i]));
    if (static_cast<int>(pending[s].size()) < batch) continue;
    out.push_back(Batch{s, heads[s], std::move(pending[s])});
    pending[s].clear();
    heads[s] += batch;
  }
  return out;
}

Future<void> appendAll(std::shared_ptr<DbEventStore> store, std::vector<Batch> batches) {
  for (auto& b : batches) {
    Future<void> appended = store->persistEvents(streamOf(b.stream), std::move(b.events), b.expectedVersion);
    co_await appended;
  }
}

Future<void> appendAll(std::shared_ptr<DbEventStore> store, std::vector<EventPtr> events, int batch) {
  Future<void> all = appendAll(std::move(store), batchesOf(std::move(events), batch));
  co_await all;
}

Future<std::int64_t> replay(std::shared_ptr<DbEventStore> store, std::int64_t count) {
  auto stream = store->allEventsWithSequence(0);
  std::int64_t seen = 0;
  std::int64_t check = 0;
  while (seen < count) {
    auto item = co_await stream.next();
    if (!item) break;
    check += item->second;
    ++seen;
  }
  benchmark::DoNotOptimize(check);
  co_return seen;
}

void BM_AppendSingleEventBatches(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto journal = std::make_unique<Journal>();
    auto events = makeEvents(kEvents, state.range(0) != 0);
    state.counters["bytes_per_event"] = static_cast<double>(encodedSize(*events[0]));
    state.ResumeTiming();
    journal->run(appendAll(journal->store, std::move(events), 1));
    state.PauseTiming();
    journal.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_AppendBatchesOf100(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto journal = std::make_unique<Journal>();
    auto events = makeEvents(kEvents, state.range(0) != 0);
    state.ResumeTiming();
    journal->run(appendAll(journal->store, std::move(events), kBatch));
    state.PauseTiming();
    journal.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

// One journal row, encoded as the store encodes it.
struct EncodedRow {
  std::string persistenceId;
  std::int64_t sequenceNumber = 0;
  Bytes payload;
  Bytes metadata;
  std::string eventType;
  DateTime timestamp;
  std::string eventId;
};

// The rows an append run writes, batch by batch.
std::vector<std::vector<EncodedRow>> encodedBatches(bool sequentialIds) {
  std::vector<std::vector<EncodedRow>> out;
  for (auto& b : batchesOf(makeEvents(kEvents, sequentialIds), kBatch)) {
    std::vector<EncodedRow> rows;
    rows.reserve(b.events.size());
    std::int64_t sequence = b.expectedVersion;
    for (const auto& e : b.events) {
      rows.push_back(EncodedRow{streamOf(b.stream), ++sequence, CborSerializer::serializeEvent(*e),
                                CborSerializer::serializeMetadata(e->persistableMetadata()), e->typeName(),
                                e->timestamp(), e->eventId()});
    }
    out.push_back(std::move(rows));
  }
  return out;
}

// Baseline: the same rows, already encoded, written straight through the
// journal's collection, one write transaction per batch.
void BM_EnvelopeRowsBatchesOf100_Layer(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto journal = std::make_unique<Journal>();
    std::vector<std::vector<EventEnvelope>> batches;
    for (auto& rows : encodedBatches(state.range(0) != 0)) {
      std::vector<EventEnvelope> batch;
      for (auto& r : rows) {
        EventEnvelope row;
        row.persistenceId = std::move(r.persistenceId);
        row.sequenceNumber = r.sequenceNumber;
        row.setPayload(std::move(r.payload), std::move(r.metadata));
        row.eventType = std::move(r.eventType);
        row.timestamp = r.timestamp;
        row.eventId = std::move(r.eventId);
        batch.push_back(std::move(row));
      }
      batches.push_back(std::move(batch));
    }
    auto envelopes = eventEnvelopes(*journal->db);
    state.ResumeTiming();
    for (auto& batch : batches) journal->db->writeTxnSync([&] { envelopes.putAll(batch); });
    state.PauseTiming();
    journal.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

// ---- raw SQLite ----

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// A raw connection to a journal file: the database layer's own connection
// setup (so the pragmas are the same), then plain sqlite3 calls.
struct RawConnection {
  std::unique_ptr<db::Connection> conn;
  sqlite3* db;

  explicit RawConnection(const std::string& path, bool readOnly = false)
      : conn(db::Connection::open(path, db::Connection::Options{.readOnly = readOnly})), db(conn->handle()) {}

  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr), db);
    return s;
  }
};

// Baseline: the same rows inserted with one prepared statement, one
// transaction per batch, into a journal file made by the database layer (so
// the table and its indexes are the same).
void BM_EnvelopeRowsBatchesOf100_Raw(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    db::testing::TempDir dir = db::testing::benchmarkTempDir();
    db::Database::open({dir.path(), "raw", journalSchemas()})->close();
    auto batches = encodedBatches(state.range(0) != 0);
    auto raw = std::make_unique<RawConnection>(db::Database::dataFilePath(dir.path(), "raw"));
    sqlite3_stmt* insert = raw->prepare(
        "INSERT INTO \"EventEnvelope\" (\"eventBytes\",\"eventData\",\"eventId\",\"eventType\","
        "\"metadataBytes\",\"metadataData\",\"persistenceId\",\"schemaVersion\",\"sequenceNumber\","
        "\"timestamp\") VALUES (?,?,?,?,?,?,?,?,?,?)");
    sqlite3_stmt* begin = raw->prepare("BEGIN IMMEDIATE");
    sqlite3_stmt* commit = raw->prepare("COMMIT");
    auto step = [&](sqlite3_stmt* s) {
      check(sqlite3_step(s), raw->db);
      sqlite3_reset(s);
    };
    state.ResumeTiming();
    for (const auto& batch : batches) {
      step(begin);
      for (const auto& r : batch) {
        sqlite3_bind_blob64(insert, 1, r.payload.data(), r.payload.size(), SQLITE_STATIC);
        sqlite3_bind_zeroblob(insert, 2, 0);
        sqlite3_bind_text64(insert, 3, r.eventId.data(), r.eventId.size(), SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_bind_text64(insert, 4, r.eventType.data(), r.eventType.size(), SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_bind_blob64(insert, 5, r.metadata.data(), r.metadata.size(), SQLITE_STATIC);
        sqlite3_bind_zeroblob(insert, 6, 0);
        sqlite3_bind_text64(insert, 7, r.persistenceId.data(), r.persistenceId.size(), SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_bind_int64(insert, 8, 1);
        sqlite3_bind_int64(insert, 9, r.sequenceNumber);
        sqlite3_bind_int64(insert, 10, r.timestamp.microsecondsSinceEpoch());
        step(insert);
      }
      step(commit);
    }
    state.PauseTiming();
    for (auto* s : {insert, begin, commit}) sqlite3_finalize(s);
    raw.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_ReplayAll(benchmark::State& state) {
  Journal journal;
  journal.run(appendAll(journal.store, makeEvents(kEvents), kBatch));
  for (auto _ : state) {
    const std::int64_t seen = journal.run(replay(journal.store, kEvents));
    if (seen != kEvents) state.SkipWithError("wrong event count");
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

// Baselines of the replay: the journal's pages read with a plain statement
// over the columns a replay needs (id, payloads, type, event id), each
// column's bytes touched; with `decode`, each payload's CBOR map decoded too.
// One scan is a function of its own, so a profiler can tell it from the
// setup; it gives the number of rows read.
[[gnu::noinline]] std::int64_t rawScanOnce(sqlite3_stmt* page, bool decode) {
  std::int64_t cursor = 0;
  std::int64_t seen = 0;
  std::size_t check = 0;
  for (;;) {
    sqlite3_bind_int64(page, 1, cursor);
    sqlite3_bind_int64(page, 2, DbEventStore::kReplayPageSize);
    std::int64_t rows = 0;
    while (sqlite3_step(page) == SQLITE_ROW) {
      cursor = sqlite3_column_int64(page, 0);
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(page, 1));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(page, 1));
      check += size + static_cast<std::size_t>(sqlite3_column_bytes(page, 2));
      check += static_cast<std::size_t>(sqlite3_column_bytes(page, 3) + sqlite3_column_bytes(page, 4));
      if (decode) check += CborValues::decodeMap(std::span(bytes, size)).size();
      ++rows;
    }
    sqlite3_reset(page);
    seen += rows;
    if (rows < DbEventStore::kReplayPageSize) break;
  }
  benchmark::DoNotOptimize(check);
  return seen;
}

void rawScan(benchmark::State& state, bool decode) {
  Journal journal;
  journal.run(appendAll(journal.store, makeEvents(kEvents), kBatch));
  RawConnection raw(journal.db->path(), true);
  sqlite3_stmt* page = raw.prepare(
      "SELECT \"id\",\"eventBytes\",\"eventData\",\"eventType\",\"eventId\" FROM \"EventEnvelope\" WHERE "
      "\"id\">? ORDER BY \"id\" LIMIT ?");
  for (auto _ : state) {
    if (rawScanOnce(page, decode) != kEvents) state.SkipWithError("wrong row count");
  }
  sqlite3_finalize(page);
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_ReplayAll_RawScan(benchmark::State& state) { rawScan(state, false); }
void BM_ReplayAll_RawScanAndDecode(benchmark::State& state) { rawScan(state, true); }

// One aggregate's recovery read: a stream of 10,000 events, rebuilt.
void BM_GetEventsOfAStream10000(benchmark::State& state) {
  Journal journal;
  journal.run(appendAll(journal.store, makeEvents(kEvents), kBatch));
  const std::string stream = streamOf(3);
  for (auto _ : state) {
    auto events = journal.run(journal.store->getEvents(stream, 0));
    if (events.size() != static_cast<std::size_t>(kEvents / kStreams)) state.SkipWithError("wrong event count");
    benchmark::DoNotOptimize(events);
  }
  state.SetItemsProcessed(state.iterations() * (kEvents / kStreams));
}

BENCHMARK(BM_AppendSingleEventBatches)->ArgName("sequential_ids")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AppendBatchesOf100)->ArgName("sequential_ids")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EnvelopeRowsBatchesOf100_Layer)
    ->ArgName("sequential_ids")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_EnvelopeRowsBatchesOf100_Raw)
    ->ArgName("sequential_ids")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ReplayAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReplayAll_RawScan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReplayAll_RawScanAndDecode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GetEventsOfAStream10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::runtime
