// Coin selection over a large wallet: 100,000 coins from a fixed seed, one
// transaction in ten with several outputs. Beside it the raw work any
// selection must at least do: sort the same 100,000 values and sum them once
// in order. The figure that matters is the ratio of CPU times in one run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "wallet/actors/payment_selection.h"

namespace qm::wallet {
namespace payment_selection_bench_detail {

constexpr int kCoins = 100000;

std::string benchTxid(std::uint64_t n) {
  static const char* hex = "0123456789abcdef";
  std::string id(64, '0');
  std::mt19937_64 mix(n);
  for (char& c : id) c = hex[mix() % 16];
  return id;
}

const std::vector<BitcoinUtxo>& wallet() {
  static const std::vector<BitcoinUtxo> coins = [] {
    std::mt19937_64 gen(51);
    std::vector<BitcoinUtxo> out;
    out.reserve(kCoins);
    const std::string script = "76a914" + std::string(40, 'a') + "88ac";
    for (std::uint64_t tx = 0; static_cast<int>(out.size()) < kCoins; ++tx) {
      const std::string txid = benchTxid(tx);
      const int outputs = tx % 10 == 0 ? static_cast<int>(2 + gen() % 4) : 1;
      for (int vout = 0; vout < outputs && static_cast<int>(out.size()) < kCoins; ++vout) {
        BitcoinUtxo u;
        u.txid = txid;
        u.vout = vout;
        u.satoshis = static_cast<std::int64_t>(1000 + gen() % 10000000);
        u.scriptPubKey = script;
        out.push_back(std::move(u));
      }
    }
    return out;
  }();
  return coins;
}

BigInt total() {
  BigInt sum;
  for (const BitcoinUtxo& c : wallet()) sum += c.satoshis;
  return sum;
}

void BM_RawSortAndSum(benchmark::State& state) {
  std::vector<std::int64_t> values;
  for (const BitcoinUtxo& c : wallet()) values.push_back(c.satoshis.toInt64());
  for (auto _ : state) {
    std::vector<std::int64_t> copy = values;
    std::sort(copy.begin(), copy.end(), std::greater<>());
    std::int64_t sum = 0;
    for (std::int64_t v : copy) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCoins);
}
BENCHMARK(BM_RawSortAndSum)->Unit(benchmark::kMillisecond);

// Largest first for half of the wallet's value: thousands of coins chosen.
void BM_SelectForLargestFirst(benchmark::State& state) {
  const BigInt amount = total() / 2;
  const FeeRate rate{100, 1000};
  const std::vector<std::int64_t> lengths{25};
  std::size_t chosen = 0;
  for (auto _ : state) {
    auto selection = selectFor(wallet(), amount, lengths, rate, std::nullopt, nullptr);
    chosen = selection ? selection->indexes.size() : 0;
    benchmark::DoNotOptimize(selection);
  }
  state.counters["chosen"] = static_cast<double>(chosen);
  state.SetItemsProcessed(state.iterations() * kCoins);
}
BENCHMARK(BM_SelectForLargestFirst)->Unit(benchmark::kMillisecond);

// Spread with privacy options (three change parts, spread inputs, at most
// six inputs) for `amount`, from the same invoice's random source each time.
void runSpread(benchmark::State& state, const BigInt& amount) {
  const FeeRate rate{100, 1000};
  const std::vector<std::int64_t> lengths{25};
  const PaymentPrivacy privacy{.maxChangeParts = 3, .spreadInputs = true, .maxInputs = 6};
  std::size_t chosen = 0;
  for (auto _ : state) {
    crypto::SeededRandom random = seededRandom("inv-bench");
    auto selection = selectFor(wallet(), amount, lengths, rate, privacy, &random);
    chosen = selection ? selection->indexes.size() : 0;
    benchmark::DoNotOptimize(selection);
  }
  state.counters["chosen"] = static_cast<double>(chosen);
  state.SetItemsProcessed(state.iterations() * kCoins);
}

// Every coin is below the amount, so all of them are ordered by key, grouped
// and shuffled before six are tried.
void BM_SelectForSpread(benchmark::State& state) { runSpread(state, BigInt(20000000)); }
BENCHMARK(BM_SelectForSpread)->Unit(benchmark::kMillisecond);

// Spread that cannot cover within its inputs falls through largest smaller
// and smallest single coin to largest first: the most a private payment does.
void BM_SelectForSpreadFallingThrough(benchmark::State& state) { runSpread(state, BigInt(80000000)); }
BENCHMARK(BM_SelectForSpreadFallingThrough)->Unit(benchmark::kMillisecond);

}  // namespace payment_selection_bench_detail
}  // namespace qm::wallet
