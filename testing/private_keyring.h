#pragma once

// The private Secret Service that scripts/test starts (a gnome-keyring-daemon
// on a bus of its own, named in QM_TEST_SECRET_SERVICE_BUS), and a keyring
// of a test's own in it that the test locks and unlocks as a person locks
// the desktop's keyring. Each keyring has a random name and password, so a
// test that locks its keyring never locks the login keyring that other test
// programs use at the same time.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace qm::testing {

// The private Secret Service's bus, made the session bus of libsecret's
// first connection of the process; none where no private Secret Service
// runs (the test then reports itself skipped, by name).
std::optional<std::string> usePrivateSecretService();

// A test program's turn at the private Secret Service at `busAddress`:
// while one program holds it, every other that asks for it waits (an
// exclusive lock on a file beside the service's bus). The test programs of
// a run share the one daemon, and apart they hold only by chance: the usual
// profile's items are the same for all of them, and gnome-keyring-daemon
// without a prompter (none can show) answers one of the unlock prompts
// that come at once and mixes up or never answers the others, so a locked
// keyring of one program is read as missing, or waits for good, while
// another program works in the service. Within one process turns are
// counted: the first waits for the program's turn, the last ends it; the
// child of a death test runs within its parent's.
// Throws std::runtime_error when the lock file cannot be opened or locked.
class PrivateServiceTurn {
 public:
  explicit PrivateServiceTurn(const std::string& busAddress);
  ~PrivateServiceTurn();
  PrivateServiceTurn(const PrivateServiceTurn&) = delete;
  PrivateServiceTurn& operator=(const PrivateServiceTurn&) = delete;
};

// A keyring (a Secret Service collection) made unlocked at construction and
// deleted with its items at destruction, the program's turn at the service
// held for as long (PrivateServiceTurn). Throws std::runtime_error when the
// service refuses it.
class PrivateKeyring {
 public:
  explicit PrivateKeyring(const std::string& busAddress);
  // The bus's default keyring (scripts/test-keyring's login keyring), whose
  // password is `password`: locked and unlocked as a keyring of the test's
  // own, and kept with its items at destruction. For the runs of the
  // shipped program, which keeps its items there.
  static std::unique_ptr<PrivateKeyring> defaultKeyring(const std::string& busAddress, std::string password);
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
  PrivateKeyring(const std::string& busAddress, std::string password);
  // Connects to the service and opens a plain session there.
  void connect(const std::string& busAddress);

  GDBusConnection* connection_ = nullptr;
  std::string session_;
  PrivateServiceTurn turn_;
  std::string password_;
  std::string path_;
  // Made here, so deleted at destruction.
  bool made_ = true;
};

// The desktop's unlock dialog, left open: while it lives, a prompter of the
// test's own holds the name the private Secret Service asks to show its
// unlock prompts (org.gnome.keyring.SystemPrompter) and answers none of
// them, so an unlock waits as it waits for a person who has not answered.
// `close` ends every prompt it holds as a person closes the dialog (the
// service takes that as dismissed), and so does the end of its life; a
// prompt that comes after `close` is closed at once, so a test of another
// program meeting the name meanwhile waits no longer than that. A name held
// by another test's prompt is waited for (at most a minute in real time).
// Throws std::runtime_error when the name cannot be taken.
class HeldUnlockPrompt {
 public:
  explicit HeldUnlockPrompt(const std::string& busAddress);
  ~HeldUnlockPrompt();
  HeldUnlockPrompt(const HeldUnlockPrompt&) = delete;
  HeldUnlockPrompt& operator=(const HeldUnlockPrompt&) = delete;

  // Waits, at most `limit` in real time, until the service has opened a
  // prompt here; whether it has.
  bool waitForPrompt(std::chrono::seconds limit = std::chrono::seconds(30));
  // How many prompts the service opened here.
  std::size_t prompts() const;
  void close();

  // For the D-Bus handlers: a prompt opened by `service` with its callback
  // object at `callback`; the name taken.
  void opened(std::string service, std::string callback);
  void acquired();

 private:
  void stop();

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  unsigned registration_ = 0;
  std::thread pump_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // The service and callback object of each prompt not closed yet.
  std::vector<std::pair<std::string, std::string>> held_;
  std::size_t prompts_ = 0;
  bool closed_ = false;
  bool owner_ = false;
};

}  // namespace qm::testing
