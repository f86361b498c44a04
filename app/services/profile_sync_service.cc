#include "app/services/profile_sync_service.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "app/services/p2p_coordinator_service.h"
#include "app/services/user_profile_service.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/json.h"
#include "relay/document_handler.h"

namespace qm::app {

namespace {

Logger& syncLog() { return Logger::get("ProfileSyncService"); }

constexpr std::string_view kBellwakeScheme = "bellwake://";

bool stored(std::int64_t status) { return status == 200 || status == 201 || status == 204; }

Value textOrNull(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

std::string statusText(const std::optional<std::int64_t>& status) {
  return status ? std::to_string(*status) : std::string("null");
}

// Whether `publicKey` (hex) is the Ed25519 key inside `peerId`. A peer id
// that carries no Ed25519 key vouches for no profile.
bool keyOfPeer(const std::string& publicKey, const std::string& peerId) {
  try {
    const crypto::Bytes32 carried = p2p::ed25519PublicKeyOfPeerId(peerId);
    const crypto::Bytes given = crypto::fromHex(publicKey);
    return given.size() == carried.size() && std::equal(given.begin(), given.end(), carried.begin());
  } catch (const std::exception&) {
    return false;
  }
}

class CoordinatorProfileStore final : public ProfileDocumentStore {
 public:
  explicit CoordinatorProfileStore(std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}

  std::optional<std::string> ownPeerId() const override { return coordinator_->peerId(); }

  Future<std::optional<Document>> getDocument(std::string ownerPeerId, std::string path,
                                              std::optional<std::string> ifNoneMatch) override {
    auto getting = coordinator_->bellwakeGetDocument(std::move(ownerPeerId), std::move(path), std::move(ifNoneMatch));
    std::optional<relay::DocumentResponse> answer = co_await getting;
    if (!answer) co_return std::nullopt;
    co_return Document{answer->status, std::move(answer->etag), std::move(answer->content)};
  }

  Future<std::optional<Stored>> putPublicDocument(crypto::Bytes content, std::string contentType,
                                                  std::string path) override {
    auto putting = coordinator_->bellwakePutDocument(std::move(content), std::move(contentType), std::move(path),
                                                     relay::DocumentVisibility::publicDoc);
    std::optional<relay::DocumentPutResponse> answer = co_await putting;
    if (!answer) co_return std::nullopt;
    co_return Stored{answer->status, std::move(answer->etag)};
  }

  Future<bool> deleteDocument(std::string path) override {
    return coordinator_->bellwakeDeleteDocument(std::move(path));
  }

 private:
  std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator_;
};

}  // namespace

std::shared_ptr<ProfileDocumentStore> coordinatorDocumentStore(
    std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator) {
  return std::make_shared<CoordinatorProfileStore>(std::move(coordinator));
}

// The texts and limits of one image document.
struct ProfileSyncService::ImageKind {
  const char* path;         // "avatar"
  const char* title;        // "Avatar"
  const char* contentType;  // "image/png"
  std::size_t maxBytes;
};

ProfileSyncService::ProfileSyncService(std::shared_ptr<ProfileDocumentStore> documents,
                                       std::shared_ptr<UserProfileService> profiles, EtagCache etags)
    : documents_(std::move(documents)), profiles_(std::move(profiles)), etags_(std::move(etags)) {}

std::string ProfileSyncService::computeHash(crypto::ByteView bytes) { return crypto::toHex(crypto::sha256(bytes)); }

void ProfileSyncService::cacheEtag(const std::string& peerId, const std::string& kind, std::string etag) {
  etags_[peerId][kind] = std::move(etag);
}

void ProfileSyncService::seedEtag(const std::string& peerId, std::string etag) {
  cacheEtag(peerId, "profile", std::move(etag));
}

void ProfileSyncService::clearEtag(const std::string& peerId, const std::string& kind) {
  if (auto peer = etags_.find(peerId); peer != etags_.end()) peer->second.erase(kind);
}

std::optional<std::string> ProfileSyncService::cachedEtag(const std::string& peerId, const std::string& kind) const {
  auto peer = etags_.find(peerId);
  if (peer == etags_.end()) return std::nullopt;
  auto tag = peer->second.find(kind);
  if (tag == peer->second.end()) return std::nullopt;
  return tag->second;
}

const ProfileSyncService::ImageKind& ProfileSyncService::avatarKind() {
  static const ImageKind kind{"avatar", "Avatar", "image/png", kMaxAvatarBytes};
  return kind;
}

const ProfileSyncService::ImageKind& ProfileSyncService::bannerKind() {
  static const ImageKind kind{"banner", "Banner", "image/jpeg", kMaxBannerBytes};
  return kind;
}

// ---- publishing ----

Future<void> ProfileSyncService::syncProfileToBellwake(UserProfile profile, std::optional<crypto::Bytes> avatarBytes,
                                                       std::optional<crypto::Bytes> bannerBytes, bool removeAvatar,
                                                       bool removeBanner) {
  syncLog().info("Syncing profile to Bellwake for " + profile.publicKey);
  std::exception_ptr failure;
  try {
    std::optional<std::string> avatarHash = profile.avatarHash;
    if (avatarBytes) {
      avatarHash = computeHash(*avatarBytes);
      Future<void> uploading = uploadAvatar(*avatarBytes);
      co_await uploading;
    } else if (removeAvatar) {
      Future<void> removing = deleteImage("avatar");
      co_await removing;
      avatarHash.reset();
    }
    std::optional<std::string> bannerHash = profile.bannerHash;
    if (bannerBytes) {
      bannerHash = computeHash(*bannerBytes);
      Future<void> uploading = uploadBanner(*bannerBytes);
      co_await uploading;
    } else if (removeBanner) {
      Future<void> removing = deleteImage("banner");
      co_await removing;
      bannerHash.reset();
    }
    const bool hasAvatar = avatarBytes ? true : removeAvatar ? false : (profile.avatarHash || profile.avatarData);
    const bool hasBanner = bannerBytes ? true : removeBanner ? false : (profile.bannerHash || profile.bannerData);
    Future<void> publishing = uploadProfileJson(profile, avatarHash, bannerHash, hasAvatar, hasBanner);
    co_await publishing;

    if ((avatarBytes || bannerBytes) && profiles_ != nullptr) {
      auto reading = profiles_->getUserProfile(profile.publicKey);
      std::optional<UserProfile> own = co_await reading;
      if (own) {
        if (avatarBytes) {
          own->avatarData = *avatarBytes;
          own->avatarHash = avatarHash;
        }
        if (bannerBytes) {
          own->bannerData = *bannerBytes;
          own->bannerHash = bannerHash;
        }
        Future<void> saving = profiles_->saveUserProfile(std::move(*own));
        co_await saving;
        syncLog().info("Persisted own image bytes locally");
      }
    }
    syncLog().info("Profile sync complete");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    syncLog().severe("Failed to sync profile to Bellwake: " + errorText(failure));
    std::rethrow_exception(failure);
  }
}

Future<void> ProfileSyncService::uploadProfileJson(const UserProfile& profile, std::optional<std::string> avatarHash,
                                                   std::optional<std::string> bannerHash, bool hasAvatar,
                                                   bool hasBanner) {
  const std::optional<std::string> own = documents_ ? documents_->ownPeerId() : std::nullopt;
  const auto urlOf = [&own](const std::optional<std::string>& stored, bool has, const char* path) {
    if (!own) return stored;
    if (!has) return std::optional<std::string>();
    if (stored && stored->starts_with(kBellwakeScheme)) return stored;
    return std::optional<std::string>(relay::BellwakeUri::document(p2p::PeerId::fromText(*own), path).toString());
  };
  const Value document = Value::map({{"publicKey", Value(profile.publicKey)},
                                     {"displayName", textOrNull(profile.displayName)},
                                     {"bio", textOrNull(profile.bio)},
                                     {"avatarUrl", textOrNull(urlOf(profile.avatarUrl, hasAvatar, "avatar"))},
                                     {"bannerUrl", textOrNull(urlOf(profile.bannerUrl, hasBanner, "banner"))},
                                     {"location", textOrNull(profile.location)},
                                     {"updatedAt", Value(EventLoop::currentOrThrow().wallNow().toLocal().toIso8601String())},
                                     {"avatarHash", textOrNull(avatarHash)},
                                     {"bannerHash", textOrNull(bannerHash)}});
  const std::string text = jsonEncode(document);
  syncLog().info("Uploading profile.json (" + std::to_string(text.size()) + " bytes)");
  std::optional<ProfileDocumentStore::Stored> answer;
  if (documents_) {
    auto putting = documents_->putPublicDocument(crypto::Bytes(text.begin(), text.end()), "application/json", "profile");
    answer = co_await putting;
  }
  if (!answer || !stored(answer->status)) {
    throw NamedError("Exception", "Failed to upload profile: status " + statusText(answer ? std::optional(answer->status) : std::nullopt));
  }
  if (answer->etag && own) {
    cacheEtag(*own, "profile", *answer->etag);
    syncLog().info("profile.json uploaded successfully (etag: " + *answer->etag + ")");
  }
}

Future<void> ProfileSyncService::uploadAvatar(crypto::Bytes bytes) { return uploadImage(avatarKind(), std::move(bytes)); }

Future<void> ProfileSyncService::uploadBanner(crypto::Bytes bytes) { return uploadImage(bannerKind(), std::move(bytes)); }

Future<void> ProfileSyncService::uploadImage(const ImageKind& kind, crypto::Bytes bytes) {
  if (bytes.size() > kind.maxBytes) {
    throw ArgumentError(std::string(kind.title) + " size " + std::to_string(bytes.size()) + " bytes exceeds maximum of " +
                        std::to_string(kind.maxBytes) + " bytes");
  }
  syncLog().info(std::string("Uploading ") + kind.path + " (" + std::to_string(bytes.size()) + " bytes)");
  std::optional<ProfileDocumentStore::Stored> answer;
  if (documents_) {
    auto putting = documents_->putPublicDocument(std::move(bytes), kind.contentType, kind.path);
    answer = co_await putting;
  }
  if (!answer || !stored(answer->status)) {
    throw NamedError("Exception", std::string("Failed to upload ") + kind.path + ": status " +
                statusText(answer ? std::optional(answer->status) : std::nullopt));
  }
  const std::optional<std::string> own = documents_->ownPeerId();
  if (answer->etag && own) cacheEtag(*own, kind.path, *answer->etag);
  syncLog().info(std::string(kind.title) + " uploaded successfully (etag: " + answer->etag.value_or("null") + ")");
}

Future<void> ProfileSyncService::deleteImage(std::string kind) {
  if (documents_) {
    // The answer is not examined: a document the store no longer has is
    // removed all the same.
    auto deleting = documents_->deleteDocument(kind);
    co_await deleting;
    if (const std::optional<std::string> own = documents_->ownPeerId()) clearEtag(*own, kind);
  }
  syncLog().info("Removed " + kind);
}

// ---- reading ----

std::optional<UserProfile> ProfileSyncService::parseProfileFromPayload(crypto::ByteView bytes) {
  try {
    const Value json = jsonDecode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!json.isMap()) throw FormatError("the profile is not a JSON object");
    return UserProfile::fromJson(json);
  } catch (const std::exception& e) {
    syncLog().warning("Failed to parse profile JSON: " + errorText(e));
    return std::nullopt;
  }
}

Future<ProfileFetchResult> ProfileSyncService::fetchProfileFromBellwake(std::string peerId,
                                                                        std::optional<std::string> givenEtag) {
  syncLog().info("Fetching profile for peer: " + peerId);
  const auto failed = [&peerId](const std::string& why) {
    syncLog().warning("Failed to fetch profile for " + peerId + ": " + why);
    return ProfileFetchResult{};
  };
  try {
    std::optional<std::string> etag = givenEtag ? givenEtag : cachedEtag(peerId, "profile");
    if (givenEtag && !cachedEtag(peerId, "profile")) cacheEtag(peerId, "profile", *givenEtag);
    std::optional<ProfileDocumentStore::Document> answer;
    if (documents_) {
      auto getting = documents_->getDocument(peerId, "profile", etag);
      answer = co_await getting;
    }
    if (!answer) co_return failed("null response");
    switch (answer->status) {
      case 304:
        syncLog().info("Profile not modified (304) for " + peerId);
        co_return ProfileFetchResult{ProfileFetchStatus::notModified, std::nullopt, std::nullopt};
      case 404:
        syncLog().info("Profile not found (404) for " + peerId);
        co_return ProfileFetchResult{ProfileFetchStatus::notFound, std::nullopt, std::nullopt};
      case 403:
        syncLog().info("Profile not public (403) for " + peerId);
        co_return ProfileFetchResult{ProfileFetchStatus::forbidden, std::nullopt, std::nullopt};
      default: break;
    }
    if (answer->status != 200 || !answer->content) co_return failed("status " + std::to_string(answer->status));
    // Refused before anything of it is kept, its tag included.
    if (answer->content->size() > kMaxProfileBytes) {
      co_return failed("the profile has " + std::to_string(answer->content->size()) + " bytes, more than " +
                       std::to_string(kMaxProfileBytes));
    }
    std::optional<UserProfile> profile = parseProfileFromPayload(*answer->content);
    if (profile && !keyOfPeer(profile->publicKey, peerId)) {
      co_return failed("the profile's publicKey is not the key of this peer");
    }
    if (answer->etag) cacheEtag(peerId, "profile", *answer->etag);
    syncLog().info("Profile fetched successfully for " + peerId);
    co_return ProfileFetchResult{ProfileFetchStatus::fresh, std::move(profile), answer->etag};
  } catch (const std::exception& e) {
    co_return failed(errorText(e));
  }
}

Future<std::optional<crypto::Bytes>> ProfileSyncService::fetchAvatarFromBellwake(std::string peerId) {
  return fetchImage(avatarKind(), std::move(peerId));
}

Future<std::optional<crypto::Bytes>> ProfileSyncService::fetchBannerFromBellwake(std::string peerId) {
  return fetchImage(bannerKind(), std::move(peerId));
}

Future<std::optional<crypto::Bytes>> ProfileSyncService::fetchImage(const ImageKind& kind, std::string peerId) {
  const std::string title = kind.title;
  syncLog().info(std::string("Fetching ") + kind.path + " for peer: " + peerId);
  const auto failed = [&](const std::string& why) {
    syncLog().warning(std::string("Failed to fetch ") + kind.path + " for " + peerId + ": " + why);
    return std::optional<crypto::Bytes>();
  };
  try {
    std::optional<ProfileDocumentStore::Document> answer;
    if (documents_) {
      auto getting = documents_->getDocument(peerId, kind.path, cachedEtag(peerId, kind.path));
      answer = co_await getting;
    }
    if (!answer) co_return failed("null response");
    if (answer->status == 304) {
      syncLog().info(title + " not modified (304) for " + peerId);
      co_return std::nullopt;
    }
    if (answer->status == 404) {
      syncLog().info(title + " not found (404) for " + peerId);
      co_return std::nullopt;
    }
    if (answer->status != 200 || !answer->content) co_return failed("status " + std::to_string(answer->status));
    // Refused before it is kept, its tag included.
    if (answer->content->size() > kind.maxBytes) {
      co_return failed("the image has " + std::to_string(answer->content->size()) + " bytes, more than " +
                       std::to_string(kind.maxBytes));
    }
    if (answer->etag) cacheEtag(peerId, kind.path, *answer->etag);
    syncLog().info(title + " fetched successfully for " + peerId + " (" + std::to_string(answer->content->size()) +
                   " bytes)");
    co_return std::move(answer->content);
  } catch (const std::exception& e) {
    co_return failed(errorText(e));
  }
}

Future<std::optional<crypto::Bytes>> ProfileSyncService::fetchAvatarIfChanged(std::string peerId,
                                                                              std::optional<std::string> heldHash,
                                                                              std::optional<std::string> remoteHash) {
  return fetchImageIfChanged(avatarKind(), std::move(peerId), std::move(heldHash), std::move(remoteHash));
}

Future<std::optional<crypto::Bytes>> ProfileSyncService::fetchBannerIfChanged(std::string peerId,
                                                                              std::optional<std::string> heldHash,
                                                                              std::optional<std::string> remoteHash) {
  return fetchImageIfChanged(bannerKind(), std::move(peerId), std::move(heldHash), std::move(remoteHash));
}

Future<std::optional<crypto::Bytes>> ProfileSyncService::fetchImageIfChanged(const ImageKind& kind, std::string peerId,
                                                                             std::optional<std::string> heldHash,
                                                                             std::optional<std::string> remoteHash) {
  if (remoteHash && remoteHash == heldHash) {
    syncLog().fine(std::string(kind.title) + " hash match for " + peerId + ", skipping fetch");
    return makeReadyFuture(std::optional<crypto::Bytes>());
  }
  if (remoteHash) {
    syncLog().info(std::string(kind.title) + " hash mismatch for " + peerId + " (remote=" + *remoteHash +
                   ", cached=" + heldHash.value_or("null") + "), fetching");
  }
  // Unconditional: a tag cached for the old image must not turn the new one
  // into a 304.
  clearEtag(peerId, kind.path);
  return fetchImage(kind, std::move(peerId));
}

}  // namespace qm::app
