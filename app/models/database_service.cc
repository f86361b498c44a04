/*
 * Creates the contact store once and hands it out. The three initialize overloads form a chain:
 * the first supplies the process's DbService, the second wraps a DbService in a callback, and the
 * last builds the store over that callback and awaits its preparation. A failure is logged and
 * then rethrown to the caller.
 */
#include "app/models/database_service.h"

#include "app/models/db_service.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::app {

namespace {

Logger& databaseServiceLog() { return Logger::get("DatabaseService"); }

}  // namespace

DatabaseService& DatabaseService::instance() {
  // Allocated and never deleted, so it stays usable while other statics are destroyed at exit.
  static DatabaseService* const service = new DatabaseService();
  return *service;
}

ContactsStorage& DatabaseService::contactsStorage() const {
  if (contactsStorage_ == nullptr) throw StateError("DatabaseService.contactsStorage read before initialize()");
  return *contactsStorage_;
}

Future<void> DatabaseService::initialize() { return initialize(DbService::instance()); }

Future<void> DatabaseService::initialize(const DbService& databases) {
  IdentityDbSource held = [&databases]() -> std::shared_ptr<db::Database> {
    // The name is tested first because identityDb() throws when nothing is held, whereas the store
    // expects null and raises its own error.
    return databases.identityDbName() ? databases.identityDb() : nullptr;
  };
  return initialize(std::move(held));
}

Future<void> DatabaseService::initialize(IdentityDbSource identityDb) {
  if (initialized_) {
    databaseServiceLog().info("DatabaseService already initialized");
    co_return;
  }
  std::exception_ptr failure;
  try {
    databaseServiceLog().info("DatabaseService: Using identity Db instance");
    contactsStorage_ = std::make_unique<ContactsStorage>(std::move(identityDb));
    Future<void> preparing = contactsStorage_->initialize();
    co_await preparing;
    // Set only once the store is ready, so a call after a failure starts over with a new store.
    initialized_ = true;
    databaseServiceLog().info("DatabaseService initialized successfully");
  } catch (const std::exception& e) {
    databaseServiceLog().severe("Error initializing DatabaseService: " + errorText(e));
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qm::app
