// The cost of a message crossing between the loops, paid twice per crossing
// (toJson on the sending side, WalletMessageRegistry::fromJson on the
// receiving one), beside the raw work on the same maps: building each map
// with ValueMapBuilder and copying its values out again. The mix is a
// "BalanceUpdated", a "QueryResponse" answering "GetTransactions" with 50
// rows, and an "ImportTransaction" with a 10 KB BEEF.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "app/wallet_worker/wallet_message_registry.h"
#include "platform/async/event_loop.h"

namespace qm::app::worker {
namespace {

ValueMap catalogueBenchRows() {
  ValueList rows;
  for (int i = 0; i < 50; ++i) {
    rows.push_back(Value::map({{"txid", std::string(64, 'a' + i % 6)},
                               {"amount", std::to_string(1000 * i)},
                               {"isIncoming", i % 2 == 0},
                               {"timestamp", "2026-03-04T05:06:07.123"},
                               {"confirmations", i}}));
  }
  return Value::map({{"transactions", Value(std::move(rows))}}).asMap();
}

std::vector<WalletMessagePtr> catalogueBenchMix() {
  return {
      std::make_shared<BalanceUpdatedEvent>(BalanceUpdatedKeys{.walletId = "0d1e2f3a-4b5c-4d6e-8f90-a1b2c3d4e5f6",
                                                               .confirmedBalance = "123456789",
                                                               .unconfirmedBalance = "1000",
                                                               .totalBalance = "123457789"}),
      std::make_shared<QueryResponseEvent>(
          QueryResponseKeys{.queryId = "1767225600123_40917", .success = true, .data = catalogueBenchRows()}),
      std::make_shared<ImportTransactionCommand>(ImportTransactionKeys{.walletId = "0d1e2f3a-4b5c-4d6e-8f90-a1b2c3d4e5f6",
                                                                       .transactionId = "tx-1",
                                                                       .beef = Bytes(10 * 1024, 0xbe),
                                                                       .fromCounterparty = "12D3KooW"}),
  };
}

void BM_CatalogueToJsonFromJson(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  registerTollamereV2MessageTypes();
  const auto mix = catalogueBenchMix();
  for (auto _ : state) {
    for (const WalletMessagePtr& message : mix) {
      WalletMessagePtr read = WalletMessageRegistry::fromJson(message->toJson());
      benchmark::DoNotOptimize(read);
    }
  }
}
BENCHMARK(BM_CatalogueToJsonFromJson);

// The same maps built key by key and their values copied out again, with no
// message object, no rule and no registry.
void BM_CatalogueRawMaps(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  const auto mix = catalogueBenchMix();
  std::vector<ValueMap> maps;
  for (const auto& message : mix) maps.push_back(message->toJson());
  for (auto _ : state) {
    for (const ValueMap& map : maps) {
      ValueMapBuilder built;
      for (const auto& [k, v] : map) built.set(k, v);
      ValueMap copy = std::move(built).build();
      std::vector<Value> out;
      out.reserve(copy.size());
      for (const auto& [k, v] : copy) {
        if (v.isText()) {
          out.emplace_back(std::string(v.asText()));
        } else if (v.isBytes()) {
          out.emplace_back(Bytes(v.asBytes()));
        } else {
          out.push_back(v);
        }
      }
      benchmark::DoNotOptimize(out);
    }
  }
}
BENCHMARK(BM_CatalogueRawMaps);

}  // namespace
}  // namespace qm::app::worker
