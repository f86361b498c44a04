// The welcome flow's two costly steps beside the raw work under them:
//   - CheckPhrase: the phrase step's check end to end (normalisation, the
//     BIP-39 check, the public key) through the model;
//   - BarePhraseKey: the same phrase's BIP-39 check, PBKDF2 seed and
//     Ed25519 key pair called directly. The ratio is CheckPhrase over it.
//   - OpenBackup: WalletRestoreService::open of a sealed backup whose wallet
//     holds 100,000 transactions, and close;
//   - OpenBackupWithFacts: the same open followed by what the backup step
//     reads of it (OpenedBackupFacts::of). The ratio is the second over the
//     first.
// Files go to /dev/shm when it exists (QM_DB_BENCH_DIR overrides).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/services/backup_archive.h"
#include "app/services/backup_cipher.h"
#include "app/services/crypto_utils.h"
#include "app/services/wallet_restore_service.h"
#include "app/ui/welcome/model/welcome_flow_model.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/curve25519.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/secure_storage.h"

namespace qm::ui {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBenchPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr int kTransactions = 100000;

void CheckPhrase(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  for (auto _ : state) {
    WelcomeFlowModel model(WelcomeFlowModel::Inputs{}, WelcomeFlowModel::Ports{});
    model.go(WelcomeFlowModel::Step::phrase);
    model.setPhraseText(std::string("  ") + kBenchPhrase + "\n");
    Future<void> checking = model.checkPhrase();
    loop->runUntilComplete(checking);
    if (model.step() != WelcomeFlowModel::Step::backup) state.SkipWithError("the phrase was refused");
  }
}
BENCHMARK(CheckPhrase)->Unit(benchmark::kMillisecond);

void BarePhraseKey(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  for (auto _ : state) {
    Future<bool> validating = app::CryptoUtils::validateWords(kBenchPhrase);
    if (!loop->runUntilComplete(validating)) state.SkipWithError("the phrase was refused");
    Future<crypto::SecretBytes> seeding = app::CryptoUtils::toPbkdf2Seed(kBenchPhrase);
    const crypto::SecretBytes seed = loop->runUntilComplete(seeding);
    benchmark::DoNotOptimize(crypto::Ed25519KeyPair::fromSeed(seed.view()).publicKey());
  }
}
BENCHMARK(BarePhraseKey)->Unit(benchmark::kMillisecond);

// A sealed backup with one wallet of 100,000 transactions, made once.
struct LargeBackup {
  LargeBackup() : dir(base()), loop(EventLoop::createVirtual()) {
    const fs::path content = std::filesystem::path(dir.path()) / "content";
    fs::create_directories(content / "recovery");
    const auto put = [&](const std::string& name, const std::string& body) { std::ofstream(content / name) << body; };
    put("manifest.json",
        R"({"version":"2.0.0","timestamp":"2025-03-07T09:05:01.000","network":"main",)"
        R"("collections":{"contacts":0,"payments_received":0,"bitcoin_transactions":100000},"recovery":{"entries":0}})");
    for (const char* name : {"contacts", "merkle_proofs", "bitcoin_utxos", "addresses", "transaction_addresses",
                             "invoices", "event_envelopes", "snapshot_envelopes", "projection_checkpoints",
                             "payments_received", "blocked_entries", "user_profiles"}) {
      put(std::string(name) + ".json", "[]");
    }
    {
      std::ofstream rows(content / "bitcoin_transactions.json");
      rows << "[";
      for (int i = 0; i < kTransactions; ++i) {
        rows << (i ? "," : "") << R"({"walletId":"w1","txid":")" << std::string(54, 'a') << 1000000000 + i
             << R"(","amount":)" << (i % 977) * 1000 << R"(,"blockHeight":)" << 800000 + i / 10 << "}";
      }
      rows << "]";
    }
    put("wallet_metadata.json", R"([{"walletId":"w1","name":"Everyday"}])");
    put("recovery/ledger.json", "[]");
    std::vector<app::BackupArchive::MemoryEntry> entries;
    entries.push_back({std::string(app::OpenedBackup::kRecoveryWalletsEntry),
                       host::secretText(R"([{"walletId":"w1","name":"Everyday","secrets":{"mnemonic":"m"}}])")});
    const crypto::SecretBytes archive = app::BackupArchive::build(content, entries);
    Future<Bytes> sealing = app::BackupCipher::seal(archive.view(), host::secretText(kBenchPhrase), loop->wallNow());
    const Bytes sealed = loop->runUntilComplete(sealing);
    file = (std::filesystem::path(dir.path()) / "large.qmbackup").string();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
    fs::remove_all(content);
  }

  static fs::path base() {
    if (const char* chosen = std::getenv("QM_DB_BENCH_DIR")) return chosen;
    return fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  }

  app::OpenedBackup open() {
    app::WalletRestoreService::Options options;
    options.temporaryFolder = std::filesystem::path(dir.path()) / "tmp";
    app::WalletRestoreService service(std::move(options));
    Future<app::OpenedBackup> opening = service.open(file, host::secretText(kBenchPhrase));
    return loop->runUntilComplete(opening);
  }
  void close(app::OpenedBackup& backup) {
    Future<void> closing = backup.close();
    loop->runUntilComplete(closing);
  }

  db::testing::TempDir dir;
  std::unique_ptr<EventLoop> loop;
  std::string file;
};

// Each benchmark makes the backup before it measures (a backup kept for the
// process would outlive the loop machinery at exit).
void OpenBackup(benchmark::State& state) {
  LargeBackup large;
  for (auto _ : state) {
    app::OpenedBackup backup = large.open();
    large.close(backup);
  }
}
BENCHMARK(OpenBackup)->Unit(benchmark::kMillisecond)->Iterations(3);

void OpenBackupWithFacts(benchmark::State& state) {
  LargeBackup large;
  for (auto _ : state) {
    app::OpenedBackup backup = large.open();
    benchmark::DoNotOptimize(OpenedBackupFacts::of(backup, std::string(64, 'e')));
    large.close(backup);
  }
}
BENCHMARK(OpenBackupWithFacts)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qm::ui
