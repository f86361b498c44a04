/*
 * Keeps the handed-out receive addresses of the wallets as one JSON list in a preferences store.
 * The operations of a store pass copies of the preferences and the lock to a coroutine, which
 * waits for the lock, reads the list and, where it changes something, hands the whole read result
 * to the save. The save trims, writes and then raises a counter that exists once per process,
 * whichever store made the change. The lock has to be held from the read to the end of the write,
 * since a save replaces the complete list.
 */
#include "app/services/shared_address_store.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "app/models/console_line.h"
#include "app/services/stored_list_read.h"
#include "platform/async/async_mutex.h"
#include "platform/async/event_loop.h"
#include "platform/async/listener_list.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"

namespace qm::app {

namespace {

struct SharedAddressChanges {
  std::uint64_t changes = 0;
  ListenerList listeners;
};

// A function-local static, built at the first call, so one counter and one set of listeners serve
// the stores over different preferences.
SharedAddressChanges& sharedAddressChanges() {
  static SharedAddressChanges state;
  return state;
}

void sharedAddressRaiseChanges() {
  auto& state = sharedAddressChanges();
  // Raised before the listeners run, so a listener that asks changes() sees the new value.
  ++state.changes;
  state.listeners.notify();
}

// One lock per preferences store, shared by every store made over it while
// any of them lives.
std::shared_ptr<AsyncMutex> sharedAddressLockFor(const host::Preferences* preferences) {
  // The weak pointers keep no lock alive; the stores and their running operations do.
  static std::map<const host::Preferences*, std::weak_ptr<AsyncMutex>> locks;
  // Drops the locks nobody holds any more. Otherwise the map would keep a dead entry for each
  // preferences object it ever saw.
  std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = locks[preferences];
  // Empty for a key that was not in the map. The lock made below is recorded in the slot, so the
  // next store over the same preferences gets the same one.
  std::shared_ptr<AsyncMutex> lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<AsyncMutex>();
    slot = lock;
  }
  return lock;
}

// Taken from the event loop's clock, so a test that advances the loop also moves the stored times.
DateTime sharedAddressNow() { return loopNow().toLocal(); }

Value sharedAddressTime(const std::optional<DateTime>& time) {
  return time ? Value(time->toLocal().toIso8601String()) : Value(nullptr);
}

std::optional<DateTime> sharedAddressOptionalTime(const Value& json, std::string_view key) {
  std::optional<std::string> text = json.optionalText(key);
  if (!text) return std::nullopt;
  // A text that is present but is no time throws, so the whole item counts as unread; it does not
  // pass as an entry without that time.
  return DateTime::parse(*text);
}

void sharedAddressWarn(const std::string& line) { consoleLine("[SharedAddressStore] " + line); }

// The stored list as it reads: the addresses that read, the items that do
// not (kept as stored), and the text when it is no list (kept aside before
// a list is written in its place). A store that cannot be read fails: what
// it holds is not known, and nothing is written over it.
Future<StoredListRead<SharedAddress>> sharedAddressRead(std::shared_ptr<host::Preferences> preferences) {
  Future<StoredListRead<SharedAddress>> reading = readStoredList<SharedAddress>(
      StoredListPlace(preferences), std::string(SharedAddressStore::kPreferenceKey), "shared addresses",
      [](std::string_view text) {
        return readStoredJsonList<SharedAddress>(text, "shared addresses",
                                                 [](const ValueMap& map) { return SharedAddress::fromJson(Value(map)); });
      },
      StoredListWarn(sharedAddressWarn));
  StoredListRead<SharedAddress> read = co_await reading;
  // Rethrows the stored exception itself, so the caller sees its real type, and an operation that
  // meant to write stops here before its save.
  if (read.readFailed) std::rethrow_exception(read.error);
  co_return read;
}

// Writes the list, trimmed, then the items that do not read as they were
// stored; a text that was no list is kept aside first.
Future<void> sharedAddressSave(std::shared_ptr<host::Preferences> preferences, StoredListRead<SharedAddress> read) {
  // Moves out the entries alone; the unread items and the text to keep aside are still needed
  // below. Trimming here spares every operation from cutting the list itself.
  const std::string text =
      storedJsonListText(SharedAddressStore::trim(std::move(read.content.entries)), read.content.unread);
  Future<void> writing = writeStoredList(StoredListPlace(preferences), std::string(SharedAddressStore::kPreferenceKey),
                                         text, std::move(read.unreadableText));
  co_await writing;
  // Reached only after a successful write, since a failed one throws at the co_await above. The
  // operation that called the save still holds the lock, so a read started by a listener gets its
  // answer after that operation has let go.
  sharedAddressRaiseChanges();
}

// The parameters are values, so the coroutine owns its share of the preferences and the lock and
// can finish after the store object is gone. The same holds for the operations below.
Future<std::vector<SharedAddress>> sharedAddressAll(std::shared_ptr<host::Preferences> preferences,
                                                    std::shared_ptr<AsyncMutex> lock) {
  // The guard lives until the coroutine ends, so the lock is let go on an exception too.
  auto guard = co_await lock->lock();
  Future<StoredListRead<SharedAddress>> reading = sharedAddressRead(preferences);
  StoredListRead<SharedAddress> read = co_await reading;
  co_return std::move(read.content.entries);
}

Future<std::vector<SharedAddress>> sharedAddressWaiting(std::shared_ptr<host::Preferences> preferences,
                                                        std::shared_ptr<AsyncMutex> lock, std::string walletId) {
  auto guard = co_await lock->lock();
  std::vector<SharedAddress> out;
  Future<StoredListRead<SharedAddress>> reading = sharedAddressRead(preferences);
  StoredListRead<SharedAddress> read = co_await reading;
  const std::vector<SharedAddress>& list = read.content.entries;
  // New entries are appended, so walking backwards gives the newest first: a1, a2, a3 with a2 paid
  // gives a3, a1.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->walletId == walletId && it->isWaiting()) out.push_back(*it);
  }
  co_return out;
}

Future<void> sharedAddressAdd(std::shared_ptr<host::Preferences> preferences, std::shared_ptr<AsyncMutex> lock,
                              std::string walletId, std::string address) {
  auto guard = co_await lock->lock();
  Future<StoredListRead<SharedAddress>> reading = sharedAddressRead(preferences);
  StoredListRead<SharedAddress> read = co_await reading;
  std::vector<SharedAddress>& list = read.content.entries;
  const bool known = std::any_of(list.begin(), list.end(), [&](const SharedAddress& e) { return e.address == address; });
  // The state does not matter: an address that was dismissed and is handed out again stays
  // dismissed. Returning before the save means no write and no raised counter.
  if (known) co_return;
  SharedAddress entry;
  entry.walletId = std::move(walletId);
  entry.address = std::move(address);
  entry.sharedAt = sharedAddressNow();
  list.push_back(std::move(entry));
  Future<void> saving = sharedAddressSave(preferences, std::move(read));
  co_await saving;
}

Future<void> sharedAddressScanned(std::shared_ptr<host::Preferences> preferences, std::shared_ptr<AsyncMutex> lock,
                                  std::vector<std::string> scannedAddresses, std::vector<std::string> paid) {
  auto guard = co_await lock->lock();
  const std::set<std::string> scannedSet(scannedAddresses.begin(), scannedAddresses.end());
  const std::set<std::string> paidSet(paid.begin(), paid.end());
  // One time for the whole scan, so an entry found paid gets the same value in both fields.
  const DateTime now = sharedAddressNow();
  Future<StoredListRead<SharedAddress>> reading = sharedAddressRead(preferences);
  StoredListRead<SharedAddress> read = co_await reading;
  // Entries are matched by address, whatever their wallet or state. A dismissed address found paid
  // becomes paid, because isDismissed() requires that paidAt is absent.
  for (SharedAddress& entry : read.content.entries) {
    if (!scannedSet.contains(entry.address)) continue;
    entry.scannedAt = now;
    if (paidSet.contains(entry.address)) entry.paidAt = now;
  }
  // Saved even when no entry matched, so such a scan raises the counter as well.
  Future<void> saving = sharedAddressSave(preferences, std::move(read));
  co_await saving;
}

Future<void> sharedAddressDismiss(std::shared_ptr<host::Preferences> preferences, std::shared_ptr<AsyncMutex> lock,
                                  std::string walletId) {
  auto guard = co_await lock->lock();
  Future<StoredListRead<SharedAddress>> reading = sharedAddressRead(preferences);
  StoredListRead<SharedAddress> read = co_await reading;
  for (SharedAddress& entry : read.content.entries) {
    if (entry.walletId == walletId && entry.isWaiting()) entry.dismissed = true;
  }
  Future<void> saving = sharedAddressSave(preferences, std::move(read));
  co_await saving;
}

}  // namespace

// The keys are the stored format and must match fromJson. A renamed required key would make the
// items already stored unreadable; a renamed optional one would silently lose scans, payments or
// dismissals.
Value SharedAddress::toJson() const {
  return Value::map({{"walletId", walletId},
                     {"address", address},
                     {"sharedAt", sharedAt.toLocal().toIso8601String()},
                     {"scannedAt", sharedAddressTime(scannedAt)},
                     {"paidAt", sharedAddressTime(paidAt)},
                     {"dismissed", dismissed}});
}

SharedAddress SharedAddress::fromJson(const Value& json) {
  SharedAddress out;
  out.walletId = json.requireText("walletId");
  out.address = json.requireText("address");
  out.sharedAt = DateTime::parse(json.requireText("sharedAt"));
  out.scannedAt = sharedAddressOptionalTime(json, "scannedAt");
  out.paidAt = sharedAddressOptionalTime(json, "paidAt");
  out.dismissed = json.optionalBool("dismissed").value_or(false);
  return out;
}

SharedAddressStore::SharedAddressStore(std::shared_ptr<host::Preferences> preferences)
    : preferences_(std::move(preferences)) {
  // Checked before the lock is looked up, so a null pointer never becomes a key in the lock map.
  if (!preferences_) throw ArgumentError("preferences", "must be a preferences store", std::nullopt);
  lock_ = sharedAddressLockFor(preferences_.get());
}

Future<std::vector<SharedAddress>> SharedAddressStore::all() { return sharedAddressAll(preferences_, lock_); }

Future<std::vector<SharedAddress>> SharedAddressStore::waiting(std::string walletId) {
  return sharedAddressWaiting(preferences_, lock_, std::move(walletId));
}

Future<void> SharedAddressStore::add(std::string walletId, std::string address) {
  return sharedAddressAdd(preferences_, lock_, std::move(walletId), std::move(address));
}

Future<void> SharedAddressStore::scanned(std::vector<std::string> scannedAddresses, std::vector<std::string> paid) {
  return sharedAddressScanned(preferences_, lock_, std::move(scannedAddresses), std::move(paid));
}

Future<void> SharedAddressStore::dismiss(std::string walletId) {
  return sharedAddressDismiss(preferences_, lock_, std::move(walletId));
}

std::vector<SharedAddress> SharedAddressStore::trim(std::vector<SharedAddress> list) {
  // Also keeps the unsigned subtraction below from wrapping round for a short list.
  if (list.size() <= kMaxEntries) return list;
  std::size_t excess = list.size() - kMaxEntries;
  std::vector<SharedAddress> kept;
  kept.reserve(list.size());
  for (SharedAddress& entry : list) {
    // Entries run from oldest to newest, so the oldest settled ones use up the excess first; once
    // it is 0 the rest is kept whatever its state.
    if (excess > 0 && !entry.isWaiting()) {
      --excess;
      continue;
    }
    kept.push_back(std::move(entry));
  }
  // The excess left is exactly what kept holds beyond 100. With 102 entries of which just a60 is
  // dismissed, it falls from 2 to 1 at a60, 101 entries are kept, and a0 is erased here.
  if (excess > 0) kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(excess));
  return kept;
}

std::uint64_t SharedAddressStore::changes() { return sharedAddressChanges().changes; }

std::uint64_t SharedAddressStore::addChangesListener(std::function<void()> listener) {
  return sharedAddressChanges().listeners.add(std::move(listener));
}

void SharedAddressStore::removeChangesListener(std::uint64_t id) { sharedAddressChanges().listeners.remove(id); }

}  // namespace qm::app
