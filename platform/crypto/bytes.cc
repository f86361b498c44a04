#include "platform/crypto/bytes.h"

#include <string>

#include "platform/log/errors.h"

namespace qm::crypto {

Bytes concat(std::initializer_list<ByteView> parts) {
  std::size_t total = 0;
  for (ByteView p : parts) total += p.size();
  Bytes out;
  out.reserve(total);
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string toHex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

Bytes fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) throw FormatError("Hex text has an odd number of digits", hex.size());
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hexValue(hex[2 * i]);
    int lo = hexValue(hex[2 * i + 1]);
    if (hi < 0) throw FormatError("Not a hex digit", 2 * i);
    if (lo < 0) throw FormatError("Not a hex digit", 2 * i + 1);
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

bool constantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  volatile uint8_t acc = 0;
  for (std::size_t i = 0; i < a.size(); ++i) acc = acc | (a[i] ^ b[i]);
  return acc == 0;
}

void throwLengthError(const char* name, std::size_t expected, std::size_t actual) {
  throw ArgumentError(name, "must be " + std::to_string(expected) + " bytes", std::to_string(actual) + " bytes");
}

void throwHexLengthError(std::size_t expected, std::size_t actual) {
  throw FormatError("Expected " + std::to_string(expected) + " bytes of hex, got " + std::to_string(actual));
}

}  // namespace qm::crypto
