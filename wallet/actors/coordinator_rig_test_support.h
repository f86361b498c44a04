#pragma once

// The coordinator over the real wallet side, for tests of its handlers: the
// rig of actors_test_support.h (journal, wallet projection over the
// in-memory read model, wallet manager with real aggregates) with the
// coordinator spawned on top. Between the coordinator and the manager sits a
// tap that records every message the coordinator sends the manager and
// passes it on, unless the test's `managerScript` answers it in the
// manager's place. Every event the coordinator publishes is kept in
// `published`.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/actor_test_util.h"
#include "wallet/actors/actors_test_support.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/wallet_coordinator.h"
#include "wallet/actors/wallet_coordinator_actor.h"

namespace qm::wallet::testing {

class CoordinatorRig : public ActorsTest {
 protected:
  // What the tap does with a message in the manager's place: none passes it
  // on, null swallows it, a message is the answer.
  using ManagerScript = std::function<std::optional<runtime::MessagePtr>(const runtime::MessagePtr&)>;

  ~CoordinatorRig() override { eventsSubscription.reset(); }

  // Starts the projection, the manager, the tap and the coordinator (with
  // `config` as the test left it) and listens to the coordinator's events.
  void startCoordinator() {
    startProjection();
    startManager();
    std::shared_ptr<runtime::LocalActorRef> real = managerRef;
    auto sent = toManager;
    auto script = std::make_shared<ManagerScript>();
    managerScriptHolder = script;
    tapRef = run(system->spawn("wallet-manager-tap", [real, sent, script] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [real, sent, script](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
            sent->push_back(m);
            runtime::ActorRefPtr asker = self.context().sender();
            if (*script) {
              if (std::optional<runtime::MessagePtr> answer = (*script)(m)) {
                if (asker && *answer) asker->tell(std::move(*answer));
                return makeReadyFuture();
              }
            }
            real->tell(std::move(m), std::move(asker));
            return makeReadyFuture();
          });
    }));
    config.walletManager = tapRef;
    config.walletProjection = projectionRef;
    config.storage = readModel;
    config.standIn = [this](const coordinator::CoordinatorRequestPtr& r) -> std::optional<Future<void>> {
      if (!standIn) return std::nullopt;
      return standIn(r);
    };
    coordinator::WalletCoordinatorConfig given = config;
    auto spawned = run(system->spawnAndGetActor<coordinator::WalletCoordinatorActor>(
        coordinator::WalletCoordinatorActor::kActorName,
        [given] { return std::make_shared<coordinator::WalletCoordinatorActor>(given); }));
    coordinatorActor = spawned.actor;
    coordinatorRef = spawned.ref;
    facade.emplace(coordinatorRef, coordinatorActor);
    eventsSubscription.emplace(coordinatorActor->events().listen(
        [this](const coordinator::CoordinatorEventPtr& e) { published.push_back(e); }));
    idle();
  }

  // Lets `script` handle the messages to the manager from now on (see
  // ManagerScript). Set after startCoordinator.
  void scriptManager(ManagerScript script) {
    *managerScriptHolder = std::move(script);
  }

  // Sends the request and runs until idle.
  void send(const coordinator::CoordinatorRequestPtr& request) {
    facade->tell(request);
    idle();
  }

  // The published replies to `requestId`, in order.
  std::vector<std::shared_ptr<const coordinator::CoordinatorReply>> repliesTo(const std::string& requestId) const {
    std::vector<std::shared_ptr<const coordinator::CoordinatorReply>> out;
    for (const auto& e : published) {
      auto reply = std::dynamic_pointer_cast<const coordinator::CoordinatorReply>(e);
      if (reply && reply->requestId == requestId) out.push_back(std::move(reply));
    }
    return out;
  }

  // The messages the coordinator sent the manager about the wallet.
  std::vector<runtime::MessagePtr> sentAbout(const std::string& walletId) const {
    std::vector<runtime::MessagePtr> out;
    for (const auto& m : *toManager) {
      if (const auto* c = dynamic_cast<const WalletCommandMessage*>(m.get()); c && c->walletId == walletId) {
        out.push_back(m);
      } else if (const auto* w = dynamic_cast<const CreateWalletMessage*>(m.get()); w && w->walletId == walletId) {
        out.push_back(m);
      }
    }
    return out;
  }

  // Creates the wallet from the test phrase through the coordinator.
  void createThroughCoordinator(const std::string& walletId) {
    ValueMapBuilder builder;
    builder.set("network", "mainnet");
    ValueMap metadata = std::move(builder).build();
    auto create = std::make_shared<coordinator::CreateWalletCommand>(coordinator::CreateWalletCommandFields{
        .walletId = walletId,
        .walletName = "Wallet " + walletId,
        .mnemonic = coordinator::secretText(std::string(kTestPhrase)),
        .walletMetadata = metadata});
    send(create);
    auto replies = repliesTo(create->requestId);
    ASSERT_EQ(replies.size(), 1u) << walletId;
    ASSERT_EQ(replies[0]->failure(), std::nullopt) << walletId;
  }

  coordinator::WalletCoordinatorConfig config;
  // What the test does in place of a handler; none: the handler runs.
  std::function<std::optional<Future<void>>(const coordinator::CoordinatorRequestPtr&)> standIn;
  std::shared_ptr<std::vector<runtime::MessagePtr>> toManager = std::make_shared<std::vector<runtime::MessagePtr>>();
  std::shared_ptr<ManagerScript> managerScriptHolder;
  std::shared_ptr<runtime::LocalActorRef> tapRef;
  std::shared_ptr<coordinator::WalletCoordinatorActor> coordinatorActor;
  std::shared_ptr<runtime::LocalActorRef> coordinatorRef;
  std::optional<coordinator::WalletCoordinator> facade;
  std::vector<coordinator::CoordinatorEventPtr> published;
  std::optional<StreamSubscription<coordinator::CoordinatorEventPtr>> eventsSubscription;
};

}  // namespace qm::wallet::testing
