#pragma once

// `InMemorySecureStorage`: key material in a map in memory, for tests and for
// a wallet library started without a keychain; nothing survives the process,
// so a wallet whose keys were held only here cannot sign after a restart.
// Values rest in wiped memory and are wiped when replaced, deleted or when
// the store goes. Used from one event loop.
//
// By default it never fails and every operation completes in one piece. For
// tests of the callers it can be told to fail or to wait, per key and per
// operation: a failure is a SecureStorageException naming the key (never a
// value; a read's is SecureStorageUnreadable) and changes nothing; a delay runs on the calling loop's clock (a
// test on a virtual clock advances it), and the operation takes effect when
// the delay is over, as a slow keychain's would. It can also be locked, as
// the desktop's keychain is locked (`setLocked`); as the keychain does, it
// tells its open listeners when an operation succeeds after a read it could
// not make (unlocking alone tells nothing at once: the next operation does,
// or the next look, SecureStorage::checkOpened, which a store refused as
// locked makes every kOpenedLook on the loop's clock).

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/host/secure_storage.h"
#include "platform/log/duration.h"

namespace qm::host {

class InMemorySecureStorage : public SecureStorage {
 public:
  // The operations a fault applies to (a bit set). `list` matches a listKeys
  // call whose prefix equals the fault's key.
  enum Operation : std::uint8_t { kGet = 1, kSet = 2, kDelete = 4, kList = 8, kAll = 15 };

  Future<std::optional<crypto::SecretBytes>> getString(std::string key) override;
  Future<void> setString(std::string key, crypto::SecretBytes value) override;
  Future<void> delete_(std::string key) override;
  Future<std::vector<std::string>> listKeys(std::string prefix) override;
  // Fails with SecureStorageLocked while locked and holding entries.
  Future<void> ensureUnlocked() override;
  // True while locked and holding entries (or holding an entry locked on
  // its own), as ensureUnlocked would refuse. Counted among the operations.
  Future<bool> isLocked() override;
  // True while the store, or the entry on its own, is locked and the entry
  // is held. Counted among the operations; it tells the open listeners
  // nothing.
  Future<bool> isEntryLocked(std::string key) override;
  // True: every value lives in the map until it is replaced or deleted.
  bool holdsValuesInMemory() const override { return true; }
  // True while an operation slowed by delayOn waits out its delay.
  bool operationsUnderWay() const override { return delayedUnderWay_ > 0; }

  // From now on the given operations on `key` fail with a
  // SecureStorageException whose cause is `cause`; they change nothing.
  // Replaces an earlier failure of the key. A failure under the empty key
  // applies to every key.
  void failOn(std::string key, std::uint8_t operations = kAll, std::string cause = "injected failure");
  // From now on the given operations on `key` complete `delay` later on the
  // calling loop's clock (also when they fail). Replaces an earlier delay;
  // the empty key applies to every key without a delay of its own.
  void delayOn(std::string key, Duration delay, std::uint8_t operations = kAll);
  // Removes the failures and delays of `key`.
  void clearFaults(const std::string& key);
  // Removes every failure and delay.
  void clearAllFaults();

  // While locked the store refuses as a locked desktop keychain does: the
  // read, replacement and removal of a held entry, the write of a new one
  // and ensureUnlocked (of a store with entries) fail with
  // SecureStorageLocked and change nothing; a
  // missing entry still reads as none and its removal is no error, and the
  // keys are still listed (they are no secret).
  void setLocked(bool locked) { locked_ = locked; }
  bool locked() const { return locked_; }
  // One entry refuses as a locked store does, the others staying as the
  // store stands (the items of a keychain may lie in keyrings locked apart).
  void setEntryLocked(std::string key, bool locked);

  // How many operations were started on the store, failed ones included.
  std::size_t operationCount() const { return operationCount_; }

  // "InMemorySecureStorage(<n> entries: <key>, ...)": the keys in order,
  // never a value.
  std::string toString() const;

 private:
  struct Fault {
    std::uint8_t operations = 0;
    std::string cause;
  };
  struct Delay {
    std::uint8_t operations = 0;
    Duration delay;
  };

  // The injected delay of the operation on the key, or none; throws the
  // injected failure. Counts the operation.
  std::optional<Duration> delayFor(const std::string& key, Operation operation);
  void throwIfFailing(const std::string& key, Operation operation, const char* what) const;
  void throwIfLocked(const std::string& key, const char* what) const;
  // The store or one of its held entries is locked.
  bool anyEntryLocked() const;

  std::map<std::string, crypto::SecretBytes, std::less<>> entries_;
  std::map<std::string, Fault, std::less<>> faults_;
  std::map<std::string, Delay, std::less<>> delays_;
  std::size_t operationCount_ = 0;
  // Delayed operations waiting out their delay.
  std::size_t delayedUnderWay_ = 0;
  bool locked_ = false;
  std::set<std::string, std::less<>> lockedEntries_;
};

std::ostream& operator<<(std::ostream& os, const InMemorySecureStorage& storage);

}  // namespace qm::host
