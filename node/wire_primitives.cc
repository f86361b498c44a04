/*
 * Converts between raw message bytes and the values the node works with, and gives those values
 * text and hash-code forms. The larger types are built on the integer helpers, and most reads at
 * an offset first pass through need(), which checks the whole range before a byte is touched.
 * Encoders append to the caller's buffer or return a new one. Of the readers that take an offset,
 * only VarInt::read reports how much it consumed; the others cover fixed sizes that the caller
 * adds itself. Nothing is kept between calls.
 */
#include "node/wire_primitives.h"

#include <charconv>
#include <cstdio>

#include "node/wire_frame.h"
#include "platform/log/datetime.h"
#include "platform/log/errors.h"
#include "platform/value/value.h"

namespace qm::node {

namespace {

// The offset is compared first so that the subtraction cannot wrap, and offset + n is never formed
// because it could overflow. With 10 bytes, offset 8 and n 4, only 2 remain and it throws.
void need(ByteView bytes, std::size_t offset, std::size_t n) {
  if (offset > bytes.size() || bytes.size() - offset < n) {
    throw RangeError("Index out of range: " + std::to_string(n) + " bytes at " + std::to_string(offset) +
                     " of " + std::to_string(bytes.size()));
  }
}

}  // namespace

std::string lowerHex(std::uint64_t v) {
  // A 64-bit value takes at most 16 hex digits, so 20 bytes also hold the terminator.
  char buf[20];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::uint32_t decodeUint32(ByteView bytes, std::size_t offset) {
  need(bytes, offset, 4);
  std::uint32_t v = 0;
  // Runs from the last byte to the first, so the byte at the offset ends up lowest: 78 56 34 12
  // gives 0x12345678.
  for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[offset + static_cast<std::size_t>(i)];
  return v;
}

std::uint64_t decodeUint64(ByteView bytes, std::size_t offset) {
  need(bytes, offset, 8);
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[offset + static_cast<std::size_t>(i)];
  return v;
}

void encodeUint32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void encodeUint64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Validates only: the input bytes are returned unchanged, and each code point is built just to
// check its range. Every error reports the index of the sequence's lead byte, not of the byte that
// failed.
std::string decodeUtf8(ByteView b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      throw FormatError("Invalid UTF-8", i);
    }
    // Here n counts the continuation bytes still to come. Since i is below the size, the
    // subtraction cannot wrap, and the check keeps the loop below inside the view.
    if (b.size() - i - 1 < n) throw FormatError("Invalid UTF-8", i);
    for (std::size_t k = 1; k <= n; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) throw FormatError("Invalid UTF-8", i);
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // Indexed by n, the smallest code point that needs that many continuation bytes. C0 80 decodes
    // to 0, below 0x80, so it is refused as overlong; E2 82 AC gives 0x20AC, above 0x800, and
    // passes.
    static constexpr std::uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      throw FormatError("Invalid UTF-8", i);
    }
    i += n + 1;
  }
  return std::string(b.begin(), b.end());
}

VarInt::Read VarInt::read(ByteView bytes, std::size_t offset) {
  need(bytes, offset, 1);
  bsv::ByteReader r(bytes, offset);
  std::uint64_t v;
  try {
    v = r.readVarInt(false);
  } catch (const FormatError&) {
    // A truncated var-int is reported as RangeError, the same type need() throws for an empty
    // remainder, so callers see one error type for running out of bytes.
    throw RangeError("Index out of range: var-int at " + std::to_string(offset) + " runs past " +
                     std::to_string(bytes.size()) + " bytes");
  }
  if (v > 0xFFFFFFFFull) throw WireException("64-bit integers not supported");
  // The size comes from the reader's position rather than from the value: FD 05 00 yields value 5
  // and size 3, although 5 would fit in one byte.
  return {v, r.position() - offset};
}

void VarInt::write(Bytes& out, std::uint64_t value) {
  // Checked before anything is appended, so a refused value leaves the buffer as it was. It also
  // means the nine-byte form is never written.
  if (value > 0xFFFFFFFFull) throw WireException("Value too large for varint: " + std::to_string(value));
  // First bytes from 0xFD up announce longer forms, so one byte can only carry values up to 0xFC.
  // 0xFD itself becomes FD FD 00, and 515 becomes FD 03 02.
  if (value < 0xFD) {
    out.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFFFF) {
    out.push_back(0xFD);
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
  } else {
    out.push_back(0xFE);
    encodeUint32(out, static_cast<std::uint32_t>(value));
  }
}

std::uint64_t hashCode(const Hash& hash) {
  std::uint64_t h = 0;
  for (std::uint8_t b : hash.bytes()) h = h * 31 + b;
  return h;
}

Value toJson(const Hash& hash) { return Value::map({{"hash", hash.toString()}}); }

Hash readHash(ByteView bytes, std::size_t offset) {
  // Must come before subspan, which does not check its bounds.
  need(bytes, offset, 32);
  return Hash::fromBytes(bytes.subspan(offset, 32));
}

NetworkAddress::NetworkAddress(ByteView ipBytes, std::uint16_t port, std::uint64_t services, std::int64_t timestamp)
    : timestamp(timestamp), services(services), port(port) {
  if (ipBytes.size() != 16) throw ArgumentError("IP address must be 16 bytes");
  std::copy(ipBytes.begin(), ipBytes.end(), ip.begin());
}

NetworkAddress NetworkAddress::ipv4(std::string_view text, std::uint16_t port) {
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Tested before storing, so a fifth part throws instead of writing past the array. Empty parts
    // do count: "1..2.3" has four and fails later as a bad octet, while "1.2.3" fails the count
    // check below.
    if (count == 4) throw ArgumentError("Invalid IPv4 address: " + std::string(text));
    parts[count++] = part;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 4) throw ArgumentError("Invalid IPv4 address: " + std::string(text));
  std::array<std::uint8_t, 16> ip{};
  // Ten zero bytes followed by FF FF mark an IPv4 address mapped into IPv6; isIPv4() looks for
  // exactly this prefix.
  ip[10] = 0xFF;
  ip[11] = 0xFF;
  for (std::size_t i = 0; i < 4; ++i) {
    std::string_view p = parts[i];
    // std::from_chars accepts a minus sign but no plus, so one leading plus is dropped by hand.
    if (!p.empty() && p.front() == '+') p.remove_prefix(1);
    int v = -1;
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    // The end test refuses trailing characters such as "1a", and the range test refuses "256" and
    // "-1". Digits are read as decimal even after a leading zero, so "010" is 10.
    if (p.empty() || ec != std::errc() || end != p.data() + p.size() || v < 0 || v > 255) {
      throw FormatError("Invalid IPv4 octet: " + std::string(parts[i]));
    }
    ip[12 + i] = static_cast<std::uint8_t>(v);
  }
  return NetworkAddress(ip, port, 1, 0);
}

Bytes NetworkAddress::serialize() const {
  Bytes out;
  out.reserve(kSize);
  encodeUint64(out, services);
  out.insert(out.end(), ip.begin(), ip.end());
  // The port goes high byte first, unlike the integers around it: 8333 (0x208D) is written as 20
  // 8D.
  out.push_back(static_cast<std::uint8_t>(port >> 8));
  out.push_back(static_cast<std::uint8_t>(port));
  return out;
}

Bytes NetworkAddress::serializeWithTime() const {
  Bytes out;
  out.reserve(kSizeWithTime);
  // Only the low 32 bits of the 64-bit timestamp are written.
  encodeUint32(out, static_cast<std::uint32_t>(timestamp));
  const Bytes rest = serialize();
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

NetworkAddress NetworkAddress::deserialize(ByteView bytes, std::size_t offset, bool includeTimestamp) {
  need(bytes, offset, includeTimestamp ? kSizeWithTime : kSize);
  NetworkAddress a;
  if (includeTimestamp) {
    a.timestamp = decodeUint32(bytes, offset);
    // Moving past the time lets both layouts share the offsets below: services at 0, address at 8,
    // port at 24. Without a time, the timestamp stays 0.
    offset += 4;
  }
  a.services = decodeUint64(bytes, offset);
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset + 8), 16, a.ip.begin());
  a.port = static_cast<std::uint16_t>(bytes[offset + 24] * 256 + bytes[offset + 25]);
  return a;
}

bool NetworkAddress::isIPv4() const {
  for (int i = 0; i < 10; ++i) {
    if (ip[static_cast<std::size_t>(i)] != 0) return false;
  }
  return ip[10] == 0xFF && ip[11] == 0xFF;
}

std::string NetworkAddress::ipString() const {
  std::string s;
  if (isIPv4()) {
    for (std::size_t i = 12; i < 16; ++i) {
      if (i > 12) s += '.';
      s += std::to_string(ip[i]);
    }
    return s;
  }
  // Eight groups are always printed, with no "::" shortening. Each drops its leading zeros, so
  // bytes 0D B8 print as "db8" and a zero group as "0".
  for (std::size_t k = 0; k < 8; ++k) {
    if (k > 0) s += ':';
    s += lowerHex(static_cast<unsigned>(ip[2 * k] * 256 + ip[2 * k + 1]));
  }
  return s;
}

std::string NetworkAddress::toString() const {
  return "NetworkAddress(" + ipString() + ":" + std::to_string(port) + ", services: 0x" + lowerHex(services) + ")";
}

bool NetworkAddress::operator==(const NetworkAddress& o) const {
  return ip == o.ip && port == o.port && services == o.services;
}

// Leaves out the timestamp because operator== ignores it; equal addresses must have equal hash
// codes.
std::uint64_t NetworkAddress::hashCode() const {
  std::uint64_t h = std::hash<std::string>{}(ipString());
  h = combineHash(h, port);
  return combineHash(h, services);
}

InvVect InvVect::deserialize(ByteView bytes, std::size_t offset) {
  // Checks the full 36 bytes itself so that a short input gives ArgumentError; the two reads that
  // follow then stay in range.
  if (offset > bytes.size() || bytes.size() - offset < kSize) throw ArgumentError("Invalid data length for InvVect");
  return InvVect{decodeUint32(bytes, offset), readHash(bytes, offset + 4)};
}

Bytes InvVect::serialize() const {
  Bytes out;
  out.reserve(kSize);
  encodeUint32(out, type);
  out.insert(out.end(), hash.bytes().begin(), hash.bytes().end());
  return out;
}

std::string_view InvVect::typeName(std::uint32_t type) {
  switch (type) {
    case 1: return "tx";
    case 2: return "block";
    case 3: return "filtered_block";
    case 4: return "cmpct_block";
    default: return "unknown";
  }
}

std::string InvVect::toString() const {
  return "InvVect(type: " + std::string(typeName(type)) + ", hash: " + hash.toString() + ")";
}

// The namespace is spelled out because the member of the same name hides the free function.
std::uint64_t InvVect::hashCode() const { return combineHash(type, node::hashCode(hash)); }

BlockHeader readBlockHeader(ByteView bytes) {
  if (bytes.size() < BlockHeader::kSize) {
    throw WireException("Insufficient data for block header: need 80, got " + std::to_string(bytes.size()),
                        "block_header");
  }
  return BlockHeader::deserialize(bytes);
}

std::string blockHeaderToString(const BlockHeader& h) {
  // The cast comes before the multiplication so that the microseconds are computed in 64 bits; a
  // present-day time in seconds times 1000000 does not fit in 32.
  const DateTime time = DateTime::fromMicrosecondsSinceEpoch(static_cast<std::int64_t>(h.timestamp) * 1000000);
  return "BlockHeader(hash: " + h.hash().toString() + ", version: " + std::to_string(h.version) +
         ", prevBlock: " + h.prevBlock.toString() + ", merkleRoot: " + h.merkleRoot.toString() +
         ", timestamp: " + time.toIso8601String() + ", bits: 0x" + lowerHex(h.bits) + ", nonce: " + std::to_string(h.nonce) + ")";
}

// The order of the steps is part of the result, since combineHash is not symmetric. The time
// enters in milliseconds, so changing the factor changes every code with a non-zero timestamp.
std::uint64_t hashCode(const BlockHeader& h) {
  std::uint64_t v = h.version;
  v = combineHash(v, hashCode(h.prevBlock));
  v = combineHash(v, hashCode(h.merkleRoot));
  v = combineHash(v, static_cast<std::uint64_t>(h.timestamp) * 1000);
  v = combineHash(v, h.bits);
  return combineHash(v, h.nonce);
}

}  // namespace qm::node
