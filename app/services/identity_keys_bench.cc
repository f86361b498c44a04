// The identity key derivation beside the bare library calls it is made of,
// so each ratio shows what the application adds:
//  - CryptoUtils::toPbkdf2Seed (NFKD, the salt, the future) beside one bare
//    OpenSSL PKCS5_PBKDF2_HMAC of the same phrase, salt "mnemonic", 10,000
//    iterations, 32 bytes (aim: within 1.1 times);
//  - IdentityAccountManager::loadAllIdentities over 20 identities in the
//    in-memory store (listing, reads, JSON, the BIP-39 check, derivation,
//    the active identity) beside 20 bare derivations of the same phrases:
//    the BIP-39 check, OpenSSL's PBKDF2 and libsodium's Ed25519 key pair
//    from the seed (aim: within 1.2 times).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <memory>
#include <string>
#include <vector>

#include "app/services/crypto_utils.h"
#include "app/services/identity_account.h"
#include "app/services/identity_account_manager.h"
#include "app/services/secure_storage_service.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/mnemonic.h"
#include "platform/crypto/bytes.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/logger.h"

namespace qm::app {
namespace {

constexpr int kBenchIdentities = 20;
const char* const kBenchPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// Phrase i of the stored identities: the 16 entropy bytes all i + 1.
std::vector<std::string> benchPhrases() {
  std::vector<std::string> phrases;
  for (int i = 0; i < kBenchIdentities; ++i) {
    const crypto::Bytes entropy(16, static_cast<std::uint8_t>(i + 1));
    phrases.push_back(bsv::bip39::entropyToMnemonic(entropy));
  }
  return phrases;
}

void bareSeed(const std::string& phrase, unsigned char (&seed)[32]) {
  static const char kSalt[] = "mnemonic";
  PKCS5_PBKDF2_HMAC(phrase.data(), static_cast<int>(phrase.size()), reinterpret_cast<const unsigned char*>(kSalt),
                    sizeof kSalt - 1, static_cast<int>(CryptoUtils::kSeedIterations), EVP_sha256(), sizeof seed, seed);
}

void BM_ToPbkdf2Seed(benchmark::State& state) {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  for (auto _ : state) benchmark::DoNotOptimize(loop->runUntilComplete(CryptoUtils::toPbkdf2Seed(kBenchPhrase)));
}
BENCHMARK(BM_ToPbkdf2Seed)->Unit(benchmark::kMillisecond);

void BM_ToPbkdf2SeedBareOpenSsl(benchmark::State& state) {
  const std::string phrase = kBenchPhrase;
  unsigned char seed[32];
  for (auto _ : state) {
    bareSeed(phrase, seed);
    benchmark::DoNotOptimize(seed);
  }
}
BENCHMARK(BM_ToPbkdf2SeedBareOpenSsl)->Unit(benchmark::kMillisecond);

void BM_LoadAllIdentities20(benchmark::State& state) {
  // The manager's log lines are formatted as in the program and dropped.
  ScopedLogSink quiet(LogSink{logformat::ui, [](const std::string&) {}});
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  host::InMemorySecureStorage store;
  SecureStorageService service(store);
  for (const std::string& phrase : benchPhrases()) {
    const IdentityAccount account = loop->runUntilComplete(IdentityAccount::fromPhrase(host::secretText(phrase)));
    loop->runUntilComplete(service.saveIdentity(account.publicKey(), account.toJSON()));
  }
  IdentityAccountManager manager(service);
  for (auto _ : state) {
    const auto loaded = loop->runUntilComplete(manager.loadAllIdentities());
    if (loaded.size() != kBenchIdentities) state.SkipWithError("not every identity loaded");
  }
}
BENCHMARK(BM_LoadAllIdentities20)->Unit(benchmark::kMillisecond);

void BM_LoadAllIdentities20BareDerivations(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium unavailable");
  const std::vector<std::string> phrases = benchPhrases();
  unsigned char seed[32];
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  for (auto _ : state) {
    for (const std::string& phrase : phrases) {
      benchmark::DoNotOptimize(bsv::bip39::isValidMnemonic(phrase));
      bareSeed(phrase, seed);
      crypto_sign_seed_keypair(publicKey, secretKey, seed);
      benchmark::DoNotOptimize(publicKey);
    }
  }
}
BENCHMARK(BM_LoadAllIdentities20BareDerivations)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::app
