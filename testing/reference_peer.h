#pragma once

// The reference libp2p peer (testing/p2p_interop/peer.mjs) as a child
// process of a test: started under the one pinned Node of that folder, its
// address line awaited with a deadline, commands written one per line and
// answers read one per line, ended by its process id when the test is done.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qm::testing {

class ReferencePeer {
 public:
  // Starts the peer with a 32-byte seed (64 hex digits) and waits up to
  // `deadline` for its address line (Node starting on a loaded machine can
  // take tens of seconds). Throws std::runtime_error naming what
  // is missing (the packages or their Node, and scripts/bootstrap) or why it
  // did not start.
  explicit ReferencePeer(const std::string& seedHex, std::chrono::milliseconds deadline = std::chrono::seconds(90));
  // Another program that speaks the same way (its first line the peer id
  // and addresses, then one answer line per command line): `argv` run as
  // it is, from the folder of the script (a Node script named there runs
  // under the pinned Node when argv[0] is nodeBinary()).
  struct Command {
    std::vector<std::string> argv;
  };
  explicit ReferencePeer(const Command& command, std::chrono::milliseconds deadline = std::chrono::seconds(90));
  ~ReferencePeer();
  ReferencePeer(const ReferencePeer&) = delete;
  ReferencePeer& operator=(const ReferencePeer&) = delete;

  const std::string& peerId() const { return peerId_; }
  // Its listen addresses, each ending in "/p2p/<id>".
  const std::vector<std::string>& addresses() const { return addresses_; }

  void send(const std::string& command);
  // A whole line when one has arrived, without waiting.
  std::optional<std::string> tryReadLine();
  // A whole line, waiting for it up to `deadline`; none when none came.
  std::optional<std::string> readLine(std::chrono::milliseconds deadline);
  pid_t pid() const { return pid_; }
  // What the peer wrote on its error output so far (for failure messages).
  std::string errorOutput() const;

  // The pinned Node and the folder of the script.
  static std::string folder();
  static std::string nodeBinary();

 private:
  void spawn(const std::vector<std::string>& argv, std::chrono::milliseconds deadline);

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
  std::string errorLog_;
  std::string peerId_;
  std::vector<std::string> addresses_;
};

}  // namespace qm::testing
