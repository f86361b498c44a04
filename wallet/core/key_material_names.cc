/*
 * Joins a wallet id to the secure store's own prefixes, one function for each kind of key
 * material, and gathers the seven results in one array. Only names are built here; the store
 * itself is neither read nor written.
 */
#include "wallet/core/key_material_names.h"

#include "wallet/model/secure_storage.h"

namespace qm::wallet {

std::string KeyMaterialNames::wifKey(std::string_view walletId) {
  return SecureStorage::walletKey(SecureStorage::kWifPrefix, walletId);
}
std::string KeyMaterialNames::xprivKey(std::string_view walletId) {
  return SecureStorage::walletKey(SecureStorage::kXPrivPrefix, walletId);
}
std::string KeyMaterialNames::xpubKey(std::string_view walletId) {
  return SecureStorage::walletKey(SecureStorage::kXPubPrefix, walletId);
}
std::string KeyMaterialNames::mnemonicKey(std::string_view walletId) {
  return SecureStorage::walletKey(SecureStorage::kMnemonicPrefix, walletId);
}
std::string KeyMaterialNames::passphraseKey(std::string_view walletId) {
  return SecureStorage::walletKey(SecureStorage::kPassphrasePrefix, walletId);
}
std::string KeyMaterialNames::hdPubKeyKey(std::string_view walletId) {
  return SecureStorage::walletKey(SecureStorage::kHdPubKeyPrefix, walletId);
}
std::string KeyMaterialNames::lockKeysKey(std::string_view walletId) {
  return SecureStorage::walletKey(SecureStorage::kLockKeysPrefix, walletId);
}

// Calls the functions above, so a changed prefix reaches this list by itself. A new kind of entry
// needs a place here and a larger array size too.
std::array<std::string, 7> KeyMaterialNames::keyMaterialKeys(std::string_view walletId) {
  return {wifKey(walletId),        xprivKey(walletId),    xpubKey(walletId),    mnemonicKey(walletId),
          passphraseKey(walletId), hdPubKeyKey(walletId), lockKeysKey(walletId)};
}

}  // namespace qm::wallet
