// The readers of peer-session messages and the cipher behind them. A
// message either reads whole, and then writes back to exactly the bytes
// read, or fails with the package's own failure. Then the bytes go to the
// cipher of an identity that holds one session started by a pre-key
// message: opening them either succeeds or fails with the package's own
// failure; nothing else escapes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/crypto/hash.h"
#include "relay/double_ratchet/exceptions.h"
#include "relay/double_ratchet/memory_stores_for_test.h"
#include "relay/double_ratchet/messages.h"
#include "relay/double_ratchet/session_cipher.h"
#include "testing/fuzz_check.h"

namespace {

using namespace qm::double_ratchet;
using qm::crypto::Bytes;

// The key pairs of the protocol vectors, from the same labels.
DhKeyPair fixedPair(const char* label) {
  const std::string text = std::string("peer-session vectors: ") + label;
  return DhKeyPair::fromPrivate(qm::crypto::sha256(qm::crypto::textBytes(text)));
}
IdentityKeyPair fixedIdentity(const char* label) {
  const std::string text = std::string("peer-session vectors: ") + label;
  return IdentityKeyPair::fromSeed(qm::crypto::sha256(qm::crypto::textBytes(text)));
}

qm::Future<void> acceptPlaintext(Bytes) { co_return; }

struct Responder {
  std::shared_ptr<test::MemoryIdentityStore> identities;
  std::shared_ptr<test::MemoryPreKeyStore> preKeys;
  std::shared_ptr<test::MemorySessionStore> sessions;
  std::unique_ptr<SessionCipher> cipher;
  // What the stores hold once the session has started.
  qm::crypto::SecretBytes record;
  std::set<std::string> usedBaseKeys;
};

Responder& responder(qm::EventLoop& loop) {
  static Responder* r = [&loop] {
    auto* bob = new Responder;
    const IdentityKeyPair bobIdentity = fixedIdentity("bob identity seed");
    bob->identities = std::make_shared<test::MemoryIdentityStore>(bobIdentity, nullptr);
    bob->preKeys = std::make_shared<test::MemoryPreKeyStore>(nullptr);
    bob->sessions = std::make_shared<test::MemorySessionStore>(nullptr);
    bob->cipher = std::make_unique<SessionCipher>(bob->identities, bob->preKeys, bob->sessions,
                                                  [] { return fixedPair("bob ratchet key 1"); });
    const DhKeyPair signedPair = fixedPair("bob signed pre-key");
    const SignedPreKey signedPreKey(
        7, signedPair, bobIdentity.sign(signedPreKeyMessage(ProtocolInfo(), 7, signedPair.publicKey())),
        qm::DateTime::fromMillisecondsSinceEpoch(0));
    const OneTimePreKey oneTime(42, fixedPair("bob one-time pre-key"));
    bob->preKeys->signedPreKeys.emplace(7, signedPreKey);
    bob->preKeys->oneTimePreKeys.emplace(42, oneTime);

    // Alice starts, and Bob opens her first message.
    auto aliceIdentity = std::make_shared<test::MemoryIdentityStore>(fixedIdentity("alice identity seed"), nullptr);
    auto alicePreKeys = std::make_shared<test::MemoryPreKeyStore>(nullptr);
    auto aliceSessions = std::make_shared<test::MemorySessionStore>(nullptr);
    test::FixedKeyPairs aliceKeys({fixedPair("alice base key"), fixedPair("alice ratchet key 1")});
    SessionCipher alice(aliceIdentity, alicePreKeys, aliceSessions, aliceKeys.source());
    const PreKeyBundle bundle(bobIdentity.identityKey(), 7, signedPair.publicKey(),
                              qm::crypto::toBytes(signedPreKey.signature()), 42, oneTime.keyPair().publicKey());
    loop.runUntilComplete(alice.processBundle("bob", bundle));
    const Bytes start = loop.runUntilComplete(alice.encrypt("bob", Bytes{1, 2, 3}));
    loop.runUntilComplete(bob->cipher->decrypt("alice", start, acceptPlaintext));
    bob->record = bob->sessions->records.at("alice");
    bob->usedBaseKeys = bob->preKeys->usedBaseKeys;
    return bob;
  }();
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 16)) return 0;
  // Kept for the whole run (a loop destroyed at exit would outlive the
  // loop registry of its thread).
  static qm::EventLoop* const loop = qm::EventLoop::createVirtual().release();
  const Bytes input(data, data + size);
  try {
    if (size >= 2 && data[1] == kPreKeyMessageKind) {
      QM_FUZZ_CHECK(PreKeyMessage::decode(input).encode() == input);
    } else {
      QM_FUZZ_CHECK(RatchetMessage::decode(input).encode() == input);
    }
  } catch (const DoubleRatchetException&) {
  }

  Responder& bob = responder(*loop);
  bob.sessions->records.clear();
  bob.sessions->records.emplace("alice", bob.record);
  bob.preKeys->usedBaseKeys = bob.usedBaseKeys;
  const qm::Future<Bytes> opened =
      bob.cipher->decrypt("alice", input, acceptPlaintext);
  loop->runUntilIdle();
  QM_FUZZ_CHECK(opened.isCompleted());
  if (opened.hasError()) {
    try {
      std::rethrow_exception(opened.error());
    } catch (const DoubleRatchetException&) {
    }
  }
  return 0;
}
