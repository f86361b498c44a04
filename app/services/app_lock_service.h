#pragma once

// `AppLockService`: guards the sensitive actions (sending money, showing a
// recovery phrase, an identity phrase or wallet keys, making a backup,
// deleting a wallet or an identity) with the desktop's device
// authentication, and holds the locked state that the lock screen shows.
//
// It fails closed: a guarded action goes ahead only after a prompt the user
// passed. When no way of authenticating is set up, or the question whether
// one is fails, `confirm`, `confirmSend` and `unlock` ask the assist (the
// window's password sheet) to offer a wallet password; once one is set the
// same call asks for it and the action goes on when it passes. Without an
// assist, or when the person declines the offer, they answer false, print an
// "[AppLock]" line with the reason and keep that reason readable
// (`unavailableReason`). A prompt refused because of earlier wrong answers
// is explained through the assist too, so no refusal goes unseen. A way of
// authenticating that cannot be read because the keychain holding it is
// locked (the wallet password's store) is no way missing: nothing is
// offered, the assist says that the keychain is locked, and the action is
// refused; so no new password is ever set over one that is stored. Sends are
// confirmed unless the preference "app_lock_confirm_send_above_sats" holds a
// whole number and the amount does not exceed it.
//
// One prompt at a time (the offer counts as one): a call that would open a
// second prompt while one is open answers false at once and shows nothing.
// Listeners hear every change of `locked`. Everything runs on the
// user-interface loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/listener_list.h"
#include "platform/log/duration.h"

namespace qm::l10n {
class AppLocale;
}

namespace qm::host {
class DeviceAuthenticator;
class Preferences;
}  // namespace qm::host

namespace qm::app {

// The reason texts the service itself shows; the catalogue of the current
// language replaces these English ones.
class AppLockTexts {
 public:
  virtual ~AppLockTexts() = default;
  virtual std::string lockReasonPayment() const { return "Confirm this payment"; }
  virtual std::string lockReasonUnlock() const { return "Unlock Quillmoor"; }
};

// The reasons in the language the application shows now, read from the
// catalogue at each prompt. `locale` must outlive the texts.
std::shared_ptr<const AppLockTexts> catalogueAppLockTexts(const l10n::AppLocale& locale);

// What the app lock asks of the window when it cannot simply prompt.
class AppLockAssist {
 public:
  virtual ~AppLockAssist() = default;
  // Nothing can prompt: offers to set a wallet password, showing `reason`
  // (the guarded action's). True once a password is set, false when the
  // person declined. Never fails.
  virtual Future<bool> offerSetUp(std::string reason) = 0;
  // A prompt was refused before it opened because of earlier wrong answers:
  // shows how long the tries stay refused.
  virtual void explainLockOut() = 0;
  // The guarded action (its `reason`) was refused because the keychain is
  // locked: says so, and what to do.
  virtual void explainKeychainLocked(std::string reason) = 0;
  // The guarded action was refused because the keychain could not be read
  // (it did not answer, or answered with an error): says so, and that
  // nothing was changed.
  virtual void explainKeychainUnreadable(std::string reason) = 0;
};

class AppLockService : public std::enable_shared_from_this<AppLockService> {
 public:
  static constexpr std::string_view kConfirmSendAboveKey = "app_lock_confirm_send_above_sats";
  static constexpr std::string_view kEnabledKey = "app_lock_enabled";
  static constexpr std::string_view kRelockSecondsKey = "app_lock_relock_seconds";
  // The reason read when the authenticator says it cannot prompt.
  static constexpr std::string_view kNotSetUp = "no device authentication is set up";

  // Reads the three preferences (a read that fails, or a value of another
  // type, counts as absent) and returns the service, unlocked. Nothing
  // writes these preferences. Without an authenticator nothing can prompt:
  // every guarded action and unlock is refused.
  static std::shared_ptr<AppLockService> load(std::shared_ptr<host::Preferences> preferences,
                                              std::shared_ptr<host::DeviceAuthenticator> authenticator,
                                              std::shared_ptr<const AppLockTexts> texts = nullptr);

  // The window's help for the cases a prompt alone cannot cover (see the
  // class comment); none (the default) refuses them with the printed line.
  // Held weakly: the window owns its sheet.
  void setAssist(std::weak_ptr<AppLockAssist> assist) { assist_ = std::move(assist); }

  // Whether a prompt can be shown now; false, with the reason kept (see
  // unavailableReason), when the authenticator says no or the question
  // fails. Never fails.
  Future<bool> available();

  // True only after a prompt showing `reason` that the user passed. When
  // authentication is unavailable (see available) the assist offers to set
  // a wallet password, and the prompt follows once one is set. False when
  // the offer was declined or there is no assist ("[AppLock] refused
  // without a prompt: " + the reason is printed), when a prompt is already
  // open, when the user refused or dismissed it, or when the platform could
  // not run it ("[AppLock] authenticate: " + its message is printed; a
  // lock-out after wrong answers is shown through the assist). False with
  // nothing offered when the keychain is locked or could not be read
  // ("[AppLock] refused: the keychain is locked", or "... could not be
  // read", is printed and the assist explains it): a password that could
  // not be read is not one that was never set. A failure of another kind
  // reaches the caller.
  Future<bool> confirm(std::string reason);

  // True without a prompt when a threshold is stored and `amountSats` does
  // not exceed it; otherwise `confirm` with the payment reason text.
  Future<bool> confirmSend(std::int64_t amountSats);

  // True at once when not locked. Otherwise `confirm` with the unlock reason
  // text; on success the service is unlocked and the listeners are told.
  Future<bool> unlock();

  // Puts the application under the lock screen; the listeners are told when
  // this changes the state.
  void lock();

  // A back request of the system: consumed (true) while locked, so the
  // screens behind the lock screen stay where they are.
  bool didPopRoute() const { return locked_; }

  bool locked() const { return locked_; }
  // Whether a prompt is open now.
  bool authenticating() const { return authenticating_; }
  // Why the last support check found no way to prompt ("no device
  // authentication is set up", "support check failed: " + the error,
  // "the keychain is locked: " + the error, "the keychain could not be
  // read: " + the error), or
  // why the prompt then could not open ("cannot prompt: " + the message);
  // none when the last check found a way (or none ran yet). Holds no
  // secret.
  const std::optional<std::string>& unavailableReason() const { return unavailableReason_; }

  const std::optional<std::int64_t>& confirmSendAboveSats() const { return confirmSendAboveSats_; }
  bool enabled() const { return enabled_; }
  Duration relockAfter() const { return relockAfter_; }

  // `listener` runs after every change of `locked`, until removed.
  std::uint64_t addListener(std::function<void()> listener);
  void removeListener(std::uint64_t id);
  // Forgets every listener.
  void dispose();

  // Use `load`.
  AppLockService(std::shared_ptr<host::Preferences> preferences,
                 std::shared_ptr<host::DeviceAuthenticator> authenticator,
                 std::shared_ptr<const AppLockTexts> texts);

 private:
  // The prompt shared by confirm and unlock, after the support check passed:
  // the answer, or none when the way found could not prompt after all.
  Future<std::optional<bool>> prompt(std::string reason);
  // The offer of a wallet password while nothing can prompt: true once a
  // way to prompt exists.
  Future<bool> offerSetUp(std::string reason);
  // The refusal because the keychain is locked or could not be read:
  // printed and explained.
  void refuseUnread(const std::string& reason);
  // Keeps a read the keychain could not make (none for another failure) and
  // why nothing can prompt.
  void noteUnread(const std::exception_ptr& failure);
  void setLocked(bool locked);
  void notifyListeners();

  std::shared_ptr<host::Preferences> preferences_;
  std::shared_ptr<host::DeviceAuthenticator> authenticator_;
  std::shared_ptr<const AppLockTexts> texts_;
  std::weak_ptr<AppLockAssist> assist_;
  std::optional<std::int64_t> confirmSendAboveSats_;
  bool enabled_ = false;
  Duration relockAfter_ = Duration::seconds(60);
  bool locked_ = false;
  bool authenticating_ = false;
  std::optional<std::string> unavailableReason_;
  // The last support check or prompt met a read the keychain could not make
  // (locked, or could not be read); null otherwise.
  std::exception_ptr keychainUnread_;
  ListenerList listeners_;
};

}  // namespace qm::app
