/*
 * Tells an amount that fails only for want of coins still on the way from one that fits or is
 * simply too large.
 */
#include "app/ui/widgets/model/not_spendable_yet.h"

#include <limits>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/services/amounts.h"

namespace qm::ui {

std::optional<std::string> notSpendableYet(const l10n::Formats& formats, const BigInt& spendable,
                                           const BigInt& onTheWay, const BigInt& requested) {
  if (requested <= spendable) return std::nullopt;
  // With 100 spendable and 50 on the way, 101 to 150 warn, while 100 and 151 give none.
  if (requested > spendable + onTheWay) return std::nullopt;
  // Every amount a wallet holds fits 64 bits many times over.
  const std::int64_t sats = onTheWay.tryToInt64().value_or(std::numeric_limits<std::int64_t>::max());
  return l10n::AppLocalizations(formats.words()).onTheWayNotSpendable(app::Amounts::format(formats, sats));
}

}  // namespace qm::ui
