#include "app/models/database_service.h"

#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::app {

namespace {

Logger& databaseServiceLog() { return Logger::get("DatabaseService"); }

}  // namespace

std::shared_ptr<db::Database> heldIdentityDb() {
  // No holder of the identity database exists in this build yet.
  return nullptr;
}

DatabaseService::DatabaseService(IdentityDbSource identityDb) : identityDb_(std::move(identityDb)) {}

DatabaseService& DatabaseService::instance() {
  static DatabaseService* const service = new DatabaseService(heldIdentityDb);
  return *service;
}

ContactsStorage& DatabaseService::contactsStorage() const {
  if (contactsStorage_ == nullptr) throw StateError("DatabaseService.contactsStorage read before initialize()");
  return *contactsStorage_;
}

Future<void> DatabaseService::initialize() {
  if (initialized_) {
    databaseServiceLog().info("DatabaseService already initialized");
    co_return;
  }
  std::exception_ptr failure;
  try {
    databaseServiceLog().info("DatabaseService: Using identity Db instance");
    contactsStorage_ = std::make_unique<ContactsStorage>(identityDb_);
    Future<void> preparing = contactsStorage_->initialize();
    co_await preparing;
    initialized_ = true;
    databaseServiceLog().info("DatabaseService initialized successfully");
  } catch (const std::exception& e) {
    databaseServiceLog().severe("Error initializing DatabaseService: " + errorText(e));
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qm::app
