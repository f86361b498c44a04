#pragma once

// A coordinator on a virtual-time loop for the coordinator's tests: an
// in-memory read model, a stream of applied events the test feeds, scripted
// partners, a stand-in for the handlers not built yet, and a listener that
// keeps every published event.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/broadcast.h"
#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "runtime/actor_system.h"
#include "runtime/actor_test_util.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/wallet_coordinator.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/storage/in_memory_wallet_storage.h"

namespace qm::wallet::coordinator::testing {

// The text of a failed future's error, "" when it did not fail.
template <class T>
std::string failureOf(const Future<T>& f) {
  if (!f.isCompleted() || !f.hasError()) return "";
  return errorText(f.error());
}

// The published events of class E, in order.
template <class E>
std::vector<std::shared_ptr<const E>> eventsOf(const std::vector<CoordinatorEventPtr>& events) {
  std::vector<std::shared_ptr<const E>> out;
  for (const auto& e : events) {
    if (auto typed = std::dynamic_pointer_cast<const E>(e)) out.push_back(std::move(typed));
  }
  return out;
}

class CoordinatorFixture : public ::testing::Test {
 protected:
  ~CoordinatorFixture() override {
    subscription.reset();
    system.reset();
  }

  // Spawns the coordinator with `config` (the read model and the applied
  // events filled in) and builds the facade.
  void start() {
    config.storage = storage;
    config.appliedEvents = applied.stream();
    if (!config.standIn) {
      config.standIn = [this](const CoordinatorRequestPtr& request) -> std::optional<Future<void>> {
        if (!standIn) return std::nullopt;
        return standIn(request);
      };
    }
    WalletCoordinatorConfig given = config;
    auto spawned = loop->runUntilComplete(system->spawnAndGetActor<WalletCoordinatorActor>(
        WalletCoordinatorActor::kActorName, [given] { return std::make_shared<WalletCoordinatorActor>(given); }));
    actor = spawned.actor;
    ref = spawned.ref;
    facade.emplace(ref, actor);
  }

  // Keeps every event published from now on in `published`.
  void listen() {
    subscription.emplace(actor->events().listen([this](const CoordinatorEventPtr& e) { published.push_back(e); }));
  }

  void idle() { loop->runUntilIdle(); }

  // A scripted partner that keeps every message it receives.
  std::shared_ptr<runtime::LocalActorRef> recordingPartner(const std::string& name,
                                                           std::shared_ptr<std::vector<runtime::MessagePtr>> into) {
    return loop->runUntilComplete(system->spawn(name, [into] {
      return std::make_shared<runtime::testing::ScriptedActor>([into](runtime::testing::ScriptedActor&, runtime::MessagePtr m) {
        into->push_back(std::move(m));
        return makeReadyFuture();
      });
    }));
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::unique_ptr<runtime::LocalActorSystem> system = std::make_unique<runtime::LocalActorSystem>();
  std::shared_ptr<InMemoryWalletStorage> storage = std::make_shared<InMemoryWalletStorage>();
  StreamController<runtime::EventPtr> applied;
  WalletCoordinatorConfig config;
  // What the handlers of later changes do in this test; none: not handled.
  std::function<std::optional<Future<void>>(const CoordinatorRequestPtr&)> standIn;

  std::shared_ptr<WalletCoordinatorActor> actor;
  std::shared_ptr<runtime::LocalActorRef> ref;
  std::optional<WalletCoordinator> facade;
  std::vector<CoordinatorEventPtr> published;
  std::optional<StreamSubscription<CoordinatorEventPtr>> subscription;
};

}  // namespace qm::wallet::coordinator::testing
