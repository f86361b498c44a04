#pragma once

// The status pill of a transaction, in its two forms.
//
// The wallet screens map a stored status to their display status
// (`transactionStatusOf`) and that to a pill (`desktopTransactionStatusPill`),
// with the wallet screens' own texts; a stored "confirmed" reads confirmed
// there. The activity pane and its inspector have their own pill
// (`activityStatusPill`), with the pane's texts for the states on the way,
// and take a stored "confirmed" without a confirmation as pending: the pane
// trusts the count, not the stored word. The two differ on purpose.

#include <cstdint>
#include <optional>
#include <string>

#include "app/l10n/catalogue.h"
#include "app/l10n/texts/wallet_screen_text.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"

namespace qm::app {
struct TransactionInfo;
}

namespace qm::ui {

// What a status pill shows: its text and its tone.
struct StatusPillSpec {
  std::string text;
  PillTone tone = PillTone::neutral;
  bool operator==(const StatusPillSpec&) const = default;
};

// The wallet screens' display status of a stored status text (none reads as
// pending) and a confirmation count: confirmed from one confirmation on,
// whatever the stored text says.
app::TransactionStatus transactionStatusOf(const std::optional<std::string>& status, std::int64_t confirmations);

// The wallet screens' pill of a display status.
StatusPillSpec desktopTransactionStatusPill(const l10n::Catalogue& catalogue, app::TransactionStatus status);

// The activity pane's and inspector's pill of a listed transaction.
StatusPillSpec activityStatusPill(const l10n::Catalogue& catalogue, const app::TransactionInfo& transaction);

}  // namespace qm::ui
