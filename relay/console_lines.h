#pragma once

// Plain diagnostic lines on standard output, beside the logger: the
// relay client's and the presence tracker's "DIAG" lines. A test or a
// benchmark may take them elsewhere (or drop them) for its thread.

#include <functional>
#include <string>

namespace qm::relay {

// Writes one line (a newline is added).
void consoleLine(const std::string& line);
// False while the lines are dropped: callers skip building them.
bool consoleEnabled();

// Sends the calling thread's lines to `sink` (nullptr drops them) until
// the guard dies.
class ScopedConsoleLines {
 public:
  explicit ScopedConsoleLines(std::function<void(const std::string&)> sink);
  ~ScopedConsoleLines();
  ScopedConsoleLines(const ScopedConsoleLines&) = delete;
  ScopedConsoleLines& operator=(const ScopedConsoleLines&) = delete;

 private:
  std::function<void(const std::string&)>* previous_;
  bool previousInstalled_ = false;
  std::function<void(const std::string&)> sink_;
};

}  // namespace qm::relay
