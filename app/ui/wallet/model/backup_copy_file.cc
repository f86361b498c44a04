#include "app/ui/wallet/model/backup_copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/log/errors.h"
#include "platform/worker/one_shot_worker.h"

namespace qm::ui {

namespace {

[[noreturn]] void backupCopyFailed(const std::string& what, const std::filesystem::path& path, int error) {
  throw NamedError("FileSystemException", what + ": " + path.filename().string(), std::strerror(error));
}

}  // namespace

void copyBackupFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!to.is_absolute() || !to.has_filename() || to.filename() == "." || to.filename() == "..") {
    throw ArgumentError("destination", "not a file path", to.filename().string());
  }
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) backupCopyFailed("Cannot open", from, errno);
  std::string pattern = (to.parent_path() / ("." + to.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp creates the file exclusively with mode 0600.
  const int out = ::mkstemp(name.data());
  if (out < 0) {
    const int error = errno;
    ::close(in);
    backupCopyFailed("Cannot create", to, error);
  }
  const std::string partial(name.data());
  const auto fail = [&](const std::string& what, const std::filesystem::path& path, int error) {
    ::close(in);
    ::close(out);
    ::unlink(partial.c_str());
    backupCopyFailed(what, path, error);
  };
  if (::fchmod(out, 0600) != 0) fail("Cannot create", to, errno);
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("Cannot read", from, errno);
    if (n == 0) break;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fail("Cannot write", to, w < 0 ? errno : ENOSPC);
      done += w;
    }
  }
  if (::fsync(out) != 0) fail("Cannot write", to, errno);
  ::close(in);
  if (::close(out) != 0) {
    const int error = errno;
    ::unlink(partial.c_str());
    backupCopyFailed("Cannot write", to, error);
  }
  if (::rename(partial.c_str(), to.c_str()) != 0) {
    const int error = errno;
    ::unlink(partial.c_str());
    backupCopyFailed("Cannot write", to, error);
  }
}

Future<void> copyBackupFileOffLoop(std::string from, std::string to) {
  Future<void> copying = runOneShotWorker(
      [](std::string source, std::string target) { copyBackupFile(source, target); }, std::move(from),
      std::move(to));
  co_await copying;
}

}  // namespace qm::ui
