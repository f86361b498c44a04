#pragma once

// What the database service runs on an identity database it has just opened
// afresh (never on one it reuses or adopts): the recovery ledger's backfill,
// which adds the ledger entries that stored payments lack. It completes with
// the number of entries it added; the service only logs its failure, and the
// identity database stays open either way.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/async/future.h"

namespace qm::db {
class Database;
}

namespace qm::app {

using IdentityBackfill = std::function<Future<std::int64_t>(std::shared_ptr<db::Database>)>;

// The backfill the application runs on a fresh identity database.
IdentityBackfill defaultIdentityBackfill();

}  // namespace qm::app
