#pragma once

// `AuthPromptModel`: the wallet-password prompt, the sheet this program
// draws when the desktop offers no authentication of its own.
//
// It fills the prompt of a `WalletPasswordAuthenticator` (`install`): each
// prompt opens the sheet with the reason text the app lock service passes
// and completes with the password typed or none (cancelled); the
// authenticator checks it. One prompt at a time: a second request while the
// sheet is open is refused ("already prompting"). A prompt after a wrong
// answer says so. With an authenticator that asks again after a wrong answer
// the sheet stays open while the answer is checked (`checking`, its buttons
// off) and shows the refusal there, ready for another try; it closes when
// the try ends.
//
// It is also the app lock's assist: when nothing can prompt (no wallet
// password set and the desktop cannot prompt either) `offerSetUp` shows the
// guarded action's reason with an offer to set a password (two fields, at
// least 8 characters, the same twice) and completes true once one is set,
// so the app lock asks for it and the action goes on; false when the person
// cancels. `explainLockOut` shows the wait after too many wrong answers,
// counting down on the loop's clock. `explainKeychainLocked` shows the
// guarded action's reason with the word that the keychain is locked and what
// to do, `explainKeychainUnreadable` with the word that it could not be read
// and that nothing was changed; an offer whose check finds the keychain
// locked, or cannot read it, shows that instead, so no password is offered
// where one may be stored. A password that could
// not be saved says so, with the store's reason.
//
// The password is never logged, never held beyond the check and never
// turned into text: it passes as secret bytes from the field to the
// authenticator. Listeners hear every change of the sheet. Use on the
// user-interface loop's thread.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/services/app_lock_service.h"
#include "app/services/peer_network_state.h"
#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/crypto/secret.h"
#include "platform/log/duration.h"

namespace qm::l10n {
class Catalogue;
class Formats;
}  // namespace qm::l10n

namespace qm::host {
class WalletPasswordAuthenticator;
}

namespace qm::ui {

class AuthPromptModel : public app::StateListeners,
                        public app::AppLockAssist,
                        public std::enable_shared_from_this<AuthPromptModel> {
 public:
  static constexpr std::size_t kLeastLength = 8;

  enum class Sheet { closed, password, wait, noneAvailable, setPassword, keychainLocked, keychainUnreadable };
  enum class Problem { none, wrong, tooShort, mismatch, failed };

  static std::shared_ptr<AuthPromptModel> create(std::shared_ptr<host::WalletPasswordAuthenticator> authenticator);
  ~AuthPromptModel() override;

  // Fills the authenticator's prompt with this sheet.
  void install();
  // The prompt: opens the sheet; the password typed, or none.
  Future<std::optional<crypto::SecretBytes>> prompt(std::string reason);

  // The password sheet's buttons. `password` is the field's content.
  void confirm(crypto::SecretBytes password);
  void cancel();

  // The offer to set a password while nothing can prompt: true once one is
  // set, false when cancelled, when a prompt or an offer is open already, or
  // when a password is set after all (there is nothing to offer).
  Future<bool> offerSetUp(std::string reason) override;
  // Shows the wait while tries are refused; nothing when they are not or a
  // prompt is open.
  void explainLockOut() override;
  // Shows that the keychain is locked, under the action's reason; nothing
  // while a prompt or an offer is open.
  void explainKeychainLocked(std::string reason) override;
  // Shows that the keychain could not be read, likewise.
  void explainKeychainUnreadable(std::string reason) override;
  // The offer's button: the set-password sheet.
  void offerSetPassword();
  // The set-password sheet's confirming button; closes the sheet when the
  // password was set (an open offer completes true), else keeps it open
  // with the problem.
  Future<void> submitNewPassword(crypto::SecretBytes password, crypto::SecretBytes repeated);

  Sheet sheet() const { return sheet_; }
  Problem problem() const { return problem_; }
  const std::string& reason() const { return reason_; }
  // The open sheet's reason, written again (in another language); nothing
  // while the sheet is closed.
  void reword(std::string reason);
  // Time left before the next try, while the wait shows.
  std::optional<Duration> waitLeft() const;
  // The line under the field: wrong, the wait, too short, mismatch, the
  // failure to save; none.
  std::optional<std::string> problemText(const l10n::Catalogue& l10n, const l10n::Formats& formats) const;
  bool canConfirm() const { return sheet_ == Sheet::password && !checking_; }
  // An answer given at the password sheet is being checked.
  bool checking() const { return checking_; }

 private:
  explicit AuthPromptModel(std::shared_ptr<host::WalletPasswordAuthenticator> authenticator);
  void open(Sheet sheet, Problem problem);
  // Shows the keychain's sheet `sheet` under the reason; nothing while a
  // prompt or an offer is open.
  void explainKeychain(Sheet sheet, std::string reason);
  void close();
  void tick();
  // The authenticator's try is over.
  void promptEnded();

  std::shared_ptr<host::WalletPasswordAuthenticator> authenticator_;
  Sheet sheet_ = Sheet::closed;
  Problem problem_ = Problem::none;
  // Why the password was not saved, while Problem::failed shows.
  std::exception_ptr failure_;
  bool checking_ = false;
  std::string reason_;
  std::optional<Completer<std::optional<crypto::SecretBytes>>> answer_;
  std::optional<Completer<bool>> offer_;
  Timer countdown_;
  Lifetime life_;
};

// A prompt's reason in another language: `text` as one of `from`'s
// "lockReason…" texts writes it, written by the same key in `to` with the
// same name in it; none when no such text wrote it (a reason from
// elsewhere stays as it is).
std::optional<std::string> lockReasonIn(const l10n::Catalogue& from, const l10n::Catalogue& to,
                                        std::string_view text);

// Characters of UTF-8 `bytes` (code points), counted without making text.
std::size_t characterCount(const crypto::SecretBytes& bytes);

}  // namespace qm::ui
