/*
 * Ties each secret's name to its keychain entry through one table and moves a wallet's secrets
 * between the keychain and a map of names and values. Reading walks the table, while writing looks
 * up the names it is given, so a map that was read can be written under another wallet id. The
 * checks for keys go by name alone and do not look at the values.
 */
#include "app/services/device_wallet_secrets.h"

#include <array>

#include "platform/host/secure_storage.h"

namespace qm::app {

namespace {

struct DeviceSecretName {
  std::string_view name;
  std::string_view prefix;
};

// The row order is the order of read() and keyEntries(). A count above the number of rows would
// add rows with an empty name, and entryFor("") would then give the bare wallet id.
constexpr std::array<DeviceSecretName, 9> kDeviceSecretNames = {{
    {"mnemonic", "wallet_mnemonic_"},
    {"xpriv", "wallet_xpriv_"},
    {"xpub", "wallet_xpub_"},
    {"wif", "wallet_wif_"},
    {"privateKey", "wallet_private_key_"},
    {"passphrase", "wallet_passphrase_"},
    {"importMnemonic", "quillmoor_import_mnemonic_"},
    {"importPassphrase", "quillmoor_import_passphrase_"},
    {"importPath", "quillmoor_import_path_"},
}};

}  // namespace

std::string DeviceWalletSecrets::entryFor(std::string_view name, std::string_view walletId) {
  for (const auto& known : kDeviceSecretNames) {
    if (known.name == name) return std::string(known.prefix) + std::string(walletId);
  }
  return {};
}

Future<DeviceWalletSecrets::Map> DeviceWalletSecrets::read(host::SecureStorage& keychain, std::string walletId) {
  Map out;
  for (const auto& known : kDeviceSecretNames) {
    Future<std::optional<crypto::SecretBytes>> value =
        keychain.getString(std::string(known.prefix) + walletId);
    std::optional<crypto::SecretBytes> secret = co_await value;
    // An entry that is not held is left out of the map; one held with an empty value stays in.
    if (secret) out.emplace_back(std::string(known.name), std::move(*secret));
  }
  co_return out;
}

// Nothing is deleted here: known names missing from the map keep their stored entries, and entries
// written before a failure stay written.
Future<void> DeviceWalletSecrets::write(host::SecureStorage& keychain, std::string walletId, Map secrets) {
  for (auto& [name, value] : secrets) {
    const std::string entry = entryFor(name, walletId);
    if (entry.empty()) continue;
    Future<void> written = keychain.setString(entry, value);
    co_await written;
  }
}

namespace {

bool deviceSecretIsKey(std::string_view name) {
  return name == "mnemonic" || name == "xpriv" || name == "wif" || name == "importMnemonic";
}

// A key of the wallet, a watch-only wallet's public key among them.
bool deviceSecretIsKeyHere(std::string_view name) { return deviceSecretIsKey(name) || name == "xpub"; }

}  // namespace

bool DeviceWalletSecrets::hasKeys(const Map& secrets) {
  for (const auto& [name, value] : secrets) {
    if (deviceSecretIsKey(name)) return true;
  }
  return false;
}

bool DeviceWalletSecrets::keysOnDevice(const Map& secrets) {
  for (const auto& [name, value] : secrets) {
    if (deviceSecretIsKeyHere(name)) return true;
  }
  return false;
}

// Shares its test with keysOnDevice(), so the two agree: mnemonic, xpriv, xpub, wif and
// importMnemonic count.
std::vector<std::string> DeviceWalletSecrets::keyEntries(std::string_view walletId) {
  std::vector<std::string> entries;
  for (const auto& known : kDeviceSecretNames) {
    if (deviceSecretIsKeyHere(known.name)) entries.push_back(std::string(known.prefix) + std::string(walletId));
  }
  return entries;
}

}  // namespace qm::app
