#pragma once

// The type a screen names a wallet by. A wallet imported from a recovery
// phrase keeps its account key as an xpriv, with the phrase and its account
// path in the keychain beside it (`ImportedMnemonicKeys`); to the person who
// typed the phrase it is the phrase's HD wallet, as a wallet made here is.
// Every screen that names a wallet's type takes it from here, so that the
// wallet list and the wallet's own page never name one wallet two ways.
//
// A wallet's import origin is one optional state: none until the keychain
// was asked, then what it told. It never changes once the import has stored
// what the wallet is made of, so a screen asks about each wallet once. A
// phrase import makes its wallet (and the wallet lists reload) while its
// page still writes the phrase beside the key: a read made then would find
// no phrase and keep that, so a read waits for its wallet's write under way
// (`ImportedPhraseWrites`).

#include <map>
#include <memory>
#include <optional>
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

// Where a wallet's key came from, as far as the name of its type goes: a
// recovery phrase typed into an import, or anything else (made here, an
// extended key, a single key, a public key).
enum class ImportOrigin { phrase, other };

// Whether the import origin decides how a wallet of this stored type is
// named (only an xpriv can be a phrase's account key).
bool originNamesType(std::string_view storedType);

// Whether a wallet of this stored type is a single key ("wif"): one address,
// with no derivation scheme and no gap limit.
bool isSingleKeyType(std::string_view storedType);

// The stored type ("hd", "xpriv", "wif", "xpub", ...), except "hd" for the
// xpriv of a phrase import. None while the origin is unknown for a stored
// type whose name it decides: a screen names no type rather than one it may
// take back a moment later.
std::optional<std::string> shownWalletType(std::string_view storedType, std::optional<ImportOrigin> origin);

// The writes of the recovery-phrase metadata under way, by wallet id: one
// per phrase import, from the moment the facade has answered the new
// wallet's id (before any event of the import can arrive). Use on the
// user-interface loop.
class ImportedPhraseWrites {
 public:
  // Holds the reads of the wallet's origin until `written` completes.
  void add(const std::string& walletId, Future<void> written);
  // Completes once no write of the wallet is under way (at once when none),
  // also when the write failed: the keychain then tells what is there.
  Future<void> settled(std::string walletId);

 private:
  std::map<std::string, Future<void>> writes_;
};

// Whether the keychain holds the account path of the wallet's phrase import,
// asked once any write of it under way in `writes` (may be null) has ended.
// Fails as the keychain fails.
Future<bool> importedFromPhrase(host::SecureStorage& keychain, std::string walletId,
                                std::shared_ptr<ImportedPhraseWrites> writes = nullptr);

// The ids of the wallets, among those whose type the origin names, that were
// imported from a phrase; the keychain is asked about those wallets only,
// one after another, each after its write under way. Fails with the
// keychain's first failure.
Future<std::set<std::string>> phraseImportsAmong(host::SecureStorage& keychain, std::vector<WalletInfo> wallets,
                                                 std::shared_ptr<ImportedPhraseWrites> writes = nullptr);

}  // namespace qm::app
