#include "relay/console_lines.h"

#include "platform/log/logger.h"

namespace qm::relay {

namespace {

struct ConsoleTarget {
  bool installed = false;
  std::function<void(const std::string&)>* sink = nullptr;
};

thread_local ConsoleTarget consoleTarget;

}  // namespace

void consoleLine(const std::string& line) {
  if (consoleTarget.installed) {
    if (consoleTarget.sink != nullptr && *consoleTarget.sink) (*consoleTarget.sink)(line);
    return;
  }
  writeStdoutLine(line);
}

bool consoleEnabled() {
  return !consoleTarget.installed || (consoleTarget.sink != nullptr && *consoleTarget.sink);
}

ScopedConsoleLines::ScopedConsoleLines(std::function<void(const std::string&)> sink)
    : previous_(consoleTarget.installed ? consoleTarget.sink : nullptr), sink_(std::move(sink)) {
  previousInstalled_ = consoleTarget.installed;
  consoleTarget.installed = true;
  consoleTarget.sink = &sink_;
}

ScopedConsoleLines::~ScopedConsoleLines() {
  consoleTarget.installed = previousInstalled_;
  consoleTarget.sink = previous_;
}

}  // namespace qm::relay
