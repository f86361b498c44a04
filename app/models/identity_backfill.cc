/*
 * Wraps the recovery ledger's backfill as a callable that hands the shared database handle on to
 * it.
 */
#include "app/models/identity_backfill.h"

#include "app/models/recovery_ledger.h"
#include "platform/db/database.h"

namespace qm::app {

IdentityBackfill defaultIdentityBackfill() {
  return [](std::shared_ptr<db::Database> identityDb) -> Future<std::int64_t> {
    return RecoveryLedger::backfill(std::move(identityDb));
  };
}

}  // namespace qm::app
