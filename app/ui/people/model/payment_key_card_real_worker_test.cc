// The payment key card over the real wallet worker on the regression-test
// network: two wallets made from their own phrases, read back through the
// real wallet queries, the newer one chosen in the dialog and designated
// through the real BRC-100 identity service, which has the worker issue the
// key.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/services/anchor_contexts.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/identity_account.h"
#include "app/services/regtest_wallet_test_support.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/people/model/payment_key_card_model.h"
#include "platform/host/preferences.h"

namespace qm::ui {
namespace payment_key_card_real_worker_test {

constexpr const char* kOlderPhrase = "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";
constexpr const char* kNewerPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
// The ids ascend in the order of creation, so a list sorted by ascending id would put `kOlder`
// first and fail the row check below.
const std::string kOlder = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kNewer = "bbbbbbbb-0000-4000-8000-000000000002";

// The texts expected below, such as "Held by Everyday", are the English ones, so the locale is
// fixed here.
inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

class PaymentKeyCardRealWorkerTest : public ::testing::Test, public app::testing::RegtestWalletRig {};

TEST_F(PaymentKeyCardRealWorkerTest, SetsUpTheKeyInTheNewestWallet) {
  ASSERT_FALSE(createWallet(kOlder, "Savings", kOlderPhrase).empty());
  // The worker stamps the creation on its own clock.
  ASSERT_NE(workerThread, nullptr);
  // Puts five seconds between the two creations. With equal stamps, "newest first" would not
  // decide which wallet leads.
  run(workerThread->advance(Duration::seconds(5)));
  ASSERT_FALSE(createWallet(kNewer, "Everyday", kNewerPhrase).empty());
  // The identity comes from a third phrase, so it shares no seed with either wallet.
  const app::IdentityAccount identity = run(app::IdentityAccount::fromPhrase(crypto::SecretBytes(
      crypto::textBytes("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                        "about"))));
  // Handed to the service by address, so it is declared first and destroyed after the service and
  // the cards.
  host::InMemoryPreferences preferences;
  auto service = std::make_shared<app::Brc100IdentityService>(facade, identity, &preferences);
  std::shared_ptr<db::Database> walletDb = databases.walletDb();
  std::vector<WalletChoice> shown;
  int ticks = 0;
  PaymentKeyCardModel::Deps d;
  d.serviceExists = [] { return true; };
  d.current = [service] { return service->current(); };
  d.designate = [service](std::string id) { return service->designate(std::move(id)); };
  d.getWallet = [walletDb](std::string id) {
    auto queries = std::make_shared<app::WalletQueryService>(walletDb);
    return queries->getWallet(std::move(id));
  };
  d.getAllWallets = [walletDb] {
    auto queries = std::make_shared<app::WalletQueryService>(walletDb);
    return queries->getAllWallets();
  };
  d.tickViruDuz = [&ticks] { ++ticks; };
  // Stands in for the dialog: it records what was offered and accepts the row the model had
  // already selected, so the test also covers the model's default choice.
  d.chooseWallet = [&shown](WalletChoice c) {
    shown.push_back(c);
    return makeReadyFuture(std::optional<std::size_t>(c.selected));
  };
  d.network = [this] { return std::optional<std::string>(facade->network()); };
  d.formats = english;
  Lifetime life;
  PaymentKeyCardModel card(d, life.ref());
  // Nothing has been designated yet, so loading must end in `notSetUp` without counting that as an
  // error.
  run(card.load());
  EXPECT_EQ(card.body(), PaymentKeyCardModel::Body::notSetUp);
  EXPECT_FALSE(card.error());
  // Runs the whole path: list the wallets, ask for a choice, designate the chosen one and take
  // over the resulting identity.
  run(card.setUp());
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_EQ(shown[0].rows.size(), 2u);
  EXPECT_EQ(shown[0].rows[0].walletId, kNewer) << "newest first, and chosen";
  EXPECT_EQ(shown[0].rows[0].balance, "0 sats");
  ASSERT_EQ(card.body(), PaymentKeyCardModel::Body::setUp) << card.error().value_or("");
  EXPECT_EQ(card.identity()->walletId, kNewer);
  // Worked out again from the identity's public key and the network, which ties the issued key to
  // this identity and not just to the wallet.
  EXPECT_EQ(card.identity()->anchorContextHex, app::AnchorContexts::brc100Hex(identity.publicKey(), "regtest"));
  // 66 hex characters are 33 bytes, the length of a compressed public key.
  EXPECT_EQ(card.identity()->identityKey.size(), 66u);
  EXPECT_EQ(card.sharedKey(), "regtest:" + card.identity()->identityKey);
  EXPECT_EQ(card.heldByText(), "Held by Everyday");
  // One set-up must start exactly one ViruDuz cycle; the load before it must add none.
  EXPECT_EQ(ticks, 1);

  // A card shown later finds the same key and its wallet's name.
  Lifetime later;
  // A new model with its own lifetime over the same ports: it can know the key only through the
  // service, not from the first card's state.
  PaymentKeyCardModel again(d, later.ref());
  run(again.load());
  EXPECT_EQ(again.identity(), card.identity());
  EXPECT_EQ(again.heldByText(), "Held by Everyday");
}

}  // namespace payment_key_card_real_worker_test
}  // namespace qm::ui
