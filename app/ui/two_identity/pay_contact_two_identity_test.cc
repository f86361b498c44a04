// Paying a contact between two identities over the real services: Alice's
// screens (the contact picker, paying a contact) over her registry as the
// program fills it; Bob's program running beside hers on the same relay.
// Bob is in the picker with the presence the relay reports, the payment
// goes to his peer-to-peer worker and his wallet holds it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/services/contact_service.h"
#include "app/services/payment_outcome.h"
#include "app/services/presence_service.h"
#include "app/ui/pay/model/contact_picker_model.h"
#include "app/ui/pay/model/send_payment_model.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/two_identity/two_identity_send.h"
#include "app/ui/two_identity/two_identity_people.h"
#include "app/ui/widgets/model/program_services.h"

namespace qm::ui {
namespace pay_contact_two_identity_test {

using testing::HarnessParty;
using testing::TwoIdentityHarness;


// What the sent and failed cards were asked to show.
struct Cards {
  std::vector<SentRoute> sent;
  std::vector<std::string> failed;
};

TEST(PayContactTwoIdentities, AlicePaysBobFromThePickerAndBobsWalletHoldsThePayment) {
  TwoIdentityHarness h;
  ASSERT_TRUE(h.start());
  h.fund(h.alice, 50000);
  h.fund(h.bob, 1000);
  HarnessParty& alice = h.alice;
  const std::string bobPeer = h.bob.peerId;

  // Alice knows Bob as a contact, and the relay reports him online.
  alice.on([&] {
    app::Contact bob;
    bob.name = "Bob";
    bob.peerId = bobPeer;
    return app::ContactService().saveContact(bob);
  });
  alice.on([&] { presenceIn(*alice.services)->trackContact(bobPeer); });
  ASSERT_TRUE(h.relayReachesPresence(alice)) << TwoIdentityHarness::workerLines(alice, "resence");
  EXPECT_FALSE(alice.on([&] { return alice.services->read<app::PresenceService>()->isOnline(bobPeer); }));
  h.reportOnline({bobPeer});
  ASSERT_TRUE(h.until([&] {
    return alice.on([&] { return alice.services->read<app::PresenceService>()->isOnline(bobPeer); });
  }, Duration::seconds(30)));

  // The picker lists him (its dot reads the same presence).
  Lifetime pickerLife;
  std::unique_ptr<ContactPickerModel> picker = alice.on([&] {
    ContactPickerModel::Deps d;
    d.readContacts = [] { return std::make_shared<app::ContactService>()->getAllContacts(); };
    d.showError = [](const std::exception_ptr&, const std::string& lead) { ADD_FAILURE() << lead; };
    d.formats = testing::englishFormats;
    return std::make_unique<ContactPickerModel>(std::move(d), pickerLife.ref());
  });
  h.complete(alice, [&] { return picker->load(); });
  const app::Contact chosen = alice.on([&] {
    EXPECT_FALSE(picker->loading());
    EXPECT_EQ(picker->filtered().size(), 1u);
    return picker->filtered().empty() ? app::Contact{} : picker->filtered()[0];
  });
  ASSERT_EQ(chosen.peerId, bobPeer);

  // Paying him 5,000 sats from her wallet, approved by the authenticator.
  Cards cards;
  Lifetime sendLife;
  std::unique_ptr<SendPaymentModel> send = alice.on([&] {
    return std::make_unique<SendPaymentModel>(alice.walletId, chosen, "50,000 sats",
                                              testing::recordingSendPorts(*alice.services, cards.sent, &cards.failed),
                                              sendLife.ref());
  });
  h.complete(alice, [&] { return send->open(); });
  alice.on([&] {
    EXPECT_EQ(send->balance(), std::optional<BigInt>(BigInt(50000)));
    send->setAmount(5000);
    EXPECT_TRUE(send->canSend());
  });
  h.complete(alice, [&] { return send->send(); }, Duration::seconds(200));
  alice.on([&] {
    EXPECT_EQ(send->status(), std::optional<app::PaymentStatus>(app::PaymentStatus::completed))
        << send->errorText().value_or("");
    EXPECT_TRUE(send->transactionId().has_value());
  });
  EXPECT_EQ(cards.sent, std::vector<SentRoute>{SentRoute::direct}) << TwoIdentityHarness::workerLines(alice, "Payment");
  EXPECT_TRUE(cards.failed.empty()) << cards.failed.front();
  EXPECT_EQ(alice.authenticator->promptsShown(), 1u);

  // Bob's wallet holds it, and Alice's holds the rest less the fee.
  EXPECT_TRUE(h.until([&] {
    auto w = h.walletInfo(h.bob);
    return w && w->totalBalance() == BigInt(6000);
  }, Duration::seconds(60))) << (h.walletInfo(h.bob) ? h.walletInfo(h.bob)->totalBalance().toString() : "none");
  const std::optional<app::WalletInfo> left = h.walletInfo(alice);
  ASSERT_TRUE(left.has_value());
  EXPECT_LT(left->totalBalance(), BigInt(45000));
  EXPECT_GT(left->totalBalance(), BigInt(44000));
  alice.on([&] { send.reset(); picker.reset(); });
}

}  // namespace pay_contact_two_identity_test
}  // namespace qm::ui
