#include "platform/value/hex.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/log/errors.h"

namespace qm {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Shows a character of a message safely: printable ASCII as itself, anything
// else as its byte value.
std::string describeChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
  std::string out = "byte 0x";
  out += kDigits[u >> 4];
  out += kDigits[u & 0xf];
  return out;
}

}  // namespace

std::string hexEncode(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

namespace {

// Each character's digit value; 0xFF for a character that is not a hex digit.
constexpr std::array<std::uint8_t, 256> kDigitValues = [] {
  std::array<std::uint8_t, 256> values{};
  for (int c = 0; c < 256; ++c) {
    const int v = hexValue(static_cast<char>(c));
    values[static_cast<std::size_t>(c)] = v < 0 ? 0xFF : static_cast<std::uint8_t>(v);
  }
  return values;
}();

// Decodes `pairs` digit pairs without looking at their validity one by one;
// false when any character is not a hex digit (the caller finds which).
bool decodePairs(const unsigned char* in, std::size_t pairs, std::uint8_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Packages arrive as megabytes of hex, so 32 digits go at a time: each
  // lane is classified as a decimal digit or (with the case bit set) a
  // letter a-f; any other byte, those above 0x7F included, is neither.
  const __m128i zero = _mm_setzero_si128();
  auto values = [&](__m128i c, __m128i& valid) {
    const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)),
                                        _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), c));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                         _mm_cmpgt_epi8(_mm_set1_epi8('f' + 1), lower));
    valid = _mm_and_si128(valid, _mm_or_si128(digit, letter));
    const __m128i fromDigit = _mm_and_si128(digit, _mm_sub_epi8(c, _mm_set1_epi8('0')));
    const __m128i fromLetter = _mm_and_si128(letter, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10)));
    const __m128i v = _mm_or_si128(fromDigit, fromLetter);
    // Each 16-bit lane holds the high digit in its low byte.
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), 4), _mm_srli_epi16(v, 8));
  };
  __m128i valid = _mm_cmpeq_epi8(zero, zero);
  for (; i + 16 <= pairs; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16));
    const __m128i bytes = _mm_packus_epi16(values(a, valid), values(b, valid));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
  }
  if (_mm_movemask_epi8(valid) != 0xFFFF) return false;
#endif
  std::uint8_t bad = 0;
  for (; i < pairs; ++i) {
    const std::uint8_t hi = kDigitValues[in[2 * i]];
    const std::uint8_t lo = kDigitValues[in[2 * i + 1]];
    bad |= hi | lo;
    out[i] = static_cast<std::uint8_t>(hi << 4 | (lo & 0x0F));
  }
  return (bad & 0xF0) == 0;
}

}  // namespace

std::vector<std::uint8_t> hexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    throw FormatError("Invalid hex: odd number of digits (" + std::to_string(hex.size()) + ")",
                      hex.size());
  }
  std::vector<std::uint8_t> out(hex.size() / 2);
  const auto* in = reinterpret_cast<const unsigned char*>(hex.data());
  if (!decodePairs(in, out.size(), out.data())) {
    for (std::size_t at = 0; at < hex.size(); ++at) {
      if (kDigitValues[in[at]] == 0xFF) throw FormatError("Invalid hex digit " + describeChar(hex[at]), at);
    }
  }
  return out;
}

namespace hex_utils {

bool bytesEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::vector<std::uint8_t> reverseBytes(std::span<const std::uint8_t> bytes) {
  return std::vector<std::uint8_t>(bytes.rbegin(), bytes.rend());
}

std::vector<std::uint8_t> displayToInternal(std::string_view displayHex) {
  std::vector<std::uint8_t> bytes = hexDecode(displayHex);
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

std::string internalToDisplay(std::span<const std::uint8_t> internalBytes) {
  return hexEncode(reverseBytes(internalBytes));
}

std::vector<std::uint8_t> hexToBytes(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '0' && i + 1 < text.size() && text[i + 1] == 'x') {
      ++i;
      continue;
    }
    cleaned += text[i];
  }
  if (cleaned.size() % 2 != 0) {
    throw RangeError("Incomplete hex pair: " + std::to_string(cleaned.size()) +
                     " characters remain after removing \"0x\"");
  }
  std::vector<std::uint8_t> out(cleaned.size() / 2);
  for (std::size_t i = 0; i < cleaned.size(); i += 2) {
    // Exactly two hex digits: no sign, no blank, nothing a looser number
    // parser might accept.
    int hi = hexValue(cleaned[i]);
    int lo = hexValue(cleaned[i + 1]);
    if (hi < 0 || lo < 0) {
      throw FormatError("Invalid hex pair: " + describeChar(cleaned[i]) + " " + describeChar(cleaned[i + 1]));
    }
    out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace hex_utils
}  // namespace qm
