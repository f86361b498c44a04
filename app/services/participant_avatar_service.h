#pragma once

// `ParticipantAvatarService`: the pictures and display names of other
// participants, from a cache. Asking for a peer that is not cached starts a
// fetch in the background and answers none for now; the service notifies its
// listeners when a fetch ends, and views ask again.
//
// `NoAvatars` stands in until the service exists: it knows nobody, fetches
// nothing and never notifies.

#include <optional>
#include <string>
#include <string_view>

#include "app/services/listenable_service.h"
#include "platform/crypto/bytes.h"

namespace qm::app {

class ParticipantAvatarService : public ListenableService {
 public:
  // The cached picture bytes of the peer, or none.
  virtual std::optional<crypto::Bytes> getAvatar(std::string_view peerId) = 0;
  // The cached display name of the peer (possibly the empty text), or none.
  virtual std::optional<std::string> getDisplayName(std::string_view peerId) = 0;
};

class NoAvatars final : public ParticipantAvatarService {
 public:
  std::optional<crypto::Bytes> getAvatar(std::string_view) override { return std::nullopt; }
  std::optional<std::string> getDisplayName(std::string_view) override { return std::nullopt; }
};

}  // namespace qm::app
