/*
 * Builds a complete, flushed temporary file beside the target and only then gives it the target's
 * name, by rename when old content may be replaced and by link when it may not. Both writers share
 * one helper for the temporary file, remove it when a step throws, and flush the folder last, so a
 * failure of that last flush is reported with the new file already in place. The temporary name
 * depends on the target alone, so writes to one path must not overlap. Reading is separate and
 * treats a missing file as an ordinary result.
 */
#include "platform/host/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/crypto/secret.h"

namespace qm::host {

namespace {

std::string atomicFileErrno(int error) { return std::strerror(error); }

// Closes the descriptor when it goes out of scope.
struct AtomicFileDescriptor {
  int fd = -1;
  ~AtomicFileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  // Hands the descriptor to the caller and leaves -1 behind, so the destructor has nothing left to
  // close.
  int release() { return std::exchange(fd, -1); }
};

void atomicFileSyncFolder(const std::filesystem::path& folder) {
  AtomicFileDescriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) throw FileSystemException("Cannot open folder " + folder.string(), atomicFileErrno(errno));
  if (::fsync(dir.fd) != 0) throw FileSystemException("Cannot flush folder " + folder.string(), atomicFileErrno(errno));
}

// Writes the bytes to a new file at `temporary` with the mode, flushed.
void atomicFileWriteNew(const std::filesystem::path& temporary, crypto::ByteView bytes, mode_t mode) {
  ::unlink(temporary.c_str());
  // O_EXCL makes the open fail if the name has reappeared since the unlink, so bytes never go into
  // a file that was already there.
  AtomicFileDescriptor file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
  if (file.fd < 0) throw FileSystemException("Cannot create " + temporary.string(), atomicFileErrno(errno));
  // The mode given to open is cut by the umask: 0666 under umask 022 creates 0644. Setting it
  // again on the descriptor gives the exact bits.
  if (::fchmod(file.fd, mode) != 0) {
    throw FileSystemException("Cannot set the permissions of " + temporary.string(), atomicFileErrno(errno));
  }
  std::size_t written = 0;
  // One write may take fewer bytes than asked: if 4 of 10 are taken, the next call starts at
  // offset 4 with 6 left. Empty input skips the loop and leaves an empty file.
  while (written < bytes.size()) {
    const ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemException("Cannot write " + temporary.string(), atomicFileErrno(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(file.fd) != 0) throw FileSystemException("Cannot flush " + temporary.string(), atomicFileErrno(errno));
  // Released before the close, since a throw below would otherwise make the destructor close the
  // same number twice.
  const int fd = file.release();
  if (::close(fd) != 0) throw FileSystemException("Cannot close " + temporary.string(), atomicFileErrno(errno));
}

}  // namespace

std::filesystem::path atomicTemporaryPath(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  // For example, notes/a.json becomes notes/.a.json.tmp.
  temporary.replace_filename("." + path.filename().string() + ".tmp");
  return temporary;
}

void writeFileAtomically(const std::filesystem::path& path, crypto::ByteView bytes, mode_t mode,
                         const BeforeRenameHook& beforeRename) {
  const std::filesystem::path temporary = atomicTemporaryPath(path);
  try {
    // A temporary file left by a process that ended mid-write is replaced.
    atomicFileWriteNew(temporary, bytes, mode);
    // Runs inside the try block, so an exception from the hook also removes the temporary file.
    if (beforeRename) beforeRename(temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      throw FileSystemException("Cannot replace " + path.string(), atomicFileErrno(errno));
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // A bare file name has an empty parent path, which cannot be opened; its folder is the current
  // one.
  atomicFileSyncFolder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
}

bool createFileExclusively(const std::filesystem::path& path, crypto::ByteView bytes, mode_t mode) {
  const std::filesystem::path temporary = atomicTemporaryPath(path);
  bool created = false;
  try {
    atomicFileWriteNew(temporary, bytes, mode);
    // A link, unlike a rename, fails where a file exists.
    if (::link(temporary.c_str(), path.c_str()) == 0) {
      // The content now has two names, so removing the temporary one below leaves it reachable
      // under the target's.
      created = true;
    } else if (errno != EEXIST) {
      throw FileSystemException("Cannot create " + path.string(), atomicFileErrno(errno));
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  ::unlink(temporary.c_str());
  if (created) atomicFileSyncFolder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  return created;
}

std::optional<crypto::Bytes> readWholeFile(const std::filesystem::path& path) {
  AtomicFileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    // Also the result when a parent folder is missing or the path is a link to nothing.
    if (errno == ENOENT) return std::nullopt;
    throw FileSystemException("Cannot open " + path.string(), atomicFileErrno(errno));
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) throw FileSystemException("Cannot read " + path.string(), atomicFileErrno(errno));
  // A folder can be opened read-only without error, so it is turned away here. The check uses the
  // open descriptor and so concerns the very file that is read.
  if (!S_ISREG(info.st_mode)) throw FileSystemException("Not a regular file: " + path.string());
  crypto::Bytes content;
  // Only a hint for the capacity: the loop reads until end of file, whatever size was reported.
  content.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[16384];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemException("Cannot read " + path.string(), atomicFileErrno(errno));
    }
    if (n == 0) break;
    content.insert(content.end(), buffer, buffer + n);
  }
  // The file may be a key: leave no copy on the stack.
  crypto::wipe(buffer, sizeof buffer);
  return content;
}

}  // namespace qm::host
