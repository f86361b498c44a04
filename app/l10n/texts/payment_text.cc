/*
 * Puts network names into the catalogue's warnings about payment keys and codes.
 */
#include "app/l10n/texts/payment_text.h"

#include "app/l10n/app_localizations.h"
#include "app/services/payment_key_text.h"

namespace qm::l10n {

std::string bareKeyRefusalText(const Catalogue& l10n) { return AppLocalizations(l10n).paymentKeyBareRefusal(); }

std::string bareKeyCautionText(const Catalogue& l10n, std::optional<std::string_view> network) {
  // A missing network is passed on as well, so `networkName` settles the word shown.
  return AppLocalizations(l10n).paymentKeyBareCaution(app::PaymentKeyText::networkName(network));
}

std::string networkMismatchText(const Catalogue& catalogue, std::string_view theirs, std::string_view ours, bool isCode) {
  const AppLocalizations l10n(catalogue);
  // Both sentences take their network first and ours second; swapped, the warning would say the
  // reverse.
  return isCode ? l10n.paymentCodeOtherNetwork(theirs, ours) : l10n.paymentKeyOtherNetwork(theirs, ours);
}

}  // namespace qm::l10n
