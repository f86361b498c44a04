// The inbox's arrival of 10,000 distinct relay messages, and of 10,000
// duplicates of messages already stored, into one identity database, beside
// raw SQLite inserts of the same rows through one prepared statement into the
// same table with the same unique index (each insert its own transaction, as
// each arrival is; a duplicate is an insert the index refuses). The figures
// are the ratios inbox / raw, measured in one run.
//
// Files go to /dev/shm when it exists (QM_DB_BENCH_DIR overrides), so the
// figures show the cost of the code rather than of the disk's fsync.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/models/inbox_message.h"
#include "app/p2p_worker/bellwake_mailbox_messages.h"
#include "app/services/identity_databases.h"
#include "app/services/sf_inbox_service.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/logger.h"
#include "platform/value/base64.h"

namespace qm::app::inbox_services {
namespace {

constexpr int kMessages = 10000;
const char* const kName = "identity_bench";

db::Bytes payloadOf(int i) {
  db::Bytes p(256, static_cast<std::uint8_t>(i));
  p[0] = static_cast<std::uint8_t>(i >> 8);
  return p;
}
std::string idOf(int i) { return "msg-" + std::to_string(1000000 + i) + "-4f1c-9a7e"; }
std::string folderOf(int i) { return i % 2 ? "wallet/offline-payments" : "trust-safety"; }
const std::string kSender = "12D3KooWLRuQfPa4jzmQ3AJsdBEvCr7wEqmM3g3aUXrHSJnfK6d5";

std::vector<std::shared_ptr<const p2p_worker::BellwakeMessageReceivedEvent>>& events() {
  static auto* all = [] {
    auto* list = new std::vector<std::shared_ptr<const p2p_worker::BellwakeMessageReceivedEvent>>();
    for (int i = 0; i < kMessages; ++i) {
      list->push_back(std::make_shared<const p2p_worker::BellwakeMessageReceivedEvent>(
          p2p_worker::BellwakeMessageReceivedKeys{.bellwakeMessageId = idOf(i),
                                                  .senderPeerId = kSender,
                                                  .payload = Value(base64Encode(payloadOf(i))),
                                                  .folderPath = folderOf(i),
                                                  .priority = 1}));
    }
    return list;
  }();
  return *all;
}

class OneDatabase final : public IdentityDatabases {
 public:
  explicit OneDatabase(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}
  Future<std::shared_ptr<db::Database>> openDB() override { return makeReadyFuture(db_); }
  std::optional<std::string> identityDbName() const override { return kName; }

 private:
  std::shared_ptr<db::Database> db_;
};

class SilentRelay final : public InboxRelay {
 public:
  Future<bool> bellwakeMarkDelivered(std::optional<std::string>, std::vector<std::string>) override {
    return makeReadyFuture(true);
  }
  void bellwakeDeleteMessages(std::vector<std::string>) override {}
  void setInboxService(std::shared_ptr<p2p_service::P2PInbox>) override {}
};

// Records are made and formatted as in the program, then dropped rather
// than printed, so the terminal's speed stays out of the figures.
LogSink quietSink() {
  LogSink sink;
  sink.write = [](const std::string&) {};
  return sink;
}

// A fresh identity database with the inbox's collection, and an inbox on it.
struct InboxSetUp {
  db::testing::TempDir dir = db::testing::benchmarkTempDir();
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<db::Database> db = db::Database::open({dir.path(), kName, {InboxMessage::schema()}});
  std::shared_ptr<SFInboxService> inbox =
      SFInboxService::create(std::make_shared<SilentRelay>(), std::make_shared<OneDatabase>(db));

  ~InboxSetUp() {
    inbox->dispose();
    loop->runUntilIdle();
    db->close();
  }
  bool arrive(int i) { return loop->runUntilComplete(inbox->processIncomingMessage(*events()[i])).has_value(); }
};

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The same file layout, made by the database layer and then closed, written
// through one raw connection.
struct RawSetUp {
  db::testing::TempDir dir = db::testing::benchmarkTempDir();
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;

  RawSetUp() {
    db::Database::open({dir.path(), kName, {InboxMessage::schema()}})->close();
    check(sqlite3_open_v2(db::Database::dataFilePath(dir.path(), kName).c_str(), &db,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
          db);
    check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db);
    check(sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), db);
    check(sqlite3_prepare_v3(db,
                             "INSERT INTO \"InboxMessage\" (\"bellwakeMessageId\",\"deliveredAt\","
                             "\"deliveryAttempts\",\"ephemeral\",\"flags\",\"folderPath\",\"isDeleted\","
                             "\"isFlagged\",\"isSeen\",\"lastError\",\"payload\",\"priority\",\"processedAt\","
                             "\"receivedAt\",\"senderPeerId\",\"source\",\"status\") "
                             "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                             -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr),
          db);
  }
  ~RawSetUp() {
    sqlite3_finalize(insert);
    sqlite3_close_v2(db);
  }
  // True when the row was written, false when the unique index refused it.
  bool put(int i) {
    const std::string id = idOf(i);
    const std::string folder = folderOf(i);
    const db::Bytes payload = payloadOf(i);
    sqlite3_bind_text(insert, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_null(insert, 2);
    sqlite3_bind_int64(insert, 3, 0);
    sqlite3_bind_int64(insert, 4, i % 2);
    sqlite3_bind_int64(insert, 5, 16);
    sqlite3_bind_text(insert, 6, folder.data(), static_cast<int>(folder.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 7, 0);
    sqlite3_bind_int64(insert, 8, 0);
    sqlite3_bind_int64(insert, 9, 0);
    sqlite3_bind_null(insert, 10);
    sqlite3_bind_blob(insert, 11, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 12, 1);
    sqlite3_bind_null(insert, 13);
    sqlite3_bind_int64(insert, 14, 1767225600000000 + i);
    sqlite3_bind_text(insert, 15, kSender.data(), static_cast<int>(kSender.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 16, "push", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 17, "received", -1, SQLITE_STATIC);
    const int rc = sqlite3_step(insert);
    sqlite3_reset(insert);
    if (rc == SQLITE_CONSTRAINT) return false;
    check(rc, db);
    return true;
  }
};

void BM_InboxArrival_Distinct(benchmark::State& state) {
  ScopedLogSink quiet(quietSink());
  events();
  for (auto _ : state) {
    state.PauseTiming();
    auto setUp = std::make_unique<InboxSetUp>();
    state.ResumeTiming();
    for (int i = 0; i < kMessages; ++i) {
      if (!setUp->arrive(i)) state.SkipWithError("not stored");
    }
    state.PauseTiming();
    setUp.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_RawInsert_Distinct(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto setUp = std::make_unique<RawSetUp>();
    state.ResumeTiming();
    for (int i = 0; i < kMessages; ++i) {
      if (!setUp->put(i)) state.SkipWithError("refused");
    }
    state.PauseTiming();
    setUp.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_InboxArrival_Duplicates(benchmark::State& state) {
  ScopedLogSink quiet(quietSink());
  events();
  InboxSetUp setUp;
  for (int i = 0; i < kMessages; ++i) setUp.arrive(i);
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) {
      if (setUp.arrive(i)) state.SkipWithError("stored twice");
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_RawInsert_Duplicates(benchmark::State& state) {
  RawSetUp setUp;
  for (int i = 0; i < kMessages; ++i) setUp.put(i);
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) {
      if (setUp.put(i)) state.SkipWithError("stored twice");
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(BM_InboxArrival_Distinct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawInsert_Distinct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboxArrival_Duplicates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawInsert_Duplicates)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::app::inbox_services
