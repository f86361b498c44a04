/*
 * Builds the texts and rows for choosing how to import a wallet, and runs that choice through to
 * the screen it opens. An ImportOptionScreens holds one opener per option, and both the sheet's
 * rows and the later launch look it up through the same function, so an option without an opener
 * is neither listed nor launched. The network banner and confirmation texts are built separately,
 * from their arguments and the catalogue alone.
 */
#include "app/ui/wallet/model/import_options_model.h"

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/l10n/texts/wallet_text.h"
#include "platform/bitcoin/chain_rules.h"

namespace qm::ui {

// Returns a reference into this object, so it must not outlive it. The mnemonic opener is also the
// result for a value outside the enumerators.
const OpenImportOption& ImportOptionScreens::of(ImportOption option) const {
  switch (option) {
    case ImportOption::create: return create;
    case ImportOption::xpriv: return xpriv;
    case ImportOption::wif: return wif;
    case ImportOption::mnemonic: break;
  }
  return mnemonic;
}

ImportOptionsSheetTexts importOptionsSheet(const l10n::Catalogue& catalogue, const ImportOptionScreens& screens) {
  const l10n::AppLocalizations t(catalogue);
  ImportOptionsSheetTexts sheet;
  sheet.title = t.importOptionsTitle();
  sheet.subtitle = t.importOptionsSubtitle();
  const ImportOptionRow all[] = {
      {ImportOption::create, "add", t.importOptionsCreate(), t.importOptionsCreateHint()},
      {ImportOption::xpriv, "account-tree", t.importOptionsXpriv(), t.importOptionsXprivHint()},
      {ImportOption::wif, "key", t.importOptionsWif(), t.importOptionsWifHint()},
      {ImportOption::mnemonic, "notes", t.importOptionsMnemonic(), t.importOptionsMnemonicHint()},
  };
  for (const ImportOptionRow& row : all) {
    // An empty opener drops its row: with only create and wif set, the sheet lists those two, in
    // table order. With none set, rows stays empty.
    if (screens.of(row.option)) sheet.rows.push_back(row);
  }
  return sheet;
}

// The by-value parameters live in the coroutine frame across both waits, but the navigator is held
// by reference and must outlive the whole flow.
Future<void> runImportOptions(Navigator& navigator, ImportOptionScreens screens, ImportOptionsSheetTexts sheet,
                              ShowImportOptions show, std::function<void()> onDone) {
  Navigator* pane = &navigator;
  Future<std::optional<ImportOption>> shown = show(std::move(sheet));
  const std::optional<ImportOption> chosen = co_await shown;
  // Dismissing the sheet without a choice ends the flow here, so onDone does not run.
  if (!chosen) co_return;
  const OpenImportOption open = screens.of(*chosen);
  if (!open) co_return;
  Future<bool> closed = open(*pane);
  const bool created = co_await closed;
  // An opened screen that finishes with false also skips onDone, and an empty onDone is allowed.
  if (created && onDone) onDone();
}

ImportNetworkBannerLook importNetworkBanner(const l10n::Catalogue& catalogue, std::string_view networkType,
                                            std::string_view detail, app::NetworkBannerAction action,
                                            bool canChooseNetwork) {
  ImportNetworkBannerLook look;
  look.mainnet = bsv::NetworkName::isMainnet(networkType);
  look.title = l10n::networkBannerTitle(catalogue, action, networkType);
  look.body = std::string(detail);
  if (canChooseNetwork) {
    // The settings hint is joined after the detail through the catalogue.
    look.body = l10n::twoSentences(catalogue, look.body, l10n::AppLocalizations(catalogue).importNetworkSetInSettings());
  }
  return look;
}

ImportConfirmationTexts importConfirmationTexts(const l10n::Catalogue& catalogue, const ImportConfirmation& question) {
  const l10n::AppLocalizations t(catalogue);
  ImportConfirmationTexts texts;
  texts.title = t.importNetworkConfirmTitle();
  texts.rows.emplace_back(t.importNetworkConfirmWallet(), question.walletName);
  texts.rows.emplace_back(t.importNetworkConfirmNetwork(), l10n::networkText(catalogue, question.networkName));
  // Caller-supplied details follow the wallet and network rows, in their given order.
  for (const auto& detail : question.details) texts.rows.push_back(detail);
  texts.addressLabel = question.addressLabel;
  texts.address = question.address;
  // A single key has no derivation scheme to check.
  texts.check = question.singleKey ? t.importNetworkConfirmCheckKey() : t.importNetworkConfirmCheck();
  texts.back = t.commonBack();
  texts.start = t.importNetworkConfirmStart();
  return texts;
}

}  // namespace qm::ui
