#pragma once

// Named loggers. A record goes to the sink of the thread that writes it (each
// event loop runs on its own thread and prints in its own line format); with
// no sink installed on a thread, records go to the process's default sink,
// standard output in the user-interface format.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/datetime.h"

namespace qm {

enum class Level { ALL, FINEST, FINER, FINE, CONFIG, INFO, WARNING, SEVERE, SHOUT, OFF };

// Writes `text` and a line feed on standard output as one piece, flushed:
// lines that threads of the program write at once never run into each other
// on a terminal or in a pipe that collects them.
void writeStdoutLine(std::string_view text);

// "INFO", "SEVERE", ...
std::string_view levelName(Level level);

struct LogRecord {
  Level level = Level::INFO;
  std::string loggerName;
  std::string message;
  DateTime time;
  std::optional<std::string> error;       // the error's text form
  std::optional<std::string> stackTrace;  // a stack trace's text
};

// The line formats. Each returns the whole text of a record, lines joined by
// "\n", without a trailing newline.
namespace logformat {
// User-interface side: "<time> [INFO] name: message", then "ERROR: <error>"
// and "STACK: <stack>" lines when present.
std::string ui(const LogRecord& r);
// Wallet worker: "<time> [WalletIsolate] name: message", then
// "  ERROR: <error>" and "  STACK: <stack>" lines.
std::string walletWorker(const LogRecord& r);
// Peer-to-peer worker: "<time> [P2PIsolate] name: message", then
// "[P2PIsolate]  ERROR: <error>" and "[P2PIsolate]  STACK: <stack>" lines.
// (That worker prints records from INFO up: give its sink minimumLevel INFO.)
std::string p2pWorker(const LogRecord& r);
// The actor runtime's console line: "[<time>] [LogLevel.<level>] [<actorId>] <message>".
std::string actorConsole(const DateTime& time, std::string_view levelName, std::string_view actorId,
                         std::string_view message);
}  // namespace logformat

// Where records go. `format` turns a record into text; `write` receives that
// text (a whole record, possibly several lines).
struct LogSink {
  std::function<std::string(const LogRecord&)> format = logformat::ui;
  std::function<void(const std::string&)> write;  // default: stdout, one line each
  Level minimumLevel = Level::ALL;                 // records below are dropped by the sink
};

// The sink of a worker thread: records from INFO up, each in the worker's
// line `format`, handed to `write` (none: standard output).
LogSink workerLogSink(std::function<std::string(const LogRecord&)> format,
                      std::function<void(const std::string&)> write = nullptr);

// Installs `sink` for the calling thread until the returned guard dies.
class ScopedLogSink {
 public:
  explicit ScopedLogSink(LogSink sink);
  ~ScopedLogSink();
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

 private:
  std::shared_ptr<LogSink> previous_;
};

// For tests: captures every record written on the calling thread while alive,
// instead of printing it.
class LogCapture {
 public:
  explicit LogCapture(std::function<std::string(const LogRecord&)> format = logformat::ui);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogRecord>& records() const { return records_; }
  // The formatted text of each record.
  const std::vector<std::string>& lines() const { return lines_; }
  // Messages only.
  std::vector<std::string> messages() const;
  bool contains(std::string_view fragment) const;  // in any formatted line
  void clear();

 private:
  std::vector<LogRecord> records_;
  std::vector<std::string> lines_;
  std::unique_ptr<ScopedLogSink> guard_;
};

class Logger {
 public:
  // The logger of that name; names are hierarchical with "." ("ledgewain.PersistentActor").
  // Loggers live for the whole process.
  static Logger& get(std::string_view name);
  static Logger& root();

  const std::string& name() const { return name_; }

  // The level set on this logger, or the nearest ancestor's; the root is INFO.
  Level level() const;
  void setLevel(std::optional<Level> level);
  bool isLoggable(Level level) const;

  void log(Level level, std::string_view message, std::optional<std::string> error = std::nullopt,
           std::optional<std::string> stackTrace = std::nullopt);
  void finest(std::string_view m) { log(Level::FINEST, m); }
  void finer(std::string_view m) { log(Level::FINER, m); }
  void fine(std::string_view m) { log(Level::FINE, m); }
  void config(std::string_view m) { log(Level::CONFIG, m); }
  void info(std::string_view m) { log(Level::INFO, m); }
  void warning(std::string_view m, std::optional<std::string> error = std::nullopt,
               std::optional<std::string> stack = std::nullopt) {
    log(Level::WARNING, m, std::move(error), std::move(stack));
  }
  void severe(std::string_view m, std::optional<std::string> error = std::nullopt,
              std::optional<std::string> stack = std::nullopt) {
    log(Level::SEVERE, m, std::move(error), std::move(stack));
  }
  void shout(std::string_view m) { log(Level::SHOUT, m); }

  // The time source of record times (default: DateTime::now). An event loop
  // with a virtual clock installs its own for its thread.
  static void setThreadClock(std::function<DateTime()> clock);

 private:
  explicit Logger(std::string name, Logger* parent) : name_(std::move(name)), parent_(parent) {}
  std::string name_;
  Logger* parent_;
  // The level set on this logger, or -1 when it inherits; atomic so that a
  // level change on one thread is safe against records written on another.
  std::atomic<int> level_{-1};
};

}  // namespace qm
