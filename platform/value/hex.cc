#include "platform/value/hex.h"

#include <algorithm>

#include "platform/log/errors.h"

namespace qm {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int hexValue(char c) {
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

std::vector<std::uint8_t> hexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    throw FormatError("Invalid hex: odd number of digits (" + std::to_string(hex.size()) + ")",
                      hex.size());
  }
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexValue(hex[i]);
    int lo = hexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      std::size_t at = hi < 0 ? i : i + 1;
      throw FormatError("Invalid hex digit " + describeChar(hex[at]), at);
    }
    out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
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
