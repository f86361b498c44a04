// The protocol against vectors that an independent implementation wrote
// (vectors/make_vectors.py, from the constants and byte formats alone):
// the bundle, the session start and the messages come out byte for byte,
// and each side opens what the other side's implementation sealed.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <string>
#include <string_view>

#include "platform/async/event_loop.h"
#include "relay/double_ratchet/party_for_test.h"
#include "relay/double_ratchet/ratchet.h"

namespace qm::double_ratchet {
namespace testing {
std::string_view embeddedVectorFile(std::string_view name);
}  // namespace testing

namespace {

using crypto::Bytes;
using crypto::fromHex;
using test::FixedKeyPairs;
using test::Party;

const nlohmann::json& vectors() {
  static const nlohmann::json v = nlohmann::json::parse(testing::embeddedVectorFile("session_vectors.json"));
  return v;
}

Bytes hexOf(const nlohmann::json& j) { return fromHex(j.get<std::string>()); }

DhKeyPair pairOf(const nlohmann::json& j) { return DhKeyPair::fromPrivate(hexOf(j)); }

std::deque<DhKeyPair> pairsOf(std::initializer_list<const nlohmann::json*> list) {
  std::deque<DhKeyPair> out;
  for (const nlohmann::json* j : list) {
    if (j->is_array()) {
      for (const auto& item : *j) out.push_back(pairOf(item));
    } else {
      out.push_back(pairOf(*j));
    }
  }
  return out;
}

class SessionVectorsTest : public ::testing::Test {
 protected:
  SessionVectorsTest()
      : aliceKeys(pairsOf({&v["alice"]["baseKeyPrivate"], &v["alice"]["ratchetKeyPrivates"]})),
        bobKeys(pairsOf({&v["bob"]["ratchetKeyPrivates"]})),
        alice("alice", aliceKeys.source(), IdentityKeyPair::fromSeed(hexOf(v["alice"]["identitySeed"]))),
        bob("bob", bobKeys.source(), IdentityKeyPair::fromSeed(hexOf(v["bob"]["identitySeed"]))) {
    const auto& b = v["bob"];
    const std::uint32_t signedId = b["signedPreKeyId"].get<std::uint32_t>();
    const DhKeyPair signedPair = pairOf(b["signedPreKeyPrivate"]);
    const Bytes signedText = signedPreKeyMessage(ProtocolInfo(), signedId, signedPair.publicKey());
    bob.preKeys->signedPreKeys.emplace(
        signedId, SignedPreKey(signedId, signedPair, bob.identity.sign(signedText),
                               DateTime::fromMillisecondsSinceEpoch(b["signedPreKeyCreatedAt"].get<std::int64_t>() * 1000)));
    const std::uint32_t oneTimeId = b["oneTimePreKeyId"].get<std::uint32_t>();
    bob.preKeys->oneTimePreKeys.emplace(oneTimeId, OneTimePreKey(oneTimeId, pairOf(b["oneTimePreKeyPrivate"])));
  }

  PreKeyBundle bobsBundle() const {
    const auto& b = v["bob"];
    const SignedPreKey& signedPreKey = bob.preKeys->signedPreKeys.begin()->second;
    const OneTimePreKey& oneTime = bob.preKeys->oneTimePreKeys.begin()->second;
    return PreKeyBundle(bob.identity.identityKey(), b["signedPreKeyId"].get<std::uint32_t>(),
                        signedPreKey.keyPair().publicKey(), crypto::toBytes(signedPreKey.signature()),
                        oneTime.id(), oneTime.keyPair().publicKey());
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  const nlohmann::json& v = vectors();
  FixedKeyPairs aliceKeys;
  FixedKeyPairs bobKeys;
  Party alice;
  Party bob;
};

TEST_F(SessionVectorsTest, IdentitiesAndBundleMatch) {
  EXPECT_EQ(hex(alice.identity.identityKey().bytes()), v["alice"]["identityKey"].get<std::string>());
  EXPECT_EQ(hex(alice.identity.identityKey().dh().bytes()), v["alice"]["identityDh"].get<std::string>());
  EXPECT_EQ(hex(bob.identity.identityKey().bytes()), v["bob"]["identityKey"].get<std::string>());
  EXPECT_EQ(hex(bob.identity.identityKey().dh().bytes()), v["bob"]["identityDh"].get<std::string>());
  const PreKeyBundle bundle = bobsBundle();
  EXPECT_EQ(hex(signedPreKeyMessage(ProtocolInfo(), bundle.signedPreKeyId(), bundle.signedPreKey())),
            v["signedPreKeyText"].get<std::string>());
  EXPECT_EQ(hex(bundle.encode()), v["bundle"].get<std::string>());
  EXPECT_TRUE(PreKeyBundle::decode(hexOf(v["bundle"])).verify());
}

TEST_F(SessionVectorsTest, X3dhAgreesOnBothSides) {
  const PreKeyBundle bundle = PreKeyBundle::decode(hexOf(v["bundle"]));
  const DhKeyPair base = pairOf(v["alice"]["baseKeyPrivate"]);
  const ProtocolInfo info;
  EXPECT_EQ(hex(x3dhAlice(bundle, base, alice.identity, info).view()), v["sk"].get<std::string>());
  const SignedPreKey& signedPreKey = bob.preKeys->signedPreKeys.begin()->second;
  const OneTimePreKey& oneTime = bob.preKeys->oneTimePreKeys.begin()->second;
  EXPECT_EQ(hex(x3dhBob(base.publicKey(), alice.identity.identityKey(), bob.identity, info, &oneTime, signedPreKey)
                    .view()),
            v["sk"].get<std::string>());
  EXPECT_EQ(hex(associatedData(alice.identity.identityKey(), bob.identity.identityKey())),
            v["associatedData"].get<std::string>());
}

// Every message is sealed here as the other implementation sealed it, and
// each side opens the bytes the other implementation wrote.
TEST_F(SessionVectorsTest, EveryMessageAndRecordMatches) {
  alice.startWith("bob", PreKeyBundle::decode(hexOf(v["bundle"])));
  int checked = 0;
  for (const auto& m : v["messages"]) {
    const std::string name = "message " + std::to_string(checked);
    const bool fromAlice = m["from"] == "alice";
    Party& sender = fromAlice ? alice : bob;
    Party& receiver = fromAlice ? bob : alice;
    const Bytes plaintext = hexOf(m["plaintext"]);
    const Bytes wire = hexOf(m["wire"]);
    ASSERT_EQ(wire[1], m["kind"] == "preKey" ? kPreKeyMessageKind : kRatchetMessageKind) << name;
    const Bytes sealed = loop->runUntilComplete(sender.cipher.encrypt(fromAlice ? "bob" : "alice", plaintext));
    EXPECT_EQ(hex(sealed), hex(wire)) << name;
    const std::string opened = receiver.open(fromAlice ? "alice" : "bob", wire);
    EXPECT_EQ(opened, std::string(plaintext.begin(), plaintext.end())) << name;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(v["messages"].size()));
  EXPECT_EQ(hex(alice.sessions->records.at("bob").view()), v["records"]["alice"].get<std::string>());
  EXPECT_EQ(hex(bob.sessions->records.at("alice").view()), v["records"]["bob"].get<std::string>());
  EXPECT_EQ(aliceKeys.left(), 0u);
  EXPECT_EQ(bobKeys.left(), 0u);
  // The one-time pre-key went with the first message, once.
  EXPECT_EQ(bob.preKeys->removals, 1);
  EXPECT_TRUE(bob.preKeys->oneTimePreKeys.empty());
}

// The stored records of the other implementation read back and encode to
// the same bytes.
TEST_F(SessionVectorsTest, RecordsRoundTrip) {
  for (const char* side : {"alice", "bob"}) {
    const Bytes bytes = hexOf(v["records"][side]);
    const SessionRecord record = SessionRecord::decode(bytes);
    ASSERT_EQ(record.states().size(), 1u) << side;
    EXPECT_FALSE(record.current()->pending) << side;
    EXPECT_EQ(hex(record.encode().view()), hex(bytes)) << side;
  }
}

}  // namespace
}  // namespace qm::double_ratchet
