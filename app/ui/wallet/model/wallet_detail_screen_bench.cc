// The wallet detail screen's first page of 30 in a wallet of 100,000
// transactions, through the model (the query, each row's other side through
// the stand-in resolver, and each row's display texts), beside the bare
// getTransactionsPage(…, 30, 0) in the same run. The ratio of the two is the
// figure that matters (aim: within 1.5 times).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/counterparty_stand_in.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/wallet/model/wallet_detail_demo.h"
#include "app/ui/wallet/model/wallet_detail_screen.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"

namespace qm::ui {
namespace {

// Sets the size of the stored wallet; the timed work on either side asks for a single page of it.
constexpr int kRows = 100000;

struct Fixture {
  Fixture() : loop(EventLoop::createVirtual()) {
    walletDb = db::Database::open({dir.path(), "wallet", app::DbService::walletSchemas()});
    configDb = db::Database::open({dir.path(), "config", app::DbService::configSchemas()});
    // One write transaction covers the wallet and all 100,000 rows. Row i is stamped i seconds
    // after midnight, so the newest row, tx99999, falls at 03:46:39 on the second day.
    walletDb->writeTxnSync([&] {
      demo::putWallet(*walletDb, "w-main", "Main", DateTime::utc(2026, 1, 1, 0, 0));
      for (int i = 0; i < kRows; ++i) {
        // Every third row is outgoing: i = 0 stores -1000, 1 and 2 store 1001 and 1002, 3 stores
        // -1003. The payee is i % 97, so the names repeat through the wallet, yet 30 neighbouring
        // rows carry 30 different ones.
        const bool incoming = i % 3 != 0;
        demo::putTransaction(*walletDb, "w-main", "tx" + std::to_string(i), incoming ? 1000 + i : -(1000 + i),
                             "confirmed", DateTime::utc(2026, 1, 1, 0, 0) + Duration::seconds(i),
                             "mzPayee" + std::to_string(i % 97));
      }
      return 0;
    });
    app::BitcoinWalletService::Options options;
    options.keychain = &keychain;
    options.documentsDirectory = dir.path();
    facade = app::BitcoinWalletService::create(std::move(options));
    const l10n::Locale en = l10n::Locale::parse("en");
    formats = std::make_unique<l10n::Formats>("en", en, l10n::lookupCatalogue(en));
  }

  std::unique_ptr<WalletDetailScreen> screen() {
    WalletDetailScreen::Deps deps;
    deps.wallet = facade;
    deps.walletDb = walletDb;
    deps.configDb = configDb;
    deps.identityDb = configDb;
    // The wallet-name lookup answers at once with no name, so no database read of a stored name
    // enters the timing.
    deps.names = std::make_shared<app::StandInCounterpartyResolver>(
        [](std::string) { return makeReadyFuture(std::optional<std::string>()); });
    deps.keychain = &keychain;
    deps.formats = [this] { return *formats; };
    return std::make_unique<WalletDetailScreen>(std::move(deps), IndividualWallet{"w-main", "Main", 0}, life.ref());
  }

  std::unique_ptr<EventLoop> loop;
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> walletDb;
  std::shared_ptr<db::Database> configDb;
  host::InMemorySecureStorage keychain;
  std::shared_ptr<app::BitcoinWalletService> facade;
  std::unique_ptr<l10n::Formats> formats;
  Lifetime life;
};

// Kept to the process's end: its loop must not go before the loops' registry.
Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_BareFirstPage(benchmark::State& state) {
  Fixture& f = fixture();
  app::WalletQueryService query(f.walletDb);
  for (auto _ : state) {
    // Caches are emptied inside the timed loop, so each pass pays for reading its page again. The
    // screen's benchmark does the same, which keeps the two figures comparable.
    app::WalletQueryService::clearCaches();
    auto page = f.loop->runUntilComplete(query.getTransactionsPage("w-main", std::nullopt, 30, 0));
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_BareFirstPage)->Unit(benchmark::kMicrosecond);

void BM_ScreenFirstPage(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    app::WalletQueryService::clearCaches();
    std::unique_ptr<WalletDetailScreen> screen = f.screen();
    // The list load is called directly, without start(), so the figure holds the page load and not
    // the rest of the screen's start-up. The loop then turns until loading() falls, which is when
    // the rows can be read.
    screen->loadTransactions();
    f.loop->runUntil([&] { return !screen->loading(); });
    std::size_t textBytes = 0;
    for (const WalletTransaction& row : screen->rows()) {
      const WalletRowTexts texts = walletRowTexts(row, *f.formats);
      // Adding up the lengths gives the built texts a use, so the compiler cannot drop the
      // formatting being timed.
      textBytes += texts.date.size() + texts.party.size() + texts.status.text.size() + texts.amount.size();
    }
    benchmark::DoNotOptimize(textBytes);
  }
}
BENCHMARK(BM_ScreenFirstPage)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm::ui
