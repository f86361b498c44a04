#pragma once

// The people screens' ports that reach the running services: read from the
// screens' registry at each use, so a service started later, or the new one
// after an identity switch, is the one used. The program's routes and the
// tests over real start-ups fill the pages' ports through these, and add
// the dialogs, snack bars, clipboard and navigation of their own.

#include "app/ui/people/model/add_contact_screen.h"
#include "app/ui/people/model/contact_detail_screen.h"

namespace qm::ui {

class Services;

// The contact page's profile sync, peer-to-peer checks (start, own peer id,
// ping, stream ping, the verified pre-key bundle), payment key, avatar
// cache, presence and block look-up. `services` must outlive the page.
void fillContactDetailServicePorts(ContactDetailScreen::Deps& deps, Services& services);

// The add-contact page's identity database, profile sync, peer-to-peer
// readiness, directory search, presence tracking and block look-up.
void fillAddContactServicePorts(AddContactScreen::Deps& deps, Services& services);

}  // namespace qm::ui
