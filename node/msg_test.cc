/*
 * Checks the peer messages byte by byte, both through a registry and by calling the classes
 * directly. Most tests build payloads by hand with cat and fromHex, run them through a table of
 * rows and compare the resulting toString or the exact error text, so a reworded message breaks
 * them. Others encode a message, read it back and compare, or use the first block's header and
 * coinbase as known data. Recurring themes are limits refused from the count alone and counts
 * written in a longer form than needed, which shift every later offset. Tests that need a registry
 * make their own, so they do not depend on order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "node/msg_chain.h"
#include "node/msg_control.h"
#include "node/msg_registration.h"
#include "node/msg_test_support.h"
#include "node/wire_registry.h"
#include "platform/log/datetime.h"
#include "testing/testdata.h"

namespace qm::node {
namespace {

using bsv::fromHex;
using bsv::toHex;
using test::thrownText;

// Braced parts such as {1} become one-byte strings, while Bytes(30) is thirty zero bytes; the
// tables below use both.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The parentheses matter: Bytes{32, fill} would be two bytes instead of 32 copies.
Bytes hashBytes(std::uint8_t fill) { return Bytes(32, fill); }

// ---- registry and framing of whole messages

TEST(MessageRegistry, EmptyUntilInitialized) {
  // A local registry starts empty whatever has been registered in the process-wide one.
  MessageRegistry registry;
  EXPECT_FALSE(registry.isSupported("ping"));
  // Eight bytes would be a valid ping, so the failure comes from the missing registration and not
  // from the payload.
  EXPECT_EQ(thrownText([&] { registry.deserializeMessage("ping", Bytes(8)); }),
            "WireException(ping): Unknown message command: ping");
  messages::initializeMessages(registry);
  const std::vector<std::string> commands = {"version", "verack",  "ping",    "pong",       "inv",   "getdata",
                                             "tx",      "addr",    "mempool", "reject",     "headers", "getheaders",
                                             "block",   "sendheaders"};
  for (const std::string& c : commands) {
    EXPECT_TRUE(registry.isSupported(c)) << c;
    // An ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(registry.blankMessage(c), nullptr) << c;
    EXPECT_EQ(registry.blankMessage(c)->command(), c);
  }
  EXPECT_FALSE(registry.isSupported("feefilter"));
  // With the command known, the reader's own error is wrapped: the registry's prefix comes first,
  // then the full inner text with its class name.
  EXPECT_EQ(thrownText([&] { registry.deserializeMessage("ping", Bytes(7)); }),
            "WireException(ping): Failed to deserialize ping: WireException: Ping message must be exactly 8 bytes");
  // The nonce is little-endian, so a leading 01 is the value 1.
  EXPECT_EQ(registry.deserializeMessage("ping", fromHex("0100000000000000"))->toString(), "MsgPing(nonce: 1)");
  // A blank getheaders starts at 70015, while a version message announces 70016.
  EXPECT_EQ(registry.blankMessage("getheaders")->toString(),
            "MsgGetHeaders(protocolVersion: 70015, locatorCount: 0, hashStop: " + std::string(64, '0') + ")");
  // Registering again is harmless.
  messages::initializeMessages(registry);
  EXPECT_TRUE(registry.isSupported("sendheaders"));
}

// The reader the stream processor resolves once per message: empty for an
// unknown command, the same results and error texts as deserializeMessage, and
// unchanged by a later registration of its command.
TEST(MessageRegistry, ReaderResolvedOnce) {
  MessageRegistry registry;
  // An unknown command gives a reader that tests false; it does not throw, unlike
  // deserializeMessage.
  EXPECT_FALSE(registry.reader("ping"));
  messages::initializeMessages(registry);
  // Taken before the replacement below and kept, which is the case under test.
  const MessageRegistry::Reader ping = registry.reader("ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping.command(), "ping");
  EXPECT_FALSE(registry.reader("feefilter"));
  EXPECT_EQ(ping.read(fromHex("0100000000000000"))->toString(), "MsgPing(nonce: 1)");
  EXPECT_EQ(thrownText([&] { ping.read(Bytes(7)); }),
            "WireException(ping): Failed to deserialize ping: WireException: Ping message must be exactly 8 bytes");
  // The replacement parser throws on any input, so the result shows which of the two parsers ran.
  registry.registerMessage(
      "ping", [](ByteView, int, MessageEncoding) -> std::shared_ptr<WireMessage> { throw std::runtime_error("replaced"); },
      [] { return std::make_shared<MsgPing>(); });
  // The reader held from before still parses, while a fresh lookup on the next line reaches the
  // replacement. That one's plain std::runtime_error is wrapped with its text alone, without a
  // class name.
  EXPECT_EQ(ping.read(fromHex("0200000000000000"))->toString(), "MsgPing(nonce: 2)");
  EXPECT_EQ(thrownText([&] { registry.reader("ping").read(Bytes(8)); }),
            "WireException(ping): Failed to deserialize ping: replaced");
}

TEST(WireMessage, Frames) {
  // The expected hex is split by frame field: network magic, the command padded with zeros to 12
  // bytes, a payload length of 0, and the checksum of an empty payload.
  EXPECT_EQ(toHex(MsgVerAck().serialize(BitcoinNetwork::mainnet)),
            "e3e1f3e8" "76657261636b000000000000" "00000000" "5df6e0e2");
  const MsgPing ping(0x0102030405060708);
  const Bytes main = ping.serialize(BitcoinNetwork::mainnet);
  const Bytes reg = ping.serialize(BitcoinNetwork::regtest);
  // 24 bytes of header and 8 of nonce.
  ASSERT_EQ(main.size(), 32u);
  EXPECT_EQ(toHex(ByteView(reg).first(4)), "dab5bffa");
  // Only the first four bytes depend on the network. The checksum covers the payload alone, so the
  // rest of the frame is identical.
  EXPECT_EQ(Bytes(main.begin() + 4, main.end()), Bytes(reg.begin() + 4, reg.end()));
  EXPECT_NE(Bytes(main.begin(), main.begin() + 4), Bytes(reg.begin(), reg.begin() + 4));
}

// ---- version

Bytes versionPayload(std::uint32_t version, std::string userAgent) {
  // The constructor always starts at version 70016, so the version is set afterwards and encode
  // then decides about the relay byte. Time and nonce come from the clock, so two calls may give
  // different bytes; only results that do not depend on them are compared across calls.
  MsgVersion m(NetworkAddress::ipv4("10.0.0.1", 8333), NetworkAddress::ipv4("0.0.0.0", 0), 800000, std::move(userAgent));
  m.version = version;
  return m.encode();
}

TEST(MsgVersion, Payloads) {
  // Version 70000 with an empty agent gives the smallest valid payload, 85 bytes with no relay
  // byte. The agent's count sits at offset 80 and the start height fills the last four bytes.
  const Bytes base = versionPayload(70000, "");
  ASSERT_EQ(base.size(), 85u);
  struct Row {
    std::string name;
    Bytes payload;
    std::string result;  // toString, or the error text
  };
  Bytes agent300 = versionPayload(70016, std::string(300, 'a'));
  Bytes claims5 = base;
  // The count now claims 5 bytes, but only the 4 of the start height follow it.
  claims5[80] = 5;
  Bytes claims1 = base;
  // A count of 1 takes the first height byte as the agent, which leaves 3 bytes for the height.
  // The length check of the text passes and the later one fails.
  claims1[80] = 1;
  // The relay rows add a byte that encode would not write at version 70000, and it is still read.
  const std::vector<Row> rows = {
      {"85 bytes", base, "MsgVersion(version: 70000, services: 0x0, userAgent: , height: 800000, relay: false)"},
      {"relay 01", cat({base, {1}}), "MsgVersion(version: 70000, services: 0x0, userAgent: , height: 800000, relay: true)"},
      {"relay 00", cat({base, {0}}), "MsgVersion(version: 70000, services: 0x0, userAgent: , height: 800000, relay: false)"},
      {"84 bytes", Bytes(base.begin(), base.end() - 1), "WireException: Version message too short"},
      {"agent past the end", claims5, "WireException: Invalid user agent length"},
      {"no start height", claims1, "WireException: Version message truncated at start height"},
  };
  for (const Row& row : rows) {
    std::string text;
    // Catching the broader Error turns an unexpected kind of error into text too, so the row fails
    // with a readable difference instead of ending the test.
    try {
      text = MsgVersion::deserialize(row.payload).toString();
    } catch (const Error& e) {
      text = e.toString();
    }
    EXPECT_EQ(text, row.result) << row.name;
  }
  EXPECT_EQ(versionPayload(70016, "").size(), 86u);
  // The last byte is the relay flag, which is off by default.
  EXPECT_EQ(versionPayload(70016, "").back(), 0);
  // 300 is 0x012c, too large for a one-byte count, so it is written as fd and two little-endian
  // bytes.
  EXPECT_EQ(toHex(ByteView(agent300).subspan(80, 3)), "fd2c01");
  const MsgVersion back = MsgVersion::deserialize(agent300);
  EXPECT_EQ(back.userAgent, std::string(300, 'a'));
  EXPECT_EQ(back.startHeight, 800000u);
  EXPECT_EQ(back.addrReceiver, NetworkAddress::ipv4("10.0.0.1", 8333));
  // The bytes match because this payload has its relay byte and a count in the shortest form. A
  // payload without either of these would not come back the same.
  EXPECT_EQ(back.encode(), agent300);
  // A user agent that is not UTF-8.
  Bytes badText = versionPayload(70016, "ab");
  // The text starts at offset 81, so this replaces the "b". The length is still right, and 0xC0
  // never occurs in UTF-8, so the decoding of the text is what fails.
  badText[82] = 0xC0;
  EXPECT_THROW(MsgVersion::deserialize(badText), FormatError);
}

TEST(MsgVersion, DefaultsAnnounceNoRelay) {
  const MsgVersion m;
  EXPECT_EQ(m.version, 70016u);
  EXPECT_EQ(m.services, 0u);
  EXPECT_FALSE(m.relay);
  // The value comes from the clock, so only a floor can be checked; a timestamp left at 0 would
  // fail it.
  EXPECT_GT(m.timestamp, 1600000000);
  EXPECT_EQ(m.addrSender.ipString(), "0.0.0.0");
}

// ---- ping, pong and the empty messages

TEST(ControlMessages, FixedPayloads) {
  // `size` is a number of zero bytes, which is why the accepted pings and pongs show nonce 0.
  struct Row {
    std::string command;
    std::size_t size;
    std::string result;
  };
  // Sizes 7, 8 and 9 show that the length must match exactly: a ping with a spare byte is refused,
  // unlike a version message with bytes after its relay flag.
  const std::vector<Row> rows = {
      {"ping", 7, "WireException: Ping message must be exactly 8 bytes"},
      {"ping", 8, "MsgPing(nonce: 0)"},
      {"ping", 9, "WireException: Ping message must be exactly 8 bytes"},
      {"pong", 7, "WireException: Pong message must be exactly 8 bytes"},
      {"pong", 8, "MsgPong(nonce: 0)"},
      {"pong", 9, "WireException: Pong message must be exactly 8 bytes"},
      {"verack", 0, "MsgVerAck()"},
      {"verack", 1, "WireException: VerAck message should have empty payload"},
      {"sendheaders", 0, "MsgSendHeaders()"},
      {"sendheaders", 2, "WireException: SendHeaders message should have empty payload"},
      {"mempool", 0, "MsgMemPool()"},
      {"mempool", 3, "WireException(mempool): MsgMemPool should have no payload, got 3 bytes"},
  };
  MessageRegistry registry;
  messages::initializeMessages(registry);
  for (const Row& row : rows) {
    std::string text;
    // A success is compared by toString and a failure by the inner error. message() holds the text
    // without the outer class name, so cutting off the prefix leaves what the message's own reader
    // threw.
    try {
      text = registry.deserializeMessage(row.command, Bytes(row.size))->toString();
    } catch (const WireException& e) {
      // Unwrap the registry's prefix to compare the reader's own text.
      const std::string prefix = "Failed to deserialize " + row.command + ": ";
      text = e.message().substr(prefix.size());
    }
    EXPECT_EQ(text, row.result) << row.command << " " << row.size;
  }
  // 4294967295 fills the low four bytes, which come first on the wire. Building the pong from the
  // ping's nonce is how a reply would echo it.
  EXPECT_EQ(toHex(MsgPong(MsgPing(4294967295).nonce).encode()), "ffffffff00000000");
  // The nonce is signed, so eight ff bytes read as -1 and not as the largest unsigned value.
  EXPECT_EQ(MsgPong::deserialize(fromHex("ffffffffffffffff")).nonce, -1);
}

// ---- reject

TEST(MsgReject, Payloads) {
  // A complete reject without a hash, so whatever a row appends to it is taken as the hash.
  const Bytes head = fromHex("02" "7478" "10" "03" "626164");  // "tx", invalid, "bad"
  struct Row {
    std::string name;
    Bytes payload;
    std::string result;
  };
  // The 40-byte row holds a full hash and 8 further bytes, which are ignored, while 31 bytes are
  // too few. In "reason cut" the code 0x43 is valid and the reason claims 5 bytes with one
  // present. In "longer count" the length 2 takes three bytes, so the code is found at offset 5
  // and not at 3.
  const std::vector<Row> rows = {
      {"no hash", head, "MsgReject(cmd: tx, code: REJECT_INVALID, reason: bad)"},
      {"31 bytes", cat({head, Bytes(31, 1)}), "WireException(reject): Insufficient data for hash: need 32, got 31"},
      {"40 bytes", cat({head, hashBytes(0), Bytes(8, 9)}),
       "MsgReject(cmd: tx, code: REJECT_INVALID, reason: bad, hash: " + std::string(64, '0') + ")"},
      {"code 2", fromHex("02747802" "00"), "WireException(reject): Unknown reject code: 2"},
      {"command cut", fromHex("057478"), "WireException(reject): Insufficient data for command string"},
      {"no code", fromHex("027478"), "WireException(reject): Insufficient data for reject code"},
      {"reason cut", fromHex("0274784305ab"), "WireException(reject): Insufficient data for reason string"},
      {"longer count", fromHex("fd0200" "7478" "41" "00"), "MsgReject(cmd: tx, code: REJECT_DUST, reason: )"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(test::resultText([&] { return MsgReject::deserialize(row.payload).toString(); }), row.result) << row.name;
  }
  // checkpoint is the last enumerator, so this round trip also reaches the last row of the code
  // table.
  const MsgReject r("block", RejectCode::checkpoint, "x", Hash::fromHex("ab"));
  EXPECT_EQ(MsgReject::deserialize(r.encode()), r);
  EXPECT_EQ(rejectCodeFromValue(0x42), RejectCode::insufficientFee);
  // 0x02 falls in the gap between 0x01 and 0x10.
  EXPECT_EQ(rejectCodeFromValue(0x02), std::nullopt);
}

// ---- addr

TEST(MsgAddr, Payloads) {
  // One zero byte is a valid, empty list; no bytes at all is an error, as the first row below
  // shows.
  EXPECT_EQ(MsgAddr::deserialize(fromHex("00")).toString(), "MsgAddr(empty)");
  struct Row {
    std::string name;
    Bytes payload;
    std::string error;
  };
  // "short" promises two addresses, 2 * 30 + 1 = 61 bytes, and has one. "huge count" would ask for
  // over 128 billion bytes, and is refused before anything is multiplied or reserved.
  const std::vector<Row> rows = {
      {"empty", {}, "WireException: Addr message cannot be empty"},
      // 1,001 addresses are refused from the count alone, before the 30,030 bytes they would need.
      {"1001", fromHex("fde903"), "WireException: Too many addresses: 1001 (max 1000)"},
      {"short", cat({fromHex("02"), Bytes(30)}), "WireException: Insufficient data for addresses: need 61, got 31"},
      {"huge count", fromHex("feffffffff"), "WireException: Too many addresses: 4294967295 (max 1000)"},
  };
  for (const Row& row : rows) EXPECT_EQ(thrownText([&] { MsgAddr::deserialize(row.payload); }), row.error) << row.name;

  const std::int64_t now = 1700000000;
  NetworkAddress a = NetworkAddress::ipv4("1.2.3.4", 8333);
  // `a` lies exactly on the one-hour limit, which still counts as recent. `b` is one second older
  // and is not an IPv4 address, so both filters below must keep `a` alone.
  a.timestamp = now - 3600;
  NetworkAddress b(std::array<std::uint8_t, 16>{0x20, 0x01}, 18333, 1, now - 3601);
  const MsgAddr m({a, b});
  const MsgAddr back = MsgAddr::deserialize(m.encode());
  EXPECT_EQ(back.addresses.size(), 2u);
  // Compared on its own because equality of addresses ignores the timestamp, so comparing whole
  // addresses would not notice a lost one.
  EXPECT_EQ(back.addresses[0].timestamp, now - 3600);
  EXPECT_EQ(back.getRecentAddresses(now), std::vector<NetworkAddress>{a});
  EXPECT_EQ(back.ipv4Addresses(), std::vector<NetworkAddress>{a});
  MsgAddr restamped = back;
  // Clearing the times changes neither equality nor the hash, and the two must agree on that:
  // equal messages have to hash alike.
  for (auto& x : restamped.addresses) x.timestamp = 0;
  EXPECT_EQ(restamped, back);
  EXPECT_EQ(restamped.hashCode(), back.hashCode());
  // toString measures "recent" against the real clock and not against `now`, and both times are
  // long past, so it counts 0.
  EXPECT_EQ(back.toString(), "MsgAddr(addresses: 2, ipv4: 1, recent: 0)");
  // A count in a longer form than needed: the addresses start after the bytes it took.
  const Bytes encoded = m.encode();
  // The one-byte count is cut off and fd0200 put in its place, so the first address moves from
  // offset 1 to offset 3.
  EXPECT_EQ(MsgAddr::deserialize(cat({fromHex("fd0200"), Bytes(encoded.begin() + 1, encoded.end())})), m);
}

// ---- inv and getdata

TEST(InventoryMessages, Payloads) {
  // An inv may list nothing, while a getdata with a count of 0 is refused in the first row below.
  EXPECT_EQ(MsgInv::deserialize(fromHex("00")).inventory.size(), 0u);
  struct Row {
    std::string name;
    std::function<void()> read;
    std::string error;
  };
  // 50001 is 0xc351, here as a four-byte little-endian count with no items behind it, so the limit
  // is applied before the length. An item takes 36 bytes, so two need 73 with their count, and 41
  // hold one and a part of the next.
  const std::vector<Row> rows = {
      {"getdata 0", [] { MsgGetData::deserialize(fromHex("00")); },
       "WireException: GetData message must request at least one item"},
      {"inv empty", [] { MsgInv::deserialize({}); }, "WireException: Inv message cannot be empty"},
      {"getdata empty", [] { MsgGetData::deserialize({}); }, "WireException: GetData message cannot be empty"},
      {"inv 50001", [] { MsgInv::deserialize(fromHex("fe51c30000")); },
       "WireException: Too many inventory vectors: 50001 (max 50000)"},
      {"inv short", [] { MsgInv::deserialize(cat({fromHex("02"), Bytes(40)})); },
       "WireException: Insufficient data for inventory vectors: need 73, got 41"},
  };
  for (const Row& row : rows) EXPECT_EQ(thrownText(row.read), row.error) << row.name;

  // One item of each kind: type 1 is counted as a transaction, 2 as a block, and 3 falls under
  // "other".
  const MsgInv inv({InvVect{1, Hash::fromHex("01")}, InvVect{2, Hash::fromHex("02")}, InvVect{3, Hash::fromHex("03")}});
  const MsgInv back = MsgInv::deserialize(inv.encode());
  EXPECT_EQ(back, inv);
  EXPECT_EQ(back.toString(), "MsgInv(items: 3, tx: 1, blocks: 1, other: 1)");
  EXPECT_EQ(back.transactions(), std::vector<Hash>{Hash::fromHex("01")});
  EXPECT_EQ(back.blocks(), std::vector<Hash>{Hash::fromHex("02")});
  // The two messages share one payload layout, so the bytes of an inv can be read as a getdata.
  const MsgGetData data = MsgGetData::deserialize(inv.encode());
  EXPECT_EQ(data.toString(), "MsgGetData(requests: 3, tx: 1, blocks: 1, other: 1)");
  EXPECT_EQ(data.requestedBlocks(), std::vector<Hash>{Hash::fromHex("02")});
}

// ---- getheaders

TEST(MsgGetHeaders, Payloads) {
  // 70016 in little-endian order.
  const Bytes version = fromHex("80110100");
  const MsgGetHeaders two({Hash::fromHex("01"), Hash::fromHex("02")}, Hash::zero(), 70016);
  const Bytes encoded = two.encode();
  // 4 bytes of version, 1 of count, two hashes of 32 and the stop hash of 32.
  ASSERT_EQ(encoded.size(), 101u);
  EXPECT_EQ(toHex(ByteView(encoded).first(5)), "8011010002");
  EXPECT_EQ(MsgGetHeaders::deserialize(encoded), two);

  Bytes five00 = cat({version, fromHex("fdf401")});
  // 501 hashes for a count of 500, because the last one is the stop hash. The fill byte wraps
  // after 255, which does no harm as only the number of hashes is checked. This is the largest
  // count accepted.
  for (int i = 0; i < 501; ++i) five00.insert(five00.end(), 32, static_cast<std::uint8_t>(i));
  EXPECT_EQ(MsgGetHeaders::deserialize(five00).blockLocatorHashes.size(), 500u);

  struct Row {
    std::string name;
    Bytes payload;
    std::string result;
  };
  // The "501" row carries no hashes, so it is the count that is refused and not the length. The
  // index in "hash cut" starts at 0: the first hash is whole, and hash 1 has 10 of its 32 bytes.
  const std::vector<Row> rows = {
      {"37 bytes", cat({version, {0}, hashBytes(0)}),
       "MsgGetHeaders(protocolVersion: 70016, locatorCount: 0, hashStop: " + std::string(64, '0') + ")"},
      {"501", cat({version, fromHex("fdf501")}),
       "WireException(getheaders): Too many block locator hashes for message: count 501, max 500"},
      {"3 bytes", fromHex("801101"), "WireException(getheaders): Insufficient data for protocol version"},
      {"4 bytes", version, "WireException(getheaders): Insufficient data for locator count"},
      {"hash cut", cat({version, {2}, hashBytes(1), Bytes(10)}),
       "WireException(getheaders): Insufficient data for block locator hash 1: need 32, got 10"},
      {"stop cut", cat({version, {1}, hashBytes(1), Bytes(31)}),
       "WireException(getheaders): Insufficient data for hash stop: need 32, got 31"},
      // The count in a longer form: the hashes and the stop are read after the bytes it took.
      {"longer count", cat({version, fromHex("fe01000000"), hashBytes(0), hashBytes(0xff)}),
       "MsgGetHeaders(protocolVersion: 70016, locatorCount: 1, hashStop: " + std::string(64, 'f') + ")"},
  };
  for (const Row& row : rows) {
    std::string text;
    try {
      text = MsgGetHeaders::deserialize(row.payload).toString();
    } catch (const Error& e) {
      text = e.toString();
    }
    EXPECT_EQ(text, row.result) << row.name;
  }
  // The constructor applies the same limit when a message is built, with a slightly different
  // text, so the two sources can be told apart.
  EXPECT_EQ(thrownText([] { MsgGetHeaders(std::vector<Hash>(501), Hash::zero(), 70016); }),
            "WireException(getheaders): Too many block locator hashes: 501, max: 500");
}

// ---- headers

TEST(MsgHeaders, Payloads) {
  const Bytes genesis = fromHex(test::kGenesisHeaderHex);
  // Each 80-byte header is followed by a transaction count, which must be 0; that is the trailing
  // {0}.
  const MsgHeaders one = MsgHeaders::deserialize(cat({{1}, genesis, {0}}));
  ASSERT_EQ(one.headers.size(), 1u);
  // The published id of the chain's first block, so the hash is checked against a value from
  // outside this code.
  EXPECT_EQ(one.headers[0].hash().toString(), "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");
  EXPECT_EQ(MsgHeaders::deserialize(one.encode()), one);
  EXPECT_EQ(MsgHeaders::deserialize(fromHex("00")).headers.size(), 0u);
  struct Row {
    std::string name;
    Bytes payload;
    std::string error;
  };
  // "header cut" gives the first header its zero count and then 79 bytes for the second, so the
  // error names header 1. In "no tx count" the header is whole and the payload ends right after
  // it.
  const std::vector<Row> rows = {
      {"tx count 1", cat({{1}, genesis, {1}}),
       "WireException(headers): Invalid transaction count in headers message: expected 0, got 1"},
      {"no tx count", cat({{1}, genesis}), "WireException(headers): Insufficient data for transaction count"},
      {"header cut", cat({{2}, genesis, {0}, Bytes(79)}),
       "WireException(headers): Insufficient data for block header 1: need 80, got 79"},
      {"2001", fromHex("fdd107"), "WireException(headers): Too many block headers for message: count 2001, max 2000"},
  };
  for (const Row& row : rows) EXPECT_EQ(thrownText([&] { MsgHeaders::deserialize(row.payload); }), row.error) << row.name;
  // Without any bytes, reading the count itself fails, so the error is a RangeError and not a
  // WireException of this message.
  EXPECT_THROW(MsgHeaders::deserialize({}), RangeError);
  EXPECT_EQ(thrownText([] { MsgHeaders(std::vector<BlockHeader>(2001)); }),
            "WireException(headers): Too many block headers in message: 2001, max: 2000");
  // Counts in longer forms: every header still lands at its true place.
  const MsgHeaders longer = MsgHeaders::deserialize(cat({fromHex("fd0200"), genesis, fromHex("fd0000"), genesis, {0}}));
  ASSERT_EQ(longer.headers.size(), 2u);
  // The count and the first header's transaction count take three bytes each, so the second header
  // starts at 3 + 80 + 3 = 86. Assuming one-byte counts would look for it at 82.
  EXPECT_EQ(longer.headers[1], one.headers[0]);
}

// ---- transactions and blocks

TEST(MsgTx, GenesisCoinbase) {
  const Bytes raw = fromHex(test::kGenesisCoinbaseHex);
  const MsgTx tx = MsgTx::deserialize(raw);
  // The published id of the first block's only transaction. Comparing the encoded bytes as well
  // shows that nothing was normalised on the way.
  EXPECT_EQ(tx.txid(), "4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b");
  EXPECT_EQ(tx.encode(), raw);
  EXPECT_EQ(tx.serializedSize(), raw.size());
  ASSERT_EQ(tx.inputs().size(), 1u);
  ASSERT_EQ(tx.outputs().size(), 1u);
  EXPECT_TRUE(tx.inputs()[0].isCoinbase());
  EXPECT_EQ(tx.inputs()[0].toString(), "TxIn(coinbase: 77 bytes)");
  EXPECT_EQ(tx.outputs()[0].toString(), "TxOut(5000000000 sats, script: 67 bytes)");
  // The 204 bytes are 4 for the version, 1 + 118 for the input, 1 + 76 for the output and 4 for
  // the lock time.
  EXPECT_EQ(tx.toString(), "MsgTx(txid: 4a5e1e4b..., inputs: 1, outputs: 1, value: 5000000000 sats, size: 204 bytes)");
  TxIn notCoinbase = tx.inputs()[0];
  // The previous hash stays all zero, so this shows that the index also decides what is a
  // coinbase: a zero hash with index 0 is an ordinary input.
  notCoinbase.previousIndex = 0;
  EXPECT_FALSE(notCoinbase.isCoinbase());
  EXPECT_EQ(notCoinbase.toString(), "TxIn(" + std::string(64, '0') + ":0, script: 77 bytes)");
  // Further bytes are not read.
  EXPECT_EQ(MsgTx::deserialize(cat({raw, {1, 2, 3}})), tx);
}

TEST(TxIn, ReadsAndWritesOneInputAtAnOffset) {
  const Bytes raw = fromHex(test::kGenesisCoinbaseHex);
  const MsgTx tx = MsgTx::deserialize(raw);
  // The only input starts after the version and the input count.
  const TxIn in = TxIn::deserialize(raw, 5);
  EXPECT_EQ(in, tx.inputs()[0]);
  // The input must write back to the exact slice it came from, and serializedSize must give the
  // length of that slice.
  EXPECT_EQ(in.serialize(), Bytes(raw.begin() + 5, raw.begin() + 5 + static_cast<std::ptrdiff_t>(in.serializedSize())));

  // The 300-byte script forces a three-byte length, which a size calculation that assumes one byte
  // would get wrong.
  const TxIn spend{Hash::fromHex("0abc"), 7, Bytes(300, 0x30), 0xfffffffe};
  // Two filler bytes in front make the offset differ from 0, so a reader that ignored it would
  // fail.
  const Bytes written = cat({Bytes{9, 9}, spend.serialize()});
  ASSERT_EQ(written.size(), 2 + spend.serializedSize());
  // 2 filler bytes and the 32 of the hash put the index at offset 34; it takes four bytes,
  // followed by fd2c01 for 300.
  EXPECT_EQ(toHex(Bytes(written.begin() + 34, written.begin() + 41)), "07000000fd2c01");
  EXPECT_EQ(TxIn::deserialize(written, 2), spend);

  struct Row {
    std::string name;
    Bytes bytes;
    std::size_t offset;
  };
  Bytes cut = written;
  // One byte less leaves three of the four sequence bytes.
  cut.pop_back();
  // No byte is missing here. The script length 1 is written as fd0100, and that form alone is what
  // gets refused.
  Bytes longer = cat({hashBytes(1), fromHex("00000000" "fd0100" "51" "ffffffff")});
  const std::vector<Row> rows = {
      {"cut in the sequence", cut, 2},
      {"script length in a longer form", longer, 0},
  };
  for (const Row& row : rows) EXPECT_THROW(TxIn::deserialize(row.bytes, row.offset), FormatError) << row.name;
  // An offset beyond the end is a RangeError, while input cut short within its fields is a
  // FormatError.
  EXPECT_THROW(TxIn::deserialize(written, written.size() + 1), RangeError);
}

TEST(MsgTx, SizesAndRefusals) {
  const TxIn input{Hash::fromHex("01"), 3, Bytes(25, 0x51), 0xffffffff};
  const TxOut output{1000, Bytes(25, 0x76)};
  const MsgTx tx(2, {input}, {output}, 9);
  // 4 + 1 + 66 + 1 + 34 + 4, where the input is 36 + 1 + 25 + 4 and the output 8 + 1 + 25.
  EXPECT_EQ(tx.serializedSize(), 110u);
  EXPECT_EQ(tx.encode().size(), 110u);
  EXPECT_EQ(MsgTx::deserialize(tx.encode()), tx);
  // What was built is what is read back, field by field.
  const MsgTx read = MsgTx::deserialize(tx.encode());
  EXPECT_EQ(read.version(), 2u);
  EXPECT_EQ(read.lockTime(), 9u);
  ASSERT_EQ(read.inputs().size(), 1u);
  EXPECT_EQ(read.inputs()[0], input);
  ASSERT_EQ(read.outputs().size(), 1u);
  EXPECT_EQ(read.outputs()[0], output);
  EXPECT_EQ(read.transaction(), tx.transaction());
  // Converting to the library's transaction type and back must lose nothing.
  EXPECT_EQ(MsgTx(read.toTransaction()), tx);
  // A blank transaction has no inputs, so its ten bytes are those of the "no inputs" row below,
  // which deserialize refuses. It is a starting value and not a message to send.
  const MsgTx blank;
  EXPECT_EQ(blank.version(), 1u);
  EXPECT_TRUE(blank.inputs().empty());
  EXPECT_TRUE(blank.outputs().empty());
  EXPECT_EQ(blank.lockTime(), 0u);
  struct Row {
    std::string name;
    Bytes payload;
    std::string error;
  };
  // Nine bytes are one short of the least possible: 4 for the version, 1 for each count and 4 for
  // the lock time.
  const std::vector<Row> rows = {
      {"9 bytes", Bytes(9), "WireException: Transaction too short"},
      {"no inputs", fromHex("01000000" "00" "00" "00000000"), "WireException: Transaction must have at least one input"},
      {"no outputs", cat({fromHex("01000000" "01"), hashBytes(0), fromHex("00000000" "00" "ffffffff" "00" "00000000")}),
       "WireException: Transaction must have at least one output"},
  };
  for (const Row& row : rows) EXPECT_EQ(thrownText([&] { MsgTx::deserialize(row.payload); }), row.error) << row.name;
  // A count in a longer form than needed inside a transaction is refused rather
  // than read: such bytes would not write back to themselves, so the id would
  // not be the id of what was received.
  Bytes longer = tx.encode();
  // The input count is at offset 4, after the version. Its 01 becomes fd, and the two inserted
  // bytes spell the same value 1 in the longer form.
  longer[4] = 0xFD;
  longer.insert(longer.begin() + 5, {0x01, 0x00});
  EXPECT_THROW(MsgTx::deserialize(longer), FormatError);
}

TEST(MsgTx, VectorsRoundTrip) {
  // The file mixes one-string rows, which are comments, with test cases whose second element is
  // the transaction in hex.
  const nlohmann::json rows = nlohmann::json::parse(testing::readTestdata("bitcoin/tx_valid.json"));
  int checked = 0;
  int skipped = 0;
  for (const auto& row : rows) {
    if (row.size() == 1 && row[0].is_string()) continue;  // a comment
    // Rows of an unexpected shape are counted and not quietly dropped, and the check after the
    // loop demands that there were none.
    if (row.size() < 2 || !row[1].is_string()) {
      ++skipped;
      continue;
    }
    const Bytes raw = fromHex(row[1].get<std::string>());
    const MsgTx tx = MsgTx::deserialize(raw);
    EXPECT_EQ(tx.encode(), raw) << row[1];
    EXPECT_EQ(tx.serializedSize(), raw.size());
    // The id is compared with that of a transaction parsed directly by the library.
    EXPECT_EQ(tx.txid(), bsv::Transaction::fromBytes(raw).txid());
    ++checked;
  }
  EXPECT_EQ(skipped, 0);
  // Without this, an empty file or one with nothing but comments would pass.
  EXPECT_GT(checked, 0);
}

TEST(MsgBlock, Payloads) {
  const Bytes header = fromHex(test::kGenesisHeaderHex);
  const Bytes coinbase = fromHex(test::kGenesisCoinbaseHex);
  // A count of 0 is accepted when a block is read, unlike the empty input and output lists of a
  // transaction.
  const MsgBlock empty = MsgBlock::deserialize(cat({header, {0}}));
  EXPECT_FALSE(empty.isNotEmpty());
  const MsgBlock genesis = MsgBlock::deserialize(cat({header, {1}, coinbase}));
  ASSERT_EQ(genesis.transactions.size(), 1u);
  // With a single transaction the merkle root is that transaction's hash, so this ties the header
  // to the body without a second constant.
  EXPECT_EQ(genesis.transactions[0].calculateHash(), genesis.header.merkleRoot);
  EXPECT_EQ(genesis.encode(), cat({header, {1}, coinbase}));
  EXPECT_EQ(genesis.toString(),
            "MsgBlock(hash: 000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f, txCount: 1, timestamp: " +
                DateTime::fromMicrosecondsSinceEpoch(1231006505000000).toIso8601String() + ")");
  struct Row {
    std::string name;
    Bytes payload;
    std::string error;
  };
  // An 80-byte payload is a whole header with no count, and one byte less fails on the header
  // itself. With "count 2, one there" the first transaction is read, and the error names index 1.
  // The last row is refused from its count alone, one above the maximum.
  const std::vector<Row> rows = {
      {"81 bytes count 1", cat({header, {1}}), "WireException(block): Insufficient data for transaction 0"},
      {"80 bytes", header, "WireException(block): Insufficient data for transaction count"},
      {"79 bytes", Bytes(header.begin(), header.end() - 1),
       "WireException(block): Insufficient data for block header: need 80, got 79"},
      {"count 2, one there", cat({header, {2}, coinbase}), "WireException(block): Insufficient data for transaction 1"},
      {"559242", cat({header, fromHex("fe8a880800")}),
       "WireException(block): Too many transactions to fit into a block: count 559242, max 559241"},
  };
  for (const Row& row : rows) EXPECT_EQ(thrownText([&] { MsgBlock::deserialize(row.payload); }), row.error) << row.name;
  // A count of 559,241 with few bytes behind it reserves only what they can hold.
  EXPECT_EQ(thrownText([&] { MsgBlock::deserialize(cat({header, fromHex("fe89880800"), coinbase})); }),
            "WireException(block): Insufficient data for transaction 1");

  // A default block has a usable header and not zeros: version 1 and these difficulty bits.
  const MsgBlock blank;
  EXPECT_EQ(blank.header.version, 1u);
  EXPECT_EQ(blank.header.bits, 0x1D00FFFFu);
}

TEST(MsgBlock, LongerCountFormsFindEveryTransaction) {
  const Bytes header = fromHex(test::kGenesisHeaderHex);
  const TxIn input{Hash::fromHex("01"), 0, Bytes{0x51}, 0xffffffff};
  const TxOut output{1, Bytes(25, 0x76)};
  const MsgTx second(1, {input}, {output}, 0);
  // It differs from `second` only in its lock time of 7, so the check below can tell that the
  // third place holds the third transaction.
  const MsgTx third(1, {input}, {output}, 7);
  const Bytes coinbase = fromHex(test::kGenesisCoinbaseHex);
  // The same count of 3 in one, three and five bytes, which puts the first transaction at offset
  // 81, 83 or 85.
  for (const std::string count : {"03", "fd0300", "fe03000000"}) {
    const MsgBlock block = MsgBlock::deserialize(cat({header, fromHex(count), coinbase, second.encode(), third.encode()}));
    // An ASSERT, since the lines below index up to 2. The coinbase takes 204 bytes and the others
    // 86, so each one is found only if the length of the one before was measured correctly.
    ASSERT_EQ(block.transactions.size(), 3u) << count;
    EXPECT_EQ(block.transactions[0].txid(), "4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b");
    EXPECT_EQ(block.transactions[1], second);
    EXPECT_EQ(block.transactions[2].lockTime(), 7u);
  }
}

}  // namespace
}  // namespace qm::node
