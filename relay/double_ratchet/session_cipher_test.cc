// The session cipher: starting sessions from bundles and pre-key messages,
// the order messages must keep, duplicates, replays, altered bytes, both
// sides starting at once, failed callbacks and unreadable records.

#include <gtest/gtest.h>

#include <string>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "relay/double_ratchet/ed_public_to_x25519.h"
#include "relay/double_ratchet/exceptions.h"
#include "relay/double_ratchet/party_for_test.h"

namespace qm::double_ratchet {
namespace {

using crypto::Bytes;
using test::FixedKeyPairs;
using test::Party;

Bytes flipped(Bytes bytes, std::size_t at, std::uint8_t mask) {
  bytes.at(at) ^= mask;
  return bytes;
}

class SessionCipherTest : public ::testing::Test {
 protected:
  // Alice starts with Bob's bundle (signed pre-key 7, one-time pre-key 42).
  void startAliceWithBob() { alice.startWith("bob", bob.publish(7, 42)); }

  // Both sides past the first exchange: Bob opened Alice's pre-key messages,
  // Alice opened Bob's reply; `aliceOnNewChain` is Alice's first ratchet
  // message, not yet opened by Bob.
  void confirmSession() {
    startAliceWithBob();
    bob.open("alice", alice.seal("bob", "a0"));
    bob.open("alice", alice.seal("bob", "a1"));
    alice.open("bob", bob.seal("alice", "b0"));
    aliceOnNewChain = alice.seal("bob", kOnNewChain);
  }

  // Long enough for a body of 80 bytes, so it can be cut to 60.
  static constexpr const char* kOnNewChain = "a2, the first message on Alice's new chain";

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  Party alice{"alice"};
  Party bob{"bob"};
  Bytes aliceOnNewChain;
};

TEST_F(SessionCipherTest, PreKeyMessagesUntilTheReplyThenRatchetMessages) {
  startAliceWithBob();
  EXPECT_EQ(alice.identityStore->remembered, std::vector<std::string>{"bob"});
  std::vector<Bytes> sent;
  for (const char* text : {"one", "two", "three"}) sent.push_back(alice.seal("bob", text));
  for (std::uint32_t i = 0; i < sent.size(); ++i) {
    const PreKeyMessage m = PreKeyMessage::decode(sent[i]);
    EXPECT_EQ(m.baseKey, PreKeyMessage::decode(sent[0]).baseKey) << i;
    EXPECT_EQ(m.identityKey, alice.identity.identityKey()) << i;
    EXPECT_EQ(m.signedPreKeyId, 7u) << i;
    EXPECT_EQ(m.oneTimePreKeyId, 42u) << i;
    EXPECT_EQ(m.message.header.messageNumber, i) << i;
  }
  EXPECT_EQ(bob.open("alice", sent[0]), "one");
  // The session start's writes, in this order, after the callback.
  const std::vector<std::string> tail(bob.log->end() - 4, bob.log->end());
  EXPECT_EQ(tail, (std::vector<std::string>{"storeSession alice", "rememberIdentity alice", "markBaseKeyUsed 7",
                                            "removeOneTimePreKey 42"}));
  EXPECT_EQ(bob.open("alice", sent[1]), "two");
  EXPECT_EQ(bob.open("alice", sent[2]), "three");
  EXPECT_EQ(bob.preKeys->removals, 1);
  EXPECT_TRUE(bob.preKeys->oneTimePreKeys.empty());
  EXPECT_EQ(bob.preKeys->usedBaseKeys.size(), 1u);
  EXPECT_EQ(bob.record("alice").states().size(), 1u);

  const Bytes reply = bob.seal("alice", "reply");
  EXPECT_EQ(reply[1], kRatchetMessageKind);
  EXPECT_TRUE(alice.record("bob").current()->pending);
  EXPECT_EQ(alice.open("bob", reply), "reply");
  EXPECT_FALSE(alice.record("bob").current()->pending);
  const Bytes next = alice.seal("bob", "after the reply");
  EXPECT_EQ(next[1], kRatchetMessageKind);
  EXPECT_EQ(bob.open("alice", next), "after the reply");
}

TEST_F(SessionCipherTest, MessagesMustArriveInOrder) {
  startAliceWithBob();
  const Bytes first = alice.seal("bob", "first");
  const Bytes second = alice.seal("bob", "second");
  EXPECT_EQ(bob.openFailure("alice", second), "InvalidMessageException: too many skipped messages");
  EXPECT_EQ(bob.sessions->writes, 0);
  EXPECT_TRUE(bob.preKeys->usedBaseKeys.empty());
  EXPECT_EQ(bob.preKeys->oneTimePreKeys.count(42), 1u);
  EXPECT_EQ(bob.open("alice", first), "first");
  EXPECT_EQ(bob.open("alice", second), "second");

  // On a later chain too: the second of Bob's replies waits for the first.
  const Bytes b0 = bob.seal("alice", "b0");
  const Bytes b1 = bob.seal("alice", "b1");
  EXPECT_EQ(alice.openFailure("bob", b1), "InvalidMessageException: too many skipped messages");
  EXPECT_EQ(alice.open("bob", b0), "b0");
  EXPECT_EQ(alice.open("bob", b1), "b1");
}

TEST_F(SessionCipherTest, DuplicatesAreRefused) {
  confirmSession();
  EXPECT_EQ(bob.open("alice", aliceOnNewChain), kOnNewChain);
  EXPECT_EQ(bob.openFailure("alice", aliceOnNewChain), "DuplicateMessageException: message key already used");
  const Bytes b1 = bob.seal("alice", "b1");
  EXPECT_EQ(alice.open("bob", b1), "b1");
  EXPECT_EQ(alice.openFailure("bob", b1), "DuplicateMessageException: message key already used");
}

TEST_F(SessionCipherTest, MessagesOfAnEarlierChainAreRefused) {
  startAliceWithBob();
  const Bytes a0 = alice.seal("bob", "a0");
  const Bytes a1 = alice.seal("bob", "a1");
  bob.open("alice", a0);
  bob.open("alice", a1);
  const Bytes b0 = bob.seal("alice", "b0");
  alice.open("bob", b0);
  bob.open("alice", alice.seal("bob", "a2"));  // Bob moves to Alice's second chain
  alice.open("bob", bob.seal("alice", "b1"));  // and Alice to Bob's second chain
  // A pre-key message of Alice's first chain, then a message of Bob's first.
  EXPECT_EQ(bob.openFailure("alice", a1),
            "DuplicateMessageException: message key of an earlier chain already used or dropped");
  EXPECT_EQ(alice.openFailure("bob", b0),
            "DuplicateMessageException: message key of an earlier chain already used or dropped");
}

TEST_F(SessionCipherTest, SixSessionsKeepFiveAndAReplayIsRefused) {
  const PreKeyBundle bundle = bob.publish(1);
  std::vector<Bytes> starts;
  for (int i = 0; i < 6; ++i) {
    alice.startWith("bob", bundle);
    starts.push_back(alice.seal("bob", "session " + std::to_string(i)));
    EXPECT_EQ(bob.open("alice", starts.back()), "session " + std::to_string(i));
  }
  const SessionRecord alices = alice.record("bob");
  const SessionRecord bobs = bob.record("alice");
  ASSERT_EQ(alices.states().size(), 5u);
  ASSERT_EQ(bobs.states().size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    // Newest first, on both sides.
    const DhPublicKey base = PreKeyMessage::decode(starts[5 - i]).baseKey;
    EXPECT_EQ(alices.states()[i].baseKey, base) << i;
    EXPECT_EQ(bobs.states()[i].baseKey, base) << i;
  }
  // The first session's state is gone; its base key is still marked used.
  EXPECT_EQ(bob.openFailure("alice", starts[0]), "DuplicateMessageException: pre-key message replayed");
  // A kept session's first message again is a duplicate inside its state.
  EXPECT_EQ(bob.openFailure("alice", starts[3]), "DuplicateMessageException: message key already used");
}

TEST_F(SessionCipherTest, AlteredRatchetMessage) {
  confirmSession();
  const Bytes& m = aliceOnNewChain;  // a new chain: previous chain length 2, number 0
  ASSERT_EQ(m.size(), 43u + 80u);
  ASSERT_EQ(hex(crypto::ByteView(m).subspan(35, 8)), "0000000200000000");
  struct Case {
    const char* name;
    Bytes bytes;
    const char* failure;
  };
  const Case cases[] = {
      {"version", flipped(m, 0, 0x01), "InvalidMessageException: unknown version"},
      {"kind to 3", flipped(m, 1, 0x02), "InvalidMessageException: unknown message type"},
      {"kind to 0", flipped(m, 1, 0x01), "InvalidMessageException: unknown message type"},
      {"key type", flipped(m, 2, 0x01), "InvalidMessageException: bad ratchet key"},
      {"ratchet key", flipped(m, 3, 0x01), "InvalidMessageException: bad MAC"},
      {"previous chain length 2 to 3", flipped(m, 38, 0x01), "InvalidMessageException: too many skipped messages"},
      {"previous chain length 2 to 0", flipped(m, 38, 0x02), "InvalidMessageException: bad MAC"},
      {"previous chain length, top bit", flipped(m, 35, 0x80), "InvalidMessageException: too many skipped messages"},
      {"message number 0 to 1", flipped(m, 42, 0x01), "InvalidMessageException: too many skipped messages"},
      {"first ciphertext byte", flipped(m, 43, 0x01), "InvalidMessageException: bad MAC"},
      {"last ciphertext byte", flipped(m, m.size() - 33, 0x80), "InvalidMessageException: bad MAC"},
      {"first tag byte", flipped(m, m.size() - 32, 0x01), "InvalidMessageException: bad MAC"},
      {"last tag byte", flipped(m, m.size() - 1, 0x01), "InvalidMessageException: bad MAC"},
      {"body of 47 bytes", Bytes(m.begin(), m.begin() + 43 + 47), "InvalidMessageException: short ciphertext"},
      {"body of 60 bytes", Bytes(m.begin(), m.begin() + 43 + 60), "InvalidMessageException: bad ciphertext length"},
  };
  const int writes = bob.sessions->writes;
  for (const Case& c : cases) EXPECT_EQ(bob.openFailure("alice", c.bytes), c.failure) << c.name;
  EXPECT_EQ(bob.sessions->writes, writes);
  EXPECT_EQ(bob.open("alice", m), kOnNewChain);

  // On the chain Bob now receives on, the previous chain length is not a
  // counter any more, and a lower number is one already used.
  const Bytes same = alice.seal("bob", "a3");  // number 1
  const Case sameChain[] = {
      {"previous chain length 2 to 3", flipped(same, 38, 0x01), "InvalidMessageException: bad MAC"},
      {"message number 1 to 0", flipped(same, 42, 0x01), "DuplicateMessageException: message key already used"},
      {"message number 1 to 3", flipped(same, 42, 0x02), "InvalidMessageException: too many skipped messages"},
  };
  for (const Case& c : sameChain) EXPECT_EQ(bob.openFailure("alice", c.bytes), c.failure) << c.name;
  EXPECT_EQ(bob.open("alice", same), "a3");
}

TEST_F(SessionCipherTest, AlteredPreKeyMessage) {
  startAliceWithBob();
  const Bytes m = alice.seal("bob", "hello");
  // An identity key with one bit changed may still be a point: then it
  // starts another X3DH, whose keys do not open the message.
  const Bytes otherIdentity = flipped(Bytes(m.begin() + 2, m.begin() + 34), 0, 0x01);
  std::string identityFailure = "InvalidMessageException: bad MAC";
  try {
    edPublicToX25519(otherIdentity);
  } catch (const InvalidKeyException& e) {
    identityFailure = "InvalidMessageException: " + e.text();
  }
  const std::size_t inner = 76;
  struct Case {
    const char* name;
    Bytes bytes;
    std::string failure;
  };
  const Case cases[] = {
      {"version", flipped(m, 0, 0x01), "InvalidMessageException: unknown version"},
      {"kind to 3", flipped(m, 1, 0x01), "InvalidMessageException: unknown message type"},
      {"kind to 0", flipped(m, 1, 0x02), "InvalidMessageException: unknown message type"},
      {"identity key", flipped(m, 2, 0x01), identityFailure},
      {"base key type", flipped(m, 34, 0x01), "InvalidMessageException: not an encoded X25519 key"},
      {"base key", flipped(m, 35, 0x01), "InvalidMessageException: bad MAC"},
      {"signed pre-key id 7 to 6", flipped(m, 70, 0x01), "InvalidKeyIdException: no signed pre-key 6"},
      {"one-time flag 1 to 0", flipped(m, 71, 0x01), "InvalidMessageException: unknown version"},
      {"one-time flag 1 to 3", flipped(m, 71, 0x02), "InvalidMessageException: bad flag"},
      {"one-time id 42 to 43", flipped(m, 75, 0x01), "InvalidKeyIdException: no one-time pre-key 43"},
      {"inner version", flipped(m, inner, 0x01), "InvalidMessageException: unknown version"},
      {"inner kind", flipped(m, inner + 1, 0x03), "InvalidMessageException: not a ratchet message"},
      {"inner key type", flipped(m, inner + 2, 0x01), "InvalidMessageException: bad ratchet key"},
      {"inner ratchet key", flipped(m, inner + 3, 0x01), "InvalidMessageException: bad MAC"},
      {"previous chain length 0 to 1", flipped(m, inner + 38, 0x01),
       "InvalidMessageException: too many skipped messages"},
      {"message number 0 to 1", flipped(m, inner + 42, 0x01), "InvalidMessageException: too many skipped messages"},
      {"ciphertext", flipped(m, inner + 43, 0x01), "InvalidMessageException: bad MAC"},
      {"tag", flipped(m, m.size() - 1, 0x01), "InvalidMessageException: bad MAC"},
  };
  for (const Case& c : cases) EXPECT_EQ(bob.openFailure("alice", c.bytes), c.failure) << c.name;
  EXPECT_EQ(bob.sessions->writes, 0);
  EXPECT_TRUE(bob.preKeys->usedBaseKeys.empty());
  EXPECT_EQ(bob.open("alice", m), "hello");
}

// Base keys fixed so that each order is seen: both sides settle on the
// session whose base key is smaller and keep the other second.
TEST_F(SessionCipherTest, SimultaneousStartsSettleOnTheSmallerBaseKey) {
  const DhKeyPair lowBase = DhKeyPair::fromPrivate(Bytes(32, 0x01));
  const DhKeyPair highBase = DhKeyPair::fromPrivate(Bytes(32, 0x02));
  const bool ordered = hex(lowBase.publicKey().bytes()) < hex(highBase.publicKey().bytes());
  const DhKeyPair& smaller = ordered ? lowBase : highBase;
  const DhKeyPair& larger = ordered ? highBase : lowBase;
  struct Case {
    const char* name;
    bool aliceSmaller;
  };
  for (const Case c : {Case{"Alice's base key smaller", true}, Case{"Bob's base key smaller", false}}) {
    FixedKeyPairs aliceKeys({c.aliceSmaller ? smaller : larger}, true);
    FixedKeyPairs bobKeys({c.aliceSmaller ? larger : smaller}, true);
    Party a("alice", aliceKeys.source());
    Party b("bob", bobKeys.source());
    a.startWith("bob", b.publish(1));
    b.startWith("alice", a.publish(1));
    const Bytes fromAlice = a.seal("bob", "from alice");
    const Bytes fromBob = b.seal("alice", "from bob");
    EXPECT_EQ(a.open("bob", fromBob), "from bob") << c.name;
    EXPECT_EQ(b.open("alice", fromAlice), "from alice") << c.name;
    for (Party* p : {&a, &b}) {
      const SessionRecord record = p->record(p == &a ? "bob" : "alice");
      ASSERT_EQ(record.states().size(), 2u) << c.name;
      EXPECT_EQ(record.states()[0].baseKey, smaller.publicKey()) << c.name << ", " << p->id;
      EXPECT_EQ(record.states()[1].baseKey, larger.publicKey()) << c.name << ", " << p->id;
    }
    // They go on talking on the session both chose.
    EXPECT_EQ(b.open("alice", a.seal("bob", "again from alice")), "again from alice") << c.name;
    EXPECT_EQ(a.open("bob", b.seal("alice", "again from bob")), "again from bob") << c.name;
    EXPECT_EQ(a.open("bob", b.seal("alice", "and once more")), "and once more") << c.name;
    EXPECT_EQ(b.open("alice", a.seal("bob", "and back")), "and back") << c.name;
    EXPECT_EQ(a.record("bob").states()[0].baseKey, smaller.publicKey()) << c.name;
    EXPECT_EQ(b.record("alice").states()[0].baseKey, smaller.publicKey()) << c.name;
  }
}

// Alice starts twice, but only her first session reaches Bob: his reply on
// it makes that older state current again, since the newer one was never
// answered. A state that is already confirmed stays current.
TEST_F(SessionCipherTest, AnOlderStateThatDecryptsWhileTheCurrentWaitsIsPromoted) {
  const PreKeyBundle bundle = bob.publish(1);
  alice.startWith("bob", bundle);
  const Bytes first = alice.seal("bob", "first session");
  alice.startWith("bob", bundle);
  const DhPublicKey unanswered = alice.record("bob").current()->baseKey;
  EXPECT_EQ(bob.open("alice", first), "first session");
  EXPECT_EQ(alice.open("bob", bob.seal("alice", "reply")), "reply");
  const SessionRecord record = alice.record("bob");
  ASSERT_EQ(record.states().size(), 2u);
  EXPECT_EQ(record.states()[0].baseKey, PreKeyMessage::decode(first).baseKey);
  EXPECT_FALSE(record.states()[0].pending);
  EXPECT_EQ(record.states()[1].baseKey, unanswered);
  EXPECT_TRUE(record.states()[1].pending);
  const Bytes next = alice.seal("bob", "on the answered session");
  EXPECT_EQ(next[1], kRatchetMessageKind);
  EXPECT_EQ(bob.open("alice", next), "on the answered session");

  // A late message of the older session does not move a current state that
  // needs no reply: Bob keeps the newer session first.
  const Bytes late = alice.seal("bob", "late on the old session");
  alice.startWith("bob", bundle);
  const Bytes third = alice.seal("bob", "third session");
  EXPECT_EQ(bob.open("alice", third), "third session");
  EXPECT_EQ(bob.open("alice", late), "late on the old session");
  EXPECT_EQ(bob.record("alice").states()[0].baseKey, PreKeyMessage::decode(third).baseKey);
}

// Bob holds two sessions with Alice, the newer current (one message in),
// the older behind it (two messages in). When both are tried, the caller
// sees the duplicate if one reported it, else the first invalid message.
TEST_F(SessionCipherTest, OneFailureWhenSeveralStatesAreTried) {
  const PreKeyBundle bundle = bob.publish(1);
  alice.startWith("bob", bundle);
  const Bytes older0 = alice.seal("bob", "older 0");
  const Bytes older1 = alice.seal("bob", "older 1");
  bob.open("alice", older0);
  bob.open("alice", older1);
  alice.startWith("bob", bundle);
  bob.open("alice", alice.seal("bob", "newer 0"));
  ASSERT_EQ(bob.record("alice").states().size(), 2u);

  // The older state knows the chain and reports a duplicate; the newer one
  // then fails the tag.
  const Bytes replayed(older1.begin() + 72, older1.end());
  EXPECT_EQ(bob.openFailure("alice", replayed), "DuplicateMessageException: message key already used");
  // Neither knows the chain: the newer, first, refuses the gap; the older
  // gets as far as the tag.
  const Bytes unknownChain = RatchetMessage{Header{DhKeyPair::generate().publicKey(), 2, 0}, Bytes(48, 7)}.encode();
  EXPECT_EQ(bob.openFailure("alice", unknownChain), "InvalidMessageException: too many skipped messages");
  // The older state knows the chain and is tried first, although it comes
  // second: its failed tag is what the caller sees, not the gap that the
  // newer state, taking it for a new chain, finds.
  const RatchetMessage inOlder = RatchetMessage::decode(replayed);
  const Bytes nextInOlder = RatchetMessage{Header{inOlder.header.ratchetKey, 0, 2}, Bytes(48, 7)}.encode();
  EXPECT_EQ(bob.openFailure("alice", nextInOlder), "InvalidMessageException: bad MAC");
}

Future<void> failingCallback(Bytes) {
  throw StateError("the payment could not be recorded");
  co_return;
}

TEST_F(SessionCipherTest, AFailedCallbackLeavesTheSessionAsItWas) {
  startAliceWithBob();
  const Bytes start = alice.seal("bob", "start");
  const auto failedStart = bob.cipher.decrypt("alice", start, failingCallback);
  loop->runUntilIdle();
  ASSERT_TRUE(failedStart.hasError());
  EXPECT_EQ(errorText(failedStart.error()), "Bad state: the payment could not be recorded");
  EXPECT_TRUE(bob.sessions->records.empty());
  EXPECT_TRUE(bob.preKeys->usedBaseKeys.empty());
  EXPECT_EQ(bob.preKeys->oneTimePreKeys.count(42), 1u);
  EXPECT_TRUE(bob.identityStore->remembered.empty());
  EXPECT_EQ(bob.open("alice", start), "start");

  const Bytes reply = bob.seal("alice", "reply");
  const crypto::SecretBytes before = alice.sessions->records.at("bob");
  const auto failedReply = alice.cipher.decrypt("bob", reply, failingCallback);
  loop->runUntilIdle();
  ASSERT_TRUE(failedReply.hasError());
  EXPECT_EQ(alice.sessions->records.at("bob"), before);
  EXPECT_EQ(alice.open("bob", reply), "reply");
}

TEST_F(SessionCipherTest, AnUnreadableRecordNamesThePeer) {
  confirmSession();
  const Bytes bundle = bob.publish(8).encode();
  bob.sessions->records["alice"] = crypto::SecretBytes(Bytes{1, 0, 0, 0, 1});
  alice.sessions->records["bob"] = crypto::SecretBytes(Bytes{2, 0, 0, 0, 0});
  const std::string bobsFailure = "InvalidSessionRecordException: session record for alice: truncated";
  const std::string alicesFailure =
      "InvalidSessionRecordException: session record for bob: unknown session record version";
  EXPECT_EQ(bob.openFailure("alice", aliceOnNewChain), bobsFailure);
  Party carol("carol");
  carol.startWith("bob", PreKeyBundle::decode(bundle));
  EXPECT_EQ(bob.openFailure("alice", carol.seal("bob", "a pre-key message")), bobsFailure);
  auto failureOf = [&](auto future) {
    loop->runUntilIdle();
    return future.hasError() ? errorText(future.error()) : std::string("no failure");
  };
  EXPECT_EQ(failureOf(bob.cipher.encrypt("alice", Bytes{1})), bobsFailure);
  EXPECT_EQ(failureOf(alice.cipher.processBundle("bob", PreKeyBundle::decode(bundle))), alicesFailure);
}

TEST_F(SessionCipherTest, OperationFailures) {
  Party carol("carol");
  const PreKeyBundle bobsBundle = bob.publish(7, 42);
  // Signed correctly, but a signed pre-key of low order.
  const DhPublicKey lowOrder(Bytes(32, 0));
  const PreKeyBundle lowOrderBundle(
      bob.identity.identityKey(), 9, lowOrder,
      crypto::toBytes(bob.identity.sign(signedPreKeyMessage(ProtocolInfo(), 9, lowOrder))));
  const PreKeyBundle forged(bob.identity.identityKey(), 7, bobsBundle.signedPreKey(), Bytes(64, 1), 42,
                            *bobsBundle.oneTimePreKey());
  auto failureOf = [&](auto future) {
    loop->runUntilIdle();
    return future.hasError() ? errorText(future.error()) : std::string("no failure");
  };
  EXPECT_EQ(failureOf(alice.cipher.encrypt("bob", Bytes{1})), "NoSessionException: no session with bob");
  EXPECT_EQ(failureOf(alice.cipher.processBundle("bob", forged)),
            "InvalidKeyException: bad signed pre-key signature");
  EXPECT_EQ(failureOf(alice.cipher.processBundle("bob", lowOrderBundle)), "InvalidKeyException: low-order X25519 key");
  alice.identityStore->distrusted.insert("mallory");
  EXPECT_EQ(failureOf(alice.cipher.processBundle("mallory", bobsBundle)),
            "UntrustedIdentityException: identity key not trusted");
  EXPECT_TRUE(alice.sessions->records.empty());

  struct Case {
    const char* name;
    Bytes payload;
    const char* failure;
  };
  const Case payloads[] = {
      {"empty", {}, "InvalidMessageException: unknown version"},
      {"one byte", {1}, "InvalidMessageException: unknown version"},
      {"version 2", {2, 1}, "InvalidMessageException: unknown version"},
      {"kind 3", {1, 3}, "InvalidMessageException: unknown message type"},
      {"kind 1, cut short", {1, 1, 5}, "InvalidMessageException: truncated"},
  };
  for (const Case& c : payloads) EXPECT_EQ(bob.openFailure("alice", c.payload), c.failure) << c.name;

  alice.startWith("bob", bobsBundle);
  carol.startWith("bob", bobsBundle);
  const Bytes fromAlice = alice.seal("bob", "alice");
  const Bytes fromCarol = carol.seal("bob", "carol");
  EXPECT_EQ(bob.openFailure("carol", RatchetMessage::decode(Bytes(fromAlice.begin() + 76, fromAlice.end())).encode()),
            "NoSessionException: no session with carol");
  bob.identityStore->distrusted.insert("alice");
  EXPECT_EQ(bob.openFailure("alice", fromAlice), "UntrustedIdentityException: identity key not trusted");
  bob.identityStore->distrusted.clear();
  const SignedPreKey signedPreKey = bob.preKeys->signedPreKeys.at(7);
  bob.preKeys->signedPreKeys.erase(7);
  EXPECT_EQ(bob.openFailure("alice", fromAlice), "InvalidKeyIdException: no signed pre-key 7");
  bob.preKeys->signedPreKeys.emplace(7, signedPreKey);
  EXPECT_EQ(bob.open("alice", fromAlice), "alice");
  // Carol named the same one-time pre-key, gone with Alice's session start.
  EXPECT_EQ(bob.openFailure("carol", fromCarol), "InvalidKeyIdException: no one-time pre-key 42");

  // Alice still waits for a reply, so she has no chain to receive on; a
  // message on Bob's signed pre-key finds none.
  const RatchetMessage onSignedPreKey{Header{bobsBundle.signedPreKey(), 0, 0}, Bytes(48, 0)};
  EXPECT_EQ(alice.openFailure("bob", onSignedPreKey.encode()),
            "InvalidMessageException: no receiving chain for this ratchet key");

  // A new chain on a low-order key.
  const Bytes reply = bob.seal("alice", "reply");
  Bytes zeroKey = reply;
  std::fill(zeroKey.begin() + 3, zeroKey.begin() + 35, 0);
  EXPECT_EQ(alice.openFailure("bob", zeroKey), "InvalidMessageException: low-order X25519 key");
  EXPECT_EQ(alice.open("bob", reply), "reply");
}

TEST_F(SessionCipherTest, AUsedUpSendingChainRefusesToSend) {
  startAliceWithBob();
  SessionRecord record = alice.record("bob");
  record.current()->ratchet.sendCount = 4294967295u;
  alice.sessions->records["bob"] = record.encode();
  const int writes = alice.sessions->writes;
  auto sealed = alice.cipher.encrypt("bob", Bytes{1});
  loop->runUntilIdle();
  ASSERT_TRUE(sealed.hasError());
  EXPECT_EQ(errorText(sealed.error()), "Bad state: sending chain used up: wait for a reply");
  EXPECT_EQ(alice.sessions->writes, writes);
  // One below the limit still sends, as message number 4294967294.
  record.current()->ratchet.sendCount = 4294967294u;
  alice.sessions->records["bob"] = record.encode();
  const PreKeyMessage last = PreKeyMessage::decode(alice.seal("bob", "last"));
  EXPECT_EQ(last.message.header.messageNumber, 4294967294u);
}

// The ratchet functions with a positive allowance: skipped keys are kept
// (at most as many as allowed, the oldest dropped first) and open late
// messages once.
TEST(RatchetTest, SkippedKeysWithAnAllowance) {
  const ProtocolInfo info;
  const crypto::SecretBytes sk(Bytes(32, 0x55));
  const DhKeyPair signedPreKey = DhKeyPair::fromPrivate(Bytes(32, 0x66));
  const DhKeyPairSource fresh = [] { return DhKeyPair::generate(); };
  RatchetState alice = ratchetInitAlice(sk, signedPreKey.publicKey(), info, fresh);
  RatchetState bob = ratchetInitBob(sk, signedPreKey);
  const Bytes ad(64, 0xad);
  std::vector<RatchetMessage> sent;
  for (std::uint8_t i = 0; i < 4; ++i) sent.push_back(ratchetEncrypt(alice, Bytes{i}, ad, info));

  const RatchetLimits limits{3, 2};
  EXPECT_EQ(ratchetDecrypt(bob, sent[3], ad, info, fresh, limits), Bytes{3});
  ASSERT_EQ(bob.skipped.size(), 2u) << "three skipped, the oldest dropped";
  EXPECT_EQ(bob.skipped[0].first, skippedKey(sent[0].header.ratchetKey, 1));
  EXPECT_EQ(ratchetDecrypt(bob, sent[2], ad, info, fresh, limits), Bytes{2});
  EXPECT_EQ(ratchetDecrypt(bob, sent[1], ad, info, fresh, limits), Bytes{1});
  EXPECT_TRUE(bob.skipped.empty());
  RatchetState again = bob.copy();
  EXPECT_THROW(ratchetDecrypt(again, sent[1], ad, info, fresh, limits), DuplicateMessageException);
  EXPECT_THROW(ratchetDecrypt(again, sent[0], ad, info, fresh, limits), DuplicateMessageException);

  // Without an allowance, keys found in a stored state are dropped the next
  // time a message is taken on a receiving chain.
  RatchetState withSkipped = ratchetInitBob(sk, signedPreKey);
  EXPECT_EQ(ratchetDecrypt(withSkipped, sent[0], ad, info, fresh), Bytes{0});
  withSkipped.putSkipped("stale", crypto::SecretBytes(Bytes(32, 1)));
  EXPECT_EQ(ratchetDecrypt(withSkipped, sent[1], ad, info, fresh), Bytes{1});
  EXPECT_TRUE(withSkipped.skipped.empty());
}

TEST(RatchetTest, NoSendingChainBeforeTheFirstMessage) {
  const crypto::SecretBytes sk(Bytes(32, 0x55));
  RatchetState bob = ratchetInitBob(sk, DhKeyPair::fromPrivate(Bytes(32, 0x66)));
  try {
    ratchetEncrypt(bob, Bytes{1}, Bytes(64, 0), ProtocolInfo());
    ADD_FAILURE() << "sent without a chain";
  } catch (const StateError& e) {
    EXPECT_EQ(e.toString(), "Bad state: no sending chain: this side has not received a message yet");
  }
}

TEST(RatchetTest, MessageDecryptionFailures) {
  const ProtocolInfo info;
  const crypto::SecretBytes key(Bytes(32, 0x77));
  const Bytes ad = {1, 2, 3};
  const Bytes body = encrypt(key, Bytes(20, 0x42), ad, info);
  ASSERT_EQ(body.size(), 32u + 32u);
  EXPECT_EQ(decrypt(key, body, ad, info), Bytes(20, 0x42));
  auto failure = [&](const Bytes& b, const Bytes& authData) {
    try {
      decrypt(key, b, authData, info);
      return std::string("opened");
    } catch (const InvalidMessageException& e) {
      return e.text();
    }
  };
  EXPECT_EQ(failure(Bytes(body.begin(), body.begin() + 47), ad), "bad ciphertext length");
  EXPECT_EQ(failure(Bytes(60, 0), ad), "bad ciphertext length");
  EXPECT_EQ(failure(body, Bytes{1, 2, 4}), "bad MAC");
  EXPECT_EQ(failure(flipped(body, 0, 1), ad), "bad MAC");

  // A correct tag over a ciphertext whose padding is wrong: the tag is
  // checked first and passes, then the padding fails.
  const Bytes okm = crypto::toBytes(hkdf(key.view(), info.messageKeysInfo(), 80, Bytes(32, 0)).view());
  const crypto::ByteView macKey = crypto::ByteView(okm).subspan(32, 32);
  const Bytes junk(32, 0x99);
  const crypto::Bytes32 tag = hmacSha256(macKey, crypto::concat({ad, junk}));
  Bytes badPadding = junk;
  badPadding.insert(badPadding.end(), tag.begin(), tag.end());
  EXPECT_EQ(failure(badPadding, ad), "bad padding");
}

}  // namespace
}  // namespace qm::double_ratchet
