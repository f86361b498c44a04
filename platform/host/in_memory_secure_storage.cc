/*
 * Serves key material from an ordered map, with faults, delays and locks that callers can inject.
 * A read, write, delete or listing first asks delayFor for its wait, then hands its work as a
 * closure to memoryStoreRun, which runs it at once or after the delay. The closure checks injected
 * faults first and touches the map last, so a refused operation changes nothing. Since those
 * checks sit in the closure, a delayed operation meets the faults, locks and entries as they stand
 * when its delay ends, not when it was called.
 */
#include "platform/host/in_memory_secure_storage.h"

#include <ostream>
#include <type_traits>

namespace qm::host {

namespace {

// The rest of a delayed operation, run once its delay is over: the store
// itself must outlive it, as it outlives any operation in flight.
template <class T, class F>
Future<T> memoryStoreAfterDelay(Duration wait, std::size_t* underWay, F body) {
  ++*underWay;
  co_await delay(wait);
  // Lowered before the body runs, so a body that throws does not leave operationsUnderWay true.
  --*underWay;
  if constexpr (std::is_void_v<T>) {
    body();
    co_return;
  } else {
    co_return body();
  }
}

// Runs `body` now (a future completed in one piece, its failure as a failed
// future) or after the delay.
template <class T, class F>
Future<T> memoryStoreRun(std::optional<Duration> wait, std::size_t* underWay, F body) {
  if (wait) return memoryStoreAfterDelay<T>(*wait, underWay, std::move(body));
  try {
    if constexpr (std::is_void_v<T>) {
      body();
      return makeReadyFuture();
    } else {
      return makeReadyFuture(body());
    }
  } catch (...) {
    // Without a delay the body runs inside the caller's own call; catching here hands its
    // exception over in the future instead of throwing it at the call.
    return makeFailedFuture<T>(std::current_exception());
  }
}

}  // namespace

std::optional<Duration> InMemorySecureStorage::delayFor(const std::string& key, Operation operation) {
  ++operationCount_;
  auto it = delays_.find(key);
  // The catch-all delay is used only when the key has no entry at all. With a kGet delay (1) on
  // the key, a write (2) gives 1 & 2 = 0 and runs at once, even if a catch-all delay covers
  // writes.
  if (it == delays_.end()) it = delays_.find("");
  if (it == delays_.end() || (it->second.operations & operation) == 0) return std::nullopt;
  return it->second.delay;
}

void InMemorySecureStorage::throwIfFailing(const std::string& key, Operation operation, const char* what) const {
  auto it = faults_.find(key);
  // Unlike delays, a key's fault that does not cover the operation still falls back to the
  // catch-all. With kGet (1) on the key and kAll (15) as catch-all, a write (2) fails: 1 & 2 is 0,
  // but 15 & 2 is 2.
  if (it == faults_.end() || (it->second.operations & operation) == 0) it = faults_.find("");
  if (it == faults_.end() || (it->second.operations & operation) == 0) return;
  const std::string message = std::string("Failed to ") + what + " " + key;
  // A read that fails is one the store could not make, as every store's is.
  if (operation == kGet) throw SecureStorageUnreadable::of(message, it->second.cause);
  throw SecureStorageException(message, it->second.cause);
}

void InMemorySecureStorage::throwIfLocked(const std::string& key, const char* what) const {
  if (!locked_ && !lockedEntries_.contains(key)) return;
  throw SecureStorageLocked(std::string("Failed to ") + what + " " + key + ": " +
                            std::string(SecureStorageLocked::kLockedText));
}

Future<std::optional<crypto::SecretBytes>> InMemorySecureStorage::getString(std::string key) {
  const std::optional<Duration> wait = delayFor(key, kGet);
  // Copied because the closure takes the key by move, while notedRead needs it afterwards.
  std::string read = key;
  Future<std::optional<crypto::SecretBytes>> reading =
      memoryStoreRun<std::optional<crypto::SecretBytes>>(wait, &delayedUnderWay_, [this, key = std::move(key)] {
        throwIfFailing(key, kGet, "read");
        auto it = entries_.find(key);
        // Looked up before the lock check, so a missing entry reads as none even in a locked
        // store.
        if (it == entries_.end()) return std::optional<crypto::SecretBytes>();
        throwIfLocked(key, "read");
        return std::optional<crypto::SecretBytes>(it->second);
      });
  return notedRead(std::move(read), std::move(reading));
}

Future<void> InMemorySecureStorage::setString(std::string key, crypto::SecretBytes value) {
  const std::optional<Duration> wait = delayFor(key, kSet);
  return noted(memoryStoreRun<void>(wait, &delayedUnderWay_, [this, key = std::move(key), value = std::move(value)]() mutable {
    throwIfFailing(key, kSet, "write");
    throwIfLocked(key, "write");
    // Comes last because it moves the key away, which both checks above still read.
    entries_.insert_or_assign(std::move(key), std::move(value));
  }));
}

Future<void> InMemorySecureStorage::delete_(std::string key) {
  const std::optional<Duration> wait = delayFor(key, kDelete);
  return noted(memoryStoreRun<void>(wait, &delayedUnderWay_, [this, key = std::move(key)] {
    throwIfFailing(key, kDelete, "delete");
    if (entries_.contains(key)) throwIfLocked(key, "delete");
    entries_.erase(key);
  }));
}

Future<std::vector<std::string>> InMemorySecureStorage::listKeys(std::string prefix) {
  const std::optional<Duration> wait = delayFor(prefix, kList);
  // Listed as the keychain lists, locked or not: a listing proves nothing of
  // the store's being open.
  return memoryStoreRun<std::vector<std::string>>(wait, &delayedUnderWay_, [this, prefix = std::move(prefix)] {
    throwIfFailing(prefix, kList, "list the keys with prefix");
    std::vector<std::string> keys;
    // Keys are sorted, so those sharing a prefix are adjacent. With a1, b1, b2, c1 and prefix b,
    // the walk starts at b1 and stops at c1.
    for (auto it = entries_.lower_bound(prefix); it != entries_.end() && it->first.starts_with(prefix); ++it) {
      keys.push_back(it->first);
    }
    return keys;
  });
}

bool InMemorySecureStorage::anyEntryLocked() const {
  if (locked_) return !entries_.empty();
  for (const std::string& key : lockedEntries_) {
    // A key may be marked locked without being held; such a mark does not count.
    if (entries_.contains(key)) return true;
  }
  return false;
}

Future<void> InMemorySecureStorage::ensureUnlocked() {
  // As the keychain: a store without entries has nothing locked.
  if (!anyEntryLocked()) return noted(makeReadyFuture());
  return noted(makeFailedFuture<void>(std::make_exception_ptr(
      SecureStorageLocked("The store stays locked: " + std::string(SecureStorageLocked::kLockedText)))));
}

Future<bool> InMemorySecureStorage::isLocked() {
  ++operationCount_;
  const bool locked = anyEntryLocked();
  if (!locked) noteOutcome(nullptr);
  return makeReadyFuture(locked);
}

Future<bool> InMemorySecureStorage::isEntryLocked(std::string key) {
  ++operationCount_;
  return makeReadyFuture(entries_.contains(key) && (locked_ || lockedEntries_.contains(key)));
}

void InMemorySecureStorage::setEntryLocked(std::string key, bool locked) {
  if (locked) {
    // The mark is independent of the entry and of setLocked: set before the entry exists, it
    // refuses the first write too, and it stays until removed here.
    lockedEntries_.insert(std::move(key));
  } else {
    lockedEntries_.erase(key);
  }
}

void InMemorySecureStorage::failOn(std::string key, std::uint8_t operations, std::string cause) {
  faults_.insert_or_assign(std::move(key), Fault{operations, std::move(cause)});
}

void InMemorySecureStorage::delayOn(std::string key, Duration delay, std::uint8_t operations) {
  // Read when an operation starts, so a change does not alter the wait of one already delayed.
  delays_.insert_or_assign(std::move(key), Delay{operations, delay});
}

void InMemorySecureStorage::clearFaults(const std::string& key) {
  // Removes only what is filed under exactly this key; a catch-all fault or delay still applies to
  // it, and locks stay.
  faults_.erase(key);
  delays_.erase(key);
}

void InMemorySecureStorage::clearAllFaults() {
  faults_.clear();
  delays_.clear();
}

std::string InMemorySecureStorage::toString() const {
  std::string out = "InMemorySecureStorage(" + std::to_string(entries_.size()) + " entries";
  // Becomes a comma after the first key, giving "(2 entries: a, b)", or "(0 entries)" when empty.
  const char* separator = ": ";
  for (const auto& [key, value] : entries_) {
    out += separator + key;
    separator = ", ";
  }
  return out + ")";
}

std::ostream& operator<<(std::ostream& os, const InMemorySecureStorage& storage) { return os << storage.toString(); }

}  // namespace qm::host
