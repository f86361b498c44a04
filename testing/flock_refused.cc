// A file system that offers no locks, for a program a test starts with this
// library preloaded (LD_PRELOAD): every flock answers ENOLCK, as on a
// network mount without its lock service. Built without the sanitizers: a
// preloaded library loads before the program's own runtime, so the program
// is started with ASan's link-order check off.

#include <cerrno>

extern "C" int flock(int fd, int operation) {
  (void)fd;
  (void)operation;
  errno = ENOLCK;
  return -1;
}
