/*
 * Pins the bytes, text forms and errors of the peer-to-peer message header and of the primitives
 * that messages carry, from hashes and variable-length integers to block headers. Where a rule has
 * several cases, a test walks a table of rows, and values written are compared with hex literals
 * and read back. Refusals whose wording matters are compared by their whole text. The tests share
 * no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/wire_frame.h"
#include "node/wire_primitives.h"
#include "platform/bitcoin/bytes.h"
#include "platform/log/datetime.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "platform/value/value.h"

namespace qm::node {
namespace {

using bsv::fromHex;
using bsv::toHex;

// Runs f and returns the text of the E it throws. Without a throw the result matches no expected
// message, so the comparison fails and shows why. An exception of another type passes through and
// fails the test by itself.
template <class E, class F>
std::string errorText(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.toString();
  }
  return "(no error)";
}

TEST(MessageHeader, EachNetworkWritesItsMagic) {
  struct Row {
    BitcoinNetwork network;
    std::string magic;
    std::string text;
  };
  const std::vector<Row> rows = {
      {BitcoinNetwork::mainnet, "e3e1f3e8", "BitcoinNetwork.mainnet"},
      {BitcoinNetwork::testnet, "f4e5f3f4", "BitcoinNetwork.testnet"},
      {BitcoinNetwork::regtest, "dab5bffa", "BitcoinNetwork.regtest"},
      {BitcoinNetwork::simnet, "161c1412", "BitcoinNetwork.simnet"},
  };
  for (const Row& row : rows) {
    const MessageHeader header(row.network, "headers", 162003, Checksum{1, 2, 3, 4});
    const Bytes raw = header.serialize();
    // 4 bytes of magic, 12 of command, 4 of length and 4 of checksum.
    ASSERT_EQ(raw.size(), 24u);
    EXPECT_EQ(toHex(raw).substr(0, 8), row.magic) << row.text;
    EXPECT_EQ(MessageHeader::deserialize(raw), header) << row.text;
    EXPECT_EQ(toString(row.network), row.text);
  }
  EXPECT_EQ(MessageHeader(BitcoinNetwork::mainnet, "ping", 8, Checksum{0xab, 0, 1, 0xff}).toString(),
            "MessageHeader(network: BitcoinNetwork.mainnet, command: ping, payloadLength: 8, checksum: 0xab0001ff)");
}

TEST(MessageHeader, CommandField) {
  const std::string magic = "e3e1f3e8";
  const std::string tail = "00000000" "5df6e0e2";
  struct Row {
    std::string field;  // 12 bytes as hex
    std::string command;
  };
  // A command ends at its first zero byte or at the end of the field: the first row has no
  // terminator, and in the second the letters after the zero are left out.
  const std::vector<Row> rows = {
      {toHex(bsv::Bytes{'s', 'e', 'n', 'd', 'h', 'e', 'a', 'd', 'e', 'r', 's', 'x'}), "sendheadersx"},
      {"766572" "00" "414243444546474849", "ver"},
      {"76657261636b000000000000", "verack"},
      {"000000000000000000000000", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MessageHeader::deserialize(fromHex(magic + row.field + tail)).command, row.command) << row.field;
  }
  // Longer commands are cut to 12 bytes.
  const MessageHeader longer(BitcoinNetwork::mainnet, "averyverylongcommand", 0, calculateChecksum({}));
  EXPECT_EQ(MessageHeader::deserialize(longer.serialize()).command, "averyverylon");
  // Not UTF-8.
  EXPECT_THROW(MessageHeader::deserialize(fromHex(magic + "ff0000000000000000000000" + tail)), FormatError);
}

TEST(MessageHeader, Refusals) {
  const Bytes frame = fromHex("e3e1f3e8" "76657261636b000000000000" "00000000" "5df6e0e2");
  EXPECT_EQ(errorText<ArgumentError>([&] { MessageHeader::deserialize(ByteView(frame).first(23)); }),
            "Invalid argument(s): Invalid header size: 23");
  Bytes longer = frame;
  // Bytes after the 24th are ignored, so a header can be read from the front of a buffer that
  // holds more.
  longer.resize(30, 0xEE);
  EXPECT_EQ(MessageHeader::deserialize(longer).command, "verack");
  Bytes zero = frame;
  std::fill_n(zero.begin(), 4, 0);
  EXPECT_EQ(errorText<ArgumentError>([&] { MessageHeader::deserialize(zero); }),
            "Invalid argument(s): Unknown network magic: 0x0");
  EXPECT_EQ(errorText<ArgumentError>([&] { MessageHeader(BitcoinNetwork::mainnet, "x", 0, ByteView(frame).first(3)); }),
            "Invalid argument(s): Checksum must be exactly 4 bytes");
}

TEST(MessageHeader, EmptyPayloadChecksum) {
  // The first four bytes of the double SHA-256 of no data. The hand-written frames above end with
  // it because their length is zero.
  EXPECT_EQ(toHex(calculateChecksum({})), "5df6e0e2");
}

TEST(WireException, TextForms) {
  EXPECT_EQ(WireException("x").toString(), "WireException: x");
  EXPECT_EQ(WireException("x", "ping").toString(), "WireException(ping): x");
}

TEST(Primitives, HashFromHex) {
  const std::string digits = "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f";
  struct Row {
    std::string text;
    bool sizeError;
  };
  // The digits begin with 0, so dropping the first leaves 63 that are padded on the left to the
  // same hash. 65 digits are too many, and an upper-case 0X is not taken as a prefix but counts as
  // two more characters.
  const std::vector<Row> rows = {
      {"0x" + digits, false}, {digits.substr(1), false}, {digits, false}, {digits + "0", true}, {"0X" + digits, true}};
  for (const Row& row : rows) {
    if (row.sizeError) {
      EXPECT_THROW(Hash::fromHex(row.text), bsv::HashStringSizeException) << row.text;
    } else {
      EXPECT_EQ(Hash::fromHex(row.text).toString(), digits) << row.text;
    }
  }
  EXPECT_EQ(readHash(fromHex(std::string(2, '0') + std::string(64, 'a')), 1).toString(), std::string(64, 'a'));
  EXPECT_EQ(jsonEncode(toJson(Hash::fromHex(digits))), "{\"hash\":\"" + digits + "\"}");
  // 40 bytes from offset 9 leave 31, one short of a hash.
  EXPECT_THROW(readHash(Bytes(40), 9), RangeError);
}

TEST(Primitives, VarIntBoundaries) {
  struct Row {
    std::uint64_t value;
    std::string hex;
  };
  // One byte holds values up to 252, then fd leads two bytes and fe leads four. The number follows
  // its marker lowest byte first, so 65536, or 0x00010000, becomes fe 00 00 01 00.
  const std::vector<Row> rows = {
      {0, "00"}, {252, "fc"}, {253, "fdfd00"}, {65535, "fdffff"}, {65536, "fe00000100"}, {4294967295u, "feffffffff"}};
  for (const Row& row : rows) {
    Bytes out;
    VarInt::write(out, row.value);
    EXPECT_EQ(toHex(out), row.hex) << row.value;
    const auto read = VarInt::read(out, 0);
    EXPECT_EQ(read.value, row.value);
    EXPECT_EQ(read.size, out.size());
    EXPECT_EQ(VarInt::size(row.value), out.size());
  }
  Bytes out;
  EXPECT_EQ(errorText<WireException>([&] { VarInt::write(out, 4294967296ull); }),
            "WireException: Value too large for varint: 4294967296");
  // Longer forms read, reporting the bytes they took.
  struct Long {
    std::string hex;
    std::uint64_t value;
    std::size_t size;
  };
  // A reader must step forward by the size returned, not by VarInt::size of the value: 5 fits in
  // one byte but takes nine in the ff form.
  for (const Long& row : std::vector<Long>{{"fd0500", 5, 3}, {"fe05000000", 5, 5}, {"ff0500000000000000", 5, 9}}) {
    const auto read = VarInt::read(fromHex(row.hex), 0);
    EXPECT_EQ(read.value, row.value) << row.hex;
    EXPECT_EQ(read.size, row.size) << row.hex;
  }
  // The bytes spell 2 to the 32nd, lowest byte first. It is the value that is refused, not the ff
  // marker, which the last row above reads.
  EXPECT_EQ(errorText<WireException>([&] { VarInt::read(fromHex("ff0000000001000000"), 0); }),
            "WireException: 64-bit integers not supported");
  EXPECT_THROW(VarInt::read(fromHex("fd05"), 0), RangeError);
  EXPECT_THROW(VarInt::read(fromHex("05"), 1), RangeError);
}

TEST(Primitives, NetworkAddress) {
  const NetworkAddress a = NetworkAddress::ipv4("10.0.0.1", 8333);
  // Services take eight bytes, lowest first. The IPv4 address fills the last four of 16 bytes,
  // after the ffff marker, and the port comes highest byte first: 8333 is 0x208d.
  EXPECT_EQ(toHex(a.serialize()), "0100000000000000" "00000000000000000000ffff0a000001" "208d");
  EXPECT_TRUE(a.isIPv4());
  EXPECT_EQ(a.toString(), "NetworkAddress(10.0.0.1:8333, services: 0x1)");
  EXPECT_EQ(NetworkAddress::deserialize(a.serialize(), 0), a);
  NetworkAddress stamped = a;
  stamped.timestamp = 1700000000;
  const NetworkAddress back = NetworkAddress::deserialize(stamped.serializeWithTime(), 0, true);
  EXPECT_EQ(back.timestamp, 1700000000);
  EXPECT_EQ(back, a);  // the timestamp is not compared
  EXPECT_EQ(back.hashCode(), a.hashCode());

  struct Bad {
    std::string text;
    std::string error;
  };
  const std::vector<Bad> bad = {
      {"1.2.3", "Invalid argument(s): Invalid IPv4 address: 1.2.3"},
      {"1.2.3.4.5", "Invalid argument(s): Invalid IPv4 address: 1.2.3.4.5"},
      {"1.2.3.256", "FormatException: Invalid IPv4 octet: 256"},
      {"1.2.x.4", "FormatException: Invalid IPv4 octet: x"},
      {"1..3.4", "FormatException: Invalid IPv4 octet: "},
  };
  // A wrong number of parts and a bad part raise different error types, so the base type is caught
  // here instead of using errorText. An empty part still counts: 1..3.4 has four.
  for (const Bad& row : bad) {
    std::string text;
    try {
      NetworkAddress::ipv4(row.text, 1);
    } catch (const Error& e) {
      text = e.toString();
    }
    EXPECT_EQ(text, row.error) << row.text;
  }
  const NetworkAddress zero(std::array<std::uint8_t, 16>{}, 0, 0);
  EXPECT_FALSE(zero.isIPv4());
  EXPECT_EQ(zero.ipString(), "0:0:0:0:0:0:0:0");
  std::array<std::uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8};
  v6[15] = 1;
  EXPECT_EQ(NetworkAddress(v6, 0, 0).ipString(), "2001:db8:0:0:0:0:0:1");
  EXPECT_THROW(NetworkAddress(ByteView(v6).first(15), 0, 0), ArgumentError);
  // With the time in front an address takes 4 + 26 = 30 bytes, so 29 is one short.
  EXPECT_THROW(NetworkAddress::deserialize(Bytes(29), 0, true), RangeError);
}

TEST(Primitives, InvVect) {
  struct Row {
    std::uint32_t type;
    std::string name;
  };
  // 0 and 5 lie just outside the named types. They print as unknown but are still written and
  // read.
  const std::vector<Row> rows = {{0, "unknown"}, {1, "tx"}, {2, "block"}, {3, "filtered_block"}, {4, "cmpct_block"}, {5, "unknown"}};
  for (const Row& row : rows) {
    const InvVect v{row.type, Hash::fromHex("01")};
    EXPECT_EQ(v.toString(), "InvVect(type: " + row.name + ", hash: " + std::string(63, '0') + "1)");
    EXPECT_EQ(InvVect::deserialize(v.serialize(), 0), v);
  }
  // 35 bytes remain after offset 5, and an entry needs 36: 4 of type and 32 of hash.
  EXPECT_EQ(errorText<ArgumentError>([] { InvVect::deserialize(Bytes(40), 5); }),
            "Invalid argument(s): Invalid data length for InvVect");
}

TEST(Primitives, BlockHeaderOnTheWire) {
  // The main network's first block.
  const Bytes raw = fromHex(
      "01000000" + std::string(64, '0') +
      "3ba3edfd7a7b12b27ac72c3e67768f617fc81bc3888a51323a9fb8aa4b1e5e4a" "29ab5f49" "ffff001d" "1dac2b7c");
  // Hashes print with their bytes reversed: the merkle root starts 3ba3edfd on the wire and its
  // text ends fdeda33b. Numbers are lowest byte first, so 29ab5f49 is 0x495fab29, the 1231006505
  // seconds expected below.
  const BlockHeader h = readBlockHeader(raw);
  EXPECT_EQ(h.hash().toString(), "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");
  EXPECT_EQ(h.serialize(), raw);
  EXPECT_EQ(blockHeaderToString(h),
            "BlockHeader(hash: 000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f, version: 1, prevBlock: " +
                std::string(64, '0') +
                ", merkleRoot: 4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b, timestamp: " +
                DateTime::fromMicrosecondsSinceEpoch(1231006505000000).toIso8601String() +
                ", bits: 0x1d00ffff, nonce: 2083236893)");
  EXPECT_EQ(errorText<WireException>([&] { readBlockHeader(ByteView(raw).first(79)); }),
            "WireException(block_header): Insufficient data for block header: need 80, got 79");
  EXPECT_EQ(hashCode(h), hashCode(readBlockHeader(raw)));
}

}  // namespace
}  // namespace qm::node
