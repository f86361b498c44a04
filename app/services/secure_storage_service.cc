/*
 * Builds the work on several entries from the store's list, read and delete calls. Such an
 * operation lists the keys once and then awaits one call per key, so an entry written after the
 * listing is not seen, and the first failure ends the loop with the earlier steps already done.
 */
#include "app/services/secure_storage_service.h"

#include <utility>
#include <vector>

namespace qm::app {

namespace {

std::string identityKey(std::string_view id) {
  std::string key(SecureStorageService::kIdentityPrefix);
  key += id;
  return key;
}

}  // namespace

// Both texts are taken by value because the coroutine can suspend, and a reference to the caller's
// text could dangle by the time it resumes.
Future<std::map<std::string, crypto::SecretBytes>> SecureStorageService::entriesWithPrefix(std::string prefix,
                                                                                            std::string skip) {
  std::map<std::string, crypto::SecretBytes> entries;
  std::vector<std::string> keys = co_await store_.listKeys(std::move(prefix));
  for (std::string& key : keys) {
    if (!skip.empty() && key == skip) continue;
    // The key is not moved here, since the map takes it once the value is known.
    std::optional<crypto::SecretBytes> value = co_await store_.getString(key);
    if (value) entries.emplace(std::move(key), std::move(*value));
  }
  co_return entries;
}

Future<std::map<std::string, crypto::SecretBytes>> SecureStorageService::getAllEntries() {
  return entriesWithPrefix("", "");
}

Future<std::map<std::string, crypto::SecretBytes>> SecureStorageService::getAllIdentities() {
  return entriesWithPrefix(std::string(kIdentityPrefix), std::string(kLegacyIdentityKey));
}

Future<void> SecureStorageService::saveIdentity(std::string_view id, crypto::SecretBytes json) {
  // identityKey copies the id before this function returns, so the caller's view need not outlive
  // the call.
  return store_.setString(identityKey(id), std::move(json));
}

Future<void> SecureStorageService::deleteIdentity(std::string_view id) {
  return store_.delete_(identityKey(id));
}

Future<int> SecureStorageService::deleteKeysWithPrefix(std::string prefix) {
  int removed = 0;
  // The prefix is passed without a move because the loop still tests against it. An empty prefix
  // matches every key.
  std::vector<std::string> keys = co_await store_.listKeys(prefix);
  for (std::string& key : keys) {
    // The store lists by the same test; checked again so that a store with
    // a looser listing can never take a key outside the prefix.
    if (!key.starts_with(prefix)) continue;
    co_await store_.delete_(std::move(key));
    ++removed;
  }
  co_return removed;
}

Future<void> SecureStorageService::deleteEverything() {
  std::vector<std::string> keys = co_await store_.listKeys("");
  for (std::string& key : keys) co_await store_.delete_(std::move(key));
}

}  // namespace qm::app
