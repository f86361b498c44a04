#pragma once

// `OpenedBackupFacts`: what the backup step shows of an opened backup, read
// from it once when it opens (each read of an `OpenedBackup` goes to its
// files again), and the texts of that step built from them in the language
// shown. Plain data; no Qt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/wallet_restore_service.h"
#include "platform/log/datetime.h"

namespace qm::ui {

struct OpenedBackupFacts {
  // The manifest's "timestamp"; none when it does not read as a date.
  std::optional<DateTime> made;
  std::int64_t payments = 0;
  std::int64_t contacts = 0;
  std::int64_t ledgerEntries = 0;
  // The wallets with their keys, in the backup's order, and the names of
  // those without ("Wallet" for a nameless one), in the metadata's order.
  std::vector<std::string> walletsWithKeys;
  std::vector<std::string> walletsWithoutKeys;
  // The manifest's "network", when it names one.
  std::optional<std::string> network;
  // False for the older, unsealed form (it opens without the phrase).
  bool sealed = true;
  // The profile of the identity in the backup, when it holds one.
  std::optional<app::BackupProfile> profile;

  // Reads the facts; the failures of the backup's readers pass on.
  static OpenedBackupFacts of(const app::OpenedBackup& backup, std::string_view publicKey);
};

// "Made {date}": the timestamp in local time, as a date and time.
std::string backupMadeText(const l10n::Catalogue& l10n, const l10n::Formats& formats, const OpenedBackupFacts& facts);
// The payments, the contacts and (only above 0) the ledger entries, joined
// by " · ".
std::string backupCountsText(const l10n::Catalogue& l10n, const OpenedBackupFacts& facts);
// Whether the backup names a network other than `appNetwork`.
bool isOtherNetwork(const OpenedBackupFacts& facts, std::string_view appNetwork);
// The other-network notice, with both networks' words.
std::string otherNetworkText(const l10n::Catalogue& l10n, const OpenedBackupFacts& facts, std::string_view appNetwork);

}  // namespace qm::ui
