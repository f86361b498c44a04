// The wallet state's apply path beside the bare map it is built on: one event
// applied as toBuilder, putUtxo, build on a state of 100,000 coins, against a
// raw PersistentMap put of the same coins under the same keys. The ratio is
// what the builder, the balances and the state's fields cost per event.
// Also the restore of a 10,000-coin snapshot from its map form.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/value/persistent_map.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {
namespace {

constexpr std::size_t kCoins = 100000;
constexpr std::int64_t kSteps = 100000;

std::string txidOf(std::size_t i) {
  // 64 hex digits, as a real txid, so hashing and copying cost what they do in use.
  std::string txid(64, '0');
  std::string n = std::to_string(i * 2654435761u);
  txid.replace(64 - n.size(), n.size(), n);
  return txid;
}

BitcoinUtxo coinOf(std::size_t i, UTXOStatus status) {
  std::optional<std::int64_t> height;
  if (i % 3 != 0) height = 800000 + static_cast<std::int64_t>(i % 1000);
  return BitcoinUtxo::create({.txid = txidOf(i),
                              .vout = static_cast<std::int64_t>(i % 4),
                              .satoshis = static_cast<std::int64_t>(1000 + i),
                              .scriptPubKey = "76a914" + std::string(40, 'a') + "88ac",
                              .address = "1BitcoinEaterAddressDontSendf59kuE",
                              .derivationIndex = static_cast<std::int64_t>(i),
                              .blockHeight = height,
                              .status = status,
                              .createdAt = DateTime::fromMillisecondsSinceEpoch(1700000000000, true)});
}

struct Fixture {
  std::vector<std::string> keys;
  std::vector<BitcoinUtxo> initial;      // the coins of the state
  std::vector<BitcoinUtxo> replacement;  // the same keys in another status
  WalletState state = WalletState::empty("bench");

  explicit Fixture(std::size_t n) {
    keys.reserve(n);
    initial.reserve(n);
    replacement.reserve(n);
    const UTXOStatus next[] = {UTXOStatus::reserved, UTXOStatus::spent, UTXOStatus::available, UTXOStatus::pending};
    WalletStateBuilder b = state.toBuilder();
    for (std::size_t i = 0; i < n; ++i) {
      initial.push_back(coinOf(i, UTXOStatus::available));
      replacement.push_back(coinOf(i, next[i % 4]));
      keys.push_back(initial.back().key());
      b.putUtxo(keys.back(), initial.back());
    }
    state = std::move(b).build();
  }
};

const Fixture& fixture() {
  static const Fixture f(kCoins);
  return f;
}

// One applied event per iteration: toBuilder, putUtxo of a coin that
// replaces one in another status (so its balance moves), build.
void BM_WalletStatePutUtxoAndBuild(benchmark::State& state) {
  const Fixture& f = fixture();
  WalletState current = f.state;
  std::size_t i = 0;
  for (auto _ : state) {
    WalletStateBuilder b = current.toBuilder();
    b.putUtxo(f.keys[i], f.replacement[i]);
    b.version += 1;
    current = std::move(b).build();
    benchmark::DoNotOptimize(current);
    if (++i == f.keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["coins"] = static_cast<double>(current.utxos().length());
}
BENCHMARK(BM_WalletStatePutUtxoAndBuild)->Iterations(kSteps)->Unit(benchmark::kMicrosecond);

// The same puts straight into the bare map of coins.
void BM_RawPersistentMapPut(benchmark::State& state) {
  const Fixture& f = fixture();
  UtxoMap current = f.state.utxos();
  std::size_t i = 0;
  for (auto _ : state) {
    current = current.put(f.keys[i], f.replacement[i]);
    benchmark::DoNotOptimize(current);
    if (++i == f.keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPersistentMapPut)->Iterations(kSteps)->Unit(benchmark::kMicrosecond);

// Restoring a state from the map form of a 10,000-coin snapshot.
void BM_WalletStateFromMap(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  WalletStateBuilder b = WalletState::empty("bench").toBuilder();
  b.name = "Bench";
  b.isCreated = true;
  for (std::size_t i = 0; i < n; ++i) {
    BitcoinUtxo c = coinOf(i, i % 5 == 0 ? UTXOStatus::reserved : UTXOStatus::available);
    b.putUtxo(c.key(), c);
  }
  const Value snapshot = std::move(b).build().toMap();
  for (auto _ : state) {
    WalletState restored = WalletState::fromMap(snapshot);
    benchmark::DoNotOptimize(restored);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WalletStateFromMap)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::wallet
