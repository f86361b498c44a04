/*
 * Builds the chooser's rows, one for each wallet in the order given, and words the line about
 * wallets left out. The balance texts come from walletBalanceText, which is handed a closure that
 * formats single amounts.
 */
#include "app/ui/pay/model/wallet_choices.h"

#include "app/l10n/app_localizations.h"
#include "app/services/amounts.h"

namespace qm::ui {

std::vector<WalletChooserRow> walletChoices(const std::vector<app::WalletInfo>& wallets,
                                        const std::optional<std::string>& named,
                                        const std::optional<std::string>& activeWalletId,
                                        const l10n::Formats& formats, const WalletHistoryReader& history) {
  const l10n::AppLocalizations t(formats.words());
  const BalanceFigure figure = [&formats](const BigInt& amount) {
    // A balance past what 64 bits hold is no balance a wallet has; shown as
    // the largest rather than wrapped.
    const std::int64_t sats = amount.fitsInt64() ? amount.toInt64() : INT64_MAX;
    // The unit is picked per amount, so rows can differ: 2,500 reads "2,500 sats", 150,000,000
    // reads "1.5000 BSV".
    return app::Amounts::withUnit(formats, sats, app::Amounts::unitFor(sats));
  };
  std::vector<WalletChooserRow> rows;
  rows.reserve(wallets.size());
  for (const app::WalletInfo& wallet : wallets) {
    WalletChooserRow row;
    row.walletId = wallet.walletId;
    row.name = wallet.name;
    row.chosen = named && *named == wallet.walletId;
    // Independent of the check mark: the active wallet keeps this label whether chosen or not, and
    // its history is not asked for.
    if (activeWalletId && *activeWalletId == wallet.walletId) {
      row.detail = t.myCodeActiveWallet();
    } else {
      row.detail = walletBalanceText(formats, historyIn(history, wallet.walletId), wallet, figure);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> leftOutNoKeysText(const l10n::Catalogue& words, const std::vector<std::string>& names) {
  // No value, not an empty string, tells the page to show no line.
  if (names.empty()) return std::nullopt;
  return l10n::AppLocalizations(words).walletsLeftOutNoKeys(l10n::listedOutside(words, names));
}

}  // namespace qm::ui
