#pragma once

// The first user-perceived character of a text: a flag, an emoji with its
// modifiers or joiners, or a letter with its combining marks, as one piece.
// Avatars show a name's first character; cutting such a character after its
// first code unit leaves half of it, which draws as a broken glyph.

#include <string>
#include <string_view>

namespace qm::l10n {

// The first extended grapheme cluster of `utf8` (ICU's character break
// rules), as UTF-8; empty for an empty text. Invalid UTF-8 counts as U+FFFD.
std::string firstGrapheme(std::string_view utf8);

// The letter an avatar shows for `name`: its first grapheme after leading
// white space, or "?" when there is none.
std::string avatarLetter(std::string_view name);

}  // namespace qm::l10n
