#include "app/services/block_time_lookup.h"

#include <pthread.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "platform/db/database.h"
#include "platform/worker/one_shot_worker.h"
#include "wallet/storage/block_header_entity.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::app {

using db::DbValue;

namespace {

// Heights asked per query. Each query holds this many equality clauses on
// the height index, the last height repeated to fill a short batch, so that
// every batch runs the one statement the connection keeps prepared; well
// below SQLite's limits on expression depth and bound parameters.
constexpr std::size_t kHeightsPerQuery = 50;

}  // namespace

std::map<std::int64_t, std::int64_t> lookUpBlockTimes(db::Database& database, const std::vector<std::int64_t>& heights) {
  std::map<std::int64_t, std::int64_t> found;
  auto headers = wallet::blockHeaderEntitys(database);
  for (std::size_t first = 0; first < heights.size(); first += kHeightsPerQuery) {
    const std::size_t end = std::min(heights.size(), first + kHeightsPerQuery);
    auto query = headers.query();
    for (std::size_t i = 0; i < kHeightsPerQuery; ++i) {
      const std::int64_t height = heights[std::min(first + i, end - 1)];
      db::WhereClause clause = db::WhereClause::equalTo({DbValue(height), DbValue(false)});
      if (i == 0) {
        query.where("height", std::move(clause));
      } else {
        query.orWhere(std::move(clause));
      }
    }
    // Rows come in index order (height, then id): the first row of each
    // height is the one a look-up of that height alone with a limit of one
    // gives, and its timestamp decides, as there.
    std::optional<std::int64_t> previous;
    query.forEachRow({"height", "timestamp"}, [&](const db::RowView& row) {
      const std::int64_t height = row.integer(0);
      if (previous == height) return;
      previous = height;
      const DbValue stamp = row.value(1);
      if (!stamp.isNull()) found.emplace(height, stamp.asInt());
    });
  }
  return found;
}

Future<std::map<std::int64_t, std::int64_t>> DatabaseBlockTimeLookup::timestamps(
    std::shared_ptr<db::Database> database, std::vector<std::int64_t> heights) {
  std::map<std::int64_t, std::int64_t> found;
  if (heights.empty()) return makeReadyFuture(std::move(found));
  try {
    found = lookUpBlockTimes(*database, heights);
  } catch (...) {
    return makeFailedFuture<std::map<std::int64_t, std::int64_t>>(std::current_exception());
  }
  return makeReadyFuture(std::move(found));
}

namespace {

// Runs on the worker's own thread: a second opening of the same file.
std::map<std::int64_t, std::int64_t> lookUpInWorker(std::string directory, std::string name,
                                                    std::vector<std::int64_t> heights) {
  pthread_setname_np(pthread_self(), "block-time-lookup");
  std::shared_ptr<db::Database> database =
      db::Database::open({directory, name, wallet::VadUzoredSchemas::allSchemas()});
  std::map<std::int64_t, std::int64_t> found;
  try {
    found = lookUpBlockTimes(*database, heights);
  } catch (...) {
    database->close();
    throw;
  }
  database->close();
  return found;
}

}  // namespace

Future<std::map<std::int64_t, std::int64_t>> WorkerBlockTimeLookup::timestamps(std::shared_ptr<db::Database> database,
                                                                               std::vector<std::int64_t> heights) {
  if (heights.size() < kWorkerThreshold) return DatabaseBlockTimeLookup().timestamps(std::move(database), std::move(heights));
  return runOneShotWorker(&lookUpInWorker, database->directory(), database->name(), std::move(heights));
}

}  // namespace qm::app
