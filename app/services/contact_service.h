#pragma once

// `ContactService`: the active identity's address book, the `Contact` rows of
// the identity database, for the screens and the services that read or save
// contacts. A thin layer over `ContactsStorage` that keeps no state: it works
// on the identity database held at each call, so it follows identity
// switches, and screens may create their own instance beside the shared one.
//
// Every operation fails with the not-open error ("Exception: " + the text of
// kIdentityDbNotInitialized) while no identity database is held; other
// database errors reach the caller unchanged.

#include <optional>
#include <string>
#include <vector>

#include "app/models/contact.h"
#include "app/models/contacts_storage.h"
#include "platform/async/future.h"

namespace qm::app {

class DbService;

class ContactService {
 public:
  // Over the identity database that the process's DbService holds.
  ContactService();
  // Over the identity database that `databases` holds; `databases` must
  // outlive the service.
  explicit ContactService(const DbService& databases);
  // Over any holder of the identity database.
  explicit ContactService(IdentityDbSource identityDb);
  virtual ~ContactService() = default;

  // Every contact, in ascending order of row id (the order in which each
  // was stored; a replaced contact takes the place of its new row).
  virtual Future<std::vector<Contact>> getAllContacts();
  // The contact whose peer id equals `peerId` exactly, or none.
  virtual Future<std::optional<Contact>> getContactByPeerId(std::string peerId);
  // Stores the contact in one write transaction; a stored contact with the
  // same peer id is replaced.
  virtual Future<void> saveContact(Contact contact);

 private:
  IdentityDbSource identityDb_;
  ContactsStorage storage_;
};

}  // namespace qm::app
