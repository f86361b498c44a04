#pragma once

// `IdentityDatabases`: how the inbox and notification services reach the
// identity database that is current at the time of each call, and its name,
// so a service can tell whether the user switched identity while a read was
// under way. `identityDatabasesOf` gives the one over the database service;
// tests put wrappers around it.

#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"

namespace qm::db {
class Database;
}

namespace qm::app {

class DbService;

class IdentityDatabases {
 public:
  virtual ~IdentityDatabases() = default;
  // The open identity database; fails with the database service's not-open
  // error when none is open.
  virtual Future<std::shared_ptr<db::Database>> openDB() = 0;
  // The name of the open identity database, or none.
  virtual std::optional<std::string> identityDbName() const = 0;
};

// Over `service`, which must outlive the result.
std::shared_ptr<IdentityDatabases> identityDatabasesOf(DbService& service);

}  // namespace qm::app
