#include "app/services/shared_address_store.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <variant>

#include "app/models/console_line.h"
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

SharedAddressChanges& sharedAddressChanges() {
  static SharedAddressChanges state;
  return state;
}

void sharedAddressRaiseChanges() {
  auto& state = sharedAddressChanges();
  ++state.changes;
  state.listeners.notify();
}

// One lock per preferences store, shared by every store made over it while
// any of them lives.
std::shared_ptr<AsyncMutex> sharedAddressLockFor(const host::Preferences* preferences) {
  static std::map<const host::Preferences*, std::weak_ptr<AsyncMutex>> locks;
  std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = locks[preferences];
  std::shared_ptr<AsyncMutex> lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<AsyncMutex>();
    slot = lock;
  }
  return lock;
}

DateTime sharedAddressNow() { return loopNow().toLocal(); }

Value sharedAddressTime(const std::optional<DateTime>& time) {
  return time ? Value(time->toLocal().toIso8601String()) : Value(nullptr);
}

std::optional<DateTime> sharedAddressOptionalTime(const Value& json, std::string_view key) {
  std::optional<std::string> text = json.optionalText(key);
  if (!text) return std::nullopt;
  return DateTime::parse(*text);
}

std::vector<SharedAddress> sharedAddressRead(const host::Preferences& preferences) {
  std::optional<host::PreferenceValue> stored = preferences.get(SharedAddressStore::kPreferenceKey);
  if (!stored) return {};
  try {
    const std::string* text = std::get_if<std::string>(&*stored);
    if (text == nullptr) throw TypeError("expected text for \"shared_addresses_v1\"");
    if (text->empty()) return {};
    const Value decoded = jsonDecode(*text);
    std::vector<SharedAddress> out;
    for (const Value& item : decoded.asList()) out.push_back(SharedAddress::fromJson(item));
    return out;
  } catch (const std::exception& e) {
    consoleLine("[SharedAddressStore] unreadable list dropped: " + errorText(e));
    return {};
  }
}

Future<void> sharedAddressSave(std::shared_ptr<host::Preferences> preferences, std::vector<SharedAddress> list) {
  ValueList items;
  for (const SharedAddress& entry : SharedAddressStore::trim(std::move(list))) items.push_back(entry.toJson());
  co_await preferences->setString(std::string(SharedAddressStore::kPreferenceKey), jsonEncode(Value(std::move(items))));
  sharedAddressRaiseChanges();
}

Future<std::vector<SharedAddress>> sharedAddressAll(std::shared_ptr<host::Preferences> preferences,
                                                    std::shared_ptr<AsyncMutex> lock) {
  auto guard = co_await lock->lock();
  co_return sharedAddressRead(*preferences);
}

Future<std::vector<SharedAddress>> sharedAddressWaiting(std::shared_ptr<host::Preferences> preferences,
                                                        std::shared_ptr<AsyncMutex> lock, std::string walletId) {
  auto guard = co_await lock->lock();
  std::vector<SharedAddress> out;
  std::vector<SharedAddress> list = sharedAddressRead(*preferences);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->walletId == walletId && it->isWaiting()) out.push_back(*it);
  }
  co_return out;
}

Future<void> sharedAddressAdd(std::shared_ptr<host::Preferences> preferences, std::shared_ptr<AsyncMutex> lock,
                              std::string walletId, std::string address) {
  auto guard = co_await lock->lock();
  std::vector<SharedAddress> list = sharedAddressRead(*preferences);
  const bool known = std::any_of(list.begin(), list.end(), [&](const SharedAddress& e) { return e.address == address; });
  if (known) co_return;
  SharedAddress entry;
  entry.walletId = std::move(walletId);
  entry.address = std::move(address);
  entry.sharedAt = sharedAddressNow();
  list.push_back(std::move(entry));
  co_await sharedAddressSave(preferences, std::move(list));
}

Future<void> sharedAddressScanned(std::shared_ptr<host::Preferences> preferences, std::shared_ptr<AsyncMutex> lock,
                                  std::vector<std::string> scannedAddresses, std::vector<std::string> paid) {
  auto guard = co_await lock->lock();
  const std::set<std::string> scannedSet(scannedAddresses.begin(), scannedAddresses.end());
  const std::set<std::string> paidSet(paid.begin(), paid.end());
  const DateTime now = sharedAddressNow();
  std::vector<SharedAddress> list = sharedAddressRead(*preferences);
  for (SharedAddress& entry : list) {
    if (!scannedSet.contains(entry.address)) continue;
    entry.scannedAt = now;
    if (paidSet.contains(entry.address)) entry.paidAt = now;
  }
  co_await sharedAddressSave(preferences, std::move(list));
}

Future<void> sharedAddressDismiss(std::shared_ptr<host::Preferences> preferences, std::shared_ptr<AsyncMutex> lock,
                                  std::string walletId) {
  auto guard = co_await lock->lock();
  std::vector<SharedAddress> list = sharedAddressRead(*preferences);
  for (SharedAddress& entry : list) {
    if (entry.walletId == walletId && entry.isWaiting()) entry.dismissed = true;
  }
  co_await sharedAddressSave(preferences, std::move(list));
}

}  // namespace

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
  if (list.size() <= kMaxEntries) return list;
  std::size_t excess = list.size() - kMaxEntries;
  std::vector<SharedAddress> kept;
  kept.reserve(list.size());
  for (SharedAddress& entry : list) {
    if (excess > 0 && !entry.isWaiting()) {
      --excess;
      continue;
    }
    kept.push_back(std::move(entry));
  }
  if (excess > 0) kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(excess));
  return kept;
}

std::uint64_t SharedAddressStore::changes() { return sharedAddressChanges().changes; }

std::uint64_t SharedAddressStore::addChangesListener(std::function<void()> listener) {
  return sharedAddressChanges().listeners.add(std::move(listener));
}

void SharedAddressStore::removeChangesListener(std::uint64_t id) { sharedAddressChanges().listeners.remove(id); }

}  // namespace qm::app
