// The check of a fetched anchor document beside the work it cannot avoid,
// measured in one run so the ratio is what the check adds: the JSON parse
// of the same bytes, the decoding of the peer id (with the Ed25519 key it
// carries) and one bare libsodium Ed25519 verification of the same signed
// text (aim: within 1.3 times).

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>

#include "app/models/payment_anchor_record.h"
#include "app/services/payment_anchor_registry.h"
#include "app/services/payment_anchor_verifier.h"
#include "platform/crypto/bytes.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/json.h"

namespace qm::app {
namespace {

constexpr std::int64_t kNowMs = 1'790'000'000'000;
const std::string kPath = "wallet/payment-anchor/mainnet";

struct BenchDocument {
  crypto::Bytes bytes;
  std::string peerId;
  crypto::Bytes publicKey;
  crypto::Bytes signedText;
  crypto::Bytes signature;
};

const BenchDocument& benchDocument() {
  static const BenchDocument doc = [] {
    if (sodium_init() < 0) std::abort();
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (std::size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i + 1);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, seed);
    BenchDocument d;
    d.publicKey.assign(pk, pk + sizeof pk);
    d.peerId = p2p::PeerId::fromEd25519PublicKey(d.publicKey).toText();
    PaymentAnchorRecord r;
    r.peerId = d.peerId;
    r.identityPublicKey = crypto::toHex(d.publicKey);
    r.anchorPublicKey = "02" + std::string(64, 'a');
    r.epoch = 0;
    r.anchorContextHex = PaymentAnchorRegistry::anchorContextHex(r.identityPublicKey, 0, "main");
    r.networkType = "main";
    r.path = kPath;
    r.timestamp = kNowMs;
    r.expiresAt = kNowMs + 7'776'000'000;
    r.version = PaymentAnchorRecord::kVersion;
    d.signedText = crypto::fromHex(r.signaturePayloadHex());
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, d.signedText.data(), d.signedText.size(), sk);
    d.signature.assign(sig, sig + sizeof sig);
    r.signature = crypto::toHex(d.signature);
    d.bytes = r.toBytes();
    return d;
  }();
  return doc;
}

void BM_VerifyAnchorDocument(benchmark::State& state) {
  const BenchDocument& d = benchDocument();
  for (auto _ : state) {
    const auto reason = PaymentAnchorVerifier::verifyBytesNow(d.bytes, "main", d.peerId, kPath, kNowMs);
    if (reason) state.SkipWithError(reason->c_str());
    benchmark::DoNotOptimize(reason);
  }
}
BENCHMARK(BM_VerifyAnchorDocument)->Unit(benchmark::kMicrosecond);

void BM_VerifyAnchorDocumentBareWork(benchmark::State& state) {
  const BenchDocument& d = benchDocument();
  const std::string_view text(reinterpret_cast<const char*>(d.bytes.data()), d.bytes.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(jsonDecode(text));
    benchmark::DoNotOptimize(p2p::PeerId::fromText(d.peerId).ed25519PublicKey());
    const int bad = crypto_sign_verify_detached(d.signature.data(), d.signedText.data(), d.signedText.size(),
                                                d.publicKey.data());
    if (bad != 0) state.SkipWithError("signature does not verify");
  }
}
BENCHMARK(BM_VerifyAnchorDocumentBareWork)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm::app
