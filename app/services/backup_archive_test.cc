/*
 * Builds an archive from a temporary folder and one memory entry, reads it back with
 * `backupReadZip`, and compares contents, modes and methods with a fixed map. A second test checks
 * that a folder that doesn't exist raises the file-system error unchanged.
 */
#include "app/services/backup_archive.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/services/backup_test_support.h"
#include "platform/db/temp_dir_for_test.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;
using testing::backupReadZip;

void archiveWrite(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so the file is flushed and closed when this statement ends.
  std::ofstream(file, std::ios::binary) << text;
}

crypto::SecretBytes archiveSecret(std::string_view text) { return crypto::SecretBytes(crypto::textBytes(text)); }

TEST(BackupArchiveTest, FilesAndMemoryEntriesReadByIndependentTools) {
  db::testing::TempDir folder, scratch;
  const fs::path root = folder.path();
  archiveWrite(root / "manifest.json", "{\"version\":\"2.0.0\"}");
  archiveWrite(root / "recovery" / "ledger.json", "[]");
  archiveWrite(root / "recovery" / "deep" / "r\xC3\xA9sum\xC3\xA9.json", "[1]");
  archiveWrite(root / "empty.json", "");
  // A large, repetitive file: deflate must shrink it.
  archiveWrite(root / "big.json", std::string(300000, 'a'));
  // The memory entry wins over a file of the same name.
  archiveWrite(root / "recovery" / "wallets.json", "from disk");
  // A folder without files must leave no trace in the archive.
  fs::create_directories(root / "empty folder");

  std::vector<BackupArchive::MemoryEntry> entries;
  entries.push_back({"recovery/wallets.json", archiveSecret("[{\"secrets\":{}}]")});
  const crypto::SecretBytes archive = BackupArchive::build(root, entries);
  EXPECT_LT(archive.size(), 10000u);

  const auto read = backupReadZip(archive.view(), scratch.path());
  EXPECT_TRUE(read.intact);
  EXPECT_TRUE(read.unzipAccepts);
  EXPECT_TRUE(read.folders.empty());
  const std::map<std::string, std::string> expected = {
      {"manifest.json", "{\"version\":\"2.0.0\"}"},
      {"recovery/ledger.json", "[]"},
      {"recovery/deep/r\xC3\xA9sum\xC3\xA9.json", "[1]"},
      {"empty.json", ""},
      {"big.json", std::string(300000, 'a')},
      {"recovery/wallets.json", "[{\"secrets\":{}}]"},
  };
  // Comparing whole maps also catches an entry too many, not just a missing one.
  EXPECT_EQ(read.content, expected);
  for (const auto& [name, text] : expected) {
    // Octal 0100000 marks a regular file and 0644 is its permissions.
    EXPECT_EQ(read.mode.at(name), 0100644) << name;
    // 8 is the zip number for deflate, expected even for the empty file.
    EXPECT_EQ(read.method.at(name), 8) << name;
  }
}

TEST(BackupArchiveTest, AMissingFolderIsAnError) {
  db::testing::TempDir folder;
  EXPECT_THROW(BackupArchive::build(fs::path(folder.path()) / "absent", {}), fs::filesystem_error);
}

}  // namespace
}  // namespace qm::app
