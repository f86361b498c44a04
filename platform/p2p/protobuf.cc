#include "platform/p2p/protobuf.h"

#include "platform/log/errors.h"
#include "platform/p2p/varint.h"

namespace qm::p2p::pb {

namespace {

[[noreturn]] void protobufWrongType(std::uint32_t number, const char* wanted) {
  throw FormatError("protobuf field " + std::to_string(number) + " is not " + wanted);
}

}  // namespace

bool Field::asBool() const {
  if (type != WireType::varint) protobufWrongType(number, "a varint");
  return value != 0;
}

std::string_view Field::asText() const {
  if (type != WireType::lengthDelimited) protobufWrongType(number, "length-delimited");
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

crypto::ByteView Field::asBytes() const {
  if (type != WireType::lengthDelimited) protobufWrongType(number, "length-delimited");
  return bytes;
}

std::uint64_t Field::asUint() const {
  if (type == WireType::lengthDelimited) protobufWrongType(number, "a number");
  return value;
}

std::optional<Field> Reader::next() {
  if (atEnd()) return std::nullopt;
  const std::size_t start = pos_;
  const std::uint64_t key = readVarint(input_, pos_, "protobuf field key", VarintForm::lenient);
  const std::uint64_t number = key >> 3;
  if (number == 0 || number > kMaxFieldNumber) {
    throw FormatError("protobuf field number " + std::to_string(number) + " is out of range", start);
  }
  Field field;
  field.number = static_cast<std::uint32_t>(number);
  const std::size_t remaining = input_.size() - pos_;
  switch (key & 7) {
    case 0:
      field.type = WireType::varint;
      field.value = readVarint(input_, pos_, "protobuf varint", VarintForm::lenient);
      break;
    case 1:
    case 5: {
      const std::size_t width = (key & 7) == 1 ? 8 : 4;
      if (remaining < width) throw FormatError("truncated protobuf fixed field", start);
      field.type = width == 8 ? WireType::fixed64 : WireType::fixed32;
      for (std::size_t i = 0; i < width; ++i) {
        field.value |= static_cast<std::uint64_t>(input_[pos_ + i]) << (8 * i);
      }
      pos_ += width;
      break;
    }
    case 2: {
      const std::uint64_t length = readVarint(input_, pos_, "protobuf length", VarintForm::lenient);
      if (length > input_.size() - pos_) throw FormatError("protobuf length runs past the message", start);
      field.type = WireType::lengthDelimited;
      field.bytes = input_.subspan(pos_, static_cast<std::size_t>(length));
      pos_ += static_cast<std::size_t>(length);
      break;
    }
    default:
      throw FormatError("protobuf wire type " + std::to_string(key & 7) + " is not supported", start);
  }
  return field;
}

void Writer::tag(std::uint32_t field, WireType type) {
  if (field == 0 || field > kMaxFieldNumber) throw ArgumentError("field", "is out of range", std::to_string(field));
  writeVarint(out_, (static_cast<std::uint64_t>(field) << 3) | static_cast<std::uint8_t>(type));
}

void Writer::varint(std::uint32_t field, std::uint64_t value) {
  tag(field, WireType::varint);
  writeVarint(out_, value);
}

void Writer::bytes(std::uint32_t field, crypto::ByteView value) {
  tag(field, WireType::lengthDelimited);
  writeVarint(out_, value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

void Writer::text(std::uint32_t field, std::string_view value) {
  bytes(field, crypto::ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

void Writer::fixed64(std::uint32_t field, std::uint64_t value) {
  tag(field, WireType::fixed64);
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Writer::fixed32(std::uint32_t field, std::uint32_t value) {
  tag(field, WireType::fixed32);
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace qm::p2p::pb
