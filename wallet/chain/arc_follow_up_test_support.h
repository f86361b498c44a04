/*
 * Drives an ARC actor one step at a time on a virtual clock and reads the outcome as short text
 * lines. A test builds transactions on the chain, puts rows or held payments into the read model,
 * calls `start()` and then enters the actor through `probe`, which is empty until `start()` has
 * run. `run()` turns the loop until a call's own future is ready, while messages it sent to the
 * recorders may still be under way, so `settle()` comes before `commands` or `replies` is read.
 * The chain is the shared source: the explorer and proof service are built over it, but the read
 * model knows only the headers copied in by `storeHeaders()`.
 */
#pragma once

// The fixture of the ARC actor's follow-up tests (orphans, spent inputs,
// proofs and held payments): a virtual-clock loop, a RegtestChain whose
// headers the read model holds, the loopback processor, block explorer and
// merkle-proof service over it, a wallet manager that records the commands
// it is told, an asker that records the replies, and the actor itself within
// reach of ArcFollowUpProbe for the entry points the status scan calls.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/logger.h"
#include "platform/net/http_client.h"
#include "runtime/actor_system.h"
#include "runtime/actor_test_util.h"
#include "runtime/message_dispatch.h"
#include "testing/fake_arc_server.h"
#include "testing/fake_block_explorer.h"
#include "testing/fake_merkle_proof_service.h"
#include "testing/regtest_chain.h"
#include "wallet/chain/arc_actor.h"
#include "wallet/chain/whats_on_chain_data_source.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/storage/in_memory_wallet_storage.h"

namespace qm::wallet {

// Opens the actor's follow-up entry points to the tests.
class ArcFollowUpProbe {
 public:
  explicit ArcFollowUpProbe(std::shared_ptr<ARCActor> actor) : a_(std::move(actor)) {}
  Future<void> orphaned(std::string txid) { return a_->handleOrphanedTransaction(std::move(txid)); }
  int attempts(const std::string& txid) const { return a_->orphanAttempts(txid); }
  Future<void> orphanAtExplorer(std::string walletId, std::string txid) {
    return a_->checkOrphanViaDataSource(std::move(walletId), std::move(txid));
  }
  Future<DeferredPaymentNetworkFields> atExplorer(std::string walletId, std::string txid) {
    return a_->checkViaDataSource(std::move(walletId), std::move(txid));
  }
  // The conflict's reason, or none.
  Future<std::optional<std::string>> inputSpent(std::string walletId, std::string txid, std::string rawHex,
                                                DateTime since) {
    Future<std::optional<ARCActor::InputConflict>> found =
        a_->resolveIfInputSpent(std::move(walletId), std::move(txid), std::move(rawHex), since);
    std::optional<ARCActor::InputConflict> conflict = co_await found;
    if (!conflict) co_return std::nullopt;
    // Only the reason's text leaves the probe, so a test can compare a conflict as a plain string.
    co_return conflict->reason();
  }
  // The proof status's name ("verified", ...), or none.
  Future<std::optional<std::string>> mined(std::string txid, std::string walletId, std::optional<std::string> path,
                                           std::optional<std::int64_t> height,
                                           std::optional<std::string> blockHash = std::nullopt) {
    Future<std::optional<ProofHeaderStatus>> handled =
        a_->handleMinedProof(std::move(txid), std::move(walletId), std::move(path), height, std::move(blockHash));
    std::optional<ProofHeaderStatus> status = co_await handled;
    if (!status) co_return std::nullopt;
    StoredProofCheck named;
    // The cast carries the number over, not the name, so both enums must give the same state the
    // same value. If one were reordered alone, this would still compile and return the name of
    // another state. `minedReport()` depends on the same match.
    named.status = static_cast<StoredProofCheck::Status>(*status);
    co_return named.statusName();
  }
  Future<std::optional<std::string>> minedReport(std::string txid, std::string walletId, ArcSubmitResponse answer) {
    // The answer is moved into a shared const object, so the callee can keep it across its own
    // suspensions without relying on the caller's copy.
    Future<std::optional<ProofHeaderStatus>> handled = a_->handleMinedReport(
        std::move(txid), std::move(walletId), std::make_shared<const ArcSubmitResponse>(std::move(answer)));
    std::optional<ProofHeaderStatus> status = co_await handled;
    if (!status) co_return std::nullopt;
    StoredProofCheck named;
    named.status = static_cast<StoredProofCheck::Status>(*status);
    co_return named.statusName();
  }
  // The check's status name, or none when the service was not asked or had
  // no proof.
  Future<std::optional<std::string>> lookUp(std::string walletId, std::string txid, DateTime since,
                                            bool explicitCheck = false) {
    Future<std::optional<StoredProofCheck>> looked =
        a_->lookUpProof(std::move(walletId), std::move(txid), since, explicitCheck);
    std::optional<StoredProofCheck> check = co_await looked;
    if (!check) co_return std::nullopt;
    co_return check->statusName();
  }
  Future<void> applySpend(std::string txid, std::string walletId) {
    return a_->applyDeferredSpend(std::move(txid), std::move(walletId), std::nullopt);
  }
  Future<bool> failResolvedRow(std::string walletId, BitcoinTransaction row) {
    return a_->failResolvedDeferredRow(std::move(walletId), std::move(row));
  }

 private:
  std::shared_ptr<ARCActor> a_;
};

namespace testing {

using qm::testing::ArcRoute;
using qm::testing::ArcScriptedAnswer;
using qm::testing::ExplorerRoute;
using qm::testing::FakeArcServer;
using qm::testing::FakeBlockExplorer;
using qm::testing::FakeMerkleProofService;
using qm::testing::MerkleProofAnswer;
using qm::testing::RegtestChain;

using FollowUpJournal = std::shared_ptr<std::vector<std::string>>;

// One line per command the wallet manager is told, per reply the asker gets.
inline std::string describeFollowUp(const runtime::MessagePtr& m) {
  using Table = runtime::MessageTable<std::string()>;
  // Built on the first call and reused after that, so the handlers may hold no state of a single
  // test; all they use comes from the message.
  static const Table table =
      Table(runtime::UnknownMessage::ignored)
          .on<DeferredPaymentNetworkResult>([](const DeferredPaymentNetworkResult& r) { return r.toString(); })
          .on<BroadcastSuccessMessage>(
              [](const BroadcastSuccessMessage& s) { return "success " + s.txid.substr(0, 8) + " " + s.networkStatus; })
          .on<BroadcastFailedMessage>([](const BroadcastFailedMessage& f) { return "failed " + f.txid.substr(0, 8); })
          .on<WalletCommandMessage>([](const WalletCommandMessage& w) -> std::string {
            const auto* c = w.command.get();
            // The wallet comes from the command itself, and every command line starts with it, so
            // a test with two wallets can tell their commands apart. The message must carry a
            // command, since the pointer is followed without a check.
            const std::string wallet = w.command->walletId() + " ";
            if (const auto* u = dynamic_cast<const UpdateTransactionStatusCommand*>(c)) {
              return wallet + "update " + u->txid.substr(0, 8) + " " + std::string(enumName(u->status));
            }
            if (const auto* k = dynamic_cast<const ConfirmTransactionCommand*>(c)) {
              return wallet + "confirm " + k->txid.substr(0, 8) + " at " + std::to_string(k->blockHeight) + " " +
                     k->blockHash.substr(0, 8);
            }
            if (const auto* d = dynamic_cast<const ApplyDeferredSpendCommand*>(c)) {
              // Tells only whether raw bytes came along: an empty `rawHex` ends the line in
              // "no-raw", anything else in "raw".
              return wallet + "apply-spend " + d->txid.substr(0, 8) + (d->rawHex.empty() ? " no-raw" : " raw");
            }
            if (const auto* r = dynamic_cast<const RecordTransactionNetworkStatusCommand*>(c)) {
              return wallet + "record " + r->txid.substr(0, 8) + " " + r->networkStatus + " " + r->source;
            }
            if (const auto* v = dynamic_cast<const VoidUnsettledTransactionCommand*>(c)) {
              return wallet + "void-unsettled " + v->txid.substr(0, 8) + " by " + v->spentBy.substr(0, 8);
            }
            // Keys and txids are cut to eight characters, so two keys that agree that far print
            // alike. A spend without a block height ends in "at null", one at height 7 in "at 7".
            if (const auto* s = dynamic_cast<const SpendUTXOCommand*>(c)) {
              return wallet + "spend-utxo " + s->utxoKey.substr(0, 8) + " by " + s->spentInTxId.substr(0, 8) + " at " +
                     (s->blockHeight ? std::to_string(*s->blockHeight) : std::string("null"));
            }
            if (const auto* b = dynamic_cast<const BroadcastTransactionCommand*>(c)) {
              return wallet + "broadcast " + b->txid.substr(0, 8) + " " + b->broadcastResponse;
            }
            if (const auto* v = dynamic_cast<const VoidRejectedTransactionCommand*>(c)) {
              return wallet + "void " + v->txid.substr(0, 8);
            }
            // A command kind without its own branch still leaves a line, such as "w1 " and its
            // type, so an unexpected command shows up in a comparison instead of vanishing.
            return wallet + c->commandType();
          })
          .otherwise([](const runtime::Message& other) { return "<" + other.typeName() + ">"; });
  return table.dispatch(*m);
}

inline runtime::ActorFactory followUpRecorder(FollowUpJournal journal) {
  return [journal] {
    // The handler holds the same vector as the fixture, so lines appear there as messages are
    // handled, in that order.
    return std::make_shared<runtime::testing::ScriptedActor>([journal](runtime::testing::ScriptedActor&,
                                                                       runtime::MessagePtr m) {
      journal->push_back(describeFollowUp(m));
      return makeReadyFuture();
    });
  };
}

class ArcFollowUpTest : public ::testing::Test {
 protected:
  ArcFollowUpTest() {
    // Blocks come first because the next line copies headers up to the tip of this moment. Later
    // blocks reach the read model only through `mine()` or `storeHeaders()`.
    chain.mineBlocks(6);
    storeHeaders(0, chain.tipHeight());
    walletManager = spawn("wallet-manager", followUpRecorder(commands));
    asker = spawn("asker", followUpRecorder(replies));
  }
  ~ArcFollowUpTest() override {
    // Shutdown only starts the ending; running the loop until idle lets the rest of it finish
    // while the storage and the fakes still exist, since members are destroyed after this body.
    system->shutdown();
    loop->runUntilIdle();
  }

  std::shared_ptr<runtime::LocalActorRef> spawn(std::string id, runtime::ActorFactory factory) {
    return loop->runUntilComplete(system->spawn(std::move(id), std::move(factory)));
  }

  void storeHeaders(std::int64_t from, std::int64_t to) {
    // Both ends are included: (3, 3) stores one header, and a `from` above `to` stores none.
    for (std::int64_t h = from; h <= to; ++h) loop->runUntilComplete(storage->storeBlockHeader(chain.at(h).header, h));
  }

  // Starts "arc-actor" with the chosen outside services.
  std::shared_ptr<runtime::LocalActorRef> start(bool withArc = true, bool withExplorer = true, bool withProofs = true) {
    ARCActorOptions options;
    if (withArc) options.config = ArcServiceConfig::custom(arcServer.baseUrl());
    options.storage = storage;
    options.walletManager = walletManager;
    if (withExplorer) {
      // Both base addresses point at the one fake explorer, so whichever the data source picks,
      // the request lands there.
      options.blockExplorer = std::make_shared<WhatsOnChainDataSource>(
          "test", std::make_shared<net::HttpClient>(), WhatsOnChainBaseUrls{explorer.baseUrl(), explorer.baseUrl()});
    }
    if (withProofs) options.proofSource = std::make_shared<TeranodeMerkleProofSource>(proofService.baseUrl());
    actor = std::make_shared<ARCActor>(options);
    auto made = actor;
    // The factory hands out the object made above instead of building one, which is what lets
    // `probe` and the spawned actor share state. The local copy ties the factory to this instance
    // even if `actor` is later replaced.
    arc = spawn("arc-actor", [made] { return made; });
    probe.emplace(actor);
    return arc;
  }

  // A signed spend of the coinbase at `height` to key `to`; joins the
  // chain's mempool.
  bsv::Transaction pay(std::int64_t height, std::uint32_t to = 2, std::uint64_t satoshis = 100000) {
    // The output key is part of the transaction, so `pay(1, 2)` and `pay(1, 3)` spend the same
    // coin under different txids, which gives a pair of conflicting spends.
    return chain.spend({chain.coinbaseCoin(height)}, RegtestChain::key(1),
                       {bsv::TxOutput{satoshis, RegtestChain::key(to).lockingScript()}});
  }

  // Mines exactly these transactions (the rest of the mempool waits) and
  // stores the new header.
  void mine(std::vector<bsv::Transaction> txs, bool store = true) {
    RegtestChain::MineOptions options;
    options.transactions = std::move(txs);
    options.includeMempool = false;
    chain.mine(options);
    // Only the new tip is stored. With the tip at 6, mining once with `store` false and once with
    // true stores header 8 and leaves 7 missing until `storeHeaders(7, 7)`.
    if (store) storeHeaders(chain.tipHeight(), chain.tipHeight());
  }

  BitcoinTransaction row(const bsv::Transaction& tx, const std::string& walletId, TransactionStatus status,
                         Duration age = Duration::seconds(0)) {
    BitcoinTransaction r;
    r.walletId = walletId;
    r.txid = tx.txid();
    r.rawHex = tx.toHex();
    r.status = status;
    // Age is counted back from the loop's time: at 12:00:00 an age of 90 seconds gives 11:58:30.
    // The row is only returned, so a test can change fields before `storeRow()`.
    r.createdAt = now() - age;
    r.updatedAt = r.createdAt;
    return r;
  }
  // The row's wallet id is optional and is read here without a check, so it must be set, as
  // `row()` does.
  void storeRow(const BitcoinTransaction& r) { loop->runUntilComplete(storage->storeTransaction(*r.walletId, r)); }

  void storeHeld(const bsv::Transaction& tx, const std::string& walletId, DeferredPaymentState state,
                 Duration age = Duration::seconds(0)) {
    DeferredPayment p;
    p.walletId = walletId;
    p.txid = tx.txid();
    p.state = state;
    p.createdAt = now() - age;
    p.updatedAt = p.createdAt;
    // A payment in any state but outstanding gets a fixed reason, so a resolved one is never
    // stored without it.
    p.resolutionReason = state == DeferredPaymentState::outstanding ? std::nullopt : std::optional<std::string>("test");
    loop->runUntilComplete(storage->storeDeferredPayment(p));
  }

  DateTime now() const { return loop->wallNow(); }

  template <class T>
  T run(Future<T> f) {
    return loop->runUntilComplete(f);
  }
  // For a `Future<void>` both overloads fit, and the one that is not a template wins.
  void run(Future<void> f) { loop->runUntilComplete(f); }

  // Lets every message and request in flight finish.
  void settle() { loop->advance(Duration::seconds(1)); }

  std::vector<std::string> takeCommands() {
    std::vector<std::string> out = *commands;
    // Empties the shared vector in place. Assigning a new one to `commands` would leave the
    // recorder writing to the old.
    commands->clear();
    return out;
  }

  // Must cut to the same length as `describeFollowUp()`, or expected lines built with it stop
  // matching.
  static std::string id(const bsv::Transaction& tx) { return tx.txid().substr(0, 8); }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  // Declared above the explorer and proof service because members are built in this order and both
  // take the chain.
  RegtestChain chain;
  FakeArcServer arcServer;
  FakeBlockExplorer explorer{chain};
  FakeMerkleProofService proofService{chain};
  std::shared_ptr<InMemoryWalletStorage> storage = std::make_shared<InMemoryWalletStorage>();
  std::unique_ptr<runtime::LocalActorSystem> system = std::make_unique<runtime::LocalActorSystem>();
  FollowUpJournal commands = std::make_shared<std::vector<std::string>>();
  FollowUpJournal replies = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<runtime::LocalActorRef> walletManager, asker, arc;
  std::shared_ptr<ARCActor> actor;
  std::optional<ArcFollowUpProbe> probe;
};

}  // namespace testing
}  // namespace qm::wallet
