#pragma once

// `DeviceWalletSecrets`: the secret keys of one wallet as the keychain of
// this device holds them, by name, for the backup's wallets file and for the
// restore that writes them back. Not for other callers: everywhere else a
// wallet's keys are read one entry at a time where they are needed.
//
//   "mnemonic"          "wallet_mnemonic_" + wallet id
//   "xpriv"             "wallet_xpriv_"
//   "xpub"              "wallet_xpub_"
//   "wif"               "wallet_wif_"
//   "privateKey"        "wallet_private_key_"
//   "passphrase"        "wallet_passphrase_"
//   "importMnemonic"    "quillmoor_import_mnemonic_"
//   "importPassphrase"  "quillmoor_import_passphrase_"
//   "importPath"        "quillmoor_import_path_"
//
// Values stay in wiped memory; no text form shows them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "platform/crypto/secret.h"

namespace qm::host {
class SecureStorage;
}

namespace qm::app {

class DeviceWalletSecrets {
 public:
  // Names and values in the table's order, only those the keychain holds.
  using Map = std::vector<std::pair<std::string, crypto::SecretBytes>>;

  // The keychain entry name of a secret name ("mnemonic" gives
  // "wallet_mnemonic_" + wallet id); empty for an unknown name.
  static std::string entryFor(std::string_view name, std::string_view walletId);
  // The nine entries read in the table's order; the first failing read ends
  // it with its error.
  static Future<Map> read(host::SecureStorage& keychain, std::string walletId);
  // Each known name of the map written to its entry, one after another in
  // the map's order; unknown names skipped. The first failing write ends it.
  static Future<void> write(host::SecureStorage& keychain, std::string walletId, Map secrets);
  // True when the map holds a "mnemonic", "xpriv", "wif" or
  // "importMnemonic": a wallet that can be rebuilt from it.
  static bool hasKeys(const Map& secrets);
  // True when the map holds one of those or an "xpub" (a watch-only
  // wallet's key): some key of the wallet is on this device. A wallet
  // without one (a deletion that went part way, a backup restored without
  // its keys) can neither pay nor be paid into here.
  static bool keysOnDevice(const Map& secrets);
  // The keychain entries of the wallet any of which, held, puts some key of
  // it on this device (as keysOnDevice counts them).
  static std::vector<std::string> keyEntries(std::string_view walletId);
};

}  // namespace qm::app
