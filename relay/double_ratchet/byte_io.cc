#include "relay/double_ratchet/byte_io.h"

#include <algorithm>

#include "relay/double_ratchet/exceptions.h"

namespace qm::double_ratchet {

ByteWriter::~ByteWriter() { crypto::wipe(buffer_); }

void ByteWriter::reserveMore(std::size_t n) {
  if (buffer_.capacity() - buffer_.size() >= n) return;
  crypto::Bytes grown;
  grown.reserve(std::max<std::size_t>(buffer_.size() + n, std::max<std::size_t>(64, buffer_.capacity() * 2)));
  grown.insert(grown.end(), buffer_.begin(), buffer_.end());
  crypto::wipe(buffer_);
  buffer_ = std::move(grown);
}

ByteWriter& ByteWriter::u8(std::uint64_t value) {
  reserveMore(1);
  buffer_.push_back(static_cast<std::uint8_t>(value));
  return *this;
}

ByteWriter& ByteWriter::u32(std::uint64_t value) {
  reserveMore(4);
  for (int shift = 24; shift >= 0; shift -= 8) buffer_.push_back(static_cast<std::uint8_t>(value >> shift));
  return *this;
}

ByteWriter& ByteWriter::bytes(crypto::ByteView data) {
  reserveMore(data.size());
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  return *this;
}

ByteWriter& ByteWriter::blob(crypto::ByteView data) {
  u32(data.size());
  return bytes(data);
}

ByteWriter& ByteWriter::optional(const crypto::ByteView* data) {
  if (data == nullptr) return u8(0);
  u8(1);
  return bytes(*data);
}

ByteWriter& ByteWriter::optional(const std::optional<crypto::SecretBytes>& data) {
  if (!data) return u8(0);
  u8(1);
  return bytes(data->view());
}

crypto::Bytes ByteWriter::take() {
  crypto::Bytes out = std::move(buffer_);
  buffer_ = crypto::Bytes();
  return out;
}

crypto::SecretBytes ByteWriter::takeSecret() {
  crypto::SecretBytes out(buffer_);
  crypto::wipe(buffer_);
  buffer_ = crypto::Bytes();
  return out;
}

void ByteReader::need(std::uint64_t count) const {
  if (count > static_cast<std::uint64_t>(input_.size() - position_)) throw InvalidMessageException("truncated");
}

std::uint8_t ByteReader::u8() {
  need(1);
  return input_[position_++];
}

std::uint32_t ByteReader::u32() {
  need(4);
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | input_[position_++];
  return value;
}

crypto::ByteView ByteReader::view(std::uint64_t count) {
  need(count);
  crypto::ByteView out = input_.subspan(position_, static_cast<std::size_t>(count));
  position_ += static_cast<std::size_t>(count);
  return out;
}

crypto::Bytes ByteReader::bytes(std::uint64_t count) { return crypto::toBytes(view(count)); }

crypto::SecretBytes ByteReader::secret(std::uint64_t count) { return crypto::SecretBytes(view(count)); }

crypto::Bytes ByteReader::blob() {
  const std::uint32_t length = u32();
  return bytes(length);
}

std::optional<crypto::Bytes> ByteReader::optional() {
  if (!readFlag(*this)) return std::nullopt;
  return bytes(32);
}

std::optional<crypto::SecretBytes> ByteReader::optionalSecret() {
  if (!readFlag(*this)) return std::nullopt;
  return secret(32);
}

crypto::Bytes ByteReader::rest() { return bytes(remaining()); }

void ByteReader::end() const {
  if (position_ != input_.size()) throw InvalidMessageException("trailing bytes");
}

bool readFlag(ByteReader& reader) {
  const std::uint8_t flag = reader.u8();
  if (flag > 1) throw InvalidMessageException("bad flag");
  return flag == 1;
}

std::string hex(crypto::ByteView bytes) { return crypto::toHex(bytes); }

}  // namespace qm::double_ratchet
