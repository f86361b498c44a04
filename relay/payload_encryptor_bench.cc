#include <benchmark/benchmark.h>

#include <vector>

#include "platform/crypto/curve25519.h"
#include "platform/p2p/key_pair.h"
#include "relay/payload_encryptor.h"

namespace qm::relay {
namespace {

struct SealedSet {
  std::vector<crypto::Bytes> data;       // "BWE2", nonce, authenticator, ciphertext
  std::vector<PayloadBinding> bindings;
  std::vector<p2p::PeerId> senders;
  std::vector<crypto::Bytes32> senderKeys;  // already converted to X25519
  crypto::SecretBytes recipientSecret;
};

// 1,000 bound payloads of 1 KiB, each from one of 10 senders.
SealedSet sealedSet() {
  SealedSet set;
  const crypto::Bytes recipientSeed(32, 0x77);
  set.recipientSecret = ed25519SeedToX25519(recipientSeed);
  const p2p::PeerId recipient = p2p::KeyPair::fromSeed(recipientSeed).peerId();
  const crypto::Bytes32 recipientPublic = peerIdToX25519PublicKey(recipient);
  for (int i = 0; i < 1000; ++i) {
    const crypto::Bytes seed(32, static_cast<std::uint8_t>(1 + i % 10));
    const p2p::PeerId sender = p2p::KeyPair::fromSeed(seed).peerId();
    PayloadBinding binding{recipient.toText(), "inbox", "message-" + std::to_string(i)};
    crypto::Bytes plaintext;
    for (const std::string* f : {&binding.recipient, &binding.folder, &binding.messageId}) {
      plaintext.push_back(static_cast<std::uint8_t>(f->size() >> 8));
      plaintext.push_back(static_cast<std::uint8_t>(f->size()));
      plaintext.insert(plaintext.end(), f->begin(), f->end());
    }
    plaintext.resize(plaintext.size() + 1024, static_cast<std::uint8_t>(i));
    crypto::Bytes nonce(24, static_cast<std::uint8_t>(i));
    const crypto::Bytes sealed = crypto::naclBoxSeal(plaintext, nonce, crypto::ByteView(recipientPublic.data(), 32),
                                                     ed25519SeedToX25519(seed));
    crypto::Bytes data = {0x42, 0x57, 0x45, 0x32};
    data.insert(data.end(), nonce.begin(), nonce.end());
    data.insert(data.end(), sealed.begin(), sealed.end());
    set.data.push_back(std::move(data));
    set.bindings.push_back(std::move(binding));
    set.senders.push_back(sender);
    set.senderKeys.push_back(peerIdToX25519PublicKey(sender));
  }
  return set;
}

void BM_PayloadEncryptorOpen1000(benchmark::State& state) {
  const SealedSet set = sealedSet();
  const PayloadEncryptor encryptor(set.recipientSecret);
  for (auto _ : state) {
    for (std::size_t i = 0; i < set.data.size(); ++i) {
      benchmark::DoNotOptimize(encryptor.decryptBound(set.data[i], set.bindings[i], set.senders[i]));
    }
  }
}
BENCHMARK(BM_PayloadEncryptorOpen1000)->Unit(benchmark::kMillisecond);

// The box alone, keys already converted.
void BM_NaclBoxOpen1000(benchmark::State& state) {
  const SealedSet set = sealedSet();
  for (auto _ : state) {
    for (std::size_t i = 0; i < set.data.size(); ++i) {
      const crypto::ByteView data(set.data[i]);
      benchmark::DoNotOptimize(crypto::naclBoxOpen(data.subspan(28), data.subspan(4, 24),
                                                   crypto::ByteView(set.senderKeys[i].data(), 32), set.recipientSecret));
    }
  }
}
BENCHMARK(BM_NaclBoxOpen1000)->Unit(benchmark::kMillisecond);

// The box with each sender's shared key agreed once, as the encryptor keeps
// it: what is left beside opening is the binding's check.
void BM_NaclBoxPrecomputedOpen1000(benchmark::State& state) {
  const SealedSet set = sealedSet();
  std::vector<crypto::NaclBox> boxes;
  for (const crypto::Bytes32& key : set.senderKeys) boxes.emplace_back(crypto::ByteView(key.data(), 32), set.recipientSecret);
  for (auto _ : state) {
    for (std::size_t i = 0; i < set.data.size(); ++i) {
      const crypto::ByteView data(set.data[i]);
      benchmark::DoNotOptimize(boxes[i].open(data.subspan(28), data.subspan(4, 24)));
    }
  }
}
BENCHMARK(BM_NaclBoxPrecomputedOpen1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::relay
