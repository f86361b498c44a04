#include "platform/p2p/key_pair.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "testing/testdata.h"

namespace qm::p2p {
namespace {

using crypto::Bytes;
using crypto::fromHex;
using crypto::toHex;

const Value* keyPairTestEntry(const Value& vectors, std::string_view keyType, std::string_view kind) {
  for (const Value& entry : vectors.requireList("keys")) {
    if (entry.requireText("keyType") == keyType && entry.requireText("kind") == kind) return &entry;
  }
  return nullptr;
}

TEST(KeyPairTest, TheEd25519VectorsGiveOneKeyPairInEveryForm) {
  const Value vectors = jsonDecode(testing::readTestdata("libp2p/peer_id_vectors.json"));
  const Value* privateEntry = keyPairTestEntry(vectors, "Ed25519", "private");
  const Value* publicEntry = keyPairTestEntry(vectors, "Ed25519", "public");
  ASSERT_NE(privateEntry, nullptr);
  ASSERT_NE(publicEntry, nullptr);
  const Bytes privateProto = fromHex(privateEntry->requireText("protobufHex"));
  const Bytes publicProto = fromHex(publicEntry->requireText("protobufHex"));

  const KeyPair fromProto = KeyPair::fromPrivateKeyProto(privateProto);
  // The private form's first 32 key bytes are the seed.
  const KeyPair fromSeed = KeyPair::fromSeed(crypto::ByteView(privateProto).subspan(4, 32));
  for (const KeyPair* pair : {&fromProto, &fromSeed}) {
    EXPECT_EQ(toHex(pair->publicKeyProto()), toHex(publicProto));
    EXPECT_EQ(toHex(pair->privateKeyProto().view()), toHex(privateProto));
    EXPECT_EQ(pair->peerId(), PeerId::fromEd25519PublicKey(fromHex(publicEntry->requireText("dataHex"))));
    EXPECT_EQ(toHex(*pair->peerId().ed25519PublicKey()), publicEntry->requireText("dataHex"));
  }
  // Every text form of the key pair's peer id reads back as it.
  const PeerId& id = fromProto.peerId();
  EXPECT_EQ(PeerId::fromText(id.toText()), id);
  EXPECT_EQ(PeerId::fromText(id.toCidText()), id);
  EXPECT_TRUE(id.toText().starts_with("12D3KooW"));
  EXPECT_TRUE(id.toCidText().starts_with("b"));
}

TEST(KeyPairTest, EveryTextExampleWritesBackInItsOwnForm) {
  const Value vectors = jsonDecode(testing::readTestdata("libp2p/peer_id_vectors.json"));
  std::size_t skipped = 0;
  for (const Value& example : vectors.requireList("peerIdTextExamples")) {
    const std::string text = example.requireText("text");
    const PeerId id = PeerId::fromText(text);
    if (text.starts_with("b")) {
      EXPECT_EQ(id.toCidText(), text);
    } else if (text.starts_with("Qm") || text.starts_with("1")) {
      EXPECT_EQ(id.toText(), text);
    } else {
      ++skipped;
    }
    EXPECT_EQ(PeerId::fromText(id.toCidText()), id) << text;
  }
  EXPECT_EQ(skipped, 0u);
}

TEST(KeyPairTest, PeerIdsOrderAndHashConsistentlyWithEquality) {
  std::vector<PeerId> ids;
  for (std::uint8_t seed = 1; seed <= 20; ++seed) ids.push_back(KeyPair::fromSeed(Bytes(32, seed)).peerId());
  ids.push_back(PeerId::fromText("QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N"));
  ids.push_back(KeyPair::fromSeed(Bytes(32, 1)).peerId());  // a repeat
  std::set<PeerId> ordered(ids.begin(), ids.end());
  std::unordered_set<PeerId> hashed(ids.begin(), ids.end());
  EXPECT_EQ(ordered.size(), 21u);
  EXPECT_EQ(hashed.size(), 21u);
  for (const PeerId& a : ids) {
    for (const PeerId& b : ids) {
      EXPECT_EQ(a == b, !(a < b) && !(b < a));
      if (a == b) {
        EXPECT_EQ(std::hash<PeerId>{}(a), std::hash<PeerId>{}(b));
      }
    }
  }
}

TEST(KeyPairTest, MalformedKeyFormsAreRefusedWithoutNamingTheirBytes) {
  const KeyPair pair = KeyPair::fromSeed(Bytes(32, 9));
  const crypto::SecretBytes good = pair.privateKeyProto();
  const Bytes goodBytes(good.data(), good.data() + good.size());
  Bytes otherPublic = goodBytes;
  otherPublic.back() ^= 1;
  Bytes secpType = goodBytes;
  secpType[1] = 0x02;
  Bytes shortKey = fromHex("08011220");
  shortKey.resize(shortKey.size() + 32, 9);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"truncated private form", Bytes(goodBytes.begin(), goodBytes.end() - 1)},
      {"public half not the seed's", otherPublic},
      {"another key type", secpType},
      {"32 key bytes", shortKey},
      {"empty", Bytes{}},
  };
  for (const auto& c : cases) {
    try {
      KeyPair::fromPrivateKeyProto(c.bytes);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const FormatError& e) {
      // No error text carries the key's bytes in any form.
      EXPECT_EQ(e.message().find(toHex(crypto::ByteView(goodBytes).subspan(4, 8))), std::string::npos) << c.name;
    }
  }
  // A peer id of another key type parses and prints but has no Ed25519 key.
  const PeerId sha = PeerId::fromText("QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N");
  EXPECT_FALSE(sha.ed25519PublicKey().has_value());
  EXPECT_EQ(PeerId::fromText(sha.toCidText()), sha);
  EXPECT_THROW(KeyPair::fromSeed(Bytes(31, 1)), ArgumentError);
}

}  // namespace
}  // namespace qm::p2p
