// A signed payment link naming a web site, from the pay link screen's start
// until paying is enabled and the payee's profile is read (the signature
// check, the web site's payee file fetched over TLS from a loopback server,
// the profile fetch), beside the same three service calls made one after
// another without the screen in the same run. The screen starts them side by
// side, so its figure should not exceed the bare sum (aim: within 1.1 times).

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "app/services/identity_account.h"
#include "app/services/payee_domain.h"
#include "app/services/payment_link.h"
#include "app/services/profile_sync_service.h"
#include "app/ui/pay/model/pay_link_screen.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/json.h"
#include "testing/loop_mode.h"
#include "testing/loopback_file_server.h"

namespace qm::ui {
namespace pay_link_bench {

// The server's name, the payee entry, the link and the bare check share this domain, and all of
// them have to agree for the check to pass.
const std::string kDomain = "bakery.example";
// 66 hex characters, the length of a compressed public key. The payee entry and the link both
// carry it.
const std::string kKey = "02" + std::string(64, 'a');

// The relay's document store as far as a profile read needs it: one
// published profile.
class OneProfileStore final : public app::ProfileDocumentStore {
 public:
  OneProfileStore(std::string owner, crypto::Bytes profile) : owner_(std::move(owner)), profile_(std::move(profile)) {}
  std::optional<std::string> ownPeerId() const override { return std::string("12D3KooWSelf"); }
  Future<std::optional<Document>> getDocument(std::string owner, std::string path,
                                              std::optional<std::string>) override {
    // Any path other than "profile", an avatar for instance, is answered with 404, as is any other
    // owner.
    if (owner != owner_ || path != "profile") return makeReadyFuture(std::optional<Document>(Document{404, {}, {}}));
    // The same document is returned at each read, and the third argument is ignored, so the answer
    // does not depend on earlier reads.
    return makeReadyFuture(std::optional<Document>(Document{200, std::string("\"p1\""), profile_}));
  }
  // Writing and deleting do nothing and answer at once; the benchmarks only read.
  Future<std::optional<Stored>> putPublicDocument(crypto::Bytes, std::string, std::string) override {
    return makeReadyFuture(std::optional<Stored>());
  }
  Future<bool> deleteDocument(std::string) override { return makeReadyFuture(false); }

 private:
  std::string owner_;
  crypto::Bytes profile_;
};

// What both benchmarks share: one loop, one server, one identity and one signed link. The members
// that need a running loop or an earlier result are filled in the constructor's body, in order:
// the account gives the peer id, the peer id goes into the payee entry and the profile, and the
// link is signed last.
struct Fixture {
  Fixture() : loop(qm::testing::makeVirtualLoop(qm::testing::LoopMode::polled)), server({kDomain}) {
    // A fixed phrase gives the same identity, and so the same peer id, in each run.
    account.emplace(loop->runUntilComplete(app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(
        "legal winner thank year wave sausage worth useful legal winner thank yellow")))));
    peer = p2p::PeerId::fromEd25519PublicKey(account->keyPair().publicKey()).toText();
    // The entry ties the domain to the key and peer id that the link carries too; changing one of
    // them here alone would make the domain check fail.
    const Value entry = loop->runUntilComplete(
        app::PayeeDomain::entryFor(kDomain, &*account, std::string("Hearth Bakery"), {"main"}, kKey, peer));
    server.put(std::string(app::PayeeDomain::kFilePath), app::PayeeDomain::fileText({entry}));
    // These three options send the domain check to the loopback server, so that no outside network
    // takes part in the timing.
    options.testResolver = server.resolver();
    options.testTrust = server.clientTrust();
    options.testPort = server.port();
    // The public key is taken back out of the peer id, so the profile and the peer it is published
    // for agree.
    const std::string profile = jsonEncode(Value::map(
        {{"publicKey", crypto::toHex(p2p::ed25519PublicKeyOfPeerId(peer))}, {"displayName", "Hearth Bakery"}}));
    sync = std::make_shared<app::ProfileSyncService>(
        std::make_shared<OneProfileStore>(peer, crypto::Bytes(profile.begin(), profile.end())), nullptr);
    const app::PaymentLink unsigned_({.network = "main", .peerId = peer, .paymentKey = kKey, .amountSats = 1'500,
                                      .domain = kDomain});
    link.emplace(loop->runUntilComplete(unsigned_.signedBy(*account)));
    // Stopping here keeps an unsigned link from being timed.
    if (!link->signature()) throw StateError("the link did not sign");
  }

  // Wallet and contact are answered by ready futures, so the time goes into the signature check,
  // the domain check and the profile fetch, which run the real services. The lambdas capture
  // `this`, so the fixture has to outlive each screen built from them.
  PayLinkScreen::Deps deps() {
    PayLinkScreen::Deps d;
    d.network = [] { return std::string("main"); };
    d.activeWalletId = [] { return std::string("w1"); };
    d.readWallet = [](std::string) {
      return makeReadyFuture(std::optional<app::WalletInfo>(pay_testing::walletOf("w1", "Main", 5'000'000)));
    };
    d.contactOf = [](std::string) { return makeReadyFuture(std::optional<app::Contact>()); };
    d.clearEtag = [this](const std::string& peerId, const std::string& kind) { sync->clearEtag(peerId, kind); };
    d.fetchProfile = [this](std::string peerId) { return sync->fetchProfileFromBellwake(std::move(peerId)); };
    d.p2pReady = [] { return true; };
    d.checkSignature = [](app::PaymentLink shown) { return makeReadyFuture(shown.signatureValid()); };
    d.checkDomain = [this](std::string domain, std::string network, std::optional<std::string> key,
                           std::optional<std::string> peerId) {
      return app::PayeeDomain::check(std::move(domain), std::move(network), std::move(key), std::move(peerId),
                                     options);
    };
    d.formats = [] { return pay_testing::formatsOf("en"); };
    return d;
  }

  std::unique_ptr<EventLoop> loop;
  qm::testing::LoopbackFileServer server;
  std::optional<app::IdentityAccount> account;
  std::string peer;
  app::PayeeDomainFetchOptions options;
  std::shared_ptr<app::ProfileSyncService> sync;
  std::optional<app::PaymentLink> link;
  Lifetime life;
};

// Built at the first call and kept until the program ends. Both benchmarks call it before their
// timed loop, so the setup is not counted.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Each await ends before the next call starts, so the times add up. The result is true only when
// all three checks pass, which keeps a quick failure from counting as a fast run.
Future<bool> bareChecks(Fixture* f) {
  const bool signature = f->link->signatureValid();
  Future<app::DomainCheck> checking = app::PayeeDomain::check(kDomain, "main", kKey, f->peer, f->options);
  const app::DomainCheck domain = co_await checking;
  // The sync service is shared by all iterations; clearing the etags keeps an earlier fetch from
  // affecting this one, which has to come back as `fresh`.
  f->sync->clearEtag(f->peer, "profile");
  f->sync->clearEtag(f->peer, "avatar");
  Future<app::ProfileFetchResult> fetching = f->sync->fetchProfileFromBellwake(f->peer);
  const app::ProfileFetchResult profile = co_await fetching;
  co_return signature && domain.ok() && profile.status == app::ProfileFetchStatus::fresh;
}

void BM_PayLinkScreenUntilPayable(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    Lifetime life;
    auto screen = std::make_unique<PayLinkScreen>(*f.link, f.deps(), life.ref());
    Future<void> opening = screen->open();
    // The loop runs only until paying is enabled and a profile status is known; `opening` may
    // still be pending then.
    f.loop->runUntil([&] { return screen->payButton().enabled && screen->profileStatus().has_value(); });
    // Being payable does not by itself show that the checks succeeded, so both are asked for.
    // `SkipWithError` does not leave the loop body, and the cleanup below still runs.
    if (!screen->domainVerified() || !screen->isSigned()) state.SkipWithError("the link was not verified");
    // Finishing `opening` here keeps its remaining work out of the next iteration and off a
    // destroyed screen.
    f.loop->runUntilComplete(opening);
    life.end();
  }
}
// Wall-clock time is reported because the work waits on sockets, which processor time would leave
// out.
BENCHMARK(BM_PayLinkScreenUntilPayable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareChecksOneAfterAnother(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // Uses the same fixture, and so the same server and link, as the screen's benchmark, which
    // keeps the two figures comparable.
    if (!f.loop->runUntilComplete(bareChecks(&f))) state.SkipWithError("a check failed");
  }
}
BENCHMARK(BM_BareChecksOneAfterAnother)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace pay_link_bench
}  // namespace qm::ui
