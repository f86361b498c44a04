#pragma once

// `FailingSecureStorage`: an in-memory secure store whose reads or writes
// fail while a test says so, for the screens that must say so rather than
// go on as if nothing was stored: a plain SecureStorageException "the
// keychain is locked" (a refusal of the store's own), or for a read, with
// `readsUnreadable`, SecureStorageUnreadable as every real store's read
// fails. Header only; the test links qm_host.

#include <optional>
#include <string>
#include <utility>

#include "platform/host/in_memory_secure_storage.h"

namespace qm::testing {

class FailingSecureStorage final : public host::InMemorySecureStorage {
 public:
  bool failReads = false;
  // With failReads: a read fails as one the store could not make.
  bool readsUnreadable = false;
  bool failWrites = false;

  Future<std::optional<crypto::SecretBytes>> getString(std::string key) override {
    if (failReads && readsUnreadable) {
      return makeFailedFuture<std::optional<crypto::SecretBytes>>(
          std::make_exception_ptr(host::SecureStorageUnreadable::of("Failed to read " + key)));
    }
    if (failReads) return makeFailedFuture<std::optional<crypto::SecretBytes>>(locked());
    return host::InMemorySecureStorage::getString(std::move(key));
  }
  Future<void> setString(std::string key, crypto::SecretBytes value) override {
    if (failWrites) return makeFailedFuture<void>(locked());
    return host::InMemorySecureStorage::setString(std::move(key), std::move(value));
  }

 private:
  static std::exception_ptr locked() {
    return std::make_exception_ptr(host::SecureStorageException("the keychain is locked"));
  }
};

}  // namespace qm::testing
