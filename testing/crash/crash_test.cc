// The wallet library killed at random moments restarts whole. Each round
// runs a small random mix of wallet operations in a child process, kills it
// with SIGKILL and checks the folder from a fresh process (crash_round.h).
//
// QM_CRASH_ROUNDS sets the number of rounds (default below, sized for the
// sanitizer build of scripts/test), QM_CRASH_SEED the first round's seed and
// QM_CRASH_PROCESSES how many processes share the rounds out; round n uses
// seed + n, so any failing round runs again alone with QM_CRASH_ROUNDS=1
// QM_CRASH_SEED=<its seed>. QM_CRASH_SLICE=k/n runs only the k-th of n equal
// runs of consecutive rounds, so that CTest can spread the rounds over the
// machine's cores as separate entries (testing/crash/CMakeLists.txt).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/value/value.h"
#include "testing/crash/crash_channels.h"
#include "testing/crash/crash_check.h"
#include "testing/crash/crash_round.h"
#include "testing/crash/read_model_rebuild.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::testing::crash {
namespace {

constexpr std::int64_t kDefaultRounds = 200;
constexpr std::uint64_t kDefaultSeed = 20261217;
// The test machine has two cores.
constexpr std::uint64_t kDefaultProcesses = 2;

std::uint64_t crashSetting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::stoull(text);
}

// The rounds this run takes: all of them, or the k-th of n consecutive runs.
struct CrashSlice {
  std::uint64_t firstSeed = 0;
  std::int64_t rounds = 0;
};

CrashSlice crashSlice(std::uint64_t firstSeed, std::int64_t rounds) {
  const char* text = std::getenv("QM_CRASH_SLICE");
  if (text == nullptr || *text == '\0') return {firstSeed, rounds};
  const std::string slice(text);
  const std::size_t slash = slice.find('/');
  if (slash == std::string::npos) throw std::invalid_argument("QM_CRASH_SLICE must read k/n, got " + slice);
  const auto k = static_cast<std::int64_t>(std::stoull(slice.substr(0, slash)));
  const auto n = static_cast<std::int64_t>(std::stoull(slice.substr(slash + 1)));
  if (n <= 0 || k >= n) throw std::invalid_argument("QM_CRASH_SLICE must read k/n with k < n, got " + slice);
  const std::int64_t begin = rounds * k / n;
  const std::int64_t end = rounds * (k + 1) / n;
  return {firstSeed + static_cast<std::uint64_t>(begin), end - begin};
}

TEST(CrashTest, KilledAtRandomMomentsTheWalletRestartsWhole) {
  const CrashSlice slice = crashSlice(crashSetting("QM_CRASH_SEED", kDefaultSeed),
                                      static_cast<std::int64_t>(crashSetting("QM_CRASH_ROUNDS", kDefaultRounds)));
  const std::int64_t rounds = slice.rounds;
  const std::uint64_t firstSeed = slice.firstSeed;
  const auto processes = static_cast<int>(crashSetting("QM_CRASH_PROCESSES", kDefaultProcesses));
  std::int64_t killPoints = 0;
  std::int64_t killedWorkloads = 0;
  std::int64_t acknowledged = 0;
  std::int64_t ranOut = 0;
  std::int64_t faultyRounds = 0;
  std::int64_t events = 0;
  double seconds = 0;
  double checkSeconds = 0;
  std::map<std::string, std::int64_t> byKind;
  for (const CrashRoundResult& result : runCrashRounds(firstSeed, rounds, processes)) {
    killPoints += result.killPoints;
    if (result.killed) ++killedWorkloads;
    if (result.ranOut) ++ranOut;
    acknowledged += static_cast<std::int64_t>(result.acknowledged.size());
    for (const std::string& line : result.acknowledged) {
      // A peer folder's line counts under "peer-<kind>".
      const std::size_t first = line.find(' ');
      const std::string kind = line.substr(0, first);
      ++byKind[kind == kCrashPeerMark ? kind + "-" + line.substr(first + 1, line.find(' ', first + 1) - first - 1) : kind];
    }
    events += result.journalEvents;
    seconds += result.seconds;
    checkSeconds += result.checkSeconds;
    if (!result.faults.empty()) ++faultyRounds;
    for (const std::string& fault : result.faults) {
      ADD_FAILURE() << "seed " << result.seed << " (" << result.acknowledged.size()
                    << " operations acknowledged, folder " << result.folder << "): " << fault;
    }
  }
  std::cout << "crash rounds " << rounds << ", kill points " << killPoints << " (" << killPoints - killedWorkloads
            << " of them restarts killed in their turn), operations acknowledged "
            << acknowledged << ", journal events checked " << events << ", rounds that ran out before the kill "
            << ranOut << ", rounds with faults " << faultyRounds << ", mean round " << (rounds ? seconds / rounds : 0)
            << " s (check " << (rounds ? checkSeconds / rounds : 0) << " s); acknowledged by kind:";
  for (const auto& [kind, count] : byKind) std::cout << " " << kind << " " << count;
  std::cout << "\n";
  EXPECT_EQ(killedWorkloads, rounds);
  EXPECT_GE(killPoints, rounds);
  EXPECT_GT(acknowledged, 0);
}

// A folder a failing round kept, checked again (without the acknowledged
// operations, which only the round knew), the peer's inside it too:
// QM_CRASH_FOLDER names it.
TEST(CrashTest, AKeptFolderChecksAgain) {
  const char* kept = std::getenv("QM_CRASH_FOLDER");
  if (kept == nullptr || *kept == '\0') GTEST_SKIP() << "QM_CRASH_FOLDER names no kept folder";
  for (const std::string& fault : checkCrashedRound(CrashFolder{kept}, {}).faults) ADD_FAILURE() << fault;
}

// The comparison itself: equal read models agree, a changed or missing row
// is named, and a column stamped with the wall clock does not count.
TEST(CrashTest, TheComparisonNamesEveryRowThatDiffers) {
  auto loop = EventLoop::createVirtual(DateTime::utc(2024, 6, 1, 10, 0));
  db::testing::TempDir dir;
  auto open = [&](const char* name) {
    db::Database::Options options;
    options.directory = dir.path();
    options.name = name;
    options.schemas = wallet::VadUzoredSchemas::allSchemas();
    return db::Database::open(std::move(options));
  };
  std::shared_ptr<db::Database> kept = open("kept");
  std::shared_ptr<db::Database> rebuilt = open("rebuilt");
  wallet::DbWalletStorage keptWallets(kept);
  wallet::DbWalletStorage rebuiltWallets(rebuilt);
  const Value metadata = Value::map({{"network", Value("regtest")}});
  loop->runUntilComplete(keptWallets.storeWallet("a", "A", metadata));
  loop->advance(Duration::seconds(5));
  loop->runUntilComplete(rebuiltWallets.storeWallet("a", "A", metadata));
  EXPECT_TRUE(compareReadModels(*kept, *rebuilt, projectedCollections()).empty())
      << "rows written at other times are the same rows";

  loop->runUntilComplete(keptWallets.storeWallet("b", "B", metadata));
  loop->runUntilComplete(rebuiltWallets.storeWallet("b", "Not B", metadata));
  loop->runUntilComplete(keptWallets.storeWallet("c", "C", metadata));
  const std::vector<std::string> differences = compareReadModels(*kept, *rebuilt, projectedCollections());
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_NE(differences[0].find("WalletMetadataEntity: 3 rows kept, 2 rebuilt"), std::string::npos) << differences[0];
  EXPECT_NE(differences[0].find("name=text \"Not B\""), std::string::npos) << differences[0];
  EXPECT_NE(differences[0].find("walletId=text \"c\""), std::string::npos) << differences[0];
}

}  // namespace
}  // namespace qm::testing::crash
