#pragma once

// Strict UTF-8 (RFC 3629): the shortest form of each code point, no
// surrogates (U+D800 to U+DFFF), nothing above U+10FFFF. Readers of outside
// bytes that must be text check them here, so a text has one meaning.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::crypto {

// The code points of `text`; nullopt when it is not strict UTF-8.
std::optional<std::u32string> utf8CodePoints(std::string_view text);

// The byte offset of the first sequence that breaks strict UTF-8, or nullopt
// when the whole text is strict UTF-8.
std::optional<std::size_t> firstUtf8Fault(std::string_view text);

// Throws FormatError ("Invalid UTF-8", with the byte offset of the fault)
// unless `text` is strict UTF-8.
void requireUtf8(std::string_view text);

}  // namespace qm::crypto
