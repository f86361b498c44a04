#pragma once

// The lines of the header sync, of a read model behind its journal, of a
// restore's result and of a wallet backup's progress.

#include <string>

#include "app/l10n/catalogue.h"
#include "app/services/header_sync_facts.h"
#include "app/services/read_model_lag.h"
#include "app/services/restore_report.h"
#include "app/services/startup/startup_step.h"
#include "app/services/wallet_backup_service.h"

namespace qm::l10n {

class Formats;

// Where a status is shown: a line of its own, or the sidebar's footer,
// whose one short line has words of its own where the others run long.
enum class StatusPlace { line, footer };

// "Synced", or where headers come from with the progress floored to whole
// percent (0.999 reads 99 %, never 100 %), in the words of `place`.
std::string headerStatusText(const Catalogue& l10n, const app::HeaderSyncFacts& status,
                             StatusPlace place = StatusPlace::line);
// The chain panel's line: the service download, the lack of peers or of a
// tip, "Block … · … peers" once synced, else the heights, the blocks to go
// (never below 0) and the peers, with the time left through `formats`.
std::string headerDetailText(const Catalogue& l10n, const Formats& formats, const app::HeaderSyncFacts& status);
// The notice that the balances shown are behind the wallet's records, with
// the kind of the change that could not be applied (isolated left to right;
// "—" when the worker named none).
std::string readModelBehindText(const Formats& formats, const app::ReadModelLag& lag);
// "Back: …." with the profile, the wallets (when any), the payments, the
// contacts and the sends to deliver (when any), joined by the list separator.
std::string restoreBackText(const Catalogue& l10n, const app::RestoreReport& report);
std::string backupStepText(const Catalogue& l10n, app::BackupStep step);
// The start-up screen's line for the stage start-up has reached.
std::string startupStepText(const Catalogue& l10n, app::StartupStep step);

}  // namespace qm::l10n
