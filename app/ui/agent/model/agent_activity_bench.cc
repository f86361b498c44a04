// The agent activity screen's derivation of everything it shows from 1,000
// loaded calls (the in-scope calls, the feed with grouped reads, the title
// and second line of every entry, the spend card and the detail), beside
// the load it does before it, the call log's recent(1000) on a configuration
// database in a temporary folder, in the same run. The derivation runs at
// every agent call while the screen is open; the aim is a ratio of the two
// of at most 1.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/agent/agent_call_log.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/models/app_db_test_support.h"
#include "app/models/db_schemas.h"
#include "app/services/wallet_policy_service.h"
#include "app/ui/agent/model/agent_activity_demo.h"
#include "app/ui/agent/model/agent_activity_screen.h"

namespace qm::ui {
namespace agent_activity_bench {

constexpr int kCalls = 1000;

struct Fixture : app::testing::AppDbFixture {
  Fixture() : configDb(open("ardentil_config", app::configSchemas())) {
    app::agent::AgentCallLog log(configDb);
    for (const app::AgentCall& call : demo::agentActivityBulk(now, kCalls)) loop().runUntilComplete(log.add(call));
    loop().runUntilComplete(app::WalletPolicyService(configDb).save(demo::agentActivityPolicy()));
    AgentActivityScreen::Deps deps;
    auto db = configDb;
    deps.configDb = [db] { return db; };
    deps.formats = [] { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); };
    deps.now = [this] { return now; };
    AgentActivityScreen::Config config;
    config.walletId = demo::kAgentWalletId;
    screen = std::make_unique<AgentActivityScreen>(std::move(config), std::move(deps), life.ref());
    loop().runUntilComplete(screen->load());
  }

  std::shared_ptr<db::Database> configDb;
  DateTime now = DateTime::local(2026, 3, 5, 18, 0);
  Lifetime life;
  std::unique_ptr<AgentActivityScreen> screen;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The raw load the screen does before it derives.
void CallLogRecent1000(benchmark::State& state) {
  Fixture& f = fixture();
  app::agent::AgentCallLog log(f.configDb);
  std::size_t calls = 0;
  for (auto _ : state) {
    const std::vector<app::AgentCall> read = f.loop().runUntilComplete(log.recent(kCalls, std::nullopt));
    calls += read.size();
    benchmark::DoNotOptimize(read.data());
  }
  state.counters["calls"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}
BENCHMARK(CallLogRecent1000)->Unit(benchmark::kMicrosecond);

// Everything the screen shows, from the loaded calls.
void ActivityDerivation(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t rows = 0;
  for (auto _ : state) {
    const AgentActivityView view = f.screen->viewAt(f.now, true);
    rows += view.rows.size();
    benchmark::DoNotOptimize(view.rows.data());
  }
  state.counters["calls"] = static_cast<double>(f.screen->calls().size());
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(ActivityDerivation)->Unit(benchmark::kMicrosecond);

// The same with each read shown on its own (the most rows).
void ActivityDerivationEachRead(benchmark::State& state) {
  Fixture& f = fixture();
  f.screen->setShowEachRead(true);
  for (auto _ : state) {
    const AgentActivityView view = f.screen->viewAt(f.now, true);
    benchmark::DoNotOptimize(view.rows.data());
  }
  f.screen->setShowEachRead(false);
}
BENCHMARK(ActivityDerivationEachRead)->Unit(benchmark::kMicrosecond);

}  // namespace agent_activity_bench
}  // namespace qm::ui
