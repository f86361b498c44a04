#pragma once

// `KeychainStorageImpl`: the wallet's key-material store as the application
// reaches it: a layer over the one secure store of platform/host that it is
// given (the desktop's Secret Service, the sealed file, or memory in tests).
// It keeps nothing of its own, no cache and no copy of a value: every call
// goes to the store underneath, so any number of instances over one store
// are interchangeable.
//
// What it adds to the store:
//   - every failure of a read, write or delete surfaces as one
//     SecureStorageException whose message names the operation and the key
//     ("Failed to read key: <key>", "Failed to write key: <key>", "Failed to
//     delete key: <key>") with the store's own failure as its cause, so
//     callers catch one type whatever the back end is; a locked keychain's
//     refusal stays a SecureStorageLocked, and any other failed read is a
//     SecureStorageUnreadable, never a missing entry;
//   - the per-wallet keys the interface lacks ("wallet_private_key_" + id,
//     and the write of "wallet_xpub_" + id);
//   - the one list of a wallet's entries (walletKeyNames) and
//     deleteWalletKeys, which clears them all (deleteKeys over any list of
//     names: the wallet facade's one deletion of a wallet removes them so,
//     and again at each start for what stayed);
//   - the one-time move of entries out of an older store given at
//     construction. A desktop without an older store passes an empty one
//     (withDefaults does), and the move then finds nothing.
//
// Listing passes to the store unchanged. Values never appear in a message.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/crypto/secret.h"
#include "platform/host/secure_storage.h"

namespace qm::app {

class KeychainStorageImpl : public host::SecureStorage {
 public:
  static constexpr std::string_view kPrivateKeyPrefix = "wallet_private_key_";

  // Over `store`, with `olderStore` as the source of the one-time move. Both
  // must outlive this object.
  KeychainStorageImpl(host::SecureStorage& store, host::SecureStorage& olderStore);

  // An instance over `store` with an empty older store of its own: the
  // standard form on a desktop that never held entries anywhere else.
  static KeychainStorageImpl withDefaults(host::SecureStorage& store);

  KeychainStorageImpl(KeychainStorageImpl&&) = default;
  KeychainStorageImpl(const KeychainStorageImpl&) = delete;
  KeychainStorageImpl& operator=(const KeychainStorageImpl&) = delete;
  KeychainStorageImpl& operator=(KeychainStorageImpl&&) = delete;

  // The value of the key, or none; SecureStorageLocked or
  // SecureStorageUnreadable "Failed to read key: <key>" with the store's
  // failure as cause.
  Future<std::optional<crypto::SecretBytes>> getString(std::string key) override;
  // Writes the entry; SecureStorageException "Failed to write key: <key>".
  Future<void> setString(std::string key, crypto::SecretBytes value) override;
  // Removes the entry (a missing one is no error); SecureStorageException
  // "Failed to delete key: <key>".
  Future<void> delete_(std::string key) override;
  // The store's listing, its failures unchanged.
  Future<std::vector<std::string>> listKeys(std::string prefix) override;
  // The store's unlock, its failures unchanged.
  Future<void> ensureUnlocked() override;
  // The store's answer, its failures unchanged.
  Future<bool> isLocked() override;
  Future<bool> isEntryLocked(std::string key) override;

  // getString / setString of "wallet_xpub_" / "wallet_private_key_" + id.
  Future<void> setXPub(std::string_view walletId, crypto::SecretBytes value);
  Future<std::optional<crypto::SecretBytes>> getPrivateKey(std::string_view walletId);
  Future<void> setPrivateKey(std::string_view walletId, crypto::SecretBytes value);

  // Every entry this program keeps for one wallet, in the order
  // deleteWalletKeys removes them: the wallet library's seven
  // (wallet::KeyMaterialNames: WIF, xpriv, xpub, phrase, pass phrase,
  // account public key, lock keys), the raw private key, and the imported
  // phrase's three (ImportedMnemonicKeys: phrase, pass phrase, path). Every
  // path that removes a wallet's keys reads this list.
  static std::vector<std::string> walletKeyNames(std::string_view walletId);
  // The imported phrase's three, the last three of walletKeyNames.
  static std::vector<std::string> importedPhraseKeyNames(std::string_view walletId);

  // An entry that stayed: its key, and the SecureStorageException of its
  // delete ("Failed to delete key: <key>").
  struct KeyLeft {
    std::string key;
    std::exception_ptr failure;
  };

  // Deletes every entry of walletKeyNames. A failed delete is passed over
  // and the next one tried; never fails. The entries that stayed, in list
  // order; empty when every one is gone.
  Future<std::vector<KeyLeft>> deleteWalletKeys(std::string walletId);
  // The same over the names given.
  Future<std::vector<KeyLeft>> deleteKeys(std::vector<std::string> names);

  // Moves every entry of the older store into the store: a key the store
  // already holds keeps its current value, any other gets the old value and
  // counts; either way the old copy is deleted. Returns how many entries it
  // wrote. A failure ends the move with a SecureStorageException (the texts
  // above, naming the key); what was moved before it stays moved and is gone
  // from the older store, so the next run goes on with the rest. After one
  // complete run the older store is empty and later runs return 0.
  Future<int> moveKeysFromOldAppleStore();

 private:
  KeychainStorageImpl(host::SecureStorage& store, std::unique_ptr<host::SecureStorage> ownOlderStore);

  host::SecureStorage& store_;
  // Set only by withDefaults: the empty older store this object owns.
  std::unique_ptr<host::SecureStorage> ownOlderStore_;
  host::SecureStorage& olderStore_;
};

}  // namespace qm::app
