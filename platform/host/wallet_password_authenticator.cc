/*
 * Guards the wallet with a password that is kept in the secure store only as a salted PBKDF2 hash.
 * Setting, changing and prompting work on one stored entry: a one-shot worker derives a hash,
 * which is then written or compared. operating_ lets one check or change run at a time. Wrong
 * answers from prompts and from changes feed the same counter, and a run of them refuses further
 * tries for a growing time on the event loop's clock.
 */
#include "platform/host/wallet_password_authenticator.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/value/base64.h"
#include "platform/worker/one_shot_worker.h"

namespace qm::host {

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";

// Checks use the iterations held here, not the current options, so an entry written under another
// count still matches.
struct StoredPasswordHash {
  std::uint32_t iterations = 0;
  crypto::Bytes salt;
  crypto::SecretBytes hash;
};

// Runs on a one-shot worker.
crypto::SecretBytes walletPasswordHash(crypto::SecretBytes password, crypto::Bytes salt, std::uint32_t iterations) {
  return crypto::pbkdf2HmacSha256(password.view(), salt, iterations, WalletPasswordAuthenticator::kHashSize);
}

DeviceAuthenticationError damagedEntry() {
  return DeviceAuthenticationError("The stored wallet password is damaged; set it again");
}

// Reads the stored text; a damaged entry fails without quoting it.
StoredPasswordHash parseStoredHash(const crypto::SecretBytes& entry) {
  const std::string_view text = secretTextView(entry);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Five parts are enough to tell a text with too many: "a$b$c$d$e$f" stops at five and is
  // refused, while an empty text yields one empty part.
  while (parts.size() < 5) {
    const std::size_t end = text.find('$', start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.size() != 4 || parts[0] != kScheme) throw damagedEntry();
  StoredPasswordHash out;
  const std::string_view count = parts[1];
  // The whole field must be a number: "12x" parses as 12 but stops before the x, and a value over
  // 32 bits reports an error. The upper limit bounds how long a check can take.
  const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), out.iterations);
  if (error != std::errc() || end != count.data() + count.size() || out.iterations == 0 ||
      out.iterations > WalletPasswordAuthenticator::kMostIterations) {
    throw damagedEntry();
  }
  try {
    out.salt = base64Decode(parts[2]);
    std::vector<std::uint8_t> hash = base64Decode(parts[3]);
    out.hash = crypto::SecretBytes(crypto::ByteView(hash));
    crypto::wipe(hash);
  } catch (const std::exception&) {
    throw damagedEntry();
  }
  if (out.salt.size() != WalletPasswordAuthenticator::kSaltSize ||
      out.hash.size() != WalletPasswordAuthenticator::kHashSize) {
    throw damagedEntry();
  }
  return out;
}

// The stored entry, a failure of the store as a DeviceAuthenticationError;
// a read the keychain could not make (locked, or could not be read) passes
// as it is, so that no caller takes it for a password that was never set or
// a prompt that failed.
Future<std::optional<crypto::SecretBytes>> readStoredEntry(std::shared_ptr<SecureStorage> storage) {
  std::exception_ptr failure;
  try {
    co_return co_await storage->getString(std::string(WalletPasswordAuthenticator::kStorageKey));
  } catch (...) {
    failure = std::current_exception();
  }
  if (isSecureStorageReadFailure(failure)) std::rethrow_exception(failure);
  throw DeviceAuthenticationError("Could not read the wallet password", errorText(failure));
}

Duration loopTime() { return EventLoop::currentOrThrow().now(); }

std::string waitText(Duration remaining) {
  // Rounded up, so that a try made after the told time is not still too early: 1,000,001
  // microseconds gives 2 seconds.
  const std::int64_t seconds = std::max<std::int64_t>(1, (remaining.inMicroseconds() + 999'999) / 1'000'000);
  return "Too many wrong passwords: try again in " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

WalletPasswordLockedOut::WalletPasswordLockedOut(Duration remaining)
    : DeviceAuthenticationError(waitText(remaining)), remaining_(remaining) {}

std::shared_ptr<WalletPasswordAuthenticator> WalletPasswordAuthenticator::create(std::shared_ptr<SecureStorage> storage,
                                                                                 WalletPasswordOptions options) {
  if (options.iterations == 0) throw ArgumentError("The wallet password's PBKDF2 iterations must be at least 1");
  if (storage == nullptr) throw ArgumentError("The wallet password needs a secure store");
  return std::make_shared<WalletPasswordAuthenticator>(std::move(storage), options);
}

WalletPasswordAuthenticator::WalletPasswordAuthenticator(std::shared_ptr<SecureStorage> storage,
                                                         WalletPasswordOptions options)
    : storage_(std::move(storage)), options_(options) {}

void WalletPasswordAuthenticator::setPrompt(Prompt prompt, PromptEnded ended) {
  prompt_ = std::move(prompt);
  promptEnded_ = std::move(ended);
}

std::optional<Duration> WalletPasswordAuthenticator::lockedOutFor() const {
  if (!lockedUntil_) return std::nullopt;
  const Duration left = *lockedUntil_ - loopTime();
  // A wait that has run out clears neither itself nor the wrong count, so the next wrong answer
  // starts a new wait at once.
  if (left <= Duration()) return std::nullopt;
  return left;
}

void WalletPasswordAuthenticator::throwIfLockedOut() const {
  if (std::optional<Duration> left = lockedOutFor()) throw WalletPasswordLockedOut(*left);
}

void WalletPasswordAuthenticator::countAnswer(bool right) {
  if (right) {
    wrongInARow_ = 0;
    lockedUntil_.reset();
    return;
  }
  ++wrongInARow_;
  if (wrongInARow_ < kWrongAnswersBeforeWait) return;
  Duration wait = kFirstWait;
  // The wrong answer that reaches the limit waits kFirstWait, the next one twice that, the one
  // after four times, up to kLongestWait. Stopping at the cap keeps a long run from overflowing
  // the doubling.
  for (int extra = wrongInARow_ - kWrongAnswersBeforeWait; extra > 0 && wait < kLongestWait; --extra) wait = wait * 2;
  lockedUntil_ = loopTime() + std::min(wait, kLongestWait);
}

Future<bool> WalletPasswordAuthenticator::hasPassword() {
  std::shared_ptr<WalletPasswordAuthenticator> self = shared_from_this();
  // A failing store throws through here, so an entry that could not be read is not reported as no
  // password. self keeps the object alive over the wait.
  std::optional<crypto::SecretBytes> entry = co_await storage_->getString(std::string(kStorageKey));
  co_return entry.has_value();
}

Future<bool> WalletPasswordAuthenticator::available() {
  std::shared_ptr<WalletPasswordAuthenticator> self = shared_from_this();
  if (!prompt_) co_return false;
  co_return co_await hasPassword();
}

// Callers hold operating_; this does not take it. The entry reads scheme$iterations$salt$hash, and
// Base64 has no '$', so parseStoredHash can split it again. Each call draws a new salt.
Future<void> WalletPasswordAuthenticator::store(crypto::SecretBytes password) {
  crypto::Bytes salt = crypto::secureRandomBytes(kSaltSize);
  const std::uint32_t iterations = options_.iterations;
  crypto::SecretBytes hash = co_await runOneShotWorker(&walletPasswordHash, std::move(password), salt, iterations);
  std::string text(kScheme);
  text += '$';
  text += std::to_string(iterations);
  text += '$';
  text += base64Encode(salt);
  text += '$';
  std::string hashText = base64Encode(hash.view());
  text += hashText;
  crypto::SecretBytes entry = secretText(text);
  crypto::wipe(text.data(), text.size());
  crypto::wipe(hashText.data(), hashText.size());
  co_await storage_->setString(std::string(kStorageKey), std::move(entry));
}

Future<void> WalletPasswordAuthenticator::setPassword(crypto::SecretBytes password) {
  std::shared_ptr<WalletPasswordAuthenticator> self = shared_from_this();
  if (password.empty()) throw ArgumentError("The wallet password must not be empty");
  AsyncMutex::Guard guard = co_await operating_.lock();
  // Looked up under the lock: of two overlapping calls, the second finds the first one's entry and
  // throws instead of replacing it.
  std::optional<crypto::SecretBytes> entry = co_await storage_->getString(std::string(kStorageKey));
  if (entry) throw StateError("A wallet password is set already; changing it needs the current one");
  co_await store(std::move(password));
}

// Called with operating_ held, so an answer that waited for the lock is still refused if the one
// before it started a lockout. A missing, unreadable or damaged entry throws before countAnswer
// and leaves the count as it was.
Future<bool> WalletPasswordAuthenticator::check(crypto::SecretBytes answer) {
  throwIfLockedOut();
  Future<std::optional<crypto::SecretBytes>> reading = readStoredEntry(storage_);
  std::optional<crypto::SecretBytes> entry = co_await reading;
  if (!entry) throw DeviceAuthenticationUnavailable("No wallet password is set");
  StoredPasswordHash stored = parseStoredHash(*entry);
  crypto::SecretBytes derived =
      co_await runOneShotWorker(&walletPasswordHash, std::move(answer), stored.salt, stored.iterations);
  const bool right = derived == stored.hash;
  countAnswer(right);
  co_return right;
}

Future<bool> WalletPasswordAuthenticator::changePassword(crypto::SecretBytes current, crypto::SecretBytes next) {
  std::shared_ptr<WalletPasswordAuthenticator> self = shared_from_this();
  if (next.empty()) throw ArgumentError("The wallet password must not be empty");
  AsyncMutex::Guard guard = co_await operating_.lock();
  std::optional<crypto::SecretBytes> entry = co_await storage_->getString(std::string(kStorageKey));
  if (!entry) throw StateError("No wallet password is set");
  // check() and store() run under this one lock, so no other change comes between them. A wrong
  // current password counts toward the lockout like a wrong answer at the prompt.
  const bool right = co_await check(std::move(current));
  if (!right) co_return false;
  co_await store(std::move(next));
  co_return true;
}

Future<bool> WalletPasswordAuthenticator::authenticate(std::string reason) {
  std::shared_ptr<WalletPasswordAuthenticator> self = shared_from_this();
  // Nothing is awaited between this test and the mark below, so two calls on the loop cannot both
  // get past it.
  if (prompting_) throw DeviceAuthenticationError("already prompting");
  if (!prompt_) throw DeviceAuthenticationUnavailable("No wallet password prompt is available");
  throwIfLockedOut();
  // Told however the try ends, also by a failure; after the prompt counts
  // as closed again.
  struct EndedMark {
    PromptEnded ended;
    ~EndedMark() {
      if (ended) ended();
    }
  } endedMark{promptEnded_};
  // Declared after endedMark and so destroyed before it, which is why the ended callback finds the
  // prompt closed.
  OpenPromptMark mark(prompting_);
  Prompt prompt = prompt_;
  Future<std::optional<crypto::SecretBytes>> reading = readStoredEntry(storage_);
  std::optional<crypto::SecretBytes> entry = co_await reading;
  if (!entry) throw DeviceAuthenticationUnavailable("No wallet password is set");
  // A damaged entry could never match: say so before asking.
  parseStoredHash(*entry);
  // The entry is not held while the prompt is open. check() reads it again for each answer, which
  // also picks up a password changed in between.
  entry.reset();

  for (;;) {
    std::optional<crypto::SecretBytes> answer;
    try {
      Future<std::optional<crypto::SecretBytes>> asked = prompt(reason);
      answer = co_await asked;
    } catch (const std::exception& e) {
      throw DeviceAuthenticationError("The wallet password prompt failed", errorText(e));
    }
    if (!answer) co_return false;
    bool right = false;
    {
      // Held only for the check: taken before the question, the lock would make a password change
      // wait until the prompt is answered.
      AsyncMutex::Guard guard = co_await operating_.lock();
      right = co_await check(std::move(*answer));
    }
    if (right || !options_.askAgainAfterWrong) co_return right;
    // The wrong answer that earned a wait ends the try with it.
    throwIfLockedOut();
  }
}

}  // namespace qm::host
