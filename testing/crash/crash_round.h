#pragma once

// One round of the crash test: a fresh folder; a child process runs the
// workload of the round's seed (crash_workload.h) and is killed with SIGKILL
// at a moment drawn from the same seed (after a number of reported lines,
// then a further real-time delay: the child is a separate process, so its
// kill has to land in real time); then a second child process reopens the
// folder and checks it (crash_check.h). A round that ran payment channels
// made a second wallet library's folder inside its own (crash_channels.h):
// the restart and the check then run over both. The parent only waits on pipes and
// on waitpid. In a third of the rounds (drawn from the seed) a restart comes
// first and is killed in its turn at a random moment of its start, its
// catch-up or its shutdown, so recovery itself is interrupted before the
// check. The folder is removed afterwards unless the round found a fault, so
// that it can be looked at.

#include <cstdint>
#include <string>
#include <vector>

#include "testing/crash/crash_check.h"

namespace qm::testing::crash {

struct CrashRoundResult {
  std::uint64_t seed = 0;
  // The operations the killed child reported acknowledged.
  std::vector<std::string> acknowledged;
  // True when the child was killed by the parent (false: it ended on its
  // own, which is itself reported as a fault).
  bool killed = false;
  // True when the child had run out of operations before its kill.
  bool ranOut = false;
  // The kills of the round: the workload's, and in some rounds also that
  // of the first restart, killed in its turn while it recovers.
  std::int64_t killPoints = 0;
  std::int64_t journalEvents = 0;
  std::int64_t wallets = 0;
  std::vector<std::string> faults;
  // Wall-clock seconds of the whole round, and of its check alone.
  double seconds = 0;
  double checkSeconds = 0;
  // The folder, kept when there were faults.
  std::string folder;
};

CrashRoundResult runCrashRound(std::uint64_t seed);

// The check of a round's folder (crash_check.h) against the lines its
// processes reported, and of the peer's folder inside it when the round
// made one, each against its own lines; the peer's faults say so.
CrashCheckResult checkCrashedRound(const CrashFolder& folder, const std::vector<std::string>& acknowledged);

// Rounds firstSeed .. firstSeed + rounds - 1, shared out among `processes`
// runner processes (each runs its rounds one after another, exactly as
// runCrashRound does) so that the rounds use more than one core; the
// results in order of seed. One process runs them in this one.
std::vector<CrashRoundResult> runCrashRounds(std::uint64_t firstSeed, std::int64_t rounds, int processes);

}  // namespace qm::testing::crash
