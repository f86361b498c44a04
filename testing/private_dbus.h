#pragma once

// `PrivateDbus`: a D-Bus message bus of the test's own: dbus-daemon on a
// configuration written to a fresh temporary folder, listening on a socket
// file in it (no network, no service activation, every name and call
// allowed), so that tests never touch the desktop's session or system bus.

#include <sys/types.h>

#include <string>

namespace qm::testing {

class PrivateDbus {
 public:
  // Starts the daemon and waits for its address. Throws std::runtime_error
  // when it does not start (dbus-daemon comes with Debian's "dbus").
  PrivateDbus();
  // Stops the daemon by its process id and removes the folder.
  ~PrivateDbus();
  PrivateDbus(const PrivateDbus&) = delete;
  PrivateDbus& operator=(const PrivateDbus&) = delete;

  // The bus's D-Bus address ("unix:path=…,guid=…").
  const std::string& address() const { return address_; }

 private:
  std::string folder_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace qm::testing
