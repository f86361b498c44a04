/*
 * Keeps the listed flag in step with its stored preference. Joining and leaving ask the
 * coordinator, and only a yes goes on to record(), which stores the flag before it changes the one
 * in memory. Both remember the identity they started with and watch a lifetime token, as the
 * identity may change or the service may go during a wait.
 */
#include "app/services/directory_service.h"

#include "platform/host/preferences.h"

namespace qm::app::identity_services {

DirectoryService::DirectoryService(std::shared_ptr<PeopleCoordinator> coordinator, host::Preferences& preferences)
    : coordinator_(std::move(coordinator)), preferences_(preferences) {}

// Identities that share their first 8 characters share one flag: "02abcdef99" gives
// "directory_listed_02abcdef".
std::string DirectoryService::prefKeyForIdentity(const std::optional<std::string>& identityKey) {
  if (!identityKey) return std::string(kPrefPrefix) + "default";
  return std::string(kPrefPrefix) + identityKey->substr(0, 8);
}

Future<void> DirectoryService::initialize(std::string identityKey) {
  const std::optional<std::string> key =
      identityKey.empty() ? std::nullopt : std::optional<std::string>(std::move(identityKey));
  // Has to come before the two assignments, or a failing read would leave the new key with the old
  // flag.
  const bool listed = preferences_.getBool(prefKeyForIdentity(key)).value_or(false);
  identityKey_ = key;
  listed_ = listed;
  notifyListeners();
  co_return;
}

Future<void> DirectoryService::record(std::optional<std::string> askedFor, bool listed) {
  const std::weak_ptr<char> life = life_;
  Future<void> storing = preferences_.setBool(prefKeyForIdentity(askedFor), listed);
  co_await storing;
  // The token is checked first: identityKey_ is a member and must not be read once the service is
  // gone.
  if (life.expired() || identityKey_ != askedFor) co_return;
  listed_ = listed;
  notifyListeners();
}

Future<bool> DirectoryService::joinDirectory(DisplayName displayName, Bio bio) {
  const std::optional<std::string> askedFor = identityKey_;
  const std::weak_ptr<char> life = life_;
  Future<bool> asking = coordinator_->joinDirectory(std::move(bio.text), std::move(displayName.text));
  const bool joined = co_await asking;
  // Without this, record() would run on a destroyed service.
  if (life.expired()) co_return joined;
  if (joined) co_await record(askedFor, true);
  co_return joined;
}

Future<bool> DirectoryService::leaveDirectory() {
  const std::optional<std::string> askedFor = identityKey_;
  const std::weak_ptr<char> life = life_;
  Future<bool> asking = coordinator_->leaveDirectory();
  const bool left = co_await asking;
  if (life.expired()) co_return left;
  if (left) co_await record(askedFor, false);
  co_return left;
}

Future<std::optional<p2p_service::DirectoryBrowseResult>> DirectoryService::browse(std::optional<std::string> search,
                                                                                   std::optional<std::string> cursor) {
  // The coordinator takes the cursor first. Both texts have the same type, so a swap would still
  // compile.
  return coordinator_->browseDirectory(std::move(cursor), std::move(search));
}

}  // namespace qm::app::identity_services
