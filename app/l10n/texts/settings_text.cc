/*
 * Chooses catalogue wording for legal documents and mailbox types.
 */
#include "app/l10n/texts/settings_text.h"

#include "app/l10n/app_localizations.h"

namespace qm::l10n {

std::string legalDocumentTitle(const Catalogue& catalogue, app::LegalDocumentKind kind) {
  const AppLocalizations l10n(catalogue);
  // Any kind but `privacyPolicy` reads as the terms of use, so a third kind would need its own
  // branch.
  return kind == app::LegalDocumentKind::privacyPolicy ? l10n.legalPrivacyPolicy() : l10n.legalTermsOfUse();
}

std::string mailboxTypeText(const Catalogue& catalogue, std::string_view type) {
  const AppLocalizations l10n(catalogue);
  if (type == "private") return l10n.mailboxTypePrivate();
  if (type == "shared") return l10n.mailboxTypeShared();
  if (type == "public") return l10n.mailboxTypePublic();
  if (type == "claim") return l10n.mailboxTypeClaim();
  // Matching is exact: "Public" or an empty type ends here.
  return l10n.mailboxTypeUnknown();
}

}  // namespace qm::l10n
