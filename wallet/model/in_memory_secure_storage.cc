/*
 * Keeps secrets in an ordered map in memory behind an asynchronous interface: each operation does
 * its work at once and returns a future that is already complete.
 */
#include "wallet/model/in_memory_secure_storage.h"

#include <ostream>

namespace qm::wallet {

Future<std::optional<crypto::SecretBytes>> InMemorySecureStorage::getString(std::string key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return makeReadyFuture(std::optional<crypto::SecretBytes>());
  return makeReadyFuture(std::optional<crypto::SecretBytes>(it->second));
}

Future<void> InMemorySecureStorage::setString(std::string key, crypto::SecretBytes value) {
  // A second value under the same key replaces the first.
  entries_.insert_or_assign(std::move(key), std::move(value));
  return makeReadyFuture();
}

Future<void> InMemorySecureStorage::delete_(std::string key) {
  entries_.erase(key);
  return makeReadyFuture();
}

Future<std::vector<std::string>> InMemorySecureStorage::listKeys(std::string prefix) {
  std::vector<std::string> keys;
  // The map is sorted, so keys with a common prefix lie side by side: the scan starts at the first
  // key not below the prefix and stops at the first without it.
  for (auto it = entries_.lower_bound(prefix); it != entries_.end() && it->first.starts_with(prefix); ++it) {
    keys.push_back(it->first);
  }
  return makeReadyFuture(std::move(keys));
}

// Prints the keys only, never the secret values.
std::string InMemorySecureStorage::toString() const {
  std::string out = "InMemorySecureStorage(" + std::to_string(entries_.size()) + " entries";
  const char* separator = ": ";
  for (const auto& [key, value] : entries_) {
    out += separator + key;
    separator = ", ";
  }
  return out + ")";
}

std::ostream& operator<<(std::ostream& os, const InMemorySecureStorage& storage) { return os << storage.toString(); }

}  // namespace qm::wallet
