#pragma once

// `LinkListener`: a listening Unix socket at a path, made as any local
// program could make one, for the tests of whom a start hands its link to
// (the running copy of the program, or a listener planted by someone
// else). It is closed with the object. Header only; POSIX.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace qm::testing {

class LinkListener {
 public:
  explicit LinkListener(const std::filesystem::path& path)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                 ::listen(fd_, 8) == 0;
  }
  ~LinkListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  LinkListener(const LinkListener&) = delete;
  LinkListener& operator=(const LinkListener&) = delete;

  // Whether it listens at its path.
  bool listening() const { return listening_; }
  // Whether a connection came, taking it; never waits.
  bool connected() const {
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return false;
    ::close(connection);
    return true;
  }

 private:
  int fd_;
  bool listening_ = false;
};

}  // namespace qm::testing
