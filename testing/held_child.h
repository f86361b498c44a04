#pragma once

// For crash tests that kill a child process at an exact moment: the child
// runs the test's work, reports one line on a pipe when it reaches the
// moment and holds still there (holdStill); the parent reads the line, kills
// the child with SIGKILL and reaps it. A child that ends on its own (its
// moment never came, or it failed) closes the pipe, so the parent never
// waits for a line that cannot come.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace qm::testing {

struct HeldChildEnd {
  // The line the child reported, without its line break; empty when it
  // reported none.
  std::string line;
  // The child was killed by the parent's SIGKILL (false: it ended on its
  // own, with `status`).
  bool killed = false;
  int status = 0;
};

// Reports `line` on `fd` and holds the calling thread until the kill.
[[noreturn]] inline void holdStill(int fd, const std::string& line) {
  const std::string reported = line + "\n";
  [[maybe_unused]] const ssize_t written = write(fd, reported.data(), reported.size());
  for (;;) pause();
}

// Forks; the child runs `work` with the pipe's writing end and ends with its
// answer (the exit status when its moment never came). Call where the
// process runs no other thread.
inline HeldChildEnd runUntilHeldThenKill(const std::function<int(int fd)>& work) {
  HeldChildEnd end;
  int ends[2];
  if (pipe(ends) != 0) return end;
  const pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return end;
  }
  if (child == 0) {
    close(ends[0]);
    _exit(work(ends[1]));
  }
  close(ends[1]);
  char c = 0;
  while (read(ends[0], &c, 1) == 1 && c != '\n') end.line.push_back(c);
  kill(child, SIGKILL);
  waitpid(child, &end.status, 0);
  close(ends[0]);
  end.killed = WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGKILL;
  return end;
}

}  // namespace qm::testing
