#include "app/services/app_lock_service.h"

#include <exception>

#include "app/models/console_line.h"
#include "platform/host/device_authenticator.h"
#include "platform/host/preferences.h"
#include "platform/host/secure_storage.h"
#include "platform/host/wallet_password_authenticator.h"
#include "platform/log/errors.h"

namespace qm::app {
namespace {

// A preference read that fails counts as absent: for the threshold that
// means every send is confirmed, the safe side.
template <class Read>
auto readPreference(std::string_view key, Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception& e) {
    consoleLine("[AppLock] preference " + std::string(key) + " unreadable: " + errorText(e));
    return std::nullopt;
  }
}

}  // namespace

AppLockService::AppLockService(std::shared_ptr<host::Preferences> preferences,
                               std::shared_ptr<host::DeviceAuthenticator> authenticator,
                               std::shared_ptr<const AppLockTexts> texts)
    : preferences_(std::move(preferences)), authenticator_(std::move(authenticator)), texts_(std::move(texts)) {
  if (!texts_) texts_ = std::make_shared<AppLockTexts>();
  const host::Preferences& prefs = *preferences_;
  confirmSendAboveSats_ = readPreference(kConfirmSendAboveKey, [&] { return prefs.getInt(kConfirmSendAboveKey); });
  enabled_ = readPreference(kEnabledKey, [&] { return prefs.getBool(kEnabledKey); }).value_or(false);
  relockAfter_ = Duration::seconds(
      readPreference(kRelockSecondsKey, [&] { return prefs.getInt(kRelockSecondsKey); }).value_or(60));
}

std::shared_ptr<AppLockService> AppLockService::load(std::shared_ptr<host::Preferences> preferences,
                                                     std::shared_ptr<host::DeviceAuthenticator> authenticator,
                                                     std::shared_ptr<const AppLockTexts> texts) {
  return std::make_shared<AppLockService>(std::move(preferences), std::move(authenticator), std::move(texts));
}

Future<bool> AppLockService::available() {
  auto self = shared_from_this();
  std::exception_ptr failure;
  bool can = false;
  // Made without a way of authenticating: nothing can prompt.
  if (!authenticator_) {
    unavailableReason_ = std::string(kNotSetUp);
    co_return false;
  }
  try {
    Future<bool> asking = authenticator_->available();
    can = co_await asking;
  } catch (...) {
    failure = std::current_exception();
  }
  keychainUnread_ = nullptr;
  if (host::isSecureStorageReadFailure(failure)) {
    noteUnread(failure);
  } else if (failure) {
    unavailableReason_ = "support check failed: " + errorText(failure);
  } else if (!can) {
    unavailableReason_ = std::string(kNotSetUp);
  } else {
    unavailableReason_.reset();
    co_return true;
  }
  co_return false;
}

Future<bool> AppLockService::confirm(std::string reason) {
  auto self = shared_from_this();
  if (authenticating_) co_return false;
  Future<bool> checking = available();
  bool offered = false;
  if (!co_await checking) {
    // A password that cannot be read is not one that was never set.
    if (keychainUnread_) {
      refuseUnread(reason);
      co_return false;
    }
    Future<bool> offering = offerSetUp(reason);
    const bool set = co_await offering;
    if (!set && keychainUnread_) {
      refuseUnread(reason);
      co_return false;
    }
    if (!set) {
      consoleLine("[AppLock] refused without a prompt: " + unavailableReason_.value_or(std::string(kNotSetUp)));
      co_return false;
    }
    offered = true;
  }
  Future<std::optional<bool>> prompting = prompt(reason);
  std::optional<bool> answer = co_await prompting;
  // The prompt met a keychain that is locked or could not be read (its
  // password could not be read).
  if (keychainUnread_) {
    refuseUnread(reason);
    co_return false;
  }
  // The way the check found could not prompt after all (a desktop authority
  // with no agent to ask) and nothing else could: the same offer, once.
  if (!answer && !offered) {
    Future<bool> offering = offerSetUp(reason);
    if (co_await offering) {
      Future<std::optional<bool>> again = prompt(std::move(reason));
      answer = co_await again;
    }
  }
  co_return answer.value_or(false);
}

void AppLockService::refuseUnread(const std::string& reason) {
  const bool locked = host::isSecureStorageLocked(keychainUnread_);
  consoleLine(locked ? "[AppLock] refused: the keychain is locked" : "[AppLock] refused: the keychain could not be read");
  std::shared_ptr<AppLockAssist> assist = assist_.lock();
  if (!assist) return;
  if (locked) {
    assist->explainKeychainLocked(reason);
  } else {
    assist->explainKeychainUnreadable(reason);
  }
}

void AppLockService::noteUnread(const std::exception_ptr& failure) {
  keychainUnread_ = failure;
  unavailableReason_ = std::string(host::isSecureStorageLocked(failure) ? "the keychain is locked: "
                                                                        : "the keychain could not be read: ") +
                       errorText(failure);
}

Future<bool> AppLockService::offerSetUp(std::string reason) {
  auto self = shared_from_this();
  std::shared_ptr<AppLockAssist> assist = assist_.lock();
  // Another prompt or offer opened while the support check ran.
  if (!assist || authenticating_) co_return false;
  consoleLine("[AppLock] offering a wallet password: " + unavailableReason_.value_or(std::string(kNotSetUp)));
  {
    host::OpenPromptMark mark(authenticating_);
    Future<bool> offering = assist->offerSetUp(std::move(reason));
    if (!co_await offering) co_return false;
  }
  // A password set on the sheet is a way to prompt now; ask again rather
  // than assume, so a store that failed to keep it refuses.
  Future<bool> checking = available();
  co_return co_await checking;
}

Future<std::optional<bool>> AppLockService::prompt(std::string reason) {
  auto self = shared_from_this();
  // Also after the support check: two calls may both have passed it.
  if (authenticating_) co_return false;
  host::OpenPromptMark mark(authenticating_);
  try {
    Future<bool> asking = authenticator_->authenticate(std::move(reason));
    co_return co_await asking;
  } catch (const host::WalletPasswordLockedOut& e) {
    consoleLine("[AppLock] authenticate: " + e.message());
    if (auto assist = assist_.lock()) assist->explainLockOut();
  } catch (const host::DeviceAuthenticationUnavailable& e) {
    // The way the support check found went away before the prompt opened:
    // as good as none set up.
    unavailableReason_ = "cannot prompt: " + e.message();
    consoleLine("[AppLock] authenticate: " + e.message());
    co_return std::nullopt;
  } catch (const host::DeviceAuthenticationError& e) {
    consoleLine("[AppLock] authenticate: " + e.message());
  } catch (const host::SecureStorageException& e) {
    if (!host::isSecureStorageReadFailure(e)) throw;
    noteUnread(std::current_exception());
  }
  co_return false;
}

Future<bool> AppLockService::confirmSend(std::int64_t amountSats) {
  auto self = shared_from_this();
  if (confirmSendAboveSats_ && amountSats <= *confirmSendAboveSats_) co_return true;
  Future<bool> confirming = confirm(texts_->lockReasonPayment());
  co_return co_await confirming;
}

Future<bool> AppLockService::unlock() {
  auto self = shared_from_this();
  if (!locked_) co_return true;
  Future<bool> confirming = confirm(texts_->lockReasonUnlock());
  bool passed = co_await confirming;
  if (passed) setLocked(false);
  co_return passed;
}

void AppLockService::lock() { setLocked(true); }

void AppLockService::setLocked(bool locked) {
  if (locked_ == locked) return;
  locked_ = locked;
  notifyListeners();
}

std::uint64_t AppLockService::addListener(std::function<void()> listener) {
  return listeners_.add(std::move(listener));
}

void AppLockService::removeListener(std::uint64_t id) {
  listeners_.remove(id);
}

void AppLockService::dispose() { listeners_.clear(); }

void AppLockService::notifyListeners() { listeners_.notify(); }

}  // namespace qm::app
