/*
 * Settles the question with one flat pass over the directory's direct entries, stopping at the
 * first database file.
 */
#include "app/services/reinstall.h"

#include <string>
#include <string_view>

#include "app/models/db_service.h"

namespace qm::app {
namespace {

bool reinstallDetectedNow(const std::filesystem::path& directory) {
  // Creating the iterator on a missing path would throw, so absence is answered first.
  if (!std::filesystem::exists(directory)) return true;
  const std::string_view extension = db_constants::dataFileExtension();
  // The iterator closes the listing when it goes, also when a step throws.
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(directory)) {
    // symlink_status does not follow links, so a link to a database file is skipped just as a
    // directory is.
    if (entry.symlink_status().type() != std::filesystem::file_type::regular) continue;
    const std::string name = entry.path().filename().string();
    if (name.ends_with(extension)) return false;
  }
  return true;
}

}  // namespace

Future<bool> Reinstall::detected(std::filesystem::path documentsDirectory) {
  co_return reinstallDetectedNow(documentsDirectory);
}

}  // namespace qm::app
