#include "app/services/wallet_type_shown.h"

#include <optional>
#include <utility>

#include "app/services/backup_rows.h"
#include "app/services/wallet_query_service.h"
#include "platform/host/secure_storage.h"

namespace qm::app {

std::string shownWalletType(std::string_view storedType, bool importedFromPhrase) {
  if (importedFromPhrase && typeNamedByOrigin(storedType)) return "hd";
  return std::string(storedType);
}

bool typeNamedByOrigin(std::string_view storedType) { return storedType == "xpriv"; }

Future<bool> importedFromPhrase(host::SecureStorage& keychain, std::string walletId) {
  Future<std::optional<crypto::SecretBytes>> reading = keychain.getString(ImportedMnemonicKeys::path(walletId));
  const std::optional<crypto::SecretBytes> path = co_await reading;
  co_return path.has_value();
}

Future<std::set<std::string>> phraseImportsAmong(host::SecureStorage& keychain, std::vector<WalletInfo> wallets) {
  std::set<std::string> imported;
  for (const WalletInfo& wallet : wallets) {
    if (!typeNamedByOrigin(wallet.walletType)) continue;
    Future<bool> asking = importedFromPhrase(keychain, wallet.walletId);
    if (co_await asking) imported.insert(wallet.walletId);
  }
  co_return imported;
}

}  // namespace qm::app
