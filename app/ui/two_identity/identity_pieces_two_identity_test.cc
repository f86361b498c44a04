// The identity page's website link and phrase export over the real
// services of a program's start-up.
//
// Website: Bob sets his payment key up on his card, makes his website's
// payee file on his website page (signed by his identity, naming his peer
// id, network and key) and checks it against a loopback HTTPS server
// standing for his site; the link is saved, his get-paid code then names the
// domain, and Alice's pay link page for that code finds the domain
// confirmed by the same site. A site serving a file made for another peer
// fails both checks.
//
// Export: Alice's export screen of her own and of an imported identity asks
// her device through the start-up's app lock every time, reveals the words
// of that identity only when it passes, and copies them as a secret that the
// clipboard loses after a minute of the program's clock.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/identity_account.h"
#include "app/services/identity_account_manager.h"
#include "app/services/payee_domain.h"
#include "app/services/payment_link.h"
#include "app/services/phrase_saved_store.h"
#include "app/services/user_profile_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/pay/model/domain_problem_text.h"
#include "app/ui/pay/model/my_code_data.h"
#include "app/ui/pay/model/pay_link_screen.h"
#include "app/ui/pay/model/receive_service_ports.h"
#include "app/ui/people/model/export_identity_model.h"
#include "app/ui/people/model/payment_key_card_model.h"
#include "app/ui/people/model/payment_key_card_ports.h"
#include "app/ui/people/model/website_link_model.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/two_identity/two_identity_send.h"
#include "app/ui/two_identity/two_identity_people.h"
#include "app/ui/two_identity/two_identity_removal.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "app/ui/widgets/model/program_services.h"
#include "testing/loopback_file_server.h"

namespace qm::ui {
namespace identity_pieces_two_identity_test {

using testing::HarnessParty;
using testing::TwoIdentityHarness;
using Answer = qm::testing::ScriptedDeviceAuthenticator::Answer;

constexpr const char* kSite = "bob-bakery.example";
constexpr const char* kCarolPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// The payee-domain check against the loopback site (reached by its names
// only through the server's resolver and trust).
app::PayeeDomainFetchOptions siteOptions(const qm::testing::LoopbackFileServer& site) {
  app::PayeeDomainFetchOptions options;
  options.testTrust = site.clientTrust();
  options.testResolver = site.resolver();
  options.testPort = site.port();
  return options;
}

// The website page's ports over `party`'s registry as the identity page
// fills them, the check going to the loopback site.
WebsiteLinkScreenModel::Deps websitePorts(HarnessParty& party, app::PayeeDomainFetchOptions options,
                                          std::shared_ptr<Clipboard> clipboard) {
  Services* registry = party.services.get();
  WebsiteLinkScreenModel::Deps d;
  d.peerId = [registry]() -> std::optional<std::string> {
    auto c = registry->read<app::TollamereP2PCoordinator>();
    return c ? c->peerId() : std::nullopt;
  };
  d.network = [registry]() -> std::optional<std::string> {
    auto wallet = registry->read<app::BitcoinWalletService>();
    if (!wallet) return std::nullopt;
    return wallet->network();
  };
  d.identity = [registry]() -> std::shared_ptr<const app::IdentityAccount> {
    auto identities = registry->read<app::IdentityAccountManager>();
    return identities ? identities->currentIdentity() : nullptr;
  };
  d.paymentKey = [registry]() -> Future<std::optional<std::string>> {
    auto service = brc100IdentityIn(*registry);
    if (!service) co_return std::nullopt;
    std::optional<app::Brc100Identity> identity = co_await service->current();
    if (!identity) co_return std::nullopt;
    co_return identity->identityKey;
  };
  d.displayName = [](std::string publicKey) -> Future<std::optional<std::string>> {
    app::UserProfileService profiles;
    std::optional<app::IdentityProfileSummary> summary = co_await profiles.getIdentitySummary(std::move(publicKey));
    if (!summary) co_return std::nullopt;
    co_return summary->displayName;
  };
  d.store = websiteLinkStoreOf(std::make_shared<app::PayeeDomainSettings>(party.rig->preferences));
  d.check = [options](std::string domain, std::string network, std::optional<std::string> key,
                      std::optional<std::string> peerId) {
    return app::PayeeDomain::check(std::move(domain), std::move(network), std::move(key), std::move(peerId), options);
  };
  d.problemText = [](app::DomainProblem problem, const std::string& domain, const std::string& network) {
    return domainProblemText(*l10n::catalogueNamed("en"), problem, domain, network);
  };
  d.clipboard = std::move(clipboard);
  d.formats = testing::englishFormats;
  return d;
}

// Bob's get-paid code for `sats`, signed by his identity, as his page shows
// it (his wallet reads from his own databases).
Future<std::string> bobsSignedCode(HarnessParty& bob, std::int64_t sats) {
  MyCodeData::Sources sources = myCodeSourcesOver(*bob.services, bob.rig->preferences);
  app::DbService* databases = bob.databases;
  sources.requireDatabase = [databases] { (void)databases->walletDb(); };
  sources.walletName = [databases](std::string walletId) -> Future<std::optional<std::string>> {
    std::optional<app::WalletInfo> wallet = co_await testing::readWallet(databases->walletDb(), std::move(walletId));
    co_return wallet ? std::optional<std::string>(wallet->name) : std::nullopt;
  };
  MyCodeData data = co_await MyCodeData::load(std::move(sources));
  std::optional<app::PaymentLink> link = data.link(sats, std::nullopt);
  if (!link) throw StateError("no link");
  std::shared_ptr<const app::IdentityAccount> identity =
      bob.services->read<app::IdentityAccountManager>()->currentIdentity();
  Future<std::string> signing = app::PaymentLinkSigner::sign(*link, identity.get());
  co_return co_await signing;
}

// Alice's pay link page for `text`, the domain check going to the site;
// whether it confirmed the domain, and the check's problem when it did not.
std::pair<bool, std::optional<app::DomainProblem>> aliceOpens(TwoIdentityHarness& h, const std::string& text,
                                                              app::PayeeDomainFetchOptions options) {
  HarnessParty& alice = h.alice;
  std::optional<app::PaymentLink> link = app::PaymentLink::parse(text);
  EXPECT_TRUE(link.has_value()) << text;
  if (!link) return {false, std::nullopt};
  Lifetime life;
  std::unique_ptr<PayLinkScreen> screen = alice.on([&] {
    PayLinkScreen::Deps d = testing::recordingPayLinkPorts(*alice.services);
    d.checkDomain = [options](std::string domain, std::string network, std::optional<std::string> key,
                              std::optional<std::string> peerId) {
      return app::PayeeDomain::check(std::move(domain), std::move(network), std::move(key), std::move(peerId),
                                     options);
    };
    return std::make_unique<PayLinkScreen>(*link, std::move(d), life.ref());
  });
  Future<void> opening = alice.on([&] { return screen->open(); });
  EXPECT_TRUE(h.until([&] { return alice.on([&] { return screen->domainCheck().has_value(); }); },
                      Duration::seconds(60)));
  h.until([&] { return alice.on([&] { return opening.isCompleted(); }); }, Duration::seconds(60));
  return alice.on([&] {
    std::pair<bool, std::optional<app::DomainProblem>> out{screen->domainVerified(), std::nullopt};
    if (screen->domainCheck() && !screen->domainCheck()->ok()) out.second = screen->domainCheck()->problem;
    EXPECT_FALSE(screen->domainCheck() && screen->domainVerified() && screen->domainBlocks());
    screen.reset();
    return out;
  });
}

TEST(IdentityPiecesTwoIdentities, BobsWebsiteFileCheckedOnHisPageConfirmsHisDomainOnAlicesPayLinkPage) {
  // Bob's card reads the program's own wallet database: his side runs over it.
  TwoIdentityHarness h(TwoIdentityHarness::ProgramDatabases::bob);
  ASSERT_TRUE(h.start());
  h.fund(h.bob, 1000);
  HarnessParty& bob = h.bob;

  // His payment key set up on his card (the real designation).
  {
    Lifetime cardLife;
    std::unique_ptr<PaymentKeyCardModel> card = bob.on([&] {
      PaymentKeyCardModel::Deps d = paymentKeyCardPorts(
          *bob.services, nullptr, nullptr,
          [](WalletChoice choice) { return makeReadyFuture(std::optional<std::size_t>(choice.selected)); },
          [](const std::string&, const std::string&) {}, SnackHandle{}, testing::englishFormats);
      return std::make_unique<PaymentKeyCardModel>(std::move(d), cardLife.ref());
    });
    h.complete(bob, [&] { return card->load(); });
    h.complete(bob, [&] { return card->setUp(); });
    ASSERT_EQ(bob.on([&] { return card->body(); }), PaymentKeyCardModel::Body::setUp)
        << bob.on([&] { return card->error().value_or(""); });
    bob.on([&] { card.reset(); });
  }

  // The loopback site, on the relay's loop.
  std::unique_ptr<qm::testing::LoopbackFileServer> site = h.serverThread().call([] {
    return std::make_unique<qm::testing::LoopbackFileServer>(std::vector<std::string>{kSite});
  });
  const app::PayeeDomainFetchOptions options = siteOptions(*site);

  // His website page: the file for his domain, then the check.
  auto backend = std::make_shared<FakeClipboardBackend>();
  Lifetime pageLife;
  std::unique_ptr<WebsiteLinkScreenModel> page = bob.on([&] {
    return std::make_unique<WebsiteLinkScreenModel>(websitePorts(bob, options, std::make_shared<Clipboard>(backend)),
                                                    pageLife.ref());
  });
  h.complete(bob, [&] { return page->load(); });
  h.complete(bob, [&] { return page->setNameText("Bob's Bakery"); });
  h.complete(bob, [&] { return page->setDomainText(kSite); });
  std::string file;
  std::string fileForAnotherPeer;
  bob.on([&] {
    EXPECT_EQ(page->peerId(), std::optional<std::string>(bob.peerId));
    EXPECT_EQ(page->network(), std::optional<std::string>("regtest"));
    ASSERT_TRUE(page->paymentKey().has_value()) << "the key set up on his card";
    ASSERT_TRUE(page->showsSteps());
    file = page->fileText().value_or("");
    EXPECT_NE(file.find(bob.peerId), std::string::npos) << file;
    EXPECT_NE(file.find(*page->paymentKey()), std::string::npos) << file;
    page->copy();
  });
  ASSERT_FALSE(file.empty());
  ASSERT_FALSE(backend->writes.empty());
  EXPECT_EQ(backend->writes.back().text, file) << "Copy gives the file's text";

  // A site serving someone else's file fails his check; the link is not
  // saved.
  fileForAnotherPeer = file;
  {
    const std::string alicePeer = h.alice.peerId;
    const std::size_t at = fileForAnotherPeer.find(bob.peerId);
    fileForAnotherPeer.replace(at, bob.peerId.size(), alicePeer);
  }
  h.serverThread().call([&] { site->put(std::string(app::PayeeDomain::kFilePath), fileForAnotherPeer); });
  h.complete(bob, [&] { return page->check(); });
  bob.on([&] {
    EXPECT_FALSE(page->checkPassed()) << page->checkText();
    EXPECT_FALSE(page->checkText().empty());
    EXPECT_EQ(page->linkedDomain(), std::nullopt);
  });

  // His own file: the check passes and the link is saved.
  h.serverThread().call([&] { site->put(std::string(app::PayeeDomain::kFilePath), file); });
  h.complete(bob, [&] { return page->check(); });
  bob.on([&] {
    EXPECT_TRUE(page->checkPassed()) << page->checkText();
    EXPECT_EQ(page->linkedDomain(), std::optional<std::string>(kSite));
  });

  // His get-paid code names the domain; Alice's page confirms it.
  const std::string code = h.complete(bob, [&bob] { return bobsSignedCode(bob, 1500); });
  std::optional<app::PaymentLink> parsed = app::PaymentLink::parse(code);
  ASSERT_TRUE(parsed.has_value()) << code;
  EXPECT_EQ(parsed->domain(), std::optional<std::string>(kSite)) << code;
  const auto confirmed = aliceOpens(h, code, options);
  EXPECT_TRUE(confirmed.first) << (confirmed.second ? std::string(wallet::enumName(*confirmed.second))
                                                    : std::string("no check"));

  // The site changed to the other file: Alice's next look refuses it.
  h.serverThread().call([&] { site->put(std::string(app::PayeeDomain::kFilePath), fileForAnotherPeer); });
  const auto refused = aliceOpens(h, code, options);
  EXPECT_FALSE(refused.first);
  EXPECT_TRUE(refused.second.has_value());

  bob.on([&] { page.reset(); });
  h.serverThread().call([&] { site.reset(); });
}

TEST(IdentityPiecesTwoIdentities, ExportRevealsOnlyThroughTheStartupsAppLockAndTheCopyLeavesTheClipboard) {
  TwoIdentityHarness h;
  ASSERT_TRUE(h.start());
  HarnessParty& alice = h.alice;
  {
    testing::ShownErrors errors;
    std::vector<bool> closes;
    Lifetime life;
    std::unique_ptr<ImportIdentityMnemonicScreen> import = alice.on([&] {
      return std::make_unique<ImportIdentityMnemonicScreen>(testing::importPagePorts(*alice.services, errors, closes),
                                                            life.ref());
    });
    alice.on([&] { import->setText(kCarolPhrase); });
    h.complete(alice, [&] { return import->startImport(); });
    ASSERT_EQ(closes, std::vector<bool>{true});
    alice.on([&] { import.reset(); });
  }

  struct Case {
    const char* name;
    bool active;  // Alice's own identity, else the imported one
    const char* phrase;
  };
  const Case cases[] = {
      {"the active identity", true, app::testing::kStartupPhrase},
      {"an imported identity not active", false, kCarolPhrase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<FakeClipboardBackend>();
    auto clipboard = alice.on([&] { return std::make_shared<Clipboard>(backend); });
    GuidedTour tour;
    std::optional<Completer<std::optional<bool>>> warning;
    std::vector<bool> refusals;
    Lifetime life;
    auto open = [&]() {
      return alice.on([&] {
        auto identities = alice.services->read<app::IdentityAccountManager>();
        std::shared_ptr<const app::IdentityAccount> identity;
        for (const auto& account : identities->identities()) {
          const bool isActive = account->publicKey() == identities->currentIdentity()->publicKey();
          if (isActive == c.active) identity = account;
        }
        ExportIdentityModel::Deps d;
        d.lock = alice.services->read<app::AppLockService>();
        d.phraseStore = std::make_shared<app::PhraseSavedStore>(alice.rig->preferences);
        d.clipboard = clipboard;
        d.showWarning = [&warning](IdentityExportWarning) {
          warning.emplace();
          return warning->future();
        };
        d.close = [] {};
        d.onRevealRefused = [&refusals](bool nothingCanPrompt) { refusals.push_back(nothingCanPrompt); };
        d.tour = &tour;
        d.formats = testing::englishFormats;
        EXPECT_TRUE(d.lock) << "the start-up provides the app lock";
        return std::make_unique<ExportIdentityModel>(identity, std::move(d), life.ref());
      });
    };
    std::unique_ptr<ExportIdentityModel> screen = open();
    Future<void> warned = alice.on([&] {
      screen->open();
      return screen->showWarningDialog();
    });
    h.settle(Duration::milliseconds(10));
    alice.on([&] {
      ASSERT_TRUE(warning.has_value());
      warning->complete(std::optional<bool>(true));
    });
    ASSERT_TRUE(h.until([&] { return alice.on([&] { return warned.isCompleted(); }); }));
    const std::size_t promptsBefore = alice.on([&] { return alice.authenticator->promptsShown(); });

    // The device refuses: hidden. It passes: that identity's words.
    alice.on([&] { alice.authenticator->answer(Answer::refuses); });
    h.complete(alice, [&] { return screen->reveal(); });
    alice.on([&] {
      EXPECT_FALSE(screen->revealed());
      EXPECT_EQ(screen->revealedWords(), "");
    });
    EXPECT_EQ(refusals.size(), 1u);
    alice.on([&] { alice.authenticator->answer(Answer::passes); });
    h.complete(alice, [&] { return screen->reveal(); });
    alice.on([&] {
      EXPECT_TRUE(screen->revealed());
      EXPECT_EQ(screen->revealedWords(), c.phrase);
      screen->hide();
    });
    h.complete(alice, [&] { return screen->reveal(); });
    EXPECT_EQ(alice.on([&] { return alice.authenticator->promptsShown(); }) - promptsBefore, 3u)
        << "every reveal asks again";

    // The copy: a secret, gone from the clipboard a minute later.
    alice.on([&] { screen->copyToClipboard(); });
    ASSERT_EQ(backend->writes.size(), 1u);
    EXPECT_TRUE(backend->writes[0].secret);
    EXPECT_EQ(backend->text(), c.phrase);
    h.settle(Duration::seconds(59));
    EXPECT_EQ(backend->text(), c.phrase);
    h.settle(Duration::seconds(2));
    EXPECT_EQ(backend->text(), "") << "cleared at 60 seconds";

    // Written down: the date shows again on a screen opened later.
    h.complete(alice, [&] { return screen->markWrittenDown(); });
    alice.on([&] {
      screen->closeScreen();
      screen.reset();
    });
    std::unique_ptr<ExportIdentityModel> again = open();
    alice.on([&] {
      again->open();
      EXPECT_FALSE(again->writtenDownLine().empty());
      again.reset();
    });
    h.settle(Duration::milliseconds(10));
  }
}

}  // namespace identity_pieces_two_identity_test
}  // namespace qm::ui
