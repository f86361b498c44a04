/*
 * Cuts the first user-perceived character out of a UTF-8 text by converting it to UTF-16, asking
 * ICU's root-locale character iterator for the next boundary and converting that piece back, with
 * the two public functions differing only in the index they start from.
 */
#include "app/l10n/graphemes.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace qm::l10n {

namespace {

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The first grapheme of `text` from UTF-16 index `start`.
icu::UnicodeString graphemeAt(const icu::UnicodeString& text, int32_t start) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    // Without the break rules: at least a whole code point.
    return text.tempSubString(start, text.moveIndex32(start, 1) - start);
  }
  it->setText(text);
  // following() gives the first boundary after `start`, so "e" + U+0301 from index 0 ends at 2 and
  // the accent stays with its letter.
  int32_t end = it->following(start);
  if (end == icu::BreakIterator::DONE) end = text.length();
  return text.tempSubString(start, end - start);
}

}  // namespace

std::string firstGrapheme(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  if (text.isEmpty()) return {};
  return toUtf8(graphemeAt(text, 0));
}

std::string avatarLetter(std::string_view name) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  // Steps by whole code points, so `start` cannot stop inside a surrogate pair; "  bob" gives 2.
  int32_t start = 0;
  while (start < text.length() && u_isUWhiteSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
  if (start >= text.length()) return "?";
  return toUtf8(graphemeAt(text, start));
}

}  // namespace qm::l10n
