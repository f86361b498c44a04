/*
 * Turns wallet amounts and type codes into labels.
 */
#include "app/l10n/texts/desktop_text.h"

#include <cstdint>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/services/amounts.h"

namespace qm::l10n {

std::string desktopSats(const Formats& formats, const BigInt& amount) {
  // An amount beyond 64 bits, even a negative one, shows as INT64_MAX.
  std::int64_t sats = amount.tryToInt64().value_or(INT64_MAX);
  // INT64_MIN has no positive counterpart, so negating it would overflow; it becomes INT64_MAX,
  // while -5 becomes 5.
  if (sats < 0) sats = sats == INT64_MIN ? INT64_MAX : -sats;
  return app::Amounts::withUnit(formats, sats, app::AmountUnit::sats);
}

std::string desktopWalletTypeText(const Catalogue& catalogue, std::string_view type) {
  const AppLocalizations l10n(catalogue);
  if (type == "hd") return l10n.desktopWalletTypeHd();
  if (type == "wif") return l10n.desktopWalletTypeSingleKey();
  if (type == "watch" || type == "xpub") return l10n.desktopWalletTypeWatchOnly();
  return std::string(type);
}

}  // namespace qm::l10n
