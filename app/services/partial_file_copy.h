#pragma once

// Copying a file so that its destination never shows half a copy: the bytes
// go to a partial file beside the destination (same folder, so the rename
// stays on one file system), private to the user (0600) from its first byte,
// are flushed to the disk, and the partial file is then renamed over the
// destination. The destination holds either its old content or the whole
// copy; the partial file is removed on every failure.
//
// Failures throw "FileSystemException: <what>: <file name>" caused by the
// system's error text; the message names the file, never its folder.

#include <filesystem>
#include <string>

namespace qm::app {

// How the partial file beside the destination is named.
enum class PartialCopyName {
  // A fresh hidden name (".<name>.XXXXXX"), created exclusively. Its name
  // means nothing to the user, so failures to create or write it name the
  // destination.
  fresh,
  // "<destination>.part"; one a stopped copy left behind is replaced.
  // Failures to create or write it name that file.
  part,
};

// Throws the FileSystemException described above for `path` and the errno
// value `error`.
[[noreturn]] void throwFileSystemError(const std::string& what, const std::filesystem::path& path, int error);

// Copies `from` to `to` as described above; blocks. A failure to open or
// read `from` names `from` ("Cannot open", "Cannot read"), one to create the
// partial file "Cannot create", to write, flush or rename it into place
// "Cannot write".
void copyFileThroughPartial(const std::filesystem::path& from, const std::filesystem::path& to,
                            PartialCopyName naming);

}  // namespace qm::app
