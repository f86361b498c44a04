/*
 * Runs crash rounds: a forked child works a wallet over a new folder, is killed with SIGKILL at a
 * moment drawn from the seed, and the folder it leaves is then checked. Each stage after the kill,
 * the optional killed restart and the check, runs in a fork of its own, so no wallet is ever
 * opened in the process that runs the round. Children report as text lines over pipes, and the
 * parent learns the rest from their wait status. Several rounds can be shared out among runner
 * processes, whose reports are merged and sorted by seed.
 */
#include "testing/crash/crash_round.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "testing/crash/crash_channels.h"
#include "testing/crash/crash_check.h"
#include "testing/crash/crash_host.h"
#include "testing/crash/crash_workload.h"

namespace qm::testing::crash {

namespace {

using CrashClock = std::chrono::steady_clock;

// The lines a child writes to a pipe, read as they come.
class CrashLineReader {
 public:
  // The descriptor stays the caller's, who closes it after the last read.
  explicit CrashLineReader(int fd) : fd_(fd) {}

  // Reads what arrives until `deadline` (none: until a line or the end),
  // returning after the first read that completed lines. False at the end
  // of the pipe.
  bool readSome(std::optional<CrashClock::time_point> deadline) {
    for (;;) {
      int timeout = -1;
      if (deadline) {
        // The cast cuts to whole milliseconds, so with 700 microseconds left this returns at once
        // without reading. True therefore means only that the pipe has not ended: a caller that
        // waits for a moment must compare the clock itself and call again.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - CrashClock::now()).count();
        if (left <= 0) return true;
        timeout = static_cast<int>(left);
      }
      pollfd waiting{fd_, POLLIN, 0};
      const int ready = poll(&waiting, 1, timeout);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return true;  // the deadline passed
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // Zero means that every write end is closed, which a killed child brings about too. A read
      // error is treated as the end.
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      bool completed = false;
      // One read may bring several lines or part of one. An unfinished tail waits in pending_ for
      // its line break, so a line cut off by the kill never counts as reported.
      while ((end = pending_.find('\n')) != std::string::npos) {
        lines_.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
        completed = true;
      }
      if (completed) return true;
    }
  }
  // Everything up to the end of the pipe.
  void readToEnd() {
    // Without a deadline a true result means that lines were completed, so this loop stops only at
    // the end of the pipe.
    while (readSome(std::nullopt)) {
    }
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  int fd_;
  std::string pending_;
  std::vector<std::string> lines_;
};

std::string crashStatusText(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

std::filesystem::path crashNewFolder() {
  // mkdtemp replaces the six X characters in place, so afterwards the string holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "qm_crash_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Whether the round made a peer wallet library (crash_channels.h) beside
// the killed one.
bool crashRoundMadeAPeer(const CrashFolder& folder) { return std::filesystem::exists(crashPeerFolder(folder).root); }

// The check in a fresh process; its faults come back one per line, their
// own line breaks sent as tabs.
void crashCheckInChild(const CrashFolder& folder, CrashRoundResult& result) {
  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
  const pid_t checker = fork();
  if (checker < 0) throw std::runtime_error("fork failed");
  if (checker == 0) {
    close(ends[0]);
    const CrashCheckResult check = checkCrashedRound(folder, result.acknowledged);
    std::string out = "counts " + std::to_string(check.journalEvents) + " " + std::to_string(check.wallets) + "\n";
    for (std::string fault : check.faults) {
      std::replace(fault.begin(), fault.end(), '\n', '\t');
      out += "fault " + fault + "\n";
    }
    std::size_t at = 0;
    while (at < out.size()) {
      const ssize_t n = write(ends[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    // Leaves without running destructors or flushing stdio buffers copied from the parent, whose
    // text would otherwise be printed twice.
    _exit(0);
  }
  // While the parent holds a write end, its own reader would never see the end of the pipe.
  close(ends[1]);
  CrashLineReader reader(ends[0]);
  // Read before waiting: a report larger than the pipe's buffer blocks the child until someone
  // reads, and waiting first would then hang both.
  reader.readToEnd();
  close(ends[0]);
  int status = 0;
  waitpid(checker, &status, 0);
  // A checker that died may have sent nothing, which would look like a passed folder, so its
  // status counts as a fault by itself.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.faults.push_back("the checking process ended with " + crashStatusText(status));
  }
  for (const std::string& line : reader.lines()) {
    if (line.rfind("counts ", 0) == 0) {
      // For "counts 120 3" the text after the seven-character tag gives 120 journal events and 3
      // wallets.
      std::istringstream counts(line.substr(7));
      counts >> result.journalEvents >> result.wallets;
    } else if (line.rfind("fault ", 0) == 0) {
      std::string fault = line.substr(6);
      // A tab that was in the fault from the start also comes back as a line break.
      std::replace(fault.begin(), fault.end(), '\t', '\n');
      result.faults.push_back(std::move(fault));
    }
  }
}

// A restart killed in its turn: the wallet starts over the folder as a
// restart does (the peer's too, on the same loop, when the round made one;
// with no link between them), catches up and shuts down, and is killed
// after `delay` wherever it got to. True when the kill landed (the restart may also end
// first; it then waits for the kill). A restart that fails is a fault.
bool crashKillARestart(const CrashFolder& folder, std::chrono::microseconds delay, CrashRoundResult& result) {
  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
  const pid_t restart = fork();
  if (restart < 0) throw std::runtime_error("fork failed");
  if (restart == 0) {
    close(ends[0]);
    int status = 0;
    try {
      ScopedLogSink quiet(LogSink{.write = [](const std::string&) {}});
      CrashHost host(folder, DateTime::utc(2024, 6, 1, 22, 0));
      std::optional<CrashHost> peer;
      // The peer runs on the host's loop and is declared after it, so it is also destroyed before
      // it.
      if (crashRoundMadeAPeer(folder)) peer.emplace(host.shared(), crashPeerFolder(folder));
      host.settle();
      // These are five seconds of virtual time; in real time the steps last only as long as their
      // work.
      for (int i = 0; i < 5; ++i) host.advance(Duration::seconds(1));
      if (peer) peer->shutdown();
      host.shutdown();
      const char done[] = "down\n";
      [[maybe_unused]] ssize_t written = write(ends[1], done, sizeof done - 1);
      // A restart that succeeds never exits, so the parent can take any ending other than SIGKILL
      // as a fault.
      for (;;) pause();
    } catch (...) {
      status = 1;
    }
    _exit(status);
  }
  close(ends[1]);
  CrashLineReader reader(ends[0]);
  // Counted from just after the fork, so a short delay can hit the restart while it is still
  // opening its stores.
  const auto deadline = CrashClock::now() + delay;
  bool open = true;
  while (open && reader.lines().empty() && CrashClock::now() < deadline) open = reader.readSome(deadline);
  // The child may have ended already, but until waitpid collects it its process id is not reused,
  // so the signal cannot reach another process.
  kill(restart, SIGKILL);
  int status = 0;
  waitpid(restart, &status, 0);
  close(ends[0]);
  const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (!killed) result.faults.push_back("the restart before the check ended with " + crashStatusText(status));
  // A "down" line means the wallet had already shut down when the kill came, so that kill tested
  // nothing and is not counted.
  return killed && reader.lines().empty();
}

}  // namespace

CrashCheckResult checkCrashedRound(const CrashFolder& folder, const std::vector<std::string>& acknowledged) {
  // The lines of both libraries arrive mixed in one list; each folder is checked only against its
  // own.
  const CrashLinesByFolder lines = crashSplitLines(acknowledged);
  CrashCheckResult check = checkCrashedFolder(folder, lines.main);
  if (!crashRoundMadeAPeer(folder)) return check;
  const CrashCheckResult peer = checkCrashedFolder(crashPeerFolder(folder), lines.peer,
                                                   CrashWalletKeys{{crashPeerWalletId(), {.phrase = crashPeerWalletPhrase(), .xpriv = {}}}});
  check.journalEvents += peer.journalEvents;
  check.wallets += peer.wallets;
  // The prefix tells the peer's faults from the main folder's, as both end up in one list.
  for (const std::string& fault : peer.faults) check.faults.push_back("the peer's folder: " + fault);
  return check;
}

CrashRoundResult runCrashRound(std::uint64_t seed) {
  const auto started = CrashClock::now();
  CrashRoundResult result;
  result.seed = seed;
  const CrashFolder folder{crashNewFolder()};
  result.folder = folder.root.string();

  // Where the kill lands: after a number of reported lines (the first one
  // is "ready": none kills the start-up), then after a further delay.
  std::mt19937_64 choosing(seed * 0x9E3779B97F4A7C15ull + 1);
  // A round with channels reaches them after the usual operations: it may
  // run longer.
  const std::size_t mostLines = crashRoundHasChannels(seed) ? 30 : 12;
  // The draws share one generator, so their order is part of what a seed means: adding or moving
  // one changes the later choices of every seed. Both bounds are included. A draw of 0 waits for
  // no line, while 5 waits for "ready" and four more lines. The standard leaves the distribution's
  // algorithm open, so another standard library may choose differently for the same seed.
  const std::size_t killAfterLines = std::uniform_int_distribution<std::size_t>(0, mostLines)(choosing);
  const auto extraDelay = std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, 400000)(choosing));
  // One round in three also kills a restart.
  const bool killARestart = std::uniform_int_distribution<int>(0, 2)(choosing) == 0;
  const auto restartDelay = std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, 900000)(choosing));

  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(ends[0]);
    // Nothing after this call ends the child, so it must not return: the child would otherwise
    // carry on as if it were the parent.
    runCrashWorkload(folder, seed, ends[1]);
  }
  close(ends[1]);

  CrashLineReader reader(ends[0]);
  bool open = true;
  // After "done" no further progress is to be waited for, so both loops below stop even when the
  // drawn number of lines was not reached.
  auto sawDone = [&] { return std::find(reader.lines().begin(), reader.lines().end(), "done") != reader.lines().end(); };
  while (open && reader.lines().size() < killAfterLines && !sawDone()) open = reader.readSome(std::nullopt);
  const auto deadline = CrashClock::now() + extraDelay;
  while (open && !sawDone() && CrashClock::now() < deadline) open = reader.readSome(deadline);
  // Judged from the lines read before the kill; a "done" that first turns up in the final read
  // leaves it false.
  result.ranOut = sawDone();
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  // Lines written before the kill count too.
  reader.readToEnd();
  close(ends[0]);
  // The workload is expected to stay alive until it is killed, so even exit status 0 is a fault
  // here.
  if (!result.killed) result.faults.push_back("the workload ended on its own with " + crashStatusText(status));
  for (const std::string& line : reader.lines()) {
    // The two markers report progress, not operations, and the check would have nothing to look
    // for.
    if (line != "ready" && line != "done") result.acknowledged.push_back(line);
  }

  if (result.killed) ++result.killPoints;
  // Has to come before the check, which should see the folder as both kills left it. A round thus
  // has at most two kill points.
  if (killARestart && crashKillARestart(folder, restartDelay, result)) ++result.killPoints;

  const auto checking = CrashClock::now();
  crashCheckInChild(folder, result);
  const auto ended = CrashClock::now();
  result.checkSeconds = std::chrono::duration<double>(ended - checking).count();
  result.seconds = std::chrono::duration<double>(ended - started).count();
  // A folder with faults is kept for study, and its path is in the result. Failing to remove a
  // good one does not fail the round.
  if (result.faults.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder.root, ignored);
  }
  return result;
}

namespace {

// A runner's report of one round: "A <acknowledged line>" and "F <fault,
// line breaks as tabs>" lines, then "R <seed> <killed> <ranOut> <journal
// events> <wallets> <seconds> <check seconds> <folder>" (with the kill
// points after ranOut).
std::string crashRoundReport(const CrashRoundResult& r) {
  // The "R" line must come last, since the receiving side takes it as the end of the round and
  // files everything collected so far under it.
  std::string out;
  for (const std::string& line : r.acknowledged) out += "A " + line + "\n";
  for (std::string fault : r.faults) {
    std::replace(fault.begin(), fault.end(), '\n', '\t');
    out += "F " + fault + "\n";
  }
  std::ostringstream round;
  round << "R " << r.seed << " " << r.killed << " " << r.ranOut << " " << r.killPoints << " " << r.journalEvents << " " << r.wallets << " "
        << r.seconds << " " << r.checkSeconds << " " << r.folder << "\n";
  return out + round.str();
}

void crashWriteAll(int fd, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // A pipe may accept only part of the text, so writing goes on from where the last call
    // stopped.
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::vector<CrashRoundResult> runCrashRounds(std::uint64_t firstSeed, std::int64_t rounds, int processes) {
  std::vector<CrashRoundResult> results;
  // With one process the rounds run one after another in the caller, without runners or reports,
  // and come back in seed order already.
  if (processes <= 1) {
    for (std::int64_t i = 0; i < rounds; ++i) results.push_back(runCrashRound(firstSeed + static_cast<std::uint64_t>(i)));
    return results;
  }
  struct Runner {
    pid_t pid = -1;
    int fd = -1;
    std::string pending;
    CrashRoundResult current;
  };
  std::vector<Runner> runners(static_cast<std::size_t>(processes));
  for (int k = 0; k < processes; ++k) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      close(ends[0]);
      // Runners take turns by index: with 3 processes and 8 rounds, runner 0 does 0, 3 and 6,
      // runner 1 does 1, 4 and 7, and runner 2 does 2 and 5. A runner whose index is not below the
      // number of rounds does none and exits normally.
      for (std::int64_t i = k; i < rounds; i += processes) {
        crashWriteAll(ends[1], crashRoundReport(runCrashRound(firstSeed + static_cast<std::uint64_t>(i))));
      }
      _exit(0);
    }
    close(ends[1]);
    runners[static_cast<std::size_t>(k)].pid = pid;
    runners[static_cast<std::size_t>(k)].fd = ends[0];
  }

  // Works on one runner's lines in the order they were written, so the "A" and "F" lines before an
  // "R" belong to its round. Each runner collects in its own current result, as the reports of
  // different runners interleave.
  auto takeLine = [&results](Runner& runner, const std::string& line) {
    if (line.size() < 2) return;
    const std::string rest = line.substr(2);
    if (line[0] == 'A') {
      runner.current.acknowledged.push_back(rest);
    } else if (line[0] == 'F') {
      std::string fault = rest;
      std::replace(fault.begin(), fault.end(), '\t', '\n');
      runner.current.faults.push_back(std::move(fault));
    } else if (line[0] == 'R') {
      std::istringstream in(rest);
      CrashRoundResult& r = runner.current;
      in >> r.seed >> r.killed >> r.ranOut >> r.killPoints >> r.journalEvents >> r.wallets >> r.seconds >> r.checkSeconds >> r.folder;
      results.push_back(std::move(r));
      // The moved-from result is replaced, so the next round of this runner starts without old
      // lines or faults.
      r = CrashRoundResult{};
    }
  };
  std::size_t open = runners.size();
  while (open > 0) {
    std::vector<pollfd> waiting;
    for (const Runner& runner : runners) {
      // The list is rebuilt on each pass, so runners whose pipe has ended drop out of the wait.
      if (runner.fd >= 0) waiting.push_back(pollfd{runner.fd, POLLIN, 0});
    }
    if (poll(waiting.data(), waiting.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (Runner& runner : runners) {
      if (runner.fd < 0) continue;
      auto ready = std::find_if(waiting.begin(), waiting.end(), [&](const pollfd& p) { return p.fd == runner.fd; });
      // Any event counts, not just readable data: a closed pipe may report only a hang-up, and the
      // read below then returns 0 and retires the runner.
      if (ready == waiting.end() || ready->revents == 0) continue;
      char buffer[4096];
      // One read per ready runner and pass cannot block, and it keeps every pipe draining, so no
      // runner stalls for long on a full one.
      const ssize_t n = read(runner.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(runner.fd);
        runner.fd = -1;
        --open;
        continue;
      }
      runner.pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = runner.pending.find('\n')) != std::string::npos) {
        takeLine(runner, runner.pending.substr(0, end));
        runner.pending.erase(0, end + 1);
      }
    }
  }
  for (Runner& runner : runners) {
    int status = 0;
    // Reached only when all pipes have ended, so no runner can still be blocked writing its
    // report.
    waitpid(runner.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      // Rounds this runner had reported in full stay in the results. Whatever it did not finish is
      // represented by this one entry, which carries no round's seed.
      CrashRoundResult lost;
      lost.faults.push_back("a round runner ended with " + crashStatusText(status));
      results.push_back(std::move(lost));
    }
  }
  // Results arrive in the order the rounds finish, which varies from run to run; sorting makes the
  // list comparable.
  std::sort(results.begin(), results.end(),
            [](const CrashRoundResult& a, const CrashRoundResult& b) { return a.seed < b.seed; });
  return results;
}

}  // namespace qm::testing::crash
