#pragma once

// `ContactsStorage`: the contact store. Three operations on the `Contact`
// collection of the identity database held at the moment of each call, so
// after an identity switch the same store works on the new identity's
// contacts. It keeps no data of its own.
//
// Every operation fails with a general error ("Exception: " + the text of
// kIdentityDbNotInitialized) while no identity database is held; the two
// writes test that again inside their write transaction, which joins a write
// transaction of the caller (runtime::DbWriteScope).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/models/contact.h"
#include "platform/async/future.h"

namespace qm::db {
class Database;
}

namespace qm::app {

inline constexpr const char* kIdentityDbNotInitialized =
    "Identity Db database not initialized. Call openIdentityDB() first.";

// The identity database held at this moment, or null when none is held.
using IdentityDbSource = std::function<std::shared_ptr<db::Database>()>;

class ContactsStorage {
 public:
  explicit ContactsStorage(IdentityDbSource identityDb);

  // Logs "ContactsStorage initialized"; needs no open database.
  Future<void> initialize();
  // Stores the contact in one write transaction and completes with its row
  // id: a new contact (auto-increment id) gets the next id, one with an id
  // overwrites that row, and the row holding the same peer id is replaced.
  Future<std::int64_t> addContact(Contact contact);
  // The first contact whose peer id equals `peerId` exactly (case-sensitive),
  // or none.
  Future<std::optional<Contact>> getContactByPeerId(std::string peerId);
  // True when a row with that id was deleted, false when there was none.
  Future<bool> deleteContact(std::int64_t id);

 private:
  // The held identity database; the "not initialized" error when none is.
  std::shared_ptr<db::Database> requireIdentityDb() const;

  IdentityDbSource identityDb_;
};

}  // namespace qm::app
