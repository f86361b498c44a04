/*
 * Runs payment sessions between two identities, Alice and Bob, who share one in-memory relay and
 * one virtual event loop. Most tests publish keys through the owner keys or write Bob's mailboxes
 * by hand, seal at Alice, and then look at the sealed bytes, the failure, the console lines or
 * what Bob opens. The relay's mailboxes, failure switches and request counts are shared state that
 * the tests change directly to set up each situation. Publishing has to come before a test that
 * expects a bundle or edits the one-time key mailbox.
 */
#include "app/services/peer_sessions/payment_sessions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/services/peer_sessions/memory_relay_for_test.h"
#include "app/services/peer_sessions/one_time_key_item.h"
#include "app/services/peer_sessions/owner_keys.h"
#include "app/services/peer_sessions/peer_session_exception.h"
#include "app/services/secure_storage_service.h"
#include "platform/async/event_loop.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/value/hex.h"
#include "relay/double_ratchet/messages.h"

namespace qm::app::peer_sessions {
namespace {

namespace dr = double_ratchet;
using test::MemoryRelay;

// One identity of the test: its own keychain, sessions, guard, owner keys
// and payment sessions over the shared relay.
struct Party {
  // The seed is 32 bytes of seedFill, so each party has the same identity in every run. The body
  // may use `secrets` because the member initializers of store, keychain and secrets have run by
  // then, in that order. The guard and the rest need peerId, which is known only once the sessions
  // are open.
  Party(EventLoop& loop, const std::shared_ptr<MemoryRelay>& relay, std::uint8_t seedFill) {
    sessions = loop.runUntilComplete(PeerSessions::open(crypto::SecretBytes(crypto::Bytes(32, seedFill)), secrets));
    peerId = sessions->peerId();
    guard = std::make_shared<AppGuard>(peerId, relay->peers(), relay->own(peerId), PeerSessionFolders("test"));
    ownerKeys = std::make_shared<OwnerKeys>(sessions, relay->own(peerId), guard, nullptr);
    payments = std::make_shared<PaymentSessions>(sessions, relay->peers(), guard);
  }
  host::InMemorySecureStorage store;
  SecureStorageService keychain{store};
  std::shared_ptr<KeychainSecrets> secrets = std::make_shared<KeychainSecrets>(keychain);
  std::shared_ptr<PeerSessions> sessions;
  std::string peerId;
  std::shared_ptr<AppGuard> guard;
  std::shared_ptr<OwnerKeys> ownerKeys;
  std::shared_ptr<PaymentSessions> payments;
};

crypto::Bytes bytesOf(std::string_view text) { return crypto::Bytes(text.begin(), text.end()); }

// Members are built in declaration order and destroyed in reverse: the loop and relay come first
// because both parties are constructed from them, and they outlive both parties.
class PaymentSessionsTest : public ::testing::Test {
 protected:
  // Disposing needs the loop to run, so it happens here, before the members are destroyed.
  void TearDown() override {
    loop->runUntilComplete(alice.ownerKeys->dispose());
    loop->runUntilComplete(bob.ownerKeys->dispose());
  }
  void publishBoth() {
    loop->runUntilComplete(alice.ownerKeys->run());
    loop->runUntilComplete(bob.ownerKeys->run());
  }
  // Opens at Bob as a message from Alice and expects the callback to have received exactly one
  // plaintext. When opening throws, the exception leaves before that check, which lets callers
  // test for it.
  crypto::Bytes openAtBob(const crypto::Bytes& sealed) {
    auto received = std::make_shared<std::vector<crypto::Bytes>>();
    auto opened = bob.payments->open(alice.peerId, sealed, [received](crypto::Bytes m) -> Future<void> {
      received->push_back(std::move(m));
      return makeReadyFuture();
    });
    crypto::Bytes result = loop->runUntilComplete(opened);
    EXPECT_EQ(received->size(), 1u);
    return result;
  }
  // The failure of a seal to Bob, or none when it sealed.
  std::optional<PeerSessionException> sealFailure() {
    // Only the layer's own exception type is turned into a value; a cipher error or anything else
    // escapes and fails the test.
    try {
      loop->runUntilComplete(alice.payments->seal(bob.peerId, bytesOf("pay")));
    } catch (const PeerSessionException& e) {
      return e;
    }
    return std::nullopt;
  }
  bool saw(std::string_view fragment) const {
    for (const auto& line : console.lines()) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }
  // Bob's bundle folder holding exactly these messages.
  void setBobBundles(std::vector<MailboxMessage> messages) {
    // Indexing creates the mailbox when Bob has not published, so this works with or without
    // publishBoth; any bundles already there are replaced.
    auto& box = relay->mailboxes[{bob.peerId, "signal/v2/bundle"}];
    box.type = "public";
    box.messages.assign(messages.begin(), messages.end());
  }
  // The sender is given apart from the signer so that a test can make the two disagree. The id
  // becomes the bundle's signed pre-key id, by which a test tells which bundle was chosen.
  MailboxMessage bundleMessage(const dr::IdentityKeyPair& signer, std::uint32_t id, std::optional<std::int64_t> sequence,
                               std::string sender) {
    const dr::SignedPreKey key = dr::SignedPreKey::generate(signer, id, loop->wallNow());
    const dr::PreKeyBundle bundle = dr::PreKeyBundle::of(signer.identityKey(), key);
    return MailboxMessage{bundle.encode(), std::move(sender), sequence};
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<MemoryRelay> relay = std::make_shared<MemoryRelay>();
  Party alice{*loop, relay, 1};
  Party bob{*loop, relay, 2};
  ConsoleCapture console;
};

TEST_F(PaymentSessionsTest, ASealedMessageOpensOnceAtThePayee) {
  publishBoth();
  const crypto::Bytes sealed = loop->runUntilComplete(alice.payments->seal(bob.peerId, bytesOf("payment 1")));
  EXPECT_TRUE(isPeerSessionMessage(sealed));
  // The second byte 2 marks a pre-key message, the kind that starts a session.
  EXPECT_EQ(sealed[1], 2);
  const dr::PreKeyMessage message = dr::PreKeyMessage::decode(sealed);
  EXPECT_EQ(message.signedPreKeyId, 1u);
  EXPECT_EQ(message.oneTimePreKeyId, 1u);
  // The seal claimed one key, id 1, out of the 50 published, which leaves 49.
  EXPECT_EQ(relay->find(bob.peerId, "signal/v2/one-time-keys")->messages.size(), 49u);
  EXPECT_EQ(openAtBob(sealed), bytesOf("payment 1"));
  // Bob's one-time key is used up, and the message does not open twice.
  EXPECT_FALSE(loop->runUntilComplete(bob.sessions->preKeyStore()->loadOneTimePreKey(1)).has_value());
  // The first opening consumed the one-time key, so a repeated delivery of the same bytes must
  // fail instead of yielding the payment again.
  EXPECT_THROW(openAtBob(sealed), Error);
}

TEST_F(PaymentSessionsTest, NothingWorksBeforeTheStartOrWhileAnotherAppHoldsTheIdentity) {
  relay->started = false;
  auto failure = sealFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->failure(), PeerSessionFailure::notHere);
  EXPECT_EQ(failure->message(), "the app record is unchecked");
  // No retrieve request means that the seal stopped at the holding check, before it looked for
  // Bob's bundle.
  EXPECT_EQ(relay->countOf("retrieve"), 0u);

  relay->started = true;
  auto& box = relay->mailboxes[{alice.peerId, "signal/v2/app"}];
  box.type = "public";
  // With this record in Alice's app mailbox the same guard now answers elsewhere, so the earlier
  // unchecked result was not kept as final.
  box.messages.push_back(
      MailboxMessage{AppRecord{"tollamere", DateTime::fromMillisecondsSinceEpoch(1, true)}.encode(), alice.peerId, {}});
  failure = sealFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->toString(), "PeerSessionException(notHere): the app record is elsewhere");
  try {
    // These three bytes are no real sealed message, yet the failure is notHere: the holding check
    // comes before the cipher sees them.
    loop->runUntilComplete(alice.payments->open(bob.peerId, crypto::Bytes{1, 2, 3},
                                                [](crypto::Bytes) -> Future<void> { return makeReadyFuture(); }));
    // Without this line an opening that did not throw would pass unnoticed.
    ADD_FAILURE() << "opened while elsewhere";
  } catch (const PeerSessionException& e) {
    EXPECT_EQ(e.failure(), PeerSessionFailure::notHere);
  }
}

// Three routes lead to noBundle: no mailbox at all, messages from other senders only, and a
// message from Bob that does not decode. Only Alice publishes, so Bob's bundle folder does not
// exist at first.
TEST_F(PaymentSessionsTest, APeerWithoutABundle) {
  loop->runUntilComplete(alice.ownerKeys->run());
  auto failure = sealFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->failure(), PeerSessionFailure::noBundle);
  // This text differs from the one verifiedBundleOf writes, because the failure comes from the
  // mailbox reader and passes through unchanged.
  EXPECT_EQ(failure->message(), bob.peerId + " has no mailbox at signal/v2/bundle");
  // A folder with messages of other senders only.
  setBobBundles({bundleMessage(alice.sessions->identityKeyPair(), 1, 1, alice.peerId)});
  failure = sealFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->failure(), PeerSessionFailure::noBundle);
  EXPECT_EQ(failure->message(), bob.peerId + " has no peer-session bundle");
  // And undecodable messages from the peer itself.
  setBobBundles({MailboxMessage{crypto::Bytes{2, 0, 1}, bob.peerId, 2}});
  failure = sealFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->failure(), PeerSessionFailure::noBundle);
}

// Each case fills Bob's folder and names the signed pre-key id that the chosen bundle must carry,
// calling verifiedBundleOf directly.
TEST_F(PaymentSessionsTest, TheNewestValidBundleIsUsed) {
  publishBoth();
  const auto& bobKeys = bob.sessions->identityKeyPair();
  const auto stranger = dr::IdentityKeyPair::fromSeed(crypto::Bytes(32, 99));
  struct Case {
    const char* name;
    std::vector<MailboxMessage> messages;
    std::uint32_t expectedSignedPreKeyId;
  };
  // Ids 3 and 5 are not Bob's stored keys: the bundle chosen is read from
  // the mailbox, not sealed with.
  std::vector<Case> cases;
  cases.push_back({"3 and 5, both valid", {bundleMessage(bobKeys, 3, 3, bob.peerId), bundleMessage(bobKeys, 5, 5, bob.peerId)}, 5});
  // Reading backwards meets 3 first, then 5, which moves ahead by its higher number; folder order
  // does not decide when both are numbered.
  cases.push_back({"5 before 3 in the folder", {bundleMessage(bobKeys, 5, 5, bob.peerId), bundleMessage(bobKeys, 3, 3, bob.peerId)}, 5});
  {
    // Bundle 5 carries Bob's identity key but is signed by another key.
    MailboxMessage badFive = bundleMessage(bobKeys, 5, 5, bob.peerId);
    const dr::PreKeyBundle good = dr::PreKeyBundle::decode(badFive.payload);
    const dr::SignedPreKey other = dr::SignedPreKey::generate(stranger, 5, loop->wallNow());
    // The forged bundle keeps Bob's identity key, so it passes the peer id check and fails only on
    // the signature. It is tried first for its sequence 5, and the search must go on to 3 instead
    // of stopping with badBundle.
    const dr::PreKeyBundle forged(good.identityKey(), 5, other.keyPair().publicKey(),
                                  crypto::Bytes(other.signature().begin(), other.signature().end()));
    badFive.payload = forged.encode();
    cases.push_back({"5 badly signed, 3 valid", {bundleMessage(bobKeys, 3, 3, bob.peerId), badFive}, 3});
  }
  // Without numbers nothing is moved, so the backward reading alone puts the last message, 4, in
  // front.
  cases.push_back({"no sequences: the later one", {bundleMessage(bobKeys, 3, std::nullopt, bob.peerId),
                                                   bundleMessage(bobKeys, 4, std::nullopt, bob.peerId)}, 4});
  for (const Case& c : cases) {
    setBobBundles(c.messages);
    const dr::PreKeyBundle bundle = loop->runUntilComplete(verifiedBundleOf(relay->peers(), bob.peerId, "signal/v2/bundle"));
    EXPECT_EQ(bundle.signedPreKeyId(), c.expectedSignedPreKeyId) << c.name;
  }
}

// The stranger signs both bundles correctly, but they are sent as Bob's. Only the comparison of
// the identity key with the peer id rejects them, and having seen them turns the result into
// badBundle rather than noBundle.
TEST_F(PaymentSessionsTest, BundlesOfAnotherIdentityAreABadBundle) {
  const auto stranger = dr::IdentityKeyPair::fromSeed(crypto::Bytes(32, 99));
  loop->runUntilComplete(alice.ownerKeys->run());
  setBobBundles({bundleMessage(stranger, 1, 1, bob.peerId), bundleMessage(stranger, 2, 2, bob.peerId)});
  auto failure = sealFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->failure(), PeerSessionFailure::badBundle);
  EXPECT_EQ(failure->message(), "no bundle of " + bob.peerId + " is signed by its own key");
}

// Whatever goes wrong with the claim, the seal must still succeed, carry no one-time key id, write
// the matching line and open at Bob.
TEST_F(PaymentSessionsTest, ASealWithoutAUsableOneTimeKey) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* line;
  };
  const auto stranger = dr::IdentityKeyPair::fromSeed(crypto::Bytes(32, 98));
  const Case cases[] = {
      {"an empty claim mailbox",
       [&] { relay->find(bob.peerId, "signal/v2/one-time-keys")->messages.clear(); },
       "[PaymentSessions] No one-time pre-key from "},
      {"a claim that gives nothing", [&] { relay->claimFails = true; }, "[PaymentSessions] No one-time pre-key from "},
      {"an item signed by another identity",
       [&] {
         auto& box = relay->find(bob.peerId, "signal/v2/one-time-keys")->messages;
         box.clear();
         // The item is well formed and sent under Bob's id; only its signer is wrong, so it is
         // verification against Bob's identity key that must refuse it.
         const OneTimeKeyItem item =
             loop->runUntilComplete(OneTimeKeyItem::sign(stranger, dr::OneTimePreKey::generate(7)));
         box.push_back(MailboxMessage{item.encode(), bob.peerId, std::nullopt});
       },
       "[PaymentSessions] A bad one-time pre-key from "},
      {"a malformed item",
       [&] {
         auto& box = relay->find(bob.peerId, "signal/v2/one-time-keys")->messages;
         box.clear();
         box.push_back(MailboxMessage{crypto::Bytes(101, 1), bob.peerId, std::nullopt});
       },
       "[PaymentSessions] A bad one-time pre-key from "},
  };
  // The arrange functions run only inside the loop below, and those that look up Bob's claim
  // mailbox need it to exist by then.
  publishBoth();
  for (const Case& c : cases) {
    // Cases share one relay and one console, so the switch is reset and the old lines are cleared;
    // otherwise an earlier case could decide or satisfy a later one.
    relay->claimFails = false;
    c.arrange();
    console.clear();
    const crypto::Bytes sealed = loop->runUntilComplete(alice.payments->seal(bob.peerId, bytesOf(c.name)));
    EXPECT_FALSE(dr::PreKeyMessage::decode(sealed).oneTimePreKeyId.has_value()) << c.name;
    EXPECT_TRUE(saw(std::string(c.line) + bob.peerId + "; starting without one")) << c.name;
    EXPECT_EQ(openAtBob(sealed), bytesOf(c.name)) << c.name;
  }
}

// Both seals are requested before either result is awaited. Different base keys show two separate
// sessions, and different one-time ids show that no key was claimed twice; Bob must then be able
// to open both messages.
TEST_F(PaymentSessionsTest, TwoSealsStartedTogetherMakeTwoSessions) {
  publishBoth();
  Future<crypto::Bytes> first = alice.payments->seal(bob.peerId, bytesOf("one"));
  Future<crypto::Bytes> second = alice.payments->seal(bob.peerId, bytesOf("two"));
  const crypto::Bytes a = loop->runUntilComplete(first);
  const crypto::Bytes b = loop->runUntilComplete(second);
  const dr::PreKeyMessage ma = dr::PreKeyMessage::decode(a);
  const dr::PreKeyMessage mb = dr::PreKeyMessage::decode(b);
  EXPECT_FALSE(ma.baseKey == mb.baseKey);
  EXPECT_NE(ma.oneTimePreKeyId, mb.oneTimePreKeyId);
  EXPECT_EQ(openAtBob(a), bytesOf("one"));
  EXPECT_EQ(openAtBob(b), bytesOf("two"));
}

// A failed bundle read reaches the caller with its kind and text unchanged, unlike a failed claim,
// which the seal survives.
TEST_F(PaymentSessionsTest, RelayFailuresReachTheCaller) {
  loop->runUntilComplete(alice.ownerKeys->run());
  relay->retrieveFailures.emplace("signal/v2/bundle",
                                  PeerSessionException(PeerSessionFailure::noAnswer, "the server did not answer"));
  auto failure = sealFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->failure(), PeerSessionFailure::noAnswer);
  EXPECT_EQ(failure->message(), "the server did not answer");
}

TEST_F(PaymentSessionsTest, NoLineOrFailureCarriesKeyMaterial) {
  publishBoth();
  const crypto::Bytes sealed = loop->runUntilComplete(alice.payments->seal(bob.peerId, bytesOf("secret payment")));
  openAtBob(sealed);
  std::vector<std::string> failures;
  // The second opening is made to fail on purpose, so that the cipher's error text is searched
  // along with the console lines.
  try {
    openAtBob(sealed);
  } catch (const std::exception& e) {
    failures.push_back(errorText(e));
  }
  // Bob's seed is 32 bytes of 2, so this is "0202020202020202". Sixteen hex digits cover the first
  // 8 bytes, so a text that shows just the start of a key is caught as well.
  const std::string seedHex = hexEncode(crypto::Bytes(32, 2)).substr(0, 16);
  const std::string identityHex = hexEncode(bob.sessions->identityKeyPair().dhKeyPair().privateKey().view()).substr(0, 16);
  std::vector<std::string> texts = console.lines();
  texts.insert(texts.end(), failures.begin(), failures.end());
  for (const auto& text : texts) {
    EXPECT_EQ(text.find(seedHex), std::string::npos) << text;
    EXPECT_EQ(text.find(identityHex), std::string::npos) << text;
    EXPECT_EQ(text.find("secret payment"), std::string::npos) << text;
  }
}

// The one-byte and empty cases exercise the length check, and "1 2 and more" shows that bytes
// after the first two do not matter.
TEST(PeerSessionMessageTest, RecognisesSealedMessagesByTheirFirstTwoBytes) {
  struct Case {
    const char* name;
    crypto::Bytes bytes;
    bool expected;
  };
  const Case cases[] = {
      {"1 1", {1, 1}, true},     {"1 2 and more", {1, 2, 9, 9}, true}, {"1 3", {1, 3}, false},
      {"2 1", {2, 1}, false},    {"a single 1", {1}, false},           {"empty", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isPeerSessionMessage(c.bytes), c.expected) << c.name;
}

}  // namespace
}  // namespace qm::app::peer_sessions
