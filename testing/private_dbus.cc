/*
 * Runs a dbus-daemon as a child process for as long as the object lives. The constructor makes a
 * temporary folder, writes the bus configuration into it, spawns the daemon with its standard
 * output on a pipe, and blocks until the daemon's address arrives there. The socket and the
 * daemon's log lie in the same folder, which stays registered for removal at exit until it is
 * removed. The failure branches after the folder is made remove it themselves before they throw,
 * since a destructor does not run for an object whose constructor threw.
 */
#include "testing/private_dbus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "testing/removed_at_exit.h"

extern char** environ;

namespace qm::testing {

namespace {

std::string busConfig(const std::string& folder) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" +
         folder +
         "/bus</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

}  // namespace

PrivateDbus::PrivateDbus() {
  char pattern[] = "/tmp/qm_test_bus.XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  folder_ = pattern;
  // Gone with the program also when a test aborts.
  removeAtExit(folder_);
  const std::string config = folder_ + "/bus.conf";
  {
    // The stream lives in a block of its own, so that it is flushed and closed before the daemon
    // reads the file.
    std::ofstream out(config);
    out << busConfig(folder_);
    if (!out) {
      std::filesystem::remove_all(folder_);
      forgetAtExit(folder_);
      throw std::runtime_error("cannot write " + config);
    }
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    // Kept first, because the cleanup below may change errno.
    const int failure = errno;
    std::filesystem::remove_all(folder_);
    forgetAtExit(folder_);
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(failure));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 stays open across the exec, while O_CLOEXEC closes both original pipe
  // ends in the daemon.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // Its complaints (running as root it cannot raise its file limit) go to a
  // log beside the socket, shown only when it does not start.
  const std::string log = folder_ + "/bus.log";
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string configArgument = "--config-file=" + config;
  std::vector<char*> argv = {const_cast<char*>("dbus-daemon"),
                             const_cast<char*>(configArgument.c_str()),
                             const_cast<char*>("--nofork"),
                             const_cast<char*>("--nopidfile"),
                             const_cast<char*>("--nosyslog"),
                             const_cast<char*>("--print-address=1"),
                             nullptr};
  const int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, the daemon's exit ends the pipe; left open, the read loop
  // below would wait for good after a failed start.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    pid_ = -1;
    std::filesystem::remove_all(folder_);
    forgetAtExit(folder_);
    throw std::runtime_error(std::string("dbus-daemon did not start: ") + std::strerror(spawned));
  }

  // The daemon writes its address as one line once it listens.
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t got = read(fds[0], &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n') break;
    line += c;
  }
  close(fds[0]);
  if (line.empty()) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // The log lies in the folder, so it is read before the folder is removed.
    std::ifstream in(log);
    std::string complaint((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder_);
    forgetAtExit(folder_);
    throw std::runtime_error("dbus-daemon gave no address: " + complaint);
  }
  address_ = line;
}

PrivateDbus::~PrivateDbus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // The overload with an error code does not throw for a failed removal, which would end the
  // program from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  forgetAtExit(folder_);
}

}  // namespace qm::testing
