/*
 * Tests the path of a record from a Logger through its level check, the calling thread's sink and
 * the line format to the final text. The fixture pins the thread's clock and the process's time
 * zone so that whole lines can be compared exactly. Logger levels are process-wide while sinks and
 * clocks belong to a thread, so tests that change a level clear it again, and captures end with
 * their scope. The last tests use real standard output and the real clock.
 */
#include "platform/log/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace qm {
namespace {

// Record times come from a fixed clock, read in UTC so the local text is
// the same on every machine.
class LoggerTest : public ::testing::Test {
 protected:
  // The previous zone is saved before it is overwritten. tzset() then makes the C library reread
  // the variable for local time conversions.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) oldTz_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The clock is thread-local, so it covers records logged on the test's own thread and not
    // those of threads a test starts.
    Logger::setThreadClock([] { return DateTime::local(2024, 5, 1, 13, 45, 7, 123); });
  }
  void TearDown() override {
    Logger::setThreadClock(nullptr);
    // An unset TZ differs from an empty one, so a variable that was absent is removed again and
    // not set to "".
    if (oldTz_) {
      ::setenv("TZ", oldTz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // Holds nullopt when TZ was not set before the test.
  std::optional<std::string> oldTz_;
};

// Builds a record by hand so that a format function can be called without a logger or sink. The
// default time is in UTC, which is why the expected lines in the table end their time with "Z".
LogRecord record(Level level, std::optional<std::string> error, std::optional<std::string> stack,
                 DateTime time = DateTime::utc(2024, 5, 1, 13, 45, 7, 123)) {
  LogRecord r;
  r.level = level;
  r.loggerName = "WalletQueryService";
  r.message = "balance took 120 ms";
  r.time = time;
  r.error = std::move(error);
  r.stackTrace = std::move(stack);
  return r;
}

TEST_F(LoggerTest, LineFormats) {
  using Format = std::string (*)(const LogRecord&);
  struct Case {
    // A plain function pointer is enough, since each format is a free function without state.
    Format format;
    Level level;
    std::optional<std::string> error;
    std::optional<std::string> stack;
    const char* text;
  };
  const std::string err = "Bad state: Wallet is locked";
  const std::string stack = "#0 main\n#1 start";
  const Case cases[] = {
      {logformat::ui, Level::INFO, std::nullopt, std::nullopt,
       "2024-05-01T13:45:07.123Z [INFO] WalletQueryService: balance took 120 ms"},
      {logformat::ui, Level::SEVERE, err, std::nullopt,
       "2024-05-01T13:45:07.123Z [SEVERE] WalletQueryService: balance took 120 ms\n"
       "ERROR: Bad state: Wallet is locked"},
      {logformat::ui, Level::WARNING, err, stack,
       "2024-05-01T13:45:07.123Z [WARNING] WalletQueryService: balance took 120 ms\n"
       "ERROR: Bad state: Wallet is locked\n"
       "STACK: #0 main\n#1 start"},
      {logformat::ui, Level::FINE, std::nullopt, stack,
       "2024-05-01T13:45:07.123Z [FINE] WalletQueryService: balance took 120 ms\n"
       "STACK: #0 main\n#1 start"},
      {logformat::walletWorker, Level::INFO, std::nullopt, std::nullopt,
       "2024-05-01T13:45:07.123Z [WalletIsolate] WalletQueryService: balance took 120 ms"},
      {logformat::walletWorker, Level::SEVERE, err, stack,
       "2024-05-01T13:45:07.123Z [WalletIsolate] WalletQueryService: balance took 120 ms\n"
       "  ERROR: Bad state: Wallet is locked\n"
       "  STACK: #0 main\n#1 start"},
      {logformat::walletWorker, Level::SEVERE, err, std::nullopt,
       "2024-05-01T13:45:07.123Z [WalletIsolate] WalletQueryService: balance took 120 ms\n"
       "  ERROR: Bad state: Wallet is locked"},
      {logformat::p2pWorker, Level::INFO, std::nullopt, std::nullopt,
       "2024-05-01T13:45:07.123Z [P2PIsolate] WalletQueryService: balance took 120 ms"},
      {logformat::p2pWorker, Level::SEVERE, err, stack,
       "2024-05-01T13:45:07.123Z [P2PIsolate] WalletQueryService: balance took 120 ms\n"
       "[P2PIsolate]  ERROR: Bad state: Wallet is locked\n"
       "[P2PIsolate]  STACK: #0 main\n#1 start"},
      {logformat::p2pWorker, Level::WARNING, std::nullopt, stack,
       "2024-05-01T13:45:07.123Z [P2PIsolate] WalletQueryService: balance took 120 ms\n"
       "[P2PIsolate]  STACK: #0 main\n#1 start"},
  };
  // Each expected text is a complete record: the error line precedes the stack line, an absent
  // part adds no line, and the text ends without a line feed.
  for (const auto& c : cases) EXPECT_EQ(c.format(record(c.level, c.error, c.stack)), c.text);

  // A local record time carries no zone suffix; microseconds show when present.
  EXPECT_EQ(logformat::ui(record(Level::INFO, std::nullopt, std::nullopt,
                                 DateTime::local(2024, 5, 1, 13, 45, 7, 123, 456))),
            "2024-05-01T13:45:07.123456 [INFO] WalletQueryService: balance took 120 ms");
}

TEST_F(LoggerTest, ActorConsoleLine) {
  const DateTime t = DateTime::local(2024, 5, 1, 13, 45, 7, 123);
  // A bare level name gains the "LogLevel." prefix.
  EXPECT_EQ(logformat::actorConsole(t, "error", "wallet-manager", "Actor failed: Bad state: x"),
            "[2024-05-01T13:45:07.123] [LogLevel.error] [wallet-manager] Actor failed: Bad state: x");
  // A name that already starts with the nine characters "LogLevel." is not prefixed twice. The
  // empty message still leaves the space after the last bracket.
  EXPECT_EQ(logformat::actorConsole(t.toUtc(), "LogLevel.error", "arc-actor", ""),
            "[2024-05-01T13:45:07.123Z] [LogLevel.error] [arc-actor] ");
}

TEST_F(LoggerTest, LevelNames) {
  const std::pair<Level, const char*> names[] = {
      {Level::ALL, "ALL"},       {Level::FINEST, "FINEST"},   {Level::FINER, "FINER"},
      {Level::FINE, "FINE"},     {Level::CONFIG, "CONFIG"},   {Level::INFO, "INFO"},
      {Level::WARNING, "WARNING"}, {Level::SEVERE, "SEVERE"}, {Level::SHOUT, "SHOUT"},
      {Level::OFF, "OFF"},
  };
  // levelName returns a string_view, so the comparison is by content and not by pointer.
  for (const auto& [level, name] : names) EXPECT_EQ(levelName(level), name);
}

TEST_F(LoggerTest, LoggersWriteThroughTheThreadSink) {
  // Must exist before the first log call, since it collects only what this thread writes while it
  // is installed.
  LogCapture capture;
  Logger& log = Logger::get("test.capture.Service");
  log.info("started");
  log.severe("failed", "Bad state: closed", "#0 frame");
  log.warning("slow");
  ASSERT_EQ(capture.lines().size(), 3u);
  EXPECT_EQ(capture.lines()[0], "2024-05-01T13:45:07.123 [INFO] test.capture.Service: started");
  // One record makes one entry in lines(), even when its text spans three lines; hence the size of
  // 3 for three calls.
  EXPECT_EQ(capture.lines()[1],
            "2024-05-01T13:45:07.123 [SEVERE] test.capture.Service: failed\n"
            "ERROR: Bad state: closed\n"
            "STACK: #0 frame");
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"started", "failed", "slow"}));
  // records() and lines() share their indexes, because the sink stores the record while formatting
  // and its text right after.
  EXPECT_EQ(capture.records()[1].level, Level::SEVERE);
  EXPECT_EQ(capture.records()[1].error, "Bad state: closed");
  EXPECT_EQ(capture.records()[1].loggerName, "test.capture.Service");
  // The fixture's clock stamps the record, which proves that log() asks the thread clock and not
  // the system.
  EXPECT_EQ(capture.records()[1].time, DateTime::local(2024, 5, 1, 13, 45, 7, 123));
  EXPECT_TRUE(capture.contains("ERROR: Bad state: closed"));
  EXPECT_FALSE(capture.contains("nothing like this"));
  // Clearing empties both lists but leaves the sink installed, so the same capture can go on
  // collecting.
  capture.clear();
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(LoggerTest, CaptureInAWorkerFormat) {
  // The format given here shapes lines() alone; records() would hold the same fields under any
  // format.
  LogCapture capture(logformat::walletWorker);
  Logger::get("test.worker.WalletCoordinator").severe("[WalletCoordinator] boom", "Bad state: x");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0],
            "2024-05-01T13:45:07.123 [WalletIsolate] test.worker.WalletCoordinator: [WalletCoordinator] boom\n"
            "  ERROR: Bad state: x");
}

TEST_F(LoggerTest, RootIsInfoAndDropsFine) {
  LogCapture capture;
  EXPECT_EQ(Logger::root().level(), Level::INFO);
  EXPECT_EQ(Logger::root().name(), "");
  // Looking up this name also creates "test" and "test.levels" when they are missing. None of the
  // three has a level of its own here, so the search climbs to the root.
  Logger& log = Logger::get("test.levels.plain");
  EXPECT_EQ(log.level(), Level::INFO);
  log.fine("dropped");
  log.config("dropped too");
  log.info("kept");
  log.shout("kept loud");
  // FINE and CONFIG rank below INFO and are dropped by the logger before any sink sees them; INFO
  // itself passes because the threshold is inclusive.
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"kept", "kept loud"}));
  EXPECT_FALSE(log.isLoggable(Level::FINE));
  EXPECT_TRUE(log.isLoggable(Level::INFO));
}

TEST_F(LoggerTest, ChildLevelOverridesAndIsInherited) {
  LogCapture capture;
  Logger& parent = Logger::get("test.tree");
  Logger& child = Logger::get("test.tree.child");
  Logger& grandchild = Logger::get("test.tree.child.leaf");
  Logger& sibling = Logger::get("test.tree.sibling");
  // The level is stored on this logger alone. The leaf finds it when it looks upward, while the
  // parent and the sibling never pass through this node and keep the root's INFO.
  child.setLevel(Level::FINE);
  EXPECT_EQ(parent.level(), Level::INFO);
  EXPECT_EQ(child.level(), Level::FINE);
  EXPECT_EQ(grandchild.level(), Level::FINE);
  EXPECT_EQ(sibling.level(), Level::INFO);
  grandchild.fine("leaf fine");
  child.fine("child fine");
  parent.fine("parent fine");
  sibling.fine("sibling fine");
  // FINER ranks just below FINE, so the child's own level rejects it.
  child.finer("child finer");
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"leaf fine", "child fine"}));

  // A quieter parent does not silence a child with a level of its own.
  parent.setLevel(Level::SEVERE);
  capture.clear();
  // The parent now rejects WARNING, and the sibling inherits that. The child stops at its own FINE
  // and never consults the parent.
  parent.warning("parent warning");
  child.warning("child warning");
  sibling.warning("sibling warning");
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"child warning"}));

  // Clearing a level returns the logger to inheriting.
  child.setLevel(std::nullopt);
  // With both levels cleared, the leaf's search runs past child and parent up to the root.
  parent.setLevel(std::nullopt);
  EXPECT_EQ(grandchild.level(), Level::INFO);

  // OFF silences everything.
  child.setLevel(Level::OFF);
  capture.clear();
  // OFF ranks above SHOUT, so no record at the ordinary levels reaches the threshold.
  child.shout("silenced");
  EXPECT_TRUE(capture.lines().empty());
  // Loggers outlive the test, and a level left behind would carry over to later users of this
  // name.
  child.setLevel(std::nullopt);
}

TEST_F(LoggerTest, RootLevelGovernsEveryLoggerWithoutItsOwn) {
  LogCapture capture;
  Logger& log = Logger::get("test.rootlevel.x");
  // ALL is the lowest level and still counts as a set level; only a negative stored value means
  // that a logger inherits.
  Logger::root().setLevel(Level::ALL);
  log.finest("finest now shows");
  Logger::root().setLevel(std::nullopt);  // the root keeps a level: back to INFO
  EXPECT_EQ(Logger::root().level(), Level::INFO);
  log.finest("gone again");
  // The second call comes after the reset, when FINEST is again below INFO, so only the first
  // message arrives.
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"finest now shows"}));
}

TEST_F(LoggerTest, GetReturnsOneLoggerPerNameAndBuildsTheTree) {
  Logger& a = Logger::get("test.same.name");
  Logger& b = Logger::get("test.same.name");
  // Comparing addresses shows that the second call found the registered logger and did not make an
  // equal one.
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.name(), "test.same.name");
  EXPECT_EQ(&Logger::get(""), &Logger::root());
  // The parent made on the way gives its level to the child.
  Logger::get("test.same").setLevel(Level::FINER);
  // "test.same" was created as the parent when the longer name was first requested, so setting its
  // level later reaches a child that already exists.
  EXPECT_EQ(a.level(), Level::FINER);
  // Cleared so that the shared tree is left as it was found.
  Logger::get("test.same").setLevel(std::nullopt);

  // Many threads asking at once still share one logger per name.
  std::vector<Logger*> seen(8);
  // The vector of results has its full size before any thread starts, so each thread writes a
  // separate element and nothing reallocates under them.
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value, since the loop goes on changing it while the threads run.
    threads.emplace_back([&seen, i] { seen[i] = &Logger::get("test.concurrent.deep.name"); });
  }
  // Joining completes all writes to the results before the comparison reads them.
  for (auto& t : threads) t.join();
  for (Logger* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST_F(LoggerTest, SinkMinimumLevelDropsRecords) {
  std::vector<std::string> written;
  LogSink sink;
  sink.format = logformat::p2pWorker;
  // Writes into a local vector by reference. The vector is declared before the guard, so it is
  // destroyed after the sink has been uninstalled.
  sink.write = [&written](const std::string& text) { written.push_back(text); };
  sink.minimumLevel = Level::WARNING;
  ScopedLogSink guard(sink);
  Logger& log = Logger::get("test.minimum");
  // INFO passes the logger's own check and is then dropped by the sink, whose minimum is WARNING.
  // A record has to pass both thresholds.
  log.info("below the sink's minimum");
  log.warning("shown");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], "2024-05-01T13:45:07.123 [P2PIsolate] test.minimum: shown");
}

TEST_F(LoggerTest, SinksNestAndRestore) {
  Logger& log = Logger::get("test.nesting");
  LogCapture outer;
  log.info("to outer");
  {
    // Replaces the outer sink and does not add to it, so "to inner" never appears in the outer
    // capture. Its destructor puts the outer sink back, which requires guards on a thread to end
    // in the reverse order of their creation.
    LogCapture inner;
    log.info("to inner");
    EXPECT_EQ(inner.messages(), (std::vector<std::string>{"to inner"}));
  }
  log.info("to outer again");
  EXPECT_EQ(outer.messages(), (std::vector<std::string>{"to outer", "to outer again"}));
}

TEST_F(LoggerTest, SinksAndClocksBelongToTheirThread) {
  LogCapture capture;
  std::vector<std::string> otherLines;
  // The new thread starts with neither sink nor clock, whatever the test thread has installed, and
  // sets up its own.
  std::thread other([&otherLines] {
    LogSink sink;
    sink.format = logformat::walletWorker;
    sink.write = [&otherLines](const std::string& text) { otherLines.push_back(text); };
    ScopedLogSink guard(sink);
    // This clock disappears with the thread, so it needs no reset and does not disturb the
    // fixture's clock.
    Logger::setThreadClock([] { return DateTime::utc(2030, 1, 2, 3, 4, 5, 6); });
    Logger::get("test.threads").info("from the worker");
  });
  // The join comes before the lines are read, because the worker appends to that vector without a
  // lock.
  other.join();
  Logger::get("test.threads").info("from the test");
  // Both threads used the same Logger object, yet each record went to the sink and took the time
  // of the thread that logged it.
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"2024-05-01T13:45:07.123 [INFO] test.threads: from the test"}));
  EXPECT_EQ(otherLines,
            (std::vector<std::string>{"2030-01-02T03:04:05.006Z [WalletIsolate] test.threads: from the worker"}));
}

TEST_F(LoggerTest, DefaultSinkPrintsEachRecordOnItsOwnLine) {
  ::testing::internal::CaptureStdout();
  // No sink is installed on this thread here, so the process-wide default takes the record.
  Logger::get("test.stdout").severe("printed", "Bad state: y");
  // Its write function is empty, which makes log() fall back to writeStdoutLine.
  LogSink plain;  // default format and writer
  {
    ScopedLogSink guard(plain);
    Logger::get("test.stdout").info("through a default sink");
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The line feed after each record comes from the writer, and the one before "ERROR:" from the
  // format.
  EXPECT_EQ(out,
            "2024-05-01T13:45:07.123 [SEVERE] test.stdout: printed\n"
            "ERROR: Bad state: y\n"
            "2024-05-01T13:45:07.123 [INFO] test.stdout: through a default sink\n");
}

// Lines written by several threads at once each reach standard output
// whole: a reader of the program's output (a person's terminal, a test that
// waits for a line) never finds one line run into another.
TEST_F(LoggerTest, LinesOfThreadsWrittenAtOnceStayWhole) {
  // Four threads with 300 lines each give 1200 lines in all, enough for the writes to overlap.
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  ::testing::internal::CaptureStdout();
  {
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) {
          writeStdoutLine("thread " + std::to_string(t) + " line " + std::to_string(i) + " ends here");
        }
      });
    }
    // Every writer must finish before the captured output is fetched. Destroying a std::thread
    // that is still joinable would also terminate the program.
    for (std::thread& writer : writers) writer.join();
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  // For each thread, the number its next line must carry. Lines of different threads may
  // interleave freely, but each thread's own lines must count up from 0.
  std::vector<int> next(kThreads, 0);
  std::size_t start = 0;
  int lines = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the output ends inside a line";
    const std::string line = out.substr(start, end - start);
    int t = -1;
    int i = -1;
    // Room for the 15 characters that sscanf may store plus the terminating null.
    char tail[16] = {};
    // The set accepts lower-case letters and spaces, so a second line run into this one would
    // show: "ends herethread" fills the 15 characters and fails the comparison with "ends here".
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %15[a-z ]", &t, &i, tail), 3) << line;
    // Asserted before the number is used as an index into the counters.
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(std::string(tail), "ends here") << line;
    // The comparison uses the old count, and the increment then sets up the thread's next line.
    EXPECT_EQ(i, next[t]++) << "a thread's lines in the order written: " << line;
    ++lines;
    start = end + 1;
  }
  // The checks inside the loop see only lines that arrived; this total catches lost ones.
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST_F(LoggerTest, WithoutAThreadClockRecordsTakeTheWallClock) {
  // An empty function switches log() back to DateTime::now().
  Logger::setThreadClock(nullptr);
  LogCapture capture;
  // Read before logging, so the record's time should not be earlier.
  const DateTime before = DateTime::now();
  Logger::get("test.wallclock").info("now");
  ASSERT_EQ(capture.records().size(), 1u);
  const DateTime t = capture.records()[0].time;
  EXPECT_FALSE(t.isUtc());
  EXPECT_FALSE(t.isBefore(before));
  // A generous bound that a slow machine still meets, while the fixture's fixed date in 2024 would
  // already have failed the check above.
  EXPECT_LT(t - before, Duration::seconds(60));
}

}  // namespace
}  // namespace qm
