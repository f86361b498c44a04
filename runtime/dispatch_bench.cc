// Dispatch of one message through a MessageTable of 200 declared classes,
// beside one virtual call on the same kind of message (what a receiver that
// knew the class already would pay) and beside the chain of dynamic_casts the
// table replaces.
//
// Each run walks a ring of messages of all 200 classes, so the lookup is not
// helped by predicting one class; "/1" runs use one class only.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/message_dispatch.h"
#include "runtime/message_family.h"

namespace qm::runtime {
namespace {

constexpr int kTypes = 200;

// The baseline's own base: the same message with a virtual handler.
class Countable : public Message {
 public:
  virtual std::int64_t count(std::int64_t& total) const = 0;
};

template <int N>
class Numbered final : public MessageOf<Numbered<N>, Countable> {
 public:
  std::int64_t count(std::int64_t& total) const override { return total += N; }
};

struct Receiver {
  std::int64_t total = 0;
  template <int N>
  std::int64_t on(const Numbered<N>&) {
    return total += N;
  }
};

using Table = MessageTable<std::int64_t(Receiver&)>;

template <int... N>
Table makeTable(std::integer_sequence<int, N...>) {
  Table table(UnknownMessage::ignored);
  (table.on<Numbered<N>>(&Receiver::on<N>), ...);
  return table;
}

template <int... N>
std::vector<std::shared_ptr<const Countable>> makeRing(std::integer_sequence<int, N...>) {
  return {std::make_shared<Numbered<N>>()...};
}

// The replaced idiom: try each class in turn.
template <int... N>
std::int64_t castChain(Receiver& receiver, const Message& m, std::integer_sequence<int, N...>) {
  std::int64_t result = 0;
  (void)((dynamic_cast<const Numbered<N>*>(&m) != nullptr ? (result = receiver.on(static_cast<const Numbered<N>&>(m)), true)
                                                         : false) ||
         ...);
  return result;
}

using Types = std::make_integer_sequence<int, kTypes>;

std::vector<std::shared_ptr<const Countable>> ringOf(std::int64_t classes) {
  auto all = makeRing(Types{});
  if (classes == 1) return {all[kTypes / 2]};
  return all;
}

void BM_TableDispatch200(benchmark::State& state) {
  static const Table table = makeTable(Types{});
  const auto ring = ringOf(state.range(0));
  Receiver receiver;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.dispatch(receiver, *ring[i]));
    if (++i == ring.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TableDispatch200)->Arg(1)->Arg(kTypes);

void BM_VirtualCall(benchmark::State& state) {
  const auto ring = ringOf(state.range(0));
  std::int64_t total = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ring[i]->count(total));
    if (++i == ring.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VirtualCall)->Arg(1)->Arg(kTypes);

void BM_DynamicCastChain200(benchmark::State& state) {
  const auto ring = ringOf(state.range(0));
  Receiver receiver;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(castChain(receiver, *ring[i], Types{}));
    if (++i == ring.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DynamicCastChain200)->Arg(1)->Arg(kTypes);

}  // namespace
}  // namespace qm::runtime
