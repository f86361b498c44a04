#pragma once

// An actor system that keeps the future of the wallet manager it spawns, so
// that a fixture program can hand the manager the commands an import would
// (the wallet's root object gives it to nobody else).

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/async/future.h"
#include "runtime/actor_system.h"

namespace qm::testing {

class WatchedActorSystem final : public runtime::LocalActorSystem {
 public:
  Future<std::shared_ptr<runtime::LocalActorRef>> spawn(std::string id, runtime::ActorFactory factory,
                                                        std::optional<runtime::Pool> pool = std::nullopt) override {
    const bool manager = id == "wallet-manager";
    Future<std::shared_ptr<runtime::LocalActorRef>> spawned =
        runtime::LocalActorSystem::spawn(std::move(id), std::move(factory), std::move(pool));
    if (manager) walletManager = spawned;
    return spawned;
  }

  std::optional<Future<std::shared_ptr<runtime::LocalActorRef>>> walletManager;
};

}  // namespace qm::testing
