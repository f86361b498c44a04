#pragma once

// The people screens' ports over an identity's registry in the harness, as
// the program's routes fill them (app/ui/people/people_routes.cc and
// app/ui/root/identities_pane_routes.cc, which are Qt files a model test
// cannot link): the same services, read at each use. Dialogs, snack bars
// and the clipboard are recording stand-ins. Tests only.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/models/database_service.h"
#include "app/models/db_provider.h"
#include "app/services/app_lock_service.h"
#include "app/services/blocks.h"
#include "app/services/brc100_identity_publisher.h"
#include "app/services/contact_service.h"
#include "app/services/directory_service.h"
#include "app/services/identity_account_manager.h"
#include "app/services/identity_switch_service.h"
#include "app/services/network_folders.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/participant_avatar_service.h"
#include "app/services/peer_sessions/coordinator_mailboxes.h"
#include "app/services/peer_sessions/payment_sessions.h"
#include "app/services/presence_service.h"
#include "app/services/profile_sync_service.h"
#include "app/services/user_profile_service.h"
#include "app/ui/core/file_panels.h"
#include "app/ui/people/model/add_contact_screen.h"
#include "app/ui/people/model/contact_detail_screen.h"
#include "app/ui/people/model/edit_profile_model.h"
#include "app/ui/people/model/identity_detail_screen.h"
#include "app/ui/people/model/people_registry_ports.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/widgets/model/program_services.h"

namespace qm::ui::testing {

l10n::Formats englishFormats();

// A file panel that answers every pick with the path given (none: the user
// cancelled).
class ChosenFiles final : public FilePanels {
 public:
  std::optional<std::string> path;
  Future<std::optional<std::string>> openFile(std::string, std::vector<FileFilter>) override;
  Future<std::optional<std::string>> saveFile(std::string, std::string, std::vector<FileFilter>) override;
  Future<std::optional<std::string>> pickImage(std::string, std::string) override;
};

// The error messages the screens showed, with their leads.
struct ShownErrors {
  std::vector<std::string> lines;
  std::function<void(const SnackHandle&, const std::exception_ptr&, const std::string&)> port();
};

namespace people_ports_detail {
std::shared_ptr<app::p2p_service::TollamereP2PCoordinator> coordinatorOf(Services* registry);
std::shared_ptr<app::identity_services::DirectoryService> directoryOf(Services* registry);
}  // namespace people_ports_detail

// The add-contact page's ports (its menus' block and report left out).
AddContactScreen::Deps addContactPorts(Services& services, ShownErrors& errors);

// The contact page's ports; the contact store is the registry's shared
// database service's.
ContactDetailScreen::Deps contactDetailPorts(Services& services, ShownErrors& errors);

// The identity page's ports for its profile, publishing and directory
// (its switch, export and removal flows left out); `edit` stands for the
// profile editor's dialog.
IdentityDetailScreen::Deps identityPagePorts(
    Services& services, ShownErrors& errors,
    std::function<Future<std::optional<ProfileEdit>>(ProfileEditInput)> edit);

// The profile editor as its dialog runs it: the name and bio typed, the
// picture picked from `avatarPath`, Save.
Future<std::optional<ProfileEdit>> editInDialog(ProfileEditInput input, std::string name, std::string bio,
                                                std::string avatarPath);

// `party` edits its profile on its identity page, with `avatar` as the
// picture picked from a file, and Save publishes it on the relay; the
// errors its page showed (none when all went well).
std::vector<std::string> publishProfile(TwoIdentityHarness& h, HarnessParty& party, const std::string& name,
                                        const std::string& bio, const db::Bytes& avatar);

}  // namespace qm::ui::testing
