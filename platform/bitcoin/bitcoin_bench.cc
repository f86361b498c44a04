// Transaction costs for a 1,000-input transaction, each beside the crypto
// primitive underneath it, so the overhead of this layer shows as a ratio:
//   parse, serialise      vs  double SHA-256 of the same bytes
//   all FORKID sighashes  vs  1,000 double SHA-256 of a preimage-sized buffer
//   signing every input   vs  1,000 bare ECDSA signatures
// Each primitive is measured twice: through the crypto layer and as the raw
// OpenSSL or libsecp256k1 call, so the floor does not hide a wrapper's cost.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <secp256k1.h>

#include "platform/bitcoin/builder.h"
#include "platform/bitcoin/hashes.h"
#include "platform/bitcoin/templates.h"

namespace qm::bsv {
namespace {

constexpr std::size_t kInputs = 1000;

const PrivateKey& signingKey() {
  static const PrivateKey key =
      PrivateKey::fromHex("c28a9f80738f770d527803a566cf6fc3edf6cea586c4fc4a5223a5ad797e1ac3");
  return key;
}

const TxOutput& spentCoin() {
  static const TxOutput coin{10'000, p2pkhLockingScript(hash160(signingKey().publicKey().compressed()))};
  return coin;
}

TransactionBuilder makeBuilder(std::size_t inputs) {
  TransactionBuilder b;
  for (std::size_t i = 0; i < inputs; ++i) {
    OutPoint o;
    o.txid.fill(static_cast<std::uint8_t>(i));
    o.txid[0] = static_cast<std::uint8_t>(i >> 8);
    o.index = static_cast<std::uint32_t>(i);
    b.spendP2pkh(o, spentCoin(), signingKey());
  }
  b.addOutput(TxOutput{5'000'000, spentCoin().lockingScript});
  b.setChange(spentCoin().lockingScript);
  return b;
}

const Transaction& signedTransaction() {
  static const Transaction tx = makeBuilder(kInputs).buildAndSign();
  return tx;
}

void BM_Parse(benchmark::State& state) {
  const Bytes raw = signedTransaction().serialize();
  for (auto _ : state) benchmark::DoNotOptimize(Transaction::fromBytes(raw));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_Parse);

void BM_Serialize(benchmark::State& state) {
  const Transaction& tx = signedTransaction();
  for (auto _ : state) benchmark::DoNotOptimize(tx.serialize());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tx.serializedSize()));
}
BENCHMARK(BM_Serialize);

void BM_DoubleSha256OfTheTransaction(benchmark::State& state) {
  const Bytes raw = signedTransaction().serialize();
  for (auto _ : state) benchmark::DoNotOptimize(doubleSha256(raw));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_DoubleSha256OfTheTransaction);

// SHA-256 twice straight through OpenSSL, with one reused context (the
// fastest way the library offers for many short inputs).
class RawDoubleSha256 {
 public:
  RawDoubleSha256() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx_(EVP_MD_CTX_new()) {}
  ~RawDoubleSha256() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  RawDoubleSha256(const RawDoubleSha256&) = delete;
  RawDoubleSha256& operator=(const RawDoubleSha256&) = delete;

  void operator()(ByteView data, std::uint8_t* out) {
    std::uint8_t first[32];
    once(data.data(), data.size(), first);
    once(first, sizeof first, out);
  }

 private:
  void once(const std::uint8_t* data, std::size_t size, std::uint8_t* out) {
    EVP_DigestInit_ex2(ctx_, md_, nullptr);
    EVP_DigestUpdate(ctx_, data, size);
    EVP_DigestFinal_ex(ctx_, out, nullptr);
  }
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

void BM_DoubleSha256OfTheTransactionRaw(benchmark::State& state) {
  const Bytes raw = signedTransaction().serialize();
  RawDoubleSha256 hash;
  std::uint8_t digest[32];
  for (auto _ : state) {
    hash(raw, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_DoubleSha256OfTheTransactionRaw);

// Every input's FORKID digest with one cache: linear in the inputs.
void BM_AllForkIdSighashes(benchmark::State& state) {
  const Transaction& tx = signedTransaction();
  for (auto _ : state) {
    SighashCache cache(tx);
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
      benchmark::DoNotOptimize(forkIdSignatureHash(cache, i, spentCoin().lockingScript, spentCoin().satoshis,
                                                   sighash::kAll | sighash::kForkId));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tx.inputs.size()));
}
BENCHMARK(BM_AllForkIdSighashes);

// The hashing floor of the above: one double SHA-256 of a preimage-sized
// buffer per input.
void BM_DoubleSha256PerInput(benchmark::State& state) {
  SighashCache cache(signedTransaction());
  const Bytes preimage = forkIdPreimage(cache, 0, spentCoin().lockingScript, spentCoin().satoshis, 0x41);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kInputs; ++i) benchmark::DoNotOptimize(doubleSha256(preimage));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInputs));
}
BENCHMARK(BM_DoubleSha256PerInput);

void BM_DoubleSha256PerInputRaw(benchmark::State& state) {
  SighashCache cache(signedTransaction());
  const Bytes preimage = forkIdPreimage(cache, 0, spentCoin().lockingScript, spentCoin().satoshis, 0x41);
  RawDoubleSha256 hash;
  std::uint8_t digest[32];
  for (auto _ : state) {
    for (std::size_t i = 0; i < kInputs; ++i) {
      hash(preimage, digest);
      benchmark::DoNotOptimize(digest);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInputs));
}
BENCHMARK(BM_DoubleSha256PerInputRaw);

void BM_BuildAndSignAllInputs(benchmark::State& state) {
  const TransactionBuilder b = makeBuilder(kInputs);
  for (auto _ : state) benchmark::DoNotOptimize(b.buildAndSign());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInputs));
}
BENCHMARK(BM_BuildAndSignAllInputs)->Unit(benchmark::kMillisecond);

void BM_EcdsaSignPerInput(benchmark::State& state) {
  Hash256 digest{};
  for (auto _ : state) {
    for (std::size_t i = 0; i < kInputs; ++i) {
      digest[0] = static_cast<std::uint8_t>(i);
      benchmark::DoNotOptimize(crypto::ecdsaSign(signingKey(), digest));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInputs));
}
BENCHMARK(BM_EcdsaSignPerInput)->Unit(benchmark::kMillisecond);

// libsecp256k1 itself: 1,000 signatures with its default RFC 6979 nonces.
void BM_Secp256k1SignPerInputRaw(benchmark::State& state) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  Hash256 digest{};
  secp256k1_ecdsa_signature sig;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kInputs; ++i) {
      digest[0] = static_cast<std::uint8_t>(i);
      benchmark::DoNotOptimize(
          secp256k1_ecdsa_sign(ctx, &sig, digest.data(), signingKey().bytes().data(), nullptr, nullptr));
    }
  }
  secp256k1_context_destroy(ctx);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInputs));
}
BENCHMARK(BM_Secp256k1SignPerInputRaw)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::bsv
