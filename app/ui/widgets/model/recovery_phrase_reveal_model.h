#pragma once

// `RecoveryPhraseRevealModel`: a box that keeps a recovery phrase hidden
// until the user asks for it and proves to be the device's owner.
//
// Each reveal asks the app lock service's `confirm` with the reason "Show
// the recovery phrase" and, when it passes and the box is still shown, shows
// the words and runs onRevealed. It fails closed: a refused, cancelled or
// failed authentication, or a box without an app lock service, keeps the
// phrase hidden (the latter is a programming error, printed as a
// "[RecoveryPhraseReveal]" line with the reason, never the phrase). Hiding
// asks for nothing and calls nothing. The box never copies the phrase
// anywhere; the words exist as text only while revealed.
//
// Listeners hear every change of revealed. Use on the user-interface loop's
// thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/services/peer_network_state.h"
#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"
#include "platform/crypto/secret.h"

namespace qm::l10n {
class Catalogue;
class Formats;
}  // namespace qm::l10n

namespace qm::app {
class AppLockService;
}

namespace qm::ui {

class RecoveryPhraseRevealModel : public app::StateListeners {
 public:
  static constexpr int kCellWidth = 124;
  static constexpr int kPositionWidth = 24;
  static constexpr int kGap = 8;

  struct Cell {
    std::string position;  // in the locale's digits, from 1
    std::string word;
  };

  // `onRevealed` runs after each reveal; `lock` may be null (the box then
  // never reveals). `reason` is the catalogue's text shown by the prompt.
  RecoveryPhraseRevealModel(crypto::SecretBytes phrase, std::function<void()> onRevealed,
                            std::shared_ptr<app::AppLockService> lock, std::string reason);
  ~RecoveryPhraseRevealModel();
  RecoveryPhraseRevealModel(const RecoveryPhraseRevealModel&) = delete;
  RecoveryPhraseRevealModel& operator=(const RecoveryPhraseRevealModel&) = delete;

  // The hidden box's action. Completes once the answer is handled.
  Future<void> reveal();
  // The hide button: hidden again, without authentication or callback.
  void hide();

  // The reason a reveal names from now on (the same one, written in another
  // language).
  void setReason(std::string reason) { reason_ = std::move(reason); }

  bool revealed() const { return revealed_; }
  // Whether an authentication for a reveal is open.
  bool revealing() const { return revealing_; }
  // The words, numbered, while revealed; empty while hidden.
  std::vector<Cell> cells(const l10n::Formats& formats) const;

  // Runs when a reveal was refused (to explain why, or to offer a wallet
  // password when the computer has no way to prompt).
  std::function<void()> onRefused;

 private:
  crypto::SecretBytes phrase_;
  std::function<void()> onRevealed_;
  std::shared_ptr<app::AppLockService> lock_;
  std::string reason_;
  bool revealed_ = false;
  bool revealing_ = false;
  Lifetime life_;
};

// The words of a phrase: split at every run of white space, none empty.
std::vector<std::string> phraseWords(std::string_view phrase);

}  // namespace qm::ui
