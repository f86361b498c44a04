#pragma once

// The type a screen names a wallet by. A wallet imported from a recovery
// phrase keeps its account key as an xpriv, with the phrase and its account
// path in the keychain beside it (`ImportedMnemonicKeys`); to the person who
// typed the phrase it is the phrase's HD wallet, as a wallet made here is.
// Every screen that names a wallet's type takes it from here, so that the
// wallet list and the wallet's own page never name one wallet two ways.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"

namespace qm::host {
class SecureStorage;
}

namespace qm::app {

struct WalletInfo;

// The stored type ("hd", "xpriv", "wif", "xpub", ...), except "hd" for the
// xpriv of a phrase import.
std::string shownWalletType(std::string_view storedType, bool importedFromPhrase);

// Whether the import origin can change how a wallet of this stored type is
// named: a screen that has not yet read the origin of such a wallet names
// no type rather than one it may take back.
bool typeNamedByOrigin(std::string_view storedType);

// Whether the keychain holds the account path of the wallet's phrase import.
// Fails as the keychain fails.
Future<bool> importedFromPhrase(host::SecureStorage& keychain, std::string walletId);

// The ids of the wallets, among those whose type the origin names, that were
// imported from a phrase. Fails with the keychain's first failure.
Future<std::set<std::string>> phraseImportsAmong(host::SecureStorage& keychain, std::vector<WalletInfo> wallets);

}  // namespace qm::app
