#include "app/services/worker_keychain_answers.h"

#include <exception>
#include <optional>
#include <utility>

#include "app/models/app_error.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "platform/async/timer.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::app {

namespace {

using Options = WorkerKeychainAnswers::Options;

Logger& answersLog() { return Logger::get("BitcoinWalletService"); }

// The code a failed keychain answer to the worker carries (keychainLocked
// for a locked keychain, keychainUnreadable for one that could not be read),
// none for a failure without one.
std::optional<ErrorCode> storageAnswerCode(const std::exception_ptr& failure) {
  const ErrorCode code = AppError::of(failure).code();
  if (code == ErrorCode::unknown) return std::nullopt;
  return code;
}

// Tells the worker, every interval until it is dropped, that the request of
// `correlationId` is still being answered.
struct StillWaiting {
  StillWaiting(std::shared_ptr<const Options> options, std::string correlationId)
      : timer(Timer::periodic(worker::kSecureStorageWaitingInterval, [options, correlationId] {
          options->tell(std::make_shared<const worker::SecureStorageWaiting>(
              worker::SecureStorageWaitingKeys{.correlationId = correlationId}));
        })) {}
  ~StillWaiting() { timer.cancel(); }
  StillWaiting(const StillWaiting&) = delete;
  StillWaiting& operator=(const StillWaiting&) = delete;

  Timer timer;
};

// The answer of a failed request: its text and code, and a log line naming
// the key.
void answerFailure(worker::SecureStorageResponseKeys& keys, const char* what, const std::string& key,
                   const std::exception_ptr& failure) {
  answersLog().warning(std::string("Secure storage ") + what + " error for " + key + ": " + errorText(failure));
  keys.value.reset();
  keys.success = false;
  keys.error = errorText(failure);
  keys.errorCode = storageAnswerCode(failure);
}

Future<void> answerRead(std::shared_ptr<const Options> options,
                        std::shared_ptr<const worker::SecureStorageReadCommand> read) {
  worker::SecureStorageResponseKeys keys;
  keys.correlationId = read->correlationId;
  std::exception_ptr failure;
  {
    const StillWaiting waiting(options, read->correlationId);
    try {
      if (options->owedRemoval && options->owedRemoval(read->key)) {
        // A wallet being deleted: nothing of it is served again.
        answersLog().info("Secure storage read of " + read->key + " answered empty: its wallet is being deleted");
      } else {
        Future<std::optional<crypto::SecretBytes>> reading = options->keychain->getString(read->key);
        keys.value = co_await reading;
      }
      keys.success = true;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) answerFailure(keys, "read", read->key, failure);
  options->tell(std::make_shared<const worker::SecureStorageResponse>(std::move(keys)));
}

Future<void> answerWrite(std::shared_ptr<const Options> options,
                         std::shared_ptr<const worker::SecureStorageWriteCommand> write) {
  worker::SecureStorageResponseKeys keys;
  keys.correlationId = write->correlationId;
  std::exception_ptr failure;
  {
    const StillWaiting waiting(options, write->correlationId);
    try {
      // A name of a wallet being deleted is never written back, whatever the
      // worker still derives from what it held.
      if (options->owedRemoval && options->owedRemoval(write->key)) {
        throw StateError("The wallet of " + write->key + " is being deleted");
      }
      Future<void> writing = options->keychain->setString(write->key, write->value);
      co_await writing;
      keys.success = true;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // The worker must learn that the key material was not kept, so that it
  // fails the creation instead of believing it.
  if (failure) answerFailure(keys, "write", write->key, failure);
  options->tell(std::make_shared<const worker::SecureStorageResponse>(std::move(keys)));
}

Future<void> answerDelete(std::shared_ptr<const Options> options,
                          std::shared_ptr<const worker::SecureStorageDeleteCommand> del) {
  worker::SecureStorageResponseKeys keys;
  keys.correlationId = del->correlationId;
  std::exception_ptr failure;
  {
    const StillWaiting waiting(options, del->correlationId);
    try {
      Future<void> deleting = options->keychain->delete_(del->key);
      co_await deleting;
      keys.success = true;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) answerFailure(keys, "delete", del->key, failure);
  options->tell(std::make_shared<const worker::SecureStorageResponse>(std::move(keys)));
}

}  // namespace

WorkerKeychainAnswers::WorkerKeychainAnswers(Options options)
    : options_(std::make_shared<const Options>(std::move(options))) {
  if (options_->keychain == nullptr) throw ArgumentError("keychain", "must be given", std::nullopt);
}

bool WorkerKeychainAnswers::answer(const worker::WalletMessagePtr& message) {
  if (auto read = std::dynamic_pointer_cast<const worker::SecureStorageReadCommand>(message)) {
    unawaited(answerRead(options_, std::move(read)));
    return true;
  }
  if (auto write = std::dynamic_pointer_cast<const worker::SecureStorageWriteCommand>(message)) {
    unawaited(answerWrite(options_, std::move(write)));
    return true;
  }
  if (auto del = std::dynamic_pointer_cast<const worker::SecureStorageDeleteCommand>(message)) {
    unawaited(answerDelete(options_, std::move(del)));
    return true;
  }
  return false;
}

}  // namespace qm::app
