#include "platform/crypto/unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "platform/log/errors.h"

namespace qm::crypto {

namespace {
// ICU replaces invalid UTF-8 silently; a phrase must never be hashed in a
// form other than the one the user typed, so such text is refused first.
void requireValidUtf8(std::string_view text) {
  int32_t i = 0;
  const int32_t length = static_cast<int32_t>(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) throw FormatError("Invalid UTF-8", static_cast<std::size_t>(start));
  }
}
}  // namespace

std::string nfkd(std::string_view utf8) {
  requireValidUtf8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) throw StateError(std::string("NFKD normaliser unavailable: ") + u_errorName(status));
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  icu::UnicodeString normalized = normalizer->normalize(source, status);
  if (U_FAILURE(status)) throw StateError(std::string("NFKD normalisation failed: ") + u_errorName(status));
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

}  // namespace qm::crypto
