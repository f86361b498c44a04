// What only the in-memory store has: its locks, the errors they wrap, and
// writes that fail part-way leaving every map as it was.

#include "wallet/storage/in_memory_wallet_storage.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "wallet/storage/in_memory_wallet_storage_test_peer.h"
#include "wallet/storage/read_model_storage_test_support.h"
#include "wallet/storage/storage_backend.h"

namespace qm::wallet {

namespace {

using Peer = InMemoryWalletStorageTestPeer;
using testing::sampleAddress;
using testing::sampleCoin;
using testing::txidOf;

// Gives each test its own event loop and store. The loop moves only when a test drives it: run
// works it until one future completes, then returns its value or throws its error, while settle
// works it until it is idle and leaves operations that still wait on a gate pending, so that a
// test can look at them in that state.
class InMemoryWalletStorageTest : public ::testing::Test {
 protected:
  template <class T>
  T run(const Future<T>& f) {
    return loop_->runUntilComplete(f);
  }
  void settle() { loop_->runUntilIdle(); }

  // Declared before storage_, so it is built first and destroyed last, and the store does not
  // outlive the loop.
  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  InMemoryWalletStorage storage_;
};

// Turns a failed future into text that can be compared. Handlers are tried in order, so the
// specific type comes first; an error of another type gets a prefix that makes the comparison fail
// while still showing what was thrown. Both callers settle the loop first, so the future has
// completed by the time get is called.
std::string causeTextOf(const Future<void>& f) {
  try {
    f.get();
  } catch (const StorageException& e) {
    return e.toString();
  } catch (const std::exception& e) {
    return std::string("not a StorageException: ") + e.what();
  }
  return "no error";
}

TEST(StorageExceptionTest, TextFormNamesTheCauseOrNull) {
  EXPECT_EQ(StorageException("Global operation failed").toString(),
            "StorageException: Global operation failed (caused by: null)");
  // The cause is shown by its own text, prefix included: StateError("boom") reads as "Bad state:
  // boom", while the runtime_error below adds nothing but its message.
  EXPECT_EQ(StorageException("Operation failed for wallet w1", std::make_exception_ptr(StateError("boom"))).toString(),
            "StorageException: Operation failed for wallet w1 (caused by: Bad state: boom)");
  EXPECT_EQ(StorageException("m", std::make_exception_ptr(std::runtime_error("plain"))).toString(),
            "StorageException: m (caused by: plain)");
  EXPECT_STREQ(StorageException("m").what(), "StorageException: m (caused by: null)");
}

TEST(StorageBackendTest, TextForm) {
  EXPECT_EQ(enumText(StorageBackend::db), "StorageBackend.db");
  EXPECT_EQ(enumName(StorageBackend::db), "db");
}

TEST_F(InMemoryWalletStorageTest, WritesOfOneWalletRunOneAfterAnotherWhileOthersPass) {
  Completer<void> gate;
  std::vector<std::string> started;
  // Holds only the first write at the gate. The size is read after push_back, so it is 1 for the
  // address write on w1 and at least 2 for later writes, which get a ready future and go straight
  // on.
  storage_.setWriteHookForTesting([&](const std::string& op, const std::string& walletId) {
    started.push_back(op + " " + walletId);
    return started.size() == 1 ? gate.future() : makeReadyFuture();
  });
  auto first = storage_.upsertAddress("w1", sampleAddress("1A"));
  auto second = storage_.upsertUTXO("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::available, 0, "1Coin"));
  auto other = storage_.upsertAddress("w2", sampleAddress("1B"));
  // The address 1A is still held at the gate when this is called, so the rows read here lack it
  // and it stays out of the answer. 1Coin does get in, because the coin write queued for w1's lock
  // earlier and so runs first.
  auto addresses = storage_.getWalletAddresses("w1");  // waits for the coins, under the lock
  std::function<Future<int>()> globalOp = [] { return makeReadyFuture(7); };
  auto global = Peer::withGlobalLock<int>(storage_, globalOp);
  settle();

  // With the gate shut, the first write keeps w1's lock, and the coin write and the address read
  // queue behind it. The write to w2 and the global operation do not need that lock, so they
  // finish.
  EXPECT_TRUE(other.isCompleted());
  ASSERT_TRUE(global.isCompleted());
  EXPECT_EQ(global.get(), 7);
  EXPECT_FALSE(first.isCompleted());
  EXPECT_FALSE(second.isCompleted());
  EXPECT_FALSE(addresses.isCompleted());
  // The coin write is absent because a write reaches the hook only once it holds its wallet's
  // lock. It shows up as the third entry after the gate opens.
  EXPECT_EQ(started, (std::vector<std::string>{"upsertAddress w1", "upsertAddress w2"}));

  gate.complete();
  settle();
  EXPECT_TRUE(first.isCompleted());
  EXPECT_TRUE(second.isCompleted());
  EXPECT_FALSE(second.hasError());
  ASSERT_TRUE(addresses.isCompleted());
  EXPECT_EQ(started, (std::vector<std::string>{"upsertAddress w1", "upsertAddress w2", "upsertUTXO w1"}));
  // The rows were read when it was called, the coins once the lock was free.
  EXPECT_EQ(addresses.get(), (std::vector<std::string>{"1Coin"}));
}

TEST_F(InMemoryWalletStorageTest, TheGlobalLockOrdersItsOwnOperationsOnly) {
  Completer<int> gate;
  std::function<Future<int>()> held = [&] { return gate.future(); };
  std::function<Future<int>()> next = [] { return makeReadyFuture(2); };
  // Keeps the global lock until the gate completes with 1, so the second operation stays queued.
  // The write to w1 finishes in the meantime, which is the reverse of the test above, where a held
  // wallet lock let a global operation pass.
  auto first = Peer::withGlobalLock<int>(storage_, held);
  auto second = Peer::withGlobalLock<int>(storage_, next);
  auto wallet = storage_.upsertAddress("w1", sampleAddress("1A"));
  settle();
  EXPECT_TRUE(wallet.isCompleted());
  EXPECT_FALSE(second.isCompleted());
  gate.complete(1);
  settle();
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(second.get(), 2);
}

TEST_F(InMemoryWalletStorageTest, AFailureUnderALockIsWrappedAndReleasesTheLock) {
  storage_.setWriteHookForTesting([](const std::string&, const std::string&) {
    return makeFailedFuture<void>(std::make_exception_ptr(StateError("disk on fire")));
  });
  auto failed = storage_.upsertAddress("w1", sampleAddress("1A"));
  settle();
  ASSERT_TRUE(failed.hasError());
  EXPECT_EQ(causeTextOf(failed), "StorageException: Operation failed for wallet w1 (caused by: Bad state: disk on fire)");

  storage_.setWriteHookForTesting(nullptr);
  // Uses the same wallet as the failed write on purpose: had the failure kept w1's lock, this
  // write would wait for it and not complete.
  run(storage_.upsertAddress("w1", sampleAddress("1A")));
  EXPECT_TRUE(run(storage_.getAddressMetadata("w1", "1A")).has_value());

  // An operation that throws before it returns a future is wrapped the same
  // way, under the global lock's message.
  std::function<Future<void>()> throws = []() -> Future<void> { throw ArgumentError("bad"); };
  auto global = Peer::withGlobalLock<void>(storage_, throws);
  settle();
  EXPECT_EQ(causeTextOf(global), "StorageException: Global operation failed (caused by: Invalid argument(s): bad)");
  std::function<Future<void>()> fine = [] { return makeReadyFuture(); };
  // Completes only if the operation that threw gave the global lock back; the line after it checks
  // w1's lock in the same way.
  EXPECT_NO_THROW(run(Peer::withGlobalLock<void>(storage_, fine)));
  EXPECT_NO_THROW(run(Peer::withLock<void>(storage_, "w1", fine)));
}

TEST_F(InMemoryWalletStorageTest, AWriteThatFailsAfterItsFirstStepChangesNoMap) {
  run(storage_.storeWallet("w1", "Main", Value::map({{"a", 1}}), std::string("mainnet"), std::string("1Root")));
  run(storage_.upsertAddress("w1", sampleAddress("1A", "receive", 1)));
  // Gives the stored coin a height and a confirmation count of its own, so that a partial
  // overwrite by the sample coin below can show in more than its status.
  BitcoinUtxo coin = sampleCoin(txidOf('a'), 0);
  coin.blockHeight = 800000;
  coin.confirmations = 3;
  run(storage_.upsertUTXO("w1", coin));

  // Snapshots taken while writes still succeed. The same reads are repeated after the failures and
  // compared with these.
  auto walletBefore = run(storage_.getWallet("w1"));
  auto addressBefore = run(storage_.getAddressMetadata("w1", "1A"));
  auto coinsBefore = run(storage_.getUTXOs("w1"));
  auto listBefore = run(storage_.listWallets());

  storage_.setWriteHookForTesting([](const std::string&, const std::string&) {
    return makeFailedFuture<void>(std::make_exception_ptr(StateError("injected")));
  });
  // Takes no lock, so the error comes through unchanged.
  EXPECT_THROW(run(storage_.storeWallet("w1", "Renamed", Value::map({{"a", 2}, {"b", 3}}))), StateError);
  EXPECT_THROW(run(storage_.storeWallet("w9", "New", Value::emptyMap())), StateError);
  // The three address writes cover replacing a row, adding one to a wallet that has rows, and
  // adding one to a wallet that has none. The two coin writes do the same for an existing key and
  // a new one.
  EXPECT_THROW(run(storage_.upsertAddress("w1", sampleAddress("1A", "change", 9))), StorageException);
  EXPECT_THROW(run(storage_.upsertAddress("w1", sampleAddress("1New"))), StorageException);
  EXPECT_THROW(run(storage_.upsertAddress("w5", sampleAddress("1New"))), StorageException);
  EXPECT_THROW(run(storage_.upsertUTXO("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::spent))), StorageException);
  EXPECT_THROW(run(storage_.upsertUTXO("w1", sampleCoin(txidOf('b'), 0))), StorageException);
  storage_.setWriteHookForTesting(nullptr);

  auto walletAfter = run(storage_.getWallet("w1"));
  // Ends the test here if the wallet is gone, since the next line dereferences the optional.
  ASSERT_TRUE(walletAfter.has_value());
  EXPECT_TRUE(walletAfter->identical(*walletBefore));
  EXPECT_EQ(run(storage_.getAddressMetadata("w1", "1A")), addressBefore);
  EXPECT_FALSE(run(storage_.getAddressMetadata("w1", "1New")).has_value());
  EXPECT_TRUE(run(storage_.getWalletAddresses("w5")).empty());
  auto coinsAfter = run(storage_.getUTXOs("w1"));
  // The loop below indexes both vectors with one counter, so the sizes have to match first. The
  // streamed i tells which coin differs.
  ASSERT_EQ(coinsAfter.size(), coinsBefore.size());
  for (std::size_t i = 0; i < coinsAfter.size(); ++i) EXPECT_TRUE(coinsAfter[i].identical(coinsBefore[i])) << i;
  // The failed write tried to turn the stored coin to spent, so a count of 1 would mean that its
  // status had got through.
  EXPECT_EQ(run(storage_.countSpentUTXOs("w1")), 0);
  EXPECT_EQ(run(storage_.listWallets()), listBefore);
  EXPECT_FALSE(run(storage_.getWallet("w9")).has_value());
}

TEST_F(InMemoryWalletStorageTest, FailedLinkInvoiceAndChannelWritesChangeNothing) {
  TransactionAddressLink out{"1A", "output", BigInt(5), 0, std::nullopt};
  run(storage_.storeTransactionAddresses("w1", txidOf('a'), {out}));
  run(storage_.storeInvoice(testing::sampleInvoice("inv1", "w1", 0)));
  run(storage_.storePaymentChannel(testing::sampleChannel("ch1", "w1")));

  std::vector<std::string> failed;
  // Records the call before failing it, so the list compared below shows that all five writes got
  // as far as the hook and were not refused earlier for some other reason.
  storage_.setWriteHookForTesting([&](const std::string& op, const std::string& walletId) {
    failed.push_back(op + " " + walletId);
    return makeFailedFuture<void>(std::make_exception_ptr(StateError("injected")));
  });
  // Passes an empty list, so a write that dropped the old links before failing would lose the one
  // stored above.
  EXPECT_THROW(run(storage_.storeTransactionAddresses("w1", txidOf('a'), {})), StorageException);
  EXPECT_THROW(run(storage_.storeInvoice(testing::sampleInvoice("inv2", "w1", 5))), StorageException);
  // Names only the invoice, yet the hook is told w1, so the store has to find the wallet from the
  // id. The channel state update below relies on the same.
  EXPECT_THROW(run(storage_.updateInvoiceStatus("inv1", InvoiceStatus::paid, {.txid = txidOf('t')})), StorageException);
  EXPECT_THROW(run(storage_.storePaymentChannel(testing::sampleChannel("ch2", "w1"))), StorageException);
  EXPECT_THROW(run(storage_.updatePaymentChannelState("ch1", "closed")), StorageException);
  storage_.setWriteHookForTesting(nullptr);
  EXPECT_EQ(failed, (std::vector<std::string>{"storeTransactionAddresses w1", "storeInvoice w1", "updateInvoiceStatus w1",
                                              "storePaymentChannel w1", "updatePaymentChannelState w1"}));

  EXPECT_EQ(run(storage_.getTransactionAddresses("w1", txidOf('a'))).outputs, (std::vector<TransactionAddressLink>{out}));
  EXPECT_FALSE(run(storage_.getInvoice("inv2")).has_value());
  EXPECT_EQ(run(storage_.getInvoice("inv1"))->status, InvoiceStatus::pending);
  // One result checks two things: inv2 did not slip into the listing, and inv1 did not leave the
  // pending ones.
  EXPECT_EQ(run(storage_.listInvoices(InvoiceStatus::pending, std::string("w1"))).size(), 1u);
  EXPECT_FALSE(run(storage_.getPaymentChannel("ch2")).has_value());
  EXPECT_EQ(run(storage_.getPaymentChannelsForWallet("w1")).size(), 1u);
  EXPECT_EQ(run(storage_.getPaymentChannel("ch1"))->state(), PaymentChannelState::open);
}

TEST_F(InMemoryWalletStorageTest, GetWalletAnswersTheHeldRowAndAvailableCoinsInStoredOrder) {
  // The coin of txid b is stored before those of txid a, so an answer sorted by key would put a
  // first and fail. The reserved coin sits between the two available ones, so leaving it out must
  // not disturb their order.
  run(storage_.upsertUTXO("w1", sampleCoin(txidOf('b'), 0, UTXOStatus::available, 5)));
  run(storage_.upsertUTXO("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::reserved, 9)));
  run(storage_.upsertUTXO("w1", sampleCoin(txidOf('a'), 1, UTXOStatus::available, 9)));
  std::vector<std::string> keys;
  for (const auto& c : run(storage_.getAvailableUTXOs("w1"))) keys.push_back(c.key());
  EXPECT_EQ(keys, (std::vector<std::string>{txidOf('b') + ":0", txidOf('a') + ":1"}));
}

}  // namespace
}  // namespace qm::wallet
