#pragma once

// The rig of the payment coordinator's tests: the actors' rig (journal,
// wallet projection, real aggregates and the wallet manager on the virtual
// clock) over either read-model back end, funded from a regtest chain whose
// transactions, proofs and headers the read model holds; a scripted
// "arc-actor" that quotes a fee rate (or a failure); a probe in front of the
// wallet manager that records, in order, every command it is told and can
// answer one in the manager's place; a payer that records the replies; and
// the payment coordinator itself.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/keys.h"
#include "runtime/actor_test_util.h"
#include "runtime/message_dispatch.h"
#include "testing/regtest_chain.h"
#include "wallet/actors/actors_test_support.h"
#include "wallet/actors/payment_coordinator_actor.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/merkle_proof.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::wallet::testing {

// What the wallet manager was told, in order: the command's class and the
// command, with the sender it carried.
struct ManagerMail {
  std::string what;
  std::shared_ptr<const WalletCommand> command;
  runtime::ActorRefPtr sender;
};

// A reply to the payer and how much mail the manager had seen by then.
struct PayerReply {
  std::shared_ptr<const BEEFPaymentResponse> response;
  std::size_t managerMailBefore = 0;
};

// The fee rate the scripted ARC actor quotes unless a test changes it.
inline const FeeRate kPaymentTestRate{50, 1000};

// The back end of a rig's read model.
enum class ReadModelBackEnd { memory, database };

inline std::string readModelBackEndName(const ::testing::TestParamInfo<ReadModelBackEnd>& info) {
  return info.param == ReadModelBackEnd::memory ? "InMemory" : "Database";
}

class PaymentCoordinatorRig : public ActorsTest {
 protected:
  PaymentCoordinatorRig() { Logger::get("PaymentCoordinatorActor").setLevel(Level::ALL); }
  ~PaymentCoordinatorRig() override { Logger::get("PaymentCoordinatorActor").setLevel(std::nullopt); }

  // Starts everything over the read model of `backEnd`, which a test sets
  // before (in its constructor, from its parameter for one).
  void SetUp() override {
    if (backEnd == ReadModelBackEnd::database) {
      // As in the app, a wallet database opened with every collection.
      storage = std::make_shared<DbWalletStorage>(openDatabase("wallet", VadUzoredSchemas::allSchemas()));
    } else {
      storage = readModel;
    }
    startOverStorage();
    chain.mineBlocks(6);
    auto arcLog = arcMail;
    auto quote = feeQuote;
    arc = run(system->spawn("arc-actor", [arcLog, quote] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [arcLog, quote](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
            arcLog->push_back(runtime::messageClassName(*m));
            if (dynamic_cast<const GetFeeRateMessage*>(m.get()) && *quote && self.context().sender()) {
              self.context().sender()->tell(*quote);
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
              mail->push_back({runtime::messageClassName(*envelope->command), envelope->command, sender});
              if (*hook && (*hook)(*envelope->command, sender)) return makeReadyFuture();
            }
            real->tell(m, sender);
            return makeReadyFuture();
          });
    }));
    auto replies = payerReplies;
    payer = run(system->spawn("payer", [replies, mail] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [replies, mail](runtime::testing::ScriptedActor&, runtime::MessagePtr m) {
            if (auto r = std::dynamic_pointer_cast<const BEEFPaymentResponse>(m)) replies->push_back({r, mail->size()});
            return makeReadyFuture();
          });
    }));
    auto readModelRef = storage;
    auto arcRef = arc;
    auto probeRef = probe;
    auto projection = projectionRef;
    coordinator = run(system->spawn(PaymentCoordinatorActor::kActorName, [arcRef, readModelRef, probeRef, projection] {
      return std::make_shared<PaymentCoordinatorActor>(arcRef, bsv::Network::mainnet, readModelRef, probeRef,
                                                       projection);
    }));
  }

  // The wallet projection and the wallet manager of ActorsTest, over
  // `storage` instead of the in-memory read model; the base's own starters
  // then find them started.
  void startOverStorage() {
    auto projection = std::make_shared<WalletProjection>(storage);
    auto events = journal;
    projectionRef = run(system->spawn("projection-wallet-projection", [projection, events] {
      return std::make_shared<runtime::ProjectionActor>(projection, events);
    }));
    idle();
    WalletManagerDependencies deps{.eventStore = journal, .crypto = crypto, .keyMaterial = secureStorage,
                                   .readModel = storage, .aggregateFactory = aggregateFactory};
    auto spawned = run(system->spawnAndGetActor<WalletManagerActor>(
        WalletManagerActor::kActorName, [deps] { return std::make_shared<WalletManagerActor>(deps); }));
    managerRef = spawned.ref;
    manager = spawned.actor;
  }

  // A new wallet with two receive addresses of its own.
  std::vector<std::string> newWallet(const std::string& walletId) {
    EXPECT_TRUE(createWallet(walletId));
    const std::size_t before = inbox.of<AddressGeneratedResponse>().size();
    for (int i = 0; i < 2; ++i) command(walletId, std::make_shared<GenerateAddressCommand>(walletId));
    std::vector<std::string> out;
    auto generated = inbox.of<AddressGeneratedResponse>();
    for (std::size_t i = before; i < generated.size(); ++i) out.push_back(generated[i]->address);
    return out;
  }

  // Pays each amount to the wallet in a transaction of its own, spending the
  // next coinbase; mines them in one block, or each in its own block. The
  // wallet receives the coins as confirmed; the read model holds the
  // transactions as ancestors, their proofs and every header.
  std::vector<bsv::Transaction> fund(const std::string& walletId, const std::string& address,
                                     const std::vector<std::int64_t>& amounts, bool blockEach) {
    std::vector<bsv::Transaction> txs;
    const bsv::Script lock = bsv::Address::fromString(address).lockingScript();
    for (std::int64_t amount : amounts) {
      txs.push_back(chain.spend({chain.coinbaseCoin(nextCoinbase++)}, qm::testing::RegtestChain::key(1),
                                {bsv::TxOutput{static_cast<std::uint64_t>(amount), lock}}));
      if (blockEach) chain.mine();
    }
    if (!blockEach) chain.mine();
    for (std::int64_t h = 0; h <= chain.tipHeight(); ++h) run(storage->storeBlockHeader(chain.at(h).header, h));
    for (std::size_t i = 0; i < txs.size(); ++i) {
      const bsv::Transaction& tx = txs[i];
      const std::string txid = tx.txid();
      const BUMP bump = chain.bump(txid);
      run(storage->storeAncestorTransaction(txid, tx.toHex()));
      run(storage->storeMerkleProof(txid, MerkleProof(chain.at(bump.blockHeight()).hash, bump.blockHeight(),
                                                        {proofPathOverride.value_or(bump.toHex())},
                                                        chain.indexInBlock(txid), MerkleProofStatus::verified, txid)));
      command(walletId, std::make_shared<ReceiveUTXOCommand>(
                            walletId, ReceiveUTXOFields{.txid = txid,
                                                        .vout = 0,
                                                        .satoshis = amounts[i],
                                                        .scriptPubKey = lock.toHex(),
                                                        .address = address,
                                                        .blockHeight = bump.blockHeight(),
                                                        .confirmations = 1,
                                                        .initialStatus = UTXOStatus::available}));
    }
    idle();
    return txs;
  }

  void pay(PayInvoiceMessageFields fields) {
    coordinator->tell(std::make_shared<PayInvoiceMessage>(std::move(fields)), payer);
    idle();
  }

  std::vector<std::string> mailKinds(std::size_t from = 0) const {
    std::vector<std::string> out;
    for (std::size_t i = from; i < managerMail->size(); ++i) out.push_back((*managerMail)[i].what);
    return out;
  }
  bool logged(const std::string& fragment, Level level) const {
    for (const auto& r : capture.records()) {
      if (r.loggerName == "PaymentCoordinatorActor" && r.level == level &&
          r.message.find(fragment) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  static std::string mainAddressOf(std::uint32_t n) {
    return bsv::Address::p2pkh(qm::testing::RegtestChain::key(n).publicKeyHash, bsv::Network::mainnet).toString();
  }

  ReadModelBackEnd backEnd = ReadModelBackEnd::memory;
  // The read model of `backEnd`, read and written by the projection, the
  // wallet manager, the coordinator and the test.
  std::shared_ptr<ReadModelStorage> storage;
  qm::testing::RegtestChain chain;
  std::int64_t nextCoinbase = 1;
  std::optional<std::string> proofPathOverride;
  std::shared_ptr<std::vector<std::string>> arcMail = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::shared_ptr<const FeeRateQuote>> feeQuote =
      std::make_shared<std::shared_ptr<const FeeRateQuote>>(std::make_shared<FeeRateQuote>(kPaymentTestRate));
  std::shared_ptr<std::vector<ManagerMail>> managerMail = std::make_shared<std::vector<ManagerMail>>();
  using Intercept = std::function<bool(const WalletCommand&, const runtime::ActorRefPtr&)>;
  std::shared_ptr<Intercept> intercept = std::make_shared<Intercept>();
  std::shared_ptr<std::vector<PayerReply>> payerReplies = std::make_shared<std::vector<PayerReply>>();
  std::shared_ptr<runtime::LocalActorRef> arc, probe, payer, coordinator;
};

}  // namespace qm::wallet::testing
