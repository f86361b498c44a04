#pragma once

// Folders (or files) a test or benchmark made for itself, removed when the
// program ends, however it ends: normally, with an owner that was never
// destroyed (a benchmark's fixture kept for the whole run), or by an abort
// (a sanitizer's report, a failed assert, an exception nobody caught) or,
// where nothing else handles them, a crash. Without this such a program
// leaves its databases in the temporary folder, run after run. A program
// killed outright (SIGKILL), or ended past its exit handlers (_Exit, as
// libFuzzer ends a target it stops), still leaves them: nothing of it runs
// then. For a folder kept for a whole run of such a program,
// removeWhenProcessEnds() leaves the removal to a process of its own.
//
// The removal may run in a signal handler, so it uses only calls that are
// safe there (no allocation, no locks): the paths are kept in a fixed
// table, and a folder is removed with openat, getdents64 and unlinkat. A
// child of fork() inherits the table but removes nothing of its parent's.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#include <sanitizer/common_interface_defs.h>
#define QM_REMOVED_AT_EXIT_SANITIZED 1
#endif

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace qm::testing {

namespace removed_at_exit_detail {

inline constexpr std::size_t kSlots = 64;
inline constexpr std::size_t kPathBytes = 1024;

struct Slot {
  // 0 free, 1 being written, 2 in use.
  std::atomic<int> state{0};
  pid_t owner = 0;
  char path[kPathBytes] = {};
};

inline Slot* slotTable() {
  static Slot table[kSlots];
  return table;
}

// Removes the entry `name` of the folder `parent`, and everything under it
// when it is a folder. Deeper than `depth` folders it gives up.
inline void removeEntry(int parent, const char* name, int depth) {
  if (::unlinkat(parent, name, 0) == 0) return;
  if (errno != EISDIR && errno != EPERM) return;
  if (depth <= 0) return;
  const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) {
    // Entries are removed while the folder is read: read it again until a
    // pass finds nothing left.
    for (int pass = 0; pass < 8; ++pass) {
      ::lseek(folder, 0, SEEK_SET);
      bool found = false;
      alignas(8) char buffer[4096];
      for (;;) {
        const long n = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
          // The kernel's linux_dirent64: inode, offset, record length, type, name.
          const char* record = buffer + at;
          unsigned short length = 0;
          std::memcpy(&length, record + 16, sizeof length);
          const char* entry = record + 19;
          at += length;
          if (length == 0) break;
          if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
          found = true;
          removeEntry(folder, entry, depth - 1);
        }
      }
      if (!found) break;
    }
    ::close(folder);
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

inline void removeAll() {
  const pid_t self = ::getpid();
  Slot* table = slotTable();
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (table[i].state.load(std::memory_order_acquire) != 2 || table[i].owner != self) continue;
    removeEntry(AT_FDCWD, table[i].path, 32);
  }
}

struct Handler {
  int signal;
  struct sigaction previous;
};

inline Handler* handlers() {
  static Handler list[] = {{SIGABRT, {}}, {SIGSEGV, {}}, {SIGBUS, {}}, {SIGFPE, {}}, {SIGILL, {}}};
  return list;
}
inline constexpr std::size_t kHandlers = 5;

inline void onFatalSignal(int signal) {
  const int saved = errno;
  removeAll();
  errno = saved;
  // The signal's own end: what was there before (for an abort, the default),
  // raised again.
  for (std::size_t i = 0; i < kHandlers; ++i) {
    if (handlers()[i].signal == signal) ::sigaction(signal, &handlers()[i].previous, nullptr);
  }
  ::raise(signal);
}

// At exit, after the destructors of the statics made since; and on each of
// the signals only where nothing else handles it: a sanitizer's own crash
// handler prints its report and then aborts, and the abort comes here. A
// sanitizer that ends the program without an abort calls its death
// callback first.
inline void installOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(removeAll);
#ifdef QM_REMOVED_AT_EXIT_SANITIZED
    __sanitizer_set_death_callback(removeAll);
#endif
    for (std::size_t i = 0; i < kHandlers; ++i) {
      Handler& h = handlers()[i];
      if (::sigaction(h.signal, nullptr, &h.previous) != 0) continue;
      if ((h.previous.sa_flags & SA_SIGINFO) != 0 || h.previous.sa_handler != SIG_DFL) continue;
      struct sigaction mine {};
      mine.sa_handler = onFatalSignal;
      sigemptyset(&mine.sa_mask);
      mine.sa_flags = SA_RESETHAND;
      ::sigaction(h.signal, &mine, nullptr);
    }
  });
}

// Closes every descriptor but `kept`.
inline void closeAllBut(int kept) {
  const unsigned int k = static_cast<unsigned int>(kept);
  if (k > 0 && ::syscall(SYS_close_range, 0u, k - 1, 0u) != 0) {
    for (unsigned int fd = 0; fd < k; ++fd) ::close(static_cast<int>(fd));
  }
  if (::syscall(SYS_close_range, k + 1, ~0u, 0u) != 0) {
    struct rlimit most {};
    const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &most) == 0 ? most.rlim_cur : 1024;
    for (rlim_t fd = k + 1; fd < end; ++fd) ::close(static_cast<int>(fd));
  }
}

// The watcher's own life, in a child of a process that may have threads:
// only calls that are safe there. It holds nothing of the program's (no
// descriptor, no handler, no terminal) and reads the pipe until every
// holder of its other end has ended.
[[noreturn]] inline void watchThenRemove(int pipe, const char* path, dev_t device, ino_t inode) {
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  closeAllBut(pipe);
  char byte = 0;
  for (;;) {
    const ssize_t n = ::read(pipe, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  // Gone already (its owner removed it), or another folder made since under
  // the same name: left alone.
  struct stat now {};
  if (::stat(path, &now) == 0 && now.st_dev == device && now.st_ino == inode) removeEntry(AT_FDCWD, path, 32);
  ::_exit(0);
}

}  // namespace removed_at_exit_detail

// Removes `path` (and what is in it) when the program ends, unless
// forgetAtExit() is called for it first. Paths longer than the table holds,
// or more paths than it holds, are left to their owners alone.
inline void removeAtExit(const std::string& path) {
  using namespace removed_at_exit_detail;
  if (path.empty() || path.size() >= kPathBytes) return;
  installOnce();
  Slot* table = slotTable();
  for (std::size_t i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!table[i].state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
    table[i].owner = ::getpid();
    std::memcpy(table[i].path, path.c_str(), path.size() + 1);
    table[i].state.store(2, std::memory_order_release);
    return;
  }
}

// Removes `path` (and what is in it) once this process has ended, however it
// ends: also past its exit handlers and when it is killed outright. A
// watcher process made here, a child of none of this program's (so nothing
// of the program waits for it or sees it among its children), waits until
// this process and every child it forks without executing another program
// have ended, then removes the path unless it went before or is another
// folder by then. It holds one pipe descriptor of this process for the rest
// of its life. For a folder a program keeps for its whole run when something
// else may end it abruptly (a libFuzzer target's world of databases); with
// removeAtExit() too, the program's own end removes it first wherever its
// exit handlers run.
inline void removeWhenProcessEnds(const std::string& path) {
  using namespace removed_at_exit_detail;
  if (path.empty() || path.size() >= kPathBytes) return;
  struct stat made {};
  if (::stat(path.c_str(), &made) != 0) return;
  char copy[kPathBytes];
  std::memcpy(copy, path.c_str(), path.size() + 1);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  const pid_t first = ::fork();
  if (first == 0) {
    // Out of the program's session, so that what its terminal or its group
    // is sent does not end the watcher first; the watcher itself is the
    // child of this short-lived one, and so of nobody in the program.
    ::setsid();
    if (::fork() == 0) watchThenRemove(ends[0], copy, made.st_dev, made.st_ino);
    ::_exit(0);
  }
  ::close(ends[0]);
  if (first < 0) {
    ::close(ends[1]);
    return;
  }
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  // ends[1] stays open, unused: its closing with this process is the
  // watcher's signal.
}

// The owner removed `path` itself: the end of the program leaves it alone.
inline void forgetAtExit(const std::string& path) {
  using namespace removed_at_exit_detail;
  Slot* table = slotTable();
  const pid_t self = ::getpid();
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (table[i].state.load(std::memory_order_acquire) != 2 || table[i].owner != self) continue;
    if (std::strcmp(table[i].path, path.c_str()) != 0) continue;
    int expected = 2;
    if (table[i].state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      table[i].path[0] = '\0';
      table[i].state.store(0, std::memory_order_release);
    }
    return;
  }
}

}  // namespace qm::testing
