/*
 * Converts bytes to and from Base64 text with one encoder and one decoder, shared by the standard
 * and the URL-safe form. The public functions choose the alphabet or its lookup table.
 * base64Decode checks and cuts off the padding before decodeData runs, while base64UrlDecode
 * passes its text straight on, where "=" has no entry in the table.
 */
#include "platform/value/base64.h"

#include <array>

#include "platform/log/errors.h"

namespace qm {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<std::int8_t, 256>;

// Inverts an alphabet: the entry for 'B' is 1. Characters outside it hold -1, since 0 is the valid
// value of 'A'.
constexpr Table makeTable(const char* alphabet) {
  Table t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr Table kStandardTable = makeTable(kStandard);
constexpr Table kUrlTable = makeTable(kUrl);

std::string encode(std::span<const std::uint8_t> in, const char* alphabet, bool pad) {
  std::string out;
  // Four characters for each started group of three bytes; without padding this is an upper bound.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes make a 24-bit number, cut into four 6-bit values: "foo" is 0x666f6f, giving 25,
    // 38, 61, 47 and so "Zm9v".
    std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = in.size() - i;
  if (rest == 1) {
    // The low four bits of the second character stay zero: 0x66 gives 25 and 32, "Zg". decodeData
    // insists on those zeros.
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Decodes data characters only: any padding has been checked and cut off.
std::vector<std::uint8_t> decodeData(std::string_view text, const Table& table) {
  std::size_t n = text.size();
  // A single character left over carries 6 bits, too few for a byte.
  if (n % 4 == 1) {
    throw FormatError("Invalid base64 length", n);
  }
  std::vector<std::uint8_t> out;
  out.reserve(n / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The cast keeps bytes above 0x7f from becoming a negative index where char is signed.
    std::int8_t v = table[static_cast<unsigned char>(text[i])];
    if (v < 0) throw FormatError("Invalid base64 character", i);
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Drops the bits just written, so acc ends as the unused tail. "Zh" gives the 12 bits 0x661:
      // byte 0x66 goes out and 1 remains, which is refused below.
      acc &= (1u << bits) - 1;
    }
  }
  // The bits left over from the last character must be zero, or two texts
  // would decode to the same bytes.
  if (acc != 0) throw FormatError("Invalid base64: non-zero padding bits", n - 1);
  return out;
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kStandard, true);
}

std::string base64UrlEncode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kUrl, false);
}

std::vector<std::uint8_t> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    throw FormatError("Invalid base64 length: not a multiple of 4", text.size());
  }
  std::size_t data = text.size();
  if (data > 0 && text[data - 1] == '=') --data;
  // Cuts a second "=" only if the first was cut. A third one stays in the data and is refused as a
  // character: "Z===" fails at offset 1.
  if (data > 0 && text[data - 1] == '=' && data + 1 == text.size()) --data;
  // Padding only completes the last group: "==" after two data characters,
  // "=" after three.
  std::size_t pad = text.size() - data;
  if (pad > 0 && (data % 4) + pad != 4) throw FormatError("Invalid base64 padding", data);
  return decodeData(text.substr(0, data), kStandardTable);
}

std::vector<std::uint8_t> base64UrlDecode(std::string_view text) {
  return decodeData(text, kUrlTable);
}

}  // namespace qm
