// The wallet's key derivations, each beside the raw libsecp256k1 operations
// underneath, so the cost of the layers above the library shows as a ratio.

#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>

#include <cstring>

#include "platform/crypto/ec_keys.h"
#include "platform/crypto/hash.h"
#include "wallet/model/bip32.h"
#include "wallet/model/type42_keys.h"

namespace qm::wallet {
namespace {

const bsv::ExtendedPrivateKey& account() {
  static const bsv::ExtendedPrivateKey key =
      Bip32::masterFromSeed("000102030405060708090a0b0c0d0e0f", bsv::Network::mainnet).derivePath("m/44'/236'/0'");
  return key;
}

const crypto::PrivateKey kSender = crypto::PrivateKey::fromHex(
    "583755110a8c059de5cd81b8a04e1be884c46083ade3f779c1e022f6f89da94c");
const crypto::PublicKey kRecipient = crypto::PrivateKey::fromHex(
    "6a1751169c111b4667a6539ee1be6b7cd9f6e9c8fe011a5f2fe31e03a15e0ede").publicKey();

void BM_Bip32PrivateChild(benchmark::State& state) {
  std::int64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Bip32::derivePrivateChild(account(), i++ & 0x7FFFFFFF));
}
BENCHMARK(BM_Bip32PrivateChild);

// The one library call of a child private key: the tweak addition.
void BM_Bip32PrivateChildRawTweakAdd(benchmark::State& state) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  const crypto::Bytes32 tweak = crypto::sha256(crypto::textBytes("tweak"));
  unsigned char key[32];
  std::memcpy(key, account().privateKey().bytes().data(), 32);
  for (auto _ : state) {
    unsigned char child[32];
    std::memcpy(child, key, 32);
    benchmark::DoNotOptimize(secp256k1_ec_seckey_tweak_add(ctx, child, tweak.data()));
  }
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_Bip32PrivateChildRawTweakAdd);

// A non-hardened child also needs the parent's public key (K = k*G) for the
// HMAC data and the fingerprint: the library calls of the whole step.
void BM_Bip32PrivateChildRawCalls(benchmark::State& state) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  const crypto::Bytes32 tweak = crypto::sha256(crypto::textBytes("tweak"));
  unsigned char key[32];
  std::memcpy(key, account().privateKey().bytes().data(), 32);
  for (auto _ : state) {
    secp256k1_pubkey pub;
    unsigned char compressed[33];
    size_t length = sizeof compressed;
    benchmark::DoNotOptimize(secp256k1_ec_pubkey_create(ctx, &pub, key));
    secp256k1_ec_pubkey_serialize(ctx, compressed, &length, &pub, SECP256K1_EC_COMPRESSED);
    unsigned char child[32];
    std::memcpy(child, key, 32);
    benchmark::DoNotOptimize(secp256k1_ec_seckey_tweak_add(ctx, child, tweak.data()));
  }
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_Bip32PrivateChildRawCalls);

void BM_Type42ChildPublic(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Type42::deriveChildPublic(kRecipient, kSender, "2-3241645161d8-a b"));
}
BENCHMARK(BM_Type42ChildPublic);

int copyPoint(unsigned char* out, const unsigned char* x, const unsigned char* y, void*) {
  out[0] = static_cast<unsigned char>(0x02 | (y[31] & 1));
  std::memcpy(out + 1, x, 32);
  return 1;
}

// The library calls of a Type-42 child public key: an ECDH and a point
// addition (the tweak times G added to the recipient's key).
void BM_Type42ChildPublicRawEcdhAndPointAdd(benchmark::State& state) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_pubkey recipient;
  std::memcpy(recipient.data, kRecipient.raw().data(), 64);
  unsigned char key[32];
  std::memcpy(key, kSender.bytes().data(), 32);
  const crypto::Bytes32 tweak = crypto::sha256(crypto::textBytes("tweak"));
  for (auto _ : state) {
    unsigned char shared[33];
    benchmark::DoNotOptimize(secp256k1_ecdh(ctx, shared, &recipient, key, copyPoint, nullptr));
    secp256k1_pubkey child = recipient;
    benchmark::DoNotOptimize(secp256k1_ec_pubkey_tweak_add(ctx, &child, tweak.data()));
  }
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_Type42ChildPublicRawEcdhAndPointAdd);

}  // namespace
}  // namespace qm::wallet
