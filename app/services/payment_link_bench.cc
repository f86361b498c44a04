// Payment links and scanned codes beside the bare primitives they wrap, so
// each ratio shows what the application adds:
//  - PaymentLink::parse of a signed web link with its signature check,
//    beside one bare Ed25519 verification of the same signed text (aim:
//    within 1.3 times);
//  - ScannedCode::classify over 10,000 mixed texts (links, addresses,
//    payment keys, sign-in codes, other text), beside the same texts through
//    the bare readers: the URL reader for every text holding "://" and the
//    Base58Check decoder for every other one (aim: within 2 times).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/services/identity_account.h"
#include "app/services/payment_link.h"
#include "app/services/scanned_code.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/random.h"
#include "platform/net/url.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/base64.h"

namespace qm::app {
namespace {

// Pairs the link text that the parse benchmark reads with the raw key, signature bytes and signed
// text that the bare one needs, so both check the same signature over the same message.
struct SignedLinkFixture {
  std::string text;
  crypto::Bytes32 publicKey{};
  crypto::Bytes signature;
  std::string signedText;
};

// The function-local static builds the fixture on the first call and keeps it until the program
// ends. Both benchmarks fetch it before their timing loop, so deriving the identity and signing
// never count in a measurement.
const SignedLinkFixture& signedLink() {
  static const SignedLinkFixture fixture = [] {
    auto loop = EventLoop::createVirtual();
    const auto account = loop->runUntilComplete(IdentityAccount::fromPhrase(crypto::SecretBytes(
        crypto::textBytes("legal winner thank year wave sausage worth useful legal winner thank yellow"))));
    // The peer id has to come from this account's own key: `signedBy` returns an unsigned copy for
    // any other identity, and the dereference of `signature()` below relies on a signature being
    // there.
    const std::string peer = p2p::PeerId::fromEd25519PublicKey(account.keyPair().publicKey()).toText();
    const PaymentLink link({.network = "main", .peerId = peer, .amountSats = 125000, .memo = "Two teas, one cake",
                            .walletId = "shop-1", .walletLabel = "Till", .requestRef = "ABCD2345",
                            .domain = "shop.example"});
    const PaymentLink signedCopy = loop->runUntilComplete(link.signedBy(account));
    SignedLinkFixture f;
    f.text = signedCopy.format();
    f.publicKey = account.keyPair().publicKey();
    // 86 base64url characters carry 516 bits, enough for the 512 bits of a 64-byte Ed25519
    // signature without padding.
    f.signature = base64UrlDecode(*signedCopy.signature());
    f.signedText = signedCopy.signedText();
    return f;
  }();
  return fixture;
}

void BM_PaymentLinkParseAndVerify(benchmark::State& state) {
  const auto& f = signedLink();
  for (auto _ : state) {
    auto link = PaymentLink::parse(f.text);
    bool ok = link && link->signatureValid();
    benchmark::DoNotOptimize(ok);
    // Reports an error in place of a timing, because a link refused early would otherwise pass for
    // a very fast parse.
    if (!ok) state.SkipWithError("the link did not verify");
  }
}
BENCHMARK(BM_PaymentLinkParseAndVerify);

void BM_BareEd25519Verify(benchmark::State& state) {
  const auto& f = signedLink();
  for (auto _ : state) {
    // Key and signature are already decoded here, while the link benchmark starts from text; that
    // difference is part of the measured ratio.
    bool ok = crypto::ed25519Verify(f.publicKey, crypto::textBytes(f.signedText), f.signature);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_BareEd25519Verify);

const std::vector<std::string>& mixedTexts() {
  static const std::vector<std::string> texts = [] {
    // The fixed seed gives the same texts in every run, so timings from separate runs stay
    // comparable.
    crypto::SeededRandom random(10000);
    std::vector<std::string> out;
    const std::string host(PaymentLink::linkHost());
    for (int i = 0; i < 10000; ++i) {
      crypto::Bytes32 key{};
      random.fill(key);
      // The remainder deals out 2,000 texts of each of the five kinds, interleaved: text 7 gives 7
      // % 5 = 2, a payment key inside a sentence.
      switch (i % 5) {
        case 0:
          // Adding 1 keeps the amount above zero, which `parse` would refuse.
          out.push_back("https://" + host + "/pay?n=main&p=" + p2p::PeerId::fromEd25519PublicKey(key).toText() +
                        "&a=" + std::to_string(1 + random.nextInt(100000)) + "&m=coffee+" + std::to_string(i));
          break;
        case 1: {
          // Builds a 21-byte address payload: byte 0 stays zero as the version and bytes 1 to 20
          // come from the random key.
          crypto::Bytes payload(21, 0);
          for (std::size_t k = 1; k < payload.size(); ++k) payload[k] = key[k];
          out.push_back("bitcoin:" + bsv::base58CheckEncode(payload) + "?amount=0.001");
          break;
        }
        case 2:
          out.push_back("please pay 02" + crypto::toHex(key) + " today");
          break;
        case 3:
          out.push_back("quillmoor://auth?c=" + crypto::toHex(key));
          break;
        default:
          out.push_back("meet at " + std::to_string(i) + " o'clock near the market");
          break;
      }
    }
    return out;
  }();
  return texts;
}

void BM_ScannedCodeClassify(benchmark::State& state) {
  const auto& texts = mixedTexts();
  for (auto _ : state) {
    std::size_t others = 0;
    for (const auto& t : texts) others += std::holds_alternative<OtherCode>(ScannedCode::classify(t)) ? 1 : 0;
    benchmark::DoNotOptimize(others);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_ScannedCodeClassify)->Unit(benchmark::kMillisecond);

void BM_BareReaders(benchmark::State& state) {
  const auto& texts = mixedTexts();
  for (auto _ : state) {
    std::size_t read = 0;
    for (const auto& t : texts) {
      // Sends the web links and sign-in codes, 4,000 texts, to the URL reader. Addresses start
      // with "bitcoin:" without slashes and so take the other branch.
      if (t.find("://") != std::string::npos) {
        read += net::Url::tryParse(t) ? 1 : 0;
      } else {
        std::string_view v(t);
        if (v.starts_with("bitcoin:")) v.remove_prefix(8);
        // Cuts the query off, so only the Base58 part reaches the decoder. Without a "?" `find`
        // returns `npos` and the whole text stays.
        v = v.substr(0, v.find('?'));
        // Sentences hold blanks, which are not Base58 characters. A refusal thrown by the decoder
        // is swallowed, and its cost counts in the baseline.
        try {
          read += bsv::base58CheckDecode(v).size();
        } catch (const std::exception&) {
        }
      }
    }
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_BareReaders)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::app
