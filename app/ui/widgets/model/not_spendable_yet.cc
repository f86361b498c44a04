#include "app/ui/widgets/model/not_spendable_yet.h"

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/services/amounts.h"

namespace qm::ui {

std::optional<std::string> notSpendableYet(const l10n::Formats& formats, const BigInt& spendable,
                                           const BigInt& onTheWay, const BigInt& requested) {
  if (requested <= spendable) return std::nullopt;
  if (requested > spendable + onTheWay) return std::nullopt;
  // Coins on the way are never more than all the coins there are; the clamp
  // only keeps an absurd figure from throwing.
  const std::int64_t shown = onTheWay.fitsInt64() ? onTheWay.toInt64() : app::Amounts::kMaxSats;
  return l10n::AppLocalizations(formats.words()).onTheWayNotSpendable(app::Amounts::format(formats, shown));
}

}  // namespace qm::ui
