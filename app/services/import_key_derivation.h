#pragma once

// `ImportKeyDerivation`: the key arithmetic of importing a wallet from a
// recovery phrase (BIP-39), an extended private key or a WIF key. Phrases
// made by other wallets keep their coins under other paths, so a phrase
// import offers derivation schemes, each with its account path:
//   native    "m"              addresses at m/0/i (this application's own)
//   bip44Bsv  "m/44'/236'/0'"  addresses at m/44'/236'/0'/0/i
//   bip44Btc  "m/44'/0'/0'"    addresses at m/44'/0'/0'/0/i
//   custom    the path the user typed
// and a phrase import also hands the wallet worker the key of the time-lock
// path "m/0'/236'/0'/0/0", so that it finds the phrase's locked coins.
//
// Phrases, pass phrases, extended private keys and WIF keys come and go as
// crypto::SecretBytes. No error thrown here shows one of them, nor a typed
// path (a key pasted into the path field must not reach a log through an
// error): a bad key fails with a fixed FormatError, a bad path with a fixed
// DerivationPathError, and `validateAccountPath` names only the offending
// step's number.
//
// Networks are given by name ("main", "mainnet", "test", "regtest", ...):
// keys and addresses take the main network's forms on the main network and
// the test network's on every other.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/app_error.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/crypto/secret.h"
#include "wallet/model/enum.h"

namespace qm::app {

QM_ENUM(MnemonicDerivationScheme, native, bip44Bsv, bip44Btc, custom)

class ImportKeyDerivation {
 public:
  ImportKeyDerivation() = delete;

  static constexpr std::array<std::string_view, 1> kLockKeyPaths = {"m/0'/236'/0'/0/0"};

  // The scheme's account path; the empty text for `custom`.
  static std::string_view pathOf(MnemonicDerivationScheme scheme);

  // The extended private key text (xprv/tprv) at the account path below the
  // master key of the phrase's BIP-39 seed with the pass phrase; "m" or an
  // empty path (after trimming) is the master key itself. The phrase is not
  // checked against the word list here: callers validate it first.
  static crypto::SecretBytes xprivForMnemonic(const crypto::SecretBytes& phrase, std::string_view network,
                                              const crypto::SecretBytes& passphrase,
                                              std::string_view accountPath = "m");
  // The same from a seed: what xprivForMnemonic does once the seed is made.
  static crypto::SecretBytes xprivForSeed(const crypto::SecretBytes& seed, std::string_view network,
                                          std::string_view accountPath = "m");
  // The WIF key of each time-lock key path below the phrase's master key.
  static std::vector<crypto::SecretBytes> lockKeysForMnemonic(const crypto::SecretBytes& phrase,
                                                              std::string_view network,
                                                              const crypto::SecretBytes& passphrase);
  // The P2PKH address at m/0/0 below the extended private key, on the
  // network. FormatError for a text that is no extended private key.
  static std::string firstReceiveAddress(const crypto::SecretBytes& xpriv, std::string_view network);

  // None when the typed path is acceptable: after trimming, empty, "m", or
  // "m" followed by steps of "/", digits and an optional "'". Otherwise
  // `derivationPathFormat`, or `derivationPathIndexRange` with the argument
  // "index" (the first step, with its "'", whose number is 2^31 or more).
  static std::optional<AppError> validateAccountPath(std::string_view text);
  // The scheme's path; for `custom` the trimmed text, "m" when empty.
  static std::string accountPathFor(MnemonicDerivationScheme scheme, std::string_view customText);

  // The P2PKH address of the WIF key's public key on the network.
  // FormatError for a text that is no WIF key.
  static std::string wifAddress(const crypto::SecretBytes& wif, std::string_view network);
  // Whether the text reads as a WIF key of the network's forms.
  static bool wifMatchesNetwork(const crypto::SecretBytes& wif, std::string_view network);
  // "xprv" on the main network, "tprv" on every other.
  static std::string_view xprivPrefix(std::string_view network);

  // The key at the path below `key` ("m" or empty: the key itself), the
  // path trimmed. DerivationPathError (fixed text) for a path that does not
  // read; DerivationError for a step that cannot be derived.
  static bsv::ExtendedPrivateKey walk(const bsv::ExtendedPrivateKey& key, std::string_view path);
  // The extended private key of a text. FormatError (fixed text) otherwise.
  static bsv::ExtendedPrivateKey readXpriv(const crypto::SecretBytes& xpriv);
  // The extended key text as a secret.
  static crypto::SecretBytes xprivText(const bsv::ExtendedPrivateKey& key);
};

}  // namespace qm::app
