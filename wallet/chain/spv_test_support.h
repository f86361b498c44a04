/*
 * Runs a real SPVActor against scripted neighbours whose answers a test sets through plain fields,
 * and records what those neighbours are sent. The handlers read the fields when a message arrives,
 * so a test can change them after SetUp. Requests made through ask, receive and counterparty
 * travel as actor messages, while calls through the peer go straight to the object. Header sync is
 * spawned but stays unknown to the SPV actor until connectHeaderSync is called.
 */
#pragma once

// A rig for the SPV actor's tests: a virtual-time loop with an actor system,
// an in-memory read model, scripted wallet-manager, header-sync and
// invoice-coordinator actors, and the actor itself; plus a peer that reaches
// the actor's private steps.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/bytes.h"
#include "runtime/actor_test_util.h"
#include "testing/regtest_chain.h"
#include "wallet/chain/specific_header_messages.h"
#include "wallet/chain/spv_actor.h"
#include "wallet/storage/in_memory_wallet_storage.h"

namespace qm::wallet {

// Holds a plain reference, so it is cheap to copy but must not outlive the actor, and that
// includes any future it returned that is still running.
class SPVActorTestPeer {
 public:
  explicit SPVActorTestPeer(SPVActor& actor) : a_(actor) {}
  Future<bsv::BlockHeader> getBlockHeader(std::int64_t h) { return a_.getBlockHeader(h); }
  Future<bool> headersHeldFor(BeefPtr beef, std::string txid) { return a_.headersHeldFor(beef, txid); }
  Future<bool> rowHeadersHeld(PendingReceive row) { return a_.rowHeadersHeld(std::move(row)); }
  Future<void> retainBeef(BeefPtr beef) { return a_.retainBeef(beef); }
  std::optional<std::string> coverage(const BEEF& beef, const std::string& txid, const std::set<std::string>& proven) {
    return SPVActor::checkAncestorCoverage(beef, txid, proven);
  }
  Future<SPVValidationResultPtr> check(std::string txid, BeefPtr beef, std::optional<std::string> walletId,
                                       std::optional<std::string> invoiceId = std::nullopt, bool willRetry = true) {
    return a_.validateReceivedTransaction(txid, beef, walletId, invoiceId, willRetry);
  }
  std::optional<std::int64_t> awaitedHeight() const { return a_.awaitedHeight_; }
  std::optional<std::string> lockReason(const bsv::TxOutput& out) { return a_.decodeOutputLock(out).reason; }
  std::optional<std::string> lockType(const bsv::TxOutput& out) { return a_.decodeOutputLock(out).scriptType; }
  std::optional<std::string> lockAddress(const bsv::TxOutput& out) { return a_.decodeOutputLock(out).address; }
  // The text of the header unavailability, or "" when the header came.
  static Future<std::string> unavailability(SPVActorTestPeer peer, std::int64_t h) {
    std::string text;
    try {
      Future<bsv::BlockHeader> got = peer.getBlockHeader(h);
      co_await got;
    } catch (const std::exception& e) {
      text = errorText(e);
    }
    co_return text;
  }

 private:
  SPVActor& a_;
};

// Answers a tell after `d` on the loop's clock.
inline Future<void> answerLater(runtime::ActorRefPtr to, runtime::MessagePtr answer, Duration d) {
  // The target and the answer are by-value parameters, so they stay alive during the wait although
  // the handler that asked for the reply has long returned. The handlers discard the future, so
  // nobody sees how it ends.
  co_await delay(d);
  to->tell(answer);
}

class SPVRig : public runtime::testing::ActorTest {
 protected:
  void SetUp() override {
    // The scripts keep this raw pointer and write to the fixture's fields, so the fixture has to
    // outlive the actors.
    auto self = this;
    walletManager = spawn("wallet-manager", [self] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [self](runtime::testing::ScriptedActor& actor, runtime::MessagePtr m) {
            if (auto r = std::dynamic_pointer_cast<const SPVValidationResult>(m)) self->toWalletManager.push_back(r);
            if (auto q = std::dynamic_pointer_cast<const WalletOwnershipQuery>(m)) {
              // Counted before the decision to answer, so a test can tell an ask left unanswered
              // from one never made.
              ++self->ownershipAsks;
              // The two lists are filled from `owned` and `unspent` even when walletFound is
              // false; in that case the reply carries the error text as well.
              WalletOwnershipReplyFields f{.walletId = q->walletId, .walletFound = self->walletFound};
              if (!self->walletFound) f.error = "Wallet " + q->walletId + " not found";
              for (const auto& a : q->addresses) {
                if (std::find(self->owned.begin(), self->owned.end(), a) != self->owned.end()) f.ownedAddresses.push_back(a);
              }
              for (const auto& o : q->outpoints) {
                if (std::find(self->unspent.begin(), self->unspent.end(), o) != self->unspent.end()) {
                  f.unspentOutpoints.push_back(o);
                }
              }
              // With answersOwnership off the query gets no reply at all, which lets a test see
              // what the actor does when the wallet manager stays silent.
              if (self->answersOwnership && actor.context().sender()) {
                actor.context().sender()->tell(std::make_shared<WalletOwnershipResponse>(std::move(f)));
              }
            }
            return makeReadyFuture();
          });
    });
    invoiceCoordinator = spawn("invoice-coordinator", [self] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [self](runtime::testing::ScriptedActor& actor, runtime::MessagePtr m) {
            if (auto q = std::dynamic_pointer_cast<const CheckInvoiceMessage>(m)) {
              ++self->invoiceAsks;
              if (self->invoice && actor.context().sender()) {
                // The details are copied when the ask arrives, so changing `invoice` during the
                // delay does not alter this answer. With no invoice set, the ask is counted and
                // left unanswered.
                auto answer = std::make_shared<InvoiceDetailsResponse>(*self->invoice);
                (void)answerLater(actor.context().sender(), answer, self->invoiceDelay);
              }
            }
            return makeReadyFuture();
          });
    });
    headerSync = spawn("header-sync", [self] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [self](runtime::testing::ScriptedActor& actor, runtime::MessagePtr m) {
            if (auto q = std::dynamic_pointer_cast<const RequestSpecificHeaderMessage>(m)) {
              self->headerRequests.push_back(q->height);
              // There are two ways to stay silent: leave headerAnswer unset, or return a null
              // message for the height. A pair of a message and five seconds replies five seconds
              // later on the loop's clock.
              if (self->headerAnswer && actor.context().sender()) {
                auto [answer, after] = self->headerAnswer(q->height);
                if (answer) (void)answerLater(actor.context().sender(), answer, after);
              }
            }
            return makeReadyFuture();
          });
    });
    // Spawned last, since its options take the references to the wallet manager and the invoice
    // coordinator. The storage pointer is also read here: tests should fill that object, as
    // assigning a new one to `storage` after SetUp would not reach the actor.
    auto spawned = run(system->spawnAndGetActor<SPVActor>("spv-actor", [self] {
      return std::make_shared<SPVActor>(SPVActorOptions{.walletManager = self->walletManager,
                                                        .invoiceCoordinator = self->invoiceCoordinator,
                                                        .storage = self->storage,
                                                        .network = "regtest"});
    }));
    spv = spawned.actor;
    spvRef = spawned.ref;
  }

  SPVActorTestPeer peer() { return SPVActorTestPeer(*spv); }

  // Both ends are inclusive and `to` defaults to the tip: from 0 to 2 stores three headers. Two
  // calls with a gap between them leave heights without a header.
  void storeHeaders(const testing::RegtestChain& chain, std::int64_t from = 0,
                    std::optional<std::int64_t> to = std::nullopt) {
    std::vector<HeaderAtHeight> rows;
    for (std::int64_t h = from; h <= to.value_or(chain.tipHeight()); ++h) rows.emplace_back(chain.at(h).header, h);
    run(storage->storeBlockHeadersBulk(rows));
  }
  void connectHeaderSync() {
    spvRef->tell(std::make_shared<SetHeaderSyncActorMessage>(headerSync));
    // Lets the actor take in the message before the test goes on, so that later header requests
    // have somewhere to go.
    idle();
  }

  SPVValidationResultPtr ask(runtime::MessagePtr m) {
    // The limit runs on the virtual clock, so it leaves room for the actor's own waits and retries
    // without slowing the test.
    return run(spvRef->ask<SPVValidationResult>(m, Duration::seconds(120)));
  }
  SPVValidationResultPtr receive(const std::string& txid, const BEEF& beef, std::optional<std::string> walletId,
                                 std::optional<std::string> invoiceId = std::nullopt) {
    return ask(std::make_shared<ReceiveTransactionMessage>(ReceiveTransactionFields{
        .txid = txid, .beef = std::make_shared<const BEEF>(beef), .walletId = walletId, .invoiceId = invoiceId}));
  }
  SPVValidationResultPtr counterparty(const std::string& txid, const BEEF& beef) {
    return ask(std::make_shared<ValidateCounterpartyTransactionMessage>(txid, std::make_shared<const BEEF>(beef),
                                                                        "peer-1"));
  }

  std::shared_ptr<InMemoryWalletStorage> storage = std::make_shared<InMemoryWalletStorage>();
  std::shared_ptr<runtime::LocalActorRef> walletManager, invoiceCoordinator, headerSync, spvRef;
  std::shared_ptr<SPVActor> spv;

  // Addresses and outpoints the scripted wallet manager claims, whichever wallet id the query
  // names.
  std::vector<std::string> owned;
  std::vector<std::string> unspent;
  bool walletFound = true;
  bool answersOwnership = true;
  int ownershipAsks = 0;
  std::vector<SPVValidationResultPtr> toWalletManager;

  std::optional<InvoiceDetailsFields> invoice;
  Duration invoiceDelay = Duration();
  int invoiceAsks = 0;

  // Heights in the order they were asked for, repeats included, and recorded even if no answer is
  // given.
  std::vector<std::int64_t> headerRequests;
  std::function<std::pair<runtime::MessagePtr, Duration>(std::int64_t)> headerAnswer;
};

}  // namespace qm::wallet
