#include "runtime/actor_log.h"

#include <cstdio>

#include "platform/log/logger.h"
#include "runtime/actor_ref.h"

namespace qm::runtime {

std::string toString(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "LogLevel.debug";
    case LogLevel::info: return "LogLevel.info";
    case LogLevel::warning: return "LogLevel.warning";
    case LogLevel::error: return "LogLevel.error";
  }
  return "LogLevel.error";
}

std::string LogRecord::toString() const {
  return logformat::actorConsole(time, runtime::toString(level), actor ? actor->id() : std::string(),
                                 message);
}

void ConsoleLogCollector::record(const LogRecord& record) {
  const std::string line = record.toString();
  if (output_) {
    output_(line);
    return;
  }
  // One write per line keeps lines of the three loops' threads whole.
  const std::string text = line + '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace qm::runtime
