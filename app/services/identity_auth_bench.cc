// Signing a web sign-in challenge beside the bare primitives it is made of,
// in one run, so the ratio shows what the service adds:
//  - IdentityAuthService::signChallenge of an accepted code-mode challenge:
//    the checks again (callback URL, drift, the code), the site seed, the
//    site key pair, the signed text, the signature and its hex;
//  - one bare HKDF-SHA-256 of the same inputs through OpenSSL's KDF (fetched
//    once), then libsodium's Ed25519 key pair of that seed and its detached
//    signature of the same signed text (aim: within 1.3 times).

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <memory>
#include <optional>
#include <string>

#include "app/services/identity_account.h"
#include "app/services/identity_account_manager.h"
#include "app/services/identity_auth_service.h"
#include "app/services/secure_storage_service.h"
#include "platform/async/event_loop.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/logger.h"
#include "platform/value/value.h"

namespace qm::app::identity_services {
namespace {

const char* const kBenchSignInPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const char* const kBenchDomain = "shop.example.com";

struct SignInBench {
  SignInBench() {
    account = loop->runUntilComplete(manager.createIdentityAccount(host::secretText(kBenchSignInPhrase), true));
    const std::int64_t now = loop->wallNow().microsecondsSinceEpoch() / 1000000;
    challenge = AuthChallenge::fromJson(Value::map({
        {"v", 2},
        {"domain", kBenchDomain},
        {"nonce", "abcdefghijklmnopqrstuv"},
        {"ts", now},
        {"mode", "code"},
        {"callback", "https://shop.example.com/auth/callback"},
        {"name", "Example Shop"},
        {"place", "Lisbon"},
    }));
  }
  LogCapture quiet;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  host::InMemorySecureStorage store;
  SecureStorageService storage{store};
  IdentityAccountManager manager{storage};
  IdentityAuthService auth{manager};
  std::shared_ptr<const IdentityAccount> account;
  std::optional<AuthChallenge> challenge;
};

void BM_SignChallenge(benchmark::State& state) {
  SignInBench b;
  const std::optional<std::string> code = std::string("123456");
  for (auto _ : state) {
    AuthAssertion assertion = b.loop->runUntilComplete(b.auth.signChallenge(*b.challenge, code));
    benchmark::DoNotOptimize(assertion.signature.data());
  }
}
BENCHMARK(BM_SignChallenge)->Unit(benchmark::kMicrosecond);

void BM_BareHkdfAndEd25519Signature(benchmark::State& state) {
  SignInBench b;
  const std::string text = b.challenge->signedText(std::string("123456"));
  const std::string info = std::string("site key\n") + kBenchDomain;
  const std::string salt = "VUMB-v2";
  const crypto::SecretBytes& ikm = b.account->seed();
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA256";
  for (auto _ : state) {
    unsigned char seed[32];
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(ctx, seed, sizeof seed, params) != 1) state.SkipWithError("HKDF failed");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, seed);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk);
    benchmark::DoNotOptimize(signature);
    sodium_memzero(sk, sizeof sk);
    sodium_memzero(seed, sizeof seed);
  }
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
}
BENCHMARK(BM_BareHkdfAndEd25519Signature)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm::app::identity_services
