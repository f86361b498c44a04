#include "platform/p2p/multiaddr.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/log/errors.h"
#include "platform/p2p/key_pair.h"

namespace qm::p2p {
namespace {

using crypto::fromHex;
using crypto::toHex;

TEST(MultiaddrTest, TextAndBinaryFormsRoundTrip) {
  const std::string peer = KeyPair::fromSeed(crypto::Bytes(32, 3)).peerId().toText();
  const std::string mh = toHex(PeerId::fromText(peer).multihash());
  struct Case {
    std::string text;
    std::string hex;  // empty: no binary form
    std::string canonical = {};
  };
  const Case cases[] = {
      {"/ip4/127.0.0.1/tcp/4001", "047f000001060fa1"},
      {"/ip4/127.0.0.1/udp/1234", "047f000001910204d2"},
      {"/ip6/::1/tcp/0", "29000000000000000000000000000000010600" "00"},
      {"/ip6/2001:DB8:0:0::1/udp/443/quic-v1", "2920010db8000000000000000000000001" "910201bb" "cd03",
       "/ip6/2001:db8::1/udp/443/quic-v1"},
      {"/dns4/relay.example.org/tcp/443", "3611" + toHex(crypto::ByteView(
                                                       reinterpret_cast<const std::uint8_t*>("relay.example.org"), 17)) +
                                               "0601bb"},
      {"/dns/a.b/tcp/1", "3503612e62060001"},
      {"/dns6/a/tcp/1", "370161060001"},
      {"/dnsaddr/bootstrap.example", ""},
      {"/memory/7", "8906" "0000000000000007"},
      {"/memory/18446744073709551615", "8906" "ffffffffffffffff"},
      {"/ip4/10.0.0.1/tcp/80/p2p/" + peer, "040a000001060050" "a503" + toHex(crypto::Bytes{
                                                                           static_cast<std::uint8_t>(mh.size() / 2)}) +
                                                mh},
      {"/ip4/10.0.0.1/tcp/80/p2p/" + peer + "/p2p-circuit/p2p/" + peer, ""},
      {"/ip4/1.2.3.4/tcp/80/", "", "/ip4/1.2.3.4/tcp/80"},
      {"/ip4/1.2.3.4/tcp/0080", "", "/ip4/1.2.3.4/tcp/80"},
  };
  for (const auto& c : cases) {
    const Multiaddr a = Multiaddr::fromText(c.text);
    const std::string canonical = c.canonical.empty() ? c.text : c.canonical;
    EXPECT_EQ(a.toText(), canonical) << c.text;
    EXPECT_EQ(Multiaddr::fromText(a.toText()), a) << c.text;
    const crypto::Bytes bytes = a.toBytes();
    EXPECT_EQ(Multiaddr::fromBytes(bytes), a) << c.text;
    if (!c.hex.empty()) {
      EXPECT_EQ(toHex(bytes), c.hex) << c.text;
    }
  }
}

TEST(MultiaddrTest, APeerIdSuffixIsSplitOffAndAppended) {
  const PeerId peer = KeyPair::fromSeed(crypto::Bytes(32, 4)).peerId();
  const PeerId other = KeyPair::fromSeed(crypto::Bytes(32, 5)).peerId();
  const Multiaddr bare = Multiaddr::fromText("/ip4/192.0.2.7/tcp/4001");
  const Multiaddr full = bare.withPeerId(peer);
  EXPECT_EQ(full.toText(), "/ip4/192.0.2.7/tcp/4001/p2p/" + peer.toText());
  EXPECT_EQ(full.peerId(), peer);
  EXPECT_EQ(full.withoutPeerId(), bare);
  EXPECT_EQ(full.withPeerId(other).peerId(), other);
  EXPECT_FALSE(bare.peerId().has_value());
  // A peer id written as a CID reads as the same address.
  EXPECT_EQ(Multiaddr::fromText("/ip4/192.0.2.7/tcp/4001/p2p/" + peer.toCidText()), full);

  const Multiaddr relayed = Multiaddr::fromText("/ip4/192.0.2.7/tcp/4001/p2p/" + peer.toText() + "/p2p-circuit/p2p/" +
                                                other.toText());
  EXPECT_TRUE(relayed.isCircuit());
  EXPECT_EQ(relayed.peerId(), other);
  EXPECT_FALSE(full.isCircuit());
  EXPECT_EQ(bare.encapsulate(Multiaddr::fromText("/p2p-circuit")).toText(), "/ip4/192.0.2.7/tcp/4001/p2p-circuit");
}

TEST(MultiaddrTest, UdxKeepsItsTextAndHasNoBinaryForm) {
  const Multiaddr a = Multiaddr::fromText("/ip4/0.0.0.0/udp/0/udx");
  EXPECT_EQ(a.toText(), "/ip4/0.0.0.0/udp/0/udx");
  EXPECT_THROW(a.toBytes(), FormatError);
}

TEST(MultiaddrTest, MalformedAddressesAreRefused) {
  const char* texts[] = {
      "",
      "/",
      "ip4/1.2.3.4",
      "/ip4/1.2.3.4/tcp/65536",
      "/ip4/1.2.3.4/tcp/-1",
      "/ip4/1.2.3.4/tcp/",
      "/ip4/1.2.3.4/tcp",
      "/ip4/256.0.0.1",
      "/ip4/01.2.3.4",
      "/ip6/1:2",
      "/tcp/80x",
      "/sctp/80",
      "/ip4//tcp/80",
      "/p2p/notapeerid",
      "/dns4/",
      "/memory/18446744073709551616",
  };
  for (const char* text : texts) {
    EXPECT_FALSE(Multiaddr::tryFromText(text).has_value()) << text;
  }
  const char* binaries[] = {
      "",          // empty
      "04",        // ip4 without its bytes
      "047f0000",  // ip4 truncated
      "047f000001061f",  // tcp port truncated
      "3505616263",      // dns name shorter than its length
      "35",              // dns without its length
      "3500",            // dns with an empty name
      "a50300",          // p2p with an empty multihash
      "8906000000",      // memory truncated
      "ff01",            // unknown code
      "80",              // truncated code
      "840001020304",    // a code not minimally encoded
  };
  for (const char* hex : binaries) {
    EXPECT_THROW(Multiaddr::fromBytes(fromHex(hex)), FormatError) << hex;
  }
}

}  // namespace
}  // namespace qm::p2p
