// Paying a contact who is offline, between two identities over the real
// services: Bob's peer-to-peer side is down when Alice pays him from her
// pay screen; the payment goes to his relay mailbox (the mailbox card), her
// conversation with him shows it waiting for him; once his peer-to-peer
// side is back his offline payments collect it into his wallet and her
// conversation shows it collected.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/services/contact_service.h"
#include "app/services/offline_payment_flow.h"
#include "app/ui/pay/model/send_payment_model.h"
#include "app/ui/two_identity/two_identity_send.h"
#include "app/ui/people/model/contacts_pane_ports.h"
#include "app/ui/people/model/conversation_model.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/two_identity/two_identity_people.h"
#include "app/ui/widgets/model/program_services.h"

namespace qm::ui {
namespace offline_payment_two_identity_test {

using testing::HarnessParty;
using testing::TwoIdentityHarness;

TEST(OfflinePaymentTwoIdentities, APaymentToBobWhileHeIsOfflineWaitsInHisMailboxAndReachesHisWallet) {
  TwoIdentityHarness h;
  ASSERT_TRUE(h.start());
  h.fund(h.alice, 40000);
  h.fund(h.bob, 1000);
  HarnessParty& alice = h.alice;
  HarnessParty& bob = h.bob;
  // His offline payments have published where he collects (his wallet's
  // anchor) before he goes offline.
  ASSERT_TRUE(h.until([&] {
    return h.serverThread().call([&h] { return h.relay->submissions() > 0; });
  }, Duration::seconds(30)));
  h.settle(Duration::seconds(35));
  // His machine goes off the net, his program still running.
  h.takeOffline(bob);
  h.settle(Duration::seconds(2));

  app::Contact contact;
  contact.name = "Bob";
  contact.peerId = bob.peerId;
  h.complete(alice, [&] { return app::ContactService().saveContact(contact); });
  contact = h.complete(alice, [&] { return app::ContactService().getContactByPeerId(bob.peerId); }).value();

  // Alice pays 2,500 sats: not reachable directly, so into his mailbox.
  std::vector<SentRoute> sent;
  std::vector<std::string> failed;
  Lifetime sendLife;
  std::unique_ptr<SendPaymentModel> send = alice.on([&] {
    return std::make_unique<SendPaymentModel>(alice.walletId, contact, "40,000 sats",
                                              testing::recordingSendPorts(*alice.services, sent, &failed),
                                              sendLife.ref());
  });
  h.complete(alice, [&] { return send->open(); });
  alice.on([&] { send->setAmount(2500); });
  h.complete(alice, [&] { return send->send(); }, Duration::seconds(200));
  alice.on([&] {
    EXPECT_EQ(send->status(), std::optional<app::PaymentStatus>(app::PaymentStatus::offlineSent))
        << send->errorText().value_or("");
  });
  EXPECT_EQ(sent, std::vector<SentRoute>{SentRoute::mailbox}) << TwoIdentityHarness::workerLines(alice, "Payment");
  EXPECT_TRUE(failed.empty()) << failed.front();
  // Sealed and left in his mailbox on the relay.
  EXPECT_TRUE(h.until([&] {
    return h.serverThread().call([&h, &bob] {
      return h.relay->mailbox(p2p::PeerId::fromText(bob.peerId), "wallet/offline-payments/regtest").size() == 1;
    });
  }, Duration::seconds(30)));

  // Her conversation with him: the card waits for him.
  const l10n::AppLocalizations texts(testing::englishFormats().words());
  Lifetime conversationLife;
  std::unique_ptr<ConversationModel> conversation = alice.on([&] {
    ConversationModel::Deps d;
    fillConversationPorts(d, *alice.services);
    d.wallets = h.walletsOfHere(alice);
    d.formats = testing::englishFormats;
    return std::make_unique<ConversationModel>(contact, std::move(d), conversationLife.ref());
  });
  alice.on([&] { conversation->open(); });
  // (The send row names its transaction once the hand-off has run; until
  // then the card is the plain pending one.)
  auto pillNow = [&] {
    h.complete(alice, [&] { return conversation->load(); });
    return alice.on([&] {
      return conversation->payments().size() == 1 ? conversation->card(conversation->payments()[0]).pill
                                                  : std::string("(no card)");
    });
  };
  std::string pill = pillNow();
  for (int i = 0; i < 30 && pill != texts.contactsPaneWaitingForPayee(); ++i) {
    h.settle(Duration::seconds(1));
    pill = pillNow();
  }
  EXPECT_EQ(pill, texts.contactsPaneWaitingForPayee());
  alice.on([&] {
    ASSERT_EQ(conversation->payments().size(), 1u);
    const PaymentCard card = conversation->card(conversation->payments()[0]);
    EXPECT_FALSE(card.incoming);
    EXPECT_FALSE(card.reclaimable);
  });

  // Bob comes back on the net: his side dials the relay again by itself,
  // and his offline payments collect it.
  h.bringBack(bob);
  ASSERT_TRUE(h.reconnected(bob)) << TwoIdentityHarness::workerLines(bob, "Bellwake");
  ASSERT_TRUE(bob.on([&] { return bob.coordinator()->isStarted(); }));
  EXPECT_TRUE(h.until([&] {
    auto w = h.walletInfo(bob);
    return w && w->totalBalance() == BigInt(3500);
  }, Duration::seconds(300))) << (h.walletInfo(bob) ? h.walletInfo(bob)->totalBalance().toString() : "none")
                              << TwoIdentityHarness::workerLines(bob, "ffline");

  // Alice's side learns it was collected.
  const std::string paymentId = alice.on([&] {
    const auto& payments = conversation->payments();
    return payments.size() == 1 && payments[0].send ? payments[0].send->paymentId : std::string();
  });
  ASSERT_FALSE(paymentId.empty());
  std::shared_ptr<app::OfflinePaymentService> offline = alice.on([&] { return offlinePaymentsIn(*alice.services); });
  ASSERT_NE(offline, nullptr);
  // (His wallet holds it as soon as it accepted it; the processor hears of
  // it with his broadcast, a moment later.)
  std::optional<app::OfflinePaymentSend> checked;
  for (int i = 0; i < 20; ++i) {
    checked = h.complete(alice, [&] { return offline->checkNow(paymentId); }, Duration::seconds(200));
    if (!checked || checked->status == app::OfflinePaymentSend::kStatusCollected) break;
    h.settle(Duration::seconds(5));
  }
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(checked->status, app::OfflinePaymentSend::kStatusCollected);
  h.complete(alice, [&] { return conversation->load(); });
  alice.on([&] {
    ASSERT_EQ(conversation->payments().size(), 1u);
    EXPECT_EQ(conversation->card(conversation->payments()[0]).pill, texts.contactsPaneCollected());
    conversation.reset();
    send.reset();
  });
}

}  // namespace offline_payment_two_identity_test
}  // namespace qm::ui
