#pragma once

// The people screens the shell opens, connected to its routes: the contact
// detail (a page of the whole pane width) and the add-contact page (closes
// with true after a save). Both are made over the services of the registry
// as they stand when the page opens (the peer-to-peer coordinator, the
// profile sync, presence, directory and block services, the payment-key
// publisher, the identity database); a missing service reads as the
// peer-to-peer side not started, or as nothing to show.

#include <functional>
#include <memory>
#include <string>

#include "app/l10n/formats.h"
#include "app/models/contact.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/people/add_contact_view.h"
#include "app/ui/people/contact_detail_view.h"

namespace qm::ui {

class Clipboard;
class Services;
struct ShellRoutes;

struct PeoplePageParts {
  Services& services;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;
  std::shared_ptr<Clipboard> clipboard;
  // The live peer link view and the presence indicator, while offered.
  PeerLinkViewFactory linkView = nullptr;
  PresenceIndicatorFactory presence = nullptr;
  // Blocking (peer id, name): the menu label, the action and the card of a
  // blocked contact, as the shell's routes give them (`connectPeopleScreens`
  // takes them from there when empty here); empty: not offered.
  std::function<std::string(const std::string& peerId, const std::string& name)> blockLabel = nullptr;
  std::function<void(const std::string& peerId, const std::string& name)> toggleBlock = nullptr;
  std::function<std::unique_ptr<Page>(const PageContext&, const std::string& peerId, const std::string& name)>
      blockedPersonCard = nullptr;
};

Route<NoResult> contactDetailRoute(PeoplePageParts parts, app::Contact contact);
Route<std::string> addContactRoute(PeoplePageParts parts);

// Fills the shell's contact detail and add-contact entries.
void connectPeopleScreens(ShellRoutes& routes, PeoplePageParts parts);

}  // namespace qm::ui
