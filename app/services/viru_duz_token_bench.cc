// Reading 1,000 received payment tokens (the token reader, then the payment
// check of its atomic BEEF against the payee's address), each carrying a
// two-input atomic BEEF as its byte array, beside the raw work under it:
// the bare JSON parse of the same texts and the bare atomic BEEF read of
// the same bytes. The figure is ViruDuzTokens / (BareJson + BareBeef), or
// ViruDuzTokens / BareJsonThenBeef, measured in one run.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/services/viru_duz_test_support.h"
#include "app/services/viru_duz_token.h"
#include "platform/value/json.h"
#include "wallet/model/brc95.h"

namespace qm::app {
namespace {

constexpr int kTokens = 1000;
const std::string kSender = "02" + std::string(64, 'c');

struct Received {
  std::vector<std::string> texts;
  std::vector<std::vector<std::uint8_t>> packages;
  std::vector<std::string> addresses;

  Received() {
    for (int i = 0; i < kTokens; ++i) {
      const auto paid = test::paymentPackage(1000 + i, static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(i >> 8));
      const ViruDuzToken token(std::string(44, 'p'), std::string(44, 's'), paid.atomic, 1000 + i, 0, "lunch");
      texts.push_back(token.toJson());
      packages.push_back(paid.atomic);
      addresses.push_back(paid.address);
    }
  }
};

const Received& received() {
  static const Received r;
  return r;
}

void ViruDuzTokens(benchmark::State& state) {
  const Received& r = received();
  for (auto _ : state) {
    for (int i = 0; i < kTokens; ++i) {
      const auto token = ViruDuzToken::parse(r.texts[i], kSender);
      benchmark::DoNotOptimize(ViruDuzPayment::check(*token, r.addresses[i]));
    }
  }
  state.SetItemsProcessed(state.iterations() * kTokens);
}

void BareJson(benchmark::State& state) {
  const Received& r = received();
  for (auto _ : state) {
    for (int i = 0; i < kTokens; ++i) benchmark::DoNotOptimize(jsonDecode(r.texts[i]));
  }
  state.SetItemsProcessed(state.iterations() * kTokens);
}

void BareBeef(benchmark::State& state) {
  const Received& r = received();
  for (auto _ : state) {
    for (int i = 0; i < kTokens; ++i) benchmark::DoNotOptimize(wallet::Brc95::read(r.packages[i]));
  }
  state.SetItemsProcessed(state.iterations() * kTokens);
}

void BareJsonThenBeef(benchmark::State& state) {
  const Received& r = received();
  for (auto _ : state) {
    for (int i = 0; i < kTokens; ++i) {
      benchmark::DoNotOptimize(jsonDecode(r.texts[i]));
      benchmark::DoNotOptimize(wallet::Brc95::read(r.packages[i]));
    }
  }
  state.SetItemsProcessed(state.iterations() * kTokens);
}

BENCHMARK(ViruDuzTokens)->Unit(benchmark::kMillisecond);
BENCHMARK(BareJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BareBeef)->Unit(benchmark::kMillisecond);
BENCHMARK(BareJsonThenBeef)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::app
