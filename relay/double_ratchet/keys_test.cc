// Keys, pre-keys, bundles and messages: their byte forms and every failure
// text of reading them.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "relay/double_ratchet/byte_io.h"
#include "relay/double_ratchet/exceptions.h"
#include "relay/double_ratchet/failure_text_for_test.h"
#include "relay/double_ratchet/keys.h"
#include "relay/double_ratchet/messages.h"
#include "relay/double_ratchet/pre_keys.h"

namespace qm::double_ratchet {
namespace {

using crypto::Bytes;

using test::failureOf;

struct Published {
  IdentityKeyPair identity = IdentityKeyPair::fromSeed(Bytes(32, 0x11));
  SignedPreKey signedPreKey = SignedPreKey::generate(identity, 7, DateTime::fromMillisecondsSinceEpoch(1700000000999));
  OneTimePreKey oneTime = OneTimePreKey::generate(42);

  PreKeyBundle withOneTime() const {
    return PreKeyBundle(identity.identityKey(), signedPreKey.id(), signedPreKey.keyPair().publicKey(),
                        crypto::toBytes(signedPreKey.signature()), oneTime.id(), oneTime.keyPair().publicKey());
  }
};

TEST(KeysTest, ExceptionTextForms) {
  EXPECT_EQ(InvalidMessageException("bad MAC").toString(), "InvalidMessageException: bad MAC");
  EXPECT_EQ(InvalidKeyException("x").toString(), "InvalidKeyException: x");
  EXPECT_EQ(DuplicateMessageException("x").toString(), "DuplicateMessageException: x");
  EXPECT_EQ(InvalidKeyIdException("x").toString(), "InvalidKeyIdException: x");
  EXPECT_EQ(UntrustedIdentityException("x").toString(), "UntrustedIdentityException: x");
  EXPECT_EQ(NoSessionException("x").toString(), "NoSessionException: x");
  EXPECT_EQ(InvalidSessionRecordException("x").toString(), "InvalidSessionRecordException: x");
  EXPECT_EQ(DoubleRatchetException("x").toString(), "DoubleRatchetException: x");
  EXPECT_STREQ(InvalidMessageException("bad MAC").what(), "InvalidMessageException: bad MAC");
}

TEST(KeysTest, HexAndConstantTimeEqual) {
  EXPECT_EQ(hex(Bytes{0x00, 0xab}), "00ab");
  EXPECT_EQ(hex(Bytes{}), "");
  struct Case {
    const char* name;
    Bytes a, b;
    bool equal;
  };
  const Case cases[] = {
      {"both empty", {}, {}, true},
      {"different lengths", {1, 2}, {1, 2, 3}, false},
      {"empty and one byte", {}, {0}, false},
      {"same bytes", {1, 2, 3}, {1, 2, 3}, true},
      {"last byte differs", {1, 2, 3}, {1, 2, 4}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(crypto::constantTimeEqual(c.a, c.b), c.equal) << c.name;
}

TEST(KeysTest, KeyFailures) {
  Bytes encoded(33, 0x42);
  encoded[0] = 0x06;
  struct Case {
    const char* name;
    std::function<void()> f;
    const char* failure;
  };
  const Case cases[] = {
      {"public key of 31 bytes", [] { DhPublicKey(Bytes(31, 1)); }, "InvalidKeyException: an X25519 key is 32 bytes"},
      {"encoded key beginning 0x06", [&] { DhPublicKey::decode(encoded); },
       "InvalidKeyException: not an encoded X25519 key"},
      {"encoded key of 32 bytes", [] { DhPublicKey::decode(Bytes(32, 5)); },
       "InvalidKeyException: not an encoded X25519 key"},
      {"private key of 31 bytes", [] { DhKeyPair::fromPrivate(Bytes(31, 1)); },
       "InvalidKeyException: an X25519 private key is 32 bytes"},
      {"stored private key of 33 bytes", [] { DhKeyPair::fromStorage(Bytes(33, 1), Bytes(32, 1)); },
       "InvalidKeyException: an X25519 private key is 32 bytes"},
      {"stored public key of 31 bytes", [] { DhKeyPair::fromStorage(Bytes(32, 1), Bytes(31, 1)); },
       "InvalidKeyException: an X25519 key is 32 bytes"},
      {"identity key of 31 bytes", [] { IdentityKey(Bytes(31, 1)); },
       "InvalidKeyException: an Ed25519 key is 32 bytes"},
      {"seed of 31 bytes", [] { IdentityKeyPair::fromSeed(Bytes(31, 1)); },
       "InvalidKeyException: an Ed25519 seed is 32 bytes"},
      {"agreement with the zero key", [] { DhKeyPair::generate().agree(DhPublicKey(Bytes(32, 0))); },
       "InvalidKeyException: low-order X25519 key"},
  };
  for (const Case& c : cases) EXPECT_EQ(failureOf(c.f), c.failure) << c.name;
}

TEST(KeysTest, KeyForms) {
  const DhKeyPair pair = DhKeyPair::fromPrivate(Bytes(32, 7));
  const crypto::Bytes33 encoded = pair.publicKey().encode();
  EXPECT_EQ(encoded[0], 0x05);
  EXPECT_EQ(DhPublicKey::decode(encoded), pair.publicKey());
  EXPECT_EQ(pair.publicKey().toString(), "DhPublicKey(" + hex(pair.publicKey().bytes()) + ")");
  const IdentityKeyPair identity = IdentityKeyPair::fromSeed(Bytes(32, 3));
  EXPECT_EQ(identity.identityKey().toString(), "IdentityKey(" + hex(identity.identityKey().bytes()) + ")");
  // Equality of identities is the Ed25519 bytes'.
  EXPECT_EQ(IdentityKey(identity.identityKey().bytes()), identity.identityKey());
  EXPECT_FALSE(IdentityKey(IdentityKeyPair::fromSeed(Bytes(32, 4)).identityKey().bytes()) == identity.identityKey());
  // A stored pair is taken as it is.
  const DhKeyPair stored = DhKeyPair::fromStorage(Bytes(32, 7), Bytes(32, 9));
  EXPECT_EQ(hex(stored.publicKey().bytes()), hex(Bytes(32, 9)));
}

TEST(KeysTest, FromPrivateAndFromSeedAreDeterministic) {
  const Bytes secret = crypto::secureRandomBytes(32);
  EXPECT_EQ(DhKeyPair::fromPrivate(secret).publicKey(), DhKeyPair::fromPrivate(secret).publicKey());
  EXPECT_EQ(DhKeyPair::fromPrivate(secret).privateKey(), crypto::SecretBytes(secret));
  const Bytes seed = crypto::secureRandomBytes(32);
  const IdentityKeyPair a = IdentityKeyPair::fromSeed(seed);
  const IdentityKeyPair b = IdentityKeyPair::fromSeed(seed);
  EXPECT_EQ(a.identityKey(), b.identityKey());
  EXPECT_EQ(a.dhKeyPair().publicKey(), b.dhKeyPair().publicKey());
  EXPECT_EQ(a.dhKeyPair().privateKey(), b.dhKeyPair().privateKey());
  // The identity's X25519 pair is its signing key's twin, usable in X3DH.
  EXPECT_EQ(a.identityKey().dh(), a.dhKeyPair().publicKey());
  const DhKeyPair other = DhKeyPair::generate();
  EXPECT_EQ(a.dhKeyPair().agree(other.publicKey()), other.agree(a.identityKey().dh()));
}

TEST(KeysTest, VerifyNeverThrows) {
  const IdentityKeyPair identity = IdentityKeyPair::fromSeed(Bytes(32, 5));
  const Bytes message = {1, 2, 3};
  const crypto::Bytes64 signature = identity.sign(message);
  EXPECT_TRUE(identity.identityKey().verify(message, signature));
  EXPECT_FALSE(identity.identityKey().verify(message, crypto::ByteView(signature).first(63)));
  EXPECT_FALSE(identity.identityKey().verify(message, Bytes(65, 0)));
  EXPECT_FALSE(identity.identityKey().verify(Bytes{1, 2, 4}, signature));
  // A key of small order (y = p - 1) is refused by the check, not thrown.
  Bytes smallOrder(32, 0xff);
  smallOrder[0] = 0xec;
  smallOrder[31] = 0x7f;
  EXPECT_FALSE(IdentityKey(smallOrder).verify(message, signature));
}

TEST(KeysTest, SignedPreKeyTextAndVerification) {
  const Published p;
  const Bytes text = signedPreKeyMessage(ProtocolInfo(), 7, p.signedPreKey.keyPair().publicKey());
  ASSERT_EQ(text.size(), 67u);
  EXPECT_EQ(std::string(text.begin(), text.begin() + 30), "peer-sessions/1 signed pre-key");
  EXPECT_EQ(hex(crypto::ByteView(text).subspan(30, 4)), "00000007");
  EXPECT_EQ(text[34], 0x05);
  EXPECT_TRUE(p.signedPreKey.verify(p.identity.identityKey()));
  EXPECT_FALSE(p.signedPreKey.verify(IdentityKeyPair::fromSeed(Bytes(32, 0x12)).identityKey()));

  const ProtocolInfo info;
  EXPECT_EQ(std::string(info.x3dhInfo().begin(), info.x3dhInfo().end()), "peer-sessions/1 X3DH");
  EXPECT_EQ(std::string(info.ratchetInfo().begin(), info.ratchetInfo().end()), "peer-sessions/1 Ratchet");
  EXPECT_EQ(std::string(info.messageKeysInfo().begin(), info.messageKeysInfo().end()), "peer-sessions/1 MessageKeys");
}

TEST(KeysTest, StoredPreKeysRoundTrip) {
  const Published p;
  const crypto::SecretBytes stored = p.signedPreKey.encode();
  ASSERT_EQ(stored.size(), 104u);
  // Whole seconds: 1700000000.999 is kept as 1700000000.
  EXPECT_EQ(hex(stored.view().subspan(100)), "6553f100");
  const SignedPreKey back = SignedPreKey::decode(stored.view());
  EXPECT_EQ(back.id(), 7u);
  EXPECT_EQ(back.keyPair().publicKey(), p.signedPreKey.keyPair().publicKey());
  EXPECT_EQ(back.signature(), p.signedPreKey.signature());
  EXPECT_EQ(back.createdAt().millisecondsSinceEpoch(), 1700000000000);
  EXPECT_TRUE(back.verify(p.identity.identityKey()));

  const crypto::SecretBytes oneTime = p.oneTime.encode();
  ASSERT_EQ(oneTime.size(), 36u);
  const OneTimePreKey oneTimeBack = OneTimePreKey::decode(oneTime.view());
  EXPECT_EQ(oneTimeBack.id(), 42u);
  EXPECT_EQ(oneTimeBack.keyPair().publicKey(), p.oneTime.keyPair().publicKey());

  Bytes longer = crypto::toBytes(stored.view());
  longer.push_back(0);
  EXPECT_EQ(failureOf([&] { SignedPreKey::decode(longer); }), "InvalidMessageException: trailing bytes");
  EXPECT_EQ(failureOf([&] { SignedPreKey::decode(stored.view().first(103)); }), "InvalidMessageException: truncated");
  EXPECT_EQ(failureOf([&] { OneTimePreKey::decode(oneTime.view().first(35)); }), "InvalidMessageException: truncated");
  Bytes oneTimeLonger = crypto::toBytes(oneTime.view());
  oneTimeLonger.push_back(9);
  EXPECT_EQ(failureOf([&] { OneTimePreKey::decode(oneTimeLonger); }), "InvalidMessageException: trailing bytes");

  const std::vector<OneTimePreKey> many = OneTimePreKey::generateMany(100, 5);
  ASSERT_EQ(many.size(), 5u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(many[i].id(), 100 + i);
  EXPECT_FALSE(many[0].keyPair().publicKey() == many[1].keyPair().publicKey());
}

TEST(KeysTest, BundleForms) {
  const Published p;
  const Bytes without = PreKeyBundle::of(p.identity.identityKey(), p.signedPreKey).encode();
  ASSERT_EQ(without.size(), 135u);
  EXPECT_EQ(without[0], 2);
  EXPECT_EQ(without.back(), 0);
  const Bytes with = p.withOneTime().encode();
  ASSERT_EQ(with.size(), 172u);
  EXPECT_EQ(with[134], 1);
  EXPECT_EQ(hex(crypto::ByteView(with).subspan(135, 4)), "0000002a");

  const PreKeyBundle back = PreKeyBundle::decode(with);
  EXPECT_EQ(back.identityKey(), p.identity.identityKey());
  EXPECT_EQ(back.signedPreKeyId(), 7u);
  EXPECT_EQ(back.oneTimePreKeyId(), 42u);
  EXPECT_EQ(*back.oneTimePreKey(), p.oneTime.keyPair().publicKey());
  EXPECT_TRUE(back.verify());
  EXPECT_EQ(back.encode(), with);
  EXPECT_FALSE(PreKeyBundle::decode(without).oneTimePreKey());

  EXPECT_EQ(failureOf([&] {
              PreKeyBundle(p.identity.identityKey(), 7, p.signedPreKey.keyPair().publicKey(), Bytes(64, 0), 3);
            }),
            "Invalid argument(s): a one-time pre-key needs its id, and the other way round");
  EXPECT_EQ(failureOf([&] {
              PreKeyBundle(p.identity.identityKey(), 7, p.signedPreKey.keyPair().publicKey(), Bytes(64, 0),
                           std::nullopt, p.oneTime.keyPair().publicKey());
            }),
            "Invalid argument(s): a one-time pre-key needs its id, and the other way round");
}

TEST(KeysTest, BundleDecodingFailures) {
  const Published p;
  const Bytes with = p.withOneTime().encode();
  auto changed = [&](std::size_t at, std::uint8_t value) {
    Bytes b = with;
    b[at] = value;
    return b;
  };
  Bytes longer = with;
  longer.push_back(0);
  Bytes badIdentity = with;
  badIdentity[1] = 2;  // y = 2: no point
  std::fill(badIdentity.begin() + 2, badIdentity.begin() + 33, 0);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* failure;
  };
  const Case cases[] = {
      {"version 1", changed(0, 1), "InvalidMessageException: unknown bundle version"},
      {"presence byte 2", changed(134, 2), "InvalidMessageException: bad flag"},
      {"one extra byte", longer, "InvalidMessageException: trailing bytes"},
      {"signed pre-key type 0x06", changed(37, 0x06), "InvalidKeyException: not an encoded X25519 key"},
      {"one-time pre-key type 0x06", changed(139, 0x06), "InvalidKeyException: not an encoded X25519 key"},
      {"identity key not on the curve", badIdentity, "InvalidKeyException: not a point on Ed25519"},
      {"empty", {}, "InvalidMessageException: truncated"},
  };
  for (const Case& c : cases) EXPECT_EQ(failureOf([&] { PreKeyBundle::decode(c.bytes); }), c.failure) << c.name;
  // Every shorter prefix is truncated (also 135 bytes: the flag says a
  // one-time pre-key follows).
  for (std::size_t n = 1; n < with.size(); ++n) {
    EXPECT_EQ(failureOf([&] { PreKeyBundle::decode(crypto::ByteView(with).first(n)); }),
              "InvalidMessageException: truncated")
        << n << " bytes";
  }
}

TEST(KeysTest, BundleVerificationCoversTheSignedPreKeyOnly) {
  const Published p;
  const PreKeyBundle bundle = p.withOneTime();
  EXPECT_TRUE(bundle.verify());
  // Signed over another id.
  const crypto::Bytes64 otherId =
      p.identity.sign(signedPreKeyMessage(ProtocolInfo(), 8, p.signedPreKey.keyPair().publicKey()));
  EXPECT_FALSE(PreKeyBundle(p.identity.identityKey(), 7, p.signedPreKey.keyPair().publicKey(), crypto::toBytes(otherId))
                   .verify());
  // Another one-time pre-key changes nothing.
  EXPECT_TRUE(PreKeyBundle(p.identity.identityKey(), 7, p.signedPreKey.keyPair().publicKey(),
                           crypto::toBytes(p.signedPreKey.signature()), 99, DhKeyPair::generate().publicKey())
                  .verify());
  // Another signed pre-key, or a signature of 63 bytes, does not verify.
  EXPECT_FALSE(PreKeyBundle(p.identity.identityKey(), 7, DhKeyPair::generate().publicKey(),
                            crypto::toBytes(p.signedPreKey.signature()))
                   .verify());
  EXPECT_FALSE(PreKeyBundle(p.identity.identityKey(), 7, p.signedPreKey.keyPair().publicKey(),
                            crypto::toBytes(crypto::ByteView(p.signedPreKey.signature()).first(63)))
                   .verify());
}

RatchetMessage sampleMessage(std::size_t ciphertextSize) {
  return RatchetMessage{Header{DhKeyPair::fromPrivate(Bytes(32, 1)).publicKey(), 3, 0x01020304},
                        Bytes(ciphertextSize, 0xcc)};
}

TEST(KeysTest, MessageForms) {
  const RatchetMessage message = sampleMessage(48);
  const Bytes header = message.header.encode();
  ASSERT_EQ(header.size(), kHeaderSize);
  EXPECT_EQ(hex(crypto::ByteView(header).first(3)), "010105");
  EXPECT_EQ(hex(crypto::ByteView(header).subspan(35)), "0000000301020304");
  const Bytes wire = message.encode();
  ASSERT_EQ(wire.size(), 43u + 48u);
  const RatchetMessage back = RatchetMessage::decode(wire);
  EXPECT_EQ(back.header.ratchetKey, message.header.ratchetKey);
  EXPECT_EQ(back.header.previousChainLength, 3u);
  EXPECT_EQ(back.header.messageNumber, 0x01020304u);
  EXPECT_EQ(back.ciphertext, message.ciphertext);

  const IdentityKeyPair identity = IdentityKeyPair::fromSeed(Bytes(32, 0x21));
  const PreKeyMessage withOneTime{identity.identityKey(), DhKeyPair::fromPrivate(Bytes(32, 2)).publicKey(), 7, 42,
                                  message};
  const Bytes preKeyWire = withOneTime.encode();
  ASSERT_EQ(preKeyWire.size(), 76u + wire.size());
  EXPECT_EQ(hex(crypto::ByteView(preKeyWire).first(2)), "0102");
  EXPECT_EQ(preKeyWire[34], 0x05);
  EXPECT_EQ(hex(crypto::ByteView(preKeyWire).subspan(67, 9)), "00000007010000002a");
  EXPECT_EQ(hex(crypto::ByteView(preKeyWire).subspan(76)), hex(wire));
  const PreKeyMessage preKeyBack = PreKeyMessage::decode(preKeyWire);
  EXPECT_EQ(preKeyBack.identityKey, identity.identityKey());
  EXPECT_EQ(preKeyBack.oneTimePreKeyId, 42u);
  EXPECT_EQ(preKeyBack.encode(), preKeyWire);

  PreKeyMessage withoutOneTime = withOneTime;
  withoutOneTime.oneTimePreKeyId.reset();
  const Bytes shorter = withoutOneTime.encode();
  ASSERT_EQ(shorter.size(), 72u + wire.size());
  EXPECT_FALSE(PreKeyMessage::decode(shorter).oneTimePreKeyId);
}

TEST(KeysTest, MessageDecodingFailures) {
  const Bytes wire = sampleMessage(48).encode();
  const IdentityKeyPair identity = IdentityKeyPair::fromSeed(Bytes(32, 0x21));
  const Bytes preKey =
      PreKeyMessage{identity.identityKey(), DhKeyPair::fromPrivate(Bytes(32, 2)).publicKey(), 7, 42, sampleMessage(48)}
          .encode();
  auto at = [](Bytes b, std::size_t i, std::uint8_t v) {
    b[i] = v;
    return b;
  };
  Bytes noPoint = preKey;
  noPoint[2] = 2;
  std::fill(noPoint.begin() + 3, noPoint.begin() + 34, 0);
  struct Case {
    const char* name;
    bool preKeyMessage;
    Bytes bytes;
    const char* failure;
  };
  const Case cases[] = {
      {"version 2", false, at(wire, 0, 2), "InvalidMessageException: unknown version"},
      {"kind 2", false, at(wire, 1, 2), "InvalidMessageException: not a ratchet message"},
      {"ratchet key type 0x06", false, at(wire, 2, 6), "InvalidMessageException: bad ratchet key"},
      {"47-byte body", false, Bytes(wire.begin(), wire.end() - 1), "InvalidMessageException: short ciphertext"},
      {"header alone", false, Bytes(wire.begin(), wire.begin() + 43), "InvalidMessageException: short ciphertext"},
      {"cut in the header", false, Bytes(wire.begin(), wire.begin() + 40), "InvalidMessageException: truncated"},
      {"empty", false, {}, "InvalidMessageException: truncated"},
      {"pre-key version 0", true, at(preKey, 0, 0), "InvalidMessageException: unknown version"},
      {"pre-key kind 1", true, at(preKey, 1, 1), "InvalidMessageException: not a pre-key message"},
      {"identity key not on the curve", true, noPoint, "InvalidMessageException: not a point on Ed25519"},
      {"base key type 0x06", true, at(preKey, 34, 6), "InvalidMessageException: not an encoded X25519 key"},
      {"presence byte 2", true, at(preKey, 71, 2), "InvalidMessageException: bad flag"},
      {"inner version 2", true, at(preKey, 76, 2), "InvalidMessageException: unknown version"},
      {"inner kind 2", true, at(preKey, 77, 2), "InvalidMessageException: not a ratchet message"},
      {"inner ratchet key type 0", true, at(preKey, 78, 0), "InvalidMessageException: bad ratchet key"},
      {"inner body of 47 bytes", true, Bytes(preKey.begin(), preKey.end() - 1),
       "InvalidMessageException: short ciphertext"},
      {"cut before the message", true, Bytes(preKey.begin(), preKey.begin() + 73), "InvalidMessageException: truncated"},
  };
  for (const Case& c : cases) {
    const std::string failure = c.preKeyMessage ? failureOf([&] { PreKeyMessage::decode(c.bytes); })
                                                : failureOf([&] { RatchetMessage::decode(c.bytes); });
    EXPECT_EQ(failure, c.failure) << c.name;
  }
}

TEST(KeysTest, ReaderChecksLengthsBeforeReading) {
  // A blob that claims 4 GiB with three bytes behind it.
  const Bytes claim = {0xff, 0xff, 0xff, 0xff, 1, 2, 3};
  ByteReader reader(claim);
  EXPECT_EQ(failureOf([&] { reader.blob(); }), "InvalidMessageException: truncated");
  ByteReader empty(Bytes{});
  EXPECT_EQ(failureOf([&] { empty.u8(); }), "InvalidMessageException: truncated");
  EXPECT_EQ(failureOf([&] { empty.bytes(~std::uint64_t{0}); }), "InvalidMessageException: truncated");
  EXPECT_NO_THROW(empty.end());
  const Bytes flags = {2};
  ByteReader flagReader(flags);
  EXPECT_EQ(failureOf([&] { flagReader.optional(); }), "InvalidMessageException: bad flag");
  const Bytes halfOptional = {1, 0, 0};
  ByteReader halfReader(halfOptional);
  EXPECT_EQ(failureOf([&] { halfReader.optional(); }), "InvalidMessageException: truncated");

  ByteWriter writer;
  const Bytes thirtyTwo(32, 9);
  const crypto::ByteView view(thirtyTwo);
  writer.u8(0x1ff).u32(0x1'0000'0002).blob(Bytes{7, 8}).optional(&view).optional(nullptr);
  const Bytes written = writer.take();
  EXPECT_EQ(hex(crypto::ByteView(written).first(11)), "ff00000002000000020708");
  ByteReader back(written);
  EXPECT_EQ(back.u8(), 0xff);
  EXPECT_EQ(back.u32(), 2u);
  EXPECT_EQ(back.blob(), (Bytes{7, 8}));
  EXPECT_EQ(*back.optional(), thirtyTwo);
  EXPECT_FALSE(back.optional());
  EXPECT_NO_THROW(back.end());
  EXPECT_TRUE(writer.take().empty());
}

}  // namespace
}  // namespace qm::double_ratchet
