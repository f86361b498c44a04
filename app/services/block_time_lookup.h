#pragma once

// `BlockTimeLookup`: the times of stored blocks by height, for transaction
// lists that show when a transaction was mined. The start-up gives the
// program's lookup, `WorkerBlockTimeLookup`, which moves large batches off
// the user-interface loop; `DatabaseBlockTimeLookup` reads the given
// database instance directly.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/async/future.h"

namespace qm::db {
class Database;
}

namespace qm::app {

class BlockTimeLookup {
 public:
  virtual ~BlockTimeLookup() = default;
  // Per asked height that has a stored header not marked orphaned, the
  // timestamp (seconds since 1970, UTC) of the first such header; heights
  // without one are left out. An empty list gives an empty map at once.
  virtual Future<std::map<std::int64_t, std::int64_t>> timestamps(std::shared_ptr<db::Database> database,
                                                                  std::vector<std::int64_t> heights) = 0;
};

// Reads the headers on the instance it is given, on the calling loop.
class DatabaseBlockTimeLookup : public BlockTimeLookup {
 public:
  Future<std::map<std::int64_t, std::int64_t>> timestamps(std::shared_ptr<db::Database> database,
                                                          std::vector<std::int64_t> heights) override;
};

// Fewer than 25 heights are read on the calling loop, as
// DatabaseBlockTimeLookup does. 25 or more are read in a short-lived worker
// thread named "block-time-lookup", which opens the same database file (same
// directory and name) a second time with every schema of the wallet
// library, reads, and closes it again, also when the read fails; its failure
// reaches the caller. The worker shares nothing with the caller but the
// file.
class WorkerBlockTimeLookup : public BlockTimeLookup {
 public:
  static constexpr std::size_t kWorkerThreshold = 25;
  Future<std::map<std::int64_t, std::int64_t>> timestamps(std::shared_ptr<db::Database> database,
                                                          std::vector<std::int64_t> heights) override;
};

// The lookup itself, on `database` (which must carry the block header
// collection): per height in the order given, the timestamp of the first
// header row of that height not marked orphaned.
std::map<std::int64_t, std::int64_t> lookUpBlockTimes(db::Database& database, const std::vector<std::int64_t>& heights);

}  // namespace qm::app
