/*
 * Turns an asynchronous exchange of messages into a key store with a cache. request records a
 * pending entry under a fresh correlation id, starts its limit and sends a command; the entry then
 * ends in handleResponse or when its timer fires, whichever comes first. getString and
 * preloadWalletKeys both read through readOnce, which decides how a failure looks to the caller,
 * while setString and delete_ touch the cache only after their confirmation. The pending entries
 * and the cache are shared without a lock, so calls belong on the one event loop.
 */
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

// preloadWalletKeys fills the cache from this list and forgetWallet empties it by the same list,
// so a key added here is also dropped with its wallet.
std::vector<std::string> IsolateSecureStorage::preloadKeysOf(const std::string& walletId) {
  return {walletKey(kMnemonicPrefix, walletId), walletKey(kXPrivPrefix, walletId),
          walletKey("wallet_private_key_", walletId), walletKey(kWifPrefix, walletId),
          walletKey(kHdPubKeyPrefix, walletId)};
}

Future<std::optional<crypto::SecretBytes>> IsolateSecureStorage::request(Kind kind, std::string key,
                                                                         std::optional<crypto::SecretBytes> value) {
  // The counter only goes up (ss_0, ss_1, ...), so within one store a late answer to a timed-out
  // request can't match a newer one.
  std::string correlationId = "ss_" + std::to_string(nextRequestNumber_++);
  Pending& pending = pending_[correlationId];
  pending.key = key;
  // The future is taken before the command goes out: the receiver may call handleResponse from
  // within sendToMain_, which erases the entry and leaves the reference to it dangling. Nothing
  // below may use pending.
  Future<std::optional<crypto::SecretBytes>> answer = pending.answer.future();
  startLimit(correlationId);
  switch (kind) {
    case Kind::read:
      sendToMain_(std::make_shared<SecureStorageReadCommand>(
          SecureStorageReadKeys{.key = key, .correlationId = correlationId}));
      break;
    case Kind::write:
      // A write must come with a value, since it is dereferenced unchecked; setString, the one
      // caller that writes, passes one.
      sendToMain_(std::make_shared<SecureStorageWriteCommand>(
          SecureStorageWriteKeys{.key = key, .value = std::move(*value), .correlationId = correlationId}));
      break;
    case Kind::remove:
      sendToMain_(std::make_shared<SecureStorageDeleteCommand>(
          SecureStorageDeleteKeys{.key = key, .correlationId = correlationId}));
      break;
  }
  return answer;
}

void IsolateSecureStorage::startLimit(const std::string& correlationId) {
  auto it = pending_.find(correlationId);
  if (it == pending_.end()) return;
  // The old timer has to go, or it would still end the request at the first limit. With 15
  // seconds, a request sent at 0 would fail at 15; a notice at 10 moves that to 25.
  it->second.limit.cancel();
  // At the limit the request is no longer pending: a late answer finds
  // nothing to complete and is ignored.
  it->second.limit =
      Timer::oneShot(kRequestTimeout, [self = shared_from_this(), correlationId] {
        // The entry is looked up again by id because it may have been answered since the timer was
        // set; an iterator kept from then could be invalid.
        auto found = self->pending_.find(correlationId);
        if (found == self->pending_.end()) return;
        // The completer and the key are copied out because the erase destroys the entry. Erasing
        // comes before completing, so whoever learns of the failure finds the request no longer
        // pending.
        Completer<std::optional<crypto::SecretBytes>> answer = found->second.answer;
        const std::string key = found->second.key;
        self->pending_.erase(found);
        answer.completeError(TimeoutError("No answer to the key store request for " + key, kRequestTimeout));
      });
}

Future<std::optional<crypto::SecretBytes>> IsolateSecureStorage::readOnce(std::string key) {
  std::shared_ptr<IsolateSecureStorage> self = shared_from_this();
  std::exception_ptr failure;
  try {
    Future<std::optional<crypto::SecretBytes>> reading = request(Kind::read, key, std::nullopt);
    std::optional<crypto::SecretBytes> value = co_await reading;
    co_return value;
  } catch (...) {
    failure = std::current_exception();
  }
  // A locked keychain holds the key still, and so may one that failed or
  // did not answer: neither is ever read as missing.
  if (host::isSecureStorageLocked(failure)) std::rethrow_exception(failure);
  // Every other failure, a timeout included, is wrapped in one that names the key, so callers need
  // not tell an error answer from silence.
  std::rethrow_exception(host::secureStorageReadFailure("Could not read " + key, failure));
}

Future<std::optional<crypto::SecretBytes>> IsolateSecureStorage::getString(std::string key) {
  std::shared_ptr<IsolateSecureStorage> self = shared_from_this();
  // A cached value is returned without a request, so a change made to the keychain by others is
  // not noticed while the entry stays.
  if (auto it = cache_.find(key); it != cache_.end()) co_return it->second;
  // At most two requests are made. With no answer and no waiting notice, the caller learns of the
  // failure after 2 x 15 = 30 seconds.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<crypto::SecretBytes> value;
    std::exception_ptr failure;
    try {
      Future<std::optional<crypto::SecretBytes>> reading = readOnce(key);
      value = co_await reading;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // A locked keychain is said at once; another failure once it failed
      // twice.
      if (host::isSecureStorageLocked(failure) || attempt == 1) std::rethrow_exception(failure);
      continue;
    }
    // An absent value falls through to the next attempt. If the first attempt finds nothing and
    // the second fails, the failure is thrown rather than absence reported.
    if (value) {
      cache_[key] = *value;
      co_return value;
    }
  }
  co_return std::nullopt;
}

Future<void> IsolateSecureStorage::setString(std::string key, crypto::SecretBytes value) {
  std::shared_ptr<IsolateSecureStorage> self = shared_from_this();
  // The copy is needed because the value itself is moved into the request, and the cache may take
  // it only once the write is confirmed.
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
  // Reached only after a confirmed delete; on a failure the cached value stays, matching a
  // keychain that may still hold it.
  cache_.erase(key);
}

Future<std::optional<crypto::SecretBytes>> IsolateSecureStorage::getXPub(std::string_view walletId) {
  std::shared_ptr<IsolateSecureStorage> self = shared_from_this();
  Future<std::optional<crypto::SecretBytes>> reading = getXPriv(walletId);
  std::optional<crypto::SecretBytes> xpriv = co_await reading;
  // A wallet without the private key gives no value, while a failed read leaves through the
  // co_await as an exception, so the two stay distinct.
  if (!xpriv) co_return std::nullopt;
  bsv::ExtendedPrivateKey key = bsv::ExtendedPrivateKey::fromString(host::secretTextView(*xpriv));
  co_return host::secretText(key.publicKey().toString());
}

void IsolateSecureStorage::handleWaiting(const SecureStorageWaiting& waiting) { startLimit(waiting.correlationId); }

void IsolateSecureStorage::handleResponse(const SecureStorageResponse& response) {
  auto it = pending_.find(response.correlationId);
  if (it == pending_.end()) return;
  // As at the limit, the completer is copied and the entry erased before completing, so a second
  // answer with the same id finds nothing.
  Completer<std::optional<crypto::SecretBytes>> answer = it->second.answer;
  it->second.limit.cancel();
  pending_.erase(it);
  if (answer.isCompleted()) return;
  if (response.success) {
    // Success with no value is how a missing key arrives; for reads, getString then asks once
    // more.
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
  // The two lists may overlap: erase gives 1 for a held key and 0 when it is already gone, so each
  // value is counted once.
  for (const std::string& key : preloadKeysOf(walletId)) dropped += cache_.erase(key);
  return dropped;
}

Future<void> IsolateSecureStorage::preloadWalletKeys(std::vector<std::string> walletIds) {
  std::shared_ptr<IsolateSecureStorage> self = shared_from_this();
  secureStorageLog().info("[SecureStorage] 🔑 Preloading keys for " + std::to_string(walletIds.size()) + " wallets");
  bool failed = false;
  for (const std::string& walletId : walletIds) {
    try {
      for (std::string& key : preloadKeysOf(walletId)) {
        // readOnce is used rather than getString, so there is no second attempt and no look at the
        // cache: a value already held is read again and replaced.
        Future<std::optional<crypto::SecretBytes>> reading = readOnce(key);
        std::optional<crypto::SecretBytes> value = co_await reading;
        if (value) cache_[key] = std::move(*value);
      }
    } catch (...) {
      secureStorageLog().warning("[SecureStorage]    ⚠️ Error preloading keys for " + walletId + ": " +
                                 errorText(std::current_exception()));
      // The failure ends here and is not passed to the caller. If the third key of the second
      // wallet fails, 5 + 2 = 7 reads have been done, what they found stays cached, and the 8th
      // request is the last.
      failed = true;
    }
    // Every further read would meet the same keychain (locked, and asking
    // the person to unlock it each time, or not answering): keys are read
    // when a payment needs them.
    if (failed) break;
  }
  // This counts the whole cache, including values held before this preload, not just what was read
  // now.
  const std::string cached = std::to_string(cache_.size()) + " keys cached";
  if (failed) {
    secureStorageLog().warning("[SecureStorage] ⚠️ Preload stopped at the first failure: " + cached);
  } else {
    secureStorageLog().info("[SecureStorage] ✅ Preload complete: " + cached);
  }
}

}  // namespace qm::app::worker
