// Hostile input: random and damaged frames built from valid messages go
// through every message reader and the stream processor. Nothing may crash
// (the tests run under the sanitizers), every reader fails only with a wire
// error, and no reader allocates more than a small multiple of its input, so a
// forged count can never make it reserve memory the bytes could not fill.

#include <gtest/gtest.h>

#include <random>

#include "node/msg_chain.h"
#include "node/msg_control.h"
#include "node/msg_registration.h"
#include "node/msg_test_support.h"
#include "node/network_processor.h"
#include "testing/allocation_count.h"

namespace qm::node {
namespace {

using bsv::fromHex;

struct Sample {
  std::string command;
  Bytes payload;
};

std::vector<Sample> samples() {
  std::vector<Sample> out;
  auto add = [&](const WireMessage& m) { out.push_back({std::string(m.command()), m.encode()}); };
  add(MsgVersion(NetworkAddress::ipv4("10.0.0.1", 8333), NetworkAddress::ipv4("0.0.0.0", 0), 5, "/agent:1/"));
  add(MsgVerAck());
  add(MsgPing(1));
  add(MsgPong(2));
  add(MsgInv({InvVect{1, Hash::fromHex("01")}, InvVect{2, Hash::fromHex("02")}}));
  add(MsgGetData({InvVect{1, Hash::fromHex("03")}}));
  const MsgTx coinbase = MsgTx::deserialize(fromHex(test::kGenesisCoinbaseHex));
  add(coinbase);
  NetworkAddress a = NetworkAddress::ipv4("1.2.3.4", 8333);
  a.timestamp = 1700000000;
  add(MsgAddr({a, a}));
  add(MsgMemPool());
  add(MsgReject("tx", RejectCode::dust, "dust", Hash::fromHex("04")));
  const BlockHeader genesis = BlockHeader::deserialize(fromHex(test::kGenesisHeaderHex));
  add(MsgHeaders({genesis, genesis}));
  add(MsgGetHeaders({Hash::fromHex("05"), Hash::fromHex("06")}, Hash::zero(), 70016));
  add(MsgBlock(genesis, {coinbase, coinbase}));
  add(MsgSendHeaders());
  return out;
}

// A damaged copy: cut short, bytes changed, or a large var-int written over
// the bytes at a random place (a forged count or length).
Bytes damage(const Bytes& payload, std::mt19937& random) {
  Bytes out = payload;
  switch (random() % 4) {
    case 0:
      out.resize(out.empty() ? 0 : random() % out.size());
      break;
    case 1:
      for (int i = 0, n = 1 + static_cast<int>(random() % 4); i < n && !out.empty(); ++i) {
        out[random() % out.size()] = static_cast<std::uint8_t>(random());
      }
      break;
    case 2: {
      static const std::vector<Bytes> counts = {fromHex("fd"), fromHex("fdffff"), fromHex("feffffffff"),
                                                fromHex("fe00000100"), fromHex("ff00000000ffffffff"),
                                                fromHex("ffffffffff00000000")};
      const Bytes& c = counts[random() % counts.size()];
      const std::size_t at = out.empty() ? 0 : random() % out.size();
      for (std::size_t i = 0; i < c.size(); ++i) {
        if (at + i < out.size()) out[at + i] = c[i]; else out.push_back(c[i]);
      }
      break;
    }
    default:
      out.resize(random() % 200);
      for (auto& b : out) b = static_cast<std::uint8_t>(random());
      break;
  }
  return out;
}

TEST(HostileInput, ReadersAndProcessorHoldUp) {
  MessageRegistry registry;
  messages::initializeMessages(registry);
  const std::vector<Sample> all = samples();
  std::mt19937 random(38);
  MessageProcessor processor(Logger::get("test.hostile"), BitcoinNetwork::mainnet, registry);
  std::size_t worst = 0;
  int parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    const Sample& s = all[random() % all.size()];
    const Bytes payload = damage(s.payload, random);
    qm::testing::AllocationCount count;
    try {
      (void)registry.deserializeMessage(s.command, payload);
      ++parsed;
    } catch (const WireException& e) {
      EXPECT_EQ(e.command(), s.command);
    }
    const std::size_t allocated = count.stop();
    const std::size_t limit = 32 * payload.size() + 16 * 1024;
    EXPECT_LE(allocated, limit) << s.command << " " << bsv::toHex(payload);
    worst = std::max(worst, allocated);

    // The same damage as whole frames, some with their checksum kept right so
    // they reach the readers, fed through one processor in random chunks.
    Bytes frame = MessageHeader(BitcoinNetwork::mainnet, s.command, static_cast<std::uint32_t>(payload.size()),
                                calculateChecksum(payload))
                      .serialize();
    frame.insert(frame.end(), payload.begin(), payload.end());
    if (random() % 3 == 0) frame = damage(frame, random);
    for (std::size_t at = 0; at < frame.size();) {
      const std::size_t n = std::min<std::size_t>(frame.size() - at, 1 + random() % 64);
      for (const ProcessingResult& r : processor.processData(ByteView(frame).subspan(at, n))) {
        EXPECT_TRUE(r.message || r.error);
        EXPECT_FALSE(r.error && r.error->rfind("Fatal", 0) == 0) << *r.error;
      }
      at += n;
    }
  }
  EXPECT_GT(parsed, 0);
}

TEST(HostileInput, ForgedCountsReserveNothingTheBytesCannotFill) {
  MessageRegistry registry;
  messages::initializeMessages(registry);
  const Bytes header = fromHex(test::kGenesisHeaderHex);
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Row {
    std::string command;
    Bytes payload;
  };
  const std::vector<Row> rows = {
      {"block", cat(cat(header, fromHex("fe89880800")), fromHex(test::kGenesisCoinbaseHex))},
      {"headers", cat(fromHex("fdd007"), header)},
      {"getheaders", cat(fromHex("80110100fdf401"), Bytes(40))},
      {"inv", fromHex("fe50c30000")},
      {"addr", fromHex("fde803")},
      {"tx", cat(fromHex("01000000feffffff00"), Bytes(60))},
      {"version", cat(Bytes(80), fromHex("feffffff00" "00000000"))},
      {"reject", fromHex("feffffff00")},
  };
  for (const Row& row : rows) {
    qm::testing::AllocationCount count;
    try {
      (void)registry.deserializeMessage(row.command, row.payload);
    } catch (const WireException&) {
    }
    const std::size_t allocated = count.stop();
    EXPECT_LE(allocated, 32 * row.payload.size() + 16 * 1024) << row.command;
  }
}

}  // namespace
}  // namespace qm::node
