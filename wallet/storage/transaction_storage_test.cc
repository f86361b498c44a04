// Transaction rows through both back ends at once: fixed-seed sequences of
// stores must leave the two answering every read alike, with the in-memory
// indexes whole after each step; and an in-memory store that fails part-way
// leaves every read as it was.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "wallet/storage/in_memory_wallet_storage_test_peer.h"
#include "wallet/storage/read_model_storage_test_support.h"

namespace qm::wallet {
namespace {

using Peer = InMemoryWalletStorageTestPeer;
using testing::describe;
using testing::describeAll;
using testing::InMemoryBackend;
using testing::sampleTime;
using testing::txidOf;

// Indexes 0 to 23 are drawn for stores. Index 24 is left for lookups that must find nothing.
constexpr int kTxids = 24;

std::string txidAt(int i) {
  // Adding 1000 gives every index four digits, so the padded ids are all 64 characters and differ
  // at the front: index 3 gives 1003 followed by sixty e's.
  std::string t = std::to_string(1000 + i);
  return t + std::string(64 - t.size(), 'e');
}

// Both back ends on one loop (a thread has one).
struct Both {
  // Members are built in this order and destroyed in reverse, so the loop outlives both storages
  // and the file is open before the storage that uses it.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  InMemoryWalletStorage memory;
  testing::TempDatabase file{VadUzoredSchemas::walletSchemas()};
  DbWalletStorage db{file.get()};

  // Runs one read to its end on the in-memory storage, then on the database one, and returns the
  // answers in that order.
  template <class T>
  std::pair<T, T> ask(const std::function<Future<T>(ReadModelStorage&)>& read) {
    T m = loop->runUntilComplete(read(memory));
    T d = loop->runUntilComplete(read(db));
    return {std::move(m), std::move(d)};
  }
};

// One random store: the wallet, the record and whether it is a revert.
struct Store {
  std::string walletId;
  BitcoinTransaction transaction;
  bool reverted = false;
};

// Draws with plain modulo on the engine's output so the sequence is the same
// with every standard library.
class Draw {
 public:
  explicit Draw(std::uint32_t seed) : engine_(seed) {}
  // n must be above zero and fit in 32 bits; the result lies between 0 and n - 1.
  std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>(engine_() % static_cast<std::uint32_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }

  // The order of the draws is part of the fixed sequence. Adding, removing or moving one changes
  // every later store of the same seed, and an optional field uses up a further draw only when it
  // is set.
  Store next() {
    Store s;
    s.walletId = chance(50) ? "w1" : "w2";
    int i = static_cast<int>(below(kTxids));
    BitcoinTransaction& t = s.transaction;
    t.txid = txidAt(i);
    t.status = enumValues<TransactionStatus>()[below(kEnumCount<TransactionStatus>)];
    // Heights run from 100 to 111 and do not depend on the status, so confirmed rows without a
    // height and pending rows with one both occur.
    if (chance(60)) t.blockHeight = 100 + below(12);
    t.confirmations = below(4);
    t.rawHex = chance(30) ? "" : "ab" + std::to_string(below(1000));
    t.totalInput = BigInt(below(10000));
    t.totalOutput = BigInt(below(10000));
    t.fee = BigInt(below(300));
    // The range is -1000 to 999, so all three signs can come up.
    t.netAmount = BigInt(below(2000) - 1000);
    t.receivingAddresses = {"1R" + std::to_string(below(3))};
    // With no senders, primaryCounterpartyOf finds an address only for a negative net amount.
    t.sendingAddresses = {};
    // About 70 percent have no memo, 9 percent an empty one and 21 percent a text, which exercises
    // the rule that an empty text does not count as the first value.
    if (chance(30)) t.memo = chance(30) ? "" : "memo" + std::to_string(below(5));
    if (chance(30)) t.counterpartyMarker = "peer" + std::to_string(below(5));
    if (chance(40)) t.lockTime = below(500000);
    if (chance(40)) t.version = 1 + below(2);
    // A transaction's creation time is fixed (so both back ends keep the
    // same one) and shared by several txids; update times tie often.
    t.createdAt = sampleTime(i % 5);
    // With only 40 possible times, a later store often carries an earlier update time than the row
    // it meets.
    t.updatedAt = sampleTime(100 + below(40));
    s.reverted = chance(10);
    return s;
  }

 private:
  std::mt19937 engine_;
};

// Puts the same reads to both back ends and compares the described rows in list order, so a
// different order among ties fails as well as a missing row.
void expectSameAnswers(Both& both, const std::string& when) {
  SCOPED_TRACE(when);
  using List = std::vector<BitcoinTransaction>;
  auto same = [&](const char* what, const std::function<Future<List>(ReadModelStorage&)>& read) {
    auto [m, d] = both.ask<List>(read);
    EXPECT_EQ(describeAll(m), describeAll(d)) << what;
  };
  for (TransactionStatus status : enumValues<TransactionStatus>()) {
    same("by status", [status](ReadModelStorage& s) { return s.getTransactionsByStatus(status); });
    // Update times are drawn from 100 to 139, so these are the lowest, a middle and the highest
    // one.
    for (std::int64_t since : {100, 120, 139}) {
      // Two wallets with 24 ids each give at most 48 rows, so 1000 cuts nothing off while 1 and 5
      // test which rows win.
      for (std::int64_t limit : {1, 5, 1000}) {
        same("since", [=](ReadModelStorage& s) { return s.getTransactionsByStatusSince(status, sampleTime(since), limit); });
      }
    }
  }
  // The drawn heights end at 111: the list covers a start below all of them, their first, a middle
  // one, their last and one above them.
  for (std::int64_t height : {0, 100, 105, 111, 112}) {
    same("confirmed from height", [height](ReadModelStorage& s) { return s.getConfirmedTransactionsFromHeight(height, true); });
  }
  // Nothing is stored for w3, so it asks for the history of an unknown wallet.
  for (const char* walletId : {"w1", "w2", "w3"}) {
    same("history", [walletId](ReadModelStorage& s) { return s.getTransactionHistory(walletId); });
  }
  std::vector<std::string> all;
  // The loop includes kTxids itself, which adds one id without a row.
  for (int i = 0; i <= kTxids; ++i) all.push_back(txidAt(i));
  same("by txids", [all](ReadModelStorage& s) { return s.getTransactionsByTxids(all); });
  // Out of order, with one id given twice and one that has no row: both back ends must treat these
  // alike.
  std::vector<std::string> some{txidAt(3), txidAt(1), txidAt(3), txidAt(kTxids)};
  same("some by txids", [some](ReadModelStorage& s) { return s.getTransactionsByTxids(some); });

  using Batch = std::map<std::string, BitcoinTransaction>;
  // The map has one entry for each txid although two wallets may hold it, so both back ends must
  // also choose the same wallet's row.
  auto [mb, db] = both.ask<Batch>([all](ReadModelStorage& s) { return s.getTransactionsBatch(all); });
  // Equal sizes, together with the lookup of every in-memory key below, prove that the key sets
  // are equal.
  ASSERT_EQ(mb.size(), db.size());
  for (const auto& [txid, row] : mb) {
    ASSERT_TRUE(db.count(txid)) << txid;
    EXPECT_EQ(describe(row), describe(db.at(txid)));
  }
  using One = std::optional<BitcoinTransaction>;
  for (const auto& txid : all) {
    for (std::optional<std::string> walletId : {std::optional<std::string>(), std::optional<std::string>("w1"),
                                                std::optional<std::string>("w2")}) {
      auto [m, d] = both.ask<One>([=](ReadModelStorage& s) { return s.getTransaction(txid, walletId); });
      // A failed assertion leaves only this helper; the random test notices it through HasFailure.
      ASSERT_EQ(m.has_value(), d.has_value()) << txid << " " << walletId.value_or("any");
      if (m) {
        EXPECT_EQ(describe(*m), describe(*d));
      }
    }
  }
}

TEST(TransactionStorageTest, RandomStoresGiveTheSameAnswersInBothBackEnds) {
  for (std::uint32_t seed : {7u, 90210u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Both both;
    Draw draw(seed);
    for (int stepNo = 1; stepNo <= 1500; ++stepNo) {
      Store s = draw.next();
      for (ReadModelStorage* store : {static_cast<ReadModelStorage*>(&both.memory),
                                      static_cast<ReadModelStorage*>(&both.db)}) {
        auto written = s.reverted ? store->storeRevertedTransaction(s.walletId, s.transaction)
                                  : store->storeTransaction(s.walletId, s.transaction);
        // Each write finishes before the next begins, so both storages see the stores in the same
        // order.
        both.loop->runUntilComplete(written);
      }
      // The index check runs after every store and so names the very step that broke an index. The
      // wider comparison of reads runs at steps 500, 1000 and 1500.
      auto faults = Peer::transactionIndexFaults(both.memory);
      ASSERT_TRUE(faults.empty()) << "step " << stepNo << ": " << faults.front();
      if (stepNo % 500 == 0) expectSameAnswers(both, "after step " + std::to_string(stepNo));
      // Ends the whole test at the first difference, because later steps would only repeat its
      // effects.
      if (::testing::Test::HasFailure()) return;
    }
    // A deleted wallet takes its rows out of every index.
    both.loop->runUntilComplete(both.memory.deleteWallet("w1"));
    both.loop->runUntilComplete(both.db.deleteWallet("w1"));
    auto faults = Peer::transactionIndexFaults(both.memory);
    ASSERT_TRUE(faults.empty()) << faults.front();
    expectSameAnswers(both, "after deleting w1");
  }
}

TEST(TransactionStorageTest, AStoreFailingPartWayLeavesEveryAnswerAsBefore) {
  InMemoryBackend memory;
  InMemoryWalletStorage& s = memory.storage;
  auto run = [&](const auto& f) { return memory.loop->runUntilComplete(f); };
  BitcoinTransaction confirmed = testing::sampleTransaction(txidOf('a'), TransactionStatus::confirmed, 100, 0);
  run(s.storeTransaction("w1", confirmed));
  run(s.storeTransaction("w1", testing::sampleTransaction(txidOf('b'), TransactionStatus::pending, {}, 1)));

  // Collects the answers of many reads as labelled lines. The label shows which read changed when
  // two snapshots differ.
  auto snapshot = [&] {
    std::vector<std::string> out;
    for (auto status : enumValues<TransactionStatus>()) {
      for (const auto& t : run(s.getTransactionsByStatus(status))) out.push_back("status " + describe(t));
      for (const auto& t : run(s.getTransactionsByStatusSince(status, sampleTime(0), 10))) out.push_back("since " + describe(t));
    }
    for (const auto& t : run(s.getConfirmedTransactionsFromHeight(0, true))) out.push_back("height " + describe(t));
    for (const char* w : {"w1", "w2"}) {
      for (const auto& t : run(s.getTransactionHistory(w))) out.push_back("history " + describe(t));
    }
    for (const auto& t : run(s.getTransactionsByTxids({txidOf('a'), txidOf('b'), txidOf('c')}))) out.push_back("txids " + describe(t));
    // Adds a line only if the third transaction has appeared, which a failed first store must not
    // cause.
    if (auto t = run(s.getTransaction(txidOf('c')))) out.push_back("c " + describe(*t));
    return out;
  };
  // Taken once for all sixteen failures, four cases at four steps: each must restore this same
  // state, so damage from one also shows in those after it.
  const auto before = snapshot();

  // A refused, a reverted and a first store, each failed after every step.
  BitcoinTransaction moved = testing::sampleTransaction(txidOf('a'), TransactionStatus::pending, {}, 0);
  moved.updatedAt = sampleTime(50);
  struct Case {
    const char* name;
    std::string walletId;
    BitcoinTransaction transaction;
    bool reverted;
  };
  // The last case reuses the txid of a row that w1 holds, so undoing it must remove the new
  // wallet's row and leave the other in place.
  const Case cases[] = {
      {"refused over confirmed", "w1", moved, false},
      {"reverted", "w1", moved, true},
      {"first store in a known wallet", "w1", testing::sampleTransaction(txidOf('c'), TransactionStatus::confirmed, {}, 2), false},
      {"first store in a new wallet", "w2", testing::sampleTransaction(txidOf('a'), TransactionStatus::confirmed, 7, 3), false},
  };
  for (const auto& c : cases) {
    // Every case has to reach all four steps: a step that is not reached injects nothing, and the
    // expected exception would be missing.
    for (const char* failAt : {"unindexed", "stored", "indexedConfirmed", "registered"}) {
      SCOPED_TRACE(std::string(c.name) + " failing at " + failAt);
      std::string target = failAt;
      s.setStepHookForTesting([target](const std::string& step) {
        if (step == target) throw StateError("injected at " + step);
      });
      auto written = c.reverted ? s.storeRevertedTransaction(c.walletId, c.transaction)
                                : s.storeTransaction(c.walletId, c.transaction);
      // The hook throws a StateError, but the caller must receive a StorageException.
      EXPECT_THROW(run(written), StorageException);
      // Removed before the state is read, so the hook stays out of the checks and of the final
      // store.
      s.setStepHookForTesting(nullptr);
      EXPECT_EQ(snapshot(), before);
      auto faults = Peer::transactionIndexFaults(s);
      EXPECT_TRUE(faults.empty()) << faults.front();
    }
  }
  // Without the fault the same store goes through.
  run(s.storeRevertedTransaction("w1", moved));
  EXPECT_EQ(run(s.getTransaction(txidOf('a')))->status, TransactionStatus::pending);
  // The other transaction was pending from the start, so once this one is reverted no confirmed
  // row remains.
  EXPECT_TRUE(run(s.getConfirmedTransactionsFromHeight(0, true)).empty());
}

}  // namespace
}  // namespace qm::wallet
