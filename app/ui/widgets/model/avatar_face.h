#pragma once

// What an avatar shows. A blocked peer shows a block sign and nothing of
// their profile, even when a picture is cached. Otherwise the peer's cached
// picture, else one letter: the first whole user-perceived character of the
// name (a flag, an emoji with its joiners, a letter with its marks), never
// half of one, in upper case.

#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"

namespace qm::app {
class Blocks;
class ParticipantAvatarService;
}  // namespace qm::app

namespace qm::ui {

// The first grapheme of `name` after leading blanks, upper-cased; "?" when
// there is none.
std::string avatarInitial(std::string_view name);

struct PeerAvatarFace {
  enum class Kind { blocked, photo, letter };
  Kind kind = Kind::letter;
  crypto::Bytes photo;  // with photo
  std::string letter;   // with letter
};

// The face of the peer's avatar: blocked when `blocks` blocks the peer; the
// cached picture when it is not empty; else the initial of the cached display
// name, or of `fallbackName` when the service has none (a display name held
// as the empty text gives "?", whatever the fall-back).
PeerAvatarFace peerAvatarFace(const app::Blocks& blocks, app::ParticipantAvatarService& avatars,
                              std::string_view peerId, std::string_view fallbackName);

}  // namespace qm::ui
