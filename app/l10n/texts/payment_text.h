#pragma once

// The payment-key and cannot-pay screens' warnings about networks.

#include <optional>
#include <string>
#include <string_view>

#include "app/l10n/catalogue.h"

namespace qm::l10n {

std::string bareKeyRefusalText(const Catalogue& l10n);
// The caution for a key without a network, naming ours ("mainnet",
// "regtest" or "testnet").
std::string bareKeyCautionText(const Catalogue& l10n, std::optional<std::string_view> network);
// A code's or a payment key's network differs from ours: their word, ours.
std::string networkMismatchText(const Catalogue& l10n, std::string_view theirs, std::string_view ours, bool isCode);

}  // namespace qm::l10n
