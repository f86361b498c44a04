#pragma once

// The name the catalogue's texts give the block explorer the program asks
// ({EXPLORER}): the explorer's own name for the host it is known by, else
// the host as the build names it, so that a text never names an explorer
// the program does not ask.

#include <string>
#include <string_view>

namespace qm::l10n {

// "WhatsOnChain" when the host name of `host` (scheme and host, as
// QM_BLOCK_EXPLORER_HOST holds it) is api.whatsonchain.com, in any case and
// with any port; else the host and its port as written, without the scheme,
// any path and any user name or password before an "@", which no text may
// show. Never throws.
std::string explorerName(std::string_view host);

}  // namespace qm::l10n
