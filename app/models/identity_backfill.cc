#include "app/models/identity_backfill.h"

#include "platform/db/database.h"

namespace qm::app {

IdentityBackfill defaultIdentityBackfill() {
  return [](std::shared_ptr<db::Database> identityDb) -> Future<std::int64_t> {
    // [rec62] RecoveryLedger::backfill(identityDb)
    (void)identityDb;
    return makeReadyFuture(std::int64_t{0});
  };
}

}  // namespace qm::app
