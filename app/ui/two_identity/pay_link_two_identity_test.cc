// The pay link page between two identities over the real services: Bob's
// get-paid code (his code data, signed by his identity) read by Alice's pay
// link page over her registry as the program fills it; the signature holds,
// the payee is a stranger reached on the peer-to-peer side, and paying
// moves the link's amount from Alice's wallet into Bob's.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/services/identity_account.h"
#include "app/services/identity_account_manager.h"
#include "app/services/payment_link.h"
#include "app/ui/pay/model/my_code_data.h"
#include "app/ui/pay/model/pay_link_screen.h"
#include "app/ui/pay/model/receive_service_ports.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/two_identity/two_identity_send.h"
#include "app/ui/two_identity/two_identity_people.h"
#include "app/l10n/app_localizations.h"

namespace qm::ui {
namespace pay_link_two_identity_test {

using testing::HarnessParty;
using testing::TwoIdentityHarness;


// Bob's code data as his get-paid page loads it; the wallet reads go to his
// own databases (the program's database service is Alice's in this process).
Future<MyCodeData> bobsCode(HarnessParty& bob) {
  MyCodeData::Sources sources = myCodeSourcesOver(*bob.services, bob.rig->preferences);
  app::DbService* databases = bob.databases;
  sources.requireDatabase = [databases] { (void)databases->walletDb(); };
  sources.walletName = [databases](std::string walletId) -> Future<std::optional<std::string>> {
    std::optional<app::WalletInfo> wallet = co_await testing::readWallet(databases->walletDb(), std::move(walletId));
    co_return wallet ? std::optional<std::string>(wallet->name) : std::nullopt;
  };
  return MyCodeData::load(std::move(sources));
}

// Bob's code for `sats` with `memo`, signed by his identity, as his get-paid
// page shows it.
Future<std::string> signedLink(HarnessParty& bob, std::int64_t sats, std::string memo) {
  MyCodeData data = co_await bobsCode(bob);
  std::optional<app::PaymentLink> link = data.link(sats, std::move(memo));
  if (!link) throw StateError("no link");
  std::shared_ptr<const app::IdentityAccount> identity =
      bob.services->read<app::IdentityAccountManager>()->currentIdentity();
  Future<std::string> signing = app::PaymentLinkSigner::sign(*link, identity.get());
  co_return co_await signing;
}

TEST(PayLinkTwoIdentities, AlicePaysBobsSignedLinkAndHisWalletHoldsTheAmount) {
  TwoIdentityHarness h;
  ASSERT_TRUE(h.start());
  h.fund(h.alice, 30000);
  h.fund(h.bob, 2000);
  HarnessParty& alice = h.alice;
  HarnessParty& bob = h.bob;
  // His profile and picture are on the relay (published from his page).
  const db::Bytes avatar(2000, 0x6c);
  const std::vector<std::string> published = testing::publishProfile(h, bob, "Bob Baker", "Bread", avatar);
  ASSERT_TRUE(published.empty()) << published.front();

  // Bob's code for 4,000 sats with a note, signed by his identity.
  const std::string text = h.complete(bob, [&bob] { return signedLink(bob, 4000, "Lunch"); });
  std::optional<app::PaymentLink> link = app::PaymentLink::parse(text);
  ASSERT_TRUE(link.has_value()) << text;
  EXPECT_EQ(link->peerId(), std::optional<std::string>(bob.peerId));
  EXPECT_EQ(link->amountSats(), std::optional<std::int64_t>(4000));
  ASSERT_TRUE(link->signature().has_value()) << text;

  // Alice opens it.
  std::vector<SentRoute> sent;
  std::vector<std::string> failed;
  Lifetime life;
  std::unique_ptr<PayLinkScreen> screen = alice.on([&] {
    return std::make_unique<PayLinkScreen>(*link, testing::recordingPayLinkPorts(*alice.services, &sent, &failed),
                                           life.ref());
  });
  h.complete(alice, [&] { return screen->open(); });
  ASSERT_TRUE(h.until([&] {
    return alice.on([&] { return screen->payButton().enabled; });
  }, Duration::seconds(30))) << alice.on([&] { return screen->payButton().text; });
  alice.on([&] {
    EXPECT_EQ(screen->signatureValid(), std::optional<bool>(true));
    EXPECT_TRUE(screen->isSigned());
    EXPECT_FALSE(screen->signatureBlocks());
    EXPECT_TRUE(screen->p2pReady());
    EXPECT_EQ(screen->sats(), std::optional<std::int64_t>(4000));
    EXPECT_EQ(screen->walletId(), std::optional<std::string>(alice.walletId));
    EXPECT_FALSE(screen->contact().has_value()) << "Bob is no contact of Alice's";
    // A stranger: his own name from the relay, marked as chosen by him, and
    // his picture.
    EXPECT_TRUE(screen->profileFound());
    EXPECT_EQ(screen->payee(), "Bob Baker");
    EXPECT_EQ(screen->picture(), std::optional<crypto::Bytes>(avatar));
    const std::vector<std::string> header = screen->headerParts();
    EXPECT_NE(std::find(header.begin(), header.end(),
                        l10n::AppLocalizations(testing::englishFormats().words()).payLinkNameClaimed()),
              header.end());
    EXPECT_TRUE(screen->showsAddContact());
    ASSERT_TRUE(screen->fixedAmountCard().has_value());
    EXPECT_EQ(screen->fixedAmountCard()->memo, std::optional<std::string>("\"Lunch\""));
  });

  h.complete(alice, [&] { return screen->pay(); }, Duration::seconds(200));
  alice.on([&] {
    EXPECT_EQ(screen->paymentStatus(), std::optional<app::PaymentStatus>(app::PaymentStatus::completed))
        << screen->errorText().value_or("");
  });
  EXPECT_EQ(sent, std::vector<SentRoute>{SentRoute::direct}) << TwoIdentityHarness::workerLines(alice, "Payment");
  EXPECT_TRUE(failed.empty()) << failed.front();
  EXPECT_EQ(alice.authenticator->promptsShown(), 1u);
  EXPECT_TRUE(h.until([&] {
    auto w = h.walletInfo(bob);
    return w && w->totalBalance() == BigInt(6000);
  }, Duration::seconds(60))) << (h.walletInfo(bob) ? h.walletInfo(bob)->totalBalance().toString() : "none");
  alice.on([&] { screen.reset(); });
}

}  // namespace pay_link_two_identity_test
}  // namespace qm::ui
