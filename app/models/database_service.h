#pragma once

// `DatabaseService`: the one process-wide service that owns the contact
// store. Its `initialize` prepares the store once; later calls log
// "DatabaseService already initialized" and keep the first store. It does not
// need the identity database to be open: the store checks that at each
// operation, against the identity database held at that moment.

#include <memory>

#include "app/models/contacts_storage.h"
#include "platform/async/future.h"

namespace qm::app {

class DatabaseService {
 public:
  // The one instance of the process.
  static DatabaseService& instance();

  DatabaseService(const DatabaseService&) = delete;
  DatabaseService& operator=(const DatabaseService&) = delete;

  // Creates and initializes the contact store and marks the service
  // initialized; a failure is logged ("Error initializing DatabaseService: "
  // + the error) and reaches the caller, leaving the service uninitialized.
  Future<void> initialize();
  bool isInitialized() const { return initialized_; }
  // The contact store; StateError before `initialize` (a programming error).
  ContactsStorage& contactsStorage() const;

 private:
  friend class DatabaseServiceTestPeer;
  explicit DatabaseService(IdentityDbSource identityDb);

  IdentityDbSource identityDb_;
  std::unique_ptr<ContactsStorage> contactsStorage_;
  bool initialized_ = false;
};

}  // namespace qm::app
