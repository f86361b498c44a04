// One keystroke in the website page's domain field: the field's text
// normalised, the payee entry signed by the identity and the file text
// written (what the page does on every change), beside a bare Ed25519
// signature of the same signed text by libsodium, in the same run. The
// ratio of the two is the figure that matters (aim: within 3 times, and
// under a millisecond a keystroke).

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <memory>
#include <optional>
#include <string>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/identity_account.h"
#include "app/services/payee_domain.h"
#include "app/ui/people/model/website_link_model.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/p2p/peer_id.h"

namespace qm::ui {
namespace website_file_bench {

constexpr char kPhrase[] = "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr char kKey[] = "02a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

struct Fixture {
  Fixture() : loop(EventLoop::createVirtual()) {
    identity = std::make_shared<const app::IdentityAccount>(loop->runUntilComplete(
        app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(kPhrase)))));
    peer = p2p::PeerId::fromEd25519PublicKey(identity->keyPair().publicKey()).toText();
    WebsiteLinkScreenModel::Deps deps;
    deps.peerId = [this] { return std::optional<std::string>(peer); };
    deps.network = [] { return std::optional<std::string>("main"); };
    deps.identity = [this] { return identity; };
    deps.paymentKey = [] { return makeReadyFuture(std::optional<std::string>(kKey)); };
    deps.displayName = [](std::string) { return makeReadyFuture(std::optional<std::string>("Tea Shop")); };
    deps.formats = [] { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); };
    model = std::make_unique<WebsiteLinkScreenModel>(std::move(deps), life.ref());
    loop->runUntilComplete(model->load());
  }
  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<const app::IdentityAccount> identity;
  std::string peer;
  Lifetime life;
  std::unique_ptr<WebsiteLinkScreenModel> model;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_KeystrokeMakesTheFile(benchmark::State& state) {
  Fixture& f = fixture();
  // Two domains in turn, so each keystroke makes a new file.
  const std::string domains[] = {"shop.example", "shop.exampla"};
  std::size_t i = 0;
  for (auto _ : state) {
    f.loop->runUntilComplete(f.model->setDomainText(domains[i++ & 1]));
    benchmark::DoNotOptimize(f.model->fileText());
  }
  if (!f.model->fileText()) state.SkipWithError("no file was made");
}
BENCHMARK(BM_KeystrokeMakesTheFile)->Unit(benchmark::kMicrosecond);

void BM_BareEd25519Signature(benchmark::State& state) {
  Fixture& f = fixture();
  if (sodium_init() < 0) state.SkipWithError("libsodium did not start");
  const std::string text =
      app::PayeeDomain::signedText("shop.example", {"mainnet"}, std::string(kKey), f.peer);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, f.identity->seed().data());
  unsigned char signature[crypto_sign_BYTES];
  for (auto _ : state) {
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk);
    benchmark::DoNotOptimize(signature);
  }
  sodium_memzero(sk, sizeof sk);
}
BENCHMARK(BM_BareEd25519Signature)->Unit(benchmark::kMicrosecond);

}  // namespace website_file_bench
}  // namespace qm::ui
