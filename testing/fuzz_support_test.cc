#include "testing/fuzz_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/db/temp_dir_for_test.h"
#include "testing/settled.h"

namespace qm::testing {
namespace {

namespace fs = std::filesystem;

// A fuzz target's scratch folder goes with the target however it ends:
// libFuzzer ends a target it stops (an interrupt, a time-out, a crash) with
// _Exit, past every exit handler, and CTest's time limit kills it outright.
TEST(FuzzScratchTest, TheFolderGoesHoweverTheTargetEnds) {
  enum class End { exitHandlers, pastExitHandlers, killed };
  struct Case {
    const char* name;
    End end;
  };
  const Case cases[] = {
      {"an ordinary end", End::exitHandlers},
      {"ended past its exit handlers, as libFuzzer ends a target it stops", End::pastExitHandlers},
      {"killed outright", End::killed},
  };
  for (const Case& c : cases) {
    const db::testing::TempDir root;
    const fs::path base = root.path();
    // `ready` carries the scratch folder's path to the parent; `looked`
    // carries a byte back once the parent has seen the folder there, since
    // the child's end is what removes it.
    int ready[2];
    int looked[2];
    ASSERT_EQ(::pipe(ready), 0) << c.name;
    ASSERT_EQ(::pipe(looked), 0) << c.name;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << c.name;
    if (child == 0) {
      ::close(ready[0]);
      ::close(looked[1]);
      ::setenv("TMPDIR", base.c_str(), 1);
      const fs::path& scratch = fuzzScratch();
      std::ofstream(scratch / "input.json") << "{}";
      const std::string line = scratch.string() + "\n";
      if (::write(ready[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(2);
      char go = 0;
      if (::read(looked[0], &go, 1) != 1) ::_exit(3);
      if (c.end == End::exitHandlers) std::exit(0);
      if (c.end == End::pastExitHandlers) std::_Exit(0);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    ::close(looked[0]);
    std::string scratch;
    char byte = 0;
    while (::read(ready[0], &byte, 1) == 1 && byte != '\n') scratch.push_back(byte);
    ::close(ready[0]);
    ASSERT_FALSE(scratch.empty()) << c.name;
    EXPECT_EQ(fs::path(scratch).parent_path(), base) << c.name;
    // There, with what the input wrote, while the target runs.
    EXPECT_TRUE(fs::exists(fs::path(scratch) / "input.json")) << c.name;
    if (c.end == End::killed) {
      ::kill(child, SIGKILL);
    } else if (::write(looked[1], "", 1) != 1) {
      ADD_FAILURE() << c.name << ": the child did not wait for its end";
    }
    ::close(looked[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child) << c.name;
    if (c.end == End::killed) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.name << ": status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": status " << status;
    }
    // Its own end or, a moment after it, the watcher removes the folder.
    const std::vector<std::string> left = listingOnceSettled(std::chrono::seconds(20), [&] { return namesIn(base); });
    EXPECT_EQ(left, std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace qm::testing
