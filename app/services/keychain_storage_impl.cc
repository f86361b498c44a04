/*
 * Passes key-material reads, writes and deletes on to a secure store and rewraps their failures
 * with the operation and the key's name. Three coroutines at the top do the wrapping for whichever
 * store they are handed; the member functions bind them to store_, and the move also uses them on
 * olderStore_. The per-wallet calls only build a key name and go through getString or setString.
 * Deleting a wallet's keys collects failures and carries on, whereas the move stops at the first
 * one.
 */
#include "app/services/keychain_storage_impl.h"

#include <exception>
#include <utility>

#include "app/services/backup_rows.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/errors.h"
#include "wallet/core/key_material_names.h"

namespace qm::app {

namespace {

// A locked keychain's refusal stays one through the wrapping.
std::exception_ptr keychainFailure(const char* what, const std::string& key, const std::exception_ptr& cause) {
  // For "write" and the key k1 the text is "Failed to write key: k1"; the value is not passed in,
  // so it cannot end up in the message.
  return host::secureStorageFailure(std::string("Failed to ") + what + " key: " + key, cause);
}

// The reads, writes and deletes of one store with the failures wrapped; the
// move reaches the older store the same way as the current one.
Future<std::optional<crypto::SecretBytes>> readKey(host::SecureStorage& store, std::string key) {
  std::exception_ptr failure;
  try {
    // Success leaves the coroutine here, so the rethrow at the end is reached only with failure
    // set.
    co_return co_await store.getString(key);
  } catch (...) {
    failure = std::current_exception();
  }
  // A read that failed is one that could not be made, never a missing key.
  std::rethrow_exception(host::secureStorageReadFailure("Failed to read key: " + key, failure));
}

// The store is held by reference while the coroutine is suspended, so it must outlive the returned
// future; key and value live in the coroutine itself.
Future<void> writeKey(host::SecureStorage& store, std::string key, crypto::SecretBytes value) {
  std::exception_ptr failure;
  try {
    // The key is not moved, because the failure text below still needs it.
    co_await store.setString(key, std::move(value));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  std::rethrow_exception(keychainFailure("write", key, failure));
}

Future<void> deleteKey(host::SecureStorage& store, std::string key) {
  std::exception_ptr failure;
  try {
    co_await store.delete_(key);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  std::rethrow_exception(keychainFailure("delete", key, failure));
}

}  // namespace

KeychainStorageImpl::KeychainStorageImpl(host::SecureStorage& store, host::SecureStorage& olderStore)
    : store_(store), olderStore_(olderStore) {}

// ownOlderStore_ is declared before olderStore_ and so is initialised first; in the other order
// the reference would be bound through a pointer not yet set. Moving the object keeps the
// reference good, as the owned store stays at its address on the heap.
KeychainStorageImpl::KeychainStorageImpl(host::SecureStorage& store, std::unique_ptr<host::SecureStorage> ownOlderStore)
    : store_(store), ownOlderStore_(std::move(ownOlderStore)), olderStore_(*ownOlderStore_) {}

KeychainStorageImpl KeychainStorageImpl::withDefaults(host::SecureStorage& store) {
  return KeychainStorageImpl(store, std::make_unique<host::InMemorySecureStorage>());
}

Future<std::optional<crypto::SecretBytes>> KeychainStorageImpl::getString(std::string key) {
  return readKey(store_, std::move(key));
}

Future<void> KeychainStorageImpl::setString(std::string key, crypto::SecretBytes value) {
  return writeKey(store_, std::move(key), std::move(value));
}

Future<void> KeychainStorageImpl::delete_(std::string key) { return deleteKey(store_, std::move(key)); }

Future<std::vector<std::string>> KeychainStorageImpl::listKeys(std::string prefix) {
  return store_.listKeys(std::move(prefix));
}

Future<void> KeychainStorageImpl::ensureUnlocked() { return store_.ensureUnlocked(); }

Future<bool> KeychainStorageImpl::isLocked() { return store_.isLocked(); }

Future<bool> KeychainStorageImpl::isEntryLocked(std::string key) { return store_.isEntryLocked(std::move(key)); }

Future<void> KeychainStorageImpl::setXPub(std::string_view walletId, crypto::SecretBytes value) {
  // The key name is built as an owned string before the write starts, so the caller's walletId
  // view need not live until the future completes.
  return setString(walletKey(kXPubPrefix, walletId), std::move(value));
}

Future<std::optional<crypto::SecretBytes>> KeychainStorageImpl::getPrivateKey(std::string_view walletId) {
  return getString(walletKey(kPrivateKeyPrefix, walletId));
}

Future<void> KeychainStorageImpl::setPrivateKey(std::string_view walletId, crypto::SecretBytes value) {
  return setString(walletKey(kPrivateKeyPrefix, walletId), std::move(value));
}

std::vector<std::string> KeychainStorageImpl::walletKeyNames(std::string_view walletId) {
  std::vector<std::string> names;
  for (std::string& name : wallet::KeyMaterialNames::keyMaterialKeys(walletId)) names.push_back(std::move(name));
  // A name that is missing from this list is an entry deleteWalletKeys leaves behind, so a new
  // kind of per-wallet entry has to be added here too.
  names.push_back(walletKey(kPrivateKeyPrefix, walletId));
  for (std::string& name : importedPhraseKeyNames(walletId)) names.push_back(std::move(name));
  return names;
}

std::vector<std::string> KeychainStorageImpl::importedPhraseKeyNames(std::string_view walletId) {
  return {ImportedMnemonicKeys::mnemonic(walletId), ImportedMnemonicKeys::passphrase(walletId),
          ImportedMnemonicKeys::path(walletId)};
}

Future<std::vector<KeychainStorageImpl::KeyLeft>> KeychainStorageImpl::deleteWalletKeys(std::string walletId) {
  return deleteKeys(walletKeyNames(walletId));
}

Future<std::vector<KeychainStorageImpl::KeyLeft>> KeychainStorageImpl::deleteKeys(std::vector<std::string> names) {
  std::vector<KeyLeft> left;
  for (std::string& key : names) {
    std::exception_ptr failure;
    try {
      co_await delete_(key);
    } catch (...) {
      // One entry that cannot go must not keep the others.
      failure = std::current_exception();
    }
    // With a, b and c given and only b failing, a and c are gone and the result holds b alone. The
    // key can be moved now because delete_ was given its own copy.
    if (failure) left.push_back(KeyLeft{std::move(key), failure});
  }
  co_return left;
}

Future<int> KeychainStorageImpl::moveKeysFromOldAppleStore() {
  int moved = 0;
  std::vector<std::string> keys = co_await olderStore_.listKeys("");
  for (std::string& key : keys) {
    std::optional<crypto::SecretBytes> old = co_await readKey(olderStore_, key);
    // A key that was listed but reads as none is not written or counted, only deleted below.
    if (old) {
      std::optional<crypto::SecretBytes> current = co_await getString(key);
      // The current store wins: if the older one holds a and b and the store already has b, only a
      // is written, both old copies go, and the result is 1.
      if (!current) {
        co_await setString(key, std::move(*old));
        ++moved;
      }
    }
    // Comes after the write, so a write that throws leaves the old copy in place. If this delete
    // fails, the entry is in both stores; the next run finds the current value, deletes the old
    // copy and does not count it.
    co_await deleteKey(olderStore_, key);
  }
  co_return moved;
}

}  // namespace qm::app
