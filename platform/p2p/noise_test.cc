#include "platform/p2p/noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "platform/crypto/curve25519.h"
#include "platform/crypto/random.h"
#include "platform/p2p/protobuf.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "testing/testdata.h"

namespace qm::p2p {
namespace {

using crypto::Bytes;
using crypto::fromHex;
using crypto::toHex;

crypto::ByteView noiseView32(const crypto::Bytes32& bytes) { return crypto::ByteView(bytes.data(), bytes.size()); }

crypto::SecretBytes noiseTestSecret(const Value& vector, const char* field) {
  return crypto::SecretBytes(fromHex(vector.requireText(field)));
}

TEST(NoiseTest, EveryMessageOfThePublicVectorsMatchesByteForByte) {
  std::size_t skipped = 0;
  std::size_t files = 0;
  for (const char* file : {"noise/cacophony_Noise_XX_25519_ChaChaPoly_SHA256.json",
                           "noise/snow_Noise_XX_25519_ChaChaPoly_SHA256.json"}) {
    const Value doc = jsonDecode(qm::testing::readTestdata(file));
    ++files;
    for (const Value& v : doc.requireList("vectors")) {
      if (v.requireText("protocol_name") != "Noise_XX_25519_ChaChaPoly_SHA256") {
        ++skipped;
        continue;
      }
      const Bytes initPrologue = fromHex(v.requireText("init_prologue"));
      const Bytes respPrologue = fromHex(v.requireText("resp_prologue"));
      NoiseHandshake initiator(NoiseHandshake::Role::initiator, noiseTestSecret(v, "init_static"), initPrologue,
                               noiseTestSecret(v, "init_ephemeral"));
      NoiseHandshake responder(NoiseHandshake::Role::responder, noiseTestSecret(v, "resp_static"), respPrologue,
                               noiseTestSecret(v, "resp_ephemeral"));
      std::optional<NoiseSession> initSession;
      std::optional<NoiseSession> respSession;
      std::size_t index = 0;
      for (const Value& m : v.requireList("messages")) {
        const Bytes payload = fromHex(m.requireText("payload"));
        const std::string expected = m.requireText("ciphertext");
        const bool fromInitiator = index % 2 == 0;
        if (!initiator.finished()) {
          NoiseHandshake& writer = fromInitiator ? initiator : responder;
          NoiseHandshake& reader = fromInitiator ? responder : initiator;
          const Bytes sent = writer.writeMessage(payload);
          EXPECT_EQ(toHex(sent), expected) << file << " message " << index;
          EXPECT_EQ(toHex(reader.readMessage(sent)), toHex(payload)) << file << " message " << index;
          if (initiator.finished()) {
            ASSERT_TRUE(responder.finished());
            EXPECT_EQ(initiator.handshakeHash(), responder.handshakeHash());
            if (const Value* hash = v.get("handshake_hash")) {
              EXPECT_EQ(toHex(initiator.handshakeHash()), hash->asText()) << file;
            }
            initSession = initiator.split();
            respSession = responder.split();
          }
        } else {
          NoiseSession& writer = fromInitiator ? *initSession : *respSession;
          NoiseSession& reader = fromInitiator ? *respSession : *initSession;
          const Bytes sent = writer.send.encrypt({}, payload);
          EXPECT_EQ(toHex(sent), expected) << file << " message " << index;
          EXPECT_EQ(toHex(reader.receive.decrypt({}, sent)), toHex(payload)) << file << " message " << index;
        }
        ++index;
      }
      EXPECT_TRUE(initSession.has_value()) << file;
    }
  }
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(skipped, 0u);
}

// A whole handshake, the identity payloads in the second and third messages
// as peers carry them; `tamper` may change the responder's message or
// payload. Answers the peer ids each side saw.
struct NoiseTestSeen {
  PeerId byInitiator;
  PeerId byResponder;
};

NoiseTestSeen noiseTestHandshake(const KeyPair& initiatorId, const KeyPair& responderId,
                                 const std::optional<PeerId>& expected,
                                 const std::function<void(Bytes& payload, Bytes& message,
                                                          const NoiseHandshake& responder)>& tamper = {}) {
  NoiseHandshake i(NoiseHandshake::Role::initiator, crypto::secureRandomSecret(32), {});
  NoiseHandshake r(NoiseHandshake::Role::responder, crypto::secureRandomSecret(32), {});
  r.readMessage(i.writeMessage({}));
  Bytes payload = noiseIdentityPayload(responderId, noiseView32(r.localStatic()));
  Bytes unused;
  if (tamper) tamper(payload, unused, r);
  Bytes second = r.writeMessage(payload);
  if (tamper) tamper(unused, second, r);
  const Bytes seenPayload = i.readMessage(second);
  const PeerId byInitiator = verifyNoiseIdentityPayload(seenPayload, *i.remoteStatic(), expected);
  const Bytes third = i.writeMessage(noiseIdentityPayload(initiatorId, noiseView32(i.localStatic())));
  const PeerId byResponder = verifyNoiseIdentityPayload(r.readMessage(third), *r.remoteStatic(), std::nullopt);
  return {byInitiator, byResponder};
}

TEST(NoiseTest, TheIdentityPayloadBindsEachStaticKeyToItsPeerId) {
  const KeyPair alice = KeyPair::fromSeed(Bytes(32, 1));
  const KeyPair bob = KeyPair::fromSeed(Bytes(32, 2));
  const KeyPair carol = KeyPair::fromSeed(Bytes(32, 3));
  const NoiseTestSeen seen = noiseTestHandshake(alice, bob, bob.peerId());
  EXPECT_EQ(seen.byInitiator, bob.peerId());
  EXPECT_EQ(seen.byResponder, alice.peerId());

  struct Case {
    const char* name;
    std::optional<PeerId> expected;
    std::function<void(Bytes&, Bytes&, const NoiseHandshake&)> tamper;
  };
  const Case cases[] = {
      {"another peer than the one dialled", carol.peerId(), {}},
      {"a signature over another static key", std::nullopt,
       [&](Bytes& payload, Bytes&, const NoiseHandshake&) {
         if (!payload.empty()) payload = noiseIdentityPayload(bob, Bytes(32, 9));
       }},
      {"a signature by another key than the one sent", std::nullopt,
       [&](Bytes& payload, Bytes&, const NoiseHandshake& r) {
         if (payload.empty()) return;
         const Bytes other = noiseIdentityPayload(carol, noiseView32(r.localStatic()));
         pb::Writer w;
         w.bytes(1, bob.publicKeyProto());
         w.bytes(2, crypto::ByteView(other).subspan(other.size() - 64));
         payload = w.take();
       }},
      {"a payload without a signature", std::nullopt,
       [&](Bytes& payload, Bytes&, const NoiseHandshake&) {
         if (payload.empty()) return;
         pb::Writer w;
         w.bytes(1, bob.publicKeyProto());
         payload = w.take();
       }},
      {"a truncated message", std::nullopt,
       [&](Bytes&, Bytes& message, const NoiseHandshake&) {
         if (!message.empty()) message.resize(message.size() - 1);
       }},
      {"a message shorter than its keys", std::nullopt,
       [&](Bytes&, Bytes& message, const NoiseHandshake&) {
         if (!message.empty()) message.resize(40);
       }},
      {"a flipped byte", std::nullopt,
       [&](Bytes&, Bytes& message, const NoiseHandshake&) {
         if (!message.empty()) message[50] ^= 1;
       }},
  };
  for (const auto& c : cases) {
    EXPECT_ANY_THROW(noiseTestHandshake(alice, bob, c.expected, c.tamper)) << c.name;
  }
  try {
    noiseTestHandshake(alice, bob, carol.peerId());
  } catch (const NamedError& e) {
    EXPECT_NE(e.message().find("peer id mismatch"), std::string::npos);
  }
}

TEST(NoiseTest, AKeyOfLowOrderFailsTheMessageThatCarriesIt) {
  // The first message is the initiator's ephemeral key alone, first used
  // when the responder answers; the second begins with the responder's.
  NoiseHandshake r(NoiseHandshake::Role::responder, crypto::secureRandomSecret(32), {});
  r.readMessage(Bytes(32, 0));
  EXPECT_THROW(r.writeMessage({}), FormatError);
  NoiseHandshake i(NoiseHandshake::Role::initiator, crypto::secureRandomSecret(32), {});
  NoiseHandshake other(NoiseHandshake::Role::responder, crypto::secureRandomSecret(32), {});
  other.readMessage(i.writeMessage({}));
  Bytes second = other.writeMessage({});
  std::fill(second.begin(), second.begin() + 32, 0);
  EXPECT_THROW(i.readMessage(second), FormatError);
}

TEST(NoiseTest, MessagesOutOfTurnAndExhaustedNoncesAreRefused) {
  NoiseHandshake i(NoiseHandshake::Role::initiator, crypto::secureRandomSecret(32), {});
  NoiseHandshake r(NoiseHandshake::Role::responder, crypto::secureRandomSecret(32), {});
  EXPECT_THROW(i.readMessage(Bytes(32)), StateError);
  EXPECT_THROW(r.writeMessage({}), StateError);
  EXPECT_THROW(i.split(), StateError);
  EXPECT_THROW(r.readMessage(Bytes(kNoiseMaxMessage + 1)), FormatError);

  NoiseCipher cipher(crypto::SecretBytes(Bytes(32, 7)));
  cipher.setNonceForTest(UINT64_MAX - 1);
  EXPECT_NO_THROW(cipher.encrypt({}, Bytes{1}));
  EXPECT_THROW(cipher.encrypt({}, Bytes{1}), StateError);
}

}  // namespace
}  // namespace qm::p2p
