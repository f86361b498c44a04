// The counterparty names of 10,000 transaction rows whose markers name 1,000
// contacts (one row in ten names one of 10 own wallets), through
// CounterpartyNames.forTransaction with a fresh instance per pass, beside the
// same look-ups as raw SQLite statements by peer id and by wallet id, each
// answer kept in a hash map as the names keep theirs; and the same rows
// again from a filled instance, beside bare hash-map look-ups of the same
// keys. Contacts live in a real identity database and wallets in a real
// wallet database. Files go to /dev/shm when it exists (QM_DB_BENCH_DIR
// overrides).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/models/contact.h"
#include "app/models/contacts_storage.h"
#include "app/models/db_service.h"
#include "app/services/contact_service.h"
#include "app/services/counterparty_names.h"
#include "app/services/wallet_query_service.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {
namespace {

constexpr int kRows = 10000;
constexpr int kContacts = 1000;
constexpr int kWallets = 10;

std::string peerOf(int i) { return "12D3KooWBenchContact" + std::to_string(100000 + i); }
std::string walletOf(int i) { return "wallet-" + std::to_string(i); }

struct Bench {
  Bench() {
    identityDb = db::Database::open({dir.path(), "identity_bench", DbService::identitySchemas()});
    walletDb = db::Database::open({dir.path(), "wallet_bench", DbService::walletSchemas()});
    identityDb->writeTxnSync([&] {
      for (int i = 0; i < kContacts; ++i) {
        Contact c;
        c.peerId = peerOf(i);
        c.name = "contact " + std::to_string(i);
        if (i % 2 == 0) c.displayName = "Contact " + std::to_string(i);
        contacts(*identityDb).put(c);
      }
    });
    walletDb->writeTxnSync([&] {
      for (int i = 0; i < kWallets; ++i) {
        wallet::WalletMetadataEntity row;
        row.walletId = walletOf(i);
        row.name = "Wallet " + std::to_string(i);
        row.walletType = "hd";
        row.network = "main";
        row.createdAt = DateTime::utc(2026, 3, 1, 12, 0);
        row.lastAccessedAt = row.createdAt;
        row.confirmedBalance = "0";
        row.unconfirmedBalance = "0";
        wallet::walletMetadataEntitys(*walletDb).put(row);
      }
    });
    for (int i = 0; i < kRows; ++i) {
      TransactionInfo tx;
      tx.txid = std::to_string(i);
      tx.counterpartyMarker = i % 10 == 9 ? "self:" + walletOf(i / 10 % kWallets) : peerOf(i % kContacts);
      rows.push_back(std::move(tx));
    }
    contactService = std::make_shared<ContactService>([db = identityDb] { return db; });
  }

  CounterpartyNames names() const {
    return CounterpartyNames(contactService, [db = walletDb](std::string walletId) -> Future<std::optional<std::string>> {
      WalletQueryService queries(db);
      auto reading = queries.getWallet(std::move(walletId));
      std::optional<WalletInfo> wallet = co_await reading;
      co_return wallet ? std::optional<std::string>(wallet->name) : std::nullopt;
    });
  }

  // Every row through the names; the count of named rows.
  int resolveAll(CounterpartyNames& names) {
    int named = 0;
    for (const TransactionInfo& tx : rows) {
      Future<Counterparty> f = names.forTransaction(tx);
      const Counterparty c = f.isCompleted() ? f.get() : loop->runUntilComplete(f);
      named += c.label ? 1 : 0;
    }
    return named;
  }

  std::unique_ptr<EventLoop> loop = std::make_unique<EventLoop>();
  db::testing::TempDir dir = db::testing::benchmarkTempDir();
  std::shared_ptr<db::Database> identityDb;
  std::shared_ptr<db::Database> walletDb;
  std::shared_ptr<ContactService> contactService;
  std::vector<TransactionInfo> rows;
};

Bench& bench() {
  static Bench* b = new Bench();
  return *b;
}

void BM_Names_ForTransaction_Fresh(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    CounterpartyNames names = b.names();
    const int named = b.resolveAll(names);
    if (named != kRows) state.SkipWithError("rows without a name");
    benchmark::DoNotOptimize(named);
  }
}
BENCHMARK(BM_Names_ForTransaction_Fresh)->Unit(benchmark::kMillisecond);

struct RawStatement {
  RawStatement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) statement = nullptr;
  }
  ~RawStatement() { sqlite3_finalize(statement); }
  // The first row's text columns, as the names read them.
  std::optional<std::string> text(const std::string& key, int columns) {
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    std::optional<std::string> out;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      for (int c = 0; c < columns && !out; ++c) {
        if (const unsigned char* t = sqlite3_column_text(statement, c)) out = reinterpret_cast<const char*>(t);
      }
    }
    sqlite3_reset(statement);
    return out;
  }
  sqlite3_stmt* statement = nullptr;
};

void BM_Names_RawSqlite(benchmark::State& state) {
  Bench& b = bench();
  sqlite3* identity = nullptr;
  sqlite3* wallets = nullptr;
  sqlite3_open_v2(db::Database::dataFilePath(b.dir.path(), "identity_bench").c_str(), &identity, SQLITE_OPEN_READONLY,
                  nullptr);
  sqlite3_open_v2(db::Database::dataFilePath(b.dir.path(), "wallet_bench").c_str(), &wallets, SQLITE_OPEN_READONLY,
                  nullptr);
  {
    RawStatement contact(identity, "SELECT \"displayName\",\"name\" FROM \"Contact\" WHERE \"peerId\"=? LIMIT 1");
    RawStatement wallet(wallets, "SELECT \"name\" FROM \"WalletMetadataEntity\" WHERE \"walletId\"=? LIMIT 1");
    if (contact.statement == nullptr || wallet.statement == nullptr) {
      state.SkipWithError(sqlite3_errmsg(contact.statement == nullptr ? identity : wallets));
    } else {
      for (auto _ : state) {
        std::unordered_map<std::string, Counterparty> cache;
        int named = 0;
        for (const TransactionInfo& tx : b.rows) {
          const std::string& marker = *tx.counterpartyMarker;
          auto found = cache.find(marker);
          if (found == cache.end()) {
            Counterparty value;
            if (marker.starts_with("self:")) {
              value = {CounterpartyKind::ownWallet, wallet.text(marker.substr(5), 1)};
            } else {
              std::optional<std::string> name = contact.text(marker, 2);
              value = name ? Counterparty{CounterpartyKind::contact, name} : Counterparty::peer(marker);
            }
            found = cache.emplace(marker, std::move(value)).first;
          }
          named += found->second.label ? 1 : 0;
        }
        if (named != kRows) state.SkipWithError("rows without a name");
        benchmark::DoNotOptimize(named);
      }
    }
  }
  sqlite3_close(identity);
  sqlite3_close(wallets);
}
BENCHMARK(BM_Names_RawSqlite)->Unit(benchmark::kMillisecond);

void BM_Names_ForTransaction_Cached(benchmark::State& state) {
  Bench& b = bench();
  CounterpartyNames names = b.names();
  b.resolveAll(names);
  for (auto _ : state) {
    const int named = b.resolveAll(names);
    if (named != kRows) state.SkipWithError("rows without a name");
    benchmark::DoNotOptimize(named);
  }
}
BENCHMARK(BM_Names_ForTransaction_Cached)->Unit(benchmark::kMillisecond);

void BM_Names_BareHashMap(benchmark::State& state) {
  Bench& b = bench();
  std::unordered_map<std::string, Counterparty> cache;
  {
    CounterpartyNames names = b.names();
    for (const TransactionInfo& tx : b.rows) {
      cache[*tx.counterpartyMarker] = b.loop->runUntilComplete(names.forTransaction(tx));
    }
  }
  for (auto _ : state) {
    int named = 0;
    for (const TransactionInfo& tx : b.rows) {
      const Counterparty c = cache.find(*tx.counterpartyMarker)->second;
      named += c.label ? 1 : 0;
    }
    if (named != kRows) state.SkipWithError("rows without a name");
    benchmark::DoNotOptimize(named);
  }
}
BENCHMARK(BM_Names_BareHashMap)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::app
