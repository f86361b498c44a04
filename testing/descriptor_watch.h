#pragma once

// The descriptors a piece of a test opens, for the tests that check a
// connection or a listener gives its socket back. A count of the process's
// descriptors is no such check: a thread an earlier case left may still be
// closing one when the count is taken, and a library may open or close one
// of its own meanwhile. So a descriptor is told by its number and what it
// refers to (a number closed and given again to another socket is a new
// descriptor), and only those that appeared after the watch began are
// looked at.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testing/settled.h"

namespace qm::testing {

class DescriptorWatch {
 public:
  // Remembers the descriptors open now.
  DescriptorWatch() : before_(identities()) {}

  // The descriptors opened since the watch began that are open now, each as
  // "<number> <what it refers to>", once they had time to close: a close
  // handed to the thread that runs an io_context lands a moment later. The
  // bound only turns a descriptor left open into a failure instead of a
  // hang; one that closes passes at once.
  std::vector<std::string> leftOpen(std::chrono::seconds bound = std::chrono::seconds(30)) const {
    return listingOnceSettled(bound, [this] { return describeNew(); });
  }

 private:
  // A descriptor: its number and the device and inode it refers to.
  using Identity = std::tuple<int, dev_t, ino_t>;

  // The open descriptors but the one the listing itself uses.
  static std::vector<int> numbers() {
    std::vector<int> out;
    if (DIR* dir = opendir("/proc/self/fd")) {
      const int own = dirfd(dir);
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own) out.push_back(fd);
      }
      closedir(dir);
    }
    return out;
  }

  static bool identify(int fd, Identity& out) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;  // closed meanwhile
    out = {fd, st.st_dev, st.st_ino};
    return true;
  }

  static std::set<Identity> identities() {
    std::set<Identity> out;
    for (int fd : numbers()) {
      if (Identity id; identify(fd, id)) out.insert(id);
    }
    return out;
  }

  std::vector<std::string> describeNew() const {
    std::vector<std::string> out;
    for (int fd : numbers()) {
      Identity id;
      if (!identify(fd, id) || before_.contains(id)) continue;
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      char target[512];
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      out.push_back(std::to_string(fd) + " " + (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?"));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::set<Identity> before_;
};

}  // namespace qm::testing
