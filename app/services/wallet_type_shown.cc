#include "app/services/wallet_type_shown.h"

#include <utility>

#include "app/services/backup_rows.h"
#include "app/services/wallet_query_service.h"
#include "platform/host/secure_storage.h"

namespace qm::app {

bool originNamesType(std::string_view storedType) { return storedType == "xpriv"; }

std::optional<std::string> shownWalletType(std::string_view storedType, std::optional<ImportOrigin> origin) {
  if (!originNamesType(storedType)) return std::string(storedType);
  if (!origin) return std::nullopt;
  if (*origin == ImportOrigin::phrase) return std::string("hd");
  return std::string(storedType);
}

Future<bool> importedFromPhrase(host::SecureStorage& keychain, std::string walletId) {
  Future<std::optional<crypto::SecretBytes>> reading = keychain.getString(ImportedMnemonicKeys::path(walletId));
  const std::optional<crypto::SecretBytes> path = co_await reading;
  co_return path.has_value();
}

Future<std::set<std::string>> phraseImportsAmong(host::SecureStorage& keychain, std::vector<WalletInfo> wallets) {
  std::set<std::string> imported;
  for (const WalletInfo& wallet : wallets) {
    if (!originNamesType(wallet.walletType)) continue;
    Future<bool> asking = importedFromPhrase(keychain, wallet.walletId);
    if (co_await asking) imported.insert(wallet.walletId);
  }
  co_return imported;
}

}  // namespace qm::app
