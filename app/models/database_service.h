#pragma once

// `DatabaseService`: the one process-wide service that owns the contact
// store. Its `initialize` prepares the store once, over the identity database
// that the database service holds; later calls log "DatabaseService already
// initialized" and keep the first store. It does not need the identity
// database to be open: the store checks that at each operation, against the
// identity database held at that moment, so it follows identity switches.

#include <memory>

#include "app/models/contacts_storage.h"
#include "platform/async/future.h"

namespace qm::app {

class DbService;

class DatabaseService {
 public:
  // The one instance of the process.
  static DatabaseService& instance();

  DatabaseService(const DatabaseService&) = delete;
  DatabaseService& operator=(const DatabaseService&) = delete;

  // Creates and initializes the contact store over the identity database
  // that the process's DbService holds at each call, and marks the service
  // initialized. A failure is logged ("Error initializing DatabaseService: "
  // + the error) and reaches the caller, leaving the service uninitialized.
  Future<void> initialize();
  // The same over the identity database that `databases` holds; `databases`
  // must outlive the service.
  Future<void> initialize(const DbService& databases);
  // The same over any holder of the identity database.
  Future<void> initialize(IdentityDbSource identityDb);
  bool isInitialized() const { return initialized_; }
  // The contact store; StateError before `initialize` (a programming error).
  ContactsStorage& contactsStorage() const;

 private:
  friend class DatabaseServiceTestPeer;
  DatabaseService() = default;

  std::unique_ptr<ContactsStorage> contactsStorage_;
  bool initialized_ = false;
};

}  // namespace qm::app
