#pragma once

// The coordinator over the real wallet and chain side, for tests of its
// transaction, receive, settlement and held-payment handling: the journal,
// the wallet projection over the in-memory read model, the wallet manager
// with real wallet aggregates, the real SPV actor checking packages that a
// regtest chain made (its headers stored in the read model), and the real
// ARC actor on the loopback processor. A tap in front of the SPV actor keeps
// what the coordinator hands it and passes everything on unchanged.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/hex.h"
#include "runtime/actor_test_util.h"
#include "testing/fake_arc_server.h"
#include "testing/regtest_chain.h"
#include "runtime/projection_actor.h"
#include "wallet/actors/actors_test_support.h"
#include "wallet/actors/invoice_coordinator_actor.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/chain/arc_actor.h"
#include "wallet/chain/arc_service.h"
#include "wallet/chain/spv_actor.h"
#include "wallet/chain/spv_messages.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/storage/projections/invoice_projection.h"

namespace qm::wallet::coordinator::testing {

using qm::testing::RegtestChain;

class CoordinatorChainTest : public wallet::testing::ActorsTest {
 protected:
  void SetUp() override {
    chain.mineBlocks(4);
    startProjection();
    startManager();
    ASSERT_TRUE(createWallet("w1"));
    ASSERT_TRUE(createWallet("w2"));
    startInvoiceCoordinator();
    auto manager = managerRef;
    auto model = readModel;
    auto invoices = invoiceCoordinatorRef;
    spv = run(system->spawn("spv-actor", [manager, model, invoices] {
      return std::make_shared<SPVActor>(SPVActorOptions{
          .walletManager = manager, .invoiceCoordinator = invoices, .storage = model, .network = "mainnet"});
    }));
    auto seen = toSpv;
    auto target = spv;
    spvTap = run(system->spawn("spv-tap", [seen, target] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [seen, target](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
            seen->push_back(m);
            target->tell(m, self.context().sender());
            return makeReadyFuture();
          });
    }));
    ArcServiceConfig arcConfig = ArcServiceConfig::custom(fake.baseUrl());
    const ARCActorOptions arcOptions{.config = arcConfig, .storage = readModel, .walletManager = managerRef};
    arc = run(system->spawn("arc-actor", [arcOptions] { return std::make_shared<ARCActor>(arcOptions); }));
  }

  void TearDown() override {
    subscription.reset();
    run(system->shutdown());
  }

  void startCoordinator(runtime::ActorRefPtr arcActor = nullptr, runtime::ActorRefPtr walletManager = nullptr) {
    WalletCoordinatorConfig config = baseConfig;
    config.walletManager = walletManager ? walletManager : managerRef;
    config.spvActor = baseConfig.spvActor ? baseConfig.spvActor : spvTap;
    config.arcActor = arcActor ? arcActor : arc;
    config.walletProjection = baseConfig.walletProjection ? baseConfig.walletProjection : projectionRef;
    config.storage = readModel;
    auto spawned = run(system->spawnAndGetActor<WalletCoordinatorActor>(
        WalletCoordinatorActor::kActorName, [config] { return std::make_shared<WalletCoordinatorActor>(config); }));
    coordinator = spawned.actor;
    coordinatorRef = spawned.ref;
    subscription.emplace(coordinator->events().listen([this](const CoordinatorEventPtr& e) { published.push_back(e); }));
    settle();
  }

  // Runs what is under way, loopback requests included, to its end.
  void settle() { loop->runUntilComplete(delay(Duration::milliseconds(1))); }

  // Sends the request and waits for its reply (at most `limit` of loop time).
  template <class R>
  std::shared_ptr<const R> answer(CoordinatorRequestPtr request, Duration limit = Duration::seconds(200)) {
    Future<CoordinatorEventPtr> reply = coordinator->awaitReply(request->requestId);
    coordinatorRef->tell(std::move(request));
    Future<CoordinatorEventPtr> bounded = timeout(reply, limit);
    CoordinatorEventPtr event;
    try {
      event = loop->runUntilComplete(bounded);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "no reply: " << errorText(e);
      return nullptr;
    }
    auto typed = std::dynamic_pointer_cast<const R>(event);
    EXPECT_NE(typed, nullptr) << (event ? event->toString() : "null");
    return typed;
  }

  // The coordinator started afterwards marks invoices through the real
  // invoice coordinator (which the SPV actor asks about invoices anyway).
  void startInvoices() { baseConfig.invoiceCoordinator = invoiceCoordinatorRef; }

  // The invoice projection and the real invoice coordinator.
  void startInvoiceCoordinator() {
    auto events = journal;
    auto invoiceSide = std::make_shared<InvoiceProjection>(readModel);
    invoiceProjectionRef = run(system->spawn("projection-invoice-projection", [invoiceSide, events] {
      return std::make_shared<runtime::ProjectionActor>(invoiceSide, events);
    }));
    InvoiceCoordinatorDependencies deps{.eventStore = journal,
                                        .invoiceProjection = invoiceProjectionRef,
                                        .readModel = readModel,
                                        .walletManager = managerRef};
    invoiceCoordinatorRef = run(system->spawn(InvoiceCoordinatorActor::kActorName, [deps] {
      return std::make_shared<InvoiceCoordinatorActor>(deps);
    }));
  }

  // An invoice of the wallet over `addresses` new addresses, created through
  // the coordinator; none when it failed.
  std::shared_ptr<const InvoiceCreatedEvent> createInvoice(const std::string& walletId, std::int64_t amount,
                                                           std::int64_t addresses) {
    auto created = answer<InvoiceCreatedEvent>(std::make_shared<CreateInvoiceCommand>(CreateInvoiceCommandFields{
        .walletId = walletId, .amount = BigInt(amount), .expiresInSeconds = 3600, .numberOfAddresses = addresses}));
    if (!created || !created->success) return nullptr;
    return created;
  }

  // A transaction paying each (address, satoshis) from a fresh coinbase
  // coin; mined when `mined`, and every header of the chain stored.
  bsv::Transaction payAll(const std::vector<std::pair<std::string, std::uint64_t>>& outputs, bool mined) {
    const auto coin = chain.coinbaseCoin(nextCoinbase++);
    std::vector<bsv::TxOutput> outs;
    for (const auto& [address, sats] : outputs) {
      outs.push_back(bsv::TxOutput{sats, bsv::Address::fromString(address).lockingScript()});
    }
    bsv::Transaction tx = chain.spend({coin}, RegtestChain::key(1), outs);
    if (mined) chain.mine();
    storeHeaders();
    return tx;
  }

  std::string addressOf(const std::string& walletId) {
    command(walletId, std::make_shared<wallet::GenerateAddressCommand>(walletId));
    auto generated = inbox.of<AddressGeneratedResponse>();
    EXPECT_FALSE(generated.empty());
    return generated.empty() ? "" : generated.back()->address;
  }

  // A transaction paying `sats` to `address` from a fresh coinbase coin;
  // mined (and its block's header stored) when `mined`.
  bsv::Transaction pay(const std::string& address, std::uint64_t sats, bool mined) {
    const auto coin = chain.coinbaseCoin(nextCoinbase++);
    bsv::Transaction tx = chain.spend({coin}, RegtestChain::key(1),
                                      {bsv::TxOutput{sats, bsv::Address::fromString(address).lockingScript()}});
    if (mined) chain.mine();
    storeHeaders();
    return tx;
  }
  void storeHeaders() {
    std::vector<HeaderAtHeight> rows;
    for (std::int64_t h = 0; h <= chain.tipHeight(); ++h) rows.emplace_back(chain.at(h).header, h);
    run(readModel->storeBlockHeadersBulk(rows));
  }

  // What the coordinator handed the SPV actor, one line each.
  std::vector<std::string> handedToSpv() const {
    std::vector<std::string> out;
    for (const auto& m : *toSpv) {
      if (const auto* r = dynamic_cast<const ReceiveTransactionMessage*>(m.get())) {
        out.push_back("receive " + r->requestId.value_or("-") + " " + r->walletId.value_or("-"));
      } else if (const auto* v = dynamic_cast<const ValidateBEEFMessage*>(m.get())) {
        out.push_back("validate " + v->validationId + " " + v->walletId);
      }
    }
    return out;
  }

  std::shared_ptr<runtime::LocalActorRef> silentActor(const std::string& name) {
    auto kept = silent;
    return run(system->spawn(name, [kept] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [kept](runtime::testing::ScriptedActor&, runtime::MessagePtr m) {
            kept->push_back(std::move(m));
            return makeReadyFuture();
          });
    }));
  }
  void restartCoordinator(runtime::ActorRefPtr arcActor, runtime::ActorRefPtr walletManager = nullptr) {
    subscription.reset();
    run(system->stop(coordinatorRef));
    idle();
    startCoordinator(std::move(arcActor), std::move(walletManager));
  }

  Type42Derivation foreignDerivation() const {
    return Type42Derivation(RegtestChain::key(7).publicKey.toHex(), "2-3241645161d8-test 1",
                            RegtestChain::key(8).publicKey.toHex());
  }

  // What the test sets before startCoordinator (the references the rig
  // fills are replaced).
  WalletCoordinatorConfig baseConfig;
  qm::testing::FakeArcServer fake;
  RegtestChain chain;
  std::int64_t nextCoinbase = 1;
  std::shared_ptr<std::vector<runtime::MessagePtr>> toSpv = std::make_shared<std::vector<runtime::MessagePtr>>();
  std::shared_ptr<runtime::LocalActorRef> spv, spvTap, arc;
  std::shared_ptr<runtime::LocalActorRef> invoiceProjectionRef, invoiceCoordinatorRef;
  std::shared_ptr<WalletCoordinatorActor> coordinator;
  std::shared_ptr<runtime::LocalActorRef> coordinatorRef;
  std::vector<CoordinatorEventPtr> published;
  // What the silent stand-ins were told.
  std::shared_ptr<std::vector<runtime::MessagePtr>> silent = std::make_shared<std::vector<runtime::MessagePtr>>();
  std::optional<StreamSubscription<CoordinatorEventPtr>> subscription;
};

}  // namespace qm::wallet::coordinator::testing
