#pragma once

// The private Secret Service that scripts/test starts (a gnome-keyring-daemon
// on a bus of its own, named in QM_TEST_SECRET_SERVICE_BUS), and a keyring
// of a test's own in it that the test locks and unlocks as a person locks
// the desktop's keyring. Each keyring has a random name and password, so a
// test that locks its keyring never locks the login keyring that other test
// programs use at the same time.

#include <map>
#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace qm::testing {

// The private Secret Service's bus, made the session bus of libsecret's
// first connection of the process; none where no private Secret Service
// runs (the test then reports itself skipped, by name).
std::optional<std::string> usePrivateSecretService();

// A keyring (a Secret Service collection) made unlocked at construction and
// deleted with its items at destruction. Throws std::runtime_error when the
// service refuses it.
class PrivateKeyring {
 public:
  explicit PrivateKeyring(const std::string& busAddress);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // The collection's D-Bus object path.
  const std::string& path() const { return path_; }
  void lock();
  // With its password, as the desktop's own unlock does: no prompt.
  void unlock();
  bool locked() const;
  // Every item of the keyring, as the service holds it: the value of its
  // "key" attribute (else its object path) and its secret as text. Read
  // over D-Bus alone, so that what a test compares does not come through
  // the code it tests. The keyring must be unlocked.
  std::map<std::string, std::string> items() const;

 private:
  GDBusConnection* connection_ = nullptr;
  std::string session_;
  std::string password_;
  std::string path_;
};

}  // namespace qm::testing
