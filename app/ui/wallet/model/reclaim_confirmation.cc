#include "app/ui/wallet/model/reclaim_confirmation.h"

#include "app/l10n/app_localizations.h"

namespace qm::ui {

ReclaimConfirmation reclaimConfirmation(const l10n::Catalogue& catalogue, const std::string& amount,
                                        const std::string& payee) {
  const l10n::AppLocalizations l10n(catalogue);
  return {l10n.strandedReclaimTitle(), l10n.strandedReclaimBody(amount, payee), l10n.commonCancel(),
          l10n.strandedRowReclaim()};
}

}  // namespace qm::ui
