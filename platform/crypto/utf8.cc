#include "platform/crypto/utf8.h"

#include "platform/log/errors.h"

namespace qm::crypto {

namespace {

// Decodes the sequence at `pos`; on success moves past it and gives the code
// point, otherwise leaves `pos` and gives nullopt.
std::optional<char32_t> utf8DecodeOne(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  std::size_t length;
  char32_t cp;
  char32_t minimum;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - pos < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += length;
  return cp;
}

}  // namespace

std::optional<std::u32string> utf8CodePoints(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto cp = utf8DecodeOne(text, pos);
    if (!cp) return std::nullopt;
    out.push_back(*cp);
  }
  return out;
}

std::optional<std::size_t> firstUtf8Fault(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!utf8DecodeOne(text, pos)) return pos;
  }
  return std::nullopt;
}

void requireUtf8(std::string_view text) {
  if (auto fault = firstUtf8Fault(text)) throw FormatError("Invalid UTF-8", *fault);
}

}  // namespace qm::crypto
