#pragma once

#include <chrono>
#include <ctime>

namespace qm::testing {

// CPU time spent by the calling thread. Tests that bound how long a piece of
// work takes measure this rather than the wall clock, so a busy machine (a
// parallel build, other test programs) does not fail them.
inline std::chrono::nanoseconds threadCpuTime() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The least thread CPU time of `runs` calls of `f`.
template <class F>
std::chrono::nanoseconds fastestCpuTimeOf(int runs, F&& f) {
  auto best = std::chrono::nanoseconds::max();
  for (int i = 0; i < runs; ++i) {
    const auto start = threadCpuTime();
    f();
    const auto took = threadCpuTime() - start;
    if (took < best) best = took;
  }
  return best;
}

}  // namespace qm::testing
