/*
 * Reads the timestamps of stored block headers by height, either directly on the caller's database
 * or, for a large batch, in a worker thread that opens the database itself. Both ways end in
 * lookUpBlockTimes, so they choose headers by the same rule. A height without a usable header is
 * missing from the result and is no error.
 */
#include "app/services/block_time_lookup.h"

#include <pthread.h>

#include <string>
#include <utility>

#include "platform/db/database.h"
#include "platform/worker/one_shot_worker.h"
#include "wallet/storage/block_header_entity.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::app {

using db::DbValue;

std::map<std::int64_t, std::int64_t> lookUpBlockTimes(db::Database& database, const std::vector<std::int64_t>& heights) {
  std::map<std::int64_t, std::int64_t> found;
  auto headers = wallet::blockHeaderEntitys(database);
  for (std::int64_t height : heights) {
    // A height asked twice is read once if it was found: {5, 5, 9} with only 5 stored gives one
    // entry after two queries.
    if (found.contains(height)) continue;
    // The values pair up with the height and the orphan flag, so the false is what leaves orphaned
    // headers out.
    std::vector<DbValue> stamps = headers.where("height", db::WhereClause::equalTo({DbValue(height), DbValue(false)}))
                                      .limit(1)
                                      .findProperty("timestamp");
    if (!stamps.empty() && !stamps.front().isNull()) found.emplace(height, stamps.front().asInt());
  }
  return found;
}

Future<std::map<std::int64_t, std::int64_t>> DatabaseBlockTimeLookup::timestamps(
    std::shared_ptr<db::Database> database, std::vector<std::int64_t> heights) {
  std::map<std::int64_t, std::int64_t> found;
  if (heights.empty()) return makeReadyFuture(std::move(found));
  // A failed read is handed over in the future and not thrown from the call, so the caller meets
  // it where it awaits the result, as with the worker.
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
  // 24 heights are read here, 25 go to the worker.
  if (heights.size() < kWorkerThreshold) return DatabaseBlockTimeLookup().timestamps(std::move(database), std::move(heights));
  // The worker gets copies of the directory and name, not the caller's instance.
  return runOneShotWorker(&lookUpInWorker, database->directory(), database->name(), std::move(heights));
}

}  // namespace qm::app
