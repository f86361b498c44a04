#pragma once

// Test rig of the database service: a service over a temporary folder on a
// virtual loop, its console lines captured, with a backfill that records
// each database it ran on and fails when told to.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/models/app_db_test_support.h"
#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "platform/log/errors.h"

namespace qm::app::testing {

namespace fs = std::filesystem;

inline const std::string kIdentityKey1 = "0123abcd" + std::string(56, 'a');
// The same first 8 digits as kIdentityKey1.
inline const std::string kIdentityKey2 = "0123abcd" + std::string(56, 'b');
inline const std::string kIdentityKey3 = std::string(64, 'c');

// A service over the fixture's folder, with a backfill that counts its runs
// and can be made to fail.
class DbServiceRig : public AppDbFixture {
 public:
  DbServiceRig()
      : service(DbService::Options{
            [this]() {
              ++directoryAsks;
              return makeReadyFuture(dir());
            },
            [this](std::shared_ptr<db::Database> database) -> Future<std::int64_t> {
              backfilled.push_back(database->name());
              if (backfillError) return makeFailedFuture<std::int64_t>(std::make_exception_ptr(*backfillError));
              return makeReadyFuture(std::int64_t{2});
            }}) {}

  template <class T>
  T run(Future<T> f) {
    return loop().runUntilComplete(f);
  }
  void run(Future<void> f) { loop().runUntilComplete(f); }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void touch(const std::string& file) const { std::ofstream(dir() + "/" + file) << "x"; }

  ConsoleCapture console;
  int directoryAsks = 0;
  std::vector<std::string> backfilled;
  std::optional<StateError> backfillError;
  DbService service;
};

inline std::string dbServiceErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return errorText(e);
  }
  return "(no error)";
}

}  // namespace qm::app::testing
