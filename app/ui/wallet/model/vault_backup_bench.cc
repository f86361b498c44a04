// The back-up page's backup of a wallet of 10,000 transactions through its
// model (the progress into the page's state, the list read again, the save
// panel answered at once) beside the bare createBackup on the same data in
// the same run (aim: within 1.05 times); and the restore page's pick of that
// backup (opening, the facts the review shows, the network and the missing
// wallets) beside the bare WalletRestoreService::open (aim: within 1.05
// times), also in turns within one benchmark. Both sides close what they
// opened and delete what they made.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/formats.h"
#include "app/l10n/locale.h"
#include "app/models/db_service.h"
#include "app/services/identity_account.h"
#include "app/services/wallet_backup_service.h"
#include "app/services/wallet_restore_service.h"
#include "app/ui/core/file_panels.h"
#include "app/ui/wallet/model/backup_restore_screen.h"
#include "app/ui/wallet/model/vault_backup_screen.h"
#include "app/ui/wallet/model/wallet_detail_demo.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"

namespace qm::ui {
namespace {

constexpr int kVaultBenchRows = 10000;
const char* const kVaultBenchPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// A panel that answers at once: no destination for a save, `chosen` for an
// open.
class InstantPanels final : public FilePanels {
 public:
  Future<std::optional<std::string>> openFile(std::string, std::vector<FileFilter>) override {
    return makeReadyFuture(chosen);
  }
  Future<std::optional<std::string>> saveFile(std::string, std::string, std::vector<FileFilter>) override {
    return makeReadyFuture(std::optional<std::string>());
  }
  Future<std::optional<std::string>> pickImage(std::string, std::string) override {
    return makeReadyFuture(std::optional<std::string>());
  }
  std::optional<std::string> chosen;
};

struct VaultBenchFixture {
  VaultBenchFixture() : loop(EventLoop::createVirtual()) {
    walletDb = db::Database::open({dir.path(), "vault_bench_wallet", app::DbService::walletSchemas()});
    identityDb = db::Database::open({dir.path(), "vault_bench_identity", app::DbService::identitySchemas()});
    walletDb->writeTxnSync([&] {
      demo::putWallet(*walletDb, "w-main", "Main", DateTime::utc(2026, 1, 1, 0, 0));
      for (int i = 0; i < kVaultBenchRows; ++i) {
        demo::putTransaction(*walletDb, "w-main", "tx" + std::to_string(i), i % 3 != 0 ? 1000 + i : -(1000 + i),
                             "confirmed", DateTime::utc(2026, 1, 1, 0, 0) + Duration::seconds(i),
                             "mzPayee" + std::to_string(i % 97));
      }
      return 0;
    });
    Future<app::IdentityAccount> making =
        app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(kVaultBenchPhrase)));
    account = std::make_shared<const app::IdentityAccount>(loop->runUntilComplete(making));
    const l10n::Locale en = l10n::Locale::parse("en");
    formats = std::make_unique<l10n::Formats>("en", en, l10n::lookupCatalogue(en));
    // The backup both pick benchmarks open.
    Future<std::string> made = backupService()->createBackup(account->seedWords(), account->publicKey(),
                                                             std::string("regtest"), {});
    opened = loop->runUntilComplete(made);
    panels.chosen = opened;
  }

  std::shared_ptr<app::WalletBackupService> backupService() {
    app::WalletBackupService::Options options;
    options.walletDb = [db = walletDb] { return db; };
    options.identityDb = [db = identityDb] { return db; };
    options.keychain = &keychain;
    options.preferences = &preferences;
    options.documentsFolder = std::filesystem::path(dir.path()) / "documents";
    options.temporaryFolder = std::filesystem::path(dir.path()) / "tmp";
    return std::make_shared<app::WalletBackupService>(std::move(options));
  }
  std::shared_ptr<app::WalletRestoreService> restoreService() {
    app::WalletRestoreService::Options options;
    options.walletDb = [db = walletDb] { return db; };
    options.identityDb = [db = identityDb] { return db; };
    options.temporaryFolder = std::filesystem::path(dir.path()) / "restore_tmp";
    return std::make_shared<app::WalletRestoreService>(std::move(options));
  }
  WalletRestoreScreen::Deps restoreScreenDeps(std::shared_ptr<app::WalletRestoreService> service) {
    WalletRestoreScreen::Deps deps;
    deps.restore = std::move(service);
    deps.identity = [this] { return account; };
    deps.network = [] { return std::optional<std::string>("regtest"); };
    deps.files = &panels;
    deps.formats = [this] { return *formats; };
    return deps;
  }

  std::unique_ptr<EventLoop> loop;
  // In memory where the machine allows, as the program's own temporary
  // folder is on a desktop (the runtime folder): disk speed would drown the
  // little the pages add.
  db::testing::TempDir dir = db::testing::benchmarkTempDir();
  std::shared_ptr<db::Database> walletDb;
  std::shared_ptr<db::Database> identityDb;
  host::InMemorySecureStorage keychain;
  host::InMemoryPreferences preferences;
  std::shared_ptr<const app::IdentityAccount> account;
  std::unique_ptr<l10n::Formats> formats;
  InstantPanels panels;
  GuidedTour tour;
  std::string opened;
};

// Kept to the process's end: its loop must not go before the loops' registry.
VaultBenchFixture& vaultBenchFixture() {
  static VaultBenchFixture* f = new VaultBenchFixture();
  return *f;
}

void BM_BareCreateBackup(benchmark::State& state) {
  VaultBenchFixture& f = vaultBenchFixture();
  std::shared_ptr<app::WalletBackupService> service = f.backupService();
  for (auto _ : state) {
    Future<std::string> making =
        service->createBackup(f.account->seedWords(), f.account->publicKey(), std::string("regtest"), {});
    const std::string made = f.loop->runUntilComplete(making);
    state.PauseTiming();
    service->deleteBackup(made);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareCreateBackup)->Unit(benchmark::kMillisecond);

void BM_ScreenBackUp(benchmark::State& state) {
  VaultBenchFixture& f = vaultBenchFixture();
  std::shared_ptr<app::WalletBackupService> service = f.backupService();
  Lifetime life;
  WalletBackupScreen::Deps deps;
  deps.backups = service;
  deps.preferences = &f.preferences;
  deps.identity = [&f] { return f.account; };
  deps.network = [] { return std::optional<std::string>("regtest"); };
  deps.confirm = [](std::string) { return makeReadyFuture(true); };
  deps.files = &f.panels;
  deps.formats = [&f] { return *f.formats; };
  deps.tour = &f.tour;
  WalletBackupScreen screen(std::move(deps), life.ref());
  std::size_t updates = 0;
  screen.addListener([&] { updates += screen.stepText().size(); });
  for (auto _ : state) {
    Future<void> running = screen.backUp();
    f.loop->runUntilComplete(running);
    state.PauseTiming();
    for (const app::BackupInfo& backup : service->listBackups()) {
      if (backup.path != f.opened) service->deleteBackup(backup.path);
    }
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(updates);
}
BENCHMARK(BM_ScreenBackUp)->Unit(benchmark::kMillisecond);

// The bare open of the backup the pick benchmarks pick.
app::OpenedBackup openBare(VaultBenchFixture& f, app::WalletRestoreService& service) {
  Future<app::OpenedBackup> opening = service.open(f.opened, f.account->seedWords());
  return f.loop->runUntilComplete(opening);
}

// The page's pick up to the texts its review shows; the backup stays open.
void pickAndReview(VaultBenchFixture& f, WalletRestoreScreen& screen) {
  Future<void> picking = screen.pick();
  f.loop->runUntilComplete(picking);
  const RestoreReviewTexts texts = screen.reviewTexts();
  benchmark::DoNotOptimize(texts.outcome.size());
}

void closeBackup(VaultBenchFixture& f, app::OpenedBackup backup) {
  Future<void> closing = backup.close();
  f.loop->runUntilComplete(closing);
}

void BM_BareOpen(benchmark::State& state) {
  VaultBenchFixture& f = vaultBenchFixture();
  std::shared_ptr<app::WalletRestoreService> service = f.restoreService();
  for (auto _ : state) closeBackup(f, openBare(f, *service));
}
BENCHMARK(BM_BareOpen)->Unit(benchmark::kMillisecond);

void BM_ScreenPick(benchmark::State& state) {
  VaultBenchFixture& f = vaultBenchFixture();
  const WalletRestoreScreen::Deps deps = f.restoreScreenDeps(f.restoreService());
  Lifetime life;
  for (auto _ : state) {
    WalletRestoreScreen screen(deps, life.ref());
    pickAndReview(f, screen);
    closeBackup(f, *screen.backup());
  }
}
BENCHMARK(BM_ScreenPick)->Unit(benchmark::kMillisecond);

// The two sides of the pick in turns within each iteration, so drift of the
// machine between two benchmarks does not enter the ratio: the counters are
// the mean pick, the mean bare open and their ratio.
void BM_PickBesideOpenInTurns(benchmark::State& state) {
  VaultBenchFixture& f = vaultBenchFixture();
  std::shared_ptr<app::WalletRestoreService> service = f.restoreService();
  const WalletRestoreScreen::Deps deps = f.restoreScreenDeps(service);
  Lifetime life;
  using Clock = std::chrono::steady_clock;
  Clock::duration picks{};
  Clock::duration opens{};
  for (auto _ : state) {
    const Clock::time_point started = Clock::now();
    {
      WalletRestoreScreen screen(deps, life.ref());
      pickAndReview(f, screen);
      picks += Clock::now() - started;
      closeBackup(f, *screen.backup());
    }
    const Clock::time_point opening = Clock::now();
    app::OpenedBackup backup = openBare(f, *service);
    opens += Clock::now() - opening;
    closeBackup(f, std::move(backup));
  }
  const double n = static_cast<double>(state.iterations());
  const double pickMs = std::chrono::duration<double, std::milli>(picks).count() / n;
  const double openMs = std::chrono::duration<double, std::milli>(opens).count() / n;
  state.counters["pick_ms"] = pickMs;
  state.counters["open_ms"] = openMs;
  state.counters["ratio"] = openMs > 0 ? pickMs / openMs : 0;
}
BENCHMARK(BM_PickBesideOpenInTurns)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::ui
