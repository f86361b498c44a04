#pragma once

// A rig for the SPV actor's proof life cycle and parked receives over either
// read-model back end: a virtual-clock loop with an actor system, a store
// that notes the proof reads of the sweeps (and can fail the storing of
// pending receives or slow down transaction reads), a wallet manager that
// records every command and result it gets (and answers ownership asks), a
// recording ARC actor and coordinator, and helpers that put regtest
// headers, proofs, rows and coins into the store.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/bytes.h"
#include "platform/log/errors.h"
#include "runtime/actor_test_util.h"
#include "testing/regtest_chain.h"
#include "wallet/chain/spv_actor.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/storage/read_model_storage_test_support.h"

namespace qm::wallet::testing {

template <class Base>
class ProofRigStorage : public Base {
 public:
  using Base::Base;

  // The proof-status reads: "<status>" for a whole-status read and
  // "<status> since <ms>" for a read of changes; with the loop's time of
  // each read in milliseconds.
  std::vector<std::string> statusReads;
  std::vector<std::int64_t> statusReadTimes;
  bool failPendingStores = false;
  Duration transactionBatchDelay = Duration();
  int transactionBatchReads = 0;

  Future<std::vector<MerkleProof>> getMerkleProofsByStatus(MerkleProofStatus status) override {
    statusReads.push_back(std::string(enumName(status)));
    statusReadTimes.push_back(runtime::actorNow().millisecondsSinceEpoch());
    return Base::getMerkleProofsByStatus(status);
  }
  Future<std::vector<MerkleProof>> getMerkleProofsByStatusChangedSince(MerkleProofStatus status,
                                                                       DateTime since) override {
    statusReads.push_back(std::string(enumName(status)) + " since " + std::to_string(since.millisecondsSinceEpoch()));
    statusReadTimes.push_back(runtime::actorNow().millisecondsSinceEpoch());
    return Base::getMerkleProofsByStatusChangedSince(status, since);
  }
  Future<void> storePendingReceive(PendingReceive receive) override {
    if (failPendingStores) {
      Completer<void> failed;
      failed.completeError(StateError("Injected failure of storePendingReceive"));
      return failed.future();
    }
    return Base::storePendingReceive(std::move(receive));
  }
  Future<std::map<std::string, BitcoinTransaction>> getTransactionsBatch(std::vector<std::string> txids) override {
    ++transactionBatchReads;
    if (transactionBatchDelay == Duration()) return Base::getTransactionsBatch(std::move(txids));
    return slowBatch(this, transactionBatchDelay, std::move(txids));
  }

 private:
  static Future<std::map<std::string, BitcoinTransaction>> slowBatch(ProofRigStorage* self, Duration wait,
                                                                     std::vector<std::string> txids) {
    co_await delay(wait);
    Future<std::map<std::string, BitcoinTransaction>> read = self->Base::getTransactionsBatch(std::move(txids));
    co_return co_await read;
  }
};

struct MemoryProofBackend {
  static constexpr bool kDb = false;
  using Storage = ProofRigStorage<InMemoryWalletStorage>;
  std::shared_ptr<Storage> make() { return std::make_shared<Storage>(); }
};

struct DbProofBackend {
  static constexpr bool kDb = true;
  using Storage = ProofRigStorage<DbWalletStorage>;
  std::unique_ptr<TempDatabase> db;
  std::shared_ptr<Storage> make() {
    db.reset();  // one open database of a name per thread
    db = std::make_unique<TempDatabase>(VadUzoredSchemas::walletSchemas());
    return std::make_shared<Storage>(db->get());
  }
};

struct ProofBackendNames {
  template <class B>
  static std::string GetName(int) {
    return B::kDb ? "Db" : "InMemory";
  }
};

using ProofBackends = ::testing::Types<MemoryProofBackend, DbProofBackend>;

// Public throughout, so the tables of cases can drive it from their lambdas.
template <class B>
class ProofRig : public runtime::testing::ActorTest {
 public:
  using ActorTest::idle;
  using ActorTest::loop;
  using ActorTest::run;
  using ActorTest::spawn;

  void SetUp() override {
    storage = backend.make();
    auto self = this;
    walletManager = spawn("wallet-manager", [self] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [self](runtime::testing::ScriptedActor& actor, runtime::MessagePtr m) {
            if (auto c = std::dynamic_pointer_cast<const WalletCommandMessage>(m)) self->commands.push_back(c);
            if (auto r = std::dynamic_pointer_cast<const SPVValidationResult>(m)) self->results.push_back(r);
            if (auto q = std::dynamic_pointer_cast<const WalletOwnershipQuery>(m); q && actor.context().sender()) {
              WalletOwnershipReplyFields f{.walletId = q->walletId, .walletFound = true};
              for (const auto& a : q->addresses) {
                if (std::find(self->owned.begin(), self->owned.end(), a) != self->owned.end()) {
                  f.ownedAddresses.push_back(a);
                }
              }
              actor.context().sender()->tell(std::make_shared<WalletOwnershipResponse>(std::move(f)));
            }
            return makeReadyFuture();
          });
    });
    arcActor = spawn("arc-actor", [self] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [self](runtime::testing::ScriptedActor&, runtime::MessagePtr m) {
            if (auto r = std::dynamic_pointer_cast<const TransactionConfirmationsRevertedMessage>(m)) {
              self->arcReverted.push_back(r->txids);
            }
            if (std::dynamic_pointer_cast<const CheckStoragePendingUTXOsMessage>(m)) ++self->arcPendingChecks;
            return makeReadyFuture();
          });
    });
  }

  // Spawns the actor under `name` (its start re-checks waiting proofs) and
  // tells it the ARC actor unless `withArc` is false.
  void startSpv(bool withArc = true, std::string name = "spv-actor") {
    auto self = this;
    auto spawned = run(system->spawnAndGetActor<SPVActor>(name, [self] {
      return std::make_shared<SPVActor>(SPVActorOptions{
          .walletManager = self->walletManager, .storage = self->storage, .network = "regtest"});
    }));
    spv = spawned.actor;
    spvRef = spawned.ref;
    if (withArc) spvRef->tell(std::make_shared<SetArcActorForSPVMessage>(arcActor));
    idle();
  }

  void tell(runtime::MessagePtr m, runtime::ActorRefPtr sender = nullptr) {
    spvRef->tell(std::move(m), std::move(sender));
    idle();
  }
  // Tells the actor that the header at `height` of `chain` was stored (after
  // storing it).
  void headerStored(const qm::testing::RegtestChain& chain, std::int64_t height, bool store = true) {
    if (store) storeHeaders(chain, height, height);
    tell(std::make_shared<BlockHeaderStoredMessage>(chain.at(height).header, height));
  }

  void storeHeaders(const qm::testing::RegtestChain& chain, std::int64_t from, std::int64_t to) {
    std::vector<HeaderAtHeight> rows;
    for (std::int64_t h = from; h <= to; ++h) rows.emplace_back(chain.at(h).header, h);
    run(storage->storeBlockHeadersBulk(rows));
  }

  // The stored proof of a mined transaction, from its BUMP.
  static MerkleProof proofOf(const qm::testing::RegtestChain& chain, const std::string& txid, MerkleProofStatus status,
                             std::optional<std::string> blockHash = std::nullopt) {
    const BUMP bump = chain.bump(txid);
    return MerkleProof(blockHash, bump.blockHeight(), {bump.toHex()}, chain.indexInBlock(txid), status, txid);
  }

  void storeRow(const std::string& walletId, const std::string& txid, TransactionStatus status,
                std::optional<std::int64_t> height = std::nullopt, std::int64_t createdAt = 0) {
    BitcoinTransaction row = sampleTransaction(txid, status, height, createdAt);
    row.walletId = walletId;
    run(storage->storeWallet(walletId, walletId, Value(ValueMap{})));
    run(storage->storeTransaction(walletId, row));
  }
  void storeCoin(const std::string& walletId, const std::string& txid, std::int64_t vout, UTXOStatus status,
                 std::optional<UTXOStatus> before = std::nullopt) {
    BitcoinUtxo coin = sampleCoin(txid, vout, status);
    coin.statusBeforeReservation = before;
    run(storage->upsertUTXO(walletId, coin));
  }

  std::optional<MerkleProof> currentProof(const std::string& txid) { return run(storage->getMerkleProof(txid)); }
  std::vector<MerkleProof> history(const std::string& txid) { return run(storage->getMerkleProofHistory(txid)); }

  // The commands told so far, as texts: "confirm <wallet> <txid> at <height>
  // in <hash>", "available <wallet> <txid>:<vout>", "revert <wallet> <txid>:
  // <reason>".
  std::vector<std::string> commandTexts() const {
    std::vector<std::string> out;
    for (const auto& m : commands) {
      if (auto c = std::dynamic_pointer_cast<const ConfirmTransactionCommand>(m->command)) {
        out.push_back("confirm " + m->walletId + " " + c->txid + " at " + std::to_string(c->blockHeight) + " in " +
                      c->blockHash);
      } else if (auto a = std::dynamic_pointer_cast<const MarkUTXOAvailableCommand>(m->command)) {
        out.push_back("available " + m->walletId + " " + a->txid + ":" + std::to_string(a->vout));
      } else if (auto r = std::dynamic_pointer_cast<const RevertTransactionConfirmationCommand>(m->command)) {
        out.push_back("revert " + m->walletId + " " + r->txid + ": " + r->reason);
      } else {
        out.push_back("other " + m->walletId);
      }
    }
    return out;
  }

  B backend;
  std::shared_ptr<typename B::Storage> storage;
  std::shared_ptr<runtime::LocalActorRef> walletManager, arcActor, spvRef;
  std::shared_ptr<SPVActor> spv;
  std::vector<std::shared_ptr<const WalletCommandMessage>> commands;
  std::vector<SPVValidationResultPtr> results;
  std::vector<std::string> owned;  // addresses the wallet manager says are the wallet's
  std::vector<std::vector<std::string>> arcReverted;
  int arcPendingChecks = 0;
};

}  // namespace qm::wallet::testing
