#pragma once

// `HomeLock`: this process's hold on a profile's data folders (the documents
// and application-support folders of `Folders`), so that one program at a
// time reads and writes them, however it was started (another runtime
// folder, another terminal, another desktop session of the same user).
//
// The hold is an advisory lock (flock, exclusive) on the file
// ".quillmoor.lock" in each folder. What it guarantees:
//  - While a process holds it, every other take of the same folders fails
//    (answers "held"), on a local file system; only processes that ask for
//    the lock are kept out, so it is taken before anything else of the
//    folders is read or written.
//  - The kernel releases it when the process ends, however it ends (exit,
//    crash, SIGKILL): no stale hold outlives its holder, and nothing needs
//    cleaning up at the next start. The file itself stays; it is empty and
//    carries no state.
//  - It is not inherited by a program the process starts (the descriptor is
//    opened close-on-exec). A child of fork() that does not exec shares it
//    until it ends, as it shares every descriptor.
//  - A take that does not hold every folder (one held, refused or failing)
//    holds nothing when it answers, and leaves each folder as it found it:
//    the locks it took are released, and what it made goes (a folder, its
//    parents, a lock file no one else holds) and what it changed comes back
//    (a folder's mode, a lock file's mode). A take changes a folder's mode
//    and its lock file's only while it holds that folder, and gives them
//    back before it lets go, so a take refused at a folder never changes it
//    and never gives back a mode on a folder another start holds by then.
//    What another program made or holds meanwhile stays. A holder that
//    finds its lock file gone from its name (removed by such a take) opens
//    it again.
// The file is created 0600 and never through a link: a link, or anything
// other than a regular file of this user, planted under its name refuses
// the take. Synchronous: it runs once at start-up.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/atomic_file.h"

namespace qm::host {

// A take refused for what is in a folder, which the next start would meet
// again just the same: a link where the lock file belongs (never followed),
// or a file system that offers no locks (ENOLCK). Nothing is held then, and
// the folders are as the take found them.
// Text form: FileSystemException's, naming the file.
class HomeLockRefused : public FileSystemException {
 public:
  enum class Reason { linkInPlace, locksNotOffered };

  HomeLockRefused(Reason reason, std::filesystem::path folder, std::string message,
                  std::optional<std::string> cause = std::nullopt)
      : FileSystemException(std::move(message), std::move(cause)), reason_(reason), folder_(std::move(folder)) {}

  Reason reason() const { return reason_; }
  // The folder, as the take was given it.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  Reason reason_;
  std::filesystem::path folder_;
};

class HomeLock {
 public:
  static constexpr std::string_view kFileName = ".quillmoor.lock";

  // What runs between the steps of a take, for tests that put another
  // take there: `beforeLocking` once a folder is made, before its file is
  // opened and locked.
  struct TakeSteps {
    std::function<void(const std::filesystem::path& folder)> beforeLocking;
  };

  // Creates each folder as Folders::ensurePrivateFolder does, locking the
  // file in each, in order, before it makes the folder private (a folder
  // named twice, or two names of one folder, is locked once). None when another process holds one of them;
  // then nothing is held. Throws HomeLockRefused when a folder's lock file
  // is a link or its file system offers no locks, else FileSystemException
  // (atomic_file.h) naming the folder or file that cannot be made, opened or
  // locked, or whose lock file is not this user's regular file; nothing is
  // held then. Whenever it holds nothing, the folders are left as they were
  // found (above).
  static std::optional<HomeLock> take(const std::vector<std::filesystem::path>& folders,
                                      const TakeSteps& steps = {});

  HomeLock(HomeLock&& other) noexcept;
  HomeLock& operator=(HomeLock&& other) noexcept;
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;
  // Releases the hold.
  ~HomeLock();

 private:
  explicit HomeLock(std::vector<int> descriptors) : descriptors_(std::move(descriptors)) {}
  void release();

  std::vector<int> descriptors_;
};

}  // namespace qm::host
