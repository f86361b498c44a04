#pragma once

// One identity with its stores and cipher, for the cipher's tests and
// benchmarks: it publishes bundles and runs the cipher's operations on the
// current loop until they complete.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/crypto/random.h"
#include "relay/double_ratchet/memory_stores_for_test.h"
#include "relay/double_ratchet/session_cipher.h"

namespace qm::double_ratchet::test {

struct Party {
  explicit Party(std::string peerId, DhKeyPairSource keys = {},
                 IdentityKeyPair identity = IdentityKeyPair::fromSeed(crypto::secureRandomBytes(32)))
      : id(std::move(peerId)),
        log(std::make_shared<std::vector<std::string>>()),
        identityStore(std::make_shared<MemoryIdentityStore>(identity, log)),
        preKeys(std::make_shared<MemoryPreKeyStore>(log)),
        sessions(std::make_shared<MemorySessionStore>(log)),
        cipher(identityStore, preKeys, sessions, std::move(keys)),
        identity(std::move(identity)) {}

  // A bundle of a new signed pre-key under `signedId`, with a new one-time
  // pre-key under `oneTimeId` when given; the store holds both.
  PreKeyBundle publish(std::uint32_t signedId, std::optional<std::uint32_t> oneTimeId = std::nullopt) {
    SignedPreKey signedPreKey = SignedPreKey::generate(identity, signedId, DateTime::fromMillisecondsSinceEpoch(0));
    preKeys->signedPreKeys.insert_or_assign(signedId, signedPreKey);
    if (!oneTimeId) return PreKeyBundle::of(identity.identityKey(), signedPreKey);
    OneTimePreKey oneTime = OneTimePreKey::generate(*oneTimeId);
    preKeys->oneTimePreKeys.insert_or_assign(*oneTimeId, oneTime);
    return PreKeyBundle(identity.identityKey(), signedId, signedPreKey.keyPair().publicKey(),
                        crypto::toBytes(signedPreKey.signature()), *oneTimeId, oneTime.keyPair().publicKey());
  }

  void startWith(const std::string& peer, const PreKeyBundle& bundle) {
    EventLoop::currentOrThrow().runUntilComplete(cipher.processBundle(peer, bundle));
  }
  crypto::Bytes seal(const std::string& peer, std::string_view text) {
    return EventLoop::currentOrThrow().runUntilComplete(cipher.encrypt(peer, crypto::toBytes(crypto::textBytes(text))));
  }
  // The opened text; the callback does nothing.
  std::string open(const std::string& from, const crypto::Bytes& wire) {
    const crypto::Bytes plain = EventLoop::currentOrThrow().runUntilComplete(
        cipher.decrypt(from, wire, [](crypto::Bytes) -> Future<void> { co_return; }));
    return std::string(plain.begin(), plain.end());
  }
  // The text of the failure of opening `wire`, or "opened".
  std::string openFailure(const std::string& from, const crypto::Bytes& wire) {
    try {
      open(from, wire);
      return "opened";
    } catch (const Error& e) {
      return e.toString();
    }
  }
  SessionRecord record(const std::string& peer) const {
    return SessionRecord::decode(sessions->records.at(peer).view());
  }

  std::string id;
  CallLog log;
  std::shared_ptr<MemoryIdentityStore> identityStore;
  std::shared_ptr<MemoryPreKeyStore> preKeys;
  std::shared_ptr<MemorySessionStore> sessions;
  SessionCipher cipher;
  IdentityKeyPair identity;
};

}  // namespace qm::double_ratchet::test
