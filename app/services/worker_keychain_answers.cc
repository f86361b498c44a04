#include "app/services/worker_keychain_answers.h"

#include <exception>
#include <functional>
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

// Answers the request of `correlationId` with what `act` gives (the value
// read, none for a write or delete), or with its failure: its text, its
// code and a log line naming the key. The worker hears that the request is
// still being answered for as long as `act` runs.
Future<void> answerRequest(std::shared_ptr<const Options> options, std::string correlationId, std::string key,
                           const char* what, std::function<Future<std::optional<crypto::SecretBytes>>()> act) {
  worker::SecureStorageResponseKeys keys;
  keys.correlationId = correlationId;
  std::exception_ptr failure;
  {
    const StillWaiting waiting(options, correlationId);
    try {
      Future<std::optional<crypto::SecretBytes>> acting = act();
      keys.value = co_await acting;
      keys.success = true;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    answersLog().warning(std::string("Secure storage ") + what + " error for " + key + ": " + errorText(failure));
    keys.value.reset();
    keys.success = false;
    keys.error = errorText(failure);
    keys.errorCode = storageAnswerCode(failure);
  }
  options->tell(std::make_shared<const worker::SecureStorageResponse>(std::move(keys)));
}

Future<std::optional<crypto::SecretBytes>> noValueAfter(Future<void> done) {
  co_await done;
  co_return std::nullopt;
}

}  // namespace

WorkerKeychainAnswers::WorkerKeychainAnswers(Options options)
    : options_(std::make_shared<const Options>(std::move(options))) {
  if (options_->keychain == nullptr) throw ArgumentError("keychain", "must be given", std::nullopt);
}

bool WorkerKeychainAnswers::answer(const worker::WalletMessagePtr& message) {
  std::shared_ptr<const Options> options = options_;
  if (auto read = std::dynamic_pointer_cast<const worker::SecureStorageReadCommand>(message)) {
    unawaited(answerRequest(options, read->correlationId, read->key, "read", [options, read] {
      if (options->owedRemoval && options->owedRemoval(read->key)) {
        // A wallet being deleted: nothing of it is served again.
        answersLog().info("Secure storage read of " + read->key + " answered empty: its wallet is being deleted");
        return makeReadyFuture(std::optional<crypto::SecretBytes>());
      }
      return options->keychain->getString(read->key);
    }));
    return true;
  }
  if (auto write = std::dynamic_pointer_cast<const worker::SecureStorageWriteCommand>(message)) {
    // The worker must learn that key material was not kept, so that it fails
    // the creation instead of believing it.
    unawaited(answerRequest(options, write->correlationId, write->key, "write", [options, write] {
      // A name of a wallet being deleted is never written back, whatever the
      // worker still derives from what it held.
      if (options->owedRemoval && options->owedRemoval(write->key)) {
        return makeFailedFuture<std::optional<crypto::SecretBytes>>(
            std::make_exception_ptr(StateError("The wallet of " + write->key + " is being deleted")));
      }
      return noValueAfter(options->keychain->setString(write->key, write->value));
    }));
    return true;
  }
  if (auto del = std::dynamic_pointer_cast<const worker::SecureStorageDeleteCommand>(message)) {
    unawaited(answerRequest(options, del->correlationId, del->key, "delete",
                            [options, del] { return noValueAfter(options->keychain->delete_(del->key)); }));
    return true;
  }
  return false;
}

}  // namespace qm::app
