#pragma once

// The threads a piece of a test starts, for the tests that check a worker or
// a loop leaves no thread behind. A count of the process's threads is no
// such check: a thread an earlier case ended may still be on its way out
// when the count is taken, and a library may start or end a thread of its
// own meanwhile. So a thread is told by its kernel id and the moment it
// started (an id freed and given again is a new thread), and only the
// threads that appeared after the watch began are looked at.

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/settled.h"

namespace qm::testing {

class ThreadWatch {
 public:
  // Remembers the threads alive now.
  ThreadWatch() : before_(identities()) {}

  // The names of the threads started since the watch began that are alive
  // now.
  std::vector<std::string> started() const { return namesOfNew(); }

  // The names of the threads started since the watch began that are still
  // alive once they had time to end: a thread whose join has returned can
  // stay listed a moment longer, until the kernel has released it, and a
  // detached one may still be unwinding on a busy machine. The bound only
  // turns a thread left behind into a failure instead of a hang; a thread
  // that ends passes at once.
  std::vector<std::string> leftRunning(std::chrono::seconds bound = std::chrono::seconds(60)) const {
    return listingOnceSettled(bound, [this] { return namesOfNew(); });
  }

 private:
  // A thread: its kernel id and its start time in clock ticks since boot.
  using Identity = std::pair<long, unsigned long long>;

  static std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
  }

  // The start time from a task's stat line: the 22nd field, the 20th after
  // the name, which is in parentheses and may hold spaces or parentheses
  // itself. 0 when the thread ended before it was read.
  static unsigned long long startTime(long tid) {
    const std::string stat = readLine("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 0; i < 19 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    fields >> ticks;
    return ticks;
  }

  static std::vector<long> taskIds() {
    std::vector<long> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ids.push_back(std::stol(entry->d_name));
      }
      closedir(dir);
    }
    return ids;
  }

  static std::set<Identity> identities() {
    std::set<Identity> out;
    for (long tid : taskIds()) {
      if (unsigned long long ticks = startTime(tid); ticks != 0) out.insert({tid, ticks});
    }
    return out;
  }

  std::vector<std::string> namesOfNew() const {
    std::vector<std::string> names;
    for (long tid : taskIds()) {
      const unsigned long long ticks = startTime(tid);
      if (ticks == 0 || before_.contains({tid, ticks})) continue;  // ended meanwhile, or older than the watch
      const std::string name = readLine("/proc/self/task/" + std::to_string(tid) + "/comm");
      names.push_back(name.empty() ? "thread " + std::to_string(tid) : name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::set<Identity> before_;
};

}  // namespace qm::testing
