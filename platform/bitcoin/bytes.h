#pragma once

// Byte buffers and the little-endian reader and writer of the Bitcoin wire
// forms. The reader checks every length against the bytes that remain before
// it copies or allocates anything, so a hostile count can never make it
// reserve more memory than the input itself holds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::bsv {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Hash256 = std::array<std::uint8_t, 32>;
using Hash160 = std::array<std::uint8_t, 20>;

// The byte count of the shortest var-int form of `value`: 1, 3, 5 or 9.
std::size_t varIntSize(std::uint64_t value);

class ByteReader {
 public:
  explicit ByteReader(ByteView data, std::size_t offset = 0);

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  bool atEnd() const { return pos_ == data_.size(); }

  std::uint8_t readU8();
  std::uint16_t readU16();
  std::uint32_t readU32();
  std::uint64_t readU64();
  // A var-int. With `minimal` (the protocol's rule for transactions) a value
  // written in a longer form than needed is refused.
  std::uint64_t readVarInt(bool minimal = true);
  // A count or length that must fit in what remains, each item taking at
  // least `minItemSize` bytes. Checked before the caller allocates. With
  // `minimal` false the var-int may take any of its forms, as the package
  // formats that wrap transactions allow for their own counts.
  std::size_t readCount(std::size_t minItemSize, std::string_view what, bool minimal = true);
  Bytes readBytes(std::size_t n);
  ByteView readView(std::size_t n);
  Hash256 readHash();

  // Throws FormatError "<message>" at the current offset.
  [[noreturn]] void fail(const std::string& message) const;

 private:
  void need(std::size_t n, std::string_view what) const;
  ByteView data_;
  std::size_t pos_;
};

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::size_t reserve) { out_.reserve(reserve); }

  void writeU8(std::uint8_t v) { out_.push_back(v); }
  void writeU16(std::uint16_t v);
  void writeU32(std::uint32_t v);
  void writeU64(std::uint64_t v);
  void writeVarInt(std::uint64_t v);
  void writeBytes(ByteView b) { out_.insert(out_.end(), b.begin(), b.end()); }
  // Length as a var-int, then the bytes.
  void writeVarBytes(ByteView b);

  const Bytes& bytes() const { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

// Lower-case hex of bytes, and bytes of hex text in either case (throws
// FormatError for odd length or a non-hex digit).
std::string toHex(ByteView bytes);
Bytes fromHex(std::string_view hex);

// A hash's display form: the bytes reversed, lower-case hex.
std::string hashToDisplayHex(const Hash256& internal);
// Display-order hex (64 digits) to internal-order bytes.
Hash256 hashFromDisplayHex(std::string_view hex);

}  // namespace qm::bsv
