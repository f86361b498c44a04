// Recovery of a wallet aggregate from a journal of 100,000
// AddressDiscoveredEvents (one wallet that a scan found 100,000 addresses
// for), beside the journal's own replay of the same rows: the events read and
// decoded, without an aggregate. The ratio is the cost of applying the events
// to the wallet's state.
//
// Files go to /dev/shm when it exists (QM_DB_BENCH_DIR overrides), as in the
// journal benchmark (runtime/journal_bench.cc).

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "runtime/event_registry.h"
#include "runtime/event_store.h"
#include "runtime/journal_records.h"
#include "wallet/core/bitcoin_wallet_aggregate.h"
#include "wallet/core/wallet_events.h"

namespace qm::wallet {
namespace {

// The creation event comes on top of this count, so the stream holds 100,001 events and both
// benchmarks check for kEvents + 1.
constexpr int kEvents = 100000;
constexpr int kBatch = 1000;
const std::string kStream = "BitcoinWallet_w1";

// Members are destroyed in reverse order, so the store and the database go before the directory
// their files lie in and before the loop. The destructor's body runs ahead of that, while the loop
// can still drive the store's close.
struct Journal {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  db::testing::TempDir dir = db::testing::benchmarkTempDir();
  std::shared_ptr<db::Database> db;
  std::shared_ptr<runtime::DbEventStore> store;

  Journal() {
    auto registry = std::make_shared<runtime::EventRegistry>();
    registerWalletEventTypes(*registry);
    db = db::Database::open({dir.path(), "journal", runtime::journalSchemas()});
    store = std::make_shared<runtime::DbEventStore>(db, std::move(registry));
    std::vector<runtime::EventPtr> batch;
    batch.push_back(std::make_shared<WalletCreatedEvent>(
        "w1", WalletCreatedFields{.walletName = "Main", .rootAddress = "1Root"}, runtime::EventOptions{.version = 1}));
    // Counts the events already persisted and goes with each batch: 0, 1000, 2000 and so on.
    // Versions run without gaps beside it: creation is 1 and address i is i + 2, so the last
    // address has version 100,001.
    std::int64_t head = 0;
    for (int i = 0; i < kEvents; ++i) {
      // Adding i to 1000000 keeps the addresses distinct and equally long, from 1Addr1000000 to
      // 1Addr1099999. Every fourth one is a change address, beginning with the first.
      batch.push_back(std::make_shared<AddressDiscoveredEvent>(
          "w1",
          AddressDiscoveredFields{.address = "1Addr" + std::to_string(1000000 + i),
                                  .derivationIndex = i + 1,
                                  .chain = i % 4 == 0 ? AddressChain::change : AddressChain::receive,
                                  .transactionCount = 1},
          runtime::EventOptions{.version = i + 2}));
      if (static_cast<int>(batch.size()) == kBatch) {
        loop->runUntilComplete(store->persistEvents(kStream, batch, head));
        head += static_cast<std::int64_t>(batch.size());
        batch.clear();
      }
    }
    // The first batch holds the creation and 999 addresses, so 100 full batches leave one event
    // over. Without this flush the replay would come up one short.
    if (!batch.empty()) loop->runUntilComplete(store->persistEvents(kStream, batch, head));
  }
  ~Journal() { loop->runUntilComplete(store->close()); }
};

// Built on first use and shared by both benchmarks. Each asks for it before its timing loop, so
// filling the journal is not measured.
Journal& journal() {
  static Journal j;
  return j;
}

void BM_JournalReplayOfAddressEvents(benchmark::State& state) {
  Journal& j = journal();
  for (auto _ : state) {
    std::vector<runtime::EventPtr> events = j.loop->runUntilComplete(j.store->getEvents(kStream, 0));
    if (events.size() != kEvents + 1) throw std::runtime_error("replay read " + std::to_string(events.size()));
    benchmark::DoNotOptimize(events.data());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_JournalReplayOfAddressEvents)->Unit(benchmark::kMillisecond);

void BM_WalletAggregateRecovery(benchmark::State& state) {
  Journal& j = journal();
  for (auto _ : state) {
    // A fresh aggregate for each iteration, with no key book, since this run only recovers.
    // preStart is driven directly on the loop, without an actor system.
    auto wallet = std::make_shared<BitcoinWalletAggregate>("w1", j.store, nullptr);
    j.loop->runUntilComplete(wallet->preStart());
    // The extra address is the root address, which comes from the creation event.
    if (!wallet->isRecovered() || wallet->state()->addresses().length() != kEvents + 1) {
      throw std::runtime_error("recovery did not rebuild the wallet");
    }
    benchmark::DoNotOptimize(wallet->state().get());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_WalletAggregateRecovery)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::wallet
