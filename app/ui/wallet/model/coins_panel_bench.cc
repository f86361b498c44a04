// Opening the coins tab of a wallet of 10,000 coins through the panel's
// model (the read, the distribution, the plan over the coins that stand out
// and every table row's texts), beside the bare getCoins in the same run.
// The ratio of the two is the figure that matters (aim: within 2 times).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/models/db_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/wallet/model/coins_panel_model.h"
#include "app/ui/wallet/model/wallet_detail_demo.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"

namespace qm::ui {
namespace {

constexpr int kCoins = 10000;

struct CoinsFixture {
  CoinsFixture() : loop(EventLoop::createVirtual()) {
    walletDb = db::Database::open({dir.path(), "wallet", app::DbService::walletSchemas()});
    walletDb->writeTxnSync([&] {
      demo::putWallet(*walletDb, "w-main", "Main", DateTime::utc(2026, 1, 1, 0, 0));
      for (int i = 0; i < kCoins; ++i) {
        // A spread of amounts with a few large coins among them.
        const std::int64_t sats = i % 1000 == 0 ? 5'000'000 + i : 1'000 + (i * 7919) % 90'000;
        demo::putCoin(*walletDb, "w-main", "tx" + std::to_string(i / 4), i % 4, sats, i % 3,
                      DateTime::utc(2026, 1, 1, 0, 0) + Duration::minutes(i));
      }
      return 0;
    });
    const l10n::Locale en = l10n::Locale::parse("en");
    formats = std::make_unique<l10n::Formats>("en", en, l10n::lookupCatalogue(en));
  }

  std::unique_ptr<EventLoop> loop;
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> walletDb;
  std::unique_ptr<l10n::Formats> formats;
  Lifetime life;
};

// Kept to the process's end: its loop must not go before the loops' registry.
CoinsFixture& coinsFixture() {
  static CoinsFixture* f = new CoinsFixture();
  return *f;
}

void BM_BareGetCoins(benchmark::State& state) {
  CoinsFixture& f = coinsFixture();
  app::WalletQueryService query(f.walletDb);
  for (auto _ : state) {
    app::WalletQueryService::clearCaches();
    auto coins = f.loop->runUntilComplete(query.getCoins("w-main"));
    benchmark::DoNotOptimize(coins);
  }
}
BENCHMARK(BM_BareGetCoins)->Unit(benchmark::kMillisecond);

void BM_CoinsPanelOpen(benchmark::State& state) {
  CoinsFixture& f = coinsFixture();
  for (auto _ : state) {
    app::WalletQueryService::clearCaches();
    CoinsPanelModel::Deps deps;
    std::shared_ptr<db::Database> db = f.walletDb;
    deps.loadCoins = [db] { return app::WalletQueryService(db).getCoins("w-main"); };
    deps.formats = [&f] { return *f.formats; };
    CoinsPanelModel panel(std::move(deps), f.life.ref());
    f.loop->runUntilComplete(panel.load());
    const std::vector<CoinTableRow> rows = panel.rows();
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_CoinsPanelOpen)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::ui
