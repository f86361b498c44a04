#include "platform/host/secure_storage.h"

namespace qm::host {

std::string SecureStorageException::toString() const {
  return "SecureStorageException: " + message_ + " (caused by: " + cause_.value_or("null") + ")";
}

bool isSecureStorageLocked(const std::exception& failure) {
  return dynamic_cast<const SecureStorageLocked*>(&failure) != nullptr;
}

bool isSecureStorageLocked(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return isSecureStorageLocked(e);
  } catch (...) {
  }
  return false;
}

std::exception_ptr secureStorageFailure(std::string message, const std::exception_ptr& cause) {
  if (isSecureStorageLocked(cause)) return std::make_exception_ptr(SecureStorageLocked(std::move(message), errorText(cause)));
  return std::make_exception_ptr(SecureStorageException(std::move(message), errorText(cause)));
}

crypto::SecretBytes secretText(std::string_view text) { return crypto::SecretBytes(crypto::textBytes(text)); }

std::string_view secretTextView(const crypto::SecretBytes& value) {
  return std::string_view(reinterpret_cast<const char*>(value.data()), value.size());
}

Future<std::vector<std::string>> SecureStorage::listKeys(std::string prefix) {
  return makeFailedFuture<std::vector<std::string>>(
      std::make_exception_ptr(SecureStorageException("This store cannot list its keys (prefix " + prefix + ")")));
}

Future<void> SecureStorage::ensureUnlocked() { return makeReadyFuture(); }

Future<void> SecureStorage::deleteWithPrefix(std::string prefix) {
  std::vector<std::string> keys = co_await listKeys(std::move(prefix));
  for (std::string& key : keys) co_await delete_(std::move(key));
}

std::string SecureStorage::walletKey(std::string_view prefix, std::string_view walletId) {
  std::string key(prefix);
  key += walletId;
  return key;
}

Future<std::optional<crypto::SecretBytes>> SecureStorage::getMnemonic(std::string_view walletId) {
  return getString(walletKey(kMnemonicPrefix, walletId));
}

Future<std::optional<crypto::SecretBytes>> SecureStorage::getWIF(std::string_view walletId) {
  return getString(walletKey(kWifPrefix, walletId));
}

Future<std::optional<crypto::SecretBytes>> SecureStorage::getXPriv(std::string_view walletId) {
  return getString(walletKey(kXPrivPrefix, walletId));
}

Future<std::optional<crypto::SecretBytes>> SecureStorage::getXPub(std::string_view walletId) {
  return getString(walletKey(kXPubPrefix, walletId));
}

Future<void> SecureStorage::setMnemonic(std::string_view walletId, crypto::SecretBytes value) {
  return setString(walletKey(kMnemonicPrefix, walletId), std::move(value));
}

Future<void> SecureStorage::setWIF(std::string_view walletId, crypto::SecretBytes value) {
  return setString(walletKey(kWifPrefix, walletId), std::move(value));
}

Future<void> SecureStorage::setXPriv(std::string_view walletId, crypto::SecretBytes value) {
  return setString(walletKey(kXPrivPrefix, walletId), std::move(value));
}

}  // namespace qm::host
