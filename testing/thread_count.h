#pragma once

// The number of threads of this process, for the tests that check a worker
// leaves no thread behind.

#include <dirent.h>

#include <cstddef>
#include <thread>

namespace qm::testing {

inline std::size_t threadCount() {
  std::size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
  }
  return n;
}

// The thread count once it is `expected`, else the last count read: a thread
// whose join has returned can stay listed a moment longer, until the kernel
// has released it.
inline std::size_t threadCountReaching(std::size_t expected) {
  std::size_t n = threadCount();
  for (int i = 0; i < 100000 && n != expected; ++i) {
    std::this_thread::yield();
    n = threadCount();
  }
  return n;
}

}  // namespace qm::testing
