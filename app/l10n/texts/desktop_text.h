#pragma once

// The desktop panes' amounts and wallet type labels.

#include <string>
#include <string_view>

#include "app/l10n/catalogue.h"
#include "platform/value/bigint.h"

namespace qm::l10n {

class Formats;

// The absolute amount in sats with its unit.
std::string desktopSats(const Formats& formats, const BigInt& amount);
// "HD", "Single key", "Watch-only" for "hd", "wif", "watch"/"xpub"; any
// other type text as it is.
std::string desktopWalletTypeText(const Catalogue& l10n, std::string_view type);

}  // namespace qm::l10n
