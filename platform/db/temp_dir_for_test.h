#pragma once

// A fresh folder under the system's temporary folder (or under `base`),
// removed with everything in it when the object goes, or when the program
// ends first, however it ends (testing/removed_at_exit.h): a benchmark's
// fixture kept for the whole run leaves nothing behind either. For tests
// and benchmarks.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "testing/removed_at_exit.h"

namespace qm::db::testing {

class TempDir {
 public:
  explicit TempDir(std::filesystem::path base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / "qm_db_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    qm::testing::removeAtExit(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    qm::testing::forgetAtExit(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Benchmarks keep their files in memory where the machine allows (/dev/shm,
// or the folder named by QM_DB_BENCH_DIR), so that disk speed does not drown
// what they measure.
inline TempDir benchmarkTempDir() {
  std::filesystem::path base = "/dev/shm";
  if (const char* env = getenv("QM_DB_BENCH_DIR")) base = env;
  if (!std::filesystem::is_directory(base)) base = std::filesystem::temp_directory_path();
  return TempDir(base);
}

}  // namespace qm::db::testing
