#pragma once

// `ParticipantAvatarService`: the pictures and display names of other
// participants, from a cache. Asking for a peer that is not cached starts a
// fetch in the background and answers none for now; the service notifies its
// listeners when a fetch ends, and views ask again.
//
// A background fetch fills the caches from what is stored here first (the
// contact, or the own identity's profile), then asks the peer's relay
// document store for its current profile and images and writes what changed
// into the contact. Strangers and the own identity live in memory only:
// nothing is written for a peer without a contact. A peer is fetched at most
// once per kFetchInterval, measured on the loop's clock from the end of its
// last fetch, and never twice at the same time.
//
// `NoAvatars` stands in where no service is given: it knows nobody, fetches
// nothing and never notifies. Test doubles derive the same way.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/services/listenable_service.h"
#include "platform/crypto/bytes.h"
#include "platform/log/duration.h"

namespace qm::app {

class ContactService;
class ProfileSyncService;
class UserProfileService;

class ParticipantAvatarService : public ListenableService {
 public:
  static constexpr Duration kFetchInterval = Duration::seconds(60);

  ParticipantAvatarService(std::shared_ptr<ContactService> contacts, std::shared_ptr<ProfileSyncService> sync,
                           std::shared_ptr<UserProfileService> profiles);
  ~ParticipantAvatarService() override;

  // The cached picture bytes of the peer, or none (a fetch starts).
  virtual std::optional<crypto::Bytes> getAvatar(std::string_view peerId);
  // The cached display name of the peer, or none (a fetch starts).
  virtual std::optional<std::string> getDisplayName(std::string_view peerId);
  // The cached banner bytes of the peer, or none; starts nothing.
  std::optional<crypto::Bytes> cachedBanner(std::string_view peerId) const;
  // Forgets the peer's pictures, name and last fetch, and notifies: the next
  // ask fetches at once.
  void clearCacheForPeer(const std::string& peerId);

 protected:
  // For stand-ins and test doubles that answer by themselves.
  ParticipantAvatarService();

 private:
  struct State;
  static void fetchInBackground(const std::shared_ptr<State>& state, const std::string& peerId);
  void notifyFromFetch();

  std::shared_ptr<State> state_;
};

class NoAvatars final : public ParticipantAvatarService {
 public:
  std::optional<crypto::Bytes> getAvatar(std::string_view) override { return std::nullopt; }
  std::optional<std::string> getDisplayName(std::string_view) override { return std::nullopt; }
};

}  // namespace qm::app
