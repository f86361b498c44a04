#pragma once

// A runtime folder of the program's own for test and benchmark programs
// that start Qt, when the environment names none: without one Qt makes
// /tmp/runtime-<user> and leaves it there. Made before the application and
// removed when it goes (or when the program ends first).

#include <stdlib.h>

#include <optional>

#include "platform/db/temp_dir_for_test.h"

namespace qm::testing {

class PrivateRuntimeFolder {
 public:
  PrivateRuntimeFolder() {
    const char* named = ::getenv("XDG_RUNTIME_DIR");
    if (named != nullptr && *named != '\0') return;
    folder_.emplace();
    ::setenv("XDG_RUNTIME_DIR", folder_->path().c_str(), 1);
  }
  PrivateRuntimeFolder(const PrivateRuntimeFolder&) = delete;
  PrivateRuntimeFolder& operator=(const PrivateRuntimeFolder&) = delete;

 private:
  std::optional<db::testing::TempDir> folder_;
};

}  // namespace qm::testing
