#pragma once

// `RestoreReport`: what a restore from a backup brought into this device, for
// the restore summary, a notification and the start-up's decision to replay
// the recovery ledger. Both restore operations fill the same report; a new one
// has every count 0, `profile` false, empty lists and no error.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/app_error.h"

namespace qm::app {

// A backup wallet left out because one of its rows could not be restored.
// Nothing of it was written (no rows, no journal, no keys), so a later
// restore of the mended backup restores it whole.
struct RestoreWalletFailure {
  std::string name;
  std::string walletId;
  // Where the failure lies: "row 4 of bitcoin_utxos.json" (rows counted
  // from 1), or "rows 201 to 400 of ..." when a write of several failed.
  std::string row;
  // The reader's or the database's failure.
  std::string reason;
  bool operator==(const RestoreWalletFailure&) const = default;
};

struct RestoreReport {
  // Contacts added.
  std::int64_t contacts = 0;
  // Received-payment rows added.
  std::int64_t payments = 0;
  // Recovery-ledger entries added (shown to the user as payment keys).
  std::int64_t ledgerEntries = 0;
  // Rows of payments sent (offline and peer to peer) added whose status is
  // "built" or "broadcast": payments still to be delivered.
  std::int64_t sendsToDeliver = 0;
  // At least one profile row was written.
  bool profile = false;
  // Names of the wallets restored with their keys, in backup order.
  std::vector<std::string> wallets;
  // Names of backup wallets skipped because this device has them, by id or
  // by key.
  std::vector<std::string> walletsAlreadyHere;
  // Names of backup wallets refused because their id is not a wallet id this
  // application makes (a UUID): such an id would become part of keychain
  // entry names. Nothing of them is written.
  std::vector<std::string> walletsRefused;
  // Backup wallets not restored because a row of theirs failed, in backup
  // order. The first of them also sets `error` (backupDamaged) when no error
  // was set before.
  std::vector<RestoreWalletFailure> walletsFailed;
  // Why the restore did not run, or failed.
  std::optional<AppError> error;
};

}  // namespace qm::app
