#pragma once

// For crash tests that kill a child process at an exact moment: the child
// runs the test's work, reports one line on a pipe when it reaches the
// moment and holds still there (holdStill); the parent reads the line, kills
// the child with SIGKILL and reaps it. A child that ends on its own (its
// moment never came, or it failed) closes the pipe, so the parent never
// waits for a line that cannot come; a child that hangs before its moment is
// waited for no longer than a bound, then killed, and its end says so.
//
// The bound is real time, the one place these tests take it from: the
// child is a process of its own, which no virtual clock of the parent's
// drives. What the child writes on its standard output and error is kept
// for the end's account, so a failure shows what the child said before it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

namespace qm::testing {

// Long enough for a sanitized child that starts a wallet worker on a loaded
// two-core machine (such a child reaches its moment in seconds), well inside
// CTest's time limit of the whole program.
inline constexpr std::chrono::seconds kHeldChildBound{240};

struct HeldChildEnd {
  // The moment the parent waited for, as the test named it.
  std::string moment;
  // The line the child reported, without its line break; empty when it
  // reported none.
  std::string line;
  // The child was killed by the parent's SIGKILL (false: it ended on its
  // own, with `status`).
  bool killed = false;
  int status = 0;
  // No line came within the bound and the child was still running: it was
  // killed for that.
  bool timedOut = false;
  // How long the parent waited for the line, and the most it would.
  std::chrono::milliseconds waited{0};
  std::chrono::milliseconds bound{0};
  // What the child wrote on its standard output and error until its end.
  std::string printed;

  // The child reported its line and was killed holding still there.
  bool held() const { return killed && !timedOut && !line.empty(); }

  // What happened, for a failure's message: the moment waited for, how long,
  // whether the child was still running, and what it printed.
  std::string account() const {
    std::string said = "waited " + std::to_string(waited.count()) + " ms for the child to reach " + moment + ": ";
    if (timedOut) {
      said += "no line within the bound of " + std::to_string(bound.count()) + " ms while it still ran, so it was killed";
    } else if (killed) {
      said += line.empty() ? "it closed its pipe without a line and was killed" : "it reported \"" + line + "\" and was killed there";
    } else {
      said += (line.empty() ? "it ended on its own without a line (" : "it reported \"" + line + "\" and ended on its own (") +
              statusText() + ")";
    }
    said += printed.empty() ? "; it printed nothing" : "; it printed:\n" + printed;
    return said;
  }

 private:
  std::string statusText() const {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
  }
};

// Reports `line` on `fd` and holds the calling thread until the kill.
[[noreturn]] inline void holdStill(int fd, const std::string& line) {
  const std::string reported = line + "\n";
  [[maybe_unused]] const ssize_t written = write(fd, reported.data(), reported.size());
  for (;;) pause();
}

namespace held_child_detail {

// Appends what `fd` holds now to `into`; false once it reads the end.
inline bool drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace held_child_detail

// Forks; the child runs `work` with the pipe's writing end and ends with its
// answer (the exit status when its moment never came). The parent waits for
// the child's line, `moment` naming what it waits for, at most `bound`.
// Call where the process runs no other thread.
inline HeldChildEnd runUntilHeldThenKill(const std::function<int(int fd)>& work, std::string moment = "its moment",
                                         std::chrono::milliseconds bound = kHeldChildBound) {
  HeldChildEnd end;
  end.moment = std::move(moment);
  end.bound = bound;
  int ends[2];
  int said[2];
  if (pipe(ends) != 0) return end;
  if (pipe(said) != 0) {
    close(ends[0]);
    close(ends[1]);
    return end;
  }
  const pid_t child = fork();
  if (child < 0) {
    for (int fd : {ends[0], ends[1], said[0], said[1]}) close(fd);
    return end;
  }
  if (child == 0) {
    close(ends[0]);
    close(said[0]);
    dup2(said[1], STDOUT_FILENO);
    dup2(said[1], STDERR_FILENO);
    close(said[1]);
    _exit(work(ends[1]));
  }
  close(ends[1]);
  close(said[1]);
  // Neither read may block: the wait is poll's, with what remains of the
  // bound, and the child's output is taken as it comes so that a child
  // that writes much never blocks on a full pipe.
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  fcntl(said[0], F_SETFL, fcntl(said[0], F_GETFL) | O_NONBLOCK);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + bound;
  std::string reported;
  bool lineOpen = true;
  bool saidOpen = true;
  while (lineOpen) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      end.timedOut = true;
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd watched[2] = {{ends[0], POLLIN, 0}, {saidOpen ? said[0] : -1, POLLIN, 0}};
    const int ready = poll(watched, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (watched[1].revents != 0) saidOpen = held_child_detail::drain(said[0], end.printed);
    if (watched[0].revents != 0) {
      lineOpen = held_child_detail::drain(ends[0], reported);
      const std::size_t lineEnd = reported.find('\n');
      if (lineEnd != std::string::npos) {
        end.line = reported.substr(0, lineEnd);
        break;
      }
    }
  }
  end.waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // A line cut short by the child's end counts as what it reported.
  if (end.line.empty() && !end.timedOut) end.line = reported.substr(0, reported.find('\n'));
  kill(child, SIGKILL);
  while (waitpid(child, &end.status, 0) < 0 && errno == EINTR) {
  }
  // The child is gone: what it wrote and the parent has not read yet is
  // all in the pipe now.
  if (saidOpen) held_child_detail::drain(said[0], end.printed);
  close(ends[0]);
  close(said[0]);
  end.killed = WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGKILL;
  // A child that ended on its own just as the bound ran out was not hung.
  if (!end.killed) end.timedOut = false;
  return end;
}

}  // namespace qm::testing
