/*
 * Turns a recovery phrase, a seed, an extended private key or a WIF key into the account keys,
 * lock keys and addresses of an imported wallet. A phrase becomes a seed and then a master key;
 * `walk` goes down to the account path, and the result leaves as secret text, which
 * `firstReceiveAddress` can read back. Nothing is kept between calls. Neither `accountPathFor` nor
 * `walk` calls `validateAccountPath`, so a caller that wants its precise error for a typed path
 * runs it first.
 */
#include "app/services/import_key_derivation.h"

#include <cstdint>

#include "app/models/text_trim.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/mnemonic.h"
#include "platform/host/secure_storage.h"
#include "wallet/model/bip32.h"

namespace qm::app {

namespace {

// A std::string that held key material, wiped when it goes.
struct ImportWipedText {
  std::string text;
  // Runs after a return expression is evaluated, so `xprivText` can fill its SecretBytes from the
  // text before the characters are overwritten.
  ~ImportWipedText() { crypto::wipe(text.data(), text.size()); }
};

bool importIsDigit(char c) { return c >= '0' && c <= '9'; }

bsv::ExtendedPrivateKey importMasterOf(const crypto::SecretBytes& phrase, std::string_view network,
                                       const crypto::SecretBytes& passphrase) {
  const crypto::SecretBytes seed =
      bsv::bip39::mnemonicToSeed(host::secretTextView(phrase), host::secretTextView(passphrase));
  return bsv::ExtendedPrivateKey::fromSeed(seed.view(), bsv::NetworkName::toAddressNetwork(network));
}

bsv::WifKey importReadWif(const crypto::SecretBytes& wif) {
  // Every std::exception from the reader ends as FormatError, the one type `wifMatchesNetwork`
  // catches; another type let through here would make that yes-or-no question throw.
  try {
    return bsv::fromWif(trimmedText(host::secretTextView(wif)));
  } catch (const std::exception&) {
    throw FormatError("not a WIF private key");
  }
}

}  // namespace

std::string_view ImportKeyDerivation::pathOf(MnemonicDerivationScheme scheme) {
  switch (scheme) {
    case MnemonicDerivationScheme::native:
      return "m";
    case MnemonicDerivationScheme::bip44Bsv:
      return "m/44'/236'/0'";
    case MnemonicDerivationScheme::bip44Btc:
      return "m/44'/0'/0'";
    case MnemonicDerivationScheme::custom:
      return "";
  }
  return "";
}

bsv::ExtendedPrivateKey ImportKeyDerivation::walk(const bsv::ExtendedPrivateKey& key, std::string_view path) {
  const std::string trimmed = trimmedText(path);
  // Trimming comes first, so " m " counts as "m". Both forms return before the path parser sees
  // them.
  if (trimmed.empty() || trimmed == "m") return key;
  try {
    return wallet::Bip32::derivePrivatePath(key, trimmed);
  } catch (const bsv::DerivationPathError&) {
    throw bsv::DerivationPathError("not a derivation path");
  }
}

bsv::ExtendedPrivateKey ImportKeyDerivation::readXpriv(const crypto::SecretBytes& xpriv) {
  try {
    return bsv::ExtendedPrivateKey::fromString(trimmedText(host::secretTextView(xpriv)));
  } catch (const std::exception&) {
    throw FormatError("not an extended private key");
  }
}

crypto::SecretBytes ImportKeyDerivation::xprivText(const bsv::ExtendedPrivateKey& key) {
  ImportWipedText text{key.toString()};
  return host::secretText(text.text);
}

crypto::SecretBytes ImportKeyDerivation::xprivForMnemonic(const crypto::SecretBytes& phrase, std::string_view network,
                                                          const crypto::SecretBytes& passphrase,
                                                          std::string_view accountPath) {
  return xprivText(walk(importMasterOf(phrase, network, passphrase), accountPath));
}

crypto::SecretBytes ImportKeyDerivation::xprivForSeed(const crypto::SecretBytes& seed, std::string_view network,
                                                      std::string_view accountPath) {
  const auto master = bsv::ExtendedPrivateKey::fromSeed(seed.view(), bsv::NetworkName::toAddressNetwork(network));
  return xprivText(walk(master, accountPath));
}

std::vector<crypto::SecretBytes> ImportKeyDerivation::lockKeysForMnemonic(const crypto::SecretBytes& phrase,
                                                                          std::string_view network,
                                                                          const crypto::SecretBytes& passphrase) {
  // Made once, outside the loop: BIP-39 stretches the phrase with 2048 rounds of hashing, which
  // would otherwise be repeated for each path.
  const auto master = importMasterOf(phrase, network, passphrase);
  const auto addressNetwork = bsv::NetworkName::toAddressNetwork(network);
  std::vector<crypto::SecretBytes> keys;
  for (std::string_view path : kLockKeyPaths) {
    // Each path starts again at the master. "m/0'/236'/0'/0/0" gives five indexes, the hardened
    // ones raised by 2^31, so 236' is 2147483884.
    bsv::ExtendedPrivateKey key = master;
    for (std::uint32_t index : bsv::parseDerivationPath(path)) key = wallet::Bip32::derivePrivateChild(key, index);
    ImportWipedText wif{bsv::toWif(key.privateKey(), addressNetwork)};
    keys.push_back(host::secretText(wif.text));
  }
  return keys;
}

std::string ImportKeyDerivation::firstReceiveAddress(const crypto::SecretBytes& xpriv, std::string_view network) {
  // Only the public half goes on from here, which suffices because neither step of m/0/0 is
  // hardened. The path counts from the given key: for a key at m/44'/236'/0' the address lies at
  // m/44'/236'/0'/0/0.
  const auto account = readXpriv(xpriv).publicKey();
  const auto first = wallet::Bip32::derivePublicPath(account, "m/0/0");
  return bsv::Address::fromPublicKey(first.publicKey(), bsv::NetworkName::toAddressNetwork(network)).toString();
}

std::optional<AppError> ImportKeyDerivation::validateAccountPath(std::string_view text) {
  const std::string path = trimmedText(text);
  if (path.empty() || path == "m") return std::nullopt;
  const AppError format(ErrorCode::derivationPathFormat);
  // The shortest path with a step is "m/0"; the length test also keeps the two index reads inside
  // the text.
  if (path.size() < 3 || path[0] != 'm' || path[1] != '/') return format;
  // Every step: digits and an optional apostrophe, between slashes.
  std::vector<std::string> steps;
  std::size_t start = 2;
  while (true) {
    std::size_t end = path.find('/', start);
    // After a trailing slash, as in "m/0/", `start` equals the length and the step is empty, so
    // the digit count below refuses it.
    std::string step = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::size_t digits = 0;
    while (digits < step.size() && importIsDigit(step[digits])) ++digits;
    // The size comparison comes first, so back() is never called on an empty step. "0''" has one
    // digit and three characters and fails it.
    const bool hardened = digits + 1 == step.size() && step.back() == '\'';
    if (digits == 0 || (digits != step.size() && !hardened)) return format;
    steps.push_back(std::move(step));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (const auto& step : steps) {
    std::uint64_t value = 0;
    bool inRange = true;
    for (char c : step) {
      if (c == '\'') break;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Tested after each digit, so `value` is below 2^31 before it is multiplied and cannot
      // overflow however long the step is: 99999999999999999999999 stops at its tenth digit.
      if (value >= bsv::kHardened) {
        inRange = false;
        break;
      }
    }
    if (!inRange) return AppError(ErrorCode::derivationPathIndexRange, {{"index", step}});
  }
  return std::nullopt;
}

std::string ImportKeyDerivation::accountPathFor(MnemonicDerivationScheme scheme, std::string_view customText) {
  if (scheme != MnemonicDerivationScheme::custom) return std::string(pathOf(scheme));
  std::string path = trimmedText(customText);
  return path.empty() ? "m" : path;
}

std::string ImportKeyDerivation::wifAddress(const crypto::SecretBytes& wif, std::string_view network) {
  const auto key = importReadWif(wif);
  // The address hashes the public key in the form the WIF key names, so dropping `compressed`
  // would give an uncompressed key another address. The network comes from the argument, not from
  // the key.
  return bsv::Address::fromPublicKey(key.key.publicKey(), bsv::NetworkName::toAddressNetwork(network), key.compressed)
      .toString();
}

bool ImportKeyDerivation::wifMatchesNetwork(const crypto::SecretBytes& wif, std::string_view network) {
  try {
    return importReadWif(wif).network == bsv::NetworkName::toAddressNetwork(network);
  } catch (const FormatError&) {
    return false;
  }
}

std::string_view ImportKeyDerivation::xprivPrefix(std::string_view network) {
  return bsv::NetworkName::isMainnet(network) ? "xprv" : "tprv";
}

}  // namespace qm::app
