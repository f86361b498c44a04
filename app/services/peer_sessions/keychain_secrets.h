#pragma once

// `KeychainSecrets`: the peer-session layer's view of the application's
// keychain service. Each call is exactly one call of the service, with no
// cache and no error handling of its own: a keychain failure reaches the
// caller unchanged. Values stay in SecretBytes on the way through.

#include <optional>
#include <string>

#include "app/services/secure_storage_service.h"
#include "platform/async/future.h"
#include "platform/crypto/secret.h"

namespace qm::app::peer_sessions {

class KeychainSecrets {
 public:
  // The service must outlive this object.
  explicit KeychainSecrets(SecureStorageService& keychain) : keychain_(keychain) {}

  // The stored value, or none when there is no entry.
  Future<std::optional<crypto::SecretBytes>> read(std::string key) { return keychain_.getEntry(std::move(key)); }
  // Creates or replaces the entry.
  Future<void> write(std::string key, crypto::SecretBytes value) {
    return keychain_.setEntry(std::move(key), std::move(value));
  }
  // Removes the entry; a missing one is no error.
  Future<void> delete_(std::string key) { return keychain_.deleteEntry(std::move(key)); }
  // Removes every entry whose key begins with the prefix; how many went.
  Future<int> deleteWithPrefix(std::string prefix) { return keychain_.deleteKeysWithPrefix(std::move(prefix)); }

 private:
  SecureStorageService& keychain_;
};

}  // namespace qm::app::peer_sessions
