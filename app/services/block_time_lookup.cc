#include "app/services/block_time_lookup.h"

#include "platform/db/database.h"
#include "wallet/storage/block_header_entity.h"

namespace qm::app {

using db::DbValue;

Future<std::map<std::int64_t, std::int64_t>> DatabaseBlockTimeLookup::timestamps(
    std::shared_ptr<db::Database> database, std::vector<std::int64_t> heights) {
  std::map<std::int64_t, std::int64_t> found;
  if (heights.empty()) return makeReadyFuture(std::move(found));
  try {
    auto headers = wallet::blockHeaderEntitys(*database);
    for (std::int64_t height : heights) {
      if (found.contains(height)) continue;
      std::vector<DbValue> stamps =
          headers.where("height", db::WhereClause::equalTo({DbValue(height), DbValue(false)}))
              .limit(1)
              .findProperty("timestamp");
      if (!stamps.empty() && !stamps.front().isNull()) found.emplace(height, stamps.front().asInt());
    }
  } catch (...) {
    return makeFailedFuture<std::map<std::int64_t, std::int64_t>>(std::current_exception());
  }
  return makeReadyFuture(std::move(found));
}

}  // namespace qm::app
