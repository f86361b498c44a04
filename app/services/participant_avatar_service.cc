/*
 * Answers pictures, names and banners of peers from maps in memory, and fills those maps with
 * coroutines on the event loop. An ask that finds nothing goes through fetchInBackground, which
 * turns a peer away while its fetch is running or when one ended less than kFetchInterval ago.
 * State::fetch loads what the contact or own profile holds, fetchFromBellwakeAndUpdate lays the
 * published profile over it, and updateContactProfile saves the result for peers with a contact.
 * The maps live in a shared State that each coroutine holds, so the service can be destroyed while
 * a fetch is waiting.
 */
#include "app/services/participant_avatar_service.h"

#include <exception>
#include <set>
#include <unordered_map>
#include <utility>

#include "app/models/contact.h"
#include "app/services/contact_service.h"
#include "app/services/profile_sync_service.h"
#include "app/services/user_profile_service.h"
#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::app {

namespace {

Logger& avatarLog() { return Logger::get("ParticipantAvatarService"); }

// Absent and empty count alike, so an empty published name never replaces a known one.
bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }
bool nonEmpty(const std::optional<crypto::Bytes>& bytes) { return bytes && !bytes->empty(); }

}  // namespace

// Everything a background fetch touches, shared with the fetches so that one
// still running when the service goes away ends quietly.
struct ParticipantAvatarService::State : std::enable_shared_from_this<State> {
  // Not owning. The service's destructor sets it to null, after which notify does nothing.
  ParticipantAvatarService* owner = nullptr;
  std::shared_ptr<ContactService> contacts;
  std::shared_ptr<ProfileSyncService> sync;
  std::shared_ptr<UserProfileService> profiles;
  // An entry without a value means that no picture is held, for example after the peer removed it;
  // getAvatar treats it like a missing entry.
  std::unordered_map<std::string, std::optional<crypto::Bytes>> avatars;
  std::unordered_map<std::string, std::optional<crypto::Bytes>> banners;
  std::unordered_map<std::string, std::optional<std::string>> names;
  // Peers whose fetch has started and not ended; fetchInBackground adds them and the end of fetch
  // removes them.
  std::set<std::string> inFlight;
  // Loop time at which the peer's last fetch ended.
  std::unordered_map<std::string, Duration> lastFetch;

  void notify() {
    if (owner != nullptr) owner->notifyFromFetch();
  }

  Future<void> fetch(std::string peerId);
  Future<void> fetchFromBellwakeAndUpdate(std::string peerId, std::optional<Contact> contact);

  // What one refresh brought. The removed flags are needed beside the optional bytes: no bytes
  // with removed set means clear the stored image, no bytes without it means keep the stored one.
  struct Fetched {
    UserProfile profile;
    std::optional<crypto::Bytes> avatar;
    std::optional<crypto::Bytes> banner;
    bool avatarRemoved = false;
    bool bannerRemoved = false;
    std::optional<std::string> avatarHash;
    std::optional<std::string> bannerHash;
    std::optional<std::string> etag;
  };
  Future<void> updateContactProfile(std::string peerId, Fetched fetched);

  // Runs after success and failure alike, so a failing peer is also left alone for the interval.
  // try_emplace keeps a picture that is already held.
  void fetchEnded(const std::string& peerId) {
    lastFetch[peerId] = EventLoop::currentOrThrow().now();
    avatars.try_emplace(peerId, std::nullopt);
  }
};

// Leaves state_ null, which is why the public methods test it before use.
ParticipantAvatarService::ParticipantAvatarService() = default;

ParticipantAvatarService::ParticipantAvatarService(std::shared_ptr<ContactService> contacts,
                                                   std::shared_ptr<ProfileSyncService> sync,
                                                   std::shared_ptr<UserProfileService> profiles)
    : state_(std::make_shared<State>()) {
  state_->owner = this;
  state_->contacts = std::move(contacts);
  state_->sync = std::move(sync);
  state_->profiles = std::move(profiles);
}

// Fetches still waiting hold the State themselves. They run to their end and may still save a
// contact, but they no longer reach this object.
ParticipantAvatarService::~ParticipantAvatarService() {
  if (state_) state_->owner = nullptr;
}

void ParticipantAvatarService::notifyFromFetch() { notifyListeners(); }

// A held picture is returned without starting a fetch, however old it is. A peer known to have no
// picture falls through to the fetch, where the interval limits how often it is asked for again.
std::optional<crypto::Bytes> ParticipantAvatarService::getAvatar(std::string_view peerId) {
  if (!state_) return std::nullopt;
  const std::string key(peerId);
  if (auto found = state_->avatars.find(key); found != state_->avatars.end() && found->second) return found->second;
  fetchInBackground(state_, key);
  return std::nullopt;
}

std::optional<std::string> ParticipantAvatarService::getDisplayName(std::string_view peerId) {
  if (!state_) return std::nullopt;
  const std::string key(peerId);
  if (auto found = state_->names.find(key); found != state_->names.end() && found->second) return found->second;
  fetchInBackground(state_, key);
  return std::nullopt;
}

std::optional<crypto::Bytes> ParticipantAvatarService::cachedBanner(std::string_view peerId) const {
  // Banners arrive as a side effect of the fetches that getAvatar and getDisplayName start.
  if (!state_) return std::nullopt;
  auto found = state_->banners.find(std::string(peerId));
  return found == state_->banners.end() ? std::nullopt : found->second;
}

// The entries go before the listeners are told, since a listener may ask again at once and must
// then find neither old data nor a last fetch that would hold it back. inFlight stays, so a fetch
// already running is not doubled.
void ParticipantAvatarService::clearCacheForPeer(const std::string& peerId) {
  if (!state_) return;
  state_->avatars.erase(peerId);
  state_->banners.erase(peerId);
  state_->names.erase(peerId);
  state_->lastFetch.erase(peerId);
  notifyListeners();
}

void ParticipantAvatarService::fetchInBackground(const std::shared_ptr<State>& state, const std::string& peerId) {
  if (state->inFlight.contains(peerId)) return;
  if (auto last = state->lastFetch.find(peerId); last != state->lastFetch.end()) {
    // The bound is exclusive: after a fetch that ended at 100 s, an ask at 159 s is turned away
    // and one at 160 s goes through.
    if (EventLoop::currentOrThrow().now() - last->second < kFetchInterval) return;
  }
  // Entered before the fetch starts, so that any ask made while it runs stops at the first check.
  state->inFlight.insert(peerId);
  // Nobody awaits the result; fetch logs standard exceptions itself.
  ignore(state->fetch(peerId));
}

Future<void> ParticipantAvatarService::State::fetch(std::string peerId) {
  // Keeps the State alive across every co_await, even when the service has dropped its own
  // pointer.
  const std::shared_ptr<State> self = shared_from_this();
  std::optional<std::string> failure;
  try {
    auto finding = contacts->getContactByPeerId(peerId);
    std::optional<Contact> contact = co_await finding;
    if (!contact) {
      // The own identity or a stranger: what is known stays in memory.
      if (profiles != nullptr) {
        // The own profile only gives a first answer. The refresh below replaces it in memory when
        // the published profile has a name or picture.
        auto reading = profiles->getUserProfile(peerId);
        std::optional<UserProfile> own = co_await reading;
        if (own) {
          if (nonEmpty(own->displayName)) names[peerId] = own->displayName;
          if (nonEmpty(own->avatarData)) {
            avatars[peerId] = own->avatarData;
            avatarLog().fine("Avatar found in own UserProfile for " + peerId);
            notify();
          }
        }
      }
      avatarLog().fine("Fetching from Bellwake for " + peerId + " (own profile or unknown peer)");
      Future<void> refreshing = fetchFromBellwakeAndUpdate(peerId, std::nullopt);
      co_await refreshing;
    } else {
      if (nonEmpty(contact->displayName)) {
        names[peerId] = contact->displayName;
        avatarLog().fine("Display name found in local cache for " + peerId + ": " + *contact->displayName);
      }
      if (nonEmpty(contact->avatarData)) {
        avatars[peerId] = contact->avatarData;
        avatarLog().fine("Avatar found in local cache for " + peerId);
      }
      if (nonEmpty(contact->bannerData)) {
        banners[peerId] = contact->bannerData;
        avatarLog().fine("Banner found in local cache for " + peerId);
      }
      // Shows the stored data before the network is asked. A listener that asks again from here
      // finds the peer in inFlight, so no second fetch starts.
      notify();
      // Must come before the contact is moved into the refresh on the next step, and before the
      // request that uses the tag.
      if (contact->profileEtag) sync->seedEtag(peerId, *contact->profileEtag);
      Future<void> refreshing = fetchFromBellwakeAndUpdate(peerId, std::move(contact));
      co_await refreshing;
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) avatarLog().warning("Failed to fetch profile data for " + peerId + ": " + *failure);
  fetchEnded(peerId);
  inFlight.erase(peerId);
}

Future<void> ParticipantAvatarService::State::fetchFromBellwakeAndUpdate(std::string peerId,
                                                                         std::optional<Contact> contact) {
  // Errors end in this method as a warning, so a failed refresh leaves what fetch already put into
  // the maps.
  const std::shared_ptr<State> self = shared_from_this();
  std::optional<std::string> failure;
  try {
    auto fetching = sync->fetchProfileFromBellwake(peerId, contact ? contact->profileEtag : std::nullopt);
    ProfileFetchResult result = co_await fetching;
    // Nothing newer exists, so maps and contact stay as they are, lastProfileSync included.
    if (result.status == ProfileFetchStatus::notModified) {
      avatarLog().fine("Profile not modified (304) for " + peerId + ", skipping all binary fetches");
      co_return;
    }
    if (result.status != ProfileFetchStatus::fresh || !result.profile) co_return;
    Fetched fetched;
    fetched.profile = std::move(*result.profile);
    fetched.etag = result.etag;
    // A reference into fetched: it must not be used once fetched is moved into
    // updateContactProfile.
    const UserProfile& profile = fetched.profile;
    bool changed = false;
    if (nonEmpty(profile.displayName)) {
      names[peerId] = profile.displayName;
      avatarLog().info("Display name fetched from Bellwake for " + peerId + ": " + *profile.displayName);
      changed = true;
    }

    // A missing URL is the sign of removal. It is set even if no picture was held; only the log
    // line and changed depend on that.
    fetched.avatarRemoved = !profile.avatarUrl;
    if (!fetched.avatarRemoved) {
      // Gets both the stored and the published hash, so that equal ones need no download. No bytes
      // back means that the held picture stays.
      auto getting = sync->fetchAvatarIfChanged(peerId, contact ? contact->cachedAvatarHash : std::nullopt,
                                                profile.avatarHash);
      fetched.avatar = co_await getting;
    } else if (auto held = avatars.find(peerId); (held != avatars.end() && held->second) ||
                                                   (contact && contact->avatarData)) {
      // The condition above looks at the map and the contact, since either may still hold bytes.
      // Here only the map is emptied; the stored bytes go in updateContactProfile.
      avatars[peerId] = std::nullopt;
      avatarLog().info("Avatar removed by " + peerId);
      changed = true;
    }
    if (fetched.avatar) {
      avatars[peerId] = fetched.avatar;
      avatarLog().info("Avatar fetched from Bellwake for " + peerId + " (" + std::to_string(fetched.avatar->size()) +
                       " bytes)");
      changed = true;
    }

    // The banner follows the same three ways as the avatar: removed, newly fetched or kept.
    fetched.bannerRemoved = !profile.bannerUrl;
    if (!fetched.bannerRemoved) {
      auto getting = sync->fetchBannerIfChanged(peerId, contact ? contact->cachedBannerHash : std::nullopt,
                                                profile.bannerHash);
      fetched.banner = co_await getting;
    } else if (auto held = banners.find(peerId); (held != banners.end() && held->second) ||
                                                   (contact && contact->bannerData)) {
      banners[peerId] = std::nullopt;
      avatarLog().info("Banner removed by " + peerId);
      changed = true;
    }
    if (fetched.banner) {
      banners[peerId] = fetched.banner;
      avatarLog().info("Banner fetched from Bellwake for " + peerId + " (" + std::to_string(fetched.banner->size()) +
                       " bytes)");
      changed = true;
    }

    // A new tag is worth saving even when nothing visible changed, because the next request sends
    // the stored one.
    if (changed || fetched.etag) {
      // Keeps the stored hash in step with the stored bytes. With "old" held and "new" published,
      // fetched bytes give "new", a download that brought nothing gives "old", and a removed image
      // gives none.
      const auto hashToStore = [&contact](bool removed, bool fresh, const std::optional<std::string>& published,
                                          std::optional<std::string> Contact::*held) -> std::optional<std::string> {
        if (removed) return std::nullopt;
        if (fresh) return published;
        return contact ? (*contact).*held : std::nullopt;
      };
      fetched.avatarHash = hashToStore(fetched.avatarRemoved, fetched.avatar.has_value(), profile.avatarHash,
                                       &Contact::cachedAvatarHash);
      fetched.bannerHash = hashToStore(fetched.bannerRemoved, fetched.banner.has_value(), profile.bannerHash,
                                       &Contact::cachedBannerHash);
      // Strangers and the own identity are kept in memory only.
      if (contact) {
        Future<void> updating = updateContactProfile(peerId, std::move(fetched));
        co_await updating;
      }
      // Comes after the save, so a listener that reads the contact finds the new data. It also
      // runs when the save failed, because the maps have changed anyway.
      notify();
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) avatarLog().warning("Failed to fetch profile data from Bellwake for " + peerId + ": " + *failure);
}

Future<void> ParticipantAvatarService::State::updateContactProfile(std::string peerId, Fetched fetched) {
  const std::shared_ptr<State> self = shared_from_this();
  std::optional<std::string> failure;
  try {
    // Read again rather than passed in, because the contact may have been edited while the
    // downloads were awaited. If it was deleted meanwhile, it is not created anew.
    auto finding = contacts->getContactByPeerId(peerId);
    std::optional<Contact> contact = co_await finding;
    if (!contact) co_return;
    // A fresh copy: the name, the picture path and the key stay as stored.
    if (nonEmpty(fetched.profile.displayName)) contact->displayName = fetched.profile.displayName;
    // Unlike the name, a bio that is present but empty replaces the stored one; an absent bio
    // leaves it.
    if (fetched.profile.bio) contact->bio = fetched.profile.bio;
    // Without a removal and without new bytes neither branch runs, and the stored picture stays.
    if (fetched.avatarRemoved) {
      contact->avatarData.reset();
    } else if (fetched.avatar) {
      contact->avatarData = std::move(fetched.avatar);
    }
    if (fetched.bannerRemoved) {
      contact->bannerData.reset();
    } else if (fetched.banner) {
      contact->bannerData = std::move(fetched.banner);
    }
    if (fetched.etag) contact->profileEtag = fetched.etag;
    // Assigned without a test, since hashToStore has already chosen between new, kept and none.
    contact->cachedAvatarHash = fetched.avatarHash;
    contact->cachedBannerHash = fetched.bannerHash;
    contact->lastProfileSync = EventLoop::currentOrThrow().wallNow().toLocal();
    Future<void> saving = contacts->saveContact(std::move(*contact));
    co_await saving;
    avatarLog().fine("Updated profile in local cache for " + peerId);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  // A failed save ends here, so the caller goes on to notify.
  if (failure) avatarLog().warning("Failed to update contact profile for " + peerId + ": " + *failure);
}

}  // namespace qm::app
