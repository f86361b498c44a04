#include "platform/host/home_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/temp_dir_for_test.h"
#include "platform/host/atomic_file.h"

namespace qm::host {
namespace {

namespace fs = std::filesystem;

class HomeLockTest : public ::testing::Test {
 protected:
  db::testing::TempDir dir_;
  const fs::path root_{dir_.path()};
};

unsigned homeLockMode(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Reads one line from `fd` within `bound`: what arrived before the line
// break or the writer's end, or none when the bound passed first.
std::optional<std::string> homeLockReadLine(int fd, std::chrono::milliseconds bound) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char c = 0;
    if (::read(fd, &c, 1) != 1 || c == '\n') return line;
    line.push_back(c);
  }
}

TEST_F(HomeLockTest, OneHolderAtATimeAndTheFoldersAreMadePrivateWithAnEmptyPrivateFile) {
  const fs::path documents = root_ / "documents" / "Quillmoor";
  const fs::path support = root_ / "data" / "quillmoor";
  std::optional<HomeLock> first = HomeLock::take({documents, support});
  ASSERT_TRUE(first.has_value());
  for (const fs::path& folder : {documents, support}) {
    EXPECT_EQ(homeLockMode(folder), 0700u) << folder;
    const fs::path file = folder / std::string(HomeLock::kFileName);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << file;
    EXPECT_EQ(homeLockMode(file), 0600u) << file;
    EXPECT_EQ(fs::file_size(file), 0u) << file;
  }
  // Another take, of the whole home or of either folder, finds it held.
  EXPECT_FALSE(HomeLock::take({documents, support}).has_value());
  EXPECT_FALSE(HomeLock::take({support}).has_value());
  EXPECT_FALSE(HomeLock::take({documents}).has_value());
  // Once released, the next take holds it.
  first.reset();
  std::optional<HomeLock> second = HomeLock::take({documents, support});
  EXPECT_TRUE(second.has_value());
  // A moved lock is still held; its old place holds nothing.
  std::optional<HomeLock> moved(std::move(*second));
  second.reset();
  EXPECT_FALSE(HomeLock::take({documents}).has_value());
}

TEST_F(HomeLockTest, ATakeThatFindsOneFolderHeldHoldsNoneOfTheOthers) {
  const fs::path shared = root_ / "shared";
  const fs::path own = root_ / "own";
  std::optional<HomeLock> holder = HomeLock::take({shared});
  ASSERT_TRUE(holder.has_value());
  // Its own folder first, then the one held: it answers held…
  EXPECT_FALSE(HomeLock::take({own, shared}).has_value());
  // …and leaves its own folder free.
  EXPECT_TRUE(HomeLock::take({own}).has_value());
}

TEST_F(HomeLockTest, OneFolderNamedTwiceIsLockedOnce) {
  const fs::path folder = root_ / "profile";
  const fs::path other = root_ / "other";
  fs::create_directories(other);
  std::optional<HomeLock> lock = HomeLock::take({folder, folder, other / ".." / "profile"});
  ASSERT_TRUE(lock.has_value());
  EXPECT_FALSE(HomeLock::take({folder}).has_value());
}

TEST_F(HomeLockTest, AnOlderFileIsMadePrivateOnlyByItsHolder) {
  const fs::path folder = root_ / "profile";
  fs::create_directories(folder);
  const fs::path file = folder / std::string(HomeLock::kFileName);
  std::ofstream(file).put('x');
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  std::optional<HomeLock> lock = HomeLock::take({folder});
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(homeLockMode(file), 0600u);
  // Its content is left as it is: it carries nothing.
  EXPECT_EQ(fs::file_size(file), 1u);
}

TEST_F(HomeLockTest, AnythingButThisUsersRegularFileUnderItsNameRefusesTheTake) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& elsewhere)> plant;
    // A link is refused as what the next start meets again, naming the
    // folder; the rest as a file that cannot be locked.
    bool link;
  };
  const Case cases[] = {
      {"a link to nothing",
       [](const fs::path& file, const fs::path& elsewhere) { fs::create_symlink(elsewhere, file); }, true},
      {"a link to a file",
       [](const fs::path& file, const fs::path& elsewhere) {
         std::ofstream(elsewhere) << "someone's";
         ::chmod(elsewhere.c_str(), 0644);
         fs::create_symlink(elsewhere, file);
       },
       true},
      {"a folder", [](const fs::path& file, const fs::path&) { fs::create_directory(file); }, false},
      {"a pipe", [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
  };
  for (const Case& c : cases) {
    const fs::path folder = root_ / c.name;
    fs::create_directories(folder);
    const fs::path file = folder / std::string(HomeLock::kFileName);
    const fs::path elsewhere = root_ / (std::string(c.name) + " target");
    c.plant(file, elsewhere);
    const bool existed = fs::exists(elsewhere);
    const unsigned before = existed ? homeLockMode(elsewhere) : 0;
    // A second folder after it is not reached: the take ends at the first.
    const fs::path after = root_ / (std::string(c.name) + " after");
    try {
      (void)HomeLock::take({folder, after});
      ADD_FAILURE() << c.name << ": taken";
    } catch (const HomeLockRefused& refused) {
      EXPECT_TRUE(c.link) << c.name << ": " << refused.toString();
      EXPECT_EQ(refused.reason(), HomeLockRefused::Reason::linkInPlace) << c.name;
      EXPECT_EQ(refused.folder(), folder) << c.name;
      EXPECT_EQ(refused.toString(), "FileSystemException: The lock file is a link: " + file.string()) << c.name;
    } catch (const FileSystemException& e) {
      EXPECT_FALSE(c.link) << c.name << ": " << e.toString();
    }
    EXPECT_FALSE(fs::exists(after)) << c.name;
    // Nothing was made or changed through the link.
    EXPECT_EQ(fs::exists(elsewhere), existed) << c.name;
    if (existed) EXPECT_EQ(homeLockMode(elsewhere), before) << c.name;
  }
}

// Everything below `root` but its modification times: path → kind, mode and
// where a link points.
std::map<std::string, std::string> homeLockTree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    std::string facts = "mode " + std::to_string(info.st_mode);
    if (S_ISLNK(info.st_mode)) facts += ", to " + fs::read_symlink(it->path()).string();
    out[fs::relative(it->path(), root).string()] = facts;
  }
  return out;
}

// A take that holds nothing (another process holds a folder, a link is in
// a lock file's place, something else than a file is) leaves every folder
// as it found it: the folders and parents it made go, the mode of a folder
// it found open to others comes back, a lock file it made goes and one it
// made private gets its mode back; what was there stays.
TEST_F(HomeLockTest, ATakeThatHoldsNothingLeavesTheFoldersAsItFoundThem) {
  enum class Refusal { held, link, pipe };
  enum class First { neverMade, openToOthers, olderFileOpenToOthers };
  struct Case {
    const char* name;
    First first;
    Refusal refusal;
  };
  const Case cases[] = {
      {"a home never made, the second folder held", First::neverMade, Refusal::held},
      {"a home never made, a link in the second folder", First::neverMade, Refusal::link},
      {"a home never made, a pipe in the second folder", First::neverMade, Refusal::pipe},
      {"a folder open to others, the second folder held", First::openToOthers, Refusal::held},
      {"a folder open to others, a link in the second folder", First::openToOthers, Refusal::link},
      {"an older lock file open to others, the second folder held", First::olderFileOpenToOthers, Refusal::held},
      {"an older lock file open to others, a pipe in the second folder", First::olderFileOpenToOthers,
       Refusal::pipe},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = root_ / ("home " + std::to_string(++round));
    fs::create_directories(home);
    const fs::path first = home / "documents" / "deep" / "Quillmoor";
    if (c.first != First::neverMade) {
      fs::create_directories(first);
      ASSERT_EQ(::chmod(first.c_str(), 0755), 0);
    }
    if (c.first == First::olderFileOpenToOthers) {
      const fs::path file = first / std::string(HomeLock::kFileName);
      std::ofstream(file).close();
      ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    }
    const fs::path second = home / "data" / "quillmoor";
    fs::create_directories(second);
    ASSERT_EQ(::chmod(second.c_str(), 0750), 0);
    const fs::path secondFile = second / std::string(HomeLock::kFileName);
    std::optional<HomeLock> holder;
    if (c.refusal == Refusal::held) {
      // Another holder, which made the folder private: the take finds it so.
      holder = HomeLock::take({second});
      ASSERT_TRUE(holder.has_value());
      ASSERT_EQ(::chmod(second.c_str(), 0750), 0);
    } else if (c.refusal == Refusal::link) {
      fs::create_symlink(home / "elsewhere", secondFile);
    } else {
      ASSERT_EQ(::mkfifo(secondFile.c_str(), 0600), 0);
    }
    const std::map<std::string, std::string> before = homeLockTree(home);
    try {
      EXPECT_FALSE(HomeLock::take({first, second}).has_value());
      EXPECT_EQ(c.refusal, Refusal::held) << "answered held";
    } catch (const HomeLockRefused& refused) {
      EXPECT_EQ(c.refusal, Refusal::link) << refused.toString();
    } catch (const FileSystemException& e) {
      EXPECT_EQ(c.refusal, Refusal::pipe) << e.toString();
    }
    EXPECT_EQ(homeLockTree(home), before);
    // The take held nothing: the first folder is free.
    EXPECT_TRUE(HomeLock::take({first}).has_value());
  }
}

// Two starts at once on the same home: the other one takes between this
// take's steps (once a folder is made, before it is locked), so the race is
// the same at every run. Whoever wins holds its folders private; the take
// that holds nothing gives back only what it changed on a folder it held,
// and never touches one the other holds.
TEST_F(HomeLockTest, TwoTakesAtOnceLeaveTheWinnersFoldersPrivate) {
  struct Case {
    const char* name;
    bool foundOpen;  // both folders there at 0755; else never made
    std::size_t otherAt;  // the folder (0 or 1) before whose lock the other takes
    std::vector<std::size_t> otherTakes;
    bool thisHolds;
    std::vector<unsigned> modes;  // of both folders once both takes answered
  };
  const Case cases[] = {
      {"the other before the first lock, folders open to others", true, 0, {0, 1}, false, {0700, 0700}},
      {"the other before the first lock, folders never made", false, 0, {0, 1}, false, {0700, 0700}},
      {"the other before the second lock, folders open to others", true, 1, {0, 1}, true, {0700, 0700}},
      {"the other takes only the second folder, before its lock", true, 1, {1}, false, {0755, 0700}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = root_ / ("home " + std::to_string(++round));
    const std::vector<fs::path> folders = {home / "documents" / "Quillmoor", home / "data" / "quillmoor"};
    if (c.foundOpen) {
      for (const fs::path& folder : folders) {
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
      }
    }
    std::vector<fs::path> otherFolders;
    for (std::size_t i : c.otherTakes) otherFolders.push_back(folders[i]);
    std::optional<HomeLock> other;
    bool otherTook = false;
    HomeLock::TakeSteps steps;
    steps.beforeLocking = [&](const fs::path& folder) {
      if (otherTook || folder != folders[c.otherAt]) return;
      otherTook = true;
      other = HomeLock::take(otherFolders);
    };
    std::optional<HomeLock> taken = HomeLock::take(folders, steps);
    ASSERT_TRUE(otherTook);
    EXPECT_EQ(taken.has_value(), c.thisHolds);
    EXPECT_EQ(other.has_value(), !c.thisHolds) << "one of the two holds";
    for (std::size_t i = 0; i < folders.size(); ++i) {
      EXPECT_EQ(homeLockMode(folders[i]), c.modes[i]) << folders[i];
    }
    // The winner's lock files are there and private.
    for (const fs::path& folder : c.thisHolds ? folders : otherFolders) {
      EXPECT_EQ(homeLockMode(folder / std::string(HomeLock::kFileName)), 0600u) << folder;
    }
    // The one that holds nothing left nothing held.
    if (taken) {
      EXPECT_FALSE(HomeLock::take(otherFolders).has_value());
      taken.reset();
      EXPECT_TRUE(HomeLock::take(otherFolders).has_value());
    } else {
      other.reset();
      EXPECT_TRUE(HomeLock::take(folders).has_value());
    }
  }
}

TEST_F(HomeLockTest, AProgramStartedByTheHolderDoesNotHoldIt) {
  const fs::path folder = root_ / "profile";
  std::optional<HomeLock> lock = HomeLock::take({folder});
  ASSERT_TRUE(lock.has_value());
  // The pipe closes in the child when it executes: once the parent reads
  // its end, the child is the other program.
  int executed[2];
  ASSERT_EQ(::pipe2(executed, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(executed[1]);
  EXPECT_EQ(homeLockReadLine(executed[0], std::chrono::seconds(30)), std::optional<std::string>(""))
      << "waited 30 seconds for the child to execute";
  ::close(executed[0]);
  lock.reset();
  // The program still runs, and holds nothing.
  EXPECT_TRUE(HomeLock::take({folder}).has_value());
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the program ended before it was killed: " << status;
}

TEST_F(HomeLockTest, AHolderKilledOutrightLeavesItFree) {
  const fs::path folder = root_ / "profile";
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ends[0]);
    std::optional<HomeLock> lock = HomeLock::take({folder});
    const char* line = lock ? "held\n" : "refused\n";
    [[maybe_unused]] const ssize_t written = ::write(ends[1], line, std::strlen(line));
    for (;;) ::pause();
  }
  ::close(ends[1]);
  const std::optional<std::string> line = homeLockReadLine(ends[0], std::chrono::seconds(30));
  ::close(ends[0]);
  EXPECT_EQ(line, std::optional<std::string>("held")) << "waited 30 seconds for the child's report";
  EXPECT_FALSE(HomeLock::take({folder}).has_value()) << "while the child holds it";
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(HomeLock::take({folder}).has_value());
}

}  // namespace
}  // namespace qm::host
