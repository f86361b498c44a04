// Payment sessions sealing and opening 1 KiB payment messages between two
// identities, beside the bare session cipher doing the same work, measured
// in one run. Each message is a new session: the payer reads and checks the
// payee's bundle, claims and checks a one-time key, starts a session and
// encrypts; the payee opens the pre-key message. The relay answers at once
// from memory and both keychains are in memory, so the difference is the
// layer's own work: the keychain entries read and rewritten on every store
// operation (parsed, or edited as text where they are plain), the bundle
// and item checks, and the holding check.
// One-time keys are stocked 50 at a time outside the timing, as the claim
// mailbox is; 20 rounds give the 1,000 messages.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/services/peer_sessions/memory_relay_for_test.h"
#include "app/services/peer_sessions/one_time_key_item.h"
#include "app/services/peer_sessions/payment_sessions.h"
#include "app/services/secure_storage_service.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/random.h"
#include "platform/host/in_memory_secure_storage.h"
#include "relay/double_ratchet/memory_stores_for_test.h"
#include "relay/double_ratchet/session_cipher.h"

namespace qm::app::peer_sessions {
namespace {

namespace dr = double_ratchet;

constexpr std::size_t kMessageSize = 1024;
constexpr int kRoundSize = 50;
constexpr int kRounds = 20;

Future<void> acceptMessage(crypto::Bytes) { co_return; }

struct BenchParty {
  BenchParty(EventLoop& loop, const std::shared_ptr<test::MemoryRelay>& relay) {
    sessions = loop.runUntilComplete(PeerSessions::open(crypto::secureRandomSecret(32), secrets));
    peerId = sessions->peerId();
    guard = std::make_shared<AppGuard>(peerId, relay->peers(), relay->own(peerId), PeerSessionFolders("test"));
    payments = std::make_shared<PaymentSessions>(sessions, relay->peers(), guard);
  }
  host::InMemorySecureStorage store;
  SecureStorageService keychain{store};
  std::shared_ptr<KeychainSecrets> secrets = std::make_shared<KeychainSecrets>(keychain);
  std::shared_ptr<PeerSessions> sessions;
  std::string peerId;
  std::shared_ptr<AppGuard> guard;
  std::shared_ptr<PaymentSessions> payments;
};

void BM_PaymentSessionsSealOpen1KiB(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  auto relay = std::make_shared<test::MemoryRelay>();
  BenchParty payer(*loop, relay);
  BenchParty payee(*loop, relay);
  // The payee's bundle mailbox with its bundle; both hold their identity.
  const dr::SignedPreKey signedPreKey =
      loop->runUntilComplete(payee.sessions->preKeyStore()->rotateSignedPreKey(payee.sessions->identityKeyPair()));
  relay->mailboxes[{payee.peerId, "signal/v2/bundle"}] = test::MemoryRelay::Mailbox{
      "public", 5, {MailboxMessage{dr::PreKeyBundle::of(payee.sessions->identityKeyPair().identityKey(), signedPreKey).encode(),
                                   payee.peerId, 1}}};
  relay->mailboxes[{payee.peerId, "signal/v2/one-time-keys"}] = test::MemoryRelay::Mailbox{"claim", std::nullopt, {}};
  loop->runUntilComplete(payer.guard->check());
  loop->runUntilComplete(payee.guard->check());
  const crypto::Bytes message = crypto::secureRandomBytes(kMessageSize);
  for (auto _ : state) {
    state.PauseTiming();
    auto keys = loop->runUntilComplete(payee.sessions->preKeyStore()->addOneTimePreKeys(kRoundSize));
    auto& claimBox = relay->find(payee.peerId, "signal/v2/one-time-keys")->messages;
    for (const auto& key : keys) {
      const OneTimeKeyItem item = loop->runUntilComplete(OneTimeKeyItem::sign(payee.sessions->identityKeyPair(), key));
      claimBox.push_back(MailboxMessage{item.encode(), payee.peerId, std::nullopt});
    }
    relay->requests.clear();
    state.ResumeTiming();
    for (int i = 0; i < kRoundSize; ++i) {
      const crypto::Bytes sealed = loop->runUntilComplete(payer.payments->seal(payee.peerId, message));
      benchmark::DoNotOptimize(loop->runUntilComplete(payee.payments->open(payer.peerId, sealed, acceptMessage)));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRoundSize));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRoundSize * kMessageSize));
}
BENCHMARK(BM_PaymentSessionsSealOpen1KiB)->Iterations(kRounds)->Unit(benchmark::kMillisecond);

// The bare cipher over in-memory stores: the payee's bundle with a fresh
// one-time pre-key processed, one encryption and one decryption per message.
struct CipherSide {
  explicit CipherSide(std::string id)
      : peerId(std::move(id)),
        identity(dr::IdentityKeyPair::fromSeed(crypto::secureRandomBytes(32))),
        identities(std::make_shared<dr::test::MemoryIdentityStore>(identity, nullptr)),
        preKeys(std::make_shared<dr::test::MemoryPreKeyStore>(nullptr)),
        sessions(std::make_shared<dr::test::MemorySessionStore>(nullptr)),
        cipher(identities, preKeys, sessions) {}
  std::string peerId;
  dr::IdentityKeyPair identity;
  std::shared_ptr<dr::test::MemoryIdentityStore> identities;
  std::shared_ptr<dr::test::MemoryPreKeyStore> preKeys;
  std::shared_ptr<dr::test::MemorySessionStore> sessions;
  dr::SessionCipher cipher;
};

void BM_RawSessionCipherPreKeyMessages1KiB(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  CipherSide payer("payer");
  CipherSide payee("payee");
  const dr::SignedPreKey signedPreKey = dr::SignedPreKey::generate(payee.identity, 1, DateTime());
  payee.preKeys->signedPreKeys.emplace(1, signedPreKey);
  const dr::PreKeyBundle bundle = dr::PreKeyBundle::of(payee.identity.identityKey(), signedPreKey);
  const crypto::Bytes message = crypto::secureRandomBytes(kMessageSize);
  std::uint32_t nextOneTimeId = 1;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<dr::OneTimePreKey> keys = dr::OneTimePreKey::generateMany(nextOneTimeId, kRoundSize);
    nextOneTimeId += kRoundSize;
    for (const auto& key : keys) payee.preKeys->oneTimePreKeys.emplace(key.id(), key);
    state.ResumeTiming();
    for (const auto& key : keys) {
      const dr::PreKeyBundle withOneTime(bundle.identityKey(), bundle.signedPreKeyId(), bundle.signedPreKey(),
                                         bundle.signedPreKeySignature(), key.id(), key.keyPair().publicKey());
      loop->runUntilComplete(payer.cipher.processBundle(payee.peerId, withOneTime));
      const crypto::Bytes sealed = loop->runUntilComplete(payer.cipher.encrypt(payee.peerId, message));
      benchmark::DoNotOptimize(loop->runUntilComplete(payee.cipher.decrypt(payer.peerId, sealed, acceptMessage)));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRoundSize));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRoundSize * kMessageSize));
}
BENCHMARK(BM_RawSessionCipherPreKeyMessages1KiB)->Iterations(kRounds)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::app::peer_sessions
