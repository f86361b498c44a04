// Requests per second through the coordinator's facade: a header-status ask
// travels facade -> coordinator -> header sync (an ask of its own) and back,
// and its reply is published on the event stream with one listener. Beside
// it, the runtime's raw ask round trip between two actors on the same loop,
// so the figure that matters is the ratio of the two in one run.

#include <benchmark/benchmark.h>

#include <memory>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "runtime/actor_system.h"
#include "runtime/message_family.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/wallet_coordinator.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/chain/header_sync_messages.h"
#include "wallet/storage/in_memory_wallet_storage.h"

namespace qm::wallet::coordinator {
namespace {

class BenchQuestion final : public runtime::MessageOf<BenchQuestion> {};
class BenchAnswer final : public runtime::ReplyOf<BenchAnswer> {};

class BenchEcho : public runtime::Actor {
 public:
  Future<void> onMessage(runtime::MessagePtr) override {
    context().sender()->tell(answer_);
    return makeReadyFuture();
  }

 private:
  runtime::MessagePtr answer_ = std::make_shared<BenchAnswer>();
};

Future<int> rawAsks(std::shared_ptr<runtime::LocalActorRef> echo, int n) {
  auto question = std::make_shared<BenchQuestion>();
  int answered = 0;
  for (int i = 0; i < n; ++i) {
    auto answer = co_await echo->ask<BenchAnswer>(question, Duration::seconds(5));
    if (answer) ++answered;
  }
  co_return answered;
}

void BM_RawAskRoundTrip(benchmark::State& state) {
  EventLoop loop;
  runtime::LocalActorSystem system;
  const int n = static_cast<int>(state.range(0));
  auto echo = loop.runUntilComplete(system.spawn("echo", [] { return std::make_shared<BenchEcho>(); }));
  for (auto _ : state) {
    benchmark::DoNotOptimize(loop.runUntilComplete(rawAsks(echo, n)));
  }
  state.SetItemsProcessed(state.iterations() * n);
  loop.runUntilComplete(system.shutdown());
}
BENCHMARK(BM_RawAskRoundTrip)->Arg(10000);

// Answers every status request with a fixed chain height.
class BenchHeaderSync : public runtime::Actor {
 public:
  Future<void> onMessage(runtime::MessagePtr message) override {
    if (auto request = std::dynamic_pointer_cast<const RequestHeaderSyncMessage>(message)) {
      context().sender()->tell(std::make_shared<HeaderSyncStatusMessage>(request->fromHeight, 870000));
    }
    return makeReadyFuture();
  }
};

Future<int> statusAsks(WalletCoordinator facade, int n) {
  int answered = 0;
  for (int i = 0; i < n; ++i) {
    auto query = std::make_shared<const GetHeaderSyncStatusQuery>();
    auto answer = co_await facade.ask<HeaderSyncStatusResponse>(query);
    if (answer->status.height == 870000) ++answered;
  }
  co_return answered;
}

void BM_CoordinatorAskHeaderSyncStatus(benchmark::State& state) {
  EventLoop loop;
  runtime::LocalActorSystem system;
  const int n = static_cast<int>(state.range(0));
  WalletCoordinatorConfig config;
  config.storage = std::make_shared<InMemoryWalletStorage>();
  config.headerSync =
      loop.runUntilComplete(system.spawn("header-sync", [] { return std::make_shared<BenchHeaderSync>(); }));
  auto spawned = loop.runUntilComplete(system.spawnAndGetActor<WalletCoordinatorActor>(
      WalletCoordinatorActor::kActorName, [config] { return std::make_shared<WalletCoordinatorActor>(config); }));
  std::int64_t published = 0;
  auto listener = spawned.actor->events().listen([&published](const CoordinatorEventPtr&) { ++published; });
  const WalletCoordinator facade(spawned.ref, spawned.actor);
  loop.runUntilIdle();
  for (auto _ : state) {
    benchmark::DoNotOptimize(loop.runUntilComplete(statusAsks(facade, n)));
  }
  loop.runUntilIdle();
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["published"] = static_cast<double>(published);
  listener.cancel();
  loop.runUntilComplete(system.shutdown());
}
BENCHMARK(BM_CoordinatorAskHeaderSyncStatus)->Arg(10000);

}  // namespace
}  // namespace qm::wallet::coordinator
