#pragma once

// `ProfileSyncService`: publishes the active identity's profile ("profile",
// a small JSON document, and the "avatar" and "banner" images, all public)
// to its relay document store and reads other identities' documents from
// theirs. An entity-tag cache per peer and document turns an unchanged
// document into a 304 without a body, and the image hashes inside a profile
// let a reader skip the image requests when it holds the same images.
//
// What comes back from a peer's store is outside input: a profile document
// over kMaxProfileBytes, an avatar over kMaxAvatarBytes or a banner over
// kMaxBannerBytes is refused before it is kept, and a profile whose
// "publicKey" is not the Ed25519 key inside the peer id it was fetched for
// is an error result, so no peer can publish a profile in another's name.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/models/user_profile.h"
#include "platform/async/future.h"
#include "platform/crypto/bytes.h"

namespace qm::app {

class UserProfileService;

namespace p2p_service {
class TollamereP2PCoordinator;
}

// The relay document store as the profile sync uses it. Each operation gives
// none (false for a delete) when the peer-to-peer side is not started, on an
// error or after its time limit.
class ProfileDocumentStore {
 public:
  struct Document {
    std::int64_t status = 0;
    std::optional<std::string> etag;
    std::optional<crypto::Bytes> content;
  };
  struct Stored {
    std::int64_t status = 0;
    std::optional<std::string> etag;
  };

  virtual ~ProfileDocumentStore() = default;
  // The own peer id once the peer-to-peer side is initialised.
  virtual std::optional<std::string> ownPeerId() const = 0;
  virtual Future<std::optional<Document>> getDocument(std::string ownerPeerId, std::string path,
                                                      std::optional<std::string> ifNoneMatch) = 0;
  // Stores an own document with public visibility.
  virtual Future<std::optional<Stored>> putPublicDocument(crypto::Bytes content, std::string contentType,
                                                          std::string path) = 0;
  virtual Future<bool> deleteDocument(std::string path) = 0;
};

// The store of the peer-to-peer coordinator service.
std::shared_ptr<ProfileDocumentStore> coordinatorDocumentStore(
    std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator);

enum class ProfileFetchStatus { fresh, notModified, notFound, forbidden, error };

struct ProfileFetchResult {
  ProfileFetchStatus status = ProfileFetchStatus::error;
  // Only a fresh result carries these; its profile is none when the
  // document did not parse.
  std::optional<UserProfile> profile;
  std::optional<std::string> etag;
};

class ProfileSyncService {
 public:
  static constexpr std::size_t kMaxAvatarBytes = 256000;
  static constexpr std::size_t kMaxBannerBytes = 512000;
  static constexpr std::size_t kMaxProfileBytes = 16 * 1024;

  // Peer id to document kind ("profile", "avatar", "banner") to entity tag.
  using EtagCache = std::map<std::string, std::map<std::string, std::string>>;

  // `documents` may be null: every read then gives its failure value and
  // every upload fails as unanswered.
  ProfileSyncService(std::shared_ptr<ProfileDocumentStore> documents, std::shared_ptr<UserProfileService> profiles,
                     EtagCache etags = {});
  virtual ~ProfileSyncService() = default;

  // ---- the own identity ----
  // Uploads new images or removes them, then the profile document; new
  // image bytes are kept in the stored profile. Logs and rethrows a failure;
  // what was uploaded before it stays.
  Future<void> syncProfileToBellwake(UserProfile profile, std::optional<crypto::Bytes> avatarBytes,
                                     std::optional<crypto::Bytes> bannerBytes, bool removeAvatar = false,
                                     bool removeBanner = false);
  // ArgumentError over the size limit, before anything is sent; an error
  // "Failed to upload avatar: status " + status when not stored.
  Future<void> uploadAvatar(crypto::Bytes bytes);
  Future<void> uploadBanner(crypto::Bytes bytes);
  // The lower-case hex SHA-256 of the bytes.
  static std::string computeHash(crypto::ByteView bytes);

  // ---- any peer; these never fail ----
  Future<ProfileFetchResult> fetchProfileFromBellwake(std::string peerId,
                                                      std::optional<std::string> cachedEtag = std::nullopt);
  Future<std::optional<crypto::Bytes>> fetchAvatarFromBellwake(std::string peerId);
  Future<std::optional<crypto::Bytes>> fetchBannerFromBellwake(std::string peerId);
  // None without a request when the remote hash equals the held one;
  // otherwise an unconditional fetch.
  Future<std::optional<crypto::Bytes>> fetchAvatarIfChanged(std::string peerId, std::optional<std::string> heldHash,
                                                            std::optional<std::string> remoteHash);
  Future<std::optional<crypto::Bytes>> fetchBannerIfChanged(std::string peerId, std::optional<std::string> heldHash,
                                                            std::optional<std::string> remoteHash);
  // The profile of a document's bytes, or none (logged).
  static std::optional<UserProfile> parseProfileFromPayload(crypto::ByteView bytes);

  void seedEtag(const std::string& peerId, std::string etag);
  void clearEtag(const std::string& peerId, const std::string& kind);
  // The cached tag, or none.
  std::optional<std::string> cachedEtag(const std::string& peerId, const std::string& kind) const;

 private:
  struct ImageKind;
  static const ImageKind& avatarKind();
  static const ImageKind& bannerKind();
  Future<void> uploadImage(const ImageKind& kind, crypto::Bytes bytes);
  Future<std::optional<crypto::Bytes>> fetchImage(const ImageKind& kind, std::string peerId);
  Future<std::optional<crypto::Bytes>> fetchImageIfChanged(const ImageKind& kind, std::string peerId,
                                                           std::optional<std::string> heldHash,
                                                           std::optional<std::string> remoteHash);
  Future<void> deleteImage(std::string kind);
  Future<void> uploadProfileJson(const UserProfile& profile, std::optional<std::string> avatarHash,
                                 std::optional<std::string> bannerHash, bool hasAvatar, bool hasBanner);
  void cacheEtag(const std::string& peerId, const std::string& kind, std::string etag);

  std::shared_ptr<ProfileDocumentStore> documents_;
  std::shared_ptr<UserProfileService> profiles_;
  EtagCache etags_;
};

}  // namespace qm::app
