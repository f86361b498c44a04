#include "app/wallet_worker/isolate_secure_storage.h"

#include <exception>
#include <utility>

#include "app/wallet_worker/key_storage_messages.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "wallet/core/key_material_names.h"

namespace qm::app::worker {
namespace {

Logger& secureStorageLog() { return Logger::get(WalletCoordinatorActor::kLoggerName); }

const char* secureStorageVerb(bool write) { return write ? "write" : "delete"; }

}  // namespace

IsolateSecureStorage::IsolateSecureStorage(SendToMain sendToMain) : sendToMain_(std::move(sendToMain)) {}

std::vector<std::string> IsolateSecureStorage::preloadKeysOf(const std::string& walletId) {
  return {walletKey(kMnemonicPrefix, walletId), walletKey(kXPrivPrefix, walletId),
          walletKey("wallet_private_key_", walletId), walletKey(kWifPrefix, walletId),
          walletKey(kHdPubKeyPrefix, walletId)};
}

Future<std::optional<crypto::SecretBytes>> IsolateSecureStorage::request(Kind kind, std::string key,
                                                                         std::optional<crypto::SecretBytes> value) {
  std::string correlationId = "ss_" + std::to_string(nextRequestNumber_++);
  Completer<std::optional<crypto::SecretBytes>> answer;
  pending_[correlationId] = answer;
  switch (kind) {
    case Kind::read:
      sendToMain_(std::make_shared<SecureStorageReadCommand>(
          SecureStorageReadKeys{.key = key, .correlationId = correlationId}));
      break;
    case Kind::write:
      sendToMain_(std::make_shared<SecureStorageWriteCommand>(
          SecureStorageWriteKeys{.key = key, .value = std::move(*value), .correlationId = correlationId}));
      break;
    case Kind::remove:
      sendToMain_(std::make_shared<SecureStorageDeleteCommand>(
          SecureStorageDeleteKeys{.key = key, .correlationId = correlationId}));
      break;
  }
  // At the limit the request is no longer pending: a late answer finds
  // nothing to complete and is ignored.
  return timeout<std::optional<crypto::SecretBytes>>(
      answer.future(), kRequestTimeout,
      [self = shared_from_this(), correlationId, key]() -> Future<std::optional<crypto::SecretBytes>> {
        self->pending_.erase(correlationId);
        return makeFailedFuture<std::optional<crypto::SecretBytes>>(
            std::make_exception_ptr(TimeoutError("No answer to the key store request for " + key, kRequestTimeout)));
      });
}

Future<std::optional<crypto::SecretBytes>> IsolateSecureStorage::readOnce(std::string key) {
  std::shared_ptr<IsolateSecureStorage> self = shared_from_this();
  std::exception_ptr failure;
  try {
    Future<std::optional<crypto::SecretBytes>> reading = request(Kind::read, std::move(key), std::nullopt);
    std::optional<crypto::SecretBytes> value = co_await reading;
    co_return value;
  } catch (...) {
    failure = std::current_exception();
  }
  // A locked keychain holds the key still: it is never read as missing.
  if (host::isSecureStorageLocked(failure)) std::rethrow_exception(failure);
  co_return std::nullopt;
}

Future<std::optional<crypto::SecretBytes>> IsolateSecureStorage::getString(std::string key) {
  std::shared_ptr<IsolateSecureStorage> self = shared_from_this();
  if (auto it = cache_.find(key); it != cache_.end()) co_return it->second;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Future<std::optional<crypto::SecretBytes>> reading = readOnce(key);
    std::optional<crypto::SecretBytes> value = co_await reading;
    if (value) {
      cache_[key] = *value;
      co_return value;
    }
  }
  co_return std::nullopt;
}

Future<void> IsolateSecureStorage::setString(std::string key, crypto::SecretBytes value) {
  std::shared_ptr<IsolateSecureStorage> self = shared_from_this();
  crypto::SecretBytes kept = value;
  std::exception_ptr failure;
  try {
    Future<std::optional<crypto::SecretBytes>> writing = request(Kind::write, key, std::move(value));
    co_await writing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    secureStorageLog().warning("[SecureStorage] ⚠️ The " + std::string(secureStorageVerb(true)) + " of " + key +
                               " failed");
    std::rethrow_exception(host::secureStorageFailure("Could not store " + key, failure));
  }
  cache_[key] = std::move(kept);
}

Future<void> IsolateSecureStorage::delete_(std::string key) {
  std::shared_ptr<IsolateSecureStorage> self = shared_from_this();
  std::exception_ptr failure;
  try {
    Future<std::optional<crypto::SecretBytes>> deleting = request(Kind::remove, key, std::nullopt);
    co_await deleting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    secureStorageLog().warning("[SecureStorage] ⚠️ The " + std::string(secureStorageVerb(false)) + " of " + key +
                               " failed");
    std::rethrow_exception(host::secureStorageFailure("Could not delete " + key, failure));
  }
  cache_.erase(key);
}

Future<std::optional<crypto::SecretBytes>> IsolateSecureStorage::getXPub(std::string_view walletId) {
  std::shared_ptr<IsolateSecureStorage> self = shared_from_this();
  Future<std::optional<crypto::SecretBytes>> reading = getXPriv(walletId);
  std::optional<crypto::SecretBytes> xpriv = co_await reading;
  if (!xpriv) co_return std::nullopt;
  bsv::ExtendedPrivateKey key = bsv::ExtendedPrivateKey::fromString(host::secretTextView(*xpriv));
  co_return host::secretText(key.publicKey().toString());
}

void IsolateSecureStorage::handleResponse(const SecureStorageResponse& response) {
  auto it = pending_.find(response.correlationId);
  if (it == pending_.end()) return;
  Completer<std::optional<crypto::SecretBytes>> answer = it->second;
  pending_.erase(it);
  if (answer.isCompleted()) return;
  if (response.success) {
    answer.complete(response.value);
  } else if (response.errorCode == ErrorCode::keychainLocked) {
    answer.completeError(host::SecureStorageLocked(response.error.value_or(kDefaultFailure)));
  } else {
    answer.completeError(host::SecureStorageException(response.error.value_or(kDefaultFailure)));
  }
}

std::size_t IsolateSecureStorage::forgetWallet(const std::string& walletId) {
  std::size_t dropped = 0;
  for (const std::string& key : wallet::KeyMaterialNames::keyMaterialKeys(walletId)) dropped += cache_.erase(key);
  for (const std::string& key : preloadKeysOf(walletId)) dropped += cache_.erase(key);
  return dropped;
}

Future<void> IsolateSecureStorage::preloadWalletKeys(std::vector<std::string> walletIds) {
  std::shared_ptr<IsolateSecureStorage> self = shared_from_this();
  secureStorageLog().info("[SecureStorage] 🔑 Preloading keys for " + std::to_string(walletIds.size()) + " wallets");
  bool locked = false;
  for (const std::string& walletId : walletIds) {
    try {
      for (std::string& key : preloadKeysOf(walletId)) {
        Future<std::optional<crypto::SecretBytes>> reading = readOnce(key);
        std::optional<crypto::SecretBytes> value = co_await reading;
        if (value) cache_[key] = std::move(*value);
      }
    } catch (...) {
      secureStorageLog().warning("[SecureStorage]    ⚠️ Error preloading keys for " + walletId + ": " +
                                 errorText(std::current_exception()));
      locked = host::isSecureStorageLocked(std::current_exception());
    }
    // Every further read would meet the locked keychain too (and may ask
    // the person to unlock it each time): keys are read when a payment
    // needs them.
    if (locked) break;
  }
  secureStorageLog().info("[SecureStorage] ✅ Preload complete: " + std::to_string(cache_.size()) + " keys cached");
}

}  // namespace qm::app::worker
