// The wallet projection over journals of 10,000, 30,000 and 100,000 wallet
// events (coins received and spent, payments recorded, transactions imported
// with a BUMP that a stored header bears out), run by a real projection
// actor into the database back end; beside it the journal's raw replay of
// the same rows and the storage's raw writes of the rows the events stand
// for (one write transaction per row, and a round's rows to one write
// transaction as the projection writes them), so the figure that matters is
// the projection's cost over those.
//
// Each journal is built once. The wallet keeps kLiveCoins coins unspent at
// any time while its spent coins pile up, as a wallet's history does: a coin
// event recalculates the balances from the wallet's unspent coins and counts
// its spent ones, so the three sizes show whether the cost per event grows
// with the history. Files go to /dev/shm when it exists (QM_DB_BENCH_DIR
// overrides), so the figures show the cost of the code rather than of the
// disk's fsync; the OnDisk pair runs the projection and the raw replay with
// both databases in a temporary folder on disk (the system's temporary
// folder, or QM_DB_DISK_BENCH_DIR), as a wallet's files are.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/block_header.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/crypto/ec_keys.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/logger.h"
#include "runtime/actor_system.h"
#include "runtime/event_registry.h"
#include "runtime/event_store.h"
#include "runtime/journal_records.h"
#include "runtime/projection_actor.h"
#include "wallet/core/wallet_events.h"
#include "wallet/model/bump.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/projections/wallet_projection.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::wallet {
namespace {

constexpr int kLiveCoins = 100;

DateTime at(std::int64_t seconds) { return DateTime::utc(2024, 6, 1) + Duration::seconds(seconds); }

std::string addressOf(int n) {
  crypto::Bytes32 scalar{};
  scalar[31] = static_cast<std::uint8_t>(n);
  return bsv::Address::fromPublicKey(crypto::PublicKey::fromScalar(scalar), bsv::Network::mainnet).toString();
}

bsv::Transaction transactionOf(const std::vector<bsv::OutPoint>& inputs,
                               const std::vector<std::pair<std::uint64_t, bsv::Script>>& outputs,
                               std::uint32_t salt) {
  bsv::Transaction tx;
  for (const auto& outpoint : inputs) {
    bsv::TxInput input;
    input.prevout = outpoint;
    tx.inputs.push_back(std::move(input));
  }
  for (const auto& [satoshis, script] : outputs) tx.outputs.push_back(bsv::TxOutput{satoshis, script});
  tx.lockTime = salt;
  return tx;
}

// One row a raw write stores: what an event of the journal stands for.
struct RawRow {
  std::optional<BitcoinUtxo> coin = std::nullopt;
  std::optional<BitcoinTransaction> transaction = std::nullopt;
  std::optional<MerkleProof> proof = std::nullopt;
};

// A journal of `events` events of wallet "w1", the headers its BUMPs need
// and the rows its events stand for; built once.
// A temporary folder on disk, never in memory.
db::testing::TempDir diskTempDir() {
  if (const char* env = getenv("QM_DB_DISK_BENCH_DIR")) return db::testing::TempDir(env);
  return db::testing::TempDir();
}

db::testing::TempDir tempDirFor(bool onDisk) { return onDisk ? diskTempDir() : db::testing::benchmarkTempDir(); }

struct Workload {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  db::testing::TempDir dir;
  // One instance name per size: the journals of every size stay open
  // together, and one thread opens a name only once.
  std::shared_ptr<db::Database> db;
  std::shared_ptr<runtime::EventRegistry> registry = [] {
    auto r = std::make_shared<runtime::EventRegistry>();
    registerWalletEventTypes(*r);
    return r;
  }();
  std::shared_ptr<runtime::DbEventStore> journal;
  std::vector<HeaderAtHeight> headers;
  std::vector<RawRow> rows;
  std::int64_t receipts = 0, spends = 0, recorded = 0, imported = 0;
  std::string lastImport;

  explicit Workload(std::int64_t count, bool onDisk = false)
      : dir(tempDirFor(onDisk)),
        db(db::Database::open({.directory = dir.path(),
                               .name = std::string(onDisk ? "disk-" : "") + "journal-" + std::to_string(count),
                               .schemas = runtime::journalSchemas()})),
        journal(std::make_shared<runtime::DbEventStore>(db, registry)) {
    // The INFO line of every import's unlinked input would time the log.
    Logger::get("WalletProjection").setLevel(Level::WARNING);
    const std::string own = addressOf(1);
    const std::string stranger = addressOf(4);
    const bsv::Script ownScript = bsv::Address::fromString(own).lockingScript();
    const bsv::Script strangerScript = bsv::Address::fromString(stranger).lockingScript();
    const std::string sibling(64, 'e');

    std::vector<runtime::EventPtr> events;
    events.push_back(std::make_shared<WalletCreatedEvent>(
        "w1",
        WalletCreatedEvent::Fields{.walletName = "Busy",
                                   .rootAddress = own,
                                   .walletMetadata = Value::map({{"network", "mainnet"}})},
        runtime::EventOptions{.timestamp = at(0)}));
    rows.push_back({});
    std::vector<bsv::Transaction> funding;
    auto when = [&] { return runtime::EventOptions{.timestamp = at(static_cast<std::int64_t>(events.size()))}; };
    for (std::uint32_t k = 0; static_cast<std::int64_t>(events.size()) < count; ++k) {
      // A coin received.
      funding.push_back(transactionOf({}, {{10000 + k, ownScript}}, k));
      const bsv::Transaction& coinTx = funding.back();
      auto receipt = std::make_shared<UTXOReceivedEvent>(
          "w1",
          UTXOReceivedEvent::Fields{.txid = coinTx.txid(), .vout = 0, .satoshis = 10000 + k,
                                    .scriptPubKey = ownScript.toHex(), .address = own, .blockHeight = 1000 + k,
                                    .initialStatus = UTXOStatus::available},
          when());
      BitcoinUtxo coin = BitcoinUtxo::create({.txid = coinTx.txid(), .vout = 0, .satoshis = BigInt(10000 + k),
                                              .scriptPubKey = ownScript.toHex(), .address = own,
                                              .blockHeight = 1000 + k, .confirmations = 1,
                                              .status = UTXOStatus::available, .createdAt = receipt->timestamp()});
      events.push_back(receipt);
      rows.push_back({.coin = coin});
      ++receipts;

      // A payment out of an older coin, then its spend.
      if (k >= kLiveCoins && static_cast<std::int64_t>(events.size()) + 2 <= count) {
        const bsv::Transaction& paid = funding[k - kLiveCoins];
        const std::uint64_t value = paid.outputs[0].satoshis;
        const bsv::Transaction payment = transactionOf(
            {bsv::OutPoint{paid.hash(), 0}}, {{1000, strangerScript}, {value - 1200, ownScript}}, k);
        auto record = std::make_shared<TransactionRecordedEvent>(
            "w1",
            TransactionRecordedEvent::Fields{.txid = payment.txid(), .rawHex = payment.toHex(),
                                             .totalInputSats = static_cast<std::int64_t>(value),
                                             .totalOutputSats = static_cast<std::int64_t>(value - 200), .fee = 200,
                                             .numInputs = 1, .numOutputs = 2, .txVersion = payment.version,
                                             .txLockTime = payment.lockTime,
                                             .spentUtxoKeys = {paid.txid() + ":0"}, .recipientAddresses = {stranger},
                                             .paymentAmount = "1000", .changeAddress = own,
                                             .changeAmount = std::to_string(value - 1200)},
            when());
        BitcoinTransaction row;
        row.walletId = "w1";
        row.txid = payment.txid();
        row.rawHex = payment.toHex();
        row.status = TransactionStatus::pending;
        row.totalInput = BigInt(static_cast<std::int64_t>(value));
        row.totalOutput = BigInt(static_cast<std::int64_t>(value - 200));
        row.fee = BigInt(200);
        row.receivingAddresses = {stranger};
        row.netAmount = BigInt(-1200);
        row.createdAt = record->timestamp();
        row.updatedAt = record->timestamp();
        events.push_back(record);
        rows.push_back({.transaction = row});
        ++recorded;

        auto spend = std::make_shared<UTXOSpentEvent>(
            "w1", UTXOSpentEvent::Fields{.txid = paid.txid(), .vout = 0, .spentInTxId = payment.txid()}, when());
        BitcoinUtxo spent = BitcoinUtxo::create({.txid = paid.txid(), .vout = 0, .satoshis = BigInt(static_cast<std::int64_t>(value)),
                                     .scriptPubKey = ownScript.toHex(), .address = own, .blockHeight = 1000,
                                     .confirmations = 1, .status = UTXOStatus::spent, .createdAt = spend->timestamp()});
        spent.spentInTxId = payment.txid();
        events.push_back(spend);
        rows.push_back({.coin = spent});
        ++spends;
      }

      // A transaction imported with its proof, in a block of its own.
      if (static_cast<std::int64_t>(events.size()) < count) {
        const bsv::Transaction incoming =
            transactionOf({bsv::OutPoint{funding[k].hash(), 7}}, {{5000, ownScript}}, k);
        const std::int64_t height = 1000 + k;
        const BUMP bump = BUMP::fromTscProof(height, 0, {sibling}, incoming.txid());
        bsv::BlockHeader header;
        header.version = 1;
        header.merkleRoot = bsv::Hash(bump.computeMerkleRoot(incoming.hash()));
        header.timestamp = 1700000000 + k;
        header.bits = 0x1d00ffff;
        headers.push_back({header, height});
        auto import = std::make_shared<TransactionImportedEvent>(
            "w1",
            TransactionImportedEvent::Fields{.txid = incoming.txid(), .rawHex = incoming.toHex(),
                                             .blockHeight = height, .bumpProof = bump.toHex(),
                                             .totalOutputSats = 5000, .numInputs = 1, .numOutputs = 1,
                                             .txVersion = incoming.version, .txLockTime = incoming.lockTime,
                                             .walletReceivingAddresses = {own}, .walletReceivedSats = 5000},
            when());
        BitcoinTransaction row;
        row.walletId = "w1";
        row.txid = incoming.txid();
        row.rawHex = incoming.toHex();
        row.status = TransactionStatus::confirmed;
        row.blockHeight = height;
        row.totalOutput = BigInt(5000);
        row.receivingAddresses = {own};
        row.netAmount = BigInt(5000);
        row.createdAt = import->timestamp();
        row.updatedAt = import->timestamp();
        events.push_back(import);
        rows.push_back({.transaction = row,
                        .proof = MerkleProof(header.hash().toString(), height, {bump.toHex()}, 0,
                                             MerkleProofStatus::verified, incoming.txid(), import->timestamp())});
        ++imported;
        lastImport = incoming.txid();
      }
    }
    constexpr std::size_t kBatch = 1000;
    for (std::size_t from = 0; from < events.size(); from += kBatch) {
      std::vector<runtime::EventPtr> batch(events.begin() + static_cast<std::ptrdiff_t>(from),
                                           events.begin() + static_cast<std::ptrdiff_t>(std::min(from + kBatch, events.size())));
      loop->runUntilComplete(journal->persistEvents("BitcoinWallet_w1", std::move(batch), static_cast<std::int64_t>(from)));
    }
  }
};

// The journals live for the whole run (they are never destroyed: their
// databases would close after the loop that serves them). Their folders are
// removed when the program ends (TempDir sees to that), so a run leaves no
// 200 MB journal behind.
Workload& workload(std::int64_t events, bool onDisk = false) {
  static auto* made = new std::map<std::pair<std::int64_t, bool>, std::unique_ptr<Workload>>;
  auto& w = (*made)[{events, onDisk}];
  if (!w) w = std::make_unique<Workload>(events, onDisk);
  return *w;
}

// A read model of its own, in the database back end, with the headers the
// BUMPs need already stored.
struct ReadModel {
  explicit ReadModel(const Workload& w, bool onDisk = false) : dir(tempDirFor(onDisk)) {
    loop->runUntilComplete(storage->storeBlockHeadersBulk(w.headers));
  }
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> db = db::Database::open(
      {.directory = dir.path(), .name = "wallet", .schemas = VadUzoredSchemas::allSchemas()});
  std::shared_ptr<DbWalletStorage> storage = std::make_shared<DbWalletStorage>(db);

  ~ReadModel() { db->close(); }
};

void setCounters(benchmark::State& state, const Workload& w) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["receipts"] = static_cast<double>(w.receipts);
  state.counters["spends"] = static_cast<double>(w.spends);
  state.counters["recorded"] = static_cast<double>(w.recorded);
  state.counters["imported"] = static_cast<double>(w.imported);
}

// The projection actor from the first event to the last.
void projectJournal(benchmark::State& state, bool onDisk) {
  const std::int64_t events = state.range(0);
  Workload& w = workload(events, onDisk);
  for (auto _ : state) {
    state.PauseTiming();
    auto model = std::make_unique<ReadModel>(w, onDisk);
    auto system = std::make_unique<runtime::LocalActorSystem>();
    auto projection = std::make_shared<WalletProjection>(model->storage);
    state.ResumeTiming();
    auto journal = w.journal;
    auto checkpoints = model->db;
    auto spawned = model->loop->runUntilComplete(system->spawnAndGetActor<runtime::ProjectionActor>(
        "projection-wallet-projection",
        [projection, journal, checkpoints] {
          return std::make_shared<runtime::ProjectionActor>(projection, journal, checkpoints);
        }));
    model->loop->runUntilIdle();
    state.PauseTiming();
    std::string failure;
    if (spawned.actor->info().processed != events || spawned.actor->lastError()) {
      failure = "applied " + std::to_string(spawned.actor->info().processed) + " events; " +
                spawned.actor->lastError().value_or("no error");
    }
    const auto proof = model->loop->runUntilComplete(model->storage->getMerkleProof(w.lastImport));
    if (!proof || proof->status() != MerkleProofStatus::verified) {
      failure += " the last import's proof is " + (proof ? std::string(enumName(proof->status())) : "missing");
    }
    model->loop->runUntilComplete(system->shutdown());
    system.reset();
    model.reset();
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.ResumeTiming();
  }
  setCounters(state, w);
}

void BM_ProjectJournal_Db(benchmark::State& state) { projectJournal(state, false); }
void BM_ProjectJournal_OnDisk(benchmark::State& state) { projectJournal(state, true); }

Future<std::int64_t> readJournal(runtime::EventStream* journal, std::int64_t events) {
  auto stream = journal->allEventsWithSequence(0);
  std::int64_t read = 0;
  while (read < events) {
    auto next = co_await stream.next();
    if (!next) break;
    benchmark::DoNotOptimize(next->first);
    ++read;
  }
  co_return read;
}

// The journal's raw replay: every event read back and rebuilt, applied to
// nothing.
void replayJournal(benchmark::State& state, bool onDisk) {
  const std::int64_t events = state.range(0);
  Workload& w = workload(events, onDisk);
  for (auto _ : state) {
    const std::int64_t read = w.loop->runUntilComplete(readJournal(w.journal.get(), events));
    if (read != events) state.SkipWithError("the journal ended early");
  }
  setCounters(state, w);
}

void BM_ReplayJournal_Raw(benchmark::State& state) { replayJournal(state, false); }
void BM_ReplayJournal_OnDisk(benchmark::State& state) { replayJournal(state, true); }

Future<void> writeRows(ReadModelStorage* storage, const std::vector<RawRow>* rows) {
  for (const RawRow& row : *rows) {
    if (row.coin) {
      auto writing = storage->upsertUTXO("w1", *row.coin);
      co_await writing;
    }
    if (row.transaction) {
      auto writing = storage->storeTransaction("w1", *row.transaction);
      co_await writing;
    }
    if (row.proof) {
      auto writing = storage->storeMerkleProof(row.proof->txid(), *row.proof);
      co_await writing;
    }
  }
}

// Times `write` (a Future<void> filling the model it is given) on a fresh,
// empty read model each iteration; making and dropping the model is not
// timed.
template <class Write>
void timeWritesOnFreshModels(benchmark::State& state, Workload& w, Write write) {
  for (auto _ : state) {
    state.PauseTiming();
    auto model = std::make_unique<ReadModel>(w);
    state.ResumeTiming();
    model->loop->runUntilComplete(write(*model));
    state.PauseTiming();
    model.reset();
    state.ResumeTiming();
  }
  setCounters(state, w);
}

// The storage's raw writes: the coin, transaction and proof row each event
// stands for, written straight through the database back end.
void BM_WriteRows_Raw(benchmark::State& state) {
  Workload& w = workload(state.range(0));
  timeWritesOnFreshModels(state, w, [&w](ReadModel& model) { return writeRows(model.storage.get(), &w.rows); });
}

Future<void> writeRowsInRounds(std::shared_ptr<db::Database> database, ReadModelStorage* storage,
                               const std::vector<RawRow>* rows) {
  const auto round = static_cast<std::size_t>(runtime::ProjectionActor::kMaxEventsInFlight);
  for (std::size_t from = 0; from < rows->size(); from += round) {
    const std::vector<RawRow> part(rows->begin() + static_cast<std::ptrdiff_t>(from),
                                   rows->begin() + static_cast<std::ptrdiff_t>(std::min(from + round, rows->size())));
    std::function<Future<void>()> body = [storage, part = std::move(part)]() -> Future<void> {
      Future<void> writing = writeRows(storage, &part);
      co_await writing;
    };
    Future<void> committing = database->writeTxn(std::move(body));
    co_await committing;
  }
}

// The same raw writes, a round of events' rows to one write transaction as
// the projection actor applies them: what SQLite itself takes for the rows.
void BM_WriteRowsInRounds_Raw(benchmark::State& state) {
  Workload& w = workload(state.range(0));
  timeWritesOnFreshModels(
      state, w, [&w](ReadModel& model) { return writeRowsInRounds(model.db, model.storage.get(), &w.rows); });
}

// The smaller journals show the trend of the cost per event; the 100,000
// projection runs for more than a minute (leave it out with
// --benchmark_filter).
BENCHMARK(BM_ProjectJournal_Db)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(10000)->Arg(30000)->Arg(100000);
BENCHMARK(BM_ReplayJournal_Raw)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(10000)->Arg(30000)->Arg(100000);
BENCHMARK(BM_WriteRows_Raw)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(10000)->Arg(30000)->Arg(100000);
BENCHMARK(BM_WriteRowsInRounds_Raw)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(10000)->Arg(30000)->Arg(100000);
// The aim's pair: 100,000 events projected on disk beside their raw replay
// from the same disk.
BENCHMARK(BM_ProjectJournal_OnDisk)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(100000);
BENCHMARK(BM_ReplayJournal_OnDisk)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(100000);

}  // namespace
}  // namespace qm::wallet
