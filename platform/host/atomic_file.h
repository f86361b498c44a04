#pragma once

// Whole-file reads and atomic whole-file rewrites for the stores of this
// folder (preferences, the sealed secret file, the sealed file's key).
//
// A rewrite never leaves a half-written file under the target's name: the
// new content goes to a temporary file beside the target (same folder, so
// the rename stays on one file system), is flushed to the disk, and is then
// renamed over the target; the folder is flushed after the rename so the new
// name survives a power cut. Whatever fails on the way, the target holds
// either its old content or the new one, never a mix. These calls block:
// callers run them off their event loop.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/crypto/bytes.h"
#include "platform/log/errors.h"

namespace qm::host {

// A file of this layer that could not be read, written or created:
// "FileSystemException: <message> (caused by: <system error>)". The message
// names the path, never the content.
class FileSystemException : public NamedError {
 public:
  explicit FileSystemException(std::string message, std::optional<std::string> cause = std::nullopt)
      : NamedError("FileSystemException", std::move(message), std::move(cause)) {}
};

// For tests of interrupted writes: called with the temporary file's path
// once it is written and flushed, before it replaces the target. An
// exception thrown here stands for a process that ended at that moment: the
// target keeps its old content.
using BeforeRenameHook = std::function<void(const std::filesystem::path& temporary)>;

// Replaces the content of `path` with `bytes` as described above; the new
// file has the permission bits `mode` (umask aside, they are set exactly).
// Throws FileSystemException, or whatever `beforeRename` throws; the
// temporary file is removed on failure and the target left as it was.
void writeFileAtomically(const std::filesystem::path& path, crypto::ByteView bytes, mode_t mode,
                         const BeforeRenameHook& beforeRename = {});

// Creates `path` with `bytes` and the mode `mode` unless a file is already
// there: the content goes to a temporary file first and is linked under the
// name only when complete, so the name never shows a partial file and an
// existing file is never replaced. False when `path` exists (nothing is
// changed); throws FileSystemException.
bool createFileExclusively(const std::filesystem::path& path, crypto::ByteView bytes, mode_t mode);

// The whole content of `path`; none when no file is there. Throws
// FileSystemException when it exists but cannot be read (a folder in its
// place, no permission, an I/O error).
std::optional<crypto::Bytes> readWholeFile(const std::filesystem::path& path);

// The temporary file name a rewrite of `path` uses (beside it).
std::filesystem::path atomicTemporaryPath(const std::filesystem::path& path);

}  // namespace qm::host
