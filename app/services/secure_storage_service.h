#pragma once

// `SecureStorageService`: the three keychain calls the wallet facade makes,
// over the one secure store of platform/host. It adds nothing but the names
// the facade uses; every failure is the store's own, passed on unchanged.
// Values stay in SecretBytes on the way through.

#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/crypto/secret.h"
#include "platform/host/secure_storage.h"

namespace qm::app {

class SecureStorageService {
 public:
  // The store must outlive this service.
  explicit SecureStorageService(host::SecureStorage& store) : store_(store) {}

  // The value of the key, or none when there is no entry.
  Future<std::optional<crypto::SecretBytes>> getEntry(std::string key) { return store_.getString(std::move(key)); }
  // Writes the entry, replacing an earlier one.
  Future<void> setString(std::string key, crypto::SecretBytes value) {
    return store_.setString(std::move(key), std::move(value));
  }
  // Removes the entry; a missing key is no error.
  Future<void> delete_(std::string key) { return store_.delete_(std::move(key)); }

  host::SecureStorage& store() const { return store_; }

 private:
  host::SecureStorage& store_;
};

}  // namespace qm::app
