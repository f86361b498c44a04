// A conversation between two identities over the real services: Alice's
// conversation composer pays Bob with a note through her payment service;
// the payment reaches Bob's peer-to-peer worker and wallet, and Bob's
// conversation with Alice (over his registry as the program fills it) shows
// her incoming card with the note; his contacts pane lists her with that
// payment and, once the relay reports her online, his conversation says so.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/contact_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/people/model/contacts_pane_model.h"
#include "app/ui/people/model/contacts_pane_ports.h"
#include "app/ui/widgets/model/program_services.h"
#include "app/services/presence_service.h"
#include "app/ui/people/model/conversation_composer.h"
#include "app/ui/people/model/conversation_model.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/two_identity/two_identity_people.h"

namespace qm::ui {
namespace conversation_two_identity_test {

using testing::HarnessParty;
using testing::TwoIdentityHarness;

Future<void> saveContact(std::string name, std::string peerId) {
  app::Contact c;
  c.name = std::move(name);
  c.peerId = std::move(peerId);
  Future<void> saving = app::ContactService().saveContact(std::move(c));
  co_await saving;
}

TEST(ConversationTwoIdentities, AlicesNoteReachesBobsConversationWithHer) {
  // Bob's conversation reads the program's own databases: his side runs
  // over them here.
  TwoIdentityHarness h(TwoIdentityHarness::ProgramDatabases::bob);
  ASSERT_TRUE(h.start());
  h.fund(h.alice, 20000);
  h.fund(h.bob, 500);
  HarnessParty& alice = h.alice;
  HarnessParty& bob = h.bob;
  // Each knows the other as a contact (Bob's through the program's store).
  h.complete(bob, [&] { return saveContact("Alice", alice.peerId); });
  const app::Contact aliceAsBobsContact =
      h.complete(bob, [&] { return app::ContactService().getContactByPeerId(alice.peerId); }).value();

  // Bob's conversation with Alice, open before she pays: no payments yet.
  Lifetime bobLife;
  std::unique_ptr<ConversationModel> bobs = bob.on([&] {
    ConversationModel::Deps d;
    fillConversationPorts(d, *bob.services);
    d.wallets = h.walletsOfHere(bob);
    d.formats = testing::englishFormats;
    return std::make_unique<ConversationModel>(aliceAsBobsContact, std::move(d), bobLife.ref());
  });
  bob.on([&] { bobs->open(); });
  h.complete(bob, [&] { return bobs->load(); });
  bob.on([&] {
    EXPECT_TRUE(bobs->loaded());
    EXPECT_TRUE(bobs->payments().empty());
  });

  // Alice's composer under her conversation with Bob: 1,500 sats and a note.
  const std::vector<app::WalletInfo> aliceWallets = h.walletsOf(alice);
  Lifetime aliceLife;
  std::unique_ptr<ConversationComposer> composer = alice.on([&] {
    ConversationComposer::Deps d;
    fillComposerPorts(d, *alice.services);
    d.wallets = aliceWallets;
    d.formats = testing::englishFormats;
    return ConversationComposer::forContact(bob.peerId, "Bob", std::move(d), aliceLife.ref());
  });
  alice.on([&] {
    composer->chooseWallet(alice.walletId);
    composer->setAmount("1,500");
    composer->setNote("See you at the market");
  });
  h.complete(alice, [&] { return composer->pay(); }, Duration::seconds(200));
  alice.on([&] {
    EXPECT_FALSE(composer->busy());
    EXPECT_EQ(composer->amountText(), "") << composer->status().value_or("");
    EXPECT_EQ(composer->noteText(), "");
  });
  EXPECT_EQ(alice.authenticator->promptsShown(), 1u);

  // Bob's conversation reloads on his wallet's events and shows her card.
  ASSERT_TRUE(h.until([&] {
    return bob.on([&] { return !bobs->payments().empty(); });
  }, Duration::seconds(60))) << TwoIdentityHarness::workerLines(alice, "Payment");
  bob.on([&] {
    ASSERT_EQ(bobs->payments().size(), 1u);
    const ConversationPayment& payment = bobs->payments()[0];
    EXPECT_TRUE(payment.tx.isIncoming);
    EXPECT_EQ(payment.tx.amount, BigInt(1500));
    const PaymentCard card = bobs->card(payment);
    EXPECT_TRUE(card.incoming);
    EXPECT_EQ(card.who, "Alice");
    EXPECT_EQ(card.note, std::optional<std::string>("See you at the market"));
  });

  // Bob's contacts pane: Alice's row with her payment, online once the
  // relay reports her so.
  Lifetime paneLife;
  std::unique_ptr<ContactsPaneModel> pane = bob.on([&] {
    ContactsPaneModel::Deps d;
    fillContactsPanePorts(d, *bob.services);
    d.formats = testing::englishFormats;
    return std::make_unique<ContactsPaneModel>(std::move(d), paneLife.ref());
  });
  bob.on([&] {
    pane->open(std::nullopt);
    presenceIn(*bob.services)->trackContact(alice.peerId);
  });
  h.complete(bob, [&] { return pane->load(); });
  bob.on([&] {
    ASSERT_EQ(pane->shownContacts().size(), 1u);
    EXPECT_EQ(pane->shownContacts()[0]->peerId, alice.peerId);
    const app::TransactionInfo* last = pane->lastPayment(alice.peerId);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->amount, BigInt(1500));
    EXPECT_EQ(pane->rowTexts(*pane->shownContacts()[0]).name, "Alice");
  });
  ASSERT_TRUE(h.relayReachesPresence(bob));
  h.reportOnline({alice.peerId});
  EXPECT_TRUE(h.until([&] {
    return bob.on([&] { return bobs->online(); });
  }, Duration::seconds(30)));
  bob.on([&] { EXPECT_EQ(bobs->presenceLine().rfind("Online", 0), 0u) << bobs->presenceLine(); });

  bob.on([&] {
    pane.reset();
    bobs.reset();
  });
  alice.on([&] { composer.reset(); });
}

}  // namespace conversation_two_identity_test
}  // namespace qm::ui
