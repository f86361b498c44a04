#include "platform/p2p/protobuf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log/errors.h"

namespace qm::p2p::pb {
namespace {

using crypto::Bytes;
using crypto::fromHex;
using crypto::toHex;

TEST(ProtobufTest, WrittenFieldsReadBackInOrderWithUnknownOnesPassedOver) {
  Writer w;
  w.varint(1, 150);
  w.text(2, "testing");
  w.fixed64(7, 0x0102030405060708ull);
  w.fixed32(8, 0xAABBCCDDu);
  w.boolean(3, true);
  w.bytes(kMaxFieldNumber, Bytes{});
  // The wire format's own example: field 1 = 150 is 08 96 01.
  EXPECT_EQ(toHex(Bytes(w.data().begin(), w.data().begin() + 3)), "089601");

  Reader r(w.data());
  std::vector<std::uint32_t> numbers;
  std::uint64_t one = 0;
  std::string two;
  while (auto f = r.next()) {
    numbers.push_back(f->number);
    if (f->number == 1) one = f->asUint();
    if (f->number == 2) two = std::string(f->asText());
    if (f->number == 7) {
      EXPECT_EQ(f->asUint(), 0x0102030405060708ull);
    }
    if (f->number == 8) {
      EXPECT_EQ(f->asUint(), 0xAABBCCDDu);
    }
    if (f->number == 3) {
      EXPECT_TRUE(f->asBool());
    }
  }
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 7, 8, 3, kMaxFieldNumber}));
  EXPECT_EQ(one, 150u);
  EXPECT_EQ(two, "testing");
  EXPECT_TRUE(r.atEnd());
}

TEST(ProtobufTest, APaddedVarintReadsAsTheWireFormatAllows) {
  const Bytes padded = fromHex("08ff00");  // 127 written in two bytes
  Reader r(padded);
  EXPECT_EQ(r.next()->value, 127u);
}

TEST(ProtobufTest, MalformedMessagesAreRefusedBeforeAnythingIsTaken) {
  struct Case {
    const char* name;
    const char* hex;
  };
  const Case cases[] = {
      {"field number 0", "0001"},
      {"a group start", "0b"},
      {"a group end", "0c"},
      {"wire type 6", "0e"},
      {"wire type 7", "0f"},
      {"a truncated varint", "08ff"},
      {"a varint of eleven bytes", "08ffffffffffffffffffff01"},
      {"a length past the end", "1205616263"},
      {"a huge length", "12ffffffffffffffffff01"},
      {"a truncated fixed64", "39010203"},
      {"a truncated fixed32", "3d0102"},
      {"a truncated key", "ff"},
  };
  for (const auto& c : cases) {
    const Bytes bytes = fromHex(c.hex);
    Reader r(bytes);
    EXPECT_THROW(
        {
          while (r.next()) {
          }
        },
        FormatError)
        << c.name;
  }
}

TEST(ProtobufTest, AFieldOfAnotherWireTypeIsRefusedWhenTaken) {
  Writer w;
  w.varint(1, 5);
  w.text(2, "x");
  Reader r(w.data());
  const Field number = *r.next();
  const Field text = *r.next();
  EXPECT_THROW(number.asText(), FormatError);
  EXPECT_THROW(number.asBytes(), FormatError);
  EXPECT_THROW(text.asUint(), FormatError);
  EXPECT_THROW(text.asBool(), FormatError);
  EXPECT_THROW(w.varint(0, 1), ArgumentError);
}

}  // namespace
}  // namespace qm::p2p::pb
