// The sealing of a report and the opening of a notice, each of a 4 KiB
// document, beside the bare primitives they are made of, in the same run:
// one X25519, one HKDF-SHA-256, one AES-256-GCM of the same bytes and one
// Ed25519 signature (sealing) or verification (opening). The ratio of each
// pair shows what the format adds (aim: within 1.3 times).

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <memory>
#include <string>

#include "app/services/identity_account.h"
#include "app/services/trust_safety_format.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/cipher.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "testing/fake_trust_safety.h"

namespace qm::app {
namespace {

struct Setup {
  Setup() : loop(EventLoop::createVirtual()) {
    account.emplace(loop->runUntilComplete(IdentityAccount::fromPhrase(crypto::SecretBytes(
        crypto::textBytes("legal winner thank year wave sausage worth useful legal winner thank yellow")))));
    reporter = *loop->runUntilComplete(reporterOf(&*account));
    report.reportId = crypto::uuidV4();
    report.kind = "message";
    report.reason = "spam";
    report.reporterPeerId = reporter.peerId();
    report.reporterSealKey = "c2VhbA==";
    report.targetPeerId = ts.peerId();
    report.contentId = "tx-1";
    report.contentText = std::string(3600, 'c');
    report.app = ReportApp{"1.0.0", "1", "linux", "mainnet"};
    report.createdAt = DateTime::utc(2026, 12, 1);
    documentSize = report.toJson().size();
    sealKey.assign(ts.sealPublicKey().begin(), ts.sealPublicKey().end());
    Notice n;
    n.noticeId = "n-1";
    n.type = "ack";
    n.recipientPeerId = reporter.peerId();
    n.title = "Thanks";
    n.body = std::string(documentSize - 200, 'b');
    n.createdAt = DateTime::utc(2026, 12, 2);
    noticeText = n.toJson();
    const auto pair = sealKeyPairOf(*account);
    const crypto::Bytes32 own = pair.publicKey().bytes();
    noticeFrame = ts.sealNotice(noticeText, crypto::Bytes(own.begin(), own.end()));
    sealPair.emplace(pair);
  }
  std::unique_ptr<EventLoop> loop;
  std::optional<IdentityAccount> account;
  Reporter reporter;
  Report report;
  std::size_t documentSize = 0;
  crypto::Bytes sealKey;
  qm::testing::FakeTrustSafety ts;
  std::string noticeText;
  crypto::Bytes noticeFrame;
  std::optional<double_ratchet::DhKeyPair> sealPair;
};

// Kept for the whole process: its loop and keys outlive every benchmark.
Setup& setup() {
  static Setup* s = new Setup;
  return *s;
}

void BM_SealReport(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    crypto::Bytes frame = s.loop->runUntilComplete(sealReport(s.report, {}, s.reporter.signer, s.sealKey));
    benchmark::DoNotOptimize(frame);
  }
  state.counters["document"] = static_cast<double>(s.documentSize);
}

void BM_SealPrimitives(benchmark::State& state) {
  Setup& s = setup();
  const crypto::Bytes plaintext(s.documentSize + 180, 'p');
  std::uint8_t secret[32], shared[32];
  randombytes_buf(secret, 32);
  const crypto::Bytes salt(64, 1);
  const crypto::Bytes nonce(12, 2);
  unsigned char sk[64], pk[32];
  crypto_sign_seed_keypair(pk, sk, s.account->seed().data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_scalarmult(shared, secret, s.sealKey.data()));
    const crypto::SecretBytes key =
        crypto::hkdfSha256(crypto::ByteView(shared, 32), salt, crypto::textBytes("info"), 32);
    crypto::Bytes sealed = crypto::aes256GcmEncrypt(key.view(), nonce, plaintext);
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, plaintext.data(), s.documentSize + 23, sk);
    benchmark::DoNotOptimize(sealed);
    benchmark::DoNotOptimize(sig);
  }
}

// The same with the fresh key pair every frame needs (a second X25519, of
// the base point), to show what is left beside the primitives the frame is
// really made of.
void BM_SealPrimitivesWithFreshKey(benchmark::State& state) {
  Setup& s = setup();
  const crypto::Bytes plaintext(s.documentSize + 180, 'p');
  std::uint8_t secret[32], ephemeral[32], shared[32];
  const crypto::Bytes salt(64, 1);
  const crypto::Bytes nonce(12, 2);
  unsigned char sk[64], pk[32];
  crypto_sign_seed_keypair(pk, sk, s.account->seed().data());
  for (auto _ : state) {
    randombytes_buf(secret, 32);
    benchmark::DoNotOptimize(crypto_scalarmult_base(ephemeral, secret));
    benchmark::DoNotOptimize(crypto_scalarmult(shared, secret, s.sealKey.data()));
    const crypto::SecretBytes key =
        crypto::hkdfSha256(crypto::ByteView(shared, 32), salt, crypto::textBytes("info"), 32);
    crypto::Bytes sealed = crypto::aes256GcmEncrypt(key.view(), nonce, plaintext);
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, plaintext.data(), s.documentSize + 23, sk);
    benchmark::DoNotOptimize(sealed);
    benchmark::DoNotOptimize(sig);
  }
}

void BM_OpenNotice(benchmark::State& state) {
  Setup& s = setup();
  const std::string own = s.reporter.peerId();
  for (auto _ : state) {
    Notice n = openNoticeNow(s.noticeFrame, own, *s.sealPair, s.ts.peerId());
    benchmark::DoNotOptimize(n);
  }
  state.counters["frame"] = static_cast<double>(s.noticeFrame.size());
}

void BM_OpenPrimitives(benchmark::State& state) {
  Setup& s = setup();
  std::uint8_t secret[32], peer[32], shared[32];
  randombytes_buf(secret, 32);
  crypto_scalarmult_base(peer, secret);
  const crypto::Bytes salt(64, 1);
  const crypto::Bytes nonce(12, 2);
  const crypto::Bytes plaintext(s.noticeFrame.size() - 73, 'p');
  const crypto::SecretBytes fixedKey(crypto::ByteView(salt.data(), 32));
  const crypto::Bytes sealed = crypto::aes256GcmEncrypt(fixedKey.view(), nonce, plaintext);
  unsigned char sk[64], pk[32], sig[64];
  crypto_sign_seed_keypair(pk, sk, s.account->seed().data());
  const std::size_t signedSize = s.noticeText.size() + 23;
  crypto_sign_detached(sig, nullptr, plaintext.data(), signedSize, sk);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_scalarmult(shared, secret, peer));
    const crypto::SecretBytes key =
        crypto::hkdfSha256(crypto::ByteView(shared, 32), salt, crypto::textBytes("info"), 32);
    benchmark::DoNotOptimize(key);
    crypto::Bytes opened = crypto::aes256GcmDecrypt(fixedKey.view(), nonce, sealed);
    benchmark::DoNotOptimize(crypto_sign_verify_detached(sig, opened.data(), signedSize, pk));
  }
}

BENCHMARK(BM_SealReport)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SealPrimitives)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SealPrimitivesWithFreshKey)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenNotice)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenPrimitives)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace qm::app
