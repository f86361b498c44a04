// What only the database store has: its JSON helpers, rows marked deleted,
// unreadable stored metadata, writes that land whole or not at all, and a
// second instance of the file (the user-interface side) that never sees half
// a write.

#include "wallet/storage/db_wallet_storage.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>

#include "runtime/db_write_scope.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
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
