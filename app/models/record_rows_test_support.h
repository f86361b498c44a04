#pragma once

// Test rig of the identity-database records: a temporary folder with one
// database opened with the given collections, a virtual loop to run writes
// on, the time-zone guard of the date tests, and reopening with other
// collections (to read rows that an older build wrote).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "wallet/model/model_test_support.h"

namespace qm::app::testing {

// The time zones that date tests run under, and their guard: the wallet
// tests' own.
using wallet::testing::kZones;
using wallet::testing::TzGuard;

class RecordDb {
 public:
  explicit RecordDb(std::vector<db::CollectionSchema> schemas)
      : loop_(EventLoop::createVirtual()), db_(db::Database::open({dir_.path(), "identity_test", std::move(schemas)})) {}

  db::Database& db() { return *db_; }
  const std::shared_ptr<db::Database>& instance() { return db_; }
  EventLoop& loop() { return *loop_; }

  template <class T>
  T run(const Future<T>& f) {
    return loop_->runUntilComplete(f);
  }

  // Closes the instance and opens it again with `schemas`, as a restart with
  // a newer (or older) build does.
  void reopen(std::vector<db::CollectionSchema> schemas) {
    db_->close();
    db_ = db::Database::open({dir_.path(), "identity_test", std::move(schemas)});
  }

 private:
  db::testing::TempDir dir_;
  std::unique_ptr<EventLoop> loop_;
  std::shared_ptr<db::Database> db_;
};

}  // namespace qm::app::testing
