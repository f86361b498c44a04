#pragma once

// The legal and mailbox settings' words.

#include <string>
#include <string_view>

#include "app/l10n/catalogue.h"
#include "wallet/model/enum.h"

namespace qm::app {

QM_ENUM(LegalDocumentKind, privacyPolicy, termsOfUse)

}  // namespace qm::app

namespace qm::l10n {

std::string legalDocumentTitle(const Catalogue& l10n, app::LegalDocumentKind kind);
// "private", "shared", "public", "claim" compared exactly; anything else
// reads "unknown".
std::string mailboxTypeText(const Catalogue& l10n, std::string_view type);

}  // namespace qm::l10n
