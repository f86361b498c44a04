#pragma once

// The actor system's own log records and the collector that prints them. The
// system writes a record only when the supervision of a failed actor fails;
// everything else in the application logs through named loggers.

#include <functional>
#include <memory>
#include <string>

#include "platform/log/datetime.h"

namespace qm::runtime {

class LocalActorRef;

enum class LogLevel { debug, info, warning, error };

// "LogLevel.error" and so on.
std::string toString(LogLevel level);

struct LogRecord {
  LogLevel level = LogLevel::error;
  std::string message;
  DateTime time;  // local time of creation
  std::shared_ptr<LocalActorRef> actor;

  // "[<time>] [LogLevel.<level>] [<actor id>] <message>".
  std::string toString() const;
};

// Prints each record as one line on standard output. A different output (a
// test's capture, for one) can be given instead.
class ConsoleLogCollector {
 public:
  using Output = std::function<void(const std::string& line)>;

  ConsoleLogCollector() = default;
  explicit ConsoleLogCollector(Output output) : output_(std::move(output)) {}

  void record(const LogRecord& record);
  // Replaces the output; an empty function restores standard output.
  void setOutput(Output output) { output_ = std::move(output); }

 private:
  Output output_;
};

}  // namespace qm::runtime
