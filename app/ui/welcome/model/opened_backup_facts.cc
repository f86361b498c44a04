#include "app/ui/welcome/model/opened_backup_facts.h"

#include <algorithm>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/wallet_text.h"
#include "platform/bitcoin/chain_rules.h"

namespace qm::ui {

namespace {
const std::string kNamelessWallet = "Wallet";
}  // namespace

OpenedBackupFacts OpenedBackupFacts::of(const app::OpenedBackup& backup, std::string_view publicKey) {
  OpenedBackupFacts facts;
  if (const Value* timestamp = backup.manifest().get("timestamp"); timestamp != nullptr && timestamp->isText()) {
    facts.made = DateTime::tryParse(timestamp->asText());
  }
  facts.payments = backup.payments();
  facts.contacts = backup.contacts();
  facts.ledgerEntries = backup.ledgerEntries();
  facts.walletsWithoutKeys = backup.walletsWithoutKeys();
  for (app::BackupWallet& wallet : backup.wallets()) {
    // The keyless list names a nameless wallet "Wallet"; compare in that
    // form, so a nameless keyless wallet is not listed twice.
    const std::string& shown = wallet.name.empty() ? kNamelessWallet : wallet.name;
    const bool keyless = std::find(facts.walletsWithoutKeys.begin(), facts.walletsWithoutKeys.end(), shown) !=
                         facts.walletsWithoutKeys.end();
    if (!keyless) facts.walletsWithKeys.push_back(wallet.name.empty() ? kNamelessWallet : std::move(wallet.name));
  }
  facts.network = backup.network();
  facts.sealed = backup.sealed();
  facts.profile = backup.profileOf(publicKey);
  return facts;
}

std::string backupMadeText(const l10n::Catalogue& catalogue, const l10n::Formats& formats,
                           const OpenedBackupFacts& facts) {
  const l10n::AppLocalizations l10n(catalogue);
  return l10n.welcomeBackupMade(facts.made ? formats.dateTime(facts.made->toLocal()) : std::string());
}

std::string backupCountsText(const l10n::Catalogue& catalogue, const OpenedBackupFacts& facts) {
  const l10n::AppLocalizations l10n(catalogue);
  std::string line = l10n.welcomeBackupPayments(facts.payments) + " · " + l10n.welcomeBackupContacts(facts.contacts);
  if (facts.ledgerEntries > 0) line += " · " + l10n.welcomeBackupLedger(facts.ledgerEntries);
  return line;
}

bool isOtherNetwork(const OpenedBackupFacts& facts, std::string_view appNetwork) {
  // Names are compared in their canonical forms: a backup says "main" where
  // another part of the program says "mainnet".
  return facts.network.has_value() &&
         bsv::NetworkName::canonical(*facts.network) != bsv::NetworkName::canonical(appNetwork);
}

std::string otherNetworkText(const l10n::Catalogue& catalogue, const OpenedBackupFacts& facts,
                             std::string_view appNetwork) {
  const l10n::AppLocalizations l10n(catalogue);
  return l10n.welcomeOtherNetwork(l10n::networkText(catalogue, facts.network), l10n::networkText(catalogue, appNetwork));
}

}  // namespace qm::ui
