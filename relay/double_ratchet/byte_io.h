#pragma once

// The byte reader and writer that every peer-session format is built with.
// Integers are unsigned and big-endian; a u32 writer keeps the low 32 bits.
//
// The reader holds a view of bytes that the caller keeps alive while it
// reads. Every read first checks, in 64-bit arithmetic, that the bytes it
// needs remain, and fails with InvalidMessageException "truncated"
// otherwise; nothing is allocated from a length before that check, so an
// announced length can never make the reader reserve more than the input
// holds.
//
// The writer wipes the buffers it outgrows, because records carry private
// keys: no copy of them is left behind in freed memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"

namespace qm::double_ratchet {

class ByteWriter {
 public:
  ByteWriter() = default;
  // Room for `capacity` bytes before the buffer first grows.
  explicit ByteWriter(std::size_t capacity) { buffer_.reserve(capacity); }
  ~ByteWriter();
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;

  ByteWriter& u8(std::uint64_t value);
  ByteWriter& u32(std::uint64_t value);
  // The bytes as they are.
  ByteWriter& bytes(crypto::ByteView data);
  // The length as a u32, then the bytes.
  ByteWriter& blob(crypto::ByteView data);
  // 1 and the bytes when a value is present, else a single 0.
  ByteWriter& optional(const crypto::ByteView* data);
  ByteWriter& optional(const std::optional<crypto::SecretBytes>& data);

  // Everything written so far; the writer is empty afterwards.
  crypto::Bytes take();
  // The same, held as a secret (for forms that carry private keys).
  crypto::SecretBytes takeSecret();

 private:
  void reserveMore(std::size_t n);
  crypto::Bytes buffer_;
};

class ByteReader {
 public:
  explicit ByteReader(crypto::ByteView input) : input_(input) {}

  std::uint8_t u8();
  std::uint32_t u32();
  // A copy of the next `count` bytes.
  crypto::Bytes bytes(std::uint64_t count);
  // The next `count` bytes as a secret.
  crypto::SecretBytes secret(std::uint64_t count);
  // A view of the next `count` bytes (valid as long as the input is).
  crypto::ByteView view(std::uint64_t count);
  // A u32 length, then that many bytes.
  crypto::Bytes blob();
  // Absent (0), or exactly 32 bytes (1); "bad flag" for another first byte.
  std::optional<crypto::Bytes> optional();
  std::optional<crypto::SecretBytes> optionalSecret();
  // All remaining bytes.
  crypto::Bytes rest();
  // InvalidMessageException "trailing bytes" unless every byte was read.
  void end() const;

  std::size_t remaining() const { return input_.size() - position_; }

 private:
  // InvalidMessageException "truncated" when fewer than `count` bytes remain.
  void need(std::uint64_t count) const;

  crypto::ByteView input_;
  std::size_t position_ = 0;
};

// A flag of the session format: false (0) or true (1); InvalidMessageException
// "bad flag" for any other byte.
bool readFlag(ByteReader& reader);

// Lower-case hex, two digits per byte, no separators.
std::string hex(crypto::ByteView bytes);

}  // namespace qm::double_ratchet
