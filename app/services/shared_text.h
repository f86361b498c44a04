#pragma once

// Texts typed by one user and read by another (payment-link memos, wallet
// labels, payee display names) are cleaned one way, so that no invisible or
// direction-changing character can make a text read differently from what
// it says: those characters are removed, runs of white space become one
// space, both ends are trimmed, and the text is cut to a length in code
// points.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::app {

struct SharedText {
  // Whether the code point is one of the invisible and bidirectional-control
  // characters removed from shared texts (C0 and C1 controls but the white
  // space ones, soft hyphen, the Arabic letter mark, the Mongolian vowel
  // separator, zero-width and direction marks, embeddings and isolates, word
  // joiners and invisible operators, the byte-order mark, interlinear
  // annotation marks and the tag characters).
  static bool isRemoved(char32_t c);
  // Whether the code point is white space as ECMAScript regular expressions
  // read "\s".
  static bool isWhiteSpace(char32_t c);
  // The text without the removed characters, white space left as it is.
  // Bytes that are not UTF-8 are dropped as well.
  static std::string removeInvisible(std::string_view text);
  // The cleaned text: removed characters dropped, white space collapsed to
  // one space, trimmed, cut to `maxCodePoints`; none when nothing is left.
  static std::optional<std::string> clean(std::string_view text, std::size_t maxCodePoints);
  // The UTF-8 bytes of one code point.
  static void appendUtf8(std::string& out, char32_t c);
};

}  // namespace qm::app
