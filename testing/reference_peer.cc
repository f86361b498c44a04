/*
 * Runs a helper program as a child process and talks to it in lines over two pipes. Both
 * constructors end in spawn, which returns only once the child's first line has been parsed as
 * JSON, so a constructed object already has its peer id and addresses. After that, send writes
 * commands, and readLine polls around tryReadLine, which alone reads the pipe and keeps unfinished
 * text in buffer_ between calls. The child's error output goes to a temporary file that is quoted
 * in failure messages and deleted by the destructor.
 */
#include "testing/reference_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/value/json.h"
#include "testing/removed_at_exit.h"

extern char** environ;

namespace qm::testing {

extern const char* const kSourceDir;

namespace {

std::string referencePeerSlurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::string ReferencePeer::folder() { return std::string(kSourceDir) + "/testing/p2p_interop"; }

std::string ReferencePeer::nodeBinary() { return folder() + "/node_modules/.bin/node"; }

ReferencePeer::ReferencePeer(const std::string& seedHex, std::chrono::milliseconds deadline) {
  const std::string node = nodeBinary();
  if (!std::filesystem::exists(node) || !std::filesystem::exists(folder() + "/node_modules/libp2p")) {
    throw std::runtime_error("The reference libp2p peer is not installed: " + folder() +
                             "/node_modules lacks libp2p or its pinned Node; run scripts/bootstrap (npm ci there)");
  }
  spawn({node, folder() + "/peer.mjs", seedHex}, deadline);
}

ReferencePeer::ReferencePeer(const Command& command, std::chrono::milliseconds deadline) {
  spawn(command.argv, deadline);
}

void ReferencePeer::spawn(const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
  std::string commandLine;
  for (const std::string& a : args) commandLine += (commandLine.empty() ? "" : " ") + a;
  // mkstemp creates the file under a unique name. Only the name is needed here, since the child
  // opens the file itself, without O_CREAT, so it must exist before the spawn.
  char pattern[] = "/tmp/qm_reference_peer.XXXXXX";
  const int logFd = mkstemp(pattern);
  if (logFd < 0) throw std::runtime_error(std::string("mkstemp: ") + std::strerror(errno));
  close(logFd);
  errorLog_ = pattern;
  removeAtExit(errorLog_);

  int in[2];
  int out[2];
  // Close-on-exec keeps the parent's ends out of the child; the dup2 actions below make copies
  // without that flag as its standard input and output.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLog_.c_str(), O_WRONLY | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, folder().c_str());
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends: while it held out[1] itself, the output pipe would
  // never report that the child has ended.
  close(in[0]);
  close(out[1]);
  stdin_ = in[1];
  stdout_ = out[0];
  // posix_spawnp returns the error number instead of setting errno. The reset to -1 marks that
  // there is no process to signal or wait for.
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error(commandLine + " did not start: " + std::strerror(spawned));
  }
  // tryReadLine reads until nothing is left, so on a blocking pipe it would hang instead of
  // returning.
  fcntl(stdout_, F_SETFL, fcntl(stdout_, F_GETFL) | O_NONBLOCK);

  const std::optional<std::string> line = readLine(deadline);
  if (!line) throw std::runtime_error(commandLine + " gave no address line in time: " + errorOutput());
  const Value first = jsonDecode(*line);
  peerId_ = first.requireText("peerId");
  for (const Value& a : first.requireList("addresses")) addresses_.push_back(a.asText());
}

std::optional<std::string> ReferencePeer::readLine(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::optional<std::string> line;
  // Text already buffered is tried before the clock is checked, so a waiting line is returned even
  // with a deadline of zero.
  while (!(line = tryReadLine())) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{stdout_, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
    // Ended: what it wrote before is still read above, then nothing comes.
    if ((p.revents & (POLLHUP | POLLERR)) != 0 && (p.revents & POLLIN) == 0) return tryReadLine();
  }
  return line;
}

ReferencePeer::~ReferencePeer() {
  if (stdin_ >= 0) close(stdin_);
  if (stdout_ >= 0) close(stdout_);
  if (pid_ > 0) {
    // Closing its input asks it to stop; the process id ends it regardless.
    kill(pid_, SIGTERM);
    // Collects the exit status, so no zombie process is left behind.
    waitpid(pid_, nullptr, 0);
  }
  if (!errorLog_.empty()) {
    std::filesystem::remove(errorLog_);
    forgetAtExit(errorLog_);
  }
}

void ReferencePeer::send(const std::string& command) {
  const std::string line = command + "\n";
  // A pipe may take only part of a long line, so the rest is written from where the last write
  // stopped.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(stdin_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("The reference peer's input is closed: " + errorOutput());
    done += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> ReferencePeer::tryReadLine() {
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(stdout_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // One read can bring several lines. With "a\nb\nc" buffered, this call returns "a", the next
  // "b", and "c" stays until its newline arrives.
  const auto end = buffer_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  return line;
}

std::string ReferencePeer::errorOutput() const { return referencePeerSlurp(errorLog_); }

}  // namespace qm::testing
