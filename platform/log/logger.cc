#include "platform/log/logger.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace qm {

namespace {

thread_local std::shared_ptr<LogSink> tCurrentSink;
thread_local std::function<DateTime()> tClock;

const LogSink& defaultSink() {
  static const LogSink sink;  // user-interface format, standard output
  return sink;
}

std::string withDetails(std::string head, const LogRecord& r, std::string_view errorPrefix,
                        std::string_view stackPrefix) {
  if (r.error) {
    head += '\n';
    head += errorPrefix;
    head += *r.error;
  }
  if (r.stackTrace) {
    head += '\n';
    head += stackPrefix;
    head += *r.stackTrace;
  }
  return head;
}

std::string headLine(const LogRecord& r, std::string_view tag) {
  // Room for the longest time text and the rest, so the line is allocated once.
  std::string line;
  line.reserve(32 + 1 + tag.size() + 1 + r.loggerName.size() + 2 + r.message.size());
  r.time.appendIso8601String(line);
  line += ' ';
  line += tag;
  line += ' ';
  line += r.loggerName;
  line += ": ";
  line += r.message;
  return line;
}

}  // namespace

void writeStdoutLine(std::string_view text) {
  // One write of the stream per line: its lock keeps a line of another
  // thread from coming between the text and its line feed.
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string_view levelName(Level level) {
  switch (level) {
    case Level::ALL: return "ALL";
    case Level::FINEST: return "FINEST";
    case Level::FINER: return "FINER";
    case Level::FINE: return "FINE";
    case Level::CONFIG: return "CONFIG";
    case Level::INFO: return "INFO";
    case Level::WARNING: return "WARNING";
    case Level::SEVERE: return "SEVERE";
    case Level::SHOUT: return "SHOUT";
    case Level::OFF: return "OFF";
  }
  return "UNKNOWN";
}

namespace logformat {

std::string ui(const LogRecord& r) {
  std::string tag = "[";
  tag += levelName(r.level);
  tag += ']';
  return withDetails(headLine(r, tag), r, "ERROR: ", "STACK: ");
}

std::string walletWorker(const LogRecord& r) {
  return withDetails(headLine(r, "[WalletIsolate]"), r, "  ERROR: ", "  STACK: ");
}

std::string p2pWorker(const LogRecord& r) {
  return withDetails(headLine(r, "[P2PIsolate]"), r, "[P2PIsolate]  ERROR: ", "[P2PIsolate]  STACK: ");
}

std::string actorConsole(const DateTime& time, std::string_view levelName, std::string_view actorId,
                         std::string_view message) {
  std::string line = "[";
  line += time.toIso8601String();
  line += "] [";
  // Accept the level either as its bare name ("error") or in its text form.
  if (levelName.substr(0, 9) != "LogLevel.") line += "LogLevel.";
  line += levelName;
  line += "] [";
  line += actorId;
  line += "] ";
  line += message;
  return line;
}

}  // namespace logformat

LogSink workerLogSink(std::function<std::string(const LogRecord&)> format,
                      std::function<void(const std::string&)> write) {
  LogSink sink;
  sink.format = std::move(format);
  if (write) sink.write = std::move(write);
  sink.minimumLevel = Level::INFO;
  return sink;
}

ScopedLogSink::ScopedLogSink(LogSink sink)
    : previous_(std::move(tCurrentSink)) {
  tCurrentSink = std::make_shared<LogSink>(std::move(sink));
}

ScopedLogSink::~ScopedLogSink() { tCurrentSink = std::move(previous_); }

LogCapture::LogCapture(std::function<std::string(const LogRecord&)> format) {
  if (!format) format = logformat::ui;
  LogSink sink;
  // The sink formats first and writes after; keep the record at the first step
  // and its text at the second.
  sink.format = [this, format = std::move(format)](const LogRecord& r) {
    records_.push_back(r);
    return format(r);
  };
  sink.write = [this](const std::string& text) { lines_.push_back(text); };
  guard_ = std::make_unique<ScopedLogSink>(std::move(sink));
}

LogCapture::~LogCapture() = default;

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const auto& r : records_) out.push_back(r.message);
  return out;
}

bool LogCapture::contains(std::string_view fragment) const {
  for (const auto& line : lines_) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void LogCapture::clear() {
  records_.clear();
  lines_.clear();
}

namespace {

struct Registry {
  std::mutex mutex;
  // Loggers live for the whole process; the map only ever grows.
  std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: loggers outlive static destructors
  return *r;
}

}  // namespace

Logger& Logger::root() { return get(""); }

Logger& Logger::get(std::string_view name) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  if (auto it = reg.loggers.find(name); it != reg.loggers.end()) return *it->second;
  // Create the missing chain from the root down to the requested name.
  Logger* parent = nullptr;
  auto rootIt = reg.loggers.find(std::string_view());
  if (rootIt == reg.loggers.end()) {
    auto root = std::unique_ptr<Logger>(new Logger("", nullptr));
    root->level_.store(static_cast<int>(Level::INFO), std::memory_order_relaxed);
    rootIt = reg.loggers.emplace("", std::move(root)).first;
  }
  parent = rootIt->second.get();
  if (name.empty()) return *parent;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view prefix = name.substr(0, dot);
    auto it = reg.loggers.find(prefix);
    if (it == reg.loggers.end()) {
      auto logger = std::unique_ptr<Logger>(new Logger(std::string(prefix), parent));
      it = reg.loggers.emplace(std::string(prefix), std::move(logger)).first;
    }
    parent = it->second.get();
    if (dot == std::string_view::npos) return *parent;
    start = dot + 1;
  }
}

Level Logger::level() const {
  for (const Logger* l = this; l != nullptr; l = l->parent_) {
    const int v = l->level_.load(std::memory_order_relaxed);
    if (v >= 0) return static_cast<Level>(v);
  }
  return Level::INFO;
}

void Logger::setLevel(std::optional<Level> level) {
  // The root always has a level of its own; clearing it restores the default.
  if (!level && parent_ == nullptr) level = Level::INFO;
  level_.store(level ? static_cast<int>(*level) : -1, std::memory_order_relaxed);
}

bool Logger::isLoggable(Level value) const { return value >= level(); }

void Logger::log(Level level, std::string_view message, std::optional<std::string> error,
                 std::optional<std::string> stackTrace) {
  if (!isLoggable(level)) return;
  // Keep the sink alive while it runs, even if it uninstalls itself.
  const std::shared_ptr<LogSink> installed = tCurrentSink;
  const LogSink& sink = installed ? *installed : defaultSink();
  if (level < sink.minimumLevel) return;
  LogRecord record;
  record.level = level;
  record.loggerName = name_;
  record.message = std::string(message);
  record.time = tClock ? tClock() : DateTime::now();
  record.error = std::move(error);
  record.stackTrace = std::move(stackTrace);
  const std::string text = sink.format ? sink.format(record) : logformat::ui(record);
  if (sink.write) {
    sink.write(text);
  } else {
    writeStdoutLine(text);
  }
}

void Logger::setThreadClock(std::function<DateTime()> clock) { tClock = std::move(clock); }

}  // namespace qm
