// The journal's throughput: 100,000 events appended one per batch, the same
// number in 1,000 batches of 100, then replayed from the start through the
// replay-then-live stream; and a stream of 10,000 events read back as an
// aggregate's recovery reads it. Each event is about the size of a wallet
// event (a UTXO key, an amount, a reservation id, a little metadata).
//
// The figures are meant to be read beside the database layer's own
// (platform/db/db_bench.cc: one row per transaction, batches of 1,000, a
// range scan of 10,000 rows), which use the same kind of rows on the same
// kind of file. One baseline here writes the journal's envelopes straight
// through the collection in batches of 100, so the store's own cost (CBOR,
// the version and head checks, the asynchronous transaction) shows apart from
// the database's. The writing benchmarks run once with random event ids (as
// the system makes them) and once with ids that grow in order (as the
// database benchmark's rows have them).
//
// Files go to /dev/shm when it exists (QM_DB_BENCH_DIR overrides), as in the
// database benchmark.

#include <benchmark/benchmark.h>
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
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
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

// Appends events[i] to stream i % kStreams in batches of `batch` events; a
// batch holds the next events of one stream.
Future<void> appendAll(std::shared_ptr<DbEventStore> store, std::vector<EventPtr> events, int batch) {
  std::vector<std::int64_t> heads(kStreams, 0);
  std::vector<std::vector<EventPtr>> pending(kStreams);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const int s = static_cast<int>(i % kStreams);
    pending[s].push_back(std::move(events[i]));
    if (static_cast<int>(pending[s].size()) < batch) continue;
    std::vector<EventPtr> ready = std::move(pending[s]);
    pending[s].clear();
    Future<void> appended = store->persistEvents(streamOf(s), std::move(ready), heads[s]);
    co_await appended;
    heads[s] += batch;
  }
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

// Baseline: the same envelopes, already encoded, written straight through the
// journal's collection, 100 per write transaction.
void BM_EnvelopeRowsBatchesOf100_Layer(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto journal = std::make_unique<Journal>();
    std::vector<EventEnvelope> rows;
    rows.reserve(kEvents);
    {
      auto events = makeEvents(kEvents, state.range(0) != 0);
      std::vector<std::int64_t> sequence(kStreams, 0);
      for (int i = 0; i < kEvents; ++i) {
        const Event& e = *events[i];
        EventEnvelope row;
        row.persistenceId = streamOf(i);
        row.sequenceNumber = ++sequence[i % kStreams];
        row.setPayload(CborSerializer::serializeEvent(e), CborSerializer::serializeMetadata(e.persistableMetadata()));
        row.eventType = e.typeName();
        row.timestamp = e.timestamp();
        row.eventId = e.eventId();
        rows.push_back(std::move(row));
      }
    }
    auto envelopes = eventEnvelopes(*journal->db);
    state.ResumeTiming();
    for (int start = 0; start < kEvents; start += kBatch) {
      std::vector<EventEnvelope> batch(std::make_move_iterator(rows.begin() + start),
                                       std::make_move_iterator(rows.begin() + start + kBatch));
      journal->db->writeTxnSync([&] { envelopes.putAll(batch); });
    }
    state.PauseTiming();
    journal.reset();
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
BENCHMARK(BM_ReplayAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GetEventsOfAStream10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::runtime
