/*
 * Copies in one pass: open the source, create the partial file, loop over read and write, flush,
 * close, rename. Until the rename, the destination is untouched, so each failure path only has to
 * close what is open, unlink the partial file and throw.
 */
#include "app/services/partial_file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/log/errors.h"

namespace qm::app {

void throwFileSystemError(const std::string& what, const std::filesystem::path& path, int error) {
  throw NamedError("FileSystemException", what + ": " + path.filename().string(), std::strerror(error));
}

void copyFileThroughPartial(const std::filesystem::path& from, const std::filesystem::path& to,
                            PartialCopyName naming) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throwFileSystemError("Cannot open", from, errno);
  std::filesystem::path partial;
  int out = -1;
  if (naming == PartialCopyName::fresh) {
    const std::string pattern = (to.parent_path() / ("." + to.filename().string() + ".XXXXXX")).string();
    // mkstemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp creates the file exclusively with mode 0600.
    out = ::mkstemp(name.data());
    partial = name.data();
  } else {
    partial = to.string() + ".part";
    ::unlink(partial.c_str());
    // O_EXCL refuses an existing name, which is why a leftover is unlinked just before.
    out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  const std::filesystem::path& shown = naming == PartialCopyName::fresh ? to : partial;
  if (out < 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(in);
    throwFileSystemError("Cannot create", shown, error);
  }
  // The error arrives by value, read from errno before the cleanup calls here can change it.
  const auto fail = [&](const std::string& what, const std::filesystem::path& path, int error) {
    ::close(in);
    ::close(out);
    ::unlink(partial.c_str());
    throwFileSystemError(what, path, error);
  };
  // The mode is set exactly, whatever the umask.
  if (::fchmod(out, 0600) != 0) fail("Cannot create", shown, errno);
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("Cannot read", from, errno);
    if (n == 0) break;
    ssize_t done = 0;
    // A write may take fewer bytes than asked: with n = 65536 and w = 4096, the next round writes
    // 61440 bytes from offset 4096.
    while (done < n) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write that takes nothing leaves no errno: the disk is full.
      if (w <= 0) fail("Cannot write", shown, w < 0 ? errno : ENOSPC);
      done += w;
    }
  }
  if (::fsync(out) != 0) fail("Cannot write", shown, errno);
  ::close(in);
  // Both descriptors are closed by now, so fail, which would close them again, no longer fits.
  if (::close(out) != 0) {
    const int error = errno;
    ::unlink(partial.c_str());
    throwFileSystemError("Cannot write", shown, error);
  }
  if (::rename(partial.c_str(), to.c_str()) != 0) {
    const int error = errno;
    ::unlink(partial.c_str());
    throwFileSystemError("Cannot write", to, error);
  }
}

}  // namespace qm::app
