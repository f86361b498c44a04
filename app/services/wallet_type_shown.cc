/*
 * Decides which wallet type is shown and finds out from the keychain whether a wallet was imported
 * from a phrase. A stored "xpriv" does not settle the type by itself, so only such wallets are
 * looked up. Writes still in progress are kept by wallet id, and a lookup given them waits for the
 * matching one first, so it does not miss a path that is just being stored.
 */
#include "app/services/wallet_type_shown.h"

#include <utility>

#include "app/services/backup_rows.h"
#include "app/services/wallet_query_service.h"
#include "platform/host/secure_storage.h"

namespace qm::app {

bool originNamesType(std::string_view storedType) { return storedType == "xpriv"; }

bool isSingleKeyType(std::string_view storedType) { return storedType == "wif"; }

// "wif" stays "wif" whatever the origin. "xpriv" becomes "hd" for a phrase, stays "xpriv" for
// another origin, and gives none while the origin is unknown.
std::optional<std::string> shownWalletType(std::string_view storedType, std::optional<ImportOrigin> origin) {
  if (!originNamesType(storedType)) return std::string(storedType);
  if (!origin) return std::nullopt;
  if (*origin == ImportOrigin::phrase) return std::string("hd");
  return std::string(storedType);
}

void ImportedPhraseWrites::add(const std::string& walletId, Future<void> written) {
  // Completed writes need no waiting, so each add drops them and keeps the map small.
  std::erase_if(writes_, [](const auto& entry) { return entry.second.isCompleted(); });
  writes_.insert_or_assign(walletId, std::move(written));
}

Future<void> ImportedPhraseWrites::settled(std::string walletId) {
  auto it = writes_.find(walletId);
  if (it == writes_.end()) co_return;
  // Copied out of the map, because an `add` during the wait can erase the entry and invalidate
  // `it`.
  Future<void> writing = it->second;
  try {
    co_await writing;
  } catch (...) {
    // What was written before the failure is what a read finds.
  }
}

Future<bool> importedFromPhrase(host::SecureStorage& keychain, std::string walletId,
                                std::shared_ptr<ImportedPhraseWrites> writes) {
  if (writes) {
    Future<void> written = writes->settled(walletId);
    co_await written;
  }
  Future<std::optional<crypto::SecretBytes>> reading = keychain.getString(ImportedMnemonicKeys::path(walletId));
  const std::optional<crypto::SecretBytes> path = co_await reading;
  // Only the presence of a stored path counts, not its content.
  co_return path.has_value();
}

Future<std::set<std::string>> phraseImportsAmong(host::SecureStorage& keychain, std::vector<WalletInfo> wallets,
                                                 std::shared_ptr<ImportedPhraseWrites> writes) {
  std::set<std::string> imported;
  for (const WalletInfo& wallet : wallets) {
    if (!originNamesType(wallet.walletType)) continue;
    Future<bool> asking = importedFromPhrase(keychain, wallet.walletId, writes);
    if (co_await asking) imported.insert(wallet.walletId);
  }
  co_return imported;
}

}  // namespace qm::app
