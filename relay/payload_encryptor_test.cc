#include "relay/payload_encryptor.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/random.h"
#include "platform/p2p/key_pair.h"

namespace qm::relay {
namespace {

crypto::Bytes payloadText(std::string_view s) { return crypto::Bytes(s.begin(), s.end()); }

void payloadPut16(crypto::Bytes& out, std::size_t n) {
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
}

crypto::Bytes boundHeader(const PayloadBinding& b) {
  crypto::Bytes out;
  for (const std::string* field : {&b.recipient, &b.folder, &b.messageId}) {
    payloadPut16(out, field->size());
    out.insert(out.end(), field->begin(), field->end());
  }
  return out;
}

// Seals as a sender does: nonce, authenticator, ciphertext; the bound form
// with the magic and the binding inside.
struct PayloadSealer {
  crypto::SecretBytes senderSecret;
  crypto::Bytes32 recipientPublic;

  crypto::Bytes unbound(crypto::ByteView plaintext, const crypto::Bytes& nonce) const {
    const crypto::NaclBox box(crypto::ByteView(recipientPublic.data(), 32), senderSecret);
    crypto::Bytes out = nonce;
    const crypto::Bytes sealed = box.seal(plaintext, nonce);
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
  }
  crypto::Bytes bound(const PayloadBinding& binding, crypto::ByteView payload, const crypto::Bytes& nonce) const {
    crypto::Bytes plaintext = boundHeader(binding);
    plaintext.insert(plaintext.end(), payload.begin(), payload.end());
    crypto::Bytes out = {0x42, 0x57, 0x45, 0x32};
    const crypto::Bytes rest = unbound(plaintext, nonce);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }
};

class PayloadEncryptorTest : public ::testing::Test {
 protected:
  crypto::Bytes senderSeed = crypto::Bytes(32, 0x51);
  crypto::Bytes recipientSeed = crypto::Bytes(32, 0x52);
  p2p::KeyPair sender = p2p::KeyPair::fromSeed(senderSeed);
  p2p::KeyPair recipient = p2p::KeyPair::fromSeed(recipientSeed);
  PayloadEncryptor encryptor{ed25519SeedToX25519(recipientSeed)};
  PayloadSealer sealer{ed25519SeedToX25519(senderSeed), peerIdToX25519PublicKey(recipient.peerId())};
  crypto::Bytes nonce = crypto::Bytes(24, 0x07);
};

TEST_F(PayloadEncryptorTest, TheBoxOpensTheNaclPaperExampleAndBoxesSealedByTheCryptoLayer) {
  // "Cryptography in NaCl", the box example: Alice's secret key, Bob's
  // public key, the nonce and the 131-byte message; the box of Bob's public
  // key with Alice's secret key is the box of Alice's public key with Bob's.
  const crypto::SecretBytes alicesk(
      crypto::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  const crypto::Bytes bobpk = crypto::fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const crypto::Bytes n = crypto::fromHex("69696ee955b62b73cd62bda875fc73d68219e0036b7a0b37");
  const crypto::Bytes m = crypto::fromHex(
      "be075fc53c81f2d5cf141316ebeb0c7b5228c52a4c62cbd44b66849b64244ffce5ecbaaf33bd751a1ac728d45e6c61296cdc3c01233561f4"
      "1db66cce314adb310e3be8250c46f06dceea3a7fa1348057e2f6556ad6b1318a024a838f21af1fde048977eb48f59ffd4924ca1c60902e52"
      "f0a089bc76897040e082f937763848645e0705");
  const crypto::Bytes c = crypto::fromHex(
      "f3ffc7703f9400e52a7dfb4b3d3305d98e993b9f48681273c29650ba32fc76ce48332ea7164d96a4476fb8c531a1186ac0dfc17c98dce87b"
      "4da7f011ec48c97271d2c20f9b928fe2270d6fb863d51738b48eeee314a7cc8ab932164548e526ae90224368517acfeabd6bb3732bc0e9da"
      "99832b61ca01b6de56244a9e88d5f9b37973f622a43d14a6599b1f654cb45a74e355a5");
  ASSERT_EQ(m.size(), 131u);
  PayloadEncryptor alice(alicesk);
  crypto::Bytes data = n;
  data.insert(data.end(), c.begin(), c.end());
  EXPECT_EQ(PayloadEncryptor::open(alice.boxWith(bobpk), data), m);
  // A box sealed by the crypto layer opens too; one flipped byte does not.
  const crypto::Bytes sealed = crypto::naclBoxSeal(payloadText("hello"), nonce, bobpk, alicesk);
  crypto::Bytes framed = nonce;
  framed.insert(framed.end(), sealed.begin(), sealed.end());
  EXPECT_EQ(PayloadEncryptor::open(alice.boxWith(bobpk), framed), payloadText("hello"));
  framed.back() ^= 1;
  EXPECT_FALSE(PayloadEncryptor::open(alice.boxWith(bobpk), framed).has_value());
}

TEST_F(PayloadEncryptorTest, TheBoundFormOpensOnlyInItsOwnMessage) {
  const std::string r = recipient.peerId().toText();
  const PayloadBinding sealedFor{r, "inbox", "M"};
  const crypto::Bytes data = sealer.bound(sealedFor, payloadText("the payload"), nonce);
  // No folder reads as "inbox".
  const PayloadBinding expected = PayloadBinding::forMessage(std::nullopt, "M", r);
  EXPECT_EQ(expected, sealedFor);
  EXPECT_EQ(encryptor.decryptBound(data, expected, sender.peerId()).plaintext, payloadText("the payload"));
  try {
    encryptor.decryptBound(data, PayloadBinding::forMessage(std::string(""), "M2", r), sender.peerId());
    FAIL() << "expected the binding to be refused";
  } catch (const BoundToAnotherMessageException& e) {
    EXPECT_EQ(std::string(e.what()), "bellwake payload layer: ciphertext is bound to another message (recipient " + r +
                                         ", folder \"inbox\", id M)");
    EXPECT_EQ(e.found(), sealedFor);
  }
  // The unbound form: 40 bytes open to nothing, 39 are too short.
  const crypto::Bytes empty = sealer.unbound({}, nonce);
  ASSERT_EQ(empty.size(), 40u);
  EXPECT_TRUE(encryptor.decryptBound(empty, expected, sender.peerId()).plaintext.empty());
  try {
    encryptor.decryptBound(crypto::ByteView(empty).first(39), expected, sender.peerId());
    FAIL() << "expected a failure";
  } catch (const PayloadDecryptException& e) {
    EXPECT_EQ(std::string(e.what()), "bellwake payload layer: decryption failed (wrong key or corrupted data)");
  }
  // Sealed for someone else: neither form opens.
  const p2p::KeyPair other = p2p::KeyPair::fromSeed(crypto::Bytes(32, 0x53));
  EXPECT_THROW(encryptor.decryptBound(data, expected, other.peerId()), PayloadDecryptException);
}

TEST_F(PayloadEncryptorTest, OpeningAMessageClearsOnlyTheEncryptedFlag) {
  const std::string r = recipient.peerId().toText();
  const crypto::Bytes sealed = sealer.bound({r, "inbox", "M"}, payloadText("inside"), nonce);
  const SFMessage message("M", recipient.peerId(), sender.peerId(), sealed, MessagePriority::high, 9, 2,
                          SFMessageFlags{SFMessageFlags::encrypted | SFMessageFlags::requireAck}, 1);
  const SFMessage opened = openIfEncrypted(message, encryptor);
  EXPECT_EQ(opened.payload, payloadText("inside"));
  EXPECT_EQ(opened.flags.value, SFMessageFlags::requireAck);
  EXPECT_EQ(opened.priority, MessagePriority::high);
  EXPECT_EQ(opened.hopCount, 2);
  // Flags 0: unchanged, even when the payload begins with the magic.
  const SFMessage plain("M", recipient.peerId(), sender.peerId(), sealed, MessagePriority::low, 9, 0, {}, 1);
  EXPECT_EQ(openIfEncrypted(plain, encryptor).payload, sealed);
}

TEST_F(PayloadEncryptorTest, MalformedHeadersAndKeysFailWithTheirTexts) {
  crypto::Bytes truncated;
  payloadPut16(truncated, 300);
  truncated.resize(102, 'x');
  crypto::Bytes notUtf8;
  payloadPut16(notUtf8, 1);
  notUtf8.push_back('r');
  payloadPut16(notUtf8, 2);
  notUtf8.push_back(0xff);
  notUtf8.push_back(0xfe);
  payloadPut16(notUtf8, 0);
  const std::pair<const char*, crypto::Bytes> headers[] = {
      {"bound payload header truncated", truncated},
      {"bound payload header truncated", crypto::Bytes{0x00}},
      {"bound payload header is not UTF-8", notUtf8},
  };
  for (const auto& [text, plaintext] : headers) {
    try {
      PayloadBinding::split(plaintext);
      FAIL() << text;
    } catch (const PayloadDecryptException& e) {
      EXPECT_EQ(e.text(), text);
    }
  }
  // The payload after a whole header may be empty.
  EXPECT_TRUE(PayloadBinding::split(boundHeader({"r", "f", "i"})).second.empty());

  const std::pair<std::function<void()>, std::string> keys[] = {
      {[] { ed25519SeedToX25519(crypto::Bytes(31, 1)); }, "Ed25519 seed must be 32 bytes, got 31"},
      {[] { ed25519PublicKeyToX25519(crypto::Bytes(33, 1)); }, "Ed25519 public key must be 32 bytes, got 33"},
      {[] {
         // A key protobuf of another kind, embedded: its key is 33 bytes.
         crypto::Bytes proto = {0x08, 0x02, 0x12, 33};
         proto.resize(proto.size() + 33, 2);
         crypto::Bytes multihash = {0x00, static_cast<std::uint8_t>(proto.size())};
         multihash.insert(multihash.end(), proto.begin(), proto.end());
         peerIdToX25519PublicKey(p2p::PeerId::fromMultihash(multihash));
       },
       "Ed25519 public key must be 32 bytes, got 33"},
  };
  for (const auto& [call, text] : keys) {
    try {
      call();
      FAIL() << text;
    } catch (const ArgumentError& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
  crypto::Bytes hashed = {0x12, 0x20};
  hashed.resize(34, 9);
  const p2p::PeerId noKey = p2p::PeerId::fromMultihash(hashed);
  try {
    peerIdToX25519PublicKey(noKey);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_NE(std::string(e.what()).find("peer id " + noKey.toText() + " does not embed a public key"), std::string::npos);
  }
}

}  // namespace
}  // namespace qm::relay
