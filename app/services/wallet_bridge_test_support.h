#pragma once

// The rig of the bridge and facade tests: a virtual user-interface loop, a
// FakeWalletWorker on a real worker thread, a temporary documents folder and
// a capture of the loop's log lines.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/services/settle_test_support.h"
#include "app/services/wallet_bridge_actor.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "platform/async/event_loop.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/logger.h"
#include "runtime/actor_system.h"
#include "testing/fake_wallet_worker.h"

namespace qm::app::testing {

// Lets everything in flight between the loop and the worker finish, moving
// the virtual clock by at most `span`.
inline void settle(EventLoop& loop, Duration span = Duration::milliseconds(200)) {
  settleUntil(loop, [] { return false; }, span);
}

// Collects every catalogue message the bridge tells its listener.
class CollectingWalletListener final : public runtime::Actor {
 public:
  explicit CollectingWalletListener(std::shared_ptr<std::vector<worker::WalletMessagePtr>> out)
      : out_(std::move(out)) {}
  Future<void> onMessage(runtime::MessagePtr message) override {
    if (auto m = std::dynamic_pointer_cast<const worker::WalletIsolateMessageBase>(message)) out_->push_back(m);
    return makeReadyFuture();
  }

 private:
  std::shared_ptr<std::vector<worker::WalletMessagePtr>> out_;
};

// The statuses among the collected messages, in order.
inline std::vector<std::string> statusesOf(const std::vector<worker::WalletMessagePtr>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    if (auto s = std::dynamic_pointer_cast<const worker::WalletStatusEvent>(m)) out.push_back(s->status);
  }
  return out;
}

// The map types a run of the fake worker received, from the n-th
// "InitializeWallet" (counted from 1) up to the next one.
inline std::vector<std::string> typesOfRun(const qm::testing::FakeWalletWorker& fake, int run) {
  std::vector<std::string> out;
  int seen = 0;
  for (const std::string& type : fake.receivedTypes()) {
    if (type == "InitializeWallet") ++seen;
    if (seen == run) out.push_back(type);
    if (seen > run) break;
  }
  return out;
}

inline std::int64_t fakeResidentMemory() { return 157286400; }  // 150 MB

// A bridge in an actor system of its own, on a virtual loop, over a fake worker.
struct BridgeRig {
  explicit BridgeRig(qm::testing::FakeWalletWorker::Options options = {})
      : loop(EventLoop::createVirtual()), fake(std::move(options)) {
    worker::registerTollamereV2MessageTypes();
    system = std::make_unique<runtime::LocalActorSystem>();
    runtime::ActorFactory listenerFactory = [out = heard]() -> std::shared_ptr<runtime::Actor> {
      return std::make_shared<CollectingWalletListener>(out);
    };
    listener = loop->runUntilComplete(system->spawn("wallet-event-listener", listenerFactory));
    WalletBridgeActor::Options bridgeOptions{walletWorkerLauncher(fake.entry()), fakeResidentMemory};
    runtime::ActorRefPtr listenerRef = listener;
    std::function<std::shared_ptr<WalletBridgeActor>()> bridgeFactory = [listenerRef, bridgeOptions] {
      return std::make_shared<WalletBridgeActor>(listenerRef, bridgeOptions);
    };
    auto spawned = loop->runUntilComplete(system->spawnAndGetActor<WalletBridgeActor>("wallet-bridge", bridgeFactory));
    bridge = spawned.actor;
    bridgeRef = spawned.ref;
  }

  ~BridgeRig() {
    if (system) {
      loop->runUntilComplete(system->shutdown());
      settle(*loop);
      system.reset();
    }
  }

  std::shared_ptr<const worker::InitializeWalletMessage> startMessage() {
    worker::InitializeWalletKeys keys;
    keys.dbDirectory = documents.path();
    keys.dbInstanceName = "ardentil_wallet_test";
    keys.networkType = "test";
    return std::make_shared<const worker::InitializeWalletMessage>(std::move(keys));
  }

  // Spawns the worker and waits for its "ready".
  void start() {
    bridgeRef->tell(std::make_shared<SpawnWalletIsolateCommand>(startMessage()));
    settleUntil(*loop, [&] { return readyCount() >= 1; });
  }

  int readyCount() const {
    int n = 0;
    for (const auto& s : statusesOf(*heard)) n += s == "ready" ? 1 : 0;
    return n;
  }

  std::filesystem::path exitLog() const { return std::filesystem::path(documents.path()) / kWalletExitLogName; }

  LogCapture logs;
  std::unique_ptr<EventLoop> loop;
  db::testing::TempDir documents;
  qm::testing::FakeWalletWorker fake;
  std::shared_ptr<std::vector<worker::WalletMessagePtr>> heard = std::make_shared<std::vector<worker::WalletMessagePtr>>();
  std::unique_ptr<runtime::LocalActorSystem> system;
  runtime::ActorRefPtr listener;
  std::shared_ptr<WalletBridgeActor> bridge;
  runtime::ActorRefPtr bridgeRef;
};

}  // namespace qm::app::testing
