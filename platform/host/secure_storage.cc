#include "platform/host/secure_storage.h"

#include <utility>

#include "platform/async/event_loop.h"

namespace qm::host {

std::string SecureStorageException::toString() const {
  return "SecureStorageException: " + message_ + " (caused by: " + cause_.value_or("null") + ")";
}

namespace {

// The test `of` asks of a failure held in an exception_ptr.
bool secureStorageFailureIs(const std::exception_ptr& failure, bool (*of)(const std::exception&)) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return of(e);
  } catch (...) {
  }
  return false;
}

}  // namespace

bool isSecureStorageLocked(const std::exception& failure) {
  return dynamic_cast<const SecureStorageLocked*>(&failure) != nullptr;
}

bool isSecureStorageLocked(const std::exception_ptr& failure) {
  return secureStorageFailureIs(failure, [](const std::exception& e) { return isSecureStorageLocked(e); });
}

bool isSecureStorageUnreadable(const std::exception& failure) {
  return dynamic_cast<const SecureStorageUnreadable*>(&failure) != nullptr;
}

bool isSecureStorageUnreadable(const std::exception_ptr& failure) {
  return secureStorageFailureIs(failure, [](const std::exception& e) { return isSecureStorageUnreadable(e); });
}

bool isSecureStorageReadFailure(const std::exception& failure) {
  return isSecureStorageLocked(failure) || isSecureStorageUnreadable(failure);
}

bool isSecureStorageReadFailure(const std::exception_ptr& failure) {
  return secureStorageFailureIs(failure, [](const std::exception& e) { return isSecureStorageReadFailure(e); });
}

std::exception_ptr secureStorageFailure(std::string message, const std::exception_ptr& cause) {
  if (isSecureStorageLocked(cause)) return std::make_exception_ptr(SecureStorageLocked(std::move(message), errorText(cause)));
  return std::make_exception_ptr(SecureStorageException(std::move(message), errorText(cause)));
}

SecureStorageUnreadable SecureStorageUnreadable::of(std::string message, std::optional<std::string> cause) {
  message += ": ";
  message += kUnreadableText;
  return SecureStorageUnreadable(std::move(message), std::move(cause));
}

std::exception_ptr secureStorageReadFailure(std::string message, const std::exception_ptr& cause) {
  if (isSecureStorageLocked(cause)) return secureStorageFailure(std::move(message), cause);
  std::string causeText = errorText(cause);
  // A failure that says so already is not said twice.
  if (causeText.find(SecureStorageUnreadable::kUnreadableText) != std::string::npos) {
    return std::make_exception_ptr(SecureStorageUnreadable(std::move(message), std::move(causeText)));
  }
  return std::make_exception_ptr(SecureStorageUnreadable::of(std::move(message), std::move(causeText)));
}

SecureStorage::~SecureStorage() { nextLook_.cancel(); }

void SecureStorage::noteOutcome(const std::exception_ptr& failure) { noteOutcomeOf(failure, nullptr); }

void SecureStorage::noteOutcomeOf(const std::exception_ptr& failure, const std::string* key) {
  if (failure) {
    if (!isSecureStorageReadFailure(failure)) return;
    unread_ = true;
    if (isSecureStorageLocked(failure)) {
      if (key != nullptr) {
        lockedKeys_.insert(*key);
      } else {
        lockedWithoutKey_ = true;
      }
    }
    armOpenedLook();
    return;
  }
  if (key != nullptr) lockedKeys_.erase(*key);
  lockedWithoutKey_ = false;
  if (lockedKeys_.empty()) nextLook_.cancel();
  if (std::exchange(unread_, false)) opened_.notify();
  // An entry refused as locked is looked at until it is found open or
  // given back: its reader may wait to be told rather than read again.
  armOpenedLook();
}

std::uint64_t SecureStorage::addOpenedListener(std::function<void()> listener) {
  const std::uint64_t id = opened_.add(std::move(listener));
  // A listener added after the refusal it hears about (a reader that
  // listens only once its read failed) is served by the looks too.
  armOpenedLook();
  return id;
}

void SecureStorage::removeOpenedListener(std::uint64_t id) {
  opened_.remove(id);
  if (opened_.empty()) nextLook_.cancel();
}

void SecureStorage::armOpenedLook() {
  if ((lockedKeys_.empty() && !lockedWithoutKey_) || opened_.empty() || looking_ || nextLook_.isActive()) return;
  // A store used outside any loop (a tool, a test without one) only looks
  // when asked to.
  if (EventLoop::current() == nullptr) return;
  std::weak_ptr<int> alive = alive_;
  nextLook_ = Timer::oneShot(kOpenedLook, [this, alive] {
    if (alive.expired()) return;
    ignore(checkOpened());
  });
}

Future<void> SecureStorage::checkOpened() {
  if ((!unread_ && lockedKeys_.empty()) || looking_) co_return;
  std::weak_ptr<int> alive = alive_;
  looking_ = true;
  nextLook_.cancel();
  try {
    Future<void> looking = lookOpened();
    co_await looking;
  } catch (...) {
    // A look that could not be made finds nothing; the next one asks again.
  }
  if (alive.expired()) co_return;
  looking_ = false;
  armOpenedLook();
}

Future<void> SecureStorage::lookOpened() {
  std::weak_ptr<int> alive = alive_;
  // Each entry is asked of its own: the whole store stays locked as long as
  // any item of it is (one in a keyring locked apart), while the entries a
  // reader waits for may be open.
  const std::vector<std::string> keys(lockedKeys_.begin(), lockedKeys_.end());
  bool opened = false;
  for (const std::string& key : keys) {
    Future<bool> asking = isEntryLocked(key);
    const bool locked = co_await asking;
    if (alive.expired()) co_return;
    if (locked) continue;
    lockedKeys_.erase(key);
    opened = true;
  }
  if (opened) {
    // Told even when something served since the refusal: a reader told
    // then may have waited for its own entry rather than read it again.
    unread_ = true;
    noteOutcome(nullptr);
    co_return;
  }
  // What named no entry is asked of the whole store, which notes itself
  // when it is found open.
  if (!lockedWithoutKey_ && !keys.empty()) co_return;
  Future<bool> asking = isLocked();
  co_await asking;
}

Future<std::optional<crypto::SecretBytes>> SecureStorage::notedRead(
    std::string key, Future<std::optional<crypto::SecretBytes>> reading) {
  std::optional<crypto::SecretBytes> found;
  try {
    found = co_await reading;
  } catch (...) {
    noteOutcomeOf(std::current_exception(), &key);
    throw;
  }
  if (found) noteOutcomeOf(nullptr, &key);
  co_return found;
}

crypto::SecretBytes secretText(std::string_view text) { return crypto::SecretBytes(crypto::textBytes(text)); }

std::string_view secretTextView(const crypto::SecretBytes& value) {
  return std::string_view(reinterpret_cast<const char*>(value.data()), value.size());
}

Future<std::vector<std::string>> SecureStorage::listKeys(std::string prefix) {
  return makeFailedFuture<std::vector<std::string>>(
      std::make_exception_ptr(SecureStorageException("This store cannot list its keys (prefix " + prefix + ")")));
}

Future<void> SecureStorage::ensureUnlocked() { return makeReadyFuture(); }

Future<bool> SecureStorage::isLocked() { return makeReadyFuture(false); }

Future<bool> SecureStorage::isEntryLocked(std::string) { return isLocked(); }

Future<void> SecureStorage::deleteWithPrefix(std::string prefix) {
  std::vector<std::string> keys = co_await listKeys(std::move(prefix));
  for (std::string& key : keys) co_await delete_(std::move(key));
}

std::string SecureStorage::walletKey(std::string_view prefix, std::string_view walletId) {
  std::string key(prefix);
  key += walletId;
  return key;
}

Future<std::optional<crypto::SecretBytes>> SecureStorage::getMnemonic(std::string_view walletId) {
  return getString(walletKey(kMnemonicPrefix, walletId));
}

Future<std::optional<crypto::SecretBytes>> SecureStorage::getWIF(std::string_view walletId) {
  return getString(walletKey(kWifPrefix, walletId));
}

Future<std::optional<crypto::SecretBytes>> SecureStorage::getXPriv(std::string_view walletId) {
  return getString(walletKey(kXPrivPrefix, walletId));
}

Future<std::optional<crypto::SecretBytes>> SecureStorage::getXPub(std::string_view walletId) {
  return getString(walletKey(kXPubPrefix, walletId));
}

Future<void> SecureStorage::setMnemonic(std::string_view walletId, crypto::SecretBytes value) {
  return setString(walletKey(kMnemonicPrefix, walletId), std::move(value));
}

Future<void> SecureStorage::setWIF(std::string_view walletId, crypto::SecretBytes value) {
  return setString(walletKey(kWifPrefix, walletId), std::move(value));
}

Future<void> SecureStorage::setXPriv(std::string_view walletId, crypto::SecretBytes value) {
  return setString(walletKey(kXPrivPrefix, walletId), std::move(value));
}

}  // namespace qm::host
