// PersistentMap beside std::unordered_map (the mutable reference), and the
// flat map of Value beside PersistentMap for the small maps of map forms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/value/persistent_map.h"
#include "platform/value/value.h"

namespace qm {
namespace {

using Map = PersistentMap<std::string, std::int64_t>;

// Keys are distinct and the same on every run: i = 0, 1, 2 give walletKey0, walletKey7919,
// walletKey15838. Distinctness matters because the benchmarks report n items per pass, which holds
// only if n keys make n entries.
std::vector<std::string> makeKeys(std::size_t n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Appending (not "text" + string) keeps g++ 12's -Wrestrict quiet at -O3.
    std::string key = "walletKey";
    key += std::to_string(i * 7919);
    keys.push_back(std::move(key));
  }
  return keys;
}

// Takes the vector by value, so the caller's keys keep their insertion order and only the copy is
// permuted. The fixed seed gives repeated runs of one build the same probe order, which keeps
// their timings comparable.
std::vector<std::string> shuffled(std::vector<std::string> keys) {
  std::mt19937 rng(42);
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

// Stores each key's index as its value. Since put returns a new map and leaves its receiver as it
// was, the result has to be assigned back; without that, m would stay empty.
Map makeMap(const std::vector<std::string>& keys) {
  Map m;
  for (std::size_t i = 0; i < keys.size(); ++i) m = m.put(keys[i], static_cast<std::int64_t>(i));
  return m;
}

// --- put ---------------------------------------------------------------------

// Builds a map of n entries by n puts, each returning a new map.
void BM_PersistentPut(benchmark::State& state) {
  auto keys = makeKeys(static_cast<std::size_t>(state.range(0)));
  // The keys are made before this loop, so building strings is not timed. The map is local to the
  // body, so its destruction is part of each measured pass.
  for (auto _ : state) {
    Map m = makeMap(keys);
    // Marks the map as used, so that the compiler cannot drop the work that built it.
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Counterpart of BM_PersistentPut on the same keys and values. There is no reserve call, so the
// rehashing done as the table grows is included in the time.
void BM_UnorderedInsert(benchmark::State& state) {
  auto keys = makeKeys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::string, std::int64_t> m;
    for (std::size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], static_cast<std::int64_t>(i));
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One put of a new key into a map of n entries, keeping the old map: the
// persistent map copies a path; an unordered_map must be copied whole.
void BM_PersistentPutOneKeepOld(benchmark::State& state) {
  auto keys = makeKeys(static_cast<std::size_t>(state.range(0)));
  Map m = makeMap(keys);
  for (auto _ : state) {
    // The result goes into next and m is never reassigned, so every pass starts from the same n
    // entries. "newKey" is always an addition, because the keys from makeKeys all begin with
    // "walletKey".
    Map next = m.put("newKey", 1);
    benchmark::DoNotOptimize(next);
  }
  // One item per pass, not n: the rate counts single puts, whatever the size of the map.
  state.SetItemsProcessed(state.iterations());
}

void BM_UnorderedCopyInsertOne(benchmark::State& state) {
  auto keys = makeKeys(static_cast<std::size_t>(state.range(0)));
  std::unordered_map<std::string, std::int64_t> m;
  for (std::size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], static_cast<std::int64_t>(i));
  for (auto _ : state) {
    // The full copy belongs inside the loop, as it is the price of keeping m unchanged. It also
    // ensures that the emplace below adds an entry on each pass instead of finding one already
    // there.
    auto next = m;
    next.emplace("newKey", 1);
    benchmark::DoNotOptimize(next);
  }
  state.SetItemsProcessed(state.iterations());
}

// --- lookup ------------------------------------------------------------------

void BM_PersistentFind(benchmark::State& state) {
  auto keys = makeKeys(static_cast<std::size_t>(state.range(0)));
  Map m = makeMap(keys);
  auto probes = shuffled(keys);
  for (auto _ : state) {
    std::int64_t sum = 0;
    // The result of find is dereferenced without a check. That holds because probes is a
    // permutation of the keys put into m; a probe for an absent key would break it.
    for (const auto& k : probes) sum += *m.find(k);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedFind(benchmark::State& state) {
  auto keys = makeKeys(static_cast<std::size_t>(state.range(0)));
  std::unordered_map<std::string, std::int64_t> m;
  for (std::size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], static_cast<std::int64_t>(i));
  auto probes = shuffled(keys);
  for (auto _ : state) {
    std::int64_t sum = 0;
    // As in BM_PersistentFind, each probe is known to be present, so the iterator is never end().
    for (const auto& k : probes) sum += m.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// --- iteration ---------------------------------------------------------------

void BM_PersistentForEach(benchmark::State& state) {
  Map m = makeMap(makeKeys(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    std::int64_t sum = 0;
    // Adds up the values so that each visit has an effect. They are the indexes 0 to n-1, so n =
    // 10 gives 45.
    m.forEach([&sum](const std::string&, std::int64_t v) { sum += v; });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PersistentIterate(benchmark::State& state) {
  Map m = makeMap(makeKeys(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    std::int64_t sum = 0;
    // Walks the same map as BM_PersistentForEach but through its iterators, so the two timings
    // compare the two ways of visiting entries.
    for (auto [k, v] : m) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedIterate(benchmark::State& state) {
  auto keys = makeKeys(static_cast<std::size_t>(state.range(0)));
  std::unordered_map<std::string, std::int64_t> m;
  for (std::size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], static_cast<std::int64_t>(i));
  for (auto _ : state) {
    std::int64_t sum = 0;
    // Binds by const reference, so the string keys are not copied during the walk.
    for (const auto& [k, v] : m) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Each Arg is the n that the benchmark reads through state.range(0). Keep the sizes of paired
// benchmarks equal, or their results no longer line up.
BENCHMARK(BM_PersistentPut)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedInsert)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_PersistentPutOneKeepOld)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedCopyInsertOne)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_PersistentFind)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedFind)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_PersistentForEach)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_PersistentIterate)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedIterate)->Arg(10)->Arg(1000)->Arg(100000);

// --- map forms: Value's flat map beside a persistent map of Values -----------

std::vector<std::string> formKeys(std::size_t n) {
  static const char* names[] = {"type",      "messageId", "timestamp", "walletId",  "txid",
                                "amount",    "fee",       "status",    "address",   "index",
                                "network",   "createdAt", "updatedAt", "reason",    "eventId",
                                "sequence",  "aggregate", "version",   "payload",   "height",
                                "confirmed", "label",     "memo",      "outputs",   "inputs",
                                "rawTx",     "change",    "feeRate",   "lockTime",  "spent"};
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) {
    // The 30 here and in the next line must match the length of names; with a shorter list, this
    // would read past its end.
    std::string key = i < 30 ? names[i] : "k";
    if (i >= 30) key += std::to_string(i);
    keys.push_back(std::move(key));
  }
  return keys;
}

void BM_ValueMapBuild(benchmark::State& state) {
  auto keys = formKeys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // A fresh builder is needed on each pass, since buildValue below is called on it as an rvalue
    // and it is not used again.
    ValueMapBuilder b;
    for (std::size_t i = 0; i < keys.size(); ++i) b.set(keys[i], static_cast<std::int64_t>(i));
    Value v = std::move(b).buildValue();
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PersistentValueMapBuild(benchmark::State& state) {
  auto keys = formKeys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    PersistentMap<std::string, Value> m;
    // The same keys and integers as in BM_ValueMapBuild, but each put yields a complete map, where
    // the builder yields one Value at the end.
    for (std::size_t i = 0; i < keys.size(); ++i) m = m.put(keys[i], static_cast<std::int64_t>(i));
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ValueMapFind(benchmark::State& state) {
  auto keys = formKeys(static_cast<std::size_t>(state.range(0)));
  ValueMapBuilder b;
  for (std::size_t i = 0; i < keys.size(); ++i) b.set(keys[i], static_cast<std::int64_t>(i));
  Value v = std::move(b).buildValue();
  auto probes = shuffled(keys);
  for (auto _ : state) {
    std::int64_t sum = 0;
    // Looks up the key and reads the integer in one call. BM_PersistentValueMapFind does this in
    // two steps, find and then asInt, so both timings include getting the integer out of a Value.
    for (const auto& k : probes) sum += v.requireInt(k);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PersistentValueMapFind(benchmark::State& state) {
  auto keys = formKeys(static_cast<std::size_t>(state.range(0)));
  // Built once before the timed loop, so only the lookups and the sum are measured.
  PersistentMap<std::string, Value> m;
  for (std::size_t i = 0; i < keys.size(); ++i) m = m.put(keys[i], static_cast<std::int64_t>(i));
  auto probes = shuffled(keys);
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const auto& k : probes) sum += m.find(k)->asInt();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Both sizes stay within the 30 listed names, so the numbered keys of formKeys do not occur in
// these runs.
BENCHMARK(BM_ValueMapBuild)->Arg(10)->Arg(30);
BENCHMARK(BM_PersistentValueMapBuild)->Arg(10)->Arg(30);
BENCHMARK(BM_ValueMapFind)->Arg(10)->Arg(30);
BENCHMARK(BM_PersistentValueMapFind)->Arg(10)->Arg(30);

}  // namespace
}  // namespace qm
