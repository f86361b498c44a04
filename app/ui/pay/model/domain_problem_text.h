#pragma once

// The sentence that says why a web site does not vouch for a payee: the pay
// link screen's refused notice and the web site link screen both show it.

#include <string>
#include <string_view>

#include "app/l10n/catalogue.h"
#include "app/services/payee_domain.h"

namespace qm::ui {

// The text of `problem` for `domain`; `network` is the link's network word
// ("mainnet", "testnet" or "regtest"), used only by `otherNetwork`.
std::string domainProblemText(const l10n::Catalogue& words, app::DomainProblem problem, std::string_view domain,
                              std::string_view network);

}  // namespace qm::ui
