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

inline l10n::Formats englishFormats() {
  return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
}

// A file panel that answers every pick with the path given (none: the user
// cancelled).
class ChosenFiles final : public FilePanels {
 public:
  std::optional<std::string> path;
  Future<std::optional<std::string>> openFile(std::string, std::vector<FileFilter>) override {
    return makeReadyFuture(path);
  }
  Future<std::optional<std::string>> saveFile(std::string, std::string) override { return makeReadyFuture(path); }
  Future<std::optional<std::string>> pickImage(std::string, std::string) override { return makeReadyFuture(path); }
};

// The error messages the screens showed, with their leads.
struct ShownErrors {
  std::vector<std::string> lines;
  std::function<void(const SnackHandle&, const std::exception_ptr&, const std::string&)> port() {
    return [this](const SnackHandle&, const std::exception_ptr& error, const std::string& lead) {
      lines.push_back(lead + ": " + errorText(error));
    };
  }
};

namespace people_ports_detail {
inline std::shared_ptr<app::p2p_service::TollamereP2PCoordinator> coordinatorOf(Services* registry) {
  return serviceBehind<app::p2p_service::TollamereP2PCoordinator, app::TollamereP2PCoordinator>(*registry);
}
inline std::shared_ptr<app::identity_services::DirectoryService> directoryOf(Services* registry) {
  return serviceBehind<app::identity_services::DirectoryService, app::DirectoryService>(*registry);
}
}  // namespace people_ports_detail

// The add-contact page's ports (its menus' block and report left out).
inline AddContactScreen::Deps addContactPorts(Services& services, ShownErrors& errors) {
  AddContactScreen::Deps deps;
  fillAddContactServicePorts(deps, services);
  deps.close = [](bool) {};
  deps.showError = errors.port();
  deps.formats = englishFormats;
  return deps;
}

// The contact page's ports; the contact store is the registry's shared
// database service's.
inline ContactDetailScreen::Deps contactDetailPorts(Services& services, ShownErrors& errors) {
  Services* registry = &services;
  ContactDetailScreen::Deps deps;
  deps.contactStore = [registry]() -> Future<std::shared_ptr<app::ContactsStorage>> {
    std::shared_ptr<app::DatabaseService> databases = registry->read<app::DatabaseService>();
    if (!databases) throw StateError("no shared database service");
    co_return std::shared_ptr<app::ContactsStorage>(databases, &databases->contactsStorage());
  };
  fillContactDetailServicePorts(deps, services);
  deps.confirmDelete = [](DeleteContactDialog) { return makeReadyFuture(std::optional<bool>(false)); };
  deps.copyToClipboard = [](const std::string&) {};
  deps.close = [](bool) {};
  deps.showError = errors.port();
  deps.formats = englishFormats;
  return deps;
}

// The identity page's ports for its profile, publishing and directory
// (its switch, export and removal flows left out); `edit` stands for the
// profile editor's dialog.
inline IdentityDetailScreen::Deps identityPagePorts(
    Services& services, ShownErrors& errors,
    std::function<Future<std::optional<ProfileEdit>>(ProfileEditInput)> edit) {
  namespace d = people_ports_detail;
  Services* registry = &services;
  IdentityDetailScreen::Deps deps;
  deps.activeKey = [registry]() -> std::optional<std::string> {
    auto identities = registry->read<app::IdentityAccountManager>();
    if (!identities || !identities->currentIdentity()) return std::nullopt;
    return identities->currentIdentity()->publicKey();
  };
  deps.identityCount = [registry]() -> std::size_t {
    auto identities = registry->read<app::IdentityAccountManager>();
    return identities ? identities->identities().size() : 0;
  };
  std::shared_ptr<app::UserProfileService> profiles = registry->read<app::UserProfileService>();
  if (!profiles) profiles = std::make_shared<app::UserProfileService>();
  IdentityDetailScreen::useProfiles(deps, profiles);
  deps.profileSync = registry->read<app::ProfileSyncService>();
  deps.p2pStarted = [registry] {
    auto c = registry->read<app::TollamereP2PCoordinator>();
    return c && c->isRunning();
  };
  deps.ownPeerId = [registry]() -> std::optional<std::string> {
    auto c = registry->read<app::TollamereP2PCoordinator>();
    return c ? c->peerId() : std::nullopt;
  };
  deps.listed = [registry] {
    auto held = registry->read<app::DirectoryService>();
    auto directory = held ? held->service() : nullptr;
    return directory && directory->listed();
  };
  deps.joinDirectory = [registry](std::string name, std::optional<std::string> bio) -> Future<bool> {
    auto directory = d::directoryOf(registry);
    if (!directory) co_return false;
    co_return co_await directory->joinDirectory(app::identity_services::DisplayName(std::move(name)),
                                                app::identity_services::Bio(std::move(bio)));
  };
  deps.leaveDirectory = [registry]() -> Future<bool> {
    auto directory = d::directoryOf(registry);
    if (!directory) co_return false;
    co_return co_await directory->leaveDirectory();
  };
  deps.switchToIdentity = [registry](std::string publicKey) -> Future<bool> {
    auto held = registry->read<app::IdentitySwitchService>();
    app::identity_services::IdentitySwitchService* switcher = held ? held->service() : nullptr;
    if (!switcher) throw StateError("identity switch not available");
    co_return co_await switcher->switchToIdentity(std::move(publicKey));
  };
  // The switch dialog answers "Switch Identity".
  deps.confirmSwitch = [] { return makeReadyFuture(std::optional<bool>(true)); };
  deps.editProfile = std::move(edit);
  deps.confirmDevice = [registry](std::string reason) -> Future<bool> {
    auto lock = registry->read<app::AppLockService>();
    if (!lock) co_return false;
    co_return co_await lock->confirm(std::move(reason));
  };
  deps.copyToClipboard = [](const std::string&) {};
  deps.closePage = [] {};
  deps.popToFirst = [] {};
  deps.showError = errors.port();
  deps.formats = englishFormats;
  return deps;
}

// The profile editor as its dialog runs it: the name and bio typed, the
// picture picked from `avatarPath`, Save.
inline Future<std::optional<ProfileEdit>> editInDialog(ProfileEditInput input, std::string name, std::string bio,
                                                std::string avatarPath) {
  auto files = std::make_shared<ChosenFiles>();
  files->path = avatarPath;
  auto answer = std::make_shared<std::optional<EditProfileResult>>();
  Lifetime life;
  EditProfileModel::Deps d;
  d.files = files;
  d.close = [answer](std::optional<EditProfileResult> result) { *answer = std::move(result); };
  d.showError = [](const SnackHandle&, const std::exception_ptr& e, const std::string& lead) {
    ADD_FAILURE() << lead << ": " << errorText(e);
  };
  d.formats = englishFormats;
  EditProfileModel editor(input.profile, input.currentAvatar, input.currentBanner, std::move(d), life.ref());
  editor.setName(std::move(name));
  editor.setBio(std::move(bio));
  Future<void> picking = editor.pickAvatar();
  co_await picking;
  editor.save();
  if (!*answer) co_return std::nullopt;
  ProfileEdit edit;
  edit.profile = (*answer)->profile;
  edit.avatarData = (*answer)->avatarData;
  edit.bannerData = (*answer)->bannerData;
  edit.avatarRemoved = (*answer)->avatarRemoved;
  edit.bannerRemoved = (*answer)->bannerRemoved;
  co_return edit;
}

// `party` edits its profile on its identity page, with `avatar` as the
// picture picked from a file, and Save publishes it on the relay; the
// errors its page showed (none when all went well).
inline std::vector<std::string> publishProfile(TwoIdentityHarness& h, HarnessParty& party, const std::string& name,
                                               const std::string& bio, const db::Bytes& avatar) {
  const std::string path = party.on([&party] { return party.rig->root.path() + "/avatar.png"; });
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(avatar.data()), static_cast<std::streamsize>(avatar.size()));
  }
  ShownErrors errors;
  Lifetime life;
  std::unique_ptr<IdentityDetailScreen> page = party.on([&] {
    auto edit = [name, bio, path](ProfileEditInput input) { return editInDialog(std::move(input), name, bio, path); };
    return std::make_unique<IdentityDetailScreen>(party.identityKey, identityPagePorts(*party.services, errors, edit),
                                                  life.ref());
  });
  h.complete(party, [&] { return page->open(); });
  EXPECT_TRUE(party.on([&] { return page->showsEdit(); }));
  h.complete(party, [&] { return page->openEditProfileDialog(); });
  party.on([&] {
    EXPECT_EQ(page->name(), name);
    page.reset();
  });
  const std::string lines = h.dump(party);
  if (lines.find("Failed to sync profile") != std::string::npos) errors.lines.push_back(lines);
  return errors.lines;
}

}  // namespace qm::ui::testing
