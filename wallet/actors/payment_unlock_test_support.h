/*
 * Builds the test rig in dependency order: the projection and the wallet manager first, then
 * scripted actors around them, and last the coordinator, which takes references to them at
 * construction. The test body and the scripted actors share heap cells, so a test changes a fee
 * quote, a broadcast answer or a hook by writing through a pointer and reads the recorded mail the
 * same way. The funding helpers mine a transaction on the regtest chain, store its headers and
 * proof in the read model, and then send the wallet the command that makes it a coin.
 */
#pragma once

// The rig of the tests of the payment coordinator's time-lock work: the
// actors rig (real journal, projection, aggregates and wallet manager) with
// a scripted "arc-actor" that quotes a fee rate, a probe in front of the
// wallet manager that records (and may swallow) wallet commands, a payer
// that records every BEEFPaymentResponse, the payment coordinator, and a
// regtest chain whose headers and proofs the read model holds.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/keys.h"
#include "runtime/actor_test_util.h"
#include "testing/regtest_chain.h"
#include "wallet/actors/actors_test_support.h"
#include "wallet/actors/payment_coordinator_actor.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/merkle_proof.h"

namespace qm::wallet::testing {

// The shared cells are created by member initialisers, before SetUp runs, so the lambdas there
// capture pointers that are not null.
class PaymentLockRig : public ActorsTest {
 protected:
  // A wallet command as the probe saw it: its class name for quick comparison, and the shared
  // command itself for a test that checks the fields.
  struct ManagerMail {
    std::string what;
    std::shared_ptr<const WalletCommand> command;
  };
  using Intercept = std::function<bool(const WalletCommand&, const runtime::ActorRefPtr&)>;

  // The level is set on a logger found by name, not on one the rig owns, so the destructor has to
  // take the override back or it would stay for later tests in the process.
  PaymentLockRig() { Logger::get("PaymentCoordinatorActor").setLevel(Level::ALL); }
  ~PaymentLockRig() override { Logger::get("PaymentCoordinatorActor").setLevel(std::nullopt); }

  void SetUp() override {
    startProjection();
    startManager();
    // Their coinbases are what fundScript spends, one for each call.
    chain.mineBlocks(6);
    // The lambdas capture copies of the cells' pointers. A later write such as `*feeQuote = ...`
    // reaches the running actor; giving the member a new pointer does not.
    auto quote = feeQuote;
    auto arcLog = arcMail;
    auto broadcasts = broadcastsSeen;
    auto answer = broadcastAnswer;
    arc = run(system->spawn("arc-actor", [quote, arcLog, broadcasts, answer] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [quote, arcLog, broadcasts, answer](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
            arcLog->push_back(runtime::messageClassName(*m));
            const runtime::ActorRefPtr sender = self.context().sender();
            // A null quote leaves the question unanswered, so a test can play an ARC actor that is
            // silent about fees.
            if (dynamic_cast<const GetFeeRateMessage*>(m.get()) && *quote && sender) sender->tell(*quote);
            if (auto broadcast = std::dynamic_pointer_cast<const BroadcastBEEFMessage>(m)) {
              broadcasts->push_back(broadcast);
              // Silence comes about in two ways: the cell holds an empty function, or the function
              // returns null. The broadcast is recorded in both.
              runtime::MessagePtr reply = *answer ? (*answer)(*broadcast) : nullptr;
              if (reply && sender) sender->tell(reply);
            }
            return makeReadyFuture();
          });
    }));
    auto mail = managerMail;
    auto hook = intercept;
    auto real = managerRef;
    probe = run(system->spawn("manager-probe", [mail, hook, real] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [mail, hook, real](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
            const runtime::ActorRefPtr sender = self.context().sender();
            if (const auto* envelope = dynamic_cast<const WalletCommandMessage*>(m.get())) {
              mail->push_back({runtime::messageClassName(*envelope->command), envelope->command});
              // The command is already recorded here, so a swallowed one still shows in
              // managerMail. The hook gets the sender and may answer in the manager's place;
              // returning true stops the forwarding.
              if (*hook && (*hook)(*envelope->command, sender)) return makeReadyFuture();
            }
            // The original sender is passed on, so the manager's reply goes straight to the asker
            // and not back to the probe.
            real->tell(m, sender);
            return makeReadyFuture();
          });
    }));
    auto replies = payerReplies;
    payer = run(system->spawn("payer", [replies] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [replies](runtime::testing::ScriptedActor&, runtime::MessagePtr m) {
            if (auto r = std::dynamic_pointer_cast<const BEEFPaymentResponse>(m)) replies->push_back(r);
            return makeReadyFuture();
          });
    }));
    auto storage = readModel;
    auto arcRef = arc;
    auto probeRef = probe;
    auto projection = projectionRef;
    // The coordinator is given the probe where it expects the wallet manager; with the real
    // reference its commands would bypass managerMail and the hook.
    payments = run(system->spawn(PaymentCoordinatorActor::kActorName, [arcRef, storage, probeRef, projection] {
      return std::make_shared<PaymentCoordinatorActor>(arcRef, bsv::Network::mainnet, storage, probeRef, projection);
    }));
  }

  // A new wallet and one receive address of its own.
  std::string newWallet(const std::string& walletId) {
    EXPECT_TRUE(createWallet(walletId));
    command(walletId, std::make_shared<GenerateAddressCommand>(walletId));
    // The inbox may hold answers for earlier wallets too, so the newest one is taken.
    return inbox.of<AddressGeneratedResponse>().back()->address;
  }

  // Stores every header of the chain, and the transaction with its proof,
  // in the read model.
  void storeMined(const bsv::Transaction& tx) {
    // The range starts at height 0 on each call, so blocks mined since the previous call are
    // covered as well.
    for (std::int64_t h = 0; h <= chain.tipHeight(); ++h) run(readModel->storeBlockHeader(chain.at(h).header, h));
    const std::string txid = tx.txid();
    const BUMP bump = chain.bump(txid);
    run(readModel->storeAncestorTransaction(txid, tx.toHex()));
    // An override replaces just the path text: block hash, height and index stay those of the real
    // block, and the status is still written as verified.
    run(readModel->storeMerkleProof(txid, MerkleProof(chain.at(bump.blockHeight()).hash, bump.blockHeight(),
                                                      {proofPathOverride.value_or(bump.toHex())},
                                                      chain.indexInBlock(txid), MerkleProofStatus::verified, txid)));
  }

  // Pays `satoshis` to `lock` from the next coinbase, mines it, and hands
  // the output to the wallet as a confirmed coin of `address`. Its key.
  std::string fundScript(const std::string& walletId, const std::string& address, const bsv::Script& lock,
                         std::int64_t satoshis) {
    // The counter moves on with each call, so two calls spend coinbases 1 and 2 and never the same
    // coin. The transaction has a single output, which is why the index is 0 below.
    const bsv::Transaction tx = chain.spend({chain.coinbaseCoin(nextCoinbase++)}, qm::testing::RegtestChain::key(1),
                                            {bsv::TxOutput{static_cast<std::uint64_t>(satoshis), lock}});
    // Mining has to come before storeMined, which asks the chain for the transaction's block and
    // proof.
    chain.mine();
    storeMined(tx);
    const std::string txid = tx.txid();
    command(walletId, std::make_shared<ReceiveUTXOCommand>(
                          walletId, ReceiveUTXOFields{.txid = txid,
                                                      .vout = 0,
                                                      .satoshis = satoshis,
                                                      .scriptPubKey = lock.toHex(),
                                                      .address = address,
                                                      .blockHeight = chain.bump(txid).blockHeight(),
                                                      .confirmations = 1,
                                                      .initialStatus = UTXOStatus::available}));
    // Lets the actors work off the command before the test uses the coin.
    idle();
    return txid + ":0";
  }

  // A time-locked coin of `address` until `lockHeight`.
  std::string fundLocked(const std::string& walletId, const std::string& address, std::int64_t lockHeight,
                         std::int64_t satoshis) {
    // The lock is made out to the hash inside the address, in hexadecimal.
    const HodlockerLock lock(bsv::toHex(bsv::Address::fromString(address).hash), lockHeight);
    return fundScript(walletId, address, lock.lockingScript(), satoshis);
  }

  // Passing the size of managerMail taken before an action leaves out earlier mail: with five
  // entries, `from` 3 gives the fourth and fifth, and `from` 5 gives none.
  std::vector<std::string> mailKinds(std::size_t from = 0) const {
    std::vector<std::string> out;
    for (std::size_t i = from; i < managerMail->size(); ++i) out.push_back((*managerMail)[i].what);
    return out;
  }

  qm::testing::RegtestChain chain;
  std::int64_t nextCoinbase = 1;
  // Has to be set before storeMined or one of the funding helpers runs, since it is read when the
  // proof is stored.
  std::optional<std::string> proofPathOverride;
  std::shared_ptr<std::vector<std::string>> arcMail = std::make_shared<std::vector<std::string>>();
  // The outer pointer is the cell shared with the actor, the inner one the quote; setting the
  // inner one to null makes the actor silent.
  std::shared_ptr<std::shared_ptr<const FeeRateQuote>> feeQuote =
      std::make_shared<std::shared_ptr<const FeeRateQuote>>(std::make_shared<FeeRateQuote>(FeeRate{50, 1000}));
  // The scripted ARC actor's answer to a broadcast (null: silence); by
  // default it is seen on the network.
  using BroadcastAnswer = std::function<runtime::MessagePtr(const BroadcastBEEFMessage&)>;
  std::shared_ptr<BroadcastAnswer> broadcastAnswer = std::make_shared<BroadcastAnswer>(
      [](const BroadcastBEEFMessage& m) -> runtime::MessagePtr {
        return std::make_shared<BroadcastSuccessMessage>(m.txid, "SEEN_ON_NETWORK");
      });
  std::shared_ptr<std::vector<std::shared_ptr<const BroadcastBEEFMessage>>> broadcastsSeen =
      std::make_shared<std::vector<std::shared_ptr<const BroadcastBEEFMessage>>>();
  std::shared_ptr<std::vector<ManagerMail>> managerMail = std::make_shared<std::vector<ManagerMail>>();
  // Empty by default, which forwards each command.
  std::shared_ptr<Intercept> intercept = std::make_shared<Intercept>();
  std::shared_ptr<std::vector<std::shared_ptr<const BEEFPaymentResponse>>> payerReplies =
      std::make_shared<std::vector<std::shared_ptr<const BEEFPaymentResponse>>>();
  std::shared_ptr<runtime::LocalActorRef> arc, probe, payer, payments;
};

}  // namespace qm::wallet::testing
