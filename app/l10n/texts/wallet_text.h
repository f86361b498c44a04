#pragma once

// The names and hints of wallet settings and the lines of the wallet
// screens: networks, receive splits, wallet kinds, derivation schemes and
// paths, shared-address scans and transaction outputs.

#include <optional>
#include <string>
#include <string_view>

#include "app/l10n/catalogue.h"
#include "app/models/wallet_policy.h"
#include "app/services/address_scan.h"
#include "app/services/derivation_explorer.h"
#include "app/services/import_key_derivation.h"
#include "app/services/transaction_detail_info.h"

namespace qm::l10n {

class Formats;

// "Mainnet", "Regtest", else "Testnet".
std::string networkText(const Catalogue& l10n, std::optional<std::string_view> network);
// The split's name, or with `hint` its explanation naming the minimum part
// (1,000 satoshis in the sats unit of `formats`).
std::string receiveSplitText(const Catalogue& l10n, const Formats& formats, app::ReceiveSplit split, bool hint = false);
std::string walletKindText(const Catalogue& l10n, app::WalletKind kind, bool hint = false);
std::string schemeText(const Catalogue& l10n, app::MnemonicDerivationScheme scheme, bool hint = false);
std::string derivationPathLabel(const Catalogue& l10n, const app::DerivationPathCandidate& path);
std::string derivationPathHint(const Catalogue& l10n, const app::DerivationPathCandidate& path, bool fromSeed);
// The shared-address banner's line; a found amount through Amounts::format.
std::string addressScanText(const Catalogue& l10n, const Formats& formats, const app::AddressScanOutcome& outcome);
// "OP_RETURN", a time-locked output, else the output's type word.
std::string outputTypeText(const Catalogue& l10n, const app::TxOutput& output);

}  // namespace qm::l10n
