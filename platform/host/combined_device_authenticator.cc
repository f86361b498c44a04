#include "platform/host/combined_device_authenticator.h"

#include <array>
#include <exception>
#include <utility>

#include "platform/host/secure_storage.h"

namespace qm::host {

namespace {

using Ways = std::array<std::shared_ptr<DeviceAuthenticator>, 2>;

// Keeps the first failure of a check, or a read the keychain could not make
// (locked, or could not be read) over any other: a way that cannot say
// because its keychain did not answer is not one that is missing, and the
// person must hear why.
void keepFailure(std::exception_ptr& kept, std::exception_ptr failure) {
  if (!kept || (isSecureStorageReadFailure(failure) && !isSecureStorageReadFailure(kept))) kept = std::move(failure);
}

// The ways are held by the coroutines, so an answer arriving after the
// combination is gone still finds them.
Future<bool> combinedAvailable(Ways ways) {
  std::exception_ptr failure;
  for (const std::shared_ptr<DeviceAuthenticator>& way : ways) {
    try {
      if (co_await way->available()) co_return true;
    } catch (const std::exception&) {
      keepFailure(failure, std::current_exception());
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return false;
}

Future<bool> combinedAuthenticate(Ways ways, std::string reason) {
  std::exception_ptr failure;
  for (const std::shared_ptr<DeviceAuthenticator>& way : ways) {
    bool canPrompt = false;
    try {
      canPrompt = co_await way->available();
    } catch (const std::exception&) {
      keepFailure(failure, std::current_exception());
    }
    if (!canPrompt) continue;
    try {
      co_return co_await way->authenticate(reason);
    } catch (const DeviceAuthenticationUnavailable&) {
      keepFailure(failure, std::current_exception());
    }
  }
  if (isSecureStorageReadFailure(failure)) std::rethrow_exception(failure);
  if (failure) throw DeviceAuthenticationUnavailable("No way to authenticate can prompt", errorText(failure));
  throw DeviceAuthenticationUnavailable("No way to authenticate is set up");
}

}  // namespace

CombinedDeviceAuthenticator::CombinedDeviceAuthenticator(std::shared_ptr<DeviceAuthenticator> preferred,
                                                         std::shared_ptr<DeviceAuthenticator> fallback)
    : preferred_(std::move(preferred)), fallback_(std::move(fallback)) {
  if (preferred_ == nullptr || fallback_ == nullptr) {
    throw ArgumentError("A combined device authenticator needs both ways of authenticating");
  }
}

Future<bool> CombinedDeviceAuthenticator::available() { return combinedAvailable(Ways{preferred_, fallback_}); }

Future<bool> CombinedDeviceAuthenticator::authenticate(std::string reason) {
  return combinedAuthenticate(Ways{preferred_, fallback_}, std::move(reason));
}

}  // namespace qm::host
