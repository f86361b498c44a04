// The wallet aggregate and the wallet projection agree: commands run through
// the real aggregate, whose events the journal keeps and a real projection
// actor applies, leave coin rows, held-payment rows and balances that match
// the aggregate's state after every step, and again in a read model of the
// same back end rebuilt from the journal's first event.

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/ec_keys.h"
#include "platform/crypto/secret.h"
#include "runtime/message_dispatch.h"
#include "wallet/core/bitcoin_wallet_aggregate.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_key_book.h"
#include "wallet/core/wallet_records.h"
#include "wallet/storage/projections/wallet_projection.h"
#include "wallet/storage/projections/wallet_projection_test_support.h"

namespace qm::wallet {
namespace {

crypto::PublicKey keyOf(int n) {
  crypto::Bytes32 scalar{};
  scalar[31] = static_cast<std::uint8_t>(n);
  return crypto::PublicKey::fromScalar(scalar);
}

std::string addressOf(int n) { return bsv::Address::fromPublicKey(keyOf(n), bsv::Network::mainnet).toString(); }

bsv::Script scriptOf(const std::string& address) { return bsv::Address::fromString(address).lockingScript(); }

// A transaction spending the outpoints to the (satoshis, address) outputs;
// `salt` as its lock time keeps otherwise equal transactions apart.
bsv::Transaction transactionOf(const std::vector<bsv::OutPoint>& inputs,
                               const std::vector<std::pair<std::uint64_t, std::string>>& outputs,
                               std::uint32_t salt = 0) {
  bsv::Transaction tx;
  for (const auto& outpoint : inputs) {
    bsv::TxInput input;
    input.prevout = outpoint;
    tx.inputs.push_back(std::move(input));
  }
  for (const auto& [satoshis, address] : outputs) tx.outputs.push_back(bsv::TxOutput{satoshis, scriptOf(address)});
  tx.lockTime = salt;
  return tx;
}

bsv::OutPoint outpointOf(const bsv::Transaction& tx, std::uint32_t index) { return bsv::OutPoint{tx.hash(), index}; }
std::string keyOf(const bsv::Transaction& tx, std::uint32_t index) { return tx.txid() + ":" + std::to_string(index); }

// Roots every wallet at one address of the main network and keeps no key
// material: nothing in the scenario is signed.
class FixedRootKeyBook : public WalletKeyBook {
 public:
  explicit FixedRootKeyBook(std::string rootAddress) : rootAddress_(std::move(rootAddress)) {}

  Future<WalletRoot> walletRoot(std::shared_ptr<const CreateWalletCommand>) override {
    return makeReadyFuture(WalletRoot{.networkName = bsv::NetworkName::canonical("mainnet"),
                                      .rootAddress = rootAddress_,
                                      .walletType = WalletType::hd});
  }
  Future<void> storeKeyMaterial(std::shared_ptr<const CreateWalletCommand>) override { return makeReadyFuture(); }
  Future<void> removeKeyMaterial(std::string) override { return makeReadyFuture(); }

 private:
  std::string rootAddress_;
};

// What the read model and the aggregate must agree on about a coin.
std::string shown(const BitcoinUtxo& c) {
  std::string s = std::string(enumName(c.status)) + " " + c.satoshis.toString() + " sats";
  s += " height " + (c.blockHeight ? std::to_string(*c.blockHeight) : "none");
  s += " reservedBy " + c.reservedByTxId.value_or("none");
  s += " reason " + c.reservationReason.value_or("none");
  s += " priority " + (c.reservationPriority ? std::to_string(*c.reservationPriority) : "none");
  s += " expires " +
       (c.reservationExpiresAt ? std::to_string(c.reservationExpiresAt->microsecondsSinceEpoch()) : "never");
  s += " before " + (c.statusBeforeReservation ? std::string(enumName(*c.statusBeforeReservation)) : "none");
  s += " spentIn " + c.spentInTxId.value_or("none");
  s += " address " + c.address;
  return s;
}

// The wallet projection as a process that stops after the event at `last`
// (a crash: the events after it are not applied) and, started again,
// resumes after `resumeAfter` (its last checkpoint), whatever the rows
// already hold. Records the positions it was offered.
class CrashCutProjection : public runtime::Projection {
 public:
  CrashCutProjection(std::shared_ptr<WalletProjection> inner, std::int64_t resumeAfter, std::int64_t last)
      : inner_(std::move(inner)), resumeAfter_(resumeAfter), last_(last) {}

  std::string projectionId() const override { return inner_->projectionId(); }
  std::vector<std::type_index> interestedEventTypes() const override { return inner_->interestedEventTypes(); }
  Future<bool> handle(runtime::EventPtr event) override { return inner_->handle(std::move(event)); }
  Future<bool> handleAt(runtime::EventPtr event, std::int64_t position) override {
    offered.push_back(position);
    if (position > last_) return makeReadyFuture(false);
    return inner_->handleAt(std::move(event), position);
  }
  Future<std::int64_t> getCheckpoint() override { return makeReadyFuture(resumeAfter_); }

  std::vector<std::int64_t> offered;

 private:
  std::shared_ptr<WalletProjection> inner_;
  std::int64_t resumeAfter_;
  std::int64_t last_;
};

// The wallet projection as a process that dies while it applies the event
// at `at`: that event is applied, then fails, so only a rollback takes its
// writes away, and every event offered after it fails too: nothing the
// process does lands any more.
class DiesAtProjection : public runtime::Projection {
 public:
  DiesAtProjection(std::shared_ptr<WalletProjection> inner, std::int64_t at) : inner_(std::move(inner)), at_(at) {}

  std::string projectionId() const override { return inner_->projectionId(); }
  std::vector<std::type_index> interestedEventTypes() const override { return inner_->interestedEventTypes(); }
  Future<bool> handle(runtime::EventPtr event) override { return inner_->handle(std::move(event)); }
  Future<bool> handleAt(runtime::EventPtr event, std::int64_t position) override {
    if (dead_) return failure();
    if (position != at_) return inner_->handleAt(std::move(event), position);
    dead_ = true;
    return applyThenFail(inner_, std::move(event), position);
  }
  Future<std::int64_t> getCheckpoint() override { return inner_->getCheckpoint(); }
  void writesRolledBack() override { inner_->writesRolledBack(); }

 private:
  static Future<bool> failure() {
    return makeFailedFuture<bool>(std::make_exception_ptr(StateError("the process is gone")));
  }
  static Future<bool> applyThenFail(std::shared_ptr<WalletProjection> inner, runtime::EventPtr event,
                                    std::int64_t position) {
    Future<bool> applying = inner->handleAt(std::move(event), position);
    co_await applying;
    throw StateError("failed after applying");
  }

  std::shared_ptr<WalletProjection> inner_;
  std::int64_t at_;
  bool dead_ = false;
};

template <class R>
class WalletAggregateAgreement : public testing::WalletProjectionTest<R> {
 protected:
  const std::string own = addressOf(1);
  const std::string stranger = addressOf(4);

  void SetUp() override {
    this->startActor();
    auto journal = this->store_;
    auto keys = keys_;
    walletRef_ = this->run(this->system_->spawn(BitcoinWalletAggregate::actorName("w1"), [this, journal, keys] {
      wallet_ = std::make_shared<BitcoinWalletAggregate>("w1", journal, keys);
      return wallet_;
    }));
  }

  std::int64_t journalLength() { return this->run(this->store_->getHighestSequenceNumber("BitcoinWallet_w1")); }

  // Tells the aggregate the command and lets the aggregate and the
  // projection actor run until both are idle; the command must journal.
  void send(runtime::MessagePtr command) {
    const std::int64_t before = journalLength();
    const std::string name = runtime::messageClassName(*command);
    walletRef_->tell(std::move(command));
    this->idle();
    ASSERT_GT(journalLength(), before) << "journaled nothing: " << name;
    ASSERT_FALSE(this->actor_->lastError().has_value()) << *this->actor_->lastError();
  }

  // The read model in `store` holds what the aggregate holds: every coin
  // with its status, reservation and hold; the held payments with their
  // state, resolution and held inputs; the balances.
  void expectAgreement(const std::string& step, ReadModelStorage& store) {
    SCOPED_TRACE(step);
    const auto state = wallet_->state();

    std::int64_t unspent = 0;
    std::int64_t spent = 0;
    std::map<std::string, std::string> aggregateCoins;
    state->utxos().forEach([&](const std::string& key, const BitcoinUtxo& coin) {
      ++(coin.status == UTXOStatus::spent ? spent : unspent);
      aggregateCoins[key] = shown(coin);
    });
    std::map<std::string, std::string> rowCoins;
    for (const auto& [key, coin] : aggregateCoins) {
      const std::size_t colon = key.rfind(':');
      auto row = this->run(store.getUTXO("w1", key.substr(0, colon), std::stoll(key.substr(colon + 1))));
      rowCoins[key] = row ? shown(*row) : "no row";
    }
    EXPECT_EQ(rowCoins, aggregateCoins);
    const std::vector<BitcoinUtxo> rows = this->run(store.getUTXOs("w1"));
    EXPECT_EQ(static_cast<std::int64_t>(rows.size()), unspent);
    EXPECT_EQ(this->run(store.countSpentUTXOs("w1")), spent);

    // Holds: the aggregate's map of coin to holder, the rows' reservations
    // for a held payment.
    std::map<std::string, std::string> aggregateHolds;
    const ValueMap holds = records::holds(state->metadata());
    for (const auto& key : holds.keys()) aggregateHolds[key] = holds.find(key)->asText();
    std::map<std::string, std::string> rowHolds;
    for (const BitcoinUtxo& row : rows) {
      if (row.status == UTXOStatus::reserved && row.reservationReason == "deferred-spend") {
        rowHolds[row.key()] = row.reservedByTxId.value_or("");
      }
    }
    EXPECT_EQ(rowHolds, aggregateHolds);

    const ValueMap payments = records::collection(state->metadata(), "deferredSpends");
    for (const auto& txid : payments.keys()) {
      SCOPED_TRACE("held payment " + txid);
      const Value& record = *payments.find(txid);
      const auto row = this->run(store.getDeferredPayment("w1", txid));
      ASSERT_TRUE(row.has_value());
      EXPECT_EQ(std::string(enumName(row->state)), records::text(record, "state").value_or("outstanding"));
      EXPECT_EQ(row->resolutionReason, records::text(record, "resolutionReason"));
      EXPECT_EQ(row->purpose, records::text(record, "purpose"));
      const auto resolvedAt = records::text(record, "resolvedAt");
      EXPECT_EQ(row->resolvedAt, resolvedAt ? std::optional(DateTime::parse(*resolvedAt)) : std::nullopt);
      std::vector<std::string> heldKeys;
      for (const auto& input : row->heldInputs) heldKeys.push_back(input.utxoKey);
      EXPECT_EQ(heldKeys, records::texts(record, "heldUtxoKeys"));
    }

    auto wallet = this->run(store.getWallet("w1"));
    ASSERT_TRUE(wallet.has_value());
    const Value metadata = (*wallet)["metadata"];
    // A balance the row does not carry yet (a new wallet has no reserved
    // one) reads as 0.
    auto balance = [&](const char* key) { return metadata[key].isNull() ? std::string("0") : metadata[key].asText(); };
    EXPECT_EQ(balance("confirmedBalance"), state->confirmedBalance().toString());
    EXPECT_EQ(balance("unconfirmedBalance"), state->unconfirmedBalance().toString());
    EXPECT_EQ(balance("reservedBalance"), state->reservedBalance().toString());
    EXPECT_EQ(balance("totalBalance"), state->balance().toString());
  }
  void expectAgreement(const std::string& step) { expectAgreement(step, this->store()); }

  // Projects the whole journal into `store` with a second projection actor
  // and checks the agreement there.
  void rebuildInto(ReadModelStorage& store) {
    auto rebuilt = std::make_shared<WalletProjection>(std::shared_ptr<ReadModelStorage>(std::shared_ptr<void>(), &store));
    auto journal = this->store_;
    auto spawned = this->run(this->system_->template spawnAndGetActor<runtime::ProjectionActor>(
        "projection-wallet-projection-rebuilt",
        [rebuilt, journal] { return std::make_shared<runtime::ProjectionActor>(rebuilt, journal, nullptr); }));
    this->idle();
    EXPECT_FALSE(spawned.actor->lastError().has_value()) << *spawned.actor->lastError();
    expectAgreement("rebuilt from the first event", store);
    this->run(this->system_->stop(spawned.ref));
  }

  // Runs a projection over `store` from after `resumeAfter` up to the event
  // at `last` in an actor of its own (no checkpoint row), then stops it;
  // answers the positions it was offered.
  std::vector<std::int64_t> projectInto(ReadModelStorage& store, std::int64_t resumeAfter, std::int64_t last) {
    auto inner = std::make_shared<WalletProjection>(std::shared_ptr<ReadModelStorage>(std::shared_ptr<void>(), &store));
    auto cut = std::make_shared<CrashCutProjection>(inner, resumeAfter, last);
    auto journal = this->store_;
    auto spawned = this->run(this->system_->template spawnAndGetActor<runtime::ProjectionActor>(
        "projection-wallet-projection-cut-" + std::to_string(++cuts_),
        [cut, journal] { return std::make_shared<runtime::ProjectionActor>(cut, journal, nullptr); }));
    this->idle();
    EXPECT_FALSE(spawned.actor->lastError().has_value()) << *spawned.actor->lastError();
    this->run(this->system_->stop(spawned.ref));
    return cut->offered;
  }

  // For every event of the journal as the last one applied before a crash
  // that lost every checkpoint: a read model of the back end that starts
  // empty takes the events up to it, then, started again, every event from
  // the first; it must end where the aggregate is, the events it had applied
  // already changing nothing. (A later checkpoint only shortens the run of
  // events applied a second time.)
  void expectRecoveryFromEveryCrash() {
    std::vector<std::int64_t> positions;
    {
      auto probe = freshStore();
      positions = projectInto(*probe, 0, std::numeric_limits<std::int64_t>::max());
    }
    ASSERT_FALSE(positions.empty());
    for (const std::int64_t crashAfter : positions) {
      auto store = freshStore();
      projectInto(*store, 0, crashAfter);
      projectInto(*store, 0, std::numeric_limits<std::int64_t>::max());
      expectAgreement("crash after position " + std::to_string(crashAfter), *store);
    }
  }

  // For every event of the journal, in a database read model that keeps its
  // checkpoint beside its rows (so the journal, there already, is applied as
  // one run in one transaction): the process dies while it applies that
  // event, leaving nothing of the run behind, then starts again from its
  // checkpoint with its memory gone; it must end where the aggregate is.
  void expectRecoveryFromADeathInsideARun() {
    std::vector<std::int64_t> positions;
    {
      auto probe = freshStore();
      positions = projectInto(*probe, 0, std::numeric_limits<std::int64_t>::max());
    }
    // The journal is short enough to be one run.
    ASSERT_LE(positions.back(), runtime::ProjectionActor::kMaxEventsInFlight);
    for (const std::int64_t diesAt : positions) {
      SCOPED_TRACE("dies at position " + std::to_string(diesAt));
      auto database =
          testing::openTestDatabase(this->rig_.dir, "run" + std::to_string(++stores_), VadUzoredSchemas::allSchemas());
      auto store = std::make_shared<DbWalletStorage>(database);
      auto dying = spawnOver(std::make_shared<DiesAtProjection>(std::make_shared<WalletProjection>(store), diesAt),
                             database);
      EXPECT_TRUE(dying.actor->lastError().has_value());
      EXPECT_FALSE(this->run(store->getWallet("w1")).has_value());
      this->run(this->system_->stop(dying.ref));
      this->idle();

      auto again = spawnOver(std::make_shared<WalletProjection>(store), database);
      EXPECT_FALSE(again.actor->lastError().has_value()) << *again.actor->lastError();
      expectAgreement("started again", *store);
      this->run(this->system_->stop(again.ref));
      this->idle();
      database->close();
    }
  }

  // A projection actor over `projection` keeping its checkpoint in
  // `checkpoints`, run until idle.
  runtime::SpawnedActor<runtime::ProjectionActor> spawnOver(std::shared_ptr<runtime::Projection> projection,
                                                            std::shared_ptr<db::Database> checkpoints) {
    auto journal = this->store_;
    auto spawned = this->run(this->system_->template spawnAndGetActor<runtime::ProjectionActor>(
        "projection-wallet-projection-run-" + std::to_string(++cuts_), [projection, journal, checkpoints] {
          return std::make_shared<runtime::ProjectionActor>(projection, journal, checkpoints);
        }));
    this->idle();
    return spawned;
  }

  // An empty read model of the rig's back end.
  std::unique_ptr<ReadModelStorage> freshStore() {
    if constexpr (R::kDb) {
      return std::make_unique<DbWalletStorage>(
          testing::openTestDatabase(this->rig_.dir, "cut" + std::to_string(++stores_), VadUzoredSchemas::allSchemas()));
    } else {
      return std::make_unique<InMemoryWalletStorage>();
    }
  }

  int cuts_ = 0;
  int stores_ = 0;
  std::shared_ptr<FixedRootKeyBook> keys_ = std::make_shared<FixedRootKeyBook>(addressOf(1));
  std::shared_ptr<BitcoinWalletAggregate> wallet_;
  std::shared_ptr<runtime::LocalActorRef> walletRef_;
};
TYPED_TEST_SUITE(WalletAggregateAgreement, testing::Rigs, testing::RigNames);

TYPED_TEST(WalletAggregateAgreement, AHeldPaymentWhoseReclaimLosesItsRaceThenCancelledLeavesTheSameCoinsAndRows) {
  const std::string& own = this->own;
  this->send(std::make_shared<CreateWalletCommand>(
      "w1", CreateWalletFields{.walletName = "Main",
                               .mnemonic = crypto::SecretBytes(crypto::textBytes("abandon ability able")),
                               .walletMetadata = Value::map({{"network", "mainnet"}})}));
  this->expectAgreement("created");

  // Three confirmed coins and one still pending.
  const bsv::Transaction funding = transactionOf({}, {{10000, own}, {5000, own}, {3000, own}}, 1);
  const bsv::Transaction incoming = transactionOf({}, {{700, own}}, 2);
  for (std::uint32_t vout = 0; vout < 3; ++vout) {
    this->send(std::make_shared<ReceiveUTXOCommand>(
        "w1", ReceiveUTXOFields{.txid = funding.txid(), .vout = vout,
                                .satoshis = BigInt(static_cast<std::int64_t>(funding.outputs[vout].satoshis)),
                                .scriptPubKey = scriptOf(own).toHex(), .address = own, .blockHeight = 100,
                                .initialStatus = UTXOStatus::available}));
  }
  this->send(std::make_shared<ReceiveUTXOCommand>(
      "w1", ReceiveUTXOFields{.txid = incoming.txid(), .vout = 0, .satoshis = BigInt(700),
                              .scriptPubKey = scriptOf(own).toHex(), .address = own}));
  this->expectAgreement("received");

  // A coin reserved while a payment is built; the payment's hold takes it
  // over with its earlier status.
  this->send(std::make_shared<ReserveUTXOCommand>(
      "w1", ReserveUTXOFields{.utxoKey = keyOf(funding, 2), .reservedByTxId = "draft-1", .reason = "coin selection"}));
  this->expectAgreement("reserved");

  const bsv::Transaction payment =
      transactionOf({outpointOf(funding, 0), outpointOf(funding, 2)}, {{1000, this->stranger}, {11800, own}});
  this->send(std::make_shared<RecordOutgoingTransactionCommand>(
      "w1", RecordOutgoingTransactionFields{.txid = payment.txid(), .rawHex = payment.toHex(), .totalInputSats = 13000,
                                            .totalOutputSats = 12800, .fee = 200, .numInputs = 2, .numOutputs = 2,
                                            .txVersion = 1, .spentUtxoKeys = {keyOf(funding, 0), keyOf(funding, 2)},
                                            .recipientAddresses = {this->stranger}, .paymentAmount = BigInt(1000),
                                            .changeAddress = own, .changeAmount = BigInt(11800),
                                            .purpose = "invoice-payment"}));
  this->expectAgreement("payment recorded and held");

  this->send(std::make_shared<RecordTransactionNetworkStatusCommand>(
      "w1", RecordTransactionNetworkStatusFields{.txid = payment.txid(), .networkStatus = "ANNOUNCED_TO_NETWORK",
                                                 .source = "arc"}));
  this->expectAgreement("status reported");

  // The wallet reclaims the held inputs; a third transaction spends one of
  // them first, so the reclaim fails and hands its holds back.
  const bsv::Transaction reclaim = transactionOf({outpointOf(funding, 2), outpointOf(funding, 0)}, {{12900, own}});
  this->send(std::make_shared<ReclaimDeferredSpendCommand>(
      "w1", ReclaimDeferredSpendFields{.txid = payment.txid(), .reclaimTxid = reclaim.txid(),
                                       .rawHex = reclaim.toHex(), .recipientAddresses = {own},
                                       .reason = "the payee never broadcast it"}));
  this->expectAgreement("reclaim recorded");

  // Found in a block: a proven spend is taken whoever held the coin.
  const bsv::Transaction elsewhere = transactionOf({outpointOf(funding, 0)}, {{9900, this->stranger}}, 3);
  this->send(std::make_shared<SpendUTXOCommand>(
      "w1", SpendUTXOFields{.utxoKey = keyOf(funding, 0), .spentInTxId = elsewhere.txid(), .blockHeight = 101}));
  this->expectAgreement("reclaim lost its race");
  const auto lost = this->run(this->store().getDeferredPayment("w1", reclaim.txid()));
  ASSERT_TRUE(lost.has_value());
  EXPECT_EQ(lost->state, DeferredPaymentState::failed);
  EXPECT_EQ(lost->resolutionReason, DeferredPayment::reclaimLostRace(keyOf(funding, 0), elsewhere.txid()));
  const auto back = this->run(this->store().getUTXO("w1", funding.txid(), 2));
  EXPECT_EQ(back->reservedByTxId, payment.txid());

  this->send(std::make_shared<CancelDeferredSpendCommand>(
      "w1", CancelDeferredSpendFields{.txid = payment.txid(), .reason = "cancelled by the payer"}));
  this->expectAgreement("payment cancelled");
  EXPECT_EQ(this->run(this->store().getDeferredPayment("w1", payment.txid()))->state, DeferredPaymentState::cancelled);
  const auto released = this->run(this->store().getUTXO("w1", funding.txid(), 2));
  EXPECT_EQ(released->status, UTXOStatus::available);
  EXPECT_FALSE(released->reservedByTxId.has_value());

  // The whole journal again into a read model of the same back end that
  // starts empty, as the in-memory one does at every start and a database
  // one does when it is rebuilt.
  if constexpr (TypeParam::kDb) {
    testing::CountingStorage<DbWalletStorage> fresh{
        testing::openTestDatabase(this->rig_.dir, "rebuilt", VadUzoredSchemas::allSchemas())};
    this->rebuildInto(fresh);
  } else {
    testing::CountingStorage<InMemoryWalletStorage> fresh;
    this->rebuildInto(fresh);
  }

  // The whole journal again over the rows it already made, as after the
  // loss of the checkpoint: every event finds rows later events changed.
  this->run(this->system_->stop(this->ref_));
  this->ref_.reset();
  this->startActor(/*fromStart=*/true);
  this->expectAgreement("replayed from the first event over its own rows");

  this->expectRecoveryFromEveryCrash();
  if constexpr (TypeParam::kDb) this->expectRecoveryFromADeathInsideARun();
}

}  // namespace
}  // namespace qm::wallet
