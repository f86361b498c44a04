#include "app/services/contact_service.h"

#include <memory>
#include <utility>

#include "app/models/db_service.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace {

IdentityDbSource heldBy(const DbService& databases) {
  return [&databases]() -> std::shared_ptr<db::Database> {
    return databases.identityDbName() ? databases.identityDb() : nullptr;
  };
}

}  // namespace

ContactService::ContactService() : ContactService(DbService::instance()) {}

ContactService::ContactService(const DbService& databases) : ContactService(heldBy(databases)) {}

ContactService::ContactService(IdentityDbSource identityDb)
    : identityDb_(std::move(identityDb)), storage_(identityDb_) {}

Future<std::vector<Contact>> ContactService::getAllContacts() {
  std::shared_ptr<db::Database> db = identityDb_ ? identityDb_() : nullptr;
  if (db == nullptr) throw NamedError("Exception", kIdentityDbNotInitialized);
  auto collection = contacts(*db);
  co_return collection.findAll(collection.query());
}

Future<std::optional<Contact>> ContactService::getContactByPeerId(std::string peerId) {
  return storage_.getContactByPeerId(std::move(peerId));
}

Future<void> ContactService::saveContact(Contact contact) {
  Future<std::int64_t> storing = storage_.addContact(std::move(contact));
  co_await storing;
}

}  // namespace qm::app
