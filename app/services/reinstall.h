#pragma once

// `Reinstall::detected`: whether the program's data was removed while the
// keychain kept its identities (a reinstall), told by the documents
// directory holding no database file. Start-up asks it only when the
// keychain holds at least one identity.

#include <filesystem>

#include "platform/async/future.h"

namespace qm::app {

class Reinstall {
 public:
  Reinstall() = delete;

  // True when the directory does not exist, or when none of its direct
  // entries is a regular file whose name ends with the databases' file
  // extension (db_constants::dataFileExtension); links and sub-directories
  // do not count, nor does anything below them. A directory that cannot be
  // listed fails the future with the file system's error.
  static Future<bool> detected(std::filesystem::path documentsDirectory);
};

}  // namespace qm::app
