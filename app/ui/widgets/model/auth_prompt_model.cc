/*
 * Turns requests for the wallet password into one sheet and its answers back into completed
 * futures. The sheet and problem values say what shows, while two optional completers hold what is
 * still owed: one for a typed password, one for an offer to set one. At most one of them is open,
 * and each entry point that would start something new checks both first. A completer is moved out
 * of its member and the sheet settled before it is completed, because the code waiting on it may
 * ask again at once. Changes of the sheet go through open() and close(), which also look after the
 * countdown and tell the listeners.
 */
#include "app/ui/widgets/model/auth_prompt_model.h"

#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/error_text.h"
#include "app/l10n/formats.h"
#include "platform/host/wallet_password_authenticator.h"
#include "platform/log/errors.h"

namespace qm::ui {

// Counts the bytes that do not continue a character, which in UTF-8 have the form 10xxxxxx. For
// "é", bytes C3 A9, the first counts and the second is skipped, giving 1. The bytes are not
// checked for being valid UTF-8.
std::size_t characterCount(const crypto::SecretBytes& bytes) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if ((bytes[i] & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::optional<std::string> lockReasonIn(const l10n::Catalogue& from, const l10n::Catalogue& to,
                                        std::string_view text) {
  auto isReason = [](std::size_t key) { return l10n::catalogueKeyName(key).starts_with("lockReason"); };
  // A whole text first: "Delete this identity" is no wallet named "this
  // identity" that "Delete {0}" wrote.
  for (std::size_t key = 0; key < l10n::catalogueKeyCount(); ++key) {
    if (isReason(key) && l10n::catalogueKeyArgKinds(key).empty() && from.message(key, {}) == text) {
      return to.message(key, {});
    }
  }
  // A mark no reason holds stands for the name: the text around it is what
  // the key writes itself, and what `text` holds between is the name.
  constexpr std::string_view kMark = "\x1F";
  const l10n::Arg mark = l10n::Arg::ofText(kMark);
  for (std::size_t key = 0; key < l10n::catalogueKeyCount(); ++key) {
    // Only a reason with exactly one text argument can be taken apart this way; other kinds are
    // passed over.
    if (!isReason(key) || l10n::catalogueKeyArgKinds(key) != "t") continue;
    const std::string pattern = from.message(key, std::span<const l10n::Arg>(&mark, 1));
    const std::size_t at = pattern.find(kMark);
    if (at == std::string::npos) continue;
    const std::string_view before = std::string_view(pattern).substr(0, at);
    const std::string_view after = std::string_view(pattern).substr(at + kMark.size());
    // The name must have at least one byte, and the length test also keeps the two ends from
    // overlapping in a short text. With "Delete " before and nothing after, "Delete Savings" gives
    // "Savings", while "Delete " alone does not match. The first key that fits decides.
    if (text.size() <= before.size() + after.size() || !text.starts_with(before) || !text.ends_with(after)) continue;
    const l10n::Arg name = l10n::Arg::ofText(text.substr(before.size(), text.size() - before.size() - after.size()));
    return to.message(key, std::span<const l10n::Arg>(&name, 1));
  }
  return std::nullopt;
}

std::shared_ptr<AuthPromptModel> AuthPromptModel::create(
    std::shared_ptr<host::WalletPasswordAuthenticator> authenticator) {
  if (!authenticator) throw ArgumentError("the prompt needs the wallet-password authenticator");
  // The constructor is private, so make_shared cannot reach it. The model must be owned by a
  // shared pointer for weak_from_this() and shared_from_this() to work.
  return std::shared_ptr<AuthPromptModel>(new AuthPromptModel(std::move(authenticator)));
}

AuthPromptModel::AuthPromptModel(std::shared_ptr<host::WalletPasswordAuthenticator> authenticator)
    : authenticator_(std::move(authenticator)) {}

AuthPromptModel::~AuthPromptModel() {
  // Ended before the completions below, so a coroutine that resumes sees that the model is going.
  life_.end();
  countdown_.cancel();
  // A prompt still open is answered "cancelled": the authenticator must not
  // wait for a sheet that is gone.
  if (answer_) std::exchange(answer_, std::nullopt)->complete(std::nullopt);
  if (offer_) std::exchange(offer_, std::nullopt)->complete(false);
}

void AuthPromptModel::install() {
  // The model owns the authenticator, which keeps these callbacks; a strong pointer in them would
  // keep both alive for good.
  std::weak_ptr<AuthPromptModel> weak = weak_from_this();
  authenticator_->setPrompt(
      [weak](std::string reason) -> Future<std::optional<crypto::SecretBytes>> {
        auto self = weak.lock();
        if (!self) return makeReadyFuture(std::optional<crypto::SecretBytes>());
        return self->prompt(std::move(reason));
      },
      [weak] {
        if (auto self = weak.lock()) self->promptEnded();
      });
}

Future<std::optional<crypto::SecretBytes>> AuthPromptModel::prompt(std::string reason) {
  if (answer_ || offer_) {
    return makeFailedFuture<std::optional<crypto::SecretBytes>>(
        std::make_exception_ptr(host::DeviceAuthenticationError("already prompting")));
  }
  reason_ = std::move(reason);
  answer_.emplace();
  // Taken before open(), whose listeners may answer at once and so empty answer_.
  Future<std::optional<crypto::SecretBytes>> answer = answer_->future();
  // Asked again after a wrong answer, the sheet that was checking it shows
  // the refusal: it never closed.
  checking_ = false;
  // The count belongs to the authenticator, so a prompt for a different action also opens with the
  // refusal if the last answer was wrong.
  open(Sheet::password, authenticator_->wrongAnswersInARow() > 0 ? Problem::wrong : Problem::none);
  return answer;
}

// Closes only a sheet that was left open for the check. If confirm() or cancel() closed it
// already, or a new prompt reused it, the flag is off and nothing happens.
void AuthPromptModel::promptEnded() {
  if (!checking_) return;
  checking_ = false;
  close();
}

void AuthPromptModel::reword(std::string reason) {
  if (sheet_ == Sheet::closed || reason == reason_) return;
  reason_ = std::move(reason);
  notifyListeners();
}

void AuthPromptModel::confirm(crypto::SecretBytes password) {
  if (sheet_ != Sheet::password || !answer_) return;
  // Emptying the member first makes a second press during the check return at the test above.
  auto answer = std::exchange(answer_, std::nullopt);
  if (authenticator_->asksAgainAfterWrong()) {
    // Open until the check has an outcome: a wrong answer is said here.
    checking_ = true;
    problem_ = Problem::none;
    notifyListeners();
  } else {
    close();
  }
  // Last, because the authenticator may prompt again as soon as it has the password; a completer
  // still in answer_ would make that prompt fail.
  answer->complete(std::optional<crypto::SecretBytes>(std::move(password)));
}

// Serves every sheet: whichever completer is open gets its refusal, and a sheet that merely
// explains something just closes.
void AuthPromptModel::cancel() {
  auto answer = std::exchange(answer_, std::nullopt);
  auto offer = std::exchange(offer_, std::nullopt);
  close();
  if (answer) answer->complete(std::nullopt);
  if (offer) offer->complete(false);
}

void AuthPromptModel::explainLockOut() {
  if (answer_ || offer_ || !authenticator_->lockedOutFor()) return;
  open(Sheet::wait, Problem::none);
  std::weak_ptr<AuthPromptModel> weak = weak_from_this();
  // Ticks once a second; open() for another sheet and close() both cancel it.
  countdown_ = Timer::periodic(Duration::seconds(1), [weak] {
    if (auto self = weak.lock()) self->tick();
  });
}

void AuthPromptModel::explainKeychainLocked(std::string reason) { explainKeychain(Sheet::keychainLocked, std::move(reason)); }

void AuthPromptModel::explainKeychainUnreadable(std::string reason) {
  explainKeychain(Sheet::keychainUnreadable, std::move(reason));
}

void AuthPromptModel::explainKeychain(Sheet sheet, std::string reason) {
  if (answer_ || offer_) return;
  reason_ = std::move(reason);
  open(sheet, Problem::none);
}

Future<bool> AuthPromptModel::offerSetUp(std::string reason) {
  if (answer_ || offer_) co_return false;
  const LifeRef life = life_.ref();
  // Holds the model while the coroutine waits, so its members can be used afterwards.
  const auto self = shared_from_this();
  bool hasPassword = false;
  // The sheet that says why the keychain could not say, when it could not.
  std::optional<Sheet> unread;
  try {
    Future<bool> asking = authenticator_->hasPassword();
    hasPassword = co_await asking;
  } catch (const std::exception& e) {
    // A store that fails otherwise: the offer still shows, and setting the
    // password then says that it failed, so the refusal is seen. A keychain
    // that is locked, or could not be read, may hold a password: that is
    // said instead of an offer.
    if (host::isSecureStorageLocked(e)) unread = Sheet::keychainLocked;
    if (host::isSecureStorageUnreadable(e)) unread = Sheet::keychainUnreadable;
    hasPassword = false;
  }
  if (!life.alive()) co_return false;
  if (unread) {
    explainKeychain(*unread, std::move(reason));
    co_return false;
  }
  // Checked again, since a prompt or another offer may have opened during the wait above.
  if (hasPassword || answer_ || offer_) co_return false;
  reason_ = std::move(reason);
  offer_.emplace();
  Future<bool> offered = offer_->future();
  open(Sheet::noneAvailable, Problem::none);
  co_return co_await offered;
}

// The offer's completer stays open across the change of sheet, so cancelling there still answers
// it with false.
void AuthPromptModel::offerSetPassword() {
  if (sheet_ != Sheet::noneAvailable) return;
  open(Sheet::setPassword, Problem::none);
}

Future<void> AuthPromptModel::submitNewPassword(crypto::SecretBytes password, crypto::SecretBytes repeated) {
  if (sheet_ != Sheet::setPassword) co_return;
  // Characters count, not bytes: four "é" are eight bytes but only 4, which is under 8 and too
  // short.
  if (characterCount(password) < kLeastLength) {
    open(Sheet::setPassword, Problem::tooShort);
    co_return;
  }
  if (!(password == repeated)) {
    open(Sheet::setPassword, Problem::mismatch);
    co_return;
  }
  const LifeRef life = life_.ref();
  // A copy of its own keeps the authenticator alive through the save even if the model is
  // destroyed.
  const auto authenticator = authenticator_;
  std::exception_ptr failure;
  try {
    Future<void> storing = authenticator->setPassword(std::move(password));
    co_await storing;
  } catch (...) {
    // Kept until after the handler, so the check that the model lives comes before either outcome
    // touches a member.
    failure = std::current_exception();
  }
  if (!life.alive()) co_return;
  if (failure) {
    // Set before open(), which clears the stored failure for any other problem but keeps it for
    // this one.
    failure_ = failure;
    open(Sheet::setPassword, Problem::failed);
    co_return;
  }
  auto offer = std::exchange(offer_, std::nullopt);
  close();
  // Completed after the sheet has closed, as the waiting action may open the password sheet
  // straight away.
  if (offer) offer->complete(true);
}

std::optional<Duration> AuthPromptModel::waitLeft() const {
  if (sheet_ != Sheet::wait) return std::nullopt;
  return authenticator_->lockedOutFor();
}

std::optional<std::string> AuthPromptModel::problemText(const l10n::Catalogue& l10n,
                                                        const l10n::Formats& formats) const {
  const l10n::AppLocalizations texts(l10n);
  if (sheet_ == Sheet::wait) {
    const auto left = waitLeft();
    // The lock-out can end a moment before the next tick closes the sheet; the line then shows
    // zero.
    return texts.authPromptWait(formats.countdown(left.value_or(Duration())));
  }
  switch (problem_) {
    case Problem::none: return std::nullopt;
    case Problem::wrong: return texts.authPromptWrong();
    case Problem::tooShort: return texts.authPasswordTooShort(std::int64_t(kLeastLength));
    case Problem::mismatch: return texts.authPasswordMismatch();
    case Problem::failed: return l10n::errorSentence(l10n, failure_, texts.walletPasswordSaveFailed());
  }
  return std::nullopt;
}

void AuthPromptModel::open(Sheet sheet, Problem problem) {
  if (sheet != Sheet::wait) countdown_.cancel();
  if (problem != Problem::failed) failure_ = nullptr;
  sheet_ = sheet;
  problem_ = problem;
  notifyListeners();
}

void AuthPromptModel::close() {
  // Done even when the sheet is closed already; listeners hear only a real change.
  countdown_.cancel();
  checking_ = false;
  if (sheet_ == Sheet::closed) return;
  sheet_ = Sheet::closed;
  problem_ = Problem::none;
  notifyListeners();
}

// Tells the listeners each second so that the time left is drawn anew, and closes the sheet once
// tries are allowed again.
void AuthPromptModel::tick() {
  if (sheet_ != Sheet::wait) return;
  if (!authenticator_->lockedOutFor()) {
    close();
    return;
  }
  notifyListeners();
}

}  // namespace qm::ui
