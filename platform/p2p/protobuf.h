#pragma once

// A small protobuf wire reader and writer for the peer-to-peer messages
// (keys, the secure handshake's payload, identify, the DHT and pub-sub
// records). Messages are read field by field; a caller takes the numbers it
// knows and passes over the rest, so unknown fields are skipped as the wire
// format requires. The reader hands out views into its input and checks
// every length against the bytes that remain, so a hostile length never
// allocates anything.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"

namespace qm::p2p::pb {

enum class WireType : std::uint8_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

// Field numbers run from 1 to 2^29 - 1.
inline constexpr std::uint32_t kMaxFieldNumber = (1u << 29) - 1;

struct Field {
  std::uint32_t number = 0;
  WireType type = WireType::varint;
  // The value of a varint or fixed field.
  std::uint64_t value = 0;
  // The bytes of a length-delimited field (a view into the reader's input).
  crypto::ByteView bytes;

  // The value as a bool, string or signed number, checking the wire type.
  // FormatError naming the field when the type does not match.
  bool asBool() const;
  std::string_view asText() const;
  crypto::ByteView asBytes() const;
  std::uint64_t asUint() const;
};

class Reader {
 public:
  explicit Reader(crypto::ByteView input) : input_(input) {}
  // The reader keeps a view: a temporary message would be gone before the
  // first field is read.
  explicit Reader(crypto::Bytes&&) = delete;

  // The next field, or nothing at the end. FormatError for a field number of
  // 0 or beyond the range, the group wire types (3, 4) and the unused ones
  // (6, 7), a varint that does not read, and a length or fixed value that
  // runs past the input.
  std::optional<Field> next();
  bool atEnd() const { return pos_ >= input_.size(); }
  std::size_t position() const { return pos_; }

 private:
  crypto::ByteView input_;
  std::size_t pos_ = 0;
};

class Writer {
 public:
  void varint(std::uint32_t field, std::uint64_t value);
  void boolean(std::uint32_t field, bool value) { varint(field, value ? 1 : 0); }
  void bytes(std::uint32_t field, crypto::ByteView value);
  void text(std::uint32_t field, std::string_view value);
  void fixed64(std::uint32_t field, std::uint64_t value);
  void fixed32(std::uint32_t field, std::uint32_t value);

  const crypto::Bytes& data() const { return out_; }
  crypto::Bytes take() { return std::move(out_); }

 private:
  void tag(std::uint32_t field, WireType type);
  crypto::Bytes out_;
};

}  // namespace qm::p2p::pb
