#include "platform/p2p/identify.h"

#include <gtest/gtest.h>

#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "platform/p2p/key_pair.h"

namespace qm::p2p {
namespace {

TEST(IdentifyTest, TheMessageRoundTripsAndLeavesOutAddressesWithoutABinaryForm) {
  const KeyPair keys = KeyPair::fromSeed(crypto::Bytes(32, 4));
  IdentifyInfo info;
  info.protocolVersion = kIdentifyProtocolVersion;
  info.agentVersion = "quillmoor";
  info.publicKey = keys.publicKeyProto();
  info.listenAddresses = {Multiaddr::fromText("/ip4/127.0.0.1/tcp/4001"), Multiaddr::fromText("/ip4/0.0.0.0/udp/0/udx"),
                          Multiaddr::fromText("/ip6/::1/tcp/4002")};
  info.protocols = {"/ipfs/id/1.0.0", "/ipfs/ping/1.0.0"};
  info.observedAddress = Multiaddr::fromText("/ip4/192.0.2.9/tcp/5555");
  const IdentifyInfo back = decodeIdentify(encodeIdentify(info));
  EXPECT_EQ(back.protocolVersion, info.protocolVersion);
  EXPECT_EQ(back.agentVersion, info.agentVersion);
  EXPECT_EQ(back.publicKey, info.publicKey);
  EXPECT_EQ(back.listenAddresses, (std::vector<Multiaddr>{info.listenAddresses[0], info.listenAddresses[2]}));
  EXPECT_EQ(back.protocols, info.protocols);
  EXPECT_EQ(back.observedAddress, info.observedAddress);
  // An unknown field (the signed peer record) is passed over.
  crypto::Bytes withRecord = encodeIdentify(info);
  const crypto::Bytes record = {0x42, 0x02, 0xaa, 0xbb};
  withRecord.insert(withRecord.end(), record.begin(), record.end());
  EXPECT_EQ(decodeIdentify(withRecord).protocols, info.protocols);
  EXPECT_THROW(decodeIdentify(crypto::fromHex("0a05aa")), FormatError);
}

TEST(IdentifyTest, APublicKeyStandsForItsPeerId) {
  const KeyPair keys = KeyPair::fromSeed(crypto::Bytes(32, 4));
  EXPECT_EQ(peerIdOfPublicKey(keys.publicKeyProto()), keys.peerId());
  // A key protobuf over 42 bytes is named by its SHA-256.
  const PublicKeyProto rsaLike{static_cast<std::uint64_t>(KeyType::rsa), crypto::Bytes(270, 7)};
  const crypto::Bytes proto = rsaLike.encode();
  const crypto::Bytes32 digest = crypto::sha256(proto);
  crypto::Bytes multihash = {0x12, 0x20};
  multihash.insert(multihash.end(), digest.begin(), digest.end());
  EXPECT_EQ(peerIdOfPublicKey(proto), PeerId::fromMultihash(multihash));
  EXPECT_THROW(peerIdOfPublicKey(crypto::fromHex("0801")), FormatError);
}

}  // namespace
}  // namespace qm::p2p
