// The held child's ends as its parent sees them: a child that reports its
// moment is killed there, one that ends on its own is reaped with its
// status, and one that hangs before its moment is killed at the bound; each
// end keeps what the child printed and says what was waited for.

#include "testing/held_child.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace qm::testing {
namespace {

using std::chrono::milliseconds;

void say(const std::string& text) {
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
}

TEST(HeldChild, EachEndIsToldWithWhatTheChildPrinted) {
  // More than a pipe holds, written before the line: the parent takes it as
  // it comes, so the child never blocks on it.
  const std::string much(200 * 1024, 'x');
  struct Case {
    const char* name;
    std::function<int(int)> work;
    milliseconds bound;
    bool held;
    bool killed;
    bool timedOut;
    std::string line;
    std::string printed;
    std::string accountHas;
  };
  const Case cases[] = {
      {"reports its moment", [](int fd) -> int { say("about to hold\n"); holdStill(fd, "here 7"); }, kHeldChildBound, true,
       true, false, "here 7", "about to hold\n", "reported \"here 7\" and was killed there"},
      {"prints much before its moment", [&much](int fd) -> int { say(much); holdStill(fd, "after much"); },
       kHeldChildBound, true, true, false, "after much", much, "reported \"after much\""},
      {"ends on its own", [](int) { say("gave up\n"); return 3; }, kHeldChildBound, false, false, false, "",
       "gave up\n", "ended on its own without a line (exit status 3)"},
      {"hangs before its moment",
       [](int) -> int {
         say("stuck\n");
         for (;;) pause();
       },
       milliseconds(300), false, true, true, "", "stuck\n", "no line within the bound of 300 ms while it still ran"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeldChildEnd end = runUntilHeldThenKill(c.work, "the case's moment", c.bound);
    EXPECT_EQ(end.held(), c.held) << end.account();
    EXPECT_EQ(end.killed, c.killed) << end.account();
    EXPECT_EQ(end.timedOut, c.timedOut) << end.account();
    EXPECT_EQ(end.line, c.line);
    EXPECT_EQ(end.printed, c.printed);
    const std::string account = end.account();
    EXPECT_NE(account.find("for the child to reach the case's moment"), std::string::npos) << account;
    EXPECT_NE(account.find(c.accountHas), std::string::npos) << account;
    EXPECT_NE(account.find(c.printed), std::string::npos) << account;
    if (c.timedOut) EXPECT_GE(end.waited, c.bound);
  }
}

}  // namespace
}  // namespace qm::testing
