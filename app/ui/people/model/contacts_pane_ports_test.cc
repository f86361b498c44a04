/*
 * Checks the ports by running real composers and a key conversation over them instead of calling
 * the ports one by one. PortsRig joins a real payment service to a scripted owner prompt, records
 * the commands it sends and lets the test play the network's answer. The first test takes a
 * contact payment through its possible endings; the second uses an empty registry and expects
 * quiet, readable results. Work advances just when the test runs the virtual event loop, so each
 * test has to pump it before looking at results.
 */
#include "app/ui/people/model/contacts_pane_ports.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/services/app_lock_service.h"
#include "app/services/payment_service.h"
#include "app/ui/core/services.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace contacts_pane_ports_test {

namespace pw = app::p2p_worker;
using Answer = qm::testing::ScriptedDeviceAuthenticator::Answer;

// The contact composer over the registry's ports: the real payment service
// (its commands recorded, its answers given as the peer-to-peer side's
// events) and the real app lock over the scripted authenticator.
class PortsRig {
 public:
  // The send callback captures this, so the rig must stay where it was built. It throws before
  // recording anything when refuse is set, which is why the refusing case expects zero commands.
  PortsRig() {
    app::payment_services::PaymentService::Collaborators c;
    c.send = [this](std::shared_ptr<const pw::P2PIsolateMessage> m) {
      if (refuse) throw StateError("P2P not started");
      commands.push_back(std::dynamic_pointer_cast<const pw::InitiatePaymentCommand>(m));
    };
    payments = app::payment_services::PaymentService::create(std::move(c));
    services.provide<app::payment_services::PaymentService>(payments);
    services.provide<app::AppLockService>(lock.lock);
  }
  // Disposing first and then draining the loop lets work queued by the disposal run while the
  // rig's members still exist.
  ~PortsRig() {
    payments->dispose();
    loop->runUntilIdle();
  }

  // Ports first, then the fields that fillComposerPorts leaves open. The wallet holds 90000 sats,
  // well above the 1000 the test pays, so the amount itself never stands in the way.
  std::unique_ptr<ConversationComposer> composer() {
    ConversationComposer::Deps deps;
    fillComposerPorts(deps, services);
    deps.wallets = {pay_testing::walletOf("w1", "Everyday", 90000)};
    deps.formats = [] { return pay_testing::formatsOf("en"); };
    deps.onPaid = [this] { ++paidCalls; };
    return ConversationComposer::forContact("12D3KooWada", "Ada", std::move(deps), life.ref());
  }

  // Declared first, so it is created before the other members and destroyed after them. Life is
  // declared last and so ends first.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  Services services;
  pay_testing::LockRig lock;
  std::shared_ptr<app::payment_services::PaymentService> payments;
  std::vector<std::shared_ptr<const pw::InitiatePaymentCommand>> commands;
  bool refuse = false;
  int paidCalls = 0;
  app::ConsoleCapture console;
  Lifetime life;
};

TEST(ContactsPanePorts, ComposerOverTheRealPaymentService) {
  struct Case {
    const char* name;
    Answer answer;
    bool refuse;
    // What the peer-to-peer side reports: "completed", "sent", "failed" or
    // nothing.
    std::string event;
    // The expected status line once the payment has ended; for a refused owner it is the ordinary
    // hint, because refusal sets no status.
    std::string line;
    bool error;
    // How many commands should reach the peer-to-peer side: zero when sending throws or the owner
    // says no.
    int commands;
  };
  const Case cases[] = {
      {"completed", Answer::passes, false, "completed", "Paid Ada 1,000 sats", false, 1},
      {"sent", Answer::passes, false, "sent", "Sent. The network is confirming it.", false, 1},
      {"failed when paying", Answer::passes, false, "failed", "Your wallet could not build the payment.", true, 1},
      {"the peer-to-peer side refuses", Answer::passes, true, "", "The peer network ran into a problem.", true, 0},
      {"the owner refuses", Answer::refuses, false, "", "Direct when they are online, their mailbox when not", false,
       0},
  };
  // A new rig for each case keeps recorded commands, prompt counts and paid calls from leaking
  // into the next.
  for (const Case& c : cases) {
    PortsRig rig;
    // The answer and the refusal have to be set before pay() runs, since both are consulted while
    // the loop is pumped.
    rig.lock.auth->answer(c.answer);
    rig.refuse = c.refuse;
    auto composer = rig.composer();
    // Typed with a thousands separator on purpose: under the English formats "1,000" has to arrive
    // in the command as "1000".
    composer->setAmount("1,000");
    composer->setNote("lunch");
    Future<void> paying = composer->pay();
    // Runs the payment up to the point where it waits for the network, so the command is recorded
    // but no outcome exists yet. In the two cases without a command the payment has nothing more
    // to wait for.
    rig.loop->runUntilIdle();
    // Asserted, not just expected, because the block below indexes the first command.
    ASSERT_EQ(rig.commands.size(), static_cast<std::size_t>(c.commands)) << c.name;
    if (c.commands == 1) {
      const pw::InitiatePaymentCommand& keys = *rig.commands[0];
      EXPECT_EQ(keys.amountSats, "1000") << c.name;
      EXPECT_EQ(keys.recipientPeerId, "12D3KooWada") << c.name;
      EXPECT_EQ(keys.walletId, "w1") << c.name;
      EXPECT_EQ(keys.description, "lunch") << c.name;
      ASSERT_TRUE(keys.requestId.has_value()) << c.name;
      // The events carry the command's own request id back, which ties the simulated answer to the
      // payment that is waiting.
      const std::optional<std::string> request = keys.requestId;
      if (c.event == "completed") {
        rig.payments->handlePaymentCompleted(pw::PaymentCompletedEvent(pw::PaymentTxidKeys{"s1", "aa11", request}));
      } else if (c.event == "sent") {
        rig.payments->handlePaymentSent(pw::PaymentSentEvent(pw::PaymentTxidKeys{"s1", "aa11", request}));
      } else if (c.event == "failed") {
        pw::PaymentFailedKeys k{"s1", "wallet could not build", request, std::string(pw::payment_stage::kPay),
                                std::nullopt, std::nullopt};
        rig.payments->handlePaymentFailed(pw::PaymentFailedEvent(std::move(k)));
      }
    }
    // Drives the loop until pay() itself has returned, so the status, the busy flag and the paid
    // count are final when checked.
    rig.loop->runUntilComplete(paying);
    if (!c.line.empty()) {
      EXPECT_EQ(composer->statusLine(), c.line) << c.name;
    }
    EXPECT_EQ(composer->statusIsError(), c.error) << c.name;
    EXPECT_FALSE(composer->busy()) << c.name;
    // The condition groups as (error or refused) ? 0 : 1. The "sent" case gives false and so
    // expects one call; "failed when paying" gives true and expects none.
    EXPECT_EQ(rig.paidCalls, c.error || c.answer == Answer::refuses ? 0 : 1) << c.name;
    // One prompt in each case, including those that fail: the owner is asked before the payment is
    // handed over, and not again afterwards.
    EXPECT_EQ(rig.lock.auth->promptsShown(), 1u) << c.name;
  }
}

// Nothing is registered, so each port has to cope with a null lookup.
TEST(ContactsPanePorts, WithoutServices) {
  Services services;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  Lifetime life;
  // No ViruDuz: the key composer stops at its first check.
  ConversationComposer::Deps deps;
  fillComposerPorts(deps, services);
  deps.wallets = {pay_testing::walletOf("w1", "Everyday", 90000)};
  deps.formats = [] { return pay_testing::formatsOf("en"); };
  auto key = ConversationComposer::forKey("02abcdef", std::move(deps), life.ref());
  key->setAmount("100");
  // The wallet and amount are fine here, which leaves the missing ViruDuz service as the reason
  // that pay() stops.
  loop->runUntilComplete(key->pay());
  EXPECT_EQ(key->statusLine(), "ViruDuz is not running yet");
  // No lock service: nothing is paid.
  ConversationComposer::Deps contactDeps;
  fillComposerPorts(contactDeps, services);
  contactDeps.wallets = {pay_testing::walletOf("w1", "Everyday", 90000)};
  contactDeps.formats = [] { return pay_testing::formatsOf("en"); };
  auto contact = ConversationComposer::forContact("12D3KooWada", "Ada", std::move(contactDeps), life.ref());
  contact->setAmount("100");
  loop->runUntilComplete(contact->pay());
  // The hint shows that no status was set: without a lock service the confirmation counts as not
  // given, and pay() ends as it does when the owner refuses.
  EXPECT_EQ(contact->statusLine(), "Direct when they are online, their mailbox when not");
  // The typed amount survives, because the composer clears it after a successful payment and not
  // before.
  EXPECT_EQ(contact->amountText(), "100");
  // No ViruDuz: the key conversation is empty, not failing.
  KeyConversationModel::Deps keyDeps;
  fillKeyConversationPorts(keyDeps, services);
  keyDeps.formats = [] { return pay_testing::formatsOf("en"); };
  KeyConversationModel conversation("02abcdef", std::move(keyDeps), life.ref());
  conversation.open();
  loop->runUntilIdle();
  // Loaded and empty together show that the read finished with no activity, as opposed to still
  // waiting or having failed.
  EXPECT_TRUE(conversation.loaded());
  EXPECT_TRUE(conversation.items().empty());
}

}  // namespace contacts_pane_ports_test
}  // namespace qm::ui
