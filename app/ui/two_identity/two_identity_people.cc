// The people screens' ports over an identity's registry in the harness
// (two_identity_people.h).

#include "app/ui/two_identity/two_identity_people.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::ui::testing {

l10n::Formats englishFormats() {
  return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
}

// The arguments are not looked at, so the file filters have no effect on what a test can hand
// over.
Future<std::optional<std::string>> ChosenFiles::openFile(std::string, std::vector<FileFilter>) {
  return makeReadyFuture(path);
}
Future<std::optional<std::string>> ChosenFiles::saveFile(std::string, std::string, std::vector<FileFilter>) { return makeReadyFuture(path); }
Future<std::optional<std::string>> ChosenFiles::pickImage(std::string, std::string) { return makeReadyFuture(path); }

// The closure keeps a pointer to this object, which must outlive every screen given the port. A
// lead "Save" with the error text "disk full" is stored as "Save: disk full".
std::function<void(const SnackHandle&, const std::exception_ptr&, const std::string&)> ShownErrors::port() {
  return [this](const SnackHandle&, const std::exception_ptr& error, const std::string& lead) {
    lines.push_back(lead + ": " + errorText(error));
  };
}

namespace people_ports_detail {
std::shared_ptr<app::p2p_service::TollamereP2PCoordinator> coordinatorOf(Services* registry) {
  return serviceBehind<app::p2p_service::TollamereP2PCoordinator, app::TollamereP2PCoordinator>(*registry);
}
// Callers must test for null: the directory ports below and the removal flow answer false when
// there is no service behind the registry's entry.
std::shared_ptr<app::identity_services::DirectoryService> directoryOf(Services* registry) {
  return serviceBehind<app::identity_services::DirectoryService, app::DirectoryService>(*registry);
}
}  // namespace people_ports_detail

// The service ports come from the helper and only the page's outer edges are set here. Closing
// does nothing, so the page lives until the test drops it.
AddContactScreen::Deps addContactPorts(Services& services, ShownErrors& errors) {
  AddContactScreen::Deps deps;
  fillAddContactServicePorts(deps, services);
  deps.close = [](const std::string&) {};
  deps.showError = errors.port();
  deps.formats = englishFormats;
  return deps;
}

ContactDetailScreen::Deps contactDetailPorts(Services& services, ShownErrors& errors) {
  Services* registry = &services;
  ContactDetailScreen::Deps deps;
  deps.contactStore = [registry]() -> Future<std::shared_ptr<app::ContactsStorage>> {
    std::shared_ptr<app::DatabaseService> databases = registry->read<app::DatabaseService>();
    // Inside a coroutine the exception goes into the returned future, so the page meets it when it
    // awaits the store and not when it calls the port.
    if (!databases) throw StateError("no shared database service");
    // An aliasing pointer: it points at the contacts storage but shares ownership of the database
    // service, so the storage cannot lose its owner while the page holds it.
    co_return std::shared_ptr<app::ContactsStorage>(databases, &databases->contactsStorage());
  };
  fillContactDetailServicePorts(deps, services);
  // The answer is always no, so pressing delete on this page never goes past its question.
  deps.confirmDelete = [](DeleteContactDialog) { return makeReadyFuture(std::optional<bool>(false)); };
  deps.copyToClipboard = [](const std::string&) {};
  deps.close = [](bool) {};
  deps.showError = errors.port();
  deps.formats = englishFormats;
  return deps;
}

IdentityDetailScreen::Deps identityPagePorts(
    Services& services, ShownErrors& errors,
    std::function<Future<std::optional<ProfileEdit>>(ProfileEditInput)> edit) {
  namespace d = people_ports_detail;
  Services* registry = &services;
  IdentityDetailScreen::Deps deps;
  deps.activeKey = [registry]() -> std::optional<std::string> {
    auto identities = registry->read<app::IdentityAccountManager>();
    // No account manager and no current identity give the same answer, an empty key.
    if (!identities || !identities->currentIdentity()) return std::nullopt;
    return identities->currentIdentity()->publicKey();
  };
  deps.identityCount = [registry]() -> std::size_t {
    auto identities = registry->read<app::IdentityAccountManager>();
    return identities ? identities->identities().size() : 0;
  };
  std::shared_ptr<app::UserProfileService> profiles = registry->read<app::UserProfileService>();
  // Unlike the services read inside the closures, this one is resolved once. Without a registered
  // service the page gets a new one that nothing else in the registry shares.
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
    // The shared pointer is a local of the coroutine, so it keeps the directory service alive
    // until the awaited call has ended.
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
    // A bare pointer obtained from the holder, which is why the holder stays in the coroutine for
    // the whole switch. If there is no service the port throws, where the directory ports would
    // answer false.
    app::identity_services::IdentitySwitchService* switcher = held ? held->service() : nullptr;
    if (!switcher) throw StateError("identity switch not available");
    co_return co_await switcher->switchToIdentity(std::move(publicKey));
  };
  // The switch dialog answers "Switch Identity".
  deps.confirmSwitch = [] { return makeReadyFuture(std::optional<bool>(true)); };
  deps.editProfile = std::move(edit);
  deps.confirmDevice = [registry](std::string reason) -> Future<bool> {
    auto lock = registry->read<app::AppLockService>();
    // Without a lock service the answer is no, so an action that asks for device confirmation is
    // refused.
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

// Runs the editor's model through one whole session. An empty result means that the editor never
// closed with an answer, which the page sees as a cancelled dialog.
Future<std::optional<ProfileEdit>> editInDialog(ProfileEditInput input, std::string name, std::string bio,
                                                std::string avatarPath) {
  auto files = std::make_shared<ChosenFiles>();
  files->path = avatarPath;
  // Shared with the close callback, which writes into it; it stays empty until the editor closes
  // with a result.
  auto answer = std::make_shared<std::optional<EditProfileResult>>();
  // Declared before the editor, so it is destroyed after it and the reference passed to the editor
  // stays valid throughout.
  Lifetime life;
  EditProfileModel::Deps d;
  d.files = files;
  d.close = [answer](std::optional<EditProfileResult> result) { *answer = std::move(result); };
  d.showError = [](const SnackHandle&, const std::exception_ptr& e, const std::string& lead) {
    // An error inside the editor fails the test directly instead of joining the messages collected
    // in ShownErrors.
    ADD_FAILURE() << lead << ": " << errorText(e);
  };
  d.formats = englishFormats;
  EditProfileModel editor(input.profile, input.currentAvatar, input.currentBanner, std::move(d), life.ref());
  editor.setName(std::move(name));
  editor.setBio(std::move(bio));
  Future<void> picking = editor.pickAvatar();
  // Save must wait for the pick to end, or the profile could be saved before the picture has been
  // taken in.
  co_await picking;
  editor.save();
  // Looks at the answer as soon as save() returns, so it counts on save() calling the close port
  // before then.
  if (!*answer) co_return std::nullopt;
  ProfileEdit edit;
  edit.profile = (*answer)->profile;
  edit.avatarData = (*answer)->avatarData;
  edit.bannerData = (*answer)->bannerData;
  edit.avatarRemoved = (*answer)->avatarRemoved;
  edit.bannerRemoved = (*answer)->bannerRemoved;
  co_return edit;
}

std::vector<std::string> publishProfile(TwoIdentityHarness& h, HarnessParty& party, const std::string& name,
                                        const std::string& bio, const db::Bytes& avatar) {
  const std::string path = party.on([&party] { return party.rig->root.path() + "/avatar.png"; });
  {
    // The inner scope closes the stream, so the bytes are written out before the editor opens the
    // file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(avatar.data()), static_cast<std::streamsize>(avatar.size()));
  }
  ShownErrors errors;
  Lifetime life;
  std::unique_ptr<IdentityDetailScreen> page = party.on([&] {
    // Name, bio and path are copied into the closure because it runs later, when the page opens
    // its editor.
    auto edit = [name, bio, path](ProfileEditInput input) { return editInDialog(std::move(input), name, bio, path); };
    return std::make_unique<IdentityDetailScreen>(party.identityKey, identityPagePorts(*party.services, errors, edit),
                                                  life.ref());
  });
  h.complete(party, [&] { return page->open(); });
  // An expectation does not stop the function: if the edit button is missing the test is marked
  // failed and the dialog is still tried.
  EXPECT_TRUE(party.on([&] { return page->showsEdit(); }));
  h.complete(party, [&] { return page->openEditProfileDialog(); });
  party.on([&] {
    EXPECT_EQ(page->name(), name);
    // The page was made on the party's thread and is destroyed there too, not when this function's
    // locals go out of scope on the caller's thread.
    page.reset();
  });
  const std::string lines = h.dump(party);
  // A failed sync is looked for in the party's log as well as among the page's messages. One match
  // adds the whole dump as a single entry, so the result is no longer empty.
  if (lines.find("Failed to sync profile") != std::string::npos) errors.lines.push_back(lines);
  return errors.lines;
}

}  // namespace qm::ui::testing
