// An identity's payment key between two identities over the real services:
// Bob sets his payment key up on his identity page's card (a designation
// through his BRC-100 identity service, which has his wallet worker issue
// the key); his identity publisher puts the record on the relay, and
// Alice's contact page for Bob reads the same key from there.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/anchor_contexts.h"
#include "app/services/contact_service.h"
#include "app/ui/people/model/payment_key_card_model.h"
#include "app/ui/people/model/payment_key_card_ports.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/two_identity/two_identity_people.h"

namespace qm::ui {
namespace payment_key_two_identity_test {

using testing::HarnessParty;
using testing::TwoIdentityHarness;

TEST(PaymentKeyTwoIdentities, BobsKeySetUpOnHisCardIsReadOnAlicesContactPage) {
  // Bob's card reads the program's own wallet database: his side runs over it.
  TwoIdentityHarness h(TwoIdentityHarness::ProgramDatabases::bob);
  ASSERT_TRUE(h.start());
  h.fund(h.bob, 1000);
  HarnessParty& alice = h.alice;
  HarnessParty& bob = h.bob;

  // Bob's card: not set up, then set up in his only wallet.
  std::vector<WalletChoice> shown;
  Lifetime cardLife;
  std::unique_ptr<PaymentKeyCardModel> card = bob.on([&] {
    PaymentKeyCardModel::Deps d = paymentKeyCardPorts(
        *bob.services, nullptr, nullptr,
        [&shown](WalletChoice choice) {
          shown.push_back(choice);
          return makeReadyFuture(std::optional<std::size_t>(choice.selected));
        },
        [](const std::string&, const std::string&) {}, SnackHandle{}, testing::englishFormats);
    return std::make_unique<PaymentKeyCardModel>(std::move(d), cardLife.ref());
  });
  h.complete(bob, [&] { return card->load(); });
  ASSERT_EQ(bob.on([&] { return card->body(); }), PaymentKeyCardModel::Body::notSetUp)
      << bob.on([&] { return card->error().value_or(""); });
  h.complete(bob, [&] { return card->setUp(); });
  std::string bobsKey;
  bob.on([&] {
    ASSERT_EQ(card->body(), PaymentKeyCardModel::Body::setUp) << card->error().value_or("");
    EXPECT_EQ(card->identity()->walletId, bob.walletId);
    EXPECT_EQ(card->identity()->anchorContextHex, app::AnchorContexts::brc100Hex(bob.identityKey, "regtest"));
    EXPECT_EQ(card->heldByText(), "Held by Bob's wallet");
    bobsKey = card->identity()->identityKey;
  });
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_EQ(bobsKey.size(), 66u);

  // Alice's contact page for Bob reads it from the relay once his
  // publisher has put it there.
  app::Contact contact;
  contact.name = "Bob";
  contact.peerId = bob.peerId;
  testing::ShownErrors errors;
  std::optional<std::string> read;
  for (int attempt = 0; attempt < 60 && !read; ++attempt) {
    Lifetime life;
    std::unique_ptr<ContactDetailScreen> page = alice.on([&] {
      return std::make_unique<ContactDetailScreen>(contact, testing::contactDetailPorts(*alice.services, errors),
                                                   life.ref());
    });
    h.complete(alice, [&] { return page->loadPaymentKey(); });
    alice.on([&] {
      EXPECT_TRUE(page->paymentKeyLoaded());
      read = page->paymentKey();
      page.reset();
    });
    if (!read) h.settle(Duration::seconds(1));
  }
  ASSERT_TRUE(read.has_value()) << "Bob's key never reached Alice";
  EXPECT_EQ(*read, bobsKey);
  EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
  bob.on([&] { card.reset(); });
}

}  // namespace payment_key_two_identity_test
}  // namespace qm::ui
