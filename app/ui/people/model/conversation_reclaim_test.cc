/*
 * Drives a conversation's reclaim of an offline payment from a stored send to the message the user
 * sees, once for each outcome in a table. Every case gets its own rig, stores one send for Alice,
 * scripts what the network and her wallet will answer, and then loads the model and reclaims. The
 * real service supplies the sends, while a stub supplies the payment list; the two meet through
 * the transaction id they share.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/offline_payment_test_support.h"
#include "app/ui/core/services.h"
#include "app/ui/people/model/contacts_pane_ports.h"
#include "app/ui/people/model/conversation_model.h"
#include "app/ui/pay/model/pay_model_test_support.h"

namespace qm::ui {
namespace conversation_reclaim_test {

namespace rig_ns = app::testing::offline_payment_rig;

// Alice's stored send to Bob, handed off four days before the rig's clock.
inline app::OfflinePaymentSend storedSend(rig_ns::OfflineRig& rig, std::string status) {
  app::OfflinePaymentSend row;
  row.paymentId = "p-r";
  row.recipientPeerId = rig.bob.peerId;
  row.walletId = "a1";
  row.networkType = "test";
  row.amountSats = 700;
  row.anchorPublicKey = "02aa";
  row.address = "addr";
  row.derivationJson = R"({"anchorPublicKey":"02aa","senderPublicKey":"03bb","invoiceNumber":"i"})";
  // Derived from the payment id, and reused by the test as the key of the scripted network status
  // and as the id of the listed transaction.
  row.txid = rig_ns::txidOf(row.paymentId);
  const DateTime then = rig.wallet.loop->wallNow() - Duration::hours(96);
  app::OfflinePaymentSend built = app::OfflinePaymentSend::built(std::move(row), then);
  // Set on what built returns, so the case's status and the hand-off time are the values that get
  // stored.
  built.status = std::move(status);
  built.handedOffAt = then;
  return rig.run(app::OfflinePaymentSend::store(rig.alice.database, std::move(built), then));
}

// The conversation's reclaim through the registry's ports over Alice's real
// offline-payment service (its wallet answers scripted), the sends read
// through the service's own look-up by peer.
TEST(ConversationReclaimOverTheService, Outcomes) {
  struct Case {
    const char* name;
    std::string status;
    std::optional<rig_ns::ReclaimAnswer> reclaim;
    std::string snack;
    std::string statusAfter;
  };
  // The collected case scripts no wallet answer, and "coins locked" must not reach the user's
  // message.
  const Case cases[] = {
      {"reclaimed", "handedOff", rig_ns::ReclaimAnswer{.success = true, .reclaimTxid = "rtx", .sats = 650},
       "Reclaimed the payment to Bob", "reclaimed"},
      {"already collected", "collected", std::nullopt,
       "Bob already collected this payment. Nothing was reclaimed.", "collected"},
      {"the wallet did not reclaim", "handedOff", rig_ns::ReclaimAnswer{.error = "coins locked"},
       "The payment could not be reclaimed.", "handedOff"},
  };
  for (const Case& c : cases) {
    rig_ns::OfflineRig rig;
    const app::OfflinePaymentSend send = storedSend(rig, c.status);
    {
      // The network has not seen the payment; the wallet answers the reclaim.
      std::lock_guard lock(rig.script->mutex);
      rig.script->statuses[*send.txid] = std::deque<rig_ns::StatusAnswer>{rig_ns::StatusAnswer{}};
      if (c.reclaim) rig.script->reclaim = *c.reclaim;
    }
    Services services;
    services.provide<app::OfflinePaymentService>(rig.alice.service);
    auto snacks = SnackQueue::create();
    Lifetime life;
    int loads = 0;
    int paneReloads = 0;
    ConversationModel::Deps deps;
    fillConversationPorts(deps, services);
    // Assigned after fillConversationPorts, which could otherwise overwrite the stubs. The counter
    // records how often the list is fetched.
    deps.paymentsWithPeer = [&loads, &send](std::string, std::int64_t) {
      ++loads;
      app::TransactionInfo tx;
      tx.txid = *send.txid;
      tx.walletId = "a1";
      tx.isOutgoing = true;
      tx.amount = BigInt(700);
      tx.time = send.createdAt;
      return makeReadyFuture(std::vector<app::TransactionInfo>{tx});
    };
    deps.noteFor = [](std::string, std::optional<std::string>) {
      return makeReadyFuture(std::optional<std::string>());
    };
    deps.askReclaim = [](ReclaimQuestion) { return makeReadyFuture(std::optional<bool>(true)); };
    deps.watchWallets = nullptr;
    deps.watchHeader = nullptr;
    deps.isOnline = nullptr;
    deps.isBlocked = nullptr;
    deps.snacks = snacks->handle();
    deps.formats = [] { return pay_testing::formatsOf("en"); };
    // The same clock that dated the stored send, so its age comes out as 96 hours.
    deps.now = [&rig] { return rig.wallet.loop->wallNow(); };
    deps.onChanged = [&paneReloads] { ++paneReloads; };
    app::Contact bob;
    bob.name = "Bob";
    bob.peerId = rig.bob.peerId;
    ConversationModel model(bob, std::move(deps), life.ref());
    rig.run(model.load());
    // Fatal checks, because the lines below index the first payment and dereference its send. A
    // failure here ends the whole test, later cases included.
    ASSERT_EQ(model.payments().size(), 1u) << c.name;
    ASSERT_TRUE(model.payments()[0].send.has_value()) << c.name;
    // True for the two handedOff cases and false for the collected one, yet reclaim is still
    // called there to get its message.
    EXPECT_EQ(model.card(model.payments()[0]).reclaimable, c.status == "handedOff") << c.name;
    rig.run(model.reclaim(*model.payments()[0].send));
    ASSERT_TRUE(snacks->current()) << c.name;
    EXPECT_EQ(snacks->current()->text, c.snack) << c.name;
    // Reloaded in every case, the pane too.
    EXPECT_EQ(loads, 2) << c.name;
    EXPECT_EQ(paneReloads, 1) << c.name;
    // Read from the model again after the reload, so this is the refreshed send and not the one
    // loaded first.
    EXPECT_EQ(model.payments()[0].send->status, c.statusAfter) << c.name;
    life.end();
  }
}

}  // namespace conversation_reclaim_test
}  // namespace qm::ui
