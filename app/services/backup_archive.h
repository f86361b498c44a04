#pragma once

// `BackupArchive`: the zip archive inside a wallet backup, built in memory.
// Its entries are the files of a folder (each named by its path below the
// folder, "/" between parts) and entries given as bytes, which never touch
// the disk: the wallets' secret keys travel this way. Every entry is a file
// entry (folders exist only as the leading parts of names), compressed with
// deflate, with file mode 0644 and a UTF-8 name, so that common zip tools
// read the archive once it is unsealed.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"
#include "platform/log/errors.h"

namespace qm::app {

// A zip archive that cannot be made: "BackupArchiveException: <message>".
class BackupArchiveException : public NamedError {
 public:
  explicit BackupArchiveException(std::string message) : NamedError("BackupArchiveException", std::move(message)) {}
};

class BackupArchive {
 public:
  // Deflate level of every entry: the archive is made once and kept, but it
  // is made while the user waits, and the JSON rows it holds gain little from
  // the slowest levels.
  static constexpr int kDeflateLevel = 6;

  // An entry given as bytes; the bytes are wiped when the entry goes.
  struct MemoryEntry {
    std::string name;
    crypto::SecretBytes content;
  };

  // The archive of every regular file below `folder` (walked recursively)
  // and the memory entries, in wiped memory. A name given twice keeps the
  // memory entry. BackupArchiveException when libzip refuses; file-system
  // errors of the walk pass on.
  static crypto::SecretBytes build(const std::filesystem::path& folder, const std::vector<MemoryEntry>& entries);
};

}  // namespace qm::app
