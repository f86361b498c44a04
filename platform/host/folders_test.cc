/*
 * These tests check where the per-user folders land, how they are created or checked on disk, and
 * two neighbouring helpers: the resident memory reading and the atomic file writes. Tests of
 * default locations pass a lookup built from a map, so the session of whoever runs them has no say
 * in the result. Most tests that write to disk share a fixture that gives each one a fresh folder
 * under /tmp and removes it afterwards; the user-dirs test makes and removes its own. Table-driven
 * tests name the failing row in their output.
 */
#include "platform/host/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "platform/host/atomic_file.h"
#include "platform/host/process_memory.h"
#include "testing/removed_at_exit.h"

namespace qm::host {
namespace {

// The lookup owns its copy of the map, so it stays usable after the argument is gone. A name not
// in the map reads as unset; nothing falls through to the real environment.
EnvironmentLookup foldersTestEnvironment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

// Keeps the permission bits together with setuid, setgid and sticky, and drops the file type:
// 0100640 becomes 0640. A path that cannot be inspected gives 0, which matches none of the modes
// expected below.
unsigned foldersTestMode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST(FoldersTest, DefaultsFollowTheSessionVariables) {
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string documents, support, temporary;
  };
  // The paths need not exist, since the default locations are computed without touching the disk.
  // The session's runtime folder gets a plain "quillmoor", while a fallback under $TMPDIR or /tmp
  // carries the user id: for uid 1000 the last row expects /var/tmp/quillmoor-1000, because the
  // relative "run" is passed over.
  const Case cases[] = {
      {"home only",
       {{"HOME", "/home/ann"}},
       "/home/ann/Documents/Quillmoor",
       "/home/ann/.local/share/quillmoor",
       "/tmp/quillmoor-" + uid},
      {"XDG variables",
       {{"HOME", "/home/ann"},
        {"XDG_DOCUMENTS_DIR", "/data/docs"},
        {"XDG_DATA_HOME", "/data/share"},
        {"XDG_RUNTIME_DIR", "/run/user/7"}},
       "/data/docs/Quillmoor",
       "/data/share/quillmoor",
       "/run/user/7/quillmoor"},
      {"relative and empty variables are ignored",
       {{"HOME", "/home/ann"},
        {"XDG_DOCUMENTS_DIR", "docs"},
        {"XDG_DATA_HOME", ""},
        {"XDG_RUNTIME_DIR", "run"},
        {"TMPDIR", "/var/tmp"}},
       "/home/ann/Documents/Quillmoor",
       "/home/ann/.local/share/quillmoor",
       "/var/tmp/quillmoor-" + uid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvironmentLookup environment = foldersTestEnvironment(c.environment);
    EXPECT_EQ(Folders::defaultDocuments(environment), c.documents);
    EXPECT_EQ(Folders::defaultApplicationSupport(environment), c.support);
    EXPECT_EQ(Folders::defaultTemporary(environment), c.temporary);
  }
}

TEST(FoldersTest, TheUsersDocumentsFolderFromTheSessionThenTheUserDirsFile) {
  // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/qm_user_dirs_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path config = pattern;
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::optional<std::string> userDirs;  // the file's text; none: no file
    std::string documents;
  };
  // The first row has both sources, and the session's variable must win over the file's
  // /home/ann/Other. In the "$HOME/" row the trailing slash has to go: as paths, "/home/ann/" and
  // "/home/ann" compare unequal.
  const Case cases[] = {
      {"the session's variable", {{"HOME", "/home/ann"}, {"XDG_DOCUMENTS_DIR", "/data/docs"}},
       "XDG_DOCUMENTS_DIR=\"$HOME/Other\"\n", "/data/docs"},
      {"no file", {{"HOME", "/home/ann"}}, std::nullopt, "/home/ann/Documents"},
      {"the file's $HOME form", {{"HOME", "/home/ann"}},
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       "/home/ann/Dokumente"},
      {"the file's absolute form", {{"HOME", "/home/ann"}}, "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n", "/srv/papers"},
      {"a folder turned off reads as the home", {{"HOME", "/home/ann"}}, "XDG_DOCUMENTS_DIR=\"$HOME/\"\n",
       "/home/ann"},
      {"a relative value is ignored", {{"HOME", "/home/ann"}}, "XDG_DOCUMENTS_DIR=\"papers\"\n",
       "/home/ann/Documents"},
      {"a relative session variable is ignored", {{"HOME", "/home/ann"}, {"XDG_DOCUMENTS_DIR", "docs"}},
       std::nullopt, "/home/ann/Documents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's file; removing a missing one is no error. Without this the "no
    // file" row would still find the first row's text and give /home/ann/Other.
    std::filesystem::remove(config / "user-dirs.dirs");
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the lookup reads it.
    if (c.userDirs) std::ofstream(config / "user-dirs.dirs") << *c.userDirs;
    std::map<std::string, std::string> environment = c.environment;
    environment["XDG_CONFIG_HOME"] = config.string();
    EXPECT_EQ(Folders::userDocuments(foldersTestEnvironment(environment)), c.documents);
  }
  std::filesystem::remove_all(config);
}

class FoldersOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm_folders_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    qm::testing::removeAtExit(root_.string());
  }
  // The exit registration is dropped only after the folder is removed, so a run that ends before
  // that point still has it registered.
  void TearDown() override {
    std::filesystem::remove_all(root_);
    qm::testing::forgetAtExit(root_.string());
  }
  std::filesystem::path root_;
};

TEST_F(FoldersOpenTest, OpenCreatesEachFolderPrivate) {
  // Defaults from the environment, one folder overridden, one found too open.
  std::filesystem::create_directories(root_ / "share" / "quillmoor");
  ::chmod((root_ / "share" / "quillmoor").c_str(), 0755);
  Folders::Overrides overrides;
  // Neither "scratch" nor "deep" exists yet, so the override also needs its parent made.
  overrides.temporary = root_ / "scratch" / "deep";
  // Three starting points in one call: documents has its whole path missing from "home" down,
  // application support is found at 0755 and must be tightened, and temporary comes from the
  // override.
  Folders folders = Folders::open(
      overrides, foldersTestEnvironment({{"HOME", (root_ / "home").string()}, {"XDG_DATA_HOME", (root_ / "share").string()}}));
  EXPECT_EQ(folders.documents(), root_ / "home" / "Documents" / "Quillmoor");
  EXPECT_EQ(folders.applicationSupport(), root_ / "share" / "quillmoor");
  EXPECT_EQ(folders.temporary(), root_ / "scratch" / "deep");
  for (const auto& folder : {folders.documents(), folders.applicationSupport(), folders.temporary()}) {
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_EQ(foldersTestMode(folder), 0700u) << folder;
  }
  // Opening again finds them as they are.
  Folders again = Folders::open(overrides, foldersTestEnvironment({{"HOME", (root_ / "home").string()},
                                                                   {"XDG_DATA_HOME", (root_ / "share").string()}}));
  EXPECT_EQ(again.documents(), folders.documents());

  Folders::ensurePrivateFolder(folders.documents() / "backups");
  EXPECT_EQ(foldersTestMode(folders.documents() / "backups"), 0700u);
}

TEST_F(FoldersOpenTest, AFileInPlaceOfAFolderIsRefused) {
  { std::ofstream(root_ / "taken") << "x"; }
  // With all three overridden no default is needed, so the call can use the real environment
  // without making anything in the user's own folders.
  Folders::Overrides overrides;
  overrides.documents = root_ / "taken";
  overrides.applicationSupport = root_ / "support";
  overrides.temporary = root_ / "tmp";
  try {
    Folders::open(overrides);
    FAIL() << "a file was taken for a folder";
  } catch (const FileSystemException& e) {
    // The message must name the refused folder, as the caller passed three.
    EXPECT_NE(e.toString().find(root_.string() + "/taken"), std::string::npos) << e.toString();
  }
  EXPECT_THROW(Folders::ensurePrivateFolder(""), FileSystemException);
}

// The check a start makes of another program's folder before it hands
// anything to what listens there: it passes only what ensurePrivateFolder
// leaves, and changes nothing of what it refuses.
TEST_F(FoldersOpenTest, APrivateFolderIsCheckedWithoutChangingAnything) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& folder)> make;
    bool passes;
  };
  // The three folders that are too open give their owner full access and differ only in the rest:
  // 0755 leaves 055 for group and others, 0770 leaves 070. Either is enough for a refusal.
  const Case cases[] = {
      {"made private", [](const std::filesystem::path& folder) { Folders::ensurePrivateFolder(folder); }, true},
      {"missing", [](const std::filesystem::path&) {}, false},
      {"a file", [](const std::filesystem::path& folder) { std::ofstream(folder) << "x"; }, false},
      {"open to anyone",
       [](const std::filesystem::path& folder) {
         // The umask trims the mode of a new folder, so the chmod that follows sets the exact one.
         std::filesystem::create_directory(folder);
         ::chmod(folder.c_str(), 0777);
       },
       false},
      {"readable by others",
       [](const std::filesystem::path& folder) {
         std::filesystem::create_directory(folder);
         ::chmod(folder.c_str(), 0755);
       },
       false},
      {"writable by its group",
       [](const std::filesystem::path& folder) {
         std::filesystem::create_directory(folder);
         ::chmod(folder.c_str(), 0770);
       },
       false},
  };
  for (const Case& c : cases) {
    const std::filesystem::path folder = root_ / c.name;
    c.make(folder);
    // symlink_status does not follow a link and reports a missing path without throwing, so the
    // "missing" row can be compared before and after like the others.
    const bool existed = std::filesystem::exists(std::filesystem::symlink_status(folder));
    const unsigned mode = existed ? foldersTestMode(folder) : 0;
    if (c.passes) {
      EXPECT_NO_THROW(Folders::checkPrivateFolder(folder)) << c.name;
    } else {
      EXPECT_THROW(Folders::checkPrivateFolder(folder), FileSystemException) << c.name;
    }
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(folder)), existed) << c.name << ": made";
    if (existed) EXPECT_EQ(foldersTestMode(folder), mode) << c.name << ": changed";
  }
  EXPECT_THROW(Folders::checkPrivateFolder(""), FileSystemException);
}

TEST(ProcessMemoryTest, ResidentSizeFromStatm) {
  struct Case {
    const char* text;
    std::int64_t pageSize;
    std::optional<std::int64_t> bytes;
  };
  // The second field counts resident pages, so the first row gives 512 * 4096 = 2097152 bytes.
  // Zero pages is a valid answer of 0, distinct from none. The last row's count fits in 64 bits
  // but its product with 4096 does not, and must give none, not a wrapped number.
  const Case cases[] = {
      {"2048 512 100 10 0 300 0\n", 4096, 512 * 4096},
      {"1 0 0 0 0 0 0", 4096, 0},
      {"  10   20 30", 16384, 20 * 16384},
      {"10 20", 4096, 20 * 4096},
      {"10", 4096, std::nullopt},
      {"", 4096, std::nullopt},
      {"10 x 30", 4096, std::nullopt},
      {"10 -5 30", 4096, std::nullopt},
      {"10 20 30", 0, std::nullopt},
      {"10 9223372036854775807 1", 4096, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(residentBytesFromStatm(c.text, c.pageSize), c.bytes) << "[" << c.text << "]";
  }
  // This process has some memory resident.
  std::optional<std::int64_t> mine = residentMemoryBytes();
  // Stops the test here when there is no value, as the next line dereferences it.
  ASSERT_TRUE(mine);
  EXPECT_GT(*mine, 0);
}

TEST_F(FoldersOpenTest, AtomicRewriteSetsTheModeExactlyAndLeavesNoTemporaryFile) {
  const std::filesystem::path file = root_ / "f";
  // Under this umask a file created with 0640 would end up 0600 (0640 & ~0077), so finding 0640
  // below shows that the mode does not depend on the umask. The umask belongs to the whole
  // process, hence its return right after the write.
  const mode_t previous = ::umask(0077);
  writeFileAtomically(file, crypto::textBytes("one"), 0640);
  ::umask(previous);
  EXPECT_EQ(foldersTestMode(file), 0640u);
  EXPECT_EQ(readWholeFile(file), crypto::Bytes({'o', 'n', 'e'}));

  // A temporary file left by an ended process does not stop the next write.
  { std::ofstream(atomicTemporaryPath(file)) << "stale"; }
  writeFileAtomically(file, crypto::textBytes("two"), 0600);
  EXPECT_EQ(readWholeFile(file), crypto::Bytes({'t', 'w', 'o'}));
  EXPECT_FALSE(std::filesystem::exists(atomicTemporaryPath(file)));
  // A missing file is an ordinary answer, none, while a path that exists but cannot be read as a
  // file throws.
  EXPECT_EQ(readWholeFile(root_ / "missing"), std::nullopt);
  EXPECT_THROW(readWholeFile(root_), FileSystemException) << "a folder is no file";

  // An exclusive creation never replaces what is there.
  EXPECT_TRUE(createFileExclusively(root_ / "key", crypto::textBytes("first"), 0600));
  // The refusal is a false result, not an exception, and the content read next must still be the
  // first writer's.
  EXPECT_FALSE(createFileExclusively(root_ / "key", crypto::textBytes("second"), 0600));
  EXPECT_EQ(readWholeFile(root_ / "key"), crypto::Bytes({'f', 'i', 'r', 's', 't'}));
  EXPECT_EQ(foldersTestMode(root_ / "key"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(atomicTemporaryPath(root_ / "key")));
}

}  // namespace
}  // namespace qm::host
