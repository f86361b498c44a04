/*
 * Reads and writes little-endian integers, var-ints, byte runs and hashes over a flat buffer, and
 * converts hashes to and from their reversed display hex. Reads go through need(), which throws
 * before the position moves, so pos_ never passes the end of the data and remaining() cannot wrap.
 * The writer picks the shortest var-int form, the one readVarInt accepts by default.
 */
#include "platform/bitcoin/bytes.h"

#include <algorithm>

#include "platform/log/errors.h"
#include "platform/value/hex.h"

namespace qm::bsv {

std::size_t varIntSize(std::uint64_t value) {
  if (value < 0xFD) return 1;
  if (value <= 0xFFFF) return 3;
  if (value <= 0xFFFFFFFFull) return 5;
  return 9;
}

ByteReader::ByteReader(ByteView data, std::size_t offset) : data_(data), pos_(offset) {
  // An offset equal to the size is allowed and gives a reader already at its end; a larger one
  // would make remaining() wrap around.
  if (offset > data.size()) throw RangeError("offset " + std::to_string(offset) + " is past the end of " + std::to_string(data.size()) + " bytes");
}

void ByteReader::fail(const std::string& message) const { throw FormatError(message, pos_); }

void ByteReader::need(std::size_t n, std::string_view what) const {
  // Comparing n with what remains, instead of pos_ + n with the size, keeps a huge n from
  // overflowing the sum.
  if (n > remaining()) {
    fail("truncated " + std::string(what) + ": need " + std::to_string(n) + " bytes, " +
         std::to_string(remaining()) + " remain");
  }
}

std::uint8_t ByteReader::readU8() {
  need(1, "byte");
  return data_[pos_++];
}

std::uint16_t ByteReader::readU16() {
  need(2, "16-bit integer");
  std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
  pos_ += 2;
  return v;
}

std::uint32_t ByteReader::readU32() {
  need(4, "32-bit integer");
  std::uint32_t v = 0;
  // Starts at the highest byte, so 78 56 34 12 reads as 0x12345678.
  for (int i = 3; i >= 0; --i) v = (v << 8) | data_[pos_ + static_cast<std::size_t>(i)];
  pos_ += 4;
  return v;
}

std::uint64_t ByteReader::readU64() {
  need(8, "64-bit integer");
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | data_[pos_ + static_cast<std::size_t>(i)];
  pos_ += 8;
  return v;
}

std::uint64_t ByteReader::readVarInt(bool minimal) {
  const std::size_t start = pos_;
  const std::uint8_t prefix = readU8();
  std::uint64_t v;
  // The smallest value that needs the form being read. FD 10 00 holds 16, which fits in one byte,
  // so it is refused when `minimal` is set. The error carries `start` because pos_ has already
  // moved past the var-int.
  std::uint64_t least;
  switch (prefix) {
    case 0xFD: v = readU16(); least = 0xFD; break;
    case 0xFE: v = readU32(); least = 0x10000; break;
    case 0xFF: v = readU64(); least = 0x100000000ull; break;
    default: return prefix;
  }
  if (minimal && v < least) {
    throw FormatError("non-minimal var-int encoding of " + std::to_string(v), start);
  }
  return v;
}

std::size_t ByteReader::readCount(std::size_t minItemSize, std::string_view what, bool minimal) {
  const std::size_t start = pos_;
  const std::uint64_t n = readVarInt(minimal);
  // Dividing avoids the overflow that n * minItemSize could cause. With 100 bytes left and items
  // of at least 41, room is 2, so a count of 3 is refused. An item size of 0 acts like 1.
  const std::uint64_t room = minItemSize == 0 ? remaining() : remaining() / minItemSize;
  if (n > room) {
    throw FormatError(std::string(what) + " " + std::to_string(n) + " exceeds the " +
                          std::to_string(remaining()) + " bytes that remain",
                      start);
  }
  return static_cast<std::size_t>(n);
}

Bytes ByteReader::readBytes(std::size_t n) {
  ByteView v = readView(n);
  return Bytes(v.begin(), v.end());
}

// The view points into the reader's data without copying, so it is valid only while that buffer
// lives; readBytes returns an owned copy.
ByteView ByteReader::readView(std::size_t n) {
  need(n, "data");
  ByteView v = data_.subspan(pos_, n);
  pos_ += n;
  return v;
}

Hash256 ByteReader::readHash() {
  need(32, "hash");
  Hash256 h;
  std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), 32, h.begin());
  pos_ += 32;
  return h;
}

void ByteWriter::writeU16(std::uint16_t v) {
  out_.push_back(static_cast<std::uint8_t>(v));
  out_.push_back(static_cast<std::uint8_t>(v >> 8));
}

void ByteWriter::writeU32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void ByteWriter::writeU64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The limits must match varIntSize: 252 takes one byte, 253 becomes FD FD 00.
void ByteWriter::writeVarInt(std::uint64_t v) {
  if (v < 0xFD) {
    writeU8(static_cast<std::uint8_t>(v));
  } else if (v <= 0xFFFF) {
    writeU8(0xFD);
    writeU16(static_cast<std::uint16_t>(v));
  } else if (v <= 0xFFFFFFFFull) {
    writeU8(0xFE);
    writeU32(static_cast<std::uint32_t>(v));
  } else {
    writeU8(0xFF);
    writeU64(v);
  }
}

void ByteWriter::writeVarBytes(ByteView b) {
  writeVarInt(b.size());
  writeBytes(b);
}

std::string toHex(ByteView bytes) { return hexEncode(bytes); }

Bytes fromHex(std::string_view hex) { return hexDecode(hex); }

std::string hashToDisplayHex(const Hash256& internal) {
  Hash256 r;
  std::reverse_copy(internal.begin(), internal.end(), r.begin());
  return toHex(r);
}

Hash256 hashFromDisplayHex(std::string_view hex) {
  Bytes b = fromHex(hex);
  // Must come before the copy: h holds exactly 32 bytes and reverse_copy does no bounds check.
  if (b.size() != 32) throw FormatError("a hash must be 64 hex digits, got " + std::to_string(hex.size()));
  Hash256 h;
  std::reverse_copy(b.begin(), b.end(), h.begin());
  return h;
}

}  // namespace qm::bsv
