// What only the database store has: its JSON helpers, rows marked deleted,
// unreadable stored metadata, writes that land whole or not at all, and a
// second instance of the file (the user-interface side) that never sees half
// a write.

#include "wallet/storage/db_wallet_storage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cmath>
#include <thread>

#include "platform/db/connection.h"
#include "runtime/db_write_scope.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/block_header_entity.h"
#include "wallet/storage/merkle_proof_entity.h"
#include "wallet/storage/read_model_storage_test_support.h"

namespace qm::wallet {

class DbWalletStorageTestPeer {
 public:
  static std::string encodeJson(const Value& map) { return DbWalletStorage::encodeJson(map); }
  static Value decodeJson(std::string_view text) { return DbWalletStorage::decodeJson(text); }
};

namespace {

using testing::sampleAddress;
using testing::sampleCoin;
using testing::txidOf;

// The row counts of the wallet, address, coin, transaction and
// transaction-address collections.
using Counts = std::array<std::int64_t, 5>;

class DbWalletStorageTest : public ::testing::Test {
 protected:
  template <class T>
  T run(const Future<T>& f) {
    return backend_.loop->runUntilComplete(f);
  }
  db::Database& db() { return *backend_.db; }
  DbWalletStorage& storage() { return backend_.storage; }

  static Counts countsOf(db::Database& d) {
    return {walletMetadataEntitys(d).count(), addressEntitys(d).count(), bitcoinUtxoEntitys(d).count(),
            d.collection(BitcoinTransactionEntity::entityType()).count(),
            d.collection(TransactionAddressEntity::entityType()).count()};
  }
  // The same counts as a second instance of the file, opened on another
  // thread with a loop of its own, sees them.
  Counts countsOnAnotherThread() {
    Counts out{};
    std::string directory = db().directory();
    std::thread reader([&] {
      auto loop = EventLoop::createVirtual();
      auto other = db::Database::open(
          {.directory = directory, .name = "wallet", .schemas = VadUzoredSchemas::walletSchemas()});
      out = countsOf(*other);
      other->close();
    });
    reader.join();
    return out;
  }

  testing::DbBackend backend_;
};

TEST(DbWalletStorageJsonTest, DecodeJsonNeverFails) {
  struct Case {
    const char* name;
    const char* text;
    Value expected;
  };
  const Case cases[] = {
      {"empty text", "", Value::emptyMap()},
      {"array", "[1,2]", Value::emptyMap()},
      {"number", "42", Value::emptyMap()},
      {"not JSON", "{not json", Value::emptyMap()},
      {"null", "null", Value::emptyMap()},
      {"object", R"({"a":1,"b":{"c":"d"}})", Value::map({{"a", 1}, {"b", Value::map({{"c", "d"}})}})},
  };
  for (const auto& c : cases) {
    Value got = DbWalletStorageTestPeer::decodeJson(c.text);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_TRUE(got.isMap()) << c.name;
  }
}

TEST(DbWalletStorageJsonTest, EncodeJsonFallsBackToAnEmptyObject) {
  EXPECT_EQ(DbWalletStorageTestPeer::encodeJson(Value::map({{"a", 1}, {"b", "x"}})), R"({"a":1,"b":"x"})");
  EXPECT_EQ(DbWalletStorageTestPeer::encodeJson(Value::map({{"a", 1}, {"raw", Value(Bytes{1, 2})}})), "{}");
  EXPECT_EQ(DbWalletStorageTestPeer::encodeJson(Value::map({{"n", std::nan("")}})), "{}");
}

TEST_F(DbWalletStorageTest, StoredMetadataThatIsNotAnObjectMergesAsAnEmptyMap) {
  run(storage().storeWallet("w1", "Main", Value::map({{"a", 1}})));
  auto rows = walletMetadataEntitys(db());
  auto row = *rows.getByIndex(WalletMetadataEntity::kIndexWalletId, {std::string("w1")});
  row.metadataJson = "[1,2]";
  rows.put(row);
  EXPECT_EQ(run(storage().getWallet("w1"))->get("metadata")->asMap().size(), 0u);

  run(storage().storeWallet("w1", "Main", Value::map({{"b", 2}})));
  EXPECT_EQ((*run(storage().getWallet("w1")))["metadata"], Value::map({{"b", 2}}));
}

TEST_F(DbWalletStorageTest, ARowMarkedDeletedIsAbsentAndReplacedUnderItsId) {
  run(storage().storeWallet("w1", "Old", Value::map({{"walletType", "wif"}, {"a", 1}})));
  auto rows = walletMetadataEntitys(db());
  auto row = *rows.getByIndex(WalletMetadataEntity::kIndexWalletId, {std::string("w1")});
  row.isDeleted = true;
  rows.put(row);
  EXPECT_FALSE(run(storage().getWallet("w1")).has_value());
  EXPECT_TRUE(run(storage().listWallets()).empty());

  run(storage().storeWallet("w1", "New", Value::map({{"b", 2}})));
  Value fresh = *run(storage().getWallet("w1"));
  EXPECT_EQ(fresh["walletType"], Value("hd"));
  EXPECT_EQ(fresh["metadata"], Value::map({{"b", 2}}));
  EXPECT_EQ(rows.count(), 1);
  EXPECT_EQ(rows.getByIndex(WalletMetadataEntity::kIndexWalletId, {std::string("w1")})->id, row.id);
}

TEST_F(DbWalletStorageTest, DeleteWalletLeavesAnotherWalletsRowsOfTheSameTxid) {
  for (const char* w : {"w1", "w2"}) {
    auto tx = testing::fullTransactionRow();
    tx.id = db::kAutoIncrement;
    tx.walletId = w;
    db().collection(BitcoinTransactionEntity::entityType()).put(tx);
    auto link = testing::fullTransactionAddressRow();
    link.id = db::kAutoIncrement;
    link.walletId = w;
    link.walletIdTxid = std::string(w) + "_" + tx.txid;
    link.walletIdAddress = std::string(w) + "_" + link.address;
    db().collection(TransactionAddressEntity::entityType()).put(link);
    run(storage().storeWallet(w, w, Value::emptyMap()));
    run(storage().upsertAddress(w, sampleAddress("1Shared")));
    run(storage().upsertUTXO(w, sampleCoin(tx.txid, 0)));
  }
  run(storage().deleteWallet("w1"));
  EXPECT_EQ(countsOf(db()), (Counts{1, 1, 1, 1, 1}));
  auto txs = db().collection(BitcoinTransactionEntity::entityType());
  auto left = txs.findAll(txs.where(BitcoinTransactionEntity::kIndexTxid,
                                    db::WhereClause::equalTo({testing::fullTransactionRow().txid})));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].walletId, "w2");
}

TEST_F(DbWalletStorageTest, AHeaderBatchIsOneTransactionThatFailsWhole) {
  auto chain = testing::sampleChain(1000);
  std::vector<HeaderAtHeight> batch;
  for (int i = 0; i < 1000; ++i) batch.emplace_back(chain[i], i);
  run(storage().storeBlockHeadersBulk({batch[0], batch[1]}));
  run(storage().markHeaderAsOrphaned(testing::hashOf(chain[1])));

  int calls = 0;
  storage().setWriteHookForTesting([&](const std::string& operation) {
    ++calls;
    throw StateError("failed after " + operation);
  });
  EXPECT_THROW(run(storage().storeBlockHeadersBulk(batch)), StateError);
  storage().setWriteHookForTesting(nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(blockHeaderEntitys(db()).count(), 2);
  EXPECT_EQ(run(storage().getBestHeight()), 0);
  EXPECT_FALSE(run(storage().getBlockHeaderByHash(testing::hashOf(chain[1]))).has_value());

  run(storage().storeBlockHeadersBulk(batch));
  EXPECT_EQ(blockHeaderEntitys(db()).count(), 1000);
  EXPECT_EQ(run(storage().getBestHeight()), 999);
  EXPECT_EQ(run(storage().getHeightByBlockHash(testing::hashOf(chain[1]))), std::optional<std::int64_t>(1));
}

TEST_F(DbWalletStorageTest, AProofIsNeverStoredWithoutTheOrphaningItsPlanAsks) {
  const std::string a = txidOf('a');
  run(storage().storeMerkleProof(a, testing::sampleProof(a, MerkleProofStatus::verified, txidOf('A'), 100, {"p1"}, 1)));
  auto before = run(storage().getMerkleProofHistory(a));
  storage().setWriteHookForTesting([](const std::string& operation) { throw StateError("failed after " + operation); });
  auto next = testing::sampleProof(a, MerkleProofStatus::verified, txidOf('B'), 101, {"p2"}, 2);
  EXPECT_THROW(run(storage().storeMerkleProof(a, next)), StateError);
  storage().setWriteHookForTesting(nullptr);
  EXPECT_EQ(run(storage().getMerkleProofHistory(a)), before);
  run(storage().storeMerkleProof(a, next));
  auto after = run(storage().getMerkleProofHistory(a));
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].status(), MerkleProofStatus::orphaned);
  EXPECT_EQ(after[0].statusChangedAt(), std::optional<DateTime>(testing::sampleTime(2)));
  EXPECT_EQ(run(storage().getMerkleProof(a)), std::optional<MerkleProof>(next));
}

TEST_F(DbWalletStorageTest, RowsWithoutAStatusReadByTheirBlockHash) {
  auto rows = merkleProofEntitys(db());
  auto legacy = [&](const std::string& txid, const std::string& blockHash, std::int64_t height) {
    MerkleProofEntity row;
    row.txid = txid;
    row.blockHash = blockHash;
    row.blockHeight = height;
    row.merkleProofJson = "p";
    row.createdAt = testing::sampleTime(0);
    rows.put(row);
  };
  legacy(txidOf('a'), "pending", 100);
  legacy(txidOf('b'), txidOf('B'), 100);
  run(storage().storeMerkleProof(txidOf('c'), testing::sampleProof(txidOf('c'), MerkleProofStatus::verified, txidOf('C'), 100, {"p"}, 5)));
  run(storage().storeMerkleProof(txidOf('d'), testing::sampleProof(txidOf('d'), MerkleProofStatus::pendingHeader, std::nullopt, 101, {"p"}, 5)));

  auto txids = [](const std::vector<MerkleProof>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.txid().substr(0, 1));
    return out;
  };
  auto pending = run(storage().getMerkleProofsByStatus(MerkleProofStatus::pendingHeader));
  EXPECT_EQ(txids(pending), (std::vector<std::string>{"a", "d"}));
  EXPECT_FALSE(pending[0].blockHash().has_value());
  EXPECT_EQ(txids(run(storage().getMerkleProofsByStatus(MerkleProofStatus::verified))), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(txids(run(storage().getMerkleProofsByStatusBetweenHeights(MerkleProofStatus::verified, 100, 100))),
            (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(txids(run(storage().getMerkleProofsByStatusBetweenHeights(MerkleProofStatus::pendingHeader, 100, 100))),
            (std::vector<std::string>{"a"}));
  EXPECT_TRUE(run(storage().getMerkleProofsByStatusBetweenHeights(MerkleProofStatus::verified, 99, 99)).empty());
  // A row without a status has no change time to match.
  EXPECT_EQ(txids(run(storage().getMerkleProofsByStatusChangedSince(MerkleProofStatus::verified, testing::sampleTime(0)))),
            (std::vector<std::string>{"c"}));
  EXPECT_TRUE(run(storage().getMerkleProof(txidOf('b'))).has_value());
}

Future<void> writeEverythingThenFail(DbWalletStorage* s) {
  auto wallet = s->storeWallet("w1", "Renamed", Value::map({{"a", 2}}), std::string("mainnet"));
  co_await wallet;
  auto address = s->upsertAddress("w1", sampleAddress("1New"));
  co_await address;
  auto coin = s->upsertUTXO("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::spent).markSpent(txidOf('9'), DateTime::utc(2025)));
  co_await coin;
  auto gone = s->deleteWallet("w2");
  co_await gone;
  throw StateError("a later step failed");
}

TEST_F(DbWalletStorageTest, AWriteWhoseTransactionFailsLeavesEveryCollectionAsItWas) {
  for (const char* w : {"w1", "w2"}) {
    run(storage().storeWallet(w, "Main", Value::map({{"a", 1}})));
    run(storage().upsertAddress(w, sampleAddress("1A")));
    run(storage().upsertUTXO(w, sampleCoin(txidOf('a'), 0)));
  }
  Counts before = countsOf(db());
  auto walletBefore = run(storage().getWallet("w1"));
  auto coinsBefore = run(storage().getUTXOs("w1"));

  DbWalletStorage* s = &storage();
  std::function<Future<void>()> body = [s] { return writeEverythingThenFail(s); };
  EXPECT_THROW(run(runtime::DbWriteScope::run(backend_.db.get(), body)), StateError);

  EXPECT_EQ(countsOf(db()), before);
  EXPECT_EQ(run(storage().getWallet("w1")), walletBefore);
  EXPECT_TRUE(run(storage().getWallet("w2")).has_value());
  EXPECT_FALSE(run(storage().getAddressMetadata("w1", "1New")).has_value());
  auto coinsAfter = run(storage().getUTXOs("w1"));
  ASSERT_EQ(coinsAfter.size(), coinsBefore.size());
  EXPECT_TRUE(coinsAfter[0].identical(coinsBefore[0]));
  EXPECT_EQ(run(storage().countSpentUTXOs("w1")), 0);
}

// Inside one writeAsOne: the rows written first, then written again and
// again, each read back after its write; answers what the last reads gave
// and how many rows SQLite got during the repeated writes.
struct RepeatedWrites {
  std::optional<Value> wallet;
  std::optional<AddressMetadata> address;
  std::optional<BitcoinUtxo> coin;
  int changesDuringRepeats = -1;
};

Future<bool> writeAgainAndAgain(DbWalletStorage* s, db::Database* db, RepeatedWrites* out) {
  auto wallet = s->storeWallet("w1", "Main", Value::map({{"confirmedBalance", "0"}}));
  co_await wallet;
  auto address = s->upsertAddress("w1", sampleAddress("1A"));
  co_await address;
  auto coin = s->upsertUTXO("w1", sampleCoin(txidOf('a'), 0));
  co_await coin;
  const int before = sqlite3_total_changes(db->writeConnection().handle());
  for (int n = 1; n <= 3; ++n) {
    auto storing = s->storeWallet("w1", "Main", Value::map({{"confirmedBalance", std::to_string(n)}}));
    co_await storing;
    auto reading = s->getWallet("w1");
    out->wallet = co_await reading;
    AddressMetadata row = sampleAddress("1A");
    row.balance = BigInt(n);
    row.usageCount = n;
    auto upserting = s->upsertAddress("w1", row);
    co_await upserting;
    auto addressReading = s->getAddressMetadata("w1", "1A");
    out->address = co_await addressReading;
    auto coinWriting = s->upsertUTXO(
        "w1", sampleCoin(txidOf('a'), 0, n % 2 == 1 ? UTXOStatus::reserved : UTXOStatus::available));
    co_await coinWriting;
    auto coinReading = s->getUTXO("w1", txidOf('a'), 0);
    out->coin = co_await coinReading;
  }
  out->changesDuringRepeats = sqlite3_total_changes(db->writeConnection().handle()) - before;
  co_return true;
}

TEST_F(DbWalletStorageTest, RowsWrittenAgainInsideOneWriteAsOneReachSqliteOnceAndReadBackAsCommitted) {
  RepeatedWrites inside;
  DbWalletStorage* s = &storage();
  db::Database* d = &db();
  std::function<Future<bool>()> body = [s, d, &inside] { return writeAgainAndAgain(s, d, &inside); };
  EXPECT_TRUE(run(storage().writeAsOne(std::move(body))));
  // The wallet, address, coin and tally rows were held until the commit.
  EXPECT_EQ(inside.changesDuringRepeats, 0);
  // What the body read is what a read of the committed rows gives.
  EXPECT_EQ(run(storage().getWallet("w1")), inside.wallet);
  EXPECT_EQ(inside.wallet->get("metadata")->get("confirmedBalance")->asText(), "3");
  EXPECT_EQ(run(storage().getAddressMetadata("w1", "1A")), inside.address);
  EXPECT_EQ(inside.address->usageCount, 3);
  const std::optional<BitcoinUtxo> coin = run(storage().getUTXO("w1", txidOf('a'), 0));
  ASSERT_TRUE(coin && inside.coin);
  EXPECT_TRUE(coin->identical(*inside.coin));
  EXPECT_EQ(coin->status, UTXOStatus::reserved);
  // The tally counted every coin write.
  EXPECT_EQ(run(storage().coinRowsVersion("w1")), 4);
}

Future<Counts> writeAndLook(DbWalletStorage* s, bool remove,
                                                 std::function<Counts()> look) {
  if (remove) {
    auto gone = s->deleteWallet("w1");
    co_await gone;
  } else {
    auto wallet = s->storeWallet("w1", "Main", Value::emptyMap());
    co_await wallet;
    auto address = s->upsertAddress("w1", sampleAddress("1A"));
    co_await address;
    auto coin = s->upsertUTXO("w1", sampleCoin(txidOf('a'), 0));
    co_await coin;
  }
  co_return look();
}

TEST_F(DbWalletStorageTest, AnotherInstanceOnAnotherThreadSeesWritesWholeOrNotAtAll) {
  DbWalletStorage* s = &storage();
  std::function<Counts()> look = [this] { return countsOnAnotherThread(); };

  std::function<Future<Counts>()> write = [s, look] { return writeAndLook(s, false, look); };
  Counts duringWrite = run(runtime::DbWriteScope::run(backend_.db.get(), write));
  EXPECT_EQ(duringWrite, (Counts{0, 0, 0, 0, 0}));
  EXPECT_EQ(countsOnAnotherThread(), (Counts{1, 1, 1, 0, 0}));

  std::function<Future<Counts>()> remove = [s, look] { return writeAndLook(s, true, look); };
  Counts duringDelete = run(runtime::DbWriteScope::run(backend_.db.get(), remove));
  EXPECT_EQ(duringDelete, (Counts{1, 1, 1, 0, 0}));
  EXPECT_EQ(countsOnAnotherThread(), (Counts{0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace qm::wallet
