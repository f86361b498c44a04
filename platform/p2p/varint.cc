#include "platform/p2p/varint.h"

#include "platform/log/errors.h"

namespace qm::p2p {

std::uint64_t readVarint(crypto::ByteView bytes, std::size_t& pos, const char* what, VarintForm form) {
  std::uint64_t value = 0;
  for (int shift = 0, n = 0; n < 10; shift += 7, ++n) {
    if (pos >= bytes.size()) throw FormatError(std::string("truncated ") + what);
    const std::uint8_t b = bytes[pos++];
    if (n == 9 && (b & 0x7F) > 1) throw FormatError(std::string(what) + " overflows 64 bits");
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) {
      if (form == VarintForm::minimal && n > 0 && b == 0) {
        throw FormatError(std::string(what) + " is not minimally encoded");
      }
      return value;
    }
  }
  throw FormatError(std::string(what) + " is longer than ten bytes");
}

void writeVarint(crypto::Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

std::size_t varintSize(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

std::string base32Encode(crypto::ByteView bytes) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const std::uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(buffer >> bits) & 0x1F]);
    }
    buffer &= (1u << bits) - 1;
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 0x1F]);
  return out;
}

crypto::Bytes base32Decode(std::string_view text) {
  crypto::Bytes out;
  out.reserve(text.size() * 5 / 8);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::uint32_t v;
    if (c >= 'a' && c <= 'z') {
      v = static_cast<std::uint32_t>(c - 'a');
    } else if (c >= '2' && c <= '7') {
      v = static_cast<std::uint32_t>(c - '2' + 26);
    } else {
      throw FormatError("not lower-case base32", i);
    }
    buffer = (buffer << 5) | v;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
      buffer &= (1u << bits) - 1;
    }
  }
  // Left-over bits must be padding zeros, fewer than one whole character.
  if (bits >= 5 || buffer != 0) throw FormatError("base32 text has stray bits");
  return out;
}

}  // namespace qm::p2p
