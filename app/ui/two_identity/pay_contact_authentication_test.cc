// Paying a contact between two identities when the owner does not approve:
// Alice's pay screen over her registry as the program fills it, Bob online
// beside her. Refused, cancelled and unavailable device authentication pay
// nothing (no payment event, neither wallet changes, the form kept); below
// the confirmation threshold no prompt is shown and the payment reaches
// Bob's wallet.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/app_lock_service.h"
#include "app/services/contact_service.h"
#include "app/services/payment_outcome.h"
#include "app/services/payment_service.h"
#include "app/ui/pay/model/send_payment_model.h"
#include "app/ui/two_identity/two_identity_send.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/two_identity/two_identity_people.h"
#include "app/ui/widgets/model/program_services.h"

namespace qm::ui {
namespace pay_contact_authentication_test {

using testing::HarnessParty;
using testing::TwoIdentityHarness;
using Answer = qm::testing::ScriptedDeviceAuthenticator::Answer;

TEST(PayContactAuthentication, WithoutTheOwnersApprovalNothingIsPaidAndBelowTheThresholdNoPromptShows) {
  TwoIdentityHarness h;
  // Payments of at most 10,000 sats are not confirmed.
  h.alice.prepare = [](HarnessParty& p) {
    p.rig->run(p.rig->preferences->setInt(std::string(app::AppLockService::kConfirmSendAboveKey), 10000));
  };
  ASSERT_TRUE(h.start());
  h.fund(h.alice, 60000);
  h.fund(h.bob, 1000);
  HarnessParty& alice = h.alice;
  HarnessParty& bob = h.bob;
  app::Contact contact;
  contact.name = "Bob";
  contact.peerId = bob.peerId;
  h.complete(alice, [&] { return app::ContactService().saveContact(contact); });

  std::vector<std::string> events;
  StreamSubscription<app::PaymentEventPtr> listening = alice.on([&] {
    return paymentServiceIn(*alice.services)->events().listen([&events](const app::PaymentEventPtr& e) {
      events.push_back(std::string(wallet::enumText(e->status)));
    });
  });

  struct Case {
    const char* name;
    std::function<void(qm::testing::ScriptedDeviceAuthenticator&)> script;
    std::int64_t amount;
    bool paid;
    std::size_t prompts;
  };
  const Case cases[] = {
      {"refused", [](auto& a) { a.answer(Answer::refuses); }, 10001, false, 1},
      {"cancelled", [](auto& a) { a.answer(Answer::cancels); }, 20000, false, 1},
      {"unavailable", [](auto& a) { a.setAvailable(false); }, 15000, false, 0},
      {"at the threshold, unavailable: no prompt is needed", [](auto& a) { a.setAvailable(false); }, 10000, true, 0},
  };
  std::int64_t bobHolds = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    alice.on([&] { c.script(*alice.authenticator); });
    const std::size_t promptsBefore = alice.on([&] { return alice.authenticator->promptsShown(); });
    const std::size_t eventsBefore = events.size();
    const BigInt aliceBefore = h.walletInfo(alice)->totalBalance();
    std::vector<SentRoute> sent;
    Lifetime life;
    std::unique_ptr<SendPaymentModel> send = alice.on([&] {
      return std::make_unique<SendPaymentModel>(alice.walletId, contact, "",
                                                testing::recordingSendPorts(*alice.services, sent), life.ref());
    });
    h.complete(alice, [&] { return send->open(); });
    alice.on([&] {
      send->setAmount(c.amount);
      send->setNote("rent");
    });
    h.complete(alice, [&] { return send->send(); }, Duration::seconds(200));
    EXPECT_EQ(alice.on([&] { return alice.authenticator->promptsShown(); }) - promptsBefore, c.prompts);
    if (c.paid) {
      bobHolds += c.amount;
      alice.on([&] { EXPECT_EQ(send->status(), std::optional<app::PaymentStatus>(app::PaymentStatus::completed)); });
      EXPECT_EQ(sent, std::vector<SentRoute>{SentRoute::direct});
      EXPECT_TRUE(h.until([&] {
        auto w = h.walletInfo(bob);
        return w && w->totalBalance() == BigInt(bobHolds);
      }, Duration::seconds(60)));
    } else {
      alice.on([&] {
        EXPECT_FALSE(send->status().has_value());
        EXPECT_EQ(send->amount(), std::optional<std::int64_t>(c.amount)) << "the form is kept";
        EXPECT_FALSE(send->sending());
      });
      EXPECT_TRUE(sent.empty());
      h.settle(Duration::seconds(5));
      EXPECT_EQ(events.size(), eventsBefore) << "no payment event";
      EXPECT_EQ(h.walletInfo(alice)->totalBalance(), aliceBefore);
      EXPECT_EQ(h.walletInfo(bob)->totalBalance(), BigInt(bobHolds));
    }
    alice.on([&] { send.reset(); });
    alice.on([&] {
      alice.authenticator->setAvailable(true);
      alice.authenticator->answer(Answer::passes);
    });
  }
  alice.on([&] { listening.cancel(); });
}

}  // namespace pay_contact_authentication_test
}  // namespace qm::ui
