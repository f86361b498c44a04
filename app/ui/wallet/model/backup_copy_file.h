#pragma once

// Copying a backup file to the place the user chose in the save panel.
//
// A backup holds every wallet's keys (sealed, or in the clear for the older
// form), so the copy is private to the user (0600) from its first byte: it
// is written to a fresh temporary file beside the destination (created
// exclusively, never following a link), flushed, and renamed over the
// destination, so the destination holds either its old content or the whole
// copy, never half of it. The temporary file is removed on every failure.

#include <filesystem>
#include <string>

#include "platform/async/future.h"

namespace qm::ui {

// Copies as described above; blocks. Throws ArgumentError for a destination
// that is not an absolute path naming a file, and a FileSystemException that
// names the file (never its folder) when reading or writing fails.
void copyBackupFile(const std::filesystem::path& from, const std::filesystem::path& to);

// The same on a one-shot worker thread, so the loop goes on meanwhile.
Future<void> copyBackupFileOffLoop(std::string from, std::string to);

}  // namespace qm::ui
