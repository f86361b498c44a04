// Each wrapper beside the raw library call it wraps, to show the wrapping cost.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <secp256k1.h>

#include <cstring>

#include "platform/crypto/cipher.h"
#include "platform/crypto/ec_keys.h"
#include "platform/crypto/ecdsa.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"

namespace qm::crypto {
namespace {

const Bytes32 kDigest = sha256(textBytes("benchmark message"));

void BM_EcdsaSign(benchmark::State& state) {
  const PrivateKey key = PrivateKey::generate();
  for (auto _ : state) benchmark::DoNotOptimize(ecdsaSign(key, kDigest));
}
BENCHMARK(BM_EcdsaSign);

void BM_EcdsaSignRaw(benchmark::State& state) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  const PrivateKey key = PrivateKey::generate();
  secp256k1_ecdsa_signature sig;
  for (auto _ : state) {
    benchmark::DoNotOptimize(secp256k1_ecdsa_sign(ctx, &sig, kDigest.data(), key.bytes().data(), nullptr, nullptr));
  }
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_EcdsaSignRaw);

void BM_EcdsaVerify(benchmark::State& state) {
  const PrivateKey key = PrivateKey::generate();
  const PublicKey pub = key.publicKey();
  const EcdsaSignature sig = ecdsaSign(key, kDigest);
  for (auto _ : state) benchmark::DoNotOptimize(ecdsaVerify(pub, kDigest, sig));
}
BENCHMARK(BM_EcdsaVerify);

// Verification as the script interpreter does it: DER and a 33-byte key parsed each time.
void BM_EcdsaVerifyFromBytes(benchmark::State& state) {
  const PrivateKey key = PrivateKey::generate();
  const Bytes33 pubBytes = key.publicKey().compressed();
  const Bytes der = ecdsaSign(key, kDigest).toDer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ecdsaVerify(PublicKey::fromBytes(pubBytes), kDigest, EcdsaSignature::fromDer(der)));
  }
}
BENCHMARK(BM_EcdsaVerifyFromBytes);

void BM_EcdsaVerifyRaw(benchmark::State& state) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  const PrivateKey key = PrivateKey::generate();
  secp256k1_pubkey pub;
  std::memcpy(pub.data, key.publicKey().raw().data(), 64);
  secp256k1_ecdsa_signature sig;
  const Bytes64 compact = ecdsaSign(key, kDigest).toCompact();
  secp256k1_ecdsa_signature_parse_compact(ctx, &sig, compact.data());
  for (auto _ : state) benchmark::DoNotOptimize(secp256k1_ecdsa_verify(ctx, &sig, kDigest.data(), &pub));
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_EcdsaVerifyRaw);

void BM_Sha256dHeader(benchmark::State& state) {
  const Bytes header = secureRandomBytes(80);
  for (auto _ : state) benchmark::DoNotOptimize(sha256d(header));
}
BENCHMARK(BM_Sha256dHeader);

void BM_Sha256dHeaderRaw(benchmark::State& state) {
  const Bytes header = secureRandomBytes(80);
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  uint8_t first[32], second[32];
  for (auto _ : state) {
    EVP_Digest(header.data(), header.size(), first, nullptr, md, nullptr);
    EVP_Digest(first, 32, second, nullptr, md, nullptr);
    benchmark::DoNotOptimize(second);
  }
  EVP_MD_free(md);
}
BENCHMARK(BM_Sha256dHeaderRaw);

void BM_AesGcmSeal1K(benchmark::State& state) {
  const Bytes key = secureRandomBytes(32), iv = secureRandomBytes(32), plain = secureRandomBytes(1024);
  for (auto _ : state) benchmark::DoNotOptimize(aes256GcmEncrypt(key, iv, plain));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_AesGcmSeal1K);

void BM_AesGcmOpen1K(benchmark::State& state) {
  const Bytes key = secureRandomBytes(32), iv = secureRandomBytes(32), plain = secureRandomBytes(1024);
  const Bytes sealed = aes256GcmEncrypt(key, iv, plain);
  for (auto _ : state) benchmark::DoNotOptimize(aes256GcmDecrypt(key, iv, sealed));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_AesGcmOpen1K);

void BM_AesGcmSeal1KRaw(benchmark::State& state) {
  const Bytes key = secureRandomBytes(32), iv = secureRandomBytes(32), plain = secureRandomBytes(1024);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(1024 + 16);
  for (auto _ : state) {
    int len = 0;
    EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 32, nullptr);
    EVP_EncryptInit_ex2(ctx, nullptr, key.data(), iv.data(), nullptr);
    EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), 1024);
    EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 1024);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_AesGcmSeal1KRaw);

}  // namespace
}  // namespace qm::crypto
