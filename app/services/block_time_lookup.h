#pragma once

// `BlockTimeLookup`: the times of stored blocks by height, for transaction
// lists that show when a transaction was mined. The start-up gives the
// program's lookup (which moves large batches off the user-interface loop);
// `DatabaseBlockTimeLookup` reads the given database instance directly.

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

}  // namespace qm::app
