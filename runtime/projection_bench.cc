// A projection rebuilding from a journal of 100,000 events, beside the
// journal's own replay of the same rows through the same replay-then-live
// stream. The projection does no work of its own (it counts what it is
// given), so the difference is the projection actor's: one message per
// event through the actor system, the rounds of the pump, the published
// applied events, and (in the first variant) a checkpoint row written every
// hundred applied events into the journal's database, as the wallet keeps
// them.
//
// Each benchmark reports its peak resident memory above what the process
// held when it started (the kernel's high-water mark is reset first, where
// it allows; otherwise the figure is the growth of the process's peak), and
// the process's peak resident memory (getrusage) as it stood at the end. Run
// one benchmark per process (--benchmark_filter) for a process peak of that
// benchmark alone.
//
// Files go to /dev/shm when it exists (QM_DB_BENCH_DIR overrides), as in the
// journal benchmark.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "runtime/actor_system.h"
#include "runtime/event_store.h"
#include "runtime/journal_records.h"
#include "runtime/message_family.h"
#include "runtime/projection_actor.h"

namespace qm::runtime {
namespace {

constexpr int kEvents = 100000;
constexpr int kBatch = 100;
constexpr int kStreams = 10;

// A coin reserved for a payment: the shape of a typical wallet event.
class CoinReserved final : public EventOf<CoinReserved, "bench.projection.reserved"> {
 public:
  CoinReserved(std::string walletId, std::string utxoKey, std::string amount, std::string reservationId,
               EventOptions options = {})
      : EventOf(std::move(walletId), "Wallet", std::move(options)),
        utxoKey(std::move(utxoKey)),
        amount(std::move(amount)),
        reservationId(std::move(reservationId)) {}

  static EventPtr fromMap(const ValueMap& map) {
    const Value m(map);
    return std::make_shared<CoinReserved>(m.requireText("aggregateId"), m.requireText("utxoKey"),
                                          m.requireText("amount"), m.requireText("reservationId"),
                                          EventOptions::fromMap(map));
  }
  static auto fields() {
    return fieldsOf(field("utxoKey", &CoinReserved::utxoKey), field("amount", &CoinReserved::amount),
                    field("reservationId", &CoinReserved::reservationId));
  }

  std::string utxoKey;
  std::string amount;
  std::string reservationId;
};

// Counts the events it is given and applies them all.
class CountingProjection : public Projection {
 public:
  explicit CountingProjection(std::string id) : id_(std::move(id)) {}
  std::string projectionId() const override { return id_; }
  std::vector<std::type_index> interestedEventTypes() const override {
    return {std::type_index(typeid(CoinReserved))};
  }
  Future<bool> handle(EventPtr) override {
    ++handled;
    return makeReadyFuture(true);
  }
  Future<std::int64_t> getCheckpoint() override { return makeReadyFuture<std::int64_t>(0); }

  std::int64_t handled = 0;

 private:
  std::string id_;
};

// ---- memory ----

// A line "<key>: <n> kB" of /proc/self/status, in bytes; 0 when unreadable.
std::int64_t statusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

std::int64_t processPeakBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;  // kB on Linux
}

// Peak resident memory of a stretch of the run, above what was resident when
// it began.
class PeakMemory {
 public:
  PeakMemory() {
    // "5" resets the high-water mark to the current size (Linux 4.0 on).
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    reset_ = clear.good();
    resident_ = statusBytes("VmRSS");
    peakBefore_ = reset_ ? resident_ : statusBytes("VmHWM");
  }
  std::int64_t aboveStart() const { return statusBytes("VmHWM") - (reset_ ? resident_ : peakBefore_); }
  void report(benchmark::State& state) const {
    constexpr double kMiB = 1024.0 * 1024.0;
    state.counters["peak_rss_above_start_MiB"] = static_cast<double>(aboveStart()) / kMiB;
    state.counters["process_ru_maxrss_MiB"] = static_cast<double>(processPeakBytes()) / kMiB;
  }

 private:
  bool reset_ = false;
  std::int64_t resident_ = 0;
  std::int64_t peakBefore_ = 0;
};

// ---- the journal ----

// Event i of the journal (of stream i % kStreams).
EventPtr makeEvent(int i) {
  const std::string n = std::to_string(1000000 + i);
  return std::make_shared<CoinReserved>(
      "w" + std::to_string(i % kStreams), "9f2c41d07be3a6158e0d4c7a2b91f36e5d08c4b7a1e29f63d5b0c8e7f41a" + n + ":1",
      std::to_string(12345 + i), "res_" + n,
      EventOptions{.metadata = {{"commandId", Value("cmd_" + n)}, {"source", Value("payment")}}});
}

// Appends kEvents events in batches of kBatch, each batch to the next stream
// in turn, making each batch only when it is appended (so the setup leaves
// little behind in memory).
Future<void> appendAll(std::shared_ptr<DbEventStore> store) {
  std::vector<std::int64_t> heads(kStreams, 0);
  for (int first = 0; first < kEvents; first += kBatch) {
    const int s = (first / kBatch) % kStreams;
    std::vector<EventPtr> batch;
    for (int i = first; i < first + kBatch; ++i) batch.push_back(makeEvent(i));
    Future<void> appended = store->persistEvents("BitcoinWallet_w" + std::to_string(s), std::move(batch), heads[s]);
    co_await appended;
    heads[s] += kBatch;
  }
}

// One journal of kEvents events for the whole run, made by the first
// benchmark that needs it (before its memory is measured): 10 streams, each
// batch of 100 appended to the next stream in turn.
struct Journal {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  db::testing::TempDir dir = db::testing::benchmarkTempDir();
  std::shared_ptr<db::Database> db;
  std::shared_ptr<DbEventStore> store;

  Journal() {
    auto registry = std::make_shared<EventRegistry>();
    registry->registerEvent(CoinReserved::kType, &CoinReserved::fromMap, {"CoinReserved"});
    {
      auto writer = std::make_shared<DbEventStore>(open(), registry);
      loop->runUntilComplete(appendAll(writer));
      // Closed and opened again, so every benchmark reads the rows from the
      // database file rather than from its write-ahead log.
      loop->runUntilComplete(writer->close());
    }
    db = open();
    store = std::make_shared<DbEventStore>(db, std::move(registry));
    // What the setup freed goes back to the system, so that the benchmarks'
    // resident memory shows what they touch themselves. From then on the
    // heap is not trimmed: otherwise whether each replayed page's memory
    // goes back to the system and is faulted in again for the next page
    // depends on what else lies at the top of the heap (a checkpoint write
    // happened to keep it), which swung the replay's time by half.
    malloc_trim(0);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }

  std::shared_ptr<db::Database> open() const {
    return db::Database::open({dir.path(), "projected-journal", journalSchemas()});
  }

  static Journal& get() {
    static Journal journal;
    return journal;
  }
};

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

void BM_JournalReplay100000(benchmark::State& state) {
  Journal& journal = Journal::get();
  PeakMemory memory;
  for (auto _ : state) {
    const std::int64_t seen = journal.loop->runUntilComplete(replay(journal.store, kEvents));
    if (seen != kEvents) state.SkipWithError("wrong event count");
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  memory.report(state);
}

// Spawns a projection actor over the journal, waits until it has applied
// every event, then stops it. Each run has a projection id of its own, so it
// starts from the beginning with a new checkpoint row.
Future<std::int64_t> rebuild(LocalActorSystem& system, std::shared_ptr<DbEventStore> store,
                             std::shared_ptr<db::Database> checkpoints, std::string projectionId) {
  auto projection = std::make_shared<CountingProjection>(projectionId);
  auto allApplied = std::make_shared<Completer<void>>();
  auto applied = std::make_shared<std::int64_t>(0);
  StreamSubscription<SequencedEvent> listener;
  auto spawned = system.spawnAndGetActor<ProjectionActor>("projection-" + projectionId, [&] {
    auto actor = std::make_shared<ProjectionActor>(projection, store, checkpoints);
    listener = actor->appliedEventsWithSequence().listen([applied, allApplied](const SequencedEvent&) {
      if (++*applied == kEvents) allApplied->complete();
    });
    return actor;
  });
  SpawnedActor<ProjectionActor> actor = co_await spawned;
  Future<void> done = allApplied->future();
  co_await done;
  Future<MessagePtr> stopped = actor.ref->ask(std::make_shared<StopProjection>(), Duration::seconds(60));
  co_await stopped;
  co_return projection->handled;
}

void BM_ProjectionRebuild100000(benchmark::State& state) {
  Journal& journal = Journal::get();
  const bool withCheckpoints = state.range(0) != 0;
  PeakMemory memory;
  int run = 0;
  for (auto _ : state) {
    LocalActorSystem system;
    const std::int64_t handled = journal.loop->runUntilComplete(
        rebuild(system, journal.store, withCheckpoints ? journal.db : nullptr, "bench-" + std::to_string(++run)));
    if (handled != kEvents) state.SkipWithError("wrong event count");
    journal.loop->runUntilComplete(system.shutdown());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  memory.report(state);
}

BENCHMARK(BM_JournalReplay100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProjectionRebuild100000)->ArgName("checkpoints")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qm::runtime
