#pragma once

// Base64 (RFC 4648): the standard alphabet with "=" padding, and the
// URL-safe alphabet without padding. Decoding is strict: it accepts exactly
// what the matching encoder writes (no white space, no missing or extra
// padding, no stray bits in the last character), so a text has one meaning.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Standard alphabet (A-Z a-z 0-9 + /), padded with "=" to a multiple of 4.
std::string base64Encode(std::span<const std::uint8_t> bytes);
inline std::string base64Encode(std::string_view bytes) {
  return base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Inverse of base64Encode. Throws FormatError with the offset of the fault.
std::vector<std::uint8_t> base64Decode(std::string_view text);

// URL-safe alphabet (A-Z a-z 0-9 - _), no padding.
std::string base64UrlEncode(std::span<const std::uint8_t> bytes);
inline std::string base64UrlEncode(std::string_view bytes) {
  return base64UrlEncode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Inverse of base64UrlEncode; "=" is refused. Throws FormatError with the
// offset of the fault.
std::vector<std::uint8_t> base64UrlDecode(std::string_view text);

}  // namespace qm
