// The wallet projection's transaction handlers with the ancestors, merkle
// proofs and address links they leave, run by a projection actor over the
// journal on both read-model back ends, over real transactions, blocks and
// BUMPs of a regtest chain whose headers are stored through the header store.

#include <gtest/gtest.h>

#include "platform/bitcoin/script.h"
#include "platform/value/json.h"
#include "platform/db/db_errors.h"
#include "testing/regtest_chain.h"
#include "testing/testdata.h"
#include "wallet/core/deferred_payment_purpose.h"
#include "wallet/model/script_type_registry.h"
#include "wallet/storage/projections/wallet_projection.h"
#include "wallet/storage/projections/wallet_projection_test_support.h"
#include "wallet/storage/storage_exception.h"

namespace qm::wallet {
namespace {

using runtime::EventPtr;
using testing::at;
using testing::when;
using qm::testing::RegtestChain;
using qm::testing::RegtestCoin;
using qm::testing::RegtestKey;

// Either back end that also records the transaction, proof, ancestor and
// link operations in order, with the links it was given.
template <class Base>
class RecordingStorage : public testing::CountingStorage<Base> {
 public:
  using testing::CountingStorage<Base>::CountingStorage;

  // Entries are added before a fault is looked up, so an attempt that was made to fail appears
  // here too.
  std::vector<std::string> journal;  // "<operation> <txid or txids>"
  // Replaced on each store, so after a replay it holds the last set and not the sum of all.
  std::map<std::string, std::vector<TransactionAddressLink>> links;  // by txid, as last stored
  // Transaction operations made to fail with the given error, passing
  // nothing on.
  std::map<std::string, std::exception_ptr> faults;

  // Hands on to `Base` directly, past the CountingStorage layer in between. Tests therefore count
  // the operations overridden here with `count`, and the others with `calls`.
  Future<void> storeTransaction(std::string walletId, BitcoinTransaction transaction) override {
    journal.push_back("storeTransaction " + transaction.txid);
    if (auto it = faults.find("storeTransaction"); it != faults.end()) return makeFailedFuture<void>(it->second);
    return Base::storeTransaction(std::move(walletId), std::move(transaction));
  }
  // The projection's positioned write is recorded (and fails) as a store.
  Future<bool> storeTransactionAt(std::string walletId, BitcoinTransaction transaction,
                                  std::int64_t position) override {
    // Same entry and same fault key as the plain write, so a test need not know whether the
    // projection had a position.
    journal.push_back("storeTransaction " + transaction.txid);
    if (auto it = faults.find("storeTransaction"); it != faults.end()) return makeFailedFuture<bool>(it->second);
    return Base::storeTransactionAt(std::move(walletId), std::move(transaction), position);
  }
  Future<std::optional<BitcoinTransaction>> getTransaction(std::string txid,
                                                           std::optional<std::string> walletId) override {
    // The tests' own reads through `row()` end up here too, so a test that compares the list must
    // do so before it reads a row.
    journal.push_back("getTransaction " + txid);
    if (auto it = faults.find("getTransaction"); it != faults.end()) {
      // The error travels in the returned future and is thrown at the handler's `co_await`, as a
      // real failure of an asynchronous store would be.
      return makeFailedFuture<std::optional<BitcoinTransaction>>(it->second);
    }
    return Base::getTransaction(std::move(txid), std::move(walletId));
  }
  Future<void> storeAncestorTransaction(std::string txid, std::string rawHex) override {
    journal.push_back("storeAncestorTransaction " + txid);
    return Base::storeAncestorTransaction(std::move(txid), std::move(rawHex));
  }
  Future<std::map<std::string, std::string>> getAncestorTransactionsBatch(std::vector<std::string> txids) override {
    // The txids are listed in the order they were asked for, which lets a test pin that order.
    std::string entry = "getAncestorTransactionsBatch";
    for (const auto& t : txids) entry += " " + t;
    journal.push_back(entry);
    return Base::getAncestorTransactionsBatch(std::move(txids));
  }
  Future<void> storeMerkleProof(std::string txid, MerkleProof proof) override {
    journal.push_back("storeMerkleProof " + txid);
    return Base::storeMerkleProof(std::move(txid), std::move(proof));
  }
  Future<void> storeTransactionAddresses(std::string walletId, std::string txid,
                                         std::vector<TransactionAddressLink> given) override {
    journal.push_back("storeTransactionAddresses " + txid);
    // Copied before `given` is moved on, so the links remain visible as the projection passed
    // them, input links included.
    links[txid] = given;
    return Base::storeTransactionAddresses(std::move(walletId), std::move(txid), std::move(given));
  }
  // Matches the start of an entry, so "storeTransaction" also counts "storeTransactionAddresses".
  // For one operation alone the prefix must include the space after its name.
  int count(const std::string& prefix) const {
    int n = 0;
    for (const auto& e : journal) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

// Has the member names of InMemoryRig because the fixture template reaches them by name; only the
// storage type differs.
struct RecordingInMemoryRig {
  static constexpr bool kDb = false;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> journalDb = testing::openTestDatabase(dir, "journal", runtime::journalSchemas());
  std::shared_ptr<db::Database> checkpointDb = nullptr;
  RecordingStorage<InMemoryWalletStorage> storage;
};

struct RecordingDbRig {
  static constexpr bool kDb = true;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> journalDb = testing::openTestDatabase(dir, "wallet", VadUzoredSchemas::allSchemas());
  std::shared_ptr<db::Database> checkpointDb = journalDb;
  // Built over the journal's own database, so journal, checkpoints and rows are in one file set,
  // and `journalDb` has to be initialized before it.
  RecordingStorage<DbWalletStorage> storage{journalDb};
};

std::string addressOf(const RegtestKey& key) { return key.address.toString(); }

// The wallet must exist before the other events, since the balances are written into its row. Its
// time is `at(0)`, the start of the event times used below.
EventPtr transactionsCreated(const std::string& walletId) {
  return std::make_shared<WalletCreatedEvent>(
      walletId,
      WalletCreatedEvent::Fields{.walletName = "Savings",
                                 .rootAddress = addressOf(RegtestChain::key(1)),
                                 .walletMetadata = Value::map({{"network", "regtest"}})},
      when(0));
}

// An output as the wallet would hold it. Confirmations follow the height: 1 with one and 0
// without. The script is a fixed one and does not belong to `address`, so tests can tell an
// address taken from the coin from one read out of a script.
BitcoinUtxo coinOf(const std::string& txid, std::int64_t vout, UTXOStatus status, std::optional<std::int64_t> height,
                   std::string address = "1Mine", std::int64_t satoshis = 1000) {
  return BitcoinUtxo::create({.txid = txid,
                              .vout = vout,
                              .satoshis = satoshis,
                              .scriptPubKey = "76a914" + std::string(40, '1') + "88ac",
                              .address = std::move(address),
                              .blockHeight = height,
                              .confirmations = height ? 1 : 0,
                              .status = status,
                              .createdAt = at(-30)});
}

// A row as an earlier event would have left it. Its times lie before those of the events, so a
// test can tell a kept `createdAt` from one taken from the event.
BitcoinTransaction rowOf(const bsv::Transaction& tx, TransactionStatus status, std::optional<std::int64_t> height) {
  BitcoinTransaction t;
  t.walletId = "w1";
  t.txid = tx.txid();
  t.rawHex = tx.toHex();
  t.status = status;
  t.blockHeight = height;
  t.confirmations = height ? 1 : 0;
  t.createdAt = at(-20);
  t.updatedAt = at(-20);
  return t;
}

// Only the root matters to the proof check; the other fields are fixed, so the same root gives the
// same header and the same hash.
bsv::BlockHeader headerWithRoot(const std::string& rootHex) {
  bsv::BlockHeader h;
  h.version = 1;
  h.merkleRoot = bsv::Hash::fromHex(rootHex);
  h.timestamp = 1700000000;
  h.bits = 0x1d00ffff;
  return h;
}

// Adds a regtest chain, three keys and builders for the wallet events to the base fixture. The
// events carry real transactions and BUMPs of that chain, while headers reach the read model only
// when a test stores them.
template <class R>
class WalletProjectionTransactions : public testing::WalletProjectionTest<R> {
 protected:
  void SetUp() override {
    // The first journaled event also starts the actor, so each test begins with a running actor
    // and the wallet "w1".
    this->journal(transactionsCreated("w1"));
    // Supplies coinbases at heights 1 to 4 to spend, so the first payment a test mines lands in
    // block 5.
    chain.mineBlocks(4);
  }

  // A payment from the coinbase of `height` to key 2 (output 0, 100000) with
  // change to key 1 (output 1), mined into a new block.
  bsv::Transaction minedPayment(std::int64_t height) {
    // Each call in a test needs a different `height`, since a coinbase can be spent only once.
    bsv::Transaction tx = chain.spend({chain.coinbaseCoin(height)}, k1, {bsv::TxOutput{100000, k2.lockingScript()}});
    // One new block per payment: the first call of a test gives height 5, the second 6, and so on.
    // Tests rely on this when they name heights.
    chain.mine();
    return tx;
  }
  // Mining alone does not give the wallet a header. Until this is called a BUMP of that block has
  // nothing to be checked against, and its proof stays pendingHeader.
  void storeHeader(std::int64_t height) { this->run(this->store().storeBlockHeader(chain.at(height).header, height)); }
  std::vector<MerkleProof> history(const std::string& txid) {
    return this->run(this->store().getMerkleProofHistory(txid));
  }
  std::optional<BitcoinTransaction> row(const std::string& txid) {
    return this->run(this->store().getTransaction(txid, std::string("w1")));
  }
  BitcoinUtxo coin(const std::string& txid, std::int64_t vout) {
    auto c = this->run(this->store().getUTXO("w1", txid, vout));
    EXPECT_TRUE(c.has_value()) << txid << ":" << vout;
    // A missing coin is recorded as a failure and a default one returned, so the later checks
    // still run and report.
    return c.value_or(BitcoinUtxo());
  }
  // A `totalInput` of 0 stands for unknown inputs and leads to a fee of 0. The received amount is
  // fixed at 100000, which does not depend on the outputs of `tx`.
  EventPtr imported(const bsv::Transaction& tx, std::optional<std::int64_t> height, std::string bump,
                    std::vector<std::string> receiving, std::int64_t totalInput = 0,
                    std::vector<BeefAncestor> ancestors = {}) {
    return std::make_shared<TransactionImportedEvent>(
        "w1",
        TransactionImportedEvent::Fields{.txid = tx.txid(),
                                         .rawHex = tx.toHex(),
                                         .blockHeight = height,
                                         .bumpProof = std::move(bump),
                                         .totalOutputSats = static_cast<std::int64_t>(tx.totalOutputSatoshis()),
                                         .numInputs = static_cast<std::int64_t>(tx.inputs.size()),
                                         .numOutputs = static_cast<std::int64_t>(tx.outputs.size()),
                                         .txVersion = tx.version,
                                         .txLockTime = tx.lockTime,
                                         .walletReceivingAddresses = std::move(receiving),
                                         .walletReceivedSats = 100000,
                                         .totalInputSats = totalInput,
                                         .sendingAddresses = {addressOf(k1)},
                                         .ancestors = std::move(ancestors),
                                         .memo = "from Ann"},
        when(10));
  }
  // `paymentAmount` is text, as in the event, so a test can pass something that is no number. Fee
  // and input total are fixed and need not agree with `tx`.
  EventPtr recorded(const bsv::Transaction& tx, std::string paymentAmount, std::optional<std::string> memo) {
    return std::make_shared<TransactionRecordedEvent>(
        "w1",
        TransactionRecordedEvent::Fields{.txid = tx.txid(),
                                         .rawHex = tx.toHex(),
                                         .totalInputSats = 5000000000,
                                         .totalOutputSats = static_cast<std::int64_t>(tx.totalOutputSatoshis()),
                                         .fee = 226,
                                         .recipientAddresses = {addressOf(k2)},
                                         .paymentAmount = std::move(paymentAmount),
                                         .changeAddress = addressOf(k1),
                                         .counterpartyMarker = "peer-9",
                                         .memo = std::move(memo)},
        when(10));
  }
  // The block hash is looked up by `height` and the BUMP by txid, so the two can name different
  // blocks. Tests that pass an unrelated height do so without a BUMP.
  EventPtr confirmed(const bsv::Transaction& tx, std::int64_t height, bool withBump = true, int t = 20) {
    return std::make_shared<TransactionConfirmedEvent>(
        "w1",
        TransactionConfirmedEvent::Fields{.txid = tx.txid(),
                                          .blockHeight = height,
                                          .blockHash = chain.at(height).hash,
                                          .bumpHex = withBump ? std::optional(chain.bump(tx.txid()).toHex())
                                                              : std::nullopt},
        when(t));
  }

  RegtestChain chain;
  RegtestKey k1 = RegtestChain::key(1);
  RegtestKey k2 = RegtestChain::key(2);
  RegtestKey k3 = RegtestChain::key(3);
};

using RecordingRigs = ::testing::Types<RecordingInMemoryRig, RecordingDbRig>;
// Runs each test below once per rig. The base class depends on the type parameter, which is why
// members are reached through `this->`.
TYPED_TEST_SUITE(WalletProjectionTransactions, RecordingRigs, testing::RigNames);

// ---- recorded and imported transactions ----

TYPED_TEST(WalletProjectionTransactions, ARecordedPaymentKeepsTheStoredStageAndMemoAndTakesTheNewAmounts) {
  const bsv::Transaction tx = this->minedPayment(1);
  // A stage, height and count that the recorded event knows nothing about, so they can survive
  // only by being read from this row.
  BitcoinTransaction seen = rowOf(tx, TransactionStatus::seenOnNetwork, 7);
  seen.confirmations = 2;
  seen.memo = "Keep";
  // Written straight into the store, outside the journal, as a row that was there before the
  // event.
  this->run(this->store().storeTransaction("w1", seen));
  this->journal(this->recorded(tx, "100000", std::string("New")));

  const auto r = this->row(tx.txid());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, TransactionStatus::seenOnNetwork);
  EXPECT_EQ(r->blockHeight, 7);
  EXPECT_EQ(r->confirmations, 2);
  EXPECT_EQ(r->memo, "Keep");
  EXPECT_EQ(r->totalInput, BigInt(5000000000));
  EXPECT_EQ(r->totalOutput, BigInt(static_cast<std::int64_t>(tx.totalOutputSatoshis())));
  EXPECT_EQ(r->fee, BigInt(226));
  // The payment of 100000 and the fee of 226 together, negative because the money leaves the
  // wallet.
  EXPECT_EQ(r->netAmount, BigInt(-100226));
  EXPECT_EQ(r->receivingAddresses, std::vector<std::string>{addressOf(this->k2)});
  EXPECT_TRUE(r->sendingAddresses.empty());
  EXPECT_EQ(r->counterpartyMarker, "peer-9");
  // The creation time comes from the stored row and the update time from the event, so the two
  // differ.
  EXPECT_EQ(r->createdAt, at(-20));
  EXPECT_EQ(r->updatedAt, at(10));
  // The payment and the change are linked; the coinbase input is held
  // nowhere and stays unlinked.
  const auto& links = this->store().links[tx.txid()];
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], (TransactionAddressLink{addressOf(this->k2), "output", 100000, 0, std::nullopt}));
  EXPECT_EQ(links[1].address, addressOf(this->k1));
  EXPECT_EQ(links[1].vout, 1);
  // The single warning is about the coinbase that was spent: its output is neither a coin of this
  // wallet nor a known parent, so the input cannot be linked.
  EXPECT_EQ(this->warnings().size(), 1u);
  EXPECT_NE(this->warnings()[0].find(": 1 of 1 input(s) spend an output we do not hold"), std::string::npos);

  // A new payment with nothing stored: pending, memo from the event.
  const bsv::Transaction fresh = this->minedPayment(2);
  this->journal(this->recorded(fresh, "100000", std::string("New")));
  // With no row to keep from, stage, memo and creation time take the values for a new payment.
  EXPECT_EQ(this->row(fresh.txid())->status, TransactionStatus::pending);
  EXPECT_EQ(this->row(fresh.txid())->memo, "New");
  EXPECT_EQ(this->row(fresh.txid())->createdAt, at(10));
}

TYPED_TEST(WalletProjectionTransactions, ARecordedPaymentWithoutANumberWritesNothingAndIsStillApplied) {
  const bsv::Transaction tx = this->minedPayment(1);
  this->clearLog();
  // True although nothing was stored: text that is no number would fail again on each retry, so
  // the handler logs it and the event counts as applied.
  EXPECT_TRUE(this->apply(this->recorded(tx, "lots", std::nullopt)));
  EXPECT_FALSE(this->row(tx.txid()).has_value());
  // As the count goes by prefix, this also proves that no address links were stored.
  EXPECT_EQ(this->store().count("storeTransaction"), 0);
  ASSERT_EQ(this->warnings().size(), 1u);
  EXPECT_EQ(this->warnings()[0].rfind("Failed to handle transaction recorded event: ", 0), 0u) << this->warnings()[0];
}

TYPED_TEST(WalletProjectionTransactions, AStoreFailureFailsARecordConfirmationOrStatusEventSoItIsOfferedAgain) {
  // The failure each back end raises: the in-memory store wraps what failed
  // under its lock, the database's errors come through as they are.
  const auto storeFailure = [] {
    // The expected error differs by back end, and the handlers must recognise both types as the
    // store's own.
    return TypeParam::kDb ? std::make_exception_ptr(db::DatabaseError("disk I/O error (SQLite code 10)"))
                          : std::make_exception_ptr(StorageException(
                                "Operation failed for wallet w1", std::make_exception_ptr(StateError("lock lost"))));
  };
  auto statusUpdated = [](const bsv::Transaction& tx, TransactionStatus status) -> EventPtr {
    return std::make_shared<TransactionStatusUpdatedEvent>(
        "w1", TransactionStatusUpdatedEvent::Fields{.txid = tx.txid(), .newStatus = status}, when(30));
  };
  // Equal rows (by everything a handler here changes) show equal.
  auto shown = [](const std::optional<BitcoinTransaction>& r) {
    // Turns a row into text that can be compared, with a missing row shown as "none", so one check
    // covers cases with and without a stored row.
    return r ? r->toString() + " height " + (r->blockHeight ? std::to_string(*r->blockHeight) : "none") : "none";
  };
  struct Case {
    std::string name;
    bsv::Transaction tx;
    bool storedRow;  // a pending row is there before the event
    EventPtr event;
    std::string failing;  // the transaction operation that fails
    bool storeFailure;    // with the store's own failure, or with another error
    std::string loggedPrefix;  // the warning of a failure that is not the store's
    std::function<void(const BitcoinTransaction&)> expect;  // the row once the store works again
  };
  // The fifth payment can spend the coinbase of block 5 because the first call has mined that
  // block by then.
  const bsv::Transaction t1 = this->minedPayment(1), t2 = this->minedPayment(2), t3 = this->minedPayment(3),
                         t4 = this->minedPayment(4), t5 = this->minedPayment(5);
  // The first four cases fail in the store itself, in its write or its read, and must be retried.
  // The last one fails for another reason and must not be.
  const Case cases[] = {
      {"recorded, its write failing", t1, false, this->recorded(t1, "100000", std::string("New")), "storeTransaction",
       true, "", [](const BitcoinTransaction& r) { EXPECT_EQ(r.netAmount, BigInt(-100226)); }},
      {"recorded, its read failing", t2, false, this->recorded(t2, "100000", std::nullopt), "getTransaction", true, "",
       [](const BitcoinTransaction& r) { EXPECT_EQ(r.status, TransactionStatus::pending); }},
      {"confirmed, the row's write failing", t3, true, this->confirmed(t3, 3, false), "storeTransaction", true, "",
       [](const BitcoinTransaction& r) {
         EXPECT_EQ(r.status, TransactionStatus::confirmed);
         EXPECT_EQ(r.blockHeight, 3);
       }},
      {"status updated, the row's write failing", t4, true, statusUpdated(t4, TransactionStatus::seenOnNetwork),
       "storeTransaction", true, "",
       [](const BitcoinTransaction& r) { EXPECT_EQ(r.status, TransactionStatus::seenOnNetwork); }},
      // Any other failure is still logged and the event counted as applied.
      {"status updated, failing otherwise", t5, true, statusUpdated(t5, TransactionStatus::seenOnNetwork),
       "storeTransaction", false, "Failed to handle transaction status updated event: Bad state: row rules refused it", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Confirmation and status events do not create rows, so their cases need one beforehand. The
    // recorded cases start from nothing.
    if (c.storedRow) this->run(this->store().storeTransaction("w1", rowOf(c.tx, TransactionStatus::pending, std::nullopt)));
    const std::string before = shown(this->row(c.tx.txid()));
    // A new actor for each case, so that an error of the previous case is not mistaken for this
    // one's. It has to start before the fault is set, or its own catching up would run into it.
    this->startActor();
    this->clearLog();
    this->store().faults[c.failing] =
        c.storeFailure ? storeFailure() : std::make_exception_ptr(StateError("row rules refused it"));
    // Read after the start, since a restarted actor may have gone through earlier events again.
    const std::int64_t processed = this->actor_->info().processed;
    this->journal(c.event);
    // Cleared before the row is read, because with "getTransaction" failing the test's own read
    // would fail as well.
    this->store().faults.clear();
    // Whatever the kind of failure, the row must look just as before: not half written and not
    // confirmed.
    ASSERT_EQ(shown(this->row(c.tx.txid())), before);
    if (!c.storeFailure) {
      EXPECT_FALSE(this->actor_->lastError().has_value()) << *this->actor_->lastError();
      // The other kind of failure is used up: the event counts as processed, leaves no error on
      // the actor, and shows only as a warning.
      EXPECT_EQ(this->actor_->info().processed, processed + 1);
      ASSERT_EQ(this->warnings().size(), 1u);
      EXPECT_EQ(this->warnings()[0].rfind(c.loggedPrefix, 0), 0u) << this->warnings()[0];
      continue;
    }
    // The actor records the failure, nothing is logged away, and the event
    // is offered again at the next start.
    ASSERT_TRUE(this->actor_->lastError().has_value());
    EXPECT_NE(this->actor_->lastError()->find(TypeParam::kDb ? "DatabaseError" : "StorageException"),
              std::string::npos)
        << *this->actor_->lastError();
    // The count must not move, because an event counted as processed would not be offered again.
    EXPECT_EQ(this->actor_->info().processed, processed);
    EXPECT_TRUE(this->warnings().empty()) << this->warnings().front();
    // The restart makes the actor read on from the event that failed. The store works again, so
    // the same event now goes through and leaves the row that `expect` describes.
    this->startActor();
    EXPECT_FALSE(this->actor_->lastError().has_value()) << *this->actor_->lastError();
    const auto after = this->row(c.tx.txid());
    ASSERT_TRUE(after.has_value());
    c.expect(*after);
  }
}

TYPED_TEST(WalletProjectionTransactions, AnImportIsConfirmedOnlyWithAProofAndAHeight) {
  // The two payments land in blocks 5 and 6, whose headers are stored next. A proof that still
  // waits below is therefore not waiting for lack of a header.
  const bsv::Transaction withHeight = this->minedPayment(1);
  const bsv::Transaction awaiting = this->minedPayment(2);
  this->storeHeader(5);
  this->storeHeader(6);

  // With a BUMP and a height: confirmed there, the proof verified.
  this->journal(this->imported(withHeight, 5, this->chain.bump(withHeight.txid()).toHex(), {addressOf(this->k2)},
                               5000000000));
  auto r = this->row(withHeight.txid());
  EXPECT_EQ(r->status, TransactionStatus::confirmed);
  EXPECT_EQ(r->blockHeight, 5);
  // The confirmed state comes from the proof and the height; the count is not filled in by an
  // import.
  EXPECT_EQ(r->confirmations, 0);
  // With the inputs' total known the fee is the difference between inputs and outputs, here the
  // whole coinbase of 5000000000 less the transaction's outputs.
  EXPECT_EQ(r->fee, BigInt(5000000000) - BigInt(static_cast<std::int64_t>(withHeight.totalOutputSatoshis())));
  EXPECT_EQ(r->netAmount, BigInt(100000));
  EXPECT_EQ(r->memo, "from Ann");
  EXPECT_EQ(r->sendingAddresses, std::vector<std::string>{addressOf(this->k1)});
  auto proofs = this->history(withHeight.txid());
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_EQ(proofs[0].status(), MerkleProofStatus::verified);
  EXPECT_EQ(proofs[0].blockHash(), this->chain.at(5).hash);

  // With a BUMP and no height: pending, and the proof waits for the
  // confirmation even though its header is stored. No inputs' total: fee 0.
  this->journal(this->imported(awaiting, std::nullopt, this->chain.bump(awaiting.txid()).toHex(), {}, 0));
  r = this->row(awaiting.txid());
  EXPECT_EQ(r->status, TransactionStatus::pending);
  EXPECT_EQ(r->blockHeight, std::nullopt);
  // An unknown input total must not turn into a negative fee, which 0 less the outputs would give.
  EXPECT_EQ(r->fee, BigInt(0));
  proofs = this->history(awaiting.txid());
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_EQ(proofs[0].status(), MerkleProofStatus::pendingHeader);
  // A waiting proof names no block yet, although the header it belongs to is in the store.
  EXPECT_EQ(proofs[0].blockHash(), std::nullopt);

  // A height without a BUMP is no proof.
  const bsv::Transaction unproven = this->minedPayment(3);
  this->journal(this->imported(unproven, 7, "", {}));
  EXPECT_EQ(this->row(unproven.txid())->status, TransactionStatus::pending);
  // The event did name height 7, the block this payment was mined in, but without a proof it is
  // not taken over into the row.
  EXPECT_EQ(this->row(unproven.txid())->blockHeight, std::nullopt);
  EXPECT_TRUE(this->history(unproven.txid()).empty());
}

TYPED_TEST(WalletProjectionTransactions, AnImportStoresItsAncestorsFirstAndFindsParentsSourceBySource) {
  // Three parents paying key 3: one travels with the import, one sits in
  // the ancestor store, one is a transaction row of the wallet.
  const bsv::Transaction p1 = this->chain.spend({this->chain.coinbaseCoin(1)}, this->k1,
                                                {bsv::TxOutput{1000, this->k3.lockingScript()}});
  const bsv::Transaction p2 = this->chain.spend({this->chain.coinbaseCoin(2)}, this->k1,
                                                {bsv::TxOutput{2000, this->k3.lockingScript()}});
  const bsv::Transaction p3 = this->chain.spend({this->chain.coinbaseCoin(3)}, this->k1,
                                                {bsv::TxOutput{3000, this->k3.lockingScript()}});
  // One input per parent, in the order in which the sources are tried. Each parent pays a
  // different amount, so an input linked to the wrong parent would show.
  const bsv::Transaction child = this->chain.build(
      {RegtestChain::p2pkhInput(RegtestChain::coinOf(p1, 0), this->k3),
       RegtestChain::p2pkhInput(RegtestChain::coinOf(p2, 0), this->k3),
       RegtestChain::p2pkhInput(RegtestChain::coinOf(p3, 0), this->k3)},
      {bsv::TxOutput{5500, this->k2.lockingScript()}});
  this->run(this->store().storeAncestorTransaction(p2.txid(), p2.toHex()));
  this->run(this->store().storeTransaction("w1", rowOf(p3, TransactionStatus::confirmed, 3)));
  // Drops the entries of the preparation above, so that the list compared below holds only what
  // the import caused.
  this->store().journal.clear();
  this->journal(this->imported(child, std::nullopt, "", {addressOf(this->k2)}, 0,
                               {BeefAncestor{.txid = p1.txid(), .rawHex = p1.toHex()}}));

  // The order is part of the contract: ancestor first, then the row, then the search for parents.
  // The parent p1 came with the event and is not asked for at all. The batch asks for the other
  // two sorted by txid, and only p3, which it did not return, is then looked up as a transaction.
  const std::vector<std::string> expected = {
      "storeAncestorTransaction " + p1.txid(),
      "storeTransaction " + child.txid(),
      "getAncestorTransactionsBatch " + std::min(p2.txid(), p3.txid()) + " " + std::max(p2.txid(), p3.txid()),
      "getTransaction " + p3.txid(),
      "storeTransactionAddresses " + child.txid(),
  };
  EXPECT_EQ(this->store().journal, expected);
  const auto& links = this->store().links[child.txid()];
  // Outputs come before inputs. An output link has its position in the first index and none in the
  // second, an input link the other way round, and the amounts are those of the parents' outputs.
  const std::vector<TransactionAddressLink> want = {
      {addressOf(this->k2), "output", 5500, 0, std::nullopt},
      {addressOf(this->k3), "input", 1000, std::nullopt, 0},
      {addressOf(this->k3), "input", 2000, std::nullopt, 1},
      {addressOf(this->k3), "input", 3000, std::nullopt, 2},
  };
  EXPECT_EQ(links, want);
  // All three parents were found, so there is no warning about unlinked inputs.
  EXPECT_TRUE(this->warnings().empty());
}

// ---- confirmations, reverts and voids ----

TYPED_TEST(WalletProjectionTransactions, AConfirmationWithoutARowStillStampsTheHeightsAndStoresTheProof) {
  const bsv::Transaction tx = this->minedPayment(1);
  this->storeHeader(5);
  // Two coins of different status and without a height; both are expected to be stamped, whatever
  // their status.
  this->run(this->store().upsertUTXO("w1", coinOf(tx.txid(), 0, UTXOStatus::available, std::nullopt)));
  this->run(this->store().upsertUTXO("w1", coinOf(tx.txid(), 1, UTXOStatus::pending, std::nullopt)));
  this->store().resetCounts();
  this->journal(this->confirmed(tx, 5));
  EXPECT_EQ(this->coin(tx.txid(), 0).blockHeight, 5);
  EXPECT_EQ(this->coin(tx.txid(), 1).blockHeight, 5);
  EXPECT_EQ(this->coin(tx.txid(), 0).updatedAt, at(20));
  // Both coins of 1000 count as confirmed, the pending one too: here the height decides and not
  // the status.
  EXPECT_EQ(this->metadata("w1")["confirmedBalance"], Value("2000"));
  // Two coins changed but the wallet row is written once, after the last of them.
  EXPECT_EQ(this->store().calls("storeWallet"), 1);
  ASSERT_EQ(this->history(tx.txid()).size(), 1u);
  EXPECT_EQ(this->history(tx.txid())[0].status(), MerkleProofStatus::verified);
  // The confirmation filled in coins and proof but did not invent a transaction row.
  EXPECT_FALSE(this->row(tx.txid()).has_value());

  // The outputs carry the height already: no recalculation.
  this->store().resetCounts();
  // A later time and no BUMP, so the only thing that could cause a write is a height that differs,
  // and none does.
  this->journal(this->confirmed(tx, 5, false, 21));
  EXPECT_EQ(this->store().calls("upsertUTXO"), 0);
  EXPECT_EQ(this->store().calls("storeWallet"), 0);

  // With a row: confirmed at the height.
  this->run(this->store().storeTransaction("w1", rowOf(tx, TransactionStatus::broadcast, std::nullopt)));
  // The same confirmation once more, now with a row to find: the row is brought up to date
  // although coins and proof were done long before.
  this->journal(this->confirmed(tx, 5, false, 22));
  EXPECT_EQ(this->row(tx.txid())->status, TransactionStatus::confirmed);
  EXPECT_EQ(this->row(tx.txid())->blockHeight, 5);
  EXPECT_EQ(this->row(tx.txid())->updatedAt, at(22));
  EXPECT_TRUE(this->warnings().empty());
}

TYPED_TEST(WalletProjectionTransactions, AConfirmationMinesTheHeldPaymentAndAConfirmedReclaimResolvesItsPayment) {
  const bsv::Transaction payment = this->minedPayment(1);
  const bsv::Transaction reclaim = this->minedPayment(2);
  // A held payment with no resolution time, so the time checked below can only come from the
  // confirmation.
  auto held = [](const std::string& txid, std::optional<std::string> purpose) {
    DeferredPayment p;
    p.walletId = "w1";
    p.txid = txid;
    p.purpose = std::move(purpose);
    p.createdAt = at(-20);
    p.updatedAt = at(-20);
    return p;
  };
  this->run(this->store().storeDeferredPayment(held(payment.txid(), std::nullopt)));
  // The purpose is the only tie between the two payments: it names the txid of the payment that
  // the reclaim takes back.
  this->run(this->store().storeDeferredPayment(held(reclaim.txid(), DeferredPaymentPurpose::reclaimOf(payment.txid()))));
  // Only the reclaim is confirmed. The change to the other payment has to come from following its
  // purpose.
  this->journal(this->confirmed(reclaim, 6, false));
  const auto mined = *this->run(this->store().getDeferredPayment("w1", reclaim.txid()));
  EXPECT_EQ(mined.state, DeferredPaymentState::mined);
  EXPECT_EQ(mined.resolvedAt, at(20));
  const auto reclaimed = *this->run(this->store().getDeferredPayment("w1", payment.txid()));
  EXPECT_EQ(reclaimed.state, DeferredPaymentState::reclaimed);
  // The reason names the reclaiming transaction, so the resolved payment can be traced to it.
  EXPECT_EQ(reclaimed.resolutionReason, DeferredPayment::reclaimedBy(reclaim.txid()));

  // A reverted confirmation makes the mined payment seen again.
  this->journal(std::make_shared<TransactionConfirmationRevertedEvent>(
      "w1", TransactionConfirmationRevertedEvent::Fields{.txid = reclaim.txid(), .blockHeight = 6}, when(30)));
  // The event has neither a proof nor a block hash, and the held payment still steps back.
  EXPECT_EQ(this->run(this->store().getDeferredPayment("w1", reclaim.txid()))->state, DeferredPaymentState::seen);
}

TYPED_TEST(WalletProjectionTransactions, ARevertedConfirmationClearsHeightsAndOrphansTheProof) {
  const bsv::Transaction tx = this->minedPayment(1);
  this->storeHeader(5);
  const std::vector<std::string> path{this->chain.bump(tx.txid()).toHex()};
  // Confirmed before the row and the coins exist, so this event leaves just the proof. They are
  // stored afterwards in a confirmed state for the revert to undo.
  this->journal(this->confirmed(tx, 5));
  this->run(this->store().storeTransaction("w1", rowOf(tx, TransactionStatus::confirmed, 5)));
  this->run(this->store().upsertUTXO("w1", coinOf(tx.txid(), 0, UTXOStatus::available, 5)));
  // The reserved coin was available before its reservation; that remembered status is what the
  // revert has to change.
  this->run(this->store().upsertUTXO(
      "w1", coinOf(tx.txid(), 1, UTXOStatus::reserved, 5)
                .copyWith({.reservedByTxId = std::string(64, 'b'), .statusBeforeReservation = UTXOStatus::available})));
  // A spent coin of the same transaction, to show which parts of a coin the store does not let go
  // back.
  this->run(this->store().upsertUTXO("w1", coinOf(tx.txid(), 2, UTXOStatus::spent, 5)
                                               .copyWith({.spentInTxId = std::string(64, 'c')})));
  this->store().resetCounts();
  this->journal(std::make_shared<TransactionConfirmationRevertedEvent>(
      "w1",
      TransactionConfirmationRevertedEvent::Fields{
          .txid = tx.txid(), .blockHeight = 5, .blockHash = this->chain.at(5).hash, .merkleProof = path,
          .reason = "reorg"},
      when(30)));
  const auto r = this->row(tx.txid());
  // This needs the store's separate revert operation, since an ordinary write cannot take a
  // confirmed row back to pending.
  EXPECT_EQ(r->status, TransactionStatus::pending);
  EXPECT_EQ(r->blockHeight, std::nullopt);
  EXPECT_EQ(r->confirmations, 0);
  const BitcoinUtxo available = this->coin(tx.txid(), 0);
  EXPECT_EQ(available.status, UTXOStatus::pending);
  EXPECT_EQ(available.blockHeight, std::nullopt);
  EXPECT_EQ(available.confirmations, 0);
  const BitcoinUtxo reserved = this->coin(tx.txid(), 1);
  EXPECT_EQ(reserved.status, UTXOStatus::reserved);
  // The reservation itself stands, but on release the coin would now return to pending.
  EXPECT_EQ(reserved.statusBeforeReservation, UTXOStatus::pending);
  EXPECT_EQ(reserved.blockHeight, std::nullopt);
  const BitcoinUtxo spent = this->coin(tx.txid(), 2);
  EXPECT_EQ(spent.status, UTXOStatus::spent);
  // The projection writes this coin without a height as well; the store keeps the height of a
  // spent coin.
  EXPECT_EQ(spent.blockHeight, 5);
  EXPECT_EQ(this->store().calls("storeWallet"), 1);
  EXPECT_EQ(this->metadata("w1")["confirmedBalance"], Value("0"));
  // Only the first coin counts, with its 1000. The reserved and the spent one are in neither
  // balance.
  EXPECT_EQ(this->metadata("w1")["unconfirmedBalance"], Value("1000"));
  const auto proofs = this->history(tx.txid());
  // The verified row became the orphaned one; no second row was added beside it.
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_EQ(proofs[0].status(), MerkleProofStatus::orphaned);
  EXPECT_EQ(proofs[0].statusChangedAt(), at(30));

  // A failed transaction with a height stays failed and loses the height.
  const bsv::Transaction failed = this->minedPayment(2);
  this->run(this->store().storeTransaction("w1", rowOf(failed, TransactionStatus::failed, 6)));
  this->journal(std::make_shared<TransactionConfirmationRevertedEvent>(
      "w1", TransactionConfirmationRevertedEvent::Fields{.txid = failed.txid(), .blockHeight = 6}, when(31)));
  // A failed transaction must not come back to life as pending just because its block was
  // reorganised away.
  EXPECT_EQ(this->row(failed.txid())->status, TransactionStatus::failed);
  EXPECT_EQ(this->row(failed.txid())->blockHeight, std::nullopt);
  EXPECT_TRUE(this->warnings().empty());
}

TYPED_TEST(WalletProjectionTransactions, ARevertWithoutARowStillRevertsTheCoinsAndRecordsTheRejectedProofsBlock) {
  const bsv::Transaction tx = this->minedPayment(1);
  const std::vector<std::string> path{this->chain.bump(tx.txid()).toHex()};
  // The proof was once rejected (its header was not the one held then).
  this->run(this->store().storeMerkleProof(
      tx.txid(), MerkleProof(std::nullopt, 5, path, 1, MerkleProofStatus::rejected, tx.txid(), at(-5))));
  // There is a coin but no transaction row, so the handler takes its warning branch and must go on
  // from there.
  this->run(this->store().upsertUTXO("w1", coinOf(tx.txid(), 0, UTXOStatus::available, 5)));
  const EventPtr reverted = std::make_shared<TransactionConfirmationRevertedEvent>(
      "w1",
      TransactionConfirmationRevertedEvent::Fields{
          .txid = tx.txid(), .blockHeight = 5, .blockHash = this->chain.at(5).hash, .merkleProof = path},
      when(30));
  this->journal(reverted);
  // Comparing the whole list also shows that nothing else was logged for the coin or the proof.
  EXPECT_EQ(this->warnings(), std::vector<std::string>{"TransactionConfirmationReverted for " + tx.txid() +
                                                       ": no transaction row in w1; UTXOs and proof still updated"});
  EXPECT_EQ(this->coin(tx.txid(), 0).status, UTXOStatus::pending);
  EXPECT_EQ(this->coin(tx.txid(), 0).blockHeight, std::nullopt);
  // The store's plan rewrites the rejected row of that path in place.
  auto proofs = this->history(tx.txid());
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_EQ(proofs[0].status(), MerkleProofStatus::orphaned);
  EXPECT_EQ(proofs[0].blockHash(), this->chain.at(5).hash);
  // The creation time of the rejected row is kept while the time of its status moves to that of
  // the event, which shows that the row was rewritten and not replaced.
  EXPECT_EQ(proofs[0].createdAt(), at(-5));
  EXPECT_EQ(proofs[0].statusChangedAt(), at(30));
  // Seen again: a row already names the block, nothing is written.
  this->store().journal.clear();
  EXPECT_TRUE(this->apply(reverted));
  EXPECT_EQ(this->store().count("storeMerkleProof"), 0);
  // Applying the event again is without effect on the history, which a restart from an older
  // checkpoint depends on.
  EXPECT_EQ(this->history(tx.txid()).size(), 1u);
}

TYPED_TEST(WalletProjectionTransactions, AVoidFailsAnUnsettledRowAndVoidsPendingOutputsOnce) {
  const bsv::Transaction settled = this->minedPayment(1);
  const bsv::Transaction rejected = this->minedPayment(2);
  this->run(this->store().storeTransaction("w1", rowOf(settled, TransactionStatus::confirmed, 5)));
  this->run(this->store().storeTransaction("w1", rowOf(rejected, TransactionStatus::broadcast, std::nullopt)));
  // The confirmed transaction gets one output still pending and one available at a height, to show
  // that only the pending one is voided.
  this->run(this->store().upsertUTXO("w1", coinOf(settled.txid(), 0, UTXOStatus::pending, std::nullopt)));
  this->run(this->store().upsertUTXO("w1", coinOf(settled.txid(), 1, UTXOStatus::available, 5)));
  this->run(this->store().upsertUTXO("w1", coinOf(rejected.txid(), 0, UTXOStatus::pending, std::nullopt)));
  this->store().resetCounts();
  const EventPtr voided = std::make_shared<TransactionVoidedEvent>(
      "w1", TransactionVoidedEvent::Fields{.txid = settled.txid(), .spentInput = "x:0", .spentBy = "y"}, when(30));
  this->journal(voided);
  // Voiding does not touch a confirmed row; its effect is on the outputs only.
  EXPECT_EQ(this->row(settled.txid())->status, TransactionStatus::confirmed);
  EXPECT_EQ(this->coin(settled.txid(), 0).status, UTXOStatus::voided);
  EXPECT_EQ(this->coin(settled.txid(), 1).status, UTXOStatus::available);
  // One recalculation, because the voiding reported that it changed something.
  EXPECT_EQ(this->store().calls("storeWallet"), 1);

  this->store().resetCounts();
  EXPECT_TRUE(this->apply(voided));
  // The output is already voided, so the second run reports no change, and neither a coin nor the
  // wallet row is written.
  EXPECT_EQ(this->store().calls("upsertUTXO"), 0);
  EXPECT_EQ(this->store().calls("storeWallet"), 0);

  this->journal(std::make_shared<RejectedTransactionVoidedEvent>(
      "w1", RejectedTransactionVoidedEvent::Fields{.txid = rejected.txid()}, when(31)));
  // A row that was only broadcast does fail, in contrast to the confirmed one above.
  EXPECT_EQ(this->row(rejected.txid())->status, TransactionStatus::failed);
  EXPECT_EQ(this->coin(rejected.txid(), 0).status, UTXOStatus::voided);

  // A status change the store allows; a step back it refuses.
  this->journal(std::make_shared<TransactionStatusUpdatedEvent>(
      "w1", TransactionStatusUpdatedEvent::Fields{.txid = settled.txid(), .newStatus = TransactionStatus::pending},
      when(32)));
  // The handler passes the requested status on as it is, and the refusal comes from the store:
  // pending after confirmed is ignored without an error.
  EXPECT_EQ(this->row(settled.txid())->status, TransactionStatus::confirmed);
}

// A status journaled before its transaction's row exists (a channel's
// settlement is broadcast before the wallet records it) reaches no row. A
// restart applies the journal again from an older checkpoint over the rows
// it already wrote: the status must still reach no row, so that the rows
// stay those of applying the journal once; a status journaled after the
// row is applied again as it was.
TYPED_TEST(WalletProjectionTransactions, AStatusJournaledBeforeItsRowStaysUnappliedWhenTheJournalIsAppliedAgain) {
  auto statusUpdated = [](const bsv::Transaction& tx, TransactionStatus status, int t) -> EventPtr {
    return std::make_shared<TransactionStatusUpdatedEvent>(
        "w1", TransactionStatusUpdatedEvent::Fields{.txid = tx.txid(), .newStatus = status}, when(t));
  };
  struct Case {
    std::string name;
    bool statusFirst;
    TransactionStatus expected;
  };
  const Case cases[] = {
      {"status before the row", true, TransactionStatus::pending},
      {"status after the row", false, TransactionStatus::seenOnNetwork},
  };
  // Each case spends another coinbase, so that its transaction and row are its own.
  std::int64_t height = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bsv::Transaction tx = this->minedPayment(height++);
    EventPtr status = statusUpdated(tx, TransactionStatus::seenOnNetwork, 10);
    // Without a proof or a height the import leaves a pending row, so a status other than pending
    // can only come from the status event.
    EventPtr import = this->imported(tx, std::nullopt, "", {addressOf(this->k2)});
    // Both orders go in as one batch, and the place in the journal is all that differs between the
    // cases.
    this->journal(c.statusFirst ? std::vector<EventPtr>{status, import} : std::vector<EventPtr>{import, status});
    ASSERT_TRUE(this->row(tx.txid()).has_value());
    EXPECT_EQ(this->row(tx.txid())->status, c.expected) << "applied once";

    // The row now exists from the first pass, so the early status would find one if it were simply
    // applied again. For the first case the result has to remain pending all the same.
    this->startActor(/*fromStart=*/true);
    EXPECT_EQ(this->row(tx.txid())->status, c.expected) << "applied again over its own rows";
  }
}

// ---- ancestors and proofs ----

TYPED_TEST(WalletProjectionTransactions, OnlyAncestorsThatHashToTheirTxidAreKeptWithTheirProofs) {
  const bsv::Transaction a = this->minedPayment(1);
  const bsv::Transaction b = this->minedPayment(2);
  // Not the id of a real transaction; the ancestors are checked by their own hashes and not
  // against the child.
  const std::string child(64, 'c');
  // One ancestor has the raw bytes of another transaction, one does not parse, and one is right.
  // The bad ones come first, so the good one is kept only if the handler goes on after a refusal.
  this->journal(std::make_shared<TransactionAncestorsRecordedEvent>(
      "w1",
      TransactionAncestorsRecordedEvent::Fields{
          .txid = child,
          .ancestors = {BeefAncestor{.txid = b.txid(), .rawHex = a.toHex(), .bumpHex = "zz"},
                        BeefAncestor{.txid = "ab", .rawHex = "00", .bumpHex = "zz"},
                        BeefAncestor{.txid = a.txid(), .rawHex = a.toHex(),
                                     .bumpHex = this->chain.bump(a.txid()).toHex()}}},
      when(10)));
  const auto stored = this->run(this->store().getAncestorTransactionsBatch({a.txid(), b.txid()}));
  // Only the ancestor whose bytes hash to the txid it claims is stored; the bytes filed under the
  // wrong txid are kept under neither name by that entry.
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{a.txid(), a.toHex()}}));
  // Exactly two, one per refused ancestor. The unreadable BUMPs that came with them add no warning
  // of their own.
  ASSERT_EQ(this->warnings().size(), 2u);
  EXPECT_EQ(this->warnings()[0], "Ancestor " + b.txid() + " of " + child + " hashes to " + a.txid() + "; not stored");
  EXPECT_EQ(this->warnings()[1].rfind("Ancestor ab of " + child + " does not parse; not stored: ", 0), 0u);
  // The good ancestor's proof waits for its header; the bad BUMPs were
  // never read.
  EXPECT_TRUE(this->history(b.txid()).empty());
  ASSERT_EQ(this->history(a.txid()).size(), 1u);
  EXPECT_EQ(this->history(a.txid())[0].status(), MerkleProofStatus::pendingHeader);
  EXPECT_EQ(this->history(a.txid())[0].blockHash(), std::nullopt);
}

TYPED_TEST(WalletProjectionTransactions, ABumpIsTrustedOnlyAsFarAsTheStoredHeaderBearsItOut) {
  const bsv::Transaction tx = this->minedPayment(1);
  const bsv::Transaction other = this->minedPayment(2);
  const std::string bump = this->chain.bump(tx.txid()).toHex();
  auto peer = this->peer();

  // A BUMP of another transaction proves nothing here.
  this->run(peer.storeMerkleProofFromBump(other.txid(), bump));
  EXPECT_EQ(this->warnings(), std::vector<std::string>{"Merkle proof for " + other.txid() +
                                                       " not stored: BUMP does not contain txid " + other.txid()});
  // The BUMP is a good one for its own transaction, but for another txid nothing may be stored,
  // not even as rejected.
  EXPECT_TRUE(this->history(other.txid()).empty());

  // With the header stored: verified with its hash; announced again while
  // awaiting the confirmation, nothing more is written.
  this->storeHeader(5);
  this->run(peer.storeMerkleProofFromBump(tx.txid(), bump));
  auto proofs = this->history(tx.txid());
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_EQ(proofs[0].status(), MerkleProofStatus::verified);
  EXPECT_EQ(proofs[0].blockHash(), this->chain.at(5).hash);
  EXPECT_EQ(proofs[0].blockHeight(), 5);
  EXPECT_EQ(proofs[0].index(), this->chain.indexInBlock(tx.txid()));
  // The proof's path holds the BUMP hex itself as its single entry, which is what later
  // comparisons by path rely on.
  EXPECT_EQ(proofs[0].path(), std::vector<std::string>{bump});
  this->store().journal.clear();
  // Waiting would be a step back from a proof already verified with the same path, so the call
  // writes nothing.
  this->run(peer.storeMerkleProofFromBump(tx.txid(), bump, /*awaitConfirmation=*/true));
  EXPECT_EQ(this->store().count("storeMerkleProof"), 0);

  // Awaiting the confirmation without an equal verified row: pendingHeader.
  this->storeHeader(6);
  const std::string otherBump = this->chain.bump(other.txid()).toHex();
  // The header for block 6 is stored and would verify this proof; only the flag holds it back.
  this->run(peer.storeMerkleProofFromBump(other.txid(), otherBump, /*awaitConfirmation=*/true));
  proofs = this->history(other.txid());
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_EQ(proofs[0].status(), MerkleProofStatus::pendingHeader);
  EXPECT_EQ(proofs[0].blockHash(), std::nullopt);
}

TYPED_TEST(WalletProjectionTransactions, TheBrc74ExampleIsVerifiedAgainstAHeaderCarryingItsRoot) {
  const Value doc = jsonDecode(qm::testing::readTestdata("brc/brc74_bump.json"));
  const std::string bump = doc.requireText("bumpHex");
  const std::int64_t height = doc.requireMap("bumpJson").requireInt("blockHeight");
  std::size_t checked = 0;
  // Each round stores a header built around that entry's root at the BUMP's height before the
  // proof is checked, because the check asks the header store by height.
  for (const Value& entry : doc.requireList("merkleRoots")) {
    const std::string txid = entry.requireText("txid");
    const bsv::BlockHeader header = headerWithRoot(entry.requireText("merkleRoot"));
    this->run(this->store().storeBlockHeader(header, height));
    this->run(this->peer().storeMerkleProofFromBump(txid, bump));
    const auto proof = this->run(this->store().getMerkleProof(txid));
    ASSERT_TRUE(proof.has_value()) << txid;
    EXPECT_EQ(proof->status(), MerkleProofStatus::verified) << txid;
    EXPECT_EQ(proof->blockHash(), header.hash().toString()) << txid;
    EXPECT_EQ(proof->blockHeight(), height) << txid;
    ++checked;
  }
  // Without this an empty list in the test data would let the test pass with nothing checked.
  EXPECT_GT(checked, 0u);
  EXPECT_TRUE(this->warnings().empty());
}

TYPED_TEST(WalletProjectionTransactions, AContradictedBumpIsStoredOrphanedOrIgnoredByWhatTheHistoryHolds) {
  // Four payments in one block whose stored header has another root.
  std::vector<bsv::Transaction> txs;
  // Four spends before a single `mine` put all payments into one block, so they share a height and
  // differ in their index.
  for (std::int64_t h = 1; h <= 4; ++h) {
    txs.push_back(this->chain.spend({this->chain.coinbaseCoin(h)}, this->k1,
                                    {bsv::TxOutput{100000, this->k2.lockingScript()}}));
  }
  const std::int64_t height = this->chain.mine().height;
  // The real header of block 1, stored at the height of the new block: well formed, but with a
  // root to which none of these four BUMPs leads.
  const bsv::BlockHeader wrong = this->chain.at(1).header;
  this->run(this->store().storeBlockHeader(wrong, height));
  const std::string realHash = this->chain.at(height).hash;

  struct Case {
    const char* name;
    std::optional<MerkleProofStatus> before;  // a row of the same path already stored
    std::optional<std::string> beforeHash;
    std::string outcome;
    std::vector<MerkleProofStatus> after;  // the history's statuses
  };
  // The row already held for the same path decides. With none, or one without a block hash, the
  // proof is stored as rejected. A verified row that names its block must have been right once, so
  // it becomes orphaned. A row already rejected stays as it is.
  const Case cases[] = {
      {"a new path", std::nullopt, std::nullopt, "stored as rejected", {MerkleProofStatus::rejected}},
      {"a live row without block hash", MerkleProofStatus::pendingHeader, std::nullopt, "stored as rejected",
       {MerkleProofStatus::rejected}},
      {"a live verified row", MerkleProofStatus::verified, realHash,
       "its block left the active chain: marked orphaned", {MerkleProofStatus::orphaned}},
      {"a rejected row", MerkleProofStatus::rejected, std::nullopt, "already rejected",
       {MerkleProofStatus::rejected}},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    const std::string txid = txs[i].txid();
    const BUMP bump = this->chain.bump(txid);
    const std::int64_t index = this->chain.indexInBlock(txid);
    if (c.before) {
      // Prepared with the same path that is announced below, so the handler meets it as the same
      // proof and not as a second one.
      this->run(this->store().storeMerkleProof(
          txid, MerkleProof(c.beforeHash, height, {bump.toHex()}, index, *c.before, txid, at(-5))));
    }
    this->store().journal.clear();
    this->clearLog();
    this->run(this->peer().storeMerkleProofFromBump(txid, bump.toHex()));
    // The warning has to carry the root computed from the BUMP as well as the one in the stored
    // header, so that a reader of the log can see the contradiction.
    const std::string check = "ProofHeaderCheck(rootMismatch, height: " + std::to_string(height) +
                              ", index: " + std::to_string(index) + ", computed root " +
                              this->chain.at(height).header.merkleRoot.toString() + " != header root " +
                              wrong.merkleRoot.toString() + ")";
    EXPECT_EQ(this->warnings(), std::vector<std::string>{"Merkle proof for " + txid +
                                                         " does not match the active header chain (" + check +
                                                         "); " + c.outcome})
        << c.name;
    std::vector<MerkleProofStatus> statuses;
    for (const auto& p : this->history(txid)) statuses.push_back(p.status());
    // One status in each case: the outcome replaces or keeps the row of that path and does not
    // pile up a second.
    EXPECT_EQ(statuses, c.after) << c.name;
    const bool wrote = c.outcome == "stored as rejected";
    // Marking a row orphaned goes through another store operation, so only the rejected outcome
    // shows up as a stored proof.
    EXPECT_EQ(this->store().count("storeMerkleProof"), wrote ? 1 : 0) << c.name;
    if (wrote) {
      // A rejected proof must not name a block, since no block in the stored chain is known to
      // contain it.
      EXPECT_EQ(this->history(txid).back().blockHash(), std::nullopt) << c.name;
    }
  }
}

// ---- address links ----

TYPED_TEST(WalletProjectionTransactions, InputsAreLinkedToTheWalletsCoinsAndOtherwiseLeftUnlinked) {
  const RegtestCoin ours = this->chain.coinbaseCoin(1);
  const RegtestCoin unknown = this->chain.coinbaseCoin(2);
  const bsv::Transaction tx = this->chain.build(
      {RegtestChain::p2pkhInput(ours, this->k1), RegtestChain::p2pkhInput(unknown, this->k1)},
      {bsv::TxOutput{100000, this->k2.lockingScript()}});
  // The coin is stored under "1Mine" and not under the address of the key that signs, so the link
  // below shows where its address came from.
  this->run(this->store().upsertUTXO(
      "w1", coinOf(ours.txid(), 0, UTXOStatus::reserved, 1, "1Mine", 5000000000)));
  this->journal(this->recorded(tx, "100000", std::nullopt));
  const auto& links = this->store().links[tx.txid()];
  // One output and one input. The change address was offered too, but no output of this
  // transaction pays it, so it adds no link.
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], (TransactionAddressLink{addressOf(this->k2), "output", 100000, 0, std::nullopt}));
  // Address and amount are those of the stored coin, and the final 0 is the position of the input.
  EXPECT_EQ(links[1], (TransactionAddressLink{"1Mine", "input", 5000000000, std::nullopt, 0}));
  // The text names the missing output as txid and index, so the parent can be looked up. The input
  // is left out of the links altogether.
  EXPECT_EQ(this->warnings(),
            std::vector<std::string>{"Address links for " + tx.txid() +
                                     ": 1 of 2 input(s) spend an output we do not hold (" + unknown.txid() +
                                     ":0); they are left unlinked rather than linked to a guessed address or a zero "
                                     "amount"});
  // Only the outputs come back from the store.
  EXPECT_EQ(this->run(this->store().getTransactionAddresses("w1", tx.txid())).outputs,
            std::vector<TransactionAddressLink>{links[0]});
}

TYPED_TEST(WalletProjectionTransactions, DestinationsNameMultisigKeysInOrderAndNeverData) {
  // Two keys whose compressed forms sort the other way round than in the
  // script.
  RegtestKey first = RegtestChain::key(4);
  RegtestKey second = RegtestChain::key(5);
  std::string a = bsv::toHex(first.compressedPublicKey());
  std::string b = bsv::toHex(second.compressedPublicKey());
  // After the swap `a` belongs to the first key in the script and sorts after `b`. Script order
  // and sorted order therefore differ, and the name can show which of them is used.
  if (a < b) {
    std::swap(first, second);
    std::swap(a, b);
  }
  const bsv::Script multisig = RegtestChain::multisigScript(1, {first, second});
  const bsv::Script data = bsv::Script::fromHex("006a04deadbeef");
  const bsv::Transaction tx = this->chain.spend({this->chain.coinbaseCoin(1)}, this->k1,
                                                {bsv::TxOutput{1000, multisig}, bsv::TxOutput{0, data}});
  // The keys appear in sorted order, `b` before `a`, so the same set of keys gives one name
  // however the script lists them.
  const std::string destination = "multisig:" + b + ":" + a;
  // The destination is handed over as a receiving address, so the link is found only if the
  // projection derives exactly this text from the script.
  this->journal(this->imported(tx, std::nullopt, "", {destination, addressOf(this->k1)}));
  const auto& links = this->store().links[tx.txid()];
  ASSERT_GE(links.size(), 2u);
  EXPECT_EQ(links[0], (TransactionAddressLink{destination, "output", 1000, 0, std::nullopt}));
  // Output 1 is the data script. It names no destination, so it must not turn up even under the
  // other address given.
  for (const auto& l : links) EXPECT_NE(l.vout, 1) << "the data output is never linked";

  const ScriptTypeRegistry registry(bsv::Network::testnet);
  EXPECT_EQ(WalletProjectionTestPeer::destinationOf(data, registry), std::nullopt);
  // The registry is set to testnet, yet yields the same address text as the regtest key.
  EXPECT_EQ(WalletProjectionTestPeer::destinationOf(this->k2.lockingScript(), registry), addressOf(this->k2));
  // For a script of unknown form `destinationOf` gives nothing, while `extractPaymentDestination`
  // below names the same script by a hash when the metadata gives it a type.
  EXPECT_EQ(WalletProjectionTestPeer::destinationOf(bsv::Script::fromHex("5151"), registry), std::nullopt);
  // The name comes from the metadata's script hash, not from the script passed along, which here
  // is the data script.
  EXPECT_EQ(WalletProjectionTestPeer::extractPaymentDestination(Value::map({{"scriptType", "P2SH"}, {"scriptHash", "ab"}}),
                                                                data),
            "scripthash:ab");
  // A multisig type without its keys in the metadata gives no destination rather than an
  // incomplete one.
  EXPECT_EQ(WalletProjectionTestPeer::extractPaymentDestination(Value::map({{"scriptType", "p2ms"}}), data),
            std::nullopt);
  // A script of any other kind is named by the SHA-256 of its hex: the same
  // in every process and build, since links are stored.
  EXPECT_EQ(WalletProjectionTestPeer::extractPaymentDestination(Value::map({{"scriptType", "hodlocker"}}),
                                                                bsv::Script::fromHex("5151")),
            "script:236e5fcfd21603c33b82ddd89bab7c428ed18e3830bf04af0ec7f80ea63124a7");
}

}  // namespace
}  // namespace qm::wallet
