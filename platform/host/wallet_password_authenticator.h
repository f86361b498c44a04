#pragma once

// `WalletPasswordAuthenticator`: device authentication through a password
// the user sets in the program, for a desktop whose own authority cannot
// prompt.
//
// Only a salted hash of the password is kept, in the secure store under
// kStorageKey, as the text
//
//   "pbkdf2-sha256$" <iterations> "$" <salt, base64> "$" <hash, base64>
//
// (PBKDF2-HMAC-SHA-256, a fresh 16-byte random salt at every set or change,
// a 32-byte hash); no byte of the password is stored, logged or put in an
// error. An answer is compared in constant time. The hashing runs on a
// one-shot worker, so the calling loop never waits for it.
//
// The password is asked for through a prompt that the screens fill; until
// one is filled, or while no password is set, the authenticator cannot
// prompt (`available` is false). One prompt at a time: a second request
// while one is open fails with "already prompting". After five wrong answers
// in a row (at a prompt, or as the current password of a change) every try
// is refused for 30 seconds, the wait doubling with each further wrong
// answer up to 15 minutes, on the calling loop's clock; a right answer ends
// the count. A refused try fails with WalletPasswordLockedOut, which says how
// long is left. The count lives as long as the authenticator.
//
// With `askAgainAfterWrong`, a wrong answer at the prompt does not end the
// try: the prompt is asked again at once (it can tell from
// `wrongAnswersInARow` that the last answer was wrong), until the right
// answer, a cancel, or the wait the wrong answers earned (which then fails
// the try with WalletPasswordLockedOut). The person sees the refusal where
// they typed, not on the next guarded action.
//
// The store may be a keychain that is locked, or one that could not be
// read: then every call that reads the entry (hasPassword, available,
// setPassword, changePassword, authenticate) fails with the store's
// SecureStorageLocked or SecureStorageUnreadable as it is, and nothing is
// written; a stored password is never taken for none, so no new one is set
// over it.
//
// Used from one event loop. Create with `create`: a call in flight keeps the
// authenticator alive.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/async_mutex.h"
#include "platform/async/future.h"
#include "platform/crypto/secret.h"
#include "platform/host/device_authenticator.h"
#include "platform/host/secure_storage.h"
#include "platform/log/duration.h"

namespace qm::host {

// A try refused because of earlier wrong answers: "DeviceAuthenticationError:
// Too many wrong passwords: try again in <n> seconds",
// the seconds rounded up.
class WalletPasswordLockedOut : public DeviceAuthenticationError {
 public:
  explicit WalletPasswordLockedOut(Duration remaining);
  // How long the tries stay refused.
  Duration remaining() const { return remaining_; }

 private:
  Duration remaining_;
};

struct WalletPasswordOptions {
  // PBKDF2 iterations of a hash made from now on (>= 1). A stored hash is
  // checked with the count it was made with.
  std::uint32_t iterations = 600'000;
  // A wrong answer at the prompt asks again rather than ending the try.
  bool askAgainAfterWrong = false;
};

class WalletPasswordAuthenticator : public DeviceAuthenticator,
                                    public std::enable_shared_from_this<WalletPasswordAuthenticator> {
 public:
  static constexpr std::string_view kStorageKey = "quillmoor_wallet_password";
  static constexpr std::size_t kSaltSize = 16;
  static constexpr std::size_t kHashSize = 32;
  // Stored counts above this are refused as damaged, so that a changed entry
  // cannot hold the worker for hours.
  static constexpr std::uint32_t kMostIterations = 10'000'000;
  static constexpr int kWrongAnswersBeforeWait = 5;
  static constexpr Duration kFirstWait = Duration::seconds(30);
  static constexpr Duration kLongestWait = Duration::minutes(15);

  // Shows the reason and asks for the password: the password typed, or none
  // when the user cancelled.
  using Prompt = std::function<Future<std::optional<crypto::SecretBytes>>(std::string reason)>;
  // Told when a try at the prompt is over, whatever its outcome (right,
  // wrong, cancelled, refused, failed), so a sheet kept open while an answer
  // is checked can close.
  using PromptEnded = std::function<void()>;

  // ArgumentError when options.iterations is 0.
  static std::shared_ptr<WalletPasswordAuthenticator> create(std::shared_ptr<SecureStorage> storage,
                                                             WalletPasswordOptions options = {});

  // Use `create`.
  WalletPasswordAuthenticator(std::shared_ptr<SecureStorage> storage, WalletPasswordOptions options);

  // Fills the prompt (an empty function clears it), with what to tell when a
  // try ends. A prompt already open keeps the functions it started with.
  void setPrompt(Prompt prompt, PromptEnded ended = nullptr);
  bool asksAgainAfterWrong() const { return options_.askAgainAfterWrong; }

  // Whether a password is set. Fails as the store fails.
  Future<bool> hasPassword();

  // Sets the first password. ArgumentError when it is empty; StateError when
  // one is set already (a change needs the current one).
  Future<void> setPassword(crypto::SecretBytes password);

  // Replaces the password when `current` is right: true. False when it is
  // wrong, which counts as a wrong answer and changes nothing.
  // WalletPasswordLockedOut while tries are refused; ArgumentError when
  // `next` is empty; StateError when no password is set.
  Future<bool> changePassword(crypto::SecretBytes current, crypto::SecretBytes next);

  // How long tries stay refused now, or none.
  std::optional<Duration> lockedOutFor() const;
  // Wrong answers since the last right one.
  int wrongAnswersInARow() const { return wrongInARow_; }

  // True when a password is set and a prompt is filled. Fails as the store
  // fails.
  Future<bool> available() override;

  // Asks through the prompt and checks the answer: true when right; false
  // when wrong or cancelled. DeviceAuthenticationError "already prompting"
  // while a prompt is open; WalletPasswordLockedOut while tries are refused
  // (no prompt is shown); DeviceAuthenticationUnavailable when no prompt is
  // filled or no password is set; DeviceAuthenticationError when the prompt
  // or the store fails or the stored hash is damaged; SecureStorageLocked
  // when the store is locked (no prompt is shown).
  Future<bool> authenticate(std::string reason) override;

 private:
  // The lock-out, checked before a prompt and again with the answer.
  void throwIfLockedOut() const;
  void countAnswer(bool right);
  // Checks an answer against the stored hash and counts it; the caller
  // holds `operating_`, so answers are counted one after another.
  Future<bool> check(crypto::SecretBytes answer);
  // Hashes the password with a fresh salt and stores it; the caller holds
  // `operating_`.
  Future<void> store(crypto::SecretBytes password);

  std::shared_ptr<SecureStorage> storage_;
  WalletPasswordOptions options_;
  Prompt prompt_;
  PromptEnded promptEnded_;
  bool prompting_ = false;
  int wrongInARow_ = 0;
  // On the loop's monotonic clock.
  std::optional<Duration> lockedUntil_;
  AsyncMutex operating_;
};

}  // namespace qm::host
