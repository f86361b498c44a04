// Throughput of the actor system on one loop: tells between two actors, tells
// bouncing back and forth, and ask round trips.

#include <benchmark/benchmark.h>

#include <memory>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "runtime/actor_system.h"
#include "runtime/message_family.h"

namespace qm::runtime {
namespace {

class Count final : public MessageOf<Count> {
 public:
  explicit Count(int n) : n(n) {}
  int n;
};

class Answer final : public ReplyOf<Answer> {};

// Counts what it gets; completes `done` at `expected` messages.
class Sink : public Actor {
 public:
  Future<void> onMessage(MessagePtr) override {
    if (++received == expected) done.complete();
    return makeReadyFuture();
  }
  int received = 0;
  int expected = 0;
  Completer<void> done;
};

// On Count(n), tells the sink n messages.
class Source : public Actor {
 public:
  explicit Source(std::shared_ptr<LocalActorRef> sink) : sink_(std::move(sink)) {}
  Future<void> onMessage(MessagePtr message) override {
    const int n = static_cast<const Count&>(*message).n;
    auto payload = std::make_shared<Count>(0);
    for (int i = 0; i < n; ++i) sink_->tell(payload, context().self());
    return makeReadyFuture();
  }

 private:
  std::shared_ptr<LocalActorRef> sink_;
};

void BM_TellBetweenTwoActors(benchmark::State& state) {
  EventLoop loop;
  LocalActorSystem system;
  const int burst = static_cast<int>(state.range(0));
  auto sink = loop.runUntilComplete(system.spawnAndGetActor<Sink>("sink", [] { return std::make_shared<Sink>(); }));
  auto source = loop.runUntilComplete(system.spawn("source", [ref = sink.ref] { return std::make_shared<Source>(ref); }));
  auto go = std::make_shared<Count>(burst);
  for (auto _ : state) {
    sink.actor->received = 0;
    sink.actor->expected = burst;
    sink.actor->done = Completer<void>();
    source->tell(go);
    loop.runUntilComplete(sink.actor->done.future());
  }
  state.SetItemsProcessed(state.iterations() * burst);
  loop.runUntilComplete(system.shutdown());
}
BENCHMARK(BM_TellBetweenTwoActors)->Arg(1000)->Arg(100000);

// Two actors that tell each other a counter until it runs out: every message
// waits for the previous one, so this measures one trip through the pump.
class Bouncer : public Actor {
 public:
  Future<void> onMessage(MessagePtr message) override {
    const int left = static_cast<const Count&>(*message).n;
    if (left == 0) {
      done.complete();
    } else {
      peer->tell(std::make_shared<Count>(left - 1), context().self());
    }
    return makeReadyFuture();
  }
  std::shared_ptr<LocalActorRef> peer;
  Completer<void> done;
};

void BM_TellPingPong(benchmark::State& state) {
  EventLoop loop;
  LocalActorSystem system;
  const int trips = static_cast<int>(state.range(0));
  auto a = loop.runUntilComplete(system.spawnAndGetActor<Bouncer>("a", [] { return std::make_shared<Bouncer>(); }));
  auto b = loop.runUntilComplete(system.spawnAndGetActor<Bouncer>("b", [] { return std::make_shared<Bouncer>(); }));
  a.actor->peer = b.ref;
  b.actor->peer = a.ref;
  for (auto _ : state) {
    a.actor->done = Completer<void>();
    b.actor->done = Completer<void>();
    a.ref->tell(std::make_shared<Count>(trips));
    loop.runUntilComplete(firstOf(std::vector<Future<void>>{a.actor->done.future(), b.actor->done.future()}));
  }
  state.SetItemsProcessed(state.iterations() * (trips + 1));
  loop.runUntilComplete(system.shutdown());
}
BENCHMARK(BM_TellPingPong)->Arg(100000);

class Echo : public Actor {
 public:
  Future<void> onMessage(MessagePtr) override {
    context().sender()->tell(answer_);
    return makeReadyFuture();
  }

 private:
  MessagePtr answer_ = std::make_shared<Answer>();
};

Future<int> askMany(std::shared_ptr<LocalActorRef> echo, int n) {
  auto question = std::make_shared<Count>(0);
  int answered = 0;
  for (int i = 0; i < n; ++i) {
    auto answer = co_await echo->ask<Answer>(question, Duration::seconds(5));
    if (answer) ++answered;
  }
  co_return answered;
}

void BM_AskRoundTrip(benchmark::State& state) {
  EventLoop loop;
  LocalActorSystem system;
  const int n = static_cast<int>(state.range(0));
  auto echo = loop.runUntilComplete(system.spawn("echo", [] { return std::make_shared<Echo>(); }));
  for (auto _ : state) {
    benchmark::DoNotOptimize(loop.runUntilComplete(askMany(echo, n)));
  }
  state.SetItemsProcessed(state.iterations() * n);
  loop.runUntilComplete(system.shutdown());
}
BENCHMARK(BM_AskRoundTrip)->Arg(10000);

}  // namespace
}  // namespace qm::runtime
