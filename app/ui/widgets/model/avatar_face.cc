#include "app/ui/widgets/model/avatar_face.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/l10n/graphemes.h"
#include "app/services/blocks.h"
#include "app/services/participant_avatar_service.h"

namespace qm::ui {

std::string avatarInitial(std::string_view name) {
  const std::string letter = l10n::avatarLetter(name);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(letter.data(), static_cast<int32_t>(letter.size())));
  text.toUpper(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

PeerAvatarFace peerAvatarFace(const app::Blocks& blocks, app::ParticipantAvatarService& avatars,
                              std::string_view peerId, std::string_view fallbackName) {
  PeerAvatarFace face;
  if (blocks.isBlocked(peerId)) {
    face.kind = PeerAvatarFace::Kind::blocked;
    return face;
  }
  if (auto photo = avatars.getAvatar(peerId); photo && !photo->empty()) {
    face.kind = PeerAvatarFace::Kind::photo;
    face.photo = std::move(*photo);
    return face;
  }
  const std::optional<std::string> displayName = avatars.getDisplayName(peerId);
  face.letter = avatarInitial(displayName ? std::string_view(*displayName) : fallbackName);
  return face;
}

}  // namespace qm::ui
