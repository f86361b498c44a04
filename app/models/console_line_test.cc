#include "app/models/console_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/logger.h"

namespace qm::app {
namespace {

// A console line and the log records other threads write meanwhile reach
// standard output each on a line of its own: the start-up's last line,
// which a person and the program's own tests wait for, is never run into a
// worker's record.
TEST(ConsoleLineTest, ALineAndTheRecordsOfOtherThreadsEachStayWhole) {
  constexpr int kLines = 400;
  ::testing::internal::CaptureStdout();
  {
    std::thread console([] {
      for (int i = 0; i < kLines; ++i) consoleLine("console " + std::to_string(i) + " ready");
    });
    std::thread records([] {
      LogSink plain;
      plain.format = [](const LogRecord& r) { return r.message; };
      ScopedLogSink guard(plain);
      for (int i = 0; i < kLines; ++i) Logger::get("test.console").info("record " + std::to_string(i) + " ready");
    });
    console.join();
    records.join();
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  int consoleNext = 0;
  int recordNext = 0;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the output ends inside a line";
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    char kind[16] = {};
    int i = -1;
    char tail[16] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%15[a-z] %d %15s", kind, &i, tail), 3) << line;
    ASSERT_EQ(std::string(tail), "ready") << line;
    if (std::string(kind) == "console") {
      EXPECT_EQ(i, consoleNext++) << line;
    } else {
      ASSERT_EQ(std::string(kind), "record") << line;
      EXPECT_EQ(i, recordNext++) << line;
    }
  }
  EXPECT_EQ(consoleNext, kLines);
  EXPECT_EQ(recordNext, kLines);
}

}  // namespace
}  // namespace qm::app
