#pragma once

// The names under which a wallet's key material lives in the secure store.
// Each is a fixed snake-case prefix followed by the wallet id; the prefixes
// are the store's own (wallet/model/secure_storage.h), so the store's typed
// accessors (getWIF, setMnemonic, ...) and these names always agree. Only the
// names ever leave the key book: the values never enter the journal, the read
// model, a reply or a log line.
//
// `keyMaterialKeys` lists all seven entries of a wallet in one fixed order:
// WIF, xpriv, xpub, phrase, pass phrase, account public key, lock keys. It is
// the list that is deleted when a creation fails after its key material was
// written.

#include <array>
#include <string>
#include <string_view>

namespace qm::wallet {

class KeyMaterialNames {
 public:
  KeyMaterialNames() = delete;

  // "wallet_wif_" + wallet id: the key of a single-key wallet.
  static std::string wifKey(std::string_view walletId);
  // "wallet_xpriv_" + wallet id: the extended private key of an xpriv wallet.
  static std::string xprivKey(std::string_view walletId);
  // "wallet_xpub_" + wallet id: an extended public key written elsewhere.
  static std::string xpubKey(std::string_view walletId);
  // "wallet_mnemonic_" + wallet id: the recovery phrase of a phrase wallet.
  static std::string mnemonicKey(std::string_view walletId);
  // "wallet_passphrase_" + wallet id: the phrase's BIP-39 pass phrase.
  static std::string passphraseKey(std::string_view walletId);
  // "wallet_hdpubkey_" + wallet id: the account public key (xpub text).
  static std::string hdPubKeyKey(std::string_view walletId);
  // "wallet_lockkeys_" + wallet id: JSON object from address to WIF key.
  static std::string lockKeysKey(std::string_view walletId);

  // The seven keys above, in that order.
  static std::array<std::string, 7> keyMaterialKeys(std::string_view walletId);
};

}  // namespace qm::wallet
