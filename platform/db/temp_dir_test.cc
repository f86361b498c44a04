#include "platform/db/temp_dir_for_test.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/settled.h"

namespace qm::db::testing {
namespace {

namespace fs = std::filesystem;

using qm::testing::namesIn;

// A temporary folder with files and a folder in it, the way a test's
// databases fill one.
void fill(const TempDir& dir) {
  fs::create_directories(fs::path(dir.path()) / "wallets" / "w-1");
  std::ofstream(fs::path(dir.path()) / "config.sqlite") << "config";
  std::ofstream(fs::path(dir.path()) / "wallets" / "w-1" / "wallet.sqlite") << std::string(100000, 'w');
}

// A program that ends before its temporary folder's owner goes (it dies,
// or it keeps the owner for its whole run) leaves nothing in the temporary
// folder: the folder goes with it.
TEST(TempDirTest, AFolderGoesWithAProgramThatEndsBeforeItsOwner) {
  struct Case {
    const char* name;
    std::function<void(const std::string& base)> run;  // in the child, which it ends
    int signal;                                          // the child's end: the signal, or 0 for exit status 0
  };
  const Case cases[] = {
      {"an abort",
       [](const std::string& base) {
         TempDir dir(base);
         fill(dir);
         std::abort();
       },
       SIGABRT},
      {"an exception nobody catches",
       [](const std::string& base) {
         TempDir dir(base);
         fill(dir);
         std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
       },
       SIGABRT},
      {"an owner kept for the whole run, as a benchmark's fixture is",
       [](const std::string& base) {
         // Never destroyed, and no allocation of its own left to report.
         alignas(TempDir) static unsigned char storage[sizeof(TempDir)];
         const TempDir* kept = new (storage) TempDir(base);
         fill(*kept);
         std::exit(0);
       },
       0},
      {"an ordinary end",
       [](const std::string& base) {
         {
           TempDir dir(base);
           fill(dir);
         }
         _exit(0);
       },
       0},
  };
  for (const Case& c : cases) {
    const TempDir base;
    const pid_t child = fork();
    ASSERT_GE(child, 0) << c.name;
    if (child == 0) {
      c.run(base.path());
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child) << c.name;
    if (c.signal != 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": status " << status;
      EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << c.name << ": status " << status;
      EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
    }
    EXPECT_EQ(namesIn(base.path()), std::vector<std::string>{}) << c.name;
  }
}

// A folder kept for a whole run by a program that something else may end
// abruptly (libFuzzer ends a target it stops with _Exit, past every exit
// handler) goes once the program has ended, however it ended.
TEST(TempDirTest, AFolderWatchedFromOutsideGoesHoweverTheProgramEnds) {
  struct Case {
    const char* name;
    // In the child, once its folder is watched and the parent has looked at
    // it: the child's end. None: the parent kills it while it waits.
    void (*end)();
  };
  const Case cases[] = {
      {"ended past its exit handlers, as libFuzzer ends a target it stops", [] { std::_Exit(0); }},
      {"killed outright", nullptr},
  };
  for (const Case& c : cases) {
    const bool killed = c.end == nullptr;
    const TempDir base;
    // `ready` carries the watched folder's path to the parent; `looked`
    // carries a byte back once the parent has seen the folder there, since
    // the child's end is the watcher's signal to remove it.
    int ready[2];
    int looked[2];
    ASSERT_EQ(pipe(ready), 0) << c.name;
    ASSERT_EQ(pipe(looked), 0) << c.name;
    const pid_t child = fork();
    ASSERT_GE(child, 0) << c.name;
    if (child == 0) {
      ::close(ready[0]);
      ::close(looked[1]);
      alignas(TempDir) static unsigned char storage[sizeof(TempDir)];
      const TempDir* kept = new (storage) TempDir(base.path());
      fill(*kept);
      qm::testing::removeWhenProcessEnds(kept->path());
      const std::string line = kept->path() + "\n";
      if (::write(ready[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(2);
      char go = 0;
      if (::read(looked[0], &go, 1) != 1) _exit(3);
      if (c.end != nullptr) c.end();
      _exit(1);
    }
    ::close(ready[1]);
    ::close(looked[0]);
    std::string watched;
    char byte = 0;
    while (::read(ready[0], &byte, 1) == 1 && byte != '\n') watched.push_back(byte);
    ::close(ready[0]);
    ASSERT_FALSE(watched.empty()) << c.name;
    // Watched, and still there while the program runs.
    EXPECT_TRUE(fs::exists(watched)) << c.name;
    if (killed) {
      ::kill(child, SIGKILL);
    } else if (::write(looked[1], "", 1) != 1) {
      ADD_FAILURE() << c.name << ": the child did not wait for its end";
    }
    ::close(looked[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child) << c.name;
    if (killed) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.name << ": status " << status;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": status " << status;
    }
    // The watcher removes it a moment after the program's end.
    const std::vector<std::string> left =
        qm::testing::listingOnceSettled(std::chrono::seconds(20), [&] { return namesIn(base.path()); });
    EXPECT_EQ(left, std::vector<std::string>{}) << c.name;
  }
}

// A child of fork() that dies takes none of its parent's folders with it.
TEST(TempDirTest, AForkedChildThatAbortsLeavesItsParentsFoldersAlone) {
  const TempDir dir;
  fill(dir);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::abort();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "wallets" / "w-1" / "wallet.sqlite"));
  EXPECT_EQ(namesIn(dir.path()).size(), 2u);
}

}  // namespace
}  // namespace qm::db::testing
