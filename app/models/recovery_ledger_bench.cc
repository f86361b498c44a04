// Payments stored with their recovery entries, beside the database layer's
// own puts of the same two rows in the same transactions:
//   - 10,000 received payments, each with its entry in one write
//     transaction (PaymentReceived::store: the sender check, the payment,
//     the derivations read, the entry's key lookup and JSON);
//   - a backfill over 100,000 stored payments that have no entry yet, beside
//     one transaction putting the same 100,000 entry rows.
// The machine these run on is shared: read the CPU column, or count
// instructions with callgrind (QM_LEDGER_BENCH_DIVISOR=10, and
// --toggle-collect on PaymentReceived::store, ledgerBenchPutBoth,
// RecoveryLedger::backfill and ledgerBenchPutEntries).
//
// Files go to /dev/shm when it exists (QM_DB_BENCH_DIR overrides), as in the
// database layer's own benchmark.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/models/offline_payment_send.h"
#include "app/models/payment_anchor.h"
#include "app/models/payment_received.h"
#include "app/models/recovery_entry.h"
#include "app/models/recovery_ledger.h"
#include "app/models/viru_duz_send.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/value/json.h"

namespace qm::app {
namespace {

constexpr int kBackfillBatch = 1000;

// QM_LEDGER_BENCH_DIVISOR divides both counts, e.g. to run under callgrind.
int ledgerBenchCount(int full) {
  const char* divisor = std::getenv("QM_LEDGER_BENCH_DIVISOR");
  int d = divisor ? std::max(1, std::atoi(divisor)) : 1;
  return std::max(kBackfillBatch, full / d);
}
const int kStored = ledgerBenchCount(10000);
const int kBackfilled = ledgerBenchCount(100000);

std::vector<db::CollectionSchema> ledgerBenchSchemas() {
  return {PaymentReceived::schema(), PaymentAnchor::schema(), OfflinePaymentSend::schema(), ViruDuzSend::schema(),
          RecoveryEntry::schema()};
}

const std::string& ledgerBenchDerivations() {
  static const std::string text = jsonEncode(Value::list({Value::map({
      {"anchorPublicKey", "02" + std::string(64, 'a')},
      {"anchorContext", "00112233445566778899aabbccddeeff"},
      {"senderPublicKey", "03" + std::string(64, 'b')},
      {"invoiceNumber", "2-3241645161d8-cHJlZml4cHJlZml4 c3VmZml4c3VmZml4"},
  })}));
  return text;
}

PaymentReceived ledgerBenchPayment(int i) {
  std::string id = "6f1c2d3e-0000-4000-8000-" + std::to_string(100000000000 + i);
  auto p = PaymentReceived::fromOfflinePayment(1500 + i, std::string(400, 'b'), std::string("coffee"), id,
                                               "12D3KooWBenchSender", std::string(64, 'c'),
                                               DateTime::fromMicrosecondsSinceEpoch(1714566600000000 + i));
  p.derivationsJson = ledgerBenchDerivations();
  p.networkType = "main";
  return p;
}

// The entry the ledger writes for payment i, as text built once up front.
RecoveryEntry ledgerBenchEntry(const PaymentReceived& p) {
  RecoveryEntry e;
  e.key = RecoveryLedger::receivedKey(p.paymentId);
  e.kind = "recv";
  e.createdAt = p.receivedAt;
  e.json = "{\"v\":1,\"kind\":\"recv\",\"paymentId\":\"" + p.paymentId + "\",\"txid\":\"" + p.txid +
           "\",\"sats\":" + std::to_string(p.hostAmount) + ",\"derivations\":" + ledgerBenchDerivations() +
           ",\"via\":\"offline\",\"from\":{\"peerId\":\"12D3KooWBenchSender\"},\"description\":\"coffee\","
           "\"at\":\"" + p.receivedAt.toUtc().toIso8601String() + "\"}";
  return e;
}

struct LedgerBenchDb {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  db::testing::TempDir dir = db::testing::benchmarkTempDir();
  std::shared_ptr<db::Database> db = db::Database::open({dir.path(), "identity_bench", ledgerBenchSchemas()});
};

// The layer's own puts, out of line so that callgrind can count them apart
// (--toggle-collect).
[[gnu::noinline]] void ledgerBenchPutBoth(db::Database& db, const db::Collection<PaymentReceived>& received,
                                          const db::Collection<RecoveryEntry>& ledger, const PaymentReceived& payment,
                                          const RecoveryEntry& entry) {
  db::Row paymentRow = received.toRow(payment);
  db::Row entryRow = ledger.toRow(entry);
  db.writeTxnSync([&] {
    received.rows().put(paymentRow);
    ledger.rows().put(entryRow);
  });
}

[[gnu::noinline]] void ledgerBenchPutEntries(db::Database& db, const db::Collection<RecoveryEntry>& ledger,
                                             const std::vector<RecoveryEntry>& entries) {
  db.writeTxnSync([&] {
    for (const auto& e : entries) {
      db::Row row = ledger.toRow(e);
      ledger.rows().put(row);
    }
  });
}

// ---- 10,000 payments, one transaction each ----

void BM_StoreReceivedWithEntry(benchmark::State& state) {
  std::vector<PaymentReceived> payments;
  for (int i = 0; i < kStored; ++i) payments.push_back(ledgerBenchPayment(i));
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<LedgerBenchDb>();
    state.ResumeTiming();
    for (const auto& p : payments) bench->loop->runUntilComplete(PaymentReceived::store(bench->db, p));
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kStored);
}

void BM_StoreReceivedWithEntry_LayerPuts(benchmark::State& state) {
  std::vector<PaymentReceived> payments;
  std::vector<RecoveryEntry> entries;
  for (int i = 0; i < kStored; ++i) {
    payments.push_back(ledgerBenchPayment(i));
    entries.push_back(ledgerBenchEntry(payments.back()));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<LedgerBenchDb>();
    auto received = paymentReceiveds(*bench->db);
    auto ledger = recoveryEntrys(*bench->db);
    state.ResumeTiming();
    for (int i = 0; i < kStored; ++i) ledgerBenchPutBoth(*bench->db, received, ledger, payments[i], entries[i]);
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kStored);
}

// ---- a backfill over 100,000 payments ----

std::unique_ptr<LedgerBenchDb> ledgerBenchFilled() {
  auto bench = std::make_unique<LedgerBenchDb>();
  auto received = paymentReceiveds(*bench->db);
  for (int start = 0; start < kBackfilled; start += kBackfillBatch) {
    std::vector<PaymentReceived> batch;
    for (int i = start; i < start + kBackfillBatch; ++i) batch.push_back(ledgerBenchPayment(i));
    bench->db->writeTxnSync([&] { received.putAll(batch); });
  }
  return bench;
}

void BM_Backfill(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = ledgerBenchFilled();
    state.ResumeTiming();
    auto added = bench->loop->runUntilComplete(RecoveryLedger::backfill(bench->db));
    benchmark::DoNotOptimize(added);
    state.PauseTiming();
    if (added != kBackfilled) state.SkipWithError("backfill wrote the wrong number of entries");
    bench.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBackfilled);
}

void BM_Backfill_LayerPuts(benchmark::State& state) {
  std::vector<RecoveryEntry> entries;
  for (int i = 0; i < kBackfilled; ++i) entries.push_back(ledgerBenchEntry(ledgerBenchPayment(i)));
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = ledgerBenchFilled();
    auto ledger = recoveryEntrys(*bench->db);
    state.ResumeTiming();
    ledgerBenchPutEntries(*bench->db, ledger, entries);
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBackfilled);
}

BENCHMARK(BM_StoreReceivedWithEntry)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreReceivedWithEntry_LayerPuts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Backfill)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Backfill_LayerPuts)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace qm::app

