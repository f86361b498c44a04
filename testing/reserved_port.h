#pragma once

// A loopback TCP port held for as long as a test needs it. A port learnt by
// opening a listener and closing it again is free for anyone: another test
// program on the machine may listen there, or take it for an outgoing
// connection, before this test uses it. A socket bound to the port and never
// listening holds it instead: no one else's bind or connection lands on it,
// and connections to it are refused until a listener of the test takes it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace qm::testing {

class ReservedPort {
 public:
  enum class Use {
    // Nothing will listen: a connection to the port is refused, for the
    // tests of a refused connection. No one can bind the port meanwhile.
    refused,
    // A listener of the test binds the port (as the program's listeners do,
    // allowing a second bind of a port that is not listening); every other
    // bind to a port the system chooses and every outgoing connection
    // passes it by.
    forListener,
  };

  explicit ReservedPort(Use use) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail("socket");
    if (use == Use::forListener) {
      const int on = 1;
      if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) fail("setsockopt");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("bind");
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
    port_ = ntohs(address.sin_port);
  }
  ~ReservedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReservedPort(ReservedPort&& o) noexcept : fd_(std::exchange(o.fd_, -1)), port_(o.port_) {}
  ReservedPort& operator=(ReservedPort&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
      port_ = o.port_;
    }
    return *this;
  }

  std::uint16_t port() const { return port_; }

 private:
  [[noreturn]] void fail(const char* call) {
    const std::string text = std::string("reserving a port: ") + call + ": " + std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error(text);
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port held refused for the rest of the test program, for the
// places that name one in what outlives a test's own scope (a worker's
// options, a profile written for a program the test starts): taken at the
// first call, the same port at every call.
inline std::uint16_t programRefusedPort() {
  static const ReservedPort port(ReservedPort::Use::refused);
  return port.port();
}

// The root of a service at that port ("http://127.0.0.1:<port>", or with
// another scheme): every request to it is refused.
inline std::string programRefusedUrl(const std::string& scheme = "http") {
  return scheme + "://127.0.0.1:" + std::to_string(programRefusedPort());
}

}  // namespace qm::testing
