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

#include "testing/crash/crash_check.h"
#include "testing/crash/crash_workload.h"

namespace qm::testing::crash {

namespace {

using CrashClock = std::chrono::steady_clock;

// The lines a child writes to a pipe, read as they come.
class CrashLineReader {
 public:
  explicit CrashLineReader(int fd) : fd_(fd) {}

  // Reads what arrives until `deadline` (none: until a line or the end),
  // returning after the first read that completed lines. False at the end
  // of the pipe.
  bool readSome(std::optional<CrashClock::time_point> deadline) {
    for (;;) {
      int timeout = -1;
      if (deadline) {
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
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      bool completed = false;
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
  std::string pattern = (std::filesystem::temp_directory_path() / "qm_crash_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The check in a fresh process; its faults come back one per line, their
// own line breaks sent as tabs.
void crashCheckInChild(const CrashFolder& folder, CrashRoundResult& result) {
  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
  const pid_t checker = fork();
  if (checker < 0) throw std::runtime_error("fork failed");
  if (checker == 0) {
    close(ends[0]);
    const CrashCheckResult check = checkCrashedFolder(folder, result.acknowledged);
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
    _exit(0);
  }
  close(ends[1]);
  CrashLineReader reader(ends[0]);
  reader.readToEnd();
  close(ends[0]);
  int status = 0;
  waitpid(checker, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.faults.push_back("the checking process ended with " + crashStatusText(status));
  }
  for (const std::string& line : reader.lines()) {
    if (line.rfind("counts ", 0) == 0) {
      std::istringstream counts(line.substr(7));
      counts >> result.journalEvents >> result.wallets;
    } else if (line.rfind("fault ", 0) == 0) {
      std::string fault = line.substr(6);
      std::replace(fault.begin(), fault.end(), '\t', '\n');
      result.faults.push_back(std::move(fault));
    }
  }
}

}  // namespace

CrashRoundResult runCrashRound(std::uint64_t seed) {
  const auto started = CrashClock::now();
  CrashRoundResult result;
  result.seed = seed;
  const CrashFolder folder{crashNewFolder()};
  result.folder = folder.root.string();

  // Where the kill lands: after a number of reported lines (the first one
  // is "ready": none kills the start-up), then after a further delay.
  std::mt19937_64 choosing(seed * 0x9E3779B97F4A7C15ull + 1);
  const std::size_t killAfterLines = std::uniform_int_distribution<std::size_t>(0, 12)(choosing);
  const auto extraDelay = std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, 400000)(choosing));

  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(ends[0]);
    runCrashWorkload(folder, seed, ends[1]);
  }
  close(ends[1]);

  CrashLineReader reader(ends[0]);
  bool open = true;
  auto sawDone = [&] { return std::find(reader.lines().begin(), reader.lines().end(), "done") != reader.lines().end(); };
  while (open && reader.lines().size() < killAfterLines && !sawDone()) open = reader.readSome(std::nullopt);
  const auto deadline = CrashClock::now() + extraDelay;
  while (open && !sawDone() && CrashClock::now() < deadline) open = reader.readSome(deadline);
  result.ranOut = sawDone();
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  // Lines written before the kill count too.
  reader.readToEnd();
  close(ends[0]);
  if (!result.killed) result.faults.push_back("the workload ended on its own with " + crashStatusText(status));
  for (const std::string& line : reader.lines()) {
    if (line != "ready" && line != "done") result.acknowledged.push_back(line);
  }

  const auto checking = CrashClock::now();
  crashCheckInChild(folder, result);
  const auto ended = CrashClock::now();
  result.checkSeconds = std::chrono::duration<double>(ended - checking).count();
  result.seconds = std::chrono::duration<double>(ended - started).count();
  if (result.faults.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder.root, ignored);
  }
  return result;
}

}  // namespace qm::testing::crash
