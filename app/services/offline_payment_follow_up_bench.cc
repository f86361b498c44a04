// One tick of the offline payments over 10,000 stored sends waiting for
// their payee, none of them due for a check (each was checked once before
// the timing), beside raw SQLite reading the same rows through one prepared
// statement on the same file: every column of them, and only the three the
// tick reads under the tick's own condition; and the tick's read alone
// through the record layer. The tick's other steps find
// nothing to do: the anchor is published, the mailbox is empty.
//
// Files go to the rig's temporary folder.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/services/offline_payment_test_support.h"

namespace qm::app::testing::offline_payment_bench {

using offline_payment_rig::OfflineRig;

constexpr int kSends = 10000;

struct Setup {
  OfflineRig rig;
  Setup() {
    std::vector<OfflinePaymentSend> rows;
    const DateTime now = rig.wallet.loop->wallNow();
    for (int i = 0; i < kSends; ++i) {
      OfflinePaymentSend row;
      row.paymentId = "pay-" + std::to_string(100000 + i);
      row.recipientPeerId = rig.bob.peerId;
      row.walletId = "a1";
      row.networkType = "test";
      row.amountSats = 1000 + i;
      row.anchorPublicKey = std::string(66, 'a');
      row.address = "mhwebiaMjygPcJwNY4W9c7Hd25Z7BgPVpu";
      row.derivationJson = R"({"anchorPublicKey":"02aa","senderPublicKey":"03bb","invoiceNumber":"i"})";
      row.txid = offline_payment_rig::txidOf(row.paymentId);
      row.status = std::string(OfflinePaymentSend::kStatusHandedOff);
      row.createdAt = now;
      row.updatedAt = now;
      row.handedOffAt = now;
      rows.push_back(std::move(row));
    }
    rig.alice.database->writeTxnSync([&] { offlinePaymentSends(*rig.alice.database).putAll(rows); });
    // The first tick publishes the anchor and checks every send once.
    rig.run(rig.alice.service->tick());
  }
};

void BM_OfflinePaymentTick(benchmark::State& state) {
  Setup setup;
  OfflineRig& rig = setup.rig;
  const std::size_t checks = rig.countOf("CheckDeferredPaymentStatus");
  for (auto _ : state) rig.run(rig.alice.service->tick());
  if (checks != static_cast<std::size_t>(kSends) || rig.countOf("CheckDeferredPaymentStatus") != checks) {
    state.SkipWithError("a send was due");
  }
}
BENCHMARK(BM_OfflinePaymentTick)->Unit(benchmark::kMillisecond);

// The tick's read alone: the same rows and three columns through the
// record layer's in-place reader, walking the table as the tick does,
// nothing done with them. The difference to the tick is the tick's own work
// per row (the schedule look-up) and its other steps.
void BM_OfflinePaymentTick_RecordLayerThreeColumns(benchmark::State& state) {
  Setup setup;
  OfflineRig& rig = setup.rig;
  auto sends = offlinePaymentSends(*rig.alice.database);
  for (auto _ : state) {
    std::size_t rows = 0;
    db::Query waiting = OfflinePaymentSend::resumable(sends);
    waiting.scanInIdOrder().forEachRow({"paymentId", "networkType", "status"}, [&rows](const db::RowView& row) {
      benchmark::DoNotOptimize(row.text(0).data());
      ++rows;
    });
    if (rows != static_cast<std::size_t>(kSends)) state.SkipWithError("rows missing");
  }
}
BENCHMARK(BM_OfflinePaymentTick_RecordLayerThreeColumns)->Unit(benchmark::kMillisecond);

void checkRc(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The same rows through one raw connection: `sql` selects them, every
// column read as bytes.
void rawScan(benchmark::State& state, const char* sql) {
  Setup setup;
  OfflineRig& rig = setup.rig;
  sqlite3* raw = nullptr;
  const std::string file = db::Database::dataFilePath(rig.wallet.documents.path(), rig.alice.database->name());
  checkRc(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr), raw);
  sqlite3_stmt* select = nullptr;
  checkRc(sqlite3_prepare_v3(raw, sql, -1, SQLITE_PREPARE_PERSISTENT, &select, nullptr), raw);
  const int columns = sqlite3_column_count(select);
  for (auto _ : state) {
    std::vector<std::string> read;
    read.reserve(kSends);
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::string bytes;
      for (int c = 0; c < columns; ++c) {
        const auto* text = sqlite3_column_blob(select, c);
        if (text) bytes.append(reinterpret_cast<const char*>(text), sqlite3_column_bytes(select, c));
      }
      read.push_back(std::move(bytes));
    }
    sqlite3_reset(select);
    if (read.size() != static_cast<std::size_t>(kSends)) state.SkipWithError("rows missing");
    benchmark::DoNotOptimize(read.data());
  }
  sqlite3_finalize(select);
  sqlite3_close_v2(raw);
}

void BM_OfflinePaymentTick_RawSqliteAllColumns(benchmark::State& state) {
  rawScan(state,
          "SELECT * FROM \"OfflinePaymentSend\" WHERE \"status\" IN "
          "('built','broadcast','handedOff','collected','reclaimed')");
}
BENCHMARK(BM_OfflinePaymentTick_RawSqliteAllColumns)->Unit(benchmark::kMillisecond);

void BM_OfflinePaymentTick_RawSqliteThreeColumns(benchmark::State& state) {
  rawScan(state,
          "SELECT \"paymentId\",\"networkType\",\"status\" FROM \"OfflinePaymentSend\" WHERE \"status\" IN "
          "('built','broadcast','handedOff','collected') OR (\"status\"='reclaimed' AND "
          "(\"reclaimUnsettled\"=1 OR \"lastError\"='Reclaim sent; waiting for the network'))");
}
BENCHMARK(BM_OfflinePaymentTick_RawSqliteThreeColumns)->Unit(benchmark::kMillisecond);

// The same, walking the table in id order as the tick does (SQLite would
// otherwise gather the rows through the status index).
void BM_OfflinePaymentTick_RawSqliteThreeColumnsTableWalk(benchmark::State& state) {
  rawScan(state,
          "SELECT \"paymentId\",\"networkType\",\"status\" FROM \"OfflinePaymentSend\" NOT INDEXED WHERE \"status\" "
          "IN ('built','broadcast','handedOff','collected') OR (\"status\"='reclaimed' AND "
          "(\"reclaimUnsettled\"=1 OR \"lastError\"='Reclaim sent; waiting for the network'))");
}
BENCHMARK(BM_OfflinePaymentTick_RawSqliteThreeColumnsTableWalk)->Unit(benchmark::kMillisecond);

}  // namespace qm::app::testing::offline_payment_bench
