#include "platform/p2p/peer_id.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/curve25519.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "platform/value/base58.h"
#include "platform/value/json.h"
#include "testing/testdata.h"

namespace qm::p2p {
namespace {

using crypto::Bytes;
using crypto::fromHex;
using crypto::toHex;

// The peer id a key protobuf gets: inline when it is short enough, else the
// SHA-256 of it.
Bytes peerIdTestMultihashOf(const Bytes& proto) {
  Bytes mh;
  if (proto.size() <= PeerId::kMaxInlineKeyBytes) {
    mh = {0x00, static_cast<std::uint8_t>(proto.size())};
    mh.insert(mh.end(), proto.begin(), proto.end());
  } else {
    const auto digest = crypto::sha256(proto);
    mh = {0x12, 0x20};
    mh.insert(mh.end(), digest.begin(), digest.end());
  }
  return mh;
}

TEST(PeerIdTest, EveryKeyOfTheVectorsGivesItsEd25519KeyOnlyWhenItIsAPublicEd25519Key) {
  const Value vectors = jsonDecode(testing::readTestdata("libp2p/peer_id_vectors.json"));
  const Value& types = vectors.requireMap("protobufKeyTypeEnum");
  std::size_t skipped = 0;
  for (const Value& entry : vectors.requireList("keys")) {
    const std::string label = entry.requireText("label");
    const Bytes proto = fromHex(entry.requireText("protobufHex"));
    const PublicKeyProto read = PublicKeyProto::decode(proto);
    const Value* typeNumber = types.get(entry.requireText("keyType"));
    if (typeNumber == nullptr) {
      ++skipped;
      continue;
    }
    EXPECT_EQ(read.type, static_cast<std::uint64_t>(typeNumber->asInt())) << label;
    EXPECT_EQ(toHex(read.data), entry.requireText("dataHex")) << label;
    // Written back, the key is the vector's bytes.
    EXPECT_EQ(toHex(read.encode()), toHex(proto)) << label;

    const std::string text = base58Encode(peerIdTestMultihashOf(proto));
    const PeerId id = PeerId::fromText(text);
    EXPECT_EQ(id.toText(), text) << label;
    // The CID form, written and read back.
    const std::string cid = id.toCidText();
    EXPECT_TRUE(cid.starts_with("b")) << label;
    EXPECT_EQ(PeerId::fromText(cid), id) << label;
    EXPECT_EQ(PeerId::fromMultihash(id.multihash()), id) << label;
    const bool ed25519Public = entry.requireText("keyType") == "Ed25519" && entry.requireText("kind") == "public";
    if (ed25519Public) {
      ASSERT_TRUE(id.ed25519PublicKey().has_value()) << label;
      EXPECT_EQ(toHex(*id.ed25519PublicKey()), entry.requireText("dataHex")) << label;
      EXPECT_EQ(toHex(ed25519PublicKeyOfPeerId(text)), entry.requireText("dataHex")) << label;
      EXPECT_EQ(PeerId::fromEd25519PublicKey(fromHex(entry.requireText("dataHex"))), id) << label;
    } else {
      EXPECT_FALSE(id.ed25519PublicKey().has_value()) << label;
      EXPECT_THROW(ed25519PublicKeyOfPeerId(text), FormatError) << label;
    }
  }
  EXPECT_EQ(skipped, 0u);
}

TEST(PeerIdTest, EveryTextExampleReadsAndOnlyTheIdentityOneCarriesAKey) {
  const Value vectors = jsonDecode(testing::readTestdata("libp2p/peer_id_vectors.json"));
  std::size_t skipped = 0;
  std::optional<Bytes> sha256Multihash;
  for (const Value& example : vectors.requireList("peerIdTextExamples")) {
    const std::string text = example.requireText("text");
    const std::string description = example.requireText("description");
    const auto id = PeerId::tryFromText(text);
    ASSERT_TRUE(id.has_value()) << text;
    if (description.find("ed25519") != std::string::npos) {
      ASSERT_TRUE(id->ed25519PublicKey().has_value()) << text;
      EXPECT_EQ(PeerId::fromEd25519PublicKey(*id->ed25519PublicKey()).toText(), text);
    } else if (description.find("sha256") != std::string::npos) {
      EXPECT_FALSE(id->ed25519PublicKey().has_value()) << text;
      EXPECT_EQ(id->multihash()[0], PeerId::kSha256Code) << text;
      // The CID and the base58btc form of the peer-id standard's example name
      // the same peer.
      if (sha256Multihash) {
        EXPECT_EQ(id->multihash(), *sha256Multihash) << text;
      }
      sha256Multihash = id->multihash();
    } else {
      ++skipped;
    }
  }
  EXPECT_EQ(skipped, 0u);
}

TEST(PeerIdTest, MalformedTextsAreRefused) {
  const crypto::Ed25519KeyPair keys = crypto::Ed25519KeyPair::fromSeed(Bytes(32, 7));
  const Bytes good = PeerId::fromEd25519PublicKey(keys.publicKey()).multihash();
  auto withByte = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return base58Encode(b);
  };
  Bytes extra = good;
  extra.push_back(0);
  Bytes nonMinimal = {0x00, 0xA4, 0x00};  // length 36 written in two bytes
  nonMinimal.insert(nonMinimal.end(), good.begin() + 2, good.end());
  const std::string goodText = base58Encode(good);
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not base58 (0)", "12D3KooW0" + goodText.substr(9)},
      {"one character short", goodText.substr(0, goodText.size() - 1)},
      {"a byte after the digest", base58Encode(extra)},
      {"length one too long", withByte(1, 0x25)},
      {"an unknown multihash code", withByte(0, 0x13)},
      {"a length in two bytes", base58Encode(nonMinimal)},
      {"a SHA-256 multihash of 31 bytes", base58Encode(Bytes{0x12, 0x1f, 1, 2, 3})},
      {"identity multihash of 43 bytes", [] {
         Bytes b{0x00, 43};
         b.resize(45, 1);
         return base58Encode(b);
       }()},
      {"upper-case CID", "BAFZBEIE5745RPV2M6TJYUUGYWY4D5EWRQGQQHFNF445HE3OMZPJBX5XQXE"},
      {"CID with a stray character", "bafzbeie5745rpv2m6tjyuugywy4d5ewrqgqqhfnf445he3omzpjbx5xqx1"},
      {"CID of another codec (raw)", "bafkreie5745rpv2m6tjyuugywy4d5ewrqgqqhfnf445he3omzpjbx5xqxe"},
      {"a word", "hello"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(PeerId::tryFromText(c.text).has_value()) << c.name;
    EXPECT_THROW(ed25519PublicKeyOfPeerId(c.text), FormatError) << c.name;
  }
}

TEST(PeerIdTest, AKeyProtobufIsReadOnlyInItsOneEncoding) {
  const Bytes key(32, 0xAB);
  const Bytes good = PublicKeyProto{1, key}.encode();
  ASSERT_EQ(PublicKeyProto::decode(good).data, key);
  Bytes swapped = {0x12, 0x20};
  swapped.insert(swapped.end(), key.begin(), key.end());
  swapped.insert(swapped.end(), {0x08, 0x01});
  Bytes trailing = good;
  trailing.push_back(0x18);
  Bytes shortData = good;
  shortData.pop_back();
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"fields swapped", swapped},
      {"a third field after the key", trailing},
      {"key data shorter than its length", shortData},
      {"no key data", Bytes{0x08, 0x01}},
      {"empty", Bytes{}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(PublicKeyProto::decode(c.bytes), FormatError) << c.name;
    // Carried inline, such a key is no Ed25519 key, though the peer id reads.
    Bytes mh = {0x00, static_cast<std::uint8_t>(c.bytes.size())};
    mh.insert(mh.end(), c.bytes.begin(), c.bytes.end());
    const PeerId id = PeerId::fromMultihash(mh);
    EXPECT_FALSE(id.ed25519PublicKey().has_value()) << c.name;
  }
}

}  // namespace
}  // namespace qm::p2p
