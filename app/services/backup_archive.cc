/*
 * Collects the regular files below a folder, leaves out those whose name a memory entry also has,
 * and hands the rest and then the memory entries to one `ZipWriter`, whose errors leave as
 * `BackupArchiveException`.
 */
#include "app/services/backup_archive.h"

#include <set>

#include "app/services/zip_writer.h"

namespace qm::app {

crypto::SecretBytes BackupArchive::build(const std::filesystem::path& folder,
                                         const std::vector<MemoryEntry>& entries) {
  std::set<std::string> fromMemory;
  for (const auto& entry : entries) fromMemory.insert(entry.name);

  try {
    ZipWriter writer;
    // Sorted, so that one folder always gives one entry order.
    std::set<std::filesystem::path> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
      if (item.is_regular_file()) files.insert(item.path());
    }
    for (const auto& file : files) {
      // The name must have the exact form that memory entries use:
      // `<folder>/recovery/wallets.json` becomes `recovery/wallets.json`, with "/" on every
      // platform.
      const std::string name = file.lexically_relative(folder).generic_string();
      if (fromMemory.count(name) == 0) writer.addFile(name, file);
    }
    for (const auto& entry : entries) writer.addBytes(entry.name, entry.content.view());
    return writer.finishSecret();
  } catch (const ZipWriterError& error) {
    throw BackupArchiveException(error.message());
  }
}

}  // namespace qm::app
