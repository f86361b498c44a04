#pragma once

// Test rig of the application databases: a temporary folder, a virtual loop,
// a time zone set for the life of a guard, and opening one database of a
// schema list in the folder.

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "testing/tz_guard.h"

namespace qm::app::testing {

using AppTzGuard = qm::testing::TzGuard;

// Two zones on either side of UTC with odd offsets, so a time read back in
// the wrong zone shows.
inline const char* const kAppTestZones[] = {"IST-5:30", "NST3:30"};

// A folder and a virtual loop per test.
class AppDbFixture {
 public:
  AppDbFixture() : loop_(EventLoop::createVirtual()) {}

  EventLoop& loop() { return *loop_; }
  const std::string& dir() const { return dir_.path(); }

  std::shared_ptr<db::Database> open(const std::string& name, std::vector<db::CollectionSchema> schemas) {
    return db::Database::open({dir(), name, std::move(schemas)});
  }

 private:
  db::testing::TempDir dir_;
  std::unique_ptr<EventLoop> loop_;
};

}  // namespace qm::app::testing
