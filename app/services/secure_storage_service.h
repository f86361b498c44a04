#pragma once

// `SecureStorageService`: the application's keychain service over the one
// secure store of platform/host: raw reads, writes and deletes by key, the
// listing of every entry, the identity entries, deletion by prefix, and the
// wipe of everything when the user starts over. The wallet facade serves
// the wallet worker's keychain requests through it.
//
// It holds nothing but the store: every call goes to the store, and every
// failure is the store's own, passed on unchanged (the callers decide what
// a failure means). A missing entry is never an error. Values stay in
// SecretBytes on the way through.
//
// Multi-step operations (listing with values, prefix deletion, the wipe)
// are one store call per entry and not atomic: another caller may see a
// state between two steps.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "platform/crypto/secret.h"
#include "platform/host/secure_storage.h"

namespace qm::app {

class SecureStorageService {
 public:
  // Identities are stored under this prefix followed by the public key.
  static constexpr std::string_view kIdentityPrefix = "identity_";
  // An older entry that shares the prefix but is no identity.
  static constexpr std::string_view kLegacyIdentityKey = "identity_key";

  // The store must outlive this service.
  explicit SecureStorageService(host::SecureStorage& store) : store_(store) {}

  // The value of the key, or none when there is no entry.
  Future<std::optional<crypto::SecretBytes>> getEntry(std::string key) { return store_.getString(std::move(key)); }
  // Writes (creates or replaces) the entry.
  Future<void> setEntry(std::string key, crypto::SecretBytes value) {
    return store_.setString(std::move(key), std::move(value));
  }
  Future<void> setString(std::string key, crypto::SecretBytes value) {
    return store_.setString(std::move(key), std::move(value));
  }
  // Removes the entry; a missing key is no error.
  Future<void> delete_(std::string key) { return store_.delete_(std::move(key)); }
  Future<void> deleteEntry(std::string key) { return store_.delete_(std::move(key)); }

  // Every entry of the store, by key. An entry deleted between the listing
  // and its read is left out.
  Future<std::map<std::string, crypto::SecretBytes>> getAllEntries();
  // The entries whose key begins "identity_", except "identity_key", by
  // full key.
  Future<std::map<std::string, crypto::SecretBytes>> getAllIdentities();
  // Writes / removes the entry "identity_" + id.
  Future<void> saveIdentity(std::string_view id, crypto::SecretBytes json);
  Future<void> deleteIdentity(std::string_view id);
  // Removes every entry whose key begins with the prefix (case-sensitive,
  // byte for byte); returns how many it removed. Fails with the first
  // failure; entries removed before it stay removed.
  Future<int> deleteKeysWithPrefix(std::string prefix);
  // Removes every entry of the store.
  Future<void> deleteEverything();

  host::SecureStorage& store() const { return store_; }

 private:
  // The entries whose key begins with the prefix, `skip` left out.
  Future<std::map<std::string, crypto::SecretBytes>> entriesWithPrefix(std::string prefix, std::string skip);

  host::SecureStorage& store_;
};

}  // namespace qm::app
