#pragma once

// The value types the node messages are built from: var-ints, the
// little-endian helpers, peer addresses, inventory vectors, and the wire
// reading of the platform's Hash and BlockHeader.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/bitcoin/block_header.h"
#include "platform/bitcoin/bytes.h"

namespace qm {
class Value;
}

namespace qm::node {

using bsv::BlockHeader;
using bsv::ByteView;
using bsv::Bytes;
using bsv::Hash;

// Little-endian integers at an absolute offset; RangeError past the end.
std::uint32_t decodeUint32(ByteView bytes, std::size_t offset);
std::uint64_t decodeUint64(ByteView bytes, std::size_t offset);
void encodeUint32(Bytes& out, std::uint32_t v);
void encodeUint64(Bytes& out, std::uint64_t v);

// The value in lower-case hex digits, without leading zeros or prefix.
std::string lowerHex(std::uint64_t v);

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF);
// FormatError "Invalid UTF-8" otherwise.
std::string decodeUtf8(ByteView bytes);

// The protocol's variable-length integer, read leniently (any of its forms)
// but always reporting the bytes it actually took, so that a field after a
// longer form than needed is still read at its true place.
struct VarInt {
  struct Read {
    std::uint64_t value;
    std::size_t size;  // bytes taken, which may exceed the shortest form
  };
  // WireException "64-bit integers not supported" for a value above 32 bits;
  // a read past the end fails.
  static Read read(ByteView bytes, std::size_t offset);
  // WireException "Value too large for varint: <v>" above 2^32 - 1.
  static void write(Bytes& out, std::uint64_t value);
  // 1, 3, 5 or 9.
  static std::size_t size(std::uint64_t value) { return bsv::varIntSize(value); }
};

// The hash code of a hash: h = 31 h + byte over the stored bytes, wrapping.
std::uint64_t hashCode(const Hash& hash);
// The map form of a hash: {"hash": its display text}.
Value toJson(const Hash& hash);
struct HashHasher {
  std::size_t operator()(const Hash& h) const { return static_cast<std::size_t>(hashCode(h)); }
};
// Reads 32 bytes at the offset; RangeError past the end.
Hash readHash(ByteView bytes, std::size_t offset);

class NetworkAddress {
 public:
  static constexpr std::size_t kSize = 26;
  static constexpr std::size_t kSizeWithTime = 30;

  NetworkAddress() = default;
  NetworkAddress(std::array<std::uint8_t, 16> ip, std::uint16_t port, std::uint64_t services,
                 std::int64_t timestamp = 0)
      : timestamp(timestamp), services(services), ip(ip), port(port) {}
  // ArgumentError "IP address must be 16 bytes".
  NetworkAddress(ByteView ip, std::uint16_t port, std::uint64_t services, std::int64_t timestamp = 0);
  // From dotted IPv4 text: services 1, timestamp 0. ArgumentError
  // "Invalid IPv4 address: <text>", FormatError "Invalid IPv4 octet: <part>".
  static NetworkAddress ipv4(std::string_view text, std::uint16_t port);

  // The 26-byte form (services, ip, big-endian port).
  Bytes serialize() const;
  // The 30-byte form with the time in front.
  Bytes serializeWithTime() const;
  static NetworkAddress deserialize(ByteView bytes, std::size_t offset, bool includeTimestamp = false);

  bool isIPv4() const;
  std::string ipString() const;
  std::string toString() const;
  // The timestamp is not compared.
  bool operator==(const NetworkAddress& o) const;
  std::uint64_t hashCode() const;

  std::int64_t timestamp = 0;
  std::uint64_t services = 0;
  std::array<std::uint8_t, 16> ip{};
  std::uint16_t port = 0;
};

struct InvVect {
  static constexpr std::size_t kSize = 36;
  static constexpr std::uint32_t kTx = 1;
  static constexpr std::uint32_t kBlock = 2;

  std::uint32_t type = 0;
  Hash hash;

  // ArgumentError "Invalid data length for InvVect" when fewer than 36 bytes remain.
  static InvVect deserialize(ByteView bytes, std::size_t offset);
  Bytes serialize() const;
  // "tx", "block", "filtered_block", "cmpct_block" or "unknown".
  static std::string_view typeName(std::uint32_t type);
  std::string toString() const;
  bool operator==(const InvVect&) const = default;
  std::uint64_t hashCode() const;
};

// The first 80 bytes as a header; WireException "Insufficient data for block
// header: need 80, got <n>" (command "block_header") when fewer.
BlockHeader readBlockHeader(ByteView bytes);
std::string blockHeaderToString(const BlockHeader& header);
std::uint64_t hashCode(const BlockHeader& header);

// Combines hash codes in order.
inline std::uint64_t combineHash(std::uint64_t seed, std::uint64_t v) {
  return seed ^ (v + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

}  // namespace qm::node
