#include "app/models/text_trim.h"

#include "platform/crypto/utf8.h"

namespace qm::app {

bool isTrimmedSpace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000 || cp == 0xFEFF;
}

std::string trimmedText(std::string_view text) {
  const auto codePoints = crypto::utf8CodePoints(text);
  if (!codePoints) {
    const auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b])) ++b;
    while (e > b && isBlank(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
  }
  // Walk the UTF-8 bytes alongside the code points to cut at byte offsets.
  std::size_t first = 0, last = codePoints->size();
  while (first < last && isTrimmedSpace((*codePoints)[first])) ++first;
  while (last > first && isTrimmedSpace((*codePoints)[last - 1])) --last;
  const auto utf8Length = [](char32_t cp) -> std::size_t { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; };
  std::size_t begin = 0, length = 0;
  for (std::size_t i = 0; i < first; ++i) begin += utf8Length((*codePoints)[i]);
  for (std::size_t i = first; i < last; ++i) length += utf8Length((*codePoints)[i]);
  return std::string(text.substr(begin, length));
}

}  // namespace qm::app
