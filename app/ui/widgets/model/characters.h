#pragma once

// Counting and cutting UTF-8 texts by characters (code points), as the
// widgets' limits and positions count them; a byte count would cut a
// character in half.

#include <string_view>

namespace qm::ui {

// Whether the byte begins a character (is no continuation byte).
inline bool startsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }
// The number of characters of a UTF-8 text.
int characterCount(std::string_view utf8);
// The first `n` characters (all of the text when it has fewer).
std::string_view firstCharacters(std::string_view utf8, int n);
// The last `n` characters (all of the text when it has fewer).
std::string_view lastCharacters(std::string_view utf8, int n);

}  // namespace qm::ui
