// The session cipher on 1 KiB messages beside the raw work it cannot avoid,
// measured in the same run:
//  - along one chain (Alice sends, Bob opens, no ratchet step): the cipher's
//    own work is AES-256-CBC and HMAC-SHA-256 of the same bytes on each side;
//  - with a ratchet step every message (the two take turns): that work plus
//    one X25519 agreement and one key-pair generation per message.
// Every cipher operation loads, decodes, re-encodes and stores the record,
// through in-memory stores on a virtual loop.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/crypto/cipher.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "relay/double_ratchet/ed_public_to_x25519.h"
#include "relay/double_ratchet/memory_stores_for_test.h"
#include "relay/double_ratchet/session_cipher.h"

namespace qm::double_ratchet {
namespace {

using crypto::Bytes;

constexpr std::size_t kMessageSize = 1024;

Future<void> accept(Bytes) { co_return; }

struct Side {
  explicit Side(std::uint32_t signedId)
      : identity(IdentityKeyPair::fromSeed(crypto::secureRandomBytes(32))),
        identities(std::make_shared<test::MemoryIdentityStore>(identity, nullptr)),
        preKeys(std::make_shared<test::MemoryPreKeyStore>(nullptr)),
        sessions(std::make_shared<test::MemorySessionStore>(nullptr)),
        cipher(identities, preKeys, sessions) {
    const SignedPreKey signedPreKey = SignedPreKey::generate(identity, signedId, DateTime());
    preKeys->signedPreKeys.emplace(signedId, signedPreKey);
    bundle = std::make_unique<PreKeyBundle>(PreKeyBundle::of(identity.identityKey(), signedPreKey));
  }
  IdentityKeyPair identity;
  std::shared_ptr<test::MemoryIdentityStore> identities;
  std::shared_ptr<test::MemoryPreKeyStore> preKeys;
  std::shared_ptr<test::MemorySessionStore> sessions;
  SessionCipher cipher;
  std::unique_ptr<PreKeyBundle> bundle;
};

// Alice and Bob past their first exchange: both send ratchet messages.
struct Conversation {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  Side alice{1};
  Side bob{2};
  Bytes plaintext = crypto::secureRandomBytes(kMessageSize);

  Conversation() {
    loop->runUntilComplete(alice.cipher.processBundle("bob", *bob.bundle));
    send(alice, "bob", bob, "alice");
    send(bob, "alice", alice, "bob");
  }
  void send(Side& from, const std::string& to, Side& receiver, const std::string& fromId) {
    const Bytes wire = loop->runUntilComplete(from.cipher.encrypt(to, plaintext));
    benchmark::DoNotOptimize(loop->runUntilComplete(receiver.cipher.decrypt(fromId, wire, accept)));
  }
};

void BM_SessionCipherOneChain1KiB(benchmark::State& state) {
  Conversation c;
  for (auto _ : state) c.send(c.alice, "bob", c.bob, "alice");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageSize));
}
BENCHMARK(BM_SessionCipherOneChain1KiB)->Unit(benchmark::kMicrosecond);

void BM_SessionCipherRatchetEveryMessage1KiB(benchmark::State& state) {
  Conversation c;
  bool aliceSends = true;
  for (auto _ : state) {
    if (aliceSends) {
      c.send(c.alice, "bob", c.bob, "alice");
    } else {
      c.send(c.bob, "alice", c.alice, "bob");
    }
    aliceSends = !aliceSends;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageSize));
}
BENCHMARK(BM_SessionCipherRatchetEveryMessage1KiB)->Unit(benchmark::kMicrosecond);

// What both sides must do for one message at the least: the sender
// encrypts and tags, the receiver checks the tag and decrypts, the tag
// covering the 64 bytes of associated data and the 43-byte header too.
struct RawMessage {
  Bytes encryptionKey = crypto::secureRandomBytes(32);
  Bytes macKey = crypto::secureRandomBytes(32);
  Bytes iv = crypto::secureRandomBytes(16);
  Bytes authData = crypto::secureRandomBytes(64 + 43);
  Bytes plaintext = crypto::secureRandomBytes(kMessageSize);

  void sendAndOpen() const {
    const Bytes cipher = crypto::aes256CbcEncrypt(encryptionKey, iv, plaintext);
    const crypto::Bytes32 tag = crypto::hmacSha256(macKey, {authData, cipher});
    const crypto::Bytes32 check = crypto::hmacSha256(macKey, {authData, cipher});
    benchmark::DoNotOptimize(crypto::constantTimeEqual(tag, check));
    benchmark::DoNotOptimize(crypto::aes256CbcDecrypt(encryptionKey, iv, cipher));
  }
};

void BM_RawCbcHmacOneChain1KiB(benchmark::State& state) {
  const RawMessage raw;
  for (auto _ : state) raw.sendAndOpen();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageSize));
}
BENCHMARK(BM_RawCbcHmacOneChain1KiB)->Unit(benchmark::kMicrosecond);

void BM_RawCbcHmacRatchetStep1KiB(benchmark::State& state) {
  const RawMessage raw;
  const crypto::SecretBytes own = crypto::secureRandomSecret(32);
  const crypto::Bytes32 peer = crypto::x25519PublicKey(crypto::secureRandomSecret(32).view());
  for (auto _ : state) {
    raw.sendAndOpen();
    benchmark::DoNotOptimize(crypto::x25519(own.view(), peer));
    const crypto::SecretBytes fresh = crypto::secureRandomSecret(32);
    benchmark::DoNotOptimize(crypto::x25519PublicKey(fresh.view()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageSize));
}
BENCHMARK(BM_RawCbcHmacRatchetStep1KiB)->Unit(benchmark::kMicrosecond);

// The ratchet functions alone on the same messages, without records,
// stores or the loop: what the key derivations add to the raw work.
void BM_RatchetFunctionsOneChain1KiB(benchmark::State& state) {
  const ProtocolInfo info;
  const crypto::SecretBytes sk = crypto::secureRandomSecret(32);
  const DhKeyPair signedPreKey = DhKeyPair::generate();
  const DhKeyPairSource fresh = [] { return DhKeyPair::generate(); };
  RatchetState alice = ratchetInitAlice(sk, signedPreKey.publicKey(), info, fresh);
  RatchetState bob = ratchetInitBob(sk, signedPreKey);
  const Bytes ad = crypto::secureRandomBytes(64);
  const Bytes plaintext = crypto::secureRandomBytes(kMessageSize);
  benchmark::DoNotOptimize(ratchetDecrypt(bob, ratchetEncrypt(alice, plaintext, ad, info), ad, info, fresh));
  for (auto _ : state) {
    const RatchetMessage message = ratchetEncrypt(alice, plaintext, ad, info);
    benchmark::DoNotOptimize(ratchetDecrypt(bob, message, ad, info, fresh));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageSize));
}
BENCHMARK(BM_RatchetFunctionsOneChain1KiB)->Unit(benchmark::kMicrosecond);

// The Ed25519-to-X25519 map of an identity key, computed afresh, beside
// libsodium's conversion (which also checks the point's subgroup). Reading
// a record remembers the last few results, so a session pays this once per
// peer key and thread, not per message.
void BM_EdPublicToX25519(benchmark::State& state) {
  const crypto::Ed25519KeyPair pair = crypto::Ed25519KeyPair::generate();
  for (auto _ : state) benchmark::DoNotOptimize(edPublicToX25519(pair.publicKey()));
}
BENCHMARK(BM_EdPublicToX25519)->Unit(benchmark::kMicrosecond);

void BM_SodiumEd25519PublicToX25519(benchmark::State& state) {
  const crypto::Ed25519KeyPair pair = crypto::Ed25519KeyPair::generate();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::ed25519PublicToX25519(pair.publicKey()));
}
BENCHMARK(BM_SodiumEd25519PublicToX25519)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm::double_ratchet
