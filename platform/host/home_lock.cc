#include "platform/host/home_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/host/atomic_file.h"
#include "platform/host/folders.h"

namespace qm::host {

namespace {

// The descriptors taken so far, closed (and so unlocked) unless kept.
struct HomeLockTaken {
  std::vector<int> descriptors;
  ~HomeLockTaken() {
    for (int fd : descriptors) ::close(fd);
  }
  std::vector<int> keep() { return std::exchange(descriptors, {}); }
};

}  // namespace

std::optional<HomeLock> HomeLock::take(const std::vector<std::filesystem::path>& folders) {
  HomeLockTaken taken;
  std::vector<std::pair<dev_t, ino_t>> files;
  for (const std::filesystem::path& folder : folders) {
    Folders::ensurePrivateFolder(folder);
    const std::filesystem::path path = folder / std::string(kFileName);
    // Never through a link; no terminal, should the name be a device.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
      const int error = errno;
      if (error == ELOOP) {
        throw HomeLockRefused(HomeLockRefused::Reason::linkInPlace, folder,
                              "The lock file is a link: " + path.string());
      }
      throw FileSystemException("Cannot open the lock file " + path.string(), std::strerror(error));
    }
    taken.descriptors.push_back(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      throw FileSystemException("Cannot inspect the lock file " + path.string(), std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
      throw FileSystemException("The lock file is not a file of this user: " + path.string());
    }
    // A second lock of one file from this process would find the first.
    bool seen = false;
    for (const auto& [device, inode] : files) seen = seen || (device == info.st_dev && inode == info.st_ino);
    if (seen) {
      ::close(fd);
      taken.descriptors.pop_back();
      continue;
    }
    files.emplace_back(info.st_dev, info.st_ino);
    int locked = -1;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) return std::nullopt;
      if (error == ENOLCK) {
        throw HomeLockRefused(HomeLockRefused::Reason::locksNotOffered, folder, "Cannot lock " + path.string(),
                              std::strerror(error));
      }
      throw FileSystemException("Cannot lock " + path.string(), std::strerror(error));
    }
    // Only the holder corrects the mode of a file an older run left.
    if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
      throw FileSystemException("Cannot make the lock file private: " + path.string(), std::strerror(errno));
    }
  }
  return HomeLock(taken.keep());
}

HomeLock::HomeLock(HomeLock&& other) noexcept : descriptors_(std::exchange(other.descriptors_, {})) {}

HomeLock& HomeLock::operator=(HomeLock&& other) noexcept {
  if (this != &other) {
    release();
    descriptors_ = std::exchange(other.descriptors_, {});
  }
  return *this;
}

HomeLock::~HomeLock() { release(); }

void HomeLock::release() {
  for (int fd : std::exchange(descriptors_, {})) ::close(fd);
}

}  // namespace qm::host
