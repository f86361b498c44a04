#pragma once

// The rows of the receiving pages' wallet chooser: every stored wallet that
// can be paid into here with its name, a line under it and a check mark on
// the wallet the page names now. The get-paid code marks the active wallet
// as such and gives the others their spendable balance; the address code
// gives every wallet its balance; each balance with what is on its way to
// the wallet after it (walletBalanceText). A wallet whose history is not
// checked is offered as any other, its balance said to be not known
// (wallet_history.h). A listed wallet none of whose keys is here is offered
// by no choice of a wallet to pay from or into, and the choice names it
// (leftOutNoKeysText).

#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/widgets/model/wallet_history.h"

namespace qm::ui {

struct WalletChooserRow {
  std::string walletId;
  std::string name;
  std::string detail;
  bool chosen = false;
  bool operator==(const WalletChooserRow&) const = default;
};

// `named`: the wallet with the check mark; `activeWalletId`: the wallet
// whose line says myCodeActiveWallet (none: every line is the balance);
// `history`: what is known of each wallet's history (empty: all checked).
std::vector<WalletChooserRow> walletChoices(const std::vector<app::WalletInfo>& wallets,
                                        const std::optional<std::string>& named,
                                        const std::optional<std::string>& activeWalletId,
                                        const l10n::Formats& formats, const WalletHistoryReader& history = {});

// The line beside a choice of wallets that leaves out the wallets named, as
// none of their keys is on this device (their names isolated, in order);
// none when it leaves out none.
std::optional<std::string> leftOutNoKeysText(const l10n::Catalogue& words, const std::vector<std::string>& names);

}  // namespace qm::ui
