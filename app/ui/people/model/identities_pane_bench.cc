// The identities pane with 100 identities: its summaries loaded from the
// configuration database and its rows built, beside a bare read of the same
// summaries from the same database, in the same run. The ratio of the two
// is the figure that matters (aim: within 1.3 times).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/models/db_service_test_support.h"
#include "app/models/identity_profile_summary.h"
#include "app/services/user_profile_service.h"
#include "app/ui/people/model/identities_pane_model.h"

namespace qm::ui {
namespace identities_pane_bench {

constexpr int kIdentities = 100;

std::string keyOf(int n) {
  std::string key = std::to_string(n);
  return std::string(64 - key.size(), 'a') + key;
}

struct Fixture {
  Fixture() {
    rig.run(rig.service.openConfigDB());
    auto config = rig.service.configDb();
    for (int i = 0; i < kIdentities; ++i) {
      keys.push_back(keyOf(i));
      app::IdentityProfileSummary s;
      s.publicKey = keys.back();
      // Every fourth without a name, every third with a small picture.
      if (i % 4 != 0) s.displayName = "Identity person " + std::to_string(i);
      if (i % 3 == 0) s.avatarData = db::Bytes(2048, static_cast<std::uint8_t>(i));
      config->writeTxnSync([&] { app::identityProfileSummarys(*config).put(s); });
    }
  }

  app::testing::DbServiceRig rig;
  app::UserProfileService profiles{rig.service};
  std::vector<std::string> keys;
  Lifetime life;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void PaneLoadAndRows(benchmark::State& state) {
  Fixture& f = fixture();
  const l10n::Formats formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
  IdentitiesPaneModel::Deps deps;
  deps.identityKeys = [&f] { return f.keys; };
  deps.activeKey = [&f] { return std::optional<std::string>(f.keys[50]); };
  deps.getAllIdentitySummaries = [&f] { return f.profiles.getAllIdentitySummaries(); };
  deps.formats = [formats] { return formats; };
  IdentitiesPaneModel pane(deps, f.life.ref());
  std::size_t rows = 0;
  for (auto _ : state) {
    f.rig.run(pane.loadProfiles());
    const std::vector<IdentityRow> built = pane.rows();
    rows += built.size();
    benchmark::DoNotOptimize(built.data());
  }
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(PaneLoadAndRows)->Unit(benchmark::kMicrosecond);

// The two halves alone, to see where the difference goes.
void PaneLoadOnly(benchmark::State& state) {
  Fixture& f = fixture();
  const l10n::Formats formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
  IdentitiesPaneModel::Deps deps;
  deps.identityKeys = [&f] { return f.keys; };
  deps.activeKey = [&f] { return std::optional<std::string>(f.keys[50]); };
  deps.getAllIdentitySummaries = [&f] { return f.profiles.getAllIdentitySummaries(); };
  deps.formats = [formats] { return formats; };
  IdentitiesPaneModel pane(deps, f.life.ref());
  for (auto _ : state) f.rig.run(pane.loadProfiles());
}
BENCHMARK(PaneLoadOnly)->Unit(benchmark::kMicrosecond);

void PaneRowsOnly(benchmark::State& state) {
  Fixture& f = fixture();
  const l10n::Formats formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
  IdentitiesPaneModel::Deps deps;
  deps.identityKeys = [&f] { return f.keys; };
  deps.activeKey = [&f] { return std::optional<std::string>(f.keys[50]); };
  deps.getAllIdentitySummaries = [&f] { return f.profiles.getAllIdentitySummaries(); };
  deps.formats = [formats] { return formats; };
  IdentitiesPaneModel pane(deps, f.life.ref());
  f.rig.run(pane.loadProfiles());
  for (auto _ : state) {
    const std::vector<IdentityRow> built = pane.rows();
    benchmark::DoNotOptimize(built.data());
  }
}
BENCHMARK(PaneRowsOnly)->Unit(benchmark::kMicrosecond);

void BareSummariesRead(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t read = 0;
  for (auto _ : state) {
    const std::vector<app::IdentityProfileSummary> all = f.rig.run(f.profiles.getAllIdentitySummaries());
    read += all.size();
    benchmark::DoNotOptimize(all.data());
  }
  state.counters["rows"] = static_cast<double>(read) / static_cast<double>(state.iterations());
}
BENCHMARK(BareSummariesRead)->Unit(benchmark::kMicrosecond);

}  // namespace identities_pane_bench
}  // namespace qm::ui
