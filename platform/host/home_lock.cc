#include "platform/host/home_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/atomic_file.h"
#include "platform/host/folders.h"

namespace qm::host {

namespace {

constexpr int kLockFileFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;

// How many times a take opens a folder's lock file again when the file it
// locked was removed meanwhile (by a take that gave up), before it says so.
constexpr int kLockFileAttempts = 8;

int lockWithoutWaiting(int fd) {
  int locked = -1;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  return locked;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// One folder of a take and what the take changed in it.
struct TakenFolder {
  std::filesystem::path folder;
  std::filesystem::path file;
  Folders::FolderChange change;
  int fd = -1;
  // The take created the lock file; else the mode it found there, when it
  // made the file private.
  bool madeFile = false;
  std::optional<mode_t> fileModeBefore;
  bool locked = false;
};

// Opens the lock file at `path`, never through a link, creating it (0600)
// where there is none; `made` tells whether this call created it. -1 with
// errno as open left it when it cannot.
int openLockFile(const std::filesystem::path& path, bool& made) {
  made = false;
  for (int attempt = 0; attempt < kLockFileAttempts; ++attempt) {
    int fd = ::open(path.c_str(), kLockFileFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    // A link in its place answers EEXIST here, and ELOOP once opened again.
    fd = ::open(path.c_str(), kLockFileFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      made = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Leaves the folder as the take found it: a lock file it created goes
// while no one else can be holding it (this take holds it, or the file
// system offers no locks), a mode it changed comes back while it still
// holds the folder (so another start that takes it next never meets the old
// mode coming back), the folders it made go.
void undo(TakenFolder& taken) noexcept {
  if (taken.fd >= 0) {
    if (taken.madeFile) {
      // Another start may have opened the file meanwhile: one that holds
      // it keeps it. One that locks it once it is gone finds its name gone
      // too, and opens the lock file again.
      const bool noOtherHolder = taken.locked || lockWithoutWaiting(taken.fd) == 0 || errno == ENOLCK;
      struct stat held {}, named {};
      if (noOtherHolder && ::fstat(taken.fd, &held) == 0 && ::lstat(taken.file.c_str(), &named) == 0 &&
          sameFile(held, named)) {
        (void)::unlink(taken.file.c_str());
      }
    } else if (taken.fileModeBefore) {
      (void)::fchmod(taken.fd, *taken.fileModeBefore);
    }
  }
  Folders::undo(taken.change);
  if (taken.fd >= 0) {
    ::close(taken.fd);
    taken.fd = -1;
  }
}

// The folders of a take so far. Unless kept, each is left as it was found,
// the last first, and nothing is held.
struct HomeLockTaken {
  std::vector<TakenFolder> folders;
  bool kept = false;
  ~HomeLockTaken() {
    if (kept) return;
    for (auto taken = folders.rbegin(); taken != folders.rend(); ++taken) undo(*taken);
  }
  std::vector<int> keep() {
    kept = true;
    std::vector<int> descriptors;
    for (const TakenFolder& taken : folders) {
      if (taken.fd >= 0) descriptors.push_back(taken.fd);
    }
    return descriptors;
  }
};

}  // namespace

std::optional<HomeLock> HomeLock::take(const std::vector<std::filesystem::path>& folders, const TakeSteps& steps) {
  HomeLockTaken taken;
  taken.folders.reserve(folders.size());
  std::vector<std::pair<dev_t, ino_t>> files;
  for (const std::filesystem::path& folder : folders) {
    TakenFolder& now = taken.folders.emplace_back();
    now.folder = folder;
    now.file = folder / std::string(kFileName);
    const std::filesystem::path& path = now.file;
    // The folder is made private only once this take holds it: a start
    // that another one beats never changes a folder the other holds.
    Folders::ensureFolder(folder, now.change);
    if (steps.beforeLocking) steps.beforeLocking(folder);
    bool duplicate = false;
    for (int attempt = 1;; ++attempt) {
      // Never through a link; no terminal, should the name be a device.
      now.fd = openLockFile(path, now.madeFile);
      if (now.fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
          throw HomeLockRefused(HomeLockRefused::Reason::linkInPlace, folder,
                                "The lock file is a link: " + path.string());
        }
        throw FileSystemException("Cannot open the lock file " + path.string(), std::strerror(error));
      }
      struct stat info {};
      if (::fstat(now.fd, &info) != 0) {
        throw FileSystemException("Cannot inspect the lock file " + path.string(), std::strerror(errno));
      }
      if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        throw FileSystemException("The lock file is not a file of this user: " + path.string());
      }
      // A second lock of one file from this process would find the first.
      for (const auto& [device, inode] : files) duplicate = duplicate || (device == info.st_dev && inode == info.st_ino);
      if (duplicate) break;
      if (lockWithoutWaiting(now.fd) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) return std::nullopt;
        if (error == ENOLCK) {
          throw HomeLockRefused(HomeLockRefused::Reason::locksNotOffered, folder, "Cannot lock " + path.string(),
                                std::strerror(error));
        }
        throw FileSystemException("Cannot lock " + path.string(), std::strerror(error));
      }
      now.locked = true;
      // A take that gave up removes a lock file it made while it holds it:
      // a lock on a file no longer under its name holds nothing.
      struct stat named {};
      if (::lstat(path.c_str(), &named) == 0 && sameFile(named, info)) {
        files.emplace_back(info.st_dev, info.st_ino);
        Folders::makePrivate(folder, now.change);
        // Only the holder corrects the mode of a file an older run left.
        if ((info.st_mode & 07777) != 0600) {
          if (::fchmod(now.fd, 0600) != 0) {
            throw FileSystemException("Cannot make the lock file private: " + path.string(), std::strerror(errno));
          }
          now.fileModeBefore = info.st_mode & 07777;
        }
        break;
      }
      ::close(std::exchange(now.fd, -1));
      now.locked = false;
      now.madeFile = false;
      if (attempt == kLockFileAttempts) {
        throw FileSystemException("The lock file was removed each time it was locked: " + path.string());
      }
    }
    if (duplicate) {
      // The folder was taken already under another name: this entry holds
      // and changed nothing.
      ::close(std::exchange(now.fd, -1));
      now.madeFile = false;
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
