#pragma once

// The create, import and restore screens' lines: the network banner, an
// import's source and outcome, and what a wallet restore brought back.

#include <optional>
#include <string>
#include <string_view>

#include "app/l10n/catalogue.h"
#include "app/services/restore_report.h"
#include "wallet/model/enum.h"

namespace qm::app {

// Text form "NetworkBannerAction.importing".
QM_ENUM(NetworkBannerAction, importing, creating)
// A rescan looks up again a history the wallet had; a resume goes on with an
// import whose history was never checked.
QM_ENUM(WalletImportSource, xpriv, wif, mnemonic, rescan, resume)
QM_ENUM(ImportOutcome, restored, empty, historyNotImported, incomplete, upToDate)

}  // namespace qm::app

namespace qm::l10n {

std::string networkBannerTitle(const Catalogue& l10n, app::NetworkBannerAction action,
                               std::optional<std::string_view> network);
std::string importSourceLine(const Catalogue& l10n, app::WalletImportSource source,
                             std::optional<std::string_view> network);
std::string importOutcomeTitle(const Catalogue& l10n, app::ImportOutcome outcome);
// "Back: … (what was already here was kept)." with the profile (when it came
// back), the payments, the payment keys and the contacts.
std::string restoreDoneText(const Catalogue& l10n, const app::RestoreReport& report);

}  // namespace qm::l10n
