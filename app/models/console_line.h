#pragma once

// Plain console lines: the few services whose lines are not logger records
// (the database service and its provider) print them through `consoleLine`,
// one text per line, with no time or level. A `ConsoleCapture` alive on the
// calling thread takes the lines instead of standard output, so tests read
// exactly what a person would see.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm::app {

// Prints `line` and a line feed on standard output, or hands it to the
// capture of the calling thread.
void consoleLine(std::string_view line);

// Takes every console line written on the calling thread while alive.
// Captures nest: the innermost one takes the lines.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

 private:
  friend void consoleLine(std::string_view line);
  std::vector<std::string> lines_;
  ConsoleCapture* previous_;
};

}  // namespace qm::app
