/*
 * Runs contact reads and writes against whichever identity database the source callback returns at
 * the time of the call. Each operation first takes a shared pointer to that database, so it stays
 * alive until the operation ends. The lookup queries it directly, while the two writes wrap their
 * work in a closure, hand it to DbWriteScope and await the row id or the flag.
 */
#include "app/models/contacts_storage.h"

#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/db_write_scope.h"

namespace qm::app {

namespace {

Logger& contactsStorageLog() { return Logger::get("ContactsStorage"); }

}  // namespace

ContactsStorage::ContactsStorage(IdentityDbSource identityDb) : identityDb_(std::move(identityDb)) {}

std::shared_ptr<db::Database> ContactsStorage::requireIdentityDb() const {
  // An empty callback counts as "no database held", just like one that returns null.
  std::shared_ptr<db::Database> db = identityDb_ ? identityDb_() : nullptr;
  if (db == nullptr) throw NamedError("Exception", kIdentityDbNotInitialized);
  return db;
}

Future<void> ContactsStorage::initialize() {
  contactsStorageLog().info("ContactsStorage initialized");
  co_return;
}

Future<std::int64_t> ContactsStorage::addContact(Contact contact) {
  std::shared_ptr<db::Database> db = requireIdentityDb();
  auto stored = std::make_shared<Contact>(std::move(contact));
  std::function<Future<std::int64_t>()> body = [this, db, stored]() {
    // The identity database may have been released while this write waited
    // for its turn.
    requireIdentityDb();
    return makeReadyFuture(contacts(*db).put(*stored));
  };
  Future<std::int64_t> writing = runtime::DbWriteScope::run(db, std::move(body));
  co_return co_await writing;
}

Future<std::optional<Contact>> ContactsStorage::getContactByPeerId(std::string peerId) {
  std::shared_ptr<db::Database> db = requireIdentityDb();
  auto collection = contacts(*db);
  co_return collection.findFirst(collection.query().filter(contactPeerIdEqualTo(peerId)));
}

Future<bool> ContactsStorage::deleteContact(std::int64_t id) {
  std::shared_ptr<db::Database> db = requireIdentityDb();
  // The closure keeps `this`, so the store must outlive a write that is still waiting.
  std::function<Future<bool>()> body = [this, db, id]() {
    // Only the throw matters here: the returned pointer is dropped, and the delete goes to the
    // database captured at the call.
    requireIdentityDb();
    return makeReadyFuture(contacts(*db).deleteById(id));
  };
  Future<bool> deleting = runtime::DbWriteScope::run(db, std::move(body));
  co_return co_await deleting;
}

}  // namespace qm::app
