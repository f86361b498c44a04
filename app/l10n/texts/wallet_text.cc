#include "app/l10n/texts/wallet_text.h"

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/formats.h"
#include "app/services/amounts.h"
#include "platform/bitcoin/chain_rules.h"

namespace qm::l10n {

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string networkText(const Catalogue& catalogue, std::optional<std::string_view> network) {
  const AppLocalizations l10n(catalogue);
  if (bsv::NetworkName::isMainnet(network)) return l10n.networkMainnet();
  if (bsv::NetworkName::isRegtest(network)) return l10n.networkRegtest();
  return l10n.networkTestnet();
}

std::string receiveSplitText(const Catalogue& catalogue, const Formats& formats, app::ReceiveSplit split, bool hint) {
  const AppLocalizations l10n(catalogue);
  const auto minimum = [&] { return app::Amounts::withUnit(formats, 1'000, app::AmountUnit::sats); };
  std::int64_t parts = 0;
  switch (split) {
    case app::ReceiveSplit::off:
      return hint ? l10n.receiveSplitOffHint() : l10n.receiveSplitOff();
    case app::ReceiveSplit::automatic:
      return hint ? l10n.receiveSplitAutomaticHint(minimum()) : l10n.receiveSplitAutomatic();
    case app::ReceiveSplit::two: parts = 2; break;
    case app::ReceiveSplit::three: parts = 3; break;
    case app::ReceiveSplit::four: parts = 4; break;
    case app::ReceiveSplit::five: parts = 5; break;
  }
  return hint ? l10n.receiveSplitPartsHint(parts, minimum()) : l10n.receiveSplitParts(parts);
}

std::string walletKindText(const Catalogue& catalogue, app::WalletKind kind, bool hint) {
  const AppLocalizations l10n(catalogue);
  if (kind == app::WalletKind::agent) return hint ? l10n.walletKindAgentHint() : l10n.walletKindAgent();
  return hint ? l10n.walletKindEverydayHint() : l10n.walletKindEveryday();
}

std::string schemeText(const Catalogue& catalogue, app::MnemonicDerivationScheme scheme, bool hint) {
  const AppLocalizations l10n(catalogue);
  switch (scheme) {
    case app::MnemonicDerivationScheme::native: return hint ? l10n.schemeNativeHint() : l10n.schemeNative();
    case app::MnemonicDerivationScheme::bip44Bsv: return hint ? l10n.schemeBip44BsvHint() : l10n.derivationBip44Bsv();
    case app::MnemonicDerivationScheme::bip44Btc: return hint ? l10n.schemeBip44BtcHint() : l10n.derivationBip44Btc();
    case app::MnemonicDerivationScheme::custom: break;
  }
  return hint ? l10n.schemeCustomHint() : l10n.schemeCustom();
}

std::string derivationPathLabel(const Catalogue& catalogue, const app::DerivationPathCandidate& path) {
  const AppLocalizations l10n(catalogue);
  if (!path.known) return l10n.derivationCustom(derivationPathArgument(isRightToLeft(catalogue), path.path));
  switch (*path.known) {
    case app::KnownPath::master: return l10n.derivationMaster();
    case app::KnownPath::bip44Bsv: return l10n.derivationBip44Bsv();
    case app::KnownPath::bip44Btc: return l10n.derivationBip44Btc();
    case app::KnownPath::bip44Bch: return l10n.derivationBip44Bch();
    case app::KnownPath::bip44BsvAccount1: return l10n.derivationBip44BsvAccount1();
  }
  return l10n.derivationCustom(derivationPathArgument(isRightToLeft(catalogue), path.path));
}

std::string derivationPathHint(const Catalogue& catalogue, const app::DerivationPathCandidate& path, bool fromSeed) {
  const AppLocalizations l10n(catalogue);
  if (path.known) {
    switch (*path.known) {
      case app::KnownPath::master: return l10n.derivationMasterHint();
      case app::KnownPath::bip44Bsv: return l10n.derivationBip44BsvHint();
      case app::KnownPath::bip44Btc: return l10n.derivationBip44BtcHint();
      case app::KnownPath::bip44Bch: return l10n.derivationBip44BchHint();
      case app::KnownPath::bip44BsvAccount1: return l10n.derivationBip44BsvAccount1Hint();
    }
  }
  return fromSeed ? l10n.derivationCustomFromSeed() : l10n.derivationCustomFromWallet();
}

std::string addressScanText(const Catalogue& catalogue, const Formats& formats, const app::AddressScanOutcome& outcome) {
  const AppLocalizations l10n(catalogue);
  switch (outcome.result()) {
    case app::AddressScanResult::failed:
      return errorSentence(catalogue, outcome.error ? *outcome.error : app::AppError(app::ErrorCode::unknown),
                           l10n.addressScanFailed());
    case app::AddressScanResult::incomplete: return l10n.addressScanIncomplete();
    case app::AddressScanResult::found:
      return l10n.addressScanFound(app::Amounts::format(formats, outcome.receivedSats().tryToInt64().value_or(INT64_MAX)));
    case app::AddressScanResult::onTheWay: return l10n.addressScanOnTheWay();
    case app::AddressScanResult::nothing: break;
  }
  return l10n.addressScanNothing();
}

std::string outputTypeText(const Catalogue& catalogue, const app::TxOutput& output) {
  const AppLocalizations l10n(catalogue);
  if (output.isOpReturn()) return "OP_RETURN";
  if (const auto height = output.lockHeight()) {
    return output.isOwn ? l10n.outputToWalletLocked(*height) : l10n.outputToOtherLocked(*height);
  }
  const std::string type = lowered(output.scriptType);
  std::string word;
  if (type == "p2ms") {
    const auto multisig = output.multisig();
    word = multisig ? l10n.outputMultisig(multisig->first, multisig->second) : l10n.outputMultisigPlain();
  } else if (type == "p2pkh" || type == "p2pk" || type == "p2sh") {
    word = type;
    for (char& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  } else {
    word = output.scriptType;
  }
  return output.isOwn ? l10n.outputToWallet(word) : l10n.outputToOther(word);
}

}  // namespace qm::l10n
